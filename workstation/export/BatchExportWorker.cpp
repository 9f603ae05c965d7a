/*
 * Runs each task through its own SeriesFileExport, first the copy phase of all series, then a
 * publish phase that shares one DcmAnonymizer. The run objects stay alive between the phases
 * because they carry the counts that are added up at the end. One cancel flag is read between
 * series and also reaches the runs through the hooks.
 */
#include "BatchExportWorker.h"

#include "anonymize/DcmAnonymizer.h"

#include "foundation/LogManager.h"

#include <QDir>

#include <memory>
#include <vector>

void BatchExportWorker::doBatchExport()
{
    const int n = int(tasks.size());
    int fileTotal = 0;
    for (const BatchExportTask& task : std::as_const(tasks))
        fileTotal += int(task.files.size());
    // Anonymising handles each file twice, so 10 files make 20 steps and copying covers the first
    // 10.
    const int total = anonymize ? 2 * fileTotal : fileTotal;
    int processed = 0;
    SeriesFileExport::Hooks hooks;
    hooks.cancel = &cancelRequested;
    hooks.step = [&] { emit fileProgress(++processed, total); };
    hooks.copyFailed = [this](const QString& source, const QString& destination) { emit fileCopyFailed(source, destination); };

    std::vector<std::unique_ptr<SeriesFileExport>> runs;
    for (int i = 0; i < n && !cancelRequested.load(); ++i) {
        const BatchExportTask& task = tasks[i];
        emit seriesProgress(i + 1, n, task.seriesId);
        runs.push_back(std::make_unique<SeriesFileExport>(task.files, baseDir + QLatin1Char('/') + task.dirName, anonymize));
        runs.back()->copyPhase(hooks);
    }

    int anonymizeFailed = 0;
    if (anonymize && !cancelRequested.load()) {
        QString error;
        std::unique_ptr<DcmAnonymizer> anonymizer = SeriesFileExport::makeAnonymizer(anonLevel, &error);
        if (!anonymizer) {
            LogManager::instance()->log(LogManager::Error, QStringLiteral("[Export] 脱敏规则不可用，未导出任何文件: %1").arg(error), true);
        } else {
            // runs[i] belongs to tasks[i], as runs is filled in task order; after a cancel it can
            // be shorter than tasks.
            for (size_t i = 0; i < runs.size() && !cancelRequested.load(); ++i) {
                emit seriesProgress(int(i) + 1, n, tasks[int(i)].seriesId);
                runs[i]->publishPhase(*anonymizer, hooks);
                anonymizeFailed += runs[i]->anonymizeFailures();
            }
            bool any = false;
            for (const auto& run : runs)
                any = any || run->exported() > 0;
            if (!baseDir.isEmpty() && !cancelRequested.load() && any)
                anonymizer->generateReport(baseDir, QStringLiteral("batch"));
        }
    }

    int exported = 0;
    int failed = 0;
    const bool cancelled = cancelRequested.load();
    for (size_t i = 0; i < runs.size(); ++i) {
        // Staging is discarded on all paths, also after a cancel or when no anonymizer could be
        // made.
        runs[i]->discardStaging();
        exported += runs[i]->exported();
        failed += runs[i]->copyFailures() + runs[i]->anonymizeFailures();
        if (!cancelled && runs[i]->complete())
            emit seriesExported(tasks[int(i)].seriesId);
    }
    emit anonymizeFailures(anonymizeFailed);
    emit batchExportFinished(exported, failed, cancelled);
}
