// InterpWorker: shape-based interpolation between the drawn slices of a mask.
//
// Each key slice (a slice along `axis` holding at least one set voxel) becomes a signed chamfer
// distance map (inside ≥ 0, outside < 0); for the slices strictly between two neighbouring key
// slices the two maps are blended linearly by position and the blend's sign decides each pixel.
// The result image holds 1 or 0 on those slices and 0 everywhere else, key slices included.
//
// Lives on the mask manager's interpolation thread and is started by a queued invocation of
// doCompute by name; the result goes back through `finished`. It keeps no state between runs
// except the cancel flag, which the manager sets (from its own thread) before it goes away.
#pragma once

#include <QObject>

// Complete type: the signal's argument crosses threads through Qt's meta-type system.
#include <vtkImageData.h>

#include <atomic>
#include <cstdint>
#include <vector>

class InterpWorker : public QObject
{
    Q_OBJECT
public:
    explicit InterpWorker(QObject* parent = nullptr);

    // Copies slice s along `axis` of a dimsX × dimsY × dimsZ volume into a W × H buffer:
    // axis 2 → (x, y) of slice z; axis 1 → (x, z) of slice y; axis 0 → (y, z) of slice x.
    static void extractSlice(const std::uint8_t* source, int dimsX, int dimsY, int dimsZ, int s, int axis,
                             std::uint8_t* destination, int W, int H);
    // Signed chamfer (3-4) distance of a W × H slice of set (non-zero) and unset pixels, in units of
    // one pixel step (chamfer value / 3, truncated): set pixels ≥ 0, unset ≤ 0; boundary rings 0.
    static void computeSignedDistance2D(const std::uint8_t* slice, int W, int H, std::int16_t* output);

    // Makes the current run stop at its next slice; the run then hands back no result
    // (finished(nullptr)). Callable from any thread; stays set for the worker's life.
    void requestCancel() { cancelRequested.store(true); }

public slots:
    // One run. `maskCopy` arrives with one reference owned by the run, which releases it. The
    // result gets one reference for the receiver of `finished`; null for bad input or a
    // cancelled run.
    void doCompute(vtkImageData* maskCopy, int dimsX, int dimsY, int dimsZ, std::vector<int> keySlices,
                   int axis);

signals:
    void finished(vtkImageData* result);

private:
    // Emits `finished` with `result` (null or with one reference for the receiver).
    void handBack(vtkImageData* result);

    std::atomic<bool> cancelRequested{false};
};
