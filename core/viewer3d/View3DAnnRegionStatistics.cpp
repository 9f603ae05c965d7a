/*
 * Turns a region given in image pixel positions into four lines of text: area, mean, standard
 * deviation and perimeter. The circle, rectangle and polygon functions each work out area and
 * perimeter from the geometry and pixel spacing, and hand a bounding box plus a membership test to
 * appendStatistics for the two middle lines. Polygon membership is computed ahead for whole rows,
 * with pointInPoly2 as the rule it must match. The pixel count functions apply the same membership
 * to a grid without an image. Nothing is kept between calls.
 */
#include "viewer3d/View3DAnnRegionStatistics.h"

#include "data/Image2D.h"
#include "view2d/RoiStatistics.h"

#include <QRectF>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace {

using Contains = std::function<bool(int, int)>;

// The two points are the ends of a diameter: (10, 20) and (16, 28) give centre (13, 24) and radius
// hypot(6, 8) / 2 = 5. A pixel counts when its integer position is at most r from the centre,
// border included.
struct Circle
{
    double cx, cy, r;
    Circle(double x1, double y1, double x2, double y2)
        : cx((x1 + x2) / 2.0), cy((y1 + y2) / 2.0), r(std::hypot(x2 - x1, y2 - y1) / 2.0)
    {
    }
    QRectF bounds() const { return QRectF(QPointF(cx - r, cy - r), QPointF(cx + r, cy + r)); }
    Contains contains() const
    {
        return [c = *this](int col, int row) { return std::hypot(col - c.cx, row - c.cy) <= c.r; };
    }
};

// Bounds are rounded outwards first. In a 512 wide image a right edge of 511.0 still fits, while
// 511.2 rounds up to 512 and leaves; on the left, -0.3 rounds down to -1 and leaves.
bool leavesImage(const QRectF& bounds, int width, int height)
{
    return int(std::floor(bounds.left())) < 0 || int(std::ceil(bounds.right())) >= width ||
           int(std::floor(bounds.top())) < 0 || int(std::ceil(bounds.bottom())) >= height;
}

// Mean and deviation lines of the pixels of `bounds` that `contains` admits.
void appendStatistics(QList<QString>& texts, const Image2D* image, const QRectF& bounds, int width, int height,
                      const Contains& contains)
{
    const QString mean = QStringLiteral("平均值: ");
    const QString deviation = QStringLiteral("标准差: ");
    // Each way out appends exactly two lines, so the perimeter stays the fourth text. Stars mark a
    // shape reaching beyond the slice, whose mean would cover only part of it; dashes mark that no
    // pixel was counted.
    if (image && image->pixels && leavesImage(bounds, width, height)) {
        texts << mean + QStringLiteral("***") << deviation + QStringLiteral("***");
        return;
    }
    RoiStatistics stats;
    if (image && image->pixels)
        stats = RoiStatistics::compute(
            image->width, image->height, [image](int x, int y) { return std::int64_t(image->GetPt(x, y)); }, bounds,
            contains);
    if (stats.count == 0) {
        texts << mean + QStringLiteral("--") << deviation + QStringLiteral("--");
        return;
    }
    texts << mean + QString::number(stats.mean, 'f', 1) << deviation + QString::number(stats.standardDeviation, 'f', 1);
}

