// The 3D widget's state for drawing with the CPU ray caster on the render thread (private to
// View3DWidgetBase).
#pragma once

#include "View3DWidgetBase.h"
#include "VolumeRenderThread.h"

#include <QByteArray>
#include <QHash>
#include <QTimer>

#include <vtkType.h>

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
    // The mask copy sent last, and the one before it (filled again once the thread let go).
    std::shared_ptr<MaskCopy> lastMask;
    std::shared_ptr<MaskCopy> spareMask;
    // The user is moving the camera: a button held on the view, or a wheel turned lately.
    bool buttonsDown = false;
    QTimer wheelSettle;
};
