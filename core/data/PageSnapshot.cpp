#include "PageSnapshot.h"

#include <sched.h>
#include <sys/mman.h>
#include <csignal>
#include <ctime>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// A fault at pages given back this recently is retried rather than passed on: the writer may
// have faulted just before they were given back and looked just after.
constexpr std::int64_t kRecentNs = 2'000'000'000;

// The unit a writer copies before it writes; a multiple of the page size.
constexpr std::uintptr_t kChunk = 64 * 1024;

enum ChunkState : std::uint8_t { NotCopied = 0, Copying = 1, Copied = 2 };

// One copy under way, read by the fault handler without a lock: `sequence` is odd while the
// fields change (a reader reads again); `releasedAt` is 0 while the pages are taken and the
// monotonic time they were given back after. `readers` counts fault handlers looking at the
// slot: the chunk states are freed only once none is.
struct Slot
{
    std::atomic<std::uint64_t> sequence{0};
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<std::uintptr_t> copy{0};
    std::atomic<std::atomic<std::uint8_t>*> chunks{nullptr};
    std::atomic<std::int64_t> releasedAt{-1}; // -1: never used
    std::atomic<int> readers{0};
    bool busy = false; // under the registry's lock: started and not finished
};

constexpr int kSlots = 64;

std::array<Slot, kSlots> g_slots;
std::mutex g_mutex; // start, finish and the handler's installation
struct sigaction g_previous = {};

std::int64_t nowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now); // safe in a signal handler
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void writeSlot(Slot& slot, std::uintptr_t begin, std::uintptr_t end, std::uintptr_t copy,
               std::atomic<std::uint8_t>* chunks, std::int64_t releasedAt)
{
    const std::uint64_t sequence = slot.sequence.load(std::memory_order_relaxed);
    slot.sequence.store(sequence + 1, std::memory_order_seq_cst);
    slot.begin.store(begin, std::memory_order_seq_cst);
    slot.end.store(end, std::memory_order_seq_cst);
    slot.copy.store(copy, std::memory_order_seq_cst);
    slot.chunks.store(chunks, std::memory_order_seq_cst);
    slot.releasedAt.store(releasedAt, std::memory_order_seq_cst);
    slot.sequence.store(sequence + 2, std::memory_order_seq_cst);
}

struct SlotView
{
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    std::uintptr_t copy = 0;
    std::atomic<std::uint8_t>* chunks = nullptr;
    std::int64_t releasedAt = -1;
};

// Lock-free, safe in a signal handler.
SlotView readSlot(const Slot& slot)
{
    SlotView view;
    for (;;) {
        const std::uint64_t before = slot.sequence.load(std::memory_order_seq_cst);
        view.begin = slot.begin.load(std::memory_order_seq_cst);
        view.end = slot.end.load(std::memory_order_seq_cst);
        view.copy = slot.copy.load(std::memory_order_seq_cst);
        view.chunks = slot.chunks.load(std::memory_order_seq_cst);
        view.releasedAt = slot.releasedAt.load(std::memory_order_seq_cst);
        if ((before & 1) == 0 && slot.sequence.load(std::memory_order_seq_cst) == before)
            return view;
    }
}

void pause(long nanoseconds)
{
    const timespec wait{0, nanoseconds};
    nanosleep(&wait, nullptr);
}

// Copies chunk `index` of `view` unless it is copied or being copied (then waits for it, a chunk's
// copy at most); true when this call copied it.
bool copyChunk(const SlotView& view, std::uintptr_t index)
{
    std::atomic<std::uint8_t>& state = view.chunks[index];
    std::uint8_t expected = NotCopied;
    if (state.compare_exchange_strong(expected, Copying, std::memory_order_acq_rel)) {
        const std::uintptr_t from = view.begin + index * kChunk;
        const std::uintptr_t to = std::min(from + kChunk, view.end);
        std::memcpy(reinterpret_cast<void*>(view.copy + (from - view.begin)), reinterpret_cast<const void*>(from), to - from);
        state.store(Copied, std::memory_order_release);
        return true;
    }
    while (state.load(std::memory_order_acquire) != Copied)
        pause(10'000);
    return false;
}

// Any fault that is not a write to taken pages: what would have happened without this handler.
void passOn(int signal, siginfo_t* info, void* context)
{
    const struct sigaction previous = g_previous;
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    // A fault recurs on return and now takes the default action; a signal sent by someone
    // is sent again.
    if (info->si_code <= 0)
        raise(signal);
}

// A write to a taken chunk: the chunk is copied (or its copy awaited), its pages writable again.
// True when the fault was such a write (or one to pages given back just now): it is made again.
// Pages given back just now may be taken again by a later copy: a copy under way comes first.
bool copyBeforeWrite(std::uintptr_t address)
{
    const std::int64_t now = nowNs();
    bool recentlyGivenBack = false;
    for (Slot& slot : g_slots) {
        slot.readers.fetch_add(1, std::memory_order_seq_cst);
        const SlotView view = readSlot(slot);
        bool handled = false;
        if (address >= view.begin && address < view.end) {
            if (view.releasedAt == 0 && view.chunks) {
                const std::uintptr_t index = (address - view.begin) / kChunk;
                copyChunk(view, index);
                const std::uintptr_t from = view.begin + index * kChunk;
                mprotect(reinterpret_cast<void*>(from), std::min(from + kChunk, view.end) - from, PROT_READ | PROT_WRITE);
                handled = true;
            } else if (view.releasedAt > 0 && now - view.releasedAt < kRecentNs) {
                recentlyGivenBack = true;
            }
        }
        slot.readers.fetch_sub(1, std::memory_order_seq_cst);
        if (handled)
            return true;
    }
    return recentlyGivenBack;
}

void onFault(int signal, siginfo_t* info, void* context)
{
    if (info->si_code == SEGV_ACCERR && copyBeforeWrite(reinterpret_cast<std::uintptr_t>(info->si_addr)))
        return;
    passOn(signal, info, context);
}

// Under g_mutex: this handler is the one installed (another one put in meanwhile is kept as the
// one to pass other faults on to).
bool installHandler()
{
    struct sigaction current = {};
    if (sigaction(SIGSEGV, nullptr, &current) != 0)
        return false;
    if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == onFault)
        return true;
    struct sigaction mine = {};
    mine.sa_sigaction = onFault;
    mine.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&mine.sa_mask);
    g_previous = current;
    return sigaction(SIGSEGV, &mine, nullptr) == 0;
}

