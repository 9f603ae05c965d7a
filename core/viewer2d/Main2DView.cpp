/*
 * Runs a grid of series slots: it creates, places, activates and removes them, sends display
 * commands and queries to the active one, and relays slot signals outward. m_containers holds the
 * slots in layout order and m_activeSlot is an index into it, so a change to the list has to keep
 * the two in step. addSeriesSlot connects a slot and registers it with the linkage;
 * releaseContainer undoes both before the deferred deletion. Where a slot sits follows from
 * m_layoutMode and its index. The linkage switches are kept here and in the MultiSeriesLinkage,
 * and are written to both together.
 */
#include "Main2DView.h"

#include "MultiSeriesLinkage.h"
#include "SeriesViewContainer.h"
#include "Viewer2DLog.h"

#include "view2d/ImageDrawObj.h"
#include "view2d/SlicerView.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"

#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

using Viewer2DLog::onOff;
using Viewer2DLog::write;

Main2DView::Main2DView(QWidget* parent) : QWidget(parent)
{
    setCursor(Qt::ArrowCursor);
    setStyleSheet(QStringLiteral("background-color: #1a1a2e;"));
    setFocusPolicy(Qt::WheelFocus);
    // Has to exist before the first slot is made, because addSeriesSlot registers the slot with
    // it.
    m_linkage = new MultiSeriesLinkage(this);
    addSeriesSlot(QString());
}

// The slots let go of their data and leave the linkage before any of them is deleted. The member
// list is emptied ahead of the deletion, so activeContainer gives null if a slot's signal still
// reaches the grid while it is being destroyed.
Main2DView::~Main2DView()
{
    for (SeriesViewContainer* container : std::as_const(m_containers))
        container->clearDataReferences();
    m_linkage->clearContainers();
    const QList<SeriesViewContainer*> containers = m_containers;
    m_containers.clear();
    qDeleteAll(containers);
}

