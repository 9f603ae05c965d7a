// WriteHold: memory made read-only for a while, so that another thread can copy it as it was at
// one instant while the program goes on.
//
// hold() asks the system to write-protect the whole pages inside a block (a call whose cost
// does not grow with the block on huge pages, and stays a fraction of a millisecond on small
// ones); release() gives the write permission back. A thread that writes to held memory stops
// at the write (in the fault handler this installs for SIGSEGV) until the hold is released, then
// the write goes through as if nothing had happened; reading goes on throughout. Every other
// fault goes on to the handler that was there before, or to the system's default (a crash).
//
// Only the whole pages inside the block are held: the caller copies the bytes before its first
// page boundary and after its last one itself, at the instant of the hold. The memory must stay
// allocated until the hold is released, and nothing may hand it to a system call that writes
// into it (that call would fail instead of waiting). Safe on any thread.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <cstddef>
#include <cstdint>

namespace WriteHold {

// The pages held: [begin, end) inside the block; empty (begin == end) when nothing is held.
struct Held
{
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    int slot = -1;

    bool holding() const { return slot >= 0; }
};

// Holds the whole pages of [memory, memory + bytes). Nothing is held (and the caller must copy
// the block itself) for blocks without a whole page, when the system refuses the protection, or
// when too many holds are out at once.
ZEROVACORE_EXPORT Held hold(const void* memory, std::size_t bytes);

// Lets writes to the pages of `held` go on, waking every thread that waits at one; no-op for a
// hold that holds nothing. Once per hold.
ZEROVACORE_EXPORT void release(Held& held);

} // namespace WriteHold
