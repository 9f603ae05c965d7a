/*
 * Lets a test watch the event loop, block a thread pool, run its own program again as a child
 * process and find a free TCP port. PoolHold fills the pool with tasks that wait on one semaphore
 * and learns through a second one that they are all running. turnsWhilePoolHeld builds on it: a
 * timer on the calling thread releases the hold while the call under test handles events. runChild
 * puts the child's name on the command line, and the new process looks it up in the map that
 * childRegistry returns.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThreadPool>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <random>

namespace zerova::test {

TickGaps::TickGaps(std::function<bool()> counts, bool atBothEnds) : counts(std::move(counts)), atBothEnds(atBothEnds)
{
    clock.start();
    connect(&timer, &QTimer::timeout, this, [this] {
        const qint64 now = clock.elapsed();
        const bool held = this->counts();
        // A gap is judged at the tick that ends it, using the state stored at the tick before.
        // With ticks at 5, 10 and 50 ms and `counts` true at the first two only, the last gap of
        // 40 ms is recorded unless atBothEnds is set.
        if (counting && (held || !this->atBothEnds))
            longestMs = std::max(longestMs, now - last);
        counting = held;
        last = now;
    });
    timer.start(5);
}

PoolHold::PoolHold(QThreadPool* pool, int watchdogMs) : pool(pool), threads(pool->maxThreadCount())
{
    for (int i = 0; i < threads; ++i)
        pool->start([this] {
            started.release();
            gate.acquire();
        });
    // Takes one permit per thread, so it returns only after the last task has begun; earlier work
    // still running in the pool delays it.
    started.acquire(threads);
    if (watchdogMs > 0)
        watchdog = std::thread([this, watchdogMs] {
            // A permit from release() ends this wait early; only a time-out sets the flag and
            // opens the gate.
            if (!stopWatchdog.tryAcquire(1, watchdogMs)) {
                watchdogFired = true;
                gate.release(threads);
            }
        });
}

PoolHold::~PoolHold()
{
    release();
}

void PoolHold::release()
{
    if (released)
        return;
    released = true;
    // Joining first settles who opens the gate: after it, watchdogFired can no longer change, so
    // the permits are given once.
    if (watchdog.joinable()) {
        stopWatchdog.release();
        watchdog.join();
    }
    if (!watchdogFired)
        gate.release(threads);
    // The held tasks use this object's semaphores until they return.
    pool->waitForDone();
}

std::map<std::string, ChildFunction>& childRegistry()
{
    // Built at first use, because ChildRegistrar objects in other source files fill it during
    // static initialisation, in no fixed order.
    static std::map<std::string, ChildFunction> registry;
    return registry;
}

QString testRoot()
{
    return qEnvironmentVariable("ZEROVA_TEST_ROOT");
}

void typeIntoFileDialog(QFileDialog* dialog, const QString& path)
{
    if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->setText(path);
    else
        dialog->selectFile(path);
}

ChildResult runChild(const QString& name, const QStringList& args, const QStringList& env,
                     int timeoutMs)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : env) {
        const qsizetype eq = entry.indexOf('=');
        // Splits at the first '=', so "A=b=c" sets A to "b=c"; an entry without a name or without
        // '=' is skipped.
        if (eq > 0)
            environment.insert(entry.left(eq), entry.mid(eq + 1));
    }
    process.setProcessEnvironment(environment);
    QStringList childArgs{QStringLiteral("--zerova-child"), name};
    childArgs += args;
    process.start(QCoreApplication::applicationFilePath(), childArgs);
    ChildResult result;
    // An early return keeps exitCode at -1 with empty output. Start and finish each get the full
    // timeoutMs.
    if (!process.waitForStarted(timeoutMs))
        return result;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.stdOut = process.readAllStandardOutput();
    result.stdErr = process.readAllStandardError();
    return result;
}

namespace {

// Whether a listening socket can be opened on `port` (all IPv4 addresses); 0 asks the kernel
// for one, and the port it gave is returned through `port`.
bool canListen(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(std::uint16_t(port));
    socklen_t length = sizeof address;
    // With port 0 the number is known only after bind, hence getsockname.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (ok)
        port = ntohs(address.sin_port);
    ::close(fd);
    return ok;
}

} // namespace

int unusedListenPort()
{
    static std::mutex mutex;
    static std::mt19937 random(std::random_device{}() ^ std::uint32_t(::getpid()));
    std::lock_guard<std::mutex> lock(mutex);
    std::uniform_int_distribution<int> pick(20000, 32000);
    for (int attempt = 0; attempt < 500; ++attempt) {
        int port = pick(random);
        if (canListen(port))
            return port;
    }
    int port = 0;
    return canListen(port) ? port : 0;
}

int turnsWhilePoolHeld(QThreadPool* pool, const std::function<void()>& call, int letGoAt, bool* watchdogFired)
{
    PoolHold hold(pool, 20000);
    int turns = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // Turns count from 1 and match once; if `call` returns sooner, the release after it frees
        // the threads.
        if (++turns == letGoAt)
            hold.release();
    });
    tick.start(0);
    call();
    tick.stop();
    hold.release();
    if (watchdogFired)
        *watchdogFired = hold.letGoByWatchdog();
    return turns;
}

} // namespace zerova::test
