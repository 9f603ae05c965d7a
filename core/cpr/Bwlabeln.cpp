// Bwlabeln: run-length labelling with union-find.
//
// 1. Every row (fixed y and z) is cut into runs of non-zero voxels; runs are numbered in raster
//    order. The rows are shared out over OpenMP threads in slabs of slices.
// 2. Two runs are 26-connected when they lie in the same slice on neighbouring rows, or in
//    neighbouring slices on rows at most one apart, and their x ranges overlap or touch
//    diagonally. Each thread joins the runs of its own slab (the sets it touches lie in its slab
//    alone, so no locks are needed); the joins across slab borders follow on one thread.
// 3. A join always hangs the larger root under the smaller one, so every set's root is its
//    first run in raster order: walking the runs in order and numbering each root when met
//    numbers the components by their first voxel.
// 4. The labels are written slice by slice in parallel.
#include "cpr/Bwlabeln.h"

#include <omp.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

struct Run
{
    std::int32_t begin; // first x
    std::int32_t end;   // one past the last x
};

class RunSets
{
public:
    explicit RunSets(std::size_t count) : parent(count)
    {
        for (std::size_t i = 0; i < count; ++i)
            parent[i] = std::uint32_t(i);
    }

    std::uint32_t find(std::uint32_t i)
    {
        std::uint32_t root = i;
        while (parent[root] != root)
            root = parent[root];
        while (parent[i] != root) {
            const std::uint32_t next = parent[i];
            parent[i] = root;
            i = next;
        }
        return root;
    }

    void join(std::uint32_t a, std::uint32_t b)
    {
        a = find(a);
        b = find(b);
        if (a < b)
            parent[b] = a;
        else if (b < a)
            parent[a] = b;
    }

    std::vector<std::uint32_t> parent;
};

// The runs of one row of `width` voxels, appended to `runs`.
void collectRuns(const unsigned char* row, int width, std::vector<Run>& runs)
{
    int x = 0;
    while (x < width) {
        // Skip background eight bytes at a time.
        while (x + 8 <= width) {
            std::uint64_t word;
            std::memcpy(&word, row + x, 8);
            if (word)
                break;
            x += 8;
        }
        while (x < width && !row[x])
            ++x;
        if (x >= width)
            break;
        const int begin = x;
        while (x < width && row[x])
            ++x;
        runs.push_back({begin, x});
    }
}

} // namespace

Bwlabeln::Bwlabeln() = default;
Bwlabeln::~Bwlabeln() = default;

