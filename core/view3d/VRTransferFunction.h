// VRTransferFunction: how the 3D view colours and hides voxels: colour points and opacity
// points over the volume's scalar value, with the extent of each list kept up to date.
//
// Points stay in insertion order (never sorted, duplicates allowed); VTK sorts and merges them
// when the function is applied. The ranges start from sentinels (a maximum from -1024, a
// minimum from 3072), so for an empty list the maximum lies below the minimum, and points that
// all lie above 3072 (or below -1024) leave the minimum (maximum) at its sentinel.
//
// A plain value holder without signals: whoever creates one owns it, except that
// View3DWidgetBase::SetMainTransferFunction takes ownership of the function it is given.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QList>

class vtkColorTransferFunction;
class vtkImageData;
class vtkPiecewiseFunction;

// One colour point: scalar value, then red, green and blue in 0 .. 1.
struct ZEROVACORE_EXPORT TransferColor
{
    double x = 0.0;
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
};

// One opacity point: scalar value, then opacity in 0 .. 1.
struct ZEROVACORE_EXPORT Transferopacity
{
    double x = 0.0;
    double opacity = 0.0;
};

class ZEROVACORE_EXPORT VRTransferFunction
{
public:
    VRTransferFunction();
    // A copy of `other` (points copied, ranges recomputed); null gives an empty function.
    explicit VRTransferFunction(const VRTransferFunction* other);
    ~VRTransferFunction();

    void AddColorPoint(const TransferColor& point);
    void AddOpacityPoint(const Transferopacity& point);
    // A copy of the point; an index outside the list gives an all-zero point.
    TransferColor GetColorPoint(int index) const;
    Transferopacity GetOpacityPoint(int index) const;
    int GetColorPointCount() const { return int(colorPoints.size()); }
    int GetOpacityPointCount() const { return int(opacityPoints.size()); }

    // Empty the lists; the ranges keep their values until the next add or move.
    void Clear();
    void ClearColor();
    void ClearOpacity();

    // Empties both VTK functions and gives them the points: the same functions as adding the
    // colour points, then the opacity points, one by one in list order (a later point at the
    // same scalar replaces an earlier one), built in O(n log n). Points whose scalar is not a
    // finite number are left out. A colour list of more than kExactColourNodes distinct scalars
    // reaches VTK resampled onto kColourTableSize evenly spaced points over its extent (VTK's
    // colour function takes points one sort at a time). Nothing happens when any argument is
    // null (the image contributes nothing else).
    void ApplyToVTK(vtkColorTransferFunction* colour, vtkPiecewiseFunction* opacity,
                    vtkImageData* image) const;

    // Shifts every point by delta along the scalar axis; always true.
    bool MoveCenter(double delta);
    // Scales every point about the centre of its own list's range by the factor clamped to
    // 0.1 .. 2. Narrowing (factor below 1) is refused (false, nothing changes) when the opacity
    // range is below 1 or the colour range is below 10 but not zero.
    bool MoveWidth(double factor);

    QList<Transferopacity> opacityPoints;
    QList<TransferColor> colorPoints;
    double opacityMax = kRangeMaxStart;
    double opacityMin = kRangeMinStart;
    double colorMax = kRangeMaxStart;
    double colorMin = kRangeMinStart;

    static constexpr double kRangeMaxStart = -1024.0;
    static constexpr double kRangeMinStart = 3072.0;
    static constexpr int kExactColourNodes = 2048;
    static constexpr int kColourTableSize = 4096;

private:
    void UpdateRange();
    // The ranges are kept up to date point by point while points are only added; after a
    // Clear they are recomputed from the lists on the next add (as before).
    bool m_rangesStale = false;
};
