// IGlobalDisplayTarget: the 2D page's page-wide colour table and filter kernel. The image
// context menu of a slice view in a container in global display mode (ISeriesDisplayMode)
// hands a choice to the container's parent widget through this interface instead of applying
// it to the single view.
#pragma once

#include "ColorLUT.h"

#include "foundation/ZerovaCoreExport.h"

class ZEROVACORE_EXPORT IGlobalDisplayTarget
{
public:
    virtual ~IGlobalDisplayTarget() = default;
    // Records the table for the page, applies it to the active container and announces it.
    virtual void setGlobalColorLUT(ColorLUT::LUTType type) = 0;
    // `kernel` is a value of ImageFilterKernel::FilterType.
    virtual void setGlobalFilterKernel(int kernel) = 0;
};
