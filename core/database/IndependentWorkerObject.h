// IndependentWorkerObject: the thread-side half of an IndependentThumbnailLoader.
//
// Works like WorkerObject, and reacts to a stop sooner: a task taken from the queue after the
// stop flag was set is dropped unprocessed. Its stop flag belongs to this worker alone.
#pragma once

#include "IndependentImageLoadTask.h"
#include "ThumbnailTaskLoop.h"

#include "foundation/ZerovaCoreExport.h"

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QQueue>

class ThumbnailManager;

class ZEROVACORE_EXPORT IndependentWorkerObject : public QObject
{
    Q_OBJECT
public:
    // `manager` is not owned and must outlive the worker's thread.
    explicit IndependentWorkerObject(ThumbnailManager* manager);
    ~IndependentWorkerObject() override;

    void setTaskQueue(QQueue<IndependentImageLoadTask>* queue, QMutex* mutex);

    void stopProcessing();
    void resumeProcessing();
    bool isProcessingStopped() const;
    bool isRunning() const;

public Q_SLOTS:
    void run();
    void processTask(const IndependentImageLoadTask& task);

Q_SIGNALS:
    void thumbnailLoaded(QImage image, int row, int col, QObject* receiver);

private:
    ThumbnailManager* thumbnailManager = nullptr;
    ThumbnailTaskLoop<IndependentImageLoadTask> loop;
};
