#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <QThread>

#include <functional>

namespace zerova::bench {

// A port on 127.0.0.1 that nothing listens on right now.
inline int freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Polls `condition`, handling events meanwhile, until it holds or `timeoutMs` pass.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return true;
}

// True once a peer started by a benchmark answers a C-ECHO (echoscu) on 127.0.0.1:`port`.
inline bool echoes(const QString& aeTitle, int port)
{
    return waitUntil(
        [&] {
            QProcess echo;
            echo.start(QStringLiteral("echoscu"),
                       {QStringLiteral("-aec"), aeTitle, QStringLiteral("127.0.0.1"), QString::number(port)});
            return echo.waitForFinished(5000) && echo.exitCode() == 0;
        },
        20000);
}

} // namespace zerova::bench
