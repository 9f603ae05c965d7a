#include "NetworkRequestWorkers.h"

#include "ClientAssociation.h"
#include "ClientCall.h"
#include "DataTransferManager.h"
#include "NetworkClientManager.h"
#include "NetworkResults.h"

#include "foundation/PeerConfig.h"

#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/ofstd/ofstd.h>

#include <QCoreApplication>
#include <QVariant>

namespace {

void registerTypes()
{
    qRegisterMetaType<DataTransferManager*>("DataTransferManager*");
    qRegisterMetaType<PeerConfig>("PeerConfig");
    qRegisterMetaType<NetworkQueryRecords>("QList<QMap<QString,QString>>");
}

} // namespace

// ---- connection test ----

EchoTestWorker::EchoTestWorker(QObject* parent) : QObject(parent)
{
    registerTypes();
}

void EchoTestWorker::performEchoTest(QString peerAeTitle, QString peerIp, int peerPort)
{
    Q_EMIT logInfo(QStringLiteral("开始测试连接到 %1 (%2:%3)").arg(peerAeTitle, peerIp).arg(peerPort));
    const auto fail = [&](const QString& message) {
        Q_EMIT logError(message);
        Q_EMIT echoTestFinished(false, message);
    };
    ClientAssociation::Request request;
    request.callingAeTitle = QStringLiteral("ECHOSCU");
    request.calledAeTitle = peerAeTitle;
    request.peerHost = peerIp;
    request.peerPort = peerPort;
    request.localAddress = QString::fromLocal8Bit(OFStandard::getHostName().c_str());
    request.abstractSyntax = UID_VerificationSOPClass;
    request.transferSyntaxes = {UID_LittleEndianImplicitTransferSyntax};
    request.acseTimeoutSeconds = NetworkClientManager::kAcseTimeoutSeconds;
    ClientCall call(this, NetworkClientManager::kQueryDeadlineSeconds);
    request.call = &call;
    ClientAssociation association;
    QString error;
    if (!association.open(request, &error))
        return fail(error);

    T_ASC_Association* assoc = association.association();
    const DIC_US messageId = assoc->nextMsgID++;
    Q_EMIT logInfo(QStringLiteral("Sending Echo Request (MsgID %1)").arg(messageId));
    DIC_US status = 0xFFFF;
    DcmDataset* statusDetail = nullptr;
    const OFCondition echoed = DIMSE_echoUser(assoc, messageId, DIMSE_NONBLOCKING,
                                              NetworkClientManager::kEchoTimeoutSeconds, &status, &statusDetail);
    delete statusDetail;
    if (echoed.bad()) {
        association.abort();
        const QString message = QStringLiteral("Echo Failed: %1").arg(ClientAssociation::conditionText(echoed));
        Q_EMIT logError(message);
        Q_EMIT echoTestFinished(false, message);
        return;
    }
    Q_EMIT logInfo(QStringLiteral("Received Echo Response (Status: %1)").arg(status));
    // Only status success counts as a working connection.
    if (status != STATUS_Success)
        return fail(QStringLiteral("Echo Failed: status 0x%1").arg(status, 4, 16, QLatin1Char('0')));
    Q_EMIT logInfo(QStringLiteral("Received Echo Response (Success)"));
    Q_EMIT echoTestFinished(true, QStringLiteral("连接测试成功"));
}

// ---- study query ----

QueryStudiesWorker::QueryStudiesWorker(QObject* parent) : QObject(parent)
{
    registerTypes();
}

void QueryStudiesWorker::performQueryStudies(QString peerAeTitle, QString peerIp, int peerPort)
{
    performQueryStudiesWithFilters(peerAeTitle, peerIp, peerPort, QString(), QString());
}

void QueryStudiesWorker::performQueryStudiesWithFilters(QString peerAeTitle, QString peerIp, int peerPort,
                                                        QString modality, QString dateRange)
{
    QObject* application = QCoreApplication::instance();
    auto* manager = application ? application->property("dataTransferManager").value<DataTransferManager*>() : nullptr;
    NetworkClientManager* client = manager ? manager->networkClientManager() : nullptr;
    if (!client) {
        Q_EMIT queryStudiesFinished(false, {}, QStringLiteral("无法获取网络管理器"));
        return;
    }
    QueryStudiesResult result = client->performQueryStudies(peerAeTitle, peerIp, peerPort, modality, dateRange);
    Q_EMIT queryStudiesFinished(result.success, result.studies, result.message);
}

// ---- series query ----

SeriesQueryWorker::SeriesQueryWorker(QObject* parent) : QObject(parent), m_client(new NetworkClientManager(nullptr))
{
    registerTypes();
}

SeriesQueryWorker::~SeriesQueryWorker() = default;

void SeriesQueryWorker::querySeries(QString peerAeTitle, QString peerIp, int peerPort, QString studyInstanceUID)
{
    QString failure;
    const NetworkQueryRecords records =
        m_client->performQuerySeries(peerAeTitle, peerIp, peerPort, studyInstanceUID, &failure);
    if (!failure.isEmpty()) {
        Q_EMIT queryFinished(false, {}, failure);
        return;
    }
    Q_EMIT queryFinished(true, records,
                         records.isEmpty() ? QStringLiteral("未找到序列数据") : QStringLiteral("序列查询成功"));
}

// ---- retrievals ----

MoveSeriesWorker::MoveSeriesWorker(const QString& peerAeTitle, const QString& peerIp, int peerPort,
                                   const QString& seriesUid, const QString& studyUid, const QString& localAeTitle,
                                   QObject* parent)
    : QObject(parent), m_peerAeTitle(peerAeTitle), m_peerIp(peerIp), m_peerPort(peerPort), m_seriesUid(seriesUid),
      m_studyUid(studyUid), m_localAeTitle(localAeTitle)
{
    registerTypes();
}

void MoveSeriesWorker::startMove()
{
    NetworkClientManager* client = NetworkClientManager::instance();
    connect(client, &NetworkClientManager::moveProgressUpdated, this, &MoveSeriesWorker::moveProgressUpdated,
            Qt::UniqueConnection);
    const bool ok = client->moveSeries(m_peerAeTitle, m_peerIp, m_peerPort, m_seriesUid, m_studyUid, m_localAeTitle);
    Q_EMIT moveFinished(ok, m_seriesUid, ok ? QStringLiteral("序列拉取成功") : QStringLiteral("序列拉取失败"));
    deleteLater();
}

GetSeriesWorker::GetSeriesWorker(const QString& peerAeTitle, const QString& peerIp, int peerPort,
                                 const QString& seriesUid, const QString& studyUid, QObject* parent)
    : QObject(parent), m_peerAeTitle(peerAeTitle), m_peerIp(peerIp), m_peerPort(peerPort), m_seriesUid(seriesUid),
      m_studyUid(studyUid)
{
    registerTypes();
}

void GetSeriesWorker::startGet()
{
    NetworkClientManager* client = NetworkClientManager::instance();
    connect(client, &NetworkClientManager::getProgressUpdated, this, &GetSeriesWorker::getProgressUpdated,
            Qt::UniqueConnection);
    const bool ok = client->getSeries(m_peerAeTitle, m_peerIp, m_peerPort, m_seriesUid, m_studyUid);
    Q_EMIT getFinished(ok, m_seriesUid, ok ? QStringLiteral("序列获取成功") : QStringLiteral("序列获取失败"));
    deleteLater();
}
