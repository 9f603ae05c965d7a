// VRTransferCurves: the points of a volume-rendering transfer function as plain values.
//
// Presets and the curve editors exchange transfer functions in this form; the rendering side
// copies them into its own function object point by point. The layout of the two point types
// matches the renderer's points: an opacity point is (scalar value, opacity), a colour point
// is (scalar value, red, green, blue) with the components in 0 ... 1. Both lists are kept in
// the order the points were added; they are never sorted and may hold equal scalar values.
#pragma once

#include <QList>

// The most points one list (opacity or colour) of a stored or edited transfer function holds:
// presets, bookmarks and the curve editors take no more. Curves drawn in the editors hold tens.
inline constexpr int kMaxTransferPoints = 4096;

struct VRCurveOpacityPoint
{
    double x = 0.0;       // scalar value
    double opacity = 0.0; // 0 ... 1
};

struct VRCurveColorPoint
{
    double x = 0.0; // scalar value
    double r = 0.0; // 0 ... 1
    double g = 0.0;
    double b = 0.0;
};

struct VRTransferCurves
{
    QList<VRCurveOpacityPoint> opacityPoints;
    QList<VRCurveColorPoint> colorPoints;
};
