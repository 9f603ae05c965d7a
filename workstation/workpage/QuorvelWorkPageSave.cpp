// QuorvelWorkPage: saving the plug-in's masks. The masks are taken as they are at the save's
// instant on the GUI thread (copied on write, no voxel copied there), copied on a thread of their
// own and written on the saving pool; results come back through the watchers.
#include "QuorvelWorkPage.h"

#include "WorkPagePlugin.h"

#include "data/DBVolume.h"
#include "data/MaskImage.h"
#include "plugin/Function3DPluginBase.h"

#include <QDateTime>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <functional>
#include <future>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace {

using MaskCopies = QList<std::pair<QString, vtkSmartPointer<vtkImageData>>>;

// The plug-in's masks as they are at this instant, to be copied on another thread (the GUI thread
// copies no voxels), into the prepared images where they fit; their names, in the same order, go
// to `names`.
std::shared_ptr<MaskImage::Snapshot> snapshotOf(const QList<std::pair<QString, vtkImageData*>>& masks, QStringList& names,
                                                const QList<vtkSmartPointer<vtkImageData>>& prepared = {})
{
    std::vector<vtkImageData*> images;
    images.reserve(std::size_t(masks.size()));
    names.clear();
    for (const auto& [name, image] : masks) {
        names.append(name);
        images.push_back(image);
    }
    return std::make_shared<MaskImage::Snapshot>(
        images, std::vector<vtkSmartPointer<vtkImageData>>(prepared.begin(), prepared.end()));
}

// The copies of a snapshot, taken at once on a thread of their own (so that writers copy no more
// than the copying thread leaves them, whatever the pools are busy with), or here when no thread
// is to be had; an empty image stands for a mask without one. Empty when a copy could not be
// made (no memory).
std::shared_future<MaskCopies> takeCopies(const std::shared_ptr<MaskImage::Snapshot>& snapshot, const QStringList& names)
{
    const auto take = [snapshot, names] {
        const std::vector<vtkSmartPointer<vtkImageData>> images = snapshot->takeCopies();
        MaskCopies copies;
        for (std::size_t i = 0; i < images.size() && i < std::size_t(names.size()); ++i) {
            if (!images[i])
                return MaskCopies();
            copies.append({names[qsizetype(i)], images[i]});
        }
        return copies;
    };
    try {
        return std::async(std::launch::async, take).share();
    } catch (const std::system_error&) {
        std::promise<MaskCopies> taken;
        taken.set_value(take());
        return taken.get_future().share();
    }
}

} // namespace

bool QuorvelWorkPage::canSave() const
{
    return !currentSeriesId.isEmpty() && isDataLoaded && !isRestoringMasks && !maskRead.running && !isSaving && plugin;
}

void QuorvelWorkPage::startDebounce()
{
    if (!saveDebounceTimer) {
        saveDebounceTimer = new QTimer(this);
        saveDebounceTimer->setObjectName(QStringLiteral("saveDebounceTimer"));
        saveDebounceTimer->setSingleShot(true);
        connect(saveDebounceTimer, &QTimer::timeout, this, &QuorvelWorkPage::saveCurrentSeg);
    }
    saveDebounceTimer->start(500);
    prepareSaveCopies();
}

void QuorvelWorkPage::prepareSaveCopies()
{
    // The masks lie on the volume's grid; their number is the one the plug-in last reported.
    vtkImageData* grid = volume ? volume->GetVolumeData() : nullptr;
    if (preparingCopies || !grid || knownMaskCount < 1)
        return; // prepared already, or being prepared
    preparingCopies = true;
    // The grid alone goes to the pool: the volume may be retired meanwhile.
    auto like = vtkSmartPointer<vtkImageData>::New();
    like->CopyStructure(grid);
    const int count = knownMaskCount;
    preparedCopiesReady = QtConcurrent::run(QThreadPool::globalInstance(), [like, count] {
        QList<vtkSmartPointer<vtkImageData>> images;
        for (int i = 0; i < count; ++i) {
            vtkSmartPointer<vtkImageData> image = MaskImage::createFilled(like, 0);
            if (!image)
                break;
            images.append(image);
        }
        return images;
    });
}

