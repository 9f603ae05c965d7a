// ViewWidgetLook: the widget settings the image views share: a frameless widget with mouse
// tracking and touch events, painted black (palette of every colour group, auto-filled
// background and style sheet) wherever no image covers it.
#pragma once

class QWidget;

namespace ViewWidgetLook {

void applyBlackFrameless(QWidget* view);

} // namespace ViewWidgetLook
