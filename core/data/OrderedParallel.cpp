#include "OrderedParallel.h"

#include <QThreadPool>

#include <utility>

namespace {

// How long an idle helper thread is kept for the next run.
constexpr int kIdleKeepMs = 60000;
// How long the end of the program waits for helpers still at work.
constexpr int kExitWaitMs = 5000;

// The helper threads of every run, kept between runs: a load of a few hundred slices would
// otherwise start and end a thread per core twice, whose stacks, memory arenas and caches are
// set up and torn down each time. The limit is far above the core count, so a run started from
// inside a helper (or from several threads at once) always gets threads of its own and never
// waits behind another run.
class HelperThreads
{
public:
    HelperThreads() : threads(new QThreadPool)
    {
        threads->setObjectName(QStringLiteral("OrderedParallelHelpers"));
        threads->setExpiryTimeout(kIdleKeepMs);
        threads->setMaxThreadCount(256);
    }
    ~HelperThreads()
    {
        // At the end of the program idle helpers end at once; one still at work is waited for
        // a bounded time, and left to the process's end after that. The pool itself stays: a
        // thread the end did not wait for (a load stopped too late) may still start helpers,
        // while the pool ends its threads or after, and finds it there.
        threads->waitForDone(kExitWaitMs);
    }
    HelperThreads(const HelperThreads&) = delete;
    HelperThreads& operator=(const HelperThreads&) = delete;

    QThreadPool* const threads;
};

HelperThreads& helperThreads()
{
    static HelperThreads kept;
    return kept;
}

} // namespace

namespace OrderedParallel::detail {

namespace {
thread_local bool t_onHelper = false;
thread_local int t_alone = 0;
} // namespace

void startHelper(std::function<void()> task)
{
    helperThreads().threads->start([task = std::move(task)] {
        t_onHelper = true;
        task();
    });
}

bool onHelper()
{
    return t_onHelper;
}

bool runsAlone()
{
    return t_onHelper || t_alone > 0;
}

void holdAlone(int delta)
{
    t_alone += delta;
}

} // namespace OrderedParallel::detail
