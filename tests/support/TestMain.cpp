// main() of every test program: isolates the process in temporary folders, creates the Qt
// application and runs either the GoogleTest suite or one registered child function.
#include "TestSupport.h"

#include "foundation/ProcessEnd.h"

#include <QApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

namespace {

void makeFolder(const std::string& path, bool privateFolder = false)
{
    std::filesystem::create_directories(path);
    if (privateFolder)
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// A fresh root per test process, unless the parent already made one (a child shares it).
void isolate()
{
    std::string root;
    if (const char* inherited = std::getenv("ZEROVA_TEST_ROOT"); inherited && *inherited) {
        root = inherited;
    } else {
        std::string pattern = (std::filesystem::temp_directory_path() / "zerova-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::exit(2);
        }
        root = pattern;
        setenv("ZEROVA_TEST_ROOT", root.c_str(), 1);
        setenv("ZEROVA_TEST_ROOT_OWNER", std::to_string(getpid()).c_str(), 1);
        makeFolder(root + "/home");
        makeFolder(root + "/home/.config");
        makeFolder(root + "/home/.local/share");
        makeFolder(root + "/home/.cache");
        makeFolder(root + "/runtime", true);
        makeFolder(root + "/work");
        makeFolder(root + "/tmp");
        setenv("HOME", (root + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/home/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/home/.local/share").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root + "/home/.cache").c_str(), 1);
        setenv("XDG_STATE_HOME", (root + "/home/.local/state").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
        setenv("TMPDIR", (root + "/tmp").c_str(), 1);
    }
    if (chdir((root + "/work").c_str()) != 0)
        std::perror("chdir");
}

void cleanUp()
{
    const char* root = std::getenv("ZEROVA_TEST_ROOT");
    const char* owner = std::getenv("ZEROVA_TEST_ROOT_OWNER");
    if (!root || !owner || std::to_string(getpid()) != owner || std::getenv("ZEROVA_KEEP_TEST_ROOT"))
        return;
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

// A crash prints the crashing thread's stack before the process dies of it, so that a crash seen
// once in a run that keeps no core can still be traced.
void printStackOnCrash(int signal)
{
    void* frames[64];
    const int count = backtrace(frames, 64);
    const char heading[] = "\n*** crashed; the stack of the crashing thread:\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, heading, sizeof(heading) - 1);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Programs built with a sanitizer keep its own report of a crash.
void traceCrashes()
{
    if (dlsym(RTLD_DEFAULT, "__asan_init") || dlsym(RTLD_DEFAULT, "__tsan_init"))
        return;
    void* warmUp[1];
    backtrace(warmUp, 1); // loads the unwinder now, not inside the handler
    for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        std::signal(signal, &printStackOnCrash);
}

// Ends the background pools' threads while the application and every library are still there,
// as the programs do at their end: an idle pool thread (and the OpenMP team it leads) left to
// the process's end would otherwise end while the libraries it runs on are being finalised.
// Work that does not end in time is left to an immediate end of the process.
int finish(int result)
{
    if (ProcessEnd::waitForBackgroundWork(10000))
        return result;
    std::cerr << "background work still running at the end of the tests; the process ends now\n";
    cleanUp();
    ProcessEnd::endNow(result);
}

} // namespace

int main(int argc, char** argv)
{
    isolate();
    traceCrashes();
    setenv("TCP_NODELAY", "1", 1);
    // X11 with GLX, as the programs use (VTK cannot initialise GLEW on the EGL back end).
    setenv("QT_XCB_GL_INTEGRATION", "xcb_glx", 0);

    if (argc >= 3 && std::strcmp(argv[1], "--zerova-child") == 0) {
        const auto& registry = zerova::test::childRegistry();
        const auto it = registry.find(argv[2]);
        if (it == registry.end()) {
            std::cerr << "unknown child " << argv[2] << '\n';
            return 3;
        }
        // A child named "app:..." builds its own application object, as a program does.
        if (std::strncmp(argv[2], "app:", 4) == 0) {
            QStringList args;
            for (int i = 3; i < argc; ++i)
                args << QString::fromLocal8Bit(argv[i]);
            return it->second(args);
        }
        QApplication app(argc, argv);
        QStringList args = QCoreApplication::arguments().mid(3);
        return finish(it->second(args));
    }

    ::testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        QApplication app(argc, argv);
        result = finish(RUN_ALL_TESTS());
    }
    cleanUp();
    return result;
}
