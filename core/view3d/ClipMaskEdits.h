// ClipMaskEdits: whole-mask edits of the 3D view's clip mask, each recorded as one step of a
// mask history. The mask is a buffer of dims[0] × dims[1] × dims[2] unsigned 8-bit voxels.
#pragma once

#include "foundation/ZerovaCoreExport.h"

class DeltaMaskRecord;
class MaskUndoRedoManager;

namespace ClipMaskEdits {

// Swaps 0 and 1 (other values stay) and records the change; false for null arguments or an
// empty grid.
ZEROVACORE_EXPORT bool invert(unsigned char* mask, int dims[3], MaskUndoRedoManager& history);
// Sets every voxel to `value` and records the change; false as above.
ZEROVACORE_EXPORT bool fill(unsigned char* mask, int dims[3], unsigned char value, MaskUndoRedoManager& history);

// The same edits, their change described in `step` (for a history of the caller's, on any
// thread) instead of recorded.
ZEROVACORE_EXPORT bool invert(unsigned char* mask, const int dims[3], DeltaMaskRecord& step);
ZEROVACORE_EXPORT bool fill(unsigned char* mask, const int dims[3], unsigned char value,
                            DeltaMaskRecord& step);

} // namespace ClipMaskEdits
