/*
 * Turns a drawn lasso into a bitmap and clears the mask voxels that project inside or outside it.
 * rasterizeLasso makes the bitmap, ScalpelProjection::make folds the camera matrix and the voxel
 * steps into four clip vectors, and cutMaskByLasso hands each slice to cutSlice, which looks up
 * the pixel that pixelOf gives for a set voxel. Bitmap and projection must describe the same
 * physical pixels; the cut only reads them and changes the voxels in place.
 */
#include "ScalpelCut.h"

#include "ContourFill.h"
#include "MprVoxelMap.h"

#include "data/OrderedParallel.h"

#include <cmath>
#include <functional>

std::vector<std::uint8_t> rasterizeLasso(const std::vector<QPoint>& lasso, double ratio, int width, int height)
{
    std::vector<std::uint8_t> raster;
    const std::size_t n = lasso.size();
    if (n < 2 || width < 1 || height < 1)
        return raster;
    raster.assign(std::size_t(width) * std::size_t(height), 0);
    std::vector<QPointF> vertices;
    vertices.reserve(n);
    for (const QPoint& p : lasso)
        vertices.emplace_back(p.x() * ratio, p.y() * ratio);
    for (std::size_t k = 0; k < n; ++k) {
        const QPointF& a = vertices[k];
        const QPointF& b = vertices[(k + 1) % n];
        const double dx = b.x() - a.x(), dy = b.y() - a.y();
        const double length = std::sqrt(dx * dx + dy * dy);
        // Edges longer than a pixel advance 0.2 pixel per sample, shorter ones a fifth of their
        // own length, so coinciding vertices cause no division by zero. From (0, 0) to (3, 4) the
        // length is 5, the step (0.12, 0.16) and the last of 25 samples (2.88, 3.84); the next
        // edge starts at the end point itself.
        const double sx = length > 1.0 ? dx / length / 5.0 : dx / 5.0;
        const double sy = length > 1.0 ? dy / length / 5.0 : dy / 5.0;
        const int samples = int(5.0 * length);
        for (int j = 0; j < samples; ++j) {
            const int x = roundHalfAway(a.x() + j * sx);
            const int y = roundHalfAway(a.y() + j * sy);
            // Samples are tested one by one, so a lasso that leaves the raster still marks the
            // part within it.
            if (x >= 0 && y >= 0 && x < width && y < height)
                raster[std::size_t(y) * width + x] = 1;
        }
    }
    fillEvenOddRuns(raster, width, height, vertices);
    return raster;
}

ScalpelProjection ScalpelProjection::make(const double p[16], const double origin[3], const double ex[3],
                                          const double ey[3], const double ez[3], double left, double bottom,
                                          double width, double height)
{
    ScalpelProjection s;
    for (int r = 0; r < 4; ++r) {
        const double* row = p + 4 * r;
        // The origin is a point and takes the matrix's translation column; the steps are
        // directions and leave it out.
        s.c0[r] = row[0] * origin[0] + row[1] * origin[1] + row[2] * origin[2] + row[3];
        s.ci[r] = row[0] * ex[0] + row[1] * ex[1] + row[2] * ex[2];
        s.cj[r] = row[0] * ey[0] + row[1] * ey[1] + row[2] * ey[2];
        s.ck[r] = row[0] * ez[0] + row[1] * ez[1] + row[2] * ez[2];
    }
    s.left = left;
    s.bottom = bottom;
    s.width = width;
    s.height = height;
    return s;
}

bool ScalpelProjection::pixelOf(int i, int j, int k, int rasterHeight, int& column, int& row) const
{
    double clip[4];
    for (int r = 0; r < 4; ++r)
        clip[r] = c0[r] + i * ci[r] + j * cj[r] + k * ck[r];
    // The negated test refuses a NaN w as well; column and row are then not written.
    if (!(clip[3] > 0.0))
        return false;
    column = roundHalfAway((clip[0] / clip[3] + 1.0) * 0.5 * width + left);
    // Clip y runs upward, raster rows downward. With bottom 0 and both heights 600, y / w = 0.5
    // lies 450 above the bottom, hence row 149; y / w = 1 gives row -1, so callers must check the
    // range.
    row = rasterHeight - roundHalfAway((clip[1] / clip[3] + 1.0) * 0.5 * height + bottom) - 1;
    return true;
}

namespace {

// One slice of the cut; everything it reads is its own copy, so the compiler keeps it in
// registers across the voxel stores.
std::int64_t cutSlice(std::uint8_t* slice, int k, int width, int height, const ScalpelProjection projection,
                      const std::uint8_t* raster, int rasterWidth, int rasterHeight, bool deleteInside)
{
    std::int64_t cleared = 0;
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i) {
            std::uint8_t& voxel = slice[std::int64_t(j) * width + i];
            if (!voxel)
                continue;
            int column, row;
            if (!projection.pixelOf(i, j, k, rasterHeight, column, row))
                continue;
            if (column < 0 || row < 0 || column >= rasterWidth || row >= rasterHeight)
                continue;
            const bool inside = raster[std::size_t(row) * rasterWidth + column] != 0;
            if (inside == deleteInside) {
                voxel = 0;
                ++cleared;
            }
        }
    return cleared;
}

} // namespace

std::int64_t cutMaskByLasso(std::uint8_t* voxels, const int dims[3], const ScalpelProjection& projection,
                            const std::vector<std::uint8_t>& raster, int rasterWidth, int rasterHeight,
                            bool deleteInside)
{
    if (!voxels || dims[0] < 1 || dims[1] < 1 || dims[2] < 1 || rasterWidth < 1 || rasterHeight < 1 ||
        raster.size() != std::size_t(rasterWidth) * std::size_t(rasterHeight))
        return 0;
    const int nx = dims[0], ny = dims[1];
    const std::uint8_t* pixels = raster.data();
    // Slice by slice, taken by the calling thread (the view's, on the lasso's release) and by
    // helpers as they come.
    return OrderedParallel::reduceSharedRanges(
        dims[2], 1, std::int64_t(0),
        [&](std::int64_t k, std::int64_t) {
            // The 64-bit k keeps the slice offset from overflowing int. Each call writes its own
            // slice only, so the threads need no lock and their counts are simply added.
            return cutSlice(voxels + k * nx * ny, int(k), nx, ny, projection, pixels, rasterWidth,
                            rasterHeight, deleteInside);
        },
        std::plus<std::int64_t>());
}
