/*
 * Supplies the rectangle-specific parts of a two-corner region: hit test, outline, texts and
 * cursor choice. The inherited press, release and paint handling calls these hooks, and the
 * corners stay in the base class, so nothing here keeps state of its own.
 */
#include "viewer3d/View3DAnnRectangle.h"

#include "viewer3d/View3DAnnRegionStatistics.h"

#include "view3d/MPRView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRectF>

#include <algorithm>

View3DAnnRectangle::View3DAnnRectangle() = default;

View3DAnnRectangle::~View3DAnnRectangle() = default;

bool View3DAnnRectangle::LeftButtonPress_Mpr(QMouseEvent* event)
{
    return !(event && addPointAt(event->position()));
}

bool View3DAnnRectangle::placingPressAnswer(QMouseEvent* event)
{
    return LeftButtonPress_Mpr(event);
}

void View3DAnnRectangle::ComputeGray_Imp(double sx, double sy, int width, int height, double x1, double y1,
                                         double x2, double y2)
{
    m_texts = RegionStatistics::rectangleTexts(m_mprView ? m_mprView->GetImage() : nullptr, sx, sy, width, height,
                                               x1, y1, x2, y2);
}

bool View3DAnnRectangle::outlineHit(const QPointF& mouse, const QPointF& first, const QPointF& second) const
{
    // A band 2 × 6 pixels wide around the edges; a rectangle without width or height is a band
    // around its segment.
    const QRectF box = QRectF(first, second).normalized();
    const double r = m_handleRadius;
    // QRectF::contains swaps the edges of a negative width or height, so the size checks are
    // needed. With radius 6, a box 10 pixels wide gives an inner width of -2, and its whole area
    // counts as the band.
    const QRectF inner = box.adjusted(r, r, -r, -r);
    const bool inInner = inner.width() > 0.0 && inner.height() > 0.0 && inner.contains(mouse);
    return box.adjusted(-r, -r, r, r).contains(mouse) && !inInner;
}

QPoint View3DAnnRectangle::drawShape(QPainter& painter, const QPointF& first, const QPointF& second) const
{
    const QPoint a = first.toPoint();
    const QPoint b = second.toPoint();
    if (a.x() != b.x() && a.y() != b.y())
        painter.drawRect(QRectF(QPointF(a), QPointF(b)).normalized());
    drawHandles(painter, first, second);
    return QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y()));
}

bool View3DAnnRectangle::mouseReleaseEvent(QWidget*, QMouseEvent* event)
{
    // releaseRegion takes a plain function pointer, so this lambda must stay without captures.
    return releaseRegion(event, true, [](SecondPoint outcome) -> std::optional<Qt::CursorShape> {
        return outcome == SecondPoint::Added ? Qt::ArrowCursor : Qt::CrossCursor;
    });
}

const char* View3DAnnRectangle::recordKind() const
{
    return "View3DAnnRectangle";
}
