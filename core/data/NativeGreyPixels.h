// NativeGreyPixels: the modality values of a native (uncompressed) grey image, worked out from
// its stored samples without building the toolkit's decoded image.
//
// The volume loader reads the stored samples of such a slice straight from the pixel data
// element into the slice's place in the series' block and turns them into modality values
// there, so the samples are copied once. The values, and the element type they are kept in,
// are those the toolkit's decoding gives (see DBDataset's layout rules): BitsStored of each
// sample taken, signed when PixelRepresentation says so, then RescaleSlope × value +
// RescaleIntercept truncated towards zero. Images this does not cover (compressed, colour, a
// modality table, several frames, unusual bit layouts, odd rescales, pixel data of another
// length than one frame) are left to the toolkit.
#pragma once

#include "PixelBufferLayout.h"

#include <cstddef>

class DcmDataset;
class DcmElement;
class DicomTagIndex;
class OFCondition;

struct NativeGreyFormat
{
    int columns = 0;
    int rows = 0;
    int bitsAllocated = 0; // 8 or 16
    int bitsStored = 0;
    bool isSigned = false;
    bool rescale = false; // false: the values are the stored samples
    double slope = 1.0;
    double intercept = 0.0;

    std::size_t pixelCount() const { return std::size_t(columns) * std::size_t(rows); }
    // Bytes of the stored samples of one frame.
    std::size_t storedBytes() const { return pixelCount() * std::size_t(bitsAllocated / 8); }
};

namespace NativeGreyPixels {

// True, with the format, when the pixel data of `dataset` can be read as they are stored and
// turned into modality values here; false when they need the toolkit.
bool formatOf(DcmDataset* dataset, NativeGreyFormat& format);
// The same, from an index of the data set's elements.
bool formatOf(DcmDataset* dataset, const DicomTagIndex& index, NativeGreyFormat& format);

// Reads the first `bytes` bytes of the pixel data element `pixels` of `dataset` into `stored`,
// in the machine's byte order. A value still in its file, stored in the machine's byte order,
// is read there with one positioned read; any other is read by the toolkit.
OFCondition readStored(DcmDataset* dataset, DcmElement* pixels, char* stored, std::size_t bytes);

// The element type the toolkit's decoding keeps the modality values of `stored` (the frame's
// stored samples in the machine's byte order) in.
PixelBufferLayout::ElementType elementTypeOf(const NativeGreyFormat& format, const char* stored);

// Writes the modality values of `stored` as elements of `type` to `target`, which may be
// `stored` itself when the element is as wide as a stored sample.
bool toModalityValues(const NativeGreyFormat& format, const char* stored, PixelBufferLayout::ElementType type,
                      char* target);

} // namespace NativeGreyPixels
