// Viewer2DPage: construction and destruction, opening a series (the worker load) and the
// results of the worker.
#include "Viewer2DPage.h"

#include "Main2DView.h"
#include "SeriesLinkageManager.h"
#include "SeriesViewContainer.h"
#include "Viewer2DLog.h"

#include "staging/SeriesInfo.h"
#include "staging/SeriesSelectorWidget.h"
#include "staging/Sidelist2D.h"

#include "data/DBDataset.h"
#include "data/DBDataset.h"
#include "data/DBSlicer.h"
#include "database/DataManager.h"
#include "foundation/BackgroundPool.h"
#include "view2d/ImageDrawObj.h"
#include "view2d/SlicerView.h"

#include <QComboBox>
#include <QFutureWatcher>
#include <QMutexLocker>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSettings>
#include <QShowEvent>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentMap>

#include <utility>

using Viewer2DLog::write;

namespace {

// Returned as a prvalue, so it is built directly in the caller; QSettings cannot be copied. Every
// caller that goes through here shares the same settings scope.
QSettings pageSettings()
{
    return QSettings(QStringLiteral("Zerova"), QStringLiteral("Viewer2D"));
}

} // namespace

// The two metatypes are registered before any load, as queued signals carrying them across threads
// need that. The stored sort mode is read here, with 0 when none is stored, but loadSeries puts it
// back to automatic through resetSortCombo.
Viewer2DPage::Viewer2DPage(QWidget* parent) : QWidget(parent)
{
    qRegisterMetaType<ImageLoadStatus>("ImageLoadStatus");
    qRegisterMetaType<DBDataset*>("DBDataset*");
    m_linkageManager = new SeriesLinkageManager();
    m_enableSmartLinkage = true;
    m_hasConsistentResolution = true;
    setCursor(Qt::ArrowCursor);
    setupUI();
    loadSyncMode();
    m_imageSortMode = ImageSortMode(pageSettings().value(QStringLiteral("imageSortMode"), 0).toInt());
    if (m_main2DView) {
        connect(m_main2DView, &Main2DView::EmitDeleteUninitializedTools, this, &Viewer2DPage::onDeleteUninitializedTools);
        connect(m_main2DView, &Main2DView::annotationStarted, this, &Viewer2DPage::onAnnotationStarted);
    }
    updateCancelToolButtonState();
}

// Loads are stopped first, so that no result arrives for a grid or stack being taken down.
Viewer2DPage::~Viewer2DPage()
{
    stopWorkerLoad();
    discardAllSlotLoads();
    // The grid goes first: its slots forget their stacks before the stacks are freed.
    delete m_main2DView;
    m_main2DView = nullptr;
    for (DBSlicer* slicer : std::as_const(m_slotSlicers)) {
        // The page's own stack may also be listed for a slot. It is skipped here and freed once
        // below, since deleting it in both places would free it twice.
        if (slicer != m_slicer)
            delete slicer;
    }
    m_slotSlicers.clear();
    delete m_linkageManager;
    m_linkageManager = nullptr;
    delete m_slicer;
    m_slicer = nullptr;
}

// Frees the page's stack only after the slots showing it have dropped their references, as they
// hold the bare pointer. Slots with another stack are left alone.
void Viewer2DPage::cleanupResources()
{
    if (m_main2DView) {
        for (SeriesViewContainer* c : m_main2DView->getContainers()) {
            if (c->getSlicer() == m_slicer)
                c->clearDataReferences();
        }
    }
    delete m_slicer;
    m_slicer = nullptr;
}

// Gives the first slot showing the series, or -1. An empty id is turned away at once, so that it
// cannot match a slot whose own series id is empty.
int Viewer2DPage::findSlotBySeriesId(const QString& seriesId)
{
    if (seriesId.isEmpty() || !m_main2DView)
        return -1;
    const QList<SeriesViewContainer*>& containers = m_main2DView->getContainers();
    for (int i = 0; i < containers.size(); ++i) {
        if (containers.at(i)->getSeriesId() == seriesId)
            return i;
    }
    return -1;
}

int Viewer2DPage::getActiveSlotIndex() const
{
    return m_main2DView ? m_main2DView->getActiveSlot() : 0;
}

