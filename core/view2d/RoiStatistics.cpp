#include "RoiStatistics.h"

#include "data/DBDataset.h"
#include "data/PixelBufferLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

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

} // namespace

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
