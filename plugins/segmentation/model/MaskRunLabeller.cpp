/*
 * Turns a byte grid into numbered regions in stages that each rely on the one before. Runs are
 * counted per row, the counts become offsets into one array, and a second pass cuts the runs into
 * their places. The index of a run in that array is then its identity in the union-find table,
 * which is joined first within blocks of slices and then across the block borders. Finally each
 * run's root is looked up and replaced by a region number, and the queries at the end work from
 * runs and labels without reading the voxels again.
 */
#include "MaskRunLabeller.h"

#include <algorithm>

namespace maskforge {

namespace {

// Runs in one row: a run starts where a wanted voxel follows an unwanted one or the row start.
qint64 countRuns(const std::uint8_t* row, int nx, bool setVoxels)
{
    const std::uint8_t want = setVoxels ? 1 : 0;
    // The first voxel has no predecessor, so it is tested on its own; this reads row[0]
    // unconditionally and needs nx of at least 1.
    qint64 count = (row[0] != 0) == want;
    for (int x = 1; x < nx; ++x)
        count += ((row[x] != 0) == want) & ((row[x - 1] != 0) != want);
    return count;
}

// Must find exactly the runs that countRuns counted, since `out` points into a shared array sized
// from those counts and is not bounds-checked. With setVoxels, the row 0 1 1 0 1 gives [1, 3) and
// [4, 5).
void cutRuns(const std::uint8_t* row, int nx, bool setVoxels, MaskRun* out)
{
    int x = 0;
    while (x < nx) {
        while (x < nx && (row[x] != 0) != setVoxels)
            ++x;
        if (x == nx)
            break;
        const int start = x;
        while (x < nx && (row[x] != 0) == setVoxels)
            ++x;
        out->x0 = start;
        out->x1 = x;
        ++out;
    }
}

class UnionFind
{
public:
    explicit UnionFind(std::vector<int>& parentStore) : parent(parentStore) {}

