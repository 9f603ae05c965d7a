#include "MaskImageSupport.h"

#include "data/MaskImage.h"
#include "data/OrderedParallel.h"
#include "data/SharedPixelBlock.h"
#include "foundation/BackgroundPool.h"

#include <QThreadPool>

#include <vtkImageData.h>
#include <vtkMatrix3x3.h>
#include <vtkPointData.h>
#include <vtkDataArray.h>
#include <vtkSmartPointer.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace maskforge {

bool isMaskImage(vtkImageData* image)
{
    if (!image)
        return false;
    int dims[3];
    image->GetDimensions(dims);
    if (dims[0] < 1 || dims[1] < 1 || dims[2] < 1)
        return false;
    vtkDataArray* scalars = image->GetPointData() ? image->GetPointData()->GetScalars() : nullptr;
    if (!scalars || scalars->GetDataType() != VTK_UNSIGNED_CHAR || scalars->GetNumberOfComponents() != 1)
        return false;
    return scalars->GetNumberOfTuples() == vtkIdType(dims[0]) * dims[1] * dims[2];
}

std::uint8_t* maskVoxels(vtkImageData* image)
{
    return static_cast<std::uint8_t*>(image->GetPointData()->GetScalars()->GetVoidPointer(0));
}

qint64 maskVoxelCount(vtkImageData* image)
{
    int dims[3];
    image->GetDimensions(dims);
    return qint64(dims[0]) * dims[1] * dims[2];
}

bool sameDimensions(vtkImageData* a, vtkImageData* b)
{
    int da[3], db[3];
    a->GetDimensions(da);
    b->GetDimensions(db);
    return da[0] == db[0] && da[1] == db[1] && da[2] == db[2];
}

bool allocateZeroedScalars(vtkImageData* image)
{
    if (!image)
        return false;
    const vtkIdType count = image->GetNumberOfPoints();
    if (count <= 0)
        return false;
    const std::size_t bytes = std::size_t(count);
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    unsigned char* voxels = nullptr;
    if (bytes < 4 * kHugePage) {
        voxels = static_cast<unsigned char*>(std::calloc(bytes, 1));
    } else {
        // A whole study's mask: huge pages, written on all cores. Faulting in tens of megabytes
        // page by page on one core costs far more than the writing (on some machines a fault
        // costs more than clearing its page), and memory left untouched here would only be
        // faulted in later, on whichever thread reads the mask first.
        voxels = static_cast<unsigned char*>(std::aligned_alloc(kHugePage, (bytes + kHugePage - 1) / kHugePage * kHugePage));
        if (voxels) {
            madvise(voxels, bytes, MADV_HUGEPAGE); // a hint: failure changes nothing
            OrderedParallel::runSharedRanges(qint64(bytes), qint64(kHugePage), [&](qint64 begin, qint64 end) {
                std::memset(voxels + begin, 0, std::size_t(end - begin));
            });
        }
    }
    if (!voxels)
        return false;
    auto scalars = vtkSmartPointer<vtkUnsignedCharArray>::New();
    scalars->SetName("ImageScalars"); // the name AllocateScalars gives
    scalars->SetNumberOfComponents(1);
    scalars->SetArray(voxels, count, 0, vtkAbstractArray::VTK_DATA_ARRAY_FREE);
    image->GetPointData()->SetScalars(scalars);
    return true;
}

vtkImageData* newMaskLike(vtkImageData* source, MaskFill fill)
{
    vtkImageData* result = vtkImageData::New();
    result->SetExtent(source->GetExtent());
    result->SetSpacing(source->GetSpacing());
    result->SetOrigin(source->GetOrigin());
    result->SetDirectionMatrix(source->GetDirectionMatrix()->GetData()); // a copy: never share the matrix
    if (fill == MaskFill::Zero && allocateZeroedScalars(result))
        return result;
    result->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    std::uint8_t* out = maskVoxels(result);
    const qint64 count = maskVoxelCount(result);
    if (fill == MaskFill::Copy && isMaskImage(source))
        std::memcpy(out, maskVoxels(source), std::size_t(count));
    else if (fill != MaskFill::None)
        std::memset(out, 0, std::size_t(count));
    return result;
}

