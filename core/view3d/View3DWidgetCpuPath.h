// The 3D widget's state for drawing with the CPU ray caster on the render thread (private to
// View3DWidgetBase).
#pragma once

#include "View3DWidgetBase.h"
#include "VolumeRenderThread.h"

#include "foundation/BackgroundPool.h"

#include <QByteArray>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QHash>
#include <QTimer>

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkSmartPointer.h>
#include <vtkType.h>

#include <cstddef>
#include <memory>

struct View3DWidgetBase::CpuPath {
    // The view does not wait for a frame in progress when it goes.
    ~CpuPath() { VolumeRenderThread::retire(std::move(thread)); }

    std::unique_ptr<VolumeRenderThread> thread;
    quint64 serial = 0;      // of the last scene sent
    quint64 shownSerial = 0; // of the picture shown
    QByteArray sentSignature; // what the last scene sent looked like
    // Versions of the copies the render thread has been sent.
    const void* sentColor = nullptr;
    const void* sentOpacity = nullptr;
    vtkMTimeType sentFunctions = 0;
    vtkMTimeType sentMask = 0;
    QHash<quintptr, vtkMTimeType> sentSurfaces;
    // The volume as the render thread sees it: a shallow copy of the mapper's input, made anew
    // whenever that input changes (a new volume, a release). The render thread may still be
    // reading the one it was sent, so that one is never changed; it shares the voxels, which
    // stay alive as long as the thread holds it.
    vtkSmartPointer<vtkImageData> sceneVolume;
    vtkMTimeType sceneVolumeTime = 0;
    // The mask copy sent last, and the one before it (filled again once the thread let go).
    std::shared_ptr<MaskCopy> lastMask;
    std::shared_ptr<MaskCopy> spareMask;
    // A copy of a mask of a new size, made on a worker once the mask is set: a volume's first
    // frame would otherwise fault in and fill a whole mask's pages on the GUI thread.
    QFuture<std::shared_ptr<MaskCopy>> preparedMask;

    // Starts the copy of `mask` (`count` voxels, at `version`) unless the spare copy, filled
    // next, has that size or such a copy is being made. The worker holds the voxels' array; a
    // change of the mask meanwhile changes its version, and the copy is then filled again when
    // it is taken (into pages already backed).
    void prepareMaskCopy(vtkSmartPointer<vtkDataArray> voxels, std::size_t count, vtkMTimeType version)
    {
        const auto fits = [count](const std::shared_ptr<MaskCopy>& copy) { return copy && copy->size() == count; };
        if (!voxels || count == 0 || fits(spareMask) || (preparedMask.isValid() && preparedSize == count))
            return;
        preparedSize = count;
        preparedVersion = version;
        preparedMask = QtConcurrent::run(BackgroundPool::instance(), [voxels, count] {
            auto copy = std::make_shared<MaskCopy>(count);
            if (copy->valid())
                copy->fill(static_cast<const std::uint8_t*>(voxels->GetVoidPointer(0)));
            return copy;
        });
    }
    // The prepared copy of `count` voxels (waited for when still being made; taken once), with
    // `current` set when it holds the mask at `version`; else null.
    std::shared_ptr<MaskCopy> takePreparedMaskCopy(std::size_t count, vtkMTimeType version, bool* current)
    {
        *current = false;
        if (!preparedMask.isValid() || preparedSize != count)
            return nullptr;
        preparedMask.waitForFinished();
        std::shared_ptr<MaskCopy> copy = preparedMask.result();
        preparedMask = {};
        preparedSize = 0;
        if (!copy || !copy->valid())
            return nullptr;
        *current = preparedVersion == version;
        return copy;
    }
    // Starts filling a free copy of `count` voxels with the mask at `version` on a worker, as the
    // prepared copy, so that a changed mask is never copied whole on the GUI thread: the copy
    // given back by the render thread, or else the one made ahead; when the render thread still
    // holds both copies (a frame of the last change is being drawn), a new one is made there as
    // for a mask of a new size. False, and nothing started, when a copy is still being made, when
    // no copy can be had, or when the prepared copy was filled for a change not yet sent (the mask
    // changed again meanwhile: that scene then fills it itself, so that a mask that keeps
    // changing is still shown).
    bool refillOnWorker(vtkSmartPointer<vtkDataArray> voxels, std::size_t count, vtkMTimeType version)
    {
        if (!voxels || count == 0 || (preparedMask.isValid() && !preparedMask.isFinished()))
            return false;
        const bool preparedFits = preparedMask.isValid() && preparedSize == count;
        if (preparedFits && preparedVersion > sentMask)
            return false;
        std::shared_ptr<MaskCopy> copy;
        if (spareMask && spareMask.use_count() == 1 && spareMask->size() == count)
            copy = std::move(spareMask);
        else if (preparedFits)
            copy = preparedMask.result();
        else
            copy = std::make_shared<MaskCopy>(count); // its pages are faulted in on the worker
        if (!copy || !copy->valid())
            return false;
        preparedSize = count;
        preparedVersion = version;
        preparedMask = QtConcurrent::run(BackgroundPool::instance(), [copy, voxels] {
            copy->fill(static_cast<const std::uint8_t*>(voxels->GetVoidPointer(0)));
            return copy;
        });
        return true;
    }
    // Whether the scene would wait for the copy of `count` voxels still being made (no spare
    // copy of that size is free to be filled instead).
    bool preparedMaskPending(std::size_t count) const
    {
        const bool spareFree = spareMask && spareMask.use_count() == 1 && spareMask->size() == count;
        return !spareFree && preparedMask.isValid() && preparedSize == count && !preparedMask.isFinished();
    }
    vtkMTimeType preparedVersion = 0;
    std::size_t preparedSize = 0;
    // A scene waits for the prepared copy (sent once it is made), and the render thread resumes
    // after that scene went.
    bool awaitingPreparedMask = false;
    bool resumeAfterPreparedMask = false;
    // The render thread is held and resume() came during a batch of changes: the batch's end
    // resumes it.
    bool resumeWhenReleased = false;
    // The user is moving the camera: a button held on the view, or a wheel turned lately.
    bool buttonsDown = false;
    QTimer wheelSettle;
};
