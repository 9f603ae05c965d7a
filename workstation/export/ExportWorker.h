// ExportWorker: copies the prepared files of one series into its export folder on a thread of
// its own, optionally anonymising the DICOM copies (SeriesFileExport) and writing the
// anonymisation report into the folder.
//
// The caller fills the members, moves the worker to a new QThread and starts doExport through
// the thread's started signal. Progress counts one step per file for the copy and, when
// anonymising, one more per file for the anonymisation (total 2n). `exportFinished` is emitted
// exactly once, at the end; it reports the files that lie in the export folder because of this
// run (a cancelled anonymised run publishes nothing it had not anonymised). `exportSummary`
// comes just before it with the failure counts; `seriesComplete` tells whether every file was
// copied (and anonymised).
#pragma once

#include "SeriesFileExport.h"

#include <QObject>

#include <atomic>

class ExportWorker : public QObject
{
    Q_OBJECT
public:
    explicit ExportWorker(QObject* parent = nullptr) : QObject(parent) {}

    ExportFilePairs files;
    std::atomic<bool> cancelRequested{false};
    bool anonymize = false;
    int anonLevel = 0;
    QString seriesId;
    QString targetDir;

public Q_SLOTS:
    void doExport();

Q_SIGNALS:
    void progressUpdated(int processed, int total);
    void exportSummary(int copyFailed, int anonymizeFailed, bool seriesComplete);
    void exportFinished(int exportedCount, bool cancelled);
    void fileCopyFailed(QString src, QString dest);
};
