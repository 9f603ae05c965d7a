#include "MaskEntry.h"

#include "ThreadHandOff.h"

#include "view3d/MaskUndoRedoManager.h"

#include <QThreadPool>

#include <vtkCommand.h>
#include <vtkDataArray.h>
#include <vtkExecutive.h>
#include <vtkInformation.h>
#include <vtkInformationExecutivePortKey.h>
#include <vtkPointData.h>

namespace {

// One thread, so entries go in the order handed over; it lives as long as the process.
QThreadPool& deletionPool()
{
    static QThreadPool pool;
    static const bool named = [] {
        pool.setMaxThreadCount(1);
        pool.setExpiryTimeout(-1);
        pool.setObjectName(QStringLiteral("MaskEntryRelease"));
        return true;
    }();
    (void)named;
    return pool;
}

// Whether the last reference to `image` may be dropped on another thread: this is the only
// reference, no observer would be called there and no pipeline object would go with it.
bool freeableElsewhere(vtkImageData* image)
{
    if (image->GetReferenceCount() != 1 || image->HasObserver(vtkCommand::DeleteEvent) ||
        image->HasObserver(vtkCommand::ModifiedEvent))
        return false;
    vtkInformation* information = image->GetInformation();
    return !information || !information->Has(vtkExecutive::PRODUCER());
}

} // namespace

MaskEntry::MaskEntry() : undoStack(std::make_unique<MaskUndoRedoManager>(kUndoDepth)) {}

MaskEntry::~MaskEntry() = default;

bool MaskEntry::knownFactsHold() const
{
    if (!known.known() || !image)
        return false;
    vtkDataArray* scalars = image->GetPointData() ? image->GetPointData()->GetScalars() : nullptr;
    return scalars && scalars->GetVoidPointer(0) == knownVoxels && image->GetMTime() == knownModified;
}

bool MaskEntry::knownEmpty() const
{
    return known.setVoxels == 0 && knownFactsHold();
}

namespace maskforge {

void deleteEntryInBackground(MaskEntry* entry)
{
    if (!entry)
        return;
    if (entry->image && !freeableElsewhere(entry->image))
        entry->image = nullptr; // a reference dropped: its other owner frees the image
    handOffRelease(entry);
    QueuedCallPosting posting;
    deletionPool().start([entry] {
        handOffAcquire(entry);
        delete entry;
    });
}

void releaseInBackground(std::shared_ptr<void> owner)
{
    if (!owner)
        return;
    const void* object = owner.get();
    handOffRelease(object);
    QueuedCallPosting posting;
    deletionPool().start([owner = std::move(owner), object]() mutable {
        handOffAcquire(object);
        owner.reset();
    });
}

void waitForDeletedEntries()
{
    deletionPool().waitForDone();
}

} // namespace maskforge
