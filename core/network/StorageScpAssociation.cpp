/*
 * Serves one association on a thread of its own, from its first command to its teardown. serve()
 * polls for a command in steps of one second, looks at the stop and eviction flags between polls,
 * and passes echo and store requests to handlers whose false return ends the loop; close() is then
 * its last step. handleStore() streams the data set into a file, answers with the outcome, and
 * leaves the notices to a second thread through tell(). Other threads reach in through the atomics
 * and through the mutex around the connection.
 */
#include "StorageScpAssociation.h"

#include "DicomScpService.h"
#include "ReceivedInstanceStore.h"

#include "database/DataManager.h"
#include "NetworkLog.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcostrma.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dcmtrans.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/ofstd/ofstd.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmnet/dul.h>

#include <QDateTime>
#include <QFileInfo>
#include <QMetaObject>

#include <arpa/inet.h>
#include <pthread.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <utility>

namespace {

void log(LogManager::LogLevel level, const QString& message)
{
    networklog::write(level, message, true); // the storage server's lines reach the user
}

using networklog::conditionText;

// The socket of a transport connection, which DCMTK keeps to its subclasses.
struct SocketOf : DcmTransportConnection
{
    static DcmNativeSocketType get(DcmTransportConnection* connection)
    {
        // Naming the protected member through SocketOf satisfies the access rule, while the
        // pointer's type belongs to the base class. It can therefore be applied to a connection
        // that is not a SocketOf, with no downcast.
        auto accessor = &SocketOf::getSocket; // a member of DcmTransportConnection
        return (connection->*accessor)();
    }
};

// The answer to a store unless commit() supplies another status: it covers a data set that failed
// to arrive whole while the peer is still there to be answered.
constexpr Uint16 kStatusOutOfResources = 0xA700;

// The steady clock does not jump when the system time is set, so differences between two readings
// are true waiting times. The values mean nothing outside this process.
std::int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Counts the bytes of a data set as they arrive; `context` holds the count of this data set so far.
void countReceivedBytes(void* context, unsigned long byteCount)
{
    auto* soFar = static_cast<unsigned long*>(context);
    // The callback receives a running total, so only the growth is passed on: totals of 16384 and
    // then 40000 report 16384 and 23616. A repeated total reports nothing.
    if (byteCount > *soFar)
        DicomScpService::noteReceivedBytes(byteCount - *soFar);
    *soFar = byteCount;
}

// Yields DCMNET_INVALID_SOCKET when the association or its transport connection is missing;
// callers test for that value before they use the socket.
DcmNativeSocketType socketOf(T_ASC_Association* association)
{
    if (!association || !association->DULassociation)
        return DCMNET_INVALID_SOCKET;
    DcmTransportConnection* connection = DUL_getTransportConnection(association->DULassociation);
    return connection ? SocketOf::get(connection) : DCMNET_INVALID_SOCKET;
}

using networklog::peerText;

} // namespace

StorageScpAssociation::StorageScpAssociation(DicomScpService& service, T_ASC_Association* association,
                                             const QString& peerAeTitle, const QString& peerAddress,
                                             const QString& peer)
    : m_service(service), m_association(association), m_peerAeTitle(peerAeTitle), m_peerAddress(peerAddress),
      m_peer(peer)
{
}

QString StorageScpAssociation::remoteAddressOf(T_ASC_Association* association)
{
    const DcmNativeSocketType socket = socketOf(association);
    if (socket == DCMNET_INVALID_SOCKET)
        return QString();
    // The storage type has room for either address family; the family the system writes into it
    // decides below which structure is read.
    sockaddr_storage address;
    socklen_t length = sizeof(address);
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return QString();
    char text[INET6_ADDRSTRLEN] = {0};
    const void* bytes = nullptr;
    if (address.ss_family == AF_INET)
        bytes = &reinterpret_cast<sockaddr_in*>(&address)->sin_addr;
    else if (address.ss_family == AF_INET6)
        bytes = &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr;
    // A family other than IPv4 or IPv6 leaves the pointer null and ends in the empty string, as a
    // failed conversion does.
    if (!bytes || !::inet_ntop(address.ss_family, bytes, text, sizeof(text)))
        return QString();
    return QString::fromLatin1(text);
}

