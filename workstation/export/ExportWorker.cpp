/*
 * Takes one series through SeriesFileExport: copy, then, when anonymising, publication from the
 * staging folder and the folder's report, and last the two closing signals. The plain members are
 * read here without a lock, so they must be set before the thread starts; cancelRequested is
 * atomic and may change during the run.
 */
#include "ExportWorker.h"

#include "anonymize/DcmAnonymizer.h"

#include "foundation/LogManager.h"

#include <QFileInfo>

void ExportWorker::doExport()
{
    const int n = int(files.size());
    // With three files to anonymise, steps 1 to 3 of 6 are copies and 4 to 6 anonymisation.
    const int total = anonymize ? 2 * n : n;
    int processed = 0;
    SeriesFileExport::Hooks hooks;
    hooks.cancel = &cancelRequested;
    hooks.step = [&] { emit progressUpdated(++processed, total); };
    hooks.copyFailed = [this](const QString& source, const QString& destination) { emit fileCopyFailed(source, destination); };

    SeriesFileExport run(files, targetDir, anonymize);
    run.copyPhase(hooks);
    if (anonymize && !cancelRequested.load()) {
        QString error;
        std::unique_ptr<DcmAnonymizer> anonymizer = SeriesFileExport::makeAnonymizer(anonLevel, &error);
        if (!anonymizer) {
            LogManager::instance()->log(LogManager::Error, QStringLiteral("[Export] 脱敏规则不可用，未导出任何文件: %1").arg(error), true);
            run.discardStaging();
        } else if (run.staged() > 0) {
            run.publishPhase(*anonymizer, hooks);
            if (!targetDir.isEmpty() && !cancelRequested.load() && run.exported() > 0)
                // The report names the folder, not the series' original UID, which would link the
                // anonymised copy back to its source.
                anonymizer->generateReport(targetDir, QFileInfo(targetDir).fileName());
        }
    }
    run.discardStaging();
    // Read once, so both signals tell the same outcome even if a cancel arrives between them.
    const bool cancelled = cancelRequested.load();
    emit exportSummary(run.copyFailures(), run.anonymizeFailures(), !cancelled && run.complete());
    emit exportFinished(run.exported(), cancelled);
}
