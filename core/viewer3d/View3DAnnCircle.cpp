/*
 * Gives the shared region handling its circle: two window points become a centre and a radius, in
 * the same way for the hit test and for drawing, and the texts are computed from the MPR view's
 * image, or from a null image without a view.
 */
#include "viewer3d/View3DAnnCircle.h"

#include "viewer3d/View3DAnnRegionStatistics.h"

#include "view3d/MPRView.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

View3DAnnCircle::View3DAnnCircle() = default;

View3DAnnCircle::~View3DAnnCircle() = default;

bool View3DAnnCircle::LeftButtonPress_Mpr(QMouseEvent* event)
{
    return event && addPointAt(event->position());
}

bool View3DAnnCircle::placingPressAnswer(QMouseEvent* event)
{
    LeftButtonPress_Mpr(event);
    return false; // a placing press is consumed, whether or not it placed a point
}

void View3DAnnCircle::ComputeGray_Imp(double sx, double sy, int width, int height, double x1, double y1, double x2,
                                      double y2)
{
    m_texts = RegionStatistics::circleTexts(m_mprView ? m_mprView->GetImage() : nullptr, sx, sy, width, height, x1,
                                            y1, x2, y2);
}

// Tests the ring, not the disc. Points (0, 0) and (20, 0) give centre (10, 0) and radius 10, so a
// mouse at (10, 9) is 1 pixel off the outline, while one at the centre is 10 pixels off.
bool View3DAnnCircle::outlineHit(const QPointF& mouse, const QPointF& first, const QPointF& second) const
{
    const QPointF centre = (first + second) / 2.0;
    const double radius = std::hypot(second.x() - first.x(), second.y() - first.y()) / 2.0;
    return std::fabs(std::hypot(mouse.x() - centre.x(), mouse.y() - centre.y()) - radius) < m_handleRadius;
}

QPoint View3DAnnCircle::drawShape(QPainter& painter, const QPointF& first, const QPointF& second) const
{
    const QPointF centre = (first + second) / 2.0;
    const double radius = std::hypot(second.x() - first.x(), second.y() - first.y()) / 2.0;
    painter.drawEllipse(centre, radius, radius);
    drawHandles(painter, first, second);
    // Radius / √2 is the step each way at 45 degrees: centre (100, 100) with radius 50 gives (135,
    // 135) after truncation.
    return QPoint(int(centre.x() + radius / std::sqrt(2.0)), int(centre.y() + radius / std::sqrt(2.0)));
}

bool View3DAnnCircle::mouseReleaseEvent(QWidget*, QMouseEvent* event)
{
    return releaseRegion(event, false, [](SecondPoint outcome) -> std::optional<Qt::CursorShape> {
        switch (outcome) {
        case SecondPoint::OffPlane: return Qt::CrossCursor;
        case SecondPoint::TooClose: return std::nullopt;
        default: return Qt::ArrowCursor;
        }
    });
}

const char* View3DAnnCircle::recordKind() const
{
    return "View3DAnnCircle";
}
