// BoundedReply: reading a reply whose body is small by contract (a JSON answer) within a bound.
//
// The network thread reads no further ahead than a small buffer, and the body is taken off as
// it comes. A body that passes the bound aborts the reply where it passes it, however fast the
// sender writes and however late the GUI thread gets to the data: what is held stays near the
// bound. An announced length past the bound is refused before any body is read.
//
// GUI thread (the thread that owns the reply).
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QByteArray>

class QNetworkReply;

namespace BoundedReply {

// Arms `reply` right after it was made (before control returns to the event loop).
ZEROVACORE_EXPORT void limit(QNetworkReply* reply, qint64 maxBytes);

// True when the reply was aborted because its body passed the bound.
ZEROVACORE_EXPORT bool tooLarge(const QNetworkReply* reply);

// The body that came, at most the bound; for a finished reply.
ZEROVACORE_EXPORT QByteArray body(QNetworkReply* reply);

} // namespace BoundedReply
