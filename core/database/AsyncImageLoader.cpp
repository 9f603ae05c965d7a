#include "AsyncImageLoader.h"

#include "WorkerObject.h"

#include "foundation/LogManager.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

AsyncImageLoader::AsyncImageLoader(ThumbnailManager* manager, QObject* parent)
    : QObject(parent), thread(new QThread(this)), worker(new WorkerObject(manager))
{
    qRegisterMetaType<ImageLoadTask>("ImageLoadTask");
    qRegisterMetaType<QObject*>("QObject*");

    worker->setTaskQueue(&taskQueue, &queueMutex);
    worker->moveToThread(thread);
    connect(worker, &WorkerObject::thumbnailLoaded, this, &AsyncImageLoader::deliver);
    connect(thread, &QThread::started, worker, &WorkerObject::run);
    thread->start(QThread::InheritPriority);
}

AsyncImageLoader::~AsyncImageLoader()
{
    worker->stopProcessing();
    thread->quit();
    if (thread->wait(3000)) {
        delete worker;
        return;
    }
    // The worker is inside a task. It looks at its flag right after the task and then touches
    // nothing of this loader, so it may outlive it: the thread deletes both when it ends.
    LogManager::instance()->log(LogManager::Warning,
                                QStringLiteral("[AsyncImageLoader] Worker still busy after 3000 ms; "
                                               "it will be cleaned up when its task ends"));
    thread->setParent(nullptr);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (thread->isFinished()) {
        delete worker;
        delete thread;
    }
}

void AsyncImageLoader::addTask(const QString& filePath, const QSize& size, int row, int col,
                               QObject* receiver, bool useCache)
{
    ImageLoadTask task;
    task.filePath = filePath;
    task.size = size;
    task.row = row;
    task.col = col;
    task.receiver = receiver;
    task.useCache = useCache;
    QMutexLocker lock(&queueMutex);
    taskQueue.enqueue(task);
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
    worker->resumeProcessing();
    if (!worker->isRunning())
        QMetaObject::invokeMethod(worker, "run", Qt::QueuedConnection);
}

void AsyncImageLoader::deliver(const QImage& image, int row, int col, QObject* receiver)
{
    Q_EMIT thumbnailLoaded(image.isNull() ? QPixmap() : QPixmap::fromImage(image), row, col, receiver);
}
