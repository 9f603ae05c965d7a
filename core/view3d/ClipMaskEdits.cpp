/*
 * Describes each whole-mask edit as a 256-entry table that gives the new value for every old one.
 * The history overloads pass that table to PushMapping; the step overloads pass it to mapped,
 * which records the change in the caller's step and then writes it into the mask.
 */
#include "ClipMaskEdits.h"

#include "DeltaMaskRecord.h"
#include "MaskUndoRedoManager.h"

#include <QtGlobal>

#include <cstring>
#include <limits>

namespace ClipMaskEdits {

namespace {

void invertTable(unsigned char map[256])
{
    for (int v = 0; v < 256; ++v)
        map[v] = static_cast<unsigned char>(v);
    map[0] = 1;
    map[1] = 0;
}

bool mapped(unsigned char* mask, const int dims[3], const unsigned char map[256], DeltaMaskRecord& step)
{
    if (!mask || !dims || dims[0] < 1 || dims[1] < 1 || dims[2] < 1)
        return false;
    // Multiplied in 64 bits before the limit check: 2048 × 2048 × 512 is 2147483648, one more than
    // an int holds, and is refused with the mask untouched.
    const qint64 count = qint64(dims[0]) * dims[1] * dims[2];
    if (count > std::numeric_limits<int>::max() || !step.RecordMapping(mask, int(count), map))
        return false;
    // Recording reads the old voxels, so it has to come before this write.
    return step.ApplyChanges(mask);
}

} // namespace

bool invert(unsigned char* mask, int dims[3], MaskUndoRedoManager& history)
{
    unsigned char map[256];
    invertTable(map);
    return history.PushMapping(mask, map, dims);
}

bool fill(unsigned char* mask, int dims[3], unsigned char value, MaskUndoRedoManager& history)
{
    unsigned char map[256];
    std::memset(map, value, sizeof map);
    return history.PushMapping(mask, map, dims);
}

bool invert(unsigned char* mask, const int dims[3], DeltaMaskRecord& step)
{
    unsigned char map[256];
    invertTable(map);
    return mapped(mask, dims, map, step);
}

bool fill(unsigned char* mask, const int dims[3], unsigned char value, DeltaMaskRecord& step)
{
    unsigned char map[256];
    std::memset(map, value, sizeof map);
    return mapped(mask, dims, map, step);
}

} // namespace ClipMaskEdits
