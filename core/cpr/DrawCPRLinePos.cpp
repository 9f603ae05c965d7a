/*
 * Finds the image row for the stored fraction, estimates the course of the centre line there from
 * the neighbouring rows, and places two marks perpendicular to it. The end points are converted
 * from image to displayed to widget coordinates before painting.
 */
#include "cpr/DrawCPRLinePos.h"

#include "cpr/CPRImageView.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

void DrawCPRLinePos::SetCrossLinePos(float position)
{
    if (position > 1.0f)
        m_position = 1.0f;
    else if (position > 0.0f)
        m_position = position;
    else
        m_position = 0.0f; // NaN too
}

bool DrawCPRLinePos::MarkPoints(QPoint out[4]) const
{
    if (!m_draw || !m_view)
        return false;
    const CurveImage* image = m_view->GetImageCPR();
    if (!image || image->width <= 0 || image->height <= 0 || m_view->GetShowPixmap().isNull())
        return false;
    const int w = image->width, h = image->height;
    // The fraction spans the rows from 0 to h - 1: with h = 101, 0.5 selects row 50.
    const int r = std::clamp(int(float(h - 1) * m_position), 0, h - 1);
    int c = image->GetCenter(r);
    if (c < 0 || c >= w)
        c = w / 2;
    const int p = std::max(0, r - 1), q = std::min(h - 1, r + 1);
    int cp = image->GetCenter(p), cq = image->GetCenter(q);
    if (cp < 0)
        cp = c;
    if (cq < 0)
        cq = c;
    // The centre line runs along (cq - cp, q - p), and (b, a) is perpendicular to that. For a
    // vertical vessel it is (-1, 0), so the marks cover columns c + 10 to c + 20 and c - 10 to c -
    // 20.
    double a = cq - cp, b = -(q - p);
    const double length = std::sqrt(a * a + b * b);
    // A single-row image has p == q and therefore no direction; the marks then lie along the row.
    if (length < 1e-6) {
        a = 0.0;
        b = 1.0;
    } else {
        a /= length;
        b /= length;
    }
    const double steps[4] = {-10, -20, 10, 20};
    for (int k = 0; k < 4; ++k) {
        const QPointF shown = m_view->ImageToDisplayed(QPointF(c + steps[k] * b, r + steps[k] * a));
        m_view->ShowImageToWindow(QPoint(int(shown.x()), int(shown.y())), out[k]);
    }
    return true;
}

bool DrawCPRLinePos::paintEvent(QWidget* widget, QPaintEvent*)
{
    QPoint points[4];
    if (!widget || !MarkPoints(points))
        return true;
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor(255, 128, 39), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawLine(points[0], points[1]);
    painter.drawLine(points[2], points[3]);
    return true;
}
