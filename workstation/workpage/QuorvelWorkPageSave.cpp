// QuorvelWorkPage: saving the plug-in's masks. Copies are taken on the GUI thread (into spare
// images allocated and faulted in beforehand on a thread of the page where there are such),
// files are written on the saving pool, results come back through the watchers, and the written
// copies are kept as spares for the next save.
#include "QuorvelWorkPage.h"

#include "WorkPagePlugin.h"

#include "data/DBVolume.h"
#include "data/MaskImage.h"
#include "plugin/Function3DPluginBase.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <vtkImageData.h>
#include <vtkDataArray.h>
#include <vtkFieldData.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <new>
#include <utility>

namespace {

// How long finishing a running save waits for it: generous, as a large save on a slow disk takes
// a while. One still writing after that is left to finish on its own (its result arrives as
// usual); its file is replaced atomically, so it ends whole or leaves the old file whole.
constexpr int kSaveFinishWaitMs = 60000;

// True once `future` has finished, waiting up to `waitMs` for it (no events handled meanwhile).
template <class T>
bool finishedWithin(const QFuture<T>& future, int waitMs)
{
    const QDeadlineTimer deadline(waitMs);
    while (!future.isFinished()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(2);
    }
    return true;
}

// Lets images go on `pool`: freeing hundreds of megabytes unmaps them page by page.
void releaseOnPool(QThreadPool& pool, QList<vtkSmartPointer<vtkImageData>>&& images)
{
    if (!images.isEmpty())
        pool.start([images = std::move(images)]() mutable { images.clear(); });
}

template <class Copy> void releaseOnPool(QThreadPool& pool, QList<Copy>&& copies)
{
    QList<vtkSmartPointer<vtkImageData>> images;
    for (Copy& copy : copies)
        images.append(std::move(copy.image));
    releaseOnPool(pool, std::move(images));
}

} // namespace

// Whatever writes into a mask marks it or its voxel array modified, as the views and the voxel
// counts go by that too.
vtkMTimeType QuorvelWorkPage::maskVersion(vtkImageData* mask)
{
    if (!mask)
        return 0;
    vtkDataArray* voxels = mask->GetPointData() ? mask->GetPointData()->GetScalars() : nullptr;
    return std::max({mask->GetMTime(), voxels ? voxels->GetMTime() : vtkMTimeType(0),
                     mask->GetFieldData() ? mask->GetFieldData()->GetMTime() : vtkMTimeType(0)});
}

QuorvelWorkPage::MaskCopy
QuorvelWorkPage::takeCopyTarget(vtkImageData* image, const QList<std::pair<QString, vtkImageData*>>& current,
                                bool& copied)
{
    QList<MaskCopy>& spares = readySpareCopies();
    // A spare that holds one of the current masks as it is now (it serves that mask's next save).
    const auto holdsAMaskNow = [&current](const MaskCopy& spare) {
        if (!spare.of)
            return false;
        for (const auto& mask : current)
            if (mask.second == spare.of && maskVersion(mask.second) == spare.version)
                return true;
        return false;
    };
    MaskCopy copy;
    copied = true;
    const vtkMTimeType version = maskVersion(image);
    for (qsizetype i = 0; image && !copy.image && i < spares.size(); ++i)
        if (spares[i].of == image && spares[i].version == version && spares[i].image)
            copy = spares.takeAt(i);
    // A new empty mask, nothing drawn on it yet: a copy that reads as zeros, nothing copied.
    if (image && !copy.image && MaskImage::knownBlank(image)) {
        copy.image = MaskImage::blankCopy(image);
        copy.blank = bool(copy.image);
    }
    if (copy.image)
        return copy;
    copied = false;
    // Checked, nothing copied: a part that ends where it begins.
    for (int pass = 0; pass < 2 && image && !copy.image; ++pass) {
        for (qsizetype i = 0; !copy.image && i < spares.size(); ++i) {
            if (pass == 0 && holdsAMaskNow(spares[i]))
                continue; // kept for its own mask's next save
            if (MaskImage::copyPartInto(image, spares[i].image, 0, 0))
                copy.image = spares.takeAt(i).image;
        }
    }
    copy.of = nullptr;
    copy.version = 0;
    return copy;
}

