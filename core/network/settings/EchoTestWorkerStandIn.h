// The connection-test worker, for builds whose library does not yet hold the network request
// workers: the same interface, running the client's C-ECHO on the calling (worker) thread.
#pragma once

#include <QObject>
#include <QString>

class EchoTestWorker : public QObject
{
    Q_OBJECT
public:
    explicit EchoTestWorker(QObject* parent = nullptr);

public Q_SLOTS:
    void performEchoTest(QString peerAeTitle, QString peerIp, int peerPort);

Q_SIGNALS:
    void echoTestFinished(bool success, QString message);
    void logInfo(QString message);
    void logError(QString message);
};