// Gives the pages back for writing and frees the slot once no fault handler looks at it.
void giveBack(PageSnapshot::Taken& taken)
{
    Slot& slot = g_slots[std::size_t(taken.slot)];
    mprotect(reinterpret_cast<void*>(taken.begin), taken.end - taken.begin, PROT_READ | PROT_WRITE);
    std::atomic<std::uint8_t>* chunks = slot.chunks.load(std::memory_order_seq_cst);
    writeSlot(slot, taken.begin, taken.end, 0, nullptr, nowNs());
    while (slot.readers.load(std::memory_order_seq_cst) != 0)
        sched_yield();
    delete[] chunks;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        slot.busy = false;
    }
    taken = PageSnapshot::Taken();
}

} // namespace

namespace PageSnapshot {

Taken start(const void* memory, std::size_t bytes, void* copy)
{
    Taken taken;
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t begin = (first + page - 1) / page * page;
    const std::uintptr_t end = (first + bytes) / page * page;
    if (!memory || !copy || page == 0 || kChunk % page != 0 || end <= begin)
        return taken;
    const std::uintptr_t chunkCount = (end - begin + kChunk - 1) / kChunk;
    auto* chunks = new (std::nothrow) std::atomic<std::uint8_t>[chunkCount];
    if (!chunks)
        return taken;
    for (std::uintptr_t i = 0; i < chunkCount; ++i)
        chunks[i].store(NotCopied, std::memory_order_relaxed);

    std::lock_guard<std::mutex> lock(g_mutex);
    const std::int64_t now = nowNs();
    int free = -1;
    bool overlaps = false;
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = g_slots[std::size_t(i)];
        const std::uintptr_t slotBegin = slot.begin.load(std::memory_order_relaxed);
        const std::uintptr_t slotEnd = slot.end.load(std::memory_order_relaxed);
        overlaps = overlaps || (slot.busy && begin < slotEnd && slotBegin < end);
        const std::int64_t releasedAt = slot.releasedAt.load(std::memory_order_relaxed);
        if (free < 0 && !slot.busy && (releasedAt < 0 || now - releasedAt >= kRecentNs))
            free = i;
    }
    if (overlaps || free < 0 || !installHandler()) {
        delete[] chunks;
        return taken;
    }
    Slot& slot = g_slots[std::size_t(free)];
    const std::uintptr_t copyBegin = reinterpret_cast<std::uintptr_t>(copy) + (begin - first);
    // Listed before the protection, so that a fault always finds the copy.
    writeSlot(slot, begin, end, copyBegin, chunks, 0);
    if (mprotect(reinterpret_cast<void*>(begin), end - begin, PROT_READ) != 0) {
        writeSlot(slot, 0, 0, 0, nullptr, -1);
        delete[] chunks;
        return taken;
    }
    slot.busy = true;
    return {begin, end, free};
}

void finish(Taken& taken)
{
    if (!taken.taking())
        return;
    const SlotView view = readSlot(g_slots[std::size_t(taken.slot)]);
    const std::uintptr_t chunkCount = (view.end - view.begin + kChunk - 1) / kChunk;
    for (std::uintptr_t i = 0; i < chunkCount; ++i)
        copyChunk(view, i);
    giveBack(taken);
}

void drop(Taken& taken)
{
    if (taken.taking())
        giveBack(taken);
}

} // namespace PageSnapshot