QuorvelWorkPage::MaskCopies
QuorvelWorkPage::copyMasks(const QList<std::pair<QString, vtkImageData*>>& masks,
                           const QList<std::pair<QString, vtkImageData*>>& current)
{
    MaskCopies copies;
    copies.reserve(masks.size());
    for (const auto& [name, image] : masks) {
        bool copied = false;
        MaskCopy copy = takeCopyTarget(image, current, copied);
        copies.append({name, completeCopy(image, std::move(copy), copied)});
    }
    return copies;
}

QuorvelWorkPage::MaskCopy QuorvelWorkPage::completeCopy(vtkImageData* image, MaskCopy copy, bool copied)
{
    if (!copied && copy.image && !MaskImage::copyInto(image, copy.image))
        copy.image = nullptr;
    if (!copied && !copy.image)
        copy.image = MaskImage::deepCopy(image);
    if (!copy.image)
        throw std::bad_alloc();
    if (copy.of != image) {
        copy.of = image;
        copy.version = maskVersion(image);
    }
    return copy;
}

bool QuorvelWorkPage::startSaveCopying(const QList<std::pair<QString, vtkImageData*>>& masks,
                                       const QHash<int, KeptMaskFile>& kept, const QJsonArray& descriptions,
                                       int single, const QJsonObject& singleDescription)
{
    // Saves that must be made now (a flush, the page's end) copy at once.
    if (flushing || saveCopyChunkBytes <= 0)
        return false;
    SaveCopying copying;
    std::size_t bytes = 0;
    for (int i = 0; i < masks.size(); ++i) {
        if (single >= 0 && i != single)
            continue;
        vtkImageData* image = masks[i].second;
        copying.masks.append({masks[i].first, image});
        copying.versions.append(maskVersion(image));
        if (kept.contains(i)) {
            copying.copies.append({nullptr, image, masksOnDisk.value(image).version});
            copying.toCopy.append(false);
            continue;
        }
        bool copied = false;
        MaskCopy copy = image ? takeCopyTarget(image, masks, copied) : MaskCopy();
        if (!copied && copy.image)
            bytes += MaskImage::copyByteCount(image);
        copying.toCopy.append(copied ? false : bool(copy.image));
        copying.copies.append(copy);
        // A mask without a spare of its size (or without an image) is copied at once, the others with it.
        if (!copied && !copy.image) {
            returnSaveTargets(std::move(copying));
            return false;
        }
    }
    // Little enough to copy at once.
    if (bytes <= std::size_t(saveCopyChunkBytes)) {
        returnSaveTargets(std::move(copying));
        return false;
    }
    copying.kept = kept;
    copying.descriptions = descriptions;
    copying.single = single;
    copying.singleDescription = singleDescription;
    copying.notices = changeNotices;
    saveCopying = std::make_unique<SaveCopying>(std::move(copying));
    savingKind = SaveKind::Copying;
    if (!saveCopyTimer) {
        saveCopyTimer = new QTimer(this);
        saveCopyTimer->setSingleShot(true);
        saveCopyTimer->setInterval(0);
        connect(saveCopyTimer, &QTimer::timeout, this,
                [this] { copySaveParts(std::size_t(std::max<std::int64_t>(saveCopyChunkBytes, 1))); });
    }
    saveCopyTimer->start();
    return true;
}

void QuorvelWorkPage::returnSaveTargets(SaveCopying&& copying)
{
    // The images taken for copies not finished: spares again, holding no mask (a blank copy is
    // none, its pages never written).
    QList<MaskCopy>& spares = readySpareCopies();
    QList<MaskCopy> rest;
    for (int i = 0; i < copying.copies.size(); ++i) {
        MaskCopy& copy = copying.copies[i];
        if (!copy.image)
            continue;
        if (i < copying.toCopy.size() && copying.toCopy[i]) {
            copy.of = nullptr;
            copy.version = 0;
        }
        if (!copy.blank && spares.size() < kSpareCopiesKept)
            spares.append(std::move(copy));
        else
            rest.append(std::move(copy));
    }
    releaseOnPool(savePool, std::move(rest));
}

