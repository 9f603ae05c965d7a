#include "DicomScpService.h"

#include "NetworkEnvironment.h"
#include "StorageScpAssociation.h"

#include "foundation/GlobalConfig.h"
#include "NetworkLog.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/cond.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmnet/dulstruc.h>
#include <dcmtk/ofstd/ofstd.h>

#include <QElapsedTimer>
#include <QStringList>
#include <QMutexLocker>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <utility>
#include <vector>

namespace {

void log(LogManager::LogLevel level, const QString& message)
{
    networklog::write(level, message, true); // the storage server's lines reach the user
}

using networklog::conditionText;

// Transfer syntaxes we accept, most preferred first: the uncompressed ones, then the
// compressed ones the viewer decodes. Instances are stored in the syntax they arrive in.
const char* const kAcceptedTransferSyntaxes[] = {
    UID_LittleEndianExplicitTransferSyntax,
    UID_LittleEndianImplicitTransferSyntax,
    UID_JPEGProcess14SV1TransferSyntax,
    UID_JPEGProcess14TransferSyntax,
    UID_JPEGProcess1TransferSyntax,
    UID_JPEGProcess2_4TransferSyntax,
    UID_JPEGLSLosslessTransferSyntax,
    UID_JPEGLSLossyTransferSyntax,
    UID_RLELosslessTransferSyntax,
    UID_JPEG2000LosslessOnlyTransferSyntax,
    UID_JPEG2000TransferSyntax,
};

// Our first transfer syntax that the context proposes; null when none.
const char* chooseTransferSyntax(const T_ASC_PresentationContext& context)
{
    for (const char* ours : kAcceptedTransferSyntaxes) {
        for (int i = 0; i < context.transferSyntaxCount; ++i) {
            if (strcmp(context.proposedTransferSyntaxes[i], ours) == 0)
                return ours;
        }
    }
    return nullptr;
}

// The largest PDU we take.
constexpr long kMaxReceivePdu = 16384;
// Connections whose association requests are read at the same time, each on a thread of its
// own, so connections that send nothing hold up no one else.
constexpr int kMaxRequestReaders = 128;
// Seconds a new connection has to send its association request.
constexpr int kAssociationRequestTimeout = 3;

// Whether `received` says only that the connection a request reader was started for had been
// taken by another reader (readers woken by one connection race for it): the accept found no
// connection waiting. DCMTK words it with the system's text for the error, as built here.
bool takenByAnotherReader(const OFCondition& received)
{
    if (received.module() != OFM_dcmnet || received.code() != DULC_TCPINITERROR || !received.text())
        return false;
    char text[256];
    const OFString expected = OFString("TCP Initialization Error: ") +
                              OFStandard::strerror(EAGAIN, text, sizeof(text)) + ", accept failed";
    return std::strncmp(received.text(), expected.c_str(), expected.size()) == 0;
}

// The abstract syntaxes this node serves: verification and every storage SOP class.
bool servedAbstractSyntax(const char* uid)
{
    return strcmp(uid, UID_VerificationSOPClass) == 0 || dcmIsaStorageSOPClassUID(uid, ESSC_All);
}

// The listening socket of a DCMTK network.
DcmNativeSocketType listeningSocket(T_ASC_Network* network)
{
    if (!network || !network->network)
        return DCMNET_INVALID_SOCKET;
    return static_cast<PRIVATE_NETWORKKEY*>(network->network)->networkSpecific.TCP.listenSocket;
}

using networklog::peerText;

std::atomic<quint64> g_receivedBytes{0};

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}

} // namespace

DicomScpService::DicomScpService(QObject* parent)
    : QObject(parent), m_aeTitle(QString::fromLatin1(DicomConstants::DEFAULT_STORAGE_AE_TITLE))
{
    initializeDcmtk();
}

DicomScpService::~DicomScpService()
{
    if (m_running.load()) {
        m_stopFlag.store(true);
        m_running.store(false);
        Q_EMIT serviceStopped();
        log(LogManager::Info, QStringLiteral("DICOM SCP服务停止请求已发送"));
    }
    // Only reached after run() has returned (the storage thread deletes the service then), so
    // every association thread has already been joined.
    m_associations.clear();
}

void DicomScpService::initializeDcmtk()
{
    NetworkEnvironment::prepare();
}

bool DicomScpService::startService(int port)
{
    if (m_running.load()) {
        LogManager::instance()->log(LogManager::Warning, QStringLiteral("DICOM SCP服务已在运行中"), true);
        return true;
    }
    if (m_abandoned.load())
        return true;
    m_port = port;
    m_aeTitle = GlobalConfig::instance()->getLocalAETitle();
    m_stopFlag.store(false);
    run();
    return true;
}

