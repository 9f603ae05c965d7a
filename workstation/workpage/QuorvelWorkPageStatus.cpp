// QuorvelWorkPage: the segmentation status while a series is open, the complete and reopen
// flow with the contribute prompt, the status line, and leaving the page.
#include "QuorvelWorkPage.h"

#include "WorkPagePlugin.h"

#include "plugin/Function3DPluginBase.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

namespace {

using Status = QuorvelDataManager::SegStatus;

const char kChangedText[] = "内容已修改，状态重置为标注中";

bool confirm(QWidget* parent, const QString& title, const QString& text)
{
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

} // namespace

QString QuorvelWorkPage::statusText() const
{
    return statusLabel->text();
}

bool QuorvelWorkPage::guardLoaded() const
{
    return !currentSeriesId.isEmpty() && isDataLoaded;
}

void QuorvelWorkPage::setStatusStyle(const QString& color, bool bold)
{
    statusLabel->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: 11px; padding-left: 4px;%2 }")
                                   .arg(color, bold ? QStringLiteral(" font-weight: bold;") : QString()));
}

void QuorvelWorkPage::updateStatusLabel()
{
    const QList<QAction*> actions = exportMenu->actions();
    if (!guardLoaded()) {
        // Nothing open: what was said about the series is over.
        statusLine = StatusLine();
        if (statusRestoreTimer)
            statusRestoreTimer->stop();
        statusLabel->setText(QStringLiteral("状态: 未加载"));
        setStatusStyle(QStringLiteral("#AAAAAA"), false);
        completeButton->setEnabled(false);
        for (QAction* action : actions)
            action->setEnabled(false);
        return;
    }
    for (QAction* action : actions)
        action->setEnabled(true);
    struct Look
    {
        const char* text;
        const char* color;
        bool enabled;
        const char* button; // null: the button keeps its text
    };
    static const Look looks[] = {
        {"状态: 未开始", "#888888", false, nullptr},
        {"状态: 标注中", "#F39C12", true, "完成标注"},
        {"状态: 已完成", "#2ECC71", true, "重新标注"},
        {"状态: 已审核", "#3498DB", true, "重新标注"},
    };
    const int status = QuorvelDataManager::instance()->getSegStatus(currentSeriesId);
    if (status < 0 || status > 3)
        return;
    const Look& look = looks[status];
    // A notice about the status stays readable for its time; the status text follows it.
    if (!noticeShowing()) {
        statusLabel->setText(QString::fromUtf8(look.text));
        setStatusStyle(QString::fromLatin1(look.color), false);
    }
    // Completing and exporting wait for the saved masks.
    completeButton->setEnabled(look.enabled && !maskRead.running);
    if (maskRead.running)
        for (QAction* action : actions)
            action->setEnabled(false);
    if (look.button)
        completeButton->setText(QString::fromUtf8(look.button));
}

void QuorvelWorkPage::showSaveStatus(const QString& text, bool ok)
{
    showStatusLine(text, ok ? QStringLiteral("#2ECC71") : QStringLiteral("#E74C3C"), false);
}

void QuorvelWorkPage::showStatusNotice(const QString& text, bool ok)
{
    showStatusLine(text, ok ? QStringLiteral("#2ECC71") : QStringLiteral("#E74C3C"), true);
}

void QuorvelWorkPage::onPluginStatusMessage(const QString& message)
{
    showStatusLine(message, QStringLiteral("#3498DB"), false);
}

bool QuorvelWorkPage::noticeShowing() const
{
    return statusLine.notice && statusRestoreTimer && statusRestoreTimer->isActive();
}

void QuorvelWorkPage::showStatusLine(const QString& text, const QString& color, bool notice)
{
    // A short message arriving while a notice about the status is read (a save's "✓ Mask 已保存")
    // is shown after it, the latest one only.
    if (!notice && noticeShowing()) {
        statusLine.deferredText = text;
        statusLine.deferredColor = color;
        return;
    }
    statusLine.notice = notice;
    statusLabel->setText(text);
    setStatusStyle(color, true);
    if (!statusRestoreTimer) {
        statusRestoreTimer = new QTimer(this);
        statusRestoreTimer->setObjectName(QStringLiteral("statusRestoreTimer"));
        statusRestoreTimer->setSingleShot(true);
        connect(statusRestoreTimer, &QTimer::timeout, this, &QuorvelWorkPage::onStatusLineExpired);
    }
    statusRestoreTimer->start(kStatusLineMs);
}

