// SkeletonPath: the centre line of one labelled vessel between two points. The voxels that
// carry `label` are thinned to a curve skeleton (Skeletonize3D), each end point is moved to the
// skeleton voxel nearest to it, and the shortest 26-connected path along the skeleton
// (Euclidean steps in voxels) joins the two. Plain class on caller-owned buffers; any thread.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <array>
#include <cstdint>
#include <vector>

class ZEROVACORE_EXPORT SkeletonPath
{
public:
    using Voxel = std::array<int, 3>;

    // Fills `path` with the skeleton voxels from near `from` to near `to` (both included).
    // Answers false, with `path` empty, for bad sizes, a label with no voxel, or ends that lie
    // on skeleton pieces that do not connect.
    static bool find(const std::uint8_t* labels, const int dims[3], std::uint8_t label, const Voxel& from,
                     const Voxel& to, std::vector<Voxel>& path);
};
