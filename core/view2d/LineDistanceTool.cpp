#include "LineDistanceTool.h"

#include "DrawToolSupport.h"
#include "SlicerView.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <cmath>

using namespace DrawToolSupport;

LineDistanceTool::LineDistanceTool() = default;

LineDistanceTool::~LineDistanceTool()
{
    disposeMenu(m_contextMenu);
}

void LineDistanceTool::SetSlicerView(SlicerView* view)
{
    ImageDrawObj::SetSlicerView(view);
    m_view = view;
}

void LineDistanceTool::Reset()
{
    m_points.clear();
    m_pointsAtPress.clear();
    m_previewPoint = QPointF(0, 0);
    m_drawing = false;
    m_complete = false;
    m_moving = false;
    m_grabbedPoint = -1;
}

double LineDistanceTool::CalculateDistance() const
{
    double sx = 0.0, sy = 0.0;
    if (m_points.size() < 2 || !pixelSpacing(view(), sx, sy))
        return 0.0;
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

std::optional<int> LineDistanceTool::hitTest(const QPointF& window) const
{
    QList<QPointF> onScreen;
    for (const QPointF& p : m_points)
        onScreen.append(toWindow(view(), p));
    for (int i = 0; i < onScreen.size(); ++i)
        if (distance(window, onScreen[i]) < kHitDistance)
            return i;
    if (onScreen.size() >= 2 && distanceToSegment(window, onScreen[0], onScreen[1]) < kHitDistance)
        return -1;
    return std::nullopt;
}

bool LineDistanceTool::mousePressEvent(QWidget* widget, QMouseEvent* event)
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

    if (m_points.size() >= 2) {
        const std::optional<int> hit = hitTest(pos);
        if (!hit)
            return true;
        m_moving = true;
        m_grabbedPoint = *hit;
        m_pressX = pos.x();
        m_pressY = pos.y();
        m_pointsAtPress = m_points;
        return false;
    }

    const QPointF image = toImage(view(), pos);
    if (widget)
        widget->update();
    if (m_points.size() == 1) {
        m_points.append(image);
        m_drawing = false;
        m_complete = true;
        Q_EMIT annotationPicked();
        return false;
    }
    m_points.clear();
    m_points.append(image);
    m_previewPoint = image;
    m_drawing = true;
    Q_EMIT annotationStarted();
    return false;
}

bool LineDistanceTool::mouseReleaseEvent(QWidget* widget, QMouseEvent* event)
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
    if (m_drawing && !m_points.isEmpty()) {
        const QPointF image = toImage(view(), event->position());
        if (widget)
            widget->update();
        // A click: the end is placed by the next press.
        if (distance(image, m_points.constFirst()) < kClickDistance)
            return true;
        m_points.append(image);
        m_drawing = false;
        m_complete = true;
        Q_EMIT annotationPicked();
        return false;
    }
    return true;
}

bool LineDistanceTool::mouseMoveEvent(QWidget* widget, QMouseEvent* event)
{
    if (!event)
        return true;
    const QPointF pos = event->position();
    if (m_moving) {
        const QPointF delta(pos.x() - m_pressX, pos.y() - m_pressY);
        for (int i = 0; i < m_points.size() && i < m_pointsAtPress.size(); ++i)
            if (m_grabbedPoint < 0 || m_grabbedPoint == i)
                m_points[i] = toImage(view(), toWindow(view(), m_pointsAtPress[i]) + delta);
        if (widget)
            widget->update();
        return false;
    }
    if (m_drawing) {
        if (m_points.size() == 1)
            m_previewPoint = toImage(view(), pos);
        if (widget)
            widget->update();
        return false;
    }
    return true;
}

bool LineDistanceTool::keyPressEvent(QWidget* widget, QKeyEvent* event)
{
    if (!event || event->key() != Qt::Key_Escape)
        return true;
    Reset();
    if (widget)
        widget->update();
    return false;
}

bool LineDistanceTool::paintEvent(QWidget* widget, QPaintEvent*)
{
    if (!widget || m_points.isEmpty())
        return true;
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QPen basePen = bluePen(2);
    painter.setPen(basePen);

    const QPointF p0 = toWindow(view(), m_points[0]);
    if (m_points.size() == 1) {
        drawDot(painter, p0, 3, 1);
        if (m_drawing) {
            const bool hasPreview = view() || m_previewPoint != QPointF(0, 0);
            if (hasPreview) {
                const QPointF preview = toWindow(view(), m_previewPoint);
                painter.setPen(bluePen(1));
                painter.drawLine(p0, preview);
                drawDot(painter, preview, 3, 1);
            }
        }
        return true;
    }

    const QPointF p1 = toWindow(view(), m_points[1]);
    painter.drawLine(p0, p1);
    if (m_complete || m_drawing || m_moving) {
        drawDot(painter, p0, 3, 1);
        drawDot(painter, p1, 3, 1);
    }
    if (m_moving && m_grabbedPoint >= 0 && m_grabbedPoint < 2)
        drawDot(painter, m_grabbedPoint == 0 ? p0 : p1, 5, 2);
    drawCentredLabel(painter, GetLabelText(), (p0 + p1) / 2.0);
    return true;
}
