/*
 * Computes the area, pixel statistics, hit test and drawing of an ellipse inscribed in m_region,
 * the rectangle it shares with BoxROITool. The base class reaches this code through the virtual
 * overrides. Area and statistics work in image pixels, while hit testing and drawing work on the
 * shape already mapped to the widget.
 */
#include "EllipseROITool.h"

#include "DrawToolSupport.h"
#include "RoiStatistics.h"
#include "SlicerView.h"

#include <QPainter>

#include <cmath>

using namespace DrawToolSupport;

namespace {

constexpr double kPi = 3.14159265358979323846;

} // namespace

EllipseROITool::EllipseROITool() = default;

EllipseROITool::~EllipseROITool() = default;

double EllipseROITool::GetArea() const
{
    double sx = 0.0, sy = 0.0;
    if (!pixelSpacing(view(), sx, sy) || !hasArea())
        return 0.0;
    // Each half axis is scaled by its own spacing. A 20 by 10 pixel region at 0.5 mm gives pi * 5
    // * 2.5, about 39.3 mm².
    return kPi * (m_region.width() / 2.0 * sx) * (m_region.height() / 2.0 * sy);
}

void EllipseROITool::CalculateStatistics(double& mean, double& stdDev, double& minVal, double& maxVal) const
{
    mean = stdDev = minVal = maxVal = 0.0;
    // Must come before the membership test below, which divides by the squares of both half axes.
    if (!view() || !hasArea())
        return;
    const QPointF centre = m_region.center();
    const double a = m_region.width() / 2.0;
    const double b = m_region.height() / 2.0;
    RoiStatistics::compute(currentImage(view()), m_region,
                           [&](int x, int y) {
                               const double dx = x - centre.x();
                               const double dy = y - centre.y();
                               // With half axes 5 and 3, an offset of (3, 2) gives 0.36 + 0.44 =
                               // 0.80 and counts; (4, 2) gives 1.08 and does not.
                               return dx * dx / (a * a) + dy * dy / (b * b) <= 1.0;
                           })
        .copyTo(mean, stdDev, minVal, maxVal);
}

void EllipseROITool::GetStatistics(double& mean, double& stdDev, double& minVal, double& maxVal) const
{
    CalculateStatistics(mean, stdDev, minVal, maxVal);
}

bool EllipseROITool::hitsOutline(const QPointF& window, const QPointF (&corners)[4]) const
{
    // The point of the ellipse in the direction of the press, seen from the centre.
    const QRectF box = QRectF(corners[0], corners[3]).normalized();
    const double a = box.width() / 2.0;
    const double b = box.height() / 2.0;
    if (a <= 0.0 || b <= 0.0)
        return false;
    const QPointF centre = box.center();
    const double nx = (window.x() - centre.x()) / a;
    const double ny = (window.y() - centre.y()) / b;
    // The exact centre has no direction; atan2(0, 0) would pick the rightmost point, which a small
    // ellipse has within reach.
    if (std::sqrt(nx * nx + ny * ny) == 0.0)
        return false;
    const double theta = std::atan2(ny, nx);
    const QPointF onOutline(centre.x() + a * std::cos(theta), centre.y() + b * std::sin(theta));
    // The distance runs along the ray from the centre. With half axes 100 and 50, an offset of
    // (66, 44) maps to (60, 40), about 7.2 away, so it hits.
    return distance(window, onOutline) < kHitDistance;
}

void EllipseROITool::drawFigure(QPainter& painter, const QRectF& shape) const
{
    // Drawn first, while the caller's pen and brush are still set.
    painter.drawEllipse(shape);
    drawCornerDots(painter, shape, 3, 5);
    if (m_complete) {
        const QPointF centre = shape.center();
        drawDot(painter, centre, 3, 1);
        // This pen stays on the painter after the return.
        painter.setPen(QPen(QBrush(QColor(0, 255, 0, 128)), 1, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
        painter.drawLine(QPointF(shape.left(), centre.y()), QPointF(shape.right(), centre.y()));
        painter.drawLine(QPointF(centre.x(), shape.top()), QPointF(centre.x(), shape.bottom()));
    }
}
