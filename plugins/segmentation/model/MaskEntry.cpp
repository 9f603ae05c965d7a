#include "MaskEntry.h"

#include "view3d/MaskUndoRedoManager.h"

#include <vtkDataArray.h>
#include <vtkPointData.h>

MaskEntry::MaskEntry() : undoStack(std::make_unique<MaskUndoRedoManager>(kUndoDepth)) {}

MaskEntry::~MaskEntry() = default;

bool MaskEntry::knownEmpty() const
{
    if (knownSetVoxels != 0 || !image)
        return false;
    vtkDataArray* scalars = image->GetPointData() ? image->GetPointData()->GetScalars() : nullptr;
    return scalars && scalars->GetVoidPointer(0) == knownVoxels && image->GetMTime() == knownModified;
}
