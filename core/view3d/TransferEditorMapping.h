// Mapping between the curve editors' normalised points and transfer-function points.
//
// The settings dialog shows the volume's scalar range on the editors' grey axis: position 0 is
// the range's minimum L, position 1 its maximum H (both truncated to integers). An opacity
// point (grey g, opacity a) is drawn at ((int(g) − L) / (H − L), 1 − a); a colour point (g, r, g2,
// b) is the opaque stop at the same position with each component times 255, truncated. Back from
// the editors, position u is the grey value (H − L)·u + L (single precision for colour stops).
//
// A volume of a single grey value has H equal to L; the range is then taken as L … L + 1, so
// the editors get finite positions and labels instead of a division by zero.
#pragma once

#include "PointTFColor.h"
#include "VRTransferCurves.h"
#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QPointF>

class QGrayToColorWidget;
class QGrayToOpacityWidget;
class VRTransferFunction;

struct EditorGrayRange
{
    int low = 0;  // L: grey value at position 0
    int high = 1; // H: grey value at position 1, always above L
};

namespace TransferEditorMapping {

// The editors' grey range for a volume's scalar range: both ends truncated to integers (held in
// the int range); a maximum not above the minimum gives L … L + 1.
ZEROVACORE_EXPORT EditorGrayRange grayRangeOf(double scalarMin, double scalarMax);

ZEROVACORE_EXPORT QPointF opacityPointToEditor(const VRCurveOpacityPoint& point, EditorGrayRange range);
ZEROVACORE_EXPORT PointTFColor colorPointToEditor(const VRCurveColorPoint& point, EditorGrayRange range);
ZEROVACORE_EXPORT VRCurveOpacityPoint opacityPointFromEditor(const QPointF& point, EditorGrayRange range);
ZEROVACORE_EXPORT VRCurveColorPoint colorPointFromEditor(const PointTFColor& stop, EditorGrayRange range);

// Refills both editors: Init, the grey range written into minGray and maxGray, then every
// point of `curves` in its order (none when `curves` is null), and a repaint.
ZEROVACORE_EXPORT void fillEditors(QGrayToOpacityWidget& opacityEditor, QGrayToColorWidget& colorEditor,
                                   EditorGrayRange range, const VRTransferCurves* curves);

// The editors' points as transfer-function points, in the editors' list order.
ZEROVACORE_EXPORT QList<VRCurveOpacityPoint> opacityPointsOf(const QGrayToOpacityWidget& editor,
                                                             EditorGrayRange range);
ZEROVACORE_EXPORT QList<VRCurveColorPoint> colorPointsOf(const QGrayToColorWidget& editor,
                                                         EditorGrayRange range);

// The points of a rendering transfer function as curves, in the function's point order, and a
// new function (owned by the caller) holding the curves' points in their order.
ZEROVACORE_EXPORT VRTransferCurves curvesOf(const VRTransferFunction& function);
ZEROVACORE_EXPORT VRTransferFunction* functionOf(const VRTransferCurves& curves);

} // namespace TransferEditorMapping
