#include "MaskComponents.h"

#include "MaskImageSupport.h"
#include "MaskRunLabeller.h"

#include <vtkImageData.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#ifdef __linux__
#include <sys/mman.h>
#endif

using namespace maskforge;

namespace {

// Sets to 1 the unset voxels of `voxels` (dims) whose background region touches no border: in a
// slice (volume false, dims[2] == 1) the four edges, in a volume the six faces.
void fillEnclosed(std::uint8_t* voxels, const int dims[3], bool volume)
{
    const RunLabelling background = labelRuns(voxels, dims, false);
    std::vector<std::uint8_t> open(static_cast<std::size_t>(background.count + 1), 0);
    for (int z = 0; z < dims[2]; ++z) {
        for (int y = 0; y < dims[1]; ++y) {
            const qint64 row = background.rowOf(y, z);
            const bool edgeRow = y == 0 || y == dims[1] - 1 || (volume && (z == 0 || z == dims[2] - 1));
            for (qint64 k = background.rowStart[std::size_t(row)];
                 k < background.rowStart[std::size_t(row + 1)]; ++k) {
                const MaskRun& run = background.runs[std::size_t(k)];
                if (edgeRow || run.x0 == 0 || run.x1 == dims[0])
                    open[std::size_t(background.runLabel[std::size_t(k)])] = 1;
            }
        }
    }
    background.forEachRunParallel([&](qint64 start, qint64 length, int label) {
        if (!open[std::size_t(label)])
            std::memset(voxels + start, 1, std::size_t(length));
    });
}

// Writes the largest set region of `in` as 1 into `out` (0 elsewhere); false (out untouched)
// when `in` holds no set voxel.
bool keepLargest(const std::uint8_t* in, std::uint8_t* out, const int dims[3])
{
    const RunLabelling regions = labelRuns(in, dims, true);
    if (regions.count == 0)
        return false;
    const std::vector<qint64> sizes = regions.regionSizes();
    // max_element returns the first maximum: ties go to the lower number, met first in raster order.
    const int largest = int(std::max_element(sizes.begin() + 1, sizes.end()) - sizes.begin());
    std::memset(out, 0, std::size_t(qint64(dims[0]) * dims[1] * dims[2]));
    regions.forEachRunParallel([&](qint64 start, qint64 length, int label) {
        if (label == largest)
            std::memset(out + start, 1, std::size_t(length));
    });
    return true;
}

// Slice of `plane` named by `slice`, or -1 for the whole volume (the rule of both functions).
int sliceAxisFor(const int dims[3], int plane, int slice)
{
    const int axis = 2 - plane;
    return plane >= 0 && plane <= 2 && slice >= 0 && slice < sliceCount(dims, axis) ? axis : -1;
}

// Runs `edit` on a copy of one slice of the result (width × height pixels, dims {w, h, 1}) and
// writes the slice back.
template <typename Edit> void editSlice(vtkImageData* result, int slice, int axis, Edit&& edit)
{
    int dims[3];
    result->GetDimensions(dims);
    int width = 0, height = 0;
    sliceExtent(dims, axis, width, height);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(qint64(width) * height));
    copySliceOut(maskVoxels(result), dims, slice, axis, pixels.data());
    const int planeDims[3] = {width, height, 1};
    if (edit(pixels.data(), planeDims))
        copySliceIn(maskVoxels(result), dims, slice, axis, pixels.data());
}

enum class Pick { Keep, Erase };

