#include "MaskMorphology.h"

#include "MaskImageSupport.h"

#include "data/OrderedParallel.h"

#include <vtkImageCast.h>
#include <vtkImageData.h>
#include <vtkImageGaussianSmooth.h>
#include <vtkImageThreshold.h>
#include <vtkNew.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <vector>

using maskforge::copySliceIn;
using maskforge::copySliceOut;
using maskforge::isMaskImage;
using maskforge::MaskFill;
using maskforge::maskVoxelCount;
using maskforge::maskVoxels;
using maskforge::newMaskLike;
using maskforge::sliceCount;
using maskforge::sliceExtent;

namespace {

// The box rules are separable: a voxel's (2r+1)-cube holds a set voxel exactly when the
// line-wise windows along x, then y, then z do; with "outside counts as unset" for erosion the
// same holds for "every neighbour set". Each pass reads only its input.

void binarize(const std::uint8_t* in, std::uint8_t* out, qint64 n)
{
    for (qint64 i = 0; i < n; ++i)
        out[i] = in[i] != 0;
}

// out[x] = OR (dilation) or AND (erosion) of in[x − r .. x + r] over one line of 0/1 bytes.
void windowLine(const std::uint8_t* in, std::uint8_t* out, int n, int r, bool dilate)
{
    std::memcpy(out, in, std::size_t(n));
    for (int d = 1; d <= r && d < n; ++d) {
        if (dilate) {
            for (int x = 0; x < n - d; ++x)
                out[x] |= in[x + d];
            for (int x = d; x < n; ++x)
                out[x] |= in[x - d];
        } else {
            for (int x = 0; x < n - d; ++x)
                out[x] &= in[x + d];
            for (int x = d; x < n; ++x)
                out[x] &= in[x - d];
        }
    }
    if (!dilate && r > 0) {
        const int edge = std::min(r, n);
        std::memset(out, 0, std::size_t(edge));
        std::memset(out + std::max(n - r, 0), 0, std::size_t(std::min(r, n)));
    }
}

// OR (dilation) or AND (erosion) of `count` lines of `length` bytes into `out`.
void combineLines(const std::uint8_t* const* lines, int count, std::uint8_t* out, qint64 length, bool dilate)
{
    std::memcpy(out, lines[0], std::size_t(length));
    for (int k = 1; k < count; ++k) {
        const std::uint8_t* line = lines[k];
        if (dilate) {
            for (qint64 i = 0; i < length; ++i)
                out[i] |= line[i];
        } else {
            for (qint64 i = 0; i < length; ++i)
                out[i] &= line[i];
        }
    }
}

// Output line `index` of `count` lines: the lines index − r .. index + r, `lineAt(k)` giving
// line k; for erosion a window that leaves the range gives 0.
template <typename LineAt>
void windowAcross(LineAt&& lineAt, int count, int index, int r, std::uint8_t* out, qint64 length, bool dilate)
{
    if (!dilate && (index < r || index >= count - r)) {
        std::memset(out, 0, std::size_t(length));
        return;
    }
    const std::uint8_t* lines[64];
    std::vector<const std::uint8_t*> many;
    const int first = std::max(index - r, 0), last = std::min(index + r, count - 1);
    const std::uint8_t** list = lines;
    if (last - first + 1 > 64) {
        many.resize(std::size_t(last - first + 1));
        list = many.data();
    }
    for (int k = first; k <= last; ++k)
        list[k - first] = lineAt(k);
    combineLines(list, last - first + 1, out, length, dilate);
}

// The 2D rule on a width × height image: `pixels` (any bytes) to `out` (0/1); `scratch` holds
// 2·width·height bytes.
void morphPlane(const std::uint8_t* pixels, std::uint8_t* out, int width, int height, int r, bool dilate,
                std::uint8_t* scratch)
{
    const qint64 n = qint64(width) * height;
    std::uint8_t* binary = scratch;
    std::uint8_t* lines = scratch + n;
    binarize(pixels, binary, n);
    for (int y = 0; y < height; ++y)
        windowLine(binary + qint64(width) * y, lines + qint64(width) * y, width, r, dilate);
    for (int y = 0; y < height; ++y)
        windowAcross([&](int k) { return lines + qint64(width) * k; }, height, y, r, out + qint64(width) * y,
                     width, dilate);
}

// Each block of slices keeps the in-plane results of the 2r + 1 slices around the one it writes
// in a small ring, so the volume is read once and no volume-sized temporary is needed.
void morphVolume(const std::uint8_t* in, std::uint8_t* out, const int dims[3], int r, bool dilate)
{
    const int nx = dims[0], ny = dims[1], nz = dims[2];
    const qint64 nxy = qint64(nx) * ny;
    if (r == 0) {
        OrderedParallel::runShared(nz, [&](int z) { binarize(in + nxy * z, out + nxy * z, nxy); });
        return;
    }
    const int window = 2 * r + 1;
    // Two blocks per core, taken by the calling thread and by helpers as they come: a helper
    // that gets its core late holds up the end by half a core's share at most. Each block
    // computes the 2r in-plane results before its first slice again.
    const int blocks = std::min(nz, 2 * OrderedParallel::helperCount(nz));
    OrderedParallel::runShared(blocks, [&](int block) {
        const int z0 = int(qint64(nz) * block / blocks), z1 = int(qint64(nz) * (block + 1) / blocks);
        if (z0 < z1) {
            std::vector<std::uint8_t> ring(static_cast<std::size_t>(window * nxy));
            std::vector<std::uint8_t> scratch(static_cast<std::size_t>(2 * nxy));
            auto planeAt = [&](int k) { return ring.data() + nxy * (k % window); };
            int next = std::max(z0 - r, 0); // the next slice whose in-plane result is computed
            for (int z = z0; z < z1; ++z) {
                for (const int need = std::min(z + r, nz - 1); next <= need; ++next)
                    morphPlane(in + nxy * next, planeAt(next), nx, ny, r, dilate, scratch.data());
                windowAcross(planeAt, nz, z, r, out + nxy * z, nxy, dilate);
            }
        }
    });
}

vtkImageData* morphMask(vtkImageData* mask, int kernelSize, int plane, int slice, bool dilate)
{
    if (!isMaskImage(mask))
        return nullptr;
    int dims[3];
    mask->GetDimensions(dims);
    const int r = std::max(kernelSize / 2, 0);
    const int axis = 2 - plane;
    const bool oneSlice = plane >= 0 && plane <= 2 && slice >= 0 && slice < sliceCount(dims, axis);
    if (!oneSlice) {
        // Every voxel is written below: no need to clear the new image first.
        vtkImageData* result = newMaskLike(mask, MaskFill::None);
        morphVolume(maskVoxels(mask), maskVoxels(result), dims, r, dilate);
        return result;
    }
    vtkImageData* result = newMaskLike(mask, MaskFill::Copy);
    int width = 0, height = 0;
    sliceExtent(dims, axis, width, height);
    const qint64 n = qint64(width) * height;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(n)), processed(static_cast<std::size_t>(n)),
        scratch(static_cast<std::size_t>(2 * n));
    copySliceOut(maskVoxels(mask), dims, slice, axis, pixels.data());
    morphPlane(pixels.data(), processed.data(), width, height, r, dilate, scratch.data());
    copySliceIn(maskVoxels(result), dims, slice, axis, processed.data());
    return result;
}

