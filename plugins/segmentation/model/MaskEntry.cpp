#include "MaskEntry.h"

#include "view3d/MaskUndoRedoManager.h"

MaskEntry::MaskEntry() : undoStack(std::make_unique<MaskUndoRedoManager>(kUndoDepth)) {}

MaskEntry::~MaskEntry() = default;
