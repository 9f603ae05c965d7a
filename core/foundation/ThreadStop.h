// The one way a thread that was asked to stop is waited for: up to a time-out, never killed,
// never waited for without end. One that does not end in time is logged and left to finish;
// what it still holds is released once it has ended.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QString>

#include <functional>

class QThread;

// Quits the thread's event loop and waits up to `waitMs` for its end. True when it has ended
// (the caller releases it now). Otherwise `warning` is logged (with "%1" replaced by `waitMs`),
// `whenEnded` runs on the GUI thread once the thread has ended, and false is returned: the
// caller gives the thread up and must not delete it.
ZEROVACORE_EXPORT bool waitForThreadEnd(QThread* thread, int waitMs, const QString& warning,
                                        std::function<void()> whenEnded);

// Threads that were given up while still inside their work are counted until they end, so that
// the application's end can wait for them (with a bound) before the objects they use go.
namespace ThreadStop {

// The stop of a worker's thread everywhere: quits the thread's event loop and waits up to
// `waitMs`. True when it has ended (the caller releases thread and worker as before).
// Otherwise `warning` is logged, the thread is taken from its Qt parent and counted for the
// application's end, and `worker` (may be null, for a worker that deletes itself) and the thread
// are deleted once it has ended; false.
ZEROVACORE_EXPORT bool stopOrLeave(QThread* thread, QObject* worker, int waitMs, const QString& warning);
// Counts `thread` until its `finished`; a thread that is not running is not counted.
ZEROVACORE_EXPORT void track(QThread* thread);
// How many counted threads have not ended yet.
ZEROVACORE_EXPORT int runningCount();
// Waits up to `waitMs` until every counted thread has ended, handling the calling thread's
// events meanwhile (no user input) when it is the GUI thread. True when none is left.
ZEROVACORE_EXPORT bool waitForAll(int waitMs);

} // namespace ThreadStop