void QuorvelWorkPage::onStatusLineExpired()
{
    statusLine.notice = false;
    if (!statusLine.deferredText.isEmpty()) {
        const QString text = std::exchange(statusLine.deferredText, QString());
        showStatusLine(text, std::exchange(statusLine.deferredColor, QString()), false);
        return;
    }
    updateStatusLabel();
}

void QuorvelWorkPage::reopenAfterChange(const QString& logText)
{
    QuorvelDataManager::instance()->setSegStatus(currentSeriesId, QuorvelDataManager::InProgress);
    workpage::log(LogManager::Info, logText);
    updateStatusLabel();
    showStatusNotice(QString::fromUtf8(kChangedText), false);
}

void QuorvelWorkPage::settleUnaskedEdit()
{
    // Only a question not yet on screen: the one shown is modal and answered first.
    if (!finishedEdit.questionOpen || finishedEdit.asking || !guardLoaded())
        return;
    finishedEdit.questionOpen = false;
    const Status status = QuorvelDataManager::instance()->getSegStatus(currentSeriesId);
    if (status != QuorvelDataManager::Completed && status != QuorvelDataManager::Reviewed)
        return;
    // The series is left before the question about its change could be asked: the change is
    // saved with it, so the status says that it was changed.
    finishedEdit.accepted = true;
    reopenAfterChange(QStringLiteral("[Quorvel] 结构性修改: %1 → InProgress (series=%2)")
                          .arg(QuorvelDataManager::segStatusToString(status), currentSeriesId));
}

void QuorvelWorkPage::askFromEventLoop(int index)
{
    if (finishedEdit.questionOpen)
        return;
    finishedEdit.questionOpen = true;
    QTimer::singleShot(0, this, [this, index, series = currentSeriesId] {
        // Settled meanwhile (the series left or another opened): nothing to ask.
        if (!finishedEdit.questionOpen || series != currentSeriesId)
            return;
        askAboutFinishedEdit(index);
    });
}

void QuorvelWorkPage::onMaskCountChanged(int count)
{
    knownMaskCount = count;
    if (!guardLoaded())
        return;
    QuorvelDataManager* store = QuorvelDataManager::instance();
    // Masks added or removed since a kept change all taken back: the series is finished again.
    if (checkUndoOfFinishedEdit(kListChange))
        return;
    const Status status = store->getSegStatus(currentSeriesId);
    if (status == QuorvelDataManager::Pending && count > 0) {
        store->setSegStatus(currentSeriesId, QuorvelDataManager::InProgress);
        workpage::log(LogManager::Info, QStringLiteral("[Quorvel] Auto status: Pending → InProgress (masks=%1)").arg(count));
    } else if (status == QuorvelDataManager::InProgress && count == 0) {
        store->setSegStatus(currentSeriesId, QuorvelDataManager::Pending);
        workpage::log(LogManager::Info, QStringLiteral("[Quorvel] Auto status: InProgress → Pending (no masks)"));
    } else if ((status == QuorvelDataManager::Completed || status == QuorvelDataManager::Reviewed) && !isRestoringMasks) {
        // A mask added or removed (新建, 删除, 导入, an AI answer kept, ...): asked about as an
        // edit, unless it is the declined change being taken back.
        if (finishedEdit.undoing)
            return;
        if (!finishedEdit.accepted) {
            askFromEventLoop(kListChange);
            return;
        }
        const QString previous = QuorvelDataManager::segStatusToString(status);
        reopenAfterChange(QStringLiteral("[Quorvel] Mask count changed: %1 → InProgress (masks=%2, was=%3)")
                                      .arg(previous)
                                      .arg(count)
                                      .arg(previous));
        return;
    }
    updateStatusLabel();
}

void QuorvelWorkPage::onMaskStructuralChanged()
{
    onMaskStructuralChanged(-1);
}

