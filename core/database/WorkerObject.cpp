/*
 * Connects the polling loop to the thumbnail loader: run() occupies the worker's thread until the
 * stop flag is set, and each task goes through processTask(), which emits the result. Meanwhile
 * the thread delivers no queued slot calls, so stopProcessing() must be called directly from
 * another thread; the loop's atomic flags allow that.
 */
#include "WorkerObject.h"

#include "ThumbnailLoaderSupport.h"

#include "foundation/LogManager.h"

WorkerObject::WorkerObject(ThumbnailManager* manager) : thumbnailManager(manager) {}

WorkerObject::~WorkerObject() = default;

void WorkerObject::setTaskQueue(QQueue<ImageLoadTask>* queue, QMutex* mutex)
{
    // The loop reads both pointers without a lock, so they must be set before run() starts.
    loop.setTaskQueue(queue, mutex);
}

void WorkerObject::stopProcessing()
{
    loop.stop();
}

void WorkerObject::resumeProcessing()
{
    loop.resume();
    LogManager::instance()->log(LogManager::Info, QStringLiteral("Resumed processing tasks"));
}

bool WorkerObject::isProcessingStopped() const
{
    return loop.isStopped();
}

bool WorkerObject::isRunning() const
{
    return loop.isRunning();
}

void WorkerObject::run()
{
    if (!loop.tryStart())
        return; // a second start while running
    loop.runUntilStopped([this](const ImageLoadTask& task) { processTask(task); },
                         /*dropTaskTakenAfterStop=*/false);
}

void WorkerObject::processTask(const ImageLoadTask& task)
{
    // The data management page shows the picture as it comes: fitted into its cell here.
    Q_EMIT thumbnailLoaded(ThumbnailLoaderSupport::loadThumbnail(thumbnailManager, task, true), task.row, task.col,
                           task.receiver);
}
