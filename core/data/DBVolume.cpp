/*
 * Converts between patient coordinates and voxel indices of a VTK volume, cuts oblique slices out
 * of it and copies DICOM data sets. The conversions rest on VTK's own index and physical
 * transforms, so they agree with one another. GetCornerslice takes its corners as indices, works
 * out a sample grid, fills the pixels row by row through cell() and one of two samplers, then
 * places the result in patient space with IndexToDevice(). DeepCopyDataset stands apart: it uses
 * no volume and may read the source's file again.
 */
#include "DBVolume.h"

#include "DBDataset.h"
#include "DicomPixelLimits.h"
#include "Image2D.h"
#include "OrderedParallel.h"

#include "foundation/LogManager.h"

#include <QDebug>
#include <QStringList>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QFile>

#include <vtkImageData.h>
#include <vtkMatrix4x4.h>
#include <vtkType.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace {

// Bounds a slice to 32768 x 32768 samples, which is 2^30 shorts or 2 GiB, and keeps the sample
// counts well inside the range of int.
constexpr int kMaxSliceEdge = 32768;

void copy3(const double in[3], double out[3])
{
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
}

double distance(const double a[3], const double b[3])
{
    const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

QString joined(const double* values, int count)
{
    QStringList parts;
    for (int i = 0; i < count; ++i)
        parts << QString::number(values[i]);
    return parts.join(QLatin1Char(','));
}

// The voxel below a continuous coordinate and the fraction towards the next one, the next one
// clamped at the last plane. False when the coordinate lies outside 0 .. size - 1 (a hair of
// rounding error at either end still counts as inside).
bool cell(double p, int size, int& lower, int& upper, double& fraction)
{
    constexpr double kSlack = 1e-6;
    // Written as a negated test so that NaN fails as well. With size 10, 9.0000005 passes and is
    // clamped to 9, while 9.1 is refused.
    if (!(p > -kSlack && p < double(size - 1) + kSlack))
        return false;
    p = std::clamp(p, 0.0, double(size - 1));
    // At p = 3.25 the neighbours are 3 and 4 with fraction 0.25. At p = 9 of size 10 both are
    // plane 9 with fraction 0, so the upper read stays inside the array.
    lower = std::min(int(std::floor(p)), size - 1);
    upper = std::min(lower + 1, size - 1);
    fraction = p - double(lower);
    return true;
}

// Truncates towards zero and saturates: 12.9 gives 12, -12.9 gives -12 and 40000 gives 32767. The
// clamp comes before the cast because casting an out-of-range double is undefined.
short toShort(double value)
{
    if (!std::isfinite(value))
        return 0;
    return static_cast<short>(std::clamp(std::trunc(value), -32768.0, 32767.0));
}

// A view of the voxel array, x running fastest, then y, then z, with positions counted from 0
// whatever the extent is. It does not own the scalars, so the volume has to outlive it.
struct SampleGrid
{
    int dims[3];
    int components;
    const void* scalars;
};

template <typename T> short nearestSample(const SampleGrid& grid, int x, int y, int z)
{
    const T* data = static_cast<const T*>(grid.scalars);
    // Widened to 64 bits before multiplying, since 2048 x 2048 x 1024 voxels already exceed an
    // int. The component count steps over whole voxels, so the first component is the one sampled.
    const std::int64_t index = ((std::int64_t(z) * grid.dims[1] + y) * grid.dims[0] + x) * grid.components;
    return toShort(double(data[index]));
}

// Blends the eight surrounding voxels along x, then y, then z, and truncates once at the end.
// Neighbours of 100 and 200 with fraction 0.25 give 125. The scalars must be signed 16-bit,
// because the pointer is cast unchecked.
short trilinearShort(const SampleGrid& grid, const int lo[3], const int hi[3], const double f[3])
{
    const short* data = static_cast<const short*>(grid.scalars);
    auto at = [&](int x, int y, int z) {
        return double(data[((std::int64_t(z) * grid.dims[1] + y) * grid.dims[0] + x) * grid.components]);
    };
    const double c00 = at(lo[0], lo[1], lo[2]) * (1 - f[0]) + at(hi[0], lo[1], lo[2]) * f[0];
    const double c10 = at(lo[0], hi[1], lo[2]) * (1 - f[0]) + at(hi[0], hi[1], lo[2]) * f[0];
    const double c01 = at(lo[0], lo[1], hi[2]) * (1 - f[0]) + at(hi[0], lo[1], hi[2]) * f[0];
    const double c11 = at(lo[0], hi[1], hi[2]) * (1 - f[0]) + at(hi[0], hi[1], hi[2]) * f[0];
    const double c0 = c00 * (1 - f[1]) + c10 * f[1];
    const double c1 = c01 * (1 - f[1]) + c11 * f[1];
    return toShort(c0 * (1 - f[2]) + c1 * f[2]);
}

} // namespace