void QuorvelWorkPage::onMaskStructuralChanged(int index)
{
    if (!guardLoaded())
        return;
    // The step the user declined, taken back: the masks are as saved and the status stays.
    if (finishedEdit.undoing)
        return;
    const Status status = QuorvelDataManager::instance()->getSegStatus(currentSeriesId);
    if ((status == QuorvelDataManager::Completed || status == QuorvelDataManager::Reviewed) && !isRestoringMasks) {
        if (index >= 0 && !finishedEdit.accepted) {
            // Asked from the event loop, never inside the plug-in's own handler that reported the
            // edit; nothing is saved until the user has answered.
            askFromEventLoop(index);
            return;
        }
        reopenAfterChange(QStringLiteral("[Quorvel] 结构性修改: %1 → InProgress (series=%2)")
                                      .arg(QuorvelDataManager::segStatusToString(status), currentSeriesId));
    } else if (index >= 0) {
        checkUndoOfFinishedEdit(index);
    }
    if (index < 0)
        onMaskPropertyChanged();
    else
        onSaveSingleMask(index);
}

int QuorvelWorkPage::pluginHistoryPosition(int index) const
{
    int position = -1;
    if (plugin && !QMetaObject::invokeMethod(plugin, "editHistoryPosition", Qt::DirectConnection,
                                             Q_RETURN_ARG(int, position), Q_ARG(int, index)))
        return -1;
    return position;
}

void QuorvelWorkPage::askAboutFinishedEdit(int index)
{
    const auto answered = [this] { finishedEdit.questionOpen = false; };
    if (!guardLoaded()) {
        answered();
        return;
    }
    QuorvelDataManager* store = QuorvelDataManager::instance();
    const Status status = store->getSegStatus(currentSeriesId);
    if (status != QuorvelDataManager::Completed && status != QuorvelDataManager::Reviewed) {
        answered();
        return;
    }
    const QString name = QuorvelDataManager::segStatusDisplayName(status);
    QMessageBox box(QMessageBox::Question, QStringLiteral("修改%1的序列").arg(name),
                    QStringLiteral("该序列%1。保留此修改将把状态改为标注中。\n"
                                   "（之后撤销这次修改，状态会恢复为%1。）\n\n保留此修改吗？")
                        .arg(name),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("finishedEditQuestion"));
    box.button(QMessageBox::Yes)->setText(QStringLiteral("保留修改"));
    box.button(QMessageBox::No)->setText(QStringLiteral("撤销修改"));
    box.setDefaultButton(QMessageBox::No);
    finishedEdit.asking = true;
    const bool keep = box.exec() == QMessageBox::Yes;
    finishedEdit.asking = false;
    // The dialog ran events: the series may have gone meanwhile.
    if (!guardLoaded()) {
        answered();
        return;
    }
    const QString logText = QStringLiteral("[Quorvel] 结构性修改: %1 → InProgress (series=%2)")
                                .arg(QuorvelDataManager::segStatusToString(status), currentSeriesId);
    if (keep) {
        answered();
        finishedEdit.accepted = true;
        finishedEdit.reopenedFrom = int(status);
        finishedEdit.mask = index;
        const int after = pluginHistoryPosition(index);
        finishedEdit.historyBefore = after > 0 ? after - 1 : -1;
        reopenAfterChange(logText);
        saveAfterAnswer(index);
        return;
    }
    finishedEdit.undoing = true;
    bool undone = false;
    if (plugin)
        QMetaObject::invokeMethod(plugin, "undoLastEdit", Qt::DirectConnection, Q_RETURN_ARG(bool, undone));
    finishedEdit.undoing = false;
    answered();
    workpage::log(LogManager::Info, QStringLiteral("[Quorvel] 修改已撤销，状态保持%1 (series=%2, undone=%3)")
                                        .arg(QuorvelDataManager::segStatusToString(status), currentSeriesId)
                                        .arg(undone));
    if (undone) {
        showStatusNotice(QStringLiteral("修改已撤销，状态保持为%1").arg(name), true);
    } else {
        // The change could not be taken back: the series holds it, and says so.
        finishedEdit.accepted = true;
        reopenAfterChange(logText);
    }
    // A save the plug-in asked for meanwhile was held back: the files follow the masks.
    saveAfterAnswer(index);
}

void QuorvelWorkPage::saveAfterAnswer(int index)
{
    if (index >= 0)
        onSaveSingleMask(index);
    else if (hasPendingChanges || index == kListChange)
        saveCurrentSeg();
}

