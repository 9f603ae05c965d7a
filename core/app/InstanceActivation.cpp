/*
 * Carries a one-line request and a one-line answer over a local socket. requestRaise() blocks its
 * thread while it connects, writes and reads, whereas the handlers set up by listen() run from the
 * event loop of the server's thread. Both ends build the socket name with serverName(), so they
 * meet when given the same key under the same user id. The lines are compared whole, newline
 * included, so a cut-off line counts as no match.
 */
#include "InstanceActivation.h"

#include "foundation/LogManager.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <unistd.h>

namespace {

const QByteArray kRequest = "raise\n";
const QByteArray kRaised = "raised\n";
const QByteArray kNoWindow = "no-window\n";

void bringToFront(QWidget* window)
{
    // Clears just the minimised bit, so a window that was maximised comes back maximised.
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    if (!window->isVisible())
        window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

namespace InstanceActivation {

QString serverName(const QString& key)
{
    return QStringLiteral("%1-activation-%2").arg(key).arg(::getuid());
}

QLocalServer* listen(const QString& key, QWidget* window, QObject* parent)
{
    const QString name = serverName(key);
    auto* server = new QLocalServer(parent);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // Whoever listened before us held the segment we hold now and is gone (killed): its
    // socket file is left over.
    QLocalServer::removeServer(name);
    if (!server->listen(name)) {
        LogManager::instance()->log(LogManager::Warning,
                                    QStringLiteral("单实例激活通道无法监听 (%1): %2").arg(name, server->errorString()));
        delete server;
        return nullptr;
    }
    // Turns null when the window is destroyed, so a request that arrives afterwards is answered
    // with kNoWindow instead of reaching a dead pointer.
    QPointer<QWidget> target(window);
    QObject::connect(server, &QLocalServer::newConnection, server, [server, target] {
        // Several connections may be waiting by the time the signal is handled, so the queue is
        // drained.
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, target] {
                // The request may arrive in pieces; without a full line the handler waits for the
                // next readyRead.
                if (!socket->canReadLine())
                    return;
                if (socket->readLine(64) != kRequest) {
                    socket->disconnectFromServer();
                    return;
                }
                if (!target) {
                    socket->write(kNoWindow);
                } else {
                    bringToFront(target);
                    LogManager::instance()->log(LogManager::Info, QStringLiteral("程序再次启动：已将正在运行的主窗口置于前台"));
                    socket->write(kRaised);
                }
                socket->flush();
                socket->disconnectFromServer();
            });
        }
    });
    return server;
}

bool requestRaise(const QString& key, int timeoutMs)
{
    // QDeadlineTimer takes -1 as "never expires", so negative values are raised to 0.
    const QDeadlineTimer deadline(qMax(0, timeoutMs));
    QLocalSocket socket;
    // An instance that holds the segment but is still starting listens a moment later.
    for (;;) {
        socket.connectToServer(serverName(key));
        if (socket.waitForConnected(int(deadline.remainingTime())))
            break;
        socket.abort();
        if (deadline.hasExpired())
            return false;
        // With 30 ms left this sleeps 30 ms, not 100, and the loop then makes one last attempt.
        QThread::msleep(quint64(qMin<qint64>(100, deadline.remainingTime())));
    }
    socket.write(kRequest);
    if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
        return false;
    QByteArray answer;
    // Stops at the newline, at 64 bytes, at the deadline or when the connection closes; a partial
    // answer then fails the comparison below.
    while (!answer.endsWith('\n') && answer.size() < 64) {
        if (!socket.bytesAvailable() && !socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
        answer += socket.readAll();
    }
    return answer == kRaised;
}

} // namespace InstanceActivation
