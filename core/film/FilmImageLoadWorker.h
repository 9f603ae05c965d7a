// FilmImageLoadWorker: reads the DICOM files of one series into images on a thread of its own,
// for the film printer page.
//
// The owner gives it the file paths in series order (setTasks, from the owner's thread) and
// starts a run through a queued signal (startLoading on the worker's thread). The first
// `priorityCount` files are read back to back; the rest follow one by one, 5 ms apart, so the
// owner's event loop can show each image as it arrives. Every batch carries a load id (one more
// for every setTasks); all signals of a run carry the id read at its start, so the owner can drop
// results of a batch that was replaced or cancelled.
//
// Order of the signals of one run: loadingStatusChanged(id, true); per readable file
// imageLoaded then progressChanged, per unreadable file errorOccurred naming it;
// priorityImagesLoaded; loadingStatusChanged(id, false); allImagesLoaded.
//
// Ownership: every dataset passed by imageLoaded is new and belongs to the receiver; the worker
// keeps none. Threads: setTasks, stopLoading and currentLoadId may be called from the owner's
// thread while a run is active; the queues are guarded by a mutex, the flags are atomics.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>

class DBDataset;

struct FilmImageLoadTask {
    QString filePath;
    int index = 0; // position of the file in the list given to setTasks
};

class ZEROVACORE_EXPORT FilmImageLoadWorker : public QObject
{
    Q_OBJECT
public:
    explicit FilmImageLoadWorker(QObject* parent = nullptr);
    // Stops an active run and waits for its end.
    ~FilmImageLoadWorker() override;

    // Replaces the batch: fresh queues (the first priorityCount tasks first), counters reset, a
    // new load id. Call stopLoading first while a run is active.
    void setTasks(const QList<QString>& filePaths);
    // Asks the active run to stop before its next file and returns once no run is active.
    void stopLoading();

    int currentLoadId() const { return loadId.load(); }
    bool loading() const { return isLoading.load(); }

    // Reads one file with long values left in the file; null (with the reason in `error`) when
    // it cannot be parsed or its image cannot be built from it (as for a file cut short).
    static DBDataset* loadSingleImage(const QString& filePath, QString* error = nullptr);

public Q_SLOTS:
    // Runs the current batch; dropped while a run is active.
    void startLoading(int priorityCount);
    // Runs both queues with the current id, without the start report.
    void processLoading();

Q_SIGNALS:
    void imageLoaded(int loadId, int index, DBDataset* dataset);
    void progressChanged(int loadId, int loaded, int total);
    void priorityImagesLoaded(int loadId);
    void loadingStatusChanged(int loadId, bool isLoading);
    void allImagesLoaded(int loadId);
    // One unreadable file: the text names the file and the reason.
    void errorOccurred(int loadId, QString error);

private:
    void processPriorityQueue(int id);
    void processBackgroundQueue(int id);
    // Takes the next task off a queue; false when it is empty.
    bool takeTask(QList<FilmImageLoadTask>& queue, FilmImageLoadTask& task);
    void loadTask(int id, const FilmImageLoadTask& task);
    void finishRun(int id);

    QList<FilmImageLoadTask> priorityQueue;
    QList<FilmImageLoadTask> backgroundQueue;
    QMutex queueMutex;
    std::atomic<bool> isLoading{false};
    std::atomic<bool> stopRequested{false};
    std::atomic<int> loadedCount{0};
    std::atomic<int> totalCount{0};
    std::atomic<int> loadId{0};
    std::atomic<int> runLoadId{0}; // the batch the last startLoading ran
    std::atomic<int> priorityCount{4}; // written by startLoading, read by the next setTasks
};