SeriesViewContainer* Main2DView::activeContainer() const
{
    // m_activeSlot is -1 while no slot is active, and the upper bound covers a list that has just
    // been emptied. Callers have to be ready for null.
    return m_activeSlot >= 0 && m_activeSlot < m_containers.size() ? m_containers.at(m_activeSlot) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Slots

void Main2DView::connectContainerSignals(SeriesViewContainer* c)
{
    connect(c, &SeriesViewContainer::mouseMoved, this, &Main2DView::onContainerMouseMoved);
    connect(c, &SeriesViewContainer::containerActivated, this, &Main2DView::onContainerActivated);
    connect(c, &SeriesViewContainer::windowChanged, this, &Main2DView::onContainerWindowChanged);
    connect(c, &SeriesViewContainer::zoomChanged, this, &Main2DView::onContainerZoomChanged);
    connect(c, &SeriesViewContainer::offsetChanged, this, &Main2DView::onContainerOffsetChanged);
    connect(c, &SeriesViewContainer::pageChanged, this, &Main2DView::onContainerPageChanged);
    connect(c, &SeriesViewContainer::filterKernelChanged, this, &Main2DView::onContainerFilterChanged);
    connect(c, &SeriesViewContainer::colorLUTChanged, this, &Main2DView::onContainerColorLUTChanged);
    connect(c, &SeriesViewContainer::viewDoubleClicked, this, &Main2DView::onContainerViewDoubleClicked);
    connect(c, &SeriesViewContainer::activeSubViewChanged, this, &Main2DView::activeContainerStateChanged);
    connect(c, &SeriesViewContainer::seriesDropped, this, &Main2DView::onContainerSeriesDropped);
    // Naming this as the context object ties the lambda to the grid, so disconnectContainerSignals
    // removes it along with the ordinary connections.
    connect(c, &SeriesViewContainer::annotationStarted, this, [this, c] { Q_EMIT annotationStarted(c); });
}

void Main2DView::disconnectContainerSignals(SeriesViewContainer* c)
{
    // The null signal and null method match whatever connects this slot to the grid, so a
    // connection added in connectContainerSignals needs no counterpart here.
    disconnect(c, nullptr, this, nullptr);
}

// Callers take the slot out of m_containers first. Since deleteLater leaves the widget alive until
// control returns to the event loop, it is cut off from the linkage and the grid and hidden at
// once, so it neither reacts nor shows in the meantime.
void Main2DView::releaseContainer(SeriesViewContainer* container)
{
    m_linkage->unregisterContainer(container);
    disconnectContainerSignals(container);
    container->hide();
    container->deleteLater();
}

// Appends a slot and returns its index. It applies no upper limit and doesn't change the layout
// mode; addEmptySlot does both around this call.
int Main2DView::addSeriesSlot(const QString& seriesId)
{
    auto* container = new SeriesViewContainer(this);
    container->m_seriesId = seriesId;
    // Stays hidden until calculateContainerGeometries gives it a place and shows it.
    container->hide();
    // The settings go in before the signals are connected, so setting up a new slot isn't relayed
    // as a change made in the grid.
    container->setInteractionType(m_interactionType);
    container->setFilterKernel(m_globalFilterType, false);
    container->setColorLUT(m_globalColorLUT, false);
    container->setViewLayout(2, 2);
    connectContainerSignals(container);
    m_linkage->registerContainer(container);
    m_containers.append(container);
    const int index = int(m_containers.size()) - 1;
    // The first slot becomes active before containerAdded goes out, so receivers of that signal
    // already find an active slot.
    if (m_containers.size() == 1)
        setActiveSlot(0);
    Q_EMIT containerAdded(index);
    write(LogManager::Info, QStringLiteral("[Main2DView] 添加序列槽位: index=%1, seriesId=%2").arg(index).arg(seriesId));
    return index;
}

int Main2DView::addEmptySlot()
{
    if (m_containers.size() >= kMaxSlots) {
        write(LogManager::Warning, QStringLiteral("[Main2DView] 已达最大窗口数量限制(12)"));
        return -1;
    }
    const int index = addSeriesSlot(QString());
    // The arrangement follows the new count: a fifth slot selects the six-place layout and leaves
    // one place free.
    m_layoutMode = calculateLayoutForCount(int(m_containers.size()));
    updateContainerLayout();
    setActiveSlot(index);
    write(LogManager::Info,
          QStringLiteral("[Main2DView] 添加空窗口: index=%1, 总窗口数=%2").arg(index).arg(m_containers.size()));
    return index;
}

// Later slots move down by one, and the active index is corrected for that before containerRemoved
// is emitted. The layout mode stays as it is; closeActiveSlot picks a new one afterwards.
void Main2DView::removeSeriesSlot(int index)
{
    if (index < 0 || index >= m_containers.size())
        return;
    SeriesViewContainer* container = m_containers.takeAt(index);
    releaseContainer(container);
    if (index == m_activeSlot) {
        // Cleared first, because the old index may now point to the slot that moved into the gap,
        // and setActiveSlot would take that one for the previously active slot and deactivate it.
        m_activeSlot = -1;
        if (!m_containers.isEmpty())
            setActiveSlot(std::min(index, int(m_containers.size()) - 1));
    } else if (index < m_activeSlot) {
        // The same slot stays active under its new index: with slot 3 active, removing slot 1
        // makes it slot 2.
        --m_activeSlot;
    }
    // Carries the index the slot had before removal; getContainer with that index now gives its
    // successor or null.
    Q_EMIT containerRemoved(index);
    if (!m_containers.isEmpty())
        calculateContainerGeometries();
    write(LogManager::Info, QStringLiteral("[Main2DView] 移除序列槽位: index=%1").arg(index));
}

bool Main2DView::closeActiveSlot()
{
    if (m_containers.size() <= 1) {
        write(LogManager::Warning, QStringLiteral("[Main2DView] 至少需要保留一个窗口"));
        return false;
    }
    if (!activeContainer())
        return false;
    // Kept for the log line, since removeSeriesSlot changes m_activeSlot.
    const int closed = m_activeSlot;
    removeSeriesSlot(closed);
    m_layoutMode = calculateLayoutForCount(int(m_containers.size()));
    updateContainerLayout();
    write(LogManager::Info, QStringLiteral("[Main2DView] 关闭窗口: index=%1, 剩余窗口数=%2")
                                .arg(closed)
                                .arg(m_containers.size()));
    return true;
}

// Replaces the slots by a single empty one. The list is emptied and the active index reset before
// the old slots are released, so that addSeriesSlot sees the new slot as the first and activates
// it at index 0.
void Main2DView::clearAllSlots()
{
    const QList<SeriesViewContainer*> containers = m_containers;
    m_containers.clear();
    m_activeSlot = -1;
    for (SeriesViewContainer* container : containers)
        releaseContainer(container);
    addSeriesSlot(QString());
}

// An index out of range is ignored. Choosing the slot that is already active still switches it off
// and on and emits both signals, unlike onContainerActivated, which returns early.
void Main2DView::setActiveSlot(int index)
{
    if (index < 0 || index >= m_containers.size())
        return;
    if (SeriesViewContainer* previous = activeContainer())
        previous->setActive(false);
    m_activeSlot = index;
    m_containers.at(index)->setActive(true);
    Q_EMIT activeContainerChanged(index);
    Q_EMIT activeContainerStateChanged();
    write(LogManager::Info, QStringLiteral("[Main2DView] 激活槽位: %1").arg(index));
}

SeriesViewContainer* Main2DView::getContainer(int index)
{
    return index >= 0 && index < m_containers.size() ? m_containers.at(index) : nullptr;
}

SeriesViewContainer* Main2DView::getActiveContainer()
{
    return activeContainer();
}

// Handles activation that starts in a slot itself. It also emits EmitWindowActived, which
// setActiveSlot does not, so receivers can tell the two routes apart.
void Main2DView::onContainerActivated(SeriesViewContainer* container)
{
    // The index is -1 for a slot that has already been taken out of the grid.
    const int index = int(m_containers.indexOf(container));
    if (index < 0 || index == m_activeSlot)
        return;
    if (SeriesViewContainer* previous = activeContainer())
        previous->setActive(false);
    m_activeSlot = index;
    container->setActive(true);
    Q_EMIT EmitWindowActived();
    Q_EMIT activeContainerChanged(index);
    Q_EMIT activeContainerStateChanged();
}

void Main2DView::onContainerSeriesDropped(QString seriesId)
{
    // The signal carries just the series ID, so the slot is found through sender(). This works
    // only when called through a signal connection; otherwise the cast gives null and the index is
    // -1.
    const int index = int(m_containers.indexOf(qobject_cast<SeriesViewContainer*>(sender())));
    if (index < 0 || seriesId.isEmpty())
        return;
    // The grid reports the drop and changes nothing in the slot; loading the series is up to the
    // receiver.
    Q_EMIT seriesDropped(index, seriesId);
    write(LogManager::Info, QStringLiteral("[Main2DView] 序列拖放到槽位: %1, 序列ID: %2").arg(index).arg(seriesId));
}

void Main2DView::onContainerMouseMoved(int x, int y, QString pixelValue) { Q_EMIT mouseMoved(x, y, pixelValue); }
// The window, zoom and offset the page passes on to the active slot are the active slot's own: a
// slot that changes while another is active (a load finishing for it) keeps its change to itself.
void Main2DView::onContainerWindowChanged(int width, int center)
{
    if (sender() == activeContainer())
        Q_EMIT windowChanged(width, center);
}
void Main2DView::onContainerZoomChanged(double zoom)
{
    if (sender() == activeContainer())
        Q_EMIT zoomChanged(zoom);
}
void Main2DView::onContainerOffsetChanged(int offsetX, int offsetY)
{
    if (sender() == activeContainer())
        Q_EMIT offsetChanged(offsetX, offsetY);
}
// Page, filter and colour table changes are relayed whichever slot they come from, without the
// check for the active slot used above.
void Main2DView::onContainerPageChanged(int slicerNum) { Q_EMIT slicerNumChanged(slicerNum); }
void Main2DView::onContainerFilterChanged(ImageFilterKernel::FilterType type) { Q_EMIT filterKernelChanged(type); }
void Main2DView::onContainerColorLUTChanged(ColorLUT::LUTType type) { Q_EMIT colorLUTChanged(type); }
void Main2DView::onContainerViewDoubleClicked() {}

// ---------------------------------------------------------------------------------------------
// Layout

MultiSeriesLayoutMode Main2DView::calculateLayoutForCount(int count)
{
    if (count <= 1)
        return MultiLayout_Single;
    if (count == 2)
        return MultiLayout_DualHorizontal;
    if (count == 3)
        return MultiLayout_TripleLeftLarge;
    if (count == 4)
        return MultiLayout_Quad;
    if (count <= 6)
        return MultiLayout_Six;
    if (count <= 9)
        return MultiLayout_Nine;
    return MultiLayout_Twelve;
}

// Assigns places by list order. Slots beyond the arrangement's capacity are hidden but kept with
// their contents, and a later pass with a larger arrangement shows them again.
void Main2DView::calculateContainerGeometries()
{
    const int placed = getLayoutSlotCount(m_layoutMode);
    for (int i = 0; i < m_containers.size(); ++i) {
        SeriesViewContainer* container = m_containers.at(i);
        if (i >= placed) {
            container->hide();
            continue;
        }
        container->setGeometry(layoutSlotRect(m_layoutMode, i, width(), height()));
        container->show();
    }
}

void Main2DView::updateContainerLayout()
{
    if (!m_containers.isEmpty())
        calculateContainerGeometries();
}

// Makes the number of slots match the arrangement exactly, adding empty ones or removing surplus
// ones, whereas setMultiSeriesLayout never removes any.
void Main2DView::setLayoutWithAutoAdjust(MultiSeriesLayoutMode mode)
{
    const int wanted = getLayoutSlotCount(mode);
    while (m_containers.size() < wanted)
        addSeriesSlot(QString());
    while (m_containers.size() > wanted) {
        // Slots without a slicer go first, searched from the end; if each has one, the last goes.
        // With four slots of which just slot 1 is empty, shrinking to two removes slot 1 and then
        // the former slot 3.
        int victim = int(m_containers.size()) - 1;
        for (int i = victim; i >= 0; --i) {
            if (!m_containers.at(i)->getSlicer()) {
                victim = i;
                break;
            }
        }
        removeSeriesSlot(victim);
    }
    // Set after the slots are adjusted, so the passes run by removeSeriesSlot still use the old
    // arrangement; the call below places the slots for the new one.
    m_layoutMode = mode;
    updateContainerLayout();
    write(LogManager::Info, QStringLiteral("[Main2DView] 设置布局: %1, 窗口数: %2")
                                .arg(getLayoutModeName(mode))
                                .arg(m_containers.size()));
}

void Main2DView::setMultiSeriesLayout(MultiSeriesLayoutMode mode)
{
    if (mode == m_layoutMode)
        return;
    m_layoutMode = mode;
    // Only fills up missing slots. When the new arrangement is smaller, the surplus slots stay in
    // the list and are hidden by the layout pass.
    while (m_containers.size() < getLayoutSlotCount(mode))
        addSeriesSlot(QString());
    updateContainerLayout();
    write(LogManager::Info, QStringLiteral("[Main2DView] 布局模式切换: %1, 槽位数: %2")
                                .arg(getLayoutModeName(mode))
                                .arg(getLayoutSlotCount(mode)));
}

void Main2DView::setMultiSeriesLayoutWithoutAutoCreate(MultiSeriesLayoutMode mode)
{
    if (mode == m_layoutMode)
        return;
    // Places without a slot stay blank, and slots beyond the arrangement are hidden.
    m_layoutMode = mode;
    updateContainerLayout();
    write(LogManager::Info, QStringLiteral("[Main2DView] 布局更新(不创建槽位): %1, 当前槽位数: %2")
                                .arg(getLayoutModeName(mode))
                                .arg(m_containers.size()));
}

void Main2DView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Slot rectangles are computed from the grid's current size, so they have to be worked out
    // again on each resize. The slot made in the constructor is hidden until a layout pass such as
    // this one.
    updateContainerLayout();
}

