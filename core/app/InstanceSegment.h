// InstanceSegment: the one-byte shared-memory segment that keeps a program to one running
// instance per machine, shared by the viewer and the workstation.
//
// On Unix a segment outlives a process that was killed (its attach count drops to 0 but the
// segment stays): acquire() first attaches to and detaches from an existing segment, and the
// last detach of a segment whose holder is gone removes it, while a running holder keeps it.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QString>

class QSharedMemory;

namespace InstanceSegment {

// Removes a segment under `key` whose holder is gone; leaves a held one alone.
ZEROVACORE_EXPORT void clearAbandoned(const QString& key);

// The segment under `key`, now held by this process (the caller owns the object), or null when
// a live process holds it. A segment that can neither be created nor attached is tried once
// more with a fresh object.
ZEROVACORE_EXPORT QSharedMemory* acquire(const QString& key);

// Gives the segment up and deletes the object; clears the pointer. Nothing for null.
ZEROVACORE_EXPORT void release(QSharedMemory*& segment);

// True as soon as no process holds the segment under `key` (polled every 100 ms, the calling
// thread sleeping in between); false when `timeoutMs` passed first (at once for 0 or less).
ZEROVACORE_EXPORT bool waitUntilFree(const QString& key, int timeoutMs);

} // namespace InstanceSegment
