#include "VRTransferFunction.h"

#include <vtkColorTransferFunction.h>
#include <vtkPiecewiseFunction.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

VRTransferFunction::VRTransferFunction() = default;

VRTransferFunction::VRTransferFunction(const VRTransferFunction* other)
{
    if (!other)
        return;
    opacityPoints = other->opacityPoints;
    colorPoints = other->colorPoints;
    UpdateRange();
}

VRTransferFunction::~VRTransferFunction() = default;

// Adding a point only widens its own list's range: the other list's range is unchanged, so
// the result equals a full recomputation as long as the ranges were current before the add.
void VRTransferFunction::AddColorPoint(const TransferColor& point)
{
    colorPoints.append(point);
    if (m_rangesStale) {
        UpdateRange();
        return;
    }
    if (point.x > colorMax)
        colorMax = point.x;
    if (point.x < colorMin)
        colorMin = point.x;
}

void VRTransferFunction::AddOpacityPoint(const Transferopacity& point)
{
    opacityPoints.append(point);
    if (m_rangesStale) {
        UpdateRange();
        return;
    }
    if (point.x > opacityMax)
        opacityMax = point.x;
    if (point.x < opacityMin)
        opacityMin = point.x;
}

TransferColor VRTransferFunction::GetColorPoint(int index) const
{
    if (index < 0 || index >= colorPoints.size())
        return {};
    return colorPoints.at(index);
}

Transferopacity VRTransferFunction::GetOpacityPoint(int index) const
{
    if (index < 0 || index >= opacityPoints.size())
        return {};
    return opacityPoints.at(index);
}

void VRTransferFunction::Clear()
{
    opacityPoints.clear();
    colorPoints.clear();
    m_rangesStale = true;
}

void VRTransferFunction::ClearColor()
{
    colorPoints.clear();
    m_rangesStale = true;
}

void VRTransferFunction::ClearOpacity()
{
    opacityPoints.clear();
    m_rangesStale = true;
}

namespace {

// The points VTK keeps after adding `points` one by one: sorted by scalar, one per scalar (the
// last one added wins), non-finite scalars left out.
template <typename Point> std::vector<Point> vtkNodesOf(const QList<Point>& points)
{
    std::vector<Point> nodes;
    nodes.reserve(size_t(points.size()));
    for (const Point& p : points)
        if (std::isfinite(p.x))
            nodes.push_back(p);
    std::stable_sort(nodes.begin(), nodes.end(), [](const Point& a, const Point& b) { return a.x < b.x; });
    std::vector<Point> unique;
    unique.reserve(nodes.size());
    for (const Point& p : nodes) {
        if (!unique.empty() && unique.back().x == p.x)
            unique.back() = p;
        else
            unique.push_back(p);
    }
    return unique;
}

} // namespace

void VRTransferFunction::ApplyToVTK(vtkColorTransferFunction* colour, vtkPiecewiseFunction* opacity,
                                    vtkImageData* image) const
{
    if (!colour || !opacity || !image)
        return;
    colour->RemoveAllPoints();
    opacity->RemoveAllPoints();

    // Added in ascending order one by one, VTK sorts its whole list again for every point: the
    // exact path is kept for the point counts of drawn curves and presets only.
    const std::vector<TransferColor> colours = vtkNodesOf(colorPoints);
    if (colours.size() <= size_t(kExactColourNodes)) {
        for (const TransferColor& p : colours)
            colour->AddRGBPoint(p.x, p.r, p.g, p.b);
    } else {
        // Linear interpolation between neighbouring points, as VTK evaluates them (midpoint
        // 0.5, sharpness 0), sampled in one pass.
        const double first = colours.front().x;
        const double last = colours.back().x;
        std::vector<double> table(size_t(kColourTableSize) * 3);
        size_t segment = 0;
        for (int i = 0; i < kColourTableSize; ++i) {
            const double x = i == kColourTableSize - 1 ? last : first + (last - first) * double(i) / (kColourTableSize - 1);
            while (segment + 2 < colours.size() && colours[segment + 1].x < x)
                ++segment;
            const TransferColor& a = colours[segment];
            const TransferColor& b = colours[segment + 1];
            const double t = b.x > a.x ? std::clamp((x - a.x) / (b.x - a.x), 0.0, 1.0) : 0.0;
            table[size_t(i) * 3 + 0] = a.r + (b.r - a.r) * t;
            table[size_t(i) * 3 + 1] = a.g + (b.g - a.g) * t;
            table[size_t(i) * 3 + 2] = a.b + (b.b - a.b) * t;
        }
        colour->BuildFunctionFromTable(first, last, kColourTableSize, table.data());
    }

    // The piecewise function takes the whole sorted list in one call.
    const std::vector<Transferopacity> opacities = vtkNodesOf(opacityPoints);
    if (!opacities.empty()) {
        std::vector<double> flat;
        flat.reserve(opacities.size() * 2);
        for (const Transferopacity& p : opacities) {
            flat.push_back(p.x);
            flat.push_back(p.opacity);
        }
        opacity->FillFromDataPointer(int(opacities.size()), flat.data());
    }
}

bool VRTransferFunction::MoveCenter(double delta)
{
    for (Transferopacity& p : opacityPoints)
        p.x += delta;
    for (TransferColor& p : colorPoints)
        p.x += delta;
    UpdateRange();
    return true;
}

bool VRTransferFunction::MoveWidth(double factor)
{
    const double f = std::clamp(factor, 0.1, 2.0);
    const double wo = opacityMax - opacityMin;
    const double wc = std::fabs(colorMax - colorMin);
    if (f < 1.0 && (wo < 1.0 || (wc < 10.0 && wc > std::numeric_limits<double>::min())))
        return false;
    const double co = (opacityMax + opacityMin) * 0.5;
    const double cc = (colorMax + colorMin) * 0.5;
    for (Transferopacity& p : opacityPoints)
        p.x = (p.x - co) * f + co;
    for (TransferColor& p : colorPoints)
        p.x = (p.x - cc) * f + cc;
    UpdateRange();
    return true;
}

void VRTransferFunction::UpdateRange()
{
    m_rangesStale = false;
    opacityMax = kRangeMaxStart;
    opacityMin = kRangeMinStart;
    colorMax = kRangeMaxStart;
    colorMin = kRangeMinStart;
    for (const Transferopacity& p : opacityPoints) {
        if (p.x > opacityMax)
            opacityMax = p.x;
        if (p.x < opacityMin)
            opacityMin = p.x;
    }
    for (const TransferColor& p : colorPoints) {
        if (p.x > colorMax)
            colorMax = p.x;
        if (p.x < colorMin)
            colorMin = p.x;
    }
}
