#include "IndependentThumbnailLoader.h"

#include "IndependentWorkerObject.h"

#include "foundation/LogManager.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

IndependentThumbnailLoader::IndependentThumbnailLoader(ThumbnailManager* manager, QObject* parent)
    : QObject(parent), thread(new QThread(this)), worker(new IndependentWorkerObject(manager))
{
    qRegisterMetaType<IndependentImageLoadTask>("IndependentImageLoadTask");
    qRegisterMetaType<QObject*>("QObject*");

    worker->setTaskQueue(&taskQueue, &queueMutex);
    worker->moveToThread(thread);
    connect(worker, &IndependentWorkerObject::thumbnailLoaded, this, &IndependentThumbnailLoader::deliver);
    connect(thread, &QThread::started, worker, &IndependentWorkerObject::run);
    thread->start(QThread::InheritPriority);
}

IndependentThumbnailLoader::~IndependentThumbnailLoader()
{
    worker->stopProcessing();
    {
        QMutexLocker lock(&queueMutex);
        taskQueue.clear();
    }
    thread->quit();
    if (thread->wait(3000)) {
        delete worker;
        return;
    }
    // Never killed: the worker finishes its task, sees the flag and ends without touching this
    // loader again; the thread then deletes itself and the worker.
    LogManager::instance()->log(
        LogManager::Warning, QStringLiteral("[IndependentThumbnailLoader] Worker still busy after 3000 ms; "
                                            "it will be cleaned up when its task ends"));
    thread->setParent(nullptr);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (thread->isFinished()) {
        delete worker;
        delete thread;
    }
}

void IndependentThumbnailLoader::addTask(const QString& filePath, const QSize& size, int row, int col,
                                         QObject* receiver, bool useCache)
{
    IndependentImageLoadTask task;
    task.filePath = filePath;
    task.size = size;
    task.row = row;
    task.col = col;
    task.receiver = receiver;
    task.useCache = useCache;
    QMutexLocker lock(&queueMutex);
    taskQueue.enqueue(task);
}

void IndependentThumbnailLoader::clearTasks()
{
    QMutexLocker lock(&queueMutex);
    taskQueue.clear();
}

void IndependentThumbnailLoader::stopAllTasks()
{
    worker->stopProcessing();
}

void IndependentThumbnailLoader::resumeAllTasks()
{
    worker->resumeProcessing();
    if (!worker->isRunning())
        QMetaObject::invokeMethod(worker, "run", Qt::QueuedConnection);
}

void IndependentThumbnailLoader::deliver(const QImage& image, int row, int col, QObject* receiver)
{
    Q_EMIT thumbnailLoaded(image.isNull() ? QPixmap() : QPixmap::fromImage(image), row, col, receiver);
}
