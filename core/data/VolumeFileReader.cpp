#include "VolumeFileReader.h"

#include "NiftiHeader.h"
#include "NiftiOrientation.h"
#include "VolumeFileCommon.h"
#include "VolumeFileMetaImage.h"
#include "VolumeFileNrrd.h"

#include <QFile>

#include <vtkErrorCode.h>
#include <vtkImageData.h>
#include <vtkNIFTIImageReader.h>
#include <vtkNew.h>

#include <new>

namespace {

bool isGzipFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray start = file.read(2);
    return start.size() == 2 && static_cast<unsigned char>(start[0]) == 0x1f &&
           static_cast<unsigned char>(start[1]) == 0x8b;
}

vtkSmartPointer<vtkImageData> readNifti(const QString& path)
{
    // Check what the header announces before VTK allocates it.
    const NiftiHeader header = NiftiHeader::read(path);
    if (!header.usable()) {
        VolumeFile::logError(QStringLiteral("not a NIfTI-1 or NIfTI-2 file: %1").arg(path));
        return nullptr;
    }
    std::uint64_t bytes = 0;
    if (!header.volumeBytes(&bytes) || bytes > VolumeFile::kMaxVolumeBytes) {
        VolumeFile::logError(
            QStringLiteral("refused %1: the header announces an invalid or too large volume").arg(path));
        return nullptr;
    }
    for (int i = 1; i <= 3; ++i) {
        if (i <= header.dim[0] && header.dim[i] > 0x7fffffff) {
            VolumeFile::logError(
                QStringLiteral("refused %1: dimension %2 is too large").arg(path).arg(header.dim[i]));
            return nullptr;
        }
    }
    if (!isGzipFile(path)) {
        const std::int64_t size = QFile(path).size();
        if (!(header.voxOffset >= 0.0) ||
            static_cast<double>(size) < header.voxOffset + static_cast<double>(bytes)) {
            VolumeFile::logError(
                QStringLiteral("refused %1: the file holds %2 bytes, fewer than its header announces")
                    .arg(path)
                    .arg(size));
            return nullptr;
        }
    }

    try {
        vtkNew<vtkNIFTIImageReader> reader;
        reader->SetFileName(QFile::encodeName(path).constData());
        reader->Update();
        vtkImageData* output = reader->GetOutput();
        if (reader->GetErrorCode() != vtkErrorCode::NoError || !output || output->GetNumberOfPoints() < 1) {
            VolumeFile::logError(QStringLiteral("vtkNIFTIImageReader failed on %1").arg(path));
            return nullptr;
        }
        auto volume = vtkSmartPointer<vtkImageData>::New();
        volume->ShallowCopy(output);
        readNiftiVolumeForWorker(volume, reader, path);
        return volume;
    } catch (const std::bad_alloc&) {
        VolumeFile::logError(QStringLiteral("out of memory reading %1").arg(path));
        return nullptr;
    }
}

} // namespace

VolumeFileFormat volumeFileFormatForPath(const QString& path)
{
    const QString lower = path.toLower();
    if (lower.endsWith(QLatin1String(".nii")) || lower.endsWith(QLatin1String(".nii.gz")))
        return VolumeFileFormat::Nifti;
    if (lower.endsWith(QLatin1String(".mha")) || lower.endsWith(QLatin1String(".mhd")))
        return VolumeFileFormat::MetaImage;
    if (lower.endsWith(QLatin1String(".nrrd")) || lower.endsWith(QLatin1String(".nhdr")))
        return VolumeFileFormat::Nrrd;
    return VolumeFileFormat::Unknown;
}

vtkSmartPointer<vtkImageData> readVolumeFile(const QString& volumeFilePath)
{
    vtkSmartPointer<vtkImageData> volume;
    switch (volumeFileFormatForPath(volumeFilePath)) {
    case VolumeFileFormat::Nifti: volume = readNifti(volumeFilePath); break;
    case VolumeFileFormat::MetaImage: volume = readMetaImageVolume(volumeFilePath); break;
    case VolumeFileFormat::Nrrd: volume = readNrrdVolume(volumeFilePath); break;
    case VolumeFileFormat::Unknown:
        VolumeFile::logError(QStringLiteral("no reader for %1").arg(volumeFilePath));
        return nullptr;
    }
    if (volume && volume->GetNumberOfPoints() < 1)
        return nullptr;
    return volume;
}
