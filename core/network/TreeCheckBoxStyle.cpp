/*
 * Replaces one primitive of the base style, the check indicator of item views, and forwards the
 * rest. The indicator's state picks one of three drawings in a square centred in the given
 * rectangle. Painter changes are kept between save() and restore(), so later drawing with the same
 * painter is not affected.
 */
#include "TreeCheckBoxStyle.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QStyleOption>

TreeCheckBoxStyle::TreeCheckBoxStyle(QStyle* base) : QProxyStyle(base) {}

TreeCheckBoxStyle::~TreeCheckBoxStyle() = default;

void TreeCheckBoxStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                      const QWidget* widget) const
{
    if (element != PE_IndicatorItemViewItemCheck || !option || !painter) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QRect area = option->rect;
    // At most 16 pixels and never larger than the cell: a 24 by 18 area gives 16, a 20 by 14 area
    // gives 14.
    const int side = qMin(16, qMin(area.width(), area.height()));
    const QPoint centre = area.center();
    const int left = centre.x() - side / 2;
    const int top = centre.y() - side / 2;
    const QRectF box(left, top, side, side);
    const QColor blue(QStringLiteral("#4A90D9"));

    if (option->state & QStyle::State_On) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(blue);
        painter->drawRoundedRect(box, 3, 3);
        painter->setPen(QPen(Qt::white, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        // The points are fractions of the side, so the tick scales with the box; at 16 pixels they
        // lie at (3.2, 8), (6.72, 11.52) and (12.8, 4.48) from its corner.
        const QPolygonF tick{QPointF(left + 0.2 * side, top + 0.5 * side), QPointF(left + 0.42 * side, top + 0.72 * side),
                             QPointF(left + 0.8 * side, top + 0.28 * side)};
        painter->drawPolyline(tick);
    } else if (option->state & QStyle::State_NoChange) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(blue);
        painter->drawRoundedRect(box, 3, 3);
        painter->setPen(QPen(Qt::white, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
        const qreal y = box.center().y();
        // The last pixel column of the box: with a side of 16 the bar runs from 3 to 12 pixels
        // after its left edge.
        const int right = left + side - 1;
        painter->drawLine(QPointF(left + 3, y), QPointF(right - 3, y));
    } else {
        painter->setPen(QPen(QColor(QStringLiteral("#888888")), 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter->setBrush(Qt::white);
        painter->drawRoundedRect(box, 3, 3);
    }
    painter->restore();
}
