// Viewer2DPage: measurement and annotation tools across the slots, and the view commands of
// the function panel (flips, inversion, titles, reset, colour table, filter, interaction mode).
// The page keeps no tool of its own: a tool is armed in every slot, and the slot the user starts
// drawing in keeps it while the others drop theirs.
#include "Viewer2DPage.h"

#include "Main2DView.h"
#include "SeriesViewContainer.h"
#include "Viewer2DLog.h"

#include "data/DBDataset.h"
#include "view2d/ImageDrawObj.h"
#include "view2d/SlicerView.h"

#include <QComboBox>
#include <QPushButton>

using Viewer2DLog::write;

namespace {

// Every container of the grid, by slot index.
QList<SeriesViewContainer*> gridContainers(Main2DView* grid)
{
    QList<SeriesViewContainer*> containers;
    if (!grid)
        return containers;
    for (int i = 0; i < grid->getContainers().size(); ++i) {
        if (SeriesViewContainer* c = grid->getContainer(i))
            containers.append(c);
    }
    return containers;
}

// A colour table or a filter chosen in the panel: a linked slot takes it on all its views and
// images; an independent slot only on its active view and the image that view shows, which
// keeps it when shown again. Nothing without an active slot.
template <typename Type>
void applyDisplayChoice(SeriesViewContainer* container, Type type, void (SeriesViewContainer::*toSlot)(Type, bool),
                        void (SlicerView::*toView)(Type), int DBDataset::*imageValue, bool DBDataset::*imageMarked)
{
    if (!container)
        return;
    if (container->isSyncZoomAndCenter()) {
        (container->*toSlot)(type, false);
        return;
    }
    SlicerView* view = container->getActiveView();
    if (!view)
        return;
    (view->*toView)(type);
    if (DBDataset* image = view->GetCurrentDataset()) {
        image->*imageValue = int(type);
        image->*imageMarked = true;
    }
}

// Shows the item whose data is `value` without running the box's slot; an unlisted value leaves
// the box as it is.
void showChoiceQuietly(QComboBox* combo, int value)
{
    const int item = combo ? combo->findData(value) : -1;
    if (item < 0)
        return;
    const QSignalBlocker blocker(combo);
    combo->setCurrentIndex(item);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Tools and annotations

void Viewer2DPage::activateTool(const QString& toolName)
{
    const QList<SeriesViewContainer*> containers = gridContainers(m_main2DView);
    for (SeriesViewContainer* c : containers)
        c->activateTool(toolName);
    write(LogManager::Info, QStringLiteral("已激活标注工具: %1 (共%2个容器)").arg(toolName).arg(containers.size()));
    updateCancelToolButtonState();
}

void Viewer2DPage::onLineDistanceToolClicked() { activateTool(QStringLiteral("LineDistanceTool")); }
void Viewer2DPage::onAngleToolClicked() { activateTool(QStringLiteral("AngleTool")); }
void Viewer2DPage::onRectROIToolClicked() { activateTool(QStringLiteral("RectROITool")); }
void Viewer2DPage::onEllipseROIToolClicked() { activateTool(QStringLiteral("EllipseROITool")); }
void Viewer2DPage::onPolygonROIToolClicked() { activateTool(QStringLiteral("PolygonROITool")); }
void Viewer2DPage::onArrowAnnotationClicked() { activateTool(QStringLiteral("ArrowAnnotation")); }
void Viewer2DPage::onTextAnnotationClicked() { activateTool(QStringLiteral("TextAnnotation")); }

void Viewer2DPage::deactivateCurrentTool()
{
    for (SeriesViewContainer* c : gridContainers(m_main2DView))
        c->clearActivedTools();
}

// The cancel button keeps its state until the next refresh (a pressed cancel button does not
// grey itself out).
void Viewer2DPage::onCancelCurrentToolClicked() { deactivateCurrentTool(); }

void Viewer2DPage::onDeleteUninitializedTools()
{
    deactivateCurrentTool();
    updateCancelToolButtonState();
}

void Viewer2DPage::onAnnotationStarted(SeriesViewContainer* container)
{
    if (!m_main2DView)
        return;
    for (SeriesViewContainer* c : gridContainers(m_main2DView)) {
        if (c != container)
            c->clearActivedTools();
    }
    updateCancelToolButtonState();
    write(LogManager::Info, QStringLiteral("[Viewer2DPage] 标注开始，已清除其他容器的未初始化工具"));
}

void Viewer2DPage::updateCancelToolButtonState()
{
    if (!m_cancelToolButton)
        return;
    bool armed = false;
    for (SeriesViewContainer* c : gridContainers(m_main2DView))
        armed = armed || !c->getActiveTools().isEmpty();
    m_cancelToolButton->setEnabled(armed);
}

void Viewer2DPage::onAnnotationPicked() { updateCancelToolButtonState(); }
void Viewer2DPage::onAnnotationDelete() { updateCancelToolButtonState(); }

void Viewer2DPage::onClearAnnotationsClicked() { clearAllAnnotations(); }

void Viewer2DPage::clearAllAnnotations()
{
    if (!m_main2DView)
        return;
    for (SeriesViewContainer* c : gridContainers(m_main2DView))
        c->clearAnnotations();
    write(LogManager::Info, QStringLiteral("已清除所有标注"));
}

void Viewer2DPage::clearViewAnnotations(SlicerView* view)
{
    SeriesViewContainer::clearViewDrawings(view);
}

void Viewer2DPage::updateAnnotationsForCurrentSlice()
{
    if (SeriesViewContainer* c = m_main2DView ? m_main2DView->getActiveContainer() : nullptr)
        c->updateAnnotationsForCurrentSlice();
}

// ---------------------------------------------------------------------------------------------
// View commands (the active slot)

void Viewer2DPage::onFlipLRButtonClicked()
{
    if (SeriesViewContainer* c = m_main2DView ? m_main2DView->getActiveContainer() : nullptr)
        c->flipLR();
}

void Viewer2DPage::onFlipTLButtonClicked()
{
    if (SeriesViewContainer* c = m_main2DView ? m_main2DView->getActiveContainer() : nullptr)
        c->flipTL();
}

void Viewer2DPage::onInversionButtonClicked()
{
    SeriesViewContainer* c = m_main2DView ? m_main2DView->getActiveContainer() : nullptr;
    if (c && m_inversionButton)
        c->setInversion(m_inversionButton->isChecked());
}

void Viewer2DPage::onShowTitleButtonClicked()
{
    SeriesViewContainer* c = m_main2DView ? m_main2DView->getActiveContainer() : nullptr;
    if (c && m_showTitleButton)
        c->setShowTitle(m_showTitleButton->isChecked());
}

void Viewer2DPage::onResetViewButtonClicked()
{
    if (m_main2DView)
        m_main2DView->resetView();
}

void Viewer2DPage::onColorLUTChanged(int index)
{
    if (!m_colorLUTCombo || !m_main2DView)
        return;
    applyDisplayChoice(m_main2DView->getActiveContainer(),
                       ColorLUT::LUTType(m_colorLUTCombo->itemData(index, Qt::UserRole).toInt()),
                       &SeriesViewContainer::setColorLUT, &SlicerView::SetColorLUT, &DBDataset::lutType,
                       &DBDataset::hasLutType);
    write(LogManager::Info, QStringLiteral("颜色映射已切换为: %1").arg(m_colorLUTCombo->currentText()));
}

void Viewer2DPage::onFilterKernelChanged(int index)
{
    if (!m_filterKernelCombo || !m_main2DView)
        return;
    applyDisplayChoice(m_main2DView->getActiveContainer(),
                       ImageFilterKernel::FilterType(m_filterKernelCombo->itemData(index, Qt::UserRole).toInt()),
                       &SeriesViewContainer::setFilterKernel, &SlicerView::SetFilterKernel, &DBDataset::filterType,
                       &DBDataset::hasFilterType);
    write(LogManager::Info, QStringLiteral("图像滤波已切换为: %1").arg(m_filterKernelCombo->currentText()));
}

void Viewer2DPage::onGlobalFilterKernelChanged(int type) { showChoiceQuietly(m_filterKernelCombo, type); }
void Viewer2DPage::onGlobalColorLUTChanged(int type) { showChoiceQuietly(m_colorLUTCombo, type); }

void Viewer2DPage::onInteractionModeChanged(int index)
{
    if (!m_interactionModeCombo || index < 0)
        return;
    m_interactionType = m_interactionModeCombo->itemData(index, Qt::UserRole).toInt();
    if (m_main2DView)
        m_main2DView->SetInteractionType(WindowInteractionType(m_interactionType));
    write(LogManager::Info,
          QStringLiteral("Viewer2DPage::onInteractionModeChanged: index=%1, mode=%2").arg(index).arg(m_interactionType));
}
