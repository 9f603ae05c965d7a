#include "SharedPixelBlock.h"

#include "OrderedParallel.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

// Blocks below this size come from std::malloc, as any allocation.
constexpr std::size_t kLargeBlock = 4 * kHugePage;

std::size_t roundedToHugePages(std::size_t bytes)
{
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

// Large memory on huge pages, faulted in on all cores before it is handed out. One write per
// huge page brings the whole page in, cleared by the kernel, each page by one thread: threads
// that fault in the same huge page together each clear a page of their own before all but one
// are thrown away. Pages go to the threads a few at a time, taken by the calling thread and by
// helpers as they come, so a busy core holds up no fixed share and the caller never waits for a
// helper that has not started. Where huge pages are refused, only the first small page of each
// comes in here.
char* freshLargeMemory(std::size_t rounded)
{
    auto* memory = static_cast<char*>(std::aligned_alloc(kHugePage, rounded));
    if (!memory)
        return nullptr;
    madvise(memory, rounded, MADV_HUGEPAGE); // a hint; may be refused
    volatile char* const pages = memory;
    const std::int64_t count = std::int64_t(rounded / kHugePage);
    OrderedParallel::forEachShared(count, 2,
                                   [pages](std::int64_t page) { pages[std::size_t(page) * kHugePage] = 0; });
    return memory;
}

// The overwritable memory handed out (its size), and the blocks kept for reuse: the last few
// freed, newest first. More than one, since a load's volume and its mask (or the next volume
// while the shown one stays) are alive together.
constexpr std::size_t kKeptBlocks = 2;

// How long a kept block waits for reuse before its pages are marked free for the kernel. Marking
// a large block costs milliseconds on every core that ran the process (each huge page's mapping
// is flushed from all of them), and a block reused soon after, as by the next load of a series,
// never needs it.
constexpr std::chrono::milliseconds kMarkAfter{2000};

// Whether a kept block of `kept` bytes serves a request of `rounded` bytes: one of its size or
// up to a third smaller.
bool serves(std::size_t kept, std::size_t rounded)
{
    return kept >= rounded && kept - rounded <= kept / 3;
}

class Recycler
{
public:
    using Clock = std::chrono::steady_clock;

    char* take(std::size_t bytes)
    {
        const std::size_t rounded = roundedToHugePages(bytes);
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            for (;;) {
                // The closest fit among the kept blocks.
                std::size_t best = kKeptBlocks;
                for (std::size_t i = 0; i < m_keptCount; ++i) {
                    const Kept& kept = m_kept[i];
                    if (serves(kept.size, rounded) && (best == kKeptBlocks || kept.size < m_kept[best].size))
                        best = i;
                }
                if (best != kKeptBlocks) {
                    const Kept chosen = m_kept[best];
                    removeAt(best);
                    m_handedOut.emplace(chosen.memory, chosen.size);
                    return chosen.memory;
                }
                // A block that would serve is out for its marking: that ends within milliseconds,
                // where fresh memory of its size takes far longer to fault in.
                const char* const marking = m_marking.memory;
                if (!marking || !serves(m_marking.size, rounded))
                    break;
                m_marked.wait(lock, [&] { return m_marking.memory != marking; });
            }
        }
        char* memory = freshLargeMemory(rounded);
        if (memory) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_handedOut[memory] = rounded;
        }
        return memory;
    }

    // Memory that is not overwritable (any more): a recycle of it is a plain free.
    void forget(char* memory)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handedOut.erase(memory);
    }

    void setMarkingHook(std::function<void()> hook)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_markingHook = std::move(hook);
    }

    void give(void* memory)
    {
        char* dropped = static_cast<char*>(memory);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto found = m_handedOut.find(dropped);
            if (found != m_handedOut.end()) {
                const std::size_t size = found->second;
                m_handedOut.erase(found);
                dropped = keep({dropped, size, Clock::now(), false});
                startMarker();
                m_wake.notify_one();
            }
        }
        std::free(dropped); // the oldest block kept before, or memory that was never overwritable
    }

