// SeriesFileExport: copies one series' files into its export folder, optionally anonymised.
//
// A plain copy puts every file straight into place (QFile::copy writes a temporary file and
// renames it, so a full disk never leaves half a file under the final name). An anonymised copy
// never lets an identifiable DICOM file reach the export folder: the files are first copied into
// a hidden staging folder beside the export folder, each DICOM copy is anonymised there and only
// then renamed into place; a copy that cannot be anonymised is removed and counted, and a
// cancelled or failed run leaves nothing of the staging folder behind. DICOM files already lying
// directly in a destination folder (an earlier run's output) are anonymised as well, or removed
// when that fails, so an anonymised export folder holds no identifiable file.
//
// Every destination must lie inside the export folder (after resolving links of the part that
// exists); any other is refused as a failed copy. Failed copies are logged with source and
// destination. The stop flag is read before every file. Plain class, used by one worker thread.
#pragma once

#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class DcmAnonymizer;
class QTemporaryDir;

using ExportFilePairs = QList<QPair<QString, QString>>;

class SeriesFileExport
{
public:
    // One step per file in each phase; `copyFailed` once per file that could not be copied.
    struct Hooks {
        const std::atomic<bool>* cancel = nullptr;
        std::function<void()> step;
        std::function<void(const QString& source, const QString& destination)> copyFailed;
    };

    // `files` go into `root` (the series' export folder); `anonymize` selects the staged copy.
    SeriesFileExport(const ExportFilePairs& files, const QString& root, bool anonymize);
    ~SeriesFileExport();
    SeriesFileExport(const SeriesFileExport&) = delete;
    SeriesFileExport& operator=(const SeriesFileExport&) = delete;

    // Copy phase: plain runs copy into place, anonymised runs into the staging folder. One step
    // per file (also for a refused or failed one); stops when the flag is set.
    void copyPhase(const Hooks& hooks);
    // Anonymised runs only: anonymises the staged copies, then publishes them when every DICOM
    // copy was anonymised; one step per file of the list (so the phase ends at twice the file
    // count unless cancelled or failed). Then the destination folders' other DICOM files. The
    // staging folder is removed at the end.
    void publishPhase(DcmAnonymizer& anonymizer, const Hooks& hooks);
    // Drops whatever was staged and not published (a cancelled or refused run).
    void discardStaging();

    // Files now lying at their destination because of this run.
    int exported() const { return exportedCount; }
    int copyFailures() const { return copyFailedCount; }
    int anonymizeFailures() const { return anonymizeFailedCount; }
    // The destination of the file whose anonymisation stopped the series (empty when none did).
    QString anonymizeFailedFile() const { return failedSource; }
    int staged() const { return int(stagedFiles.size()); }
    int fileCount() const { return int(files.size()); }
    // Every file copied and (when anonymising) anonymised and published.
    bool complete() const;

    // The anonymiser of a run at `level` with the stored custom rules merged at level 3; null
    // (with `error` set) when the custom rules file exists but cannot be used.
    static std::unique_ptr<DcmAnonymizer> makeAnonymizer(int level, QString* error);
    // The pairs whose destination lies in `root`/masks: an export of the masks only.
    static ExportFilePairs masksOnly(const ExportFilePairs& files, const QString& root);
    // True when `path` lies inside `root` (or is it), links of the existing part resolved.
    static bool isInside(const QString& path, const QString& root);

private:
    bool checkDestination(const QString& destination) const;
    void fail(const Hooks& hooks, const QString& source, const QString& destination, const QString& why);
    bool copyOne(const QString& source, const QString& destination);
    void anonymizeLeftovers(DcmAnonymizer& anonymizer, const QSet<QString>& folders, const Hooks& hooks);

    ExportFilePairs files;
    QString root;
    bool anonymize = false;
    std::unique_ptr<QTemporaryDir> staging;
    // (staged path, destination) of the staged copies, in list order.
    QList<QPair<QString, QString>> stagedFiles;
    QSet<QString> published;
    int exportedCount = 0;
    int copyFailedCount = 0;
    int anonymizeFailedCount = 0;
    bool publishDone = false;
    QString failedSource;
};
