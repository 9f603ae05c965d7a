/*
 * Gives a NIfTI volume its place in patient space by turning the header's matrix into direction,
 * origin and spacing in LPS. The routes that orient an image end in one shared step, which expects
 * the voxels in the file's own order, so slices that VTK's reader reversed are put back first. Two
 * routes also attach the stored s-rows, the flip flags and a reader-style matrix as field data,
 * and hand the s-rows to a process-wide store. Voxels are moved in place, so an image must go
 * through a route only once per load.
 */
#include "NiftiOrientation.h"

#include "NiftiHeader.h"
#include "NiftiSRowStore.h"
#include "VolumeFileCommon.h"

#include "foundation/LogManager.h"

#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkFieldData.h>
#include <vtkImageData.h>
#include <vtkMath.h>
#include <vtkMatrix4x4.h>
#include <vtkNIFTIImageReader.h>
#include <vtkNew.h>
#include <vtkPointData.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Reverses the order of the units along one axis of the image's voxel block, in place.
void reverseAxis(vtkImageData* image, int axis)
{
    const std::uint64_t total = VolumeFile::imageVoxelBytes(image);
    if (total == 0)
        return;
    vtkDataArray* scalars = image->GetPointData()->GetScalars();
    auto* data = static_cast<unsigned char*>(scalars->GetVoidPointer(0));
    int dims[3];
    image->GetDimensions(dims);
    // A unit is everything stored below one step along the axis, and it is swapped whole. For 256
    // × 256 × 100 voxels of one 16-bit component, axis 2 has units of 131072 bytes in a single
    // block, while axis 0 has units of 2 bytes in blocks of 512. An odd count leaves the middle
    // unit in place.
    std::uint64_t unit = static_cast<std::uint64_t>(scalars->GetDataTypeSize()) *
                         static_cast<std::uint64_t>(scalars->GetNumberOfComponents());
    for (int a = 0; a < axis; ++a)
        unit *= static_cast<std::uint64_t>(dims[a]);
    const std::uint64_t count = static_cast<std::uint64_t>(dims[axis]);
    const std::uint64_t block = unit * count;
    for (std::uint64_t base = 0; base + block <= total; base += block) {
        unsigned char* first = data + base;
        for (std::uint64_t k = 0; k < count / 2; ++k) {
            unsigned char* a = first + k * unit;
            unsigned char* b = first + (count - 1 - k) * unit;
            std::swap_ranges(a, a + unit, b);
        }
    }
    // The bytes were changed through a raw pointer, which VTK cannot notice, so the modification
    // time has to be advanced by hand.
    scalars->Modified();
}

