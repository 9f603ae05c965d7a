/*
 * Draws five position ticks over the lumen view and lets the user drag the centre one. The marker
 * is stored as a fraction, and updateAxis turns it into widget coordinates from the image's
 * current placement. Press and paint refresh those coordinates, and mouse moves reuse them for the
 * hover test and to turn the mouse position back into a fraction.
 */
#include "cpr/DrawLumenViewLinePos.h"

#include "cpr/LumenView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

DrawLumenViewLinePos::DrawLumenViewLinePos(QObject* parent)
{
    setParent(parent);
}

void DrawLumenViewLinePos::SetLinePos(float pos)
{
    float low = 0.0f, high = 1.0f;
    if (m_owner)
        m_owner->GetValidLinePosRange(low, high);
    // A NaN would pass through std::clamp unchanged, because its comparisons are false, and later
    // reach the integer conversions in updateAxis.
    if (std::isnan(pos))
        pos = low;
    m_centerPos = std::clamp(pos, low, high);
}

void DrawLumenViewLinePos::updateAxis()
{
    if (!m_owner)
        return;
    // Without an image both corners stay at 0, so the axis has zero length. The mouse handlers
    // test for that before hit testing or dividing by the length.
    const QPixmap& shown = m_owner->GetShowPixmap();
    QPoint a(0, 0), b(0, 0);
    if (m_owner->GetImageCPR() && !shown.isNull()) {
        m_owner->ShowImageToWindow(QPoint(0, 0), a);
        m_owner->ShowImageToWindow(QPoint(shown.width(), shown.height()), b);
    }
    m_axisStart = m_vertical ? a.y() : a.x();
    m_axisEnd = m_vertical ? b.y() : b.x();
    const float span = float(m_axisEnd - m_axisStart);
    const int centre = int(span * m_centerPos + float(m_axisStart));
    // With the image from 100 to 620, position 0.5 and line distance 0.02, the centre is 360 and
    // the spacing 10, giving lines at 340, 350, 360, 370 and 380.
    const int spacing = int(span * m_lineDis);
    for (int k = 0; k < 5; ++k)
        m_linePos[k] = centre + (k - 2) * spacing;
}

bool DrawLumenViewLinePos::LinePositions(int out[5])
{
    if (!m_owner)
        return false;
    updateAxis();
    std::copy(m_linePos, m_linePos + 5, out);
    return true;
}

int DrawLumenViewLinePos::axisCoordinate(const QMouseEvent* event) const
{
    const QPoint p = event->position().toPoint();
    return m_vertical ? p.y() : p.x();
}

bool DrawLumenViewLinePos::mousePressEvent(QWidget*, QMouseEvent* event)
{
    // A double click sets this flag, so a press arriving before the next release is swallowed once
    // instead of grabbing the line.
    if (m_skipNextPress) {
        m_skipNextPress = false;
        return true;
    }
    if (!event || event->button() != Qt::LeftButton || !m_owner)
        return true;
    updateAxis();
    // Without an image the axis has no length: nothing to drag along.
    if (m_axisEnd == m_axisStart || std::abs(axisCoordinate(event) - m_linePos[2]) > m_hitTolerance) {
        m_dragging = false;
        return true;
    }
    m_dragging = true;
    return false;
}

bool DrawLumenViewLinePos::mouseMoveEvent(QWidget*, QMouseEvent* event)
{
    if (!m_owner || !event)
        return true;
    const int at = axisCoordinate(event);
    const bool near = m_axisEnd != m_axisStart && std::abs(at - m_linePos[2]) <= m_hitTolerance;
    m_owner->setCursor(near ? (m_vertical ? Qt::SizeVerCursor : Qt::SizeHorCursor) : Qt::ArrowCursor);
    if (!m_dragging)
        return true;
    // The image vanished during the drag: the move is still consumed, but the marker stays where
    // it was.
    if (m_axisEnd == m_axisStart)
        return false;
    float low = 0.0f, high = 1.0f;
    m_owner->GetValidLinePosRange(low, high);
    // Inverse of the mapping in updateAxis: on an axis from 100 to 620, the mouse at 412 gives 312
    // / 520 = 0.6.
    const float f = float(at - m_axisStart) / float(m_axisEnd - m_axisStart);
    m_centerPos = f > high ? high : std::max(f, low);
    Q_EMIT CenterLinePosChanged(m_centerPos, m_lineDis);
    // Painting at once, after the signal, shows what directly connected slots have changed.
    m_owner->repaint();
    return false;
}

bool DrawLumenViewLinePos::mouseReleaseEvent(QWidget*, QMouseEvent*)
{
    m_dragging = false;
    m_skipNextPress = false;
    return true;
}

bool DrawLumenViewLinePos::mouseDoubleClickEvent(QWidget*, QMouseEvent*)
{
    m_dragging = false;
    m_skipNextPress = true;
    return true;
}

bool DrawLumenViewLinePos::paintEvent(QWidget* widget, QPaintEvent*)
{
    if (!m_owner || !widget)
        return true;
    updateAxis();
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const int w = widget->width(), h = widget->height();
    for (int k = 0; k < 5; ++k) {
        // Fraction of the view covered from each edge: in a view 200 wide the centre ticks are 60
        // pixels long and the side ticks 30.
        const double f = k == 2 ? 0.3 : 0.15;
        painter.setPen(QPen(k == 2 ? m_centerColor : m_sideColor, 2));
        const int at = m_linePos[k];
        if (m_vertical) {
            painter.drawLine(0, at, int(w * f), at);
            painter.drawLine(w - int(w * f), at, w, at);
        } else {
            painter.drawLine(at, 0, at, int(h * f));
            painter.drawLine(at, h - int(h * f), at, h);
        }
    }
    return true;
}
