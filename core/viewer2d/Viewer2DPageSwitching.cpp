// Viewer2DPage: switching the series of a slot, comparison, navigation, slots added and closed,
// the bridge from the views' menus to the staging area, leaving the page, and the reading
// operations of the function panel (view commands, presets, tools, 3D).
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
    if (seriesId == m_currentSeriesId)
        return;
    const int slot = m_main2DView ? m_main2DView->getActiveSlot() : 0;
    if (SeriesViewContainer* c = m_main2DView ? m_main2DView->getContainer(slot) : nullptr) {
        discardSlotLoadsFor(c, slot);
        c->resetContainerState();
        releaseSlotSlicer(c);
    }
    resetSortCombo();
    loadSeriesToSlot(seriesId, slot);
    write(LogManager::Info,
          QStringLiteral("[Viewer2DPage] 加载序列到激活容器: seriesId=%1, slotIndex=%2").arg(seriesId).arg(slot));
    m_currentSeriesId = seriesId;
    if (m_seriesSelector)
        m_seriesSelector->setCurrentSeries(seriesId);
    updateSortComboEnabled();
}

void Viewer2DPage::onSeriesDropped(int slotIndex, QString seriesId)
{
    if (seriesId.isEmpty() || !m_main2DView)
        return;
    SeriesViewContainer* c = m_main2DView->getContainer(slotIndex);
    if (!c)
        return;
    discardSlotLoadsFor(c, slotIndex);
    c->resetContainerState();
    releaseSlotSlicer(c);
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
    connect(dialog, &SeriesPreviewDialog::seriesSwitchRequested, this, &Viewer2DPage::onSeriesSelected);
    dialog->exec();
    dialog->deleteLater();
}

void Viewer2DPage::onMultiSeriesCompare(QStringList seriesIds)
{
    if (seriesIds.size() < 2 || !m_main2DView)
        return;
    const MultiSeriesLayoutMode layout = seriesIds.size() == 2   ? MultiLayout_DualHorizontal
                                         : seriesIds.size() == 3 ? MultiLayout_TripleLeftLarge
                                                                 : MultiLayout_Quad;
    m_main2DView->setMultiSeriesLayout(layout);
    // The old slots go with their loads; their stacks are freed when the slots are deleted.
    for (SeriesViewContainer* c : m_main2DView->getContainers())
        discardSlotLoadsFor(c, -1);
    m_main2DView->clearAllSlots();
    const int count = int(std::min<qsizetype>(seriesIds.size(), 4));
    for (int i = 0; i < count; ++i) {
        int index = -1;
        if (i == 0) {
            // clearAllSlots leaves one empty slot: it takes the first series.
            index = 0;
            m_main2DView->getContainer(0)->m_seriesId = seriesIds.at(0);
        } else {
            index = m_main2DView->addSeriesSlot(seriesIds.at(i));
        }
        loadSeriesToSlot(seriesIds.at(i), index);
    }
    m_main2DView->updateContainerLayout();
    if (m_multiSeriesLayoutCombo) {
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
    if (m_slicer && m_main2DView && index >= 0 && index < m_filePaths.size())
        m_main2DView->setShowSlicerNum(index);
}

void Viewer2DPage::onSliderValueChanged(int value)
{
    onImageIndexChanged(value - 1);
}

void Viewer2DPage::onScrollbarValueChanged(int value)
{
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
    if (m_main2DView->getContainers().size() > 1)
        discardSlotLoadsFor(closing, -1);
    m_main2DView->closeActiveSlot();
}

void Viewer2DPage::onActiveContainerStateChanged()
{
    if (m_isResetting)
        return;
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
        connect(menu, &ImageMenuManager::screenshotStoreRequested, this, &Viewer2DPage::onScreenshotStoreRequested,
                Qt::UniqueConnection);
        connect(menu, &ImageMenuManager::rawDataStoreRequested, this, &Viewer2DPage::onRawDataStoreRequested,
                Qt::UniqueConnection);
    }
    write(LogManager::Info, QStringLiteral("[Viewer2DPage] 已连接 %1 个SlicerView的菜单信号到暂存区").arg(views.size()));
}

