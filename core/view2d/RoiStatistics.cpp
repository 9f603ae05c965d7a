#include "RoiStatistics.h"

#include "data/DBDataset.h"
#include "data/PixelBufferLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// Cuts bounds (widened to whole pixels) to a width × height grid; false when nothing is left.
bool pixelRange(int width, int height, const QRectF& bounds, int& x0, int& x1, int& y0, int& y1)
{
    const double left = std::floor(bounds.left());
    const double top = std::floor(bounds.top());
    const double right = std::ceil(bounds.right());
    const double bottom = std::ceil(bounds.bottom());
    if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom))
        return false;
    // Bounds far outside the image are cut in double first, so the int conversion never overflows.
    const double x0d = std::max(0.0, left);
    const double x1d = std::min(right, double(width) - 1.0);
    const double y0d = std::max(0.0, top);
    const double y1d = std::min(bottom, double(height) - 1.0);
    if (x0d >= width || x1d < 0.0 || y0d >= height || y1d < 0.0 || x1d < x0d || y1d < y0d)
        return false;
    x0 = int(x0d), x1 = int(x1d), y0 = int(y0d), y1 = int(y1d);
    return true;
}

// The inside flags isPointInPolygon gives the pixels (x, y) of columns x0 .. x1 and rows y0 .. y1,
// found row by row. An edge flips a pixel of a row it crosses when the pixel lies at or left of
// both the edge's larger x and its crossing (a vertical edge: at or left of its x), that is at or
// left of the smaller of the two; a pixel is inside when an odd number of the row's thresholds
// lie at or right of it. The thresholds come from the very expressions isPointInPolygon
// evaluates, so every decision is the same.
std::vector<std::uint8_t> polygonRows(const QList<QPointF>& vertices, int x0, int x1, int y0, int y1)
{
    const std::size_t width = std::size_t(x1 - x0) + 1;
    std::vector<std::uint8_t> inside(width * (std::size_t(y1 - y0) + 1), 0);
    const qsizetype n = vertices.size();
    if (n < 3)
        return inside;
    std::vector<double> thresholds;
    for (int y = y0; y <= y1; ++y) {
        const double py = y;
        thresholds.clear();
        for (qsizetype i = 0; i < n; ++i) {
            const QPointF& a = vertices[i];
            const QPointF& b = vertices[(i + 1) % n];
            if (!(py > std::min(a.y(), b.y()) && py <= std::max(a.y(), b.y()) && a.y() != b.y()))
                continue;
            const double right = std::max(a.x(), b.x());
            if (std::isnan(right))
                continue;
            if (a.x() == b.x()) {
                thresholds.push_back(right);
                continue;
            }
            const double crossing = (b.x() - a.x()) * (py - a.y()) / (b.y() - a.y()) + a.x();
            if (!std::isnan(crossing)) // nothing lies at or left of NaN
                thresholds.push_back(std::min(right, crossing));
        }
        std::sort(thresholds.begin(), thresholds.end());
        std::uint8_t* out = inside.data() + std::size_t(y - y0) * width;
        std::size_t left = 0; // thresholds strictly left of the pixel
        for (int x = x0; x <= x1; ++x) {
            while (left < thresholds.size() && thresholds[left] < double(x))
                ++left;
            out[x - x0] = std::uint8_t((thresholds.size() - left) & 1U);
        }
    }
    return inside;
}

} // namespace

