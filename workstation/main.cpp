// Quorvel start-up: settings first, then logging, then the main window.
//
//   Quorvel [--screenshot FILE]
// With --screenshot the window is saved to FILE once it is shown and the program exits (used
// by the start script on machines without a display).
#include "QuorvelMainWidget.h"

#include "foundation/GlobalConfig.h"
#include "view3d/GraphicsSetup.h"
#include "foundation/LogManager.h"
#include "foundation/PlatformFonts.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

int main(int argc, char* argv[])
{
    qputenv("TCP_NODELAY", "1");
    GraphicsSetup::prepareBeforeApplication();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    PlatformFonts::installSubstitutions();

    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption screenshotOption(QStringLiteral("screenshot"),
                                        QStringLiteral("Save the main window to <file> and exit."),
                                        QStringLiteral("file"));
    parser.addOption(screenshotOption);
    parser.process(app);

    GlobalConfig::instance();
    LogManager::instance()->initialize(QString());
    LogManager::instance()->log(LogManager::Info, QStringLiteral("[Quorvel] 程序启动"));

    QuorvelMainWidget window;
    window.show();

    if (parser.isSet(screenshotOption)) {
        const QString file = parser.value(screenshotOption);
        QTimer::singleShot(1500, &window, [&window, file] {
            const bool saved = window.grab().save(file);
            LogManager::instance()->log(saved ? LogManager::Info : LogManager::Error,
                                        QStringLiteral("[Quorvel] screenshot %1: %2")
                                            .arg(file, saved ? QStringLiteral("saved")
                                                             : QStringLiteral("failed")));
            if (!saved)
                QApplication::exit(1);
            else
                window.close();   // closing the last window ends the program as a user's close does
        });
    }

    const int rc = app.exec();
    LogManager::instance()->log(LogManager::Info, QStringLiteral("[Quorvel] 程序退出"));
    return rc;
}
