// NetworkClientManager: retrieval of one series by C-MOVE and by C-GET.
#include "NetworkClientManager.h"

#include "ClientAssociation.h"
#include "ClientCall.h"
#include "DicomScpService.h"
#include "NetworkRetrieveHandlers.h"
#include "ReceivedInstanceStore.h"

#include "database/DataManager.h"
#include "database/ImageStorePath.h"
#include "foundation/GlobalConfig.h"
#include "foundation/LogManager.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/ofstd/ofstd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaMethod>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

namespace {

// Retrieves one series from a peer and reports success once its files are on disk and, where an
// import is expected, listed by the study database. moveSeries uses C-MOVE: the instances reach
// the storage server on other associations, so arrivals are found by scanning the store folders.
// getSeries uses C-GET: they come back on the same association, where CustomDcmSCU files each one
// and records its path. In both, a ClientCall carries deadline, no-progress limit and
// cancellation, the peer's counts are checked against what arrived, and waitForDatabase comes
// last. Each failure goes through a local lambda that logs, emits the error signal and returns
// false.
void log(LogManager::LogLevel level, const QString& message)
{
    LogManager::instance()->log(level, message, false);
}

// Gives lowercase digits without prefix or padding: 0xA801 becomes "a801" and success "0". Callers
// write the "0x" themselves.
QString hex(Uint16 status)
{
    return QString::number(status, 16);
}

// The name of a final retrieval status. 0xA801 is "move destination unknown" for C-MOVE and
// 0xB000 a partial success: both are named as such.
QString statusName(Uint16 status, bool move)
{
    switch (status) {
    case STATUS_Success:
        return QStringLiteral("成功");
    case 0xA701:
        return QStringLiteral("无法处理 (Unable to Process)");
    case 0xA702:
        return QStringLiteral("无法处理 (General)");
    case 0xA801:
        return move ? QStringLiteral("移动目标未知 (Move Destination Unknown)") : QStringLiteral("不支持的SOP类");
    case 0xA900:
        return QStringLiteral("标识符与SOP类不匹配");
    case 0xB000:
        return QStringLiteral("部分成功 (部分子操作失败)");
    case 0xC000:
        return QStringLiteral("失败 (未指定)");
    case STATUS_MOVE_Cancel_SubOperationsTerminatedDueToCancelIndication:
        return QStringLiteral("已取消");
    // The number stays in the text so that a status without its own case can still be identified:
    // 0xA700 reads as unknown status "0xa700".
    default:
        return QStringLiteral("未知状态 (0x%1)").arg(hex(status));
    }
}

// How the peer's last responses counted the sub-operations.
struct SubOperations
{
    // Each count keeps the last value the peer sent; a response that leaves a count out does not
    // reset it.
    int remaining = 0;
    int completed = 0;
    int failed = 0;
    int warning = 0;
    // Separates a peer that reported zero stored instances from one that reported nothing.
    // moveSeries trusts the counts in the first case and looks at the disk in the second.
    bool counted = false; // some response carried counts
    // Instances the peer reports as stored (with or without warning).
    int stored() const { return completed + warning; }
};

QString countsText(const SubOperations& counts)
{
    return QStringLiteral("完成 %1 个，失败 %2 个，警告 %3 个").arg(counts.completed).arg(counts.failed).arg(counts.warning);
}

// Also serves a success status with failed sub-operations; the text then names success next to a
// failed count above zero, and that count explains the failure.
QString outcomeText(const QString& operation, Uint16 status, bool move, const SubOperations& counts)
{
    return QStringLiteral("%1操作失败，状态码: 0x%2 (%3)，%4")
        .arg(operation, hex(status), statusName(status, move), countsText(counts));
}

// The peer answered success but nothing was brought: what an archive answers for a series it
// no longer holds.
QString nothingRetrievedText(const QString& operation, const SubOperations& counts)
{
    return QStringLiteral("%1操作失败: 对端报告成功，但没有传送任何图像 (%2)").arg(operation, countsText(counts));
}

// Waits until the study database lists every file of `files` (path -> series UID). The database
// lives on the GUI thread: on that thread the wait handles its events. Gives up when `call` is
// asked to stop.
bool waitForDatabase(const QMap<QString, QString>& files, int seconds, const ClientCall& call)
{
    if (files.isEmpty())
        return true;
    DataManager* data = DataManager::instance();
    // If this is the database's own thread, its queued import work can run only when this function
    // lets the event loop turn.
    const bool onDataThread = QThread::currentThread() == data->thread();
    // Grouping by series means one database lookup per series and round, however many files it
    // has.
    QMap<QString, QSet<QString>> wanted; // series -> absolute paths
    // Paths are compared as strings, so both sides are made absolute first; a relative spelling of
    // the same file would otherwise never be found.
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        wanted[it.value()].insert(QFileInfo(it.key()).absoluteFilePath());
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // Each round strikes off the files the database now lists. A file once found is not looked
        // for again, and a series leaves the map when its set is empty; erase() returns the next
        // valid iterator.
        for (auto it = wanted.begin(); it != wanted.end();) {
            for (const Images& image : data->getImagesList(it.key()))
                it.value().remove(QFileInfo(image.filePath).absoluteFilePath());
            it = it.value().isEmpty() ? wanted.erase(it) : std::next(it);
        }
        // Tested before the time limit, so files that appear in the last round still count even if
        // the time has just run out or a stop was requested.
        if (wanted.isEmpty())
            return true;
        // The factor is widened to 64 bits before multiplying, so a large number of seconds cannot
        // overflow int.
        if (timer.elapsed() > qint64(seconds) * 1000 || call.stopRequested())
            return false;
        // Without this the wait would block the very imports it waits for. Other pending events
        // run here as well, so slots may be entered while the retrieval is still on the stack.
        if (onDataThread)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The pause keeps the loop from spinning. It is shorter on the database thread, where a
        // long sleep would hold up event handling.
        QThread::msleep(onDataThread ? 2 : 5);
    }
}

