#include "cpr/Skeletonize3D.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace {

// The label cube's octants (1 NWB, 2 NEB, 3 SWB, 4 SEB, 5 NWU, 6 NEU, 7 SWU, 8 SEU) and their
// seven elements each; the cube holds the 26 neighbours without the centre.
constexpr int kOctantElements[8][7] = {
    {0, 1, 3, 4, 9, 10, 12},      {1, 2, 4, 5, 10, 11, 13},     {3, 4, 6, 7, 12, 14, 15},
    {4, 5, 7, 8, 13, 15, 16},     {9, 10, 12, 17, 18, 20, 21},  {10, 11, 13, 18, 19, 21, 22},
    {12, 14, 15, 20, 21, 23, 24}, {13, 15, 16, 21, 22, 24, 25},
};

// For each cube element, the octants (1-based) that contain it, as a bit set over bits 1 to 8.
constexpr std::array<unsigned, 26> octantsOfElement()
{
    std::array<unsigned, 26> sets{};
    for (int o = 0; o < 8; ++o)
        for (int e : kOctantElements[o])
            sets[std::size_t(e)] |= 1u << (o + 1);
    return sets;
}
constexpr std::array<unsigned, 26> kOctantsOfElement = octantsOfElement();

// For each label-cube element, the elements 26-adjacent to it (as a bit set). Element i stands
// for neighbourhood element i (i < 13) or i + 1 (the centre, 13, is left out).
constexpr std::array<std::uint32_t, 26> cubeAdjacency()
{
    std::array<std::uint32_t, 26> adjacency{};
    for (int i = 0; i < 26; ++i)
        for (int j = 0; j < 26; ++j) {
            const int a = i < 13 ? i : i + 1, b = j < 13 ? j : j + 1;
            const int dx = a % 3 - b % 3, dy = a / 3 % 3 - b / 3 % 3, dz = a / 9 - b / 9;
            if (i != j && dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1 && dz >= -1 && dz <= 1)
                adjacency[std::size_t(i)] |= 1u << j;
        }
    return adjacency;
}
constexpr std::array<std::uint32_t, 26> kCubeAdjacency = cubeAdjacency();

// Neighbourhood elements of bits 1 to 7 of each octant index.
constexpr int kNEB[7] = {14, 4, 5, 10, 11, 1, 2};
constexpr int kNEU[7] = {10, 14, 11, 22, 19, 23, 20};
constexpr int kNWB[7] = {4, 10, 1, 12, 3, 9, 0};
constexpr int kNWU[7] = {10, 22, 19, 12, 9, 21, 18};
constexpr int kSEU[7] = {16, 22, 25, 14, 17, 23, 26};
constexpr int kSWB[7] = {4, 12, 3, 16, 7, 15, 6};
constexpr int kSWU[7] = {12, 22, 21, 16, 15, 25, 24};
constexpr int kSEB[7] = {14, 4, 5, 16, 17, 7, 8};

int octantIndex(const unsigned char* n, const int (&elements)[7])
{
    int index = 1;
    for (int k = 0; k < 7; ++k)
        if (n[elements[k]] == 1)
            index |= 1 << (k + 1);
    return index;
}

// Share of a 2 x 2 x 2 block in the Euler characteristic of the union of the closed unit cubes
// at its set corners (bit k of `corners` is corner (k & 1, (k >> 1) & 1, (k >> 2) & 1)):
// 1 - h/2 + q/4 - |C|/8, with h the block's sides and q its edges that hold a set corner;
// returned times 8.
int eulerShareTimes8(unsigned corners)
{
    if (corners == 0)
        return 0;
    int sides = 0, edges = 0;
    for (int axis = 0; axis < 3; ++axis)
        for (int value = 0; value < 2; ++value) {
            bool hit = false;
            for (unsigned k = 0; k < 8; ++k)
                hit = hit || ((corners >> k & 1u) && int(k >> axis & 1u) == value);
            sides += hit;
        }
    for (int a = 0; a < 3; ++a)
        for (int b = a + 1; b < 3; ++b)
            for (int va = 0; va < 2; ++va)
                for (int vb = 0; vb < 2; ++vb) {
                    bool hit = false;
                    for (unsigned k = 0; k < 8; ++k)
                        hit = hit || ((corners >> k & 1u) && int(k >> a & 1u) == va && int(k >> b & 1u) == vb);
                    edges += hit;
                }
    return 8 - 4 * sides + 2 * edges - std::popcount(corners);
}

