// DBSlicer: an ordered stack of DBDataset images, the unit a 2D slice view pages through and
// the volume builders stack into volumes.
//
// The stack owns its images: destroying it deletes them, ReplaceSlicer deletes the image it
// replaces, RemoveSlicer hands the removed image back to the caller (who then owns it), and
// AddSlicer / InsertSlicer take over the image they receive. Entries may be null. An image
// appears at most once: adding an image that is already in the stack changes nothing, and a
// reorder that is not a permutation of the positions is refused, so no image is ever deleted
// twice or lost.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QList>

class DBDataset;

class ZEROVACORE_EXPORT DBSlicer
{
public:
    DBSlicer();
    // Starts empty; the argument is ignored (nothing is copied or shared).
    explicit DBSlicer(DBSlicer* other);
    virtual ~DBSlicer();

    DBSlicer(const DBSlicer&) = delete;
    DBSlicer& operator=(const DBSlicer&) = delete;

    int GetSlicerNum() const;
    // Null when `index` is outside 0 .. count - 1.
    DBDataset* GetSlicer(int index) const;

    // Appends `image` and takes it over; an image already in the stack is not added again.
    void AddSlicer(DBDataset* image);
    // Inserts before `index`, clamped to 0 .. count; an image already in the stack is not
    // added again.
    void InsertSlicer(DBDataset* image, int index);
    // Removes the entry without deleting the image, which now belongs to the caller.
    bool RemoveSlicer(int index);
    bool RemoveSlicer(DBDataset* image);
    // Puts `image` at `index` and deletes the image that was there. Replacing an image with
    // itself changes nothing and succeeds; an image held at another position is refused.
    bool ReplaceSlicer(DBDataset* image, int index);
    // The image at new position i is the one at old position order[i]. Only a permutation of
    // 0 .. count - 1 is applied; any other list changes nothing.
    void ReorderSlicers(const QList<int>& order);

private:
    QList<DBDataset*> m_slicers;
};