// The files of the series' store folders written since `since` (a C-MOVE's arrivals).
QStringList filesWrittenSince(const QString& studyUid, const QString& seriesUid, const QDateTime& since)
{
    const QString root = DataManager::getDatabaseRootPath();
    // Folder names are derived from UIDs by this function, so a lookup must use it too instead of
    // the raw UID.
    const QString seriesName = ImageStorePath::component(seriesUid);
    QStringList studyFolders;
    if (!studyUid.isEmpty()) {
        studyFolders.append(root + QLatin1Char('/') + ImageStorePath::component(studyUid));
    } else {
        // Without a study UID the series could lie under any study, so each folder directly below
        // the root becomes a candidate.
        for (const QFileInfo& entry : QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
            studyFolders.append(entry.absoluteFilePath());
    }
    QStringList files;
    for (const QString& study : std::as_const(studyFolders)) {
        const QDir folder(study + QLatin1Char('/') + seriesName);
        // An empty series name would turn the path into the study folder itself, whose files do
        // not belong to the requested series.
        if (seriesName.isEmpty() || !folder.exists())
            continue;
        for (const QFileInfo& file : folder.entryInfoList({QStringLiteral("*.dcm")}, QDir::Files)) {
            // A file already there before the move counts only if it was written again since. The
            // comparison includes equality, so a file stamped exactly at the start time is not
            // lost.
            if (file.lastModified() >= since)
                files.append(file.absoluteFilePath());
        }
    }
    return files;
}

// Context that moveSeries passes through DCMTK's void pointer to moveProgressHandler. The pointers
// are borrowed and must outlive DIMSE_moveUser; the counts are read again after it returns.
struct MoveProgress
{
    NetworkClientManager* manager = nullptr;
    SubOperations counts;
    ClientCall* call = nullptr;
    T_ASC_Association* association = nullptr;
    T_ASC_PresentationContextID contextId = 0;
    bool cancelSent = false;
    // Copied from the request, because a C-CANCEL has to name the message it ends.
    DIC_US messageId = 0;
};

// Takes the sub-operation counts a response carries; true when they differ from the last ones
// (a sub-operation ended, or the peer counted them for the first time).
bool noteCounts(SubOperations& counts, const T_DIMSE_C_MoveRSP& response)
{
    // The copy lets the end of the function detect a change. From 10 remaining, a response with 9
    // remaining and 1 completed returns true; the same numbers sent again return false.
    const SubOperations before = counts;
    if (response.opts & (O_MOVE_NUMBEROFREMAININGSUBOPERATIONS | O_MOVE_NUMBEROFCOMPLETEDSUBOPERATIONS |
                         O_MOVE_NUMBEROFFAILEDSUBOPERATIONS | O_MOVE_NUMBEROFWARNINGSUBOPERATIONS))
        counts.counted = true;
    // The option bits say which counts the peer really sent. Reading a count without its bit would
    // overwrite a known value with a meaningless one.
    if (response.opts & O_MOVE_NUMBEROFREMAININGSUBOPERATIONS)
        counts.remaining = response.NumberOfRemainingSubOperations;
    if (response.opts & O_MOVE_NUMBEROFCOMPLETEDSUBOPERATIONS)
        counts.completed = response.NumberOfCompletedSubOperations;
    if (response.opts & O_MOVE_NUMBEROFFAILEDSUBOPERATIONS)
        counts.failed = response.NumberOfFailedSubOperations;
    if (response.opts & O_MOVE_NUMBEROFWARNINGSUBOPERATIONS)
        counts.warning = response.NumberOfWarningSubOperations;
    // Comparing `counted` as well makes a first response with all counts at zero register as a
    // change.
    return counts.remaining != before.remaining || counts.completed != before.completed ||
           counts.failed != before.failed || counts.warning != before.warning || counts.counted != before.counted;
}

// Called by DCMTK for each pending response (the final one comes back from DIMSE_moveUser).
void moveProgressHandler(void* callbackData, T_DIMSE_C_MoveRQ* /*request*/, int responseCount,
                         T_DIMSE_C_MoveRSP* response)
{
    auto* progress = static_cast<MoveProgress*>(callbackData);
    if (response) {
        const Uint16 status = response->DimseStatus;
        SubOperations& counts = progress->counts;
        // Only changed counts are progress. A peer that keeps repeating the same numbers therefore
        // does not push back the no-progress limit.
        if (noteCounts(counts, *response) && progress->call)
            progress->call->noteProgress();
        log(LogManager::Info, QStringLiteral("Move Response - Status: 0x%1, Count: %2").arg(hex(status)).arg(responseCount));
        // The cases only log and report progress; the outcome is decided in moveSeries from the
        // final response.
        switch (status) {
        case STATUS_Success:
            log(LogManager::Info, QStringLiteral("Move operation successful"));
            Q_FALLTHROUGH();
        case STATUS_Pending:
        case 0xFF01:
            // The total is the sum of all four counts: 7 remaining, 2 completed, 1 failed and 0
            // warnings emit (2, 10). With nothing remaining no signal is sent here; moveSeries
            // sends the closing one after its checks.
            if (counts.remaining > 0 && status != STATUS_Success) {
                Q_EMIT progress->manager->moveProgressUpdated(
                    counts.completed, counts.remaining + counts.completed + counts.failed + counts.warning);
            }
            break;
        case 0xA700:
            log(LogManager::Error, QStringLiteral("Move refused: Out of resources"));
            break;
        case 0xA801:
            log(LogManager::Error, QStringLiteral("Move refused: Move destination unknown"));
            break;
        case 0xA900:
            log(LogManager::Error, QStringLiteral("Move refused: Identifier does not match SOP class"));
            break;
        case 0xFE00:
            log(LogManager::Error, QStringLiteral("Move cancelled: Matching terminated due to cancel request"));
            break;
        case 0xB000:
            log(LogManager::Warning, QStringLiteral("Move warning: One or more sub-operations failed"));
            break;
        default:
            log(LogManager::Warning, QStringLiteral("Move response with unknown status: 0x%1").arg(hex(status)));
            break;
        }
    }
    log(LogManager::Info, QStringLiteral("Received Move Response %1").arg(responseCount));
    // Asked to stop (cancel, deadline): one C-CANCEL; the peer ends the move with its final
    // response, or the association is cut after a grace.
    if (progress->call && !progress->cancelSent && progress->call->stopRequested()) {
        // Set before sending, so later responses of the same move cannot trigger a second cancel.
        progress->cancelSent = true;
        log(LogManager::Warning, QStringLiteral("C-MOVE: %1, 发送C-CANCEL").arg(progress->call->stopText()));
        DIMSE_sendCancelRequest(progress->association, progress->contextId, progress->messageId);
    }
}

// The limit is applied to the converted bytes. DICOM application entity titles hold at most 16
// characters, so a title of 20 is shortened to its first 16.
QByteArray cut(const QString& text, int maximum)
{
    QByteArray bytes = text.toLatin1();
    if (bytes.size() > maximum)
        bytes.truncate(maximum);
    return bytes;
}

// Storage SOP classes proposed for the instances a C-GET brings back: DCMTK's list of the
// common ones, within the 128 contexts of an association (one is the GET model's).
QStringList storageClassesForGet()
{
    // These three come first so that they are proposed even if the limit below cuts DCMTK's list
    // short.
    QStringList classes{QString::fromLatin1(UID_CTImageStorage), QString::fromLatin1(UID_MRImageStorage),
                        QString::fromLatin1(UID_SecondaryCaptureImageStorage)};
    // The limit leaves room for two more contexts: 126 storage classes plus the GET model and the
    // verification class that getSeries adds make 128.
    for (int i = 0; i < numberOfDcmLongSCUStorageSOPClassUIDs && classes.size() < 126; ++i) {
        const QString uid = QString::fromLatin1(dcmLongSCUStorageSOPClassUIDs[i]);
        // DCMTK's list can repeat the three classes above; a duplicate would use up a context for
        // nothing.
        if (!classes.contains(uid))
            classes.append(uid);
    }
    return classes;
}

} // namespace

