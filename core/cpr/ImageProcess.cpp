// ImageProcess: blur, opening with a structuring element, resizing, rotation and the samplers.
// The median filter and the box morphology are in ImageProcessMorphology.cpp.
#include "cpr/ImageProcess.h"

#include "cpr/ToolkitSizes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>

using toolkit::clampIndex;
using toolkit::pixelCount;

namespace {

// Samplers chosen by Resize2D's method argument.
enum ResizeMethod { NearestMethod = 1, CubicMethod = 2, BilinearMethod = 3 };

// Integer pixel types truncate towards zero; floats keep the value.
template <typename T> T fromDouble(double value)
{
    // The truncation turns a sum of 41.999999 into 41, which is why BlurFilter nudges its sums and
    // RotateImage uses exact values for quarter turns.
    return T(value);
}

// A new pixel array of `count` pixels: bytes for the 8/16-bit interfaces (released by the
// caller as an array of bytes), floats for the float ones. Null when it cannot be had.
unsigned char* newBytes(std::size_t count)
{
    // The resize methods also view this buffer as 16-bit pixels, so the count passed in is in
    // bytes, not pixels.
    return new (std::nothrow) unsigned char[count];
}

} // namespace

ImageProcess::ImageProcess() = default;
ImageProcess::~ImageProcess() = default;

// ---------------------------------------------------------------------------------------------
// Samplers

template <typename T> T ImageProcess::NearestInterpolate(const T* data, int width, int height, double x, double y)
{
    // Adding a half and truncating rounds to the nearest index for non-negative coordinates. At x
    // = 3.5 in a row of 4 pixels this gives 4, which the clamp brings back to 3.
    const int ix = clampIndex(int(x + 0.5), width);
    const int iy = clampIndex(int(y + 0.5), height);
    return data[std::size_t(iy) * std::size_t(width) + std::size_t(ix)];
}

// Blends the four pixels around (x, y), first along x in two rows, then along y. Whole coordinates
// fall on pixels. Coordinates must not be negative, since the conversion to int truncates towards
// zero and the fractions would become negative. Between 10 and 20 at a fraction of 0.25 the result
// is 12.5, stored as 12 in integer pixels.
template <typename T> T ImageProcess::BilinearInterpolate(const T* data, int width, int height, double x, double y)
{
    const int x0 = int(x), y0 = int(y);
    const double fx = x - x0, fy = y - y0;
    // Clamping both neighbours repeats the edge pixel: at x = 3.75 in a row of 4, both columns are
    // 3 and the edge value comes back unchanged.
    const std::size_t cx0 = clampIndex(x0, width), cx1 = clampIndex(x0 + 1, width);
    const std::size_t r0 = std::size_t(clampIndex(y0, height)) * std::size_t(width);
    const std::size_t r1 = std::size_t(clampIndex(y0 + 1, height)) * std::size_t(width);
    const double top = double(data[r0 + cx0]) * (1.0 - fx) + double(data[r0 + cx1]) * fx;
    const double bottom = double(data[r1 + cx0]) * (1.0 - fx) + double(data[r1 + cx1]) * fx;
    return fromDouble<T>(top * (1.0 - fy) + bottom * fy);
}

namespace {

// Cubic convolution kernel (a = -0.5): 1 at 0, 0 at 1 and 2.
double cubicKernel(double t)
{
    // Expects a distance, so t must not be negative; the caller passes absolute values. Halfway
    // between pixels the distances 1.5, 0.5, 0.5 and 1.5 give weights -0.0625, 0.5625, 0.5625 and
    // -0.0625, which add up to 1.
    if (t <= 1.0)
        return 1.5 * t * t * t - 2.5 * t * t + 1.0;
    if (t < 2.0)
        return -0.5 * t * t * t + 2.5 * t * t - 4.0 * t + 2.0;
    return 0.0;
}

} // namespace