    int find(int i)
    {
        while (parent[std::size_t(i)] != i) {
            // Halves the path while walking, so even a lookup writes to the table; threads may use
            // it at the same time only on separate entries.
            parent[std::size_t(i)] = parent[std::size_t(parent[std::size_t(i)])];
            i = parent[std::size_t(i)];
        }
        return i;
    }
    // The smaller root stays the root, so a region's root is its first run in raster order.
    void unite(int a, int b)
    {
        a = find(a);
        b = find(b);
        if (a == b)
            return;
        if (a < b)
            parent[std::size_t(b)] = a;
        else
            parent[std::size_t(a)] = b;
    }

private:
    std::vector<int>& parent;
};

// Joins the overlapping runs of two rows (both sorted by x).
void joinRows(const RunLabelling& l, qint64 rowA, qint64 rowB, UnionFind& sets)
{
    qint64 i = l.rowStart[std::size_t(rowA)], j = l.rowStart[std::size_t(rowB)];
    const qint64 endA = l.rowStart[std::size_t(rowA + 1)], endB = l.rowStart[std::size_t(rowB + 1)];
    while (i < endA && j < endB) {
        const MaskRun& a = l.runs[std::size_t(i)];
        const MaskRun& b = l.runs[std::size_t(j)];
        // Ends are exclusive, so [0, 3) and [3, 5) share no x and stay apart: they touch only
        // diagonally.
        if (a.x1 <= b.x0) {
            ++i;
        } else if (b.x1 <= a.x0) {
            ++j;
        } else {
            sets.unite(int(i), int(j));
            // Only the run that ends first is finished; the other may still overlap the next run
            // of the opposite row.
            if (a.x1 < b.x1)
                ++i;
            else
                ++j;
        }
    }
}

void joinSlice(const RunLabelling& l, int z, bool withPreviousSlice, UnionFind& sets)
{
    for (int y = 0; y < l.dims[1]; ++y) {
        const qint64 row = l.rowOf(y, z);
        if (y > 0)
            joinRows(l, row, row - 1, sets);
        if (withPreviousSlice)
            joinRows(l, row, l.rowOf(y, z - 1), sets);
    }
}

} // namespace

RunLabelling labelRuns(const std::uint8_t* voxels, const int dims[3], bool setVoxels)
{
    RunLabelling l;
    std::copy(dims, dims + 3, l.dims);
    const int nx = dims[0], nz = dims[2];
    const qint64 rows = qint64(dims[1]) * nz;
    l.rowStart.assign(std::size_t(rows + 1), 0);

    const qint64 rowGrain = rowsPerRange(nx);
    OrderedParallel::runSharedRanges(rows, rowGrain, [&](qint64 first, qint64 end) {
        // Each count is stored one entry late, so the running sum below turns it into start
        // offsets: counts 2, 0, 3 become 0, 2, 2, 5.
        for (qint64 row = first; row < end; ++row)
            l.rowStart[std::size_t(row + 1)] = countRuns(voxels + row * nx, nx, setVoxels);
    });
    for (qint64 row = 0; row < rows; ++row)
        l.rowStart[std::size_t(row + 1)] += l.rowStart[std::size_t(row)];
    const qint64 total = l.rowStart[std::size_t(rows)];
    l.runs.resize(std::size_t(total));
    OrderedParallel::runSharedRanges(rows, rowGrain, [&](qint64 first, qint64 end) {
        for (qint64 row = first; row < end; ++row)
            cutRuns(voxels + row * nx, nx, setVoxels, l.runs.data() + l.rowStart[std::size_t(row)]);
    });

    std::vector<int> parent(static_cast<std::size_t>(total));
    for (qint64 i = 0; i < total; ++i)
        parent[std::size_t(i)] = int(i);

    // Each block of slices joins its own runs only, so the blocks never touch each other's
    // entries; the first slice of every later block is joined to the slice before it afterwards.
    const int blocks = std::max(1, std::min(nz, OrderedParallel::helperCount(nz)));
    std::vector<int> blockStart(static_cast<std::size_t>(blocks + 1));
    // Spreads the slices evenly: 10 slices in 4 blocks start at 0, 2, 5 and 7, with 10 as the end.
    for (int b = 0; b <= blocks; ++b)
        blockStart[std::size_t(b)] = int(qint64(nz) * b / blocks);
    OrderedParallel::runShared(blocks, [&](int b) {
        UnionFind sets(parent);
        for (int z = blockStart[std::size_t(b)]; z < blockStart[std::size_t(b + 1)]; ++z)
            joinSlice(l, z, z > blockStart[std::size_t(b)], sets);
    });
    UnionFind sets(parent);
    // Runs on one thread, because a join across a border can change roots in either block.
    for (int b = 1; b < blocks; ++b) {
        const int z = blockStart[std::size_t(b)];
        for (int y = 0; y < dims[1]; ++y)
            joinRows(l, l.rowOf(y, z), l.rowOf(y, z - 1), sets);
    }

    // Roots (read-only walks, in parallel), then numbers in the order of the roots.
    l.runLabel.resize(std::size_t(total));
    OrderedParallel::runSharedRanges(total, qint64(1) << 14, [&](qint64 first, qint64 end) {
        for (qint64 i = first; i < end; ++i) {
            int r = int(i);
            while (parent[std::size_t(r)] != r)
                r = parent[std::size_t(r)];
            l.runLabel[std::size_t(i)] = r;
        }
    });
    for (qint64 i = 0; i < total; ++i) {
        // A root is the smallest index of its region, so its entry already holds the final number
        // when later runs read it: roots 0, 0, 2, 0 become 1, 1, 2, 1.
        const int root = l.runLabel[std::size_t(i)];
        l.runLabel[std::size_t(i)] = root == int(i) ? ++l.count : l.runLabel[std::size_t(root)];
    }
    return l;
}

int RunLabelling::labelAt(int x, int y, int z) const
{
    // Also covers a default-constructed labelling, whose zero dims return here before the empty
    // rowStart is indexed.
    if (x < 0 || y < 0 || z < 0 || x >= dims[0] || y >= dims[1] || z >= dims[2])
        return 0;
    const qint64 row = rowOf(y, z);
    const auto first = runs.begin() + rowStart[std::size_t(row)];
    const auto last = runs.begin() + rowStart[std::size_t(row + 1)];
    // Finds the first run ending beyond x, the only one that can contain it. With runs [1, 3) and
    // [4, 5), x = 3 finds the second, which starts later, so the answer is 0.
    const auto it =
        std::upper_bound(first, last, x, [](int value, const MaskRun& run) { return value < run.x1; });
    if (it == last || it->x0 > x)
        return 0;
    return runLabel[std::size_t(it - runs.begin())];
}

std::vector<qint64> RunLabelling::regionSizes() const
{
    std::vector<qint64> sizes(static_cast<std::size_t>(count + 1), 0);
    for (std::size_t k = 0; k < runs.size(); ++k)
        sizes[std::size_t(runLabel[k])] += runs[k].x1 - runs[k].x0;
    return sizes;
}

} // namespace maskforge
