#include "BoundedReply.h"

#include <QMetaObject>
#include <QNetworkReply>
#include <QVariant>

#include <memory>

namespace BoundedReply {

namespace {

// What the network thread may hold unread for a reply.
constexpr qint64 kReadAheadBytes = 64 << 10;

const char kTooLargeProperty[] = "boundedReplyTooLarge";
const char kBodyProperty[] = "boundedReplyBody";

struct Body
{
    qint64 maxBytes = 0;
    QByteArray bytes;
};

std::shared_ptr<Body> bodyOf(const QNetworkReply* reply)
{
    return reply->property(kBodyProperty).value<std::shared_ptr<Body>>();
}

void refuse(QNetworkReply* reply)
{
    if (tooLarge(reply))
        return;
    reply->setProperty(kTooLargeProperty, true);
    reply->abort();
}

} // namespace

void limit(QNetworkReply* reply, qint64 maxBytes)
{
    auto body = std::make_shared<Body>();
    body->maxBytes = maxBytes;
    reply->setProperty(kBodyProperty, QVariant::fromValue(body));

    // The network thread takes the read buffer's size only once it runs the request. A request
    // without a body is handed to it at once, one with a body from the event loop: so the size
    // is given again from the event loop, after that hand-over and so before the thread can read
    // a reply, and once more when the request has been sent.
    const auto limitReadAhead = [reply] { reply->setReadBufferSize(kReadAheadBytes); };
    limitReadAhead();
    QMetaObject::invokeMethod(reply, limitReadAhead, Qt::QueuedConnection);
    QObject::connect(reply, &QNetworkReply::requestSent, reply, limitReadAhead);

    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes](qint64, qint64 total) {
        if (total > maxBytes)
            refuse(reply);
    });
    // Taking the body off frees the read buffer, so the network thread goes on reading.
    QObject::connect(reply, &QIODevice::readyRead, reply, [reply, body] {
        if (tooLarge(reply))
            return;
        const QByteArray chunk = reply->readAll();
        if (body->bytes.size() + chunk.size() > body->maxBytes) {
            body->bytes.clear();
            refuse(reply);
            return;
        }
        body->bytes += chunk;
    });
}

bool tooLarge(const QNetworkReply* reply)
{
    return reply->property(kTooLargeProperty).toBool();
}

QByteArray body(QNetworkReply* reply)
{
    const std::shared_ptr<Body> body = bodyOf(reply);
    if (!body)
        return reply->readAll();
    if (tooLarge(reply))
        return {};
    return (body->bytes + reply->readAll()).left(body->maxBytes);
}

} // namespace BoundedReply
