/*
 * Collects the points of a measurement and lets the finished figure be dragged or deleted. Points
 * are appended in image coordinates until requiredPoints() is reached; m_drawing holds from the
 * first point to the last, then m_complete takes over and a left press grabs the figure instead of
 * adding to it. A drag spans three handlers: press stores the position and a copy of the points,
 * move works from that copy, and release drops it. Subclasses read the same members when they
 * paint.
 */
#include "PointMeasureTool.h"

#include "DrawToolSupport.h"
#include "SlicerView.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

using namespace DrawToolSupport;

PointMeasureTool::PointMeasureTool() = default;

PointMeasureTool::~PointMeasureTool()
{
    // The menu lives on the view widget, not on the tool, so it would not go away with the tool by
    // itself.
    disposeMenu(m_contextMenu);
}

void PointMeasureTool::SetSlicerView(SlicerView* view)
{
    ImageDrawObj::SetSlicerView(view);
    m_view = view;
}

void PointMeasureTool::Reset()
{
    m_points.clear();
    m_pointsAtPress.clear();
    m_previewPoint = QPointF(0, 0);
    m_drawing = false;
    m_complete = false;
    m_moving = false;
    m_grabbedPoint = -1;
}

std::optional<int> PointMeasureTool::hitTest(const QPointF& window) const
{
    // The figure is tested as an open line: no segment joins the last point back to the first.
    return hitPolyline(window, toWindow(view(), m_points), false);
}

bool PointMeasureTool::mousePressEvent(QWidget* widget, QMouseEvent* event)
{
    if (!event)
        return true;
    const QPointF pos = event->position();
    if (event->button() == Qt::RightButton) {
        if (m_points.isEmpty() || !view() || !widget || !hitTest(pos))
            return true;
        runDeleteMenu(this, widget, m_contextMenu, m_deleteAction, event->globalPosition().toPoint());
        return false; // the tool may be gone now
    }
    if (event->button() != Qt::LeftButton)
        return true;

    if (m_points.size() >= requiredPoints()) {
        const std::optional<int> hit = hitTest(pos);
        // A miss is passed on unconsumed, and a finished measurement is not restarted by a press
        // elsewhere.
        if (!hit)
            return true;
        m_moving = true;
        m_grabbedPoint = *hit;
        m_pressX = pos.x();
        m_pressY = pos.y();
        // Moves are applied to this copy with the full offset since the press, so rounding does
        // not build up from one mouse move to the next.
        m_pointsAtPress = m_points;
        return false;
    }

    const QPointF image = toImage(view(), pos);
    if (widget)
        widget->update();
    // With two required points, the first press finds 0 points and falls through to the start
    // below, and the second finds 1 and completes here. The flags are set before the signal so
    // that a receiver sees a finished measurement.
    if (m_points.size() == requiredPoints() - 1) {
        m_points.append(image);
        m_drawing = false;
        m_complete = true;
        Q_EMIT annotationPicked();
        return false;
    }
    // Reached only when more than two points are required, for the points between the first and
    // the last.
    if (!m_points.isEmpty()) {
        m_points.append(image);
        m_previewPoint = image;
        return false;
    }
    m_points.append(image);
    m_previewPoint = image;
    m_drawing = true;
    Q_EMIT annotationStarted();
    return false;
}

bool PointMeasureTool::mouseReleaseEvent(QWidget* widget, QMouseEvent* event)
{
    if (!event || event->button() != Qt::LeftButton)
        return true;
    if (m_moving) {
        m_moving = false;
        m_grabbedPoint = -1;
        m_pointsAtPress.clear();
        if (widget)
            widget->update();
        return false;
    }
    // After the press that placed the last point m_drawing is already false, so the matching
    // release adds nothing.
    if (m_drawing && !m_points.isEmpty()) {
        const QPointF image = toImage(view(), event->position());
        if (widget)
            widget->update();
        // A click: the next point is placed by the next press.
        if (distance(image, m_points.constLast()) < kClickDistance)
            return true;
        // The button was released away from the last point, so this was a drag and the release
        // itself places the next point. If it is the last one, the measurement completes just as
        // it does on a press.
        m_points.append(image);
        if (m_points.size() < requiredPoints()) {
            m_previewPoint = image;
            return false;
        }
        m_drawing = false;
        m_complete = true;
        Q_EMIT annotationPicked();
        return false;
    }
    return true;
}

bool PointMeasureTool::mouseMoveEvent(QWidget* widget, QMouseEvent* event)
{
    if (!event)
        return true;
    const QPointF pos = event->position();
    if (m_moving) {
        // The offset is in widget pixels and counts from the press, not from the previous move.
        dragPoints(view(), m_points, m_pointsAtPress, m_grabbedPoint, QPointF(pos.x() - m_pressX, pos.y() - m_pressY));
        if (widget)
            widget->update();
        return false;
    }
    if (m_drawing) {
        if (!m_points.isEmpty() && m_points.size() < requiredPoints())
            m_previewPoint = toImage(view(), pos);
        if (widget)
            widget->update();
        return false;
    }
    return true;
}

bool PointMeasureTool::keyPressEvent(QWidget* widget, QKeyEvent* event)
{
    if (!event || event->key() != Qt::Key_Escape)
        return true;
    Reset();
    if (widget)
        widget->update();
    return false;
}

void PointMeasureTool::drawFirstPoint(QPainter& painter, const QPointF& first) const
{
    drawDot(painter, first, 3, 1);
    if (m_drawing && hasPreview()) {
        const QPointF preview = toWindow(view(), m_previewPoint);
        // This pen is not restored here, so a caller that goes on drawing has to set its own.
        painter.setPen(bluePen(1));
        painter.drawLine(first, preview);
        drawDot(painter, preview, 3, 1);
    }
}
