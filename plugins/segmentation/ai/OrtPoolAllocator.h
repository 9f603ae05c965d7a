// Memory for the runtime's working tensors during long batches of runs.
//
// Freshly mapped memory is expensive on first touch (the kernel zeroes and maps every page; in a
// virtual machine the host may have to back it too), and a model's working tensors are hundreds of
// megabytes. The runtime's own allocator takes them from the C library in small pages. The pool
// allocator hands out large blocks in transparent huge pages and keeps each freed block for the
// next run of the same size, so a batch of runs touches its working memory once per thread. The
// kept blocks go back to the system as soon as the last batch using the pool ends.
//
// A batch opens a PoolAllocator::Scope over the environment before creating its sessions and gives
// those sessions SessionOptions passed through Scope::apply(); sessions created otherwise are unaffected.
#pragma once

#include "OrtObjects.h"

#include <cstddef>

namespace ort {

class SessionOptions;

// `bytes` rounded up to whole 2 MiB pages, aligned to them and advised as huge pages; throws
// std::bad_alloc. Release with std::free.
void* allocateHugePages(size_t& bytes);

class PoolAllocator {
public:
    // Registers the pool with the environment for its lifetime (a failure to register is logged
    // and leaves the runtime's own allocator in use: active() is then false).
    class Scope {
    public:
        explicit Scope(const Env& env);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        bool active() const { return registered; }
        // Has sessions created with `options` take their working memory from the pool (tensor
        // by tensor, without the runtime's memory pattern).
        void apply(SessionOptions& options) const;

    private:
        EnvHandle* env = nullptr;
        bool counted = false; // a user of the pool (its kept blocks stay while any is)
        bool registered = false;
    };

    // Bytes held in blocks kept for reuse (tests and benchmarks).
    static size_t keptBytes();
    // Blocks of at least this size are pooled; smaller ones come from the C library.
    static constexpr size_t kPooledMinimum = size_t(1) << 20;
};

} // namespace ort
