// VolumeRenderThread: draws 3D scenes with VTK's multi-threaded CPU ray caster on a thread of
// its own, so that the GUI thread never waits for a volume-rendered frame.
//
// A 3D widget submits the scene it shows (VolumeScene); the thread draws the newest one and
// answers with frameReady. Scenes submitted while one is drawn replace each other: only the
// last one is drawn next. A full-quality frame still being drawn when a newer scene arrives is
// abandoned. Interactive scenes are drawn with a coarser image and sampling, adjusted from frame
// to frame so that they take about 60 ms.
//
// The kept voxels are drawn with the scene's transfer function; voxels the clip mask cuts away
// are given a value outside the volume's range that the function leaves fully transparent (the
// CPU ray caster has no label masks), in a copy of the volume the thread keeps for itself.
//
// A held thread draws nothing: the frame in progress is abandoned, and scenes submitted meanwhile
// wait (the newest one) until the hold is released. A host holds it while the volume it shows
// is about to be replaced, so that a frame of the old one does not compete with the new load.
//
// The thread draws with an OpenGL context of its own on an off-screen surface, which is made
// by the constructor (on the GUI thread, as Qt requires). When no context can be made there,
// failed() is emitted once and no frame ever comes.
#pragma once

#include "VolumeScene.h"

#include "foundation/ZerovaCoreExport.h"

#include <QImage>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <memory>
#include <optional>

class QOffscreenSurface;

class ZEROVACORE_EXPORT VolumeRenderThread : public QThread
{
    Q_OBJECT
public:
    explicit VolumeRenderThread(QObject* parent = nullptr);
    ~VolumeRenderThread() override; // stops and waits for the thread (see retire())

    // Lets go of a thread without waiting for it: it stops after the step it is in (working
    // out a large volume's normals takes seconds) and is deleted then; the application waits
    // for it when it quits.
    static void retire(std::unique_ptr<VolumeRenderThread> thread);

    // Queues a scene (replacing one not yet started) and starts the thread on first use.
    void submit(VolumeScene scene);
    // Abandons the frame in progress and starts none until resume(). While held, waitForFrame
    // returns a null image at once.
    void hold();
    // Lets the thread draw again: the newest scene submitted (if any) comes next.
    void resume();
    bool held() const { return m_held.load(); }
    // Whether a scene is being drawn (or its normals worked out) right now.
    bool drawing() const { return m_drawing.load(); }
    // Waits up to `timeoutMs` for the frame of scene `serial` (or a later one) and returns it;
    // a null image when it did not come in time or the thread cannot draw.
    QImage waitForFrame(quint64 serial, int timeoutMs);
    // False once the thread found that it cannot draw.
    bool usable() const { return !m_failed.load(); }
    // Over the process: the volume copies built for the ray caster (each has its normals worked
    // out again when drawn shaded), and the copies cut anew in place for another mask (their
    // normals kept).
    static quint64 copiesBuilt();
    static quint64 recuts();
    // Milliseconds the last finished frame of each kind took.
    double lastStillMilliseconds() const { return m_lastStillMs.load(); }
    double lastInteractiveMilliseconds() const { return m_lastInteractiveMs.load(); }

Q_SIGNALS:
    // A frame of scene `serial`, device pixels, opaque.
    void frameReady(const QImage& frame, quint64 serial, bool interactive);
    // An unshaded picture of scene `serial`, drawn while the volume's normals for the shaded
    // frame are still being worked out.
    void previewReady(const QImage& frame, quint64 serial);
    void failed(const QString& reason);

protected:
    void run() override;

private:
    struct Pipeline;
    void stop();

    std::unique_ptr<QOffscreenSurface> m_surface;
    QMutex m_mutex;
    QWaitCondition m_wake;      // a scene or the stop arrived
    QWaitCondition m_frameDone; // a frame finished (or the thread gave up)
    std::optional<VolumeScene> m_pending;
    bool m_stop = false;
    quint64 m_doneSerial = 0;
    QImage m_doneFrame;
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_newerPending{false};
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_drawing{false};
    std::atomic<double> m_lastStillMs{0.0};
    std::atomic<double> m_lastInteractiveMs{0.0};
};
