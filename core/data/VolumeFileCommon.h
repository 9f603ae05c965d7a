// Shared pieces of the volume file readers and writers: size limits, scalar types, byte order,
// allocation and the reading of a voxel block (raw or zlib/gzip-compressed).
//
// Sizes are computed in 64 bits. A size that a file announces is checked against
// kMaxVolumeBytes (and, for raw data, against the file's length) before anything is allocated.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QString>

#include <vtkSmartPointer.h>

#include <cstdint>

class QByteArray;
class vtkDataArray;
class vtkImageData;

namespace VolumeFile {

// Largest voxel block a volume file may announce (16 GiB).
constexpr std::uint64_t kMaxVolumeBytes = std::uint64_t(16) << 30;

// Largest piece handed to the compressor or the file in one call (512 MiB).
constexpr std::uint64_t kMaxPieceBytes = std::uint64_t(512) << 20;

// Product of the three dimensions, the components and the scalar size; false (with the reason
// in `why`) when a factor is not positive, the product overflows or exceeds kMaxVolumeBytes.
ZEROVACORE_EXPORT bool checkedVolumeBytes(const std::int64_t dims[3], std::int64_t components, int scalarSize,
                                          std::uint64_t* bytes, QString* why);

// A new image of the given dimensions (extent from 0), scalar type and components with its
// scalars allocated; null (and a log line) when the size is refused or the allocation fails.
ZEROVACORE_EXPORT vtkSmartPointer<vtkImageData> allocateImage(const std::int64_t dims[3], int vtkScalarType,
                                                              int components, const QString& path);

// The same for an image whose every voxel the caller writes before anything reads it: the
// memory may be a recycled volume's (SharedPixelBlock::overwritableMemory, given back for reuse
// when the image goes), so that a large read does not wait for the kernel to clear fresh pages.
ZEROVACORE_EXPORT vtkSmartPointer<vtkImageData> allocateImageToOverwrite(const std::int64_t dims[3], int vtkScalarType,
                                                                         int components, const QString& path);

// Bytes of the image's voxel block as its dimensions and scalars describe it; 0 when the
// image has no scalars or the scalars hold fewer bytes than the dimensions need.
ZEROVACORE_EXPORT std::uint64_t imageVoxelBytes(vtkImageData* image);

// Reverses the bytes of each of `count` values of `size` bytes in place.
ZEROVACORE_EXPORT void swapByteOrder(void* data, std::uint64_t count, int size);

constexpr bool hostIsBigEndian()
{
    return __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
}

enum class Encoding { Raw, Compressed };

// Reads `bytes` bytes of voxel data from `path`, starting `offset` bytes into the file.
// Raw: an offset of -1 means that the data end at the end of the file. Compressed: a zlib or
// gzip stream starts at `offset` (which must be >= 0), and `skipAfterDecoding` bytes of the
// decoded stream are dropped first. False, with the reason in `why`, when the file is too short,
// the stream is damaged or ends early.
ZEROVACORE_EXPORT bool readVoxelBlock(const QString& path, std::int64_t offset, Encoding encoding,
                                      std::uint64_t skipAfterDecoding, void* destination, std::uint64_t bytes,
                                      QString* why);

// Sets spacing, origin and the 3×3 direction (rows are patient axes, columns image axes).
ZEROVACORE_EXPORT void setImageGeometry(vtkImageData* image, const double spacing[3], const double origin[3],
                                        const double direction[3][3]);

// What a writer takes from an image: its scalars, their byte count and the format's name of their
// type, the dimensions, the spacing, the physical position of the first voxel and the 3×3
// direction (row-major, rows are patient axes).
struct WriteSource
{
    vtkDataArray* scalars = nullptr;
    std::uint64_t bytes = 0;
    const char* typeName = nullptr;
    int dims[3] = {0, 0, 0};
    double spacing[3] = {0.0, 0.0, 0.0};
    double first[3] = {0.0, 0.0, 0.0};
    const double* direction = nullptr; // 9 values owned by the image
};

// Fills `source` from `image`, naming the scalar type with `typeName` (null: not supported by the
// format); false (with the reason in `why`) when it has no voxel data or an unsupported type.
bool describeForWriting(vtkImageData* image, const char* (*typeName)(int vtkType), WriteSource* source,
                        QString* why);

// Writes `header` followed by the voxels into `path`; or, when `rawPath` is not empty, the voxels
// into `rawPath` and then the header alone into `path`. False with the reason in `why`.
bool writeHeaderAndVoxels(const QString& path, const QByteArray& header, const QString& rawPath,
                          const void* voxels, std::uint64_t bytes, QString* why);

// One error line "[VolumeFile] <message>" in the log (not shown in the user interface).
void logError(const QString& message);
void logWarning(const QString& message);

} // namespace VolumeFile