bool QuorvelWorkPage::saveCopyingCurrent() const
{
    // Every mask as it was when the copy began: nothing written between its parts (whatever
    // writes into a mask moves its version on, or tells the page, which counts what it is told),
    // so the parts make one copy of one moment.
    if (!saveCopying || savingSeriesId != currentSeriesId || !isDataLoaded ||
        changeNotices != saveCopying->notices)
        return false;
    for (int i = 0; i < saveCopying->masks.size(); ++i)
        if (maskVersion(saveCopying->masks[i].second) != saveCopying->versions[i])
            return false;
    return true;
}

void QuorvelWorkPage::copySaveParts(std::size_t budget)
{
    if (savingKind != SaveKind::Copying || !saveCopying)
        return;
    if (!saveCopyingCurrent()) {
        giveUpSaveCopying();
        return;
    }
    SaveCopying& copying = *saveCopying;
    while (budget > 0 && copying.next < copying.copies.size()) {
        const int i = copying.next;
        if (!copying.toCopy[i]) {
            ++copying.next;
            continue;
        }
        vtkImageData* image = copying.masks[i].second;
        const std::size_t size = MaskImage::copyByteCount(image);
        const std::size_t end = size - copying.done <= budget ? size : copying.done + budget;
        if (!MaskImage::copyPartInto(image, copying.copies[i].image, copying.done, end)) {
            giveUpSaveCopying();
            return;
        }
        budget -= end - copying.done;
        copying.done = end;
        ++copying.parts;
        if (end >= size) {
            copying.copies[i].of = image;
            copying.copies[i].version = copying.versions[i];
            copying.done = 0;
            ++copying.next;
        }
    }
    if (copying.next < copying.copies.size()) {
        saveCopyTimer->start();
        return;
    }
    std::unique_ptr<SaveCopying> done = std::move(saveCopying);
    MaskCopies copies;
    for (int i = 0; i < done->masks.size(); ++i) {
        MaskCopy copy = done->copies[i];
        if (!copy.of) {
            copy.of = done->masks[i].second;
            copy.version = done->versions[i];
        }
        copies.append({done->masks[i].first, copy});
    }
    savingKind = SaveKind::None;
    if (done->single >= 0)
        startSingleSave(done->single, copies.value(0).first, copies.value(0).second, done->singleDescription);
    else
        startFullSave(copies, done->kept, done->descriptions);
}

void QuorvelWorkPage::giveUpSaveCopying()
{
    // A mask changed between the parts (or the series went): this save is given up, its changes
    // and the new ones are saved after the usual pause (all masks, for a single one's too).
    if (saveCopyTimer)
        saveCopyTimer->stop();
    if (saveCopying)
        returnSaveTargets(std::move(*std::exchange(saveCopying, nullptr)));
    if (savingKind != SaveKind::Copying)
        return;
    savingKind = SaveKind::None;
    isSaving = false;
    hasPendingChanges = true;
    if (!flushing && isDataLoaded && !currentSeriesId.isEmpty())
        startDebounce();
}

