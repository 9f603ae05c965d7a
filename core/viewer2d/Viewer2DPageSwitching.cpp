// Viewer2DPage: switching the series of a slot, comparison, navigation, slots added and closed,
// the bridge from the views' menus to the staging area, leaving the page, and the layout
// commands of the function panel.
#include "Viewer2DPage.h"

#include "Main2DView.h"
#include "SeriesViewContainer.h"
#include "Viewer2DLog.h"

#include "staging/SeriesPreviewDialog.h"
#include "staging/SeriesSelectorWidget.h"
#include "staging/Sidelist2D.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"
#include "data/ReconstructabilityChecker.h"
#include "database/DataManager.h"
#include "view2d/ImageMenuManager.h"
#include "view2d/ImageDrawObj.h"
#include "view2d/SlicerView.h"

#include <QComboBox>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

using Viewer2DLog::write;

// ---------------------------------------------------------------------------------------------
// Switching the series of a slot

bool Viewer2DPage::loadSeriesToSlot(const QString& seriesId, int slotIndex)
{
    // True means that a load was requested, not that images exist: a series without records also
    // returns true after the loader logs a warning.
    if (seriesId.isEmpty() || !m_main2DView)
        return false;
    if (!m_main2DView->getContainer(slotIndex)) {
        write(LogManager::Warning, QStringLiteral("[Viewer2DPage] loadSeriesToSlot: 容器不存在 slotIndex=%1").arg(slotIndex));
        return false;
    }
    startAsyncLoadForSlot(seriesId, slotIndex);
    return true;
}

void Viewer2DPage::onSeriesSelected(QString seriesId)
{
    // Compares with the page's current series, not with the series of the active slot.
    if (seriesId == m_currentSeriesId)
        return;
    const int slot = m_main2DView ? m_main2DView->getActiveSlot() : 0;
    if (SeriesViewContainer* c = m_main2DView ? m_main2DView->getContainer(slot) : nullptr) {
        // The load must end before the stack is released. Once shown, both use the same stack, and
        // a later tick would add images to freed memory.
        discardSlotLoadsFor(c, slot);
        c->resetContainerState();
        releaseSlotSlicer(c);
    }
    resetSortCombo();
    loadSeriesToSlot(seriesId, slot);
    write(LogManager::Info,
          QStringLiteral("[Viewer2DPage] 加载序列到激活容器: seriesId=%1, slotIndex=%2").arg(seriesId).arg(slot));
    // Set after the load call, so during the first display m_currentSeriesId still names the
    // previous series.
    m_currentSeriesId = seriesId;
    if (m_seriesSelector)
        m_seriesSelector->setCurrentSeries(seriesId);
    // Runs last, when both the slot's stack and its load state are settled. For a long series the
    // combo stays disabled until the load completes.
    updateSortComboEnabled();
}

void Viewer2DPage::onSeriesDropped(int slotIndex, QString seriesId)
{
    if (seriesId.isEmpty() || !m_main2DView)
        return;
    SeriesViewContainer* c = m_main2DView->getContainer(slotIndex);
    if (!c)
        return;
    // The same order as in onSeriesSelected: end the load, reset the slot, then free its stack.
    discardSlotLoadsFor(c, slotIndex);
    c->resetContainerState();
    releaseSlotSlicer(c);
    // Set here as well as in firstSlotDisplay, because a series without records never gets that
    // far and the slot would not carry its id.
    c->m_seriesId = seriesId;
    resetSortCombo();
    loadSeriesToSlot(seriesId, slotIndex);
    c->setActive(true);
    updateSortComboEnabled();
    write(LogManager::Info, QStringLiteral("[Viewer2DPage] 序列拖放加载: %1, 槽位: %2").arg(seriesId).arg(slotIndex));
}

void Viewer2DPage::onSeriesPreviewRequested(QString seriesId)
{
    write(LogManager::Info, QStringLiteral("[Viewer2DPage] 打开序列预览窗口: %1").arg(seriesId));
    auto* dialog = new SeriesPreviewDialog(seriesId, m_currentSeriesId, this);
    // A switch asked for in the dialog takes the same path as a choice in the selector, including
    // its check for the current series.
    connect(dialog, &SeriesPreviewDialog::seriesSwitchRequested, this, &Viewer2DPage::onSeriesSelected);
    // Blocks in a nested event loop until the dialog closes, so timer ticks of running slot loads
    // go on meanwhile.
    dialog->exec();
    dialog->deleteLater();
}

