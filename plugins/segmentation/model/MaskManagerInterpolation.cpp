// MaskManager: debounced inter-slice interpolation of the editable mask and its acceptance.
#include "MaskManager.h"

#include "InterpWorker.h"
#include "MaskImageSupport.h"
#include "ThreadHandOff.h"

#include "data/MaskImage.h"
#include "data/OrderedParallel.h"
#include "foundation/BackgroundPool.h"
#include "view3d/DeltaMaskRecord.h"

#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

using namespace maskforge;

namespace {

// Whether any of the `n` bytes at `p` is non-zero: 64 bytes per step in words the compiler
// vectorises (a byte loop that stops at the first set byte is not), up to the first block
// holding one.
bool anyNonZero(const std::uint8_t* p, qint64 n)
{
    qint64 i = 0;
    for (; i + 64 <= n; i += 64) {
        std::uint64_t w[8];
        std::memcpy(w, p + i, sizeof w);
        if ((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) != 0)
            return true;
    }
    for (; i < n; ++i)
        if (p[i])
            return true;
    return false;
}

// Records of more entries than this, out of order, leave the mask's count to be taken anew.
constexpr std::size_t kSortedRecordLimit = std::size_t(1) << 20;

} // namespace

// An image on a mask's grid made, and its memory faulted in, on the pool while the debounce
// runs; `ready` once `image` may be taken.
struct MaskManager::PreparedCopy
{
    int dims[3] = {0, 0, 0};
    std::atomic<bool> ready{false};
    vtkSmartPointer<vtkImageData> image;
};

void MaskManager::prepareInterpolationCopy()
{
    MaskEntry* entry = editableEntry();
    if (!entry || !isMaskImage(entry->image))
        return;
    int dims[3];
    entry->image->GetDimensions(dims);
    if (preparedCopy && std::equal(dims, dims + 3, preparedCopy->dims))
        return; // made or being made
    // The grid alone goes to the pool (the mask itself is the GUI thread's).
    auto grid = vtkSmartPointer<vtkImageData>::New();
    grid->SetExtent(entry->image->GetExtent());
    grid->SetSpacing(entry->image->GetSpacing());
    grid->SetOrigin(entry->image->GetOrigin());
    grid->SetDirectionMatrix(entry->image->GetDirectionMatrix());
    preparedCopy = prepareOnPool(grid);
}

std::shared_ptr<MaskManager::PreparedCopy> MaskManager::prepareOnPool(vtkSmartPointer<vtkImageData> grid)
{
    auto prepared = std::make_shared<PreparedCopy>();
    grid->GetDimensions(prepared->dims);
    handOffRelease(prepared.get());
    handOffRelease(grid.GetPointer());
    QueuedCallPosting posting;
    BackgroundPool::instance()->start([prepared, grid] {
        handOffAcquire(prepared.get());
        handOffAcquire(grid.GetPointer());
        prepared->image = MaskImage::createFilled(grid, 0);
        prepared->ready.store(true, std::memory_order_release);
    });
    return prepared;
}

bool MaskManager::madeAhead(const std::shared_ptr<PreparedCopy>& prepared)
{
    return prepared && prepared->ready.load(std::memory_order_acquire) && prepared->image;
}

std::shared_ptr<MaskManager::PreparedCopy> MaskManager::prepareBlankOnPool() const
{
    if (volumeDims[0] <= 0 || volumeDims[1] <= 0 || volumeDims[2] <= 0 || destroying)
        return nullptr; // no volume
    auto grid = vtkSmartPointer<vtkImageData>::New();
    grid->SetDimensions(volumeDims);
    grid->SetSpacing(gridSpacing);
    grid->SetOrigin(volumeOrigin);
    grid->SetDirectionMatrix(volumeDirection);
    return prepareOnPool(grid);
}

void MaskManager::prepareBlankMask()
{
    if (!preparedBlank)
        preparedBlank = std::exchange(secondBlank, nullptr);
    if (!preparedBlank) // else made or being made
        preparedBlank = prepareBlankOnPool();
}

void MaskManager::prepareSecondBlankVolume()
{
    prepareBlankMask();
    if (preparedBlank && !secondBlank)
        secondBlank = prepareBlankOnPool();
}

std::vector<vtkImageData*> MaskManager::blankVolumesMade() const
{
    std::vector<vtkImageData*> made;
    for (const std::shared_ptr<PreparedCopy>* prepared : {&preparedBlank, &secondBlank})
        if (madeAhead(*prepared))
            made.push_back((*prepared)->image.Get());
    return made;
}

vtkImageData* MaskManager::preparedBlankMask() const
{
    if (madeAhead(preparedBlank))
        return preparedBlank->image.Get();
    return madeAhead(secondBlank) ? secondBlank->image.Get() : nullptr;
}

