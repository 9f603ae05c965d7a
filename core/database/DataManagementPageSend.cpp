// DataManagementPage: sending a study, a series or an image to a DICOM peer, and the list of
// send jobs.
//
// Each send lets the user choose the peer and the files in ServerSelectionDialog, registers a
// job with the SendTaskManager and runs it on a DicomSendThread (DicomSendThread::runTask keeps
// the job in step with the send, and a job cancelled in the job list stops its send). The page
// mirrors each send in its status strip, in message boxes and in the log pane; every file that
// did not arrive is named in the log pane.
#include "DataManagementPage.h"

#include "DataManager.h"
#include "Series.h"

#include "foundation/LogManager.h"
#include "network/DicomSendThread.h"
#include "network/SendTask.h"
#include "network/SendTaskManagerDialog.h"
#include "network/ServerSelectionDialog.h"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QTableWidget>

namespace {

// The texts of one kind of send.
struct SendTexts
{
    const char* preparing;  // "准备发送检查 %1"
    const char* userCancel; // "用户取消了发送检查 %1"
    const char* selected;   // "检查 %1 选择了 %2 个DICOM文件"; null: not logged
    const char* completed;  // log line of a completed send
    const char* failed;     // log line of a failed send, "%1" the reason
    const char* cancelled;  // log line of a send cancelled from the job list
};

constexpr SendTexts kStudyTexts{QT_TR_NOOP("准备发送检查 %1"), QT_TR_NOOP("用户取消了发送检查 %1"),
                                QT_TR_NOOP("检查 %1 选择了 %2 个DICOM文件"), QT_TR_NOOP("检查发送完成"),
                                QT_TR_NOOP("检查发送失败: %1"), QT_TR_NOOP("检查发送已取消: %1")};
constexpr SendTexts kSeriesTexts{QT_TR_NOOP("准备发送序列 %1"), QT_TR_NOOP("用户取消了发送序列 %1"), nullptr,
                                 QT_TR_NOOP("序列发送完成"), QT_TR_NOOP("序列发送失败: %1"),
                                 QT_TR_NOOP("序列发送已取消: %1")};
constexpr SendTexts kImageTexts{QT_TR_NOOP("准备发送图像 %1"), QT_TR_NOOP("用户取消了发送图像 %1"),
                                QT_TR_NOOP("图像 %1 选择了 %2 个DICOM文件"), QT_TR_NOOP("序列发送完成"),
                                QT_TR_NOOP("序列发送失败: %1"), QT_TR_NOOP("图像发送已取消: %1")};

const SendTexts& textsOf(ServerSelectionDialog::SendType type)
{
    switch (type) {
    case ServerSelectionDialog::SendSeries:
        return kSeriesTexts;
    case ServerSelectionDialog::SendImages:
        return kImageTexts;
    default:
        return kStudyTexts;
    }
}

QString text(const char* source)
{
    return DataManagementPage::tr(source);
}

void logUi(LogManager::LogLevel level, const QString& message)
{
    LogManager::instance()->log(level, message, true);
}

// A send that cannot start: the reason in the log file, the user's text in a box.
void refuse(QWidget* page, const QString& logLine, const QString& boxText)
{
    LogManager::instance()->log(LogManager::Error, logLine, false);
    QMessageBox::warning(page, DataManagementPage::tr("错误"), boxText);
}

// The first selected row of `table`; -1, after the notice box, when nothing is selected.
int rowToSend(QWidget* page, const QTableWidget* table, const QString& notice)
{
    const QList<QTableWidgetItem*> selected = table->selectedItems();
    if (selected.isEmpty()) {
        QMessageBox::information(page, DataManagementPage::tr("提示"), notice);
        return -1;
    }
    return selected.first()->row();
}

} // namespace

QString DataManagementPage::studyOfSeries(const QString& seriesId) const
{
    const QList<Series> series = viewMode == 1 ? dataManager->getTempSeriesList() : dataManager->getSeriesList();
    for (const Series& record : series) {
        if (record.seriesId == seriesId)
            return record.studyId;
    }
    return QString();
}

void DataManagementPage::onNetworkSendStudy()
{
    const int row = rowToSend(this, studyTable, tr("请先选择要发送的检查"));
    if (row < 0)
        return;
    const QTableWidgetItem* cell = studyTable->item(row, 0);
    const QString studyId = cell ? cell->text() : QString();
    startNetworkSend(studyId, ServerSelectionDialog::SendStudy, QString(), studyId);
}

void DataManagementPage::onNetworkSendSeries()
{
    const int row = rowToSend(this, seriesTable, tr("请先选择要发送的序列"));
    if (row < 0)
        return;
    const QTableWidgetItem* cell = seriesTable->item(row, 0);
    if (!cell) {
        refuse(this, QStringLiteral("onNetworkSendSeries: 无法获取序列ID"),
               tr("无法获取序列信息"));
        return;
    }
    const QString seriesId = cell->text();
    const QString studyId = studyOfSeries(seriesId);
    if (studyId.isEmpty()) {
        refuse(this, QStringLiteral("onNetworkSendSeries: 无法从DataManager获取有效的studyId，seriesId=%1").arg(seriesId),
               tr("无法获取检查信息"));
        return;
    }
    startNetworkSend(studyId, ServerSelectionDialog::SendSeries, seriesId, seriesId);
}

