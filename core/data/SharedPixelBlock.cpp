#include "SharedPixelBlock.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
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
// are thrown away. Pages go to the threads a few at a time, so a busy core holds up no fixed
// share. Where huge pages are refused, only the first small page of each comes in here.
char* freshLargeMemory(std::size_t rounded)
{
    auto* memory = static_cast<char*>(std::aligned_alloc(kHugePage, rounded));
    if (!memory)
        return nullptr;
    madvise(memory, rounded, MADV_HUGEPAGE); // a hint; may be refused
    volatile char* const pages = memory;
    const std::int64_t count = std::int64_t(rounded / kHugePage);
#pragma omp parallel for schedule(dynamic, 2)
    for (std::int64_t page = 0; page < count; ++page)
        pages[std::size_t(page) * kHugePage] = 0;
    return memory;
}

// The overwritable memory handed out (its size), and the blocks kept for reuse: the last few
// freed, newest first. More than one, since a load's volume and its mask (or the next volume
// while the shown one stays) are alive together.
constexpr std::size_t kKeptBlocks = 2;

class Recycler
{
public:
    char* take(std::size_t bytes)
    {
        const std::size_t rounded = roundedToHugePages(bytes);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A kept block serves a request of its size or up to a third smaller; the closest fit.
            std::size_t best = kKeptBlocks;
            for (std::size_t i = 0; i < m_keptCount; ++i) {
                const Kept& kept = m_kept[i];
                if (kept.size >= rounded && kept.size - rounded <= kept.size / 3 &&
                    (best == kKeptBlocks || kept.size < m_kept[best].size))
                    best = i;
            }
            if (best != kKeptBlocks) {
                const Kept chosen = m_kept[best];
                for (std::size_t i = best + 1; i < m_keptCount; ++i)
                    m_kept[i - 1] = m_kept[i];
                --m_keptCount;
                m_handedOut.emplace(chosen.memory, chosen.size);
                return chosen.memory;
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

    void give(void* memory)
    {
        char* dropped = static_cast<char*>(memory);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto found = m_handedOut.find(dropped);
            if (found != m_handedOut.end()) {
                const std::size_t size = found->second;
                m_handedOut.erase(found);
                // The kernel may take the pages back at any time; those it leaves keep their
                // contents and cost nothing to write again.
                madvise(dropped, size, MADV_FREE);
                // Kept first; the oldest kept block goes when all places are taken.
                const Kept oldest = m_keptCount == kKeptBlocks ? m_kept[kKeptBlocks - 1] : Kept();
                for (std::size_t i = std::min(m_keptCount, kKeptBlocks - 1); i > 0; --i)
                    m_kept[i] = m_kept[i - 1];
                m_kept[0] = {dropped, size};
                m_keptCount = std::min(m_keptCount + 1, kKeptBlocks);
                dropped = oldest.memory;
            }
        }
        std::free(dropped); // the oldest block kept before, or memory that was never overwritable
    }

private:
    struct Kept
    {
        char* memory = nullptr;
        std::size_t size = 0;
    };
    std::mutex m_mutex;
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

void SharedPixelBlock::recycle(void* memory)
{
    if (memory)
        recycler().give(memory);
}

SharedPixelBlock::~SharedPixelBlock()
{
    recycle(m_data.load());
}