bool QuorvelWorkPage::copiesAwaitSpares(const QList<std::pair<QString, vtkImageData*>>& masks,
                                        bool makeMissing, bool* asked)
{
    if (asked)
        *asked = false;
    if (flushing || pendingReturn || (!preparingCopies && !makeMissing))
        return false;
    QList<MaskCopy>& spares = readySpareCopies();
    const bool preparing = preparingCopies && !preparedCopiesReady.isFinished();
    if (!preparing && !makeMissing)
        return false; // made: the spares are there, or as many as could be made
    // As copyMasks goes: a spare holding a mask of `masks` as it is now serves as its copy; the
    // changed masks take the other spares, and only those left over take fresh memory.
    qsizetype free = 0;
    for (const MaskCopy& spare : std::as_const(spares))
        free += spare.image ? 1 : 0;
    qint64 freshBytes = 0;
    int freshCount = 0;
    QList<vtkImageData*> changed;
    for (const auto& mask : masks) {
        vtkImageData* image = mask.second;
        if (!image)
            continue;
        const vtkMTimeType version = maskVersion(image);
        bool unchanged = false;
        for (const MaskCopy& spare : std::as_const(spares))
            unchanged |= spare.image && spare.of == image && spare.version == version;
        if (unchanged)
            --free;
        else if (!MaskImage::knownBlank(image)) // its copy takes no spare
            changed.append(image);
    }
    for (vtkImageData* image : std::as_const(changed)) {
        vtkDataArray* voxels = image->GetPointData() ? image->GetPointData()->GetScalars() : nullptr;
        if (free > 0) {
            --free;
        } else if (voxels) {
            freshBytes += qint64(voxels->GetDataSize()) * voxels->GetDataTypeSize();
            ++freshCount;
        }
    }
    if (freshBytes <= freshCopyBytesAtOnce)
        return false;
    if (preparing)
        return true;
    // Beside the spares there are: made for this export alone, and let go again once it is
    // written (only kSpareCopiesKept are kept).
    prepareSaveCopies(int(spares.size()) + freshCount);
    if (asked)
        *asked = preparingCopies;
    return preparingCopies;
}

bool QuorvelWorkPage::saveWaitsForSpares(const QList<std::pair<QString, vtkImageData*>>& masks)
{
    if (saveWaitingSince.isValid() && saveWaitingSince.hasExpired(saveSpareWaitMs)) {
        saveWaitingSince.invalidate();
        return false;
    }
    if (!copiesAwaitSpares(masks)) {
        saveWaitingSince.invalidate();
        return false;
    }
    if (!saveWaitingSince.isValid())
        saveWaitingSince.start();
    isSaving = false;
    hasPendingChanges = true;
    saveAwaitsSpares = true;
    return true;
}