// Weights the 4 x 4 pixels around (x, y) by the product of a column and a row kernel value.
// Neighbours outside the image are replaced by the nearest edge pixel, so each sample uses sixteen
// terms.
template <typename T> T ImageProcess::CubicInterpolate(const T* data, int width, int height, double x, double y)
{
    static_assert(std::is_integral_v<T>, "cubic sampling is for 8-bit and 16-bit pixels");
    const int ix = int(x), iy = int(y);
    const double fx = x - ix, fy = y - iy;
    double sum = 0.0, weights = 0.0;
    for (int j = -1; j <= 2; ++j) {
        const double wy = cubicKernel(std::fabs(j - fy));
        const std::size_t row = std::size_t(clampIndex(iy + j, height)) * std::size_t(width);
        for (int i = -1; i <= 2; ++i) {
            const double w = cubicKernel(std::fabs(i - fx)) * wy;
            sum += w * double(data[row + std::size_t(clampIndex(ix + i, width))]);
            weights += w;
        }
    }
    // Dividing by the summed weights removes the rounding error left in them, so flat areas keep
    // their level.
    if (weights > 0.0)
        sum /= weights;
    // The negative kernel weights can overshoot the pixel range. Halfway in the row 0, 255, 255, 0
    // the sum is 286.875 and is held at 255; in 255, 0, 0, 255 it is -31.875 and becomes 0.
    return T(std::clamp(sum, 0.0, double(std::numeric_limits<T>::max())));
}

// Reduces the eight surrounding voxels to four along x, two along y and one along z. The
// intermediate values stay double, so an integer type is truncated just once, at the end. As in
// the bilinear sampler, coordinates must not be negative.
template <typename T>
T ImageProcess::TrilinearInterpolate(const T* data, int width, int height, int depth, double x, double y, double z)
{
    const int x0 = int(x), y0 = int(y), z0 = int(z);
    const double fx = x - x0, fy = y - y0, fz = z - z0;
    const std::size_t w = std::size_t(width), slice = w * std::size_t(height);
    // Row and slice indices are clamped before being multiplied into offsets, so the upper
    // neighbour of the last row or slice is that row or slice itself.
    const std::size_t xs[2] = {std::size_t(clampIndex(x0, width)), std::size_t(clampIndex(x0 + 1, width))};
    const std::size_t ys[2] = {clampIndex(y0, height) * w, clampIndex(y0 + 1, height) * w};
    const std::size_t zs[2] = {clampIndex(z0, depth) * slice, clampIndex(z0 + 1, depth) * slice};
    double plane[2];
    for (int k = 0; k < 2; ++k) {
        double row[2];
        for (int j = 0; j < 2; ++j) {
            const T* r = data + zs[k] + ys[j];
            row[j] = double(r[xs[0]]) * (1.0 - fx) + double(r[xs[1]]) * fx;
        }
        plane[k] = row[0] * (1.0 - fy) + row[1] * fy;
    }
    return fromDouble<T>(plane[0] * (1.0 - fz) + plane[1] * fz);
}

// ---------------------------------------------------------------------------------------------
// Blur and opening with a structuring element

