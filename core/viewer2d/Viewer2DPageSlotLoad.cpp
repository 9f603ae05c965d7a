// Viewer2DPage: per-slot loads, the ownership of slot stacks, and image ordering.
#include "Viewer2DPage.h"

#include "ImageOrdering.h"
#include "Main2DView.h"
#include "SeriesLinkageManager.h"
#include "SeriesViewContainer.h"
#include "Viewer2DLog.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"
#include "database/DataManager.h"

#include <QComboBox>
#include <QMutex>
#include <QMutexLocker>
#include <QRunnable>
#include <QSettings>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <deque>
#include <utility>

using Viewer2DLog::write;

namespace {

// Both batch sizes count images that parsed, not files tried, so an unreadable file uses up none
// of the batch.
constexpr int kFirstBatch = 4;
constexpr int kTickBatch = 10;
// The pause runs from the end of one tick to the start of the next, because the timer is
// single-shot and each tick starts it again.
constexpr int kTickMs = 10;

} // namespace

// Files parsed off the GUI thread for one slot load: (record index, image or null), in record
// order. Once cancelled, nothing more is queued and what the job still makes is deleted.
struct Viewer2DPage::SlotParseQueue
{
    // Guards both fields below. The parse job takes it in push(), the GUI thread while it empties
    // the queue.
    QMutex mutex;
    // The queue owns these images until a tick pops them; popping passes ownership to the load's
    // stack.
    std::deque<std::pair<int, DBDataset*>> ready;
    bool cancelled = false;

    // The load state and the parse job share the queue, so this runs when the last of them lets go
    // and frees what no tick collected.
    ~SlotParseQueue() { drain(); }

    // Queues a result; false (and the image deleted) after a cancel.
    bool push(int index, DBDataset* image)
    {
        // The flag is tested under the same lock that cancel() sets it under, so no image can slip
        // into the queue after cancel() has emptied it.
        QMutexLocker locker(&mutex);
        if (cancelled) {
            delete image;
            return false;
        }
        ready.emplace_back(index, image);
        return true;
    }
    bool isCancelled()
    {
        QMutexLocker locker(&mutex);
        return cancelled;
    }
    void cancel()
    {
        // Flag and emptying happen under one lock. The mutex is not recursive, so this must call
        // drainLocked(); calling drain() here would deadlock.
        QMutexLocker locker(&mutex);
        cancelled = true;
        drainLocked();
    }
    void drain()
    {
        QMutexLocker locker(&mutex);
        drainLocked();
    }
    void drainLocked()
    {
        // The caller must hold the mutex. Null entries stand for files that failed to parse, and
        // deleting null does nothing.
        for (auto& entry : ready)
            delete entry.second;
        ready.clear();
    }
};

namespace {

// Parses the files from `first` on, in order, into the queue until done or cancelled.
class SlotParseJob : public QRunnable
{
public:
    // Takes the full path list rather than the remaining part, so that the index pushed with each
    // image is also its position in the load's records.
    SlotParseJob(std::shared_ptr<Viewer2DPage::SlotParseQueue> queue, QStringList paths, int first)
        : m_queue(std::move(queue)), m_paths(std::move(paths)), m_first(first)
    {
        // The pool deletes the job after run(), which also drops the job's share of the queue.
        setAutoDelete(true);
    }

