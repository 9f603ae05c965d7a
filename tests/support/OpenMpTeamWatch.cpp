#include "OpenMpTeamWatch.h"

#include <atomic>

#include <dlfcn.h>
#include <pthread.h>

namespace {

std::atomic<pthread_t> g_watched{};
std::atomic<bool> g_watching{false};
std::atomic<int> g_teams{0};
std::atomic<int> g_regions{0};

using ParallelEntry = void (*)(void (*)(void*), void*, unsigned, unsigned);

ParallelEntry runtimeEntry()
{
    static const auto entry = reinterpret_cast<ParallelEntry>(dlvsym(RTLD_NEXT, "GOMP_parallel", "GOMP_4.0"));
    return entry;
}

} // namespace

// GCC compiles every `#pragma omp parallel` (with or without a work-sharing loop) to this call;
// num_threads is 0 for "as many as the runtime gives", 1 when an if() clause turned the team off.
extern "C" __attribute__((visibility("default"))) void GOMP_parallel(void (*fn)(void*), void* data,
                                                                     unsigned numThreads, unsigned flags)
{
    g_regions.fetch_add(1, std::memory_order_relaxed);
    if (numThreads != 1 && g_watching.load(std::memory_order_acquire) &&
        pthread_equal(g_watched.load(std::memory_order_relaxed), pthread_self()))
        g_teams.fetch_add(1, std::memory_order_relaxed);
    runtimeEntry()(fn, data, numThreads, flags);
}

namespace OpenMpTeamWatch {

void watchThisThread()
{
    g_watched.store(pthread_self(), std::memory_order_relaxed);
    g_teams.store(0, std::memory_order_relaxed);
    g_watching.store(true, std::memory_order_release);
}

int teamsStarted()
{
    return g_teams.load(std::memory_order_relaxed);
}

bool active()
{
    // One region of our own, on one thread: it must pass through the entry above.
    const int before = g_regions.load(std::memory_order_relaxed);
    int ran = 0;
#pragma omp parallel num_threads(1)
    ran = 1;
    return ran == 1 && g_regions.load(std::memory_order_relaxed) > before;
}

} // namespace OpenMpTeamWatch