void Main2DView::wheelEvent(QWheelEvent* event)
{
    // Paging belongs to the slots; the grid only keeps the wheel from going further.
    if (activeContainer())
        event->accept();
    else
        event->ignore();
}

// ---------------------------------------------------------------------------------------------
// Commands

void Main2DView::flipLR() { if (auto* c = activeContainer()) c->flipLR(); }
void Main2DView::flipTL() { if (auto* c = activeContainer()) c->flipTL(); }
void Main2DView::setInversion(bool inversion) { if (auto* c = activeContainer()) c->setInversion(inversion); }
void Main2DView::setOffset(int x, int y) { if (auto* c = activeContainer()) c->setOffset(x, y); }
void Main2DView::setShowTitle(bool show) { if (auto* c = activeContainer()) c->setShowTitle(show); }
void Main2DView::setZoom(double zoom) { if (auto* c = activeContainer()) c->setZoom(zoom); }
void Main2DView::resetView() { if (auto* c = activeContainer()) c->resetView(); }
void Main2DView::resetAllViewsToOptimal() { if (auto* c = activeContainer()) c->resetAllViewsToOptimal(); }
void Main2DView::toggleMaximizeView() { if (auto* c = activeContainer()) c->toggleMaximizeView(); }
void Main2DView::updateScrollbarRange() { if (auto* c = activeContainer()) c->updateScrollbarRange(); }
void Main2DView::showViewLayout(int rows, int cols) { if (auto* c = activeContainer()) c->setViewLayout(rows, cols); }

