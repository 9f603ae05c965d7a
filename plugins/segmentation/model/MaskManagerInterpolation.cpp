// MaskManager: debounced inter-slice interpolation of the editable mask and its acceptance.
#include "MaskManager.h"

#include "InterpWorker.h"
#include "MaskImageSupport.h"
#include "ThreadHandOff.h"

#include "data/MaskImage.h"

#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstring>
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
    auto prepared = std::make_shared<PreparedCopy>();
    std::copy(dims, dims + 3, prepared->dims);
    preparedCopy = prepared;
    handOffRelease(prepared.get());
    handOffRelease(grid.GetPointer());
    QueuedCallPosting posting;
    QThreadPool::globalInstance()->start([prepared, grid] {
        handOffAcquire(prepared.get());
        handOffAcquire(grid.GetPointer());
        prepared->image = MaskImage::createFilled(grid, 0);
        prepared->ready.store(true, std::memory_order_release);
    });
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
    preparedCopy.reset();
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

bool MaskManager::sliceHasVoxels(vtkImageData* image, int slice, int axis)
{
    if (!isMaskImage(image))
        return false;
    int dims[3];
    image->GetDimensions(dims);
    const int a = axis == 2 ? 2 : axis == 1 ? 1 : 0;
    if (slice < 0 || slice >= dims[a])
        return false;
    const std::uint8_t* v = maskVoxels(image);
    const qint64 nx = dims[0], nxy = nx * dims[1];
    if (a == 2)
        return anyNonZero(v + nxy * slice, nxy);
    for (int z = 0; z < dims[2]; ++z) {
        if (a == 1) {
            if (anyNonZero(v + nxy * z + nx * slice, nx))
                return true;
        } else {
            for (int y = 0; y < dims[1]; ++y)
                if (v[nxy * z + nx * y + slice])
                    return true;
        }
    }
    return false;
}

std::vector<int> MaskManager::findKeySlices(vtkImageData* image, int axis)
{
    int dims[3];
    image->GetDimensions(dims);
    std::vector<int> keys;
    if (axis == 2) {
        // Slices are contiguous: each scan stops at its first set voxel; the slices are scanned
        // on all cores (an empty slice is read whole).
        std::vector<std::uint8_t> occupied(static_cast<std::size_t>(std::max(dims[2], 0)), 0);
#pragma omp parallel for schedule(dynamic, 8)
        for (int z = 0; z < dims[2]; ++z)
            occupied[std::size_t(z)] = sliceHasVoxels(image, z, 2) ? 1 : 0;
        for (int z = 0; z < dims[2]; ++z) {
            if (occupied[std::size_t(z)])
                keys.push_back(z);
        }
        return keys;
    }
    // Slices of constant x or y cut across every row: one pass in memory order marks them all,
    // instead of a strided scan per slice, its slabs of z on all cores (rows without a set voxel,
    // most of a mask, are passed over in blocks).
    const int count = dims[axis];
    std::vector<std::uint8_t> occupied(static_cast<std::size_t>(count), 0);
    const std::uint8_t* v = maskVoxels(image);
    const qint64 nx = dims[0];
#pragma omp parallel
    {
        std::vector<std::uint8_t> seen(static_cast<std::size_t>(count), 0);
#pragma omp for schedule(static)
        for (int z = 0; z < dims[2]; ++z) {
            for (int y = 0; y < dims[1]; ++y) {
                const std::uint8_t* row = v + nx * (y + qint64(dims[1]) * z);
                if ((axis == 1 && seen[std::size_t(y)]) || !anyNonZero(row, nx))
                    continue;
                if (axis == 1) {
                    seen[std::size_t(y)] = 1;
                } else {
                    for (qint64 x = 0; x < nx; ++x)
                        seen[std::size_t(x)] |= row[x] != 0;
                }
            }
        }
#pragma omp critical
        for (int s = 0; s < count; ++s)
            occupied[std::size_t(s)] |= seen[std::size_t(s)];
    }
    for (int s = 0; s < count; ++s) {
        if (occupied[std::size_t(s)])
            keys.push_back(s);
    }
    return keys;
}

bool MaskManager::dropInterpolationResult()
{
    const bool held = interpolationResultData != nullptr;
    interpolationResultData = nullptr;
    interpolationResultSerial = 0;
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
    const std::vector<int> keySlices = entry->knownEmpty() ? std::vector<int>() : findKeySlices(image, axis);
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
    // worker.
    vtkImageData* copy = nullptr;
    if (vtkSmartPointer<vtkImageData> prepared = takePreparedCopy(image);
        prepared && MaskImage::copyInto(image, prepared) && isMaskImage(prepared)) {
        copy = prepared;
        copy->Register(nullptr);
    } else if (vtkSmartPointer<vtkImageData> snapshot = MaskImage::deepCopy(image); isMaskImage(snapshot)) {
        copy = snapshot;
        copy->Register(nullptr);
    } else {
        copy = newMaskLike(image, MaskFill::Copy);
    }
    interpolationBusy = true;
    interpolationPending = false;
    runSerial = entry->serial;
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
    mergeNonZeroAsUndoStep(entry, maskVoxels(result), maskVoxelCount(result));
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
    std::vector<std::uint8_t> proposed(static_cast<std::size_t>(qint64(width) * height)),
        pixels(proposed.size());
    copySliceOut(maskVoxels(result), dims, slice, axis, proposed.data());
    mergeAsUndoStep(entry, [&](std::uint8_t* voxels) {
        copySliceOut(voxels, dims, slice, axis, pixels.data());
        setWhereNonZero(pixels.data(), proposed.data(), qint64(pixels.size()));
        copySliceIn(voxels, dims, slice, axis, pixels.data());
    });
    emit maskDataModified(editIndex);
    scheduleInterpolation();
}
