// GlobalStyles::ScaleManager: classifies the primary screen by its width and converts between
// logical and physical (device) pixels.
//
// Every function reads the primary screen of the running application and falls back as noted
// when there is no application object or no screen; none of them fails.
#pragma once

#include "ZerovaCoreExport.h"

namespace GlobalStyles {

// Screen class by the primary screen's width in device-independent pixels.
enum Resolution : int {
    RES_LOW = 0,        // below 1280
    RES_HD = 1,         // from 1280
    RES_FULL_HD = 2,    // from 1920, and without an application or screen
    RES_ULTRA_HD = 3,   // from 3840
};

class ZEROVACORE_EXPORT ScaleManager
{
public:
    ScaleManager() = delete;

    static Resolution getResolutionType();
    // Size factor of the screen class: 1.1 from 3840, 1.0 from 1920 (and without a screen),
    // width / 1920 but at least 0.85 from 1280, 0.85 below.
    static float getAdaptiveScale();
    // Multiply (divide) by the primary screen's device pixel ratio, rounding half away from
    // zero. physicalToLogical returns the value unchanged for a ratio that is not positive.
    static int logicalToPhysical(int logical);
    static int physicalToLogical(int physical);
};

} // namespace GlobalStyles
