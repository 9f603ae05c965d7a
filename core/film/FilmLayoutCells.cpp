// FilmLayoutManager: the cell views, their place on the film, the scroll bar and the wheel, and
// the window, zoom, pan, inversion, mirroring and overlay settings of the cells.
#include "FilmLayoutManager.h"

#include "FilmAnnotation.h"
#include "FilmMenuManager.h"
#include "LayoutTemplate.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"
#include "foundation/GlobalConfig.h"
#include "view2d/ImageDrawObj.h"
#include "view2d/SlicerView.h"

#include <QDebug>
#include <QMutexLocker>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>

// Builds a cell view with its own menu and wires both to the manager. The menu enters filmMenus
// here, but the view is not yet in slicerViews: the caller has to append it next, or the shared
// index that senderCell relies on breaks.
SlicerView* FilmLayoutManager::createSlicerView()
{
    auto* view = new SlicerView(this);
    view->setObjectName(QStringLiteral("filmSlicerView"));
    auto* menu = new FilmMenuManager(view);
    view->SetCustomMenuManager(menu);
    filmMenus.append(menu);

    connect(menu, &FilmMenuManager::deleteCurrentImage, this, &FilmLayoutManager::onFilmDeleteCurrentImage);
    connect(menu, &FilmMenuManager::moveToFirst, this, &FilmLayoutManager::onFilmMoveToFirst);
    connect(menu, &FilmMenuManager::moveToLast, this, &FilmLayoutManager::onFilmMoveToLast);
    connect(menu, &FilmMenuManager::cutCurrentImage, this, &FilmLayoutManager::onFilmCutCurrentImage);
    connect(menu, &FilmMenuManager::pasteBeforeCurrent, this, &FilmLayoutManager::onFilmPasteBeforeCurrent);
    connect(menu, &FilmMenuManager::pasteAfterCurrent, this, &FilmLayoutManager::onFilmPasteAfterCurrent);
    connect(menu, &FilmMenuManager::resetCurrentView, this, &FilmLayoutManager::onFilmResetCurrentView);
    connect(menu, &FilmMenuManager::applyWindowToAll, this, &FilmLayoutManager::onFilmApplyWindowToAll);
    connect(menu, &FilmMenuManager::batchDeleteSelected, this, &FilmLayoutManager::onFilmBatchDeleteSelected);
    connect(menu, &FilmMenuManager::cancelSelection, this, &FilmLayoutManager::clearViewSelection);
    connect(menu, &FilmMenuManager::clearCurrentPage, this, &FilmLayoutManager::onClearCurrentPageRequested);
    connect(menu, &FilmMenuManager::clearAllImages, this, &FilmLayoutManager::onClearAllImagesRequested);
    // The annotation entry: the cell's image alone is marked and its view becomes active.
    connect(menu, &FilmMenuManager::toggleAnnotationVisible, this, [this, view](DBDataset* dataset) {
        // Rewrites the mark on all images of the film, those on other pages too, so that only this
        // one stays selected. A null dataset leaves the marks as they are.
        if (dataset && filmSlicer)
            for (int i = 0; i < filmSlicer->GetSlicerNum(); ++i)
                if (DBDataset* image = filmSlicer->GetSlicer(i))
                    image->selected = image == dataset;
        activeView = view;
        Q_EMIT viewActivated(view);
        // The repaint waits for the event loop, after the menu's signal has been handled. With the
        // manager as context object, the call is dropped if the manager is destroyed first.
        QTimer::singleShot(0, this, [this] {
            for (SlicerView* v : std::as_const(slicerViews))
                v->update();
        });
    });

    connect(view, &CVisualObject::EmitWindowActived, this, &FilmLayoutManager::onViewActivated);
    connect(view, &SlicerView::EmitWindowWiCcChanged, this, &FilmLayoutManager::onWindowLevelChanged);
    connect(view, &SlicerView::EmitWindowOffsetChanged, this, &FilmLayoutManager::onOffsetChanged);
    connect(view, &SlicerView::EmitWindowZoomChanged, this, &FilmLayoutManager::onZoomChanged);
    connect(view, &SlicerView::EmitwheelEvent, this, &FilmLayoutManager::onWheelEvent);
    connect(view, &CVisualObject::EmitLeftmouseDoubleClicked, this, &FilmLayoutManager::onViewDoubleClicked);

    // Settings made earlier for the whole film are applied here, so a view created later looks
    // like the existing ones.
    view->SetShowTitle(defaultShowTitle);
    view->SetInversion(viewInversion);
    view->SetUseAnnotationFixedSize(useAnnotationFixedSize);
    view->SetAnnotationFixedSize(annotationFontSize);
    return view;
}

