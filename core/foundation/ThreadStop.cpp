/*
 * Stops threads within a time limit and keeps a process-wide set of those that overran it.
 * waitForThreadEnd() asks a thread to quit and, on time-out, passes it to track() and arranges its
 * clean-up for later; stopOrLeave() builds on this to delete worker and thread. Each tracked
 * thread leaves the set through forget(), which wakes waitForAll().
 */
#include "ThreadStop.h"

#include "foundation/LogManager.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSet>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace {

struct Counted
{
    std::mutex mutex;
    std::condition_variable ended;
    QSet<QThread*> threads;
};

// Never destroyed: threads may end while the process's static objects go.
Counted& counted()
{
    static auto* instance = new Counted;
    return *instance;
}

// May run twice for one thread, on finished and again on destroyed; removing an absent entry does
// nothing.
void forget(QThread* thread)
{
    Counted& all = counted();
    {
        const std::lock_guard<std::mutex> lock(all.mutex);
        all.threads.remove(thread);
    }
    all.ended.notify_all();
}

} // namespace

bool waitForThreadEnd(QThread* thread, int waitMs, const QString& warning, std::function<void()> whenEnded)
{
    if (!thread)
        return true;
    thread->quit();
    if (!thread->isRunning() || thread->wait(waitMs))
        return true;
    LogManager::instance()->log(LogManager::Warning, warning.contains(QLatin1String("%1")) ? warning.arg(waitMs) : warning);
    ThreadStop::track(thread); // the application's end waits for it
    // Once only: the thread may end between the time-out and the connection.
    auto release = [once = std::make_shared<std::function<void()>>(std::move(whenEnded))] {
        // The copies of this lambda share one function object, and the exchange empties it, so a
        // second call finds nothing to run.
        if (std::function<void()> run = std::exchange(*once, nullptr))
            run();
    };
    // With the application object as context, a finished signal from the worker thread is queued
    // to the application's thread.
    QObject::connect(thread, &QThread::finished, QCoreApplication::instance(), release);
    // If the thread ended before the connection was made, that signal was missed, so the clean-up
    // runs here, before the function returns.
    if (thread->isFinished())
        release();
    return false;
}

void ThreadStop::track(QThread* thread)
{
    if (!thread)
        return;
    Counted& all = counted();
    {
        const std::lock_guard<std::mutex> lock(all.mutex);
        // Returning here keeps a second call from adding a second pair of connections.
        if (all.threads.contains(thread))
            return;
        all.threads.insert(thread);
    }
    // Direct: noted on the ending thread itself, also while the GUI thread waits.
    QObject::connect(thread, &QThread::finished, thread, [thread] { forget(thread); }, Qt::DirectConnection);
    QObject::connect(thread, &QObject::destroyed, [thread] { forget(thread); });
    // A thread that ended before the connections were made would otherwise stay in the set and
    // hold up waitForAll().
    if (!thread->isRunning())
        forget(thread);
}

int ThreadStop::runningCount()
{
    Counted& all = counted();
    const std::lock_guard<std::mutex> lock(all.mutex);
    return int(all.threads.size());
}

bool ThreadStop::waitForAll(int waitMs)
{
    Counted& all = counted();
    const QDeadlineTimer deadline(qMax(0, waitMs));
    QCoreApplication* application = QCoreApplication::instance();
    const bool guiThread = application && QThread::currentThread() == application->thread();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(all.mutex);
            const qint64 left = deadline.remainingTime();
            // The GUI thread sleeps at most 20 ms at a time so that it gets back to its events;
            // other threads sleep for all the time left.
            const auto step = std::chrono::milliseconds(qBound<qint64>(0, left, guiThread ? 20 : left));
            all.ended.wait_for(lock, step, [&all] { return all.threads.isEmpty(); });
            if (all.threads.isEmpty())
                return true;
        }
        // Tested after the set, so a wait of 0 still returns true when nothing is counted.
        if (deadline.hasExpired())
            return false;
        // A thread may end only after a call it queued to this thread has run.
        if (guiThread)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    }
}

bool ThreadStop::stopOrLeave(QThread* thread, QObject* worker, int waitMs, const QString& warning)
{
    if (waitForThreadEnd(thread, waitMs, warning, [thread, worker] {
            delete worker;
            thread->deleteLater();
        }))
        return true;
    // A parent that is destroyed deletes its children, which must not happen to a thread that is
    // still running.
    thread->setParent(nullptr);
    return false;
}
