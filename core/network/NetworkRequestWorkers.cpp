/*
 * Runs the blocking DICOM client calls inside worker slots and turns each outcome into one
 * finished signal, so the slots can be started on threads other than the receiver's. The test and
 * the two queries get their parameters as slot arguments, while the retrievals carry theirs from
 * construction. Both retrievals go through runOnThisThread, which listens to the shared client for
 * the length of one call and keeps what is reported on the calling thread. Failures travel as a
 * false flag with a text, and an empty query result still counts as success.
 */
#include "NetworkRequestWorkers.h"

#include "DataTransferManager.h"
#include "NetworkClientManager.h"
#include "NetworkResults.h"

#include "foundation/PeerConfig.h"

#include <dcmtk/ofstd/ofstd.h>

#include <QCoreApplication>
#include <QThread>
#include <QVariant>

#include <functional>

namespace {

// A queued signal copies its arguments through Qt's meta-type system, which finds types by name,
// so a worker's results could not cross threads without this. The list is registered under its
// written-out form because the signals declare it that way and not by the alias. Registering again
// is harmless, so each constructor simply calls it.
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
    // The worker's test calls from the computer's host name, without port, and reports its
    // lines as signals instead of the application log.
    const EchoTestResult result = NetworkClientManager::runEcho(
        peerAeTitle, peerIp, peerPort, QString::fromLocal8Bit(OFStandard::getHostName().c_str()), this,
        [this](bool error, const QString& line) {
            // Called by the client during runEcho, so the log signals leave before
            // echoTestFinished does.
            if (error)
                Q_EMIT logError(line);
            else
                Q_EMIT logInfo(line);
        });
    Q_EMIT echoTestFinished(result.success, result.message);
}

// ---- study query ----

QueryStudiesWorker::QueryStudiesWorker(QObject* parent) : QObject(parent)
{
    registerTypes();
}

void QueryStudiesWorker::performQueryStudies(QString peerAeTitle, QString peerIp, int peerPort)
{
    // Null strings stand for "no filter" on modality and date range, so both slots share one path
    // and one finished signal.
    performQueryStudiesWithFilters(peerAeTitle, peerIp, peerPort, QString(), QString());
}

