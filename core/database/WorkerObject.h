// WorkerObject: the thread-side half of an AsyncImageLoader.
//
// Lives in the loader's thread. run() polls the loader's queue (every 10 ms while idle), takes
// the oldest task, asks the ThumbnailManager for the picture and emits it as a QImage (pixmaps
// are made on the GUI side). The stop flag belongs to this worker alone; run() returns after
// the task in hand once it is set, and may be started again after resumeProcessing().
#pragma once

#include "ImageLoadTask.h"
#include "ThumbnailTaskLoop.h"

#include "foundation/ZerovaCoreExport.h"

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QQueue>

class ThumbnailManager;

class ZEROVACORE_EXPORT WorkerObject : public QObject
{
    Q_OBJECT
public:
    // `manager` is not owned and must outlive the worker's thread.
    explicit WorkerObject(ThumbnailManager* manager);
    ~WorkerObject() override;

    // The loader's queue and the mutex guarding it.
    void setTaskQueue(QQueue<ImageLoadTask>* queue, QMutex* mutex);

    void stopProcessing();
    void resumeProcessing();
    bool isProcessingStopped() const;
    // Whether run() is executing.
    bool isRunning() const;

public Q_SLOTS:
    void run();
    void processTask(const ImageLoadTask& task);

Q_SIGNALS:
    void thumbnailLoaded(QImage image, int row, int col, QObject* receiver);

private:
    ThumbnailManager* thumbnailManager = nullptr;
    ThumbnailTaskLoop<ImageLoadTask> loop;
};
