// Entry points of the segmentation plug-in library.
#include "foundation/LogManager.h"

extern "C" __attribute__((visibility("default"))) const char* MaskForgeModuleName()
{
    return "MaskForge";
}