vtkImageData* pickOnSlice(vtkImageData* mask, int x, int y, int z, qint64* count, int axis, Pick pick)
{
    if (count && mask)
        *count = 0;
    if (!isMaskImage(mask) || axis < 0 || axis > 2)
        return nullptr;
    int dims[3];
    mask->GetDimensions(dims);
    const int slice = axis == 0 ? x : axis == 1 ? y : z;
    if (slice < 0 || slice >= sliceCount(dims, axis))
        return nullptr;
    int width = 0, height = 0;
    sliceExtent(dims, axis, width, height);
    const int u = axis == 0 ? y : x;
    const int v = axis == 2 ? y : z;
    if (u < 0 || v < 0 || u >= width || v >= height)
        return nullptr;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(qint64(width) * height));
    copySliceOut(maskVoxels(mask), dims, slice, axis, pixels.data());
    if (!pixels[std::size_t(u + qint64(width) * v)])
        return nullptr;
    std::vector<int> labels;
    labelComponents2D(pixels.data(), labels, width, height);
    const int picked = labels[std::size_t(u + qint64(width) * v)];
    qint64 counted = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        if (labels[i] == 0)
            continue;
        const bool inPicked = labels[i] == picked;
        counted += inPicked;
        if (inPicked == (pick == Pick::Erase))
            pixels[i] = 0;
    }
    vtkImageData* result = newMaskLike(mask, MaskFill::Copy);
    copySliceIn(maskVoxels(result), dims, slice, axis, pixels.data());
    if (count)
        *count = counted;
    return result;
}

vtkImageData* pickInVolume(vtkImageData* mask, int x, int y, int z, qint64* count, Pick pick)
{
    if (count && mask)
        *count = 0;
    if (!isMaskImage(mask))
        return nullptr;
    int dims[3];
    mask->GetDimensions(dims);
    if (x < 0 || y < 0 || z < 0 || x >= dims[0] || y >= dims[1] || z >= dims[2])
        return nullptr;
    const RunLabelling regions = labelRuns(maskVoxels(mask), dims, true);
    const int picked = regions.labelAt(x, y, z);
    if (picked == 0)
        return nullptr;
    vtkImageData* result = newMaskLike(mask, pick == Pick::Erase ? MaskFill::Copy : MaskFill::Zero);
    std::uint8_t* out = maskVoxels(result);
    const std::uint8_t value = pick == Pick::Keep ? 1 : 0;
    regions.forEachRunParallel([&](qint64 start, qint64 length, int label) {
        if (label == picked)
            std::memset(out + start, value, std::size_t(length));
    });
    if (count)
        *count = regions.regionSizes()[std::size_t(picked)];
    return result;
}

} // namespace

vtkImageData* fillMaskHoles(vtkImageData* mask, int plane, int slice)
{
    if (!isMaskImage(mask))
        return nullptr;
    int dims[3];
    mask->GetDimensions(dims);
    vtkImageData* result = newMaskLike(mask, MaskFill::Copy);
    const int axis = sliceAxisFor(dims, plane, slice);
    if (axis < 0) {
        fillEnclosed(maskVoxels(result), dims, true);
        return result;
    }
    editSlice(result, slice, axis, [](std::uint8_t* pixels, const int planeDims[3]) {
        fillEnclosed(pixels, planeDims, false);
        return true;
    });
    return result;
}

vtkImageData* keepLargestMaskComponent(vtkImageData* mask, int plane, int slice)
{
    if (!isMaskImage(mask))
        return nullptr;
    int dims[3];
    mask->GetDimensions(dims);
    const int axis = sliceAxisFor(dims, plane, slice);
    if (axis < 0) {
        vtkImageData* result = newMaskLike(mask, MaskFill::Zero);
        keepLargest(maskVoxels(mask), maskVoxels(result), dims);
        return result;
    }
    vtkImageData* result = newMaskLike(mask, MaskFill::Copy);
    editSlice(result, slice, axis, [](std::uint8_t* pixels, const int planeDims[3]) {
        std::vector<std::uint8_t> kept(static_cast<std::size_t>(qint64(planeDims[0]) * planeDims[1]));
        if (!keepLargest(pixels, kept.data(), planeDims))
            return false;
        std::copy(kept.begin(), kept.end(), pixels);
        return true;
    });
    return result;
}