// Number of the 26 neighbours (the centre left out) that hold exactly 1.
int objectNeighbours(const unsigned char* neighborhood)
{
    int ones = 0;
    for (int i = 0; i < 27; ++i)
        ones += i != 13 && neighborhood[i] == 1;
    return ones;
}

// Below this many object voxels a border is scanned on the calling thread alone: waking the
// team would cost more than the scan.
constexpr std::int64_t kSerialScanLimit = 200000;

} // namespace

Skeletonize3D::Skeletonize3D() = default;
Skeletonize3D::~Skeletonize3D() = default;

std::int64_t Skeletonize3D::indexOf(int x, int y, int z) const
{
    return std::int64_t(x) + std::int64_t(width) * (std::int64_t(y) + std::int64_t(height) * z);
}

bool Skeletonize3D::inside(int x, int y, int z) const
{
    return x >= 0 && y >= 0 && z >= 0 && x < width && y < height && z < depth;
}

void Skeletonize3D::run(unsigned char* volume, int w, int h, int d)
{
    width = w;
    height = h;
    depth = d;
    voxels = volume;
    if (!volume || w < 1 || h < 1 || d < 1)
        return;
    prepareData(volume);
    computeThinImage(volume);
    const std::int64_t slice = std::int64_t(w) * h;
#pragma omp parallel for schedule(static)
    for (int z = 0; z < d; ++z) {
        unsigned char* p = volume + slice * z;
        for (std::int64_t i = 0; i < slice; ++i)
            p[i] = p[i] ? 255 : 0;
    }
}

void Skeletonize3D::prepareData(unsigned char* volume) const
{
    if (!volume || width < 1 || height < 1 || depth < 1)
        return;
    const std::int64_t slice = std::int64_t(width) * height;
#pragma omp parallel for schedule(static)
    for (int z = 0; z < depth; ++z) {
        unsigned char* p = volume + slice * z;
        for (std::int64_t i = 0; i < slice; ++i)
            p[i] = p[i] ? 1 : 0;
    }
}

void Skeletonize3D::computeThinImage(unsigned char* volume) const
{
    if (!volume || width < 1 || height < 1 || depth < 1)
        return;
    int table[256] = {};
    fillEulerLUT(table);

    // The rows (y, z) that hold object voxels, in raster order. A border's scan visits only
    // these rows (the background can never be a candidate), and rows that lose their last
    // object voxel drop out, so the work shrinks with the object instead of staying that of
    // the whole volume.
    std::vector<Row> rows = objectRows(volume);
    std::int64_t objectCount = 0;
    for (const Row& r : rows)
        objectCount += r.count;

    const int threads = std::max(1, omp_get_max_threads());
    std::vector<std::vector<Candidate>> perChunk;
    std::vector<Candidate> merged;
    merged.reserve(10000);

    int unchangedBorders = 0;
    while (unchangedBorders < 6) {
        unchangedBorders = 0;
        for (int border = 1; border <= 6; ++border) {
            merged.clear();
            // U and B need a second slice to have a border at all.
            if (border <= 4 || depth >= 2) {
                // Contiguous chunks of the raster-ordered rows, one candidate list each, joined
                // in chunk order: the candidates stay in raster order whatever the threads do,
                // so the sequential re-check below removes the same voxels on every run.
                const std::size_t count = rows.size();
                const int chunks = objectCount < kSerialScanLimit ? 1 : int(std::min<std::size_t>(std::size_t(threads) * 4, count));
                perChunk.resize(std::size_t(std::max(chunks, 1)));
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) if (chunks > 1)
                for (int c = 0; c < chunks; ++c) {
                    std::vector<Candidate>& own = perChunk[std::size_t(c)];
                    own.clear();
                    const std::size_t first = count * std::size_t(c) / std::size_t(chunks);
                    const std::size_t last = count * std::size_t(c + 1) / std::size_t(chunks);
                    for (std::size_t i = first; i < last; ++i) {
                        const int y = rows[i].y, z = rows[i].z;
                        const unsigned char* row = volume + indexOf(0, y, z);
                        const unsigned char* end = row + width;
                        // Object voxels hold exactly 1 and everything else 0 while thinning.
                        for (const unsigned char* p = row; (p = static_cast<const unsigned char*>(
                                                                std::memchr(p, 1, std::size_t(end - p)))) != nullptr;
                             ++p) {
                            const int x = int(p - row);
                            if (isCandidate(volume, border, x, y, z, table))
                                own.push_back({x, y, z});
                        }
                    }
                }
                for (int c = 0; c < chunks; ++c)
                    merged.insert(merged.end(), perChunk[std::size_t(c)].begin(), perChunk[std::size_t(c)].end());
            }
            std::int64_t removed = 0;
            std::size_t row = 0; // the candidate's row: both lists are in raster order
            unsigned char neighborhood[27];
            for (const Candidate& c : merged) {
                while (rows[row].z != c.z || rows[row].y != c.y)
                    ++row;
                getNeighborhood(volume, c.x, c.y, c.z, neighborhood);
                // A candidate whose object neighbours all went earlier in this re-check is the
                // last voxel of its component: it stays, so no component vanishes.
                if (objectNeighbours(neighborhood) == 0)
                    continue;
                if (isSimplePoint(neighborhood)) {
                    volume[indexOf(c.x, c.y, c.z)] = 0;
                    --rows[row].count;
                    ++removed;
                }
            }
            if (removed == 0) {
                ++unchangedBorders;
                continue;
            }
            objectCount -= removed;
            std::erase_if(rows, [](const Row& r) { return r.count == 0; });
        }
    }
}

