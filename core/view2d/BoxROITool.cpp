/*
 * Turns mouse, key and paint events into one axis-aligned box in image pixels, while derived
 * classes supply the figure, outline test, area and statistics. A left press starts drawing, moves
 * stretch the box, and a long enough release fixes it in m_region; from then on a press can only
 * grab a corner or the outline. Handlers return false when they used the event and true to let it
 * travel on. Points are converted between widget and image coordinates through the bound view, so
 * the stored box belongs to the image and not to the screen.
 */
#include "BoxROITool.h"

#include "DrawToolSupport.h"
#include "SlicerView.h"

#include "data/DBDataset.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

using namespace DrawToolSupport;

BoxROITool::BoxROITool() = default;

BoxROITool::~BoxROITool()
{
    disposeMenu(m_contextMenu);
}

void BoxROITool::SetSlicerView(SlicerView* view)
{
    ImageDrawObj::SetSlicerView(view);
    m_view = view;
}

void BoxROITool::Reset()
{
    // The press position and m_regionAtPress can stay stale, because a press that sets m_moving
    // writes them first.
    m_startPoint = QPointF(0, 0);
    m_endPoint = QPointF(0, 0);
    m_region = QRectF();
    m_drawing = false;
    m_complete = false;
    m_moving = false;
    m_grabbedCorner = -1;
}

// A completed region is measured again on each call, and paintEvent calls this on each repaint, so
// regionStatistics must stay cheap enough for dragging.
QString BoxROITool::GetLabelText() const
{
    DBDataset* image = currentImage(view());
    if (!m_complete || !image)
        return QString();
    const QString area = QString::number(regionArea(), 'f', 2);
    // With several samples per pixel there is no single grey value to average, so only the area is
    // shown.
    if (image->get_spp() > 1)
        return QStringLiteral("面积: %1 mm²").arg(area);
    double mean = 0, stdDev = 0, minVal = 0, maxVal = 0;
    regionStatistics(mean, stdDev, minVal, maxVal);
    return QStringLiteral("面积: %1 mm²\n平均值: %2\n标准差: %3")
        .arg(area, QString::number(mean, 'f', 1), QString::number(stdDev, 'f', 1));
}

// Corners are tested before the outline, so a press near both resizes instead of moving.
// hitsOutline is reached only after the loop has filled all four corners.
std::optional<int> BoxROITool::hitTest(const QPointF& window) const
{
    QPointF corners[4];
    for (int k = 0; k < 4; ++k) {
        corners[k] = toWindow(view(), rectCorner(m_region, k));
        if (distance(window, corners[k]) < kHitDistance)
            return k;
    }
    if (hitsOutline(window, corners))
        return -1;
    return std::nullopt;
}

bool BoxROITool::mousePressEvent(QWidget* widget, QMouseEvent* event)
{
    if (!event)
        return true;
    const QPointF pos = event->position();
    if (event->button() == Qt::RightButton) {
        // The negation tests for an empty optional, not for the value 0, so the top-left corner
        // still counts as a hit.
        if (!m_complete || !view() || !widget || !hitTest(pos))
            return true;
        runDeleteMenu(this, widget, m_contextMenu, m_deleteAction, event->globalPosition().toPoint());
        return false; // the tool may be gone now
    }
    if (event->button() != Qt::LeftButton)
        return true;
    if (m_complete) {
        const std::optional<int> hit = hitTest(pos);
        if (!hit)
            return true;
        m_moving = true;
        m_grabbedCorner = *hit;
        m_pressX = pos.x();
        m_pressY = pos.y();
        m_regionAtPress = m_region;
        return false;
    }
    // Both points start equal, so a repaint before the first move draws an empty box and not one
    // reaching to an old end point.
    m_startPoint = m_endPoint = toImage(view(), pos);
    m_drawing = true;
    if (widget)
        widget->update();
    Q_EMIT annotationStarted();
    return false;
}

bool BoxROITool::mouseMoveEvent(QWidget* widget, QMouseEvent* event)
{
    if (!event)
        return true;
    const QPointF pos = event->position();
    if (m_moving) {
        // The offset is the whole way from the press and is applied to the box as it was then, so
        // rounding cannot build up. A press at (100, 80) with the mouse now at (112, 75) gives
        // (12, -5).
        m_region = draggedRegion(view(), m_regionAtPress, m_grabbedCorner, pos - QPointF(m_pressX, m_pressY));
        if (widget)
            widget->update();
        return false;
    }
    if (m_drawing) {
        m_endPoint = toImage(view(), pos);
        if (widget)
            widget->update();
        return false;
    }
    return true;
}

bool BoxROITool::mouseReleaseEvent(QWidget* widget, QMouseEvent* event)
{
    if (!event || event->button() != Qt::LeftButton)
        return true;
    if (m_moving) {
        m_moving = false;
        m_grabbedCorner = -1;
        if (widget)
            widget->update();
        return false;
    }
    if (m_drawing) {
        const QPointF image = toImage(view(), event->position());
        // The distance is in image pixels, so the zoom affects how far the mouse must travel. A
        // shorter drag leaves m_drawing set, and the next left press sets a new start point.
        if (distance(image, m_startPoint) < kClickDistance)
            return true;
        m_endPoint = image;
        m_drawing = false;
        m_complete = true;
        m_region = QRectF(m_startPoint, m_endPoint).normalized();
        if (widget)
            widget->update();
        Q_EMIT annotationPicked();
        return false;
    }
    return true;
}

bool BoxROITool::keyPressEvent(QWidget* widget, QKeyEvent* event)
{
    if (!event || event->key() != Qt::Key_Escape)
        return true;
    Reset();
    if (widget)
        widget->update();
    Q_EMIT annotationDelete(); // the receiver may delete the tool
    return false;
}

void BoxROITool::drawCornerDots(QPainter& painter, const QRectF& shape, double radius, double grabbedRadius) const
{
    for (int k = 0; k < 4; ++k)
        drawDot(painter, rectCorner(shape, k), radius, 1);
    // Drawn after the plain dots so the larger one lies on top; -1, a move of the whole region,
    // enlarges none.
    if (m_moving && m_grabbedCorner >= 0 && m_grabbedCorner <= 3)
        drawDot(painter, rectCorner(shape, m_grabbedCorner), grabbedRadius, 2);
}

bool BoxROITool::paintEvent(QWidget* widget, QPaintEvent*)
{
    if (!widget || !(m_drawing || m_complete || m_moving))
        return true;
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // While drawing, m_region is not yet set, so the box comes from the two points. Normalising
    // allows any drag direction: (50, 40) to (20, 60) becomes left 20, top 40, width 30, height
    // 20.
    const QRectF shape =
        (m_complete || m_moving)
            ? rectToWindow(view(), m_region)
            : QRectF(toWindow(view(), m_startPoint), toWindow(view(), m_endPoint)).normalized();
    if (m_complete || m_moving)
        painter.setPen(bluePen(2));
    else
        painter.setPen(QPen(QBrush(QColor(0, 255, 0, 128)), 2, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(Qt::NoBrush);
    drawFigure(painter, shape);
    const QString label = GetLabelText();
    if (!label.isEmpty())
        drawSideLabel(painter, label, QPointF(shape.right() + 5, shape.top()));
    return true;
}
