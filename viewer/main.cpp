// Host of the core's viewer application: logging first, then the settings, then the data
// management page as the main window's page, then the event loop.
#include "database/DataManagementPage.h"
#include "database/DataManager.h"
#include "foundation/GlobalConfig.h"
#include "view3d/GraphicsSetup.h"
#include "foundation/LogManager.h"
#include "foundation/PlatformFonts.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    qputenv("TCP_NODELAY", "1");
    GraphicsSetup::prepareBeforeApplication();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zerova"));
    PlatformFonts::installSubstitutions();
    LogManager::instance()->initialize(QString());
    GlobalConfig::instance();

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Zerova"));
    window.setCentralWidget(new DataManagementPage(DataManager::instance(), &window));
    window.resize(1280, 800);
    window.show();
    return app.exec();
}
