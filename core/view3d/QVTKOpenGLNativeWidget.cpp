/*
 * Renders a VTK scene off-screen and paints the result as an image on a raster Qt widget. A paint
 * event creates the context and framebuffer if needed, then paintGL renders, blits, reads the
 * pixels back into m_frame and draws them with QPainter. VTK reaches the widget through observers
 * that share one static callback, and Qt input goes the other way through event to the interactor.
 * m_glReady tells whether the hosted window may use the context, and m_inPaint separates renders
 * made by a paint from renders asked for by code. Graphics resources must be released before the
 * window is detached, and the window detached before the context goes.
 */
#include "QVTKOpenGLNativeWidget.h"

#include "foundation/LogManager.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkGenericRenderWindowInteractor.h>
#include <vtkOpenGLState.h>
#include <vtkRenderWindow.h>
#include <vtkNew.h>
#include <vtkRenderWindowInteractor.h>

#include <utility>

#ifndef GL_BGRA
// Some platform GL headers stop at a version older than this token, so readBackFrame could not
// compile without the fallback.
#define GL_BGRA 0x80E1
#endif

namespace {

void logMessage(LogManager::LogLevel level, const QString& text)
{
    LogManager::instance()->log(level, QStringLiteral("[QVTKOpenGLNativeWidget] ") + text, false);
}

// VTK names keys the way X11 does; styles and widgets compare against these names.
const char* keySymFor(int key)
{
    switch (key) {
    case Qt::Key_Left: return "Left";
    case Qt::Key_Right: return "Right";
    case Qt::Key_Up: return "Up";
    case Qt::Key_Down: return "Down";
    case Qt::Key_PageUp: return "Prior";
    case Qt::Key_PageDown: return "Next";
    case Qt::Key_Home: return "Home";
    case Qt::Key_End: return "End";
    case Qt::Key_Insert: return "Insert";
    case Qt::Key_Delete: return "Delete";
    case Qt::Key_Return: return "Return";
    case Qt::Key_Enter: return "KP_Enter";
    case Qt::Key_Escape: return "Escape";
    case Qt::Key_Tab: return "Tab";
    case Qt::Key_Backspace: return "BackSpace";
    case Qt::Key_Space: return "space";
    // Qt's key code does not tell the left modifier key from the right one, so both are reported
    // under the left-hand name.
    case Qt::Key_Shift: return "Shift_L";
    case Qt::Key_Control: return "Control_L";
    case Qt::Key_Alt: return "Alt_L";
    case Qt::Key_Plus: return "plus";
    case Qt::Key_Minus: return "minus";
    case Qt::Key_Equal: return "equal";
    case Qt::Key_Period: return "period";
    case Qt::Key_Comma: return "comma";
    case Qt::Key_Slash: return "slash";
    case Qt::Key_Asterisk: return "asterisk";
    case Qt::Key_F1: return "F1";
    case Qt::Key_F2: return "F2";
    case Qt::Key_F3: return "F3";
    case Qt::Key_F4: return "F4";
    case Qt::Key_F5: return "F5";
    case Qt::Key_F6: return "F6";
    case Qt::Key_F7: return "F7";
    case Qt::Key_F8: return "F8";
    case Qt::Key_F9: return "F9";
    case Qt::Key_F10: return "F10";
    case Qt::Key_F11: return "F11";
    case Qt::Key_F12: return "F12";
    // A null result sends forwardEvent to its fallback, which uses the typed character itself as
    // the name when it is printable ASCII.
    default: return nullptr;
    }
}

// VTK event ids of a mouse button: press, release.
bool buttonEvents(Qt::MouseButton button, unsigned long& press, unsigned long& release)
{
    switch (button) {
    case Qt::LeftButton:
        press = vtkCommand::LeftButtonPressEvent;
        release = vtkCommand::LeftButtonReleaseEvent;
        return true;
    case Qt::MiddleButton:
        press = vtkCommand::MiddleButtonPressEvent;
        release = vtkCommand::MiddleButtonReleaseEvent;
        return true;
    case Qt::RightButton:
        press = vtkCommand::RightButtonPressEvent;
        release = vtkCommand::RightButtonReleaseEvent;
        return true;
    case Qt::BackButton:
        press = vtkCommand::FourthButtonPressEvent;
        release = vtkCommand::FourthButtonReleaseEvent;
        return true;
    case Qt::ForwardButton:
        press = vtkCommand::FifthButtonPressEvent;
        release = vtkCommand::FifthButtonReleaseEvent;
        return true;
    // press and release are left untouched here, so a caller must check the result before using
    // them. forwardEvent drops the event on false.
    default: return false;
    }
}

constexpr int kWheelStep = 120; // one notch of a standard wheel, in 1/8 degree

} // namespace