std::int64_t StorageScpAssociation::idleMs() const
{
    // Read once into a local: the association thread may reset the value to 0 at any moment, and a
    // second read could then turn the whole clock reading into an idle time.
    const std::int64_t since = m_waitingSinceMs.load();
    if (since == 0 || m_finished.load() || m_evicted.load())
        return -1;
    return steadyMs() - since;
}

bool StorageScpAssociation::evict()
{
    if (m_waitingSinceMs.load() == 0 || m_finished.load())
        return false;
    bool expected = false;
    // The exchange lets one caller succeed, so two threads looking for room cannot both count this
    // association as theirs. The flag is read at the top of the loop in serve(), so a command that
    // arrives just now is still handled before the association ends.
    return m_evicted.compare_exchange_strong(expected, true);
}

StorageScpAssociation::~StorageScpAssociation()
{
    // The association thread uses the members and may still give notices, so it has to be over
    // before the notice thread is ended and the members go.
    join();
    endNotices(); // closing has waited for them already
}

// To be called once: assigning to a thread object that is still joinable terminates the program.
// The finished flag is set after serve() has returned, teardown included, so a join() after
// finished() has hardly anything left to wait for.
void StorageScpAssociation::start()
{
    m_thread = std::thread([this] {
        serve();
        m_finished.store(true);
    });
}

void StorageScpAssociation::join()
{
    // The test makes a second call, such as the destructor's after an explicit join, do nothing.
    if (m_thread.joinable())
        m_thread.join();
}

void StorageScpAssociation::shutdownConnection()
{
    std::lock_guard<std::mutex> lock(m_connectionMutex);
    // close() drops the connection and clears the flag under the same mutex. Without it the
    // descriptor could be closed between this test and the shutdown, and its number might by then
    // belong to another connection. The flag is tested first, so the association pointer is not
    // read once teardown has moved on to destroying it.
    if (!m_connectionOpen || !m_association)
        return;
    const DcmNativeSocketType socket = socketOf(m_association);
    if (socket != DCMNET_INVALID_SOCKET)
        ::shutdown(socket, SHUT_RDWR);
}

void StorageScpAssociation::releaseSlot()
{
    if (!m_holdsSlot)
        return;
    // Cleared before the server is told, so that the call on a peer's release and the later one in
    // close() give back a single place.
    m_holdsSlot = false;
    m_service.releaseSlot(m_peer);
}