// Without a grid the page counts as one slot, which agrees with the index 0 that
// getActiveSlotIndex gives in that case.
int Viewer2DPage::getSlotCount() const
{
    return m_main2DView ? int(m_main2DView->getContainers().size()) : 1;
}

// An index outside the status list simply counts as not loaded, so callers may ask while the list
// is empty between two loads.
bool Viewer2DPage::isImageLoaded(int index) const
{
    return index >= 0 && index < m_imageStatus.size() && m_imageStatus.at(index) == ImageLoadStatus::Loaded;
}

// The regular image list has priority; the temporary one is asked only when the first has nothing.
// An empty result therefore means that neither list knows the series.
QList<Images> Viewer2DPage::imageRecords(const QString& seriesId) const
{
    DataManager* data = DataManager::instance();
    QList<Images> records = data->getImagesList(seriesId);
    if (records.isEmpty())
        records = data->getTempImagesList(seriesId);
    return records;
}

// ---------------------------------------------------------------------------------------------
// Opening a series

void Viewer2DPage::stopWorkerLoad()
{
    // Whatever the old worker had queued is stale from here on; one that does not end in time
    // ends at its next check of the stop flag and is freed then.
    m_loader.stop(3000);
}

// Signals are blocked so that setting the index does not look like a choice by the user and start
// a sort. The combo is disabled here, and onLoadingFinished has its state worked out again when
// the load ends.
void Viewer2DPage::resetSortCombo()
{
    m_imageSortMode = SortAuto;
    if (!m_sortModeCombo)
        return;
    const QSignalBlocker blocker(m_sortModeCombo);
    m_sortModeCombo->setCurrentIndex(0);
    m_sortModeCombo->setItemText(0, QStringLiteral("自动识别"));
    m_sortModeCombo->setEnabled(false);
}

