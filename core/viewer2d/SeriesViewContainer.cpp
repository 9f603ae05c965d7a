/*
 * Shows one stack of slices on a grid of sub-views and keeps their common display state.
 * initSlicer binds the stack; until then paging calls do nothing. The scroll bar, the wheel and
 * setShowSlicerNum meet in m_currentSlicerNum, from which updateViews works out the slice of each
 * shown sub-view and then refreshes the annotations. Display setters store a value and push it to
 * the sub-views, while changes made in a sub-view come back through the onSubView slots and are
 * passed on as signals. m_maximizedIndex, -1 when unused, decides whether layout and updates treat
 * one sub-view or a whole page.
 */
#include "SeriesViewContainer.h"

#include "Viewer2DLog.h"

#include "view2d/DrawObjManager.h"
#include "view2d/ImageDrawObj.h"
#include "view2d/SlicerView.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QWheelEvent>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// One wheel notch in eighths of a degree: one slice.
constexpr int kWheelNotch = 120;
// Must stay equal to the 16px written in the style sheet below, because viewAreaWidth subtracts
// the bar's fixed width from the room given to the sub-views.
constexpr int kScrollbarWidth = 16;

const char* const kScrollbarStyle =
    "QScrollBar:vertical {  width:16px;  background:rgba(0,0,0,0%);  margin:0px,0px,0px,0px;  "
    "padding-top:9px;  padding-bottom:9px;}"
    "QScrollBar::handle:vertical {  width:16px;  background:rgba(255,255,255,25%);  border-radius:4px;  "
    "min-height:20;}"
    "QScrollBar::handle:vertical:hover {  width:16px;  background:rgba(0,0,0,50%);  border-radius:4px;  "
    "min-height:20;}"
    "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical {  background:rgba(0,0,0,10%);  "
    "border-radius:4px;}";

// The top and bottom lines of an active or drag-highlighted container.
void paintFrame(QPainter& painter, const QRect& rect, const QColor& line)
{
    // The pen is 3 pixels wide and centred on its line, so the lines at 1 and height - 2 lie
    // wholly inside the widget. At height 100 they cover rows 0 to 2 and 97 to 99.
    QPen pen(line, 3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    painter.setPen(pen);
    painter.drawLine(0, 1, rect.width(), 1);
    painter.drawLine(0, rect.height() - 2, rect.width(), rect.height() - 2);
}

} // namespace

using Viewer2DLog::write;

SeriesViewContainer::SeriesViewContainer(QWidget* parent) : QWidget(parent)
{
    setCursor(Qt::ArrowCursor);
    setupUi();
    setFocusPolicy(Qt::WheelFocus);
    setAcceptDrops(true);
}

SeriesViewContainer::~SeriesViewContainer()
{
    // The sub-views are child widgets, which Qt deletes only after this body has run, so they can
    // still be called here and in the loop below.
    for (SlicerView* view : std::as_const(m_views))
        view->ClearDataReferences();
    m_slicer = nullptr;
    m_activeView = nullptr;
    // Nothing here runs inside a tool's own signal: delete at once, so nothing outlives the
    // container waiting for an event loop.
    const QList<ImageDrawObj*> tools = m_activeTools.values();
    const QList<ImageDrawObj*> annotations = m_annotations;
    m_activeTools.clear();
    m_annotations.clear();
    // Each object is taken off the sub-views' managers and disconnected before it is deleted. The
    // lists were copied first because the members are already empty by now.
    for (ImageDrawObj* object : tools + annotations) {
        removeFromManagers(object);
        disconnectDrawObject(object);
        delete object;
    }
}

QString SeriesViewContainer::seriesMimeType()
{
    return QStringLiteral("application/x-series-id");
}

void SeriesViewContainer::setupUi()
{
    m_scrollbar = new QScrollBar(Qt::Vertical, this);
    m_scrollbar->setCursor(Qt::ArrowCursor);
    m_scrollbar->setStyleSheet(QString::fromLatin1(kScrollbarStyle));
    m_scrollbar->setFixedWidth(kScrollbarWidth);
    connect(m_scrollbar, &QScrollBar::valueChanged, this, &SeriesViewContainer::onScrollbarValueChanged);

    // The layout holds only the scroll bar, which the stretch pushes to the right edge. The
    // sub-views are children outside the layout and get their places from setGeometry, so changing
    // the grid never touches the layout.
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    layout->addWidget(m_scrollbar);

    for (int i = 0; i < 4; ++i)
        m_views.append(createSubView());
    setViewLayout(2, 2);
}

