// ImageLoadTask: one queued thumbnail request of an AsyncImageLoader.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QSize>
#include <QString>

struct ImageLoadTask
{
    QString filePath;            // the DICOM file
    QSize size;                  // box of a temporary thumbnail (useCache false)
    int row = 0;                 // passed back untouched
    int col = 0;                 // passed back untouched
    QObject* receiver = nullptr; // passed back untouched, never dereferenced
    bool useCache = true;        // true: cached thumbnail; false: temporary thumbnail of `size`
};

Q_DECLARE_METATYPE(ImageLoadTask)
