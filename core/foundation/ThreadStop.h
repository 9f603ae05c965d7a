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
