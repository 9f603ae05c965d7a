// CoronaryExtractionSimple: building blocks, aorta seed search and the extraction pipeline.
//
// Where this differs from a literal reading of the pipeline, the difference is deliberate:
// - The seed search sums each pixel's depth inside the thresholded structure (the distance
//   field of the inverted mask): the thickest bright structure of the upper slices, the aorta,
//   peaks there, where the field of the mask itself would peak in lung or air.
// - Coronary candidate regions are grown into a 32-bit working label volume, one label per
//   candidate, so a rejected region can never share a kept region's label.
// - Intensity windows are computed in int and clamped to 16 bits.
// - The aorta and coronary marks are collected in working buffers and written to the output
//   (and -10000 to the vesselness map) only when the call succeeds. Growth never reads the map
//   at aorta voxels, so the result equals writing the map on the way.
#include "cpr/CoronaryExtractionSimple.h"

#include "cpr/CoronaryRegionGrowth.h"
#include "cpr/ImageProcess.h"
#include "cpr/ToolkitSizes.h"

#include <vtkImageData.h>
#include <vtkPointData.h>

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace {

using coronary::grow;

// Separable 3 x 3 x 3 maximum (dilate) or minimum of a volume, outside positions left out.
template <typename T, bool Max> void boxFilter(T* v, int nx, int ny, int nz, T* out)
{
    // Max is a template argument, so the comparison is fixed at compile time and dilation and
    // erosion share one loop body.
    const auto pick = [](T a, T b) { return Max ? std::max(a, b) : std::min(a, b); };
    const std::size_t slice = toolkit::pixelCount(nx, ny);
    // Along x and y per slice into out, then along z back into v.
#pragma omp parallel
    {
        // Allocated inside the parallel region so that each thread has its own slice buffer; a
        // shared one would be overwritten by slices filtered at the same time.
        std::vector<T> row(std::size_t(nx) * std::size_t(ny));
#pragma omp for schedule(static)
        for (int z = 0; z < nz; ++z) {
            const T* s = v + std::size_t(z) * slice;
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x) {
                    T m = s[std::size_t(y) * nx + x];
                    if (x > 0)
                        m = pick(m, s[std::size_t(y) * nx + x - 1]);
                    if (x + 1 < nx)
                        m = pick(m, s[std::size_t(y) * nx + x + 1]);
                    row[std::size_t(y) * nx + x] = m;
                }
            // The y pass reads the finished x results from row and writes elsewhere, so a line
            // already filtered cannot feed into the next one and widen the box.
            T* o = out + std::size_t(z) * slice;
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x) {
                    T m = row[std::size_t(y) * nx + x];
                    if (y > 0)
                        m = pick(m, row[std::size_t(y - 1) * nx + x]);
                    if (y + 1 < ny)
                        m = pick(m, row[std::size_t(y + 1) * nx + x]);
                    o[std::size_t(y) * nx + x] = m;
                }
        }
    }
#pragma omp parallel for schedule(static)
    // Starts only after the first parallel region has ended, because it overwrites v, which the x
    // pass reads. It takes its input from out alone, so the slices can run in any order.
    for (int z = 0; z < nz; ++z) {
        T* d = v + std::size_t(z) * slice;
        const T* c = out + std::size_t(z) * slice;
        // A null pointer at the first or last slice leaves that neighbour out; with nz of 1 both
        // are null and the slice is just copied back.
        const T* below = z > 0 ? c - slice : nullptr;
        const T* above = z + 1 < nz ? c + slice : nullptr;
        for (std::size_t i = 0; i < slice; ++i) {
            T m = c[i];
            if (below)
                m = pick(m, below[i]);
            if (above)
                m = pick(m, above[i]);
            d[i] = m;
        }
    }
}

// Filters through a scratch volume of the same size. A null volume, a size below 1 or a failed
// scratch allocation leaves the voxels unchanged, and the caller gets no sign of it.
template <typename T, bool Max> void boxInPlace(T* v, int nx, int ny, int nz)
{
    if (!v || nx < 1 || ny < 1 || nz < 1)
        return;
    std::unique_ptr<T[]> tmp(new (std::nothrow) T[toolkit::pixelCount(nx, ny, nz)]);
    if (tmp)
        boxFilter<T, Max>(v, nx, ny, nz, tmp.get());
}

} // namespace

CoronaryExtractionSimple::CoronaryExtractionSimple() = default;

// Without a callback the extraction goes on; false tells the calling step to stop.
bool CoronaryExtractionSimple::report(int percent) const
{
    return !progress || progress(percent);
}

void CoronaryExtractionSimple::MorphDilate3DShort(std::int16_t* volume, int nx, int ny, int nz)
{
    boxInPlace<std::int16_t, true>(volume, nx, ny, nz);
}

