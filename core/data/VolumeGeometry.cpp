/*
 * Plain vector arithmetic and a size check, all stateless. orientationUsable builds on allFinite3,
 * dot and cross; the other functions stand alone.
 */
#include "VolumeGeometry.h"

#include <cmath>
#include <limits>

void normalizeV3(double* v)
{
    if (!v)
        return;
    // The division below uses this rounded length, so the result has unit length only to single
    // precision. For (3, 0, 4) the length is 5 and the vector becomes (0.6, 0, 0.8).
    const float length = static_cast<float>(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
    if (length > 0.0f) {
        v[0] /= length;
        v[1] /= length;
        v[2] /= length;
    }
}

namespace VolumeGeometry {

void cross(const double a[3], const double b[3], double out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

double dot(const double a[3], const double b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

bool checkedBlockBytes(std::int64_t columns, std::int64_t rows, std::int64_t slices, std::int64_t components,
                       std::int64_t bytesPerValue, std::uint64_t limit, std::uint64_t* bytes)
{
    const std::int64_t factors[] = {columns, rows, slices, components, bytesPerValue};
    std::uint64_t product = 1;
    bool overflow = false;
    bool positive = true;
    for (const std::int64_t factor : factors) {
        // Must come before the division below, which needs a non-zero factor, and before the cast,
        // which would turn a negative one into a huge value.
        if (factor <= 0) {
            positive = false;
            product = 0;
            break;
        }
        // Tests by division before multiplying, because an unsigned product would wrap silently
        // and could then pass the limit.
        if (product > std::numeric_limits<std::uint64_t>::max() / std::uint64_t(factor)) {
            overflow = true;
            product = std::numeric_limits<std::uint64_t>::max();
            break;
        }
        product *= std::uint64_t(factor);
    }
    if (bytes)
        *bytes = product;
    // A product equal to the limit passes. 512 × 512 × 300 slices of one 2-byte component give
    // 157286400 bytes.
    return positive && !overflow && product <= limit;
}

bool allFinite3(const double values[3])
{
    return std::isfinite(values[0]) && std::isfinite(values[1]) && std::isfinite(values[2]);
}

bool orientationUsable(const double values[6])
{
    if (!allFinite3(values) || !allFinite3(values + 3))
        return false;
    const double rowLength = std::sqrt(dot(values, values));
    const double columnLength = std::sqrt(dot(values + 3, values + 3));
    // Keeps the divisor of the sine below away from zero.
    if (rowLength < 1e-6 || columnLength < 1e-6)
        return false;
    // Dividing by both lengths means the vectors need not be unit: (2, 0, 0) and (0, 3, 0) give a
    // normal of length 6, and 6 / (2 × 3) = 1.
    double normal[3];
    cross(values, values + 3, normal);
    // The sine of the angle between row and column: below about 0.06 degrees they are parallel.
    return std::sqrt(dot(normal, normal)) / (rowLength * columnLength) > 1e-3;
}

} // namespace VolumeGeometry
