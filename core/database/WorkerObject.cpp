#include "WorkerObject.h"

#include "ThumbnailManager.h"

#include "foundation/LogManager.h"

#include <QThread>

WorkerObject::WorkerObject(ThumbnailManager* manager) : thumbnailManager(manager) {}

WorkerObject::~WorkerObject() = default;

void WorkerObject::setTaskQueue(QQueue<ImageLoadTask>* queue, QMutex* mutex)
{
    taskQueue = queue;
    queueMutex = mutex;
}

void WorkerObject::stopProcessing()
{
    m_shouldStop.store(true);
}

void WorkerObject::resumeProcessing()
{
    m_shouldStop.store(false);
    LogManager::instance()->log(LogManager::Info, QStringLiteral("Resumed processing tasks"));
}

bool WorkerObject::isProcessingStopped() const
{
    return m_shouldStop.load();
}

bool WorkerObject::isRunning() const
{
    return m_running.load();
}

void WorkerObject::run()
{
    if (m_running.exchange(true))
        return; // a second start while running
    for (;;) {
        while (!m_shouldStop.load()) {
            if (!taskQueue || !queueMutex) {
                QThread::msleep(10);
                continue;
            }
            queueMutex->lock();
            if (!taskQueue->isEmpty()) {
                const ImageLoadTask task = taskQueue->dequeue();
                queueMutex->unlock();
                processTask(task);
            } else {
                queueMutex->unlock();
                QThread::msleep(10);
            }
        }
        m_running.store(false);
        // A resume that came between the last look at the flag and now keeps the loop going.
        if (m_shouldStop.load() || m_running.exchange(true))
            return;
    }
}

void WorkerObject::processTask(const ImageLoadTask& task)
{
    QImage image;
    if (thumbnailManager) {
        image = task.useCache ? thumbnailManager->getThumbnailImage(task.filePath)
                              : thumbnailManager->getTempThumbnailImage(task.filePath, task.size);
    }
    if (image.isNull()) {
        LogManager::instance()->log(LogManager::Error,
                                    QStringLiteral("Failed to process task for file: %1").arg(task.filePath));
    } else {
        LogManager::instance()->log(
            LogManager::Debug, QStringLiteral("Task completed successfully for file: %1").arg(task.filePath));
    }
    Q_EMIT thumbnailLoaded(image, task.row, task.col, task.receiver);
}