QVTKOpenGLNativeWidget::QVTKOpenGLNativeWidget(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_format(QSurfaceFormat::defaultFormat())
{
    // VTK needs a 3.2 core context, and the blit of VTK's picture needs a single-sampled
    // widget framebuffer; fix the format when the process default does not give that.
    if (m_format.version() < qMakePair(3, 2) || m_format.samples() > 0) {
        if (m_format.samples() > 0)
            logMessage(LogManager::Debug,
                       QStringLiteral("multisampled surface format replaced by a single-sampled one"));
        // Only the stereo flag is carried over; the rest comes from defaultFormat. A 4.5 default
        // with 4 samples therefore becomes 3.2 core with 0 samples.
        setFormat(defaultFormat(m_format.stereo()));
    }

    setMouseTracking(true);
    // Key events reach a widget only while it has focus; this policy lets it take focus by click,
    // Tab and wheel.
    setFocusPolicy(Qt::StrongFocus);
    // The paint covers the whole widget with the picture: no background fill before it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);

    // The temporary smart pointer lives until the call returns, and by then m_renderWindow holds
    // its own reference. The pointer's static type selects the vtkGenericOpenGLRenderWindow
    // overload.
    setRenderWindow(vtkSmartPointer<vtkGenericOpenGLRenderWindow>::New().GetPointer());
}

QVTKOpenGLNativeWidget::~QVTKOpenGLNativeWidget()
{
    // Give VTK its last chance to free GPU objects, then the framebuffer and the context.
    if (m_context)
        disconnect(m_context.get(), nullptr, this, nullptr);
    // Must come before detachRenderWindow, which clears m_renderWindow: without a window this call
    // returns early and Finalize would not run. The signal was disconnected above so that
    // destroying the context below does not call back into a half-destroyed widget.
    releaseGraphicsResources();
    // Callers may hold their own reference to the window, so it can outlive the widget. Removing
    // the observers keeps VTK from calling dispatch with a dangling client pointer.
    detachRenderWindow();
    if (m_context && m_context->isValid() && m_fbo) {
        // Deleting the framebuffer object frees GL names, which needs its context current.
        m_context->makeCurrent(m_surface.get());
        m_fbo.reset();
        m_context->doneCurrent();
    }
    // Covers the case where the block above was skipped. The order matters: the framebuffer
    // depends on the context, and the context was used with the surface.
    m_fbo.reset();
    m_context.reset();
    m_surface.reset();
}

void QVTKOpenGLNativeWidget::setFormat(const QSurfaceFormat& format)
{
    // The format is read once, when ensureContext creates the surface and the context, so a later
    // change would make format() disagree with the real context.
    if (m_context) {
        logMessage(LogManager::Warning, QStringLiteral("setFormat after the context was made is ignored"));
        return;
    }
    m_format = format;
}

QOpenGLContext* QVTKOpenGLNativeWidget::context() const
{
    return m_context.get();
}

void QVTKOpenGLNativeWidget::makeCurrent()
{
    if (!m_context || !m_surface)
        return;
    if (!m_context->makeCurrent(m_surface.get()))
        return;
    // Drawing that follows goes to the widget's framebuffer rather than to the off-screen
    // surface's default one. During ensureContext there is a moment when m_fbo is still null and
    // nothing is bound.
    if (m_fbo)
        m_fbo->bind();
}

void QVTKOpenGLNativeWidget::doneCurrent()
{
    if (m_context)
        m_context->doneCurrent();
}

unsigned int QVTKOpenGLNativeWidget::defaultFramebufferObject() const
{
    return m_fbo ? m_fbo->handle() : 0;
}

// Creates the context on first use and returns whether a usable one exists. After a successful
// creation the context is left current, but a later call that finds it ready does not make it
// current, so paintEvent calls makeCurrent itself.
bool QVTKOpenGLNativeWidget::ensureContext()
{
    if (m_context)
        return m_context->isValid();
    if (m_contextFailed)
        return false;
    // Surface and context stay in locals until each step has succeeded. A failure destroys them
    // here and leaves m_context null, which the other methods read as "no context".
    auto surface = std::make_unique<QOffscreenSurface>(screen());
    surface->setFormat(m_format);
    surface->create();
    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(m_format);
    if (!surface->isValid() || !context->create() || !context->makeCurrent(surface.get())) {
        m_contextFailed = true;
        logMessage(LogManager::Error,
                   QStringLiteral("no OpenGL %1.%2 context could be made: the 3D picture stays black")
                       .arg(m_format.majorVersion())
                       .arg(m_format.minorVersion()));
        return false;
    }
    m_surface = std::move(surface);
    m_context = std::move(context);
    if (const auto* name = m_context->functions()->glGetString(GL_RENDERER))
        m_glRenderer = QString::fromLatin1(reinterpret_cast<const char*>(name));
    // If the context is about to go while the widget lives, VTK gets to free its GL objects first.
    // The destructor cuts this connection before it tears things down by hand.
    connect(m_context.get(), &QOpenGLContext::aboutToBeDestroyed, this,
            &QVTKOpenGLNativeWidget::releaseGraphicsResources, Qt::UniqueConnection);
    // The framebuffer comes first so that initializeGL, also in a subclass, finds it bound and
    // defaultFramebufferObject() non-zero. As a result the first resizeGL call runs before
    // initializeGL.
    ensureFramebuffer();
    initializeGL();
    return true;
}

// Keeps the framebuffer at the widget's size in device pixels and returns true only when a new one
// was made. The context must be current. Because the size includes the pixel ratio, moving to a
// screen with another scale also replaces the framebuffer.
bool QVTKOpenGLNativeWidget::ensureFramebuffer()
{
    const qreal dpr = devicePixelRatioF();
    // Rounding follows the same formula as syncRenderWindowSize, so the blit source and target
    // agree: 401x300 at ratio 1.5 gives 601.5x450, rounded to 602x450. The lower bound of 1 keeps
    // an empty widget from asking for a zero-sized framebuffer.
    const QSize size(qMax(1, qRound(width() * dpr)), qMax(1, qRound(height() * dpr)));
    if (m_fbo && m_fbo->size() == size)
        return false;
    // Only VTK's blit and the read-back touch this framebuffer: colour alone is enough.
    m_fbo.reset();
    m_fbo = std::make_unique<QOpenGLFramebufferObject>(size, QOpenGLFramebufferObject::NoAttachment,
                                                       GL_TEXTURE_2D, GL_RGBA8);
    m_fbo->bind();
    // A new framebuffer is the only thing that triggers this call, so resizeGL follows the
    // framebuffer and not each Qt resize event.
    resizeGL(size.width(), size.height());
    return true;
}

// Copies the widget's framebuffer into m_frame, the image paintGL draws. Needs the context
// current. If the framebuffer is missing or invalid, the earlier picture stays in place.
void QVTKOpenGLNativeWidget::readBackFrame()
{
    if (!m_fbo || !m_fbo->isValid())
        return;
    const QSize size = m_fbo->size();
    // The buffer is reused while size and format match. A frame handed in through showFrame may
    // have another format and is then replaced.
    if (m_frame.size() != size || m_frame.format() != QImage::Format_RGB32)
        m_frame = QImage(size, QImage::Format_RGB32);
    if (m_frame.isNull())
        return;
    QOpenGLFunctions* gl = m_context->functions();
    m_fbo->bind();
    // A 32-bit QImage row is exactly width * 4 bytes, so an alignment of 4 adds no padding and
    // GL's rows fall on the image's rows.
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // BGRA bytes are what a 32-bit Qt image holds on a little-endian machine; the rows come
    // bottom up. The alpha is 1 everywhere (paintGL makes the picture opaque).
    gl->glReadPixels(0, 0, size.width(), size.height(), GL_BGRA, GL_UNSIGNED_BYTE, m_frame.bits());
    m_frame.mirror(false, true);
    // The ratio affects only how the image is drawn. size() still answers device pixels, which is
    // why the size comparisons elsewhere work without converting.
    m_frame.setDevicePixelRatio(devicePixelRatioF());
}

void QVTKOpenGLNativeWidget::paintEvent(QPaintEvent* event)
{
    if (paintsWithoutContext()) {
        // Pictures come from elsewhere: the widget needs no OpenGL context of its own.
        m_renderThisPaint = event->rect().contains(rect()) || m_frame.size() != framebufferSize();
        // m_renderThisPaint is how the decision above reaches paintGL, which takes no argument.
        paintGL();
        m_renderThisPaint = true;
        return;
    }
    // paintGL is not called in this case, so what a subclass draws there does not appear either.
    if (!ensureContext()) {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        return;
    }
    makeCurrent();
    // Has to follow makeCurrent, since it may delete and create GL objects.
    const bool resized = ensureFramebuffer();
    // A paint of the whole widget is an update or repaint asked for: render the scene again. A
    // part of it only (a child widget over it repainting) shows the last picture. The region of
    // a whole-widget paint leaves out opaque children, so its bounding rectangle is compared.
    const bool whole = event->rect().contains(rect());
    // For an 800x600 widget, a 100x50 area uncovered by a child does not contain rect(), so the
    // kept picture is drawn again. A new framebuffer has no content yet, and a frame of another
    // size does not fit, so both force a render.
    m_renderThisPaint = resized || whole || m_frame.size() != m_fbo->size();
    m_context->functions()->glViewport(0, 0, m_fbo->width(), m_fbo->height());
    paintGL();
    // The decision holds for one paint event only; the default goes back to rendering.
    m_renderThisPaint = true;
}

void QVTKOpenGLNativeWidget::showFrame(const QImage& frame)
{
    // No repaint is scheduled here, so the caller has to ask for one. The assignment shares pixel
    // data, and setting the ratio below detaches if it changes, so the caller's own image keeps
    // its ratio.
    m_frame = frame;
    m_frame.setDevicePixelRatio(devicePixelRatioF());
}

QSize QVTKOpenGLNativeWidget::framebufferSize() const
{
    const qreal dpr = devicePixelRatioF();
    return QSize(qMax(1, qRound(width() * dpr)), qMax(1, qRound(height() * dpr)));
}

QImage QVTKOpenGLNativeWidget::grabFramebuffer()
{
    const qreal dpr = devicePixelRatioF();
    QImage image(QSize(qMax(1, qRound(width() * dpr)), qMax(1, qRound(height() * dpr))), QImage::Format_RGB32);
    if (image.isNull())
        return image;
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::black);
    // Must precede render(), which sends the paint event at once and draws whatever picture is
    // there by then.
    prepareGrab();
    // The whole widget is painted, so paintEvent sees a full rectangle and renders a fresh scene
    // unless rendersInPaint() says no. Empty flags leave out child widgets and the window
    // background.
    render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

QSurfaceFormat QVTKOpenGLNativeWidget::defaultFormat(bool stereoCapable)
{
    QSurfaceFormat fmt;
    fmt.setRenderableType(QSurfaceFormat::OpenGL);
    fmt.setVersion(3, 2);
    fmt.setProfile(QSurfaceFormat::CoreProfile);
    fmt.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    fmt.setRedBufferSize(8);
    fmt.setGreenBufferSize(8);
    fmt.setBlueBufferSize(8);
    fmt.setAlphaBufferSize(8);
    fmt.setDepthBufferSize(24);
    fmt.setStencilBufferSize(8);
    fmt.setSamples(0);
    fmt.setStereo(stereoCapable);
    return fmt;
}

vtkRenderWindow* QVTKOpenGLNativeWidget::renderWindow() const
{
    return m_renderWindow.GetPointer();
}

vtkRenderWindowInteractor* QVTKOpenGLNativeWidget::interactor() const
{
    return m_interactor.GetPointer();
}

void QVTKOpenGLNativeWidget::setRenderWindow(std::nullptr_t)
{
    // With two pointer overloads a bare nullptr would be ambiguous; this overload catches it and
    // the cast picks one.
    setRenderWindow(static_cast<vtkGenericOpenGLRenderWindow*>(nullptr));
}

void QVTKOpenGLNativeWidget::setRenderWindow(vtkRenderWindow* window)
{
    // Null is handled before the downcast, because SafeDownCast also answers null for a window of
    // the wrong kind and the two cases differ: one releases the window, the other changes nothing.
    if (!window) {
        setRenderWindow(static_cast<vtkGenericOpenGLRenderWindow*>(nullptr));
        return;
    }
    auto* generic = vtkGenericOpenGLRenderWindow::SafeDownCast(window);
    if (!generic) {
        logMessage(LogManager::Error, QStringLiteral("setRenderWindow: a %1 cannot draw into this widget; "
                                                     "a vtkGenericOpenGLRenderWindow is required")
                                          .arg(QString::fromUtf8(window->GetClassName())));
        return;
    }
    setRenderWindow(generic);
}

void QVTKOpenGLNativeWidget::setRenderWindow(vtkGenericOpenGLRenderWindow* window)
{
    // Setting the hosted window again must not tear down its GL objects, timers and observers.
    if (window == m_renderWindow.GetPointer())
        return;
    // The old window is finalized while it is still attached, since makeCurrent and Finalize work
    // on the present members. Only then are its observers removed and the new window attached.
    releaseGraphicsResources();
    detachRenderWindow();
    if (window)
        attachRenderWindow(window);

    // A window set after the context exists is made ready at once; otherwise initializeGL
    // does it when the widget is first shown.
    if (m_renderWindow && m_context && m_context->isValid()) {
        makeCurrent();
        setupContext();
        doneCurrent();
    }
    update();
}

void QVTKOpenGLNativeWidget::attachRenderWindow(vtkGenericOpenGLRenderWindow* window)
{
    m_renderWindow = window;

    // The widget's framebuffer is single-sampled; VTK's picture is blitted into it by
    // paintGL, never to the (non-existent) window-system framebuffer.
    window->SetMultiSamples(0);
    window->SetFrameBlitModeToNoBlit();
    // No usable context is promised yet. setupContext turns this on once the context is current,
    // and releaseGraphicsResources turns it off again.
    window->SetReadyForRendering(false);
    window->SetIsDirect(true);
    window->SetSupportsOpenGL(true);
    window->SetForceMaximumHardwareLineWidth(1);
    window->SetOwnContext(false);

    // One command serves each observer, and dispatch sorts the calls by caller and event id. VTK
    // holds its own references, so the command outlives this scope. The client pointer is not
    // owned, hence the removal of the observers in detachRenderWindow.
    vtkNew<vtkCallbackCommand> command;
    command->SetCallback(&QVTKOpenGLNativeWidget::dispatch);
    command->SetClientData(this);
    m_windowObservers = {
        window->AddObserver(vtkCommand::WindowMakeCurrentEvent, command),
        window->AddObserver(vtkCommand::WindowIsCurrentEvent, command),
        window->AddObserver(vtkCommand::WindowFrameEvent, command),
        // Runs before other StartEvent observers, which may draw with GL themselves.
        window->AddObserver(vtkCommand::StartEvent, command, 100.0f),
    };

    // An interactor that came with the window is borrowed: m_ownsInteractor decides in
    // detachRenderWindow whether it is unlinked from the window or just has its rendering switched
    // on again.
    m_interactor = window->GetInteractor();
    m_ownsInteractor = false;
    if (!m_interactor) {
        m_interactor = vtkSmartPointer<vtkGenericRenderWindowInteractor>::New();
        m_interactor->SetRenderWindow(window);
        m_ownsInteractor = true;
    }
    // Renders asked for by styles and 3D widgets wait for the next paint (RenderEvent below),
    // so a burst of mouse moves costs one render per frame shown.
    m_interactor->SetEnableRender(false);
    if (auto* generic = vtkGenericRenderWindowInteractor::SafeDownCast(m_interactor))
        generic->SetTimerEventResetsTimer(false); // our QTimers repeat by themselves
    // The tags are kept so that exactly these observers can be removed, leaving those other code
    // put on a borrowed interactor.
    m_interactorObservers = {
        m_interactor->AddObserver(vtkCommand::RenderEvent, command),
        m_interactor->AddObserver(vtkCommand::CreateTimerEvent, command),
        m_interactor->AddObserver(vtkCommand::DestroyTimerEvent, command),
    };

    syncRenderWindowSize();
    // forwardEvent drops input while the interactor is disabled, so either branch has to leave it
    // enabled. Another kind of interactor is only enabled, because its Initialize may do platform
    // work on a window it does not have here.
    if (!m_interactor->GetInitialized()) {
        if (vtkGenericRenderWindowInteractor::SafeDownCast(m_interactor))
            m_interactor->Initialize();
        else
            m_interactor->Enable();
    }
}

// Undoes attachRenderWindow and leaves both pointers null. It copes with nothing being attached,
// as on the first call from the constructor. GL resources are not freed here;
// releaseGraphicsResources must have run before.
void QVTKOpenGLNativeWidget::detachRenderWindow()
{
    stopAllTimers();
    if (m_interactor) {
        for (unsigned long tag : std::as_const(m_interactorObservers))
            m_interactor->RemoveObserver(tag);
        if (m_ownsInteractor) {
            // Unlinks both directions, because the window may live on with another owner and must
            // not keep an interactor that no longer receives events.
            m_interactor->SetRenderWindow(nullptr);
            if (m_renderWindow && m_renderWindow->GetInteractor() == m_interactor.GetPointer())
                m_renderWindow->SetInteractor(nullptr);
        } else {
            m_interactor->SetEnableRender(true);
        }
    }
    m_interactorObservers.clear();
    m_interactor = nullptr;
    m_ownsInteractor = false;

    if (m_renderWindow) {
        for (unsigned long tag : std::as_const(m_windowObservers))
            m_renderWindow->RemoveObserver(tag);
    }
    m_windowObservers.clear();
    m_renderWindow = nullptr;
}

void QVTKOpenGLNativeWidget::initializeGL()
{
    // The context is the widget's own, off-screen: it stays when the widget moves to another
    // window, so the render window is set up once per context.
    setupContext();
}

// Prepares the hosted window for the current context. Both ways in, initializeGL and
// setRenderWindow, have made the context current first. Without a window it does nothing, and a
// later setRenderWindow catches up.
void QVTKOpenGLNativeWidget::setupContext()
{
    if (!m_renderWindow)
        return;
    syncRenderWindowSize();
    m_renderWindow->SetReadyForRendering(true);
    m_renderWindow->OpenGLInitContext();
    // Set last: until now onIsCurrent answers false, onRenderStart does nothing and renderFrame
    // would only clear to black.
    m_glReady = true;
    const QSurfaceFormat fmt = context()->format();
    logMessage(LogManager::Debug,
               QStringLiteral("OpenGL %1.%2 %3 context ready")
                   .arg(fmt.majorVersion())
                   .arg(fmt.minorVersion())
                   .arg(fmt.profile() == QSurfaceFormat::CoreProfile ? QStringLiteral("core")
                                                                     : QStringLiteral("compatibility")));
}

void QVTKOpenGLNativeWidget::releaseGraphicsResources()
{
    if (!m_glReady)
        return;
    // Clearing the flag first makes a second call return at once, so the destructor,
    // setRenderWindow and the context's signal can each call this without finalizing twice.
    m_glReady = false;
    if (!m_renderWindow)
        return;
    QOpenGLContext* ctx = context();
    if (ctx && ctx->isValid()) {
        makeCurrent();
        // VTK frees its GL objects here, which needs the context they belong to. With no valid
        // context the step is skipped and the window is just marked not ready.
        m_renderWindow->Finalize();
        doneCurrent();
    }
    m_renderWindow->SetReadyForRendering(false);
}

void QVTKOpenGLNativeWidget::resizeGL(int /*width*/, int /*height*/)
{
    syncRenderWindowSize();
}

// Gives window and interactor the widget's size in device pixels. It runs for each pointer event
// as well as on resizes and renders, so sizes are compared first and an unchanged one causes no
// calls or events.
void QVTKOpenGLNativeWidget::syncRenderWindowSize()
{
    if (!m_renderWindow)
        return;
    const qreal dpr = devicePixelRatioF();
    const int w = qMax(1, qRound(width() * dpr));
    const int h = qMax(1, qRound(height() * dpr));
    const int* current = m_renderWindow->GetSize();
    if (current[0] != w || current[1] != h)
        m_renderWindow->SetSize(w, h);
    // The interactor keeps a size of its own and uses it to flip y, so it is checked separately
    // from the window's.
    if (m_interactor) {
        const int* known = m_interactor->GetSize();
        if (known[0] != w || known[1] != h) {
            m_interactor->UpdateSize(w, h);
            m_interactor->ConfigureEvent();
        }
    }
}

void QVTKOpenGLNativeWidget::paintGL()
{
    if (!paintsWithoutContext() && (!m_context || !m_fbo))
        return;
    // A missing picture asks for a render even in a partial paint, but rendersInPaint() can still
    // refuse; the widget is then black.
    if ((m_renderThisPaint || m_frame.isNull()) && rendersInPaint())
        renderScene();
    QPainter painter(this);
    // A picture kept from before a resize (renders held meanwhile) leaves the rest black.
    if (m_frame.isNull() || m_frame.size() != framebufferSize())
        painter.fillRect(rect(), Qt::black);
    // The image's pixel ratio scales it to widget coordinates: a 1600x1200 frame at ratio 2 covers
    // 800x600.
    if (!m_frame.isNull())
        painter.drawImage(QPointF(0, 0), m_frame);
}

// Renders the scene, blits it into m_fbo and reads it back into m_frame. It relies on paintEvent
// having made the context current and bound m_fbo. Whichever branch is taken, it ends with
// readBackFrame, so an outdated picture is replaced by black when VTK produced nothing.
void QVTKOpenGLNativeWidget::renderFrame()
{
    QOpenGLFunctions* gl = m_context->functions();
    if (!m_renderWindow || !m_glReady) {
        gl->glClearColor(0.f, 0.f, 0.f, 1.f);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        readBackFrame();
        return;
    }
    syncRenderWindowSize();

    // Qt and QPainter changed GL state since VTK last looked: record it, render, restore it.
    vtkOpenGLState* state = m_renderWindow->GetState();
    state->Reset();
    state->Push();
    // While this is set, onFrame counts frames instead of calling update(); otherwise each paint
    // would schedule the next one.
    m_inPaint = true;
    const int framesBefore = m_framesInPaint;
    m_renderWindow->Render();
    // Observers of the render may have drawn another GL widget and left its context current.
    if (QOpenGLContext::currentContext() != m_context.get())
        makeCurrent();
    // Render() reports no result, so the counter stands in for one: onFrame raises it when VTK
    // finishes a frame. If it went from 7 to 8 there is a picture to blit; if it is still 7 the
    // blit is skipped.
    const bool rendered = m_framesInPaint != framesBefore;
    if (rendered) {
        // The blit writes to whichever draw framebuffer is bound. Binding through VTK's state
        // object keeps its cached binding in step with GL, and the pop restores the previous one.
        state->PushDrawFramebufferBinding();
        state->vtkglBindFramebuffer(GL_DRAW_FRAMEBUFFER, defaultFramebufferObject());
        m_renderWindow->BlitDisplayFramebuffer();
        state->PopDrawFramebufferBinding();
    }
    m_inPaint = false;
    state->Pop();

    if (!rendered) {
        m_fbo->bind();
        gl->glClearColor(0.f, 0.f, 0.f, 1.f);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        readBackFrame();
        return;
    }
    // VTK leaves the background's alpha (usually 0) in the picture; the widget is opaque.
    m_fbo->bind();
    GLboolean mask[4];
    GLfloat clear[4];
    gl->glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    gl->glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    // With only alpha writable, the clear sets alpha to 1 and leaves the colours alone. Mask and
    // clear colour were read beforehand and are put back, so later GL code does not inherit a mask
    // that blocks colour.
    gl->glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
    gl->glClearColor(0.f, 0.f, 0.f, 1.f);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    gl->glColorMask(mask[0], mask[1], mask[2], mask[3]);
    gl->glClearColor(clear[0], clear[1], clear[2], clear[3]);
    readBackFrame();
}

// ---- VTK callbacks ------------------------------------------------------------------------

void QVTKOpenGLNativeWidget::dispatch(vtkObject* caller, unsigned long eventId, void* clientData,
                                      void* callData)
{
    // VTK calls a plain function, so the widget travels as client data. Comparing the caller with
    // the hosted objects ignores events from others and tells which handler group applies.
    auto* self = static_cast<QVTKOpenGLNativeWidget*>(clientData);
    if (caller == self->m_renderWindow.GetPointer()) {
        switch (eventId) {
        case vtkCommand::WindowMakeCurrentEvent: self->onMakeCurrent(); return;
        case vtkCommand::WindowIsCurrentEvent: self->onIsCurrent(callData); return;
        case vtkCommand::WindowFrameEvent: self->onFrame(); return;
        case vtkCommand::StartEvent: self->onRenderStart(); return;
        default: return;
        }
    }
    if (caller == self->m_interactor.GetPointer()) {
        switch (eventId) {
        case vtkCommand::RenderEvent: self->onInteractorRender(); return;
        case vtkCommand::CreateTimerEvent: self->onCreateTimer(); return;
        case vtkCommand::DestroyTimerEvent: self->onDestroyTimer(); return;
        default: return;
        }
    }
}

void QVTKOpenGLNativeWidget::onMakeCurrent()
{
    // Inside paintGL (and whenever the context is already current) leave the framebuffer
    // binding alone: VTK may ask in the middle of drawing into its own framebuffer.
    QOpenGLContext* ctx = context();
    if (ctx && QOpenGLContext::currentContext() != ctx)
        makeCurrent();
}

void QVTKOpenGLNativeWidget::onIsCurrent(void* callData)
{
    if (!callData)
        return;
    // VTK passes the address of a bool for the answer. It is true only when the window is set up
    // and this very context is current on the calling thread.
    QOpenGLContext* ctx = context();
    *static_cast<bool*>(callData) = m_glReady && ctx && QOpenGLContext::currentContext() == ctx;
}

void QVTKOpenGLNativeWidget::onRenderStart()
{
    // During a paint renderFrame has already reset and pushed the state. Before setupContext there
    // is no prepared state to reset.
    if (m_inPaint || !m_glReady)
        return;
    // A render asked for by code, outside paintGL: QPainter may have changed GL state since
    // VTK last rendered, so let VTK record the state it really finds.
    m_renderWindow->GetState()->Reset();
}

void QVTKOpenGLNativeWidget::onFrame()
{
    if (m_inPaint) {
        ++m_framesInPaint;
        return;
    }
    // The picture now in VTK's framebuffer reaches the screen with the next paint.
    update();
}

void QVTKOpenGLNativeWidget::onInteractorRender()
{
    update();
}

// Backs a VTK timer with a QTimer. The interactor carries the request in its TimerEvent fields, so
// type and duration are read from there, and the id goes back the same way. Another kind of
// interactor is left to run its own timers.
void QVTKOpenGLNativeWidget::onCreateTimer()
{
    auto* iren = vtkGenericRenderWindowInteractor::SafeDownCast(m_interactor);
    if (!iren)
        return;
    const int platformId = m_nextTimerId++;
    auto* timer = new QTimer(this);
    timer->setSingleShot(iren->GetTimerEventType() == vtkRenderWindowInteractor::OneShotTimer);
    timer->setInterval(qMax(0, iren->GetTimerEventDuration()));
    // The lambda holds the id, not the timer, so fireTimer can check that the timer is still
    // registered. With this as context object the connection ends with the widget.
    connect(timer, &QTimer::timeout, this, [this, platformId] { fireTimer(platformId); });
    m_timers.insert(platformId, timer);
    // The interactor stores this id with its timer and presents it again in DestroyTimerEvent,
    // where onDestroyTimer looks it up.
    iren->SetTimerEventPlatformId(platformId);
    timer->start();
}

void QVTKOpenGLNativeWidget::onDestroyTimer()
{
    if (!m_interactor)
        return;
    const int platformId = m_interactor->GetTimerEventPlatformId();
    // take() removes the entry as it returns it, and gives null for an unknown id, so a repeated
    // destroy request does nothing.
    if (QTimer* timer = m_timers.take(platformId)) {
        timer->stop();
        timer->deleteLater(); // may be inside this timer's own timeout
    }
}

void QVTKOpenGLNativeWidget::fireTimer(int platformTimerId)
{
    auto* iren = vtkGenericRenderWindowInteractor::SafeDownCast(m_interactor);
    if (!iren || !m_timers.contains(platformTimerId))
        return;
    // Tells VTK which timer fired, so it must be set before TimerEvent. An observer may destroy
    // the timer during that call; deleteLater keeps the QTimer alive until control is back in the
    // event loop.
    iren->SetTimerEventPlatformId(platformTimerId);
    iren->TimerEvent();
}

void QVTKOpenGLNativeWidget::stopAllTimers()
{
    for (QTimer* timer : std::as_const(m_timers)) {
        timer->stop();
        timer->deleteLater();
    }
    m_timers.clear();
}

// ---- Qt events ------------------------------------------------------------------------------

bool QVTKOpenGLNativeWidget::event(QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        // The base class handles the resize first, then VTK learns the new size. The framebuffer
        // is left for the next paint, where the context is made current.
        const bool result = QWidget::event(event);
        syncRenderWindowSize();
        return result;
    }
    // VTK sees the event before QWidget does. The result is not used, so the base class still does
    // its own handling of events VTK was given.
    forwardEvent(event);
    return QWidget::event(event);
}

