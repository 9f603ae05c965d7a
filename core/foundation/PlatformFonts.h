// Font families the user interface names ("Microsoft YaHei", "宋体_GB2312", "楷体_GB2312", "Arial") mapped to
// the families installed on Linux (Noto CJK, Liberation). Called once at start-up, after the
// application object exists and before any widget is created.
#pragma once

#include "ZerovaCoreExport.h"

namespace PlatformFonts {
ZEROVACORE_EXPORT void installSubstitutions();
}