// Builds and connects a sub-view but does not add it to m_views; the caller appends it. Several
// slots find the reporting view through sender() and look it up in m_views, so a view left out of
// the list would be ignored by the double-click handling.
SlicerView* SeriesViewContainer::createSubView()
{
    auto* view = new SlicerView(this);
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    view->SetInteractionType(m_interactionType);
    connect(view, &SlicerView::mouseMoved, this, &SeriesViewContainer::onSubViewMouseMoved);
    connect(view, &CVisualObject::EmitWindowActived, this, &SeriesViewContainer::onSubViewWindowActived);
    connect(view, &CVisualObject::EmitLeftmouseDoubleClicked, this, &SeriesViewContainer::onSubViewDoubleClicked);
    connect(view, &SlicerView::EmitWindowWiCcChanged, this, &SeriesViewContainer::onSubViewWindowChanged);
    connect(view, &SlicerView::EmitWindowZoomChanged, this, &SeriesViewContainer::onSubViewZoomChanged);
    connect(view, &SlicerView::EmitWindowOffsetChanged, this, &SeriesViewContainer::onSubViewOffsetChanged);
    connect(view, &SlicerView::EmitDeleteUninitializedTools, this,
            &SeriesViewContainer::onDeleteUninitializedTools);
    connect(view, &SlicerView::EmitwheelEvent, this, &SeriesViewContainer::onSubViewWheel);
    return view;
}

// ---------------------------------------------------------------------------------------------
// Layout

int SeriesViewContainer::viewAreaWidth() const
{
    // isVisibleTo(this) asks about the bar relative to this container, so the answer does not
    // change when the container itself is hidden by a parent. With a width of 816 the sub-views
    // get 800 while the bar shows and 816 while it is hidden.
    return width() - (m_scrollbar && m_scrollbar->isVisibleTo(this) ? m_scrollbar->width() : 0);
}

void SeriesViewContainer::placeScrollbar()
{
    if (m_scrollbar)
        m_scrollbar->setGeometry(width() - m_scrollbar->width(), 0, m_scrollbar->width(), height());
}

bool SeriesViewContainer::isShownSubView(int index) const
{
    if (m_maximizedIndex >= 0 && m_maximizedIndex < m_views.size())
        return index == m_maximizedIndex;
    return index >= 0 && index < getPageSize();
}

// The largest start that still fills the page: 10 slices on a 2 x 2 page give 6, so the last page
// shows 6 to 9. With 3 slices the difference is negative and the result is 0.
int SeriesViewContainer::maxPageStart() const
{
    return m_slicer ? std::max(m_slicer->GetSlicerNum() - getPageSize(), 0) : 0;
}

// Takes no account of a maximised sub-view, so it may be called only while m_maximizedIndex names
// none. Otherwise it would show the whole page over the maximised one.
void SeriesViewContainer::layoutPageViews()
{
    const int rows = m_rows < 1 ? 2 : m_rows;
    const int cols = m_cols < 1 ? 2 : m_cols;
    const int page = rows * cols;
    const int cellWidth = viewAreaWidth() / cols;
    const int cellHeight = height() / rows;
    // Only views whose state changes are hidden or shown, so paging repaints no more than needed.
    for (int i = 0; i < m_views.size(); ++i) {
        SlicerView* view = m_views.at(i);
        if (i >= page) {
            view->hide();
            continue;
        }
        // Cells fill row by row: with 3 columns, index 5 lands in column 2 of row 1. The cell size
        // is an integer division, so pixels that do not divide evenly stay free at the right and
        // bottom.
        view->setGeometry((i % cols) * cellWidth, (i / cols) * cellHeight, cellWidth, cellHeight);
        view->show();
    }
}