void QueryStudiesWorker::performQueryStudiesWithFilters(QString peerAeTitle, QString peerIp, int peerPort,
                                                        QString modality, QString dateRange)
{
    // The client is reached through a property of the application object. No application, an unset
    // property or one holding another type all give a null pointer here, and the request then
    // finishes as failed instead of dereferencing it.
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

// Defined here because the header only forward-declares NetworkClientManager, and unique_ptr needs
// the complete type to delete it.
SeriesQueryWorker::~SeriesQueryWorker() = default;

void SeriesQueryWorker::querySeries(QString peerAeTitle, QString peerIp, int peerPort, QString studyInstanceUID)
{
    QString failure;
    const NetworkQueryRecords records =
        m_client->performQuerySeries(peerAeTitle, peerIp, peerPort, studyInstanceUID, &failure);
    // The failure text, not the record count, decides the outcome. No records with an empty text
    // is a successful query that found nothing, and receivers get true with an empty list.
    if (!failure.isEmpty()) {
        Q_EMIT queryFinished(false, {}, failure);
        return;
    }
    Q_EMIT queryFinished(true, records,
                         records.isEmpty() ? QStringLiteral("未找到序列数据") : QStringLiteral("序列查询成功"));
}

// ---- retrievals ----

namespace {

// What one client call left behind. The error text can be set even when ok is true; the callers
// look at it only when ok is false.
struct Retrieval
{
    bool ok = false;
    QString error; // the client's reason of a failure
};

// Runs one retrieval on the process-wide client. Other retrievals may run on it at the same
// time, each on a thread of its own: only what the client reports on this thread (progress,
// failure) belongs to this one.
Retrieval runOnThisThread(QObject* context, void (NetworkClientManager::*progressSignal)(int, int),
                          void (NetworkClientManager::*errorSignal)(QString),
                          const std::function<void(int, int)>& progress,
                          const std::function<bool(NetworkClientManager*)>& run)
{
    NetworkClientManager* client = NetworkClientManager::instance();
    Retrieval outcome;
    // Remembered before the call as the mark of this retrieval, since the client's signals carry
    // nothing that tells concurrent retrievals apart.
    const QThread* own = QThread::currentThread();
    // The direct connection makes the lambda run on whichever thread emits, which is what the
    // thread comparison depends on. A queued one would run on the context's thread and wait for
    // its event loop, which is blocked by the call below.
    const QMetaObject::Connection progressed = QObject::connect(
        client, progressSignal, context,
        [&progress, own](int processed, int total) {
            // With retrievals on threads A and B, a progress report emitted on B reaches the
            // lambdas of both. A's lambda sees B as the current thread and drops it, while B's
            // passes it on.
            if (QThread::currentThread() == own)
                progress(processed, total);
        },
        Qt::DirectConnection);
    // If the client reports several errors during the call, the last one stays as the reason.
    const QMetaObject::Connection failed = QObject::connect(
        client, errorSignal, context,
        [&outcome, own](const QString& message) {
            if (QThread::currentThread() == own)
                outcome.error = message;
        },
        Qt::DirectConnection);
    outcome.ok = run(client);
    // Both lambdas refer to this call's locals and parameters, so the connections must end before
    // the function returns. Left connected, they would also pile up on the process-wide client
    // with each retrieval.
    QObject::disconnect(progressed);
    QObject::disconnect(failed);
    return outcome;
}

} // namespace


// The request is copied into members because startMove takes no arguments and can therefore be
// connected directly to a thread's started signal.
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
    const Retrieval outcome = runOnThisThread(
        this, &NetworkClientManager::moveProgressUpdated, &NetworkClientManager::moveError,
        [this](int processed, int total) { Q_EMIT moveProgressUpdated(processed, total); },
        [this](NetworkClientManager* client) {
            return client->moveSeries(m_peerAeTitle, m_peerIp, m_peerPort, m_seriesUid, m_studyUid, m_localAeTitle);
        });
    // A failure without a reported reason gets a general text, so the message is not empty in any
    // of the three cases.
    Q_EMIT moveFinished(outcome.ok, m_seriesUid,
                        outcome.ok ? QStringLiteral("序列拉取成功")
                                   : (outcome.error.isEmpty() ? QStringLiteral("序列拉取失败") : outcome.error));
}

GetSeriesWorker::GetSeriesWorker(const QString& peerAeTitle, const QString& peerIp, int peerPort,
                                 const QString& seriesUid, const QString& studyUid, QObject* parent)
    : QObject(parent), m_peerAeTitle(peerAeTitle), m_peerIp(peerIp), m_peerPort(peerPort), m_seriesUid(seriesUid),
      m_studyUid(studyUid)
{
    registerTypes();
}

// Same course as startMove, but without a local AE title: a C-GET returns the instances on its own
// association, whereas a C-MOVE has to name the destination they are sent to.
void GetSeriesWorker::startGet()
{
    const Retrieval outcome = runOnThisThread(
        this, &NetworkClientManager::getProgressUpdated, &NetworkClientManager::getError,
        [this](int processed, int total) { Q_EMIT getProgressUpdated(processed, total); },
        [this](NetworkClientManager* client) {
            return client->getSeries(m_peerAeTitle, m_peerIp, m_peerPort, m_seriesUid, m_studyUid);
        });
    Q_EMIT getFinished(outcome.ok, m_seriesUid,
                       outcome.ok ? QStringLiteral("序列获取成功")
                                  : (outcome.error.isEmpty() ? QStringLiteral("序列获取失败") : outcome.error));
}
