/*
 * Queues thumbnail requests for a worker on its own thread and sends the pictures back to the
 * thread that owns the loader. The constructor starts the worker with the queue, its mutex and
 * deliver as the way back; deliver turns each image into a pixmap and emits it with row, column
 * and receiver unchanged.
 */
#include "AsyncImageLoader.h"

#include "ThumbnailLoaderSupport.h"
#include "WorkerObject.h"

#include "foundation/LogManager.h"

#include <QMutexLocker>
#include <QThread>

AsyncImageLoader::AsyncImageLoader(ThumbnailManager* manager, QObject* parent)
    : QObject(parent), thread(new QThread(this)), worker(new WorkerObject(manager))
{
    qRegisterMetaType<ImageLoadTask>("ImageLoadTask");
    ThumbnailLoaderSupport::startWorker(this, thread, worker, &taskQueue, &queueMutex,
                                        &AsyncImageLoader::deliver);
}

AsyncImageLoader::~AsyncImageLoader()
{
    // Asked to stop before the wait, which would otherwise begin on a worker still taking tasks.
    worker->stopProcessing();
    ThumbnailLoaderSupport::finishWorkerThread(thread, worker, QStringLiteral("[AsyncImageLoader]"));
}

void AsyncImageLoader::addTask(const QString& filePath, const QSize& size, int row, int col,
                               QObject* receiver, bool useCache)
{
    ThumbnailLoaderSupport::enqueueTask(taskQueue, queueMutex, filePath, size, row, col, receiver, useCache);
    LogManager::instance()->log(LogManager::Debug, QStringLiteral("Task added to queue: %1").arg(filePath));
}

void AsyncImageLoader::clearTasks()
{
    QMutexLocker lock(&queueMutex);
    const qsizetype count = taskQueue.size();
    taskQueue.clear();
    LogManager::instance()->log(LogManager::Debug, QStringLiteral("Cleared %1 tasks from queue").arg(count));
}

void AsyncImageLoader::stopAllTasks()
{
    worker->stopProcessing();
}

void AsyncImageLoader::resumeAllTasks()
{
    ThumbnailLoaderSupport::resumeWorker(worker);
}

void AsyncImageLoader::deliver(const QImage& image, int row, int col, QObject* receiver)
{
    // QPixmap belongs to the GUI thread, so the conversion is made here; a null image stays a null
    // pixmap.
    Q_EMIT thumbnailLoaded(image.isNull() ? QPixmap() : QPixmap::fromImage(image), row, col, receiver);
}