bool allocateZeroedMaskScalars(vtkImageData* image)
{
    if (!image)
        return false;
    int dims[3];
    image->GetDimensions(dims);
    const vtkIdType count = vtkIdType(std::max(dims[0], 0)) * std::max(dims[1], 0) * std::max(dims[2], 0);
    // calloc of a large block maps fresh pages that read as zero without being written.
    void* memory = count > 0 ? std::calloc(std::size_t(count), 1) : nullptr;
    if (count > 0 && !memory)
        return false;
    // In huge pages where the block allows: a view that reads a plane across the whole volume
    // (the overlay of a sagittal slice) then meets one fault per 2 MB instead of one per 4 KB.
    constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(memory) + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(memory) + std::uintptr_t(count)) & ~(kHugePage - 1);
    if (memory && end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE); // a hint: failure changes nothing
    // As AllocateScalars leaves them: the array's name and the image's scalar information.
    vtkDataObject::SetPointDataActiveScalarInfo(image->GetInformation(), VTK_UNSIGNED_CHAR, 1);
    auto values = vtkSmartPointer<vtkUnsignedCharArray>::New();
    values->SetName("ImageScalars");
    values->SetNumberOfComponents(1);
    if (memory)
        values->SetArray(static_cast<unsigned char*>(memory), count, 0, vtkAbstractArray::VTK_DATA_ARRAY_FREE);
    image->GetPointData()->SetScalars(values);
    return true;
}

vtkSmartPointer<vtkImageData> copyOfImage(vtkImageData* image)
{
    if (!image)
        return nullptr;
    if (vtkSmartPointer<vtkImageData> copy = MaskImage::deepCopy(image))
        return copy;
    auto copy = vtkSmartPointer<vtkImageData>::New();
    copy->DeepCopy(image);
    return copy;
}

namespace {

// The voxel arrays workers hold while they back them, and how many workers hold each: such a
// hold keeps the memory, it shares no voxels, so it does not make the array anyone else's.
std::mutex backingMutex;
std::unordered_map<const vtkDataArray*, int> backingHolds;

// A worker's hold of a voxel array: counted above for as long as it holds a reference.
class BackingHold
{
public:
    explicit BackingHold(vtkDataArray* array) : values(array)
    {
        std::lock_guard<std::mutex> lock(backingMutex);
        ++backingHolds[array];
    }
    // The entry goes before the reference (members are released after the body).
    ~BackingHold()
    {
        std::lock_guard<std::mutex> lock(backingMutex);
        const auto held = backingHolds.find(values.Get());
        if (held != backingHolds.end() && --held->second == 0)
            backingHolds.erase(held);
    }
    BackingHold(const BackingHold&) = delete;
    BackingHold& operator=(const BackingHold&) = delete;

    vtkDataArray* array() const { return values.Get(); }

private:
    const vtkSmartPointer<vtkDataArray> values;
};

} // namespace

bool voxelsBeingBacked(vtkImageData* image)
{
    vtkDataArray* values = image && image->GetPointData() ? image->GetPointData()->GetScalars() : nullptr;
    if (!values)
        return false;
    std::lock_guard<std::mutex> lock(backingMutex);
    return backingHolds.count(values) > 0;
}

bool voxelsHeldAlone(vtkImageData* image)
{
    vtkDataArray* values = image && image->GetPointData() ? image->GetPointData()->GetScalars() : nullptr;
    if (!values)
        return false;
    // While a hold's entry is there its reference is counted too; between the two going, the
    // array only seems shared for a moment.
    std::lock_guard<std::mutex> lock(backingMutex);
    const auto held = backingHolds.find(values);
    return values->GetReferenceCount() == 1 + (held == backingHolds.end() ? 0 : held->second);
}

