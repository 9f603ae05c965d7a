// InstanceActivation: a second start of a single-instance program brings the running instance's
// window to the front instead of only ending.
//
// The instance that holds the instance segment listens on a local socket named after the
// segment's key and the user's id (only that user may connect). A start that finds the segment
// held connects, sends "raise" and waits for the answer: the running instance shows its window
// (restored when minimised), raises and activates it, logs the request and answers "raised". An
// instance of another user, one that is ending (its listener closed first) or one that does not
// answer in time gives no "raised": the caller then goes on as without this (waits for the
// segment to come free, or ends).
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QString>

class QLocalServer;
class QObject;
class QWidget;

namespace InstanceActivation {

// The local socket's name for `key` and the current user.
ZEROVACORE_EXPORT QString serverName(const QString& key);

// Listens for requests of later starts and brings `window` to the front on each; the server
// belongs to `parent`. Null when the socket cannot be listened on (the start goes on without).
// Delete the server before the window goes so that later starts wait for the segment instead.
ZEROVACORE_EXPORT QLocalServer* listen(const QString& key, QWidget* window, QObject* parent);

// Asks the running instance to bring its window to the front; true when it answered that it
// did within `timeoutMs` (an instance still starting is tried again every 100 ms until then).
// Blocks the calling thread (no event loop needed).
ZEROVACORE_EXPORT bool requestRaise(const QString& key, int timeoutMs);

} // namespace InstanceActivation
