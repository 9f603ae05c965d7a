// DicomPixelLimits: a plausibility check of an image's declared size before the toolkit
// allocates memory for it.
//
// The toolkit sizes its pixel buffers by Rows, Columns, SamplesPerPixel, NumberOfFrames and
// BitsAllocated, and pads missing native pixel data with zeros. A damaged or crafted file that
// declares a huge image over a few bytes of data would make it allocate gigabytes; such files
// are refused instead: decoded size above 4 GiB, or native pixel data holding less than half of
// the first frame.
#pragma once

#include <QString>

class DcmItem;
class DicomTagIndex;

class DicomPixelLimits
{
public:
    // True when the data set's image may be decoded; otherwise false with the reason.
    static bool check(DcmItem* dataset, QString* reason);
    // The same, from an index of the data set's elements.
    static bool check(const DicomTagIndex& index, QString* reason);
    // True when the data set holds pixel data (native with values, or encapsulated); a header
    // without an image (a structured report, a header-only copy) holds none.
    static bool hasPixelData(DcmItem* dataset);
    static bool hasPixelData(const DicomTagIndex& index);
};
