// EchoTestRun: one connection test (C-ECHO) of a peer on a thread of its own, for the settings
// page and the peer dialog.
//
// The thread and the worker have no parent: they delete themselves once the test has ended,
// so whoever asked may go away while the test runs (closing a window never waits for a peer
// that does not answer). The result is handed to `done` on the GUI thread, queued, and only
// while `context` still exists; a late result is dropped. Tests still running when the
// application object is destroyed are waited for there, so no thread outlives it.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QString>

#include <functional>

class QObject;

namespace EchoTestRun {

using Done = std::function<void(bool success, const QString& message)>;

// Starts the test; `done` runs later on `context`'s thread (the GUI thread).
ZEROVACORE_EXPORT void start(QObject* context, const QString& aeTitle, const QString& host, int port, Done done);

// Tests of this process whose thread has not ended yet.
ZEROVACORE_EXPORT int running();

// A failed test's reason for the user: what the client reported, after a plain statement of
// the usual causes (refused, no answer in time, unknown host, unreachable network, association
// rejected) when the report names one.
ZEROVACORE_EXPORT QString failureText(const QString& reason);

} // namespace EchoTestRun