vtkSmartPointer<vtkImageData> MaskManager::takePreparedBlankMask()
{
    // Whichever is made first; the other takes the first one's place.
    std::shared_ptr<PreparedCopy>& made = madeAhead(preparedBlank) ? preparedBlank : secondBlank;
    if (!madeAhead(made))
        return nullptr; // still being made: the caller makes its own, never waits
    vtkSmartPointer<vtkImageData> image = std::exchange(made, nullptr)->image;
    prepareBlankMask();
    return image;
}

bool MaskManager::interpolationCopyPrepared() const
{
    return preparedCopy && preparedCopy->ready.load(std::memory_order_acquire) && preparedCopy->image;
}

vtkSmartPointer<vtkImageData> MaskManager::takePreparedCopy(vtkImageData* like)
{
    if (!preparedCopy || !preparedCopy->ready.load(std::memory_order_acquire))
        return nullptr; // not made yet: the caller copies as before, never waits
    int dims[3];
    like->GetDimensions(dims);
    vtkSmartPointer<vtkImageData> image;
    if (std::equal(dims, dims + 3, preparedCopy->dims))
        image = preparedCopy->image;
    maskforge::releaseInBackground(std::exchange(preparedCopy, nullptr)); // one of another size goes there
    return image;
}

void MaskManager::scheduleInterpolation()
{
    if (!interpolationEnabled || destroying)
        return;
    interpolationPending = true;
    debounceTimer->start();
    prepareInterpolationCopy();
}

// What each slice of constant z of the editable mask holds: whether any voxel, and which rows
// (y) and columns (x) hold one; with the mask (serial, image, voxel buffer, size), the slices
// written since, and the image's modification time last accounted for (at the scan, or at a
// change recorded since): a later one is a change nobody said anything about.
struct MaskManager::KeySliceScan
{
    quint64 serial = 0;
    const void* image = nullptr;
    const void* voxels = nullptr;
    int dims[3] = {0, 0, 0};
    quint64 modified = 0;
    std::vector<std::uint8_t> any;  // per z
    std::vector<std::uint8_t> rows; // per z, dims[1] each
    std::vector<std::uint8_t> columns; // per z, dims[0] each
    std::vector<std::uint8_t> written; // per z: to be read again
    bool everySlice = true; // a change said nothing of where it wrote
    // A change recorded voxel by voxel and not yet announced: its announcement is the one
    // expected. `recordedDelta`: how many set voxels the recorded changes since the last
    // announcement added (or took away), on the mask `recordedSerial`; `announced...` the same of
    // the announcement being delivered.
    bool recordAnnounced = true;
    quint64 recordedSerial = 0;
    quint64 recordedModified = 0; // the image's modification time at the change last recorded
    qint64 recordedDelta = 0;
    bool announcedRecorded = false;
    quint64 announcedSerial = 0;
    qint64 announcedDelta = 0;
    // The index bounds (x0, x1, y0, y1, z0, z1; x0 > x1 when none) of the voxels the recorded
    // changes since the last announcement wrote, when every one of them said where it wrote, on
    // the mask `recordedBoxSerial`; `announcedBox...` the same of the announcement being delivered.
    bool recordedBoxKnown = false;
    quint64 recordedBoxSerial = 0;
    VoxelBounds recordedBox;
    bool announcedBoxKnown = false;
    quint64 announcedBoxSerial = 0;
    VoxelBounds announcedBox;
    std::vector<int> lastKeys;
    qint64 slicesRead = 0;
    // A mask whose set voxels are known without reading it (seedKeySlices), taken into the
    // summaries above only when it is scanned or written first: until then the summaries of the
    // mask held before stay, for a return to it. `seedMarks`: the slices of constant z its
    // voxels may lie on (all 0: none).
    bool seedPending = false;
    quint64 seedSerial = 0;
    const void* seedImage = nullptr;
    const void* seedVoxels = nullptr;
    quint64 seedModified = 0;
    std::vector<std::uint8_t> seedMarks;
    // The summaries of masks edited before, set aside when another mask's were taken (the last
    // few): one whose mask is unchanged since serves again when that mask is edited again.
    struct Parked
    {
        quint64 serial = 0;
        const void* image = nullptr;
        const void* voxels = nullptr;
        int dims[3] = {0, 0, 0};
        quint64 modified = 0;
        std::vector<std::uint8_t> any, rows, columns, written;
    };
    static constexpr std::size_t kParkedKept = 8;
    std::vector<Parked> parked;