// Zero and negative values become 1, because the non-blocking DIMSE wait would otherwise have no
// time to receive anything.
void NetworkClientManager::setRetrieveTimeoutSeconds(int seconds)
{
    m_retrieveTimeoutSeconds = std::max(1, seconds);
}

int NetworkClientManager::retrieveTimeoutSeconds() const
{
    return m_retrieveTimeoutSeconds;
}

// Calls the DataManager directly in the current thread; the file has to be complete on disk by
// then.
void NetworkClientManager::onGetDicomFileReceived(const QString& filePath)
{
    log(LogManager::Info, QStringLiteral("处理C-GET接收到的DICOM文件: %1").arg(filePath));
    DataManager::instance()->onGetDicomFileReceived(filePath);
}

// Blocks until the series is listed in the database or the move has failed. Emits moveStarted,
// then either moveCompleted or moveError, matching the return value. `localAeTitle` serves twice,
// as calling title and as move destination, so the peer must know an address for it that reaches
// our storage server.
bool NetworkClientManager::moveSeries(const QString& peerAeTitle, const QString& peerIp, int peerPort,
                                      const QString& seriesUid, const QString& studyUid, const QString& localAeTitle)
{
    ClientCall call(this, m_retrieveDeadlineSeconds);
    // The instances come on associations the peer opens to our storage server: any bytes it
    // receives count as progress too.
    call.setProgressProbe(&DicomScpService::receivedBytes);
    call.setNoProgressLimit(m_noProgressSeconds);
    const auto fail = [&](const QString& message) {
        log(LogManager::Error, message);
        Q_EMIT moveError(message);
        return false;
    };
    log(LogManager::Info, QStringLiteral("开始拉取序列 %1 从 %2:%3 (AE Title: %4)")
                              .arg(seriesUid, peerIp)
                              .arg(peerPort)
                              .arg(peerAeTitle));
    Q_EMIT moveStarted();
    // Files our storage server writes from here on are this move's arrivals (file times come
    // from a coarse clock: a second of slack).
    const QDateTime started = QDateTime::currentDateTime().addMSecs(-1000);

    ClientAssociation::Request request;
    request.callingAeTitle = localAeTitle;
    request.calledAeTitle = peerAeTitle;
    request.peerHost = peerIp;
    request.peerPort = peerPort;
    request.localAddress = QStringLiteral("localhost:0");
    request.abstractSyntax = UID_MOVEStudyRootQueryRetrieveInformationModel;
    request.transferSyntaxes = {UID_LittleEndianExplicitTransferSyntax, UID_BigEndianExplicitTransferSyntax,
                                UID_LittleEndianImplicitTransferSyntax};
    request.acseTimeoutSeconds = kAcseTimeoutSeconds;
    request.call = &call;
    ClientAssociation association;
    QString error;
    if (!association.open(request, &error)) {
        // Checked before the failure kinds, since a stop during connecting would otherwise be
        // reported as a failed association request.
        if (call.stopRequested())
            return fail(QStringLiteral("C-MOVE操作失败: %1").arg(call.stopText()));
        const QString detail = association.failureDetail();
        // The enumeration is listed in full without a default, so a compiler can point out a newly
        // added kind. The last three share the general text after the switch.
        switch (association.failure()) {
        case ClientAssociation::Failure::Network:
            return fail(QStringLiteral("网络初始化失败: %1").arg(detail));
        case ClientAssociation::Failure::Parameters:
            return fail(QStringLiteral("创建关联参数失败: %1").arg(detail));
        case ClientAssociation::Failure::PresentationContext:
            return fail(QStringLiteral("添加呈现上下文失败: %1").arg(detail));
        case ClientAssociation::Failure::NoAcceptedContext:
            return fail(QStringLiteral("没有接受的呈现上下文"));
        case ClientAssociation::Failure::Rejected:
        case ClientAssociation::Failure::RequestFailed:
        case ClientAssociation::Failure::None:
            break;
        }
        return fail(QStringLiteral("请求关联失败: %1").arg(detail.isEmpty() ? error : detail));
    }

    DcmDataset identifier;
    identifier.putAndInsertString(DCM_QueryRetrieveLevel, "SERIES");
    identifier.putAndInsertString(DCM_SeriesInstanceUID, seriesUid.toLatin1().constData());
    // When the study is unknown the key is left out entirely, and filesWrittenSince then searches
    // the folders of all studies.
    if (!studyUid.isEmpty())
        identifier.putAndInsertString(DCM_StudyInstanceUID, studyUid.toLatin1().constData());

    T_ASC_Association* assoc = association.association();
    T_DIMSE_C_MoveRQ moveRequest;
    std::memset(&moveRequest, 0, sizeof(moveRequest));
    moveRequest.MessageID = assoc->nextMsgID++;
    OFStandard::strlcpy(moveRequest.AffectedSOPClassUID, UID_MOVEStudyRootQueryRetrieveInformationModel,
                        sizeof(moveRequest.AffectedSOPClassUID));
    moveRequest.Priority = DIMSE_PRIORITY_MEDIUM;
    moveRequest.DataSetType = DIMSE_DATASET_PRESENT;
    // The peer does not receive an address here, only this title, which it resolves in its own
    // configuration before it sends the instances.
    OFStandard::strlcpy(moveRequest.MoveDestination, cut(localAeTitle, 16).constData(),
                        sizeof(moveRequest.MoveDestination));
    log(LogManager::Info, QStringLiteral("MOVE请求参数 - MessageID: %1, SOPClassUID: %2, MoveDestination: %3")
                              .arg(moveRequest.MessageID)
                              .arg(QString::fromLatin1(moveRequest.AffectedSOPClassUID),
                                   QString::fromLatin1(moveRequest.MoveDestination)));
    log(LogManager::Info, QStringLiteral("发送MOVE请求 (MsgID %1)").arg(moveRequest.MessageID));

    // Filled completely before DIMSE_moveUser starts, because the handler may use these values at
    // the first response.
    MoveProgress progress;
    progress.manager = this;
    progress.call = &call;
    progress.association = assoc;
    progress.contextId = association.contextId();
    progress.messageId = moveRequest.MessageID;
    T_DIMSE_C_MoveRSP response;
    std::memset(&response, 0, sizeof(response));
    DcmDataset* statusDetail = nullptr;
    // DCMTK allocates both data sets when the peer sends them and leaves them to the caller; they
    // are freed right after the exchange, ahead of each return.
    DcmDataset* responseIdentifiers = nullptr;
    // Non-blocking with a timeout: a peer that falls silent ends the move instead of holding the
    // mutex (and the page's lock) for ever.
    const OFCondition moved = DIMSE_moveUser(assoc, association.contextId(), &moveRequest, &identifier,
                                             moveProgressHandler, &progress, DIMSE_NONBLOCKING,
                                             m_retrieveTimeoutSeconds, nullptr, nullptr, nullptr, &response,
                                             &statusDetail, &responseIdentifiers, OFFalse);
    delete statusDetail;
    delete responseIdentifiers;
    // No usable final response exists in this case, so the counts in the message for a stopped
    // move come from the pending responses.
    if (moved.bad()) {
        association.abort();
        if (call.stopRequested())
            return fail(QStringLiteral("C-MOVE操作失败: %1 (%2)").arg(call.stopText(), countsText(progress.counts)));
        return fail(QStringLiteral("C-MOVE操作失败: %1").arg(ClientAssociation::conditionText(moved)));
    }
    const Uint16 status = response.DimseStatus;
    log(LogManager::Info, QStringLiteral("收到MOVE响应，状态码: 0x%1 (%2)").arg(hex(status), statusName(status, true)));
    // The final response does not pass through moveProgressHandler, so its counts are merged here;
    // counts it omits keep their last pending value.
    noteCounts(progress.counts, response);
    const SubOperations& counts = progress.counts;
    // A stop outweighs even a success status: the caller asked for an end, or the deadline passed,
    // and the result may be incomplete.
    if (call.stopRequested()) {
        association.abort();
        return fail(QStringLiteral("C-MOVE操作失败: %1，%2").arg(call.stopText(), countsText(counts)));
    }
    // Partial success is a failure too. Status 0xB000 fails on the status, and a success status
    // with 1 failed instance fails on the count.
    if (status != STATUS_Success || counts.failed > 0)
        return fail(outcomeText(QStringLiteral("C-MOVE"), status, true, counts));

    // Every instance the peer reports stored must be in our store and listed by the database;
    // a success that brought nothing is no success.
    const QStringList arrived = filesWrittenSince(studyUid, seriesUid, started);
    // If the peer sent counts, zero stored instances decide the case; if it sent none, an empty
    // folder scan does.
    if (counts.counted ? counts.stored() == 0 : arrived.isEmpty())
        return fail(nothingRetrievedText(QStringLiteral("C-MOVE"), counts));
    // With 10 reported and 8 found the move fails. More files than reported are accepted, and for
    // a peer without counts stored() is 0, so this test does not apply.
    if (arrived.size() < counts.stored()) {
        return fail(QStringLiteral("C-MOVE操作失败: 对端报告完成 %1 个，本地存储只收到 %2 个")
                        .arg(counts.stored())
                        .arg(arrived.size()));
    }
    QMap<QString, QString> files;
    for (const QString& file : arrived)
        files.insert(file, seriesUid);
    call.setNoProgressLimit(0); // the exchange is over: the database wait has its own bound
    if (!waitForDatabase(files, kDatabaseWaitSeconds, call)) {
        if (call.stopRequested())
            return fail(QStringLiteral("C-MOVE操作失败: %1").arg(call.stopText()));
        return fail(QStringLiteral("C-MOVE操作失败: 收到的图像未能全部写入本地数据库"));
    }
    // Closes the progress display at full: 12 completed and 1 with a warning emit (13, 13).
    // Without counts, the number of files found is used.
    const int shown = counts.counted ? counts.stored() : int(arrived.size());
    Q_EMIT moveProgressUpdated(shown, shown);
    if (counts.warning > 0) {
        LogManager::instance()->log(LogManager::Warning,
                                    QStringLiteral("序列 %1 拉取完成，但有子操作带警告: %2").arg(seriesUid, countsText(counts)),
                                    true);
    }
    log(LogManager::Info, QStringLiteral("序列 %1 拉取完成").arg(seriesUid));
    // Emitted after the database wait, so a receiver can load the series from the database at
    // once.
    Q_EMIT moveCompleted(seriesUid);
    return true;
}