bool ImageProcess::BlurFilter(unsigned char* data, int width, int height, int bitsPerPixel, int kernelWidth,
                              int kernelHeight)
{
    if (!data || width < 1 || height < 1 || kernelWidth < 1 || kernelHeight < 1 || bitsPerPixel != 8)
        return false;
    // An even size is taken as the next odd one: the kernel covers 2 (size / 2) + 1 positions.
    const int hx = kernelWidth / 2, hy = kernelHeight / 2;
    const int kw = 2 * hx + 1, kh = 2 * hy + 1;
    // One sigma serves both directions and follows the longer side, so the kernel reaches roughly
    // three sigma each way. A 1 x 1 kernel has the single weight 1 and leaves the image as it was.
    const double sigma = double(std::max(kw, kh)) / 6.0;
    std::vector<double> kernel;
    std::vector<unsigned char> result;
    std::vector<std::size_t> columns;
    // All buffers are obtained before any pixel is written, so a failed allocation returns false
    // with the image unchanged.
    try {
        kernel.resize(std::size_t(kw) * std::size_t(kh));
        result.resize(pixelCount(width, height));
        columns.resize(std::size_t(kw));
    } catch (const std::bad_alloc&) {
        return false;
    }
    double total = 0.0;
    for (int dy = -hy; dy <= hy; ++dy)
        for (int dx = -hx; dx <= hx; ++dx) {
            const double v = std::exp(-(double(dx) * dx + double(dy) * dy) / (2.0 * sigma * sigma));
            kernel[std::size_t(dy + hy) * std::size_t(kw) + std::size_t(dx + hx)] = v;
            total += v;
        }
    // Scaling the weights to a total of 1 keeps the overall brightness.
    for (double& v : kernel)
        v /= total;

    const std::size_t w = std::size_t(width);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The clamped columns are worked out once per pixel and shared by all kernel rows. At
            // x = 0 with hx = 2 they are 0, 0, 0, 1, 2, so the border column counts three times.
            for (int dx = -hx; dx <= hx; ++dx)
                columns[std::size_t(dx + hx)] = std::size_t(clampIndex(std::int64_t(x) + dx, width));
            double sum = 0.0;
            for (int dy = -hy; dy <= hy; ++dy) {
                const unsigned char* row = data + std::size_t(clampIndex(std::int64_t(y) + dy, height)) * w;
                const double* k = kernel.data() + std::size_t(dy + hy) * std::size_t(kw);
                for (int i = 0; i < kw; ++i)
                    sum += k[i] * row[columns[std::size_t(i)]];
            }
            // The weights sum to 1 only up to rounding: a flat image must stay flat after the
            // truncation, so the sum is nudged by far less than one grey level first.
            result[std::size_t(y) * w + std::size_t(x)] = (unsigned char)(std::clamp(sum + 1e-7, 0.0, 255.0));
        }
    }
    // Copied back only now, because neighbouring pixels needed the unblurred values until the last
    // one was computed.
    std::memcpy(data, result.data(), result.size());
    return true;
}

// Erodes into a separate buffer and then dilates back into the caller's image, which removes
// bright spots that the element does not fit into. Bad arguments or a failed allocation return
// false before the image is touched.
bool ImageProcess::MorphOpenImageDisk(unsigned char* data, const unsigned char* element, int width, int height,
                                      int elementWidth, int elementHeight, int bitsPerPixel)
{
    if (!data || !element || width < 1 || height < 1 || elementWidth < 1 || elementHeight < 1 ||
        bitsPerPixel != 8)
        return false;
    // Offsets of the marked neighbours. The element is read only within its own
    // elementWidth x elementHeight entries; an even size reaches one column or row further
    // than it stores, and those positions count as unmarked.
    const int hx = elementWidth / 2, hy = elementHeight / 2;
    // The marked entries become offsets from the element's centre: a width of 3 gives -1 to 1, and
    // a width of 4 gives -2 to 1. Both passes then visit only marked neighbours.
    std::vector<std::pair<int, int>> offsets;
    std::vector<unsigned char> eroded;
    try {
        for (int ey = 0; ey < elementHeight; ++ey)
            for (int ex = 0; ex < elementWidth; ++ex)
                if (element[std::size_t(ey) * std::size_t(elementWidth) + std::size_t(ex)])
                    offsets.emplace_back(ex - hx, ey - hy);
        eroded.resize(pixelCount(width, height));
    } catch (const std::bad_alloc&) {
        return false;
    }
    const std::size_t w = std::size_t(width);
    // Coordinates are 64-bit so that adding an offset cannot overflow before the clamp. Positions
    // outside the image read the nearest edge pixel.
    auto sample = [&](const unsigned char* image, std::int64_t x, std::int64_t y) {
        return image[std::size_t(clampIndex(y, height)) * w + std::size_t(clampIndex(x, width))];
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // 255 is the neutral start for a minimum, so an element without marked entries leaves
            // the whole eroded image at 255.
            unsigned char v = 255;
            for (const auto& [dx, dy] : offsets)
                v = std::min(v, sample(data, std::int64_t(x) + dx, std::int64_t(y) + dy));
            eroded[std::size_t(y) * w + std::size_t(x)] = v;
        }
    // This pass reads only the eroded copy, so it can write straight into the caller's image.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // 0 is the neutral start for a maximum; with no marked entries the result is 0
            // everywhere.
            unsigned char v = 0;
            for (const auto& [dx, dy] : offsets)
                v = std::max(v, sample(eroded.data(), std::int64_t(x) + dx, std::int64_t(y) + dy));
            data[std::size_t(y) * w + std::size_t(x)] = v;
        }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Resizing