std::vector<Skeletonize3D::Row> Skeletonize3D::objectRows(const unsigned char* volume) const
{
    std::vector<std::vector<Row>> perSlice(static_cast<std::size_t>(depth));
#pragma omp parallel for schedule(dynamic, 4)
    for (int z = 0; z < depth; ++z)
        for (int y = 0; y < height; ++y) {
            const unsigned char* row = volume + indexOf(0, y, z);
            const int count = int(std::count(row, row + width, 1));
            if (count > 0)
                perSlice[std::size_t(z)].push_back({y, z, count});
        }
    std::vector<Row> rows;
    for (const auto& slice : perSlice)
        rows.insert(rows.end(), slice.begin(), slice.end());
    return rows;
}

bool Skeletonize3D::isCandidate(const unsigned char* volume, int border, int x, int y, int z,
                                const int* table) const
{
    unsigned char neighbour = 0;
    switch (border) {
    case 1: neighbour = N(volume, x, y, z); break;
    case 2: neighbour = S(volume, x, y, z); break;
    case 3: neighbour = E(volume, x, y, z); break;
    case 4: neighbour = W(volume, x, y, z); break;
    case 5: neighbour = U(volume, x, y, z); break;
    default: neighbour = B(volume, x, y, z); break;
    }
    if (neighbour != 0)
        return false;
    unsigned char neighborhood[27];
    getNeighborhood(volume, x, y, z, neighborhood);
    return objectNeighbours(neighborhood) != 1 && isEulerInvariant(neighborhood, table) &&
           isSimplePoint(neighborhood);
}

void Skeletonize3D::fillEulerLUT(int* table) const
{
    // Bit k of an octant index stands for the neighbour at the absolute values of its offset
    // in octant NEB's bit order; the rule gives the same table for every octant's order.
    unsigned corner[8] = {0, 0, 0, 0, 0, 0, 0, 0}; // bit k -> corner number (x + 2y + 4z)
    for (int k = 1; k < 8; ++k) {
        const int e = kNEB[k - 1];
        const int dx = e % 3 - 1, dy = e / 3 % 3 - 1, dz = e / 9 - 1;
        corner[k] = unsigned(std::abs(dx) + 2 * std::abs(dy) + 4 * std::abs(dz));
    }
    for (int n = 1; n < 256; n += 2) {
        unsigned corners = 0;
        for (int k = 0; k < 8; ++k)
            if (n >> k & 1)
                corners |= 1u << corner[k];
        table[n] = eulerShareTimes8(corners) - eulerShareTimes8(corners & ~1u);
    }
}

void Skeletonize3D::fillnumOfPointsLUT(int* table) const
{
    for (unsigned n = 0; n < 256; ++n)
        table[n] = std::popcount(n);
}

void Skeletonize3D::getNeighborhood(const unsigned char* volume, int x, int y, int z, unsigned char* out) const
{
    if (x > 0 && y > 0 && z > 0 && x < width - 1 && y < height - 1 && z < depth - 1) {
        const std::int64_t row = width, slice = std::int64_t(width) * height;
        const unsigned char* centre = volume + indexOf(x, y, z);
        int i = 0;
        for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy) {
                const unsigned char* p = centre + dz * slice + dy * row;
                out[i++] = p[-1];
                out[i++] = p[0];
                out[i++] = p[1];
            }
        return;
    }
    int i = 0;
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                out[i++] = getPixel(volume, x + dx, y + dy, z + dz);
}

unsigned char Skeletonize3D::getPixel(const unsigned char* volume, int x, int y, int z) const
{
    return inside(x, y, z) ? volume[indexOf(x, y, z)] : 0;
}

