// ThumbnailTaskLoop: the queue-polling loop and the stop/running flags of a thumbnail worker
// (WorkerObject, IndependentWorkerObject).
//
// The queue and its mutex belong to the loader; the loop only reads them. run() polls the queue
// every 10 ms while idle, hands each task taken to `process` and returns once the stop flag is
// set; a resume that comes while it is winding down keeps it going.
#pragma once

#include <QMutex>
#include <QQueue>
#include <QThread>

#include <atomic>

template <typename Task> class ThumbnailTaskLoop
{
public:
    void setTaskQueue(QQueue<Task>* queue, QMutex* mutex)
    {
        taskQueue = queue;
        queueMutex = mutex;
    }

    void stop() { m_shouldStop.store(true); }
    void resume() { m_shouldStop.store(false); }
    bool isStopped() const { return m_shouldStop.load(); }
    bool isRunning() const { return m_running.load(); }

    // Marks the loop running; false when it already was (a second start while running).
    bool tryStart() { return !m_running.exchange(true); }

    // Runs after a successful tryStart() until the stop flag is set. With
    // `dropTaskTakenAfterStop` a task dequeued after a stop is dropped unprocessed.
    template <typename Process> void runUntilStopped(Process process, bool dropTaskTakenAfterStop)
    {
        for (;;) {
            while (!m_shouldStop.load()) {
                if (!taskQueue || !queueMutex) {
                    QThread::msleep(10);
                    continue;
                }
                queueMutex->lock();
                if (!taskQueue->isEmpty()) {
                    const Task task = taskQueue->dequeue();
                    queueMutex->unlock();
                    if (dropTaskTakenAfterStop && m_shouldStop.load())
                        break;
                    process(task);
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

private:
    QQueue<Task>* taskQueue = nullptr;
    QMutex* queueMutex = nullptr;
    std::atomic<bool> m_shouldStop{false};
    std::atomic<bool> m_running{false};
};
