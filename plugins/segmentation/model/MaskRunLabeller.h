// Face-connected region labelling of a mask by runs: each row (fixed y and z) is cut into runs
// of consecutive voxels of the wanted kind (set or unset), runs that overlap in the row before
// (y − 1) or the slice before (z − 1) are joined with a union-find table, and every region gets
// a number 1, 2, … in the raster order (x fastest, then y, then z) of its first voxel.
//
// Rows are cut and joined in parallel (blocks of slices; the slices where blocks meet are joined
// afterwards), so a volume costs about one read of its bytes plus work per run, not per voxel.
// Used for labelling, the largest region, the picks and hole filling (on unset voxels).
#pragma once

#include "data/OrderedParallel.h"

#include <QtGlobal>

#include <algorithm>

#include <cstdint>
#include <vector>

namespace maskforge {

struct MaskRun
{
    std::int32_t x0 = 0; // first voxel of the run
    std::int32_t x1 = 0; // one past the last
};

struct RunLabelling
{
    int dims[3] = {0, 0, 0};
    // Runs of row y + ny·z are runs[rowStart[row]] .. runs[rowStart[row + 1] − 1], by x.
    std::vector<qint64> rowStart;
    std::vector<MaskRun> runs;
    std::vector<int> runLabel; // region number of each run, 1 … count
    int count = 0;

    qint64 rowOf(int y, int z) const { return qint64(y) + qint64(dims[1]) * z; }
    // The region number at a voxel, 0 when the voxel is not of the labelled kind.
    int labelAt(int x, int y, int z) const;
    // Voxel count per region, indexed by region number (entry 0 unused).
    std::vector<qint64> regionSizes() const;
    // Calls fn(first linear index, length, label) for every run, rows in parallel.
    template <typename Fn> void forEachRunParallel(Fn&& fn) const;
};

// How many rows of `rowLength` voxels one range of a shared run over rows takes: about 64 Ki
// voxels, tens of microseconds of work.
inline qint64 rowsPerRange(int rowLength)
{
    return std::max<qint64>(1, (qint64(1) << 16) / std::max(rowLength, 1));
}

// Labels the voxels that are non-zero (`setVoxels`) or zero (otherwise) of a dims[0] × dims[1] ×
// dims[2] grid of bytes.
RunLabelling labelRuns(const std::uint8_t* voxels, const int dims[3], bool setVoxels);

template <typename Fn> void RunLabelling::forEachRunParallel(Fn&& fn) const
{
    const qint64 rows = qint64(dims[1]) * dims[2];
    OrderedParallel::runSharedRanges(rows, rowsPerRange(dims[0]), [&](qint64 first, qint64 end) {
        for (qint64 row = first; row < end; ++row) {
            const qint64 base = row * dims[0];
            for (qint64 k = rowStart[std::size_t(row)]; k < rowStart[std::size_t(row + 1)]; ++k)
                fn(base + runs[std::size_t(k)].x0, qint64(runs[std::size_t(k)].x1 - runs[std::size_t(k)].x0),
                   runLabel[std::size_t(k)]);
        }
    });
}

} // namespace maskforge