unsigned char Skeletonize3D::getPixelNoCheck(const unsigned char* volume, int x, int y, int z) const
{
    return volume[indexOf(x, y, z)];
}

void Skeletonize3D::setPixel(unsigned char* volume, int x, int y, int z, unsigned char value) const
{
    if (inside(x, y, z))
        volume[indexOf(x, y, z)] = value;
}

unsigned char Skeletonize3D::N(const unsigned char* volume, int x, int y, int z) const
{
    return getPixel(volume, x, y - 1, z);
}
unsigned char Skeletonize3D::S(const unsigned char* volume, int x, int y, int z) const
{
    return getPixel(volume, x, y + 1, z);
}
unsigned char Skeletonize3D::E(const unsigned char* volume, int x, int y, int z) const
{
    return getPixel(volume, x + 1, y, z);
}
unsigned char Skeletonize3D::W(const unsigned char* volume, int x, int y, int z) const
{
    return getPixel(volume, x - 1, y, z);
}
unsigned char Skeletonize3D::U(const unsigned char* volume, int x, int y, int z) const
{
    return getPixel(volume, x, y, z + 1);
}
unsigned char Skeletonize3D::B(const unsigned char* volume, int x, int y, int z) const
{
    return getPixel(volume, x, y, z - 1);
}

int Skeletonize3D::indexOctantNEB(const unsigned char* n) const
{
    return octantIndex(n, kNEB);
}
int Skeletonize3D::indexOctantNEU(const unsigned char* n) const
{
    return octantIndex(n, kNEU);
}
int Skeletonize3D::indexOctantNWB(const unsigned char* n) const
{
    return octantIndex(n, kNWB);
}
int Skeletonize3D::indexOctantNWU(const unsigned char* n) const
{
    return octantIndex(n, kNWU);
}
int Skeletonize3D::indexOctantSEU(const unsigned char* n) const
{
    return octantIndex(n, kSEU);
}
int Skeletonize3D::indexOctantSWB(const unsigned char* n) const
{
    return octantIndex(n, kSWB);
}
int Skeletonize3D::indexOctantSWU(const unsigned char* n) const
{
    return octantIndex(n, kSWU);
}
int Skeletonize3D::indextOctantSEB(const unsigned char* n) const
{
    return octantIndex(n, kSEB);
}

bool Skeletonize3D::isEndPoint(const unsigned char* volume, int x, int y, int z) const
{
    unsigned char neighborhood[27];
    getNeighborhood(volume, x, y, z, neighborhood);
    // Counted over all 27 minus one for the centre, as for a voxel that holds 1.
    return objectNeighbours(neighborhood) + (neighborhood[13] == 1) - 1 == 1;
}

bool Skeletonize3D::isEulerInvariant(const unsigned char* n, const int* table) const
{
    const int sum = table[indexOctantSWU(n)] + table[indexOctantSEU(n)] + table[indexOctantNWU(n)] +
                    table[indexOctantNEU(n)] + table[indexOctantSWB(n)] + table[indextOctantSEB(n)] +
                    table[indexOctantNWB(n)] + table[indexOctantNEB(n)];
    return sum == 0;
}

bool Skeletonize3D::isSimplePoint(const unsigned char* neighborhood) const
{
    // The object neighbours as bits of the label cube; they form at most one 26-connected
    // component when growing the first one along the adjacency masks reaches them all. (The
    // same answer as labelling octant by octant, which is what octreeLabeling does, in a
    // fraction of the time.)
    std::uint32_t object = 0;
    for (int i = 0; i < 26; ++i)
        if (neighborhood[i < 13 ? i : i + 1] == 1)
            object |= 1u << i;
    if (object == 0)
        return true;
    std::uint32_t reached = object & (~object + 1); // the lowest object neighbour
    std::uint32_t frontier = reached;
    while (frontier) {
        std::uint32_t grown = 0;
        for (std::uint32_t f = frontier; f; f &= f - 1)
            grown |= kCubeAdjacency[std::size_t(std::countr_zero(f))];
        frontier = grown & object & ~reached;
        reached |= frontier;
    }
    return reached == object;
}

void Skeletonize3D::octreeLabeling(int octant, int label, int* cube) const
{
    if (octant < 1 || octant > 8)
        return;
    for (int e : kOctantElements[octant - 1]) {
        if (cube[e] != 1)
            continue;
        cube[e] = label;
        unsigned others = kOctantsOfElement[std::size_t(e)] & ~(1u << octant);
        while (others) {
            const int o = std::countr_zero(others);
            others &= others - 1;
            octreeLabeling(o, label, cube);
        }
    }
}