void StorageScpAssociation::serve()
{
    // The time-out is read anew at each test, so a changed setting applies to a wait already under
    // way. It is widened before the multiplication: 30 seconds become 30000 ms, and large values
    // do not overflow an int.
    const auto idleLimitMs = [this] { return qint64(m_service.idleTimeout()) * 1000; };
    qint64 lastActivity = QDateTime::currentMSecsSinceEpoch();
    bool abort = false;
    while (true) {
        // Set only on the first turn of a wait. Were it stored at each poll, the idle time seen by
        // other threads would start again every second.
        if (m_waitingSinceMs.load() == 0)
            m_waitingSinceMs.store(steadyMs());
        if (m_service.stopRequested()) {
            log(LogManager::Info, QStringLiteral("服务停止，结束与 %1 的关联").arg(m_peerAeTitle));
            abort = true;
            break;
        }
        if (m_evicted.load()) {
            log(LogManager::Warning, QStringLiteral("关联空闲，让位于新的关联，中止与 %1 (%2) 的关联")
                                         .arg(m_peerAeTitle, m_peerAddress));
            abort = true;
            break;
        }
        T_ASC_PresentationContextID presentationContextId = 0;
        T_DIMSE_Message message;
        DcmDataset* statusDetail = nullptr;
        // Waits at most one second for a command, which bounds how late a stop or an eviction is
        // noticed.
        const OFCondition received = DIMSE_receiveCommand(m_association, DIMSE_NONBLOCKING, 1,
                                                          &presentationContextId, &message, &statusDetail);
        // The status detail belongs to the caller; deleting it is harmless when none came.
        delete statusDetail;
        if (received == DIMSE_NODATAAVAILABLE) {
            // With a time-out of 30 seconds the polls go on until more than 30000 ms have passed
            // since the last activity.
            if (QDateTime::currentMSecsSinceEpoch() - lastActivity > idleLimitMs()) {
                log(LogManager::Warning,
                    QStringLiteral("关联空闲超时 (%1 秒)，中止与 %2 的关联").arg(m_service.idleTimeout()).arg(m_peerAeTitle));
                abort = true;
                break;
            }
            continue;
        }
        // Marks the association busy before anything else is done with the result, so evict()
        // refuses from here until the next wait begins.
        m_waitingSinceMs.store(0);
        lastActivity = QDateTime::currentMSecsSinceEpoch();
        if (received.bad()) {
            if (received == DUL_PEERREQUESTEDRELEASE) {
                log(LogManager::Info, QStringLiteral("对端请求释放关联"));
                // The place under the association cap is free before the peer hears so: a peer
                // that associates again at once is not refused.
                releaseSlot();
                // The abort flag stays false after a release, so close() only drops the
                // connection. The same holds when the peer has aborted, as there is nobody left to
                // send an abort to.
                ASC_acknowledgeRelease(m_association);
            } else if (received == DUL_PEERABORTEDASSOCIATION) {
                log(LogManager::Info, QStringLiteral("对端中止关联"));
            } else {
                log(LogManager::Error, QStringLiteral("接收命令失败: %1").arg(conditionText(received)));
                abort = true;
            }
            break;
        }
        // A handler returns false when the peer is gone or cannot be answered; the loop then ends
        // without an abort. An unsupported command is the case here that sets both flags.
        bool goOn = true;
        switch (message.CommandField) {
        case DIMSE_C_ECHO_RQ: goOn = handleEcho(message, presentationContextId); break;
        case DIMSE_C_STORE_RQ: goOn = handleStore(message, presentationContextId); break;
        default:
            log(LogManager::Error, QStringLiteral("不支持的命令类型: 0x%1")
                                       .arg(unsigned(message.CommandField), 4, 16, QLatin1Char('0')));
            abort = true;
            goOn = false;
            break;
        }
        if (!goOn)
            break;
        // Taken again after the handling, so the time a message took does not count as idle: a
        // store of 45 seconds under a limit of 30 does not end the association on the next poll.
        lastActivity = QDateTime::currentMSecsSinceEpoch();
    }
    close(abort);
}

bool StorageScpAssociation::handleEcho(T_DIMSE_Message& message, unsigned char presentationContextId)
{
    log(LogManager::Info, QStringLiteral("收到C-ECHO请求 (MsgID %1)").arg(message.msg.CEchoRQ.MessageID));
    Q_EMIT m_service.echoRequestReceived(m_peerAeTitle, m_peerAddress);
    const OFCondition sent =
        DIMSE_sendEchoResponse(m_association, presentationContextId, &message.msg.CEchoRQ, STATUS_Success, nullptr);
    if (sent.bad()) {
        log(LogManager::Error, QStringLiteral("发送C-ECHO响应失败: %1").arg(conditionText(sent)));
        return false;
    }
    return true;
}

