// ThumbnailLoaderSupport: what the two thumbnail loaders (AsyncImageLoader,
// IndependentThumbnailLoader) and their workers do alike — starting the worker thread, queueing a
// task, resuming, shutting the thread down and making one task's picture.
#pragma once

#include "ThumbnailRequest.h"

#include <QImage>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QQueue>
#include <QSize>
#include <QString>
#include <QThread>

class ThumbnailManager;

namespace ThumbnailLoaderSupport {

// Gives `worker` the loader's queue, moves it into `thread`, routes its results to the loader's
// `deliver` slot and starts the thread, whose start runs the worker.
template <typename Loader, typename Worker, typename Task>
void startWorker(Loader* loader, QThread* thread, Worker* worker, QQueue<Task>* queue, QMutex* mutex,
                 void (Loader::*deliver)(const QImage&, int, int, QObject*))
{
    qRegisterMetaType<QObject*>("QObject*");
    worker->setTaskQueue(queue, mutex);
    worker->moveToThread(thread);
    QObject::connect(worker, &Worker::thumbnailLoaded, loader, deliver);
    QObject::connect(thread, &QThread::started, worker, &Worker::run);
    thread->start(QThread::InheritPriority);
}

// Appends one request to the loader's queue under its mutex.
template <typename Task>
void enqueueTask(QQueue<Task>& queue, QMutex& mutex, const QString& filePath, const QSize& size, int row,
                 int col, QObject* receiver, bool useCache)
{
    Task task;
    task.filePath = filePath;
    task.size = size;
    task.row = row;
    task.col = col;
    task.receiver = receiver;
    task.useCache = useCache;
    QMutexLocker lock(&mutex);
    queue.enqueue(task);
}

// Clears the worker's stop flag and starts its run() again if it had returned.
template <typename Worker> void resumeWorker(Worker* worker)
{
    worker->resumeProcessing();
    if (!worker->isRunning())
        QMetaObject::invokeMethod(worker, "run", Qt::QueuedConnection);
}

// Ends `thread` once its worker has been told to stop. Waits up to 3 s; a worker still inside a
// task is never killed: it is logged under `component` and left to finish, and the thread then
// deletes itself and the worker.
void finishWorkerThread(QThread* thread, QObject* worker, const QString& component);

// Whether `size` is what scaling into `box` with the aspect ratio kept gives (one side fills
// the box, the other fits).
bool fitsBox(const QSize& size, const QSize& box);

// The picture for one request in the screen's format, with `fitIntoBox` also scaled into the
// request's box (aspect ratio kept): the cached thumbnail, or a temporary one fitting `size` when
// useCache is false; null when the file gives none (logged) or there is no manager.
QImage loadThumbnail(ThumbnailManager* manager, const ThumbnailRequest& request, bool fitIntoBox = false);

} // namespace ThumbnailLoaderSupport