void backVoxelsInBackground(vtkImageData* image)
{
    vtkDataArray* values = image && image->GetPointData() ? image->GetPointData()->GetScalars() : nullptr;
    void* voxels = values ? values->GetVoidPointer(0) : nullptr;
    if (!voxels)
        return;
    const std::size_t bytes = std::size_t(values->GetNumberOfValues()) * std::size_t(values->GetDataTypeSize());
    constexpr std::size_t kLarge = std::size_t(8) << 20; // smaller blocks come from the heap, backed already
    if (bytes < kLarge)
        return;
    // The array goes with the task: its memory stays while the pages come in. Each page is
    // brought in by a write fault of its own, not by asking the system to populate a range: a
    // populate request holds the process's memory map while it clears pages, and a worker
    // preempted meanwhile on a busy machine kept every thread that maps or unmaps memory waiting
    // for tens of milliseconds, the GUI thread growing its heap among them. A fault holds only
    // the mapping it lies in (on an older system the map, for one page). The voxels may be
    // written meanwhile: the write is an atomic or of zero, which leaves every byte as it is.
    // Memory the array no longer holds (given new voxels meanwhile) is not written: the worker
    // stops at the next piece.
    const auto hold = std::make_shared<BackingHold>(values);
    BackgroundPool::instance()->start([hold, voxels, bytes] {
        const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
        const auto first = reinterpret_cast<std::uintptr_t>(voxels);
        const std::uintptr_t end = first + bytes;
        constexpr std::uintptr_t kPiece = std::uintptr_t(2) << 20;
        for (std::uintptr_t piece = first; piece < end; piece += kPiece) {
            if (hold->array()->GetVoidPointer(0) != voxels)
                return;
            const std::uintptr_t pieceEnd = std::min(end, piece + kPiece);
            for (std::uintptr_t at = piece; at < pieceEnd; at = (at / page + 1) * page)
                __atomic_fetch_or(reinterpret_cast<unsigned char*>(at), static_cast<unsigned char>(0),
                                  __ATOMIC_RELAXED);
        }
    });
}

void WrittenSlices::reset(int newAxis, int count)
{
    if (newAxis < 0 || newAxis > 2 || count < 0) {
        clear();
        return;
    }
    axis = newAxis;
    marks.assign(std::size_t(count), 0);
}

void WrittenSlices::mark(int slice)
{
    if (anywhere())
        return;
    if (slice < 0 || std::size_t(slice) >= marks.size())
        clear();
    else
        marks[std::size_t(slice)] = 1;
}

