// PageSnapshot: a copy of a block of memory as it is at one instant, taken on another thread
// while the program goes on writing to the block (copy on write, page by page).
//
// start() asks the system to write-protect the whole pages inside the block (a call whose cost
// hardly grows with the block) and returns at once. finish(), on any thread, copies the block's
// chunks into the copy one after the other. A thread that writes to a chunk not yet copied
// copies that chunk itself first (in the fault handler this installs for SIGSEGV), gives its
// pages the write permission back and writes as if nothing had happened: it pays for the chunks
// it writes to, never for the block, and never waits for the copying thread (beyond the chunk
// that thread is copying at that moment). Reading goes on throughout. Every other fault goes on
// to the handler that was there before, or to the system's default (a crash).
//
// Only the whole pages inside the block are taken: the caller copies the bytes before its first
// page boundary and after its last one itself, at the instant of start(). The block must stay
// allocated until finish() or drop() returned, and nothing may hand it to a system call that
// writes into it meanwhile (that call would fail instead of copying). Safe on any thread.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <cstddef>
#include <cstdint>

namespace PageSnapshot {

// The pages taken, [begin, end) inside the block; nothing taken when slot < 0.
struct Taken
{
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    int slot = -1;

    bool taking() const { return slot >= 0; }
};

// Starts the copy of the whole pages of [memory, memory + bytes) into `copy` (at the same
// offsets from `memory`; at least `bytes`, owned by the caller and written by nothing else until
// finish() returned). Nothing is taken (and the caller must copy the block itself) for blocks
// without a whole page, pages another copy is taking already, when the system refuses the
// protection, or when too many copies are under way at once.
ZEROVACORE_EXPORT Taken start(const void* memory, std::size_t bytes, void* copy);

// Copies every chunk not copied yet and gives the block back for writing; once per start. The
// copy then holds the pages as they were at start().
ZEROVACORE_EXPORT void finish(Taken& taken);

// Gives the block back for writing without copying what is left (the copy stays incomplete).
ZEROVACORE_EXPORT void drop(Taken& taken);

} // namespace PageSnapshot
