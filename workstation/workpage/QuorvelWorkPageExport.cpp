// QuorvelWorkPage: "导出数据" for the open series. Pending mask edits are saved (and the running
// save waited for) before the dialog opens, so an export copies what is on disk. Original files
// go through an ExportWorker, a format conversion writes the volume and deep copies of the
// plug-in's masks (taken here, on the GUI thread) on a VolumeExportWorker, and a label map is
// written by the plug-in.
#include "QuorvelWorkPage.h"

#include "WorkPagePlugin.h"

#include "data/DBVolume.h"
#include "data/MaskImage.h"
#include "export/ExportDataDialog.h"
#include "export/ExportProgressDialog.h"
#include "export/ExportWorker.h"
#include "export/SeriesExportRun.h"
#include "export/VolumeExportWorker.h"
#include "plugin/Function3DPluginBase.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

namespace {

// How long the page's end waits for an export asked to stop; one still writing then is left to
// finish on its own.
constexpr int kExportStopWaitMs = 3000;

void finishProgress(QPointer<QProgressDialog>& dialog)
{
    if (dialog) {
        dialog->close();
        dialog->deleteLater();
    }
}

} // namespace

bool QuorvelWorkPage::exportRunning() const
{
    // Until a run's end has reached the page (its result comes before it).
    return exportRun.thread() || volumeExportRun.thread() || exportAwaitingSpares || exportCopying ||
           exportAfterSave;
}

void QuorvelWorkPage::dropAwaitingExport()
{
    exportAfterSave = false;
    const bool waiting = bool(std::exchange(exportAwaitingSpares, nullptr));
    if (const std::shared_ptr<ExportCopies> run = std::exchange(exportCopying, nullptr)) {
        if (run->target.image) // a copy being made in parts, holding no mask yet
            run->copies.append(std::exchange(run->target, MaskCopy()));
        keepAsSpares(std::exchange(run->copies, {}), run->seriesId);
    } else if (!waiting)
        return;
    finishProgress(volumeExportProgressDialog);
}

void QuorvelWorkPage::resumeExportAfterSave(bool saved)
{
    if (!exportAfterSave)
        return;
    if (pendingReturn) { // the page is being left: the export goes with it
        exportAfterSave = false;
        return;
    }
    if (isSaving || saveAwaitsSpares)
        return; // another save runs (files to write again whole): its end decides
    // Edits made while the save ran are saved now, not at the end of their countdown (a countdown
    // may end in no save, and the export would wait on with nothing to end it).
    if (saved && hasPendingChanges && plugin && canSave()) {
        saveCurrentSeg();
        if (isSaving || saveAwaitsSpares)
            return;
    }
    exportAfterSave = false;
    if (!saved || (hasPendingChanges && plugin) || currentSeriesId.isEmpty() || !isDataLoaded) {
        if (!currentSeriesId.isEmpty())
            showSaveStatus(QStringLiteral("⚠ 保存失败，导出已取消"), false);
        return;
    }
    startExport();
}

