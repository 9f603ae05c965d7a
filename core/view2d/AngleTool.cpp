/*
 * Measures and paints the angle at the middle one of three image points. The points, the preview
 * point and the drag state are inherited, and this code only reads them. paintEvent() converts the
 * points to window positions on each call and draws as much as the number of placed points allows.
 * The labelled angle comes from the image points scaled by pixel spacing, while the arc follows
 * the arms as they appear in the window.
 */
#include "AngleTool.h"

#include "DrawToolSupport.h"
#include "SlicerView.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

using namespace DrawToolSupport;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kArcRadius = 30.0;

} // namespace

AngleTool::AngleTool() = default;

AngleTool::~AngleTool() = default;

double AngleTool::CalculateAngle() const
{
    double sx = 0.0, sy = 0.0;
    // The count is tested first because the three points are indexed right below.
    if (m_points.size() < 3 || !pixelSpacing(view(), sx, sy))
        return 0.0;
    // Scaling comes before the angle is taken: arms (1, 0) and (1, 1) make 45 degrees with square
    // pixels, but 63.4 when sy is twice sx.
    const double ux = (m_points[0].x() - m_points[1].x()) * sx;
    const double uy = (m_points[0].y() - m_points[1].y()) * sy;
    const double vx = (m_points[2].x() - m_points[1].x()) * sx;
    const double vy = (m_points[2].y() - m_points[1].y()) * sy;
    const double lu = std::sqrt(ux * ux + uy * uy);
    const double lv = std::sqrt(vx * vx + vy * vy);
    if (lu == 0.0 || lv == 0.0)
        return 0.0;
    // Rounding can push the quotient of parallel arms just past 1, where acos() would give NaN.
    const double c = std::clamp((ux * vx + uy * vy) / (lu * lv), -1.0, 1.0);
    return std::acos(c) * 180.0 / kPi;
}

double AngleTool::GetAngle() const
{
    return CalculateAngle();
}

QString AngleTool::GetLabelText() const
{
    return QString::number(CalculateAngle(), 'f', 1) + QStringLiteral("°");
}

void AngleTool::drawArc(QPainter& painter, const QPointF& vertex, const QPointF& first,
                        const QPointF& second) const
{
    const double a1 = std::atan2(first.y() - vertex.y(), first.x() - vertex.x()) * 180.0 / kPi;
    const double a2 = std::atan2(second.y() - vertex.y(), second.x() - vertex.x()) * 180.0 / kPi;
    // Brought into -180 to 180 so the arc takes the short way round: 170 to -170 gives -340, which
    // becomes 20.
    double span = a2 - a1;
    if (span > 180.0)
        span -= 360.0;
    else if (span < -180.0)
        span += 360.0;
    // Widget y grows downwards while the painter counts angles counter-clockwise.
    const QRectF box(vertex.x() - kArcRadius, vertex.y() - kArcRadius, 2 * kArcRadius, 2 * kArcRadius);
    // QPainter takes sixteenths of a degree. An arm pointing straight down has a1 = 90 and starts
    // at -1440, the 6 o'clock position.
    painter.drawArc(box, int(-a1 * 16), int(-span * 16));
}

bool AngleTool::paintEvent(QWidget* widget, QPaintEvent*)
{
    if (!widget || m_points.isEmpty())
        return true;
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(bluePen(2));

    const QList<QPointF> p = toWindow(view(), m_points);
    if (p.size() == 1) {
        drawFirstPoint(painter, p[0]);
        return true;
    }
    if (p.size() == 2) {
        painter.drawLine(p[0], p[1]);
        drawDot(painter, p[0], 3, 1);
        drawDot(painter, p[1], 3, 1);
        if (m_drawing && hasPreview()) {
            painter.setPen(bluePen(1));
            painter.drawLine(p[1], toWindow(view(), m_previewPoint));
        }
        return true;
    }

    painter.drawLine(p[0], p[1]);
    painter.drawLine(p[1], p[2]);
    drawDot(painter, p[0], 3, 1);
    drawDot(painter, p[2], 3, 1);
    drawDot(painter, p[1], 5, 1);
    if (m_moving && m_grabbedPoint >= 0 && m_grabbedPoint < 3)
        drawDot(painter, p[m_grabbedPoint], 5, 2);
    drawArc(painter, p[1], p[0], p[2]);
    drawCentredLabel(painter, GetLabelText(), QPointF(p[1].x() + 40, p[1].y()));
    return true;
}