void DicomScpService::stopService()
{
    if (!m_running.exchange(false))
        return;
    m_stopFlag.store(true);
    Q_EMIT serviceStopped();
    log(LogManager::Info, QStringLiteral("DICOM SCP服务停止请求已发送"));
}

void DicomScpService::abandon()
{
    m_abandoned.store(true);
}

bool DicomScpService::isRunning() const { return m_running.load(); }
int DicomScpService::port() const { return m_port; }
void DicomScpService::setPort(int port) { m_port = port; }
QString DicomScpService::aeTitle() const { return m_aeTitle; }
void DicomScpService::setAeTitle(const QString& aeTitle) { m_aeTitle = aeTitle; }
int DicomScpService::idleTimeout() const { return m_idleTimeout.load(); }
void DicomScpService::setIdleTimeout(int seconds) { m_idleTimeout.store(qMax(1, seconds)); }
int DicomScpService::seriesCompletionDelay() const { return m_seriesCompletionDelay.load(); }
void DicomScpService::setSeriesCompletionDelay(int seconds) { m_seriesCompletionDelay.store(qMax(0, seconds)); }
int DicomScpService::maxAssociations() const { return m_maxAssociations.load(); }
void DicomScpService::setMaxAssociations(int count) { m_maxAssociations.store(qBound(1, count, 1000)); }
int DicomScpService::maxAssociationsPerPeer() const
{
    return qMin(m_maxAssociationsPerPeer.load(), m_maxAssociations.load());
}
void DicomScpService::setMaxAssociationsPerPeer(int count) { m_maxAssociationsPerPeer.store(qBound(1, count, 1000)); }

quint64 DicomScpService::receivedBytes()
{
    return g_receivedBytes.load();
}

void DicomScpService::noteReceivedBytes(quint64 count)
{
    g_receivedBytes.fetch_add(count);
}

int DicomScpService::getConnectionCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_connectionCount;
}

int DicomScpService::getReceivedCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_receivedCount;
}

QString DicomScpService::getLastErrorMessage() const
{
    QMutexLocker lock(&m_mutex);
    return m_lastError;
}

void DicomScpService::setListeningObserver(std::function<void(bool)> observer)
{
    m_listeningObserver = std::move(observer);
}

void DicomScpService::failListening(const QString& error)
{
    {
        QMutexLocker lock(&m_mutex);
        m_lastError = error;
    }
    log(LogManager::Error, error);
    Q_EMIT serviceError(error);
}

void DicomScpService::releaseSlot(const QString& peer)
{
    QMutexLocker lock(&m_mutex);
    --m_connectionCount;
    auto it = m_peerConnections.find(peer);
    if (it != m_peerConnections.end() && --it.value() <= 0)
        m_peerConnections.erase(it);
}

void DicomScpService::noteStored(const QString& filePath, const QString& studyUid, const QString& seriesUid)
{
    bool newSeries = false;
    {
        QMutexLocker lock(&m_mutex);
        ++m_receivedCount;
        newSeries = !m_seriesActivity.contains(seriesUid);
        m_seriesActivity.insert(seriesUid, QDateTime::currentDateTimeUtc());
        m_seriesFiles[seriesUid].append(filePath);
    }
    if (newSeries)
        Q_EMIT seriesStarted(seriesUid, studyUid);
}

