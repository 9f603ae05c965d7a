// DeltaMaskRecord: one edit of an 8-bit mask volume, stored as what changed.
//
// Two forms, whichever is smaller for the edit at hand:
//  - per voxel: the linear index (x + dimX·(y + dimY·z)), the value before and the value
//    after of every changed voxel (6 bytes each), in ascending index order;
//  - runs: consecutive changed voxels that share one value before and one value after,
//    stored as start, length and the two values (10 bytes per run).
// A brush stroke costs about 6 bytes per touched voxel; inverting a whole mask with a few
// cut-outs costs a few bytes per boundary crossing instead of 6 bytes per voxel.
//
// The record also carries the dimensions of the grid it was recorded on, so that a history
// can refuse to write it into a buffer of another grid.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QtGlobal>

#include <cstdint>
#include <vector>

class ZEROVACORE_EXPORT DeltaMaskRecord
{
public:
    // Empty; reserves room for 100,000 per-voxel entries so that recording a typical stroke
    // allocates nothing further.
    DeltaMaskRecord();

    // Records where `after` differs from `before` over `count` voxels (ascending order),
    // replacing what the record held. False when a pointer is null or count < 1; true also
    // when nothing differs (the record is then empty).
    bool RecordDifferences(const unsigned char* before, const unsigned char* after, int count);
    // Records the edit that replaces every voxel v of `before` by map[v], without a second
    // buffer (a whole-mask inversion or fill costs one pass over the mask). Same results as
    // RecordDifferences with the mapped buffer; the buffer itself is not changed.
    bool RecordMapping(const unsigned char* before, int count, const unsigned char map[256]);
    // Records an edit known by what it overwrote: `indices[k]` held `oldValues[k]` before the
    // edit (any order; of an index listed more than once the first entry counts) and holds
    // after[indices[k]] now. Work in proportion to the entries, not to the mask; same results as
    // RecordDifferences with the whole buffers before and after. False for a null pointer,
    // count < 1 or an index outside [0, count).
    bool RecordOverwrites(const std::int32_t* indices, const std::uint8_t* oldValues, std::size_t entries,
                          const unsigned char* after, int count);
    // Writes the values after (ApplyChanges) or before (RevertChanges) the edit at their
    // indices. False only for a null buffer; the buffer must cover the recorded grid.
    bool ApplyChanges(unsigned char* buffer) const;
    bool RevertChanges(unsigned char* buffer) const;

    // Bytes of change data held: 6 per per-voxel entry, 10 per run (entries, not capacity).
    quint64 GetMemoryUsage() const;
    // Number of voxels the edit changed.
    qint64 GetChangedVoxelCount() const;
    // The lowest and the highest index the edit changed; false when it changed none.
    bool GetChangedSpan(qint64& first, qint64& last) const;
    // How many more non-zero voxels the buffer holds after the edit than before it (negative
    // when it holds fewer).
    qint64 GetNonZeroChange() const;
    bool IsEmpty() const { return indices.empty() && runStarts.empty(); }
    // Releases spare capacity (the copy a history keeps is sized to its entries).
    void ShrinkToFit();

    // Per-voxel form.
    std::vector<std::int32_t> indices;
    std::vector<std::uint8_t> oldValues;
    std::vector<std::uint8_t> newValues;
    // Run form.
    std::vector<std::int32_t> runStarts;
    std::vector<std::int32_t> runLengths;
    std::vector<std::uint8_t> runOldValues;
    std::vector<std::uint8_t> runNewValues;
    // Grid the record was made on (0 until a history stamps it).
    int gridDims[3] = {0, 0, 0};

private:
    void clearEntries();
    void appendRun(std::int64_t start, std::int64_t end, std::uint8_t oldValue, std::uint8_t newValue);
    template <typename NewValue, typename SameWord, typename ContinuesRun>
    void scanRuns(const unsigned char* before, std::int64_t n, NewValue newValue, SameWord sameWord,
                  ContinuesRun continuesRun);
    void expandRunsToVoxels();
};
