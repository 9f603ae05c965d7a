/*
 * Builds, replays and measures the list of voxels that one mask edit changed. The three Record
 * methods first collect runs of equal changes, two of them through scanRuns and RecordOverwrites
 * from a sorted index list, and then expand the runs to single voxels if that takes no more bytes.
 * A finished recording therefore fills one form and leaves the other empty. Applying, reverting
 * and the queries walk both forms in turn, so they need not know which one was chosen.
 */
#include "DeltaMaskRecord.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Sizes of the stored fields: a voxel entry is index, old and new value; a run entry is start,
// length, old and new value. They decide which form a recording keeps.
constexpr std::size_t kVoxelEntryBytes = 4 + 1 + 1;
constexpr std::size_t kRunEntryBytes = 4 + 4 + 1 + 1;
constexpr std::size_t kInitialReserve = 100000;
// Multiplying a byte by this repeats it in all eight bytes of a word: 3 becomes
// 0x0303030303030303.
constexpr std::uint64_t kByteSpread = 0x0101010101010101ull;

inline std::uint64_t load8(const unsigned char* p)
{
    std::uint64_t v;
    // Copying through memcpy allows any address; casting the pointer would need an aligned one.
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

// Clearing keeps the vectors' capacity for the next recording, and gridDims keeps its value.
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

// One pass that builds runs of voxels sharing one old and one new value. `newValue(i)` gives
// the value after the edit at i; `sameWord(i)` tells whether the eight voxels from i are all
// unchanged (a cheap skip over untouched stretches); `continuesRun(i, oldWord, newWord)`
// whether the eight voxels from i all belong to the run.
template <typename NewValue, typename SameWord, typename ContinuesRun>
void DeltaMaskRecord::scanRuns(const unsigned char* before, std::int64_t n, NewValue newValue, SameWord sameWord,
                               ContinuesRun continuesRun)
{
    clearEntries();
    std::int64_t i = 0;
    std::int64_t changed = 0;
    while (i < n) {
        // The bound comes first, because sameWord may read eight voxels from i; the last n % 8
        // voxels are compared singly.
        if (i + 8 <= n && sameWord(i)) {
            i += 8;
            continue;
        }
        const std::uint8_t o = before[i];
        const std::uint8_t w = newValue(i);
        if (o == w) {
            ++i;
            continue;
        }
        const std::int64_t start = i++;
        const std::uint64_t oldWord = kByteSpread * o;
        const std::uint64_t newWord = kByteSpread * w;
        // Grows the run eight voxels at a time, then singly up to the first voxel that differs or
        // the end of the buffer.
        while (i + 8 <= n && continuesRun(i, oldWord, newWord))
            i += 8;
        while (i < n && before[i] == o && newValue(i) == w)
            ++i;
        appendRun(start, i, o, w);
        changed += i - start;
    }
    // One run of 5 voxels costs 30 bytes as voxels against 10 and stays a run; three lone voxels
    // cost 18 against 30 and are expanded. A tie, such as 5 voxels in 3 runs, also goes to the
    // voxel form.
    if (std::uint64_t(changed) * kVoxelEntryBytes <= runStarts.size() * kRunEntryBytes)
        expandRunsToVoxels();
}

bool DeltaMaskRecord::RecordDifferences(const unsigned char* before, const unsigned char* after, int count)
{
    if (!before || !after || count < 1)
        return false;
    scanRuns(
        before, count, [after](std::int64_t i) { return after[i]; },
        [before, after](std::int64_t i) { return load8(before + i) == load8(after + i); },
        [before, after](std::int64_t i, std::uint64_t oldWord, std::uint64_t newWord) {
            // Both buffers must match: equal old values may have been given different new ones.
            return load8(before + i) == oldWord && load8(after + i) == newWord;
        });
    return true;
}

bool DeltaMaskRecord::RecordMapping(const unsigned char* before, int count, const unsigned char map[256])
{
    if (!before || !map || count < 1)
        return false;
    // There is no second buffer to compare words with, so unchanged voxels are passed one by one.
    // Inside a run the old word is enough, since equal old values map to equal new ones.
    scanRuns(
        before, count, [before, map](std::int64_t i) { return map[before[i]]; },
        [](std::int64_t) { return false; },
        [before](std::int64_t i, std::uint64_t oldWord, std::uint64_t) { return load8(before + i) == oldWord; });
    return true;
}

bool DeltaMaskRecord::RecordOverwrites(const std::int32_t* entryIndices, const std::uint8_t* entryOldValues,
                                       std::size_t entries, const unsigned char* after, int count)
{
    if ((entries && (!entryIndices || !entryOldValues)) || !after || count < 1)
        return false;
    std::vector<std::pair<std::int32_t, std::uint32_t>> order; // index, position in the list
    order.reserve(entries);
    for (std::size_t k = 0; k < entries; ++k) {
        // The indices are all checked before clearEntries, so a rejected list leaves the previous
        // record intact.
        if (entryIndices[k] < 0 || entryIndices[k] >= count)
            return false;
        order.emplace_back(entryIndices[k], std::uint32_t(k));
    }
    // By index, and of one index the first entry first: that one holds the value before the edit.
    std::sort(order.begin(), order.end());
    clearEntries();
    std::int64_t changed = 0;
    std::int64_t runEnd = -1; // one past the last voxel of the run being built
    for (std::size_t k = 0; k < order.size(); ++k) {
        // Sorting puts the earliest entry of an index first; the later ones hold values from the
        // middle of the edit and are skipped.
        if (k > 0 && order[k].first == order[k - 1].first)
            continue;
        const std::int32_t i = order[k].first;
        const std::uint8_t o = entryOldValues[order[k].second];
        const std::uint8_t w = after[i];
        if (o == w)
            continue;
        ++changed;
        // Entries extend a run only if they are adjacent and share both values. Indices 4, 5, 7
        // with equal values give the runs 4 to 5 and 7.
        if (!runStarts.empty() && runEnd == i && runOldValues.back() == o && runNewValues.back() == w) {
            ++runLengths.back();
            ++runEnd;
            continue;
        }
        appendRun(i, std::int64_t(i) + 1, o, w);
        runEnd = std::int64_t(i) + 1;
    }
    if (std::uint64_t(changed) * kVoxelEntryBytes <= runStarts.size() * kRunEntryBytes)
        expandRunsToVoxels();
    return true;
}

void DeltaMaskRecord::appendRun(std::int64_t start, std::int64_t end, std::uint8_t oldValue, std::uint8_t newValue)
{
    runStarts.push_back(std::int32_t(start));
    runLengths.push_back(std::int32_t(end - start));
    runOldValues.push_back(oldValue);
    runNewValues.push_back(newValue);
}


// Runs are stored in ascending order without overlap, so the expanded indices ascend too. The runs
// are emptied afterwards, or every voxel would be counted twice.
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

bool DeltaMaskRecord::GetChangedSpan(qint64& first, qint64& last) const
{
    bool any = false;
    // The outputs are read only once a first span has set them, so the caller need not initialise
    // them; with no change they are left as they were.
    const auto take = [&](qint64 from, qint64 to) {
        first = any ? std::min(first, from) : from;
        last = any ? std::max(last, to) : to;
        any = true;
    };
    for (std::int32_t index : indices)
        take(index, index);
    // Both ends are inclusive: a run from 10 of length 4 covers 10 to 13.
    for (std::size_t r = 0; r < runStarts.size(); ++r)
        if (runLengths[r] > 0)
            take(runStarts[r], qint64(runStarts[r]) + runLengths[r] - 1);
    return any;
}

qint64 DeltaMaskRecord::GetNonZeroChange() const
{
    qint64 change = 0;
    // 0 to 5 counts +1, 5 to 0 counts -1, and 1 to 2 counts 0, as the voxel is non-zero on both
    // sides.
    for (std::size_t k = 0; k < indices.size(); ++k)
        change += qint64(newValues[k] != 0) - qint64(oldValues[k] != 0);
    for (std::size_t r = 0; r < runStarts.size(); ++r)
        change += qint64(runLengths[r]) * (qint64(runNewValues[r] != 0) - qint64(runOldValues[r] != 0));
    return change;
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