void CoronaryExtractionSimple::MorphErode3DShort(std::int16_t* volume, int nx, int ny, int nz)
{
    boxInPlace<std::int16_t, false>(volume, nx, ny, nz);
}

void CoronaryExtractionSimple::MorphDilate3DUChar(std::uint8_t* volume, int nx, int ny, int nz)
{
    boxInPlace<std::uint8_t, true>(volume, nx, ny, nz);
}

// The minimum serves only as a test for zero, so labels survive: a 2 beside a 1 stays 2, where a
// plain minimum would turn it into 1.
void CoronaryExtractionSimple::MorphErode3DUChar(std::uint8_t* volume, int nx, int ny, int nz)
{
    if (!volume || nx < 1 || ny < 1 || nz < 1)
        return;
    const std::size_t n = toolkit::pixelCount(nx, ny, nz);
    std::unique_ptr<std::uint8_t[]> minimum(new (std::nothrow) std::uint8_t[n]);
    if (!minimum)
        return;
    // The filter overwrites its input, so it gets a copy. If it cannot allocate its own scratch
    // volume, the copy still equals the original and the loop below changes nothing.
    std::memcpy(minimum.get(), volume, n);
    boxInPlace<std::uint8_t, false>(minimum.get(), nx, ny, nz);
    // OpenMP 2.0 accepts only signed loop variables, hence the signed count.
    const std::int64_t count = std::int64_t(n);
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < count; ++i)
        if (minimum[i] == 0)
            volume[i] = 0;
}

void CoronaryExtractionSimple::MorphDilate3D(std::uint8_t* volume, int nx, int ny, int nz)
{
    ImageProcess().MorphDilateImage3D(volume, nx, ny, nz, 8);
}

void CoronaryExtractionSimple::MorphErode3D(std::uint8_t* volume, int nx, int ny, int nz)
{
    ImageProcess().MorphErodeImage3D(volume, nx, ny, nz, 8);
}

int CoronaryExtractionSimple::RegionGrow(const std::int16_t* volume, std::uint8_t* labels, const int dims[3],
                                         const int seed[3], std::int16_t upper, std::int16_t lower)
{
    return RegionGrowGray(volume, labels, dims, seed, upper, lower, 1);
}

// Both bounds are inclusive, and upper comes before lower in the parameter list. Swapping two
// different bounds still compiles but accepts no voxel, so only the seed is labelled and the
// answer is 1.
int CoronaryExtractionSimple::RegionGrowGray(const std::int16_t* volume, std::uint8_t* labels, const int dims[3],
                                             const int seed[3], std::int16_t upper, std::int16_t lower,
                                             std::uint8_t label)
{
    // grow checks the label and seed pointers itself but does not know the volume, which only the
    // lambda reads.
    if (!volume)
        return 0;
    return grow<std::uint8_t>(labels, dims, seed, label,
                              [&](std::size_t i) { return volume[i] >= lower && volume[i] <= upper; });
}

// A non-zero lung mask voxel stops the growth whatever its intensity. A seed inside the mask is
// still labelled, because grow does not test it.
int CoronaryExtractionSimple::RegionGrowGrayWithLungMask(const std::int16_t* volume, std::uint8_t* labels,
                                                         const std::uint8_t* lungMask, const int dims[3],
                                                         const int seed[3], std::int16_t upper, std::int16_t lower,
                                                         std::uint8_t label)
{
    if (!volume || !lungMask)
        return 0;
    return grow<std::uint8_t>(labels, dims, seed, label, [&](std::size_t i) {
        return lungMask[i] == 0 && volume[i] >= lower && volume[i] <= upper;
    });
}

// A NaN in the map fails both comparisons, so growth does not enter it.
int CoronaryExtractionSimple::RegionGrowHessian(std::uint8_t* labels, const int dims[3], const int seed[3],
                                                float upper, float lower, std::uint8_t label)
{
    const float* map = vesselnessMap;
    if (!map)
        return 0;
    return grow<std::uint8_t>(labels, dims, seed, label,
                              [&](std::size_t i) { return map[i] >= lower && map[i] <= upper; });
}

