/*
 * Turns a termination signal into an ordinary end of the event loop, and bounds what follows. The
 * signal handler only counts the request and writes a byte to a socket pair; a notifier in the
 * application's thread wakes on it, logs and asks the loop to exit. The static descriptors,
 * counter and exit code link the two sides. After the loop, waitForBackgroundWork reports whether
 * work is still running, and endNow leaves without static destructors.
 */
#include "ProcessEnd.h"

#include "foundation/BackgroundPool.h"
#include "foundation/LogManager.h"
#include "foundation/ThreadStop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QThreadPool>

#include <boost/log/core.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// [0] is read by the notifier, [1] written by the signal handler; -1 in [0] means not installed
// yet.
int s_pipe[2] = {-1, -1};
std::atomic<int> s_requests{0};
std::atomic<int> s_exitCode{0};

// The second request exits with 128 + 15 = 143, whichever of the three signals it was.
void onTerminationSignal(int)
{
    // Async-signal-safe only: a second request ends the process at once.
    if (s_requests.fetch_add(1) > 0)
        ::_exit(128 + SIGTERM);
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(s_pipe[1], &byte, 1);
}

} // namespace

void ProcessEnd::installTerminationHandlers(int exitCode)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || s_pipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_pipe) != 0) {
        s_pipe[0] = s_pipe[1] = -1;
        return;
    }
    ::fcntl(s_pipe[1], F_SETFL, ::fcntl(s_pipe[1], F_GETFL) | O_NONBLOCK);
    s_exitCode = exitCode;
    auto* notifier = new QSocketNotifier(qintptr(s_pipe[0]), QSocketNotifier::Read, application);
    QObject::connect(notifier, &QSocketNotifier::activated, application, [notifier] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(s_pipe[0], &byte, 1);
        notifier->setEnabled(false);
        LogManager::instance()->log(LogManager::Info, QStringLiteral("Termination requested: the program ends"));
        QCoreApplication::exit(s_exitCode.load());
    });
    // The handlers come last: a signal arriving right after sigaction already finds the
    // descriptors, exit code and notifier in place.
    struct sigaction action = {};
    action.sa_handler = &onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

bool ProcessEnd::terminationRequested()
{
    return s_requests.load() > 0;
}

bool ProcessEnd::waitForBackgroundWork(int waitMs)
{
    // One deadline covers all the waits: with 3000 ms, threads that take 2000 leave 1000 for both
    // pools together. Negative values are raised to 0, because Qt would take -1 as waiting
    // forever.
    const QDeadlineTimer deadline(qMax(0, waitMs));
    const auto left = [&deadline] { return int(qMax<qint64>(0, deadline.remainingTime())); };
    QThreadPool* const pools[] = {BackgroundPool::instance(), QThreadPool::globalInstance()};
    for (QThreadPool* pool : pools)
        pool->clear(); // tasks not started yet are not started any more
    bool ended = ThreadStop::waitForAll(left());
    // waitForDone stands left of &&, so the second pool is still waited for when an earlier wait
    // failed.
    for (QThreadPool* pool : pools)
        ended = pool->waitForDone(left()) && ended;
    return ended;
}

void ProcessEnd::endNow(int exitCode)
{
    if (LogManager::instance()->isInitialized())
        boost::log::core::get()->flush();
    // _exit does not write out stdio buffers, so they are flushed here.
    std::fflush(nullptr);
    ::_exit(exitCode);
}
