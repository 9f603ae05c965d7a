/*
 * Fills a view with black and draws its title, no-data notice and active frame; it must be called
 * while the widget is handling its paint event.
 */
#include "cpr/CprViewPainting.h"

#include <QObject>
#include <QPainter>
#include <QPen>
#include <QString>
#include <QWidget>

namespace CprViewPainting {

void paintPlaceholder(QWidget* view, const QString& title, bool showTitle, bool active, bool hasVolume)
{
    QPainter painter(view);
    painter.fillRect(view->rect(), Qt::black);
    painter.setPen(QColor(230, 230, 230));
    if (showTitle)
        painter.drawText(view->rect().adjusted(6, 4, -6, -4), Qt::AlignLeft | Qt::AlignTop, title);
    if (!hasVolume)
        painter.drawText(view->rect(), Qt::AlignCenter, QObject::tr("无数据"));
    if (active) {
        // The 2-pixel pen straddles the rectangle, so the inset of 1 keeps the frame inside the
        // widget.
        painter.setPen(QPen(QColor(255, 128, 0), 2));
        painter.drawRect(view->rect().adjusted(1, 1, -1, -1));
    }
}

} // namespace CprViewPainting
