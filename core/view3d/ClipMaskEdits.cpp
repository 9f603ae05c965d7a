#include "ClipMaskEdits.h"

#include "MaskUndoRedoManager.h"

#include <cstring>

namespace ClipMaskEdits {

bool invert(unsigned char* mask, int dims[3], MaskUndoRedoManager& history)
{
    unsigned char map[256];
    for (int v = 0; v < 256; ++v)
        map[v] = static_cast<unsigned char>(v);
    map[0] = 1;
    map[1] = 0;
    return history.PushMapping(mask, map, dims);
}

bool fill(unsigned char* mask, int dims[3], unsigned char value, MaskUndoRedoManager& history)
{
    unsigned char map[256];
    std::memset(map, value, sizeof map);
    return history.PushMapping(mask, map, dims);
}

} // namespace ClipMaskEdits