vtkImageData* keepComponentAt2D(vtkImageData* mask, int x, int y, int z, qint64* count, int axis)
{
    return pickOnSlice(mask, x, y, z, count, axis, Pick::Keep);
}

vtkImageData* eraseComponentAt2D(vtkImageData* mask, int x, int y, int z, qint64* count, int axis)
{
    return pickOnSlice(mask, x, y, z, count, axis, Pick::Erase);
}

vtkImageData* keepComponentAt3D(vtkImageData* mask, int x, int y, int z, qint64* count)
{
    return pickInVolume(mask, x, y, z, count, Pick::Keep);
}

vtkImageData* eraseComponentAt3D(vtkImageData* mask, int x, int y, int z, qint64* count)
{
    return pickInVolume(mask, x, y, z, count, Pick::Erase);
}

namespace {

// Gives `labels` n zeroed elements in new storage. A new block of this size is fresh memory
// from the kernel, and faulting it in 4 KiB page by page costs more than the labelling itself:
// the block is asked to be backed by huge pages, and its pages are first touched by all
// threads, so the kernel clears them in parallel. The vector's own zero fill then runs over
// memory that is already mapped.
void freshZeroedLabels(std::vector<int>& labels, std::size_t n)
{
    std::vector<int> fresh;
    fresh.reserve(n);
    const std::size_t bytes = n * sizeof(int);
    constexpr std::uintptr_t kPage = 4096;
#ifdef __linux__
    const auto start = reinterpret_cast<std::uintptr_t>(fresh.data());
    const std::uintptr_t first = (start + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t last = (start + bytes) & ~(kPage - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE); // a hint; may be refused
#endif
    auto* memory = reinterpret_cast<volatile unsigned char*>(fresh.data());
    const auto pages = qint64((bytes + kPage - 1) / kPage);
    OrderedParallel::runSharedRanges(pages, 512, [&](qint64 begin, qint64 end) {
        for (qint64 page = begin; page < end; ++page)
            memory[std::size_t(page) * kPage] = 0;
    });
    fresh.resize(n);
    labels.swap(fresh);
}

int paintLabels(const std::uint8_t* voxels, const int dims[3], std::vector<int>& labels)
{
    const RunLabelling regions = labelRuns(voxels, dims, true);
    const std::size_t n = std::size_t(qint64(dims[0]) * dims[1] * dims[2]);
    // New storage comes zeroed; a vector that already holds room for the labels is cleared row
    // by row in the parallel pass below.
    const bool fresh = labels.capacity() < n;
    if (fresh)
        freshZeroedLabels(labels, n);
    else
        labels.resize(n);
    int* out = labels.data();
    const qint64 rows = qint64(dims[1]) * dims[2];
    const int nx = dims[0];
    OrderedParallel::runSharedRanges(
        rows, rowsPerRange(nx), [out, nx, fresh, &regions](qint64 first, qint64 end) {
            for (qint64 row = first; row < end; ++row) {
                int* line = out + row * nx;
                if (!fresh)
                    std::fill(line, line + nx, 0);
                for (qint64 k = regions.rowStart[std::size_t(row)];
                     k < regions.rowStart[std::size_t(row + 1)]; ++k) {
                    const MaskRun& run = regions.runs[std::size_t(k)];
                    std::fill(line + run.x0, line + run.x1, regions.runLabel[std::size_t(k)]);
                }
            }
        });
    return regions.count;
}

} // namespace

int labelComponents2D(const std::uint8_t* pixels, std::vector<int>& labels, int width, int height)
{
    if (!pixels || width < 1 || height < 1) {
        labels.clear();
        return -1;
    }
    const int dims[3] = {width, height, 1};
    return paintLabels(pixels, dims, labels);
}

int labelComponents3D(vtkImageData* mask, std::vector<int>& labels)
{
    if (!isMaskImage(mask)) {
        labels.clear();
        return -1;
    }
    int dims[3];
    mask->GetDimensions(dims);
    return paintLabels(maskVoxels(mask), dims, labels);
}
