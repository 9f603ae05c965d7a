/*
 * Picks the files of a series export and wires a progress dialog to a worker that is not yet
 * started. The page is the context object of the connections, so once the worker lives on its own
 * thread, its progress and summary arrive as queued calls on the page's thread, and they stop when
 * the page is destroyed. Cancel goes the other way without a queue, as a store into the worker's
 * atomic flag.
 */
#include "SeriesExportRun.h"

#include "export/ExportProgressDialog.h"
#include "export/SeriesFileExport.h"
#include "storage/QuorvelDataManager.h"

ExportFilePairs seriesExportFiles(QuorvelDataManager* store, const QString& seriesId, const QString& targetDir,
                                  bool includeImages, bool includeMasks)
{
    ExportFilePairs files = store->collectExportFiles(seriesId, targetDir, includeMasks);
    // Masks are told by destination: a pair going to targetDir/masks/a stays, one going to
    // targetDir/a is dropped.
    if (!includeImages)
        files = SeriesFileExport::masksOnly(files, targetDir);
    return files;
}

SeriesExportRun prepareSeriesExport(QWidget* page, QPointer<QProgressDialog>& dialog, const ExportFilePairs& files,
                                    bool anonymize, int anonLevel, const QString& seriesId, const QString& targetDir,
                                    const std::function<ExportWorker*()>& running,
                                    const std::function<void(int processed, int total)>& onProgress)
{
    const int n = int(files.size());
    const int total = anonymize ? 2 * n : n;
    if (dialog)
        dialog->deleteLater();
    dialog = makeExportProgressDialog(page, QStringLiteral("正在导出数据 (0/%1)...").arg(total), total,
                                      anonymize ? QStringLiteral("导出并脱敏数据") : QStringLiteral("导出数据"));

    SeriesExportRun run;
    run.worker = makeExportWorker(files, anonymize, anonLevel, seriesId, targetDir);
    run.summary = std::make_shared<SeriesExportSummary>();

    // Set directly on the GUI thread while the run is busy; the page's pointer is cleared on this
    // thread when the worker goes, so a late cancel never reaches a deleted worker.
    QObject::connect(dialog.data(), &QProgressDialog::canceled, page, [running] {
        if (ExportWorker* worker = running())
            worker->cancelRequested.store(true);
    });
    // Points at the caller's QPointer, which must outlive these updates; it is read at each
    // update, so a dialog already destroyed reads as null and is skipped.
    QPointer<QProgressDialog>* shown = &dialog;
    QObject::connect(run.worker, &ExportWorker::progressUpdated, page,
                     [shown, anonymize, n, onProgress](int processed, int all) {
                         if (onProgress)
                             onProgress(processed, all);
                         showExportProgress(*shown, anonymize, processed, all, n);
                     });
    // Shared with the lambda, so the record stays valid whichever side lets go first.
    std::shared_ptr<SeriesExportSummary> summary = run.summary;
    QObject::connect(run.worker, &ExportWorker::exportSummary, page,
                     [summary](int copyFailed, int anonymizeFailed, bool complete) {
                         *summary = {copyFailed, anonymizeFailed, complete};
                     });
    return run;
}
