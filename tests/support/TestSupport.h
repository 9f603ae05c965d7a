// Shared helpers of the test programs.
//
// Every test program runs in its own temporary HOME, XDG folders and working folder (set up by
// TestMain before the Qt application exists), so settings, logs and the database never touch
// the user's. Process-wide singletons (logger, settings) are tested in child processes: a child
// is a named function registered with ZEROVA_TEST_CHILD and started with runChild().
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>

class QFileDialog;
class QThreadPool;

namespace zerova::test {

// The temporary root of this test process (holds home/, work/ and the XDG folders).
QString testRoot();

// Names `path` in an open file dialog as a user types it into the name field.
// QFileDialog::selectFile leaves the field as it is while the field has the keyboard focus,
// which it gets whenever the dialog's window is active: with test programs sharing a display,
// that depends on the other programs' windows.
void typeIntoFileDialog(QFileDialog* dialog, const QString& path);

struct ChildResult {
    int exitCode = -1;
    QByteArray stdOut;
    QByteArray stdErr;
};

// Runs this test program again as a child process that calls only the named child function.
// The child inherits the environment, optionally changed by `env` ("NAME=value" entries).
ChildResult runChild(const QString& name, const QStringList& args = {},
                     const QStringList& env = {}, int timeoutMs = 60000);

using ChildFunction = std::function<int(const QStringList& args)>;
std::map<std::string, ChildFunction>& childRegistry();

struct ChildRegistrar {
    ChildRegistrar(const char* name, ChildFunction fn) { childRegistry()[name] = std::move(fn); }
};

// A TCP port that nothing listens on at the moment of the call, for a peer started next. Chosen
// below the kernel's range for outgoing connections: a port the kernel hands out for port 0 may
// become the local port of any process's next connection (other tests' senders and echo checks
// make thousands) before the peer meant for it listens there, and that peer then cannot start.
// 0 when none is found.
int unusedListenPort();

// The longest time the GUI thread went without running a 5 ms timer, counted over the gaps at
// whose start `counts` held (and, with `atBothEnds`, at whose end as well: a gap that ends the
// counted stretch is left out).
class TickGaps : public QObject
{
public:
    explicit TickGaps(std::function<bool()> counts, bool atBothEnds = false);
    qint64 longestMs = 0;

private:
    std::function<bool()> counts;
    bool atBothEnds;
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    bool counting = false;
};

// Keeps every thread of `pool` busy from construction until release() (or the end of the
// scope), so that work queued there meanwhile starts only then; each thread is inside a held
// task when the constructor returns. With `watchdogMs`, the threads are let go after that long
// should nobody have done it, so that a test whose code waits for the pool after all ends
// (letGoByWatchdog() then tells).
class PoolHold
{
public:
    explicit PoolHold(QThreadPool* pool, int watchdogMs = 0);
    ~PoolHold();
    PoolHold(const PoolHold&) = delete;
    PoolHold& operator=(const PoolHold&) = delete;
    // Lets the held threads go and waits for the pool's tasks, those queued meanwhile included.
    void release();
    bool letGoByWatchdog() const { return watchdogFired.load(); }

private:
    QThreadPool* pool;
    int threads;
    QSemaphore gate;
    QSemaphore started;
    QSemaphore stopWatchdog;
    std::atomic<bool> watchdogFired{false};
    std::thread watchdog;
    bool released = false;
};

// Runs `call` with every thread of `pool` held (PoolHold) while a 0 ms timer of the calling
// thread turns; its `letGoAt`th turn lets the threads go. The turns taken while `call` ran: at
// least `letGoAt` when `call` waited for its work on the pool while handling events, a handful
// at most when it did the work itself. `watchdogFired` (when given) tells whether the threads
// had to be let go by the 20 s watchdog.
int turnsWhilePoolHeld(QThreadPool* pool, const std::function<void()>& call, int letGoAt = 50,
                       bool* watchdogFired = nullptr);

} // namespace zerova::test

#define ZEROVA_TEST_CHILD(name)                                                                \
    static int zerovaChild_##name(const QStringList& args);                                    \
    static ::zerova::test::ChildRegistrar zerovaChildReg_##name(#name, zerovaChild_##name);     \
    static int zerovaChild_##name([[maybe_unused]] const QStringList& args)
