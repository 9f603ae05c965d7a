/*
 * Turns a left-button drag on a view into one box selection. The press stores the start corner,
 * moves update the opposite one, and the release ends the drag before deciding whether
 * bboxSelected goes out. Between these events the state is the dragging flag and two corners in
 * widget pixels; voxel indices are worked out once, at release. The mouse handlers return true for
 * events they leave alone and false for those they act on.
 */
#include "AIBBoxDrawObj.h"

#include "view3d/MPRView.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cstdlib>

AIBBoxDrawObj::AIBBoxDrawObj(QObject* plugin)
    : AIPromptDrawObj(plugin)
{
}

AIBBoxDrawObj::~AIBBoxDrawObj() = default;

void AIBBoxDrawObj::setActive(bool on)
{
    setActiveFlag(on);
    if (!on)
        dragging = false;
    updateView();
}

bool AIBBoxDrawObj::mousePressEvent(QWidget* widget, QMouseEvent* event)
{
    Q_UNUSED(widget);
    if (!active || !view || event->button() != Qt::LeftButton)
        return true;
    const QPoint at = event->position().toPoint();
    startX = currentX = at.x();
    startY = currentY = at.y();
    dragging = true;
    updateView();
    return false;
}

bool AIBBoxDrawObj::mouseMoveEvent(QWidget* widget, QMouseEvent* event)
{
    Q_UNUSED(widget);
    if (!active || !dragging)
        return true;
    const QPoint at = event->position().toPoint();
    currentX = at.x();
    currentY = at.y();
    updateView();
    return false;
}

bool AIBBoxDrawObj::mouseReleaseEvent(QWidget* widget, QMouseEvent* event)
{
    Q_UNUSED(widget);
    if (!active || !dragging || event->button() != Qt::LeftButton)
        return true;
    const QPoint at = event->position().toPoint();
    currentX = at.x();
    currentY = at.y();
    dragging = false;
    updateView();
    // Both sides must reach the minimum: 40 x 9 pixels is dropped, 10 x 10 goes on. The drag has
    // already ended here, so a dropped box leaves no outline.
    if (std::abs(currentX - startX) < kMinimumSide || std::abs(currentY - startY) < kMinimumSide)
        return false;
    int a[3], b[3];
    if (!widgetToVoxel(QPointF(startX, startY), true, a) || !widgetToVoxel(QPointF(currentX, currentY), true, b))
        return false;
    const int plane = viewPlane();
    int ua = 0, va = 0, ub = 0, vb = 0;
    inPlane(plane, a, ua, va);
    inPlane(plane, b, ub, vb);
    // The corners are sorted per axis after conversion, so the drag direction does not matter:
    // (40, 70) and (12, 90) give u 12 to 40 and v 70 to 90.
    emit bboxSelected(plane, viewSlice(), std::min(ua, ub), std::min(va, vb), std::max(ua, ub), std::max(va, vb));
    return false;
}

bool AIBBoxDrawObj::paintEvent(QWidget* widget, QPaintEvent* event)
{
    Q_UNUSED(event);
    if (!active || !dragging || !widget)
        return true;
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(80, 140, 255), 2);
    pen.setStyle(Qt::DashLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(QPoint(startX, startY), QPoint(currentX, currentY)).normalized());
    return true;
}
