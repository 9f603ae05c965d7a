// Quorvel: the annotation workstation's entry. The start-up steps are QuorvelApp's; this
// function runs them in order and owns the translators, which outlive the application object.
//
//   Quorvel [--screenshot FILE]
// With --screenshot the window is saved to FILE once it is shown and the program exits (used
// by the start script on machines without a display).
#include "app/QuorvelApp.h"
#include "app/QuorvelMainWidget.h"
#include "storage/QuorvelDataManager.h"

#include "foundation/LogManager.h"
#include "foundation/UsageReports.h"
#include "foundation/PlatformFonts.h"
#include "view3d/GraphicsSetup.h"

#include <QCommandLineParser>
#include <QTimer>
#include <QTranslator>

#include <iostream>

namespace {

// Saves the shown window to `file` after the first paints, then ends the program.
void scheduleScreenshot(QuorvelMainWidget* window, const QString& file)
{
    QTimer::singleShot(1500, window, [window, file] {
        const bool saved = window->grab().save(file);
        LogManager::instance()->log(saved ? LogManager::Info : LogManager::Error,
                                    QStringLiteral("[Quorvel] screenshot %1: %2")
                                        .arg(file, saved ? QStringLiteral("saved") : QStringLiteral("failed")));
        if (saved)
            window->close(); // closing the last window ends the program as a user's close does
        else
            QCoreApplication::exit(1);
    });
}

} // namespace

int main(int argc, char* argv[])
{
    UsageReports::switchOff(); // before any thread reads the environment
    qputenv("TCP_NODELAY", "1");
    GraphicsSetup::prepareBeforeApplication(); // the VTK views' OpenGL format, before any Qt object
    QTranslator qtTranslator;
    QTranslator qtBaseTranslator;
    int exitCode = 0;
    {
        QuorvelApp app(argc, argv);
        PlatformFonts::installSubstitutions();
        QuorvelApp::installTranslations(qtTranslator, qtBaseTranslator);
        // Parsed first: --help and a wrong option end the program before it holds anything.
        QCommandLineParser parser;
        parser.addHelpOption();
        const QCommandLineOption screenshotOption(QStringLiteral("screenshot"),
                                                  QStringLiteral("Save the main window to <file> and exit."),
                                                  QStringLiteral("file"));
        parser.addOption(screenshotOption);
        parser.process(app);

        if (!app.checkSingleInstance()) {
            std::cout << QuorvelApp::anotherInstanceMessage().toStdString() << std::endl;
            return 1;
        }

        app.initialize();
        QuorvelDataManager::instance()->ensureSchema(); // start-up goes on whatever it finds
        // Mask folder changes a stopped process left half done end as their old or new set.
        QuorvelDataManager::instance()->recoverMaskFolders();
        app.start();
        if (parser.isSet(screenshotOption))
            scheduleScreenshot(app.mainWindow(), parser.value(screenshotOption));

        const int result = app.exec();
        LogManager::instance()->log(LogManager::Info, QStringLiteral("[Quorvel] 程序退出"));
        exitCode = app.finish(result);
    }
    return exitCode;
}
