// How long the GUI thread goes without handling events, seen from outside: a thread posts a ping
// event to an object on the GUI thread every 10 ms (the next one once the last was delivered) and
// notes how long each took to arrive, much as a window manager pings a window and waits for the
// answer. The longest wait is the longest stall the user could feel; a ping still unanswered when
// the probe stops counts with its wait so far.
//   GuiPingProbe probe;      // on the GUI thread
//   probe.start();
//   ... drive the page, handling events ...
//   const double ms = probe.stop();
// With ZEROVA_BENCH_STALL_LOG=<ms> set, every wait of at least that many milliseconds is printed
// with its start and end on CLOCK_MONOTONIC (in seconds), the clock `perf record -k
// CLOCK_MONOTONIC` stamps its samples with, so the GUI thread's samples of a stall can be picked.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include <time.h>

namespace benchprobe {

class GuiPingProbe
{
public:
    explicit GuiPingProbe(int intervalMs = 10) : intervalMs(intervalMs), receiver(new Receiver(this)) {}
    ~GuiPingProbe()
    {
        if (thread)
            stop();
        delete receiver;
    }
    GuiPingProbe(const GuiPingProbe&) = delete;
    GuiPingProbe& operator=(const GuiPingProbe&) = delete;

    // Starts pinging (call on the GUI thread; the receiver lives there).
    void start()
    {
        if (thread)
            stop();
        longest.store(0);
        pings.store(0);
        running.store(true);
        clock.start();
        thread.reset(QThread::create([this] { run(); }));
        thread->start();
    }

    // Stops pinging and returns the longest wait in milliseconds. Lets a ping on its way arrive
    // first, so a stall that has just ended is counted whole.
    double stop()
    {
        if (!thread)
            return double(longest.load()) / 1e6;
        QElapsedTimer settle;
        settle.start();
        while (waiting.load() && settle.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        {
            std::lock_guard<std::mutex> lock(mutex);
            running.store(false);
        }
        wake.notify_all();
        thread->wait();
        thread.reset();
        if (waiting.load())
            note(clock.nsecsElapsed() - postedAt.load());
        waiting.store(false);
        QCoreApplication::sendPostedEvents(receiver, kPingEvent); // pings left over are dropped
        return double(longest.load()) / 1e6;
    }

    // The longest wait so far, in milliseconds.
    double longestMs() const { return double(longest.load()) / 1e6; }
    // Pings answered so far.
    long answered() const { return pings.load(); }

private:
    static constexpr QEvent::Type kPingEvent = QEvent::Type(QEvent::User + 917);

    class Receiver : public QObject
    {
    public:
        explicit Receiver(GuiPingProbe* probe) : probe(probe) {}
        bool event(QEvent* e) override
        {
            if (e->type() != kPingEvent)
                return QObject::event(e);
            probe->answer();
            return true;
        }

    private:
        GuiPingProbe* probe;
    };

    static double monotonicSeconds()
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    }

    void note(qint64 wait)
    {
        static const int logAbove = qEnvironmentVariableIntValue("ZEROVA_BENCH_STALL_LOG");
        if (logAbove > 0 && wait >= qint64(logAbove) * 1000000) {
            const double end = monotonicSeconds();
            std::fprintf(stderr, "stall %.1f ms: %.6f .. %.6f\n", double(wait) / 1e6, end - double(wait) / 1e9, end);
        }
        qint64 seen = longest.load();
        while (wait > seen && !longest.compare_exchange_weak(seen, wait)) {
        }
    }

    void answer()
    {
        if (!waiting.load())
            return;
        note(clock.nsecsElapsed() - postedAt.load());
        ++pings;
        {
            std::lock_guard<std::mutex> lock(mutex);
            waiting.store(false);
        }
        wake.notify_all();
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (running.load()) {
            postedAt.store(clock.nsecsElapsed());
            waiting.store(true);
            QCoreApplication::postEvent(receiver, new QEvent(kPingEvent));
            wake.wait(lock, [this] { return !waiting.load() || !running.load(); });
            if (!running.load())
                break;
            wake.wait_for(lock, std::chrono::milliseconds(intervalMs), [this] { return !running.load(); });
        }
    }

    const int intervalMs;
    Receiver* receiver;
    std::unique_ptr<QThread> thread;
    QElapsedTimer clock;
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> running{false};
    std::atomic<bool> waiting{false};
    std::atomic<qint64> postedAt{0};
    std::atomic<qint64> longest{0};
    std::atomic<long> pings{0};
};

} // namespace benchprobe