bool StorageScpAssociation::handleStore(T_DIMSE_Message& message, unsigned char presentationContextId)
{
    const T_DIMSE_C_StoreRQ& request = message.msg.CStoreRQ;
    Uint16 status = kStatusOutOfResources;

    // The data set goes straight into a temporary file in the store, whatever its size; the
    // answer follows only once the file is complete on the disk (or the store failed).
    T_ASC_PresentationContextID dataContextId = presentationContextId;
    // Ties the temporary file to this call: its stream takes the bytes below, and commit() is
    // reached only when the whole data set came in.
    ReceivedInstanceStore::Incoming incoming(DataManager::getDatabaseRootPath(), request, m_association,
                                             presentationContextId);
    unsigned long bytesSoFar = 0;
    // Read with blocking reads, each bounded by the idle time-out on the connection itself,
    // rather than with a wait for readiness before each read of every packet: a peer that
    // stops in the middle of a data set is dropped after the idle time-out either way.
    const T_DIMSE_BlockingMode mode = boundReads() ? DIMSE_BLOCKING : DIMSE_NONBLOCKING;
    const OFCondition received = DIMSE_receiveDataSetInFile(m_association, mode, m_service.idleTimeout(),
                                                            &dataContextId, incoming.stream(), countReceivedBytes,
                                                            &bytesSoFar);
    bool connectionLost = false;
    // A file stored for good. Who is told of it is told once the peer has its answer: their
    // threads, woken meanwhile, would compete with this one for the processor on the way to it.
    QString storedPath, storedStudy, storedSeries;
    if (received.bad()) {
        log(LogManager::Error, QStringLiteral("接收DICOM数据失败: %1").arg(conditionText(received)));
        // A peer gone mid-transfer gets no answer.
        connectionLost = received == DUL_PEERABORTEDASSOCIATION || received == DUL_PEERREQUESTEDRELEASE ||
                         received == DUL_NETWORKCLOSED || received == DIMSE_NODATAAVAILABLE ||
                         received == DUL_READTIMEOUT;
    } else {
        const ReceivedInstanceStore::Result stored = incoming.commit();
        // Success and the failures of the store both carry their own DIMSE status, which replaces
        // the default.
        status = stored.dimseStatus();
        switch (stored.failure) {
        case ReceivedInstanceStore::Failure::None:
            storedPath = stored.filePath;
            storedStudy = stored.studyUid;
            storedSeries = stored.seriesUid;
            // Makes close() ask the database to import what is left of the batch.
            m_storedAny = true;
            break;
        case ReceivedInstanceStore::Failure::NoIdentifier:
            log(LogManager::Error, QStringLiteral("保存DICOM文件失败: %1")
                                       .arg(QStringLiteral("实例缺少检查、序列或图像UID (%1)")
                                                .arg(peerText(request.AffectedSOPInstanceUID))));
            break;
        case ReceivedInstanceStore::Failure::OutsideStore:
            log(LogManager::Error, QStringLiteral("拒绝存储: 路径不在图像存储内: %1").arg(stored.filePath));
            break;
        case ReceivedInstanceStore::Failure::FolderFailed:
            log(LogManager::Error, QStringLiteral("创建目录失败: %1").arg(stored.seriesFolder));
            break;
        case ReceivedInstanceStore::Failure::WriteFailed:
            log(LogManager::Error, QStringLiteral("保存DICOM文件失败: %1").arg(stored.error));
            break;
        }
    }
    if (connectionLost)
        return false;

    T_DIMSE_Message response;
    // Zeroing the whole message gives the fields not set below a defined value before it is
    // encoded.
    memset(&response, 0, sizeof(response));
    response.CommandField = DIMSE_C_STORE_RSP;
    T_DIMSE_C_StoreRSP& answer = response.msg.CStoreRSP;
    answer.MessageIDBeingRespondedTo = request.MessageID;
    OFStandard::strlcpy(answer.AffectedSOPClassUID, request.AffectedSOPClassUID, sizeof(answer.AffectedSOPClassUID));
    OFStandard::strlcpy(answer.AffectedSOPInstanceUID, request.AffectedSOPInstanceUID,
                        sizeof(answer.AffectedSOPInstanceUID));
    answer.DataSetType = DIMSE_DATASET_NULL;
    answer.DimseStatus = status;
    // These flags mark the two optional UIDs as present; without them DCMTK leaves the fields out
    // of the response although they are filled.
    answer.opts = O_STORE_AFFECTEDSOPCLASSUID | O_STORE_AFFECTEDSOPINSTANCEUID;
    const OFCondition sent = DIMSE_sendMessageUsingMemoryData(m_association, presentationContextId, &response,
                                                              nullptr, nullptr, nullptr, nullptr);
    // Runs whether or not the answer could be sent, since the file is in the store either way. The
    // strings are captured by value because the notice outlives this call; `this` stays valid
    // because close() waits for the notices.
    if (!storedPath.isEmpty()) {
        tell([this, storedPath, storedStudy, storedSeries] {
            // The database's records of the file, read off the way to the answer, are there
            // before the database hears of the file.
            ReceivedInstanceStore::handRecords(storedPath);
            m_service.noteStored(storedPath, storedStudy, storedSeries);
            Q_EMIT m_service.storageRequestReceived(storedPath);
            // The log file keeps the whole path in the store, the panel names the file.
            LogManager::instance()->log(LogManager::Info, QStringLiteral("DICOM文件已保存: %1").arg(storedPath));
            Q_EMIT LogManager::instance()->uiInfoMessage(
                QStringLiteral("DICOM文件已保存: %1").arg(QFileInfo(storedPath).fileName()));
            // The slot is found by its name at run time, so renaming it or changing its parameter
            // still compiles but the call no longer arrives.
            QMetaObject::invokeMethod(DataManager::instance(), "onMoveDicomFileReceived", Qt::QueuedConnection,
                                      Q_ARG(QString, storedPath));
        });
    }
    if (sent.bad()) {
        log(LogManager::Error, QStringLiteral("发送C-STORE响应失败: %1").arg(conditionText(sent)));
        return false;
    }
    return true;
}