QString Viewer2DPage::seriesOfMenuSender() const
{
    const QObject* menu = sender();
    if (menu && m_main2DView) {
        for (SeriesViewContainer* c : m_main2DView->getContainers()) {
            for (SlicerView* view : c->getSubViews()) {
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
    if (m_sidePanel && m_sidePanel->hasUnsavedStorageData() && !m_sidePanel->promptHandleStorageOnClose())
        return;
    const auto answer = QMessageBox::question(this, QStringLiteral("确认退出"), QStringLiteral("确定要退出2D查看器吗？"),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // The worker is stopped and joined; the slots keep what they show.
    stopWorkerLoad(false);
    if (m_isLoading) {
        m_isLoading = false;
        updateSortComboEnabled();
    }
    Q_EMIT switchToDataManagementPage();
}

// ---------------------------------------------------------------------------------------------
// Reading operations of the panel

void Viewer2DPage::onLayoutButtonClicked()
{
    if (m_viewLayoutMenu && m_layoutButton)
        m_viewLayoutMenu->exec(m_layoutButton->mapToGlobal(QPoint(0, m_layoutButton->height())));
}

void Viewer2DPage::onViewLayout1x1() { if (m_main2DView) m_main2DView->showViewLayout(1, 1); }
void Viewer2DPage::onViewLayout2x2() { if (m_main2DView) m_main2DView->showViewLayout(2, 2); }
void Viewer2DPage::onViewLayout3x3() { if (m_main2DView) m_main2DView->showViewLayout(3, 3); }
void Viewer2DPage::onViewLayout4x4() { if (m_main2DView) m_main2DView->showViewLayout(4, 4); }
void Viewer2DPage::onLayout1x1() { if (m_main2DView) m_main2DView->setLayoutWithAutoAdjust(MultiLayout_Single); }
void Viewer2DPage::onLayout1x2() { if (m_main2DView) m_main2DView->setLayoutWithAutoAdjust(MultiLayout_DualHorizontal); }
void Viewer2DPage::onLayout2x1() { if (m_main2DView) m_main2DView->setLayoutWithAutoAdjust(MultiLayout_DualVertical); }
void Viewer2DPage::onLayout2x2() { if (m_main2DView) m_main2DView->setLayoutWithAutoAdjust(MultiLayout_Quad); }
void Viewer2DPage::onLayout2x3() { if (m_main2DView) m_main2DView->setLayoutWithAutoAdjust(MultiLayout_Six); }
void Viewer2DPage::onLayout3x3() { if (m_main2DView) m_main2DView->setLayoutWithAutoAdjust(MultiLayout_Nine); }

void Viewer2DPage::setupWindowPresets()
{
    static const WindowPreset presets[] = {{QStringLiteral("默认"), 400, 40},   {QStringLiteral("头窗"), 80, 40},
                                           {QStringLiteral("胆管"), 350, 80},   {QStringLiteral("脊柱"), 400, 50},
                                           {QStringLiteral("骨窗"), 2000, 400}, {QStringLiteral("肺窗"), 1500, -600},
                                           {QStringLiteral("腹部"), 350, 50},   {QStringLiteral("肝脏"), 150, 60},
                                           {QStringLiteral("心脏"), 400, 40},   {QStringLiteral("结肠"), 350, 50},
                                           {QStringLiteral("软组织"), 350, 50}};
    m_windowPresets.clear();
    for (const WindowPreset& preset : presets)
        m_windowPresets.append(preset);
    if (!m_windowPresetCombo)
        return;
    const QSignalBlocker blocker(m_windowPresetCombo);
    m_windowPresetCombo->clear();
    for (const WindowPreset& preset : std::as_const(m_windowPresets))
        m_windowPresetCombo->addItem(preset.name);
    if (!m_customWindows.isEmpty()) {
        m_windowPresetCombo->insertSeparator(m_windowPresetCombo->count());
        for (const WindowPreset& preset : std::as_const(m_customWindows))
            m_windowPresetCombo->addItem(preset.name);
    }
    m_windowPresetCombo->insertSeparator(m_windowPresetCombo->count());
    m_windowPresetCombo->addItem(QStringLiteral("➕ 保存当前为预设..."));
    m_windowPresetCombo->addItem(QStringLiteral("🗑️ 管理自定义预设..."));
}

void Viewer2DPage::loadCustomWindows() {}

void Viewer2DPage::onWindowPresetChanged(int index)
{
    if (!m_windowPresetCombo || !m_main2DView || index < 0)
        return;
    const QString name = m_windowPresetCombo->itemText(index);
    for (const WindowPreset& preset : m_windowPresets + m_customWindows.values()) {
        if (preset.name == name) {
            m_main2DView->setWindowWidthCenter(preset.width, preset.center);
            return;
        }
    }
}

void Viewer2DPage::onSaveCurrentWindowPreset() {}
void Viewer2DPage::onManageCustomWindows() {}

void Viewer2DPage::onInteractionModeChanged(int index)
{
    if (!m_interactionModeCombo || index < 0)
        return;
    m_interactionType = m_interactionModeCombo->itemData(index, Qt::UserRole).toInt();
    if (m_main2DView)
        m_main2DView->SetInteractionType(WindowInteractionType(m_interactionType));
}

void Viewer2DPage::onFilterKernelChanged(int index)
{
    if (!m_filterKernelCombo || !m_main2DView || index < 0)
        return;
    const auto type = ImageFilterKernel::FilterType(m_filterKernelCombo->itemData(index, Qt::UserRole).toInt());
    SeriesViewContainer* c = m_main2DView->getActiveContainer();
    if (c && !c->isSyncZoomAndCenter()) {
        if (SlicerView* view = c->getActiveView())
            view->SetFilterKernel(type);
        return;
    }
    m_main2DView->setGlobalFilterKernel(type);
}

void Viewer2DPage::onColorLUTChanged(int index)
{
    if (!m_colorLUTCombo || !m_main2DView || index < 0)
        return;
    const auto type = ColorLUT::LUTType(m_colorLUTCombo->itemData(index, Qt::UserRole).toInt());
    SeriesViewContainer* c = m_main2DView->getActiveContainer();
    if (c && !c->isSyncZoomAndCenter()) {
        if (SlicerView* view = c->getActiveView())
            view->SetColorLUT(type);
        return;
    }
    m_main2DView->setGlobalColorLUT(type);
}

void Viewer2DPage::onShowTitleButtonClicked()
{
    if (m_main2DView && m_showTitleButton)
        m_main2DView->setShowTitle(m_showTitleButton->isChecked());
}

void Viewer2DPage::onInversionButtonClicked()
{
    if (m_main2DView && m_inversionButton)
        m_main2DView->setInversion(m_inversionButton->isChecked());
}

void Viewer2DPage::onFlipLRButtonClicked() { if (m_main2DView) m_main2DView->flipLR(); }
void Viewer2DPage::onFlipTLButtonClicked() { if (m_main2DView) m_main2DView->flipTL(); }
void Viewer2DPage::onResetViewButtonClicked() { if (m_main2DView) m_main2DView->resetView(); }

void Viewer2DPage::activateTool(const QString& toolName)
{
    if (SeriesViewContainer* c = m_main2DView ? m_main2DView->getActiveContainer() : nullptr)
        c->activateTool(toolName);
    updateCancelToolButtonState();
}

void Viewer2DPage::onLineDistanceToolClicked() { activateTool(QStringLiteral("LineDistanceTool")); }
void Viewer2DPage::onAngleToolClicked() { activateTool(QStringLiteral("AngleTool")); }
void Viewer2DPage::onRectROIToolClicked() { activateTool(QStringLiteral("RectROITool")); }
void Viewer2DPage::onEllipseROIToolClicked() { activateTool(QStringLiteral("EllipseROITool")); }
void Viewer2DPage::onPolygonROIToolClicked() { activateTool(QStringLiteral("PolygonROITool")); }
void Viewer2DPage::onArrowAnnotationClicked() { activateTool(QStringLiteral("ArrowAnnotation")); }
void Viewer2DPage::onTextAnnotationClicked() { activateTool(QStringLiteral("TextAnnotation")); }

void Viewer2DPage::onCancelCurrentToolClicked()
{
    if (m_main2DView) {
        for (SeriesViewContainer* c : m_main2DView->getContainers())
            c->clearActivedTools();
    }
    updateCancelToolButtonState();
}

void Viewer2DPage::onClearAnnotationsClicked()
{
    clearAllAnnotations();
}

void Viewer2DPage::clearAllAnnotations()
{
    if (!m_main2DView)
        return;
    for (SeriesViewContainer* c : m_main2DView->getContainers())
        c->clearAnnotations();
}

void Viewer2DPage::onDeleteUninitializedTools() {}

void Viewer2DPage::onAnnotationStarted(SeriesViewContainer* container)
{
    Q_UNUSED(container);
    updateCancelToolButtonState();
}

void Viewer2DPage::updateAnnotationsForCurrentSlice()
{
    if (SeriesViewContainer* c = m_main2DView ? m_main2DView->getActiveContainer() : nullptr)
        c->updateAnnotationsForCurrentSlice();
}

void Viewer2DPage::updateCancelToolButtonState()
{
    if (!m_cancelToolButton)
        return;
    bool armed = false;
    if (m_main2DView) {
        for (SeriesViewContainer* c : m_main2DView->getContainers())
            armed = armed || !c->getActiveTools().isEmpty();
    }
    m_cancelToolButton->setEnabled(armed);
}

void Viewer2DPage::onGlobalFilterKernelChanged(int type)
{
    if (m_filterKernelCombo) {
        const QSignalBlocker blocker(m_filterKernelCombo);
        m_filterKernelCombo->setCurrentIndex(std::max(0, m_filterKernelCombo->findData(type)));
    }
}

void Viewer2DPage::onGlobalColorLUTChanged(int type)
{
    if (m_colorLUTCombo) {
        const QSignalBlocker blocker(m_colorLUTCombo);
        m_colorLUTCombo->setCurrentIndex(std::max(0, m_colorLUTCombo->findData(type)));
    }
}

void Viewer2DPage::update3DButtonState()
{
    if (!m_view3DButton)
        return;
    const bool any = m_slicer && !m_filePaths.isEmpty();
    m_view3DButton->setEnabled(any);
    m_view3DButton->setToolTip(any ? QStringLiteral("以当前序列启动3D重建 (%1层)").arg(m_filePaths.size())
                                   : QStringLiteral("请先加载一个有效的DICOM序列"));
}

void Viewer2DPage::onView3DButtonClicked()
{
    if (!m_slicer || m_filePaths.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("请先加载一个有效的DICOM序列！"));
        return;
    }
    SeriesViewContainer* c = m_main2DView ? m_main2DView->getActiveContainer() : nullptr;
    const QString candidate = c && !c->getSeriesId().isEmpty() ? c->getSeriesId() : m_currentSeriesId;
    const QList<Images> records = imageRecords(candidate);
    if (records.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("错误"), QStringLiteral("无法获取当前序列的图像数据"));
        return;
    }
    QStringList paths;
    for (const Images& record : records)
        paths.append(record.filePath);
    write(LogManager::Info,
          QStringLiteral("[Viewer2DPage] 以当前序列启动3D重建: %1 (%2层)").arg(candidate).arg(paths.size()));
    Q_EMIT switchTo3DViewPage(paths);
}

QPixmap Viewer2DPage::generatePreviewImage(const QString& seriesId)
{
    const QList<Images> records = imageRecords(seriesId);
    if (records.isEmpty())
        return QPixmap();
    const QImage image = DBDataset::GenerateQImageFromDicom(records.first().filePath, -1, -1, false);
    if (image.isNull())
        return QPixmap();
    return QPixmap::fromImage(image).scaled(60, 60, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}