void SeriesViewContainer::ensurePageViews(bool clearBeyond)
{
    // The list only grows. Going back to a smaller grid hides the extra sub-views, and a later
    // larger grid uses them again, so m_views.size() may exceed the page size.
    const int page = getPageSize();
    if (m_views.isEmpty() || m_views.size() >= page)
        return;
    SlicerView* first = m_views.first();
    m_zoom = first->GetZoom();
    m_offset = first->GetOffset();
    m_windowWidth = int(first->GetWindowWidth());
    m_windowCenter = int(first->GetWindowCenter());
    const bool mirrorH = first->m_MirrorHorizontal;
    const bool mirrorV = first->m_MirrorVertical;
    const bool inversion = first->GetInversion();
    const bool title = first->IsShowTitle();
    while (m_views.size() < page) {
        const int k = m_views.size();
        SlicerView* view = createSubView();
        m_views.append(view);
        // Slice k is only a first binding that ignores the page start. Both callers go on to bind
        // the sub-views again from m_currentSlicerNum.
        if (m_slicer && k < m_slicer->GetSlicerNum())
            view->InitSlicer(m_slicer, k);
        else if (clearBeyond)
            view->ClearDataReferences();
        view->ViewWiCcChanged(m_windowWidth, m_windowCenter);
        view->m_MirrorHorizontal = mirrorH;
        view->m_MirrorVertical = mirrorV;
        view->SetInversion(inversion);
        view->SetShowTitle(title);
        view->SetColorLUT(m_colorLUT);
        view->SetFilterKernel(m_filterType);
    }
}

// Leaving the maximised state comes first, because updateViews branches on it. Sub-views must
// exist before they are placed, and the scroll range needs the new m_rows and m_cols.
void SeriesViewContainer::setViewLayout(int rows, int cols)
{
    if (m_maximizedIndex >= 0) {
        m_maximizedIndex = -1;
        m_scrollbar->show();
    }
    m_rows = std::max(rows, 1);
    m_cols = std::max(cols, 1);
    ensurePageViews(false);
    layoutPageViews();
    updateScrollbarRange();
    updateViews(true);
}

// Brings the sub-views in line with m_slicer, m_currentSlicerNum and m_maximizedIndex. With
// resetDisplay each shown sub-view is bound afresh through InitSlicer; without it, a sub-view
// already on this stack only changes its slice number. The second way is the one used for paging.
void SeriesViewContainer::updateViews(bool resetDisplay)
{
    const int count = m_slicer ? m_slicer->GetSlicerNum() : 0;
    // Done for the whole stack and before any sub-view is bound below, so images outside the
    // current page carry the reset value too when they are paged in later.
    if (resetDisplay && m_slicer) {
        for (int i = 0; i < count; ++i) {
            if (DBDataset* image = m_slicer->GetSlicer(i))
                image->zoom = -1.0;
        }
    }
    const bool maximized = m_maximizedIndex >= 0 && m_maximizedIndex < m_views.size();
    if (!m_slicer) {
        if (maximized) {
            for (int i = 0; i < m_views.size(); ++i)
                m_views.at(i)->setVisible(i == m_maximizedIndex);
            m_views.at(m_maximizedIndex)->setGeometry(0, 0, width(), height());
        } else {
            layoutPageViews();
        }
        return;
    }

    // A sub-view shows slice g bound to the stack, so that it knows which slice it shows and
    // can page later; one that showed nothing (cleared past the end) is bound again first.
    auto show = [&](SlicerView* view, int g) {
        if (resetDisplay || view->GetSlicer() != m_slicer) {
            view->InitSlicer(m_slicer, g);
            if (resetDisplay)
                view->repaint();
        } else {
            view->SetShowSlicerNum(g, m_syncZoomAndCenter);
        }
    };

    if (maximized) {
        m_scrollbar->show();
        for (int i = 0; i < m_views.size(); ++i)
            m_views.at(i)->setVisible(i == m_maximizedIndex);
        SlicerView* view = m_views.at(m_maximizedIndex);
        view->setGeometry(0, 0, viewAreaWidth(), height());
        if (m_currentSlicerNum >= 0 && m_currentSlicerNum < count)
            show(view, m_currentSlicerNum);
    } else {
        layoutPageViews();
        const int page = std::min(getPageSize(), int(m_views.size()));
        // With 10 slices on a 2 x 2 page, start 6 shows 6, 7, 8 and 9. Start 8 shows 8 and 9 and
        // clears the last two sub-views, so they do not keep images from an earlier page.
        for (int i = 0; i < page; ++i) {
            SlicerView* view = m_views.at(i);
            const int g = std::max(m_currentSlicerNum + i, 0);
            if (g < count) {
                show(view, g);
            } else {
                view->ClearDataReferences();
                view->repaint();
            }
        }
        updateScrollbarRange();
    }
    // Has to come after the binding above, since the annotations put on a sub-view depend on the
    // image it now shows.
    updateAnnotationsForCurrentSlice();
}

