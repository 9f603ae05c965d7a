#include "IndependentWorkerObject.h"

#include "ThumbnailManager.h"

#include "foundation/LogManager.h"

#include <QThread>

IndependentWorkerObject::IndependentWorkerObject(ThumbnailManager* manager) : thumbnailManager(manager) {}

IndependentWorkerObject::~IndependentWorkerObject() = default;

void IndependentWorkerObject::setTaskQueue(QQueue<IndependentImageLoadTask>* queue, QMutex* mutex)
{
    taskQueue = queue;
    queueMutex = mutex;
}

void IndependentWorkerObject::stopProcessing()
{
    m_shouldStop.store(true);
    LogManager::instance()->log(LogManager::Info, QStringLiteral("Stopped processing tasks"));
}

void IndependentWorkerObject::resumeProcessing()
{
    m_shouldStop.store(false);
    LogManager::instance()->log(LogManager::Info, QStringLiteral("Resumed processing tasks"));
}

bool IndependentWorkerObject::isProcessingStopped() const
{
    return m_shouldStop.load();
}

bool IndependentWorkerObject::isRunning() const
{
    return m_running.load();
}

void IndependentWorkerObject::run()
{
    if (m_running.exchange(true))
        return;
    LogManager::instance()->log(LogManager::Info, QStringLiteral("Independent worker thread started"));
    for (;;) {
        while (!m_shouldStop.load()) {
            if (!taskQueue || !queueMutex) {
                QThread::msleep(10);
                continue;
            }
            queueMutex->lock();
            if (!taskQueue->isEmpty()) {
                const IndependentImageLoadTask task = taskQueue->dequeue();
                queueMutex->unlock();
                if (m_shouldStop.load())
                    break; // the task is dropped unprocessed
                processTask(task);
            } else {
                queueMutex->unlock();
                QThread::msleep(10);
            }
        }
        m_running.store(false);
        if (m_shouldStop.load() || m_running.exchange(true))
            break;
    }
    LogManager::instance()->log(LogManager::Info,
                                QStringLiteral("Independent worker thread finished gracefully"));
}

void IndependentWorkerObject::processTask(const IndependentImageLoadTask& task)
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