bool QuorvelWorkPage::checkUndoOfFinishedEdit(int index)
{
    if (!guardLoaded() || finishedEdit.reopenedFrom < 0 || index != finishedEdit.mask || finishedEdit.historyBefore < 0)
        return false;
    // Reopened by the kept change (or, when it removed the last mask, moved on to "not started").
    QuorvelDataManager* store = QuorvelDataManager::instance();
    const Status now = store->getSegStatus(currentSeriesId);
    if (now != QuorvelDataManager::InProgress && now != QuorvelDataManager::Pending)
        return false;
    if (pluginHistoryPosition(index) != finishedEdit.historyBefore)
        return false;
    // Back where the finished series stood: it is finished again.
    const auto previous = QuorvelDataManager::SegStatus(finishedEdit.reopenedFrom);
    store->setSegStatus(currentSeriesId, previous);
    workpage::log(LogManager::Info, QStringLiteral("[Quorvel] 撤销到修改之前: InProgress → %1 (series=%2)")
                                        .arg(QuorvelDataManager::segStatusToString(previous), currentSeriesId));
    finishedEdit = FinishedEdit();
    updateStatusLabel();
    showStatusNotice(QStringLiteral("已撤销修改，状态恢复为%1").arg(QuorvelDataManager::segStatusDisplayName(previous)), true);
    return true;
}

void QuorvelWorkPage::onCompleteClicked()
{
    if (!guardLoaded() || maskRead.running)
        return;
    QuorvelDataManager* store = QuorvelDataManager::instance();
    const Status status = store->getSegStatus(currentSeriesId);
    if (status == QuorvelDataManager::InProgress) {
        if (!confirm(this, QStringLiteral("完成标注"), QStringLiteral("确认将该序列标记为已完成？完成后仍可返回修改。")))
            return;
        store->setSegStatus(currentSeriesId, QuorvelDataManager::Completed);
        workpage::log(LogManager::Info,
                      QStringLiteral("[Quorvel] Series %1 marked as Completed, returning to data page").arg(currentSeriesId));
        if (autoSaveTimer)
            autoSaveTimer->stop();
        if (saveDebounceTimer && saveDebounceTimer->isActive())
            saveDebounceTimer->stop();
        const bool dontShow =
            QSettings(QStringLiteral("Quorvel"), QStringLiteral("ContributePrompt")).value(QStringLiteral("dontShowAgain"), false).toBool();
        const bool contribute = !dontShow && showContributePrompt(this);
        // A running save is waited for first, as when the user leaves with the return button.
        requestLeave(contribute ? currentSeriesId : QString());
    } else if (status == QuorvelDataManager::Completed || status == QuorvelDataManager::Reviewed) {
        if (!confirm(this, QStringLiteral("重新标注"), QStringLiteral("确认重新打开该序列进行标注？状态将变更为标注中。")))
            return;
        store->setSegStatus(currentSeriesId, QuorvelDataManager::InProgress);
        workpage::log(LogManager::Info, QStringLiteral("[Quorvel] Series %1 reopened for editing").arg(currentSeriesId));
        updateStatusLabel();
    }
}