DBVolume::DBVolume() = default;

DBVolume::DBVolume(vtkImageData* volume, DBDataset* datasetValue) : volumeData(volume), dataset(datasetValue)
{}

DBVolume::~DBVolume()
{
    volumeData = nullptr;
    dataset = nullptr;
}

// Copies share the voxels, the mask and the dataset pointer with the original; no image data is
// duplicated, so a change to the voxels shows through both holders.
DBVolume::DBVolume(const DBVolume& other) = default;
DBVolume& DBVolume::operator=(const DBVolume& other) = default;

vtkImageData* DBVolume::GetVolumeData() const
{
    return volumeData.GetPointer();
}

void DBVolume::SetVolumeData(vtkImageData* volume)
{
    volumeData = volume;
}

vtkImageData* DBVolume::GetMask() const
{
    return mask.GetPointer();
}

void DBVolume::SetMask(vtkImageData* value)
{
    mask = value;
}

void DBVolume::DeviceToIndex(const double in[3], double out[3]) const
{
    if (!volumeData) {
        copy3(in, out);
        return;
    }
    // The input is copied first, so a caller may pass the same array as `in` and `out`.
    const double point[3] = {in[0], in[1], in[2]};
    volumeData->TransformPhysicalPointToContinuousIndex(point, out);
}

void DBVolume::IndexToDevice(const double in[3], double out[3]) const
{
    if (!volumeData) {
        copy3(in, out);
        return;
    }
    const double index[3] = {in[0], in[1], in[2]};
    volumeData->TransformContinuousIndexToPhysicalPoint(index, out);
}

void DBVolume::DeviceToScaledIndex(const double in[3], double out[3]) const
{
    if (!volumeData) {
        copy3(in, out);
        return;
    }
    DeviceToIndex(in, out);
    const double* spacing = volumeData->GetSpacing();
    for (int i = 0; i < 3; ++i)
        out[i] *= spacing[i];
}

void DBVolume::ScaledIndexToDevice(const double in[3], double out[3]) const
{
    if (!volumeData) {
        copy3(in, out);
        return;
    }
    const double* spacing = volumeData->GetSpacing();
    double index[3];
    // An axis with zero spacing passes its value through, which avoids a division by zero.
    for (int i = 0; i < 3; ++i)
        index[i] = spacing[i] != 0.0 ? in[i] / spacing[i] : in[i];
    IndexToDevice(index, out);
}