void SeriesViewContainer::updateScrollbarRange()
{
    if (!m_slicer || !m_scrollbar)
        return;
    {
        // Changing the range or the value can emit valueChanged, which would lead through
        // onScrollbarValueChanged and setShowSlicerNum back into updateViews and this method.
        const QSignalBlocker blocker(m_scrollbar);
        m_scrollbar->setMinimum(0);
        // The range is set before the value because a scroll bar clamps its value to the current
        // range. For 10 slices on a 2 x 2 page the bar runs from 0 to 6.
        m_scrollbar->setMaximum(maxPageStart());
        m_scrollbar->setValue(m_currentSlicerNum);
        m_scrollbar->setSingleStep(1);
        m_scrollbar->setPageStep(1);
    }
    if (m_scrollbar->isVisibleTo(this))
        placeScrollbar();
}

void SeriesViewContainer::maximizeView(int index)
{
    // Also catches the -1 that onSubViewDoubleClicked passes on when the sender is not a known
    // sub-view.
    if (index < 0 || index >= m_views.size())
        return;
    m_maximizedIndex = index;
    // The bar is shown before viewAreaWidth is asked below; a hidden bar would not be subtracted
    // and the sub-view would reach underneath it.
    m_scrollbar->show();
    for (int i = 0; i < m_views.size(); ++i) {
        if (i != index)
            m_views.at(i)->hide();
    }
    SlicerView* view = m_views.at(index);
    view->setGeometry(0, 0, viewAreaWidth(), height());
    view->show();
    updateAnnotationsForCurrentSlice();
}

// The index is reset first, or updateViews would take the maximised branch. updateViews(false) is
// needed because paging while maximised moved only the one visible sub-view, and the others must
// catch up with m_currentSlicerNum.
void SeriesViewContainer::restoreViews()
{
    m_maximizedIndex = -1;
    m_scrollbar->show();
    layoutPageViews();
    placeScrollbar();
    updateViews(false);
}

void SeriesViewContainer::toggleMaximizeView()
{
    if (m_maximizedIndex >= 0) {
        restoreViews();
        return;
    }
    const int index = m_views.indexOf(m_activeView);
    if (index >= 0)
        maximizeView(index);
}

void SeriesViewContainer::onSubViewDoubleClicked()
{
    const int index = m_views.indexOf(qobject_cast<SlicerView*>(sender()));
    // The test for index >= 0 matters: an unknown sender gives -1, which equals m_maximizedIndex
    // while nothing is maximised and would otherwise count as a request to restore.
    if (index >= 0 && index == m_maximizedIndex)
        restoreViews();
    else
        maximizeView(index);
    Q_EMIT viewDoubleClicked();
}

void SeriesViewContainer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_maximizedIndex >= 0 && m_maximizedIndex < m_views.size()) {
        m_views.at(m_maximizedIndex)->setGeometry(0, 0, viewAreaWidth(), height());
    } else {
        // Moves the sub-views of the page by the same cell rule as layoutPageViews, but does not
        // hide, show or bind anything again.
        const int rows = std::max(m_rows, 1);
        const int cols = std::max(m_cols, 1);
        const int cellWidth = viewAreaWidth() / cols;
        const int cellHeight = height() / rows;
        const int page = std::min(rows * cols, int(m_views.size()));
        for (int i = 0; i < page; ++i)
            m_views.at(i)->setGeometry((i % cols) * cellWidth, (i / cols) * cellHeight, cellWidth, cellHeight);
    }
    placeScrollbar();
}

// ---------------------------------------------------------------------------------------------
// Series and paging

bool SeriesViewContainer::initSlicer(DBSlicer* slicer, int start)
{
    if (!slicer) {
        write(LogManager::Error, QStringLiteral("SeriesViewContainer::initSlicer failed: slicer is null"));
        return false;
    }
    // The stack and start are stored before ensurePageViews, which binds new sub-views to
    // m_slicer. start is taken as given, not clamped as in setShowSlicerNum; a sub-view whose
    // slice falls outside the stack is cleared. The loop covers hidden sub-views as well, so none
    // keeps pointing at the previous stack.
    m_slicer = slicer;
    m_currentSlicerNum = start;
    ensurePageViews(true);
    const int count = slicer->GetSlicerNum();
    for (int i = 0; i < m_views.size(); ++i) {
        const int g = start + i;
        if (g >= 0 && g < count)
            m_views.at(i)->InitSlicer(slicer, g);
        else
            m_views.at(i)->ClearDataReferences();
    }
    if (!m_views.isEmpty()) {
        if (DBDataset* first = m_views.first()->GetCurrentDataset())
            first->selected = true;
        m_activeView = m_views.first();
    }
    // Runs before updateViews, whose last step puts annotations on the sub-views; those of images
    // no longer in the stack must be gone by then.
    dropAnnotationsOutsideSlicer();
    updateViews(true);
    if (!m_views.isEmpty()) {
        // Read back after updateViews(true), because binding the stack again may have changed the
        // first sub-view's zoom and offset.
        m_zoom = m_views.first()->GetZoom();
        m_offset = m_views.first()->GetOffset();
    }
    return true;
}

