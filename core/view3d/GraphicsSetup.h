// Process-wide graphics settings made before the Qt application object exists: X11 with GLX
// (Debian's VTK cannot initialise GLEW on Qt's EGL back end), the default OpenGL surface
// format that the VTK render widgets need, and VTK's default thread count (the processors the
// process may use).
#pragma once

#include "foundation/ZerovaCoreExport.h"

namespace GraphicsSetup {
// Call first thing in main(), before QApplication.
ZEROVACORE_EXPORT void prepareBeforeApplication();
// Call once the application object exists, before the main window is shown: loads the OpenGL
// driver (a software one takes about half a second) and notes its renderer's name, which
// decides how the 3D views draw, while no window can seem frozen by it. False without OpenGL.
ZEROVACORE_EXPORT bool prepareAfterApplication();
}
