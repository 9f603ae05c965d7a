// NetworkClientManager: sending files to a peer with C-STORE.
//
// DcmStorageSCU builds the list and the presentation contexts (per SOP class: the file's own
// transfer syntax, plus the uncompressed ones it may be converted to). Every instance's
// response is looked at: success and warning statuses count as stored, anything else, and an
// instance whose context the peer did not accept, is reported with its file and reason while
// the other files go on. The send fails, naming how many of how many arrived, unless every
// file handed in was stored.
#include "NetworkClientManager.h"

#include "ClientAssociation.h"
#include "ClientCall.h"
#include "NetworkLog.h"

#include "foundation/GlobalConfig.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/dstorscu.h>

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <exception>

namespace {

void log(LogManager::LogLevel level, const QString& message, bool uiOutput = false)
{
    networklog::write(level, message, uiOutput);
}

// DcmStorageSCU's private "pending" status of an instance for which no context was accepted.
constexpr Uint16 kNoPresentationContextStatus = 0xFFFF;

bool storedStatus(Uint16 status)
{
    return status == STATUS_Success || (status & 0xF000) == 0xB000;
}

} // namespace

class NetworkClientManager::CustomStorageSCU : public DcmStorageSCU
{
public:
    CustomStorageSCU(NetworkClientManager* manager, int total, const NetworkClientManager::SendHooks& hooks,
                     ClientCall* call = nullptr)
        : m_manager(manager), m_total(total), m_hooks(hooks), m_call(call)
    {
    }

    // After initNetwork: the association's connection is attached to the call.
    void watchConnections()
    {
        if (m_call)
            useSecureConnection(m_call->transportLayer());
    }

    // The files as DCMTK names them, mapped to the paths handed in.
    QHash<QByteArray, QString> paths;
    // Files whose outcome is known: true when stored.
    QHash<QString, bool> outcomes;
    int stored = 0;

    void reportFailure(const QString& path, const QString& message)
    {
        log(LogManager::Error, message);
        if (m_manager)
            Q_EMIT m_manager->sendFileFailed(path, message);
        if (m_hooks.fileFailed)
            m_hooks.fileFailed(path, message);
    }

protected:
    void notifySOPInstanceSent(const TransferEntry& entry) override
    {
        const QByteArray name(entry.Filename.getCharPointer() ? entry.Filename.getCharPointer() : "");
        const QString path = paths.value(name, QString::fromLocal8Bit(name));
        if (outcomes.contains(path))
            return; // a retry of an instance already reported
        const bool ok = entry.RequestSent && storedStatus(entry.ResponseStatusCode);
        if (!ok && cancelled()) {
            // Cut by the cancel (or the deadline): not sent, like those after it; the send's
            // outcome names it, it is no failure of the file.
            outcomes.insert(path, false);
            return;
        }
        ++m_sent;
        outcomes.insert(path, ok);
        if (ok) {
            ++stored;
        } else if (entry.ResponseStatusCode == kNoPresentationContextStatus) {
            reportFailure(path, QStringLiteral("未找到接受的呈现上下文: %1").arg(QString::fromLatin1(entry.SOPClassUID.c_str())));
        } else if (!entry.RequestSent) {
            reportFailure(path, QStringLiteral("读取DICOM文件失败: %1").arg(path));
        } else {
            reportFailure(path, QStringLiteral("文件发送失败: %1, 状态码: 0x%2")
                                    .arg(path)
                                    .arg(entry.ResponseStatusCode, 4, 16, QLatin1Char('0')));
        }
        if (m_manager) {
            Q_EMIT m_manager->sendProgress(m_sent, m_total);
            log(LogManager::Info, QStringLiteral("已发送 %1/%2 个DICOM实例").arg(m_sent).arg(m_total), true);
        }
        if (m_hooks.progress)
            m_hooks.progress(m_sent, m_total);
    }