void QuorvelWorkPage::dropPreparedCopies()
{
    preparingCopies = false;
    preparedCopiesReady = QFuture<QList<vtkSmartPointer<vtkImageData>>>();
}

void QuorvelWorkPage::onMaskPropertyChanged()
{
    hasPendingChanges = true;
    if (!isDataLoaded || isSaving)
        return; // the end of the running save picks the change up
    startDebounce();
}

void QuorvelWorkPage::saveCurrentSeg()
{
    // Without the plug-in there is nothing to save, and an empty list must never replace masks.
    // While the saved masks are read, the plug-in holds only what was made meanwhile: that is
    // saved after the hand-over, together with them.
    if (maskRead.running && !currentSeriesId.isEmpty() && isDataLoaded && plugin) {
        hasPendingChanges = true;
        return;
    }
    if (!canSave())
        return;
    isSaving = true;
    hasPendingChanges = false;
    savingSeriesId = currentSeriesId;
    // This save takes every change made so far; a countdown still running would only repeat it.
    if (saveDebounceTimer)
        saveDebounceTimer->stop();

    QJsonArray descriptions;
    const bool described = workpage::callPlugin(QStringLiteral("Quorvel: getSegMaskData调用异常，使用上次保存的数据"),
                                                [&] { descriptions = plugin->getSegMaskData(); });
    if (!described)
        descriptions = savingMasksJson;

    // Images prepared since the edit are used once their pages are written; still being written,
    // they are let go (the preparation holds their voxels until it ends).
    QList<vtkSmartPointer<vtkImageData>> prepared;
    if (preparingCopies && preparedCopiesReady.isFinished() && preparedCopiesReady.resultCount() > 0)
        prepared = preparedCopiesReady.result();
    dropPreparedCopies();
    std::shared_ptr<MaskImage::Snapshot> snapshot;
    QStringList names;
    if (!workpage::callPlugin(QStringLiteral("Quorvel: getSegMaskVolumeData调用异常"),
                              [&] { snapshot = snapshotOf(plugin->getSegMaskVolumeData(), names, prepared); })) {
        failSave(QStringLiteral("⚠ 保存异常，请查看日志"), false);
        return;
    }
    savingMasksJson = descriptions;
    expectedMaskCount = int(snapshot->size());
    knownMaskCount = expectedMaskCount;

    if (expectedMaskCount > 0) {
        if (!saveWatcher) {
            saveWatcher = new QFutureWatcher<QStringList>(this);
            connect(saveWatcher, &QFutureWatcher<QStringList>::finished, this, &QuorvelWorkPage::onSaveFinished);
        }
        savingKind = SaveKind::Full;
        const QString series = savingSeriesId;
        const std::shared_future<MaskCopies> taken = takeCopies(snapshot, names);
        saveWatcher->setFuture(QtConcurrent::run(&savePool, [series, taken, descriptions]() {
            MaskCopies copies = taken.get();
            if (copies.isEmpty())
                return QStringList(); // no memory for a copy: the save fails, the masks stay as they are
            MaskVolumeList masks;
            for (const auto& [name, image] : std::as_const(copies))
                masks.append({name, image.Get()});
            const QStringList files = QuorvelDataManager::instance()->saveMasksAtomic(series, masks, descriptions);
            copies.clear(); // the copies go as soon as they are written
            return files;
        }));
        return;
    }

    // No mask images. Only a plug-in that reports no masks at all empties the series; masks that
    // are described but come without images are never taken for "none left".
    if (!described || !descriptions.isEmpty()) {
        workpage::log(LogManager::Error, QStringLiteral("[Quorvel] 保存中止: 插件列出%1个Mask但未提供数据 (series=%2)")
                                             .arg(descriptions.size())
                                             .arg(savingSeriesId));
        failSave(QStringLiteral("⚠ 保存异常，请查看日志"), false);
        return;
    }
    QuorvelDataManager* store = QuorvelDataManager::instance();
    const bool removed = store->deleteMaskFiles(savingSeriesId);
    writeSegData(savingSeriesId, descriptions, nullptr);
    applySaveStatusRule(savingSeriesId, descriptions, false);
    isSaving = false;
    if (!removed) {
        hasPendingChanges = true;
        showSaveStatus(QStringLiteral("⚠ 保存失败，请检查磁盘空间"), false);
    }
    continueAfterSave(removed, false);
}