    void run() override
    {
        for (int i = m_first; i < m_paths.size(); ++i) {
            // Checked before parsing to save the work. A cancel that comes during a parse is
            // caught by push(), which deletes the image and returns false.
            if (m_queue->isCancelled())
                return;
            if (!m_queue->push(i, parseImageFile(m_paths.at(i))))
                return;
        }
    }

private:
    std::shared_ptr<Viewer2DPage::SlotParseQueue> m_queue;
    QStringList m_paths;
    int m_first = 0;
};

// One pool for the slot parse jobs, so a page's loads never wait behind the background pool's work.
QThreadPool* slotParsePool()
{
    // Created on first use and kept for the rest of the process, so no page has to outlive its
    // jobs; a job reaches only its queue and its own path list.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        // Two slots can parse side by side; a third job waits for a free thread. Idle threads end
        // after five seconds.
        p->setMaxThreadCount(2);
        p->setExpiryTimeout(5000);
        return p;
    }();
    return pool;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Ownership of slot stacks

void Viewer2DPage::adoptSlotSlicer(SeriesViewContainer* container, DBSlicer* slicer)
{
    if (!container || !slicer)
        return;
    // A key with a null value means the slot had a stack that releaseSlotSlicer freed. Its
    // destroyed connection already exists, so only a missing key may lead to a new one.
    const bool known = m_slotSlicers.contains(container);
    // Adopting the stack the slot already has must change nothing, or the delete below would free
    // the stack in use.
    DBSlicer* previous = m_slotSlicers.value(container, nullptr);
    if (previous == slicer)
        return;
    // The slot shows the new stack from now on; the previous one has no viewer left.
    delete previous;
    // take() removes the key as well, so a later container at the same address counts as unknown
    // and gets its own connection.
    if (!known) {
        // First stack of this slot: free it when the slot itself goes.
        connect(container, &QObject::destroyed, this, [this](QObject* gone) {
            delete m_slotSlicers.take(gone);
        });
    }
    m_slotSlicers.insert(container, slicer);
}

// Frees the stack of a slot that stays open. A running load of that slot has to be discarded
// first, since its next tick would add images to the freed stack.
void Viewer2DPage::releaseSlotSlicer(SeriesViewContainer* container)
{
    if (!container)
        return;
    // The container drops its pointers before the stack is deleted, so its views are not left
    // pointing at freed images.
    container->clearDataReferences();
    if (DBSlicer* owned = m_slotSlicers.value(container, nullptr)) {
        // The key stays with a null value, which tells adoptSlotSlicer that the destroyed
        // connection is in place.
        m_slotSlicers.insert(container, nullptr);
        delete owned;
    }
}

// ---------------------------------------------------------------------------------------------
// Slot loads

Viewer2DPage::SlotLoadState* Viewer2DPage::slotLoadFor(const SeriesViewContainer* container) const
{
    // A state without a container matches nothing, so a null argument finds no load.
    for (SlotLoadState* state : m_slotLoadStates) {
        if (state->container && state->container.data() == container)
            return state;
    }
    return nullptr;
}

bool Viewer2DPage::isContainerLoading(const SeriesViewContainer* container) const
{
    if (!container)
        return false;
    if (slotLoadFor(container))
        return true;
    // Before its first images show, the worker load holds only the slot it was started for.
    return m_isLoading
           && (container->getSlicer() == m_slicer || (!m_initialDisplayDone && container == m_pageLoadContainer.data()));
}

bool Viewer2DPage::isSlotLoading(int slotIndex) const
{
    if (!m_main2DView)
        return false;
    return isContainerLoading(m_main2DView->getContainer(slotIndex));
}

// Reads the active slot and the loads as they are now, so callers run it after they have changed
// either one.
void Viewer2DPage::updateSortComboEnabled()
{
    if (!m_sortModeCombo)
        return;
    SeriesViewContainer* active = m_main2DView ? m_main2DView->getActiveContainer() : nullptr;
    // Sorting a stack that is still growing would leave the later images out of order.
    m_sortModeCombo->setEnabled(active && active->getSlicer() && !isContainerLoading(active));
}

// Ends a load that will not complete and frees all it holds. The stack is spared once a slot shows
// it, because m_slotSlicers then owns it.
void Viewer2DPage::discardSlotLoad(SlotLoadState* state)
{
    if (!state)
        return;
    // Leaving the list first makes continueAsyncLoadForSlot refuse this pointer from here on.
    m_slotLoadStates.removeAll(state);
    if (state->queue)
        state->queue->cancel();
    // The timeout handler captures the raw state, so it is disconnected before the state is
    // deleted. This can run inside that very timeout, so the timer is freed with deleteLater().
    if (state->timer) {
        state->timer->stop();
        state->timer->disconnect();
        state->timer->deleteLater();
    }
    if (!state->shown)
        delete state->slicer; // no slot took it
    delete state;
}

// Matches by container when there is one and by slot index only when it is null. Callers that pass
// a container can therefore give -1 as the index.
void Viewer2DPage::discardSlotLoadsFor(SeriesViewContainer* container, int slotIndex)
{
    // Walks backwards because discardSlotLoad removes entries from this list.
    for (int i = int(m_slotLoadStates.size()) - 1; i >= 0; --i) {
        SlotLoadState* state = m_slotLoadStates.at(i);
        if ((container && state->container.data() == container) || (!container && state->slotIndex == slotIndex)) {
            write(LogManager::Info, QStringLiteral("[Viewer2DPage] 清理槽位%1的旧加载任务").arg(state->slotIndex));
            discardSlotLoad(state);
        }
    }
}

void Viewer2DPage::discardAllSlotLoads()
{
    // Iterates over a copy, since each discard changes the member list.
    const QList<SlotLoadState*> states = m_slotLoadStates;
    for (SlotLoadState* state : states)
        discardSlotLoad(state);
    m_slotLoadStates.clear();
}

// Starts a load and runs its first tick at once, so the first images are in the slot on return.
// Later ticks come from the timer and collect what the parse job has queued.
void Viewer2DPage::startAsyncLoadForSlot(const QString& seriesId, int slotIndex)
{
    SeriesViewContainer* container = m_main2DView ? m_main2DView->getContainer(slotIndex) : nullptr;
    // Comes before the record check, so asking for a series without images still ends the slot's
    // old load.
    discardSlotLoadsFor(container, slotIndex);

    QList<Images> records = imageRecords(seriesId);
    if (records.isEmpty()) {
        write(LogManager::Warning,
              QStringLiteral("[Viewer2DPage] startAsyncLoadForSlot: 序列无图像数据 seriesId=%1").arg(seriesId));
        return;
    }
    // Images with equal instance numbers keep the order of the database records.
    std::stable_sort(records.begin(), records.end(), instanceNumberLess);

    auto* state = new SlotLoadState;
    state->slotIndex = slotIndex;
    state->seriesId = seriesId;
    state->images = records;
    state->slicer = new DBSlicer();
    state->container = container;
    state->timer = new QTimer(this);
    state->timer->setSingleShot(true);
    // Must come before the first tick, which ignores any state that is not in this list.
    m_slotLoadStates.append(state);
    connect(state->timer, &QTimer::timeout, state->timer, [this, state] { continueAsyncLoadForSlot(state); },
            Qt::DirectConnection);

    // Read now because the tick below can finish the load and delete the state.
    const int total = int(records.size());
    continueAsyncLoadForSlot(state); // the first tick, inside this call; may complete the load
    write(LogManager::Info,
          QStringLiteral("[Viewer2DPage] startAsyncLoadForSlot: 开始异步加载 seriesId=%1, slotIndex=%2, totalImages=%3")
              .arg(seriesId)
              .arg(slotIndex)
              .arg(total));
}

void Viewer2DPage::continueAsyncLoadForSlot(SlotLoadState* state)
{
    // The list is searched by pointer value without touching the state, so a pointer to a deleted
    // state is turned away here.
    if (!state || !m_main2DView || !m_slotLoadStates.contains(state))
        return;
    SeriesViewContainer* container = state->container.data();
    if (!container || !m_main2DView->getContainers().contains(container)) {
        // The slot was closed, removed or cleared: the load ends with it.
        discardSlotLoad(state);
        return;
    }

    const int total = int(state->images.size());
    // True for one tick only: the records are not empty and the first tick moves past at least one
    // of them.
    const bool firstTick = state->loadedCount == 0;
    // Counts the files handled in this tick, failed ones included.
    int parsed = 0;
    if (firstTick) {
        // The first images are parsed here so that the slot shows them before the call returns.
        int successes = 0;
        // Stops after four good images or at the end of the records. With ten records and record 1
        // unreadable, records 0 to 4 are tried, loadedCount becomes 5 and the job starts at index
        // 5.
        while (successes < kFirstBatch && state->loadedCount < total) {
            if (DBDataset* image = parseImageFile(state->images.at(state->loadedCount).filePath)) {
                state->slicer->AddSlicer(image);
                ++successes;
            }
            // Moves on after a failure too, so a bad file is skipped instead of tried again.
            ++state->loadedCount;
            ++parsed;
        }
        // A series used up by the first batch needs no queue or job and completes in this same
        // call.
        if (state->loadedCount < total) {
            QStringList paths;
            for (const Images& record : std::as_const(state->images))
                paths.append(record.filePath);
            state->queue = std::make_shared<SlotParseQueue>();
            slotParsePool()->start(new SlotParseJob(state->queue, paths, state->loadedCount));
        }
        firstSlotDisplay(state);
    } else if (state->queue) {
        int successes = 0;
        // Held until the branch ends, so the job may wait in push() while images move into the
        // stack.
        QMutexLocker locker(&state->queue->mutex);
        auto& ready = state->queue->ready;
        while (successes < kTickBatch && !ready.empty()) {
            auto [index, image] = ready.front();
            ready.pop_front();
            if (image) {
                state->slicer->AddSlicer(image);
                ++successes;
            }
            // The job pushes in record order, so this is the number of records dealt with: popping
            // index 7 gives 8. Failed files count too, otherwise the load would never reach its
            // total.
            state->loadedCount = index + 1;
            ++parsed;
        }
    }
    // The first tick is left out because firstSlotDisplay has already set up the views. Example
    // for the redraw test: four images shown, ten new ones, position 0. A page of 9 redraws since
    // 9 > 14 - 10, a page of 4 does not.
    if (!firstTick && parsed > 0) {
        container->updateScrollbarRange();
        // A page not yet full shows the images that just arrived.
        if (container->getCurrentSlicerNum() + container->getPageSize() > state->slicer->GetSlicerNum() - parsed)
            container->updateViews(false);
    }
    // Starts again even when nothing had arrived, so the tick polls the queue until the job
    // catches up.
    if (state->loadedCount < total) {
        state->timer->start(kTickMs);
        return;
    }
    completeSlotLoad(state);
}

// Hands the new stack to the slot. The order matters: the container forgets the old stack,
// adoptSlotSlicer deletes it, and only then does the container receive the new one.
void Viewer2DPage::firstSlotDisplay(SlotLoadState* state)
{
    SeriesViewContainer* container = state->container.data();
    // The page and the global scope each have an ImageSortMode. Casting through int relies on both
    // using the same values.
    container->setSortMode(::ImageSortMode(int(m_imageSortMode)));
    // The slot forgets and frees its previous stack; the page owns the new one.
    container->clearDataReferences();
    adoptSlotSlicer(container, state->slicer);
    // From here on m_slotSlicers owns the stack, so discarding the load must no longer delete it.
    state->shown = true;
    container->initSlicer(state->slicer, 0);
    container->m_seriesId = state->seriesId;
    container->show();
    sortContainerImages(container, ::ImageSortMode(int(m_imageSortMode)));
    // Looked up by container, so the slot's present position counts and not the index stored when
    // the load began.
    const int index = int(m_main2DView->getContainers().indexOf(container));
    if (index >= 0)
        m_main2DView->setActiveSlot(index);
    // The load is still in the list, so this slot's combo stays disabled until completeSlotLoad.
    updateSortComboEnabled();
    write(LogManager::Info,
          QStringLiteral("[Viewer2DPage] 初始显示完成 seriesId=%1, slotIndex=%2, imagesLoaded=%3, sortMode=%4")
              .arg(state->seriesId)
              .arg(state->slotIndex)
              .arg(state->loadedCount)
              .arg(int(m_imageSortMode)));
}

// Ends a finished load, either from a timer tick or, for a short series, still inside
// startAsyncLoadForSlot. Callers must not touch the state afterwards.
void Viewer2DPage::completeSlotLoad(SlotLoadState* state)
{
    SeriesViewContainer* container = state->container.data();
    // Copied because the state is deleted before these are last used.
    const QString seriesId = state->seriesId;
    const int slotIndex = state->slotIndex;
    const int total = int(state->images.size());
    state->timer->stop();
    m_slotLoadStates.removeAll(state);
    state->timer->disconnect();
    // This can run inside the timer's own timeout, so the timer must not be deleted directly.
    state->timer->deleteLater();
    state->timer = nullptr;
    state->queue.reset();
    delete state; // the stack stays with the slot (the page owns it)

    // With SortAuto the images keep the instance number order they were parsed in. Any other mode
    // is applied again, now to the full stack.
    if (container->getSortMode() != ::SortAuto) {
        sortContainerImages(container, container->getSortMode());
        write(LogManager::Info, QStringLiteral("[Viewer2DPage] 加载完成后重新排序 seriesId=%1, sortMode=%2")
                                    .arg(seriesId)
                                    .arg(int(container->getSortMode())));
    }
    container->updateViews(false);
    if (m_enableSmartLinkage && m_linkageManager && !seriesId.isEmpty())
        applySmartLinkageForSeries(seriesId, container);
    m_main2DView->reEvaluateLinkageConditions();
    syncLinkageComboFromGrid();
    // The state has left the list by now, so the combo can be enabled again if this slot is
    // active.
    updateSortComboEnabled();
    write(LogManager::Info, QStringLiteral("[Viewer2DPage] 异步加载完成 seriesId=%1, slotIndex=%2, totalImages=%3")
                                .arg(seriesId)
                                .arg(slotIndex)
                                .arg(total));
}

// ---------------------------------------------------------------------------------------------
// Ordering

void Viewer2DPage::sortImagesByMode(ImageSortMode mode)
{
    // Reorders the page's own file list and stack together, so that one index means the same image
    // in both.
    if (m_filePaths.isEmpty())
        return;
    QList<Images> records = imageRecords(m_currentSeriesId);
    if (records.isEmpty())
        return;
    if (mode == SortAuto)
        return;

    QList<DBDataset*> images;
    for (int i = 0; m_slicer && i < m_slicer->GetSlicerNum(); ++i)
        images.append(m_slicer->GetSlicer(i));

    // Turns round the present list instead of sorting records, so a second call brings back the
    // earlier order.
    if (mode == SortReverse) {
        std::reverse(m_filePaths.begin(), m_filePaths.end());
    } else {
        // Used for log text only; a mode without an entry is sorted just the same, without these
        // messages.
        static const QHash<int, QString> names = {{SortSliceLocation, QStringLiteral("SliceLocation")},
                                                  {SortImagePosition, QStringLiteral("ImagePosition")},
                                                  {SortAcquisitionTime, QStringLiteral("AcquisitionTime")}};
        const QString name = names.value(mode);
        if (!name.isEmpty())
            write(LogManager::Info, QStringLiteral("[排序] 开始%1排序，共%2张图像").arg(name).arg(records.size()));
        const ImageOrderKeys keys = readImageOrderKeys(images, ::ImageSortMode(int(mode)));
        if (!name.isEmpty())
            write(LogManager::Info, QStringLiteral("[排序] %1数据读取完成（从内存），开始排序").arg(name));
        sortImageRecords(records, ::ImageSortMode(int(mode)), keys);
        if (!name.isEmpty())
            write(LogManager::Info, QStringLiteral("[排序] %1排序完成").arg(name));
        m_filePaths.clear();
        for (const Images& record : std::as_const(records))
            m_filePaths.append(record.filePath);
    }

    if (m_slicer && m_slicer->GetSlicerNum() > 0) {
        // In place: the stack keeps owning every image; images no record names go last.
        QHash<QString, int> positionOf;
        // When two images share a path, the first one takes the entry and the other ends up among
        // the leftovers.
        for (int i = 0; i < images.size(); ++i) {
            if (images.at(i) && !positionOf.contains(images.at(i)->filePath))
                positionOf.insert(images.at(i)->filePath, i);
        }
        // order[k] is the old position of the image that moves to k. With images a, b, c and paths
        // c, a it becomes 2, 0 and then 1 for the leftover b.
        QList<int> order;
        QList<bool> used(images.size(), false);
        for (const QString& path : std::as_const(m_filePaths)) {
            const int at = positionOf.value(path, -1);
            // A path listed twice is used once, so no position appears twice in the order.
            if (at >= 0 && !used.at(at)) {
                order.append(at);
                used[at] = true;
            }
        }
        // Adds the positions not yet used, null images included, so that the order names each
        // position exactly once.
        for (int i = 0; i < images.size(); ++i) {
            if (!used.at(i))
                order.append(i);
        }
        m_slicer->ReorderSlicers(order);
    }
    // The slot that shows the page's stack follows the new order (not another, active slot).
    SeriesViewContainer* shown = pageLoadContainer();
    if (!shown || shown->getSlicer() != m_slicer)
        shown = m_main2DView ? m_main2DView->getActiveContainer() : nullptr;
    // The position is kept, not the image: at index 5 the slot then shows whatever was sorted to
    // 5. A position outside the stack falls back to 0.
    if (shown && m_slicer && shown->getSlicer() == m_slicer) {
        const int current = shown->getCurrentSlicerNum();
        shown->updateScrollbarRange();
        const bool valid = current >= 0 && current < m_slicer->GetSlicerNum();
        shown->setShowSlicerNum(valid ? current : 0);
    }
}

void Viewer2DPage::sortContainerImages(SeriesViewContainer* container, ::ImageSortMode mode)
{
    if (!container) {
        write(LogManager::Warning, QStringLiteral("[排序] 容器为空，跳过排序"));
        return;
    }
    DBSlicer* slicer = container->getSlicer();
    if (!slicer || slicer->GetSlicerNum() == 0) {
        write(LogManager::Warning, QStringLiteral("[排序] Slicer为空或无图像，跳过排序"));
        return;
    }
    const int n = slicer->GetSlicerNum();
    write(LogManager::Info, QStringLiteral("[排序] 开始排序，模式=%1，图像数=%2").arg(int(mode)).arg(n));
    // Returns before the container is touched, so the view stays where it is.
    if (mode == ::SortAuto) {
        write(LogManager::Info, QStringLiteral("[排序] 自动模式，保持原始顺序"));
        return;
    }
    QList<DBDataset*> images;
    for (int i = 0; i < n; ++i)
        images.append(slicer->GetSlicer(i));
    // Reordered in place: the same stack, the same owner; later images of a load append to it.
    slicer->ReorderSlicers(stackSortOrder(images, mode));
    container->initSlicer(slicer, 0);
    write(LogManager::Info, QStringLiteral("[排序] 排序完成，模式=%1，共%2张图像").arg(int(mode)).arg(n));
}

void Viewer2DPage::onImageSortChanged(int index)
{
    if (!m_sortModeCombo || !m_main2DView)
        return;
    // The mode comes from the item's data. An index without an item yields 0, the value of the
    // entry setupImageSort adds first.
    const int mode = m_sortModeCombo->itemData(index, Qt::UserRole).toInt();
    SeriesViewContainer* container = m_main2DView->getActiveContainer();
    if (!container || mode == int(container->getSortMode()))
        return;
    // The page's mode is what the next slot load starts with; the container's mode below is what
    // completeSlotLoad reads for this slot.
    m_imageSortMode = ImageSortMode(mode);
    container->setSortMode(::ImageSortMode(mode));
    sortContainerImages(container, ::ImageSortMode(mode));
    write(LogManager::Info, QStringLiteral("[图像排序] 切换排序模式: %1, 容器: %2")
                                .arg(index)
                                .arg(QString::number(quintptr(container), 16)));
}

void Viewer2DPage::setupImageSort()
{
    if (!m_sortModeCombo)
        return;
    // The position of a text becomes the mode value stored with it, so this order must match the
    // enum's values.
    static const char* const texts[] = {"自动识别", "序号排序 (InstanceNumber)", "位置排序 (SliceLocation)",
                                        "坐标排序 (ImagePosition)", "时间排序 (AcquisitionTime)", "文件名排序",
                                        "反向当前顺序"};
    for (int i = 0; i < 7; ++i)
        m_sortModeCombo->addItem(QString::fromUtf8(texts[i]), i);
    // Index and mode are interchangeable here because item i was added with data i.
    m_sortModeCombo->setCurrentIndex(int(m_imageSortMode));
}

void Viewer2DPage::updateSortModeComboBoxText()
{
    if (!m_sortModeCombo)
        return;
    m_sortModeCombo->setItemText(0, m_imageSortMode != SortAuto ? QStringLiteral("自动识别")
                                                                : QStringLiteral("自动识别 (当前:原始顺序)"));
}

void Viewer2DPage::loadImageSortMode()
{
    // Without a stored setting the mode is 0.
    m_imageSortMode =
        ImageSortMode(QSettings(QStringLiteral("Zerova"), QStringLiteral("Viewer2D")).value(QStringLiteral("imageSortMode"), 0).toInt());
}

void Viewer2DPage::saveImageSortMode()
{
    QSettings(QStringLiteral("Zerova"), QStringLiteral("Viewer2D")).setValue(QStringLiteral("imageSortMode"), int(m_imageSortMode));
}

Viewer2DPage::ImageSortMode Viewer2DPage::determineOptimalSortMode(const QList<Images>& images)
{
    // The list is not looked at: the answer is the same for every input, an empty list included.
    Q_UNUSED(images);
    return SortInstanceNumber;
}
