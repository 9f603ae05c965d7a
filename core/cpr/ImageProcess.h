// ImageProcess: the small raster toolkit of the vessel-analysis code. It works on pixel buffers
// that the caller owns and holds no data itself.
//
// Buffers are row-major, x fastest, then y, then z. Where an operation takes bits per pixel,
// 8 means unsigned 8-bit pixels and 16 means 16-bit pixels (read as unsigned by the
// interpolating samplers, copied bit for bit by nearest sampling). Coordinates outside an image
// clamp to its edge, so borders replicate.
//
// In-place operations compute into a temporary buffer and copy it back only on success: a
// refused call (null buffer, a size below 1, unsupported bits per pixel) leaves the caller's
// buffer as it was. Resizing and rotation return new arrays allocated with new[]; the caller
// releases them with delete[]. Nothing throws.
#pragma once

#include "foundation/ZerovaCoreExport.h"

class ZEROVACORE_EXPORT ImageProcess
{
public:
    ImageProcess();
    ~ImageProcess();

    // Gaussian blur of an 8-bit image with a kernelWidth x kernelHeight kernel (sigma is the
    // larger size / 6). An even kernel size is taken as the next odd one.
    bool BlurFilter(unsigned char* data, int width, int height, int bitsPerPixel, int kernelWidth,
                    int kernelHeight);
    // Median of the (2 (windowSize / 2) + 1)^2 pixels around each pixel of an 8-bit image; an
    // even window size therefore uses the next odd one.
    bool MedianFilter(unsigned char* data, int width, int height, int bitsPerPixel, int windowSize);

    // 3 x 3 maximum (dilation) or minimum (erosion), repeated `iterations` (at least 1) times.
    bool MorphDilateImage3x3(unsigned char* data, int width, int height, int bitsPerPixel, int iterations);
    bool MorphErodeImage3x3(unsigned char* data, int width, int height, int bitsPerPixel, int iterations);
    // Erosion then dilation, and dilation then erosion, each with `iterations` passes.
    bool MorphOpenImage3x3(unsigned char* data, int width, int height, int bitsPerPixel, int iterations);
    bool MorphCloseImage3x3(unsigned char* data, int width, int height, int bitsPerPixel, int iterations);

    // One pass of the 3 x 3 x 3 maximum or minimum over an 8-bit volume.
    bool MorphDilateImage3D(unsigned char* data, int width, int height, int depth, int bitsPerPixel);
    bool MorphErodeImage3D(unsigned char* data, int width, int height, int depth, int bitsPerPixel);

    // Opening with a flat structuring element: a row-major 8-bit mask of elementWidth columns
    // and elementHeight rows centred at (elementWidth / 2, elementHeight / 2), whose non-zero
    // entries mark the neighbours. The element is not mirrored for the dilation. An element of
    // even width or height is taken as padded with zeros to the next odd size.
    bool MorphOpenImageDisk(unsigned char* data, const unsigned char* element, int width, int height,
                            int elementWidth, int elementHeight, int bitsPerPixel);

    // Output pixel (i, j, k) samples the input at (i * width / newWidth, j * height / newHeight,
    // k * depth / newDepth): no half-pixel shift.
    // Nearest or bilinear, 8-bit or 16-bit pixels.
    unsigned char* ResizeImage(const unsigned char* data, int width, int height, int newWidth, int newHeight,
                               int bitsPerPixel, bool nearest);
    float* ResizeImage(const float* data, int width, int height, int newWidth, int newHeight, bool nearest);
    // method 1 nearest, 2 and 4 cubic convolution, anything else bilinear.
    unsigned char* ResizeImage2(const unsigned char* data, int width, int height, int newWidth, int newHeight,
                                int bitsPerPixel, int method);
    // Nearest or trilinear.
    unsigned char* ResizeImage3d(const unsigned char* data, int width, int height, int depth, int newWidth,
                                 int newHeight, int newDepth, int bitsPerPixel, bool nearest);
    float* ResizeImage3d(const float* data, int width, int height, int depth, int newWidth, int newHeight,
                         int newDepth, bool nearest);

    // Clockwise quarter turn on screen: input (x, y) goes to output column height - 1 - y, row x;
    // outWidth receives the input height and outHeight the input width.
    bool RotateImage90(const unsigned short* data, int width, int height, unsigned short*& out,
                       int& outWidth, int& outHeight);
    // Rotation of an 8-bit image by any angle about its centre into the bounding box of the
    // turned image; pixels whose source lies outside the input are 0.
    bool RotateImage(int angleDegrees, const unsigned char* data, int width, int height, unsigned char*& out,
                     int& outWidth, int& outHeight, int bitsPerPixel);

private:
    // Samplers at real-valued pixel coordinates (pixel centres at whole numbers), clamped to
    // the image; integer results truncate towards zero.
    template <typename T> static T NearestInterpolate(const T* data, int width, int height, double x, double y);
    template <typename T> static T BilinearInterpolate(const T* data, int width, int height, double x, double y);
    template <typename T> static T CubicInterpolate(const T* data, int width, int height, double x, double y);
    template <typename T>
    static T TrilinearInterpolate(const T* data, int width, int height, int depth, double x, double y, double z);

    // Fill `out` (newWidth x newHeight [x newDepth] pixels) by the resizing rule above.
    template <typename T>
    static void Resize2D(const T* data, int width, int height, T* out, int newWidth, int newHeight,
                         int method);
    template <typename T>
    static void Resize3D(const T* data, int width, int height, int depth, T* out, int newWidth, int newHeight,
                         int newDepth, bool nearest);
};