    // Sets the summaries held aside, when they are of a mask and current as of `modified`.
    void park()
    {
        if (serial == 0 || everySlice || !image)
            return;
        std::erase_if(parked, [this](const Parked& p) { return p.serial == serial; });
        if (parked.size() >= kParkedKept)
            parked.erase(parked.begin());
        Parked p;
        p.serial = serial;
        p.image = image;
        p.voxels = voxels;
        std::copy(dims, dims + 3, p.dims);
        p.modified = modified;
        p.any = std::move(any);
        p.rows = std::move(rows);
        p.columns = std::move(columns);
        p.written = std::move(written);
        parked.push_back(std::move(p));
        serial = 0;
        image = voxels = nullptr;
        everySlice = true;
    }
    // Takes the summaries set aside of `entry`'s mask back, when it has not changed since.
    bool unpark(const MaskEntry& entry, const int* d, quint64 imageModified)
    {
        const auto found = std::find_if(parked.begin(), parked.end(),
                                        [&](const Parked& p) { return p.serial == entry.serial; });
        if (found == parked.end())
            return false;
        Parked p = std::move(*found);
        parked.erase(found);
        if (p.image != entry.image.GetPointer() || p.voxels != maskVoxels(entry.image) ||
            !std::equal(d, d + 3, p.dims) || p.modified != imageModified)
            return false;
        park(); // the summaries held now, of another mask
        serial = p.serial;
        image = p.image;
        voxels = p.voxels;
        std::copy(p.dims, p.dims + 3, dims);
        modified = p.modified;
        any = std::move(p.any);
        rows = std::move(p.rows);
        columns = std::move(p.columns);
        written = std::move(p.written);
        everySlice = false;
        return true;
    }

    // The slices to read again of `entry`'s mask: of the summaries held, or of those set aside;
    // null when there are none (its next scan reads it whole anyway).
    std::vector<std::uint8_t>* writtenOf(const MaskEntry& entry, const int* d)
    {
        if (holds(entry, d))
            return &written;
        Parked* p = parkedOf(entry, d);
        return p ? &p->written : nullptr;
    }
    Parked* parkedOf(const MaskEntry& entry, const int* d)
    {
        for (Parked& p : parked)
            if (p.serial == entry.serial && p.image == entry.image.GetPointer() &&
                p.voxels == maskVoxels(entry.image) && std::equal(d, d + 3, p.dims))
                return &p;
        return nullptr;
    }
    // A change of `entry`'s mask that did not say where it wrote: its summaries serve no more.
    void forget(const MaskEntry& entry, const int* d)
    {
        if (holds(entry, d))
            everySlice = true;
        std::erase_if(parked, [&](const Parked& p) { return p.serial == entry.serial; });
    }

    bool holds(const MaskEntry& entry, const int* d) const
    {
        return serial == entry.serial && image == entry.image.GetPointer() && voxels == maskVoxels(entry.image) &&
               std::equal(d, d + 3, dims);
    }

    // The index bounds of the set voxels of `entry`'s mask (image modification time `now`) as its
    // current summaries, held or set aside, tell them: a slice written since its last read counts
    // whole. False when there are none.
    bool extentOf(const MaskEntry& entry, const int* d, quint64 now, VoxelBounds& out) const
    {
        const std::vector<std::uint8_t>*a = nullptr, *r = nullptr, *c = nullptr, *w = nullptr;
        if (holds(entry, d) && !everySlice && modified == now) {
            a = &any, r = &rows, c = &columns, w = &written;
        } else {
            for (const Parked& p : parked)
                if (p.serial == entry.serial && p.image == entry.image.GetPointer() &&
                    p.voxels == maskVoxels(entry.image) && std::equal(d, d + 3, p.dims) && p.modified == now)
                    a = &p.any, r = &p.rows, c = &p.columns, w = &p.written;
        }
        const std::size_t nx = std::size_t(std::max(d[0], 0)), ny = std::size_t(std::max(d[1], 0)),
                          nz = std::size_t(std::max(d[2], 0));
        if (!a || a->size() != nz || w->size() != nz || r->size() != nz * ny || c->size() != nz * nx)
            return false;
        out = VoxelBounds();
        for (std::size_t z = 0; z < nz; ++z) {
            if ((*w)[z]) {
                out.add(0, 0, int(z));
                out.add(int(nx) - 1, int(ny) - 1, int(z));
                continue;
            }
            if (!(*a)[z])
                continue;
            const std::uint8_t* rowMarks = r->data() + ny * z;
            const std::uint8_t* columnMarks = c->data() + nx * z;
            const auto first = [](const std::uint8_t* m, std::size_t n) {
                return int(std::find(m, m + n, std::uint8_t(1)) - m);
            };
            const auto last = [](const std::uint8_t* m, std::size_t n) {
                std::size_t i = n;
                while (i > 0 && !m[i - 1])
                    --i;
                return int(i) - 1;
            };
            out.add(first(columnMarks, nx), first(rowMarks, ny), int(z));
            out.add(last(columnMarks, nx), last(rowMarks, ny), int(z));
        }
        return true;
    }

    // Reads slice z into its summary.
    void read(const std::uint8_t* v, int z)
    {
        const qint64 nx = dims[0], ny = dims[1];
        const std::uint8_t* slice = v + nx * ny * z;
        std::uint8_t* rowMarks = rows.data() + ny * z;
        std::uint8_t* columnMarks = columns.data() + nx * z;
        std::fill(columnMarks, columnMarks + nx, std::uint8_t(0));
        bool set = false;
        for (qint64 y = 0; y < ny; ++y) {
            const std::uint8_t* row = slice + nx * y;
            rowMarks[y] = anyNonZero(row, nx) ? 1 : 0;
            if (!rowMarks[y])
                continue;
            set = true;
            for (qint64 x = 0; x < nx; ++x)
                columnMarks[x] |= std::uint8_t(row[x] != 0);
        }
        any[std::size_t(z)] = set ? 1 : 0;
    }
};

