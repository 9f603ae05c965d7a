// Work off the GUI thread: a background run (LoaderRun) delivers only while it is the current
// one, stops within its bound, and a worker that does not stop is logged, left to finish and
// freed afterwards; the threads given up are counted, and the application's end waits for them
// only as long as its bound. A termination request ends the event loop as a quit does.
#include "data/LoaderRun.h"
#include "TestSupport.h"

#include "foundation/BackgroundPool.h"
#include "foundation/ProcessEnd.h"
#include "foundation/ThreadStop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QThreadPool>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace {

// Counts until told to stop; with `stubborn` it ignores the request until released.
class CountingWorker : public QObject
{
    Q_OBJECT
public:
    explicit CountingWorker(std::atomic_bool* release = nullptr) : release(release) {}
    void run()
    {
        for (int i = 1; !stopped.load() || (release && !release->load()); ++i) {
            Q_EMIT counted(i);
            QThread::msleep(5);
        }
        Q_EMIT finished();
    }
    void stopLoading() { stopped = true; }
Q_SIGNALS:
    void counted(int n);
    void finished();

private:
    std::atomic_bool stopped{false};
    std::atomic_bool* release = nullptr;
};

// A worker of another shape: takes its input through the run callable, has no stop of its own
// but a cancel flag, and ends with a signal that carries its result.
class SummingWorker : public QObject
{
    Q_OBJECT
public:
    void sum(int upTo)
    {
        int total = 0;
        for (int i = 1; i <= upTo && !cancelled.load(); ++i) {
            total += i;
            QThread::msleep(1);
        }
        Q_EMIT done(total, cancelled.load());
    }
    std::atomic_bool cancelled{false};
Q_SIGNALS:
    void done(int total, bool cancelled);
};

bool waitUntil(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return done();
}

} // namespace

TEST(WorkThreads, AReplacedRunDeliversNothingMore)
{
    QObject receiver;
    LoaderRun loader(QStringLiteral("TestLoader"), QStringLiteral("Test"));
    QList<int> fromFirst, fromSecond;
    auto* first = new CountingWorker;
    const quint64 one = loader.begin(first, &CountingWorker::run, &CountingWorker::finished, 1000);
    loader.deliver(first, &CountingWorker::counted, &receiver, [&](int n) { fromFirst << n; });
    loader.launch();
    ASSERT_TRUE(waitUntil([&] { return fromFirst.size() >= 3; }));

    // Results the first run queued before it was replaced are dropped.
    QThread::msleep(30);
    auto* second = new CountingWorker;
    const quint64 two = loader.begin(second, &CountingWorker::run, &CountingWorker::finished, 1000);
    const qsizetype seenOfFirst = fromFirst.size();
    loader.deliver(second, &CountingWorker::counted, &receiver, [&](int n) { fromSecond << n; });
    loader.launch();
    EXPECT_GT(two, one);
    EXPECT_FALSE(loader.isCurrent(one));
    ASSERT_TRUE(waitUntil([&] { return fromSecond.size() >= 3; }));
    EXPECT_EQ(fromFirst.size(), seenOfFirst);
    loader.stop(1000);
    EXPECT_EQ(loader.thread(), nullptr);
    const qsizetype seenOfSecond = fromSecond.size();
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(fromSecond.size(), seenOfSecond);
}

TEST(WorkThreads, AStopEndsAWillingWorkerWithinItsBound)
{
    LoaderRun loader(QStringLiteral("TestLoader"), QStringLiteral("Test"));
    auto* worker = new CountingWorker;
    loader.begin(worker, &CountingWorker::run, &CountingWorker::finished, 1000);
    QPointer<QThread> thread = loader.thread();
    loader.launch();
    ASSERT_TRUE(waitUntil([&] { return thread && thread->isRunning(); }));
    QElapsedTimer clock;
    clock.start();
    loader.stop(2000);
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_TRUE(thread.isNull()); // ended and freed at once
    EXPECT_EQ(ThreadStop::runningCount(), 0);
}

