/*
 * Queues thumbnail requests for a worker on a thread of its own and hands the results out as
 * pixmaps. The queue and its mutex belong to the loader but are shared with the worker, so both
 * sides lock before touching them. Stopping and clearing are separate steps.
 */
#include "IndependentThumbnailLoader.h"

#include "IndependentWorkerObject.h"
#include "ThumbnailLoaderSupport.h"

#include <QMutexLocker>
#include <QThread>

IndependentThumbnailLoader::IndependentThumbnailLoader(ThumbnailManager* manager, QObject* parent)
    : QObject(parent), thread(new QThread(this)), worker(new IndependentWorkerObject(manager))
{
    qRegisterMetaType<IndependentImageLoadTask>("IndependentImageLoadTask");
    ThumbnailLoaderSupport::startWorker(this, thread, worker, &taskQueue, &queueMutex,
                                        &IndependentThumbnailLoader::deliver);
}

IndependentThumbnailLoader::~IndependentThumbnailLoader()
{
    // The thread must be finished before the members go, because the worker holds pointers to the
    // queue and the mutex.
    worker->stopProcessing();
    clearTasks();
    ThumbnailLoaderSupport::finishWorkerThread(thread, worker,
                                               QStringLiteral("[IndependentThumbnailLoader]"));
}

void IndependentThumbnailLoader::addTask(const QString& filePath, const QSize& size, int row, int col,
                                         QObject* receiver, bool useCache)
{
    ThumbnailLoaderSupport::enqueueTask(taskQueue, queueMutex, filePath, size, row, col, receiver, useCache);
}

void IndependentThumbnailLoader::clearTasks()
{
    QMutexLocker lock(&queueMutex);
    taskQueue.clear();
}

void IndependentThumbnailLoader::stopAllTasks()
{
    // The queue is left as it is; clearTasks empties it.
    worker->stopProcessing();
}

void IndependentThumbnailLoader::resumeAllTasks()
{
    ThumbnailLoaderSupport::resumeWorker(worker);
}

void IndependentThumbnailLoader::deliver(const QImage& image, int row, int col, QObject* receiver)
{
    // A null image is still reported, as a null pixmap, so the receiver learns that its cell got
    // no picture.
    Q_EMIT thumbnailLoaded(image.isNull() ? QPixmap() : QPixmap::fromImage(image), row, col, receiver);
}