std::vector<int> MaskManager::findKeySlices(const MaskEntry& entry, int axis)
{
    if (!keySliceScan)
        keySliceScan = std::make_shared<KeySliceScan>();
    KeySliceScan& scan = *keySliceScan;
    vtkImageData* image = entry.image;
    int dims[3];
    image->GetDimensions(dims);
    const quint64 modified = image->GetMTime();
    takeSeed(entry, dims, false);
    // Kept summaries serve when the mask is the one they were taken from and every change since
    // said where it wrote; those of a mask edited before and unchanged since are taken back.
    if (!scan.holds(entry, dims))
        scan.unpark(entry, dims, modified);
    const bool kept = scan.holds(entry, dims) && !scan.everySlice && scan.modified == modified;
    const std::size_t depth = std::size_t(std::max(dims[2], 0));
    if (!kept) {
        if (!scan.holds(entry, dims))
            scan.park();
        scan.serial = entry.serial;
        scan.image = image;
        scan.voxels = maskVoxels(image);
        std::copy(dims, dims + 3, scan.dims);
        scan.any.assign(depth, 0);
        scan.rows.assign(depth * std::size_t(std::max(dims[1], 0)), 0);
        scan.columns.assign(depth * std::size_t(std::max(dims[0], 0)), 0);
        scan.written.assign(depth, 1);
    }
    std::vector<int> toRead;
    for (int z = 0; z < dims[2]; ++z)
        if (scan.written[std::size_t(z)])
            toRead.push_back(z);
    const std::uint8_t* v = maskVoxels(image);
    const int reads = int(toRead.size());
    if (reads > 8)
        OrderedParallel::runShared(reads, [&](int i) { scan.read(v, toRead[std::size_t(i)]); });
    else
        for (int i = 0; i < reads; ++i)
            scan.read(v, toRead[std::size_t(i)]);
    scan.slicesRead += reads;
    std::fill(scan.written.begin(), scan.written.end(), std::uint8_t(0));
    scan.everySlice = false;
    scan.recordAnnounced = true;
    scan.modified = modified;

    // The slices along the axis: the slices of constant z themselves, or the rows or columns
    // any slice holds.
    std::vector<int> keys;
    if (axis == 2) {
        for (int z = 0; z < dims[2]; ++z)
            if (scan.any[std::size_t(z)])
                keys.push_back(z);
    } else {
        const std::size_t count = std::size_t(std::max(dims[axis], 0));
        const std::vector<std::uint8_t>& marks = axis == 1 ? scan.rows : scan.columns;
        std::vector<std::uint8_t> occupied(count, 0);
        for (std::size_t z = 0; z < depth; ++z) {
            if (!scan.any[z])
                continue;
            const std::uint8_t* slice = marks.data() + count * z;
            for (std::size_t s = 0; s < count; ++s)
                occupied[s] |= slice[s];
        }
        for (std::size_t s = 0; s < count; ++s)
            if (occupied[s])
                keys.push_back(int(s));
    }
    scan.lastKeys = keys;
    return keys;
}

void MaskManager::seedKeySlices(const MaskEntry& entry, const maskforge::WrittenSlices& written)
{
    if (!keySliceScan)
        keySliceScan = std::make_shared<KeySliceScan>();
    if (!isMaskImage(entry.image))
        return;
    KeySliceScan& scan = *keySliceScan;
    int dims[3];
    entry.image->GetDimensions(dims);
    if (scan.holds(entry, dims) && !scan.everySlice && scan.modified == entry.image->GetMTime())
        return; // kept, and current
    if (const KeySliceScan::Parked* parked = scan.parkedOf(entry, dims);
        parked && parked->modified == entry.image->GetMTime())
        return; // set aside, and current: taken back at the next scan
    const bool empty = entry.knownEmpty();
    const std::size_t depth = std::size_t(std::max(dims[2], 0));
    if (!empty && (written.axis != 2 || written.marks.size() != depth))
        return;
    scan.seedPending = true;
    scan.seedSerial = entry.serial;
    scan.seedImage = entry.image.GetPointer();
    scan.seedVoxels = maskVoxels(entry.image);
    scan.seedModified = entry.image->GetMTime();
    scan.seedMarks.assign(depth, 0);
    if (!empty)
        for (std::size_t z = 0; z < depth; ++z)
            scan.seedMarks[z] = written.marks[z] ? 1 : 0;
}

