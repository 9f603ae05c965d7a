/*
 * Turns a VTK image into a single-file NIfTI-1 volume. The image is checked first, so an
 * unsupported one is refused before any output is opened. A zeroed header buffer is then filled
 * field by field at fixed byte offsets, in little-endian order whatever the host, and written
 * ahead of the voxel block. The output object takes header and voxels in that order and ends in
 * either cancel or commit.
 */
#include "NiftiWriter.h"

#include "VolumeFileCommon.h"
#include "VolumeFileOutput.h"

#include "foundation/LogManager.h"

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkMatrix3x3.h>
#include <vtkPointData.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <vector>

namespace {

// The 348-byte header plus the four bytes after it, which stay zero to say that no header
// extension follows.
constexpr int kHeaderBytes = 352;

struct NiftiType
{
    int vtkType;
    std::int16_t datatype;
    std::int16_t bitpix;
};

// The scalar types a NIfTI-1 mask or volume is written with.
constexpr NiftiType kTypes[] = {
    {VTK_UNSIGNED_CHAR, 2, 8}, {VTK_SIGNED_CHAR, 256, 8}, {VTK_SHORT, 4, 16},   {VTK_UNSIGNED_SHORT, 512, 16},
    {VTK_INT, 8, 32},          {VTK_FLOAT, 16, 32},       {VTK_DOUBLE, 64, 64},
};

// Callers name T explicitly because it fixes the field's width: a bare int literal would write
// four bytes and run over the neighbour of a 16-bit field.
template <typename T> void put(unsigned char* header, int offset, T value)
{
    if constexpr (VolumeFile::hostIsBigEndian()) {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        std::reverse(bytes, bytes + sizeof(T));
        std::memcpy(header + offset, bytes, sizeof(T));
    } else {
        std::memcpy(header + offset, &value, sizeof(T));
    }
}

void logWriterError(const QString& message, bool ui)
{
    LogManager::instance()->log(LogManager::Error, QStringLiteral("[NiftiSRowStore] ") + message, ui);
}

} // namespace