void DicomScpService::onSeriesCheckTimer()
{
    QStringList completed;
    {
        QMutexLocker lock(&m_mutex);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const int delay = m_seriesCompletionDelay.load();
        for (auto it = m_seriesActivity.begin(); it != m_seriesActivity.end();) {
            if (it.value().msecsTo(now) >= qint64(delay) * 1000) {
                completed.append(it.key());
                m_seriesFiles.remove(it.key());
                it = m_seriesActivity.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const QString& series : completed)
        Q_EMIT seriesCompleted(series);
}

void DicomScpService::run()
{
    m_running.store(true);
    Q_EMIT serviceStarted();
    log(LogManager::Info, QStringLiteral("DICOM SCP服务已启动，监听端口: %1").arg(m_port));

    // The ACSE timeout bounds how long a connection may take to send its association request:
    // a connection that sends nothing is dropped after it.
    const OFCondition opened = ASC_initializeNetwork(NET_ACCEPTOR, m_port, kAssociationRequestTimeout, &m_network);
    if (opened.bad()) {
        m_network = nullptr;
        failListening(QStringLiteral("初始化网络失败: %1").arg(conditionText(opened)));
        m_running.store(false);
        if (m_listeningObserver)
            m_listeningObserver(false);
        return;
    }
    if (m_listeningObserver)
        m_listeningObserver(true);

    // Each new connection gets a thread of its own that takes it and reads its association
    // request. The socket does not block, so a thread that finds the connection already taken
    // by another just ends.
    const DcmNativeSocketType socket = listeningSocket(m_network);
    if (socket != DCMNET_INVALID_SOCKET)
        ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
    QElapsedTimer seriesCheck;
    seriesCheck.start();
    while (!stopRequested()) {
        {
            QMutexLocker lock(&m_associationMutex);
            reapAssociations(false);
        }
        if (seriesCheck.elapsed() >= 1000) {
            onSeriesCheckTimer();
            seriesCheck.restart();
        }
        pollfd waiting = {socket, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, 100);
        if (ready < 0 && errno != EINTR) {
            failListening(QStringLiteral("接收关联失败: %1").arg(systemErrorText(errno)));
            break;
        }
        if (ready <= 0 || !(waiting.revents & POLLIN))
            continue;
        if (m_requestReaders.load() >= kMaxRequestReaders) {
            QThread::msleep(10);
            continue;
        }
        m_requestReaders.fetch_add(1);
        std::thread([this] {
            acceptConnection();
            m_requestReaders.fetch_sub(1);
        }).detach();
        // Give the new thread the moment it needs to take the connection off the queue.
        for (int i = 0; i < 20 && !stopRequested(); ++i) {
            pollfd again = {socket, POLLIN, 0};
            if (::poll(&again, 1, 1) <= 0)
                break;
        }
    }
    // Readers still waiting for a request end within its time-out.
    QElapsedTimer readers;
    readers.start();
    while (m_requestReaders.load() > 0 && readers.elapsed() < (kAssociationRequestTimeout + 2) * 1000)
        QThread::msleep(10);

    m_stopFlag.store(true); // also when the endpoint failed: open associations end with it
    endOpenAssociations();
    if (m_network)
        ASC_dropNetwork(&m_network);
    m_network = nullptr;
    onSeriesCheckTimer();
    m_running.store(false);
    log(LogManager::Info, QStringLiteral("DICOM SCP服务 run() 循环已退出"));
}

void DicomScpService::acceptConnection()
{
    // Only a connection waiting now is taken (the loop starts a reader for each one it sees):
    // a reader that found it taken by another ends at once instead of waiting for the next
    // connection, which held the service's stop for the whole time-out. The request itself has
    // the network's time-out to come.
    T_ASC_Association* association = nullptr;
    const OFCondition received = ASC_receiveAssociation(m_network, &association, kMaxReceivePdu, nullptr,
                                                        nullptr, OFFalse, DUL_NOBLOCK, 0);
    if (received.good()) {
        if (stopRequested()) {
            ASC_dropAssociation(association);
            ASC_destroyAssociation(&association);
            return;
        }
        acceptAssociation(association);
        return;
    }
    // Taken by another thread, or a connection that sent no (or a broken) request: only this
    // attempt ends.
    if (association) {
        if (received != DUL_NOASSOCIATIONREQUEST && !takenByAnotherReader(received))
            log(LogManager::Error, QStringLiteral("接收关联失败: %1").arg(conditionText(received)));
        ASC_dropAssociation(association);
        ASC_destroyAssociation(&association);
    }
}

void DicomScpService::acceptAssociation(T_ASC_Association* association)
{
    // Counted against the caps by the address the connection comes from, whatever the request
    // claims (all connections whose address cannot be told count as one peer).
    QString peer = StorageScpAssociation::remoteAddressOf(association);
    if (peer.isEmpty())
        peer = QStringLiteral("unknown");
    int open = 0;
    int openOfPeer = 0;
    {
        QMutexLocker lock(&m_mutex);
        open = ++m_connectionCount;
        openOfPeer = ++m_peerConnections[peer];
    }
    QString peerAeTitle = QStringLiteral("Unknown");
    QString peerAddress = QStringLiteral("Unknown");
    QString calledAeTitle;
    if (association->params) {
        // What a peer sends is logged with its control bytes escaped.
        peerAeTitle = peerText(association->params->DULparams.callingAPTitle);
        peerAddress = peerText(association->params->DULparams.callingPresentationAddress);
        calledAeTitle = peerText(association->params->DULparams.calledAPTitle).trimmed();
    }
    Q_EMIT associationStarted(peerAeTitle, peerAddress);
    log(LogManager::Info, QStringLiteral("关联建立: %1 (%2)").arg(peerAeTitle, peerAddress));

    const auto discard = [&] {
        ASC_dropAssociation(association);
        ASC_destroyAssociation(&association);
        releaseSlot(peer);
    };
    const auto refuseForNow = [&](const QString& message) {
        log(LogManager::Warning, message);
        T_ASC_RejectParameters reject = {ASC_RESULT_REJECTEDTRANSIENT, ASC_SOURCE_SERVICEPROVIDER_PRESENTATION_RELATED,
                                         ASC_REASON_SP_PRES_LOCALLIMITEXCEEDED};
        ASC_rejectAssociation(association, &reject);
        discard();
    };

    if (calledAeTitle != m_aeTitle.trimmed()) {
        log(LogManager::Error, QStringLiteral("拒绝关联: 被叫AE标题 %1 不是本机的 %2 (主叫 %3, %4)")
                                   .arg(calledAeTitle, m_aeTitle, peerAeTitle, peerAddress));
        T_ASC_RejectParameters reject = {ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER,
                                         ASC_REASON_SU_CALLEDAETITLENOTRECOGNIZED};
        ASC_rejectAssociation(association, &reject);
        discard();
        return;
    }
    // Beyond a cap the new association takes the place of one that waits for nothing: the
    // peer's own beyond its cap, anyone's beyond the total.
    if (openOfPeer > maxAssociationsPerPeer()) {
        if (!evictIdleAssociation(peer)) {
            refuseForNow(QStringLiteral("拒绝关联: 来自 %1 的同时连接数已达上限 %2 (主叫 %3)")
                             .arg(peer)
                             .arg(maxAssociationsPerPeer())
                             .arg(peerAeTitle));
            return;
        }
    } else if (open > m_maxAssociations.load() && !evictIdleAssociation(QString())) {
        refuseForNow(QStringLiteral("拒绝关联: 同时连接数已达上限 %1 (主叫 %2, %3)")
                         .arg(m_maxAssociations.load())
                         .arg(peerAeTitle, peerAddress));
        return;
    }

    const int count = ASC_countPresentationContexts(association->params);
    for (int i = 0; i < count; ++i) {
        T_ASC_PresentationContext context;
        if (ASC_getPresentationContext(association->params, i, &context).bad())
            continue;
        if (!servedAbstractSyntax(context.abstractSyntax)) {
            ASC_refusePresentationContext(association->params, context.presentationContextID,
                                          ASC_P_ABSTRACTSYNTAXNOTSUPPORTED);
        } else if (const char* syntax = chooseTransferSyntax(context)) {
            ASC_acceptPresentationContext(association->params, context.presentationContextID, syntax,
                                          ASC_SC_ROLE_DEFAULT, OFFalse);
        } else {
            ASC_refusePresentationContext(association->params, context.presentationContextID,
                                          ASC_P_TRANSFERSYNTAXESNOTSUPPORTED);
        }
    }

    const OFCondition acknowledged = ASC_acknowledgeAssociation(association);
    if (acknowledged.bad()) {
        log(LogManager::Error, QStringLiteral("接受关联失败: %1").arg(conditionText(acknowledged)));
        discard();
        return;
    }
    log(LogManager::Info, QStringLiteral("关联已接受"));
    auto served = std::make_shared<StorageScpAssociation>(*this, association, peerAeTitle, peerAddress, peer);
    QMutexLocker lock(&m_associationMutex);
    m_associations.append(served);
    served->start();
}

bool DicomScpService::evictIdleAssociation(const QString& peer)
{
    QMutexLocker lock(&m_associationMutex);
    std::shared_ptr<StorageScpAssociation> oldest;
    qint64 longest = kEvictableIdleMs - 1;
    for (const auto& association : std::as_const(m_associations)) {
        if (!peer.isEmpty() && association->peer() != peer)
            continue;
        const qint64 idle = association->idleMs();
        if (idle > longest) {
            longest = idle;
            oldest = association;
        }
    }
    return oldest && oldest->evict();
}

void DicomScpService::reapAssociations(bool all)
{
    for (auto it = m_associations.begin(); it != m_associations.end();) {
        if (all || (*it)->finished()) {
            (*it)->join();
            it = m_associations.erase(it);
        } else {
            ++it;
        }
    }
}

void DicomScpService::endOpenAssociations()
{
    // Associations between messages see the stop flag within a second; one still inside a
    // transfer after that has its connection shut down.
    // (The acceptor threads have ended: the list changes no more but here.)
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 2500) {
        reapAssociations(false);
        if (m_associations.isEmpty())
            return;
        QThread::msleep(20);
    }
    for (const auto& association : std::as_const(m_associations))
        association->shutdownConnection();
    reapAssociations(true);
}
