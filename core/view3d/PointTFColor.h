// PointTFColor: one colour stop of the colour curve editor.
//
// `x` is the position along the editor's grey axis, 0 at the left edge and 1 at the right edge
// (values outside that range are kept but lie outside the drawn area). `rgb` is a QRgb (alpha,
// red, green, blue from the high byte down); stops made by the editor are always opaque.
#pragma once

#include <QRgb>

struct PointTFColor
{
    float x = 0.0f;
    QRgb rgb = 0;
};
