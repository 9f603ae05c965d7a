// QuorvelWorkPage: opening a series on a worker thread, handing the volume to the views and the
// plug-in, reading the saved masks on the page's mask thread and restoring them, and arming
// auto-save.
#include "QuorvelWorkPage.h"

#include "WorkPagePlugin.h"

#include "data/DBDataset.h"
#include "data/DBVolume.h"
#include "data/MaskImage.h"
#include "data/NiftiSRowStore.h"
#include "data/VolumeLoadWorker.h"
#include "plugin/Function3DPluginBase.h"
#include "view3d/DrawMprPos.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <vtkDataArray.h>
#include <vtkFieldData.h>
#include <vtkImageData.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <utility>

namespace {

// How long a load that is replaced by another is waited for.
constexpr int kReplacedLoadWaitMs = 10000;

// Whether `mask` lies on the grid of `volume`: the same dimensions, and spacing and origin
// within what a float round trip through a NIfTI file keeps. `why` names the difference.
bool sameGrid(vtkImageData* volume, vtkImageData* mask, QString* why)
{
    int vd[3], md[3];
    volume->GetDimensions(vd);
    mask->GetDimensions(md);
    if (vd[0] != md[0] || vd[1] != md[1] || vd[2] != md[2]) {
        *why = QStringLiteral("dimensions %1x%2x%3, volume %4x%5x%6")
                   .arg(md[0]).arg(md[1]).arg(md[2]).arg(vd[0]).arg(vd[1]).arg(vd[2]);
        return false;
    }
    const auto close = [](const double* a, const double* b, double scale) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(a[i] - b[i]) > 1e-4 * std::max(scale, 1.0))
                return false;
        return true;
    };
    const double* vs = volume->GetSpacing();
    const double* ms = mask->GetSpacing();
    if (!close(vs, ms, std::max({std::abs(vs[0]), std::abs(vs[1]), std::abs(vs[2])}))) {
        *why = QStringLiteral("spacing %1/%2/%3, volume %4/%5/%6")
                   .arg(ms[0]).arg(ms[1]).arg(ms[2]).arg(vs[0]).arg(vs[1]).arg(vs[2]);
        return false;
    }
    const double* vo = volume->GetOrigin();
    const double* mo = mask->GetOrigin();
    // Origins are compared in millimetres, relative to the size of the volume.
    const double extent = std::max({vd[0] * std::abs(vs[0]), vd[1] * std::abs(vs[1]), vd[2] * std::abs(vs[2])});
    if (!close(vo, mo, std::max(extent, std::max({std::abs(vo[0]), std::abs(vo[1]), std::abs(vo[2])})))) {
        *why = QStringLiteral("origin %1/%2/%3, volume %4/%5/%6")
                   .arg(mo[0]).arg(mo[1]).arg(mo[2]).arg(vo[0]).arg(vo[1]).arg(vo[2]);
        return false;
    }
    return true;
}

// The NIfTI s-form rows a volume file brought, to the process-wide store.
void recordNiftiOrientation(vtkImageData* volumeData)
{
    vtkFieldData* fields = volumeData->GetFieldData();
    vtkDataArray* rows = fields ? fields->GetArray("NIfTIOriginalSRow") : nullptr;
    if (!rows || rows->GetNumberOfTuples() != 12)
        return;
    float values[12];
    for (int i = 0; i < 12; ++i)
        values[i] = float(rows->GetComponent(i, 0));
    vtkDataArray* flips = fields->GetArray("NIfTIFlipFlags");
    const int flags = flips && flips->GetNumberOfTuples() > 0 ? int(flips->GetComponent(0, 0)) : 0;
    NiftiSRowStore::instance()->setOriginalSRow(values, flags);
}

} // namespace