bool QuorvelWorkPage::canSave() const
{
    // An edit of a finished series is not saved before the user has said whether to keep it.
    return !currentSeriesId.isEmpty() && isDataLoaded && !isRestoringMasks && !maskRead.running && !isSaving && plugin
           && !finishedEdit.questionOpen;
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

QList<QuorvelWorkPage::MaskCopy>& QuorvelWorkPage::readySpareCopies()
{
    if (preparingCopies && preparedCopiesReady.isFinished()) {
        // Taken out of the result, which the watcher's future shares: whatever lets them go
        // later is their last holder.
        if (preparedCopiesReady.resultCount() > 0)
            for (vtkSmartPointer<vtkImageData>& image : preparedCopiesReady.takeResult())
                spareCopies.append({std::move(image), nullptr, 0});
        preparingCopies = false;
        preparedCopiesReady = QFuture<QList<vtkSmartPointer<vtkImageData>>>();
    }
    return spareCopies;
}

void QuorvelWorkPage::prepareSaveCopies(int wanted)
{
    // The masks lie on the volume's grid; their number is the one the plug-in last reported,
    // and one more stands for a mask added before the next save (a new mask saves at once).
    vtkImageData* grid = volume ? volume->GetVolumeData() : nullptr;
    if (preparingCopies || !grid || currentSeriesId.isEmpty())
        return; // being prepared, or nothing to prepare for
    // The running save's copies, and those being made in parts.
    const int coming =
        (writtenCopies ? copiesBeingWritten : 0) +
        (saveCopying ? int(std::count(saveCopying->toCopy.begin(), saveCopying->toCopy.end(), true)) : 0);
    const int count = std::max(std::min(knownMaskCount + 1, int(kSpareCopiesKept)), wanted) -
                      int(readySpareCopies().size()) - coming;
    if (count < 1)
        return;
    preparingCopies = true;
    // The grid alone goes to the pool: the volume may be retired meanwhile.
    auto like = vtkSmartPointer<vtkImageData>::New();
    like->CopyStructure(grid);
    preparedCopiesReady = QtConcurrent::run(&sparePool, [like, count] {
        QList<vtkSmartPointer<vtkImageData>> images;
        for (int i = 0; i < count; ++i) {
            vtkSmartPointer<vtkImageData> image = MaskImage::createFilled(like, 0);
            if (!image)
                break;
            images.append(image);
        }
        return images;
    });
    if (!preparedWatcher) {
        preparedWatcher = new QFutureWatcher<QList<vtkSmartPointer<vtkImageData>>>(this);
        connect(preparedWatcher, &QFutureWatcher<QList<vtkSmartPointer<vtkImageData>>>::finished, this,
                [this] {
                    if (!preparingCopies)
                        return;
                    const qsizetype before = spareCopies.size();
                    readySpareCopies();
                    // Masks counted meanwhile get theirs. A save or an export that waited for the
                    // spares waits on while more it needs are made, unless this preparation found
                    // memory for none.
                    if (spareCopies.size() > before)
                        prepareSaveCopies();
                    if (std::exchange(saveAwaitsSpares, false) && hasPendingChanges && !isSaving && canSave())
                        saveCurrentSeg();
                    if (const std::function<void()> resume = std::exchange(exportAwaitingSpares, nullptr))
                        resume();
                    prepareSaveCopies();
                });
    }
    preparedWatcher->setFuture(preparedCopiesReady);
}

void QuorvelWorkPage::dropSaveCopying()
{
    if (saveCopyTimer)
        saveCopyTimer->stop();
    if (saveCopying) {
        SaveCopying copying = std::move(*std::exchange(saveCopying, nullptr));
        for (MaskCopy& copy : copying.copies)
            copy.of = nullptr;
        QList<MaskCopy> images = std::move(copying.copies);
        releaseOnPool(savePool, std::move(images));
    }
    if (savingKind == SaveKind::Copying) {
        savingKind = SaveKind::None;
        isSaving = false;
    }
}

void QuorvelWorkPage::dropPreparedCopies()
{
    dropSaveCopying(); // made for the series going away
    if (preparedWatcher)
        preparedWatcher->setFuture(QFuture<QList<vtkSmartPointer<vtkImageData>>>());
    preparingCopies = false;
    saveAwaitsSpares = false; // the series is left: whatever was pending was flushed first
    saveWaitingSince.invalidate();
    masksOnDisk.clear(); // the masks go with the series
    dropAwaitingExport();
    // A preparation still running lets its images go on its own thread, ready ones go on the
    // saving pool (a save started later waits for that moment); so do the images of a finished
    // preparation nobody took, which its result store would free here.
    QFuture<QList<vtkSmartPointer<vtkImageData>>> prepared = std::exchange(preparedCopiesReady, {});
    if (prepared.isFinished())
        releaseOnPool(savePool, prepared.resultCount() > 0 ? prepared.takeResult() : QList<vtkSmartPointer<vtkImageData>>());
    releaseOnPool(savePool, std::exchange(spareCopies, {}));
}

void QuorvelWorkPage::keepWrittenCopies()
{
    if (writtenCopies)
        keepAsSpares(std::move(*std::exchange(writtenCopies, nullptr)), savingSeriesId);
}

void QuorvelWorkPage::keepAsSpares(QList<MaskCopy>&& written, const QString& madeFor)
{
    // Only while the series they were made for is open, and not when it is being left; an empty
    // image (a mask without one) serves no copy.
    if (madeFor == currentSeriesId && isDataLoaded && !pendingReturn && !flushingToLeave) {
        for (qsizetype i = written.size() - 1; i >= 0; --i)
            if (written[i].image && !written[i].blank && written[i].image->GetPointData()->GetScalars() &&
                spareCopies.size() < kSpareCopiesKept)
                spareCopies.append(written.takeAt(i));
        prepareSaveCopies();
    }
    releaseOnPool(savePool, std::move(written));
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

    // Masks unchanged since their files were written or read are not copied: the save takes
    // their files over (after a series opens, that is every mask but the one being edited). The
    // others are copied into spare images once their pages are written; a save whose copies they
    // would take waits for them without holding the window (large masks), otherwise nobody
    // waits (the next save finds them).
    MaskCopies copies;
    QHash<int, KeptMaskFile> kept;
    bool waits = false, copying = false;
    if (!workpage::callPlugin(QStringLiteral("Quorvel: getSegMaskVolumeData调用异常"), [&] {
            const QList<std::pair<QString, vtkImageData*>> masks = plugin->getSegMaskVolumeData();
            kept = keptMaskFiles(masks);
            QList<std::pair<QString, vtkImageData*>> changed;
            for (int i = 0; i < masks.size(); ++i)
                if (!kept.contains(i))
                    changed.append(masks[i]);
            waits = saveWaitsForSpares(changed);
            if (waits)
                return;
            // Large copies are made in parts, the window answering between them.
            copying = startSaveCopying(masks, kept, descriptions);
            if (copying)
                return;
            const MaskCopies made = copyMasks(changed, masks);
            for (int i = 0, next = 0; i < masks.size(); ++i) {
                if (kept.contains(i))
                    copies.append({masks[i].first,
                                   {nullptr, masks[i].second, masksOnDisk.value(masks[i].second).version}});
                else
                    copies.append(made.at(next++));
            }
        })) {
        failSave(QStringLiteral("⚠ 保存异常，请查看日志"), false);
        return;
    }
    if (waits || copying)
        return;
    if (!copies.isEmpty()) {
        startFullSave(copies, kept, descriptions);
        return;
    }
    savingMasksJson = descriptions;
    expectedMaskCount = 0;
    knownMaskCount = 0;
    saveWithoutMasks(described, descriptions);
}

void QuorvelWorkPage::startFullSave(MaskCopies copies, const QHash<int, KeptMaskFile>& kept,
                                    const QJsonArray& descriptions)
{
    savingMasksJson = descriptions;
    expectedMaskCount = int(copies.size());
    knownMaskCount = expectedMaskCount;
    if (!saveWatcher) {
        saveWatcher = new QFutureWatcher<QStringList>(this);
        connect(saveWatcher, &QFutureWatcher<QStringList>::finished, this, &QuorvelWorkPage::onSaveFinished);
    }
    savingKind = SaveKind::Full;
    const QString series = savingSeriesId;
    savingVersions.clear();
    for (const auto& copy : std::as_const(copies))
        savingVersions.append({copy.second.of, copy.second.version});
    savingKeptCount = int(kept.size());
    writtenCopies = std::make_shared<QList<MaskCopy>>();
    copiesBeingWritten = int(copies.size()) - savingKeptCount;
    prepareSaveCopies(); // the spare for a mask added next, while the files are written
    saveWatcher->setFuture(
        QtConcurrent::run(&savePool, [series, copies, descriptions, kept, written = writtenCopies]() mutable {
            MaskVolumeList masks;
            for (const auto& [name, copy] : std::as_const(copies))
                masks.append({name, copy.image.Get()});
            const QStringList files =
                QuorvelDataManager::instance()->saveMasksAtomic(series, masks, descriptions, kept);
            // Written: the copies are spares for the next save.
            for (const auto& copy : std::as_const(copies))
                if (copy.second.image)
                    written->append(copy.second);
            copies.clear();
            return files;
        }));
}

// No mask images. Only a plug-in that reports no masks at all empties the series; masks that are
// described but come without images are never taken for "none left".
void QuorvelWorkPage::saveWithoutMasks(bool described, const QJsonArray& descriptions)
{
    if (!described || !descriptions.isEmpty()) {
        workpage::log(LogManager::Error, QStringLiteral("[Quorvel] 保存中止: 插件列出%1个Mask但未提供数据 (series=%2)")
                                             .arg(descriptions.size())
                                             .arg(savingSeriesId));
        failSave(QStringLiteral("⚠ 保存异常，请查看日志"), false);
        return;
    }
    QuorvelDataManager* store = QuorvelDataManager::instance();
    masksOnDisk.clear();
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
    // A save that took files over fails when one of them is no longer the file it was (changed
    // or removed from outside): it is made again at once, every mask written from its copy.
    const bool againWhole = !ok && savingKeptCount > 0;
    saveAgainWhole = againWhole;
    if (ok) {
        rememberSavedMasks(files);
        showSaveStatus(QStringLiteral("✓ 已保存"), true);
        if (plugin && series == currentSeriesId && isDataLoaded)
            workpage::callPlugin(QStringLiteral("Quorvel: markAllMasksSaved调用异常"), [&] { plugin->markAllMasksSaved(); });
    } else {
        masksOnDisk.clear();
        workpage::log(LogManager::Error, QStringLiteral("[Quorvel] 部分Mask保存失败: 预期%1个，实际保存%2个 (series=%3)")
                                             .arg(expectedMaskCount)
                                             .arg(files.size())
                                             .arg(series));
        if (againWhole)
            workpage::log(LogManager::Warning,
                          QStringLiteral("[Quorvel] 重新保存全部Mask (series=%1)").arg(series));
        else
            showSaveStatus(QStringLiteral("⚠ 保存失败，请检查磁盘空间"), false);
    }
    savingVersions.clear();
    savingKeptCount = 0;
    writeSegData(series, savingMasksJson, ok ? &files : nullptr);
    applySaveStatusRule(series, savingMasksJson, true);

    isSaving = false;
    const bool editedMeanwhile = hasPendingChanges;
    if (!ok)
        hasPendingChanges = true; // the next trigger saves again
    keepWrittenCopies();
    continueAfterSave(ok, editedMeanwhile || againWhole);
}

QHash<int, KeptMaskFile>
QuorvelWorkPage::keptMaskFiles(const QList<std::pair<QString, vtkImageData*>>& masks) const
{
    QHash<int, KeptMaskFile> kept;
    for (int i = 0; i < masks.size(); ++i) {
        const auto found = masksOnDisk.constFind(masks[i].second);
        if (masks[i].second && found != masksOnDisk.cend() && found->version == maskVersion(masks[i].second))
            kept.insert(i, found->file);
    }
    return kept;
}

void QuorvelWorkPage::rememberSavedMasks(const QStringList& files)
{
    masksOnDisk.clear();
    if (savingSeriesId != currentSeriesId || !isDataLoaded || files.size() != savingVersions.size())
        return;
    QuorvelDataManager* store = QuorvelDataManager::instance();
    for (int i = 0; i < files.size(); ++i) {
        const auto& [mask, version] = savingVersions[i];
        const MaskFileIdentity identity = store->maskFileIdentity(savingSeriesId, files[i]);
        if (mask && identity.valid())
            masksOnDisk.insert(mask, {version, {files[i], identity}});
    }
}

void QuorvelWorkPage::rememberRestoredMasks(
    const QList<std::pair<QString, vtkSmartPointer<vtkImageData>>>& masks, const QList<KeptMaskFile>& files)
{
    masksOnDisk.clear();
    for (int i = 0; i < masks.size() && i < files.size(); ++i)
        if (masks[i].second && files[i].identity.valid())
            masksOnDisk.insert(masks[i].second.Get(), {maskVersion(masks[i].second), files[i]});
}

void QuorvelWorkPage::onSaveSingleMask(int index)
{
    if (currentSeriesId.isEmpty() || !isDataLoaded || !plugin || isRestoringMasks)
        return;
    if (maskRead.running || finishedEdit.questionOpen) {
        hasPendingChanges = true; // a full save after the hand-over, or after the answer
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
    if (saveWaitsForSpares({masks[index]}))
        return; // saved with the others once the spares are made
    // A large copy is made in parts, the window answering between them.
    if (startSaveCopying(masks, {}, QJsonArray(), index, description))
        return;
    MaskCopy copy;
    try {
        copy = copyMasks({masks[index]}, masks).value(0).second;
    } catch (const std::bad_alloc&) {
        copy = MaskCopy();
    }
    if (!copy.image) {
        failSave(QStringLiteral("⚠ 单条保存失败，请检查磁盘"), true);
        return;
    }
    startSingleSave(index, name, copy, description);
}

void QuorvelWorkPage::startSingleSave(int index, const QString& name, MaskCopy copy,
                                      const QJsonObject& description)
{
    if (!singleSaveWatcher) {
        singleSaveWatcher = new QFutureWatcher<QString>(this);
        connect(singleSaveWatcher, &QFutureWatcher<QString>::finished, this, &QuorvelWorkPage::onSingleSaveFinished);
    }
    savingMaskIndex = index;
    savingVersions = {{copy.of, copy.version}};
    savingKind = SaveKind::Single;
    const QString series = savingSeriesId;
    writtenCopies = std::make_shared<QList<MaskCopy>>();
    copiesBeingWritten = 1;
    prepareSaveCopies();
    singleSaveWatcher->setFuture(QtConcurrent::run(
        &savePool, [series, index, name, copy, description, written = writtenCopies]() mutable {
            const QString file =
                QuorvelDataManager::instance()->saveSingleMask(series, index, name, copy.image, description);
            written->append(std::exchange(copy, MaskCopy())); // a spare for the next save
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
    if (ok && savingSeriesId == currentSeriesId && isDataLoaded) {
        // The index's earlier file is gone from the folder; the others were taken over as they are.
        for (auto it = masksOnDisk.begin(); it != masksOnDisk.end();)
            it = MaskFolderStore::maskFileIndex(it->file.file) == savingMaskIndex ? masksOnDisk.erase(it)
                                                                                  : std::next(it);
        const MaskFileIdentity identity =
            QuorvelDataManager::instance()->maskFileIdentity(savingSeriesId, file);
        if (!savingVersions.isEmpty() && savingVersions.first().first && identity.valid())
            masksOnDisk.insert(savingVersions.first().first,
                               {savingVersions.first().second, {file, identity}});
    }
    savingVersions.clear();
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
    keepWrittenCopies();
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
    // An export waiting for this save goes on once what follows here has started (a save again).
    if (exportAfterSave)
        QMetaObject::invokeMethod(
            this, [this, ok] { resumeExportAfterSave(ok); }, Qt::QueuedConnection);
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
    // A save is never dropped: it is waited for, and one still writing after the bound goes on
    // (the page stays "saving", so what waited for it is refused as for a failed save). One whose
    // copies are being made in parts makes the rest now (or, a mask changed meanwhile, leaves its
    // changes pending for the caller).
    if (savingKind == SaveKind::Copying)
        copySaveParts(std::numeric_limits<std::size_t>::max());
    bool ended = true;
    if (savingKind == SaveKind::Full && saveWatcher) {
        ended = finishedWithin(saveWatcher->future(), kSaveFinishWaitMs);
        if (ended)
            onSaveFinished();
    } else if (savingKind == SaveKind::Single && singleSaveWatcher) {
        ended = finishedWithin(singleSaveWatcher->future(), kSaveFinishWaitMs);
        if (ended)
            onSingleSaveFinished();
    }
    if (!ended)
        workpage::log(LogManager::Warning, QStringLiteral("[QuorvelWorkPage] 保存未能在%1毫秒内完成，将在后台继续 (series=%2)")
                                               .arg(kSaveFinishWaitMs)
                                               .arg(savingSeriesId));
}

bool QuorvelWorkPage::flushSaves(bool leaving)
{
    if (saveDebounceTimer)
        saveDebounceTimer->stop();
    flushing = true;
    flushingToLeave = leaving;
    // Edits made while the saved masks are read are saved with them.
    if (maskRead.running && hasPendingChanges)
        finishMaskReadNow();
    finishRunningSave();
    // Twice at most: a save that took a file over which was changed from outside meanwhile is
    // made again at once, every mask written (as continueAfterSave does outside a flush).
    for (int attempt = 0; attempt < 2 && hasPendingChanges && canSave(); ++attempt) {
        saveCurrentSeg();
        finishRunningSave();
        if (!std::exchange(saveAgainWhole, false))
            break;
    }
    flushing = false;
    flushingToLeave = false;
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
