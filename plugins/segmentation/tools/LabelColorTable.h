// kLabelColorTable: the colour of every 8-bit organ label value, as the mask overlay paints it.
//
// Row 0 is transparent black, rows 1 to 20 a fixed list of distinct colours, rows 21 to 117 HSV
// colours (hue (i * 360 / 118 + 15) mod 360, integer division; saturation 180, value 210; kept as
// HSV colours), rows 118 to 255 grey (150, 150, 150). Filled during static initialisation and
// never changed; readers copy it.
#pragma once

#include <QColor>

#include <array>

extern const std::array<QColor, 256> kLabelColorTable;
