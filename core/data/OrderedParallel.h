// runInOrder: work on all cores, results taken in order on the calling thread.
//
// work(item, helper) runs for every item in [0, n) on helper threads (one per core, `helper`
// numbering them from 0), and consume(item) runs on the calling thread in item order, each as
// soon as its work is done, so that signals, file writes and hand-overs keep their order while
// the work itself runs in parallel. consume returning false, or stopped() turning true, ends
// the run: the helpers finish the items they hold and take no more. With a window, no helper
// starts an item more than `window` items ahead of the last one consumed, which bounds what is
// held at once; with `maxThreads`, at most that many helpers work on the run. The helpers sleep
// while they wait; nothing spins. The helper threads are kept
// between runs (idle ones end after a minute, and at the program's end).
#pragma once

#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace OrderedParallel {

// Code built with ThreadSanitizer cannot see a task's hand-over to a helper through Qt's pool
// (Qt is not built with it): there a shared run stays on the calling thread.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kSharedRunsAlone = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kSharedRunsAlone = true;
#else
inline constexpr bool kSharedRunsAlone = false;
#endif
#else
inline constexpr bool kSharedRunsAlone = false;
#endif

namespace detail {
// Runs `task` on a kept helper thread, started when none is idle.
void startHelper(std::function<void()> task);
// Whether the calling thread is one of the kept helper threads.
bool onHelper();
// Whether shared runs started on the calling thread run on it alone (a helper, or while an
// AloneOnThisThread lives).
bool runsAlone();
void holdAlone(int delta);
} // namespace detail

// While one lives, shared runs started on this thread run on it alone: small work that would
// cost more in helpers' wake-ups than it gains, or a thread whose cores others hold.
class AloneOnThisThread
{
public:
    AloneOnThisThread() { detail::holdAlone(1); }
    ~AloneOnThisThread() { detail::holdAlone(-1); }
    AloneOnThisThread(const AloneOnThisThread&) = delete;
    AloneOnThisThread& operator=(const AloneOnThisThread&) = delete;
};

// The number of helper threads a run of `n` items uses.
inline int helperCount(int n)
{
    return std::clamp(QThread::idealThreadCount(), 1, std::max(1, n));
}

// Returns how many items were consumed (n when the run was not ended early).
template <typename Work, typename Consume, typename Stopped>
int runInOrder(int n, Work work, Consume consume, Stopped stopped, int window = 0, int maxThreads = 0)
{
    if (n <= 0)
        return 0;
    std::mutex mutex;
    std::condition_variable ready; // an item is done
    std::condition_variable room;  // an item was consumed
    std::vector<char> done(static_cast<std::size_t>(n), 0);
    int consumed = 0;
    int next = 0;
    int awaited = -1; // the item the caller sleeps for, -1 while it is awake
    bool abandoned = false;
    auto helper = [&](int index) {
        for (;;) {
            int item = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (window > 0)
                    room.wait(lock, [&] { return abandoned || next >= n || next < consumed + window; });
                if (abandoned || next >= n)
                    return;
                item = next++;
            }
            work(item, index);
            bool wake = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                done[static_cast<std::size_t>(item)] = 1;
                // Only the item the caller waits for wakes it: the others would wake it just to
                // find its item still missing (two thread switches each).
                wake = item == awaited;
            }
            if (wake)
                ready.notify_one();
        }
    };
    const int threads = maxThreads > 0 ? std::min(maxThreads, helperCount(n)) : helperCount(n);
    int running = threads; // helpers not yet returned
    std::condition_variable ended;
    for (int t = 0; t < threads; ++t) {
        detail::startHelper([&, t] {
            helper(t);
            // The run's state lives on the caller's stack until every helper has said so here;
            // nothing of it is touched after.
            std::lock_guard<std::mutex> lock(mutex);
            if (--running == 0)
                ended.notify_all();
        });
    }

    int taken = 0;
    while (taken < n) {
        bool isDone = false;
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Woken when the awaited item is done; the timeout catches a stop asked from outside.
            awaited = taken;
            isDone = ready.wait_for(lock, std::chrono::milliseconds(20),
                                    [&] { return done[static_cast<std::size_t>(taken)] != 0; });
            awaited = -1;
        }
        if (stopped())
            break;
        if (!isDone)
            continue;
        const bool goOn = consume(taken++);
        {
            std::lock_guard<std::mutex> lock(mutex);
            consumed = taken;
        }
        room.notify_all();
        if (!goOn)
            break;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        abandoned = true;
    }
    room.notify_all();
    std::unique_lock<std::mutex> lock(mutex);
    ended.wait(lock, [&] { return running == 0; });
    return taken;
}