void QuorvelWorkPage::onSaveFinished()
{
    // A result already taken while the page waited for it, or not this kind of save.
    if (savingKind != SaveKind::Full || !saveWatcher || !saveWatcher->isFinished())
        return;
    savingKind = SaveKind::None;
    const QStringList files = saveWatcher->result();
    const QString series = savingSeriesId;
    const bool ok = files.size() == expectedMaskCount;
    if (ok) {
        showSaveStatus(QStringLiteral("✓ 已保存"), true);
        if (plugin && series == currentSeriesId && isDataLoaded)
            workpage::callPlugin(QStringLiteral("Quorvel: markAllMasksSaved调用异常"), [&] { plugin->markAllMasksSaved(); });
    } else {
        workpage::log(LogManager::Error, QStringLiteral("[Quorvel] 部分Mask保存失败: 预期%1个，实际保存%2个 (series=%3)")
                                             .arg(expectedMaskCount)
                                             .arg(files.size())
                                             .arg(series));
        showSaveStatus(QStringLiteral("⚠ 保存失败，请检查磁盘空间"), false);
    }
    writeSegData(series, savingMasksJson, ok ? &files : nullptr);
    applySaveStatusRule(series, savingMasksJson, true);

    isSaving = false;
    const bool editedMeanwhile = hasPendingChanges;
    if (!ok)
        hasPendingChanges = true; // the next trigger saves again
    continueAfterSave(ok, editedMeanwhile);
}

void QuorvelWorkPage::onSaveSingleMask(int index)
{
    if (currentSeriesId.isEmpty() || !isDataLoaded || !plugin || isRestoringMasks)
        return;
    if (maskRead.running) {
        hasPendingChanges = true; // a full save after the hand-over
        return;
    }
    if (isSaving) {
        // Becomes a full save after the running one.
        hasPendingChanges = true;
        startDebounce();
        return;
    }
    isSaving = true;
    savingSeriesId = currentSeriesId;
    QList<std::pair<QString, vtkImageData*>> masks;
    QJsonArray descriptions;
    if (!workpage::callPlugin(QStringLiteral("Quorvel: 单条保存获取Mask数据异常"), [&] {
            masks = plugin->getSegMaskVolumeData();
            descriptions = plugin->getSegMaskData();
        })) {
        failSave(QStringLiteral("⚠ 单条保存失败，请检查磁盘"), true);
        return;
    }
    if (index < 0 || index >= masks.size()) {
        isSaving = false;
        return;
    }
    const QString name = masks[index].first;
    const QJsonObject description = index < descriptions.size() ? descriptions[index].toObject() : QJsonObject();
    QStringList names;
    const std::shared_ptr<MaskImage::Snapshot> snapshot = snapshotOf({masks[index]}, names);
    if (!singleSaveWatcher) {
        singleSaveWatcher = new QFutureWatcher<QString>(this);
        connect(singleSaveWatcher, &QFutureWatcher<QString>::finished, this, &QuorvelWorkPage::onSingleSaveFinished);
    }
    savingMaskIndex = index;
    savingKind = SaveKind::Single;
    const QString series = savingSeriesId;
    const std::shared_future<MaskCopies> taken = takeCopies(snapshot, names);
    singleSaveWatcher->setFuture(QtConcurrent::run(&savePool, [series, index, name, taken, description]() {
        MaskCopies copies = taken.get();
        if (copies.isEmpty())
            return QString(); // no memory for the copy: the save fails
        const QString file = QuorvelDataManager::instance()->saveSingleMask(series, index, name, copies[0].second, description);
        copies.clear();
        return file;
    }));
}

void QuorvelWorkPage::onSingleSaveFinished()
{
    if (savingKind != SaveKind::Single || !singleSaveWatcher || !singleSaveWatcher->isFinished())
        return;
    savingKind = SaveKind::None;
    const QString file = singleSaveWatcher->result();
    const bool ok = !file.isEmpty();
    if (ok) {
        if (plugin && savingSeriesId == currentSeriesId && isDataLoaded)
            workpage::callPlugin(QStringLiteral("Quorvel: markMaskSaved调用异常"),
                                 [&] { plugin->markMaskSaved(savingMaskIndex); });
        showSaveStatus(QStringLiteral("✓ Mask 已保存"), true);
    } else {
        workpage::log(LogManager::Error,
                      QStringLiteral("[Quorvel] 单条Mask保存失败: index=%1 series=%2").arg(savingMaskIndex).arg(savingSeriesId));
        showSaveStatus(QStringLiteral("⚠ 单条保存失败，请检查磁盘"), false);
        hasPendingChanges = true; // a full save retries it
    }
    isSaving = false;
    continueAfterSave(ok, true);
}