bool writeNiftiImage(vtkImageData* image, const QString& path, bool gzipCompressed)
{
    if (!image || path.isEmpty())
        return false;
    vtkDataArray* scalars = image->GetPointData() ? image->GetPointData()->GetScalars() : nullptr;
    if (!scalars || scalars->GetNumberOfComponents() != 1) {
        logWriterError(QStringLiteral("image without single-component scalars, not written: %1").arg(path),
                       false);
        return false;
    }
    // A scalar type missing from the table, such as plain VTK_CHAR, leaves this null and is
    // refused.
    const NiftiType* type = nullptr;
    for (const NiftiType& t : kTypes) {
        if (t.vtkType == scalars->GetDataType())
            type = &t;
    }
    if (!type) {
        logWriterError(QStringLiteral("scalar type %1 cannot be written as NIfTI: %2")
                           .arg(QString::fromLatin1(scalars->GetDataTypeAsString()), path),
                       false);
        return false;
    }
    // Checked before the narrowing casts to 16 bits further down, which rely on it; an empty
    // image, with a dimension of 0, is refused here as well.
    int dims[3];
    image->GetDimensions(dims);
    for (int d : dims) {
        // The header's dimension fields are 16-bit.
        if (d < 1 || d > 32767) {
            logWriterError(QStringLiteral("dimensions %1 x %2 x %3 do not fit a NIfTI-1 header: %4")
                               .arg(dims[0])
                               .arg(dims[1])
                               .arg(dims[2])
                               .arg(path),
                           false);
            return false;
        }
    }
    const std::uint64_t voxelBytes = VolumeFile::imageVoxelBytes(image);
    const void* voxels = scalars->GetVoidPointer(0);
    if (voxelBytes == 0 || !voxels) {
        logWriterError(QStringLiteral("image scalars do not cover its dimensions: %1").arg(path), false);
        return false;
    }

    double spacing[3];
    image->GetSpacing(spacing);
    const double* d = image->GetDirectionMatrix()->GetData(); // row after row
    // The s-form places voxel (0, 0, 0) of the file, which is the first voxel of the extent.
    int extent[6];
    // An extent need not start at 0: with identity direction, origin 0, spacing 2 and an x extent
    // from 5, the first voxel lies at x = 10, not at the origin.
    image->GetExtent(extent);
    double first[3];
    image->TransformIndexToPhysicalPoint(extent[0], extent[2], extent[4], first);

    unsigned char header[kHeaderBytes] = {};
    put<std::int32_t>(header, 0, 348);
    // The leading 3 is the number of dimensions in use; the unused ones are 1.
    const std::int16_t dim[8] = {3,
                                 static_cast<std::int16_t>(dims[0]),
                                 static_cast<std::int16_t>(dims[1]),
                                 static_cast<std::int16_t>(dims[2]),
                                 1,
                                 1,
                                 1,
                                 1};
    for (int i = 0; i < 8; ++i)
        put<std::int16_t>(header, 40 + 2 * i, dim[i]);
    put<std::int16_t>(header, 70, type->datatype);
    put<std::int16_t>(header, 72, type->bitpix);
    // Negating both x and y leaves the determinant's sign unchanged, so the sign taken in LPS also
    // holds for the RAS matrix.
    const double det = image->GetDirectionMatrix()->Determinant();
    const float pixdim[8] = {det < 0.0 ? -1.0f : 1.0f,
                             static_cast<float>(std::fabs(spacing[0])),
                             static_cast<float>(std::fabs(spacing[1])),
                             static_cast<float>(std::fabs(spacing[2])),
                             1.0f,
                             1.0f,
                             1.0f,
                             1.0f};
    for (int i = 0; i < 8; ++i)
        put<float>(header, 76 + 4 * i, pixdim[i]);
    // The voxels start right after the header block, so this must equal the number of header bytes
    // written below.
    put<float>(header, 108, static_cast<float>(kHeaderBytes));
    // Slope 1 and intercept 0: stored values are the real values.
    put<float>(header, 112, 1.0f);
    put<float>(header, 116, 0.0f);
    header[123] = 2;                   // millimetres
    // With no q-form, the s-form alone carries the orientation.
    put<std::int16_t>(header, 252, 0); // qform_code
    put<std::int16_t>(header, 254, 2); // sform_code: aligned anatomical space
    // LPS to RAS: the x and y rows change sign.
    const double sign[3] = {-1.0, -1.0, 1.0};
    // Each column of the direction is scaled by its own axis spacing, and the fourth column is the
    // first voxel's position. With identity direction, spacing 0.5 and first voxel (10, 20, 30)
    // the rows are (-0.5, 0, 0, -10), (0, -0.5, 0, -20) and (0, 0, 0.5, 30).
    for (int r = 0; r < 3; ++r) {
        for (int j = 0; j < 3; ++j)
            put<float>(header, 280 + 16 * r + 4 * j, static_cast<float>(sign[r] * d[3 * r + j] * spacing[j]));
        put<float>(header, 280 + 16 * r + 12, static_cast<float>(sign[r] * first[r]));
    }
    // This magic marks header and voxels as sharing one file.
    std::memcpy(header + 344, "n+1\0", 4);

    VolumeFileOutput out(path);
    const auto compression =
        gzipCompressed ? VolumeFileOutput::Compression::Gzip : VolumeFileOutput::Compression::None;
    if (!out.open(compression, 1)) {
        logWriterError(QStringLiteral("cannot open %1: %2").arg(path, out.errorString()), false);
        return false;
    }
    bool ok = out.write(header, kHeaderBytes);
    if (ok && !VolumeFile::hostIsBigEndian()) {
        ok = out.write(voxels, voxelBytes);
    } else if (ok) {
        // Voxels are stored little-endian: swap a bounded copy piece by piece.
        const int size = scalars->GetDataTypeSize();
        const auto* src = static_cast<const unsigned char*>(voxels);
        std::vector<unsigned char> piece;
        for (std::uint64_t done = 0; ok && done < voxelBytes;) {
            // 1 << 24 is a multiple of every size in the type table, so no piece splits a voxel:
            // 40,000,000 bytes go out as 16,777,216 twice and then 6,445,568.
            const std::uint64_t n = std::min<std::uint64_t>(voxelBytes - done, 1 << 24);
            piece.assign(src + done, src + done + n);
            VolumeFile::swapByteOrder(piece.data(), n / size, size);
            ok = out.write(piece.data(), n);
            done += n;
        }
    }
    if (!ok) {
        if (out.zlibError() != 0)
            logWriterError(QStringLiteral("gzFile error: errcode=%1 path=%2").arg(out.zlibError()).arg(path),
                           true);
        else
            logWriterError(QStringLiteral("write failed: %1 path=%2").arg(out.errorString(), path), true);
        out.cancel();
        return false;
    }
    // Success is reported only after this, since compressed data still buffered can fail to reach
    // the disk at closing.
    if (!out.commit()) {
        logWriterError(QStringLiteral("gzclose failed: ret=%1 path=%2").arg(out.closeResult()).arg(path),
                       true);
        return false;
    }
    return true;
}

// Only the end of the name counts, in any case: "a.NII" gets plain content, "a.nii.gz" gzip.
bool writeMaskToNiiGzFast(vtkImageData* image, const QString& path)
{
    // A plain ".nii" name gets plain content, so that readers going by the extension open it.
    const bool plain = path.endsWith(QLatin1String(".nii"), Qt::CaseInsensitive);
    return writeNiftiImage(image, path, !plain);
}