TEST(WorkThreads, AWorkerThatDoesNotStopIsLeftAndTheEndWaitsOnlyItsBound)
{
    std::atomic_bool release{false};
    QObject receiver;
    int delivered = 0;
    {
        LoaderRun loader(QStringLiteral("TestLoader"), QStringLiteral("Test"));
        auto* worker = new CountingWorker(&release);
        loader.begin(worker, &CountingWorker::run, &CountingWorker::finished, 1000);
        loader.deliver(worker, &CountingWorker::counted, &receiver, [&](int) { ++delivered; });
        QPointer<QThread> thread = loader.thread();
        loader.launch();
        ASSERT_TRUE(waitUntil([&] { return delivered > 0; }));

        QElapsedTimer clock;
        clock.start();
        loader.stop(150);
        const qint64 stopTook = clock.elapsed();
        EXPECT_GE(stopTook, 140);
        EXPECT_LT(stopTook, 1500);
        ASSERT_FALSE(thread.isNull());
        EXPECT_TRUE(thread->isRunning()); // left to finish, never killed
        EXPECT_EQ(ThreadStop::runningCount(), 1);

        // The application's end waits for it as long as its bound, and no longer.
        clock.restart();
        EXPECT_FALSE(ThreadStop::waitForAll(300));
        EXPECT_GE(clock.elapsed(), 290);
        EXPECT_LT(clock.elapsed(), 2000);
        clock.restart();
        EXPECT_FALSE(ProcessEnd::waitForBackgroundWork(200));
        EXPECT_LT(clock.elapsed(), 2000);

        // Once it ends it is freed, and the end waits for nothing.
        const int before = delivered;
        release = true;
        EXPECT_TRUE(ThreadStop::waitForAll(5000));
        EXPECT_TRUE(waitUntil([&] { return thread.isNull(); }));
        EXPECT_EQ(delivered, before); // what it said after its stop was dropped
    }
    EXPECT_EQ(ThreadStop::runningCount(), 0);
    EXPECT_TRUE(ProcessEnd::waitForBackgroundWork(0));
}

