// Locked, byte-bounded LRU store of the two embedding maps.
#include "EmbeddingCache.h"

#include <QMutexLocker>

namespace {

template <typename Map, typename Key, typename Entry>
void store(Map& map, const Key& key, Entry entry, int64_t bytes, uint64_t tick, int64_t& used)
{
    // A new key creates a slot of 0 bytes, so the subtraction below serves both cases. Replacing
    // 100 bytes with 150 raises the total by 50.
    auto& slot = map[key];
    used -= slot.bytes;
    slot.entry = std::move(entry);
    slot.bytes = bytes;
    slot.lastUse = tick;
    used += bytes;
}

template <typename Map, typename Key>
auto lookup(Map& map, const Key& key, uint64_t tick)
{
    auto it = map.find(key);
    // A miss returns an empty pointer; the iterator inside decltype is never evaluated, so end()
    // is not dereferenced.
    if (it == map.end())
        return decltype(it->second.entry){};
    it->second.lastUse = tick;
    return it->second.entry;
}

// The least recently used slot other than `keep`, or end().
template <typename Map>
typename Map::iterator oldestSlot(Map& map, const void* keep)
{
    // Slots are told apart by address, so one `keep` pointer works for both maps: it matches
    // nothing in the map it does not belong to.
    auto oldest = map.end();
    for (auto it = map.begin(); it != map.end(); ++it)
        if (&it->second != keep && (oldest == map.end() || it->second.lastUse < oldest->second.lastUse))
            oldest = it;
    return oldest;
}

} // namespace

int64_t EmbeddingCache::sizeOf(const LiteMedSAMEmbedding& e)
{
    return static_cast<int64_t>(sizeof(e) + e.embedding.size() * sizeof(float));
}

int64_t EmbeddingCache::sizeOf(const MedSAM2Embedding& e)
{
    // A full entry takes a little over 21 MiB, so the default budget holds 48 of them if no
    // LiteMedSAM entries are stored.
    return static_cast<int64_t>(sizeof(e) + (e.visionFeatures.size() + e.backboneFpn0.size() +
                                             e.backboneFpn1.size()) * sizeof(float));
}

EmbeddingCache::LiteEntry EmbeddingCache::lite(int plane, int slice)
{
    QMutexLocker lock(&mutex);
    // Both maps draw ticks from one clock under the lock, which makes their last uses comparable
    // in evictLocked.
    return lookup(liteMap, std::make_pair(plane, slice), ++clock);
}

void EmbeddingCache::putLite(int plane, int slice, LiteEntry entry)
{
    if (!entry)
        return;
    // Measured before the entry is moved into the map.
    const int64_t bytes = sizeOf(*entry);
    QMutexLocker lock(&mutex);
    const auto key = std::make_pair(plane, slice);
    store(liteMap, key, std::move(entry), bytes, ++clock, used);
    // The address stays valid while other entries go, because erasing from a std::map does not
    // move the remaining nodes.
    evictLocked(&liteMap.find(key)->second);
}

EmbeddingCache::MedSAM2Entry EmbeddingCache::medsam2(const MedSAM2CacheKey& key)
{
    QMutexLocker lock(&mutex);
    return lookup(medsam2Map, key, ++clock);
}

void EmbeddingCache::putMedSAM2(const MedSAM2CacheKey& key, MedSAM2Entry entry)
{
    if (!entry)
        return;
    const int64_t bytes = sizeOf(*entry);
    QMutexLocker lock(&mutex);
    store(medsam2Map, key, std::move(entry), bytes, ++clock, used);
    evictLocked(&medsam2Map.find(key)->second);
}

void EmbeddingCache::evictLocked(const void* keep)
{
    // Each round removes one entry, the older of the two maps' oldest. An entry larger than the
    // whole budget therefore ends up alone in the cache.
    while (used > limit) {
        const auto oldestLite = oldestSlot(liteMap, keep);
        const auto oldestMedSAM2 = oldestSlot(medsam2Map, keep);
        const bool haveLite = oldestLite != liteMap.end();
        const bool haveMedSAM2 = oldestMedSAM2 != medsam2Map.end();
        if (!haveLite && !haveMedSAM2)
            return; // only the entry just stored is left
        if (haveLite && (!haveMedSAM2 || oldestLite->second.lastUse < oldestMedSAM2->second.lastUse)) {
            // The size must be read before the erase, which invalidates the iterator.
            used -= oldestLite->second.bytes;
            liteMap.erase(oldestLite);
        } else {
            used -= oldestMedSAM2->second.bytes;
            medsam2Map.erase(oldestMedSAM2);
        }
    }
}

void EmbeddingCache::clear()
{
    QMutexLocker lock(&mutex);
    liteMap.clear();
    medsam2Map.clear();
    used = 0;
}

void EmbeddingCache::clearMedSAM2()
{
    QMutexLocker lock(&mutex);
    // The total also covers the LiteMedSAM entries, so it is reduced slot by slot and not set to
    // 0.
    for (const auto& [key, slot] : medsam2Map)
        used -= slot.bytes;
    medsam2Map.clear();
}

void EmbeddingCache::setBudget(int64_t bytes)
{
    QMutexLocker lock(&mutex);
    limit = bytes;
    // Null protects no slot, so a budget of 0 empties both maps.
    evictLocked(nullptr);
}

int64_t EmbeddingCache::budget() const
{
    QMutexLocker lock(&mutex);
    return limit;
}

int64_t EmbeddingCache::bytesUsed() const
{
    QMutexLocker lock(&mutex);
    return used;
}

int EmbeddingCache::liteCount() const
{
    QMutexLocker lock(&mutex);
    return static_cast<int>(liteMap.size());
}

int EmbeddingCache::medsam2Count() const
{
    QMutexLocker lock(&mutex);
    return static_cast<int>(medsam2Map.size());
}
