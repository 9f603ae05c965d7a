// QVTKOpenGLNativeWidget: a widget that shows a VTK render window and feeds it input.
//
// The widget hosts a vtkGenericOpenGLRenderWindow that draws with an OpenGL context of the
// widget's own, current on an off-screen surface: VTK renders into its own framebuffer inside
// paintGL(), the picture is blitted into the widget's framebuffer (defaultFramebufferObject()),
// read back and painted onto the widget with QPainter. The widget itself is an ordinary raster
// widget, so the window holding it stays a raster window: Qt never has to compose the whole
// window with OpenGL when something else in it repaints (on a software OpenGL that composition
// costs tens of milliseconds per window update). grabFramebuffer(), grab() and QPainter drawing
// over the picture in a subclass's paintGL() all see the VTK frame.
//
// paintGL() runs inside the widget's paint event, with the context current and the widget's
// framebuffer bound; a QPainter opened on the widget there paints over the VTK picture.
// A paint event covering the whole widget (update(), repaint(), a resize) renders the scene
// again; a paint of a part of it only (a child widget or a window over it repainting) paints the
// last picture again without rendering.
//
// Rendering:
//  - update() (or any repaint) renders the VTK scene again in paintGL().
//  - renderWindow()->Render() called by code renders at once (so pixel reads and pickers that
//    need a frame work) and schedules a repaint so that the widget shows the new frame.
//  - interactor()->Render() (what interactor styles and 3D widgets call on every mouse move)
//    does not render at once: it schedules a repaint, so a burst of mouse events costs one
//    render per painted frame.
//  Note for subclasses: paintGL() renders through renderWindow()->Render(), which fires the
//  render window's StartEvent/EndEvent. An EndEvent observer that calls update() therefore
//  asks for another paint from inside the paint; check isPainting() in such an observer.
//
// Input: mouse press/move/release/double-click, wheel, key press/release, enter/leave and
// resize are forwarded to the interactor from event(), so a subclass that overrides event()
// sees every event first. Positions are in render-window pixels (widget pixels times the
// device pixel ratio) with VTK's bottom-left origin; ctrl, shift and alt are passed on.
// Mouse tracking is on, so moves without a button pressed reach VTK too.
//
// Timers: when the hosted interactor is a vtkGenericRenderWindowInteractor (the default),
// its CreateTimer/DestroyTimer requests run on QTimers, so VTK timer events (animations,
// widgets) fire while the Qt event loop runs.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QHash>
#include <QList>
#include <QImage>
#include <QSurfaceFormat>
#include <QWidget>

#include <cstddef>
#include <memory>

#include <vtkSmartPointer.h>

class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLFramebufferObject;
class QTimer;
class vtkGenericOpenGLRenderWindow;
class vtkObject;
class vtkRenderWindow;
class vtkRenderWindowInteractor;

class ZEROVACORE_EXPORT QVTKOpenGLNativeWidget : public QWidget
{
    Q_OBJECT
public:
    explicit QVTKOpenGLNativeWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~QVTKOpenGLNativeWidget() override;

    // The hosted render window. A new widget hosts a vtkGenericOpenGLRenderWindow of its own,
    // so this is never null unless setRenderWindow(nullptr) was called. The widget holds a
    // reference; callers may keep their own.
    vtkRenderWindow* renderWindow() const;

    // Hosts `window` instead of the current one. Only vtkGenericOpenGLRenderWindow can draw
    // with the widget's context: any other kind of window is refused (logged, nothing
    // changes). The window's multisampling is switched off and its frame blit left to the
    // widget. When the window has no interactor, the widget gives it a
    // vtkGenericRenderWindowInteractor; an interactor the window already has is used as it is.
    // nullptr releases the current window; the widget then paints black.
    void setRenderWindow(vtkRenderWindow* window);
    void setRenderWindow(vtkGenericOpenGLRenderWindow* window);
    void setRenderWindow(std::nullptr_t);

    // The interactor of the hosted window (null without a window). Owned by the widget when
    // the widget created it; events forwarded by the widget go here.
    vtkRenderWindowInteractor* interactor() const;

    // The surface format VTK's OpenGL back end needs: OpenGL 3.2 core profile, RGBA 8 bits
    // per channel, depth 24, stencil 8, double buffered, no multisampling (the widget's
    // framebuffer must be single-sampled to take the blit of VTK's picture). Stereo on
    // request. Set it as the process default (QSurfaceFormat::setDefaultFormat) before the
    // application object exists; a widget whose format is older than 3.2 or multisampled
    // corrects its own format in the constructor.
    static QSurfaceFormat defaultFormat(bool stereoCapable = false);

