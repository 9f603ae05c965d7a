// The data page's folder anonymisation ("批量脱敏"): the dialog, the run on a thread of its own with a
// window-modal progress dialog whose cancel stops the run between files, and the closing message.
#include "QuorvelDataPage.h"

#include "anonymize/BatchAnonymizeDialog.h"
#include "anonymize/BatchAnonymizeWorker.h"

#include "foundation/GlobalStyles.h"

#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QThread>

#include <memory>

namespace {

// How long stopping a run at the page's end waits for its thread.
constexpr int kRunStopWaitMs = 3000;

void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setStyleSheet(GlobalStyles::messageBoxStyle());
    box.exec();
}

} // namespace

void QuorvelDataPage::onFolderAnonymizeRequested()
{
    const auto running = [](const QThread* thread) { return thread && thread->isRunning(); };
    if (running(batchExportRun.thread()) || running(anonymizeRun.thread())) {
        showBox(this, QMessageBox::Warning, QStringLiteral("操作进行中"),
                QStringLiteral("已有导出或脱敏操作正在进行，请等待完成后再试。"));
        return;
    }

    QString inputDir;
    QString outputDir;
    bool recursive = true;
    int level = 0;
    {
        BatchAnonymizeDialog dialog(this);
        if (dialog.exec() != QDialog::Accepted)
            return;
        inputDir = dialog.getInputDir();
        outputDir = dialog.getOutputDir();
        recursive = dialog.isRecursive();
        level = dialog.getAnonLevel();
    }
    const bool inPlace = outputDir.isEmpty();

    auto* worker = new BatchAnonymizeWorker;
    worker->setInputDir(inputDir);
    worker->setOutputDir(outputDir);
    worker->setRecursive(recursive);
    worker->setAnonLevel(level);
    // The run stops before its next file and its thread ends with it.
    anonymizeRun.begin(worker, &BatchAnonymizeWorker::doBatchAnonymize, &BatchAnonymizeWorker::batchAnonymizeFinished,
                       kRunStopWaitMs, [worker] { worker->cancel(); });

    auto* progress = new QProgressDialog(QStringLiteral("正在扫描DICOM文件..."), QStringLiteral("取消"), 0, 100, this);
    progress->setWindowTitle(inPlace ? QStringLiteral("就地脱敏") : QStringLiteral("批量脱敏"));
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(500);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    anonymizeProgressDialog = progress;

    // Direct call on the GUI thread: the flag is set while the run is busy with a file. The run
    // frees its worker on this thread once its thread has ended, so a late cancel reaches none.
    connect(progress, &QProgressDialog::canceled, this, [this] { anonymizeRun.requestStop(); });
    anonymizeRun.deliver(worker, &BatchAnonymizeWorker::progressUpdated, this,
            [this, inPlace](int processed, int total, const QString& currentFile) {
                if (!anonymizeProgressDialog)
                    return;
                anonymizeProgressDialog->setMaximum(total);
                anonymizeProgressDialog->setValue(processed);
                // A run into another folder takes two steps per file (the copy, then its
                // anonymisation): the text counts files.
                const int files = inPlace ? total : total / 2;
                const bool copying = !inPlace && processed <= files;
                const int file = inPlace || copying ? processed : processed - files;
                anonymizeProgressDialog->setLabelText(QStringLiteral("%1: %2 (%3/%4)")
                                                          .arg(copying ? QStringLiteral("正在复制")
                                                                       : QStringLiteral("正在处理"))
                                                          .arg(QFileInfo(currentFile).fileName())
                                                          .arg(file)
                                                          .arg(files));
            });
    auto refusal = std::make_shared<QString>();
    anonymizeRun.deliver(worker, &BatchAnonymizeWorker::runRefused, this, [refusal](const QString& message) { *refusal = message; });
    anonymizeRun.deliver(worker, &BatchAnonymizeWorker::batchAnonymizeFinished, this,
            [this, inputDir, outputDir, inPlace, refusal](int successCount, int failCount, bool cancelled) {
                if (anonymizeProgressDialog) {
                    anonymizeProgressDialog->close();
                    anonymizeProgressDialog->deleteLater();
                }
                const QString reportDir = inPlace ? inputDir : outputDir;
                if (!refusal->isEmpty()) {
                    statusLabel->setText(QStringLiteral("批量脱敏失败"));
                    showBox(this, QMessageBox::Warning, QStringLiteral("批量脱敏失败"),
                            *refusal + QStringLiteral("\n未修改任何文件。"));
                } else if (cancelled) {
                    statusLabel->setText(QStringLiteral("批量脱敏已取消"));
                    showBox(this, QMessageBox::Information, QStringLiteral("批量脱敏取消"),
                            QStringLiteral("脱敏已取消，已处理 %1 个文件。\n报告目录: %2").arg(successCount).arg(reportDir));
                } else if (successCount < 1) {
                    statusLabel->setText(QStringLiteral("批量脱敏失败"));
                    showBox(this, QMessageBox::Warning, QStringLiteral("批量脱敏失败"),
                            QStringLiteral("未成功脱敏任何文件，请检查目录中是否包含有效的DICOM文件。"));
                } else {
                    statusLabel->setText(QStringLiteral("批量脱敏完成: %1个文件成功").arg(successCount));
                    QString text = failCount < 1
                                       ? QStringLiteral("已成功脱敏 %1 个文件。\n报告目录: %2").arg(successCount).arg(reportDir)
                                       : QStringLiteral("已成功脱敏 %1 个文件，%2 个失败。\n报告目录: %3")
                                             .arg(successCount)
                                             .arg(failCount)
                                             .arg(reportDir);
                    if (inPlace)
                        text += QStringLiteral("\n\n(就地脱敏模式，原文件已修改)");
                    showBox(this, QMessageBox::Information, QStringLiteral("批量脱敏完成"), text);
                }
            });
    anonymizeRun.launch();
}

void QuorvelDataPage::stopAnonymizeRun()
{
    // A run still inside one file after the bound is left to finish; its worker and thread go
    // when it ends.
    anonymizeRun.stop(kRunStopWaitMs);
}