bool SeriesViewContainer::setShowSlicerNum(int n)
{
    if (!m_slicer)
        return false;
    // With 10 slices on a 2 x 2 page, 8 becomes 6 and -3 becomes 0. The signals below go out even
    // when the clamped value equals the old one, so callers wanting silence must compare first, as
    // wheelEvent does.
    m_currentSlicerNum = std::min(maxPageStart(), std::max(n, 0));
    updateViews(false);
    {
        // updateViews sets the bar only in the grid layout, so this keeps it in step while a
        // sub-view is maximised. The blocker stops the new value from calling this method again.
        const QSignalBlocker blocker(m_scrollbar);
        m_scrollbar->setValue(m_currentSlicerNum);
    }
    Q_EMIT pageChanged(m_currentSlicerNum);
    Q_EMIT sliceChanged(m_currentSlicerNum, m_slicer->GetSlicerNum());
    return true;
}

int SeriesViewContainer::getTotalSlices() const
{
    return m_slicer ? m_slicer->GetSlicerNum() : 0;
}

// Finished annotations stay in the list, so they can appear again if initSlicer later brings a
// stack with their images. m_currentSlicerNum is kept too, and moving the bar has no effect while
// m_slicer is null.
void SeriesViewContainer::clearDataReferences()
{
    for (SlicerView* view : std::as_const(m_views))
        view->ClearDataReferences();
    m_slicer = nullptr;
    m_activeView = nullptr;
    updateAnnotationsForCurrentSlice();
}

void SeriesViewContainer::onScrollbarValueChanged(int value)
{
    setShowSlicerNum(value);
}

void SeriesViewContainer::wheelEvent(QWheelEvent* event)
{
    if (!m_slicer)
        return;
    const int delta = event->angleDelta().y();
    // A turn the other way starts afresh.
    if ((delta > 0 && m_wheelRemainder < 0) || (delta < 0 && m_wheelRemainder > 0))
        m_wheelRemainder = 0;
    const int total = m_wheelRemainder + delta;
    // Three deltas of 50 add up to 50, 100 and 150; the third gives one step and leaves 30.
    // Division truncates toward zero, so -150 gives -1 step and leaves -30, and the remainder
    // keeps the direction of the turn.
    const int steps = total / kWheelNotch;
    m_wheelRemainder = total - steps * kWheelNotch;
    if (steps == 0) {
        event->ignore();
        return;
    }
    // A positive delta lowers the slice number. At either end the clamped target equals the
    // current slice, so no redraw and no pageChanged follow, yet the event is still accepted.
    int target = m_currentSlicerNum - steps;
    target = target < 0 ? 0 : std::min(target, maxPageStart());
    if (target != m_currentSlicerNum)
        setShowSlicerNum(target);
    event->accept();
}

// Sub-views and container share one m_wheelRemainder, so small deltas add up even when the pointer
// moves from one sub-view to another.
void SeriesViewContainer::onSubViewWheel(QWheelEvent* event)
{
    wheelEvent(event);
    // A delta below a notch is kept here; the event must not climb on to this container as
    // its parent and be counted twice.
    if (m_slicer)
        event->accept();
}

// ---------------------------------------------------------------------------------------------
// Sub-view reports and activation

void SeriesViewContainer::onSubViewMouseMoved(int x, int y, QString pixelValue)
{
    Q_EMIT mouseMoved(x, y, pixelValue);
}

// This slot and the two below only record the new value and pass it on. They do not push it to the
// other sub-views.
void SeriesViewContainer::onSubViewWindowChanged(int width, int center)
{
    m_windowWidth = width;
    m_windowCenter = center;
    Q_EMIT windowChanged(width, center);
}

void SeriesViewContainer::onSubViewZoomChanged(double zoom)
{
    m_zoom = zoom;
    Q_EMIT zoomChanged(zoom);
}

void SeriesViewContainer::onSubViewOffsetChanged(int offsetX, int offsetY)
{
    m_offset = QPoint(offsetX, offsetY);
    Q_EMIT offsetChanged(offsetX, offsetY);
}

