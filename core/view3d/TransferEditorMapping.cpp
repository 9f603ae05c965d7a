/*
 * Converts transfer-function points to and from the normalised points that the two curve editors
 * draw, with one EditorGrayRange setting the scale. grayRangeOf makes that range first;
 * fillEditors loads both editors with it, and opacityPointsOf and colorPointsOf need the same
 * range to read the edited points back. curvesOf and functionOf carry points between
 * VRTransferCurves and VRTransferFunction without rescaling them.
 */
#include "TransferEditorMapping.h"
#include "VRTransferFunction.h"

#include "QGrayToColorWidget.h"
#include "QGrayToOpacityWidget.h"
#include "TransferEditorSupport.h"

#include <algorithm>
#include <limits>

using TransferEditorSupport::saturatedInt;

namespace TransferEditorMapping {

namespace {

// ((int(g) − L) / (H − L)) in single precision.
float positionOf(double gray, EditorGrayRange range)
{
    // The int ends are subtracted as doubles because an int difference could overflow. With a
    // range of −1000 to 3000, grey 0.9 truncates to 0 and lands at 1000 / 4000 = 0.25.
    const double offset = double(saturatedInt(gray)) - double(range.low);
    return float(offset) / float(double(range.high) - double(range.low));
}

template <typename Points, typename Map> auto mapped(const Points& points, Map map)
{
    // decltype doesn't evaluate first(), so an empty list is fine and gives an empty result.
    QList<decltype(map(points.first()))> result;
    result.reserve(points.size());
    for (const auto& point : points)
        result.append(map(point));
    return result;
}

int byteOf(double component)
{
    // 0.5 gives 127, since 127.5 is truncated; components outside 0 to 1 end up at 0 or 255.
    return std::clamp(saturatedInt(component * 255.0), 0, 255);
}

} // namespace

EditorGrayRange grayRangeOf(double scalarMin, double scalarMax)
{
    EditorGrayRange range;
    // Holding low one below the largest int keeps low + 1 from overflowing further down. A volume
    // of grey 5 alone gives 5 to 6.
    range.low = std::min(saturatedInt(scalarMin), std::numeric_limits<int>::max() - 1);
    range.high = saturatedInt(scalarMax);
    if (range.high <= range.low)
        range.high = range.low + 1;
    return range;
}

QPointF opacityPointToEditor(const VRCurveOpacityPoint& point, EditorGrayRange range)
{
    return QPointF(positionOf(point.x, range), 1.0 - point.opacity);
}

PointTFColor colorPointToEditor(const VRCurveColorPoint& point, EditorGrayRange range)
{
    PointTFColor stop;
    stop.x = positionOf(point.x, range);
    stop.rgb = qRgba(byteOf(point.r), byteOf(point.g), byteOf(point.b), 255);
    return stop;
}

VRCurveOpacityPoint opacityPointFromEditor(const QPointF& point, EditorGrayRange range)
{
    // Undoes positionOf except for the truncated fraction: position 0.25 in −1000 to 3000 is 4000
    // · 0.25 − 1000 = 0, even if the point started at grey 0.9.
    const double span = double(range.high) - double(range.low);
    return {span * point.x() + range.low, 1.0 - point.y()};
}

VRCurveColorPoint colorPointFromEditor(const PointTFColor& stop, EditorGrayRange range)
{
    const float span = float(double(range.high) - double(range.low));
    const float gray = span * stop.x + float(range.low);
    // The stop's alpha isn't carried over. A component of 0.5 that became byte 127 comes back as
    // 127 / 255, about 0.498.
    return {double(gray), qRed(stop.rgb) / 255.0, qGreen(stop.rgb) / 255.0, qBlue(stop.rgb) / 255.0};
}

void fillEditors(QGrayToOpacityWidget& opacityEditor, QGrayToColorWidget& colorEditor, EditorGrayRange range,
                 const VRTransferCurves* curves)
{
    opacityEditor.Init();
    colorEditor.Init();
    opacityEditor.minGray = colorEditor.minGray = range.low;
    opacityEditor.maxGray = colorEditor.maxGray = range.high;
    // Null curves leave both point lists as Init left them.
    if (curves) {
        // The same lists as adding the points one by one (sorted by position, equal positions
        // in the order given), made with one stable sort instead of one insertion per point.
        opacityEditor.points = mapped(curves->opacityPoints,
                                      [range](const VRCurveOpacityPoint& p) { return opacityPointToEditor(p, range); });
        // Greys 10.2 and 10.9 share a position after truncation, so ties do occur.
        // TransferEditorSupport::insertionIndex bisects and expects sorted points.
        std::stable_sort(opacityEditor.points.begin(), opacityEditor.points.end(),
                         [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); });
        colorEditor.points = mapped(curves->colorPoints,
                                    [range](const VRCurveColorPoint& p) { return colorPointToEditor(p, range); });
        std::stable_sort(colorEditor.points.begin(), colorEditor.points.end(),
                         [](const PointTFColor& a, const PointTFColor& b) { return a.x < b.x; });
    }
    opacityEditor.update();
    colorEditor.update();
}

QList<VRCurveOpacityPoint> opacityPointsOf(const QGrayToOpacityWidget& editor, EditorGrayRange range)
{
    return mapped(editor.points,
                  [range](const QPointF& point) { return opacityPointFromEditor(point, range); });
}

QList<VRCurveColorPoint> colorPointsOf(const QGrayToColorWidget& editor, EditorGrayRange range)
{
    return mapped(editor.points,
                  [range](const PointTFColor& stop) { return colorPointFromEditor(stop, range); });
}

VRTransferCurves curvesOf(const VRTransferFunction& function)
{
    VRTransferCurves curves;
    for (int i = 0; i < function.GetOpacityPointCount(); ++i) {
        const Transferopacity p = function.GetOpacityPoint(i);
        curves.opacityPoints.append({p.x, p.opacity});
    }
    for (int i = 0; i < function.GetColorPointCount(); ++i) {
        const TransferColor p = function.GetColorPoint(i);
        curves.colorPoints.append({p.x, p.r, p.g, p.b});
    }
    return curves;
}

VRTransferFunction* functionOf(const VRTransferCurves& curves)
{
    auto* function = new VRTransferFunction();
    for (const VRCurveOpacityPoint& p : curves.opacityPoints)
        function->AddOpacityPoint({p.x, p.opacity});
    for (const VRCurveColorPoint& p : curves.colorPoints)
        function->AddColorPoint({p.x, p.r, p.g, p.b});
    return function;
}

} // namespace TransferEditorMapping
