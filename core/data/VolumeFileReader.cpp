#include "VolumeFileReader.h"

#include "NiftiHeader.h"
#include "NiftiOrientation.h"
#include "VolumeFileCommon.h"
#include "VolumeFileMetaImage.h"
#include "VolumeFileNrrd.h"
#include "foundation/SafeFile.h"

#include <QFile>
#include <QFileInfo>

#include <vtkDataArray.h>
#include <vtkErrorCode.h>
#include <vtkImageData.h>
#include <vtkNIFTIImageReader.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkType.h>

#include <cmath>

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

// The VTK type of a NIfTI data type of one value per voxel, as VTK's reader maps it; 0 for
// another data type or a bitpix that does not agree with it.
int singleValueScalarType(const NiftiHeader& header)
{
    static const int kTypes[][2] = {{2, VTK_TYPE_UINT8},    {4, VTK_TYPE_INT16},    {8, VTK_TYPE_INT32},
                                    {16, VTK_TYPE_FLOAT32}, {64, VTK_TYPE_FLOAT64}, {256, VTK_TYPE_INT8},
                                    {512, VTK_TYPE_UINT16}, {768, VTK_TYPE_UINT32}, {1024, VTK_TYPE_INT64},
                                    {1280, VTK_TYPE_UINT64}};
    for (const auto& type : kTypes) {
        if (type[0] == header.datatype)
            return vtkDataArray::GetDataTypeSize(type[1]) * 8 == header.bitpix ? type[1] : 0;
    }
    return 0;
}

// Reads the first volume of a single-file NIfTI image of one value per voxel straight into a new
// image, in the file's voxel order, as VTK's reader lays it out (dimensions beyond dim[0] of 1,
// spacing pixdim 1 to 3 with 0 taken as 1, origin 0, scalars "NIFTI", the machine's byte order)
// but without its slice reversal. Sets `handled` false, without reading, for files of another
// kind (vectors, colours, complex values, data inside the header); those go to VTK's reader.
// Null (logged) when the read fails.
vtkSmartPointer<vtkImageData> readNiftiVoxels(const QString& path, const NiftiHeader& header, bool gzip,
                                              std::uint64_t bytes, bool* handled)
{
    const int type = singleValueScalarType(header);
    const double headerSize = header.version == 2 ? 540.0 : 348.0;
    *handled = type != 0 && (header.dim[0] < 5 || header.dim[5] == 1) && std::isfinite(header.voxOffset) &&
               header.voxOffset >= headerSize && header.voxOffset < 9.0e15;
    if (!*handled)
        return nullptr;
    std::int64_t dims[3];
    double spacing[3];
    for (int i = 0; i < 3; ++i) {
        dims[i] = i + 1 <= header.dim[0] ? header.dim[i + 1] : 1;
        spacing[i] = header.pixdim[i + 1] == 0.0 ? 1.0 : header.pixdim[i + 1];
    }
    vtkSmartPointer<vtkImageData> image = VolumeFile::allocateImageToOverwrite(dims, type, 1, path);
    if (!image)
        return nullptr;
    if (VolumeFile::imageVoxelBytes(image) != bytes) {
        VolumeFile::logError(
            QStringLiteral("refused %1: the header announces an invalid or too large volume").arg(path));
        return nullptr;
    }
    image->SetSpacing(spacing);
    image->SetOrigin(0.0, 0.0, 0.0);
    vtkDataArray* scalars = image->GetPointData()->GetScalars();
    scalars->SetName("NIFTI");
    // The voxel data start vox_offset bytes into the (decoded) file, the fraction dropped.
    const auto offset = static_cast<std::int64_t>(header.voxOffset);
    QString why;
    const bool read = gzip ? VolumeFile::readVoxelBlock(path, 0, VolumeFile::Encoding::Compressed,
                                                        static_cast<std::uint64_t>(offset),
                                                        scalars->GetVoidPointer(0), bytes, &why)
                           : VolumeFile::readVoxelBlock(path, offset, VolumeFile::Encoding::Raw, 0,
                                                        scalars->GetVoidPointer(0), bytes, &why);
    if (!read) {
        VolumeFile::logError(QStringLiteral("cannot read the voxels of %1: %2").arg(path, why));
        return nullptr;
    }
    if (header.byteSwapped)
        VolumeFile::swapByteOrder(scalars->GetVoidPointer(0),
                                  bytes / std::uint64_t(scalars->GetDataTypeSize()),
                                  scalars->GetDataTypeSize());
    return image;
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
    const bool gzip = isGzipFile(path);
    if (!gzip) {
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
        bool handled = false;
        vtkSmartPointer<vtkImageData> image = readNiftiVoxels(path, header, gzip, bytes, &handled);
        if (handled) {
            if (image && recordForVolume)
                readNiftiVolumeInFileOrder(image, header, path);
            else if (image)
                orientNiftiImageInFileOrder(image, header, path);
            return image;
        }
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
    header = NiftiHeader();
    if (!SafeFile::isRegularFile(path, -1))
        return VolumeFileFormat::Unknown; // a FIFO or a device is never opened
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
    QString why;
    if (!SafeFile::isRegularFile(volumeFilePath, -1, &why)) {
        VolumeFile::logError(QStringLiteral("cannot read %1: %2").arg(volumeFilePath, why));
        return nullptr;
    }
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