void SeriesViewContainer::onDeleteUninitializedTools() {}

// Matches by address across the whole stack, so images that are not shown lose their mark too. A
// null image clears every mark.
void SeriesViewContainer::markSelected(const DBDataset* image)
{
    if (!m_slicer)
        return;
    for (int i = 0; i < m_slicer->GetSlicerNum(); ++i) {
        if (DBDataset* each = m_slicer->GetSlicer(i))
            each->selected = image && each == image;
    }
}

void SeriesViewContainer::onSubViewWindowActived()
{
    auto* view = qobject_cast<SlicerView*>(sender());
    if (!view)
        return;
    // The marks are changed before the sub-views are asked to repaint. m_activeView is set before
    // either signal goes out, so a listener calling getActiveView gets the new one.
    markSelected(view->GetCurrentDataset());
    for (SlicerView* each : std::as_const(m_views))
        each->update();
    m_activeView = view;
    // containerActivated is sent only when the container was inactive, while activeSubViewChanged
    // follows every activation of a sub-view, even the same one again.
    if (!m_active) {
        m_active = true;
        update();
        Q_EMIT containerActivated(this);
    }
    Q_EMIT activeSubViewChanged();
}

void SeriesViewContainer::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    if (!m_active) {
        m_active = true;
        update();
        Q_EMIT containerActivated(this);
    }
}

// Returning early on an unchanged state keeps a listener that calls setActive from within
// containerActivated from causing endless signals. Deactivation only repaints and sends nothing.
void SeriesViewContainer::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    update();
    if (active)
        Q_EMIT containerActivated(this);
}

// ---------------------------------------------------------------------------------------------
// Display state

void SeriesViewContainer::setColorLUT(ColorLUT::LUTType type, bool force)
{
    if (type == m_colorLUT && !force)
        return;
    m_colorLUT = type;
    for (SlicerView* view : std::as_const(m_views)) {
        // With force, each sub-view passes through Grayscale first, so one that already has this
        // type still gets a change of value, unless the type is Grayscale itself. setFilterKernel
        // does the same with NONE.
        if (force)
            view->SetColorLUT(ColorLUT::Grayscale);
        view->SetColorLUT(type);
    }
    // getTotalSlices is 0 without a stack, which is what keeps m_slicer from being used while
    // null. The choice is stored on every image present, not just on those shown.
    for (int i = 0; i < getTotalSlices(); ++i) {
        if (DBDataset* image = m_slicer->GetSlicer(i)) {
            image->lutType = int(type);
            image->hasLutType = true;
        }
    }
    Q_EMIT colorLUTChanged(type);
}

void SeriesViewContainer::setFilterKernel(ImageFilterKernel::FilterType type, bool force)
{
    if (type == m_filterType && !force)
        return;
    m_filterType = type;
    for (SlicerView* view : std::as_const(m_views)) {
        if (force)
            view->SetFilterKernel(ImageFilterKernel::FilterType::NONE);
        view->SetFilterKernel(type);
    }
    for (int i = 0; i < getTotalSlices(); ++i) {
        if (DBDataset* image = m_slicer->GetSlicer(i)) {
            image->filterType = int(type);
            image->hasFilterType = true;
        }
    }
    Q_EMIT filterKernelChanged(type);
}

void SeriesViewContainer::setInversion(bool inversion)
{
    m_inversion = inversion;
    for (SlicerView* view : std::as_const(m_views)) {
        view->SetInversion(inversion);
        view->UpdataImage();
    }
}

void SeriesViewContainer::setOffset(int x, int y)
{
    m_offset = QPoint(x, y);
    for (SlicerView* view : std::as_const(m_views)) {
        // Signals of the sub-view are held back while it is set; otherwise a report from each one
        // would come back through onSubViewOffsetChanged and be sent on again. Listeners get a
        // single offsetChanged after the loop.
        const QSignalBlocker blocker(view);
        QPoint offset(x, y);
        view->SetOffset(offset);
        view->update();
    }
    Q_EMIT offsetChanged(x, y);
    // Sent only for an offset set through this method; a change reported by a sub-view is passed
    // on as offsetChanged alone.
    Q_EMIT panChanged(x, y);
}

void SeriesViewContainer::setZoom(double zoom)
{
    m_zoom = zoom;
    for (SlicerView* view : std::as_const(m_views)) {
        const QSignalBlocker blocker(view);
        view->SetZoom(zoom);
        view->update();
    }
    Q_EMIT zoomChanged(zoom);
}