    // True while paintGL() is rendering the VTK scene.
    bool isPainting() const { return m_inPaint; }

    // The surface format of the widget's context. setFormat() takes effect when the context is
    // made, on the first paint (a context that exists already is kept).
    QSurfaceFormat format() const { return m_format; }
    void setFormat(const QSurfaceFormat& format);

    // The widget's OpenGL context (null before the first paint or when it cannot be made).
    QOpenGLContext* context() const;
    // Makes the context current on the widget's off-screen surface and binds the widget's
    // framebuffer (as far as they exist).
    void makeCurrent();
    void doneCurrent();
    // The framebuffer the picture is blitted into (0 before the first paint).
    unsigned int defaultFramebufferObject() const;

    // Renders the widget (VTK picture and what a subclass paints over it in paintGL()) and
    // returns it, in device pixels.
    QImage grabFramebuffer();

    // The last picture painted or handed over (device pixels; null before the first).
    const QImage& lastFrame() const { return m_frame; }
    // Size of the widget's framebuffer in device pixels (what a picture for it must have).
    QSize framebufferSize() const;
    // The OpenGL renderer's name (GL_RENDERER) of the widget's context; empty until the
    // context exists.
    QString openGLRenderer() const { return m_glRenderer; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Called once the context exists and is current, before the first paintGL().
    virtual void initializeGL();
    // Called when the widget's framebuffer got a new size (device pixels), context current.
    virtual void resizeGL(int width, int height);
    // Renders the VTK scene and paints it onto the widget; subclasses paint over it after
    // calling this. Runs inside paintEvent() with the context current.
    virtual void paintGL();
    // Whether a paint may render the scene. A subclass that holds its renders for a while
    // answers false meanwhile: its paints show the last picture (black before the first one).
    virtual bool rendersInPaint() const { return true; }
    // Makes the picture of a paint that renders: by default VTK renders the scene with the
    // widget's context and the picture is read back. A subclass that makes its pictures
    // elsewhere (another thread) answers them here and hands them over with showFrame().
    virtual void renderScene() { renderFrame(); }
    // True when the pictures come from elsewhere (renderScene() overridden) and the widget
    // needs no OpenGL context of its own: its paints then only paint the picture.
    virtual bool paintsWithoutContext() { return false; }
    // The picture the widget paints from now on (device pixels, opaque RGB32); it takes effect
    // with the next paint.
    void showFrame(const QImage& frame);
    // Makes the widget's context (on its first paint otherwise); false when none can be made.
    bool prepareContext() { return ensureContext(); }
    // Called by grabFramebuffer() before the widget is painted into the picture: a subclass
    // whose pictures come from elsewhere makes sure the current scene's picture is there.
    virtual void prepareGrab() {}

private:
    void attachRenderWindow(vtkGenericOpenGLRenderWindow* window);
    void detachRenderWindow();
    void setupContext();
    bool ensureContext();
    bool ensureFramebuffer();
    void renderFrame();
    void readBackFrame();
    void releaseGraphicsResources();
    void syncRenderWindowSize();
    bool forwardEvent(QEvent* event);

    void onMakeCurrent();
    void onIsCurrent(void* callData);
    void onRenderStart();
    void onFrame();
    void onInteractorRender();
    void onCreateTimer();
    void onDestroyTimer();
    void fireTimer(int platformTimerId);
    void stopAllTimers();

    static void dispatch(vtkObject* caller, unsigned long eventId, void* clientData, void* callData);

    vtkSmartPointer<vtkGenericOpenGLRenderWindow> m_renderWindow;
    vtkSmartPointer<vtkRenderWindowInteractor> m_interactor;
    bool m_ownsInteractor = false;
    QList<unsigned long> m_windowObservers;
    QList<unsigned long> m_interactorObservers;

    QSurfaceFormat m_format;
    std::unique_ptr<QOffscreenSurface> m_surface;
    std::unique_ptr<QOpenGLContext> m_context;
    std::unique_ptr<QOpenGLFramebufferObject> m_fbo;
    bool m_contextFailed = false; // making the context failed once: paint black, do not retry
    QImage m_frame;               // the last picture read back, device pixels
    QString m_glRenderer;         // GL_RENDERER of the context
    bool m_renderThisPaint = true;

    bool m_glReady = false;  // initializeGL ran on the current context
    bool m_inPaint = false;  // paintGL is rendering
    int m_framesInPaint = 0; // frames VTK finished inside paintGL
    int m_wheelX = 0;        // wheel angle not yet turned into VTK steps (1/8 degree)
    int m_wheelY = 0;

    QHash<int, QTimer*> m_timers; // platform timer id -> timer
    int m_nextTimerId = 1;
};