namespace {

// The set pixels of a slice of width x height pixels (row v at pixels + width * v): their count
// and the bounds of their columns u and rows v (u0 > u1 when none). With `rowsSet`, rowsSet[v] is
// set to 1 for every row v holding a set pixel.
struct SliceFacts
{
    qint64 count = 0;
    int u0 = 0, u1 = -1, v0 = 0, v1 = -1;
};

SliceFacts factsOfPixels(const std::uint8_t* pixels, int width, int height, std::uint8_t* rowsSet = nullptr)
{
    SliceFacts facts;
    for (int v = 0; v < height; ++v) {
        const std::uint8_t* row = pixels + qint64(width) * v;
        int set = 0;
        for (int u = 0; u < width; ++u) // counted without a branch: vectorised
            set += row[u] != 0;
        if (set == 0)
            continue;
        if (rowsSet)
            rowsSet[v] = 1;
        int first = 0, last = width - 1;
        while (!row[first])
            ++first;
        while (!row[last])
            --last;
        if (facts.count == 0) {
            facts.u0 = first, facts.u1 = last, facts.v0 = v;
        } else {
            facts.u0 = std::min(facts.u0, first), facts.u1 = std::max(facts.u1, last);
        }
        facts.v1 = v;
        facts.count += set;
    }
    return facts;
}

// Adds the facts of slice `sliceIndex` along `axis` to `into` (the slices of constant z it holds
// are marked by the caller for slices across z).
void addSliceFacts(MaskFacts& into, const SliceFacts& slice, int sliceIndex, int axis)
{
    if (slice.count == 0)
        return;
    into.setVoxels += slice.count;
    // (u, v) of the slice: (y, z) along x, (x, z) along y, (x, y) along z.
    if (axis == 0) {
        into.extent.add(sliceIndex, slice.u0, slice.v0);
        into.extent.add(sliceIndex, slice.u1, slice.v1);
    } else if (axis == 1) {
        into.extent.add(slice.u0, sliceIndex, slice.v0);
        into.extent.add(slice.u1, sliceIndex, slice.v1);
    } else {
        into.extent.add(slice.u0, slice.v0, sliceIndex);
        into.extent.add(slice.u1, slice.v1, sliceIndex);
        into.zSlices[std::size_t(sliceIndex)] = 1;
    }
}

MaskFacts noFactsYet(const int dims[3])
{
    MaskFacts facts;
    facts.setVoxels = 0;
    facts.zSlices.assign(std::size_t(std::max(dims[2], 0)), 0);
    return facts;
}

} // namespace

MaskFacts factsOnSlices(vtkImageData* mask, const WrittenSlices& written)
{
    if (!isMaskImage(mask))
        return {};
    int dims[3];
    mask->GetDimensions(dims);
    int width = 0, height = 0;
    sliceExtent(dims, written.axis, width, height);
    std::vector<std::uint8_t> pixels(written.anywhere() ? 0 : std::size_t(width) * std::size_t(height));
    return factsOfSlicePixels(dims, written, [&](int slice) {
        copySliceOut(maskVoxels(mask), dims, slice, written.axis, pixels.data());
        return pixels.data();
    });
}

MaskFacts factsOfSlicePixels(const int dims[3], const WrittenSlices& written,
                             const std::function<const std::uint8_t*(int slice)>& pixelsOf)
{
    if (written.anywhere() || !written.namesSlicesOf(dims))
        return {};
    int width = 0, height = 0;
    sliceExtent(dims, written.axis, width, height);
    MaskFacts facts = noFactsYet(dims);
    for (std::size_t slice = 0; slice < written.marks.size(); ++slice) {
        if (!written.marks[slice])
            continue;
        const std::uint8_t* pixels = pixelsOf(int(slice));
        if (!pixels)
            return {};
        // Across z, a slice's rows are slices of constant z.
        std::uint8_t* rowsAreZ = written.axis == 2 ? nullptr : facts.zSlices.data();
        addSliceFacts(facts, factsOfPixels(pixels, width, height, rowsAreZ), int(slice), written.axis);
    }
    return facts;
}

namespace {

// The facts of the voxels of a grid of `dims`, each slice of constant z read after make() (when
// given) wrote it.
MaskFacts slicesReadingFacts(std::uint8_t* voxels, const int dims[3],
                             const std::function<void(int, std::uint8_t*)>& make)
{
    const qint64 sliceBytes = qint64(dims[0]) * dims[1];
    std::vector<SliceFacts> slices(std::size_t(std::max(dims[2], 0)));
    OrderedParallel::runShared(dims[2], [&](int z) {
        std::uint8_t* slice = voxels + sliceBytes * z;
        if (make)
            make(z, slice);
        slices[std::size_t(z)] = factsOfPixels(slice, dims[0], dims[1]);
    });
    MaskFacts facts = noFactsYet(dims);
    for (int z = 0; z < dims[2]; ++z)
        addSliceFacts(facts, slices[std::size_t(z)], z, 2);
    return facts;
}

} // namespace

