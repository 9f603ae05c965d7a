// SharedPixelBlock: one block of decoded samples that the slices of a series are decoded into,
// each at its own offset, so that a volume can take the block over whole instead of copying the
// slices into a block of its own.
//
// The slices hold the block through shared pointers. The block frees its memory when the last
// holder goes, unless a volume took it over first (release): from then on the memory belongs to
// the volume and data() is null, so no slice reads it any more.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <memory>

#include <sys/mman.h>

class SharedPixelBlock
{
public:
    // A block of `bytes` bytes (its pages are committed only when written); null when the
    // memory is not there. A large block asks for huge pages: the slices are decoded into it
    // from many threads at once, and faulting in hundreds of megabytes page by page would
    // serialise them on the kernel's page tables.
    static std::shared_ptr<SharedPixelBlock> allocate(std::size_t bytes)
    {
        if (bytes == 0)
            return nullptr;
        constexpr std::size_t kHugePage = std::size_t(2) << 20;
        char* memory = nullptr;
        if (bytes >= 4 * kHugePage) {
            memory = static_cast<char*>(std::aligned_alloc(kHugePage, (bytes + kHugePage - 1) / kHugePage * kHugePage));
            if (memory)
                madvise(memory, bytes, MADV_HUGEPAGE);
        } else {
            memory = static_cast<char*>(std::malloc(bytes));
        }
        if (!memory)
            return nullptr;
        return std::shared_ptr<SharedPixelBlock>(new SharedPixelBlock(memory, bytes));
    }

    ~SharedPixelBlock() { std::free(m_data.load()); }

    SharedPixelBlock(const SharedPixelBlock&) = delete;
    SharedPixelBlock& operator=(const SharedPixelBlock&) = delete;

    // The memory; null once released.
    char* data() const { return m_data.load(); }
    std::size_t size() const { return m_size; }

    // Hands the memory over to the caller, who frees it with std::free (the memory of a large
    // block is aligned, which std::free accepts).
    char* release() { return m_data.exchange(nullptr); }

private:
    SharedPixelBlock(char* memory, std::size_t bytes) : m_data(memory), m_size(bytes) {}

    std::atomic<char*> m_data;
    std::size_t m_size;
};
