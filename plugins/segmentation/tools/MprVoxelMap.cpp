#include "MprVoxelMap.h"

#include "view3d/MprSliceExtractor.h"
#include "view3d/MprVolumeFrame.h"

#include <vtkImageData.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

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

bool MprVoxelMap::pixelsOver(const int lo[3], const int hi[3], int& col0, int& row0, int& col1,
                             int& row1) const
{
    if (!isValid())
        return false;
    for (int a = 0; a < 3; ++a)
        if (lo[a] > hi[a])
            return false;
    if (axisAligned && (sliceIndex < lo[sliceAxis] || sliceIndex > hi[sliceAxis]))
        return false;
    // The image area (u, v) cut down to where each axis' continuous index lies within half a
    // voxel of lo ... hi (a convex polygon, clipped one half-plane at a time), then widened by a
    // pixel: the rounding at the borders never loses a pixel.
    std::vector<std::array<double, 2>> polygon{
        {0.0, 0.0}, {double(width), 0.0}, {double(width), double(height)}, {0.0, double(height)}};
    const auto clip = [&polygon](double c0, double cu, double cv) { // keeps c0 + cu u + cv v >= 0
        std::vector<std::array<double, 2>> out;
        for (std::size_t k = 0; k < polygon.size(); ++k) {
            const auto& p = polygon[k];
            const auto& q = polygon[(k + 1) % polygon.size()];
            const double fp = c0 + cu * p[0] + cv * p[1], fq = c0 + cu * q[0] + cv * q[1];
            if (fp >= 0.0)
                out.push_back(p);
            if ((fp >= 0.0) != (fq >= 0.0)) {
                const double t = fp / (fp - fq);
                out.push_back({p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1])});
            }
        }
        polygon = std::move(out);
    };
    for (int a = 0; a < 3 && !polygon.empty(); ++a) {
        if (axisAligned && a == sliceAxis)
            continue;
        clip(origin[a] - (lo[a] - 0.5), du[a], dv[a]);
        if (!polygon.empty())
            clip((hi[a] + 0.5) - origin[a], -du[a], -dv[a]);
    }
    if (polygon.empty())
        return false;
    double u0 = polygon[0][0], u1 = u0, v0 = polygon[0][1], v1 = v0;
    for (const auto& p : polygon) {
        u0 = std::min(u0, p[0]), u1 = std::max(u1, p[0]);
        v0 = std::min(v0, p[1]), v1 = std::max(v1, p[1]);
    }
    // Pixel i's centre is at u = i + 0.5.
    col0 = std::max(int(std::floor(u0 - 0.5)) - 1, 0);
    col1 = std::min(int(std::ceil(u1 - 0.5)) + 1, width - 1);
    row0 = std::max(int(std::floor(v0 - 0.5)) - 1, 0);
    row1 = std::min(int(std::ceil(v1 - 0.5)) + 1, height - 1);
    return col0 <= col1 && row0 <= row1;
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

MprPixelOffsets::MprPixelOffsets(const MprVoxelMap& map, int left, int bottom, int right, int top, int along)
    : x0(left), y0(bottom), axis(along)
{
    if (right < left || top < bottom)
        return;
    for (int a = 0; a < 3; ++a) {
        if (map.axisAligned && a == map.sliceAxis)
            continue; // the slice's own position: a row part
        if (map.dv[a] == 0.0)
            byColumn[a] = true;
        else if (map.du[a] != 0.0)
            return;
    }
    const std::ptrdiff_t stride[3] = {1, std::ptrdiff_t(map.dims[0]),
                                      std::ptrdiff_t(map.dims[0]) * std::ptrdiff_t(map.dims[1])};
    // The sum over the axes that `column` selects (or the others), -1 off the grid.
    const auto part = [&](const int voxel[3], bool column) {
        std::ptrdiff_t sum = 0;
        for (int a = 0; a < 3; ++a) {
            if (byColumn[a] != column)
                continue;
            if (voxel[a] < 0 || voxel[a] >= map.dims[a])
                return std::ptrdiff_t(-1);
            sum += voxel[a] * stride[a];
        }
        return sum;
    };
    const bool keeps = axis >= 0 && axis <= 2;
    int voxel[3];
    columns.resize(std::size_t(right - left + 1));
    for (int i = left; i <= right; ++i) {
        map.toVoxel(i + 0.5, bottom + 0.5, voxel);
        columns[std::size_t(i - left)] = part(voxel, true);
        if (keeps && byColumn[axis])
            columnAt.push_back(voxel[axis]);
    }
    rows.resize(std::size_t(top - bottom + 1));
    for (int j = bottom; j <= top; ++j) {
        map.toVoxel(left + 0.5, j + 0.5, voxel);
        rows[std::size_t(j - bottom)] = part(voxel, false);
        if (keeps && !byColumn[axis])
            rowAt.push_back(voxel[axis]);
    }
    separable = true;
}

void MprVoxelMap::sampleRegion(const std::uint8_t* voxels, int col0, int row0, int col1, int row1,
                               std::uint8_t* out, const std::uint8_t* sliceMarks, int marksAxis) const
{
    const int columns = col1 - col0 + 1;
    const bool marked = sliceMarks && marksAxis >= 0 && marksAxis <= 2;
    const MprPixelOffsets offsets(*this, col0, row0, col1, row1, marked ? marksAxis : -1);
    if (offsets.separable) {
        for (int j = row0; j <= row1; ++j) {
            std::uint8_t* row = out + std::size_t(j - row0) * columns;
            const std::ptrdiff_t rowPart = offsets.rowPart(j);
            for (int i = col0; i <= col1; ++i) {
                const std::ptrdiff_t columnPart = offsets.columnPart(i);
                row[i - col0] =
                    rowPart < 0 || columnPart < 0 || (marked && !sliceMarks[offsets.coordinate(i, j)])
                        ? 0
                        : voxels[columnPart + rowPart];
            }
        }
        return;
    }
    if (marked) {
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