MaskFacts writeSlicesReadingFacts(vtkImageData* mask, const std::function<void(int, std::uint8_t*)>& make)
{
    if (!isMaskImage(mask))
        return {};
    int dims[3];
    mask->GetDimensions(dims);
    return slicesReadingFacts(maskVoxels(mask), dims, make);
}

MaskFacts factsOfMask(vtkImageData* mask)
{
    return writeSlicesReadingFacts(mask, {});
}

MaskFacts factsOfVoxels(const std::uint8_t* voxels, const int dims[3])
{
    if (!voxels || dims[0] < 1 || dims[1] < 1 || dims[2] < 1)
        return {};
    // Only read: the slices are handed out writable for the writers' sake alone.
    return slicesReadingFacts(const_cast<std::uint8_t*>(voxels), dims, {});
}

WrittenSlices zSlicesOf(const MaskFacts& facts)
{
    WrittenSlices written;
    if (!facts.known())
        return written;
    written.axis = 2;
    written.marks = facts.zSlices;
    return written;
}

LabelVoxelCounts countLabelValues(vtkImageData* labels)
{
    LabelVoxelCounts none{};
    if (!isMaskImage(labels))
        return none;
    const std::uint8_t* v = maskVoxels(labels);
    return OrderedParallel::reduceSharedRanges(
        qint64(labels->GetNumberOfPoints()), OrderedParallel::kBytesPerRange, none,
        [v](qint64 begin, qint64 end) {
            LabelVoxelCounts counts{};
            for (qint64 i = begin; i < end; ++i)
                ++counts[v[i]];
            return counts;
        },
        [](LabelVoxelCounts all, const LabelVoxelCounts& some) {
            for (std::size_t value = 0; value < all.size(); ++value)
                all[value] += some[value];
            return all;
        });
}

bool copyWrittenSlices(vtkImageData* from, vtkImageData* to, const WrittenSlices& written)
{
    if (!isMaskImage(from) || !isMaskImage(to) || !sameDimensions(from, to))
        return false;
    int dims[3];
    from->GetDimensions(dims);
    if (!written.namesSlicesOf(dims))
        return false;
    const std::uint8_t* source = maskVoxels(from);
    std::uint8_t* target = maskVoxels(to);
    int width = 0, height = 0;
    sliceExtent(dims, written.axis, width, height);
    const std::size_t sliceBytes = std::size_t(width) * std::size_t(height);
    std::vector<std::uint8_t> pixels(written.axis == 2 ? 0 : sliceBytes);
    for (std::size_t slice = 0; slice < written.marks.size(); ++slice) {
        if (!written.marks[slice])
            continue;
        if (written.axis == 2) {
            std::memcpy(target + slice * sliceBytes, source + slice * sliceBytes, sliceBytes);
        } else {
            copySliceOut(source, dims, int(slice), written.axis, pixels.data());
            copySliceIn(target, dims, int(slice), written.axis, pixels.data());
        }
    }
    to->GetPointData()->GetScalars()->Modified();
    to->Modified();
    return true;
}

bool writtenVoxelRange(const WrittenSlices& written, const int dims[3], qint64& begin, qint64& end)
{
    if (written.axis != 2 || !written.namesSlicesOf(dims))
        return false;
    const auto marked = [](std::uint8_t mark) { return mark != 0; };
    const auto first = std::find_if(written.marks.begin(), written.marks.end(), marked);
    const auto last = std::find_if(written.marks.rbegin(), written.marks.rend(), marked);
    const qint64 sliceVoxels = qint64(dims[0]) * dims[1];
    begin = end = 0;
    if (first != written.marks.end()) {
        begin = qint64(first - written.marks.begin()) * sliceVoxels;
        end = qint64(written.marks.size() - std::size_t(last - written.marks.rbegin())) * sliceVoxels;
    }
    return true;
}

void setWhereNonZero(std::uint8_t* target, const std::uint8_t* source, qint64 n)
{
    OrderedParallel::forEachShared(n, OrderedParallel::kBytesPerRange, [target, source](qint64 i) {
        if (source[i])
            target[i] = 1;
    });
}