// Smooths a 0/1 image with the given deviations and radius factors and thresholds it at 0.5;
// the returned image holds 0/1 bytes on the same extent.
vtkSmartPointer<vtkImageData> gaussianThreshold(vtkImageData* binary, int dimensionality,
                                                const double deviations[3], const double radiusFactors[3])
{
    vtkNew<vtkImageCast> toFloat;
    toFloat->SetInputData(binary);
    toFloat->SetOutputScalarTypeToFloat();
    vtkNew<vtkImageGaussianSmooth> smooth;
    smooth->SetInputConnection(toFloat->GetOutputPort());
    smooth->SetDimensionality(dimensionality);
    smooth->SetStandardDeviations(deviations[0], deviations[1], deviations[2]);
    smooth->SetRadiusFactors(radiusFactors[0], radiusFactors[1], radiusFactors[2]);
    vtkNew<vtkImageThreshold> threshold;
    threshold->SetInputConnection(smooth->GetOutputPort());
    threshold->ThresholdByUpper(0.5);
    threshold->SetInValue(1);
    threshold->SetOutValue(0);
    threshold->ReplaceInOn();
    threshold->ReplaceOutOn();
    vtkNew<vtkImageCast> toBytes;
    toBytes->SetInputConnection(threshold->GetOutputPort());
    toBytes->SetOutputScalarTypeToUnsignedChar();
    toBytes->Update();
    return toBytes->GetOutput();
}

} // namespace