void Viewer2DPage::onMultiSeriesCompare(QStringList seriesIds)
{
    if (seriesIds.size() < 2 || !m_main2DView)
        return;
    // Four or more series share the Quad layout, and only the first four get a slot: with six ids,
    // the last two are not loaded.
    const MultiSeriesLayoutMode layout = seriesIds.size() == 2   ? MultiLayout_DualHorizontal
                                         : seriesIds.size() == 3 ? MultiLayout_TripleLeftLarge
                                                                 : MultiLayout_Quad;
    m_main2DView->setMultiSeriesLayout(layout);
    // The old slots go with their loads; their stacks are freed when the slots are deleted.
    for (SeriesViewContainer* c : m_main2DView->getContainers())
        discardSlotLoadsFor(c, -1);
    // The loads have to be discarded before this call, while their containers still exist to be
    // matched. Deleting a slot then frees its stack through the destroyed connection made in
    // adoptSlotSlicer.
    m_main2DView->clearAllSlots();
    const int count = int(std::min<qsizetype>(seriesIds.size(), 4));
    for (int i = 0; i < count; ++i) {
        int index = -1;
        if (i == 0) {
            // clearAllSlots leaves one empty slot: it takes the first series.
            index = 0;
            // The slots made below receive their id from addSeriesSlot; this one already exists,
            // so its id is set directly.
            m_main2DView->getContainer(0)->m_seriesId = seriesIds.at(0);
        } else {
            index = m_main2DView->addSeriesSlot(seriesIds.at(i));
        }
        // Each load's first display activates its own slot, so at the end of the loop the last
        // series that has records was activated last.
        loadSeriesToSlot(seriesIds.at(i), index);
    }
    m_main2DView->updateContainerLayout();
    if (m_multiSeriesLayoutCombo) {
        // Keeps the combo from signalling a change, which would let its handlers react to a layout
        // that has already been applied.
        const QSignalBlocker blocker(m_multiSeriesLayoutCombo);
        m_multiSeriesLayoutCombo->setCurrentIndex(m_multiSeriesLayoutCombo->findData(int(layout)));
    }
    updateMultiSeriesLinkageStyle(true);
    syncLinkageComboFromGrid();
    write(LogManager::Info, QStringLiteral("[Viewer2DPage] 多序列对比: %1个序列").arg(seriesIds.size()));
}

void Viewer2DPage::loadMultipleSeries(const QStringList& seriesIds)
{
    if (seriesIds.isEmpty())
        return;
    const int count = int(seriesIds.size());
    // Unlike the comparison, one series is accepted too. More than four ids still give Quad, and
    // the ids after the fourth are ignored.
    const MultiSeriesLayoutMode layout = count == 1   ? MultiLayout_Single
                                         : count == 2 ? MultiLayout_DualHorizontal
                                         : count == 3 ? MultiLayout_TripleLeftLarge
                                                      : MultiLayout_Quad;
    if (m_main2DView) {
        m_main2DView->setMultiSeriesLayout(layout);
        write(LogManager::Info, QStringLiteral("[Viewer2DPage] 设置多序列布局: %1").arg(getLayoutModeName(layout)));
    }
    for (int i = 0; i < std::min(count, 4); ++i)
        addSeriesToSlot(seriesIds.at(i), i);
    write(LogManager::Info,
          QStringLiteral("[Viewer2DPage] 加载多序列: 数量=%1, 布局=%2").arg(count).arg(getLayoutModeName(layout)));
}

void Viewer2DPage::addSeriesToSlot(const QString& seriesId, int slotIndex)
{
    if (seriesId.isEmpty() || !m_main2DView || slotIndex < 0)
        return;
    // Fills up with empty slots until the index exists: index 2 with one slot present adds two.
    while (m_main2DView->getContainers().size() <= slotIndex)
        m_main2DView->addSeriesSlot(QString());
    m_main2DView->setActiveSlot(slotIndex);
    write(LogManager::Info,
          QStringLiteral("[Viewer2DPage] 添加序列到槽位: seriesId=%1, slotIndex=%2").arg(seriesId).arg(slotIndex));
}

// ---------------------------------------------------------------------------------------------
// Navigation and slots

void Viewer2DPage::onImageIndexChanged(int index)
{
    // The index is zero-based and checked against the page's own file list, so -1 and an index
    // past the last file are ignored.
    if (m_slicer && m_main2DView && index >= 0 && index < m_filePaths.size())
        m_main2DView->setShowSlicerNum(index);
}

