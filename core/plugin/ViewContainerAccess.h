// Calls the plug-in framework makes on the host's view container, which the plug-in headers
// only know by name.
#pragma once

#include "foundation/ZerovaCoreExport.h"

class MainView;

// Puts the view container back to its standard layout (three MPR views and the 3D view).
// Nothing for null.
ZEROVACORE_EXPORT void RestoreStandardView(MainView* view);