bool StorageScpAssociation::boundReads()
{
    const int seconds = m_service.idleTimeout();
    // The option stays on the socket, so it is set again only when the setting changes: with 30
    // seconds the first store sets it and later ones return here, until the time-out becomes, say,
    // 60.
    if (seconds == m_readBoundSeconds)
        return true;
    const DcmNativeSocketType socket = socketOf(m_association);
    timeval bound{};
    bound.tv_sec = seconds;
    if (socket == DCMNET_INVALID_SOCKET || ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound) != 0)
        return false;
    m_readBoundSeconds = seconds;
    return true;
}

void StorageScpAssociation::tell(std::function<void()> notice)
{
    {
        std::lock_guard<std::mutex> lock(m_noticeMutex);
        m_notices.push_back(std::move(notice));
    }
    // Only the association thread calls this, so the thread object needs no lock. A new thread
    // finds the notice already queued through its wait condition and needs no wake-up.
    if (!m_noticeThread.joinable()) {
        m_noticeThread = std::thread([this] {
            // The name has 15 characters, the most Linux accepts for a thread.
            pthread_setname_np(pthread_self(), "ScpStoreNotices");
            std::unique_lock<std::mutex> lock(m_noticeMutex);
            for (;;) {
                m_noticeWake.wait(lock, [this] { return m_noticesEnd || !m_notices.empty(); });
                // The wait ends on a notice or on the end flag, so an empty queue here means the
                // end. Notices still queued when the flag is set are run first.
                if (m_notices.empty())
                    return; // ended, and every notice has run
                std::function<void()> next = std::move(m_notices.front());
                m_notices.pop_front();
                // Unlocked while the notice runs, so that a slow one does not hold up tell() and
                // with it the reading of the next instance. One thread taking from the front keeps
                // the order.
                lock.unlock();
                next();
                lock.lock();
            }
        });
        return;
    }
    m_noticeWake.notify_one();
}

void StorageScpAssociation::endNotices()
{
    if (!m_noticeThread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_noticeMutex);
        // Set under the mutex, so the change cannot fall between the thread's test of the
        // condition and its going to sleep, where the wake-up would be lost.
        m_noticesEnd = true;
    }
    m_noticeWake.notify_one();
    m_noticeThread.join();
}

// The order matters: the connection is dropped first, then the notices are waited for, then the
// place is given back, and only after that the signals go out. A receiver of associationReleased
// therefore finds the place already free.
void StorageScpAssociation::close(bool abort)
{
    {
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        if (abort)
            ASC_abortAssociation(m_association);
        ASC_dropAssociation(m_association);
        m_connectionOpen = false;
    }
    // Needs no lock: with the open flag cleared, shutdownConnection() returns before it looks at
    // the association.
    ASC_destroyAssociation(&m_association);
    // Everybody hears of the stored files before they hear that the transfer ended.
    endNotices();
    // The database imports received files in batches; the transfer's end closes the last one
    // (queued after the transfer's files).
    if (m_storedAny)
        QMetaObject::invokeMethod(DataManager::instance(), "importReceivedFilesNow", Qt::QueuedConnection);
    releaseSlot();
    Q_EMIT m_service.associationReleased(m_peerAeTitle);
    log(LogManager::Info, QStringLiteral("关联释放: %1").arg(m_peerAeTitle));
    Q_EMIT m_service.transferCompleted();
    log(LogManager::Info, QStringLiteral("数据传输完成，UI已更新"));
}