// The instances return on the association opened here, so neither the storage server nor a move
// destination is involved. Blocks like moveSeries, and emits getStarted followed by either
// getCompleted or getError.
bool NetworkClientManager::getSeries(const QString& peerAeTitle, const QString& peerIp, int peerPort,
                                     const QString& seriesUid, const QString& studyUid)
{
    ClientCall call(this, m_retrieveDeadlineSeconds);
    call.setNoProgressLimit(m_noProgressSeconds);
    const auto fail = [&](const QString& message) {
        log(LogManager::Error, message);
        Q_EMIT getError(message);
        return false;
    };
    log(LogManager::Info,
        QStringLiteral("开始GET序列 %1 从 %2:%3 (AE Title: %4)").arg(seriesUid, peerIp).arg(peerPort).arg(peerAeTitle));
    Q_EMIT getStarted();

    ClientAssociation::boundConnectTimeout();
    // Declared after `call`, whose address it keeps, so it is destroyed first and does not hold a
    // dangling pointer.
    CustomDcmSCU scu(this, studyUid, seriesUid);
    scu.setCall(&call);
    scu.setAETitle(cut(GlobalConfig::instance()->getLocalAETitle(), 16).constData());
    scu.setPeerAETitle(cut(peerAeTitle, 16).constData());
    scu.setPeerHostName(peerIp.toLocal8Bit().constData());
    // A plain conversion to 16 bits would wrap around and address another port: 70000 would become
    // 4464. Clamping gives 65535 instead.
    scu.setPeerPort(Uint16(std::clamp(peerPort, 0, 65535)));
    scu.setACSETimeout(Uint32(kAcseTimeoutSeconds));
    scu.setDIMSETimeout(Uint32(m_retrieveTimeoutSeconds));
    // The DIMSE timeout set above takes effect in non-blocking mode; in blocking mode a silent
    // peer could hold this thread indefinitely.
    scu.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    scu.setMaxReceivePDULength(16384);

    OFList<OFString> syntaxes;
    syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
    syntaxes.push_back(UID_BigEndianExplicitTransferSyntax);
    syntaxes.push_back(UID_LittleEndianImplicitTransferSyntax);
    scu.addPresentationContext(UID_GETStudyRootQueryRetrieveInformationModel, syntaxes);
    // Instances come back in the transfer syntax they are stored in when we accept it.
    OFList<OFString> storageSyntaxes = syntaxes;
    storageSyntaxes.push_back(UID_JPEGProcess14SV1TransferSyntax);
    storageSyntaxes.push_back(UID_JPEGProcess1TransferSyntax);
    storageSyntaxes.push_back(UID_JPEG2000LosslessOnlyTransferSyntax);
    storageSyntaxes.push_back(UID_JPEG2000TransferSyntax);
    storageSyntaxes.push_back(UID_RLELosslessTransferSyntax);
    // During a C-GET the peer sends C-STORE requests to us on our own association, which reverses
    // the usual roles. The SCP role has to be proposed for each storage class so that the peer may
    // do this.
    for (const QString& sopClass : storageClassesForGet())
        scu.addPresentationContext(sopClass.toLatin1().constData(), storageSyntaxes, ASC_SC_ROLE_SCP);
    scu.addPresentationContext(UID_VerificationSOPClass, syntaxes, ASC_SC_ROLE_SCP);

    OFCondition condition = scu.initNetwork();
    if (condition.bad())
        return fail(QStringLiteral("初始化网络失败: %1").arg(ClientAssociation::conditionText(condition)));
    // Has to stand between initNetwork, which creates the network the transport layer is attached
    // to, and negotiateAssociation, which opens the connection.
    scu.watchConnections();
    condition = scu.negotiateAssociation();
    if (condition.bad()) {
        if (call.stopRequested())
            return fail(QStringLiteral("C-GET操作失败: %1").arg(call.stopText()));
        return fail(QStringLiteral("协商关联失败: %1").arg(ClientAssociation::conditionText(condition)));
    }
    const T_ASC_PresentationContextID contextId = scu.findAnyPresentationContextID(
        UID_GETStudyRootQueryRetrieveInformationModel, UID_LittleEndianExplicitTransferSyntax);
    // Valid presentation context identifiers are odd numbers, so 0 means that the peer accepted no
    // context for the GET model. The association itself is intact and is released normally.
    if (contextId == 0) {
        scu.releaseAssociation();
        return fail(QStringLiteral("没有找到合适的呈现上下文"));
    }

    DcmDataset identifier;
    identifier.putAndInsertString(DCM_QueryRetrieveLevel, "SERIES");
    identifier.putAndInsertString(DCM_SeriesInstanceUID, seriesUid.toLatin1().constData());
    identifier.putAndInsertString(DCM_StudyInstanceUID, studyUid.toLatin1().constData());
    OFList<RetrieveResponse*> responses;
    // Blocks for the whole exchange. Meanwhile DCMTK calls handleSTORERequest for each incoming
    // instance and handleCGETResponse for each response, so the totals read from `scu` below are
    // final.
    const OFCondition got = scu.sendCGETRequest(contextId, &identifier, &responses);
    // Any value other than success will do as a start: if no response arrived, the status check
    // below must not pass.
    Uint16 status = 0xFFFF;
    SubOperations counts;
    // The last entry is the peer's final word. Its values are copied out because the list's
    // objects belong to this function and are deleted next.
    if (!responses.empty()) {
        const RetrieveResponse* last = responses.back();
        status = last->m_status;
        counts.remaining = last->m_numberOfRemainingSubops;
        counts.completed = last->m_numberOfCompletedSubops;
        counts.failed = last->m_numberOfFailedSubops;
        counts.warning = last->m_numberOfWarningSubops;
    }
    for (RetrieveResponse* response : responses)
        delete response;
    // Read once, so ending the association and choosing the message follow the same decision even
    // if a stop comes in between.
    const bool stopped = call.stopRequested();
    if (got.good() && !stopped)
        scu.releaseAssociation();
    else
        scu.abortAssociation();
    call.detach();
    if (stopped) {
        return fail(QStringLiteral("C-GET操作失败: %1，完成 %2 个").arg(call.stopText()).arg(scu.receivedCount()));
    }
    if (got.bad())
        return fail(QStringLiteral("C-GET操作失败: %1").arg(ClientAssociation::conditionText(got)));
    // Some peers leave the counts out of the final response: what we stored counts then.
    counts.completed = std::max(counts.completed, scu.receivedCount() - counts.warning);
    // Refusals on our side count even if the peer ignores them: 0 failures reported and 2 here
    // give 2. The completed count works likewise: a peer without counts and 10 received instances
    // give max(0, 10 - 0) = 10.
    counts.failed = std::max(counts.failed, scu.storeFailures());
    log(LogManager::Info, QStringLiteral("收到GET响应，状态码: 0x%1 (%2)").arg(hex(status), statusName(status, false)));
    if (status != STATUS_Success || counts.failed > 0 || scu.storeFailures() > 0)
        return fail(outcomeText(QStringLiteral("C-GET"), status, false, counts));
    // Only what arrived here counts: a success that brought nothing, or fewer instances than
    // the peer reports, is no success.
    if (scu.receivedCount() == 0)
        return fail(nothingRetrievedText(QStringLiteral("C-GET"), counts));
    // If the peer reports 10 stored and 8 were filed here, the series is incomplete in spite of
    // the success status.
    if (scu.receivedCount() < counts.stored()) {
        return fail(QStringLiteral("C-GET操作失败: 对端报告完成 %1 个，本地存储只收到 %2 个")
                        .arg(counts.stored())
                        .arg(scu.receivedCount()));
    }

    // The study database imports what getDicomFileReceived hands it; with no receiver there is
    // nothing to wait for.
    QMap<QString, QString> files;
    // The conditional yields a temporary list, which the const reference keeps alive to the end of
    // the function. With no receiver the list is empty and waitForDatabase succeeds at once.
    const QStringList& stored =
        isSignalConnected(QMetaMethod::fromSignal(&NetworkClientManager::getDicomFileReceived)) ? scu.storedFiles()
                                                                                                 : QStringList();
    // The list is flat, with path and series UID in turn: four entries give pairs at i = 0 and i =
    // 2. The series is the one the file was stored under, which is where the database has to be
    // asked.
    for (int i = 0; i + 1 < stored.size(); i += 2)
        files.insert(stored[i], stored[i + 1]);
    call.setNoProgressLimit(0); // the exchange is over: the database wait has its own bound
    if (!waitForDatabase(files, kDatabaseWaitSeconds, call)) {
        if (call.stopRequested())
            return fail(QStringLiteral("C-GET操作失败: %1").arg(call.stopText()));
        return fail(QStringLiteral("C-GET操作失败: 收到的图像未能全部写入本地数据库"));
    }
    // Warnings mean that the instances were stored, so the retrieval still succeeds and the detail
    // goes to the log.
    if (counts.warning > 0) {
        LogManager::instance()->log(LogManager::Warning,
                                    QStringLiteral("序列 %1 获取完成，但有子操作带警告: %2").arg(seriesUid, countsText(counts)),
                                    true);
    }
    log(LogManager::Info, QStringLiteral("序列 %1 GET完成").arg(seriesUid));
    Q_EMIT getCompleted(seriesUid);
    return true;
}

