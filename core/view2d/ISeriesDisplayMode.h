// ISeriesDisplayMode: the display-mode flag of the 2D page's container of slice views, read by
// the image context menu of a view whose parent widget implements it. Set (global mode): the
// views of the container share one colour table and one filter kernel, chosen through the page
// (IGlobalDisplayTarget on the container's parent widget). Cleared: each view keeps its own.
#pragma once

#include "foundation/ZerovaCoreExport.h"

class ZEROVACORE_EXPORT ISeriesDisplayMode
{
public:
    virtual ~ISeriesDisplayMode() = default;
    virtual bool IsGlobalDisplayMode() const = 0;
};