// The pixels (col, row) of columns x0 .. x1 and rows y0 .. y1 that pointInPoly2 places inside
// the polygon, row by row: an edge flips a pixel exactly when the row crosses it and the pixel
// lies strictly left of the crossing, so a pixel is inside when an odd number of the row's
// crossings lie right of it. Each crossing is computed by the very expression pointInPoly2 uses,
// which keeps every decision the same while the work drops from pixels × edges to rows × edges.
class PolygonRows
{
public:
    PolygonRows(const QList<QPointF>& polygon, int x0, int x1, int y0, int y1)
        : m_x0(x0), m_x1(x1), m_y0(y0), m_y1(y1)
    {
        if (x1 < x0 || y1 < y0)
            return;
        const std::size_t width = std::size_t(x1 - x0) + 1;
        m_inside.assign(width * (std::size_t(y1 - y0) + 1), 0);
        std::vector<double> crossings;
        const qsizetype n = polygon.size();
        for (int row = y0; row <= y1; ++row) {
            const double y = row;
            crossings.clear();
            for (qsizetype i = 0, j = n - 1; i < n; j = i++) {
                const double xi = polygon[i].x(), yi = polygon[i].y();
                const double xj = polygon[j].x(), yj = polygon[j].y();
                // Each edge leaves out its lower y and includes its higher one, so a corner
                // between edges over y 2 to 5 and 5 to 9 counts once on row 5. Horizontal edges
                // never pass, so the division below has no zero divisor.
                if (!((yi < y && y <= yj) || (yj < y && y <= yi)))
                    continue;
                const double crossing = (xj - xi) * (y - yi) / (yj - yi) + xi;
                if (!std::isnan(crossing)) // no pixel lies left of it
                    crossings.push_back(crossing);
            }
            std::sort(crossings.begin(), crossings.end());
            std::uint8_t* out = m_inside.data() + std::size_t(row - y0) * width;
            std::size_t notRight = 0; // crossings at or left of the pixel
            for (int col = x0; col <= x1; ++col) {
                // Since the crossings are sorted, notRight only grows along the row. With
                // crossings 2.5 and 6.0, column 2 has two to its right and is outside, columns 3
                // to 5 have one and are inside, and column 6 has none and is outside.
                while (notRight < crossings.size() && !(double(col) < crossings[notRight]))
                    ++notRight;
                out[col - x0] = std::uint8_t((crossings.size() - notRight) & 1U);
            }
        }
    }

    // The rows over the pixels the statistics read: from the floor to the ceiling of the bounds,
    // cut to a width × height grid (bounds already known to be finite and near the grid).
    static PolygonRows over(const QList<QPointF>& polygon, const QRectF& bounds, int width, int height)
    {
        return PolygonRows(polygon, std::max(0, int(std::floor(bounds.left()))),
                           std::min(width - 1, int(std::ceil(bounds.right()))),
                           std::max(0, int(std::floor(bounds.top()))),
                           std::min(height - 1, int(std::ceil(bounds.bottom()))));
    }

    bool contains(int col, int row) const
    {
        if (col < m_x0 || col > m_x1 || row < m_y0 || row > m_y1 || m_inside.empty())
            return false;
        return m_inside[std::size_t(row - m_y0) * (std::size_t(m_x1 - m_x0) + 1) + std::size_t(col - m_x0)] != 0;
    }

private:
    int m_x0, m_x1, m_y0, m_y1;
    std::vector<std::uint8_t> m_inside;
};

