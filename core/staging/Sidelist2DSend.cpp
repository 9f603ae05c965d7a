// Sidelist2D: sending images of the study to a DICOM peer.
//
// The user picks the peer and the images in ServerSelectionDialog; the job goes into the send
// queue and runs on a DicomSendThread that DicomSendThread::runTask keeps in step with the job.
// The send thread belongs to the queue's registry, not to the panel: a panel closed while a
// send runs leaves the send to finish and its job to be completed, and the thread is released
// only after it has finished. The panel mirrors the send in status messages and message boxes
// while it exists.
#include "Sidelist2D.h"

#include "database/DataManager.h"
#include "foundation/LogManager.h"
#include "network/DicomSendThread.h"
#include "network/SendTask.h"
#include "network/ServerSelectionDialog.h"

#include <QMessageBox>

void Sidelist2D::onSendToPACS(const QString& seriesId)
{
    if (m_currentStudyId.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("错误"), QStringLiteral("当前没有加载检查数据"));
        return;
    }
    const auto type = seriesId.isEmpty() ? ServerSelectionDialog::SendDerivedSeries : ServerSelectionDialog::SendSeries;
    PeerConfig peer;
    QList<QString> files;
    {
        ServerSelectionDialog dialog(m_currentStudyId, type, seriesId, DataManager::instance(), this);
        if (dialog.exec() != QDialog::Accepted)
            return;
        peer = dialog.getSelectedServer();
        files = dialog.getSelectedImageFiles();
    }
    if (peer.name.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("错误"), QStringLiteral("未选择有效的服务器"));
        return;
    }
    if (files.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("错误"), QStringLiteral("没有选择要发送的DICOM文件"));
        return;
    }
    LogManager::instance()->log(LogManager::Info,
                                QStringLiteral("[Sidelist2D] 发送数据: %1 (%2:%3), 文件数: %4")
                                    .arg(peer.name, peer.host)
                                    .arg(peer.port)
                                    .arg(files.size()),
                                false);

    SendTaskManager* registry = SendTaskManager::instance();
    SendTask* task = registry->addTask(files, peer);
    // The job's own updates and the thread's release run in the registry's context first; the
    // panel's messages follow while the panel exists.
    DicomSendThread* send = DicomSendThread::runTask(task, registry);
    connect(send, &DicomSendThread::sendProgress, this, [this](int current, int total) {
        Q_EMIT statusMessage(QStringLiteral("正在发送: %1/%2").arg(current).arg(total));
    });
    connect(send, &DicomSendThread::sendCompleted, this, [this] {
        Q_EMIT statusMessage(QStringLiteral("发送完成"));
        LogManager::instance()->log(LogManager::Info, QStringLiteral("[Sidelist2D] 发送完成"), false);
        ServerSelectionDialog::showOutcome(this, false, QStringLiteral("发送成功"), QStringLiteral("序列发送完成"));
    });
    connect(send, &DicomSendThread::sendError, this, [this](const QString& error) {
        Q_EMIT statusMessage(QStringLiteral("发送失败"));
        LogManager::instance()->log(LogManager::Error, QStringLiteral("[Sidelist2D] 发送失败: %1").arg(error), false);
        ServerSelectionDialog::showOutcome(this, true, QStringLiteral("发送失败"),
                                           QStringLiteral("发送过程中发生错误: %1").arg(error));
    });
    connect(send, &DicomSendThread::sendCancelled, this, [this](const QString& message) {
        Q_EMIT statusMessage(QStringLiteral("发送已取消"));
        LogManager::instance()->log(LogManager::Warning, QStringLiteral("[Sidelist2D] 发送已取消: %1").arg(message),
                                    false);
    });
    Q_EMIT statusMessage(QStringLiteral("开始发送..."));
}