// Any worker runs the same way: a run given as a callable with its input, a finishing signal
// with arguments, a stop request of the caller's own; the end hook comes once the worker is freed.
TEST(WorkThreads, AnyWorkerRunsDeliversAndEndsTheSameWay)
{
    struct Case
    {
        const char* name;
        int upTo;
        bool cancel;
    };
    const Case cases[] = {{"ends on its own", 10, false}, {"cancelled while running", 1000000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QObject receiver;
        LoaderRun run(QStringLiteral("TestRun"), QStringLiteral("Test"));
        auto* worker = new SummingWorker;
        QPointer<SummingWorker> watched = worker;
        run.begin(
            worker, [worker, upTo = c.upTo] { worker->sum(upTo); }, &SummingWorker::done, 1000,
            [worker] { worker->cancelled = true; });
        int total = -1;
        bool wasCancelled = false;
        run.deliver(worker, &SummingWorker::done, &receiver, [&](int sum, bool cancelled) {
            total = sum;
            wasCancelled = cancelled;
        });
        bool workerGoneAtEnd = false;
        int ends = 0;
        run.whenEnded(&receiver, [&] {
            ++ends;
            workerGoneAtEnd = watched.isNull();
        });
        QPointer<QThread> thread = run.thread();
        run.launch();
        if (c.cancel) {
            ASSERT_TRUE(waitUntil([&] { return thread && thread->isRunning(); }));
            run.requestStop();
        }
        ASSERT_TRUE(waitUntil([&] { return ends > 0; }));
        EXPECT_EQ(ends, 1);
        EXPECT_TRUE(workerGoneAtEnd);
        EXPECT_EQ(wasCancelled, c.cancel);
        if (c.cancel)
            EXPECT_LT(total, 1000000 * 1001 / 2);
        else
            EXPECT_EQ(total, 55);
        EXPECT_TRUE(waitUntil([&] { return thread.isNull(); }));
        EXPECT_EQ(run.thread(), nullptr);
    }
}

// A run let go of goes on without its LoaderRun: it delivers (or not, as asked), a run begun
// after it does not stop it, it is counted for the application's end and freed once it ends.
TEST(WorkThreads, ADetachedRunGoesOnAloneAndIsFreedAtItsEnd)
{
    for (const bool keepDelivering : {true, false}) {
        SCOPED_TRACE(keepDelivering ? "delivering" : "unheard");
        std::atomic_bool release{false};
        QObject receiver;
        int delivered = 0;
        int atDetach = 0;
        int deliveredByNext = 0;
        QPointer<QThread> thread;
        QPointer<CountingWorker> watched;
        {
            LoaderRun run(QStringLiteral("TestRun"), QStringLiteral("Test"));
            auto* worker = new CountingWorker(&release);
            watched = worker;
            run.begin(worker, &CountingWorker::run, &CountingWorker::finished, 1000);
            run.deliver(worker, &CountingWorker::counted, &receiver, [&](int) { ++delivered; });
            thread = run.thread();
            run.launch();
            ASSERT_TRUE(waitUntil([&] { return thread && thread->isRunning(); }));
            run.detach(keepDelivering);
            atDetach = delivered;
            EXPECT_EQ(run.thread(), nullptr);
            EXPECT_EQ(ThreadStop::runningCount(), 1);

            // The next run neither stops it nor takes its deliveries.
            auto* next = new CountingWorker;
            run.begin(next, &CountingWorker::run, &CountingWorker::finished, 1000);
            run.deliver(next, &CountingWorker::counted, &receiver, [&](int) { ++deliveredByNext; });
            run.launch();
            ASSERT_TRUE(waitUntil([&] { return deliveredByNext > 0; }));
            run.stop(1000);
        }
        // Its LoaderRun is gone; it still runs, and delivers only when asked to.
        const int before = delivered;
        waitUntil([] { return false; }, 100);
        ASSERT_FALSE(thread.isNull());
        EXPECT_TRUE(thread->isRunning());
        if (keepDelivering)
            EXPECT_GT(delivered, before);
        else
            EXPECT_EQ(delivered, atDetach);
        EXPECT_EQ(ThreadStop::runningCount(), 1);

        release = true;
        watched->stopLoading();
        EXPECT_TRUE(ThreadStop::waitForAll(5000));
        EXPECT_TRUE(waitUntil([&] { return thread.isNull() && watched.isNull(); }));
    }
}

// A worker without signals whose work is one call: the thread ends when the call returns, and
// what the call posts back runs on the GUI thread only while its run is current and its receiver
// lives; a dropped call is destroyed unrun, with what it holds.
TEST(WorkThreads, AOneCallRunEndsByItselfAndPostsOnlyWhileCurrent)
{
    enum class Then { Nothing, StopRun, ReplaceRun, DeleteReceiver };
    struct Case
    {
        const char* name;
        Then then;
        bool arrives;
    };
    const Case cases[] = {{"delivered", Then::Nothing, true},
                          {"run stopped before it arrived", Then::StopRun, false},
                          {"run replaced before it arrived", Then::ReplaceRun, false},
                          {"receiver gone before it arrived", Then::DeleteReceiver, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto receiver = std::make_unique<QObject>();
        LoaderRun run(QStringLiteral("TestRun"), QStringLiteral("Test"));
        auto* worker = new QObject;
        QPointer<QObject> watched = worker;
        std::atomic_bool stopAsked{false};
        std::atomic_bool posted{false};
        const auto held = std::make_shared<int>(7); // what the posted call carries
        int arrived = 0;
        run.beginCall(
            worker, receiver.get(),
            [&posted, &arrived, carried = held](const LoaderRun::Post& post) mutable {
                post([&arrived, carried] { arrived += *carried; });
                carried.reset();
                posted = true;
            },
            1000, [&stopAsked] { stopAsked = true; });
        QPointer<QThread> thread = run.thread();
        run.launch();
        // The call has posted and returned: its thread ends (and is freed) without a stop, while
        // the GUI thread has not yet handled the posted call.
        while (!posted.load() || (thread && !thread->isFinished()))
            QThread::msleep(2);
        EXPECT_FALSE(stopAsked.load());
        switch (c.then) {
        case Then::Nothing:
            break;
        case Then::StopRun:
            run.stop(1000);
            break;
        case Then::ReplaceRun:
            run.beginCall(new QObject, nullptr, [](const LoaderRun::Post&) {}, 1000, nullptr);
            run.launch();
            break;
        case Then::DeleteReceiver:
            receiver.reset();
            break;
        }
        EXPECT_TRUE(waitUntil([&] { return thread.isNull() && watched.isNull(); }));
        waitUntil([] { return false; }, 50);
        EXPECT_EQ(arrived, c.arrives ? 7 : 0);
        // Run or dropped, the posted call is gone with what it held.
        EXPECT_EQ(held.use_count(), 1);
        run.stop(1000);
    }
}

// The program's background pool is its own, not Qt's global one, and the application's end waits
// for its tasks as for the global pool's: one still running is waited for up to the bound, and
// those not started yet are dropped.
TEST(WorkThreads, TheEndWaitsForTheBackgroundPoolAndDropsItsQueuedTasks)
{
    QThreadPool* pool = BackgroundPool::instance();
    ASSERT_NE(pool, QThreadPool::globalInstance());
    EXPECT_EQ(pool, BackgroundPool::instance());
    EXPECT_GE(pool->maxThreadCount(), 1);

    std::atomic_bool queuedRan{false};
    {
        zerova::test::PoolHold held(pool, 20000);
        pool->start([&queuedRan] { queuedRan = true; });
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(ProcessEnd::waitForBackgroundWork(200));
        EXPECT_GE(clock.elapsed(), 190);
        EXPECT_LT(clock.elapsed(), 2000);
    }
    EXPECT_TRUE(ProcessEnd::waitForBackgroundWork(5000));
    EXPECT_FALSE(queuedRan.load()) << "a task not started at the end was started after all";
}

// runServingEvents: the work runs on the background pool while the calling thread serves its
// events, the call returns once the work has ended, and what the work throws comes out of the
// call (a throw on the pool would end the program).
TEST(WorkThreads, WorkRunOnThePoolWhileServingEventsEndsBeforeTheCallAndThrowsThroughIt)
{
    int turns = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&turns] { ++turns; });
    tick.start(0);
    Qt::HANDLE ranOn = nullptr;
    std::atomic<bool> ended{false};
    BackgroundPool::runServingEvents([&] {
        ranOn = QThread::currentThreadId();
        QThread::msleep(100);
        ended = true;
    });
    EXPECT_TRUE(ended.load());
    EXPECT_NE(ranOn, QThread::currentThreadId());
    EXPECT_GT(turns, 0) << "no event was served meanwhile";

    bool caught = false;
    try {
        BackgroundPool::runServingEvents([] { throw std::runtime_error("no room"); });
    } catch (const std::runtime_error& error) {
        caught = std::string(error.what()) == "no room";
    }
    EXPECT_TRUE(caught);
    tick.stop();
}

TEST(WorkThreads, ATerminationRequestEndsTheEventLoopLikeAQuit)
{
    ProcessEnd::installTerminationHandlers(7);
    EXPECT_FALSE(ProcessEnd::terminationRequested());
    QTimer::singleShot(50, [] { ::kill(::getpid(), SIGTERM); });
    QTimer::singleShot(10000, [] { QCoreApplication::exit(99); }); // never came
    EXPECT_EQ(QCoreApplication::exec(), 7);
    EXPECT_TRUE(ProcessEnd::terminationRequested());
}

#include "test_WorkThreads.moc"