    OFBool shouldStopAfterCurrentSOPInstance() override
    {
        if ((m_hooks.cancelRequested && m_hooks.cancelRequested()) || (m_call && m_call->stopRequested())) {
            m_cancelled = true;
            return OFTrue;
        }
        return OFFalse;
    }

public:
    // Cancelled by the caller, by closing the program or by the deadline, or the association
    // cut for one of these.
    bool cancelled() const { return m_cancelled || (m_call && m_call->stopRequested()); }

private:
    NetworkClientManager* m_manager;
    int m_total;
    int m_sent = 0;
    bool m_cancelled = false;
    const NetworkClientManager::SendHooks& m_hooks;
    ClientCall* m_call;
};

bool NetworkClientManager::sendDicomFiles(const QList<QString>& files, const QString& peerAeTitle,
                                          const QString& peerIp, int peerPort)
{
    return sendDicomFiles(files, peerAeTitle, peerIp, peerPort, SendHooks(), nullptr);
}

bool NetworkClientManager::sendDicomFiles(const QList<QString>& files, const QString& peerAeTitle,
                                          const QString& peerIp, int peerPort, const SendHooks& hooks,
                                          SendOutcome* outcome)
{
    SendOutcome local;
    SendOutcome& result = outcome ? *outcome : local;
    result = SendOutcome();
    result.total = int(files.size());

    log(LogManager::Info,
        QStringLiteral("开始发送%1个文件到%2(%3:%4)").arg(files.size()).arg(peerAeTitle, peerIp).arg(peerPort));
    Q_EMIT sendStarted();

    ClientAssociation::boundConnectTimeout();
    const int fixedDeadline = m_sendDeadlineSeconds.load();
    const int deadline =
        fixedDeadline > 0 ? fixedDeadline
                          : kSendDeadlineBaseSeconds + kStoreTimeoutSeconds * int(std::min<qsizetype>(files.size(), 100000));
    ClientCall call(this, deadline);
    if (hooks.cancelRequested)
        call.setExternalCancel(hooks.cancelRequested);
    CustomStorageSCU scu(this, int(files.size()), hooks, &call);
    scu.setAETitle(GlobalConfig::instance()->getLocalAETitle().toLatin1().left(16).constData());
    scu.setPeerAETitle(peerAeTitle.toLatin1().left(16).constData());
    scu.setPeerHostName(peerIp.toLatin1().constData());
    scu.setPeerPort(Uint16(peerPort));
    // Timeouts of this send's own associations; DCMTK's process-wide socket timeouts stay.
    scu.setACSETimeout(kStoreTimeoutSeconds);
    scu.setDIMSETimeout(kStoreTimeoutSeconds);
    scu.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    scu.setMaxReceivePDULength(16384);
    scu.setVerbosePCMode(OFTrue);
    scu.setDatasetConversionMode(OFTrue);
    scu.setHaltOnUnsuccessfulStoreMode(OFFalse);
    scu.setHaltOnInvalidFileMode(OFFalse);

    QStringList added;
    int invalid = 0;
    for (const QString& path : files) {
        if (!QFileInfo(path).isFile()) {
            scu.reportFailure(path, QStringLiteral("文件不存在: %1").arg(path));
            ++invalid;
            continue;
        }
        Q_EMIT sendFileStarted(path);
        const QByteArray name = QFile::encodeName(path);
        const OFCondition condition = scu.addDicomFile(OFFilename(name.constData()), ERM_fileOnly, OFTrue);
        if (condition.bad()) {
            scu.reportFailure(path, QStringLiteral("添加DICOM文件失败 %1: %2").arg(path, networklog::conditionText(condition)));
            ++invalid;
            continue;
        }
        scu.paths.insert(name, path);
        added.append(path);
    }
    const auto finish = [&](bool success, const QString& error) {
        result.stored = scu.stored;
        // A deadline that passed is a failure, not the user's cancel.
        result.cancelled = scu.cancelled() && call.stopReason() != ClientCall::Stop::DeadlinePassed;
        for (const QString& path : files) {
            if (!scu.outcomes.value(path, false) && !result.failedFiles.contains(path))
                result.failedFiles.append(path);
        }
        result.error = error;
        if (!success) {
            log(LogManager::Error, error);
            Q_EMIT sendError(error);
        }
        return success;
    };
    const auto failAll = [&](const QString& error) {
        // Name every file that did not arrive.
        if (!scu.cancelled()) {
            for (const QString& path : std::as_const(added)) {
                if (!scu.outcomes.contains(path)) {
                    scu.outcomes.insert(path, false);
                    scu.reportFailure(path, error);
                }
            }
        }
        return finish(false, error);
    };

    if (added.isEmpty())
        return finish(false, QStringLiteral("没有有效的DICOM文件可以发送"));
    log(LogManager::Info,
        QStringLiteral("总共添加了%1个DICOM实例，%2个无效文件被忽略").arg(scu.getNumberOfSOPInstances()).arg(invalid));

    // One association per bunch of (at most 128) presentation contexts; the network is set up
    // once the first bunch is known.
    OFCondition condition;
    for (int round = 0; round < 1000 && !scu.cancelled(); ++round) {
        condition = scu.addPresentationContexts();
        if (condition == NET_EC_NoPresentationContextsDefined)
            break;
        if (condition.bad())
            return failAll(QStringLiteral("添加呈现上下文失败: %1").arg(networklog::conditionText(condition)));
        if (round == 0) {
            condition = scu.initNetwork();
            if (condition.bad())
                return failAll(QStringLiteral("初始化网络失败: %1").arg(networklog::conditionText(condition)));
            scu.watchConnections();
        }
        condition = scu.negotiateAssociation();
        if (condition == NET_EC_NoAcceptablePresentationContexts)
            continue; // this bunch's instances are marked as not sent; reported below
        if (condition.bad()) {
            scu.releaseAssociation();
            call.detach();
            if (scu.cancelled())
                break;
            return failAll(QStringLiteral("协商关联失败: %1").arg(networklog::conditionText(condition)));
        }
        log(LogManager::Info, QStringLiteral("关联已建立，开始发送%1个DICOM实例").arg(scu.getNumberOfSOPInstancesToBeSent()));
        const qsizetype before = scu.outcomes.size();
        condition = scu.sendSOPInstances();
        if (scu.cancelled())
            scu.abortAssociation();
        else
            scu.releaseAssociation();
        call.detach();
        if (scu.cancelled())
            break;
        if (condition.bad())
            return failAll(QStringLiteral("发送DICOM文件失败: %1").arg(networklog::conditionText(condition)));
        if (scu.outcomes.size() == before)
            break; // nothing more goes through
    }
    // Instances left without a response: their contexts were not accepted.
    if (!scu.cancelled()) {
        for (const QString& path : std::as_const(added)) {
            if (!scu.outcomes.contains(path)) {
                scu.outcomes.insert(path, false);
                scu.reportFailure(path, QStringLiteral("对方未接受该文件的SOP类或传输语法: %1").arg(path));
            }
        }
    }
    log(LogManager::Info, QStringLiteral("DICOM实例发送完成"));
    OFString summary;
    scu.getStatusSummary(summary);
    log(LogManager::Info, QStringLiteral("发送状态摘要: %1").arg(QString::fromLocal8Bit(summary.c_str())));

    if (scu.cancelled()) {
        const QString reason = call.stopReason() == ClientCall::Stop::DeadlinePassed ? call.stopText()
                                                                                     : QStringLiteral("发送已取消");
        return finish(false, QStringLiteral("%1: %2/%3个文件已发送").arg(reason).arg(scu.stored).arg(files.size()));
    }
    if (scu.stored != files.size())
        return finish(false, QStringLiteral("发送未完成: %1/%2个文件已发送成功").arg(scu.stored).arg(files.size()));
    try {
        Q_EMIT sendCompleted();
    } catch (const std::exception&) {
        log(LogManager::Error, QStringLiteral("发送完成信号发射时发生异常"));
    } catch (...) {
        log(LogManager::Error, QStringLiteral("发送完成信号发射时发生异常"));
    }
    log(LogManager::Info, QStringLiteral("成功发送%1个文件").arg(scu.stored), true);
    return finish(true, QString());
}
