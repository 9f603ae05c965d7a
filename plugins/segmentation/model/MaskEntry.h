// MaskEntry: one mask of the segmentation plug-in, as the mask manager keeps it.
//
// `image` holds one unsigned 8-bit component per voxel (set when non-zero). `undoStack` is the
// mask's own edit history (20 steps), owned and freed with the entry. `serial` names the entry for
// the manager's life (never reused), so work started on one mask is never applied to another.
#pragma once

#include "MaskImageSupport.h"

#include <QColor>
#include <QString>

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <memory>
#include <vector>

class MaskUndoRedoManager;

struct MaskEntry
{
    MaskEntry();
    ~MaskEntry();
    MaskEntry(const MaskEntry&) = delete;
    MaskEntry& operator=(const MaskEntry&) = delete;

    static constexpr int kUndoDepth = 20;

    QString name;
    vtkSmartPointer<vtkImageData> image;
    QColor color; // invalid until the mask is added
    int opacity = 128;
    bool visible = true;
    bool editing = false; // true on the editable mask only
    bool saved = false;
    std::unique_ptr<MaskUndoRedoManager> undoStack;
    quint64 serial = 0;
    // What is known of the set voxels without reading them (their number, bounds and slices of
    // constant z; a new empty mask as the manager made it holds none), for the voxel buffer and
    // image modification time it was known at; nothing when not known. A new empty mask need not
    // be read to be counted, nor a mask kept from an AI answer or imported to be shown or scanned.
    maskforge::MaskFacts known;
    const void* knownVoxels = nullptr;
    quint64 knownModified = 0;

    // Whether those facts are known and still hold: the image has the voxel buffer and
    // modification time they were known for.
    bool knownFactsHold() const;
    // Whether they hold and no voxel is set.
    bool knownEmpty() const;
};

namespace maskforge {

// Deletes `entry` (taken out of every list first), its memory given back on a thread of its own:
// a mask of 512 x 512 x 300 voxels is unmapped page by page, tens of milliseconds, and its undo
// history may hold hundreds of megabytes more. The image goes there only while the entry holds
// its only reference and nothing observes it; otherwise the entry lets go of it here, and its
// other owner (a save still writing it, a view) frees it when done.
void deleteEntryInBackground(MaskEntry* entry);

// Lets go of `owner` on that same thread: what only it still holds (an image made ahead that
// nobody took) is freed there. For objects of the manager's own that nothing observes.
void releaseInBackground(std::shared_ptr<void> owner);

// Waits until every entry and owner handed over above so far is gone.
void waitForDeletedEntries();

} // namespace maskforge