bool QuorvelWorkPage::loadSeries(const QString& seriesId)
{
    if (isDataLoaded && !currentSeriesId.isEmpty()) {
        settleUnaskedEdit();
        if (!flushSaves()) {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("保存失败"),
                            QStringLiteral("当前序列的标注未能保存，打开其他序列后未保存的修改将丢失。\n是否仍要打开？"),
                            QMessageBox::Yes | QMessageBox::No, this);
            box.setDefaultButton(QMessageBox::No);
            if (box.exec() != QMessageBox::Yes)
                return false;
        }
        // A leave that waited for the save is overtaken by the new series.
        if (!pendingContributeSeriesId.isEmpty())
            Q_EMIT contributeRequestedAfterComplete(pendingContributeSeriesId);
        pendingReturn = false;
        pendingContributeSeriesId.clear();
    }
    dropMaskRead();
    if (autoSaveTimer)
        autoSaveTimer->stop();
    if (saveDebounceTimer)
        saveDebounceTimer->stop();
    dropPreparedCopies(); // on the grid of the series going away
    knownMaskCount = 0;
    stopLoad(kReplacedLoadWaitMs);

    currentSeriesId = seriesId;
    finishedEdit = FinishedEdit();
    workpage::log(LogManager::Info, QStringLiteral("QuorvelWorkPage: Loading series %1").arg(seriesId), false);
    QuorvelDataManager* store = QuorvelDataManager::instance();
    const QString format = store->getVolumeFormat(seriesId);

    isDataLoaded = false;
    hasPendingChanges = false;
    if (plugin)
        workpage::callPlugin(QStringLiteral("Quorvel: 插件OnNewDataLoaded/SetDBVolume调用异常"), [&] {
            plugin->OnNewDataLoaded();
            plugin->SetDBVolume(nullptr);
        });
    retireVolume();
    closeLoadDialog();

    const QStringList files = store->getImageFiles(seriesId);
    if (files.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("错误"),
                             format == QLatin1String("dicom") ? QStringLiteral("未找到该序列的DICOM文件。")
                                                              : QStringLiteral("未找到该序列的数据文件。"));
        return true;
    }
    startLoad(format, files);
    return true;
}