template <typename T>
void ImageProcess::Resize2D(const T* data, int width, int height, T* out, int newWidth, int newHeight, int method)
{
    // Source step per output pixel, counted from the first pixel rather than from pixel centres.
    // Enlarging 4 to 8 samples at 0, 0.5, 1 up to 3.5. Reducing 8 to 4 samples at 0, 2, 4 and 6,
    // without averaging the pixels between.
    const double sx = double(width) / double(newWidth), sy = double(height) / double(newHeight);
    for (int j = 0; j < newHeight; ++j) {
        T* row = out + std::size_t(j) * std::size_t(newWidth);
        const double y = j * sy;
        for (int i = 0; i < newWidth; ++i) {
            const double x = i * sx;
            if (method == NearestMethod)
                row[i] = NearestInterpolate(data, width, height, x, y);
            else if constexpr (std::is_integral_v<T>) {
                // The compile-time branch keeps CubicInterpolate from being instantiated for
                // float, where its static assertion would stop the build.
                row[i] = method == CubicMethod ? CubicInterpolate(data, width, height, x, y)
                                               : BilinearInterpolate(data, width, height, x, y);
            } else {
                row[i] = BilinearInterpolate(data, width, height, x, y);
            }
        }
    }
}

template <typename T>
void ImageProcess::Resize3D(const T* data, int width, int height, int depth, T* out, int newWidth, int newHeight,
                            int newDepth, bool nearest)
{
    // The same origin-based steps as in Resize2D, with a third for depth. Going from 3 slices to 2
    // gives a step of 1.5, so the second output slice lies at z = 1.5: nearest takes slice 2,
    // while trilinear blends slices 1 and 2 equally.
    const double sx = double(width) / double(newWidth), sy = double(height) / double(newHeight);
    const double sz = double(depth) / double(newDepth);
    const std::size_t w = std::size_t(width), slice = w * std::size_t(height);
    for (int k = 0; k < newDepth; ++k) {
        const double z = k * sz;
        for (int j = 0; j < newHeight; ++j) {
            const double y = j * sy;
            // The output is packed with x fastest, then y, then z. The product is formed in size_t
            // so that large volumes do not overflow int.
            T* row = out + (std::size_t(k) * std::size_t(newHeight) + std::size_t(j)) * std::size_t(newWidth);
            for (int i = 0; i < newWidth; ++i) {
                const double x = i * sx;
                if (nearest) {
                    const std::size_t ix = clampIndex(int(x + 0.5), width);
                    const std::size_t iy = clampIndex(int(y + 0.5), height);
                    const std::size_t iz = clampIndex(int(z + 0.5), depth);
                    row[i] = data[iz * slice + iy * w + ix];
                } else {
                    row[i] = TrilinearInterpolate(data, width, height, depth, x, y, z);
                }
            }
        }
    }
}

namespace {

// Rejecting sizes below 1 also protects the divisions by the new sizes in Resize2D and Resize3D.
bool validResize(const void* data, std::initializer_list<int> sizes)
{
    return data && std::all_of(sizes.begin(), sizes.end(), [](int s) { return s > 0; });
}

} // namespace