void MaskManager::takeSeed(const MaskEntry& entry, const int* dims, bool recordedWrite)
{
    KeySliceScan& scan = *keySliceScan;
    if (!scan.seedPending || scan.seedSerial != entry.serial)
        return;
    scan.seedPending = false;
    // The mask as it was seeded: the same image and voxels, changed since (if at all) by the
    // change being recorded now.
    const std::size_t depth = std::size_t(std::max(dims[2], 0));
    if (scan.seedImage != entry.image.GetPointer() || scan.seedVoxels != maskVoxels(entry.image) ||
        scan.seedMarks.size() != depth || (!recordedWrite && scan.seedModified != entry.image->GetMTime()) ||
        scan.holds(entry, dims))
        return;
    scan.park();
    scan.serial = entry.serial;
    scan.image = entry.image.GetPointer();
    scan.voxels = maskVoxels(entry.image);
    std::copy(dims, dims + 3, scan.dims);
    scan.modified = entry.image->GetMTime();
    scan.any.assign(depth, 0);
    scan.rows.assign(depth * std::size_t(std::max(dims[1], 0)), 0);
    scan.columns.assign(depth * std::size_t(std::max(dims[0], 0)), 0);
    scan.written = std::move(scan.seedMarks);
    scan.seedMarks.clear();
    scan.everySlice = false;
}

MaskManager::KeySliceScan* MaskManager::recordingScan(const MaskEntry& entry, int* dims)
{
    if (!keySliceScan)
        keySliceScan = std::make_shared<KeySliceScan>();
    if (!isMaskImage(entry.image))
        return nullptr;
    entry.image->GetDimensions(dims);
    takeSeed(entry, dims, true);
    return keySliceScan.get();
}

void MaskManager::noteWrittenVoxels(const MaskEntry& entry, const std::int32_t* indices,
                                    const std::uint8_t* oldValues, std::size_t count)
{
    int dims[3];
    if (!recordingScan(entry, dims))
        return;
    KeySliceScan& scan = *keySliceScan;
    const qint64 nx = dims[0], nxy = qint64(dims[0]) * dims[1], n = maskVoxelCount(entry.image);
    const std::uint8_t* voxels = maskVoxels(entry.image);
    std::vector<std::uint8_t>* marks = scan.writtenOf(entry, dims);
    bool known = true, boundsKnown = true;
    bool ascending = true;
    VoxelBounds bounds;
    for (std::size_t i = 0; i < count; ++i) {
        const qint64 at = indices[i];
        ascending = ascending && (i == 0 || indices[i - 1] < indices[i]);
        if (at < 0 || at >= n || nxy <= 0) {
            known = boundsKnown = false;
            continue;
        }
        const qint64 z = at / nxy, inSlice = at - z * nxy, y = inSlice / nx;
        bounds.add(int(inSlice - y * nx), int(y), int(z));
        if (marks)
            (*marks)[std::size_t(z)] = 1;
    }
    if (!boundsKnown)
        scan.forget(entry, dims);
    // The count changes by the voxels set now and not before; an index listed again counts by
    // its first entry (its value before the change).
    qint64 delta = 0;
    if (known && ascending) {
        for (std::size_t i = 0; i < count; ++i)
            delta += qint64(voxels[indices[i]] != 0) - qint64(oldValues[i] != 0);
    } else if (known && count <= kSortedRecordLimit) {
        std::vector<std::pair<std::int32_t, std::uint8_t>> entries(count);
        for (std::size_t i = 0; i < count; ++i)
            entries[i] = {indices[i], oldValues[i]};
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t i = 0; i < count; ++i)
            if (i == 0 || entries[i - 1].first != entries[i].first)
                delta += qint64(voxels[entries[i].first] != 0) - qint64(entries[i].second != 0);
    } else {
        known = false;
    }
    noteRecordedChange(entry, known, delta, boundsKnown ? &bounds : nullptr);
}

void MaskManager::noteWrittenStep(const MaskEntry& entry, const DeltaMaskRecord& step, bool back,
                                  vtkImageData* replaced)
{
    int dims[3];
    if (!recordingScan(entry, dims))
        return;
    KeySliceScan& scan = *keySliceScan;
    // A new image equal to the one scanned but where the step wrote keeps that image's summaries.
    if (replaced && replaced != entry.image.GetPointer() && scan.serial == entry.serial &&
        scan.image == replaced && isMaskImage(replaced) && scan.voxels == maskVoxels(replaced) &&
        std::equal(dims, dims + 3, scan.dims) && scan.modified == replaced->GetMTime() &&
        sameDimensions(replaced, entry.image)) {
        scan.image = entry.image.GetPointer();
        scan.voxels = maskVoxels(entry.image);
    }
    const qint64 nx = dims[0], nxy = qint64(dims[0]) * dims[1], n = maskVoxelCount(entry.image);
    std::vector<std::uint8_t>* marks = scan.writtenOf(entry, dims);
    bool known = true;
    VoxelBounds bounds;
    qint64 first = 0, last = -1;
    if (step.GetChangedSpan(first, last)) {
        if (first < 0 || last >= n || nxy <= 0) {
            known = false;
            scan.forget(entry, dims);
        } else {
            if (marks)
                std::fill(marks->begin() + first / nxy, marks->begin() + last / nxy + 1, std::uint8_t(1));
            // The span's slices; within one slice its rows, within one row its columns.
            const qint64 z0 = first / nxy, z1 = last / nxy;
            const qint64 y0 = z0 == z1 ? (first - z0 * nxy) / nx : 0;
            const qint64 y1 = z0 == z1 ? (last - z1 * nxy) / nx : dims[1] - 1;
            const qint64 x0 = z0 == z1 && y0 == y1 ? first - z0 * nxy - y0 * nx : 0;
            const qint64 x1 = z0 == z1 && y0 == y1 ? last - z1 * nxy - y1 * nx : nx - 1;
            bounds.add(int(x0), int(y0), int(z0));
            bounds.add(int(x1), int(y1), int(z1));
        }
    }
    const qint64 forward = known ? step.GetNonZeroChange() : 0;
    noteRecordedChange(entry, known, back ? -forward : forward, known ? &bounds : nullptr);
}

