// Image2D: a 2D image of signed 16-bit values with the patient positions of its four corner
// pixels, as produced by oblique reslicing (DBVolume::GetCornerslice, MPR, CPR cross-sections)
// and shown by the image view.
//
// Ownership: the image owns its pixel array. A producer allocates it with new[] and hands it
// over with SetPixels (or assigns `pixels` directly); the destructor frees it with delete[].
// Whoever holds the image deletes it when it is replaced, and nobody frees the pixels
// separately. An image cannot be copied (two images would free one array).
#pragma once

#include "foundation/ZerovaCoreExport.h"

class ZEROVACORE_EXPORT Image2D
{
public:
    Image2D() = default;
    virtual ~Image2D();

    Image2D(const Image2D&) = delete;
    Image2D& operator=(const Image2D&) = delete;

    // Takes over `data` (width × height values allocated with new[], row by row) and frees the
    // array held before.
    void SetPixels(short* data, int columns, int rows);

    // Copies the twelve corner coordinates out or in, in corner order.
    void GetCorner(double out[4][3]) const;
    void SetCorner(const double in[4][3]);

    // Pixel (x, y); -1024 outside the image or without pixels.
    short GetPt(int x, int y) const;
    // Patient position of pixel (x, y), interpolated between the corners; false (and (0,0,0))
    // for an image without size.
    bool GetPixelDevicePos(int x, int y, double out[3]) const;

    short* pixels = nullptr; // owned; element x + y × width
    int width = 0;
    int height = 0;
    int imageType = 0; // 0: signed 16-bit greyscale, the only format the views draw
    double spacingX = 1.0;
    double spacingY = 1.0;
    double windowWidth = 400.0;
    double windowCenter = 40.0;
    // Patient positions of the centres of pixels (0, 0), (width - 1, 0), (width - 1, height - 1)
    // and (0, height - 1).
    double corners[4][3] = {};
};