// The first pass carries distances over from the left and upper neighbours, the second from the
// right and lower ones. For a single row 0 0 1 0 the first pass gives 1e9 1e9 0 1 and the second
// turns that into 2 1 0 1.
void CoronaryExtractionSimple::ComputeDistanceField2D(const std::uint8_t* mask, int width, int height,
                                                      float* distances)
{
    if (!mask || !distances || width < 1 || height < 1)
        return;
    const std::size_t n = toolkit::pixelCount(width, height);
    // 1e9 marks a pixel that no mask pixel has reached yet. With an all-zero mask every pixel
    // keeps it, since adding 1 or 1.414 is lost in float precision.
    for (std::size_t i = 0; i < n; ++i)
        distances[i] = mask[i] ? 0.f : 1e9f;
    const auto at = [&](int x, int y) -> float& { return distances[std::size_t(y) * width + x]; };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float& d = at(x, y);
            if (d == 0.f)
                continue;
            if (x > 0)
                d = std::min(d, at(x - 1, y) + 1.f);
            if (y > 0) {
                if (x > 0)
                    d = std::min(d, at(x - 1, y - 1) + 1.414f);
                d = std::min(d, at(x, y - 1) + 1.f);
                if (x + 1 < width)
                    d = std::min(d, at(x + 1, y - 1) + 1.414f);
            }
        }
    // The scan has to run backwards so that the right and lower neighbours already hold this
    // pass's values when they are read.
    for (int y = height - 1; y >= 0; --y)
        for (int x = width - 1; x >= 0; --x) {
            float& d = at(x, y);
            if (d == 0.f)
                continue;
            if (x + 1 < width)
                d = std::min(d, at(x + 1, y) + 1.f);
            if (y + 1 < height) {
                if (x + 1 < width)
                    d = std::min(d, at(x + 1, y + 1) + 1.414f);
                d = std::min(d, at(x, y + 1) + 1.f);
                if (x > 0)
                    d = std::min(d, at(x - 1, y + 1) + 1.414f);
            }
        }
}

float CoronaryExtractionSimple::DotProduct(const float a[3], const float b[3]) const
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A vector of length 1e-6 or less is left as it is to avoid dividing by nearly zero, so callers
// cannot count on unit length.
void CoronaryExtractionSimple::Normalize(float v[3]) const
{
    const float length = std::sqrt(DotProduct(v, v));
    if (length <= 1e-6f)
        return;
    for (int a = 0; a < 3; ++a)
        v[a] /= length;
}

// The first run over the layers sums the depths to pick one pixel; the second computes each field
// again to find that pixel's deepest layer, so only one slice of depths is held at a time. The
// seed and radius are written before the final range check and may have changed even when the
// answer is false.
bool CoronaryExtractionSimple::SearchAortaInLayers(const std::int16_t* volume, const int dims[3],
                                                   const double spacing[3], int zStart, int zEnd,
                                                   std::int16_t threshold, int& seedX, int& seedY, int& seedZ,
                                                   int& radius)
{
    const int nx = dims[0], ny = dims[1], nz = dims[2];
    // Clamping comes before counting: layers -3 to 10 of an 8-slice volume become 0 to 7, which is
    // 8 layers and passes the minimum of 5.
    zStart = std::max(zStart, 0);
    zEnd = std::min(zEnd, nz - 1);
    const int layers = zEnd - zStart + 1;
    if (layers < 5 || !volume || nx < 1 || ny < 1)
        return false;
    const std::size_t slice = toolkit::pixelCount(nx, ny);
    std::vector<double> sum(slice, 0.0);
    std::vector<std::uint8_t> outside(slice);
    std::vector<float> depth(slice);
    ImageProcess morphology;
    // Depth of every pixel inside the smoothed structure of layer z: the distance field of the
    // inverted mask (0 outside the structure).
    const auto layerDepth = [&](int z) {
        // Each call overwrites the shared outside and depth buffers, so a layer's depths must be
        // used before the next call.
        const std::int16_t* s = volume + std::size_t(z) * slice;
        std::vector<std::uint8_t> mask(slice);
        for (std::size_t i = 0; i < slice; ++i)
            mask[i] = s[i] > threshold ? 1 : 0;
        // Dilating before eroding closes small dark gaps, which would otherwise count as
        // background and cut the depth of the pixels around them.
        morphology.MorphDilateImage3x3(mask.data(), nx, ny, 8, 3);
        morphology.MorphErodeImage3x3(mask.data(), nx, ny, 8, 5);
        for (std::size_t i = 0; i < slice; ++i)
            outside[i] = mask[i] ? 0 : 1;
        ComputeDistanceField2D(outside.data(), nx, ny, depth.data());
    };
    for (int z = zStart; z <= zEnd; ++z) {
        layerDepth(z);
        for (std::size_t i = 0; i < slice; ++i)
            sum[i] += depth[i];
    }
    // The strict comparison keeps the lowest index when sums are equal.
    std::size_t best = 0;
    for (std::size_t i = 1; i < slice; ++i)
        if (sum[i] > sum[best])
            best = i;
    // Demands a mean depth of at least 2 pixels at the best position: over 10 layers the sum must
    // reach 20.
    if (2.0 * layers > sum[best])
        return false;
    // Splits the slice index into column and row: with nx = 512, index 1030 gives x = 6 and y = 2.
    seedX = int(best % std::size_t(nx));
    seedY = int(best / std::size_t(nx));
    seedZ = (zStart + zEnd) / 2;
    float bestDepth = 0.f;
    for (int z = zStart; z <= zEnd; ++z) {
        layerDepth(z);
        if (depth[best] > bestDepth) {
            bestDepth = depth[best];
            seedZ = z;
        }
    }
    // Rounds to whole pixels before the check in mm. At 0.7 mm spacing a depth of 12.6 becomes 13
    // pixels, or 9.1 mm, and passes; 11.4 becomes 11 pixels, or 7.7 mm, and fails.
    radius = std::max(1, int(bestDepth + 0.5f));
    const double mm = radius * spacing[0];
    return mm >= 8.0 && mm <= 40.0;
}

