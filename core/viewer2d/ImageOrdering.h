// The orders of the 2D page's images: the instance-number order of image records, the orders
// of records by keys read from loaded images (slice location, position along the slice normal,
// acquisition time, file path), and the order of a slot's loaded stack.
//
// Positions are compared along the slice normal (the cross product of the two orientation
// vectors), so axial, coronal, sagittal and oblique stacks all come out in spatial order.
// Every sort is stable: what compares equal keeps its previous order.
#pragma once

#include "ImageSortMode.h"

#include "database/Images.h"
#include "foundation/ZerovaCoreExport.h"

#include <QHash>
#include <QList>
#include <QString>

class DBDataset;

// Instance numbers that read as integers first, by value; the others after them by text.
ZEROVACORE_EXPORT bool instanceNumberLess(const Images& a, const Images& b);

// The position of an image along its slice normal; false without Image Position (Patient).
// Without a usable orientation the third coordinate stands in (an axial stack).
ZEROVACORE_EXPORT bool projectedSlicePosition(const DBDataset* image, double* position);

// Keys read from loaded images, by file path.
struct ImageOrderKeys
{
    QHash<QString, double> sliceLocation;
    QHash<QString, double> imagePosition;
    QHash<QString, QString> acquisitionTime;
};

// Reads the keys `mode` needs from the images (nulls skipped).
ZEROVACORE_EXPORT ImageOrderKeys readImageOrderKeys(const QList<DBDataset*>& images, ImageSortMode mode);

// Puts the records into the order of `mode`: instance number; slice location (a record without
// a loaded image counts as 0.0) and position along the normal (0.001 apart or closer, or a key
// missing: by instance number); acquisition time (equal or missing: by instance number); file
// path. Other modes leave the records as they are.
ZEROVACORE_EXPORT void sortImageRecords(QList<Images>& records, ImageSortMode mode, const ImageOrderKeys& keys);

// The new order of a loaded stack for `mode`: entry i of the result is the old position of the
// image that goes to position i. Keys 0.001 apart or closer keep their previous order; null
// entries go last. SortAuto and unknown modes give the present order.
ZEROVACORE_EXPORT QList<int> stackSortOrder(const QList<DBDataset*>& images, ImageSortMode mode);