vtkImageData* dilateMask(vtkImageData* mask, int kernelSize, int plane, int slice)
{
    return morphMask(mask, kernelSize, plane, slice, true);
}

vtkImageData* erodeMask(vtkImageData* mask, int kernelSize, int plane, int slice)
{
    return morphMask(mask, kernelSize, plane, slice, false);
}

vtkImageData* smoothMask3D(vtkImageData* mask, double sigma, int axis)
{
    if (!isMaskImage(mask) || !(sigma > 0))
        return nullptr;
    double deviations[3] = {sigma, sigma, sigma};
    double radiusFactors[3] = {3, 3, 3};
    if (axis >= 0 && axis <= 2) {
        deviations[axis] = 0;
        radiusFactors[axis] = 0;
    }
    // Smoothing works on the shape, not on the stored value: 255 and 1 smooth alike.
    vtkSmartPointer<vtkImageData> binary =
        vtkSmartPointer<vtkImageData>::Take(newMaskLike(mask, MaskFill::None));
    binarize(maskVoxels(mask), maskVoxels(binary), maskVoxelCount(mask));
    vtkSmartPointer<vtkImageData> smoothed = gaussianThreshold(binary, 3, deviations, radiusFactors);
    if (!isMaskImage(smoothed) || maskVoxelCount(smoothed) != maskVoxelCount(mask))
        return nullptr;
    vtkImageData* result = newMaskLike(mask, MaskFill::None);
    std::memcpy(maskVoxels(result), maskVoxels(smoothed), std::size_t(maskVoxelCount(mask)));
    return result;
}

vtkImageData* smoothMaskSlice(vtkImageData* mask, double sigma, int slice, int axis)
{
    if (!isMaskImage(mask) || !(sigma > 0))
        return nullptr;
    int dims[3];
    mask->GetDimensions(dims);
    if (axis < 0 || axis > 2 || slice < 0 || slice >= sliceCount(dims, axis))
        return nullptr;
    int width = 0, height = 0;
    sliceExtent(dims, axis, width, height);
    vtkNew<vtkImageData> plane;
    plane->SetDimensions(width, height, 1);
    plane->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(qint64(width) * height));
    copySliceOut(maskVoxels(mask), dims, slice, axis, pixels.data());
    binarize(pixels.data(), maskVoxels(plane), qint64(pixels.size()));
    const double deviations[3] = {sigma, sigma, 0};
    const double radiusFactors[3] = {3, 3, 0};
    vtkSmartPointer<vtkImageData> smoothed = gaussianThreshold(plane, 2, deviations, radiusFactors);
    if (!isMaskImage(smoothed) || maskVoxelCount(smoothed) != qint64(pixels.size()))
        return nullptr;
    vtkImageData* result = newMaskLike(mask, MaskFill::Copy);
    copySliceIn(maskVoxels(result), dims, slice, axis, maskVoxels(smoothed));
    return result;
}

bool extractMaskSlice(vtkImageData* mask, int slice, int axis, std::uint8_t* buffer, int& width, int& height)
{
    width = height = 0;
    if (!isMaskImage(mask) || !buffer || axis < 0 || axis > 2)
        return false;
    int dims[3];
    mask->GetDimensions(dims);
    if (slice < 0 || slice >= sliceCount(dims, axis))
        return false;
    sliceExtent(dims, axis, width, height);
    copySliceOut(maskVoxels(mask), dims, slice, axis, buffer);
    return true;
}

bool writeMaskSlice(std::uint8_t* voxels, const int dims[3], int slice, int axis, const std::uint8_t* pixels,
                    int width, int height)
{
    if (!voxels || !dims || !pixels || axis < 0 || axis > 2 || dims[0] < 1 || dims[1] < 1 || dims[2] < 1)
        return false;
    int w = 0, h = 0;
    sliceExtent(dims, axis, w, h);
    if (slice < 0 || slice >= sliceCount(dims, axis) || w != width || h != height)
        return false;
    copySliceIn(voxels, dims, slice, axis, pixels);
    return true;
}