void QuorvelWorkPage::startLoad(const QString& format, const QStringList& files)
{
    const bool dicom = format == QLatin1String("dicom");
    auto* dialog = new QProgressDialog(dicom ? QStringLiteral("正在加载DICOM图像，请稍候...")
                                             : QStringLiteral("正在加载体数据文件，请稍候..."),
                                       QString(), 0, dicom ? int(files.size()) : 1, this);
    dialog->setObjectName(QStringLiteral("loadProgressDialog"));
    dialog->setCancelButton(nullptr);
    dialog->setWindowTitle(dicom ? QStringLiteral("三维重建") : QStringLiteral("加载体数据"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(500);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setValue(0);
    loadProgressDialog = dialog;

    auto* worker = dicom ? new VolumeLoadWorker(QList<QString>(files.begin(), files.end()))
                         : new VolumeLoadWorker(files.first(), true);
    // Results of a load that was replaced (or of a page being destroyed) are dropped.
    loader.begin(worker, dicom ? &VolumeLoadWorker::loadVolume : &VolumeLoadWorker::loadVolumeFromFile,
                 &VolumeLoadWorker::loadingFinished, kReplacedLoadWaitMs);
    // The volume's mask is filled on the load's thread as soon as the volume is there: connected
    // before the hand-over, it is made before the hand-over is posted to this thread.
    auto volumeMask = std::make_shared<MaskImage::FilledAhead>();
    volumeMaskAhead = volumeMask;
    connect(
        worker, &VolumeLoadWorker::volumeAndDatasetReady, worker,
        [volumeMask](vtkImageData* volumeData, DBDataset* data) {
            if (volumeData && data)
                volumeMask->make(volumeData, 1);
        },
        Qt::DirectConnection);
    loader.deliverDataset(worker, &VolumeLoadWorker::volumeAndDatasetReady, this,
                          [this](vtkImageData* volumeData, DBDataset* data) { onVolumeDataReady(volumeData, data); });
    loader.deliver(worker, &VolumeLoadWorker::loadingFailed, this,
                   [this](const QString& message) { onVolumeLoadFailed(message); });
    loader.deliver(worker, &VolumeLoadWorker::progressUpdated, this,
                   [this](int processed, int total) { onLoadProgressUpdated(processed, total); });
    loader.deliver(worker, &VolumeLoadWorker::progressMessage, this,
                   [this](const QString& message) { onLoadProgressMessage(message); });
    loader.launch();
}

void QuorvelWorkPage::stopLoad(int waitMs)
{
    // Whatever the running load still delivers is stale; it stops at its next check, and one
    // that takes longer is left to finish on its own.
    loader.stop(waitMs);
}

void QuorvelWorkPage::closeLoadDialog()
{
    if (QProgressDialog* dialog = loadProgressDialog.data()) {
        dialog->close();
        dialog->deleteLater();
    }
    loadProgressDialog.clear();
}

void QuorvelWorkPage::onLoadProgressUpdated(int processed, int total)
{
    if (!loadProgressDialog)
        return;
    // Once shown, the window-modal dialog's setValue runs a nested event loop, in which the
    // volume's hand-over (and the dialog's own deletion) would run inside this slot: the bar is
    // moved directly, and the dialog's own timer shows it once the load outlasts its minimum
    // duration.
    if (auto* bar = loadProgressDialog->findChild<QProgressBar*>()) {
        bar->setMaximum(total);
        bar->setValue(processed);
    } else {
        loadProgressDialog->setMaximum(total);
        loadProgressDialog->setValue(processed);
    }
}

void QuorvelWorkPage::onLoadProgressMessage(QString message)
{
    if (loadProgressDialog)
        loadProgressDialog->setLabelText(message);
}

void QuorvelWorkPage::onVolumeLoadFailed(QString errorMsg)
{
    closeLoadDialog();
    workpage::log(LogManager::Error, QStringLiteral("Volume loading failed: %1").arg(errorMsg), false);
    QMessageBox::critical(this, QStringLiteral("加载失败"), QStringLiteral("体数据加载失败: %1").arg(errorMsg));
}

void QuorvelWorkPage::onVolumeDataReady(vtkImageData* volumeData, DBDataset* data)
{
    closeLoadDialog();
    if (!volumeData) {
        delete data;
        workpage::log(LogManager::Error, QStringLiteral("Volume loading returned null data"), false);
        QMessageBox::critical(this, QStringLiteral("加载失败"), QStringLiteral("体数据加载失败：返回的体积数据为空。"));
        return;
    }

    volume = new DBVolume();
    volume->SetVolumeData(volumeData);
    volume->SetDataset(data);
    dataset = data;
    recordNiftiOrientation(volumeData);

    vtkSmartPointer<vtkImageData> mask = volumeMaskAhead ? volumeMaskAhead->take(volumeData) : nullptr;
    volumeMaskAhead.reset();
    if (!mask)
        mask = MaskImage::createFilled(volumeData, 1);
    if (mask) {
        if (vtkDataArray* sform = volumeData->GetFieldData()->GetArray("NIfTISFormMatrix"))
            mask->GetFieldData()->AddArray(sform);
        volume->SetMask(mask);
    }

    mainView->InitializeWithDBVolume(volume);
    // The views now hold the new volume: the ones they held before can go.
    freeRetiredVolumes();
    for (int i = 0; i < 3; ++i) {
        if (MPRView* view = mainView->GetMPRView(i)) {
            view->ResetView();
            if (DrawMprPos* crosshair = view->GetDrawMprPos())
                crosshair->SetRotationEnabled(false);
        }
    }
    if (plugin)
        workpage::callPlugin(QStringLiteral("Quorvel: OnNewDataLoaded/SetDBVolume调用异常"), [&] {
            plugin->OnNewDataLoaded();
            plugin->SetDBVolume(volume);
        });

    isDataLoaded = true;
    // The first save (a new mask, the first stroke) copies into memory made while the saved
    // masks are read; their own spares follow once they are restored.
    prepareSaveCopies();
    const QJsonObject segData = QuorvelDataManager::instance()->getSegData(currentSeriesId);

    statusLabel->setText(QStringLiteral("正在加载标注数据..."));
    setStatusStyle(QStringLiteral("#3498DB"), true);
    startMaskRead(volumeData, segData);
}

struct QuorvelWorkPage::SavedMasks
{
    MaskLoadReport report; // as the folder store gave it: files, index numbers, files set aside
    int found = 0;         // masks read, on any grid
    bool restore = false;  // masks were found and go to the plug-in
    bool failed = false;   // the read or the checks threw
    QJsonArray meta;       // mask_meta.json
    struct Skipped
    {
        QString name, why;
    };
    QList<Skipped> skipped; // masks on another grid, in order
    QList<MaskLoadReport::SetAside> otherGrid;
    QJsonObject segData; // the series' segData when the read started
    // The masks for the plug-in, made for it alone, and the descriptions that go with them.
    QList<std::pair<QString, vtkSmartPointer<vtkImageData>>> usable;
    QJsonArray usableEntries;
    QList<KeptMaskFile> usableFiles; // the file each usable mask was read from
};

// The saved masks of a series, read and checked against the grid of its volume (`grid`: its
// structure alone). Touches files only: runs on the page's mask thread.
std::shared_ptr<QuorvelWorkPage::SavedMasks> QuorvelWorkPage::readSavedMasks(const QString& seriesId, vtkImageData* grid,
                                                                             const QJsonObject& segData, bool forPlugin)
{
    auto out = std::make_shared<SavedMasks>();
    out->segData = segData;
    QuorvelDataManager* store = QuorvelDataManager::instance();
    try {
        const MaskVolumeList masks = store->readMasks(seriesId, &out->report);
        // Each volume came with one reference, taken here.
        QList<vtkSmartPointer<vtkImageData>> images;
        for (const auto& mask : masks)
            images.append(vtkSmartPointer<vtkImageData>::Take(mask.second));
        out->found = int(masks.size());
        if (masks.isEmpty() || !forPlugin)
            return out;
        out->restore = true;
        out->meta = store->loadMaskMeta(seriesId);
        const QJsonArray entries = out->meta.isEmpty() ? segData.value(QStringLiteral("masks")).toArray() : out->meta;
        // Descriptions go with their masks by index number: the entry of a mask that was set
        // aside must not colour the next one. A mask on another grid (an older volume, a folder
        // edited by hand) would be indexed with this volume's dimensions: it is set aside too.
        const MaskLoadReport& report = out->report;
        for (int i = 0; i < masks.size(); ++i) {
            vtkImageData* image = images[i];
            const QString file = i < report.files.size() ? report.files[i] : QString();
            QString why;
            if (image && !sameGrid(grid, image, &why)) {
                out->skipped.append({masks[i].first, why});
                const QString keptAs = file.isEmpty() ? QString()
                                                      : store->setMaskFileAside(seriesId, file,
                                                                                QLatin1String(MaskFolderStore::kOtherGrid));
                out->otherGrid.append({file.isEmpty() ? masks[i].first : file, keptAs,
                                       QLatin1String(MaskFolderStore::kOtherGrid), why});
                continue;
            }
            out->usable.append({masks[i].first, images[i]});
            out->usableFiles.append(
                {file, i < report.identities.size() ? report.identities[i] : MaskFileIdentity()});
            const int index = i < report.indices.size() ? report.indices[i] : i;
            out->usableEntries.append(index >= 0 && index < entries.size() ? entries[index] : QJsonValue(QJsonObject()));
        }
    } catch (...) {
        out->failed = true;
        out->restore = forPlugin && out->found > 0;
        out->usable.clear();
        out->usableFiles.clear();
    }
    return out;
}

void QuorvelWorkPage::startMaskRead(vtkImageData* volumeData, const QJsonObject& segData)
{
    dropMaskRead();
    QuorvelDataManager* store = QuorvelDataManager::instance();
    // A removal a stopped process left unfinished changes the series' row: finished here first.
    store->finishInterruptedMaskRemoval(currentSeriesId);
    if (!store->hasMaskFiles(currentSeriesId)) {
        // Nothing to read but the folder's leftovers: at once.
        const std::shared_ptr<SavedMasks> read = readSavedMasks(currentSeriesId, volumeData, segData, plugin != nullptr);
        handOverMasks(*read);
        return;
    }
    // Until the hand-over the series can be viewed and paged, but neither completed nor exported.
    maskRead.running = true;
    const quint64 number = ++maskRead.number;
    completeButton->setEnabled(false);
    for (QAction* action : exportMenu->actions())
        action->setEnabled(false);
    // The thread sees the volume's structure alone, never the volume.
    auto grid = vtkSmartPointer<vtkImageData>::New();
    grid->CopyStructure(volumeData);
    maskRead.result = QtConcurrent::run(&maskReadPool, [series = currentSeriesId, grid, segData,
                                                         forPlugin = plugin != nullptr] {
        return readSavedMasks(series, grid, segData, forPlugin);
    });
    auto* watcher = new QFutureWatcher<std::shared_ptr<SavedMasks>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, number] {
        watcher->deleteLater();
        // A read that was dropped (the series left or replaced) or already handed over.
        if (!maskRead.running || number != maskRead.number)
            return;
        const std::shared_ptr<SavedMasks> read = watcher->result();
        handOverMasks(*read);
    });
    watcher->setFuture(maskRead.result);
}