bool Bwlabeln::OperateBwlabel(const unsigned char* inputVolume, std::uint32_t* labels, int w, int h, int d,
                              std::uint32_t& count)
{
    count = 0;
    componentCount = 0;
    if (!inputVolume || !labels || w < 1 || h < 1 || d < 1)
        return false;
    width = w;
    height = h;
    depth = d;
    sliceSize = std::int64_t(w) * h;
    voxelCount = sliceSize * d;
    input = inputVolume;
    output = labels;

    const std::int64_t rows = std::int64_t(height) * depth;
    std::vector<Run> runs;
    std::vector<std::uint32_t> rowStart; // first run of each row; one more entry at the end
    std::vector<std::uint32_t> labelOfRun;
    try {
        // 1. Runs, per slab of slices, then joined in slab order (raster order).
        const int slabs = std::max(1, std::min(depth, omp_get_max_threads()));
        std::vector<std::vector<Run>> slabRuns(static_cast<std::size_t>(slabs));
        std::vector<std::vector<std::uint32_t>> slabRowEnds(static_cast<std::size_t>(slabs));
        bool failed = false;
#pragma omp parallel for schedule(static, 1) num_threads(slabs)
        for (int s = 0; s < slabs; ++s) {
            try {
                const int z0 = int(std::int64_t(depth) * s / slabs), z1 = int(std::int64_t(depth) * (s + 1) / slabs);
                auto& own = slabRuns[std::size_t(s)];
                auto& ends = slabRowEnds[std::size_t(s)];
                ends.reserve(std::size_t(z1 - z0) * std::size_t(height));
                for (int z = z0; z < z1; ++z)
                    for (int y = 0; y < height; ++y) {
                        collectRuns(input + z * sliceSize + std::int64_t(y) * width, width, own);
                        ends.push_back(std::uint32_t(own.size()));
                    }
            } catch (const std::bad_alloc&) {
#pragma omp atomic write
                failed = true;
            }
        }
        if (failed)
            return false;
        std::size_t total = 0;
        for (const auto& r : slabRuns)
            total += r.size();
        if (total >= 0xFFFFFFFFu)
            return false;
        runs.reserve(total);
        rowStart.reserve(std::size_t(rows) + 1);
        rowStart.push_back(0);
        for (int s = 0; s < slabs; ++s) {
            const auto offset = std::uint32_t(runs.size());
            runs.insert(runs.end(), slabRuns[std::size_t(s)].begin(), slabRuns[std::size_t(s)].end());
            for (std::uint32_t end : slabRowEnds[std::size_t(s)])
                rowStart.push_back(offset + end);
            std::vector<Run>().swap(slabRuns[std::size_t(s)]);
        }

        // 2. Joins: with the previous row of the slice and the three rows around it in the
        // previous slice; first inside each slab, then across the slab borders.
        RunSets sets(runs.size());
        const auto rowOf = [&](int y, int z) { return std::int64_t(z) * height + y; };
        const auto joinRows = [&](std::int64_t current, std::int64_t other) {
            std::uint32_t a = rowStart[std::size_t(current)], b = rowStart[std::size_t(other)];
            const std::uint32_t aEnd = rowStart[std::size_t(current) + 1], bEnd = rowStart[std::size_t(other) + 1];
            while (a < aEnd && b < bEnd) {
                // Diagonal neighbours count: ranges that touch at a corner connect.
                if (runs[b].end < runs[a].begin)
                    ++b;
                else if (runs[a].end < runs[b].begin)
                    ++a;
                else {
                    sets.join(a, b);
                    if (runs[a].end < runs[b].end)
                        ++a;
                    else
                        ++b;
                }
            }
        };
        const auto joinRow = [&](int y, int z, bool withPreviousSlice, bool withSameSlice) {
            const std::int64_t current = rowOf(y, z);
            if (rowStart[std::size_t(current)] == rowStart[std::size_t(current) + 1])
                return;
            if (withSameSlice && y > 0)
                joinRows(current, rowOf(y - 1, z));
            if (withPreviousSlice && z > 0)
                for (int dy = -1; dy <= 1; ++dy)
                    if (y + dy >= 0 && y + dy < height)
                        joinRows(current, rowOf(y + dy, z - 1));
        };
#pragma omp parallel for schedule(static, 1) num_threads(slabs)
        for (int s = 0; s < slabs; ++s) {
            const int z0 = int(std::int64_t(depth) * s / slabs), z1 = int(std::int64_t(depth) * (s + 1) / slabs);
            for (int z = z0; z < z1; ++z)
                for (int y = 0; y < height; ++y)
                    joinRow(y, z, z > z0, true);
        }
        for (int s = 1; s < slabs; ++s) {
            const int z0 = int(std::int64_t(depth) * s / slabs);
            for (int y = 0; y < height; ++y)
                joinRow(y, z0, true, false);
        }

        // 3. Numbers by first run in raster order.
        labelOfRun.resize(runs.size());
        std::uint32_t next = 0;
        for (std::uint32_t i = 0; i < runs.size(); ++i) {
            const std::uint32_t root = sets.find(i);
            labelOfRun[i] = root == i ? ++next : labelOfRun[root];
        }
        componentCount = next;
    } catch (const std::bad_alloc&) {
        return false; // the caller's buffer is untouched until here
    }

    // 4. Labels, slice by slice.
#pragma omp parallel for schedule(static)
    for (int z = 0; z < depth; ++z)
        for (int y = 0; y < height; ++y) {
            std::uint32_t* row = output + z * sliceSize + std::int64_t(y) * width;
            const std::size_t r = std::size_t(std::int64_t(z) * height + y);
            int x = 0;
            for (std::uint32_t i = rowStart[r]; i < rowStart[r + 1]; ++i) {
                std::fill(row + x, row + runs[i].begin, 0u);
                std::fill(row + runs[i].begin, row + runs[i].end, labelOfRun[i]);
                x = runs[i].end;
            }
            std::fill(row + x, row + width, 0u);
        }
    count = componentCount;
    return true;
}