QRectF boundsOf(const QList<QPointF>& polygon)
{
    if (polygon.isEmpty())
        return {};
    double left = polygon.first().x(), right = left, top = polygon.first().y(), bottom = top;
    for (const QPointF& p : polygon) {
        left = std::min(left, p.x());
        right = std::max(right, p.x());
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

QString areaText(double area)
{
    return QStringLiteral("面积:") + QString::number(area, 'f', 2) + QStringLiteral(" mm^2");
}

QString perimeterText(double perimeter)
{
    return QStringLiteral("周长:") + QString::number(perimeter, 'f', 2) + QStringLiteral(" mm");
}

} // namespace

namespace RegionStatistics {

QList<QString> circleTexts(const Image2D* image, double sx, double sy, int width, int height, double x1, double y1,
                           double x2, double y2)
{
    const Circle circle(x1, y1, x2, y2);
    // Spacing is applied per axis, so unequal spacing gives an ellipse: radius 5 at 0.5 × 0.5
    // gives 6.25 × kPi.
    QList<QString> texts{areaText(circle.r * kPi * sx * circle.r * sy)};
    appendStatistics(texts, image, circle.bounds(), width, height, circle.contains());
    // Semi-axes r·sx and r·sy (Ramanujan's approximation; exact for a circle).
    const double a = circle.r * sx;
    const double b = circle.r * sy;
    const double perimeter = a == b ? 2.0 * a * kPi : kPi * (3.0 * (a + b) - std::sqrt((3.0 * a + b) * (a + 3.0 * b)));
    texts << perimeterText(perimeter);
    return texts;
}

QList<QString> rectangleTexts(const Image2D* image, double sx, double sy, int width, int height, double x1, double y1,
                              double x2, double y2)
{
    // Corner order does not matter. (10, 10) and (30, 20) at 0.5 mm spacing give 10 × 5 = 50.00
    // mm^2 and a perimeter of 2 × (10 + 5) = 30.00 mm.
    const double dx = std::fabs(x1 - x2);
    const double dy = std::fabs(y1 - y2);
    QList<QString> texts{areaText((dx * sx) * (dy * sy))};
    const QRectF bounds(QPointF(std::min(x1, x2), std::min(y1, y2)), QPointF(std::max(x1, x2), std::max(y1, y2)));
    appendStatistics(texts, image, bounds, width, height, [](int, int) { return true; });
    texts << perimeterText(2.0 * (dx * sx + dy * sy));
    return texts;
}

QList<QString> polygonTexts(const Image2D* image, double sx, double sy, int width, int height,
                            const QList<QPointF>& polygon)
{
    double twiceArea = 0.0;
    double perimeter = 0.0;
    // The shoelace sum, closed by the modulo that joins the last point to the first. Corners (0,
    // 0), (4, 0), (4, 3), (0, 3) sum to 24; halved and multiplied by 0.5 × 0.5 spacing, that is
    // 3.00 mm^2. The sign depends on the drawing direction, hence fabs below.
    for (qsizetype i = 0, n = polygon.size(); i < n; ++i) {
        const QPointF& a = polygon[i];
        const QPointF& b = polygon[(i + 1) % n];
        twiceArea += a.x() * b.y() - b.x() * a.y();
        perimeter += std::hypot((b.x() - a.x()) * sx, (b.y() - a.y()) * sy);
    }
    QList<QString> texts{areaText(std::fabs(twiceArea) / 2.0 * sx * sy)};
    const QRectF bounds = boundsOf(polygon);
    std::optional<PolygonRows> rows;
    // Rows are built only where appendStatistics will read pixels. A shape leaving the slice gets
    // stars without the test being called, so no table is allocated for it.
    if (image && image->pixels && !polygon.isEmpty() && !leavesImage(bounds, width, height))
        rows = PolygonRows::over(polygon, bounds, image->width, image->height);
    appendStatistics(texts, image, bounds, width, height, [&rows, &polygon](int col, int row) {
        return rows ? rows->contains(col, row) : pointInPoly2(col, row, polygon);
    });
    texts << perimeterText(perimeter);
    return texts;
}

bool pointInPoly2(double x, double y, const QList<QPointF>& polygon)
{
    bool inside = false;
    const qsizetype n = polygon.size();
    for (qsizetype i = 0, j = n - 1; i < n; j = i++) {
        const double xi = polygon[i].x(), yi = polygon[i].y();
        const double xj = polygon[j].x(), yj = polygon[j].y();
        // Even-odd rule: each edge crossed to the right of the point flips the answer. PolygonRows
        // repeats the edge condition and the crossing expression, so a change here must be made
        // there as well.
        if (((yi < y && y <= yj) || (yj < y && y <= yi)) && x < (xj - xi) * (y - yi) / (yj - yi) + xi)
            inside = !inside;
    }
    return inside;
}

long long circlePixelCount(int width, int height, double x1, double y1, double x2, double y2)
{
    const Circle circle(x1, y1, x2, y2);
    // Only the count matters, so each pixel reads as 0.
    return RoiStatistics::compute(width, height, [](int, int) { return std::int64_t(0); }, circle.bounds(),
                                  circle.contains())
        .count;
}

long long polygonPixelCount(int width, int height, const QList<QPointF>& polygon)
{
    if (polygon.isEmpty() || width < 1 || height < 1)
        return 0;
    // Far-off bounds are cut before any int conversion; the pixels read stay the same.
    const QRectF bounds = boundsOf(polygon);
    const QRectF cut(QPointF(std::max(bounds.left(), -1.0), std::max(bounds.top(), -1.0)),
                     QPointF(std::min(bounds.right(), double(width)), std::min(bounds.bottom(), double(height))));
    // Also fails for a polygon wholly beside the grid: in width 512 a left edge of 600 meets a
    // right edge cut to 512, and the count is 0.
    if (!(cut.left() <= cut.right() && cut.top() <= cut.bottom())) // also NaN
        return 0;
    const PolygonRows rows = PolygonRows::over(polygon, cut, width, height);
    return RoiStatistics::compute(
               width, height, [](int, int) { return std::int64_t(0); }, cut,
               [&rows](int col, int row) { return rows.contains(col, row); })
        .count;
}

} // namespace RegionStatistics
