/*
 * Parses DICOM files one after another and hands each result out by signal, with the file's index
 * in the list. loadImages() calls parseImageFile() for each path and checks the stop flag between
 * steps, so a stop takes effect after the file being parsed. A failed file is logged and reported
 * with a null dataset, and the loop goes on.
 */
#include "ImageLoadWorker.h"

#include "Viewer2DLog.h"

#include "data/DBDataset.h"

#include <QCoreApplication>
#include <QFile>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <memory>

DBDataset* parseImageFile(const QString& filePath, QString* error)
{
    auto file = std::make_unique<DcmFileFormat>();
    const OFCondition status = file->loadFile(filePath.toUtf8().constData(), EXS_Unknown, EGL_noChange,
                                              DCM_MaxReadLength, ERM_autoDetect);
    if (status.bad()) {
        if (error)
            *error = QString::fromLocal8Bit(status.text());
        return nullptr;
    }
    // Detaches the data set from the file object, which would otherwise delete it on return.
    DcmDataset* dataset = file->getAndRemoveDataset();
    if (!dataset) {
        if (error)
            *error = QStringLiteral("no data set");
        return nullptr;
    }
    // Long values (the pixels) are read when first used: a file cut short parses, but its image
    // cannot be built. Such a file counts as failed, not as an image that shows nothing.
    auto image = std::make_unique<DBDataset>(dataset, filePath);
    if (!image->dicomImage || image->dicomImage->getStatus() != EIS_Normal) {
        if (error)
            *error = image->dicomImage ? QString::fromLatin1(DicomImage::getString(image->dicomImage->getStatus()))
                                       : QStringLiteral("no image");
        return nullptr;
    }
    // The caller owns the returned object; on the failure path above, the unique_ptr deletes it
    // instead.
    return image.release();
}

ImageLoadWorker::ImageLoadWorker(const QStringList& filePaths, QObject* parent)
    : QObject(parent), m_filePaths(filePaths)
{
    // Queued signal connections need these types registered; the static initialiser does so once,
    // however many workers are made.
    static const int registered = [] {
        qRegisterMetaType<ImageLoadStatus>("ImageLoadStatus");
        qRegisterMetaType<DBDataset*>("DBDataset*");
        return 0;
    }();
    Q_UNUSED(registered);
}

ImageLoadWorker::~ImageLoadWorker() = default;

void ImageLoadWorker::stopLoading()
{
    m_stopRequested.exchange(true);
}

void ImageLoadWorker::loadImages()
{
    // A stop found here still emits loadingFinished, while one found inside the loop returns
    // without it.
    if (stopped()) {
        Q_EMIT loadingFinished();
        return;
    }
    Q_EMIT progressUpdated(0);
    int processed = 0;
    for (int i = 0; i < m_filePaths.size(); ++i) {
        if (stopped())
            return;
        Q_EMIT imageStatusChanged(i, ImageLoadStatus::Loading);
        QString error;
        std::unique_ptr<DBDataset> dataset(parseImageFile(m_filePaths.at(i), &error));
        if (stopped())
            return; // the dataset made for this file goes with the unique_ptr
        if (!dataset) {
            Viewer2DLog::write(LogManager::Error,
                               QStringLiteral("Failed to load DICOM file: %1, status=%2").arg(m_filePaths.at(i), error));
            Q_EMIT imageLoaded(i, nullptr);
            Q_EMIT imageStatusChanged(i, ImageLoadStatus::Failed);
        } else {
            // Ownership leaves the worker here, so the connected slot has to take the dataset
            // over.
            Q_EMIT imageLoaded(i, dataset.release());
            Q_EMIT imageStatusChanged(i, ImageLoadStatus::Loaded);
        }
        // Failed files count too: 10 files with 2 failures still reach 10.
        ++processed;
        if (stopped())
            return;
        Q_EMIT progressUpdated(processed);
        // After files 5, 10, 15 and so on, events waiting for this thread get to run; otherwise
        // queued calls to the worker would wait for the whole loop.
        if (processed % 5 == 0)
            QCoreApplication::processEvents();
    }
    if (!stopped())
        Q_EMIT loadingFinished();
}
