/*
 * Turns the two image points kept by the base class into a length in millimetres and paints the
 * segment with its label. Placing, dragging and clearing are left to the base class, whose state
 * flags decide here which dots are drawn. The length comes from the stored image points and the
 * pixel spacing, whereas painting first maps those points to widget positions through the view.
 */
#include "LineDistanceTool.h"

#include "DrawToolSupport.h"
#include "SlicerView.h"

#include <QPainter>
#include <QWidget>

#include <cmath>

using namespace DrawToolSupport;

LineDistanceTool::LineDistanceTool() = default;

LineDistanceTool::~LineDistanceTool() = default;

double LineDistanceTool::CalculateDistance() const
{
    double sx = 0.0, sy = 0.0;
    if (m_points.size() < 2 || !pixelSpacing(view(), sx, sy))
        return 0.0;
    // Each axis is scaled before the root is taken, because the two spacings may differ. With 0.5
    // mm on both axes, a step of (30, 40) pixels gives 15 and 20, so 25 mm.
    const double dx = (m_points[1].x() - m_points[0].x()) * sx;
    const double dy = (m_points[1].y() - m_points[0].y()) * sy;
    return std::sqrt(dx * dx + dy * dy);
}

double LineDistanceTool::GetDistance() const
{
    return CalculateDistance();
}

QString LineDistanceTool::GetLabelText() const
{
    return QString::number(CalculateDistance(), 'f', 2) + QStringLiteral(" mm");
}

bool LineDistanceTool::paintEvent(QWidget* widget, QPaintEvent*)
{
    if (!widget || m_points.isEmpty())
        return true;
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(bluePen(2));

    const QPointF p0 = toWindow(view(), m_points[0]);
    if (m_points.size() == 1) {
        drawFirstPoint(painter, p0);
        return true;
    }

    const QPointF p1 = toWindow(view(), m_points[1]);
    painter.drawLine(p0, p1);
    if (m_complete || m_drawing || m_moving) {
        drawDot(painter, p0, 3, 1);
        drawDot(painter, p1, 3, 1);
    }
    // m_grabbedPoint is -1 while the whole segment is dragged, so the larger dot appears only for
    // a grabbed end.
    if (m_moving && m_grabbedPoint >= 0 && m_grabbedPoint < 2)
        drawDot(painter, m_grabbedPoint == 0 ? p0 : p1, 5, 2);
    const QString label = GetLabelText();
    drawCentredLabel(painter, label, labelBesideSegment(painter, label, p0, p1));
    return true;
}