void MaskManager::noteRecordedChange(const MaskEntry& entry, bool known, qint64 delta,
                                     const VoxelBounds* bounds)
{
    KeySliceScan& scan = *keySliceScan;
    // The bounds add up over the changes recorded since the last announcement, all on this mask.
    const bool first = scan.recordAnnounced;
    scan.recordedBoxKnown =
        bounds && (first || (scan.recordedBoxKnown && scan.recordedBoxSerial == entry.serial));
    if (scan.recordedBoxKnown)
        scan.recordedBox = first ? *bounds : scan.recordedBox.united(*bounds);
    scan.recordedBoxSerial = entry.serial;
    // Changes recorded before, not yet announced, on another mask: their sum no longer counts.
    if (!scan.recordAnnounced && scan.recordedSerial != entry.serial)
        known = false;
    scan.recordedDelta = (scan.recordAnnounced ? 0 : scan.recordedDelta) + delta;
    scan.recordedSerial = known ? entry.serial : 0;
    scan.recordAnnounced = false;
    // The change is accounted for in the mask's summaries (held or set aside), which thus stay
    // current; those of other masks are untouched.
    scan.recordedModified = entry.image->GetMTime();
    int dims[3];
    entry.image->GetDimensions(dims);
    if (scan.holds(entry, dims))
        scan.modified = scan.recordedModified;
    else if (KeySliceScan::Parked* parked = scan.parkedOf(entry, dims))
        parked->modified = scan.recordedModified;
}

void MaskManager::onVoxelsAnnounced(int index)
{
    // What was known of the mask's set voxels no longer holds (of every mask, when it is not said
    // which was written).
    for (MaskEntry* written : masks)
        if (!maskAt(index) || written == maskAt(index))
            written->known = {};
    if (!keySliceScan)
        return;
    KeySliceScan& scan = *keySliceScan;
    const MaskEntry* entry = maskAt(index);
    // The announcement of the change last recorded voxel by voxel, with nothing modified since;
    // anything else may have written anywhere.
    const bool recorded = entry && !scan.recordAnnounced && isMaskImage(entry->image) &&
                          entry->image->GetMTime() == scan.recordedModified;
    if (!recorded && (!entry || entry->serial == scan.serial))
        scan.everySlice = true;
    if (!recorded)
        std::erase_if(scan.parked,
                      [entry](const KeySliceScan::Parked& p) { return !entry || p.serial == entry->serial; });
    if (!recorded && (!entry || entry->serial == scan.seedSerial))
        scan.seedPending = false; // written anywhere: its first scan reads it whole
    scan.announcedRecorded = recorded && scan.recordedSerial == entry->serial;
    scan.announcedSerial = entry ? entry->serial : 0;
    scan.announcedDelta = scan.recordedDelta;
    scan.announcedBoxKnown = recorded && scan.recordedBoxKnown && scan.recordedBoxSerial == entry->serial;
    scan.announcedBoxSerial = scan.announcedSerial;
    scan.announcedBox = scan.recordedBox;
    scan.recordAnnounced = true;
    scan.recordedDelta = 0;
    scan.recordedBoxKnown = false;
}

bool MaskManager::announcedCountChange(int index, qint64& delta) const
{
    const MaskEntry* entry = maskAt(index);
    if (!keySliceScan || !entry || !keySliceScan->announcedRecorded || keySliceScan->announcedSerial != entry->serial)
        return false;
    delta = keySliceScan->announcedDelta;
    return true;
}

bool MaskManager::summarizedVoxelBounds(const MaskEntry& entry, VoxelBounds& bounds) const
{
    if (!keySliceScan || !isMaskImage(entry.image))
        return false;
    int dims[3];
    entry.image->GetDimensions(dims);
    return keySliceScan->extentOf(entry, dims, entry.image->GetMTime(), bounds);
}

