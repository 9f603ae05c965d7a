// ICprMenuSource: what the image context menu and its staging read of a CPR view. The CPR view
// implements it; the menu finds it on its Qt parent with dynamic_cast (create the menu object
// in the body of the view's constructor and tell it SetMenuTypeToImage2D).
#pragma once

#include "foundation/ZerovaCoreExport.h"

class DBDataset;

// The curved-reformation image the view shows, row by row (first row at the top of the
// generated image). The pixels belong to the view.
struct CprCurveImageData
{
    const short* pixels = nullptr;
    int width = 0;
    int height = 0;
    double spacingX = 1.0;
    double spacingY = 1.0;
};

class ZEROVACORE_EXPORT ICprMenuSource
{
public:
    virtual ~ICprMenuSource() = default;

    // The display rotation in degrees, as last set (any value; the menu normalises it).
    virtual double GetDisplayRotation() const = 0;
    // The thickness with which the curve image is generated (1.0 at first).
    virtual double GetCprThickness() const = 0;
    // The image of the view's volume; null before a volume is set.
    virtual DBDataset* GetVolumeDataset() const = 0;
    // The current curve image; false when there is none.
    virtual bool GetCurveImageData(CprCurveImageData& out) const = 0;
    virtual double GetCprWindowWidth() const = 0;
    virtual double GetCprWindowCenter() const = 0;
};