void Main2DView::setWindowWidthCenter(int width, int center)
{
    if (auto* c = activeContainer())
        c->setWindowWidthCenter(width, center);
}

bool Main2DView::initSlicer(DBSlicer* slicer, int start)
{
    // Remembered even without an active slot, where getCurrentSlicerNum returns it; with one, the
    // slot's own number is used. The result is false when there is no slot to take the slicer.
    m_currentSlicerNum = start;
    SeriesViewContainer* c = activeContainer();
    return c && c->initSlicer(slicer, start);
}

bool Main2DView::setShowSlicerNum(int n)
{
    m_currentSlicerNum = n;
    SeriesViewContainer* c = activeContainer();
    return c && c->setShowSlicerNum(n);
}

void Main2DView::SetInteractionType(WindowInteractionType type)
{
    // Kept so that addSeriesSlot can give the same interaction type to slots made later.
    m_interactionType = type;
    for (SeriesViewContainer* c : std::as_const(m_containers))
        c->setInteractionType(type);
}

void Main2DView::setSyncZoomAndCenter(bool on)
{
    m_syncZoomAndCenter = on;
    for (SeriesViewContainer* c : std::as_const(m_containers))
        c->m_syncZoomAndCenter = on;
}

void Main2DView::setGlobalColorLUT(ColorLUT::LUTType type)
{
    m_globalColorLUT = type;
    if (auto* c = activeContainer())
        c->setColorLUT(type, false);
    // Emitted by the grid itself, so listeners hear of the new table even when no slot is active.
    Q_EMIT colorLUTChanged(type);
}

