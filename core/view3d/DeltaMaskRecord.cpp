#include "DeltaMaskRecord.h"

#include <cstring>

namespace {

constexpr std::size_t kVoxelEntryBytes = 4 + 1 + 1;
constexpr std::size_t kRunEntryBytes = 4 + 4 + 1 + 1;
constexpr std::size_t kInitialReserve = 100000;
constexpr std::uint64_t kByteSpread = 0x0101010101010101ull;

inline std::uint64_t load8(const unsigned char* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

DeltaMaskRecord::DeltaMaskRecord()
{
    indices.reserve(kInitialReserve);
    oldValues.reserve(kInitialReserve);
    newValues.reserve(kInitialReserve);
}

void DeltaMaskRecord::clearEntries()
{
    indices.clear();
    oldValues.clear();
    newValues.clear();
    runStarts.clear();
    runLengths.clear();
    runOldValues.clear();
    runNewValues.clear();
}

bool DeltaMaskRecord::RecordDifferences(const unsigned char* before, const unsigned char* after, int count)
{
    if (!before || !after || count < 1)
        return false;
    clearEntries();

    // One pass builds runs; equal stretches and uniform runs go eight bytes at a time.
    const std::int64_t n = count;
    std::int64_t i = 0;
    std::int64_t changed = 0;
    while (i < n) {
        if (i + 8 <= n && load8(before + i) == load8(after + i)) {
            i += 8;
            continue;
        }
        if (before[i] == after[i]) {
            ++i;
            continue;
        }
        const std::uint8_t o = before[i];
        const std::uint8_t w = after[i];
        const std::int64_t start = i++;
        const std::uint64_t oldWord = kByteSpread * o;
        const std::uint64_t newWord = kByteSpread * w;
        while (i + 8 <= n && load8(before + i) == oldWord && load8(after + i) == newWord)
            i += 8;
        while (i < n && before[i] == o && after[i] == w)
            ++i;
        runStarts.push_back(std::int32_t(start));
        runLengths.push_back(std::int32_t(i - start));
        runOldValues.push_back(o);
        runNewValues.push_back(w);
        changed += i - start;
    }
    if (std::uint64_t(changed) * kVoxelEntryBytes <= runStarts.size() * kRunEntryBytes)
        expandRunsToVoxels();
    return true;
}

void DeltaMaskRecord::expandRunsToVoxels()
{
    for (std::size_t r = 0; r < runStarts.size(); ++r) {
        for (std::int32_t k = 0; k < runLengths[r]; ++k) {
            indices.push_back(runStarts[r] + k);
            oldValues.push_back(runOldValues[r]);
            newValues.push_back(runNewValues[r]);
        }
    }
    runStarts.clear();
    runLengths.clear();
    runOldValues.clear();
    runNewValues.clear();
}

bool DeltaMaskRecord::ApplyChanges(unsigned char* buffer) const
{
    if (!buffer)
        return false;
    for (std::size_t k = 0; k < indices.size(); ++k)
        buffer[indices[k]] = newValues[k];
    for (std::size_t r = 0; r < runStarts.size(); ++r)
        std::memset(buffer + runStarts[r], runNewValues[r], std::size_t(runLengths[r]));
    return true;
}

bool DeltaMaskRecord::RevertChanges(unsigned char* buffer) const
{
    if (!buffer)
        return false;
    for (std::size_t k = 0; k < indices.size(); ++k)
        buffer[indices[k]] = oldValues[k];
    for (std::size_t r = 0; r < runStarts.size(); ++r)
        std::memset(buffer + runStarts[r], runOldValues[r], std::size_t(runLengths[r]));
    return true;
}

quint64 DeltaMaskRecord::GetMemoryUsage() const
{
    return quint64(indices.size()) * kVoxelEntryBytes + quint64(runStarts.size()) * kRunEntryBytes;
}

qint64 DeltaMaskRecord::GetChangedVoxelCount() const
{
    qint64 total = qint64(indices.size());
    for (std::int32_t length : runLengths)
        total += length;
    return total;
}

void DeltaMaskRecord::ShrinkToFit()
{
    indices.shrink_to_fit();
    oldValues.shrink_to_fit();
    newValues.shrink_to_fit();
    runStarts.shrink_to_fit();
    runLengths.shrink_to_fit();
    runOldValues.shrink_to_fit();
    runNewValues.shrink_to_fit();
}
