// ThumbnailRequest: the fields of one queued thumbnail request, shared by the task types of both
// thumbnail loaders (ImageLoadTask, IndependentImageLoadTask).
#pragma once

#include <QObject>
#include <QSize>
#include <QString>

struct ThumbnailRequest
{
    QString filePath;            // the DICOM file
    QSize size;                  // box of a temporary thumbnail (useCache false)
    int row = 0;                 // passed back untouched
    int col = 0;                 // passed back untouched
    QObject* receiver = nullptr; // passed back untouched, never dereferenced
    bool useCache = true;        // true: cached thumbnail; false: temporary thumbnail of `size`
};