// Only adds views; a smaller count leaves the surplus in place, and applyLayout hides those
// without a cell.
void FilmLayoutManager::ensureSlicerViewCount(int count)
{
    while (slicerViews.size() < count) {
        SlicerView* view = createSlicerView();
        const int k = int(slicerViews.size());
        slicerViews.append(view);
        view->installEventFilter(this);
        // A new view starts on the image with its own index; updateViews later binds it to the
        // image its cell should show.
        if (filmSlicer && k < filmSlicer->GetSlicerNum()) {
            view->InitSlicer(filmSlicer, k);
            // Later views take mirroring, pan, zoom and window from view 0, so a larger layout
            // continues with the look already set.
            if (k > 0) {
                SlicerView* first = slicerViews[0];
                view->m_MirrorHorizontal = first->m_MirrorHorizontal;
                view->m_MirrorVertical = first->m_MirrorVertical;
                QPoint offset = first->GetOffset();
                view->SetOffset(offset);
                view->SetZoom(first->GetZoom());
                view->SetDefaultWidthCenter(first->GetWindowWidth(), first->GetWindowCenter());
                view->UpdataImageWwCc();
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Geometry

void FilmLayoutManager::computeFilmArea(double width, double height)
{
    // The scroll bar's column is taken off first, so the film does not reach under it.
    const double aw = width - scrollBarWidth;
    const double ah = height;
    double fw = 14.0, fh = 17.0;
    FilmSizeHelper::getDimensions(filmSize, filmHorizontal, fw, fh);
    // Compares how many pixels one film unit gets in each direction; the smaller figure limits the
    // size. For a 14x17 film in 1400x850 this is 100 against 50, so the height fills up, the width
    // is 850 / 17 * 14 = 700 and filmX is 350. In 700x1000 it is 50 against about 59: 700x850 with
    // filmY 75.
    if (aw / fw > ah / fh) {
        filmHeight = int(ah);
        filmWidth = int(ah / fh * fw);
        filmX = (int(aw) - filmWidth) / 2;
        filmY = 0;
    } else {
        filmWidth = int(aw);
        filmHeight = int(aw / fw * fh);
        filmX = 0;
        filmY = (int(ah) - filmHeight) / 2;
    }
}

// Hides all views first and shows only those with a cell, so views left over from a larger layout
// disappear. The geometry follows from the widget's size, the film size and cellRects, so a change
// of any of them needs another call.
void FilmLayoutManager::applyLayout()
{
    for (SlicerView* view : std::as_const(slicerViews))
        view->hide();
    const int w = width();
    const int h = height();
    if (scrollBar) {
        scrollBar->move(w - scrollBarWidth, 0);
        scrollBar->resize(scrollBarWidth, h);
        scrollBar->show();
        scrollBar->raise();
    }
    computeFilmArea(w, h);
    for (int k = 0; k < cellViewIndices.size() && k < cellRects.size(); ++k) {
        const int e = cellViewIndices[k];
        SlicerView* view = e >= 0 && e < slicerViews.size() ? slicerViews[e] : nullptr;
        if (!view)
            continue;
        const QRectF& r = cellRects[k];
        // Cell rectangles are fractions of the film. Positions are rounded and sizes cut off, so a
        // cell does not run over its neighbour: a film 700 wide in thirds starts its cells at 0,
        // 233 and 467, each 233 wide.
        view->move(int(filmWidth * r.x() + 0.5) + filmX, int(filmHeight * r.y() + 0.5) + filmY);
        view->resize(int(filmWidth * r.width()), int(filmHeight * r.height()));
        view->show();
    }
}

void FilmLayoutManager::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    applyLayout();
}

void FilmLayoutManager::setFilmSize(FilmSize size, bool horizontal)
{
    filmSize = size;
    filmHorizontal = horizontal;
    applyLayout();
}

// ---------------------------------------------------------------------------------------------
// Showing the sequence

QList<SlicerView*> FilmLayoutManager::displayedViews() const
{
    // In cell order, but cells with an invalid view index are skipped, so a position in this list
    // need not be the cell position.
    QList<SlicerView*> views;
    for (int e : cellViewIndices)
        if (e >= 0 && e < slicerViews.size() && slicerViews[e])
            views.append(slicerViews[e]);
    return views;
}

int FilmLayoutManager::cellPositionOfView(const SlicerView* view) const
{
    // Goes from view to view index to cell. The result is -1 both for an unknown view and for one
    // that is not on the page.
    const int e = int(slicerViews.indexOf(const_cast<SlicerView*>(view)));
    return e < 0 ? -1 : int(cellViewIndices.indexOf(e));
}

SlicerView* FilmLayoutManager::getView(int index)
{
    // The index is the order of creation, not the place on the page.
    return index >= 0 && index < slicerViews.size() ? slicerViews[index] : nullptr;
}

SlicerView* FilmLayoutManager::getActiveView() const
{
    return activeView;
}

FilmMenuManager* FilmLayoutManager::getFilmMenu(int index)
{
    return index >= 0 && index < filmMenus.size() ? filmMenus[index] : nullptr;
}

// Binds cell k to image start + k. With 14 images, start 12 and four cells, the first two show
// images 12 and 13 and the others are emptied.
void FilmLayoutManager::updateViews(int start)
{
    if (!filmSlicer)
        return;
    const int n = filmSlicer->GetSlicerNum();
    for (int k = 0; k < cellViewIndices.size(); ++k) {
        const int e = cellViewIndices[k];
        SlicerView* view = e >= 0 && e < slicerViews.size() ? slicerViews[e] : nullptr;
        if (!view)
            continue;
        view->show();
        if (start + k < n) {
            // The costlier binding to the list happens only when the view holds another one;
            // otherwise switching the image number is enough.
            if (view->GetSlicer() != filmSlicer)
                view->InitSlicer(filmSlicer, start + k);
            view->SetShowSlicerNum(start + k, false);
        } else if (view->GetCurrentDataset()) {
            view->SetImage(nullptr, true, true);
        }
        // Paints at once instead of queueing an update; updateActiveViewAfterScroll depends on
        // this and asks for no second paint.
        view->repaint();
    }
}

void FilmLayoutManager::refreshCurrentViews()
{
    // The displayed cells are shown already (applyLayout); binding them again is the same pass.
    updateViews(getCurrentStartIndex());
}

void FilmLayoutManager::resetAllViews()
{
    if (!filmSlicer)
        return;
    const int n = filmSlicer->GetSlicerNum();
    // Covers images on other pages too, so they appear reset when scrolled to. The centre becomes
    // the middle of the image, 256 for a dimension of 512; the window settings are not changed.
    for (int i = 0; i < n; ++i) {
        if (DBDataset* image = filmSlicer->GetSlicer(i)) {
            image->zoom = -1.0;
            image->fitScale = -1.0;
            image->centerX = image->dimx() * 0.5;
            image->centerY = image->dimy() * 0.5;
        }
    }
    const int start = getCurrentStartIndex();
    // Stops at the last image, so empty cells are not touched.
    for (int k = 0; k < cellViewIndices.size() && start + k < n; ++k) {
        const int e = cellViewIndices[k];
        SlicerView* view = e >= 0 && e < slicerViews.size() ? slicerViews[e] : nullptr;
        if (!view)
            continue;
        if (view->GetSlicer() != filmSlicer)
            view->InitSlicer(filmSlicer, start + k);
        view->SetShowSlicerNum(start + k, false);
        view->repaint();
    }
}

// ---------------------------------------------------------------------------------------------
// Scrolling

void FilmLayoutManager::updateScrollBar()
{
    if (!scrollBar)
        return;
    // Narrowing the range can change the value, and the resulting signal would switch pages in the
    // middle of a change. Callers therefore refresh the cells themselves, as the delete slots do.
    const QSignalBlocker blocker(scrollBar);
    const int n = getTotalImageCount();
    if (filmSlicer && n > 0 && !pages.isEmpty()) {
        // The furthest position is the start of the last page, not the last image: pages starting
        // at 0, 12 and 24 give 24. The clamp covers pages that are longer than a shortened list,
        // and n > 0 keeps its bounds in order.
        const int maximum = std::clamp(pages.last().startImageIndex, 0, n - 1);
        scrollBar->setMinimum(0);
        scrollBar->setMaximum(maximum);
        scrollBar->setSingleStep(1);
        scrollBar->setPageStep(1);
    } else if (filmSlicer && n > 0) {
        scrollBar->setRange(0, 0);
    } else {
        scrollBar->setRange(0, 0);
        scrollBar->setValue(0);
    }
}

void FilmLayoutManager::refreshScrollBarRange()
{
    updateScrollBar();
}

// A value on another page switches the page; a value on the current page becomes the first image
// shown, without a page change.
void FilmLayoutManager::onScrollBarValueChanged(int value)
{
    if (!filmSlicer)
        return;
    int page = -1;
    // A page includes its start and excludes its end: with pages 0 to 12 and 12 to 24, the value
    // 12 belongs to the second.
    for (int p = 0; p < pages.size(); ++p)
        if (pages[p].startImageIndex <= value && value < pages[p].endImageIndex) {
            page = p;
            break;
        }
    // A value that fits no page falls back to the last one.
    if (page < 0 && !pages.isEmpty())
        page = int(pages.size()) - 1;
    if (page >= 0 && page != currentPageIndex) {
        // Returns early, so startIndexChanged below is emitted only for movement within a page.
        setCurrentPageIndex(page);
        updateActiveViewAfterScroll();
        return;
    }
    updateViews(value);
    const int n = filmSlicer->GetSlicerNum();
    for (int k = 0; k < cellViewIndices.size(); ++k) {
        const int e = cellViewIndices[k];
        // Menus are looked up by view index, while the position passed is that of the image,
        // counted from 0.
        if (e >= 0 && e < filmMenus.size() && filmMenus[e])
            filmMenus[e]->setPositionInfo(value + k, n);
    }
    updateActiveViewAfterScroll();
    Q_EMIT startIndexChanged(value);
}

// Makes the first displayed view with a selected image the active one. Without such a view the
// former active view stays, and the signal is sent in either case.
void FilmLayoutManager::updateActiveViewAfterScroll()
{
    for (SlicerView* view : displayedViews()) {
        if (view->GetCurrentDataset() && view->GetCurrentDataset()->selected) {
            activeView = view;
            break;
        }
    }
    // Every scroll reaches here right after the displayed cells were repainted (hidden ones do
    // not paint): asking them to paint again would draw each page twice.
    Q_EMIT viewActivated(activeView);
}

void FilmLayoutManager::onWheelEvent(QWheelEvent* event)
{
    // Held until the function returns, so slots called directly from setValue run with the mutex
    // locked.
    QMutexLocker lock(&dataMutex);
    if (!filmSlicer || !scrollBar || !event)
        return;
    // Qt reports 120 for one notch of an ordinary wheel; a smaller delta gives 0 steps and moves
    // nothing.
    const int steps = event->angleDelta().y() / 120;
    const int cells = int(cellViewIndices.size());
    // One notch moves by as many images as there are cells. Turning away from the user is positive
    // and goes back: with 12 cells, value 24 becomes 12. The scroll bar keeps the result within
    // its range.
    if (steps != 0 && cells > 0)
        scrollBar->setValue(scrollBar->value() - steps * cells);
}

// ---------------------------------------------------------------------------------------------
// Window, zoom and pan

void FilmLayoutManager::setAllViewsWindow(double ww, double wc)
{
    // Fractions are cut off, so a width of 399.6 is passed as 399.
    for (SlicerView* view : displayedViews())
        view->ViewWiCcChanged(int(ww), int(wc));
}

void FilmLayoutManager::syncWindowLevel(double ww, double wc)
{
    setAllViewsWindow(ww, wc);
}

void FilmLayoutManager::syncZoom(double zoom)
{
    // Views without a cell on the page are not included.
    for (SlicerView* view : displayedViews()) {
        view->SetZoom(zoom);
        view->UpdataImage();
    }
}

void FilmLayoutManager::syncOffset(QPoint offset)
{
    for (SlicerView* view : displayedViews()) {
        view->SetOffset(offset);
        view->UpdataImage();
    }
}

void FilmLayoutManager::setCurrentViewWindow(double ww, double wc)
{
    // Without an active view the request is dropped.
    if (activeView)
        activeView->ViewWiCcChanged(int(ww), int(wc));
}

void FilmLayoutManager::onWindowLevelChanged(int ww, int wc)
{
    // Reports a window changed in one cell to listeners outside; the other cells are not adjusted
    // here.
    Q_EMIT windowLevelChanged(double(ww), double(wc));
}

void FilmLayoutManager::onOffsetChanged(int, int) {}

void FilmLayoutManager::onZoomChanged(double) {}

// ---------------------------------------------------------------------------------------------
// Display settings

void FilmLayoutManager::setShowTitle(bool show)
{
    // Acts on the first displayed view whose image is selected. If none is, the first view's image
    // is marked as selected, so that getActiveViewShowTitle answers for the same image afterwards.
    // An empty first view ends the call without a change.
    SlicerView* target = nullptr;
    const QList<SlicerView*> views = displayedViews();
    for (SlicerView* view : views)
        if (view->GetCurrentDataset() && view->GetCurrentDataset()->selected) {
            target = view;
            break;
        }
    if (!target && !views.isEmpty() && views.first()->GetCurrentDataset()) {
        target = views.first();
        target->GetCurrentDataset()->selected = true;
    }
    if (!target)
        return;
    target->SetShowTitle(show);
    DBDataset* image = target->GetCurrentDataset();
    // The setting goes to the image as well as the view, since getActiveViewShowTitle prefers the
    // image's own configuration. The image cannot be null here: both ways of choosing the target
    // tested it.
    storeImageAnnotation(*image, [show](AnnotationConfig& config) { config.visible = show; });
    target->update();
}

// Looks for the first selected image on the page, then falls back to the first cell. For either,
// the image's stored configuration wins over the view's flag; a page without an image in the first
// cell reports true.
bool FilmLayoutManager::getActiveViewShowTitle() const
{
    const QList<SlicerView*> views = displayedViews();
    for (SlicerView* view : views) {
        DBDataset* image = view->GetCurrentDataset();
        if (image && image->selected) {
            const bool result = image->hasAnnotationConfig ? image->annotationConfig.visible : view->IsShowTitle();
            if (image->hasAnnotationConfig)
                qDebug() << "[FilmLayoutManager] getActiveViewShowTitle - dataset:" << image
                         << "HasSettings=true, visible=" << result;
            else
                qDebug() << "[FilmLayoutManager] getActiveViewShowTitle - dataset:" << image
                         << "HasSettings=false, view->IsShowTitle=" << result;
            return result;
        }
    }
    // value() returns null for an index out of range, so a bad cell entry ends in the default
    // below.
    SlicerView* first = cellViewIndices.isEmpty() ? nullptr : slicerViews.value(cellViewIndices[0], nullptr);
    DBDataset* image = first ? first->GetCurrentDataset() : nullptr;
    if (!image)
        return true;
    return image->hasAnnotationConfig ? image->annotationConfig.visible : first->IsShowTitle();
}

void FilmLayoutManager::setAllViewsInversion(bool inversion)
{
    // Remembered for views that createSlicerView makes later; the loop also reaches the views that
    // are hidden now.
    viewInversion = inversion;
    for (SlicerView* view : std::as_const(slicerViews)) {
        view->SetInversion(inversion);
        view->UpdataImage();
    }
}

void FilmLayoutManager::flipAllViewsLR()
{
    for (SlicerView* view : std::as_const(slicerViews)) {
        // Each view toggles its own flag, so views that were mirrored differently stay different,
        // and a second flip restores them.
        view->m_MirrorHorizontal = !view->m_MirrorHorizontal;
        view->UpdataImage();
    }
}

void FilmLayoutManager::flipAllViewsTB()
{
    for (SlicerView* view : std::as_const(slicerViews)) {
        view->m_MirrorVertical = !view->m_MirrorVertical;
        view->UpdataImage();
    }
}

void FilmLayoutManager::setAnnotationFontSize(int size)
{
    // Kept in three places: here for views created later, in GlobalConfig, and in each existing
    // view.
    annotationFontSize = size;
    GlobalConfig::instance()->setAnnotationFontSize(size);
    for (SlicerView* view : std::as_const(slicerViews)) {
        view->SetAnnotationFixedSize(size);
        view->update();
    }
}

void FilmLayoutManager::setUseAnnotationFixedSize(bool use)
{
    useAnnotationFixedSize = use;
    for (SlicerView* view : std::as_const(slicerViews)) {
        view->SetUseAnnotationFixedSize(use);
        view->update();
    }
}

// Makes the views and the manager forget the image list, without deleting it.
void FilmLayoutManager::clearDataReferences()
{
    {
        // The inner block releases the mutex before the signal, so listeners may take it
        // themselves. The views let go first, then the manager's own pointers are cleared.
        QMutexLocker lock(&dataMutex);
        for (SlicerView* view : std::as_const(slicerViews))
            view->ClearDataReferences();
        filmSlicer = nullptr;
        activeView = nullptr;
    }
    Q_EMIT imageListReleased();
}