// ---- the C-GET storage handlers ----

namespace {

// Files one received data set (taken over) by the storage server's rules; the stored path and
// the series UID it was filed under, or the reason.
ReceivedInstanceStore::Result fileInstance(DcmDataset* dataset, E_TransferSyntax syntax)
{
    return ReceivedInstanceStore::store(DataManager::getDatabaseRootPath(), dataset, QString(), syntax);
}

// Picks the result field that belongs to the failure: the file path, the series folder or the
// writer's own text. A result without failure gives an empty string; callers ask only after ok()
// was false.
QString failureText(const ReceivedInstanceStore::Result& result)
{
    switch (result.failure) {
    case ReceivedInstanceStore::Failure::NoIdentifier:
        return QStringLiteral("实例缺少UID");
    case ReceivedInstanceStore::Failure::OutsideStore:
        return QStringLiteral("路径不在图像存储内: %1").arg(result.filePath);
    case ReceivedInstanceStore::Failure::FolderFailed:
        return QStringLiteral("创建目录失败: %1").arg(result.seriesFolder);
    case ReceivedInstanceStore::Failure::WriteFailed:
        return result.error;
    case ReceivedInstanceStore::Failure::None:
        break;
    }
    return QString();
}

// An element can be present with no value, in which case the lookup succeeds; the second test
// makes that count as missing.
bool hasSopInstanceUid(DcmDataset& dataset)
{
    OFString value;
    return dataset.findAndGetOFString(DCM_SOPInstanceUID, value).good() && !value.empty();
}

} // namespace