void Main2DView::setGlobalFilterKernel(ImageFilterKernel::FilterType type)
{
    // Kept for slots added later; of the present slots, this call hands the kernel directly to the
    // active one.
    m_globalFilterType = type;
    if (auto* c = activeContainer())
        c->setFilterKernel(type, false);
    Q_EMIT filterKernelChanged(type);
}

void Main2DView::setGlobalFilterKernel(int kernel)
{
    // The number has to be a value of FilterType, because the cast doesn't check it.
    setGlobalFilterKernel(ImageFilterKernel::FilterType(kernel));
}

void Main2DView::clearDataReferences()
{
    // Slots, layout and active index stay as they are; each slot is just told to drop its data.
    for (SeriesViewContainer* c : std::as_const(m_containers))
        c->clearDataReferences();
}

// ---------------------------------------------------------------------------------------------
// Queries

QWidget* Main2DView::getActiveViewWidget()
{
    SeriesViewContainer* c = activeContainer();
    return c ? c->getActiveView() : nullptr;
}

DBDataset* Main2DView::getCurrentDataset() const
{
    const SeriesViewContainer* c = activeContainer();
    // Null without an active slot or while that slot has no slicer, so callers must test the
    // result.
    return c && c->getSlicer() ? c->getSlicer()->GetSlicer(c->getCurrentSlicerNum()) : nullptr;
}