void Viewer2DPage::onSliderValueChanged(int value)
{
    // The slider counts from 1 and the images from 0: value 1 shows image 0, and value 0 becomes
    // -1, which is rejected.
    onImageIndexChanged(value - 1);
}

void Viewer2DPage::onScrollbarValueChanged(int value)
{
    // The scrollbar already counts from 0, so nothing is subtracted. The upper end is not checked
    // here.
    if (value >= 0 && m_main2DView)
        m_main2DView->setShowSlicerNum(value);
}

void Viewer2DPage::onAddWindow()
{
    if (m_main2DView)
        m_main2DView->addEmptySlot();
}

void Viewer2DPage::onCloseWindow()
{
    if (!m_main2DView)
        return;
    // The closed slot's load ends now; its stack is freed once the slot is deleted.
    SeriesViewContainer* closing = m_main2DView->getActiveContainer();
    // With a single slot its load is left running. With more, the load is discarded before the
    // close, while the container can still be matched; -1 is ignored because a container is given.
    if (m_main2DView->getContainers().size() > 1)
        discardSlotLoadsFor(closing, -1);
    m_main2DView->closeActiveSlot();
}

void Viewer2DPage::onActiveContainerStateChanged()
{
    // Changes signalled during a reset are skipped, so the controls do not follow a slot that is
    // half taken down.
    if (m_isResetting)
        return;
    // Connects on each state change because the set of views may have changed since the last call.
    connectSlicerViewMenuSignals();
    syncUIFromActiveContainer();
}

void Viewer2DPage::onStartLoading(int totalCount)
{
    Q_UNUSED(totalCount);
}

void Viewer2DPage::onMouseMoved(int x, int y, QString pixelValue)
{
    Q_UNUSED(x);
    Q_UNUSED(y);
    Q_UNUSED(pixelValue);
}

// ---------------------------------------------------------------------------------------------
// Staging bridge

void Viewer2DPage::connectSlicerViewMenuSignals()
{
    if (!m_main2DView || !m_sidePanel)
        return;
    const QList<SlicerView*> views = m_main2DView->GetAllSubViews();
    for (SlicerView* view : views) {
        ImageMenuManager* menu = view->GetMenuManager();
        if (!menu)
            continue;
        // This method runs again and again for the same views. Without UniqueConnection each run
        // would add a connection, and one menu action would store the image several times.
        connect(menu, &ImageMenuManager::screenshotStoreRequested, this, &Viewer2DPage::onScreenshotStoreRequested,
                Qt::UniqueConnection);
        connect(menu, &ImageMenuManager::rawDataStoreRequested, this, &Viewer2DPage::onRawDataStoreRequested,
                Qt::UniqueConnection);
    }
    // The number is that of all views, including those skipped for having no menu.
    write(LogManager::Info, QStringLiteral("[Viewer2DPage] 已连接 %1 个SlicerView的菜单信号到暂存区").arg(views.size()));
}

// Finds the series by tracing the signalling menu to its view and that view to its slot, so the
// right series is recorded even when another slot is active.
QString Viewer2DPage::seriesOfMenuSender() const
{
    // sender() is set only while a slot runs in answer to a signal, so this has to be called from
    // within the store handlers. Called otherwise it gives null and the page's current series is
    // returned.
    const QObject* menu = sender();
    if (menu && m_main2DView) {
        for (SeriesViewContainer* c : m_main2DView->getContainers()) {
            for (SlicerView* view : c->getSubViews()) {
                // A slot without a series id is passed over, which leads to the same fallback.
                if (view && view->GetMenuManager() == menu && !c->getSeriesId().isEmpty())
                    return c->getSeriesId();
            }
        }
    }
    return m_currentSeriesId;
}

void Viewer2DPage::onScreenshotStoreRequested(const QImage& image, const QString& description)
{
    if (!m_sidePanel)
        return;
    m_sidePanel->addStoredImage(image, seriesOfMenuSender(), description);
    write(LogManager::Info, QStringLiteral("[Viewer2DPage] 截屏已暂存: %1 (%2x%3)")
                                .arg(description)
                                .arg(image.width())
                                .arg(image.height()));
}

