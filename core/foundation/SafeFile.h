// SafeFile: opening files that users copy in from elsewhere (presets, pictures, side files,
// models) without ever blocking on them or reading something other than a plain file.
//
// A path may name a FIFO, a device or a folder, or be a link that leads out of the folder the
// reader owns; opening a FIFO for reading blocks until a writer appears. These helpers open
// without blocking, check on the opened descriptor that it is a regular file of at most the
// given size, and only then hand it to the caller.
#pragma once

#include "ZerovaCoreExport.h"

#include <QString>

class QByteArray;
class QFile;

namespace SafeFile {

// Opens `path` read-only into `file` when it is a regular file (links followed) of at most
// `maxBytes` bytes. Never blocks on a FIFO or device. On refusal `why` (when given) says why
// in a short English phrase ("not a regular file", "larger than N bytes", the system's error).
ZEROVACORE_EXPORT bool openRegularFile(QFile& file, const QString& path, qint64 maxBytes, QString* why = nullptr,
                                       bool text = false);

// The whole of `path` into `bytes` when it is a regular file (links followed) of at most
// `maxBytes` bytes (0 or more), opened as openRegularFile does; false with `why` otherwise.
ZEROVACORE_EXPORT bool readRegularFile(const QString& path, qint64 maxBytes, QByteArray& bytes,
                                       QString* why = nullptr);

// True when `path` is a regular file (links followed) of at most `maxBytes` bytes; checked
// without opening it for reading (a FIFO is never opened).
ZEROVACORE_EXPORT bool isRegularFile(const QString& path, qint64 maxBytes, QString* why = nullptr);

// True when `path`, with every link resolved, lies inside `folder` (also resolved).
ZEROVACORE_EXPORT bool liesInside(const QString& path, const QString& folder);

// The memory the system can still hand out without swapping (MemAvailable), in bytes.
ZEROVACORE_EXPORT qint64 availableMemory();

} // namespace SafeFile
