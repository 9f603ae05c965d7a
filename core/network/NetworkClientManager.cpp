#include "NetworkClientManager.h"

#include "ClientAssociation.h"
#include "NetworkEnvironment.h"

#include "foundation/GlobalConfig.h"
#include "foundation/LogManager.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/oflog/oflog.h>

#include <QFile>

namespace {

void log(LogManager::LogLevel level, const QString& message)
{
    LogManager::instance()->log(level, message, false);
}

} // namespace

NetworkClientManager* NetworkClientManager::instance()
{
    static NetworkClientManager* const client = new NetworkClientManager(nullptr);
    return client;
}

NetworkClientManager::NetworkClientManager(QObject* parent) : QObject(parent)
{
    NetworkEnvironment::prepare();
    OFLog::configure(OFLogger::INFO_LOG_LEVEL);
    dcmEnableAutomaticInputDataCorrection.set(OFTrue);
    dcmAcceptUnexpectedImplicitEncoding.set(OFTrue);
}

NetworkClientManager::~NetworkClientManager() = default;

bool NetworkClientManager::useCallbackProcessing() const
{
    return m_useCallbackProcessing;
}

void NetworkClientManager::setUseCallbackProcessing(bool use)
{
    m_useCallbackProcessing = use;
}

bool NetworkClientManager::testEchoConnection(const QString& peerAeTitle, const QString& peerIp, int peerPort)
{
    log(LogManager::Info, QStringLiteral("开始测试连接到 %1 (%2:%3)").arg(peerAeTitle, peerIp).arg(peerPort));
    const auto fail = [&](const QString& message) {
        log(LogManager::Error, message);
        Q_EMIT echoCompleted(false, message);
        return false;
    };

    ClientAssociation::Request request;
    request.callingAeTitle = QStringLiteral("ECHOSCU");
    request.calledAeTitle = peerAeTitle;
    request.peerHost = peerIp;
    request.peerPort = peerPort;
    request.localAddress = QStringLiteral("localhost:%1").arg(GlobalConfig::instance()->getStoragePort());
    request.abstractSyntax = UID_VerificationSOPClass;
    request.transferSyntaxes = {UID_LittleEndianImplicitTransferSyntax};
    request.acseTimeoutSeconds = kAcseTimeoutSeconds;

    ClientAssociation association;
    QString error;
    if (!association.open(request, &error))
        return fail(error);

    T_ASC_Association* assoc = association.association();
    const DIC_US messageId = assoc->nextMsgID++;
    log(LogManager::Info, QStringLiteral("Sending Echo Request (MsgID %1)").arg(messageId));
    DIC_US status = 0xFFFF;
    DcmDataset* statusDetail = nullptr;
    const OFCondition echoed =
        DIMSE_echoUser(assoc, messageId, DIMSE_NONBLOCKING, kEchoTimeoutSeconds, &status, &statusDetail);
    delete statusDetail;
    if (echoed.bad()) {
        association.abort();
        const QString message = QStringLiteral("Echo Failed: %1").arg(ClientAssociation::conditionText(echoed));
        return fail(message);
    }
    log(LogManager::Info, QStringLiteral("Received Echo Response (Status: %1)").arg(status));
    if (status != STATUS_Success)
        return fail(QStringLiteral("Echo Failed: status 0x%1").arg(status, 4, 16, QLatin1Char('0')));
    log(LogManager::Info, QStringLiteral("Received Echo Response (Success)"));
    Q_EMIT echoCompleted(true, QStringLiteral("连接测试成功"));
    return true;
}

EchoTestResult NetworkClientManager::performEchoTest(const QString& peerAeTitle, const QString& peerIp, int peerPort)
{
    const bool success = testEchoConnection(peerAeTitle, peerIp, peerPort);
    return EchoTestResult(success, success ? QStringLiteral("连接测试成功") : QStringLiteral("连接测试失败"));
}

void NetworkClientManager::onMoveCompleted(QString seriesUid)
{
    log(LogManager::Info, QStringLiteral("MOVE操作完成，序列UID: %1").arg(seriesUid));
}

void NetworkClientManager::onMoveError(QString /*error*/)
{
    log(LogManager::Error, QStringLiteral("MOVE操作错误"));
}

void NetworkClientManager::onMoveProgressUpdated(int processed, int total)
{
    Q_EMIT moveProgressUpdated(processed, total);
}

bool NetworkClientManager::isDicomFile(QString filePath)
{
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(filePath).constData(), EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect).bad())
        return false;
    DcmDataset* dataset = file.getDataset();
    OFString sopClass;
    return dataset && dataset->findAndGetOFString(DCM_SOPClassUID, sopClass).good() && !sopClass.empty();
}
