// Size arithmetic shared by the vessel toolkit's raw-buffer classes: element counts in 64 bits
// (a 1024 x 1024 x 2100 volume already has more voxels than an int can count) and the edge
// clamping that makes borders replicate.
#pragma once

#include <cstddef>
#include <cstdint>

namespace toolkit {

// Number of elements of a buffer with the given (positive) sizes.
inline std::size_t pixelCount(int width, int height, int depth = 1)
{
    return std::size_t(width) * std::size_t(height) * std::size_t(depth);
}

// Index i clamped into 0 .. size - 1 (i is wide enough for a position plus a large offset).
inline int clampIndex(std::int64_t i, int size)
{
    return i < 0 ? 0 : (i >= size ? size - 1 : int(i));
}

} // namespace toolkit
