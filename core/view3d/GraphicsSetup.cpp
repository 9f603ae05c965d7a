#include "GraphicsSetup.h"

#include "QVTKOpenGLNativeWidget.h"

#include <QSurfaceFormat>
#include <QtGlobal>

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
}

} // namespace GraphicsSetup
