#include "WriteHold.h"

#include <sys/mman.h>
#include <csignal>
#include <ctime>
#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>

namespace {

// A fault at memory released this recently is retried rather than passed on: the writer may
// have faulted just before the release and looked just after it.
constexpr std::int64_t kRecentNs = 2'000'000'000;

// One hold, read by the fault handler without a lock: `sequence` is odd while the fields change
// (a reader reads again), `releasedAt` is 0 while held and the release's monotonic time after.
struct Slot
{
    std::atomic<std::uint64_t> sequence{0};
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<std::int64_t> releasedAt{-1}; // -1: never used
    int holders = 0;                          // under the registry's lock
};

constexpr int kSlots = 64;

std::array<Slot, kSlots> g_slots;
std::mutex g_mutex; // hold, release and the handler's installation
struct sigaction g_previous = {};

std::int64_t nowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now); // safe in a signal handler
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void writeSlot(Slot& slot, std::uintptr_t begin, std::uintptr_t end, std::int64_t releasedAt)
{
    const std::uint64_t sequence = slot.sequence.load(std::memory_order_relaxed);
    slot.sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    slot.begin.store(begin, std::memory_order_relaxed);
    slot.end.store(end, std::memory_order_relaxed);
    slot.releasedAt.store(releasedAt, std::memory_order_relaxed);
    slot.sequence.store(sequence + 2, std::memory_order_release);
}

enum class Found { Nothing, Held, RecentlyReleased };

// What the holds say about a fault at `address`; lock-free, safe in a signal handler.
Found lookUp(std::uintptr_t address, std::int64_t now)
{
    Found found = Found::Nothing;
    for (Slot& slot : g_slots) {
        std::uintptr_t begin = 0;
        std::uintptr_t end = 0;
        std::int64_t releasedAt = 0;
        for (;;) {
            const std::uint64_t before = slot.sequence.load(std::memory_order_acquire);
            begin = slot.begin.load(std::memory_order_relaxed);
            end = slot.end.load(std::memory_order_relaxed);
            releasedAt = slot.releasedAt.load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if ((before & 1) == 0 && slot.sequence.load(std::memory_order_relaxed) == before)
                break;
        }
        if (address < begin || address >= end)
            continue;
        if (releasedAt == 0)
            return Found::Held;
        if (releasedAt > 0 && now - releasedAt < kRecentNs)
            found = Found::RecentlyReleased;
    }
    return found;
}

// Any fault that is not a write to held memory: what would have happened without this handler.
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

void onFault(int signal, siginfo_t* info, void* context)
{
    if (info->si_code == SEGV_ACCERR) {
        const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
        Found found = lookUp(address, nowNs());
        if (found != Found::Nothing) {
            while (found == Found::Held) {
                const timespec pause{0, 100'000};
                nanosleep(&pause, nullptr);
                found = lookUp(address, nowNs());
            }
            return; // the write is made again
        }
    }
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

} // namespace

namespace WriteHold {

Held hold(const void* memory, std::size_t bytes)
{
    Held held;
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t begin = (first + page - 1) / page * page;
    const std::uintptr_t end = (first + bytes) / page * page;
    if (!memory || page == 0 || end <= begin)
        return held;

    std::lock_guard<std::mutex> lock(g_mutex);
    if (!installHandler())
        return held;
    const std::int64_t now = nowNs();
    int free = -1;
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = g_slots[std::size_t(i)];
        const std::uintptr_t slotBegin = slot.begin.load(std::memory_order_relaxed);
        const std::uintptr_t slotEnd = slot.end.load(std::memory_order_relaxed);
        if (slot.holders > 0 && slotBegin == begin && slotEnd == end) {
            ++slot.holders; // held already: a second holder of the same pages
            return {begin, end, i};
        }
        if (slot.holders > 0 && begin < slotEnd && slotBegin < end)
            return held; // partly held by another hold
        const std::int64_t releasedAt = slot.releasedAt.load(std::memory_order_relaxed);
        if (free < 0 && slot.holders == 0 && (releasedAt < 0 || now - releasedAt >= kRecentNs))
            free = i;
    }
    if (free < 0)
        return held;
    Slot& slot = g_slots[std::size_t(free)];
    // Listed before the protection, so that a fault always finds the hold.
    writeSlot(slot, begin, end, 0);
    if (mprotect(reinterpret_cast<void*>(begin), end - begin, PROT_READ) != 0) {
        writeSlot(slot, 0, 0, -1);
        return held;
    }
    slot.holders = 1;
    return {begin, end, free};
}

void release(Held& held)
{
    if (!held.holding())
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    Slot& slot = g_slots[std::size_t(held.slot)];
    if (--slot.holders == 0) {
        mprotect(reinterpret_cast<void*>(held.begin), held.end - held.begin, PROT_READ | PROT_WRITE);
        writeSlot(slot, held.begin, held.end, nowNs());
    }
    held = Held();
}

} // namespace WriteHold
