#include "MprVoxelMap.h"

#include "view3d/MprSliceExtractor.h"
#include "view3d/MprVolumeFrame.h"

#include <vtkImageData.h>

#include <cmath>

namespace {

// Whether the plane's normal in index space (du x dv) lies within 1e-3 of the slice axis.
bool normalOnAxis(const double du[3], const double dv[3], int axis)
{
    const double n[3] = {du[1] * dv[2] - du[2] * dv[1], du[2] * dv[0] - du[0] * dv[2], du[0] * dv[1] - du[1] * dv[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (!(length > 0.0) || axis < 0 || axis > 2)
        return false;
    double distance = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double unit = i == axis ? (n[axis] < 0 ? -1.0 : 1.0) : 0.0;
        distance += (n[i] / length - unit) * (n[i] / length - unit);
    }
    return std::sqrt(distance) <= 1e-3;
}

// Rounding noise of the conversions moved off the half-voxel grid, so that an image position on a
// voxel border always falls into the same voxel (halves away from zero).
double snapToHalf(double value)
{
    const double half = std::round(value * 2.0) * 0.5;
    return std::fabs(value - half) < 1e-9 ? half : value;
}

} // namespace

void MprVoxelMap::toVoxel(double u, double v, int voxel[3]) const
{
    for (int a = 0; a < 3; ++a)
        voxel[a] = roundHalfAway(origin[a] + u * du[a] + v * dv[a]);
    if (axisAligned)
        voxel[sliceAxis] = sliceIndex;
}

std::ptrdiff_t MprVoxelMap::pixelVoxelOffset(int i, int j) const
{
    int voxel[3];
    toVoxel(i + 0.5, j + 0.5, voxel);
    return inside(voxel) ? std::ptrdiff_t(offset(voxel)) : -1;
}

bool MprVoxelMap::onVoxelCentres() const
{
    if (!axisAligned)
        return false;
    const auto whole = [](double value) { return std::fabs(value - std::round(value)) < 1e-6; };
    for (int a = 0; a < 3; ++a) {
        // Steps of -1, 0 or 1 voxel, and the first pixel's centre on a voxel centre.
        if (!whole(du[a]) || !whole(dv[a]) || std::fabs(du[a]) > 1.0 + 1e-6 || std::fabs(dv[a]) > 1.0 + 1e-6)
            return false;
        if (!whole(origin[a] + 0.5 * du[a] + 0.5 * dv[a]))
            return false;
    }
    return true;
}

MprVoxelMap MprVoxelMap::refined(int factor) const
{
    MprVoxelMap map = *this;
    if (factor <= 1)
        return map;
    map.width = width * factor;
    map.height = height * factor;
    for (int a = 0; a < 3; ++a) {
        map.du[a] = du[a] / factor;
        map.dv[a] = dv[a] / factor;
    }
    map.pixelSpacingX = pixelSpacingX / factor;
    map.pixelSpacingY = pixelSpacingY / factor;
    map.winScaleX = winScaleX / factor;
    map.winScaleY = winScaleY / factor;
    return map;
}

void MprVoxelMap::sampleRegion(const std::uint8_t* voxels, int col0, int row0, int col1, int row1,
                               std::uint8_t* out, const std::uint8_t* sliceMarks, int marksAxis) const
{
    const int columns = col1 - col0 + 1;
    if (sliceMarks && marksAxis >= 0 && marksAxis <= 2) {
        for (int j = row0; j <= row1; ++j) {
            std::uint8_t* row = out + std::size_t(j - row0) * columns;
            for (int i = col0; i <= col1; ++i) {
                int voxel[3];
                toVoxel(i + 0.5, j + 0.5, voxel);
                row[i - col0] = inside(voxel) && sliceMarks[voxel[marksAxis]] ? voxels[offset(voxel)] : 0;
            }
        }
        return;
    }
    for (int j = row0; j <= row1; ++j) {
        std::uint8_t* row = out + std::size_t(j - row0) * columns;
        for (int i = col0; i <= col1; ++i) {
            const std::ptrdiff_t at = pixelVoxelOffset(i, j);
            row[i - col0] = at < 0 ? 0 : voxels[at];
        }
    }
}

MprVoxelMap mprVoxelMapOfPlane(vtkImageData* volume, const MprPlaneSampling& plane, int sliceAxis)
{
    MprVoxelMap map;
    // The very grid the slice extractor samples the picture on: the overlay and the tools name,
    // for every pixel, the voxel nearest to the point the picture shows there.
    MprVolumeFrame frame;
    if (!volume || sliceAxis < 0 || sliceAxis > 2 || plane.width < 1 || plane.height < 1 || !frame.Set(volume))
        return map;
    double c0[3], du[3], dv[3];
    MprSliceExtractor::PixelGrid(frame, plane, c0, du, dv);
    for (int a = 0; a < 3; ++a) {
        map.dims[a] = frame.dims[a];
        map.spacing[a] = frame.spacing[a] > 1e-6 ? frame.spacing[a] : 1.0;
        map.du[a] = snapToHalf(du[a]);
        map.dv[a] = snapToHalf(dv[a]);
        // Image position (0, 0) is the outer corner of pixel (0, 0), whose sample lies at its
        // centre (0.5, 0.5).
        map.origin[a] = snapToHalf(c0[a] - 0.5 * du[a] - 0.5 * dv[a]);
    }
    map.width = plane.width;
    map.height = plane.height;
    map.pixelSpacingX = plane.spacingX > 1e-6 ? plane.spacingX : 1.0;
    map.pixelSpacingY = plane.spacingY > 1e-6 ? plane.spacingY : 1.0;
    map.sliceAxis = sliceAxis;
    map.axisAligned = normalOnAxis(map.du, map.dv, map.sliceAxis);
    map.sliceIndex = int(std::floor(plane.centreIndex[map.sliceAxis] + 0.5));
    return map;
}
