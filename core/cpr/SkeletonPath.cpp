/*
 * Extracts one label of a volume as an ordered voxel path. The label is copied into a private 0/1
 * mask and thinned in place; both end points are then snapped to voxels that remain, and
 * Dijkstra's algorithm joins them. Thinning has to come first, because snapping and search both
 * treat the mask's non-zero voxels as the allowed ones. Voxels travel through the maps and the
 * queue as linear indices.
 */
#include "cpr/SkeletonPath.h"

#include "cpr/CoronaryRegionGrowth.h"
#include "cpr/Skeletonize3D.h"
#include "cpr/ToolkitSizes.h"

#include <cmath>
#include <limits>
#include <queue>
#include <unordered_map>

namespace {

// The skeleton voxel nearest to v (squared distance), or SIZE_MAX when there is none.
std::size_t nearestSkeletonVoxel(const std::vector<std::uint8_t>& skeleton, const int dims[3],
                                 const SkeletonPath::Voxel& v)
{
    std::size_t best = std::numeric_limits<std::size_t>::max();
    long long bestDistance = std::numeric_limits<long long>::max();
    for (int z = 0; z < dims[2]; ++z)
        for (int y = 0; y < dims[1]; ++y)
            for (int x = 0; x < dims[0]; ++x) {
                const std::size_t i = coronary::indexOf(dims, x, y, z);
                if (!skeleton[i])
                    continue;
                // v is used only in differences, so it may lie outside the volume.
                const long long dx = x - v[0], dy = y - v[1], dz = z - v[2];
                const long long d = dx * dx + dy * dy + dz * dz;
                // The strict comparison settles ties for the first voxel met: lowest z, then y,
                // then x.
                if (d < bestDistance) {
                    bestDistance = d;
                    best = i;
                }
            }
    return best;
}

} // namespace

bool SkeletonPath::find(const std::uint8_t* labels, const int dims[3], std::uint8_t label, const Voxel& from,
                        const Voxel& to, std::vector<Voxel>& path)
{
    path.clear();
    if (!labels || !dims || dims[0] < 1 || dims[1] < 1 || dims[2] < 1)
        return false;
    const std::size_t n = toolkit::pixelCount(dims[0], dims[1], dims[2]);
    std::vector<std::uint8_t> skeleton(n);
    for (std::size_t i = 0; i < n; ++i)
        skeleton[i] = labels[i] == label ? 1 : 0;
    // Skeleton voxels come back as 255, not 1, so later tests ask only for non-zero.
    Skeletonize3D().run(skeleton.data(), dims[0], dims[1], dims[2]);
    const std::size_t start = nearestSkeletonVoxel(skeleton, dims, from);
    const std::size_t goal = nearestSkeletonVoxel(skeleton, dims, to);
    if (start == std::numeric_limits<std::size_t>::max() || goal == std::numeric_limits<std::size_t>::max())
        return false;

    // Dijkstra over the skeleton voxels (few, so maps keyed by index).
    std::unordered_map<std::size_t, double> distance;
    std::unordered_map<std::size_t, std::size_t> previous;
    using Entry = std::pair<double, std::size_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
    distance[start] = 0.0;
    open.push({0.0, start});
    const auto position = [&](std::size_t i) {
        const std::size_t slice = std::size_t(dims[0]) * std::size_t(dims[1]);
        // Inverts x + width * (y + height * z): in a 4 x 3 x 2 volume, index 17 gives (1, 1, 1).
        return Voxel{int(i % dims[0]), int((i / dims[0]) % dims[1]), int(i / slice)};
    };
    while (!open.empty()) {
        const auto [d, i] = open.top();
        open.pop();
        // The queue cannot lower an entry's key, so improved voxels are pushed again and the
        // outdated longer entries are dropped here.
        if (d > distance[i])
            continue;
        // The goal's distance is final only once it is popped, not when it is first reached.
        if (i == goal)
            break;
        const Voxel p = position(i);
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz) {
                    // Bounds come before indexing, since x = width would alias the first voxel of
                    // the next row.
                    if (!(dx || dy || dz) || !coronary::inside(dims, p[0] + dx, p[1] + dy, p[2] + dz))
                        continue;
                    const std::size_t j = coronary::indexOf(dims, p[0] + dx, p[1] + dy, p[2] + dz);
                    if (!skeleton[j])
                        continue;
                    const double nd = d + std::sqrt(double(dx * dx + dy * dy + dz * dz));
                    const auto known = distance.find(j);
                    if (known == distance.end() || nd < known->second) {
                        distance[j] = nd;
                        previous[j] = i;
                        open.push({nd, j});
                    }
                }
    }
    if (!distance.count(goal))
        return false;
    // The start has no predecessor, so the loop must stop there; if both ends snap to one voxel,
    // the path is that voxel.
    for (std::size_t i = goal;; i = previous[i]) {
        path.push_back(position(i));
        if (i == start)
            break;
    }
    std::reverse(path.begin(), path.end());
    return true;
}
