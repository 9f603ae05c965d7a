/*
 * Writes one value into a byte voxel buffer under a round brush. A segment is cut into dabs, each
 * dab takes the voxel loop or the image-sample loop depending on the plane, and both end in the
 * same voxel writer. No state is kept between calls: the change lists belong to the caller and are
 * only appended to, so they build up over a stroke.
 */
#include "BrushDab.h"

#include <algorithm>
#include <cmath>

namespace {

bool writeVoxel(const MprVoxelMap& map, std::uint8_t* voxels, const int voxel[3], std::uint8_t value,
                VoxelList* changed, OverwrittenVoxels* overwritten)
{
    if (!map.inside(voxel))
        return false;
    const auto offset = map.offset(voxel);
    std::uint8_t& at = voxels[offset];
    // Neighbouring dabs overlap and several image samples can hit one voxel; this skip keeps such
    // a voxel counted and recorded once per change.
    if (at == value)
        return false;
    if (overwritten) {
        overwritten->indices.push_back(std::int32_t(offset));
        overwritten->oldValues.push_back(at);
    }
    at = value;
    if (changed)
        changed->push_back({voxel[0], voxel[1], voxel[2]});
    return true;
}

int axisAlignedDab(const MprVoxelMap& map, std::uint8_t* voxels, double u, double v, double r, std::uint8_t value,
                   VoxelList* changed, OverwrittenVoxels* overwritten)
{
    int centre[3];
    map.toVoxel(u, v, centre);
    const int normal = map.sliceAxis;
    if (centre[normal] < 0 || centre[normal] >= map.dims[normal])
        return 0;
    // The two in-plane axes in rising order: normal 0 gives 1 and 2, normal 1 gives 0 and 2,
    // normal 2 gives 0 and 1.
    const int inner = normal == 0 ? 1 : 0;
    const int outer = normal == 2 ? 1 : 2;
    const double si = map.spacing[inner], so = map.spacing[outer];
    // Rounded up so the box covers the whole disc; the distance test trims it. With r = 5 and
    // spacing 2 the offsets run to 3, and 3 is dropped because 6 > 5.
    const int nIn = int(std::ceil(r / si)), nOut = int(std::ceil(r / so));
    int count = 0;
    int voxel[3];
    voxel[normal] = centre[normal];
    for (int i = -nOut; i <= nOut; ++i) {
        voxel[outer] = centre[outer] + i;
        if (voxel[outer] < 0 || voxel[outer] >= map.dims[outer])
            continue;
        for (int j = -nIn; j <= nIn; ++j) {
            voxel[inner] = centre[inner] + j;
            if ((j * si) * (j * si) + (i * so) * (i * so) <= r * r)
                count += writeVoxel(map, voxels, voxel, value, changed, overwritten);
        }
    }
    return count;
}

int sampledDab(const MprVoxelMap& map, std::uint8_t* voxels, double u, double v, double r, std::uint8_t value,
               VoxelList* changed, OverwrittenVoxels* overwritten)
{
    const double ru = r / map.pixelSpacingX, rv = r / map.pixelSpacingY;
    // k and l count half pixels: u = 10 with ru = 1.5 gives k from 17 to 23, which is 8.5 to 11.5.
    // The clamp keeps the samples on the image.
    const int k0 = std::max(0, int(std::ceil((u - ru) * 2.0)));
    const int k1 = std::min(2 * map.width - 1, int(std::floor((u + ru) * 2.0)));
    const int l0 = std::max(0, int(std::ceil((v - rv) * 2.0)));
    const int l1 = std::min(2 * map.height - 1, int(std::floor((v + rv) * 2.0)));
    int count = 0;
    int voxel[3];
    for (int l = l0; l <= l1; ++l) {
        const double dy = (l * 0.5 - v) * map.pixelSpacingY;
        for (int k = k0; k <= k1; ++k) {
            const double dx = (k * 0.5 - u) * map.pixelSpacingX;
            if (dx * dx + dy * dy > r * r)
                continue;
            map.toVoxel(k * 0.5, l * 0.5, voxel);
            count += writeVoxel(map, voxels, voxel, value, changed, overwritten);
        }
    }
    return count;
}

} // namespace

int paintBrushDab(const MprVoxelMap& map, std::uint8_t* voxels, double u, double v, double diameterMm,
                  std::uint8_t value, VoxelList* changed, OverwrittenVoxels* overwritten)
{
    // Non-finite positions must stop here, before they are converted to integer voxel or sample
    // indices.
    if (!voxels || !map.isValid() || !std::isfinite(u) || !std::isfinite(v))
        return 0;
    const double r = diameterMm * 0.5;
    return map.axisAligned ? axisAlignedDab(map, voxels, u, v, r, value, changed, overwritten)
                           : sampledDab(map, voxels, u, v, r, value, changed, overwritten);
}

int paintBrushSegment(const MprVoxelMap& map, std::uint8_t* voxels, double u0, double v0, double u1, double v1,
                      double diameterMm, std::uint8_t value, VoxelList* changed,
                      OverwrittenVoxels* overwritten)
{
    const double d = std::hypot(u1 - u0, v1 - v0);
    if (!std::isfinite(d))
        return 0;
    // The cap keeps the conversion to int in range. From (0, 0) to (3, 4), d = 5 gives n = 6, so
    // dabs lie 5/6 pixel apart.
    const int n = int(std::min(d, 1e6)) + 1;
    int count = 0;
    // Starting at 1 spares joined segments a second dab at their shared point; a stroke's very
    // first point needs its own paintBrushDab call.
    for (int s = 1; s <= n; ++s) {
        const double t = double(s) / n;
        count += paintBrushDab(map, voxels, u0 + (u1 - u0) * t, v0 + (v1 - v0) * t, diameterMm, value, changed,
                              overwritten);
    }
    return count;
}