bool MaskManager::announcedVoxelBounds(int index, VoxelBounds& bounds) const
{
    const MaskEntry* entry = maskAt(index);
    if (!keySliceScan || !entry || !keySliceScan->announcedBoxKnown ||
        keySliceScan->announcedBoxSerial != entry->serial)
        return false;
    bounds = keySliceScan->announcedBox;
    return true;
}

std::vector<int> MaskManager::lastKeySlices() const
{
    return keySliceScan ? keySliceScan->lastKeys : std::vector<int>();
}

qint64 MaskManager::keySliceScanSlicesRead() const
{
    return keySliceScan ? keySliceScan->slicesRead : 0;
}

bool MaskManager::dropInterpolationResult()
{
    const bool held = interpolationResultData != nullptr;
    interpolationResultData = nullptr;
    interpolationResultSerial = 0;
    interpolationResultWritten.clear();
    return held;
}

void MaskManager::runInterpolation()
{
    if (interpolationBusy) {
        interpolationPending = true;
        return;
    }
    MaskEntry* entry = editableEntry();
    if (!entry || !isMaskImage(entry->image)) {
        dropInterpolationResult();
        emit interpolationAvailableChanged(false);
        return;
    }
    vtkImageData* image = entry->image;
    const int axis = interpolationAxisValue;
    int dims[3];
    image->GetDimensions(dims);
    // A mask known to be empty (new, unwritten) has no key slice: it is not read.
    const std::vector<int> keySlices = entry->knownEmpty() ? std::vector<int>() : findKeySlices(*entry, axis);
    bool gap = false;
    for (std::size_t j = 1; j < keySlices.size(); ++j)
        gap = gap || keySlices[j] - keySlices[j - 1] > 1;
    if (!gap) {
        if (dropInterpolationResult()) {
            emit interpolationAvailableChanged(false);
            emit interpolationUpdated();
        }
        return;
    }
    // The run works on its own copy (made on all cores), written into the image prepared during
    // the debounce when that is ready (no fresh pages here); the copy's reference passes to the
    // worker. A large copy into it is made in parts, one per turn of the event loop.
    vtkSmartPointer<vtkImageData> prepared = takePreparedCopy(image);
    interpolationBusy = true;
    interpolationPending = false;
    runSerial = entry->serial;
    if (prepared && interpolationCopyPartBytes > 0 &&
        MaskImage::copyByteCount(image) > interpolationCopyPartBytes &&
        MaskImage::copyPartInto(image, prepared, 0, 0)) {
        interpolationCopy = std::make_unique<InterpolationCopy>();
        interpolationCopy->serial = entry->serial;
        interpolationCopy->image = image;
        interpolationCopy->modified = image->GetMTime();
        interpolationCopy->target = prepared;
        std::copy(dims, dims + 3, interpolationCopy->dims);
        interpolationCopy->keySlices = keySlices;
        interpolationCopy->axis = axis;
        if (!interpolationCopyTimer) {
            interpolationCopyTimer = new QTimer(this);
            interpolationCopyTimer->setSingleShot(true);
            interpolationCopyTimer->setInterval(0);
            connect(interpolationCopyTimer, &QTimer::timeout, this, &MaskManager::copyInterpolationPart);
        }
        interpolationCopyTimer->start();
        return;
    }
    vtkImageData* copy = nullptr;
    if (prepared && MaskImage::copyInto(image, prepared) && isMaskImage(prepared)) {
        copy = prepared;
        copy->Register(nullptr);
    } else if (vtkSmartPointer<vtkImageData> snapshot = MaskImage::deepCopy(image); isMaskImage(snapshot)) {
        copy = snapshot;
        copy->Register(nullptr);
    } else {
        copy = newMaskLike(image, MaskFill::Copy);
    }
    startInterpolationRun(copy, dims, keySlices, axis);
}

void MaskManager::copyInterpolationPart()
{
    if (!interpolationCopy)
        return;
    InterpolationCopy& run = *interpolationCopy;
    // Given up when anything was said of a change since the run began, or the mask was written, or
    // another one is edited (its parts would not make one moment of it): a new run follows after
    // the pause.
    MaskEntry* entry = editableEntry();
    if (destroying || interpolationPending || !interpolationEnabled || !entry ||
        entry->serial != run.serial || entry->image.GetPointer() != run.image.GetPointer() ||
        entry->image->GetMTime() != run.modified) {
        interpolationCopy.reset();
        interpolationBusy = false;
        if (interpolationEnabled && !destroying) {
            interpolationPending = true;
            debounceTimer->start();
        }
        return;
    }
    const std::size_t size = MaskImage::copyByteCount(run.image);
    // At least a byte a part: a part size set to 0 meanwhile still ends the copy.
    const std::size_t part = std::max<std::size_t>(interpolationCopyPartBytes, 1);
    const std::size_t end = size - run.done <= part ? size : run.done + part;
    if (!MaskImage::copyPartInto(run.image, run.target, run.done, end)) {
        interpolationCopy.reset();
        interpolationBusy = false;
        return;
    }
    run.done = end;
    ++interpolationCopyParts;
    if (end < size) {
        interpolationCopyTimer->start();
        return;
    }
    const std::unique_ptr<InterpolationCopy> done = std::move(interpolationCopy);
    vtkImageData* copy = done->target;
    copy->Register(nullptr);
    startInterpolationRun(copy, done->dims, done->keySlices, done->axis);
}

