// Bwlabeln: labels the 26-connected components of a mask volume. Every non-zero voxel gets the
// number of its component, numbered from 1 in the order in which the components are first met
// in raster order (lowest z, then y, then x); every zero voxel gets 0.
//
// Volumes are caller-owned, row-major (voxel (x, y, z) at x + width * (y + height * z)). The
// labels are 32-bit unsigned values on every platform.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <cstdint>

class ZEROVACORE_EXPORT Bwlabeln
{
public:
    Bwlabeln();
    ~Bwlabeln();

    // Labels `input` (width x height x depth bytes) into `labels` (as many 32-bit values) and
    // sets `count` to the number of components. Answers false, with count 0 and the label
    // buffer untouched, for a null buffer or a size below 1, or when the labelling cannot be
    // done (memory); an all-zero volume answers true with all labels 0 and count 0.
    bool OperateBwlabel(const unsigned char* input, std::uint32_t* labels, int width, int height, int depth,
                        std::uint32_t& count);

private:
    // State of the last run; the buffers are the caller's.
    int width = 0;
    int height = 0;
    int depth = 0;
    std::int64_t sliceSize = 0;
    std::int64_t voxelCount = 0;
    const unsigned char* input = nullptr;
    std::uint32_t* output = nullptr;
    std::uint32_t componentCount = 0;
};
