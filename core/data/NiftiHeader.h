// NiftiHeader: the orientation fields of a NIfTI-1 or NIfTI-2 header, read in either byte
// order from a plain or gzip-compressed file.
//
// The header is what VTK's reader has seen, so the same fields decide whether that reader
// reversed the slice order (readerReversesSlices) and where each voxel lies in patient space
// (voxelToRas). A file that is not NIfTI (too short, an Analyze header without the NIfTI magic,
// an unknown header size) yields an unusable header: version 0, both codes 0, all twelve
// s-form values 0.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QString>

#include <cstddef>
#include <cstdint>

struct ZEROVACORE_EXPORT NiftiHeader
{
    enum class Form { None, SForm, QForm };

    int version = 0;          // 1 (348-byte header) or 2 (540-byte header); 0 when unusable
    bool byteSwapped = false; // the file's byte order differs from the machine's
    std::int64_t dim[8] = {};
    double pixdim[8] = {};
    int datatype = 0;
    int bitpix = 0;
    double voxOffset = 0.0;
    int qformCode = 0;
    int sformCode = 0;
    double quatern[3] = {}; // b, c, d
    double qoffset[3] = {}; // x, y, z
    double srow[12] = {};   // srow_x, srow_y, srow_z, as stored

    bool usable() const { return version > 0; }

    // pixdim[0] read as the q-form's slice factor: -1 when negative, else 1.
    double qfac() const { return pixdim[0] < 0.0 ? -1.0 : 1.0; }

    // Whether vtkNIFTIImageReader stores the slices of this file in reverse order (its QFac is
    // -1): with a q-form when qfac is negative; with an s-form only (qform_code 0) when the
    // s-form, with pixdim factored out of its columns, has a negative determinant.
    bool readerReversesSlices() const;

    // The matrix from file voxel indices (i, j, k) to RAS millimetres, as the NIfTI standard
    // gives it: the s-form when sform_code > 0 and it is usable, else the q-form when
    // qform_code > 0 and it is usable, else none (the matrix is left untouched).
    Form voxelToRas(double matrix[3][4]) const;

    // sform_code > 0 and the s-form usable (see usableAffine).
    bool sformUsable() const;

    // Voxel sizes outside these bounds (mm), and offsets beyond kMaxOffsetMm, are not
    // believable: such a matrix places nothing.
    static constexpr double kMinVoxelMm = 1e-5;
    static constexpr double kMaxVoxelMm = 1e5;
    static constexpr double kMaxOffsetMm = 1e7;
    // All values finite, every column's length (the voxel size) within the bounds above, the
    // columns not parallel (all zero included).
    static bool usableAffine(const double matrix[3][4]);

    // The q-form matrix (quaternion, pixdim, qfac and offset); false when the values are not
    // finite.
    bool qformToRas(double matrix[3][4]) const;

    // Bytes of the first 3D volume as VTK's reader loads it (vector planes included); false
    // when the dimensions are invalid or the size does not fit in 64 bits.
    bool volumeBytes(std::uint64_t* bytes) const;

    // Reads the header of a plain or gzip-compressed file (path as given, UTF-8 on Linux).
    static NiftiHeader read(const QString& path);

    // How many times read() has opened a file in this process, on any thread: lets a test see
    // that one load reads a file's header once.
    static std::uint64_t readCount();

    // Parses the first `size` bytes of a file.
    static NiftiHeader parse(const unsigned char* data, std::size_t size);
};