unsigned char* ImageProcess::ResizeImage2(const unsigned char* data, int width, int height, int newWidth,
                                          int newHeight, int bitsPerPixel, int method)
{
    if (!validResize(data, {width, height, newWidth, newHeight}) || (bitsPerPixel != 8 && bitsPerPixel != 16))
        return nullptr;
    // Methods 2 and 4 both select cubic; any value other than 1, 2 or 4 falls back to bilinear.
    const int sampler = method == 1 ? NearestMethod : (method == 2 || method == 4) ? CubicMethod : BilinearMethod;
    const std::size_t count = pixelCount(newWidth, newHeight);
    // Counted in bytes: 100 x 50 pixels at 16 bits need 10000.
    unsigned char* out = newBytes(count * std::size_t(bitsPerPixel / 8));
    if (!out)
        return nullptr;
    // 16-bit data is sampled as unsigned, so the input must be aligned for that type, and a stored
    // bit pattern of -1 counts as 65535.
    if (bitsPerPixel == 8)
        Resize2D(data, width, height, out, newWidth, newHeight, sampler);
    else
        Resize2D(reinterpret_cast<const std::uint16_t*>(data), width, height, reinterpret_cast<std::uint16_t*>(out),
                 newWidth, newHeight, sampler);
    return out;
}

unsigned char* ImageProcess::ResizeImage(const unsigned char* data, int width, int height, int newWidth,
                                         int newHeight, int bitsPerPixel, bool nearest)
{
    // The flag maps to method 1 or 0, so this overload yields nearest or bilinear sampling, never
    // cubic.
    return ResizeImage2(data, width, height, newWidth, newHeight, bitsPerPixel, nearest ? 1 : 0);
}

float* ImageProcess::ResizeImage(const float* data, int width, int height, int newWidth, int newHeight, bool nearest)
{
    if (!validResize(data, {width, height, newWidth, newHeight}))
        return nullptr;
    // Allocated as floats, so the caller must release it as an array of float, unlike the byte
    // arrays of the other overload.
    float* out = new (std::nothrow) float[pixelCount(newWidth, newHeight)];
    if (out)
        Resize2D(data, width, height, out, newWidth, newHeight, nearest ? NearestMethod : BilinearMethod);
    return out;
}

unsigned char* ImageProcess::ResizeImage3d(const unsigned char* data, int width, int height, int depth,
                                           int newWidth, int newHeight, int newDepth, int bitsPerPixel,
                                           bool nearest)
{
    // Every size is checked before the multiplication into a voxel count. Depths other than 8 or
    // 16 bits return null.
    if (!validResize(data, {width, height, depth, newWidth, newHeight, newDepth}) ||
        (bitsPerPixel != 8 && bitsPerPixel != 16))
        return nullptr;
    const std::size_t count = pixelCount(newWidth, newHeight, newDepth);
    unsigned char* out = newBytes(count * std::size_t(bitsPerPixel / 8));
    if (!out)
        return nullptr;
    if (bitsPerPixel == 8)
        Resize3D(data, width, height, depth, out, newWidth, newHeight, newDepth, nearest);
    else
        Resize3D(reinterpret_cast<const std::uint16_t*>(data), width, height, depth,
                 reinterpret_cast<std::uint16_t*>(out), newWidth, newHeight, newDepth, nearest);
    return out;
}