// runShared: work(item) for every item in [0, n), on the calling thread and on helper threads
// alike, each taking the next item left when it is free; returns once every item is done. The
// caller starts on the items at once and never waits for a helper to begin: on an idle machine
// the helpers join within tens of microseconds and share the work, on a busy one, where a woken
// helper may wait milliseconds for a core, the caller does the items itself and helpers that come
// late find none left. So threads are used only where they win. Items should be short (tens of
// microseconds): once the items run out the caller waits only for those that helpers hold. Called
// on a helper thread (inside another run, which already keeps the cores busy), or while an
// AloneOnThisThread lives, it wakes none.
// work must not throw: helpers may still be in it when an exception would leave the caller.
// With `maxThreads`, at most that many threads work on the run, the caller counted.
template <typename Work>
void runShared(int n, Work&& work, int maxThreads = 0)
{
    if (n <= 0)
        return;
    struct State
    {
        std::atomic<int> next{0};
        std::atomic<int> finished{0};
        std::mutex mutex;
        std::condition_variable allDone;
        std::function<void(int)> work; // called only for an item taken, so never after the run
    };
    // Shared with helpers that may wake long after the run returned: they then take no item and
    // touch nothing but this.
    auto state = std::make_shared<State>();
    state->work = [&work](int item) { work(item); };
    const int threads = maxThreads > 0 ? std::min(maxThreads, helperCount(n)) : helperCount(n);
    const int helpers = kSharedRunsAlone || detail::runsAlone() ? 0 : std::min(threads, n) - 1;
    for (int t = 0; t < helpers; ++t) {
        detail::startHelper([state, n] {
            int item;
            while ((item = state->next.fetch_add(1, std::memory_order_relaxed)) < n) {
                state->work(item);
                if (state->finished.fetch_add(1, std::memory_order_acq_rel) + 1 == n) {
                    std::lock_guard<std::mutex> lock(state->mutex);
                    state->allDone.notify_all();
                }
            }
        });
    }
    int item;
    while ((item = state->next.fetch_add(1, std::memory_order_relaxed)) < n) {
        work(item);
        state->finished.fetch_add(1, std::memory_order_acq_rel);
    }
    if (state->finished.load(std::memory_order_acquire) < n) {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->allDone.wait(lock, [&] { return state->finished.load(std::memory_order_acquire) >= n; });
    }
}

// A range of a shared run over a volume's bytes: 256 KiB, tens of microseconds of work.
inline constexpr std::int64_t kBytesPerRange = std::int64_t(1) << 18;

// runSharedRanges: fn(begin, end) over [0, n) cut into ranges of `grain` elements (the last one
// shorter), as a shared run: the loops of a whole mask or a picture that a GUI thread runs, which
// must not wait at the end of a team for threads that have no core yet. One range, on the calling
// thread, when n is at most `grain`. Ranges are disjoint, so each writes its own part.
// Each range runs a copy of fn of its own: what fn captured by value then lives in that copy
// alone, which no store of the range's loop can reach, so the compiler keeps it in registers. A
// loop that writes bytes should have its pointers and bounds captured by value: a byte written
// through a captured reference may be that very variable to the compiler, which then reads it
// again after every store (and cannot vectorise the loop).
template <typename Fn>
void runSharedRanges(std::int64_t n, std::int64_t grain, const Fn& fn, int maxThreads = 0)
{
    if (n <= 0)
        return;
    grain = std::max<std::int64_t>(grain, 1);
    const std::int64_t ranges = (n + grain - 1) / grain;
    if (ranges == 1) {
        Fn body = fn;
        body(std::int64_t(0), n);
        return;
    }
    runShared(
        int(ranges),
        [&](int r) {
            const std::int64_t begin = std::int64_t(r) * grain;
            Fn body = fn;
            body(begin, std::min(n, begin + grain));
        },
        maxThreads);
}

// forEachShared: fn(i) for every i in [0, n), as runSharedRanges in ranges of `grain`, each range
// with a copy of fn of its own (so fn too should capture what its loop reads by value).
template <typename Fn>
void forEachShared(std::int64_t n, std::int64_t grain, const Fn& fn, int maxThreads = 0)
{
    runSharedRanges(
        n, grain,
        [&fn](std::int64_t begin, std::int64_t end) {
            Fn body = fn;
            for (std::int64_t i = begin; i < end; ++i)
                body(i);
        },
        maxThreads);
}

// reduceSharedRanges: as runSharedRanges, with each range's result (fn(begin, end) returning T)
// combined into `init` in range order once all are done, so a sum, a minimum or a first match is
// the same whichever thread took which range.
template <typename T, typename Fn, typename Combine>
T reduceSharedRanges(std::int64_t n, std::int64_t grain, T init, const Fn& fn, Combine&& combine,
                     int maxThreads = 0)
{
    if (n <= 0)
        return init;
    grain = std::max<std::int64_t>(grain, 1);
    const std::int64_t ranges = (n + grain - 1) / grain;
    struct Slot // one object per range: never packed with its neighbours (as std::vector<bool> is)
    {
        T value;
    };
    std::vector<Slot> results(static_cast<std::size_t>(ranges), Slot{init});
    runSharedRanges(
        n, grain,
        [&results, &fn, grain](std::int64_t begin, std::int64_t end) {
            Fn body = fn;
            results[static_cast<std::size_t>(begin / grain)].value = body(begin, end);
        },
        maxThreads);
    for (const Slot& result : results)
        init = combine(init, result.value);
    return init;
}

} // namespace OrderedParallel