bool QuorvelWorkPage::showContributePrompt(QWidget* parent)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("contributePrompt"));
    dialog.setWindowTitle(QStringLiteral("感谢完成标注！"));
    dialog.setMinimumWidth(420);
    dialog.setStyleSheet(QStringLiteral(
        "QDialog { background-color: #2b2b2b; color: #cccccc; }QLabel { color: #cccccc; background-color: transparent; }"
        "QPushButton { border: none; border-radius: 4px; font-size: 13px; padding: 8px 24px; }QCheckBox { color: #999999; "
        "font-size: 11px; spacing: 6px; }QCheckBox::indicator { width: 14px; height: 14px; }"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->setSpacing(12);
    layout->setContentsMargins(28, 24, 28, 20);
    auto* title = new QLabel(QStringLiteral("感谢完成标注！"), &dialog);
    title->setStyleSheet(QStringLiteral("QLabel { color: white; font-size: 18px; font-weight: bold; }"));
    layout->addWidget(title);
    auto* text = new QLabel(QStringLiteral("您已完成的标注数据对改进分割算法至关重要。\n贡献数据后，更智能的自动分割功能将回馈给您。\n"
                                           "所有数据默认经过脱敏处理，保护患者隐私。"),
                            &dialog);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("QLabel { color: #AABBCC; font-size: 13px; line-height: 1.5; }"));
    layout->addWidget(text);
    layout->addSpacing(8);
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    auto* later = new QPushButton(QStringLiteral("以后再说"), &dialog);
    later->setObjectName(QStringLiteral("laterButton"));
    later->setStyleSheet(QStringLiteral("QPushButton { background-color: #555555; color: white; }"
                                        "QPushButton:hover { background-color: #666666; }"));
    auto* contribute = new QPushButton(QStringLiteral("贡献数据"), &dialog);
    contribute->setObjectName(QStringLiteral("contributeButton"));
    contribute->setStyleSheet(QStringLiteral("QPushButton { background-color: #9B59B6; color: white; }"
                                             "QPushButton:hover { background-color: #8E44AD; }"));
    contribute->setDefault(true);
    row->addWidget(later);
    row->addWidget(contribute);
    layout->addLayout(row);
    auto* dontShow = new QCheckBox(QStringLiteral("不再提示"), &dialog);
    dontShow->setObjectName(QStringLiteral("dontShowAgainCheck"));
    layout->addWidget(dontShow);
    connect(later, &QPushButton::clicked, &dialog, [&dialog] { dialog.done(0); });
    connect(contribute, &QPushButton::clicked, &dialog, [&dialog] { dialog.done(1); });

    const int result = dialog.exec();
    if (dontShow->isChecked()) {
        QSettings settings(QStringLiteral("Quorvel"), QStringLiteral("ContributePrompt"));
        settings.setValue(QStringLiteral("dontShowAgain"), true);
        settings.sync();
        if (settings.status() != QSettings::NoError)
            workpage::log(LogManager::Warning, QStringLiteral("[QuorvelWorkPage] 无法保存“不再提示”设置"));
    }
    return result == 1;
}

void QuorvelWorkPage::onReturnClicked()
{
    if (autoSaveTimer)
        autoSaveTimer->stop();
    if (saveDebounceTimer && saveDebounceTimer->isActive())
        saveDebounceTimer->stop();
    if (guardLoaded()) {
        requestLeave(QString());
        return;
    }
    // Nothing loaded (a load still running, or one that failed): leave at once.
    dropMaskRead();
    dropPreparedCopies();
    stopLoad(3000);
    closeLoadDialog();
    currentSeriesId.clear();
    isDataLoaded = false;
    retireVolume();
    updateStatusLabel();
    Q_EMIT returnToDataPageRequested();
}

void QuorvelWorkPage::requestLeave(const QString& contributeSeriesId)
{
    settleUnaskedEdit();
    // Saved masks still being read: untouched on disk unless something was edited meanwhile,
    // which is then saved together with them.
    if (maskRead.running) {
        if (hasPendingChanges)
            finishMaskReadNow();
        else
            dropMaskRead();
    }
    pendingContributeSeriesId = contributeSeriesId;
    if (isSaving) {
        pendingReturn = true;
        return;
    }
    if (hasPendingChanges && plugin) {
        pendingReturn = true;
        saveCurrentSeg(); // its end finishes the leave, or keeps the user here when it failed
        return;
    }
    finishDeferredLeave();
}

void QuorvelWorkPage::finishDeferredLeave()
{
    pendingReturn = false;
    if (!pendingContributeSeriesId.isEmpty()) {
        const QString id = pendingContributeSeriesId;
        pendingContributeSeriesId.clear();
        Q_EMIT contributeRequestedAfterComplete(id);
    }
    releaseCurrentSeries();
    Q_EMIT returnToDataPageRequested();
}

void QuorvelWorkPage::releaseCurrentSeries()
{
    if (autoSaveTimer)
        autoSaveTimer->stop();
    if (saveDebounceTimer)
        saveDebounceTimer->stop();
    dropMaskRead();
    dropPreparedCopies();
    // Marked released first: what the plug-in reports when its volume goes is not an edit.
    currentSeriesId.clear();
    finishedEdit = FinishedEdit();
    isDataLoaded = false;
    hasPendingChanges = false;
    retireVolume();
    updateStatusLabel();
}