// Replaces everything the page shows with one series. The order matters: annotations and running
// loads go first, then the slots let go of their stacks, then the old stack is freed, and only
// then is a new stack made and the worker started.
void Viewer2DPage::loadSeries(const QString& seriesId)
{
    m_currentSeriesId = seriesId;
    m_filePaths.clear();
    // Zero width and centre mean that no window is known yet. onImageLoaded and onLoadingFinished
    // test for exactly this pair before they work one out.
    m_windowWidth = m_windowCenter = 0.0;
    m_useSeriesWindow = m_initialDisplayDone = false;
    resetSortCombo();

    if (!seriesId.isEmpty()) {
        QString studyId;
        bool found = false;
        DataManager* data = DataManager::instance();
        // Temporary series are searched before the regular list, so a series in both takes its
        // study id from the temporary entry. If neither has it, the side panel and the study list
        // stay as they are.
        for (const Series& s : data->getTempSeriesList()) {
            if (s.seriesId == seriesId) {
                studyId = s.studyId;
                found = true;
                break;
            }
        }
        if (!found) {
            for (const Series& s : data->getSeriesList()) {
                if (s.seriesId == seriesId) {
                    studyId = s.studyId;
                    found = true;
                    break;
                }
            }
        }
        if (found) {
            loadStudySeries(studyId);
            if (m_sidePanel) {
                m_sidePanel->setStudyId(studyId);
                m_sidePanel->setCurrentSeriesId(seriesId);
            }
        }
    }
    clearAllAnnotations();
    {
        // The status list and the loaded indices are cleared together under the mutex that
        // onImageLoaded also takes, so the two do not describe different loads.
        QMutexLocker locker(&m_loadMutex);
        m_imageStatus.clear();
        m_loadedIndices.clear();
    }
    stopWorkerLoad();
    discardAllSlotLoads();

    // Set while slots, layout and display options are being put back, and lowered before the new
    // stack exists.
    m_isResetting = true;
    if (m_main2DView) {
        // Every slot forgets its stack; the page frees the stacks it holds for slots.
        for (SeriesViewContainer* c : m_main2DView->getContainers())
            releaseSlotSlicer(c);
        m_main2DView->clearDataReferences();
    }
    // The previous series' images are freed on a worker: nothing shows or refers to them any
    // more, and freeing a long series holds the thread a while.
    if (DBSlicer* previous = std::exchange(m_slicer, nullptr))
        BackgroundPool::instance()->start([previous] { delete previous; });
    if (m_main2DView) {
        m_main2DView->setLayoutWithAutoAdjust(MultiLayout_Single);
        if (m_multiSeriesLayoutCombo) {
            // The combos are reset with their signals blocked, because the layout and display
            // calls around them already do the work; a signal would start it a second time.
            const QSignalBlocker blocker(m_multiSeriesLayoutCombo);
            m_multiSeriesLayoutCombo->setCurrentIndex(0);
        }
        if (m_multiSeriesLinkageCombo) {
            const QSignalBlocker blocker(m_multiSeriesLinkageCombo);
            m_multiSeriesLinkageCombo->setCurrentIndex(0);
        }
        updateMultiSeriesLinkageStyle(false);
        m_main2DView->setGlobalFilterKernel(ImageFilterKernel::FilterType::NONE);
        m_main2DView->setGlobalColorLUT(ColorLUT::Grayscale);
        m_main2DView->setInversion(false);
        for (SlicerView* view : m_main2DView->GetAllSubViews()) {
            view->m_MirrorHorizontal = false;
            view->m_MirrorVertical = false;
        }
        if (m_filterKernelCombo) {
            const QSignalBlocker blocker(m_filterKernelCombo);
            m_filterKernelCombo->setCurrentIndex(0);
        }
        if (m_colorLUTCombo) {
            const QSignalBlocker blocker(m_colorLUTCombo);
            m_colorLUTCombo->setCurrentIndex(0);
        }
        if (m_inversionButton)
            m_inversionButton->setChecked(false);
    }
    m_isResetting = false;
    // The stack starts empty and grows as onImageLoaded adds images. It is made even when the
    // series has no records, in which case the function returns below with no worker started.
    m_slicer = new DBSlicer();
    // The single slot left above shows this load, whatever slot is active when its results come.
    m_pageLoadContainer = m_main2DView ? m_main2DView->getActiveContainer() : nullptr;
    // Kept apart from m_currentSeriesId so that the late results are credited to the series this
    // load was started for.
    m_pageLoadSeriesId = seriesId;

    const QList<Images> records = imageRecords(seriesId);
    if (records.isEmpty())
        return;
    for (const Images& record : records)
        m_filePaths.append(record.filePath);
    // One entry per file path, at the same index; the worker's results use that index for both
    // lists. With 3 files the list starts as three Pending entries.
    m_imageStatus = QList<ImageLoadStatus>(m_filePaths.size(), ImageLoadStatus::Pending);
    m_isLoading = true;
    Q_EMIT startLoading(int(m_filePaths.size()));

    auto* worker = new ImageLoadWorker(m_filePaths);
    // Results of a stopped load are dropped, its datasets deleted.
    m_loader.begin(worker, &ImageLoadWorker::loadImages, &ImageLoadWorker::loadingFinished, 3000);
    // All deliveries are set up before launch, so even the first result of a fast load finds its
    // receiver.
    m_loader.deliver(worker, &ImageLoadWorker::progressUpdated, this, [this](int count) { onProgressUpdated(count); });
    m_loader.deliver(worker, &ImageLoadWorker::loadingFinished, this, [this] { onLoadingFinished(); });
    m_loader.deliverDataset(worker, &ImageLoadWorker::imageLoaded, this,
                            [this](int index, DBDataset* dataset) { onImageLoaded(index, dataset); });
    m_loader.deliver(worker, &ImageLoadWorker::imageStatusChanged, this,
                     [this](int index, ImageLoadStatus status) { onImageStatusChanged(index, status); });
    m_loader.launch();
}

