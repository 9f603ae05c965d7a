// MultiSeriesLayoutMode: the arrangements of the 2D page's slot grid, their display names and
// slot counts, and where each slot of an arrangement sits in a grid of a given size.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QMetaType>
#include <QRect>
#include <QString>

enum MultiSeriesLayoutMode : int {
    MultiLayout_Single = 0,          // "单序列"
    MultiLayout_DualHorizontal = 1,  // "双序列(水平)": side by side
    MultiLayout_DualVertical = 2,    // "双序列(垂直)": one above the other
    MultiLayout_Quad = 3,            // "四序列": 2 x 2
    MultiLayout_TripleLeftLarge = 4, // "三序列(左大)"
    MultiLayout_TripleRightLarge = 5,// "三序列(右大)"
    MultiLayout_Six = 6,             // "六序列(2x3)"
    MultiLayout_Nine = 7,            // "九序列(3x3)"
    MultiLayout_Twelve = 8,          // "十二序列(3x4)"
    MultiLayout_Custom = 9,          // "自定义"
};
Q_DECLARE_METATYPE(MultiSeriesLayoutMode)

// The display name; "未知" for a value outside 0 .. 9.
ZEROVACORE_EXPORT QString getLayoutModeName(MultiSeriesLayoutMode mode);
// The number of slots the arrangement shows; 1 for "自定义" and unknown values.
ZEROVACORE_EXPORT int getLayoutSlotCount(MultiSeriesLayoutMode mode);

// The rectangle of slot `index` in a grid of `width` x `height` pixels under `mode`, by integer
// arithmetic without spacing (slots touch; a remainder column or row stays empty). A null
// rectangle for a slot the arrangement does not place (it is hidden).
ZEROVACORE_EXPORT QRect layoutSlotRect(MultiSeriesLayoutMode mode, int index, int width, int height);
