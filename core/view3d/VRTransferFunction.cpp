#include "VRTransferFunction.h"

#include <vtkColorTransferFunction.h>
#include <vtkPiecewiseFunction.h>

#include <algorithm>
#include <cmath>
#include <limits>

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

void VRTransferFunction::AddColorPoint(const TransferColor& point)
{
    colorPoints.append(point);
    UpdateRange();
}

void VRTransferFunction::AddOpacityPoint(const Transferopacity& point)
{
    opacityPoints.append(point);
    UpdateRange();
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
}

void VRTransferFunction::ClearColor()
{
    colorPoints.clear();
}

void VRTransferFunction::ClearOpacity()
{
    opacityPoints.clear();
}

void VRTransferFunction::ApplyToVTK(vtkColorTransferFunction* colour, vtkPiecewiseFunction* opacity,
                                    vtkImageData* image) const
{
    if (!colour || !opacity || !image)
        return;
    colour->RemoveAllPoints();
    opacity->RemoveAllPoints();
    for (const TransferColor& p : colorPoints)
        colour->AddRGBPoint(p.x, p.r, p.g, p.b);
    for (const Transferopacity& p : opacityPoints)
        opacity->AddPoint(p.x, p.opacity);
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