void DBVolume::GetTransMatrix(double out[16]) const
{
    // Entries 0, 5, 10 and 15 form the diagonal, so the early return below leaves the identity.
    for (int i = 0; i < 16; ++i)
        out[i] = (i % 5 == 0) ? 1.0 : 0.0;
    if (!volumeData)
        return;
    if (vtkMatrix4x4* matrix = volumeData->GetIndexToPhysicalMatrix()) {
        QString text = QStringLiteral("[DBVolume::GetTransMatrix] Using vtkImageData matrix:");
        for (int row = 0; row < 4; ++row) {
            double values[4];
            for (int column = 0; column < 4; ++column) {
                values[column] = matrix->GetElement(row, column);
                // Transposes from VTK's row and column addressing: element (0, 3), the x
                // translation, lands in out[12].
                out[4 * column + row] = values[column];
            }
            text += QStringLiteral(" Row%1=(%2)").arg(row).arg(joined(values, 4));
        }
        qDebug().noquote() << text;
        return;
    }
    const double* spacing = volumeData->GetSpacing();
    const double* origin = volumeData->GetOrigin();
    const int* dims = volumeData->GetDimensions();
    // The fallback knows no rotation: index axes run along the patient axes, scaled by the spacing
    // and shifted by the origin.
    std::fill(out, out + 16, 0.0);
    out[0] = spacing[0];
    out[5] = spacing[1];
    out[10] = spacing[2];
    out[12] = origin[0];
    out[13] = origin[1];
    out[14] = origin[2];
    out[15] = 1.0;
    const double dimsAsDouble[3] = {double(dims[0]), double(dims[1]), double(dims[2])};
    qDebug().noquote() << QStringLiteral("[DBVolume::GetTransMatrix] No IndexToPhysicalMatrix, building from "
                                         "spacing/origin: spacing=(%1) origin=(%2) dims=(%3)")
                              .arg(joined(spacing, 3), joined(origin, 3), joined(dimsAsDouble, 3));
}

Image2D* DBVolume::GetCornerslice(const double corners[4][3], double stepU, double stepV) const
{
    if (!volumeData)
        return nullptr;
    // The negated comparison catches NaN too. Infinity needs its own test, as it would otherwise
    // shrink any finite edge to one sample.
    if (!(stepU > 0.0) || !(stepV > 0.0) || !std::isfinite(stepU) || !std::isfinite(stepV)) {
        LogManager::instance()->log(
            LogManager::Warning,
            QStringLiteral("[DBVolume::GetCornerslice] Invalid steps %1, %2").arg(stepU).arg(stepV), false);
        return nullptr;
    }
    const double* p0 = corners[0];
    const double* p1 = corners[1];
    const double* p3 = corners[3];
    // Of the added 1.5, one is for the closing sample and the half turns the later truncation into
    // rounding. Length 9 with step 1 gives 10.5, hence 10 samples; a zero-length edge gives 1.
    const double samplesU = distance(p0, p1) / stepU + 1.5;
    const double samplesV = distance(p0, p3) / stepV + 1.5;
    // Checked while still double, because converting NaN or a huge value to int is undefined.
    if (!std::isfinite(samplesU) || !std::isfinite(samplesV) || samplesU > kMaxSliceEdge ||
        samplesV > kMaxSliceEdge) {
        LogManager::instance()->log(
            LogManager::Warning,
            QStringLiteral("[DBVolume::GetCornerslice] Refused a slice of %1 x %2 samples")
                .arg(samplesU)
                .arg(samplesV),
            false);
        return nullptr;
    }
    const int width = std::max(1, int(samplesU));
    const int height = std::max(1, int(samplesV));
    double du[3], dv[3];
    for (int i = 0; i < 3; ++i) {
        // Divides the edge evenly so that the first and last samples fall on the corners: length
        // 10 with step 3 gives 4 samples about 3.33 apart. The inner max prevents a division by
        // zero for a single sample.
        du[i] = (p1[i] - p0[i]) / double(std::max(width - 1, 1));
        dv[i] = (p3[i] - p0[i]) / double(std::max(height - 1, 1));
    }

    // The trailing () zeroes the buffer; the loop skips points outside the volume and relies on
    // that for their 0.
    short* pixels = new (std::nothrow) short[std::size_t(width) * std::size_t(height)]();
    if (!pixels)
        return nullptr;
    auto* image = new Image2D;
    image->SetPixels(pixels, width, height);

    int extent[6];
    volumeData->GetExtent(extent);
    SampleGrid grid{};
    grid.dims[0] = extent[1] - extent[0] + 1;
    grid.dims[1] = extent[3] - extent[2] + 1;
    grid.dims[2] = extent[5] - extent[4] + 1;
    grid.components = std::max(1, volumeData->GetNumberOfScalarComponents());
    grid.scalars = volumeData->GetScalarPointer();
    const int scalarType = volumeData->GetScalarType();
    if (grid.scalars && grid.dims[0] > 0 && grid.dims[1] > 0 && grid.dims[2] > 0) {
        // Bands of rows taken by this thread (a view's, as it shows the slice) and by helpers as
        // they come.
        OrderedParallel::forEachShared(height, 8, [&](std::int64_t row) {
            // Each row writes only its own `width` pixels and reads data that does not change
            // here, so rows may run in any order without a lock.
            const int y = int(row);
            for (int x = 0; x < width; ++x) {
                int lo[3], hi[3];
                double f[3];
                bool inside = true;
                for (int i = 0; i < 3 && inside; ++i) {
                    // Corner indices follow the volume's extent, array positions start at 0: with
                    // an extent of 5 to 14, index 5 reads plane 0.
                    const double p = p0[i] + x * du[i] + y * dv[i] - extent[2 * i];
                    inside = cell(p, grid.dims[i], lo[i], hi[i], f[i]);
                }
                // The axis loop stops at the first axis outside and leaves the later entries of
                // lo, hi and f unset, so they must not be used.
                if (!inside)
                    continue;
                short value = 0;
                if (scalarType == VTK_SHORT) {
                    value = trilinearShort(grid, lo, hi, f);
                } else {
                    switch (scalarType) {
                        // Expands to one case per VTK scalar type with VTK_TT as its C++ type; a
                        // type it does not list keeps 0.
                        vtkTemplateMacro(value = nearestSample<VTK_TT>(grid, lo[0], lo[1], lo[2]));
                    default: break;
                    }
                }
                pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] = value;
            }
        });
    }

    image->spacingX = stepU;
    image->spacingY = stepV;
    double patientCorners[4][3];
    // corners[2] plays no part in the sampling and matters only for this placement.
    for (int c = 0; c < 4; ++c)
        IndexToDevice(corners[c], patientCorners[c]);
    image->SetCorner(patientCorners);
    return image;
}

