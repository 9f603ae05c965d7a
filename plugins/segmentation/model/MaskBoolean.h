// Combining several 8-bit masks: the four Boolean operations, the count of voxels claimed by more
// than one mask, and painting masks into one 8-bit label image. Inputs are never changed.
#pragma once

#include <QList>
#include <QtGlobal>

#include <vtkSmartPointer.h>

class vtkImageData;

// op 0 union, 1 intersection, 2 difference (A and not B), 3 symmetric difference; any non-zero
// byte counts as set. A new 0/1 mask on a's grid (direction matrix included), one reference for
// the caller; null for a missing or bad mask, different dimensions or another op code.
vtkImageData* combineMasks(vtkImageData* a, vtkImageData* b, int op);

// Voxels set in two or more of the masks, compared index by index over the first mask's voxel
// count; null entries and images without 8-bit voxels are skipped; 0 for fewer than two entries.
// Asked to stop through the calling thread (QThread::requestInterruption), it ends early with a
// count of no meaning.
qint64 countOverlapVoxels(const QList<vtkImageData*>& masks);

// A new label image (dims, spacing, origin; the first mask's direction matrix) with 0 for
// background; for each position p of `order`, in order, mask p paints the low byte of labelIds[p]
// wherever it is set (later positions win). Positions outside the lists, null masks and masks of
// another voxel count are skipped (the last with a log line). Null only for bad dims or pointers.
vtkSmartPointer<vtkImageData> mergeMasksToLabelMap(const QList<vtkImageData*>& masks,
                                                   const QList<int>& labelIds, const QList<int>& order,
                                                   const int dims[3], const double spacing[3],
                                                   const double origin[3]);