void sliceExtent(const int dims[3], int axis, int& width, int& height)
{
    if (axis == 0) {
        width = dims[1];
        height = dims[2];
    } else if (axis == 1) {
        width = dims[0];
        height = dims[2];
    } else {
        width = dims[0];
        height = dims[1];
    }
}

int sliceCount(const int dims[3], int axis)
{
    return axis == 0 ? dims[0] : axis == 1 ? dims[1] : dims[2];
}

namespace {

// Visits every pixel of the slice with its linear voxel index, rows in order.
template <typename Fn> void forSliceRows(const int dims[3], int slice, int axis, Fn&& rowFn)
{
    const qint64 nx = dims[0], ny = dims[1], nxy = nx * ny;
    int width = 0, height = 0;
    sliceExtent(dims, axis, width, height);
    (void)width;
    for (int v = 0; v < height; ++v) {
        if (axis == 0)
            rowFn(v, qint64(slice) + nx * ny * v, nx); // u runs along y: stride nx
        else if (axis == 1)
            rowFn(v, nx * slice + nxy * v, 1);
        else
            rowFn(v, nxy * slice + nx * v, 1);
    }
}

} // namespace

void copySliceOut(const std::uint8_t* voxels, const int dims[3], int slice, int axis, std::uint8_t* pixels)
{
    int width = 0, height = 0;
    sliceExtent(dims, axis, width, height);
    forSliceRows(dims, slice, axis, [&](int v, qint64 start, qint64 stride) {
        std::uint8_t* row = pixels + qint64(width) * v;
        if (stride == 1) {
            std::memcpy(row, voxels + start, std::size_t(width));
            return;
        }
        for (int u = 0; u < width; ++u)
            row[u] = voxels[start + stride * u];
    });
}

VoxelsBefore::VoxelsBefore(const std::uint8_t* voxels, qint64 n)
{
    if (!voxels || n <= 0)
        return;
    m_data = reinterpret_cast<std::uint8_t*>(SharedPixelBlock::overwritableMemory(std::size_t(n)));
    if (!m_data)
        return;
    std::uint8_t* const copy = m_data;
    OrderedParallel::runSharedRanges(n, OrderedParallel::kBytesPerRange,
                                     [copy, voxels](qint64 begin, qint64 end) {
                                         std::memcpy(copy + begin, voxels + begin, std::size_t(end - begin));
                                     });
}

VoxelsBefore::~VoxelsBefore()
{
    SharedPixelBlock::recycle(m_data);
}

Overwrites setSliceWhereNonZero(std::uint8_t* voxels, const int dims[3], int slice, int axis,
                                const std::uint8_t* pixels)
{
    int width = 0, height = 0;
    sliceExtent(dims, axis, width, height);
    Overwrites changed;
    forSliceRows(dims, slice, axis, [&](int v, qint64 start, qint64 stride) {
        const std::uint8_t* row = pixels + qint64(width) * v;
        for (int u = 0; u < width; ++u) {
            std::uint8_t& voxel = voxels[start + stride * u];
            if (row[u] && voxel != 1) {
                changed.indices.push_back(std::int32_t(start + stride * u));
                changed.oldValues.push_back(voxel);
                voxel = 1;
            }
        }
    });
    return changed;
}

void copySliceIn(std::uint8_t* voxels, const int dims[3], int slice, int axis, const std::uint8_t* pixels)
{
    int width = 0, height = 0;
    sliceExtent(dims, axis, width, height);
    forSliceRows(dims, slice, axis, [&](int v, qint64 start, qint64 stride) {
        const std::uint8_t* row = pixels + qint64(width) * v;
        if (stride == 1) {
            std::memcpy(voxels + start, row, std::size_t(width));
            return;
        }
        for (int u = 0; u < width; ++u)
            voxels[start + stride * u] = row[u];
    });
}

} // namespace maskforge
