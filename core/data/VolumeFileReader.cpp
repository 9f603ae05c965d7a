#include "VolumeFileReader.h"

#include "NiftiHeader.h"
#include "NiftiOrientation.h"
#include "VolumeFileCommon.h"
#include "VolumeFileMetaImage.h"
#include "VolumeFileNrrd.h"

#include <QFile>
#include <QFileInfo>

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

// `header` is the file's header, read once by the caller. `recordForVolume`: the volume loader's
// read, which records the file's s-form for the whole process; otherwise only the image's own
// geometry is set.
vtkSmartPointer<vtkImageData> readNifti(const QString& path, const NiftiHeader& header, bool recordForVolume)
{
    // Check what the header announces before VTK allocates it.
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
        if (recordForVolume)
            readNiftiVolumeForWorker(volume, reader, header, path);
        else
            fixNiftiOrientationAfterVtkRead(volume, header, path);
        return volume;
    } catch (const std::bad_alloc&) {
        VolumeFile::logError(QStringLiteral("out of memory reading %1").arg(path));
        return nullptr;
    }
}

// Whether the text at the start of a file is a MetaImage header: "Key = value" lines with NDims
// and the element type or data file among the first ones.
bool looksLikeMetaImageHeader(const QByteArray& start)
{
    bool dims = false;
    bool element = false;
    int lines = 0;
    for (const QByteArray& raw : start.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        const int equals = line.indexOf('=');
        if (equals <= 0 || ++lines > 64)
            break;
        const QByteArray key = line.left(equals).trimmed();
        dims = dims || key == "NDims";
        element = element || key == "ElementType" || key == "ElementDataFile";
    }
    return dims && element;
}

// detectVolumeFileContent, keeping the NIfTI header it reads first in `header` (unusable for a
// file that is not NIfTI).
VolumeFileFormat detectContent(const QString& path, NiftiHeader& header)
{
    header = NiftiHeader::read(path);
    if (header.usable())
        return VolumeFileFormat::Nifti;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return VolumeFileFormat::Unknown;
    const QByteArray start = file.read(16384);
    if (start.startsWith("NRRD000"))
        return VolumeFileFormat::Nrrd;
    if (looksLikeMetaImageHeader(start))
        return VolumeFileFormat::MetaImage;
    return VolumeFileFormat::Unknown;
}

} // namespace

VolumeFileFormat detectVolumeFileContent(const QString& path)
{
    NiftiHeader header;
    return detectContent(path, header);
}

QString volumeFileFormatName(VolumeFileFormat format)
{
    switch (format) {
    case VolumeFileFormat::Nifti: return QStringLiteral("NIfTI");
    case VolumeFileFormat::MetaImage: return QStringLiteral("MetaImage");
    case VolumeFileFormat::Nrrd: return QStringLiteral("NRRD");
    case VolumeFileFormat::Unknown: break;
    }
    return QStringLiteral("unknown");
}

vtkSmartPointer<vtkImageData> readVolumeFileDetached(const QString& path, QString* why, NiftiHeader* niftiHeader)
{
    const auto fail = [&](const QString& reason) {
        VolumeFile::logError(reason);
        if (why)
            *why = reason;
        return vtkSmartPointer<vtkImageData>();
    };
    const VolumeFileFormat named = volumeFileFormatForPath(path);
    if (named == VolumeFileFormat::Unknown)
        return fail(QStringLiteral("no reader for the name of %1 (.nii, .nii.gz, .mha, .mhd, .nrrd, .nhdr)").arg(path));
    if (!QFileInfo(path).isFile())
        return fail(QStringLiteral("no such file: %1").arg(path));
    NiftiHeader header;
    const VolumeFileFormat content = detectContent(path, header);
    if (content != named)
        return fail(QStringLiteral("%1 is named as %2 but its content is %3: refused")
                        .arg(path, volumeFileFormatName(named), volumeFileFormatName(content)));
    vtkSmartPointer<vtkImageData> image;
    switch (named) {
    case VolumeFileFormat::Nifti: image = readNifti(path, header, false); break;
    case VolumeFileFormat::MetaImage: image = readMetaImageVolume(path); break;
    case VolumeFileFormat::Nrrd: image = readNrrdVolume(path); break;
    case VolumeFileFormat::Unknown: break;
    }
    if (!image || image->GetNumberOfPoints() < 1)
        return fail(QStringLiteral("could not read %1 as %2").arg(path, volumeFileFormatName(named)));
    if (niftiHeader)
        *niftiHeader = header;
    return image;
}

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
    case VolumeFileFormat::Nifti: volume = readNifti(volumeFilePath, NiftiHeader::read(volumeFilePath), true); break;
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