void SeriesViewContainer::setWindowWidthCenter(int width, int center)
{
    m_windowWidth = width;
    m_windowCenter = center;
    for (SlicerView* view : std::as_const(m_views)) {
        view->ViewWiCcChanged(width, center);
        view->UpdataImage();
    }
    Q_EMIT windowChanged(width, center);
    // As with panChanged, this marks a window set through the container. Changes reported by a
    // sub-view send only windowChanged.
    Q_EMIT windowLevelChanged(width, center);
}

void SeriesViewContainer::flipLR()
{
    // The container's flag is toggled and then copied to each sub-view, rather than toggling each
    // one, so all agree afterwards even if one had differed. flipTL works the same way.
    m_flippedLR = !m_flippedLR;
    for (SlicerView* view : std::as_const(m_views)) {
        view->m_MirrorHorizontal = m_flippedLR;
        view->UpdataImage();
    }
}

void SeriesViewContainer::flipTL()
{
    m_flippedTL = !m_flippedTL;
    for (SlicerView* view : std::as_const(m_views)) {
        view->m_MirrorVertical = m_flippedTL;
        view->UpdataImage();
    }
}

void SeriesViewContainer::setShowTitle(bool show)
{
    m_showTitle = show;
    for (SlicerView* view : std::as_const(m_views)) {
        view->SetShowTitle(show);
        view->update();
    }
}

void SeriesViewContainer::setInteractionType(WindowInteractionType type)
{
    // Stored as well as pushed, because createSubView gives this mode to sub-views made later for
    // a larger grid.
    m_interactionType = type;
    for (SlicerView* view : std::as_const(m_views))
        view->SetInteractionType(type);
}

void SeriesViewContainer::setSortMode(ImageSortMode mode)
{
    if (mode == m_sortMode)
        return;
    // Records and announces the mode only; the order of the stack is not changed here.
    m_sortMode = mode;
    Q_EMIT sortModeChanged(mode);
}

void SeriesViewContainer::resetView()
{
    for (SlicerView* view : std::as_const(m_views)) {
        view->ResetView();
        view->update();
    }
}

void SeriesViewContainer::resetAllViewsToOptimal()
{
    // The blockers live until the method returns, so nothing the sub-views emit during updateViews
    // is passed on by this container.
    std::vector<std::unique_ptr<QSignalBlocker>> blockers;
    for (SlicerView* view : std::as_const(m_views))
        blockers.push_back(std::make_unique<QSignalBlocker>(view));
    updateViews(true);
}

void SeriesViewContainer::resetContainerState()
{
    write(LogManager::Info, QStringLiteral("[SeriesViewContainer] 重置容器状态: seriesId=%1").arg(m_seriesId));
    // The state is written directly instead of through the setters, so the reset itself sends no
    // colorLUTChanged, filterKernelChanged or sortModeChanged. The stack, the page start, the
    // window values and the title setting are kept.
    clearAnnotations();
    m_flippedLR = false;
    m_flippedTL = false;
    m_inversion = false;
    m_filterType = ImageFilterKernel::FilterType::NONE;
    m_colorLUT = ColorLUT::Grayscale;
    for (SlicerView* view : std::as_const(m_views)) {
        view->m_MirrorHorizontal = false;
        view->m_MirrorVertical = false;
        view->SetInversion(false);
        view->SetFilterKernel(ImageFilterKernel::FilterType::NONE);
        view->SetColorLUT(ColorLUT::Grayscale);
    }
    m_syncZoomAndCenter = true;
    // Besides the grid, this leaves a maximised sub-view and binds the shown ones again through
    // updateViews(true).
    setViewLayout(2, 2);
    m_sortMode = SortAuto;
    m_interactionType = WindowInteraction_Page;
    for (SlicerView* view : std::as_const(m_views))
        view->SetInteractionType(WindowInteraction_Page);
    write(LogManager::Info,
          QStringLiteral("[SeriesViewContainer] 容器状态已重置: 翻转/反色/滤波/颜色映射/标注/联动/布局"));
}

// ---------------------------------------------------------------------------------------------
// Queries

SlicerView* SeriesViewContainer::getActiveView() const
{
    return m_activeView;
}

QSize SeriesViewContainer::getImageResolution()
{
    const DBDataset* image = m_slicer ? m_slicer->GetSlicer(m_currentSlicerNum) : nullptr;
    return image ? QSize(image->dimx(), image->dimy()) : QSize(0, 0);
}