void QuorvelWorkPage::dropMaskRead()
{
    // Whatever it still delivers is freed unused; the folder is left as the read leaves it.
    maskRead.running = false;
    ++maskRead.number;
    maskRead.result = {};
}

void QuorvelWorkPage::finishMaskReadNow()
{
    if (!maskRead.running)
        return;
    // The masks are read by then, or nearly.
    maskRead.result.waitForFinished();
    const std::shared_ptr<SavedMasks> read = maskRead.result.result();
    ++maskRead.number;
    handOverMasks(*read);
}

void QuorvelWorkPage::handOverMasks(SavedMasks& read)
{
    maskRead.running = false;
    maskRead.result = {};
    // Edits made while the masks were read are kept for a save after the restore.
    const bool editedMeanwhile = hasPendingChanges;
    QuorvelDataManager* store = QuorvelDataManager::instance();
    bool restored = false;
    if (read.restore && plugin) {
        restored = true;
        isRestoringMasks = true;
        workpage::callPlugin(QStringLiteral("Quorvel: loadSegMaskFiles/loadSegMaskVolumeData调用异常"), [&] {
            if (read.failed)
                throw std::runtime_error("mask read failed");
            QJsonObject metadata;
            if (read.meta.isEmpty()) {
                metadata = read.segData;
                workpage::log(LogManager::Info,
                              QStringLiteral("[Quorvel] mask_meta.json not found, using segData for color/visible restoration"));
            } else {
                metadata = QJsonObject{{QStringLiteral("masks"), read.meta}};
                workpage::log(LogManager::Info, QStringLiteral("[Quorvel] Using mask_meta.json (%1 entries) for color/visible "
                                                               "restoration")
                                                    .arg(read.meta.size()));
            }
            for (const SavedMasks::Skipped& skipped : read.skipped)
                workpage::log(LogManager::Warning, QStringLiteral("[Quorvel] 跳过与体数据网格不一致的Mask: %1 (%2, series=%3)")
                                                       .arg(skipped.name, skipped.why, currentSeriesId));
            metadata.insert(QStringLiteral("masks"), read.usableEntries);
            // The images were made for the plug-in alone: it takes them over, no copy is made.
            QList<std::pair<QString, vtkSmartPointer<vtkImageData>>> usable = std::move(read.usable);
            read.usable.clear();
            // Untouched since they were read: each is what its file holds.
            rememberRestoredMasks(usable, read.usableFiles);
            if (!usable.isEmpty())
                plugin->adoptSegMaskVolumeData(usable, metadata);
            noticeSetAsideMasks(read.otherGrid);
        });
        read.usable.clear();
        isRestoringMasks = false;
    } else if (read.failed) {
        workpage::log(LogManager::Error, QStringLiteral("Quorvel: loadSegMaskFiles/loadSegMaskVolumeData调用异常"));
    }
    noticeSetAsideMasks(read.report.setAside);

    const QuorvelDataManager::SegStatus status = store->getSegStatus(currentSeriesId);
    if (status == QuorvelDataManager::InProgress && read.found == 0 && !read.failed) {
        store->setSegStatus(currentSeriesId, QuorvelDataManager::Pending);
        workpage::log(LogManager::Info,
                      QStringLiteral("[Quorvel] Fixed ghost InProgress → Pending for series %1 (no mask files)")
                          .arg(currentSeriesId));
    } else if (status == QuorvelDataManager::Pending && restored) {
        store->setSegStatus(currentSeriesId, QuorvelDataManager::InProgress);
    }
    workpage::log(LogManager::Info, QStringLiteral("[Quorvel] onVolumeDataReady: 体数据加载成功 seriesId=%1 dataLoaded=%2")
                                        .arg(currentSeriesId)
                                        .arg(int(isDataLoaded)));

    updateStatusLabel();
    for (QAction* action : exportMenu->actions())
        action->setEnabled(true);
    QTimer::singleShot(0, this, &QuorvelWorkPage::updateStatusLabel);
    startAutoSave();
    hasPendingChanges = false;
    if (saveDebounceTimer)
        saveDebounceTimer->stop();
    if (editedMeanwhile) {
        hasPendingChanges = true;
        startDebounce();
    }
    // The spares for the restored masks (the first one's was made while they were read).
    prepareSaveCopies();
}

