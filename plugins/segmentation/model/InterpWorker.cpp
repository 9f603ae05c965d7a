/*
 * Fills the gaps between the key slices of a mask by blending signed distance maps. doCompute
 * takes over the mask copy, cuts out each usable pair of neighbouring key slices, turns both into
 * distance maps and writes the thresholded blend into a new image. The static helpers work only on
 * the buffers passed to them. Every path out of doCompute ends in handBack, so one run emits one
 * finished signal.
 */
#include "InterpWorker.h"

#include "MaskImageSupport.h"
#include "ThreadHandOff.h"

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <cstring>

InterpWorker::InterpWorker(QObject* parent) : QObject(parent) {}

void InterpWorker::extractSlice(const std::uint8_t* source, int dimsX, int dimsY, int dimsZ, int s, int axis,
                                std::uint8_t* destination, int W, int H)
{
    const int dims[3] = {dimsX, dimsY, dimsZ};
    int width = 0, height = 0;
    maskforge::sliceExtent(dims, axis, width, height);
    // On a size mismatch the destination stays untouched, since copying would not fit the caller's
    // buffer.
    if (width != W || height != H)
        return;
    maskforge::copySliceOut(source, dims, s, axis, destination);
}

void InterpWorker::computeSignedDistance2D(const std::uint8_t* slice, int W, int H, std::int16_t* output)
{
    const qint64 n = qint64(W) * H;
    // 32000 stands for "not reached yet". Each update takes a minimum that includes the pixel's
    // old value, so no entry grows past it and the cast back to 16 bits cannot overflow.
    std::vector<std::int16_t> inside(static_cast<std::size_t>(n), 32000),
        outside(static_cast<std::size_t>(n), 32000);
    auto set = [&](int r, int c) { return slice[c + qint64(W) * r] != 0; };
    for (int r = 0; r < H; ++r) {
        for (int c = 0; c < W; ++c) {
            const bool here = set(r, c);
            // Pixels beyond the slice edge are not compared, so a shape touching the edge gets no
            // boundary there.
            const bool differs = (c > 0 && set(r, c - 1) != here) || (c + 1 < W && set(r, c + 1) != here) ||
                                 (r > 0 && set(r - 1, c) != here) || (r + 1 < H && set(r + 1, c) != here);
            if (differs)
                (here ? inside : outside)[std::size_t(c + qint64(W) * r)] = 0;
        }
    }
    for (std::vector<std::int16_t>* map : {&inside, &outside}) {
        std::int16_t* d = map->data();
        auto at = [&](int r, int c) -> int { return d[c + qint64(W) * r]; };
        // Forward pass: distances spread from the row above and the left neighbour. Columns stop
        // one short of each side so that c - 1 and c + 1 stay within the row.
        for (int r = 1; r < H; ++r) {
            for (int c = 1; c <= W - 2; ++c) {
                const int best = std::min({at(r, c), at(r - 1, c - 1) + 4, at(r - 1, c) + 3,
                                           at(r - 1, c + 1) + 4, at(r, c - 1) + 3});
                d[c + qint64(W) * r] = std::int16_t(best);
            }
        }
        // The backward pass must follow in reverse order, carrying distances up and to the left,
        // where the forward pass could not.
        for (int r = H - 2; r >= 0; --r) {
            for (int c = W - 2; c >= 1; --c) {
                const int best = std::min({at(r, c), at(r + 1, c + 1) + 4, at(r + 1, c) + 3,
                                           at(r + 1, c - 1) + 4, at(r, c + 1) + 3});
                d[c + qint64(W) * r] = std::int16_t(best);
            }
        }
    }
    // A set pixel with chamfer value 7 gives 7 / 3 = 2, an unset one gives -2.
    for (qint64 p = 0; p < n; ++p)
        output[p] = slice[p] ? std::int16_t(inside[std::size_t(p)] / 3)
                             : std::int16_t(-(outside[std::size_t(p)] / 3));
}

void InterpWorker::handBack(vtkImageData* result)
{
    // Done before the emit, because the receiver may run on its own thread as soon as the signal
    // is posted.
    if (result)
        maskforge::handOffRelease(result);
    const maskforge::QueuedCallPosting posting;
    emit finished(result);
}

void InterpWorker::doCompute(vtkImageData* maskCopy, int dimsX, int dimsY, int dimsZ,
                             std::vector<int> keySlices, int axis)
{
    // The run owns the copy's reference from here on.
    maskforge::handOffAcquire(maskCopy);
    // Take adopts the reference without adding one, so each return below releases the copy.
    vtkSmartPointer<vtkImageData> source = vtkSmartPointer<vtkImageData>::Take(maskCopy);
    int dims[3] = {0, 0, 0};
    if (source)
        source->GetDimensions(dims);
    if (!maskforge::isMaskImage(source) || dims[0] != dimsX || dims[1] != dimsY || dims[2] != dimsZ ||
        axis < 0 || axis > 2) {
        handBack(nullptr);
        return;
    }
    // The result sits on the source's grid so that it can be drawn and compared directly.
    vtkImageData* result = maskforge::newMaskLike(source, maskforge::MaskFill::Zero);
    const std::uint8_t* voxels = maskforge::maskVoxels(source);
    std::uint8_t* out = maskforge::maskVoxels(result);
    const int slices = maskforge::sliceCount(dims, axis);
    int W = 0, H = 0;
    maskforge::sliceExtent(dims, axis, W, H);
    const std::size_t n = std::size_t(qint64(W) * H);
    std::vector<std::uint8_t> a(n), b(n), blended(n);
    std::vector<std::int16_t> da(n), db(n);
    bool cancelled = false;
    for (std::size_t j = 1; j < keySlices.size() && !cancelled; ++j) {
        const int l = keySlices[j - 1], m = keySlices[j];
        // Skips adjacent, repeated or descending pairs, which have no slice between them, and
        // pairs reaching outside the volume.
        if (m - l <= 1 || l < 0 || m >= slices)
            continue;
        extractSlice(voxels, dimsX, dimsY, dimsZ, l, axis, a.data(), W, H);
        extractSlice(voxels, dimsX, dimsY, dimsZ, m, axis, b.data(), W, H);
        computeSignedDistance2D(a.data(), W, H, da.data());
        computeSignedDistance2D(b.data(), W, H, db.data());
        for (int s = l + 1; s < m; ++s) {
            // Relaxed order is enough: the flag alone is read, and no other data depends on it.
            if (cancelRequested.load(std::memory_order_relaxed)) {
                cancelled = true;
                break;
            }
            // With l = 4, m = 8 and s = 5, t is 0.25; distances -2 and 6 blend to -1.5 + 1.5 = 0,
            // which counts as set.
            const float t = float(s - l) / float(m - l);
            for (std::size_t p = 0; p < n; ++p)
                blended[p] = float(da[p]) * (1.0f - t) + float(db[p]) * t >= 0.0f;
            maskforge::copySliceIn(out, dims, s, axis, blended.data());
        }
    }
    if (cancelled) {
        // Nobody else has seen the partial result yet, so its only reference is dropped here.
        result->Delete();
        handBack(nullptr);
        return;
    }
    // The image was created with the one reference that now passes to the receiver.
    handBack(result);
}
