/*
 * Paints the lumen view's texts over the widget. The mouse handler stores the cursor position and
 * asks for a repaint, and the paint handler uses that position to look up the value under the
 * mouse. Dataset and view are each optional, and a null pointer drops its own texts.
 */
#include "cpr/DrawLumenTextObj.h"

#include "cpr/LumenView.h"
#include "data/DBDataset.h"
#include "view3d/OutlinedText.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>

bool DrawLumenTextObj::mouseMoveEvent(QWidget* widget, QMouseEvent* event)
{
    if (event)
        m_mouse = event->position().toPoint();
    if (widget)
        widget->update();
    return true;
}

bool DrawLumenTextObj::paintEvent(QWidget* widget, QPaintEvent*)
{
    if (!widget || !m_show)
        return true;
    const int h = widget->height();
    // Truncated before clamping: a height of 600 gives 16.8 and so 16, while 400 gives 11 and is
    // raised to 12.
    m_fontSize = std::clamp(int(h * m_fontScale), 12, 20);
    const int t = m_fontSize;
    QPainter painter(widget);
    QFont font(QStringLiteral("宋体_GB2312"));
    font.setPointSize(t);
    painter.setFont(font);
    if (m_dataset) {
        drawOutlinedText(painter, 1, t + 5, QStringLiteral("患者号:") + m_dataset->GetPatientID());
        const QString modality = m_dataset->GetModality();
        // Right alignment by estimate, 0.7 of the font size per character: "CT" at size 16 starts
        // 27 pixels before the right edge.
        drawOutlinedText(painter, widget->width() - int(t * modality.size() * 0.7) - 5, t + 5, modality);
    }
    if (m_view) {
        const int pitch = int(t * m_lineFactor);
        const int y = h - pitch - 5;
        // The value under the mouse only while the mouse is over this view.
        if (m_view->underMouse())
            drawOutlinedText(painter, 1, y,
                             QStringLiteral("像素值:") + QString::number(m_view->GetPosValue(m_mouse)));
        drawOutlinedText(painter, 1, y + pitch,
                         QStringLiteral("窗宽:") + QString::number(int(m_view->GetWindowWidth())) +
                             QStringLiteral(" 窗位:") + QString::number(int(m_view->GetWindowCenter())));
    }
    return true;
}