void QuorvelWorkPage::failSave(const QString& text, bool retry)
{
    showSaveStatus(text, false);
    isSaving = false;
    savingKind = SaveKind::None;
    const bool editedMeanwhile = hasPendingChanges;
    hasPendingChanges = true;
    continueAfterSave(false, retry || editedMeanwhile);
}

void QuorvelWorkPage::continueAfterSave(bool ok, bool retry)
{
    if (flushing)
        return; // the waiting caller decides what follows
    if (hasPendingChanges && retry && canSave()) {
        saveCurrentSeg();
        return;
    }
    if (!pendingReturn)
        return;
    if (ok && !hasPendingChanges) {
        finishDeferredLeave();
        return;
    }
    // The changes are not on disk: the user stays with the red text and can try again.
    pendingReturn = false;
    pendingContributeSeriesId.clear();
    startAutoSave(); // stopped for the leave
    workpage::log(LogManager::Warning,
                  QStringLiteral("[QuorvelWorkPage] 保存失败，未离开工作页 (series=%1)").arg(currentSeriesId));
}

void QuorvelWorkPage::finishRunningSave()
{
    if (savingKind == SaveKind::Full && saveWatcher) {
        saveWatcher->waitForFinished();
        onSaveFinished();
    } else if (savingKind == SaveKind::Single && singleSaveWatcher) {
        singleSaveWatcher->waitForFinished();
        onSingleSaveFinished();
    }
}

bool QuorvelWorkPage::flushSaves()
{
    if (saveDebounceTimer)
        saveDebounceTimer->stop();
    flushing = true;
    // Edits made while the saved masks are read are saved with them.
    if (maskRead.running && hasPendingChanges)
        finishMaskReadNow();
    finishRunningSave();
    if (hasPendingChanges && canSave()) {
        saveCurrentSeg();
        finishRunningSave();
    }
    flushing = false;
    return !isSaving && (!hasPendingChanges || !plugin);
}

void QuorvelWorkPage::writeSegData(const QString& seriesId, const QJsonArray& masks, const QStringList* maskFiles)
{
    QuorvelDataManager* store = QuorvelDataManager::instance();
    QJsonObject segData = store->getSegData(seriesId);
    const QString now = QDateTime::currentDateTime().toString(Qt::ISODate);
    segData.insert(QStringLiteral("masks"), masks);
    segData.insert(QStringLiteral("updateTime"), now);
    if (!segData.contains(QStringLiteral("createTime")))
        segData.insert(QStringLiteral("createTime"), now);
    if (maskFiles)
        segData.insert(QStringLiteral("maskFiles"), QJsonArray::fromStringList(*maskFiles));
    else if (masks.isEmpty())
        segData.remove(QStringLiteral("maskFiles"));
    store->setSegData(seriesId, segData);
}

void QuorvelWorkPage::applySaveStatusRule(const QString& seriesId, const QJsonArray& masks, bool log)
{
    QuorvelDataManager* store = QuorvelDataManager::instance();
    const QuorvelDataManager::SegStatus old = store->getSegStatus(seriesId);
    QuorvelDataManager::SegStatus next = old;
    if (old == QuorvelDataManager::Pending && !masks.isEmpty())
        next = QuorvelDataManager::InProgress;
    else if (old == QuorvelDataManager::InProgress && masks.isEmpty())
        next = QuorvelDataManager::Pending;
    if (next == old)
        return;
    store->setSegStatus(seriesId, next);
    if (log)
        workpage::log(LogManager::Info, QStringLiteral("[QuorvelWorkPage] Status changed: %1 -> %2 for series %3")
                                            .arg(int(old))
                                            .arg(int(next))
                                            .arg(seriesId));
    updateStatusLabel();
}
