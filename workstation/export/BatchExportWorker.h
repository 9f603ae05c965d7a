// BatchExportWorker: exports many series, each into its own sub-folder of a base folder, on a
// thread of its own. All copies come first (one step per file), then, when anonymising, the
// anonymisation and publication of each series' staged copies (SeriesFileExport; one step per
// file again, total 2F) and one anonymisation report for the whole run in the base folder.
// `seriesExported` names each series whose files were all copied (and anonymised);
// `batchExportFinished` is emitted exactly once, at the end.
#pragma once

#include "SeriesFileExport.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>

struct BatchExportTask {
    QString seriesId;
    QString dirName;
    ExportFilePairs files;
};

class BatchExportWorker : public QObject
{
    Q_OBJECT
public:
    explicit BatchExportWorker(QObject* parent = nullptr) : QObject(parent) {}

    QList<BatchExportTask> tasks;
    QString baseDir;
    std::atomic<bool> cancelRequested{false};
    bool anonymize = false;
    int anonLevel = 0;

Q_SIGNALS:
    void seriesProgress(int seriesIndex, int totalSeries, QString seriesId);
    void fileProgress(int processed, int total);
    void batchExportFinished(int totalExported, int failedCount, bool cancelled);
    void fileCopyFailed(QString src, QString dest);
    // Emitted before the finish signal, once per fully exported series.
    void seriesExported(QString seriesId);
    // Files removed from the export because they could not be anonymised.
    void anonymizeFailures(int count);

public Q_SLOTS:
    void doBatchExport();
};
