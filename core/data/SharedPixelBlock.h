// SharedPixelBlock: one block of decoded samples that the slices of a series are decoded into,
// each at its own offset, so that a volume can take the block over whole instead of copying the
// slices into a block of its own.
//
// The slices hold the block through shared pointers. The block frees its memory when the last
// holder goes, unless a volume took it over first (release): from then on the memory belongs to
// the volume and data() is null, so no slice reads it any more.
//
// Large blocks for memory that is overwritten whole (a series' slices, a volume's copy of them)
// are recycled: the last two freed are kept (a volume and its mask are freed together), and the
// next such block of about the size of one of them reuses it. A kept block that waits unused for
// two seconds has its pages marked free for the kernel to take back whenever it needs them (not
// at once: the marking costs milliseconds of every core's time, which a block reused soon after,
// as by the next load, never needs); a request that comes while a block it would take is being
// marked waits for the marking, a matter of milliseconds. Fresh memory must be cleared by the
// kernel page by page, and on a virtual machine that hands freed memory back to its host,
// fetched again as well, which cost a load several times its decoding.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>

class SharedPixelBlock
{
public:
    // A block of `bytes` bytes; null when the memory is not there. A small block's pages are
    // committed only when written. A large one asks for huge pages and has them faulted in on
    // all cores before it is handed out, each huge page by one thread: the slices are then
    // decoded into it from many threads at once, and threads that fault in the same huge page
    // together each clear a page of their own before all but one are thrown away, which made a
    // load's CPU time swing between one and four times its work.
    static ZEROVACORE_EXPORT std::shared_ptr<SharedPixelBlock> allocate(std::size_t bytes);

    // A block whose every byte the caller writes before anything reads it: its memory may be a
    // recycled block's, still holding what was in it. Null when the memory is not there.
    static ZEROVACORE_EXPORT std::shared_ptr<SharedPixelBlock> allocateToOverwrite(std::size_t bytes);

    // The raw form of allocateToOverwrite, for memory the caller owns; free it with recycle.
    static ZEROVACORE_EXPORT char* overwritableMemory(std::size_t bytes);

    // Frees memory of a released block, of overwritableMemory or of std::malloc: large
    // overwritable memory is kept for reuse, anything else goes to std::free. Fits VTK's
    // free-function slot.
    static ZEROVACORE_EXPORT void recycle(void* memory);

    // Called on the marking thread while a kept block is out for its marking, before its pages
    // are marked; a request the block would serve waits for it meanwhile. For tests, which hold
    // the marking there; null takes the hook away.
    static ZEROVACORE_EXPORT void setMarkingHook(std::function<void()> hook);

    ZEROVACORE_EXPORT ~SharedPixelBlock();

    SharedPixelBlock(const SharedPixelBlock&) = delete;
    SharedPixelBlock& operator=(const SharedPixelBlock&) = delete;

    // The memory; null once released.
    char* data() const { return m_data.load(); }
    std::size_t size() const { return m_size; }

    // Hands the memory over to the caller, who frees it with recycle (or std::free, which
    // gives up the reuse).
    char* release() { return m_data.exchange(nullptr); }

private:
    SharedPixelBlock(char* memory, std::size_t bytes) : m_data(memory), m_size(bytes) {}

    std::atomic<char*> m_data;
    std::size_t m_size;
};
