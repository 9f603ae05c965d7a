// SeriesExportRun: the part of an original-file export of one series that the data page and the
// work page share: which files go, the window-modal progress dialog, the worker, and the wiring
// of the dialog's cancel, the progress and the run's summary. Each page starts the worker's
// thread and shows the end of the run in its own way.
#pragma once

#include "export/ExportWorker.h"

#include <QPointer>
#include <QProgressDialog>
#include <QString>

#include <functional>
#include <memory>

class QuorvelDataManager;
class QWidget;

// What a run reported besides its end (ExportWorker::exportSummary).
struct SeriesExportSummary
{
    int copyFailed = 0;
    int anonymizeFailed = 0;
    bool complete = false;
};

struct SeriesExportRun
{
    ExportWorker* worker = nullptr; // not started; the caller moves it to its thread
    std::shared_ptr<SeriesExportSummary> summary;
};

// The files of the series to export into `targetDir`: its images and, when asked, its masks, or
// only its masks without the images. Empty when there is nothing to export.
ExportFilePairs seriesExportFiles(QuorvelDataManager* store, const QString& seriesId, const QString& targetDir,
                                  bool includeImages, bool includeMasks);

// Prepares the run of `files`: replaces `dialog` by a new progress dialog on `page` ("正在导出数据
// (0/%1)...", titled "导出并脱敏数据" or "导出数据"; an anonymised export counts every file twice)
// and makes the worker. The dialog's cancel asks the worker that `running` returns (none once the
// run has ended) to stop; each progress update runs `onProgress` first, then sets the dialog's
// stage text, maximum and value (the value last: the modal dialog handles pending events, the
// run's end among them, inside it); the summary lands in the returned record.
SeriesExportRun prepareSeriesExport(QWidget* page, QPointer<QProgressDialog>& dialog, const ExportFilePairs& files,
                                    bool anonymize, int anonLevel, const QString& seriesId, const QString& targetDir,
                                    const std::function<ExportWorker*()>& running,
                                    const std::function<void(int processed, int total)>& onProgress = {});