bool SeriesViewContainer::hasConsistentResolution() const
{
    if (!m_slicer || m_slicer->GetSlicerNum() == 0)
        return false;
    const DBDataset* first = m_slicer->GetSlicer(0);
    if (!first)
        return false;
    const int columns = first->dimx();
    const int rows = first->dimy();
    // Slices without an image are passed over, and a stack of one image counts as consistent.
    for (int i = 1; i < m_slicer->GetSlicerNum(); ++i) {
        const DBDataset* image = m_slicer->GetSlicer(i);
        if (image && (image->dimx() != columns || image->dimy() != rows))
            return false;
    }
    return true;
}

QPoint SeriesViewContainer::getOffset()
{
    // The first sub-view speaks for the page; m_offset is only the fallback when there are no
    // sub-views. getZoom follows the same rule.
    return m_views.isEmpty() ? m_offset : m_views.first()->GetOffset();
}

double SeriesViewContainer::getZoom() const
{
    return m_views.isEmpty() ? m_zoom : m_views.first()->GetZoom();
}

void SeriesViewContainer::getWindowWidthCenter(int& width, int& center) const
{
    // Unlike zoom and offset, these come from the members, which hold the last values set here or
    // reported by a sub-view.
    width = m_windowWidth;
    center = m_windowCenter;
}

QList<SlicerView*> SeriesViewContainer::getVisibleViews()
{
    QList<SlicerView*> visible;
    const int page = std::min(getPageSize(), int(m_views.size()));
    for (int i = 0; i < page; ++i) {
        // isVisible also requires every parent to be shown, so the list is empty while the
        // container is hidden. While a sub-view is maximised, the others are hidden and drop out.
        if (m_views.at(i) && m_views.at(i)->isVisible())
            visible.append(m_views.at(i));
    }
    return visible;
}

// ---------------------------------------------------------------------------------------------
// Drag and drop, painting

void SeriesViewContainer::dragEnterEvent(QDragEnterEvent* event)
{
    // Leaving the event unaccepted makes Qt refuse the drag, so no drop follows and the highlight
    // stays off.
    if (!event->mimeData() || !event->mimeData()->hasFormat(seriesMimeType()))
        return;
    event->acceptProposedAction();
    m_dragHighlight = true;
    Q_EMIT dragEnterReceived();
    update();
}

void SeriesViewContainer::dragLeaveEvent(QDragLeaveEvent* event)
{
    Q_UNUSED(event);
    m_dragHighlight = false;
    Q_EMIT dragLeaveReceived();
    update();
}

void SeriesViewContainer::dropEvent(QDropEvent* event)
{
    // Cleared before the data is checked, because Qt sends no leave event after a drop and a
    // rejected one would otherwise leave the highlight on.
    m_dragHighlight = false;
    update();
    const QMimeData* data = event->mimeData();
    if (!data || !data->hasFormat(seriesMimeType())) {
        event->ignore();
        return;
    }
    const QString seriesId = QString::fromUtf8(data->data(seriesMimeType()));
    // An empty id sends no signal, though the drop is still accepted. Loading the series is left
    // to whoever receives seriesDropped.
    if (!seriesId.isEmpty()) {
        Q_EMIT seriesDropped(seriesId);
        write(LogManager::Info, QStringLiteral("[SeriesViewContainer] 序列拖放: %1").arg(seriesId));
    }
    event->acceptProposedAction();
}

void SeriesViewContainer::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (!m_active && !m_dragHighlight)
        return;
    QPainter painter(this);
    const QRect area = rect();
    if (m_active) {
        QLinearGradient gradient(0, 0, 0, area.height());
        // The tint is strongest at the top and bottom edges and fades to half over a tenth of the
        // height, which is 50 pixels at height 500.
        gradient.setColorAt(0.0, QColor(0, 150, 255, 70));
        gradient.setColorAt(0.1, QColor(0, 150, 255, 35));
        gradient.setColorAt(0.9, QColor(0, 150, 255, 35));
        gradient.setColorAt(1.0, QColor(0, 150, 255, 70));
        painter.fillRect(area, gradient);
        paintFrame(painter, area, QColor(0, 150, 255, 255));
    }
    // Drawn after the active tint and partly transparent, so the active colour shows through the
    // fill, while the opaque orange lines cover the blue ones at the same place.
    if (m_dragHighlight) {
        painter.fillRect(area, QColor(255, 165, 0, 60));
        paintFrame(painter, area, QColor(255, 165, 0, 255));
    }
}
