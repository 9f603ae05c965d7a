// DragHighlightType: the edge glow a slice view paints while something is dragged between views.
#pragma once

#include <QMetaType>

enum DragHighlightType : int {
    DragHighlight_None = 0,
    DragHighlight_Source = 1, // the view a drag started from: orange (255, 87, 34)
    DragHighlight_Target = 2, // the view a drop would go to: blue (33, 150, 243)
};

Q_DECLARE_METATYPE(DragHighlightType)
