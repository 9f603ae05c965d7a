// QuorvelDataManager::generateNonDicomThumbnail: the picture a volume-file series shows on its
// card.
#include "QuorvelDataManager.h"

#include "data/VolumeFileReader.h"
#include "database/DataManager.h"
#include "foundation/BackgroundPool.h"
#include "foundation/LogManager.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>

#include <cmath>

namespace {

void warnForUser(const QString& message)
{
    LogManager::instance()->log(LogManager::Warning, message, true);
}

} // namespace

QString QuorvelDataManager::generateNonDicomThumbnail(const QString& volumePath, const QString& seriesId)
{
    const QString readFailure = QStringLiteral("[QuorvelDataManager] Failed to read volume for thumbnail: %1").arg(volumePath);
    if (volumeFileFormatForPath(volumePath) == VolumeFileFormat::Unknown || !QFileInfo(volumePath).isFile()) {
        warnForUser(readFailure);
        return {};
    }
    // The core's checked read: the content must match the name, and the size the header
    // announces is checked against the file and the memory limits before anything is allocated.
    // A whole volume is read: on the background pool while this thread handles its events.
    QImage picture;
    QString failure;
    BackgroundPool::runServingEvents([&] {
        vtkSmartPointer<vtkImageData> image = readVolumeFileDetached(volumePath);
        if (!image || !image->GetPointData()->GetScalars()) {
            failure = readFailure;
            return;
        }
        int dims[3];
        image->GetDimensions(dims);
        if (dims[0] < 1 || dims[1] < 1) {
            failure = QStringLiteral("[QuorvelDataManager] Invalid volume dimensions for thumbnail: %1")
                          .arg(volumePath);
            return;
        }
        const int slice = dims[2] / 2;
        double range[2];
        image->GetScalarRange(range);
        const double span = range[1] - range[0];
        const double scale = span > 1e-10 ? 255.0 / span : 1.0;

        picture = QImage(dims[0], dims[1], QImage::Format_Grayscale8);
        for (int r = 0; r < dims[1]; ++r) {
            uchar* line = picture.scanLine(r);
            for (int c = 0; c < dims[0]; ++c) {
                const double value = image->GetScalarComponentAsDouble(c, r, slice, 0);
                const double grey = std::trunc((value - range[0]) * scale);
                line[c] = grey < 1.0 ? 0 : (grey > 255.0 ? 255 : uchar(grey));
            }
        }
    });
    if (!failure.isEmpty()) {
        warnForUser(failure);
        return {};
    }

    // Named as the series' mask folder, so a hostile UID names nothing outside the root.
    const QString root = QDir::cleanPath(m_dataManager->getThumbnailRootPath());
    const QString folderName = MaskFolderStore::folderName(seriesId);
    const QString folder = root + QLatin1Char('/') + folderName;
    const QString pngPath = folder + QLatin1Char('/') + QFileInfo(volumePath).completeBaseName() + QStringLiteral(".png");
    const QString saveFailure = QStringLiteral("[QuorvelDataManager] Failed to save thumbnail: %1").arg(pngPath);
    if (folderName.isEmpty() || !QDir().mkpath(folder)
        || !QFileInfo(folder).canonicalFilePath().startsWith(QFileInfo(root).canonicalFilePath() + QLatin1Char('/'))) {
        warnForUser(saveFailure);
        return {};
    }
    if (!picture.save(pngPath, "PNG")) {
        warnForUser(saveFailure);
        return {};
    }
    LogManager::instance()->log(LogManager::Info, QStringLiteral("[QuorvelDataManager] Generated non-DICOM thumbnail: %1").arg(pngPath));
    return pngPath;
}