double det3(const double m[3][3])
{
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Sets direction, origin and spacing from the header; the voxels must be in file order.
void applyOrientation(vtkImageData* image, const NiftiHeader& header, const QString& path)
{
    double spacing[3];
    image->GetSpacing(spacing);
    // These spacings last only when neither form is usable; otherwise the column lengths below
    // replace them.
    for (double& s : spacing)
        s = (!std::isfinite(s) || std::fabs(s) < NiftiHeader::kMinVoxelMm || std::fabs(s) > NiftiHeader::kMaxVoxelMm)
                ? 1.0
                : std::fabs(s);

    double direction[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double origin[3] = {0, 0, 0};
    double m[3][4];
    const NiftiHeader::Form form = header.voxelToRas(m);
    // Geometry taken from a fallback is worth a word to the user: every position in the volume
    // depends on it.
    auto warn = [&path](const QString& what) {
        LogManager::instance()->log(LogManager::Warning, QStringLiteral("[NiftiSRowStore] %1: %2").arg(what, path),
                                    true);
    };
    if (header.usable() && header.sformCode > 0 && form != NiftiHeader::Form::SForm) {
        warn(form == NiftiHeader::Form::QForm
                 ? QStringLiteral("unusable s-form (zero, not finite or absurd voxel size), the q-form is used")
                 : QStringLiteral("unusable s-form (zero, not finite or absurd voxel size) and no usable q-form, "
                                  "identity orientation"));
    } else if (form == NiftiHeader::Form::None) {
        warn(QStringLiteral("no usable s-form or q-form, identity orientation"));
    }
    if (form != NiftiHeader::Form::None) {
        // RAS to LPS: the x and y rows change sign.
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < 4; ++c)
                m[r][c] = -m[r][c];
        }
        for (int j = 0; j < 3; ++j) {
            const double length = std::sqrt(m[0][j] * m[0][j] + m[1][j] * m[1][j] + m[2][j] * m[2][j]);
            if (length > 1e-12) {
                for (int r = 0; r < 3; ++r)
                    direction[r][j] = m[r][j] / length;
                // The matrix's column length is the true voxel size; pixdim may disagree with it.
                spacing[j] = length;
            }
        }
        for (int r = 0; r < 3; ++r)
            origin[r] = m[r][3];
    }

    // A negative determinant means left-handed axes. Reversing one axis changes its sign, so the
    // loop stops at the first axis whose own diagonal term is below -0.5, if there is one. Take an
    // RAS s-form of diag(-1, 1, 1) with a y offset of -128 and 256 rows of 1 mm: LPS y starts at
    // 128 and falls, and after the flip it starts at 128 - 255 = -127 and rises.
    if (det3(direction) < 0.0) {
        int dims[3];
        image->GetDimensions(dims);
        for (int i = 0; i < 3; ++i) {
            if (direction[i][i] < -0.5) {
                reverseAxis(image, i);
                // The first voxel along axis i is now the one that was last.
                for (int r = 0; r < 3; ++r) {
                    // Needs the old direction, so it must come before the sign change on the next
                    // line.
                    origin[r] += direction[r][i] * spacing[i] * (dims[i] - 1);
                    direction[r][i] = -direction[r][i];
                }
                break;
            }
        }
    }

    // The origin belongs to structured index (0, 0, 0); the voxels start at the extent's minimum.
    int extent[6];
    image->GetExtent(extent);
    // Runs after the flip because it needs the final direction and origin. With the first voxel at
    // 50, direction +1, spacing 2 and an extent starting at 10, the origin becomes 30.
    for (int r = 0; r < 3; ++r) {
        for (int j = 0; j < 3; ++j)
            origin[r] -= direction[r][j] * spacing[j] * extent[2 * j];
    }

    VolumeFile::setImageGeometry(image, spacing, origin, direction);
}

void addArray(vtkImageData* image, const char* name, const double* values, int count)
{
    vtkNew<vtkDoubleArray> array;
    array->SetName(name);
    array->SetNumberOfComponents(1);
    array->SetNumberOfTuples(count);
    for (int i = 0; i < count; ++i)
        array->SetValue(i, values[i]);
    image->GetFieldData()->AddArray(array);
}

// The file's s-rows and the flip flags on the volume ("NIfTIOriginalSRow", "NIfTIFlipFlags") and
// in the process's s-row store; `sRow` receives the s-rows as floats.
void recordOriginalSRow(vtkImageData* volume, const NiftiHeader& header, int flipFlags, float sRow[12])
{
    addArray(volume, "NIfTIOriginalSRow", header.srow, 12);
    for (int i = 0; i < 12; ++i)
        sRow[i] = static_cast<float>(header.srow[i]);
    const double flags = flipFlags;
    addArray(volume, "NIfTIFlipFlags", &flags, 1);
    NiftiSRowStore::instance()->setOriginalSRow(sRow, flipFlags);
}

} // namespace

// For an image as vtkNIFTIImageReader left it. The header's matrix counts slices in file order, so
// the reader's reversal has to be undone before that matrix is applied.
void fixNiftiOrientationAfterVtkRead(vtkImageData* image, const NiftiHeader& header, const QString& path)
{
    if (!image)
        return;
    if (header.readerReversesSlices())
        reverseAxis(image, 2);
    applyOrientation(image, header, path);
}

void orientNiftiImageInFileOrder(vtkImageData* image, const NiftiHeader& header, const QString& path)
{
    if (image)
        applyOrientation(image, header, path);
}

void fixNiftiOrientationAfterVtkRead(vtkImageData* image, const QString& path)
{
    if (!image || path.isEmpty())
        return;
    // A file that cannot be read gives an unusable header, so the image still ends up with
    // identity directions, and a warning is logged.
    fixNiftiOrientationAfterVtkRead(image, NiftiHeader::read(path), path);
}