// Collects the series of a study from both lists. Temporary entries come first and their ids are
// remembered, so a regular entry with the same id is left out and the temporary one stands.
void Viewer2DPage::loadStudySeries(const QString& studyId)
{
    m_studySeries.clear();
    DataManager* data = DataManager::instance();
    QSet<QString> ids;
    for (const Series& s : data->getTempSeriesList()) {
        if (s.studyId == studyId) {
            m_studySeries.append(s);
            ids.insert(s.seriesId);
        }
    }
    for (const Series& s : data->getSeriesList()) {
        if (s.studyId == studyId && !ids.contains(s.seriesId)) {
            m_studySeries.append(s);
            ids.insert(s.seriesId);
        }
    }
    if (!m_seriesSelector)
        return;
    QList<SeriesInfo> list;
    for (const Series& s : std::as_const(m_studySeries)) {
        SeriesInfo info;
        info.seriesId = s.seriesId;
        // Falls back from description to series number to series id, so the entry has a label even
        // when the first two are empty.
        info.seriesDescription = !s.seriesDescription.isEmpty() ? s.seriesDescription
                                 : !s.seriesNumber.isEmpty()     ? s.seriesNumber
                                                                 : s.seriesId;
        info.modality = s.modality;
        info.imageCount = int(data->getImagesList(s.seriesId).size());
        info.detailText = QStringLiteral("%1 %2").arg(s.protocolName, s.manufacturer);
        list.append(info);
    }
    // Listed at once; the previews (a picture decoded per series) follow from worker threads.
    m_seriesSelector->setSeriesList(list);
    // Set after the list is filled, so that the series to be marked is already among the entries.
    m_seriesSelector->setCurrentSeries(m_currentSeriesId);
    startSeriesPreviews();
}

// Decodes one preview per listed series in the background pool and hands each to the selector when
// it is ready. At most one watcher is current; starting again drops the one before it.
void Viewer2DPage::startSeriesPreviews()
{
    if (m_previewWatcher) {
        // The study was replaced: previews still being made go nowhere.
        m_previewWatcher->disconnect(this);
        // Cancelling does not interrupt a preview already being decoded. The disconnect above
        // keeps its result out of the new list, and as it also cuts the finished handler, the
        // watcher has to be scheduled for deletion here.
        m_previewWatcher->cancel();
        m_previewWatcher->deleteLater();
        m_previewWatcher = nullptr;
    }
    if (!m_seriesSelector)
        return;
    using Preview = QPair<QString, QImage>;
    QList<QPair<QString, QString>> files; // series id, its first image's file
    for (const SeriesInfo& info : m_seriesSelector->seriesList()) {
        // A series without image records gets no job and so keeps its entry without a new preview.
        const QList<Images> records = imageRecords(info.seriesId);
        if (!records.isEmpty())
            files.append({info.seriesId, records.first().filePath});
    }
    if (files.isEmpty())
        return;
    auto* watcher = new QFutureWatcher<Preview>(this);
    m_previewWatcher = watcher;
    // Connected before setFuture, so that results that come at once are not missed. The job
    // returns a QImage and the QPixmap is made here, since pixmaps belong to the GUI thread. A
    // null image means the preview failed and is passed over.
    connect(watcher, &QFutureWatcher<Preview>::resultReadyAt, this, [this, watcher](int index) {
        const Preview preview = watcher->resultAt(index);
        if (m_seriesSelector && !preview.second.isNull())
            m_seriesSelector->setSeriesThumbnail(preview.first, QPixmap::fromImage(preview.second));
    });
    connect(watcher, &QFutureWatcher<Preview>::finished, this, [this, watcher] {
        // The member is cleared only if it still points to this watcher, so that a newer one is
        // not forgotten.
        if (m_previewWatcher == watcher)
            m_previewWatcher = nullptr;
        watcher->deleteLater();
    });
    // The files are copied into the job and the function captures nothing, so the pool threads do
    // not touch the page.
    watcher->setFuture(
        QtConcurrent::mapped(BackgroundPool::instance(), files, [](const QPair<QString, QString>& file) {
            return Preview(file.first, previewOfFile(file.second));
        }));
}

// ---------------------------------------------------------------------------------------------
// Results of the worker

void Viewer2DPage::onImageStatusChanged(int index, ImageLoadStatus status)
{
    // The bounds check also covers a status that arrives while the list is empty or shorter than
    // the one it was sent for.
    if (index < 0 || index >= m_imageStatus.size())
        return;
    m_imageStatus[index] = status;
    if (status == ImageLoadStatus::Loaded)
        m_loadedIndices.insert(index);
}

void Viewer2DPage::onProgressUpdated(int loadedCount)
{
    Q_UNUSED(loadedCount);
}

