// I3DMenuSource: what the image context menu needs of a 3D (volume rendering) view. The 3D view
// implements it; the menu finds it on its Qt parent with dynamic_cast (create the menu object
// in the body of the view's constructor and tell it SetMenuTypeTo3D).
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QImage>

class ZEROVACORE_EXPORT I3DMenuSource
{
public:
    virtual ~I3DMenuSource() = default;

    // Replaces the volume rendering by the default one (default transfer function, composite
    // blending); nothing without a volume. Called after CVisualObject::ResetView by "恢复默认".
    virtual void RestoreDefaultRendering() = 0;
    // The view's own rendering at its current size (its framebuffer, not the screen); null
    // when nothing was rendered.
    virtual QImage GrabRendering() = 0;
};