void QuorvelWorkPage::noticeSetAsideMasks(const QList<MaskLoadReport::SetAside>& files)
{
    if (files.isEmpty())
        return;
    QStringList lines;
    for (const MaskLoadReport::SetAside& file : files) {
        const QString reason = file.reason == QLatin1String(MaskFolderStore::kOtherGrid) ? QStringLiteral("与当前体数据网格不一致")
                               : file.reason == QLatin1String(MaskFolderStore::kDuplicate)
                                   ? QStringLiteral("同一序号的重复文件")
                                   : QStringLiteral("文件损坏或无法读取");
        const QString kept = file.keptAs.isEmpty() ? QStringLiteral("仍在原处") : QStringLiteral("已保留为 %1").arg(file.keptAs);
        const QString line = QStringLiteral("%1：%2，%3").arg(file.file, reason, kept);
        workpage::log(LogManager::Warning, QStringLiteral("[Quorvel] Mask未载入: %1 (%2) series=%3")
                                               .arg(line, file.detail, currentSeriesId));
        lines.append(line);
    }
    const QString folder = QuorvelDataManager::instance()->getMaskFolderPath(currentSeriesId);
    const QString text = QStringLiteral("以下Mask文件未能载入，已原样保留在 %1：\n%2").arg(folder, lines.join(QLatin1Char('\n')));
    if (setAsideNotice) {
        setAsideNotice->setText(setAsideNotice->text() + QLatin1Char('\n') + lines.join(QLatin1Char('\n')));
        return;
    }
    // Not modal: the series is open and usable while the notice is shown.
    setAsideNotice = new QMessageBox(QMessageBox::Warning, QStringLiteral("部分Mask未能载入"), text, QMessageBox::Ok, this);
    setAsideNotice->setObjectName(QStringLiteral("setAsideMaskNotice"));
    setAsideNotice->setAttribute(Qt::WA_DeleteOnClose);
    setAsideNotice->setModal(false);
    setAsideNotice->show();
}