// Rebuilds from the header alone the matrix that VTK's reader reports. The q-form is worked out
// first because its qfac also governs the s-form; the s-form is then the one returned whenever its
// code is positive. With neither code positive, `matrix` is left untouched.
bool vtkNiftiReaderMatrix(const NiftiHeader& header, double matrix[16])
{
    if (!header.usable() || (header.sformCode <= 0 && header.qformCode <= 0))
        return false;
    // The reader takes a pixdim of 0 as 1, and a dimension beyond dim[0] as 1.
    double pixdim[4];
    for (int i = 0; i < 4; ++i)
        pixdim[i] = header.pixdim[i] == 0.0 ? 1.0 : header.pixdim[i];
    const double lastSlice = double(header.dim[0] >= 3 ? header.dim[3] : 1) - 1.0;
    double qfac = 1.0;
    double q[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (header.qformCode > 0) {
        double quat[4] = {0.0, header.quatern[0], header.quatern[1], header.quatern[2]};
        quat[0] = 1.0 - quat[1] * quat[1] - quat[2] * quat[2] - quat[3] * quat[3];
        quat[0] = quat[0] > 0.0 ? std::sqrt(quat[0]) : 0.0;
        double r[3][3];
        vtkMath::QuaternionToMatrix3x3(quat, r);
        // Values that should be zero but are not from the rounding of the conversion.
        const double tolerance = 2.384185791015625e-07; // 2^-22
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                if (std::fabs(r[i][j]) < tolerance)
                    r[i][j] = 0.0;
            }
            vtkMath::Normalize(r[i]);
        }
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j)
                q[4 * i + j] = r[i][j];
            q[4 * i + 3] = header.qoffset[i];
        }
        qfac = pixdim[0] < 0.0 ? -1.0 : 1.0;
        // With reversed slices the first stored slice is the file's last one, so the offset moves
        // there. For a slice axis of (0, 0, 1), 2 mm spacing and 51 slices, z moves by -100 mm.
        if (qfac < 0.0) {
            for (int i = 0; i < 3; ++i)
                q[4 * i + 3] -= r[i][2] * pixdim[3] * lastSlice;
        }
    }
    if (header.sformCode <= 0) {
        std::copy(q, q + 16, matrix);
        return true;
    }
    double m[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            m[4 * i + j] = header.srow[4 * i + j] / pixdim[j + 1];
        m[4 * i + 3] = header.srow[4 * i + 3];
    }
    if (vtkMatrix4x4::Determinant(m) < 0.0 && header.qformCode == 0)
        qfac = -1.0;
    // The columns of `m` were divided by pixdim, but the shift needs millimetres per slice, hence
    // the raw s-row value. A stored -2 with 51 slices moves an offset of 40 to -60.
    if (qfac < 0.0) {
        for (int i = 0; i < 3; ++i) {
            m[4 * i + 2] = -m[4 * i + 2];
            m[4 * i + 3] += header.srow[4 * i + 2] * lastSlice;
        }
    }
    std::copy(m, m + 16, matrix);
    return true;
}

// Reads no file itself: the volume must already hold its voxels in file order, hence the flip
// flags of 0. The matrix array is absent when neither code is positive.
void readNiftiVolumeInFileOrder(vtkImageData* volume, const NiftiHeader& header, const QString& path)
{
    if (!volume)
        return;
    float sRow[12];
    recordOriginalSRow(volume, header, 0, sRow);
    double matrix[16];
    if (vtkNiftiReaderMatrix(header, matrix))
        addArray(volume, "NIfTISFormMatrix", matrix, 16);
    applyOrientation(volume, header, path);
}

void readNiftiVolumeForWorker(vtkImageData* volume, vtkNIFTIImageReader* reader, const NiftiHeader& header,
                              const QString& path)
{
    if (!volume)
        return;

    // The reader's own qfac is preferred because it tells what was done to these voxels; the
    // header's answer stands in when no reader is given.
    const bool reversed = reader ? reader->GetQFac() < 0.0 : header.readerReversesSlices();
    float sRow[12];
    recordOriginalSRow(volume, header, reversed ? 4 : 0, sRow);

    vtkMatrix4x4* matrix = nullptr;
    if (reader)
        matrix = reader->GetSFormMatrix() ? reader->GetSFormMatrix() : reader->GetQFormMatrix();
    if (matrix)
        addArray(volume, "NIfTISFormMatrix", &matrix->GetData()[0], 16);

    // Once the slices are back in file order the flag value 4 no longer holds, so the store and
    // the array are both reset to 0 and stay in agreement. This has to precede applyOrientation,
    // which expects file order.
    if (reversed) {
        reverseAxis(volume, 2);
        NiftiSRowStore::instance()->setOriginalSRow(sRow, 0);
        if (auto* array = vtkDoubleArray::SafeDownCast(volume->GetFieldData()->GetArray("NIfTIFlipFlags")))
            array->SetValue(0, 0.0);
    }
    applyOrientation(volume, header, path);
}