// Takes over the dataset: it goes into the stack or is deleted here. The first images trigger the
// initial display; later ones only refresh the slot that shows this stack.
void Viewer2DPage::onImageLoaded(int index, DBDataset* dataset)
{
    if (!m_slicer || index < 0 || index >= m_filePaths.size()) {
        write(LogManager::Warning, QStringLiteral("Viewer2DPage::onImageLoaded invalid parameters: index=%1, m_slicer=%2")
                                       .arg(index)
                                       .arg(m_slicer ? QStringLiteral("valid") : QStringLiteral("null")));
        delete dataset;
        return;
    }
    bool firstDisplay = false;
    {
        QMutexLocker locker(&m_loadMutex);
        // A null dataset means the file could not be read. It is marked Failed and adds nothing to
        // the stack, so stack positions can fall behind file indices: if file 1 of 3 fails, file 2
        // may sit at position 1.
        if (!dataset) {
            if (index < m_imageStatus.size())
                m_imageStatus[index] = ImageLoadStatus::Failed;
            return;
        }
        m_slicer->AddSlicer(dataset);
        m_loadedIndices.insert(index);
        if (index < m_imageStatus.size())
            m_imageStatus[index] = ImageLoadStatus::Loaded;
        // Only the first file sets the series window, whatever order the images arrive in. Values
        // stored in the image are preferred to the dataset's defaults.
        if (index == 0 && m_windowWidth == 0.0 && m_windowCenter == 0.0) {
            double width = 0.0;
            double center = 0.0;
            if (dataset->GetWindowLevelFromDICOM(width, center)) {
                m_windowWidth = width;
                m_windowCenter = center;
            } else {
                m_windowWidth = dataset->GetDefaultWindowWidth();
                m_windowCenter = dataset->GetDefaultWindowCenter();
            }
        }
        // The display waits for four images, or for all of a shorter series: 10 files show at the
        // fourth, 2 files at the second. If failures keep the count from being reached, as with 3
        // files of which one fails, onLoadingFinished makes the display instead.
        firstDisplay = !m_initialDisplayDone
                       && m_loadedIndices.size() == std::min<qsizetype>(m_filePaths.size(), 4);
    }
    if (!m_main2DView)
        return;
    // The slot the load was started for, whichever slot is active now; none once it is gone.
    SeriesViewContainer* target = pageLoadContainer();
    if (firstDisplay) {
        // Set before the target is checked, so a load whose slot has gone does not try again with
        // each further image or at the end.
        m_initialDisplayDone = true;
        if (!target)
            return;
        // An active target is filled through the grid, another one directly, so the active slot
        // and the page's controls are not disturbed by a load that belongs elsewhere.
        const bool active = target == m_main2DView->getActiveContainer();
        if (active)
            m_main2DView->initSlicer(m_slicer, 0);
        else
            target->initSlicer(m_slicer, 0);
        // Assigned after initSlicer, and needed by findSlotBySeriesId, which compares this id.
        target->m_seriesId = m_pageLoadSeriesId;
        // The slot shows the new series in the page's order (automatic after loadSeries), not the
        // order chosen for the series it showed before.
        if (active)
            target->setSortMode(::ImageSortMode(int(m_imageSortMode)));
        if (m_windowWidth > 0)
            target->setWindowWidthCenter(int(m_windowWidth), int(m_windowCenter));
        connectSlicerViewMenuSignals();
        if (active)
            syncUIFromActiveContainer();
        return;
    }
    if (!m_initialDisplayDone)
        return;
    // Only the slot that shows the page's stack follows it; another slot is left alone.
    if (!target || target->getSlicer() != m_slicer)
        return;
    // The slot is redrawn only if the last position of the stack falls on the visible page. With
    // first 0 and a page of 4, position 2 is redrawn, while position 7 only extends the scroll
    // range.
    const int first = target->getCurrentSlicerNum();
    const int position = m_slicer->GetSlicerNum() - 1;
    if (position >= first && position < first + target->getPageSize())
        target->setShowSlicerNum(first);
    target->updateScrollbarRange();
}