void QuorvelWorkPage::startAutoSave()
{
    if (!autoSaveTimer) {
        autoSaveTimer = new QTimer(this);
        autoSaveTimer->setObjectName(QStringLiteral("autoSaveTimer"));
        connect(autoSaveTimer, &QTimer::timeout, this, [this] {
            if (hasPendingChanges && !isSaving)
                saveCurrentSeg();
        });
    }
    if (autoSaveIntervalMs > 0)
        autoSaveTimer->start(autoSaveIntervalMs);
}

void QuorvelWorkPage::retireVolume()
{
    if (plugin && volume)
        workpage::callPlugin(QStringLiteral("Quorvel: SetDBVolume调用异常"), [&] { plugin->SetDBVolume(nullptr); });
    if (mainView)
        mainView->SetDBVolume(nullptr);
    if (volume)
        retiredVolumes.append(volume);
    if (dataset)
        retiredDatasets.append(dataset);
    volume = nullptr;
    dataset = nullptr;
    // Without views nothing can still point at them.
    if (!mainView)
        freeRetiredVolumes();
}

void QuorvelWorkPage::freeRetiredVolumes()
{
    qDeleteAll(retiredVolumes);
    retiredVolumes.clear();
    qDeleteAll(retiredDatasets);
    retiredDatasets.clear();
}
