// The engine's embedding caches: LiteMedSAM embeddings keyed by (plane, slice) and MedSAM2 encoder
// outputs keyed by plane, slice and window. One lock guards both maps, so the GUI thread, the
// decode worker and a batch encoder may read and write them at the same time; readers get a
// shared copy of an entry that stays valid after the entry is replaced or evicted. Together the
// two maps hold at most a byte budget (1 GiB unless changed), least recently used entries first out.
#pragma once

#include "AIEmbeddings.h"

#include <QMutex>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

class EmbeddingCache {
public:
    static constexpr int64_t kDefaultBudgetBytes = int64_t(1) << 30;

    using LiteEntry = std::shared_ptr<const LiteMedSAMEmbedding>;
    using MedSAM2Entry = std::shared_ptr<const MedSAM2Embedding>;

    // Entry of (plane, slice), or null; a hit counts as a use.
    LiteEntry lite(int plane, int slice);
    // Stores (replaces) the entry of (plane, slice), then evicts down to the budget.
    void putLite(int plane, int slice, LiteEntry entry);

    MedSAM2Entry medsam2(const MedSAM2CacheKey& key);
    void putMedSAM2(const MedSAM2CacheKey& key, MedSAM2Entry entry);

    void clear();
    void clearMedSAM2();

    // Changing the budget evicts at once when the cache holds more.
    void setBudget(int64_t bytes);
    int64_t budget() const;
    int64_t bytesUsed() const;
    int liteCount() const;
    int medsam2Count() const;

    static int64_t sizeOf(const LiteMedSAMEmbedding& e);
    static int64_t sizeOf(const MedSAM2Embedding& e);

private:
    template <typename T>
    struct Slot {
        std::shared_ptr<const T> entry;
        int64_t bytes = 0;
        uint64_t lastUse = 0;
    };
    // Removes least recently used entries (never the one just stored) until within budget.
    void evictLocked(const void* keep);

    mutable QMutex mutex;
    std::map<std::pair<int, int>, Slot<LiteMedSAMEmbedding>> liteMap;
    std::map<MedSAM2CacheKey, Slot<MedSAM2Embedding>> medsam2Map;
    int64_t limit = kDefaultBudgetBytes;
    int64_t used = 0;
    uint64_t clock = 0;
};