void DataManagementPage::onNetworkSendImages()
{
    const int row = rowToSend(this, imagesTable, tr("请先选择要发送的图像"));
    if (row < 0)
        return;
    const QTableWidgetItem* imageCell = imagesTable->item(row, 7);
    if (!imageCell) {
        refuse(this, QStringLiteral("onNetworkSendImages: 无法获取SOP Instance UID"),
               tr("无法获取图像信息"));
        return;
    }
    const QTableWidgetItem* seriesCell = imagesTable->item(row, 1);
    if (!seriesCell) {
        refuse(this, QStringLiteral("onNetworkSendImages: 无法获取序列ID"),
               tr("无法获取序列信息"));
        return;
    }
    const QString imageId = imageCell->text();
    const QString studyId = studyOfSeries(seriesCell->text());
    if (imageId.isEmpty()) {
        refuse(this, QStringLiteral("onNetworkSendImages: 无法获取有效的imageId"),
               tr("无法获取图像信息"));
        return;
    }
    if (studyId.isEmpty()) {
        refuse(this, QStringLiteral("onNetworkSendImages: 无法获取有效的studyId"),
               tr("无法获取检查信息"));
        return;
    }
    startNetworkSend(studyId, ServerSelectionDialog::SendImages, imageId, imageId);
}

void DataManagementPage::startNetworkSend(const QString& studyId, int sendType, const QString& targetId,
                                          const QString& identifier)
{
    const auto type = ServerSelectionDialog::SendType(sendType);
    const SendTexts& texts = textsOf(type);
    logUi(LogManager::Info, text(texts.preparing).arg(identifier));

    PeerConfig peer;
    QList<QString> files;
    {
        ServerSelectionDialog dialog(studyId, type, targetId, dataManager, this);
        if (dialog.exec() != QDialog::Accepted) {
            logUi(LogManager::Info, text(texts.userCancel).arg(identifier));
            return;
        }
        peer = dialog.getSelectedServer();
        files = dialog.getSelectedImageFiles();
    }
    if (peer.name.isEmpty()) {
        QMessageBox::warning(this, tr("错误"), tr("未选择有效的服务器"));
        return;
    }
    logUi(LogManager::Info, tr("选择发送到服务器: %1 (%2:%3)").arg(peer.name, peer.host).arg(peer.port));
    if (files.isEmpty()) {
        QMessageBox::warning(this, tr("错误"), tr("没有选择要发送的DICOM文件"));
        return;
    }
    if (texts.selected)
        logUi(LogManager::Info, text(texts.selected).arg(identifier).arg(files.size()));

    QPointer<SendTask> job = SendTaskManager::instance()->addTask(files, peer);
    // runTask keeps the job in step with the send; the page's own reports follow, on the GUI
    // thread, before control returns to the event loop that delivers the send's first signal.
    DicomSendThread* send = DicomSendThread::runTask(job, this);
    const bool seriesSend = type == ServerSelectionDialog::SendSeries;
    const bool hidesBar = !seriesSend;
    connect(send, &DicomSendThread::sendProgress, this, [this, job, seriesSend](int current, int total) {
        if (seriesSend) {
            statusLabel->setText(tr("正在发送: %1/%2").arg(current).arg(total));
            logUi(LogManager::Info, tr("已发送 %1/%2 张图像").arg(current).arg(total));
            return;
        }
        if (!job)
            return;
        statusLabel->setText(tr("正在发送: %1/%2").arg(current).arg(total));
        progressBar->setRange(0, total);
        progressBar->setValue(current);
        progressBar->show();
    });
    connect(send, &DicomSendThread::sendFileFailed, this, [](const QString& filePath, const QString& error) {
        logUi(LogManager::Warning, tr("文件未送达: %1 (%2)").arg(filePath, error));
    });
    connect(send, &DicomSendThread::sendCompleted, this, [this, type, hidesBar, &texts] {
        statusLabel->setText(tr("发送完成"));
        if (hidesBar)
            progressBar->hide();
        if (type == ServerSelectionDialog::SendStudy) {
            logUi(LogManager::Info, text(texts.completed));
            return;
        }
        ServerSelectionDialog::showOutcome(this, false, tr("发送成功"), tr("序列发送完成"));
        logUi(LogManager::Info, text(texts.completed));
    });
    connect(send, &DicomSendThread::sendError, this, [this, hidesBar, &texts](const QString& error) {
        statusLabel->setText(tr("发送失败"));
        if (hidesBar)
            progressBar->hide();
        ServerSelectionDialog::showOutcome(this, true, tr("发送失败"), tr("发送过程中发生错误: %1").arg(error));
        logUi(LogManager::Error, text(texts.failed).arg(error));
    });
    connect(send, &DicomSendThread::sendCancelled, this, [this, hidesBar, &texts](const QString& message) {
        statusLabel->setText(tr("发送已取消"));
        if (hidesBar)
            progressBar->hide();
        logUi(LogManager::Info, text(texts.cancelled).arg(message));
    });
    statusLabel->setText(tr("开始发送..."));
}

void DataManagementPage::onSendStatusClicked()
{
    auto* dialog = new SendTaskManagerDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->show();
}