void QuorvelWorkPage::startExport()
{
    if (currentSeriesId.isEmpty() || !isDataLoaded || maskRead.running)
        return;
    if (exportRunning()) {
        showSaveStatus(QStringLiteral("导出正在进行中"), true);
        return;
    }
    // The export copies the saved mask files: the edits must be on disk first. The save runs
    // while the window answers, and the export goes on at its end.
    const auto saveOutstanding = [this] {
        return isSaving || saveAwaitsSpares || (hasPendingChanges && plugin);
    };
    if (saveOutstanding()) {
        if (!isSaving && !saveAwaitsSpares) {
            if (!canSave()) {
                showSaveStatus(QStringLiteral("⚠ 保存失败，导出已取消"), false);
                return;
            }
            saveCurrentSeg();
        }
        if (saveOutstanding()) {
            exportAfterSave = true;
            return;
        }
    }

    bool hasMasks = false;
    if (plugin)
        workpage::callPlugin(QString(), [&] { hasMasks = !plugin->getSegMaskData().isEmpty(); });
    QuorvelDataManager* mdm = QuorvelDataManager::instance();
    const QString volumeFormat = mdm->getVolumeFormat(currentSeriesId);
    QList<LabelMapMaskInfo> infos;
    LabelMapOverlapCallback overlap;
    if (plugin && hasMasks) {
        QJsonArray array;
        workpage::callPlugin(QStringLiteral("Quorvel: getLabelMapMaskInfos调用异常"), [&] { array = plugin->getLabelMapMaskInfos(); });
        for (const QJsonValue& value : std::as_const(array)) {
            const QJsonObject object = value.toObject();
            infos.append({object.value(QStringLiteral("name")).toString(),
                          QColor(object.value(QStringLiteral("color")).toString()),
                          object.value(QStringLiteral("originalLabelId")).toInt(-1)});
        }
        if (!infos.isEmpty()) {
            // Called on the dialog's thread, which the dialog waits for before it goes: the
            // plug-in outlives it, and its masks are only read meanwhile.
            overlap = [module = plugin](const QList<int>& indices) -> qint64 {
                qint64 count = 0;
                workpage::callPlugin(QStringLiteral("Quorvel: detectLabelMapOverlap调用异常"),
                                     [&] { count = module->detectLabelMapOverlap(indices); });
                return count;
            };
        }
    }

    ExportDataDialog dialog(currentSeriesId, hasMasks, volumeFormat, infos, overlap, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString targetDir = QDir::fromNativeSeparators(dialog.getTargetDir());
    if (targetDir.isEmpty())
        return;
    const QString dirName = QFileInfo(targetDir).fileName();
    if (QFileInfo::exists(targetDir) &&
        QMessageBox::question(this, QStringLiteral("目录已存在"),
                              QStringLiteral("目录 %1 已存在，是否覆盖其中的文件？").arg(dirName),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    const QString format = dialog.getExportFormat();
    if (dialog.isLabelMapMergeEnabled()) {
        if (plugin)
            exportLabelMapTo(targetDir, dialog.getLabelMapMaskIndices(), dialog.getLabelMapLabelIds(),
                             dialog.isExportLabelMapJson(), format);
    } else if (dialog.isFormatConversionMode()) {
        doExportWithFormatConversion(mdm, targetDir, format, dialog.isIncludeImages(), dialog.isIncludeMasks());
    } else if (dialog.isIncludeImages() || dialog.isIncludeMasks()) {
        exportOriginalFiles(mdm, targetDir, dialog.isIncludeMasks(), dialog.isAnonymizeEnabled(), dialog.getAnonLevel(),
                            dialog.isIncludeImages());
    }
}

void QuorvelWorkPage::exportLabelMapTo(const QString& targetDir, const QList<int>& indices, const QList<int>& labelIds,
                                       bool writeJson, const QString& format)
{
    if (indices.isEmpty() || labelIds.isEmpty()) {
        showSaveStatus(QStringLiteral("Label Map 导出失败：未选择任何 Mask"), false);
        return;
    }
    const QString ext = format == QLatin1String("mha") ? QStringLiteral(".mha") : QStringLiteral(".nii.gz");
    const QString path = targetDir + QLatin1Char('/') + QFileInfo(targetDir).fileName() + QStringLiteral("_labelmap") + ext;
    if (!QDir().mkpath(targetDir)) {
        showSaveStatus(QStringLiteral("Label Map 导出失败：无法创建目录"), false);
        return;
    }
    bool ok = false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    workpage::callPlugin(QStringLiteral("Quorvel: exportLabelMap调用异常"),
                         [&] { ok = plugin->exportLabelMap(indices, labelIds, path, writeJson, format); });
    QApplication::restoreOverrideCursor();
    showSaveStatus(ok ? QStringLiteral("Label Map 导出成功") : QStringLiteral("Label Map 导出失败"), ok);
    if (ok)
        noticeExportDone(QStringLiteral("导出成功"),
                         QStringLiteral("已导出 Label Map（%1 个Mask）到:\n%2").arg(indices.size()).arg(QDir::toNativeSeparators(path)));
}

void QuorvelWorkPage::doExportOriginalFormat(QuorvelDataManager* mdm, QString targetDir, bool includeMasks, bool anonymize,
                                             int anonLevel)
{
    exportOriginalFiles(mdm, targetDir, includeMasks, anonymize, anonLevel, true);
}

void QuorvelWorkPage::doExportOriginalFormat(QuorvelDataManager* mdm, QString targetDir, bool includeMasks, bool anonymize)
{
    exportOriginalFiles(mdm, targetDir, includeMasks, anonymize, 0, true);
}

void QuorvelWorkPage::exportOriginalFiles(QuorvelDataManager* mdm, const QString& targetDir, bool includeMasks,
                                          bool anonymize, int anonLevel, bool includeImages)
{
    const ExportFilePairs files = seriesExportFiles(mdm, currentSeriesId, targetDir, includeImages, includeMasks);
    if (files.isEmpty()) {
        showSaveStatus(QStringLiteral("⚠ 无可导出文件"), false);
        return;
    }
    const SeriesExportRun run = prepareSeriesExport(this, exportProgressDialog, files, anonymize, anonLevel,
                                                    currentSeriesId, targetDir,
                                                    [this] { return qobject_cast<ExportWorker*>(exportRun.worker()); });
    ExportWorker* worker = run.worker;
    exportRun.begin(worker, &ExportWorker::doExport, &ExportWorker::exportFinished, kExportStopWaitMs,
                    [worker] { worker->cancelRequested.store(true); });
    const std::shared_ptr<SeriesExportSummary> summary = run.summary;
    const QString seriesId = currentSeriesId;
    connect(worker, &ExportWorker::exportFinished, this,
            [this, anonymize, seriesId, summary, targetDir](int exportedCount, bool cancelled) {
                finishProgress(exportProgressDialog);
                if (cancelled) {
                    showSaveStatus(QStringLiteral("导出已取消"), false);
                } else if (exportedCount > 0) {
                    if (anonymize && summary->complete)
                        QuorvelDataManager::instance()->setAnonymizedExported(seriesId, true);
                    QString text = (anonymize ? QStringLiteral("✓ 导出并脱敏成功: %1个文件") : QStringLiteral("✓ 导出成功: %1个文件"))
                                       .arg(exportedCount);
                    showSaveStatus(text, true);
                    noticeExportDone(anonymize ? QStringLiteral("导出并脱敏成功") : QStringLiteral("导出成功"),
                                     exportDoneText(anonymize, exportedCount, targetDir)
                                         + exportFailureNote(summary->copyFailed, summary->anonymizeFailed));
                    workpage::log(LogManager::Info, QStringLiteral("[Quorvel] %1: %2个文件 series=%3")
                                                        .arg(anonymize ? QStringLiteral("导出并脱敏成功") : QStringLiteral("导出成功"))
                                                        .arg(exportedCount)
                                                        .arg(seriesId));
                } else if (summary->anonymizeFailed > 0) {
                    showSaveStatus(QStringLiteral("⚠ 导出失败：文件无法脱敏"), false);
                    QMessageBox::warning(this, QStringLiteral("导出失败"),
                                         QStringLiteral("序列中有文件无法脱敏，未导出任何文件（详见日志）。"));
                } else {
                    showSaveStatus(QStringLiteral("⚠ 导出失败"), false);
                    QMessageBox::warning(this, QStringLiteral("导出失败"), QStringLiteral("导出数据失败，请检查数据文件是否存在。"));
                }
            });
    exportRun.launch();
}

void QuorvelWorkPage::doExportWithFormatConversion(QuorvelDataManager*, QString targetDir, QString format,
                                                   bool includeImages, bool includeMasks, bool sparesAsked)
{
    vtkSmartPointer<vtkImageData> image;
    if (includeImages) {
        // The loaded volume is never written to; the worker shares it by reference, which keeps
        // it alive even when the page lets go of it meanwhile.
        if (volume)
            image = volume->GetVolumeData();
        if (!image) {
            showSaveStatus(QStringLiteral("⚠ 无体数据可导出"), false);
            return;
        }
    }
    auto run = std::make_shared<ExportCopies>();
    run->seriesId = currentSeriesId;
    run->targetDir = targetDir;
    run->format = format;
    run->image = image;
    // The copies are the save's spare images where there are such (memory already there; fresh
    // pages for a whole study's masks cost the GUI thread a quarter of a second each), and become
    // spares again once written.
    bool waits = false;
    bool askedNow = false;
    if (includeMasks && plugin) {
        try {
            const QJsonArray json = plugin->getSegMaskData();
            const QList<std::pair<QString, vtkImageData*>> pairs = plugin->getSegMaskVolumeData();
            for (int i = 0; i < pairs.size() && i < json.size(); ++i)
                if (pairs[i].second)
                    run->masks.append(pairs[i]);
            // Right after a series opens, the masks read from its files have no spares yet, and
            // a study may have more masks than spares are kept: the copies wait for them, under
            // the export's dialog, rather than fault in fresh memory here (a quarter of a second
            // per study mask).
            waits = copiesAwaitSpares(run->masks, !sparesAsked, &askedNow);
        } catch (...) {
            workpage::log(LogManager::Warning, QStringLiteral("[Quorvel] 获取Mask数据异常，仅导出体数据"));
            run->masks.clear();
            waits = false;
        }
    }
    const int total = (image ? 1 : 0) + int(run->masks.size());
    // A dialog of an earlier run, closed and not yet deleted, or the one shown while this run
    // waited for the spares.
    finishProgress(volumeExportProgressDialog);
    volumeExportProgressDialog = makeExportProgressDialog(this, QStringLiteral("正在导出数据 (0/%1)...").arg(total), total,
                                                          QStringLiteral("导出数据 - %1").arg(format.toUpper()));
    // Closing the dialog also says "canceled": only the user's cancel before the files are
    // written counts here.
    connect(volumeExportProgressDialog.data(), &QProgressDialog::canceled, this, [this] {
        if (!exportAwaitingSpares && !exportCopying)
            return;
        dropAwaitingExport();
        showSaveStatus(QStringLiteral("导出已取消"), false);
    });
    if (waits) {
        // Spares being made for saves may be too few for it: it asks for its own once they are
        // made, and only once.
        exportAwaitingSpares = [this, targetDir, format, includeImages, includeMasks,
                                asked = sparesAsked || askedNow] {
            doExportWithFormatConversion(nullptr, targetDir, format, includeImages, includeMasks, asked);
        };
        return;
    }
    exportCopying = run;
    copyNextMaskForExport(run);
}

void QuorvelWorkPage::copyNextMaskForExport(const std::shared_ptr<ExportCopies>& run)
{
    if (exportCopying != run)
        return; // cancelled, or the series was left
    if (run->next < run->masks.size()) {
        // Deep copies taken here: the user may edit the plug-in's masks while the files are
        // written. A mask the plug-in no longer holds is left out. A large one is copied in parts,
        // one per turn of the event loop, the window answering between them.
        const std::pair<QString, vtkImageData*> mask = run->masks[run->next];
        try {
            QList<std::pair<QString, vtkImageData*>> current;
            if (plugin)
                current = plugin->getSegMaskVolumeData();
            const bool held = std::any_of(current.cbegin(), current.cend(),
                                          [&mask](const auto& pair) { return pair.second == mask.second; });
            if (!held) {
                workpage::log(LogManager::Warning,
                              QStringLiteral("[Quorvel] 导出时Mask已被移除，未导出: %1").arg(mask.first));
                returnExportTarget(*run);
                ++run->next;
            } else if (copyExportPart(*run, mask.second, current)) {
                MaskCopy copy = std::exchange(run->target, MaskCopy());
                run->copied.append({mask.first, copy.image});
                run->copies.append(copy);
                ++run->next;
            }
        } catch (...) {
            workpage::log(LogManager::Warning, QStringLiteral("[Quorvel] 获取Mask数据异常，仅导出体数据"));
            returnExportTarget(*run);
            run->next = run->masks.size(); // what is copied so far is written
        }
        if (run->next < run->masks.size()) {
            QTimer::singleShot(0, this, [this, run] { copyNextMaskForExport(run); });
            return;
        }
    }
    exportCopying.reset();
    runVolumeExport(run);
}

bool QuorvelWorkPage::copyExportPart(ExportCopies& run, vtkImageData* image,
                                     const QList<std::pair<QString, vtkImageData*>>& current)
{
    const std::size_t size = MaskImage::copyByteCount(image);
    const std::size_t chunk = std::size_t(std::max<std::int64_t>(saveCopyChunkBytes, 0));
    if (!run.target.image) {
        bool copied = false;
        MaskCopy copy = takeCopyTarget(image, current, copied);
        // Held already (a spare holding it as it is now, a blank copy), small, or without a spare
        // of its size: at once, as a save copies.
        if (copied || !copy.image || chunk == 0 || size <= chunk) {
            run.target = completeCopy(image, std::move(copy), copied);
            return true;
        }
        run.target = std::move(copy);
        run.done = 0;
        run.version = maskVersion(image);
        run.notices = changeNotices;
        run.restarts = 0;
    } else if (maskVersion(image) != run.version || changeNotices != run.notices) {
        // Written between the parts: the copy would be torn. Made again from the first byte.
        ++run.restarts;
        run.done = 0;
        run.version = maskVersion(image);
        run.notices = changeNotices;
    }
    const std::size_t budget = run.restarts >= kExportCopyRestarts ? size : chunk;
    const std::size_t end = size - run.done <= budget ? size : run.done + budget;
    if (!MaskImage::copyPartInto(image, run.target.image, run.done, end)) {
        returnExportTarget(run);
        run.target = completeCopy(image, MaskCopy(), false);
        return true;
    }
    ++run.parts;
    run.done = end;
    if (end < size)
        return false;
    run.target.of = image;
    run.target.version = run.version;
    return true;
}

void QuorvelWorkPage::returnExportTarget(ExportCopies& run)
{
    SaveCopying unfinished;
    unfinished.copies.append(std::exchange(run.target, MaskCopy()));
    unfinished.toCopy.append(true);
    run.done = 0;
    returnSaveTargets(std::move(unfinished));
}

void QuorvelWorkPage::runVolumeExport(const std::shared_ptr<ExportCopies>& run)
{
    // A mask left out (gone from the plug-in by its turn, or no memory for its copy) counts as
    // not exported in the notice.
    const int total = (run->image ? 1 : 0) + int(run->masks.size());
    auto* worker = new VolumeExportWorker;
    worker->volumeData = run->image;
    worker->maskList = run->copied;
    worker->outputDir = run->targetDir;
    worker->format = run->format.toLower();
    volumeExportRun.begin(worker, &VolumeExportWorker::doExport, &VolumeExportWorker::exportFinished, kExportStopWaitMs,
                          [worker] { worker->cancelled.store(true); });

    connect(volumeExportProgressDialog.data(), &QProgressDialog::canceled, this,
            [this] { volumeExportRun.requestStop(); });
    connect(worker, &VolumeExportWorker::progressUpdated, this, [this](int processed, int total) {
        if (!volumeExportProgressDialog)
            return;
        volumeExportProgressDialog->setLabelText(QStringLiteral("正在导出数据 (%1/%2)...").arg(processed).arg(total));
        volumeExportProgressDialog->setMaximum(total);
        volumeExportProgressDialog->setValue(processed);
    });
    connect(
        worker, &VolumeExportWorker::exportFinished, this,
        [this, format = run->format, seriesId = run->seriesId, targetDir = run->targetDir, total,
         copies = std::exchange(run->copies, {})](int exportedCount, bool cancelled) mutable {
            finishProgress(volumeExportProgressDialog);
            keepAsSpares(std::exchange(copies, {}), seriesId); // written: the worker reads them no more
            if (cancelled) {
                showSaveStatus(QStringLiteral("导出已取消"), false);
            } else if (exportedCount > 0) {
                showSaveStatus(
                    QStringLiteral("✓ 导出成功: %1格式 %2个文件").arg(format.toUpper()).arg(exportedCount),
                    true);
                noticeExportDone(QStringLiteral("导出成功"),
                                 exportDoneText(false, exportedCount, targetDir) +
                                     exportFailureNote(0, 0, total - exportedCount));
                workpage::log(LogManager::Info,
                              QStringLiteral("[Quorvel] 导出成功: %1格式 %2个文件 series=%3")
                                  .arg(format)
                                  .arg(exportedCount)
                                  .arg(seriesId));
            } else {
                showSaveStatus(QStringLiteral("⚠ 导出失败"), false);
                QMessageBox::warning(this, QStringLiteral("导出失败"),
                                     QStringLiteral("导出数据失败，请检查数据是否正常。"));
            }
        });
    volumeExportRun.launch();
}

void QuorvelWorkPage::noticeExportDone(const QString& title, const QString& text)
{
    // As the data page's export ends, but without holding up the page: where the files went and
    // what was left out stay on screen until the user closes the notice.
    if (exportNotice)
        exportNotice->close();
    auto* box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("exportDoneNotice"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    exportNotice = box;
    box->show();
}

void QuorvelWorkPage::stopExportRuns()
{
    exportRun.stop(kExportStopWaitMs);
    volumeExportRun.stop(kExportStopWaitMs);
}
