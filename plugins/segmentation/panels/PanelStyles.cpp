/*
 * Builds the style sheets and the arrow pixmap that give the panel's buttons one look. The style
 * functions fill the same three colours, input background, light border and sidebar background for
 * hover, into a fixed template. The arrow is drawn afresh at each call and nothing is cached.
 */
#include "PanelStyles.h"

#include "foundation/GlobalStyles.h"

#include <QPainter>

namespace PanelStyles {

using namespace GlobalStyles;

QString toolButton()
{
    return QStringLiteral("QPushButton {    background-color: %1;    border: 1px solid %2;    border-radius: 4px;"
                          "    color: #CCC;    font-size: 10px;    padding: 2px 10px;}"
                          "QPushButton:hover {    background-color: %3;}"
                          "QPushButton:checked {    background-color: #2196F3;    border-color: #2196F3;}")
        .arg(COLOR_BG_INPUT, COLOR_BORDER_LIGHT, COLOR_BG_SIDEBAR);
}

QString splitLeft()
{
    // The right border is dropped and the right corners stay square, so that this half meets
    // splitRight(), which mirrors it, as one button.
    return QStringLiteral("QPushButton {    background-color: %1;    border: 1px solid %2;    border-right: none;"
                          "    border-top-left-radius: 4px;    border-bottom-left-radius: 4px;"
                          "    border-top-right-radius: 0px;    border-bottom-right-radius: 0px;"
                          "    color: #CCC;    font-size: 10px;    padding: 2px 10px;}"
                          "QPushButton:hover {    background-color: %3;}")
        .arg(COLOR_BG_INPUT, COLOR_BORDER_LIGHT, COLOR_BG_SIDEBAR);
}

QString splitRight()
{
    return QStringLiteral("QPushButton {    background-color: %1;    border: 1px solid %2;    border-left: none;"
                          "    border-top-right-radius: 4px;    border-bottom-right-radius: 4px;"
                          "    border-top-left-radius: 0px;    border-bottom-left-radius: 0px;"
                          "    color: #CCC;    font-size: 10px;}"
                          "QPushButton:hover {    background-color: %3;}")
        .arg(COLOR_BG_INPUT, COLOR_BORDER_LIGHT, COLOR_BG_SIDEBAR);
}

QPixmap triangle(int size, const QPolygonF& corners)
{
    QPixmap pixmap(size, size);
    // A new QPixmap holds undefined pixels, so it has to be cleared before the antialiased edges
    // blend into it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(QStringLiteral("#CCCCCC")));
    painter.drawPolygon(corners);
    return pixmap;
}

QPixmap dropDownArrow()
{
    // Y grows downwards, so the corner at y = 9 below the flat edge at y = 2 is the tip.
    return triangle(10, QPolygonF{QPointF(1, 2), QPointF(9, 2), QPointF(5, 9)});
}

} // namespace PanelStyles