void MaskManager::startInterpolationRun(vtkImageData* copy, const int* dims,
                                        const std::vector<int>& keySlices, int axis)
{
    // The worker writes only the slices strictly between the first and the last key slice.
    runWritten.reset(axis, dims[std::clamp(axis, 0, 2)]);
    for (int slice = keySlices.empty() ? 0 : keySlices.front() + 1;
         !keySlices.empty() && slice < keySlices.back(); ++slice)
        runWritten.mark(slice);
    handOffRelease(copy);
    const QueuedCallPosting posting;
    QMetaObject::invokeMethod(worker, "doCompute", Qt::QueuedConnection, Q_ARG(vtkImageData*, copy),
                              Q_ARG(int, dims[0]), Q_ARG(int, dims[1]), Q_ARG(int, dims[2]),
                              Q_ARG(std::vector<int>, keySlices), Q_ARG(int, axis));
}

void MaskManager::onInterpolationFinished(vtkImageData* result)
{
    // Take over the reference the worker handed over.
    if (result)
        handOffAcquire(result);
    vtkSmartPointer<vtkImageData> received = vtkSmartPointer<vtkImageData>::Take(result);
    interpolationBusy = false;
    if (destroying)
        return;
    // A result belongs to the mask it was computed from: when the editable mask changed while the
    // run was busy (the change scheduled a new run), it is dropped rather than shown on or merged
    // into another mask.
    MaskEntry* entry = editableEntry();
    const bool sameMask = entry && entry->serial == runSerial && received && isMaskImage(entry->image) &&
                          sameDimensions(received, entry->image);
    if (sameMask) {
        const bool held = interpolationResultData != nullptr;
        interpolationResultData = received;
        interpolationResultSerial = runSerial;
        interpolationResultWritten = runWritten;
        if (!held)
            emit interpolationAvailableChanged(true);
        emit interpolationUpdated();
    }
    if (interpolationPending)
        debounceTimer->start();
}

vtkImageData* MaskManager::resultFor(const MaskEntry* entry) const
{
    if (!entry || !interpolationResultData || interpolationResultSerial != entry->serial ||
        !isMaskImage(entry->image) || !sameDimensions(interpolationResultData, entry->image))
        return nullptr;
    return interpolationResultData;
}

void MaskManager::setInterpolationEnabled(bool enabled)
{
    if (enabled == interpolationEnabled)
        return;
    interpolationEnabled = enabled;
    emit interpolationEnabledChanged(enabled);
    if (enabled) {
        scheduleInterpolation();
        return;
    }
    debounceTimer->stop();
    interpolationPending = false;
    if (dropInterpolationResult()) {
        emit interpolationAvailableChanged(false);
        emit interpolationUpdated();
    }
}

void MaskManager::setInterpolationAxis(int axis)
{
    if (axis < 0 || axis > 2 || axis == interpolationAxisValue)
        return;
    interpolationAxisValue = axis;
    scheduleInterpolation();
}

void MaskManager::acceptInterpolation()
{
    MaskEntry* entry = editableEntry();
    vtkImageData* result = resultFor(entry);
    if (!result)
        return;
    // Read only over the slices the run wrote: the result is 0 everywhere else.
    mergeWrittenAsUndoStep(entry, result, interpolationResultWritten);
    dropInterpolationResult();
    emit interpolationAvailableChanged(false);
    emit maskDataModified(editIndex);
    scheduleInterpolation();
}

void MaskManager::acceptInterpolationSlice(int axis, int slice)
{
    MaskEntry* entry = editableEntry();
    vtkImageData* result = resultFor(entry);
    if (!result || axis < 0 || axis > 2)
        return;
    int dims[3];
    result->GetDimensions(dims);
    if (slice < 0 || slice >= sliceCount(dims, axis))
        return;
    int width = 0, height = 0;
    sliceExtent(dims, axis, width, height);
    std::vector<std::uint8_t> proposed(static_cast<std::size_t>(qint64(width) * height));
    copySliceOut(maskVoxels(result), dims, slice, axis, proposed.data());
    // One slice written, and recorded by what it overwrote: no copy of the mask.
    const maskforge::Overwrites changed =
        setSliceWhereNonZero(maskVoxels(entry->image), dims, slice, axis, proposed.data());
    entry->image->Modified();
    pushUndoOverwrites(changed.indices.data(), changed.oldValues.data(), changed.indices.size());
    emit maskDataModified(editIndex);
    scheduleInterpolation();
}