float* ImageProcess::ResizeImage3d(const float* data, int width, int height, int depth, int newWidth,
                                   int newHeight, int newDepth, bool nearest)
{
    if (!validResize(data, {width, height, depth, newWidth, newHeight, newDepth}))
        return nullptr;
    // A failed allocation skips the sampling and is returned to the caller as null.
    float* out = new (std::nothrow) float[pixelCount(newWidth, newHeight, newDepth)];
    if (out)
        Resize3D(data, width, height, depth, out, newWidth, newHeight, newDepth, nearest);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Rotation

bool ImageProcess::RotateImage90(const unsigned short* data, int width, int height, unsigned short*& out,
                                 int& outWidth, int& outHeight)
{
    if (!data || width < 1 || height < 1)
        return false;
    // Width and height swap, but the pixel count is the same, so the source dimensions serve for
    // the allocation.
    unsigned short* turned = new (std::nothrow) unsigned short[pixelCount(width, height)];
    if (!turned)
        return false;
    // Source row y becomes output column height - 1 - y, a clockwise quarter turn. In an image 3
    // wide and 2 high, pixel (0, 0) moves to column 1, row 0, and pixel (2, 1) to column 0, row 2.
    const std::size_t ow = std::size_t(height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            turned[std::size_t(x) * ow + std::size_t(height - 1 - y)] =
                data[std::size_t(y) * std::size_t(width) + std::size_t(x)];
    // The outputs are set only on success, and the caller then owns the array. An array already
    // held in out is not released here.
    out = turned;
    outWidth = height;
    outHeight = width;
    return true;
}

bool ImageProcess::RotateImage(int angleDegrees, const unsigned char* data, int width, int height,
                               unsigned char*& out, int& outWidth, int& outHeight, int bitsPerPixel)
{
    if (!data || width < 1 || height < 1 || bitsPerPixel != 8)
        return false;
    // The angle is first reduced to 0 .. 359, negative ones included: -90 becomes 270 and 450
    // becomes 90, so these also take the exact cases.
    double c = 0.0, s = 0.0;
    // Quarter turns use the exact cosine and sine, so that no sample lands a rounding error
    // short of a pixel centre (the bilinear sample would then truncate one grey level low).
    switch (((angleDegrees % 360) + 360) % 360) {
    case 0: c = 1.0; break;
    case 90: s = 1.0; break;
    case 180: c = -1.0; break;
    case 270: s = -1.0; break;
    default: {
        const double theta = angleDegrees * M_PI / 180.0;
        c = std::cos(theta);
        s = std::sin(theta);
    }
    }
    // The four corners are turned about the image centre, and their bounding box gives the output
    // size.
    const double hw = width / 2.0, hh = height / 2.0;
    double minX = 0.0, maxX = 0.0, minY = 0.0, maxY = 0.0;
    bool first = true;
    for (double cx : {-hw, hw})
        for (double cy : {-hh, hh}) {
            const double rx = cx * c - cy * s, ry = cx * s + cy * c;
            minX = first ? rx : std::min(minX, rx);
            maxX = first ? rx : std::max(maxX, rx);
            minY = first ? ry : std::min(minY, ry);
            maxY = first ? ry : std::max(maxY, ry);
            first = false;
        }
    // Rounded to whole pixels: 100 x 50 turned by 45 degrees spans about 106.07 each way and gives
    // 106 x 106.
    const int ow = int(maxX - minX + 0.5), oh = int(maxY - minY + 0.5);
    if (ow < 1 || oh < 1)
        return false;
    // The trailing parentheses zero the array, so output pixels that map outside the source stay
    // 0.
    unsigned char* turned = new (std::nothrow) unsigned char[pixelCount(ow, oh)]();
    if (!turned)
        return false;
    const double ohw = ow / 2.0, ohh = oh / 2.0;
    for (int i = 0; i < oh; ++i)
        for (int j = 0; j < ow; ++j) {
            // Each output pixel is turned back into the source by the inverse rotation, which
            // leaves no holes as pushing source pixels forward could. The output centre maps to
            // the source centre at any angle.
            const double x = (j - ohw) * c + (i - ohh) * s + hw;
            const double y = (i - ohh) * c - (j - ohw) * s + hh;
            // The lower bounds keep negative coordinates away from BilinearInterpolate. Between
            // width - 1 and width the sampler repeats the last column, and rows behave alike.
            if (x >= 0.0 && x < width && y >= 0.0 && y < height)
                turned[std::size_t(i) * std::size_t(ow) + std::size_t(j)] =
                    BilinearInterpolate(data, width, height, x, y);
        }
    out = turned;
    outWidth = ow;
    outHeight = oh;
    return true;
}
