/*
 * Runs one connection test, blocking until the client returns; echoTestFinished is emitted last,
 * on success and failure alike, and a failed test's message goes to logError first.
 */
#include "EchoTestWorkerStandIn.h"

#include "network/NetworkClientManager.h"

EchoTestWorker::EchoTestWorker(QObject* parent) : QObject(parent) {}

void EchoTestWorker::performEchoTest(QString peerAeTitle, QString peerIp, int peerPort)
{
    Q_EMIT logInfo(QStringLiteral("开始测试连接到 %1 (%2:%3)").arg(peerAeTitle, peerIp).arg(peerPort));
    NetworkClientManager client;
    const EchoTestResult result = client.performEchoTest(peerAeTitle, peerIp, peerPort);
    if (!result.success)
        Q_EMIT logError(result.message);
    Q_EMIT echoTestFinished(result.success, result.message);
}
