#include "GraphicsSetup.h"

#include "QVTKOpenGLNativeWidget.h"
#include "VolumeRendererChoice.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <QSurfaceFormat>
#include <QThread>
#include <QtGlobal>

#include <vtkMultiThreader.h>

#include <algorithm>

namespace GraphicsSetup {

void prepareBeforeApplication()
{
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "xcb_glx");
    // VTK renders through GLX into the widgets; a Wayland session runs the program through
    // XWayland unless the user chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat(false));
    // VTK's threaded filters run as many threads as the process may run at once, not one per
    // processor of the machine (the surplus would take turns with the GUI thread).
    vtkMultiThreader::SetGlobalDefaultNumberOfThreads(std::max(1, QThread::idealThreadCount()));
}

bool prepareAfterApplication()
{
    QOffscreenSurface surface;
    surface.setFormat(QVTKOpenGLNativeWidget::defaultFormat(false));
    surface.create();
    QOpenGLContext context;
    context.setFormat(surface.format());
    if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface))
        return false;
    const auto* name = context.functions()->glGetString(GL_RENDERER);
    VolumeRendererChoice::setProcessRenderer(name ? QString::fromLatin1(reinterpret_cast<const char*>(name))
                                                  : QString());
    context.doneCurrent();
    return true;
}

} // namespace GraphicsSetup
