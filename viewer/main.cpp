// Host of the core's viewer application: logging first, then the settings, then the main
// window with the data management page, then the event loop.
#include "ViewerHostWindow.h"

#include "foundation/GlobalConfig.h"
#include "foundation/LogManager.h"
#include "foundation/PlatformFonts.h"
#include "view3d/GraphicsSetup.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    qputenv("TCP_NODELAY", "1");
    GraphicsSetup::prepareBeforeApplication();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zerova"));
    PlatformFonts::installSubstitutions();
    LogManager::instance()->initialize(QString());
    GlobalConfig::instance();

    ViewerHostWindow window;
    window.resize(1280, 800);
    window.show();
    return app.exec();
}
