/*
 * Runs the thumbnail loop for the loader: run takes tasks from the queue handed over in
 * setTaskQueue until a stop is asked for, and processTask answers each with a signal. The start,
 * stop and running state is kept in the loop object, to which the other methods forward.
 */
#include "IndependentWorkerObject.h"

#include "ThumbnailLoaderSupport.h"

#include "foundation/LogManager.h"

IndependentWorkerObject::IndependentWorkerObject(ThumbnailManager* manager) : thumbnailManager(manager) {}

IndependentWorkerObject::~IndependentWorkerObject() = default;

void IndependentWorkerObject::setTaskQueue(QQueue<IndependentImageLoadTask>* queue, QMutex* mutex)
{
    loop.setTaskQueue(queue, mutex);
}

void IndependentWorkerObject::stopProcessing()
{
    loop.stop();
    LogManager::instance()->log(LogManager::Info, QStringLiteral("Stopped processing tasks"));
}

void IndependentWorkerObject::resumeProcessing()
{
    loop.resume();
    LogManager::instance()->log(LogManager::Info, QStringLiteral("Resumed processing tasks"));
}

bool IndependentWorkerObject::isProcessingStopped() const
{
    return loop.isStopped();
}

bool IndependentWorkerObject::isRunning() const
{
    return loop.isRunning();
}

void IndependentWorkerObject::run()
{
    // When the loop refuses to start, run ends at once, without a log line and without taking a
    // task.
    if (!loop.tryStart())
        return;
    LogManager::instance()->log(LogManager::Info, QStringLiteral("Independent worker thread started"));
    // A task taken after a stop is dropped unprocessed.
    loop.runUntilStopped([this](const IndependentImageLoadTask& task) { processTask(task); },
                         /*dropTaskTakenAfterStop=*/true);
    LogManager::instance()->log(LogManager::Info,
                                QStringLiteral("Independent worker thread finished gracefully"));
}

void IndependentWorkerObject::processTask(const IndependentImageLoadTask& task)
{
    // Row, column and receiver go back unchanged, so the result can be matched to its request.
    Q_EMIT thumbnailLoaded(ThumbnailLoaderSupport::loadThumbnail(thumbnailManager, task), task.row, task.col,
                           task.receiver);
}