bool QVTKOpenGLNativeWidget::forwardEvent(QEvent* event)
{
    vtkRenderWindowInteractor* iren = m_interactor.GetPointer();
    if (!iren || !m_renderWindow || !iren->GetEnabled())
        return false;

    const qreal dpr = devicePixelRatioF();
    // Positions in render-window pixels, y flipped to VTK's bottom-left origin.
    auto setPointer = [&](const QPointF& pos, Qt::KeyboardModifiers mods, int repeat) {
        // The flip below uses the interactor's height, so that must be current. At ratio 2 a
        // widget 200 high has 400 pixels; y = 10 becomes 20 and flips to 400 - 20 - 1 = 379.
        syncRenderWindowSize();
        iren->SetEventInformationFlipY(qRound(pos.x() * dpr), qRound(pos.y() * dpr),
                                       mods.testFlag(Qt::ControlModifier) ? 1 : 0,
                                       mods.testFlag(Qt::ShiftModifier) ? 1 : 0, 0, repeat, nullptr);
        iren->SetAltKey(mods.testFlag(Qt::AltModifier) ? 1 : 0);
    };

    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        unsigned long press = 0;
        unsigned long release = 0;
        if (!buttonEvents(e->button(), press, release))
            return false;
        const bool isRelease = event->type() == QEvent::MouseButtonRelease;
        // A double click arrives as press, release, double-click, release: VTK sees the
        // double-click as a second press with a repeat count of 1.
        const int repeat = event->type() == QEvent::MouseButtonDblClick ? 1 : 0;
        // Observers read position and modifiers from the interactor, not from the event, so these
        // are set before InvokeEvent. The same order holds for the other pointer events.
        setPointer(e->position(), e->modifiers(), repeat);
        iren->InvokeEvent(isRelease ? release : press, nullptr);
        return true;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        setPointer(e->position(), e->modifiers(), 0);
        iren->InvokeEvent(vtkCommand::MouseMoveEvent, nullptr);
        return true;
    }
    case QEvent::Wheel: {
        auto* e = static_cast<QWheelEvent*>(event);
        setPointer(e->position(), e->modifiers(), 0);
        // Fine-grained wheels and touchpads send small deltas: one VTK step per notch.
        m_wheelY += e->angleDelta().y();
        m_wheelX += e->angleDelta().x();
        // The remainder stays for later events: three deltas of 50 add up to 150, which fires one
        // step and keeps 30. A delta of 240 fires two steps at once, and the mirrored loop handles
        // negative sums.
        while (m_wheelY >= kWheelStep) {
            m_wheelY -= kWheelStep;
            iren->InvokeEvent(vtkCommand::MouseWheelForwardEvent, nullptr);
        }
        while (m_wheelY <= -kWheelStep) {
            m_wheelY += kWheelStep;
            iren->InvokeEvent(vtkCommand::MouseWheelBackwardEvent, nullptr);
        }
        while (m_wheelX >= kWheelStep) {
            m_wheelX -= kWheelStep;
            iren->InvokeEvent(vtkCommand::MouseWheelLeftEvent, nullptr);
        }
        while (m_wheelX <= -kWheelStep) {
            m_wheelX += kWheelStep;
            iren->InvokeEvent(vtkCommand::MouseWheelRightEvent, nullptr);
        }
        return true;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* e = static_cast<QKeyEvent*>(event);
        const QString text = e->text();
        // Stays 0 unless the key produced exactly one printable ASCII character. Zero suppresses
        // CharEvent below, so arrows, function keys and accented letters send key events only.
        char ascii = 0;
        if (text.size() == 1 && text.at(0).unicode() < 128 && text.at(0).isPrint())
            ascii = static_cast<char>(text.at(0).unicode());
        const char* sym = keySymFor(e->key());
        // Declared outside the if because sym points into it and must remain valid until
        // SetKeyEventInformation has run. Typing "5" gives the name "5", while "+" already got
        // "plus" from keySymFor.
        QByteArray symBuffer;
        if (!sym && ascii) {
            symBuffer = QByteArray(1, ascii);
            sym = symBuffer.constData();
        }
        const Qt::KeyboardModifiers mods = e->modifiers();
        iren->SetKeyEventInformation(mods.testFlag(Qt::ControlModifier) ? 1 : 0,
                                     mods.testFlag(Qt::ShiftModifier) ? 1 : 0, ascii,
                                     e->isAutoRepeat() ? 1 : 0, sym ? sym : "");
        iren->SetAltKey(mods.testFlag(Qt::AltModifier) ? 1 : 0);
        if (event->type() == QEvent::KeyPress) {
            // The key press goes out before the character event, and both read the key information
            // stored above.
            iren->InvokeEvent(vtkCommand::KeyPressEvent, nullptr);
            if (ascii)
                iren->InvokeEvent(vtkCommand::CharEvent, nullptr);
        } else {
            iren->InvokeEvent(vtkCommand::KeyReleaseEvent, nullptr);
        }
        return true;
    }
    case QEvent::Enter: {
        auto* e = static_cast<QEnterEvent*>(event);
        setPointer(e->position(), e->modifiers(), 0);
        iren->InvokeEvent(vtkCommand::EnterEvent, nullptr);
        return true;
    }
    // A leave event carries no position, so observers see the last one set.
    case QEvent::Leave: iren->InvokeEvent(vtkCommand::LeaveEvent, nullptr); return true;
    default: return false;
    }
}
