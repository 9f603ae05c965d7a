/*
 * Chooses a writer for a volume and passes on its success or failure. writeVolumeToFormat goes by
 * a format word, while writeVolumeFileBySuffix goes by the path's ending, through the same
 * volumeFileFormatForPath that readVolumeFile's formats follow. Both end in the same three writers
 * and keep no state between calls.
 */
#include "VolumeFileWriter.h"

#include "NiftiWriter.h"
#include "VolumeFileReader.h"
#include "VolumeFileCommon.h"
#include "VolumeFileMetaImage.h"
#include "VolumeFileNrrd.h"

bool writeVolumeToFormat(vtkImageData* image, const QString& path, const QString& format)
{
    if (!image || path.isEmpty())
        return false;
    const QString kind = format.toLower();
    if (kind == QLatin1String("nifti") || kind == QLatin1String("nii")) {
        // Works on a copy because the suffix may be added: "scan.dat" is written as
        // "scan.dat.nii.gz", so the file on disk can differ from `path`.
        QString target = path;
        const bool gz = target.endsWith(QLatin1String(".nii.gz"), Qt::CaseInsensitive);
        const bool plain = target.endsWith(QLatin1String(".nii"), Qt::CaseInsensitive);
        if (!gz && !plain)
            target += QStringLiteral(".nii.gz");
        // Compression follows from `plain` alone, since a name without either suffix has just been
        // given ".nii.gz".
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

bool writeVolumeFileBySuffix(vtkImageData* image, const QString& path, QString* why)
{
    // Returns false so that each failing branch can log, fill `why` and leave in one statement;
    // `why` is untouched on success.
    const auto fail = [&](const QString& reason) {
        VolumeFile::logError(reason);
        if (why)
            *why = reason;
        return false;
    };
    if (!image || path.isEmpty())
        return fail(QStringLiteral("nothing to write: no image or no path"));
    bool written = false;
    switch (volumeFileFormatForPath(path)) {
    case VolumeFileFormat::Nifti:
        // Only ".nii" and ".nii.gz" names reach this case, so testing for ".gz" is enough to tell
        // them apart.
        written = writeNiftiImage(image, path, path.endsWith(QLatin1String(".gz"), Qt::CaseInsensitive));
        break;
    case VolumeFileFormat::MetaImage: written = writeMetaImageVolume(image, path); break;
    case VolumeFileFormat::Nrrd: written = writeNrrdVolume(image, path); break;
    case VolumeFileFormat::Unknown:
        return fail(QStringLiteral("no writer for the name of %1 (.nii, .nii.gz, .mha, .mhd, .nrrd, .nhdr): nothing written")
                        .arg(path));
    }
    if (!written)
        return fail(QStringLiteral("could not write %1").arg(path));
    return true;
}
