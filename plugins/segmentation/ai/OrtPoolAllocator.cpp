#include "OrtPoolAllocator.h"

#include <QDebug>

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <unordered_map>

namespace ort {
namespace {

constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kSmallAlignment = 64;

// The runtime's allocator interface as of API version 21: a version, then the entries it calls.
struct AllocatorInterface {
    uint32_t version;
    void* (*alloc)(AllocatorInterface* self, size_t bytes);
    void (*free)(AllocatorInterface* self, void* p);
    const MemoryInfoHandle* (*info)(const AllocatorInterface* self);
    void* (*reserve)(AllocatorInterface* self, size_t bytes);
};

class Pool {
public:
    static Pool& instance()
    {
        // Never destroyed: sessions may hand blocks back while the program shuts down.
        static Pool* pool = new Pool;
        return *pool;
    }

    AllocatorHandle* handle() { return reinterpret_cast<AllocatorHandle*>(&table); }
    const MemoryInfoHandle* memoryInfo() const { return memory.handle(); }

    void addUser()
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++users;
    }

    void removeUser()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (--users > 0)
            return;
        for (const auto& [bytes, block] : idle)
            std::free(block);
        idle.clear();
        idleBytes = 0;
    }

    size_t kept()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return idleBytes;
    }

private:
    Pool() : memory(MemoryInfo::cpu(DeviceAllocator))
    {
        table.version = kApiVersion;
        table.alloc = [](AllocatorInterface*, size_t bytes) { return instance().allocate(bytes); };
        table.free = [](AllocatorInterface*, void* p) { instance().release(p); };
        table.info = [](const AllocatorInterface*) { return instance().memoryInfo(); };
        table.reserve = table.alloc;
    }

    void* allocate(size_t bytes) noexcept
    {
        if (bytes == 0)
            return nullptr;
        try {
            if (bytes < PoolAllocator::kPooledMinimum) {
                void* p = std::aligned_alloc(kSmallAlignment, (bytes + kSmallAlignment - 1) / kSmallAlignment * kSmallAlignment);
                if (p) {
                    std::lock_guard<std::mutex> lock(mutex);
                    live.emplace(p, 0);
                }
                return p;
            }
            size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
            {
                std::lock_guard<std::mutex> lock(mutex);
                // A kept block of the same size (or a little larger) serves again.
                auto it = idle.lower_bound(rounded);
                if (it != idle.end() && it->first <= rounded + rounded / 4) {
                    void* p = it->second;
                    live.emplace(p, it->first);
                    idleBytes -= it->first;
                    idle.erase(it);
                    return p;
                }
            }
            void* p = allocateHugePages(rounded);
            std::lock_guard<std::mutex> lock(mutex);
            live.emplace(p, rounded);
            return p;
        } catch (const std::exception&) {
            return nullptr;
        }
    }

    void release(void* p) noexcept
    {
        if (!p)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = live.find(p);
        if (it == live.end()) {
            qWarning() << "[PoolAllocator] a block the pool did not hand out was given back";
            return;
        }
        const size_t bytes = it->second;
        live.erase(it);
        if (bytes == 0 || users == 0) {
            std::free(p);
            return;
        }
        idle.emplace(bytes, p);
        idleBytes += bytes;
    }

    AllocatorInterface table{};
    MemoryInfo memory;
    std::mutex mutex;
    int users = 0;
    // Handed-out blocks with their pooled size (0: a small block of the C library).
    std::unordered_map<void*, size_t> live;
    std::multimap<size_t, void*> idle;
    size_t idleBytes = 0;
};

} // namespace

void* allocateHugePages(size_t& bytes)
{
    bytes = (std::max<size_t>(bytes, 1) + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, bytes);
    if (!p)
        throw std::bad_alloc();
    // Only advice: without huge pages the block works the same with small ones.
    madvise(p, bytes, MADV_HUGEPAGE);
    return p;
}

PoolAllocator::Scope::Scope(const Env& environment)
    : env(environment.handle())
{
    try {
        Pool& pool = Pool::instance();
        pool.addUser();
        counted = true;
        check(api().RegisterAllocator(env, pool.handle()));
        registered = true;
    } catch (const std::exception& e) {
        qWarning().noquote() << "[PoolAllocator] the runtime keeps its own allocator:" << e.what();
    }
}

PoolAllocator::Scope::~Scope()
{
    if (!counted)
        return;
    Pool& pool = Pool::instance();
    if (registered) {
        try {
            check(api().UnregisterAllocator(env, pool.memoryInfo()));
        } catch (const std::exception& e) {
            qWarning().noquote() << "[PoolAllocator] unregistering failed:" << e.what();
        }
    }
    pool.removeUser();
}

void PoolAllocator::Scope::apply(SessionOptions& options) const
{
    if (!registered)
        return;
    options.addConfigEntry("session.use_env_allocators", "1");
    // Each working tensor then finds its own block of the previous run again; a block planned for
    // all of them (from the first run on) would leave the first run's blocks unused in the pool.
    options.disableMemoryPattern();
}

size_t PoolAllocator::keptBytes()
{
    return Pool::instance().kept();
}

} // namespace ort
