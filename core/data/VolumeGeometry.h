// Small geometry and size helpers shared by the volume builders, the volume object and the
// views: vector normalisation, cross products and the 64-bit size check of a voxel block.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <cstdint>

// Normalises a vector of three doubles in place. The length is computed in double precision
// and rounded to single precision; a vector whose rounded length is 0 is left unchanged.
ZEROVACORE_EXPORT void normalizeV3(double* v);

namespace VolumeGeometry {

// out = a × b (out may not alias a or b).
ZEROVACORE_EXPORT void cross(const double a[3], const double b[3], double out[3]);
ZEROVACORE_EXPORT double dot(const double a[3], const double b[3]);

// Whether six ImageOrientationPatient values describe a usable plane: all finite, row and
// column of non-zero length and not parallel.
ZEROVACORE_EXPORT bool orientationUsable(const double values[6]);

// Whether three values are all finite.
ZEROVACORE_EXPORT bool allFinite3(const double values[3]);

// Largest voxel block a DICOM series may be stacked into (16 GiB).
constexpr std::uint64_t kMaxSeriesVolumeBytes = std::uint64_t(16) << 30;

// columns × rows × slices × components × bytesPerValue in 64 bits. False when a factor is not
// positive or the product exceeds `limit` (the product is still reported in `bytes`, saturated
// at the largest value, so callers can name the size they refused).
ZEROVACORE_EXPORT bool checkedBlockBytes(std::int64_t columns, std::int64_t rows, std::int64_t slices,
                                         std::int64_t components, std::int64_t bytesPerValue,
                                         std::uint64_t limit, std::uint64_t* bytes);

} // namespace VolumeGeometry