RoiStatistics RoiStatistics::computePolygon(DBDataset* image, const QList<QPointF>& vertices)
{
    if (!image || vertices.isEmpty())
        return {};
    double left = vertices[0].x(), right = left, top = vertices[0].y(), bottom = top;
    for (const QPointF& v : vertices) {
        left = std::min(left, v.x());
        right = std::max(right, v.x());
        top = std::min(top, v.y());
        bottom = std::max(bottom, v.y());
    }
    const QRectF bounds(QPointF(left, top), QPointF(right, bottom));
    // The window the statistics read; outside it they ask for nothing.
    int x0, x1, y0, y1;
    if (!pixelRange(image->dimx(), image->dimy(), bounds, x0, x1, y0, y1))
        return {};
    const std::vector<std::uint8_t> inside = polygonRows(vertices, x0, x1, y0, y1);
    const std::size_t width = std::size_t(x1 - x0) + 1;
    return compute(image, bounds, [&](int x, int y) {
        return x >= x0 && x <= x1 && y >= y0 && y <= y1 &&
               inside[std::size_t(y - y0) * width + std::size_t(x - x0)] != 0;
    });
}

RoiStatistics RoiStatistics::compute(DBDataset* image, const QRectF& bounds,
                                     const std::function<bool(int x, int y)>& contains)
{
    if (!image)
        return {};
    const char* data = image->GetPointer();
    const PixelBufferLayout& layout = image->GetBufferLayout();
    int x0, x1, y0, y1;
    if (!data || !layout.isValid() || !pixelRange(image->dimx(), image->dimy(), bounds, x0, x1, y0, y1) ||
        x1 >= layout.columns || y1 >= layout.rows)
        return {};
    auto valueAt = [&](int x, int y) -> std::int64_t {
        const std::size_t pixel = std::size_t(y) * std::size_t(layout.columns) + std::size_t(x);
        if (!layout.isColour())
            return layout.sampleAt(data, pixel);
        const std::int64_t r = layout.sampleAt(data, pixel * 3);
        const std::int64_t g = layout.sampleAt(data, pixel * 3 + 1);
        const std::int64_t b = layout.sampleAt(data, pixel * 3 + 2);
        return std::llround(0.299 * double(r) + 0.587 * double(g) + 0.114 * double(b));
    };
    return compute(image->dimx(), image->dimy(), valueAt, bounds, contains);
}

RoiStatistics RoiStatistics::compute(int width, int height, const std::function<std::int64_t(int x, int y)>& valueAt,
                                     const QRectF& bounds, const std::function<bool(int x, int y)>& contains)
{
    RoiStatistics result;
    int x0, x1, y0, y1;
    if (!valueAt || !contains || !pixelRange(width, height, bounds, x0, x1, y0, y1))
        return result;

    result.minimum = std::numeric_limits<double>::max();
    result.maximum = -std::numeric_limits<double>::max();
    // Two scans (sum first, deviation from the mean second), so nothing of the size of the
    // region is held.
    std::int64_t sum = 0;
    long long count = 0;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            if (!contains(x, y))
                continue;
            const std::int64_t v = valueAt(x, y);
            result.minimum = std::min(result.minimum, double(v));
            result.maximum = std::max(result.maximum, double(v));
            sum += v;
            ++count;
        }
    }
    result.count = count;
    if (count == 0)
        return result;
    result.mean = double(sum) / double(count);
    double squares = 0.0;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            if (!contains(x, y))
                continue;
            const double d = double(valueAt(x, y)) - result.mean;
            squares += d * d;
        }
    }
    result.standardDeviation = std::sqrt(squares / double(count));
    return result;
}

bool isPointInPolygon(const QPointF& point, const QList<QPointF>& vertices)
{
    const qsizetype n = vertices.size();
    if (n < 3)
        return false;
    bool inside = false;
    for (qsizetype i = 0; i < n; ++i) {
        const QPointF& a = vertices[i];
        const QPointF& b = vertices[(i + 1) % n];
        if (point.y() > std::min(a.y(), b.y()) && point.y() <= std::max(a.y(), b.y()) &&
            point.x() <= std::max(a.x(), b.x()) && a.y() != b.y()) {
            if (a.x() == b.x() ||
                point.x() <= (b.x() - a.x()) * (point.y() - a.y()) / (b.y() - a.y()) + a.x())
                inside = !inside;
        }
    }
    return inside;
}
