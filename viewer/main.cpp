// Host of the core's viewer application: one instance per machine (a second start brings the
// running viewer's window to the front and ends), then the application's start-up steps, the
// event loop and the shutdown. When the event loop ends with 1001 (the settings page asks for a
// restart after the DICOM node changed), the application shuts down, gives the instance up and
// the program starts itself again with the same arguments.
//
// Options: "--exit-after <ms>[:<code>]" ends the event loop after that time with that result
// (0 by default), for scripted starts; it is not passed on to a restart.
#include "app/AppMainWidget.h"
#include "app/InstanceActivation.h"
#include "app/ZerovaApp.h"
#include "foundation/PlatformFonts.h"
#include "foundation/UsageReports.h"
#include "view3d/GraphicsSetup.h"

#include <QLocalServer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// How long a start waits for an instance that is just ending.
constexpr int kPreviousInstanceWaitMs = 2000;
// How long a start waits for the running instance to say that it showed its window.
constexpr int kRaiseAnswerMs = 3000;

struct ExitAfter
{
    int ms = -1;
    int code = 0;
};

// Takes "--exit-after <ms>[:<code>]" out of the arguments.
ExitAfter takeExitAfter(std::vector<char*>& arguments)
{
    ExitAfter exitAfter;
    for (size_t i = 1; i + 1 < arguments.size(); ++i) {
        if (std::strcmp(arguments[i], "--exit-after") != 0)
            continue;
        const std::string value = arguments[i + 1];
        const size_t colon = value.find(':');
        exitAfter.ms = std::atoi(value.substr(0, colon).c_str());
        if (colon != std::string::npos)
            exitAfter.code = std::atoi(value.substr(colon + 1).c_str());
        arguments.erase(arguments.begin() + long(i), arguments.begin() + long(i) + 2);
        break;
    }
    return exitAfter;
}

int runViewer(int& argc, char** argv, const ExitAfter& exitAfter)
{
    ZerovaApp app(argc, argv);
    PlatformFonts::installSubstitutions();
    if (!app.checkSingleInstance()) {
        // The running viewer shows its window; one that is just ending does not answer, and
        // this start waits for it to go.
        if (InstanceActivation::requestRaise(ZerovaApp::instanceKey(), kRaiseAnswerMs)) {
            std::fprintf(stderr, "Another Zerova viewer is already running; its window was brought to the front. "
                                 "Exiting...\n");
            return EXIT_FAILURE;
        }
        if (!app.waitForPreviousInstance(kPreviousInstanceWaitMs) || !app.checkSingleInstance()) {
            std::fprintf(stderr, "Another Zerova viewer is already running. Exiting...\n");
            return EXIT_FAILURE;
        }
    }
    app.initialize();
    app.loadOrCreateConfig();
    app.start();
    QLocalServer* activation = InstanceActivation::listen(ZerovaApp::instanceKey(), app.mainWidget(), &app);
    if (exitAfter.ms >= 0)
        QTimer::singleShot(exitAfter.ms, &app, [code = exitAfter.code] { QCoreApplication::exit(code); });
    const int result = app.exec();
    // From here on a later start waits for this instance to end instead.
    delete activation;
    app.setShowShutdownDialog(result == ZerovaApp::kRestartExitCode);
    return app.finish(result);
}

} // namespace

int main(int argc, char* argv[])
{
    UsageReports::switchOff(); // before any thread reads the environment
    qputenv("TCP_NODELAY", "1");
    GraphicsSetup::prepareBeforeApplication();
    std::vector<char*> arguments(argv, argv + argc);
    const ExitAfter exitAfter = takeExitAfter(arguments);
    std::vector<char*> restartArguments = arguments;
    restartArguments.push_back(nullptr);
    int count = int(arguments.size());
    const int result = runViewer(count, arguments.data(), exitAfter);
    if (result != ZerovaApp::kRestartExitCode)
        return result;
    // The application object is gone and the instance given up: start afresh.
    std::fprintf(stderr, "Zerova viewer: restarting (exit code %d)\n", result);
    std::fflush(nullptr);
    // Started by its own file name, so that the process keeps the program's name (ps, pidof and
    // system monitors take it from the started file; "/proc/self/exe" itself would name it "exe").
    // When the file cannot be named (it was replaced while running), the running image is
    // started under the link's name after all.
    std::vector<char> path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    const bool named = length > 0 && ::access(path.data(), X_OK) == 0;
    ::execv(named ? path.data() : "/proc/self/exe", restartArguments.data());
    std::perror("Zerova viewer: restart failed");
    return EXIT_FAILURE;
}
