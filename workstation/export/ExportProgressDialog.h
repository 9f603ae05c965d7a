// Pieces shared by the export runs of the data page and the work page: the window-modal
// progress dialog (shown at once, closed by the run's end), its stage text, and the worker
// thread's life.
#pragma once

#include "ExportWorker.h"

#include <QDir>
#include <QProgressDialog>
#include <QString>
#include <QThread>

#include <functional>

inline QProgressDialog* makeExportProgressDialog(QWidget* parent, const QString& label, int total, const QString& title)
{
    auto* dialog = new QProgressDialog(label, QStringLiteral("取消"), 0, total, parent);
    dialog->setWindowTitle(title);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(0);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setValue(0);
    return dialog;
}

// Progress label of a copy run: "正在脱敏数据" once the copies are done.
inline QString exportStageText(bool anonymize, int processed, int copySteps)
{
    return anonymize && processed > copySteps ? QStringLiteral("正在脱敏数据") : QStringLiteral("正在导出数据");
}

// The end of a successful export, as both pages tell it: how many files went to which folder,
// then what was left out (failureNote).
inline QString exportDoneText(bool anonymize, int exportedCount, const QString& targetDir)
{
    return (anonymize ? QStringLiteral("已导出并脱敏 %1 个文件到:\n%2") : QStringLiteral("已导出 %1 个文件到:\n%2"))
        .arg(exportedCount)
        .arg(QDir::toNativeSeparators(targetDir));
}

// The files an export left out, one line per reason; empty when none.
inline QString exportFailureNote(int copyFailed, int anonymizeFailed, int notWritten = 0)
{
    QString note;
    if (copyFailed > 0)
        note += QStringLiteral("\n%1 个文件复制失败（详见日志）。").arg(copyFailed);
    if (anonymizeFailed > 0)
        note += QStringLiteral("\n%1 个文件无法脱敏，所在序列未导出任何文件（详见日志）。").arg(anonymizeFailed);
    if (notWritten > 0)
        note += QStringLiteral("\n%1 个文件未能写出（详见日志）。").arg(notWritten);
    return note;
}

// One progress update of a copy run on `dialog` (none: nothing): the stage text with the count,
// the maximum, and the value last (a modal progress dialog handles pending events inside
// setValue, which may run later updates and the end of the run before this returns).
inline void showExportProgress(QProgressDialog* dialog, bool anonymize, int processed, int total, int copySteps)
{
    if (!dialog)
        return;
    dialog->setLabelText(
        QStringLiteral("%1 (%2/%3)...").arg(exportStageText(anonymize, processed, copySteps)).arg(processed).arg(total));
    dialog->setMaximum(total);
    dialog->setValue(processed);
}

// Creates the worker of an original-file export of one series.
inline ExportWorker* makeExportWorker(const ExportFilePairs& files, bool anonymize, int level, const QString& seriesId,
                                      const QString& targetDir)
{
    auto* worker = new ExportWorker;
    worker->files = files;
    worker->anonymize = anonymize;
    worker->anonLevel = level;
    worker->seriesId = seriesId;
    worker->targetDir = targetDir;
    return worker;
}