void Viewer2DPage::onRawDataStoreRequested(const QList<short>& pixelData, int width, int height, double windowWidth,
                                           double windowCenter, const QString& imagePosition,
                                           const QString& imageOrientation, const QString& pixelSpacing,
                                           double sliceThickness, const QString& modality,
                                           const QString& studyInstanceUID, const QString& sourceSeries,
                                           const QString& description)
{
    // The series comes from the slot whose menu sent the signal, not from this argument.
    Q_UNUSED(sourceSeries);
    if (!m_sidePanel)
        return;
    m_sidePanel->addStoredRawImage(pixelData, width, height, windowWidth, windowCenter, imagePosition,
                                   imageOrientation, pixelSpacing, sliceThickness, modality, studyInstanceUID,
                                   seriesOfMenuSender(), description);
    write(LogManager::Info, QStringLiteral("[Viewer2DPage] 原始数据已暂存: %1 (%2x%3, %4个short)")
                                .arg(description)
                                .arg(width)
                                .arg(height)
                                .arg(pixelData.size()));
}

// ---------------------------------------------------------------------------------------------
// Leaving the page

void Viewer2DPage::onExitButtonClicked()
{
    // Unsaved staging data is dealt with first. A false result from the prompt keeps the user on
    // the page, and the exit question is not asked.
    if (m_sidePanel && m_sidePanel->hasUnsavedStorageData() && !m_sidePanel->promptHandleStorageOnClose())
        return;
    const auto answer = QMessageBox::question(this, QStringLiteral("确认退出"), QStringLiteral("确定要退出2D查看器吗？"),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // No is the default button, so pressing Enter stays on the page.
    if (answer != QMessageBox::Yes)
        return;
    // The worker is stopped and joined; the slots keep what they show.
    stopWorkerLoad();
    // Cleared only after the worker has stopped. isContainerLoading reads this flag, so the combo
    // is updated next. Loads in m_slotLoadStates are not ended here.
    if (m_isLoading) {
        m_isLoading = false;
        updateSortComboEnabled();
    }
    // The page does not close itself; whoever receives the signal does the switch.
    Q_EMIT switchToDataManagementPage();
}

// ---------------------------------------------------------------------------------------------
// Reading operations of the panel

void Viewer2DPage::onLayoutButtonClicked()
{
    // Opens at the button's lower left corner, converted to screen coordinates because exec()
    // expects those. The call returns once the menu is closed.
    if (m_viewLayoutMenu && m_layoutButton)
        m_viewLayoutMenu->exec(m_layoutButton->mapToGlobal(QPoint(0, m_layoutButton->height())));
}

void Viewer2DPage::onViewLayout1x1()
{
    if (!m_main2DView)
        return;
    // The preset is updated after the layout call, so it is read with the new grid in place. The
    // other three grid sizes keep this order too.
    m_main2DView->showViewLayout(1, 1);
    showWindowPresetOfActiveView();
}

void Viewer2DPage::onViewLayout2x2()
{
    if (!m_main2DView)
        return;
    m_main2DView->showViewLayout(2, 2);
    showWindowPresetOfActiveView();
}

void Viewer2DPage::onViewLayout3x3()
{
    if (!m_main2DView)
        return;
    m_main2DView->showViewLayout(3, 3);
    showWindowPresetOfActiveView();
}

void Viewer2DPage::onViewLayout4x4()
{
    if (!m_main2DView)
        return;
    m_main2DView->showViewLayout(4, 4);
    showWindowPresetOfActiveView();
}

// These six choose how the series slots are arranged, while the onViewLayout methods pass a grid
// size to showViewLayout.
void Viewer2DPage::onLayout1x1() { if (m_main2DView) m_main2DView->setLayoutWithAutoAdjust(MultiLayout_Single); }
// The names read rows first, then columns: 1x2 is a pair side by side, 2x1 a pair one above the
// other.
void Viewer2DPage::onLayout1x2() { if (m_main2DView) m_main2DView->setLayoutWithAutoAdjust(MultiLayout_DualHorizontal); }
void Viewer2DPage::onLayout2x1() { if (m_main2DView) m_main2DView->setLayoutWithAutoAdjust(MultiLayout_DualVertical); }
void Viewer2DPage::onLayout2x2() { if (m_main2DView) m_main2DView->setLayoutWithAutoAdjust(MultiLayout_Quad); }
void Viewer2DPage::onLayout2x3() { if (m_main2DView) m_main2DView->setLayoutWithAutoAdjust(MultiLayout_Six); }
void Viewer2DPage::onLayout3x3() { if (m_main2DView) m_main2DView->setLayoutWithAutoAdjust(MultiLayout_Nine); }