// Gives the slot this load was started for, or null if it was destroyed or is no longer in the
// grid. Callers must check for null; a slot that still exists but has left the grid counts as
// gone.
SeriesViewContainer* Viewer2DPage::pageLoadContainer() const
{
    SeriesViewContainer* container = m_pageLoadContainer.data();
    if (!container || !m_main2DView || !m_main2DView->getContainers().contains(container))
        return nullptr;
    return container;
}

// Completes the load in steps that build on each other: sort, linkage, series window, then a first
// display if none was made, and last the window on the slot.
void Viewer2DPage::onLoadingFinished()
{
    m_isLoading = false;
    // Everything below acts on the slot the load was started for (and on its series), not on the
    // slot the user may have made active meanwhile; a slot that went takes nothing.
    SeriesViewContainer* target = pageLoadContainer();
    // False when the slot has meanwhile been given another stack; sorting and linkage are then
    // skipped, so they do not act on a series the user opened there.
    const bool targetShowsStack = target && m_slicer && target->getSlicer() == m_slicer;
    const bool targetActive = target && m_main2DView && target == m_main2DView->getActiveContainer();
    if (targetShowsStack)
        target->updateScrollbarRange();

    // The page's sort mode belongs to the active slot; another slot keeps its own.
    const ImageSortMode mode =
        targetActive || !target ? m_imageSortMode : ImageSortMode(int(target->getSortMode()));
    // In automatic mode, or when the slot does not show this stack, the images keep their order
    // and at most the combo's text is refreshed.
    if (m_pageLoadSeriesId.isEmpty() || mode == SortAuto || !targetShowsStack) {
        if (targetActive || !target)
            updateSortModeComboBoxText();
    } else {
        QScrollBar* bar = target->getScrollbar();
        QString remembered;
        // The file path is remembered instead of the position, because sorting changes positions.
        // If the image at position 5 is found at 12 afterwards, the bar moves to 12 and the same
        // image stays in view.
        if (bar && bar->value() >= 0 && bar->value() < m_filePaths.size())
            remembered = m_filePaths.at(bar->value());
        sortImagesByMode(mode);
        if (targetActive)
            updateSortModeComboBoxText();
        if (!remembered.isEmpty() && bar) {
            const int at = int(m_filePaths.indexOf(remembered));
            // indexOf gives -1 when the path is no longer listed; the bar then goes to the first
            // image.
            bar->setValue(std::max(at, 0));
            target->updateScrollbarRange();
        }
    }
    if (targetShowsStack && m_enableSmartLinkage && m_linkageManager && !m_pageLoadSeriesId.isEmpty())
        applySmartLinkageForSeries(m_pageLoadSeriesId, target);

    // Still both zero when the first file gave no window, for instance because it could not be
    // read; the window is then worked out for the series.
    if (m_windowWidth == 0.0 && m_windowCenter == 0.0)
        calculateSeriesWindowLevel();

    // Reached when too few images arrived for onImageLoaded to make the first display. It repeats
    // those steps here: stack, series id and, for the active slot, the sort mode and the controls.
    if (!m_initialDisplayDone && target && m_slicer) {
        if (targetActive)
            m_main2DView->initSlicer(m_slicer, 0);
        else
            target->initSlicer(m_slicer, 0);
        m_initialDisplayDone = true;
        target->m_seriesId = m_pageLoadSeriesId;
        if (targetActive) {
            target->setSortMode(::ImageSortMode(int(m_imageSortMode)));
            syncUIFromActiveContainer();
        }
    }
    // Comes after the late display above, so a slot that received the stack only now gets the
    // series window as well. The stack is compared afresh because targetShowsStack was taken
    // before that display.
    if (target && target->getSlicer() == m_slicer)
        applySeriesWindowLevel(target);

    // The worker has left its loop; its thread ends as soon as it runs again and is freed then
    // (the GUI does not wait for that).
    updateSortComboEnabled();
    update3DButtonState();
}

// ---------------------------------------------------------------------------------------------
// Show and resize

void Viewer2DPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    QTimer::singleShot(10, this, &Viewer2DPage::updateDynamicButtonLayout);
}

// The base class handles the event first; the buttons are then arranged at once, without the delay
// used in showEvent, since the new size is already set.
void Viewer2DPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateDynamicButtonLayout();
}