namespace {

// The decoded image of a DBDataset releases the pixel element of its data set once it has
// decoded it, so a copy of that data set has no pixels to decode. They are taken once more from
// the image's own file, when that file still holds the same instance.
void restorePixelData(DcmDataset* copy, const QString& path)
{
    if (path.isEmpty() || DicomPixelLimits::hasPixelData(copy))
        return;
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(path).constData()).bad() || !file.getDataset())
        return;
    DcmDataset* fromFile = file.getDataset();
    OFString copyUid, fileUid;
    copy->findAndGetOFString(DCM_SOPInstanceUID, copyUid);
    fromFile->findAndGetOFString(DCM_SOPInstanceUID, fileUid);
    if (copyUid != fileUid || !DicomPixelLimits::hasPixelData(fromFile))
        return;
    // remove() hands the element to this function, which must therefore either insert it or delete
    // it.
    if (DcmElement* pixels = fromFile->remove(DCM_PixelData)) {
        // DCMTK can leave a long value on disk until it is needed. `file` ends with this function,
        // so the value is brought into memory before the element moves.
        pixels->loadAllDataIntoMemory();
        if (copy->insert(pixels, OFTrue).bad())
            delete pixels;
    }
}

} // namespace

DBDataset* DBVolume::DeepCopyDataset(DBDataset* source)
{
    if (!source)
        return nullptr;
    DcmDataset* original = source->CreatDataSet();
    if (!original)
        return nullptr;
    // An exception while copying, such as a failed allocation, becomes a null result instead of
    // reaching the caller.
    try {
        auto* copy = new DcmDataset(*original);
        restorePixelData(copy, source->filePath);
        return new DBDataset(copy, source->filePath);
    } catch (...) {
        return nullptr;
    }
}
