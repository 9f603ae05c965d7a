#include "AngleTool.h"

#include "DrawToolSupport.h"
#include "SlicerView.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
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

AngleTool::~AngleTool()
{
    disposeMenu(m_contextMenu);
}

void AngleTool::SetSlicerView(SlicerView* view)
{
    ImageDrawObj::SetSlicerView(view);
    m_view = view;
}

void AngleTool::Reset()
{
    m_points.clear();
    m_pointsAtPress.clear();
    m_previewPoint = QPointF(0, 0);
    m_drawing = false;
    m_complete = false;
    m_moving = false;
    m_grabbedPoint = -1;
}

double AngleTool::CalculateAngle() const
{
    double sx = 0.0, sy = 0.0;
    if (m_points.size() < 3 || !pixelSpacing(view(), sx, sy))
        return 0.0;
    const double ux = (m_points[0].x() - m_points[1].x()) * sx;
    const double uy = (m_points[0].y() - m_points[1].y()) * sy;
    const double vx = (m_points[2].x() - m_points[1].x()) * sx;
    const double vy = (m_points[2].y() - m_points[1].y()) * sy;
    const double lu = std::sqrt(ux * ux + uy * uy);
    const double lv = std::sqrt(vx * vx + vy * vy);
    if (lu == 0.0 || lv == 0.0)
        return 0.0;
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

std::optional<int> AngleTool::hitTest(const QPointF& window) const
{
    QList<QPointF> onScreen;
    for (const QPointF& p : m_points)
        onScreen.append(toWindow(view(), p));
    for (int i = 0; i < onScreen.size(); ++i)
        if (distance(window, onScreen[i]) < kHitDistance)
            return i;
    if (onScreen.size() >= 2 && distanceToSegment(window, onScreen[0], onScreen[1]) < kHitDistance)
        return -1;
    if (onScreen.size() >= 3 && distanceToSegment(window, onScreen[1], onScreen[2]) < kHitDistance)
        return -1;
    return std::nullopt;
}

bool AngleTool::mousePressEvent(QWidget* widget, QMouseEvent* event)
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

    if (m_points.size() >= 3) {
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
    if (m_points.size() == 2) {
        m_points.append(image);
        m_drawing = false;
        m_complete = true;
        Q_EMIT annotationPicked();
        return false;
    }
    if (m_points.size() == 1) {
        m_points.append(image);
        m_previewPoint = image;
        return false;
    }
    m_points.clear();
    m_points.append(image);
    m_previewPoint = image;
    m_drawing = true;
    Q_EMIT annotationStarted();
    return false;
}

bool AngleTool::mouseReleaseEvent(QWidget* widget, QMouseEvent* event)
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
        if (distance(image, m_points.constLast()) < kClickDistance)
            return true;
        m_points.append(image);
        if (m_points.size() == 2) {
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

bool AngleTool::mouseMoveEvent(QWidget* widget, QMouseEvent* event)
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
        if (m_points.size() == 1 || m_points.size() == 2)
            m_previewPoint = toImage(view(), pos);
        if (widget)
            widget->update();
        return false;
    }
    return true;
}

bool AngleTool::keyPressEvent(QWidget* widget, QKeyEvent* event)
{
    if (!event || event->key() != Qt::Key_Escape)
        return true;
    Reset();
    if (widget)
        widget->update();
    return false;
}

void AngleTool::drawArc(QPainter& painter, const QPointF& vertex, const QPointF& first,
                        const QPointF& second) const
{
    const double a1 = std::atan2(first.y() - vertex.y(), first.x() - vertex.x()) * 180.0 / kPi;
    const double a2 = std::atan2(second.y() - vertex.y(), second.x() - vertex.x()) * 180.0 / kPi;
    double span = a2 - a1;
    if (span > 180.0)
        span -= 360.0;
    else if (span < -180.0)
        span += 360.0;
    // Widget y grows downwards while the painter counts angles counter-clockwise.
    const QRectF box(vertex.x() - kArcRadius, vertex.y() - kArcRadius, 2 * kArcRadius, 2 * kArcRadius);
    painter.drawArc(box, int(-a1 * 16), int(-span * 16));
}

bool AngleTool::paintEvent(QWidget* widget, QPaintEvent*)
{
    if (!widget || m_points.isEmpty())
        return true;
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(bluePen(2));

    QList<QPointF> p;
    for (const QPointF& point : m_points)
        p.append(toWindow(view(), point));
    const bool hasPreview = view() || m_previewPoint != QPointF(0, 0);
    const QPointF preview = toWindow(view(), m_previewPoint);

    if (p.size() == 1) {
        drawDot(painter, p[0], 3, 1);
        if (m_drawing && hasPreview) {
            painter.setPen(bluePen(1));
            painter.drawLine(p[0], preview);
            drawDot(painter, preview, 3, 1);
        }
        return true;
    }
    if (p.size() == 2) {
        painter.drawLine(p[0], p[1]);
        drawDot(painter, p[0], 3, 1);
        drawDot(painter, p[1], 3, 1);
        if (m_drawing && hasPreview) {
            painter.setPen(bluePen(1));
            painter.drawLine(p[1], preview);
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
