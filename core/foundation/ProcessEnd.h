// ProcessEnd: how the program ends, whichever way the user or the system asks for it.
//
// A termination request (SIGTERM, SIGINT, SIGHUP) ends the event loop as a quit from the window
// does, so the same shutdown runs; a second request while the program is ending ends it at once.
// When work started off the GUI thread is still running after the shutdown's bounded waits, the
// process ends through endNow: the logs are flushed and the process exits without running the
// static destructors under a thread that still uses the objects they destroy.
#pragma once

#include "foundation/ZerovaCoreExport.h"

namespace ProcessEnd {

// Installs the handlers of the termination requests; the application object must exist. Once;
// later calls do nothing. The event loop then ends with `exitCode`.
ZEROVACORE_EXPORT void installTerminationHandlers(int exitCode = 0);
// Whether a termination request has arrived since the handlers were installed.
ZEROVACORE_EXPORT bool terminationRequested();
// Waits up to `waitMs` for the work still running off the GUI thread: the threads given up at a
// stop, the background pool's tasks and the global thread pool's. True when none is left.
ZEROVACORE_EXPORT bool waitForBackgroundWork(int waitMs);
// Flushes the logs and the standard streams, then ends the process with `exitCode` at once.
[[noreturn]] ZEROVACORE_EXPORT void endNow(int exitCode);

} // namespace ProcessEnd
