// Internal to the coronary extraction: the one 26-connected region grower behind its four
// growing operations and the wide-label candidate growth, and the 16-bit clamp of windows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace coronary {

inline std::int16_t clamp16(int v)
{
    return std::int16_t(std::clamp(v, int(std::numeric_limits<std::int16_t>::min()),
                                   int(std::numeric_limits<std::int16_t>::max())));
}

inline bool inside(const int dims[3], int x, int y, int z)
{
    return x >= 0 && y >= 0 && z >= 0 && x < dims[0] && y < dims[1] && z < dims[2];
}

inline std::size_t indexOf(const int dims[3], int x, int y, int z)
{
    return std::size_t(x) + std::size_t(dims[0]) * (std::size_t(y) + std::size_t(dims[1]) * std::size_t(z));
}

// Labels the seed (untested), then every unlabelled 26-neighbour that `accept`s its index, in
// first-in first-out order with the neighbours visited dx slowest, dz fastest. Answers the
// number of labelled voxels, or 0 (nothing written) for a seed outside the volume.
template <typename Label, typename Accept>
int grow(Label* labels, const int dims[3], const int seed[3], Label label, Accept accept)
{
    if (!labels || !seed || !inside(dims, seed[0], seed[1], seed[2]))
        return 0;
    struct Pos
    {
        int x, y, z;
    };
    std::vector<Pos> queue;
    queue.push_back({seed[0], seed[1], seed[2]});
    labels[indexOf(dims, seed[0], seed[1], seed[2])] = label;
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const Pos p = queue[head];
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz) {
                    const int x = p.x + dx, y = p.y + dy, z = p.z + dz;
                    if (!(dx || dy || dz) || !inside(dims, x, y, z))
                        continue;
                    const std::size_t i = indexOf(dims, x, y, z);
                    if (labels[i] != 0 || !accept(i))
                        continue;
                    labels[i] = label;
                    queue.push_back({x, y, z});
                }
    }
    return int(std::min<std::size_t>(queue.size(), std::size_t(std::numeric_limits<int>::max())));
}

// Whether any 26-neighbour of (x, y, z) inside the volume satisfies `test` (given its index).
template <typename Test> bool anyNeighbour(const int dims[3], int x, int y, int z, Test test)
{
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dz = -1; dz <= 1; ++dz)
                if ((dx || dy || dz) && inside(dims, x + dx, y + dy, z + dz) &&
                    test(indexOf(dims, x + dx, y + dy, z + dz)))
                    return true;
    return false;
}

} // namespace coronary