NetworkClientManager::CustomDcmSCU::CustomDcmSCU(NetworkClientManager* manager, const QString& studyUid,
                                                 const QString& seriesUid)
    : m_manager(manager), m_studyUid(studyUid), m_seriesUid(seriesUid)
{
}

// Lets the call's transport layer create the connections, which ties the C-GET to the call.
// Without a call DCMTK's default stays in place.
void NetworkClientManager::CustomDcmSCU::watchConnections()
{
    if (m_call)
        useSecureConnection(m_call->transportLayer());
}

// Called by DCMTK for each C-GET response. It adds cancellation, the known total and progress
// tracking to the base behaviour and returns the base result unchanged.
OFCondition NetworkClientManager::CustomDcmSCU::handleCGETResponse(const T_ASC_PresentationContextID presID,
                                                                   RetrieveResponse* response,
                                                                   OFBool& continueCGETSession)
{
    // Runs first because it sets continueCGETSession; the cancel below depends on that value and
    // is not sent once the peer has finished.
    const OFCondition result = DcmSCU::handleCGETResponse(presID, response, continueCGETSession);
    // Asked to stop (cancel, deadline): one C-CANCEL; the peer ends the C-GET with its final
    // response, or the association is cut after a grace.
    if (m_call && !m_cancelSent && continueCGETSession && m_call->stopRequested()) {
        m_cancelSent = true;
        log(LogManager::Warning, QStringLiteral("C-GET: %1, 发送C-CANCEL").arg(m_call->stopText()));
        sendCANCELRequest(presID);
    }
    if (response) {
        // Keeps the largest total seen. While the transfer runs, 7 remaining, 2 completed and 1
        // failed give 10; a later response that omits counts adds up to less and must not shrink
        // the progress display.
        m_knownTotal = std::max(m_knownTotal, int(response->m_numberOfRemainingSubops) +
                                                  response->m_numberOfCompletedSubops +
                                                  response->m_numberOfFailedSubops + response->m_numberOfWarningSubops);
        const Counts counts{response->m_numberOfRemainingSubops, response->m_numberOfCompletedSubops,
                            response->m_numberOfFailedSubops, response->m_numberOfWarningSubops};
        if (counts != m_lastCounts && m_call)
            m_call->noteProgress(); // a sub-operation ended (or the peer counted them first)
        // Stored after the comparison, so the next response is measured against this one and
        // repeated counts are not progress.
        m_lastCounts = counts;
    }
    return result;
}

