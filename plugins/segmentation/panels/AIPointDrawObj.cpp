/*
 * Gathers clicks into a positive and a negative list and sends them as one prompt when the timer
 * runs out or emitPromptNow is called. The lists and clickOrder must change together: hasPoints
 * reads clickOrder alone, and removeLastPoint uses its last entry to find the list to shorten.
 * heldPlane and heldSlice tell where the held points were clicked, and clearPoints puts both back
 * to -1.
 */
#include "AIPointDrawObj.h"

#include "view3d/MPRView.h"

#include <QMouseEvent>
#include <QPainter>

AIPointDrawObj::AIPointDrawObj(QObject* plugin)
    : AIPromptDrawObj(plugin)
{
    // Each accepted click restarts this single-shot timer, so clicks at 0, 800 and 1500 ms give
    // one prompt at about 2700 ms.
    timer.setSingleShot(true);
    timer.setInterval(kDebounceMs);
    connect(&timer, &QTimer::timeout, this, [this] {
        if (active && view && hasPoints())
            emitPromptNow();
    });
}

AIPointDrawObj::~AIPointDrawObj() = default;

void AIPointDrawObj::setActive(bool on)
{
    setActiveFlag(on);
    if (!on)
        clearPoints();
    updateView();
}

bool AIPointDrawObj::mousePressEvent(QWidget* widget, QMouseEvent* event)
{
    Q_UNUSED(widget);
    if (!active || !view)
        return true;
    const Qt::MouseButton button = event->button();
    if (button != Qt::LeftButton && button != Qt::RightButton)
        return true;
    int voxel[3];
    if (!widgetToVoxel(event->position(), true, voxel))
        return true;
    const bool isPositive = button == Qt::LeftButton;
    const int plane = viewPlane(), slice = viewSlice();
    // Points of one prompt share a slice: what was held for another slice goes out first.
    sendHeldInputIfElsewhere(plane, slice);
    int u = 0, v = 0;
    inPlane(plane, voxel, u, v);
    (isPositive ? positive : negative).append({QPointF(u, v), event->position(), slice});
    clickOrder.append(char(isPositive ? 1 : 0));
    heldPlane = plane;
    heldSlice = slice;
    updateView();
    timer.stop();
    timer.start(kDebounceMs);
    emit pointClicked(plane, u, v, slice, isPositive);
    return false;
}

bool AIPointDrawObj::mouseReleaseEvent(QWidget* widget, QMouseEvent* event)
{
    Q_UNUSED(widget);
    Q_UNUSED(event);
    return true;
}

bool AIPointDrawObj::mouseMoveEvent(QWidget* widget, QMouseEvent* event)
{
    Q_UNUSED(widget);
    Q_UNUSED(event);
    return true;
}

void AIPointDrawObj::emitPromptNow()
{
    if (!active || !view || !hasPoints())
        return;
    timer.stop();
    QList<QPointF> pos, neg;
    for (const PointRecord& record : positive)
        pos << record.voxel;
    for (const PointRecord& record : negative)
        neg << record.voxel;
    // Copied before clearPoints resets both to -1. The signal goes out last, so a slot that calls
    // back into this object finds no points and cannot send the same prompt twice.
    const int plane = heldPlane, slice = heldSlice;
    clearPoints();
    emit pointPromptReady(plane, slice, pos, neg);
}

void AIPointDrawObj::removeLastPoint()
{
    if (clickOrder.isEmpty())
        return;
    // Clicks left, right, left are stored as 1, 0, 1, so repeated calls shorten the positive, the
    // negative and again the positive list.
    const bool wasPositive = clickOrder.back() != 0;
    clickOrder.chop(1);
    QList<PointRecord>& list = wasPositive ? positive : negative;
    if (!list.isEmpty())
        list.removeLast();
    timer.stop();
    updateView();
}

void AIPointDrawObj::clearPoints()
{
    timer.stop();
    positive.clear();
    negative.clear();
    clickOrder.clear();
    heldPlane = heldSlice = -1;
    updateView();
}

bool AIPointDrawObj::paintEvent(QWidget* widget, QPaintEvent* event)
{
    Q_UNUSED(event);
    if (!active || !view || !widget || !hasPoints())
        return true;
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto draw = [&painter](const QList<PointRecord>& list, const QColor& pen, const QColor& fill) {
        painter.setPen(QPen(pen, 1.5));
        painter.setBrush(fill);
        for (const PointRecord& record : list)
            painter.drawEllipse(record.widget, 6.0, 6.0);
    };
    // Negative markers are painted first, so a positive one lies on top where they overlap.
    draw(negative, QColor(180, 30, 30), QColor(220, 60, 60, 200));
    draw(positive, QColor(0, 160, 40), QColor(0, 200, 80, 200));
    return true;
}