private:
    struct Kept
    {
        char* memory = nullptr;
        std::size_t size = 0;
        Clock::time_point freed;
        bool marked = false;
    };

    // Places `block` among the kept ones by the time it was freed, newest first; returns the
    // memory that no longer has a place (the oldest), or null.
    char* keep(const Kept& block)
    {
        std::size_t at = 0;
        while (at < m_keptCount && m_kept[at].freed > block.freed)
            ++at;
        if (at == kKeptBlocks)
            return block.memory;
        char* const out = m_keptCount == kKeptBlocks ? m_kept[kKeptBlocks - 1].memory : nullptr;
        for (std::size_t i = std::min(m_keptCount, kKeptBlocks - 1); i > at; --i)
            m_kept[i] = m_kept[i - 1];
        m_kept[at] = block;
        m_keptCount = std::min(m_keptCount + 1, kKeptBlocks);
        return out;
    }

    void removeAt(std::size_t index)
    {
        for (std::size_t i = index + 1; i < m_keptCount; ++i)
            m_kept[i - 1] = m_kept[i];
        --m_keptCount;
    }

    // The thread that marks the pages of blocks kept unused for a while free for the kernel,
    // which may then take them back whenever it needs them; those it leaves keep their contents
    // and cost nothing to write again. Started with the first kept block; it sleeps while none
    // waits and lives as long as the process.
    void startMarker()
    {
        if (m_markerStarted)
            return;
        m_markerStarted = true;
        std::thread([this] {
            pthread_setname_np(pthread_self(), "PixelMemMarker");
            markIdleBlocks();
        }).detach();
    }

    [[noreturn]] void markIdleBlocks()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            // The block waiting longest for its marking, if any.
            std::size_t next = kKeptBlocks;
            for (std::size_t i = 0; i < m_keptCount; ++i) {
                if (!m_kept[i].marked && (next == kKeptBlocks || m_kept[i].freed < m_kept[next].freed))
                    next = i;
            }
            if (next == kKeptBlocks) {
                m_wake.wait(lock);
                continue;
            }
            const Clock::time_point due = m_kept[next].freed + kMarkAfter;
            if (Clock::now() < due) {
                m_wake.wait_until(lock, due);
                continue;
            }
            // Out of the kept ones while it is marked, so that nobody writes to it meanwhile (a
            // write before the mark could be lost to it); the mutex is not held that long.
            Kept block = m_kept[next];
            removeAt(next);
            m_marking = block;
            const std::function<void()> hook = m_markingHook;
            lock.unlock();
            if (hook)
                hook();
            madvise(block.memory, block.size, MADV_FREE);
            block.marked = true;
            lock.lock();
            m_marking = Kept();
            m_marked.notify_all();
            if (char* out = keep(block)) {
                lock.unlock();
                std::free(out);
                lock.lock();
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    Kept m_marking;                   // the block out for its marking, if any
    std::condition_variable m_marked; // its marking ended
    std::function<void()> m_markingHook;
    bool m_markerStarted = false;
    std::unordered_map<char*, std::size_t> m_handedOut;
    Kept m_kept[kKeptBlocks];
    std::size_t m_keptCount = 0;
};

// Never destroyed: volumes freed while the program exits still give their memory back here.
Recycler& recycler()
{
    static auto* instance = new Recycler;
    return *instance;
}

} // namespace

std::shared_ptr<SharedPixelBlock> SharedPixelBlock::allocate(std::size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    char* memory = nullptr;
    if (bytes >= kLargeBlock) {
        memory = freshLargeMemory(roundedToHugePages(bytes));
        // Its address may be that of overwritable memory freed without recycle.
        if (memory)
            recycler().forget(memory);
    } else {
        memory = static_cast<char*>(std::malloc(bytes));
    }
    if (!memory)
        return nullptr;
    return std::shared_ptr<SharedPixelBlock>(new SharedPixelBlock(memory, bytes));
}

std::shared_ptr<SharedPixelBlock> SharedPixelBlock::allocateToOverwrite(std::size_t bytes)
{
    char* memory = overwritableMemory(bytes);
    if (!memory)
        return nullptr;
    return std::shared_ptr<SharedPixelBlock>(new SharedPixelBlock(memory, bytes));
}

char* SharedPixelBlock::overwritableMemory(std::size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    if (bytes < kLargeBlock)
        return static_cast<char*>(std::malloc(bytes));
    return recycler().take(bytes);
}

void SharedPixelBlock::setMarkingHook(std::function<void()> hook)
{
    recycler().setMarkingHook(std::move(hook));
}

void SharedPixelBlock::recycle(void* memory)
{
    if (memory)
        recycler().give(memory);
}

SharedPixelBlock::~SharedPixelBlock()
{
    recycle(m_data.load());
}