// One large instance can take long without any sub-operation ending. Reporting progress for
// received data keeps such a transfer from running into the no-progress limit.
void NetworkClientManager::CustomDcmSCU::notifyRECEIVEProgress(const unsigned long byteCount)
{
    // Bytes of an instance the peer sends back.
    if (m_call)
        m_call->noteProgress();
    DcmSCU::notifyRECEIVEProgress(byteCount);
}

OFCondition NetworkClientManager::CustomDcmSCU::handleSTORERequest(const T_ASC_PresentationContextID /*presID*/,
                                                                   DcmDataset* incomingObject,
                                                                   OFBool& continueCGETSession,
                                                                   Uint16& cStoreReturnStatus)
{
    // A failed instance never stops the C-GET; it is counted and makes the retrieval fail.
    if (m_call)
        m_call->noteProgress();
    continueCGETSession = OFTrue;
    cStoreReturnStatus = STATUS_Success;
    // Takes ownership at once, so each early refusal and each exception before the hand-over frees
    // the data set.
    std::unique_ptr<DcmDataset> owned(incomingObject);
    // The peer gets its answer (0xA700) in every case: the handled request is a normal result,
    // so the C-STORE response is always sent and the C-GET goes on.
    const auto refuse = [&](const QString& message, const OFCondition& /*reason*/) {
        // The counter makes getSeries fail at the end, even if the peer reports success despite
        // the refusal.
        log(LogManager::Error, message);
        cStoreReturnStatus = STATUS_STORE_Refused_OutOfResources;
        ++m_storeFailures;
        return OFCondition(EC_Normal);
    };
    try {
        if (!owned)
            return refuse(QStringLiteral("接收到空的DICOM数据集"), EC_IllegalCall);
        if (!hasSopInstanceUid(*owned))
            return refuse(QStringLiteral("无法从数据集中获取SOP Instance UID"), EC_IllegalCall);
        // Read before release(), after which `owned` is null. It is the syntax the instance
        // arrived in.
        const E_TransferSyntax syntax = owned->getOriginalXfer();
        // From here the data set belongs to the store, whether or not filing succeeds, so it must
        // not be touched again.
        const ReceivedInstanceStore::Result stored = fileInstance(owned.release(), syntax);
        if (!stored.ok())
            return refuse(QStringLiteral("通过回调保存DICOM文件失败: %1").arg(failureText(stored)), EC_IllegalCall);
        log(LogManager::Info, QStringLiteral("通过回调保存DICOM文件: %1").arg(stored.filePath));
        // Path and series UID are appended together because getSeries reads the list in steps of
        // two.
        m_storedFiles << stored.filePath << stored.seriesUid;
        // Sent after the file is on disk, since a receiver imports it by its path. getSeries later
        // waits for the outcome of that import.
        if (m_manager)
            Q_EMIT m_manager->getDicomFileReceived(stored.filePath);
        log(LogManager::Info, QStringLiteral("通过回调导入DICOM数据到数据库: %1").arg(stored.filePath));
        ++m_receivedCount;
        // The received count is the lower bound of the total: the first instance may arrive before
        // any counts and then gives (1, 1). Once 10 are known, the third gives (3, 10).
        if (m_manager)
            Q_EMIT m_manager->getProgressUpdated(m_receivedCount, std::max(m_receivedCount, m_knownTotal));
        return EC_Normal;
    } catch (const std::exception& exception) {
        // An exception must not travel through DCMTK's receive loop; as a refusal it costs this
        // one instance and the C-GET goes on.
        return refuse(QStringLiteral("处理接收到的实例时发生异常: %1").arg(QString::fromLocal8Bit(exception.what())),
                      EC_IllegalCall);
    }
}

