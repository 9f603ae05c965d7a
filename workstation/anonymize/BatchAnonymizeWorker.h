// BatchAnonymizeWorker: anonymises every DICOM file of a folder, on a thread of its own.
//
// In place (no output folder) the DICOM files are rewritten where they lie. With an output folder
// the whole tree (DICOM or not) is copied there first and only the copies made by this run are
// anonymised; a copy that cannot be anonymised is removed again, so no identifiable DICOM file is
// left in the output, and a cancelled run removes the copies it had not anonymised yet. An output
// folder equal to, inside or containing the input folder is refused. Symbolic links are never
// followed and nothing is written outside the chosen folders. A level-3 run whose custom rules
// file exists but cannot be used changes nothing.
//
// The stop flag is read between files; `batchAnonymizeFinished` is emitted exactly once per run.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class BatchAnonymizeWorker : public QObject
{
    Q_OBJECT
public:
    explicit BatchAnonymizeWorker(QObject* parent = nullptr);

    void setInputDir(const QString& dir) { inputDir = dir; }
    void setOutputDir(const QString& dir) { outputDir = dir; }
    void setRecursive(bool value) { recursive = value; }
    void setAnonLevel(int level) { anonLevel = level; }

    // Callable from any thread.
    void cancel();

    // Non-hidden regular files below `root` (into sub-folders when recursive), never through
    // symbolic links; only DICOM files (DcmAnonymizer::isDicomFile) when `dicomOnly`. FIFOs,
    // sockets and devices are skipped without being opened, kernel pseudo file systems (/proc,
    // /sys, ...) are not entered, and a folder reached twice (a bind mount loop) is walked once.
    // `stop`, when given, is asked before every entry; a stopped walk returns nothing.
    static QStringList listFiles(const QString& root, bool recursive, bool dicomOnly,
                                 const std::function<bool()>& stop = {});
    // True when the two folders are the same or one lies inside the other (after resolving
    // links; folders that do not exist yet are resolved through their nearest existing parent).
    static bool foldersOverlap(const QString& a, const QString& b);
    // True when `path` is `root` or lies inside it, resolved the same way.
    static bool pathInside(const QString& path, const QString& root);

public Q_SLOTS:
    void doBatchAnonymize();

Q_SIGNALS:
    void progressUpdated(int processed, int total, QString currentFile);
    // Emitted before the finish signal when the run was refused without touching any file.
    void runRefused(QString message);
    void batchAnonymizeFinished(int successCount, int failCount, bool cancelled);

private:
    void runInPlace();
    void runWithCopy();

    QString inputDir;
    QString outputDir;
    bool recursive = false;
    std::atomic<bool> cancelRequested{false};
    int anonLevel = 0;
};