int Main2DView::getCurrentSlicerNum() const
{
    const SeriesViewContainer* c = activeContainer();
    return c ? c->getCurrentSlicerNum() : m_currentSlicerNum;
}

bool Main2DView::getInversion() const
{
    const SeriesViewContainer* c = activeContainer();
    return c && c->getInversion();
}

bool Main2DView::isShowTitle() const
{
    const SeriesViewContainer* c = activeContainer();
    return c ? c->isShowTitle() : true;
}

QScrollBar* Main2DView::getScrollbar() const
{
    const SeriesViewContainer* c = activeContainer();
    return c ? c->getScrollbar() : nullptr;
}

int Main2DView::getVisibleViewCount() const
{
    const SeriesViewContainer* c = activeContainer();
    // Four matches the 2 by 2 view layout that addSeriesSlot gives a new slot.
    return c ? c->getPageSize() : 4;
}

QList<SlicerView*> Main2DView::getVisibleViews()
{
    SeriesViewContainer* c = activeContainer();
    return c ? c->getVisibleViews() : QList<SlicerView*>();
}

QList<SlicerView*> Main2DView::GetAllSubViews()
{
    QList<SlicerView*> views;
    if (SeriesViewContainer* c = activeContainer()) {
        for (SlicerView* view : c->getSubViews()) {
            // Null entries are left out, so callers can use each returned view without testing it,
            // but an index here may differ from the one in getSubViews.
            if (view)
                views.append(view);
        }
    }
    return views;
}

void Main2DView::getWindowWidthCenter(int& width, int& center) const
{
    if (const SeriesViewContainer* c = activeContainer()) {
        c->getWindowWidthCenter(width, center);
        return;
    }
    // Fixed values stand in when no slot is active, so the caller's variables are set in that case
    // too.
    width = 600;
    center = 300;
}

double Main2DView::getZoom() const
{
    const SeriesViewContainer* c = activeContainer();
    return c ? c->getZoom() : 1.0;
}

// ---------------------------------------------------------------------------------------------
// Linkage

void Main2DView::setSwitch(bool LinkageSettings::*field, void (MultiSeriesLinkage::*setter)(bool), bool on)
{
    // The member pointers choose the switch: setSyncZoom(true) sets syncZoom in the grid's copy
    // and calls setSyncZoom(true) on the linkage. A pair that doesn't belong together would make
    // the two copies disagree, and reEvaluateLinkageConditions decides from the grid's copy.
    m_linkageSettings.*field = on;
    (m_linkage->*setter)(on);
}

void Main2DView::setSyncPage(bool on) { setSwitch(&LinkageSettings::syncPage, &MultiSeriesLinkage::setSyncPage, on); }
void Main2DView::setSyncZoom(bool on) { setSwitch(&LinkageSettings::syncZoom, &MultiSeriesLinkage::setSyncZoom, on); }
void Main2DView::setSyncPan(bool on) { setSwitch(&LinkageSettings::syncPan, &MultiSeriesLinkage::setSyncPan, on); }