NetworkClientManager::GetCallback::GetCallback(NetworkClientManager* manager, const QString& studyUid,
                                               const QString& seriesUid)
    : m_manager(manager), m_studyUid(studyUid), m_seriesUid(seriesUid)
{
}

// Files one instance by the same store rules as CustomDcmSCU, but reports a failure through the
// returned condition and keeps no counts or path list.
OFCondition NetworkClientManager::GetCallback::handleIncomingInstance(const OFString& /*transferSyntaxUid*/,
                                                                      DcmFileFormat* fileFormat, DcmDataset* dataset)
{
    if (!fileFormat || !dataset)
        return EC_IllegalParameter;
    try {
        // Checked before the data set is taken, so on this failure the caller's file format is
        // left unchanged.
        if (!hasSopInstanceUid(*dataset)) {
            log(LogManager::Error, QStringLiteral("无法从数据集中提取SOP Instance UID"));
            return EC_TagNotFound;
        }
        // The file format's own data set is taken out of it; any other is the caller's: a copy.
        DcmDataset* taken =
            fileFormat->getDataset() == dataset ? fileFormat->getAndRemoveDataset() : new DcmDataset(*dataset);
        // The store becomes the owner of `taken`. In both cases it is a data set of our own,
        // detached from the file format or copied, so the caller cannot free it a second time.
        const ReceivedInstanceStore::Result stored = fileInstance(taken, taken->getOriginalXfer());
        if (!stored.ok()) {
            log(LogManager::Error, QStringLiteral("通过回调保存DICOM文件失败: %1").arg(failureText(stored)));
            return EC_IllegalCall;
        }
        log(LogManager::Info, QStringLiteral("通过回调保存DICOM文件: %1").arg(stored.filePath));
        // Announced only after the file was stored, because receivers get nothing but its path.
        if (m_manager)
            Q_EMIT m_manager->getDicomFileReceived(stored.filePath);
        log(LogManager::Info, QStringLiteral("通过回调导入DICOM数据到数据库: %1").arg(stored.filePath));
        return EC_Normal;
    } catch (const std::exception& exception) {
        log(LogManager::Error,
            QStringLiteral("处理接收到的实例时发生异常: %1").arg(QString::fromLocal8Bit(exception.what())));
        // The exception ends here as an error condition, so the caller has a single way of
        // learning about failures.
        return EC_IllegalCall;
    }
}
