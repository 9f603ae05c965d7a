// Shared looks of the segmentation panel's buttons: the tool button, the two halves of a split
// button and the drop-down arrow drawn on split buttons.
#pragma once

#include <QPixmap>
#include <QPolygonF>
#include <QString>

namespace PanelStyles {

// Checkable tool button (checked: blue).
QString toolButton();
// The main (left) and the arrow (right) half of a split button.
QString splitLeft();
QString splitRight();
// A transparent size x size pixmap holding one antialiased #CCCCCC triangle.
QPixmap triangle(int size, const QPolygonF& corners);
// The 10 x 10 drop-down arrow: a filled #CCCCCC triangle pointing down.
QPixmap dropDownArrow();

} // namespace PanelStyles
