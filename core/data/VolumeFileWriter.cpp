#include "VolumeFileWriter.h"

#include "NiftiWriter.h"
#include "VolumeFileCommon.h"
#include "VolumeFileMetaImage.h"
#include "VolumeFileNrrd.h"

bool writeVolumeToFormat(vtkImageData* image, const QString& path, const QString& format)
{
    if (!image || path.isEmpty())
        return false;
    const QString kind = format.toLower();
    if (kind == QLatin1String("nifti") || kind == QLatin1String("nii")) {
        QString target = path;
        const bool gz = target.endsWith(QLatin1String(".nii.gz"), Qt::CaseInsensitive);
        const bool plain = target.endsWith(QLatin1String(".nii"), Qt::CaseInsensitive);
        if (!gz && !plain)
            target += QStringLiteral(".nii.gz");
        return writeNiftiImage(image, target, !plain);
    }
    if (kind == QLatin1String("mha") || kind == QLatin1String("mhd") || kind == QLatin1String("meta") ||
        kind == QLatin1String("metaimage"))
        return writeMetaImageVolume(image, path);
    if (kind == QLatin1String("nrrd") || kind == QLatin1String("nhdr"))
        return writeNrrdVolume(image, path);
    VolumeFile::logError(
        QStringLiteral("unknown volume format \"%1\", nothing written: %2").arg(format, path));
    return false;
}