// Layers count upwards to the top of the volume. With 200 slices of 0.5 mm, z0 is 130 and z1 is
// 189, which skips the top 5 mm; zA is 105, zB is 80, and the last attempt covers 100 to 199.
bool CoronaryExtractionSimple::AutoDetectAortaPoint(const std::int16_t* volume, const int dims[3],
                                                    const double spacing[3], int seed[3], int& radius)
{
    const int nz = dims[2];
    const double zs = spacing[2];
    const int z0 = std::max(0, nz - int(35.0 / zs));
    // Keeps z1 above z0 for thick slices, though the range may still be too short: 40 slices of 10
    // mm give 37 to 39, which the search rejects, and the attempts from zA = 32 then have 8
    // layers.
    const int z1 = std::max(z0 + 1, nz - int(5.0 / zs) - 1);
    const int zA = std::max(0, z0 - nz / 8);
    const int zB = std::max(0, zA - nz / 8);
    const struct
    {
        int from, to;
        std::int16_t threshold;
    } attempts[6] = {{z0, z1, 200}, {z0, z1, 150}, {zA, z1, 150}, {zA, z1, 100}, {zB, z1, 100}, {nz / 2, nz - 1, 100}};
    // The order matters: the first success ends the search, so the higher thresholds and narrower
    // ranges get their chance before the looser ones. A later attempt overwrites what a failed one
    // left in seed and radius.
    for (const auto& a : attempts)
        if (SearchAortaInLayers(volume, dims, spacing, a.from, a.to, a.threshold, seed[0], seed[1], seed[2], radius))
            return true;
    return false;
}

namespace {

// The scalars of a one-component signed 16-bit image, or null.
const std::int16_t* shortScalars(vtkImageData* image)
{
    if (!image || !image->GetPointData() || !image->GetPointData()->GetScalars())
        return nullptr;
    // The cast below is valid only for this type, and the callers index one value per voxel, so
    // other types and several components are refused.
    if (image->GetScalarType() != VTK_SHORT || image->GetNumberOfScalarComponents() != 1)
        return nullptr;
    int dims[3];
    image->GetDimensions(dims);
    if (dims[0] < 1 || dims[1] < 1 || dims[2] < 1)
        return nullptr;
    // The pointer leads into the image's own storage, so it is usable only while the image keeps
    // these scalars.
    return static_cast<const std::int16_t*>(image->GetScalarPointer());
}

} // namespace

// The scalars are fetched here only to validate the image, so unusable input is refused before the
// extraction begins.
bool CoronaryExtractionSimple::OperateCoronaryExtraction(vtkImageData* image, std::uint8_t* output,
                                                         const double* seedPoint)
{
    if (!output || !seedPoint || !shortScalars(image))
        return false;
    return extract(image, output, seedPoint);
}

bool CoronaryExtractionSimple::OperateCoronaryExtractionAuto(vtkImageData* image, std::uint8_t* output)
{
    const std::int16_t* ct = shortScalars(image);
    if (!output || !ct)
        return false;
    int dims[3];
    double spacing[3];
    image->GetDimensions(dims);
    image->GetSpacing(spacing);
    int seed[3] = {0, 0, 0};
    int radius = 0;
    if (!AutoDetectAortaPoint(ct, dims, spacing, seed, radius))
        return false;
    // The detected voxel goes through the image's index-to-physical transform, so extract receives
    // a point in mm just as it does from the call with a given seed.
    const double index[3] = {double(seed[0]), double(seed[1]), double(seed[2])};
    double point[3];
    image->TransformContinuousIndexToPhysicalPoint(index, point);
    qDebug() << "[CoronaryExtractionAuto] Detected seed point (mm):" << point[0] << point[1] << point[2];
    return extract(image, output, point);
}