void Main2DView::setSyncWindowLevel(bool on)
{
    setSwitch(&LinkageSettings::syncWindowLevel, &MultiSeriesLinkage::setSyncWindowLevel, on);
}

void Main2DView::setSyncFilter(bool on)
{
    setSwitch(&LinkageSettings::syncFilter, &MultiSeriesLinkage::setSyncFilter, on);
}

void Main2DView::setSyncColorLUT(bool on)
{
    setSwitch(&LinkageSettings::syncColorLUT, &MultiSeriesLinkage::setSyncColorLUT, on);
}

void Main2DView::setLinkageSettings(const LinkageSettings& s)
{
    m_linkageSettings = s;
    // The whole set is passed on at once, so the linkage and the grid's copy hold the same six
    // switches afterwards.
    m_linkage->setLinkageSettings(s);
    write(LogManager::Info, QStringLiteral("[Main2DView] 联动设置更新: Page=%1, Zoom=%2, Pan=%3, WL=%4")
                                .arg(onOff(s.syncPage), onOff(s.syncZoom), onOff(s.syncPan),
                                     onOff(s.syncWindowLevel)));
}

// Compares the image sizes of the loaded slots and then switches page linkage to fit. Two slots of
// 512x512 turn it on; 512x512 beside 256x256 turns it off. A choice made through setSyncPage
// therefore lasts until the next evaluation that decides otherwise.
void Main2DView::reEvaluateLinkageConditions()
{
    if (!m_linkage)
        return;
    QList<SeriesViewContainer*> loaded;
    for (SeriesViewContainer* c : std::as_const(m_containers)) {
        if (c->getTotalSlices() > 0)
            loaded.append(c);
    }
    // With fewer than two loaded slots there is nothing to compare, so the switch keeps its state.
    if (loaded.size() < 2)
        return;

    bool agree = true;
    // A default QSize is invalid, which marks that no size has been taken yet; the first usable
    // one becomes the reference for the rest.
    QSize reference;
    for (SeriesViewContainer* c : std::as_const(loaded)) {
        // Mixed sizes within a single series are enough to rule out linkage, whatever the other
        // slots hold.
        if (!c->hasConsistentResolution()) {
            write(LogManager::Info, QStringLiteral("[Main2DView] 容器序列内分辨率不一致: %1").arg(c->getSeriesId()));
            agree = false;
            break;
        }
        const QSize size = c->getImageResolution();
        // A slot that reports no size has no say: it neither becomes the reference nor counts as a
        // mismatch.
        if (size.width() == 0 || size.height() == 0)
            continue;
        if (!reference.isValid()) {
            reference = size;
        } else if (size != reference) {
            write(LogManager::Info, QStringLiteral("[Main2DView] 容器间分辨率不一致: %1x%2 vs %3x%4")
                                        .arg(reference.width())
                                        .arg(reference.height())
                                        .arg(size.width())
                                        .arg(size.height()));
            agree = false;
            break;
        }
    }
    if (agree) {
        // If no slot gave a usable size, nothing was really compared, and the switch is left
        // alone. Testing the present state also avoids logging and setting it again when it is
        // already on.
        if (reference.isValid() && !m_linkageSettings.syncPage) {
            write(LogManager::Info, QStringLiteral("[Main2DView] 分辨率一致，自动启用序列间翻页联动"));
            m_linkageSettings.syncPage = true;
            m_linkage->setSyncPage(true);
        }
        return;
    }
    if (m_linkageSettings.syncPage) {
        write(LogManager::Info, QStringLiteral("[Main2DView] 分辨率不一致，自动禁用序列间翻页联动"));
        m_linkageSettings.syncPage = false;
        m_linkage->setSyncPage(false);
    }
}
