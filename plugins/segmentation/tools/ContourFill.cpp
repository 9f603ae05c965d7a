/*
 * Turns a closed polygon into a filled byte raster and carries that raster over into the voxels of
 * a slice. The outline has to be plotted before the fill, because its pixels split each row into
 * the runs that are decided by a single inside test. The raster is then looked up from the slice's
 * side, sample by sample, so its width and height must be the ones it was made with.
 */
#include "ContourFill.h"

#include "data/OrderedParallel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Counts the edges crossed to the right of (x, y); an odd count means inside. For the square (0,
// 0) to (4, 4) and the point (1, 2), only the edge at x = 4 lies to the right, so the result is
// true. An empty list gives false.
template <typename Point>
bool evenOddContains(const std::vector<Point>& points, double x, double y)
{
    bool inside = false;
    const std::size_t n = points.size();
    for (std::size_t k = 0; k < n; ++k) {
        const Point& a = points[k];
        const Point& b = points[(k + 1) % n];
        // Each edge excludes its lower y and includes its upper one, so an outline passing through
        // a vertex at this y is counted once there. Horizontal edges never pass, which keeps the
        // division below from dividing by zero.
        if ((y > a.y() && y <= b.y()) || (y <= a.y() && y > b.y())) {
            const double crossing = double(b.x() - a.x()) * (y - a.y()) / double(b.y() - a.y()) + a.x();
            if (x < crossing)
                inside = !inside;
        }
    }
    return inside;
}

// Runs between outline pixels (raster value 1): one inside test at the start of each run fills
// or skips it.
template <typename Point>
void fillRuns(std::vector<std::uint8_t>& raster, int width, int height, const std::vector<Point>& points)
{
    std::uint8_t* const pixels = raster.data();
    // Each row writes its own pixels alone and the points are only read, so the bands need no
    // locking.
    OrderedParallel::runSharedRanges(
        height, 8, [pixels, width, &points](std::int64_t first, std::int64_t end) {
            for (int y = int(first); y < int(end); ++y) {
                std::uint8_t* row = pixels + std::size_t(y) * width;
                int x = 0;
                while (x < width) {
                    if (row[x]) {
                        ++x;
                        continue;
                    }
                    const bool inside = evenOddContains(points, x, y);
                    for (; x < width && !row[x]; ++x)
                        if (inside)
                            row[x] = 2; // filled, not outline: the run continues over it
                }
            }
        });
    // Has to wait until all bands are done: it turns the fill mark 2 into 1, so that outline and
    // inside look alike to the caller.
    for (std::uint8_t& pixel : raster)
        pixel = pixel ? 1 : 0;
}

} // namespace

bool contourContains(const std::vector<QPoint>& points, double x, double y)
{
    return evenOddContains(points, x, y);
}

bool contourContains(const std::vector<QPointF>& points, double x, double y)
{
    return evenOddContains(points, x, y);
}

void fillEvenOddRuns(std::vector<std::uint8_t>& raster, int width, int height, const std::vector<QPointF>& points)
{
    // The size check keeps the row arithmetic within the buffer.
    if (width > 0 && height > 0 && raster.size() == std::size_t(width) * std::size_t(height))
        fillRuns(raster, width, height, points);
}

std::vector<std::uint8_t> rasterizeContour(const std::vector<QPoint>& points, int width, int height)
{
    std::vector<std::uint8_t> raster;
    // The empty raster returned here fails the size check in fillContourIntoMask, so a contour of
    // fewer than three points changes no voxel.
    if (width < 1 || height < 1 || points.size() < 3)
        return raster;
    raster.assign(std::size_t(width) * height, 0);
    const auto plot = [&](int x, int y) {
        if (x >= 0 && y >= 0 && x < width && y < height)
            raster[std::size_t(y) * width + x] = 1;
    };
    const std::size_t n = points.size();
    for (std::size_t k = 0; k < n; ++k) {
        const QPoint& a = points[k];
        const QPoint& b = points[(k + 1) % n];
        plot(a.x(), a.y());
        const int dx = b.x() - a.x(), dy = b.y() - a.y();
        // Stepping along the longer axis moves at most one pixel each way, which leaves no gaps.
        // From (0, 0) to (4, 2) there are 4 steps and y runs 0, 0, 1, 1, 2. Repeated points give 0
        // steps, and the guard below then avoids dividing by zero.
        const int steps = std::max(std::abs(dx), std::abs(dy));
        for (int s = 0; s <= steps && steps > 0; ++s)
            plot(int(a.x() + double(dx) * s / steps), int(a.y() + double(dy) * s / steps));
    }
    fillRuns(raster, width, height, points);
    return raster;
}

int fillContourIntoMask(const MprVoxelMap& map, const std::vector<std::uint8_t>& raster, int width,
                        int height, std::uint8_t* voxels, std::uint8_t value,
                        std::vector<std::int32_t>* indices, std::vector<std::uint8_t>* oldValues)
{
    if (!voxels || !map.isValid() || raster.size() != std::size_t(width) * std::size_t(height) || width < 1 ||
        height < 1)
        return 0;
    int changed = 0;
    int voxel[3];
    for (int l = 0; l < 2 * map.height; ++l) {
        const double v = l * 0.5;
        for (int k = 0; k < 2 * map.width; ++k) {
            const double u = k * 0.5;
            double x, y;
            map.imageToWindow(u, v, x, y);
            // Floor, unlike a cast, keeps positions left of or above the raster negative: -0.6
            // becomes -1 and is rejected. The range is tested on the doubles, before they turn
            // into indices.
            const double px = std::floor(x + 0.5), py = std::floor(y + 0.5);
            if (px < 0 || py < 0 || px >= width || py >= height || !raster[std::size_t(py) * width + std::size_t(px)])
                continue;
            map.toVoxel(u, v, voxel);
            if (!map.inside(voxel))
                continue;
            const auto offset = map.offset(voxel);
            std::uint8_t& at = voxels[offset];
            // Several samples can fall into one voxel; after the first write the value matches, so
            // the voxel is counted and recorded once.
            if (at != value) {
                // Both lists or neither: entry n of one belongs to entry n of the other.
                if (indices && oldValues) {
                    indices->push_back(std::int32_t(offset));
                    oldValues->push_back(at);
                }
                at = value;
                ++changed;
            }
        }
    }
    return changed;
}
