#pragma once

#include <QColor>
#include <QPainter>
#include <QString>

// Light text with a one-pixel black outline, readable on any part of a grey image.
inline void drawOutlinedText(QPainter& painter, int x, int y, const QString& text)
{
    painter.setPen(Qt::black);
    painter.drawText(x - 1, y, text);
    painter.drawText(x + 1, y, text);
    painter.drawText(x, y - 1, text);
    painter.drawText(x, y + 1, text);
    painter.setPen(QColor(230, 230, 230));
    painter.drawText(x, y, text);
}
