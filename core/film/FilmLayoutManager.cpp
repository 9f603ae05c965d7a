// FilmLayoutManager: construction, the page list and how it is cut, per-page layouts, page
// switching, moving images and pages, clearing, the image list and the print records.
#include "FilmLayoutManager.h"

#include "FilmLog.h"
#include "LayoutTemplate.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"
#include "foundation/GlobalConfig.h"
#include "view2d/ImageDrawObj.h"
#include "view2d/SlicerView.h"

#include <QDebug>
#include <QLabel>
#include <QPalette>
#include <QScrollBar>

#include <algorithm>

namespace {

// Used by getPageLayout for a page out of range. It is the same text as the initial
// currentLayoutFormat in the header, so both start from the 2 by 2 grid.
const QString kDefaultFormat = QStringLiteral("STANDARD\\2,2");

} // namespace

FilmLayoutManager::FilmLayoutManager(QWidget* parent)
    : QWidget(parent)
{
    annotationFontSize = GlobalConfig::instance()->getAnnotationFontSize();
    // A QWidget subclass paints its style sheet background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground);
    // Must match the #filmLayoutManager selector below. The selector keeps the grey on this
    // widget; a bare rule would also reach the child cell views.
    setObjectName(QStringLiteral("filmLayoutManager"));
    setAutoFillBackground(true);
    QPalette grey = palette();
    grey.setBrush(QPalette::All, QPalette::Window, QBrush(QColor(128, 128, 128, 255)));
    setPalette(grey);
    setStyleSheet(QStringLiteral("#filmLayoutManager { background-color: rgb(128, 128, 128); }"));
    setAttribute(Qt::WA_MouseTracking);

    // Created before setLayout at the end of the constructor, which reads the start index from the
    // bar and updates its range.
    scrollBar = new QScrollBar(Qt::Vertical, this);
    scrollBar->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical {    width: 8px;    background: rgba(10,10,10,255);    margin: 0px;    "
        "padding-top: 9px;    padding-bottom: 9px;}QScrollBar::handle:vertical {    width: 8px;    "
        "background: rgba(255,255,255,25%);    border-radius: 4px;    min-height: 20px;}"
        "QScrollBar::handle:vertical:hover {    background: rgba(50,50,50,50%);}"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {    background: rgba(0,0,0,10%);    "
        "border-radius: 4px;}QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {    border: 0px;}"));
    // The bar's value is the start index itself; no other member stores it. Dragging the bar and
    // setCurrentStartIndex both arrive through this connection, while code that has already
    // updated the views blocks the bar's signals.
    connect(scrollBar, &QScrollBar::valueChanged, this, &FilmLayoutManager::onScrollBarValueChanged);

    setLayout(2, 2);
}

FilmLayoutManager::~FilmLayoutManager()
{
    // A widget deleted by hand leaves its Qt parent's child list, so ~QWidget does not delete it a
    // second time.
    delete dragPreviewLabel;
    dragPreviewLabel = nullptr;
    // The views go first: they may still show the clipboard image.
    qDeleteAll(slicerViews);
    slicerViews.clear();
    filmMenus.clear();
    // A cut image nobody pasted belongs to the clipboard, which ends here.
    delete clipboardDataset;
    clipboardDataset = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Pages

int FilmLayoutManager::capacityOf(const QString& format)
{
    // The result is at least 1, and cutPages and movePage rely on it: a page of capacity 0 would
    // make the loop in cutPages run forever.
    const int cells = LayoutTemplateManager::getTemplate(format).totalCells;
    return cells > 0 ? cells : 4;
}

template <typename FormatOf> void FilmLayoutManager::cutPages(FormatOf formatOf)
{
    // The old pages are gone before formatOf is first called, so a caller that wants to keep
    // formats must copy them beforehand.
    pages.clear();
    const int n = getTotalImageCount();
    int sum = 0;
    // Ranges are half-open and leave no gap, and only the last page may be partly filled. With 9
    // images and capacities 4 then 6, page 0 is [0,4) and page 1 is [4,9), since its end of 10 is
    // cut to 9. No images give no pages.
    for (int i = 0; sum < n; ++i) {
        FilmPageConfig page;
        page.pageIndex = i;
        page.layoutFormat = formatOf(i);
        page.startImageIndex = sum;
        sum += capacityOf(page.layoutFormat);
        page.endImageIndex = std::min(sum, n);
        pages.append(page);
    }
}

void FilmLayoutManager::rebuildAllPages()
{
    rebuildAllPagesWithLayouts({});
}

void FilmLayoutManager::rebuildAllPagesWithLayouts(const QMap<int, QString>& layouts)
{
    // An empty film drops its pages, and their formats with them, without pageCountChanged and
    // without touching the scroll bar. Callers that empty the film do both themselves where
    // needed.
    if (getTotalImageCount() == 0) {
        pages.clear();
        return;
    }
    const int oldCount = int(pages.size());
    QMap<int, QString> old;
    for (const FilmPageConfig& page : pages)
        old.insert(page.pageIndex, page.layoutFormat);
    // A format is looked up by page index: first the given layouts, then what the page had before,
    // then currentLayoutFormat for pages that are new. Formats therefore stay with the position,
    // not with the images.
    cutPages([&](int i) { return layouts.value(i, old.value(i, currentLayoutFormat)); });
    updateScrollBar();
    if (pages.size() != oldCount)
        Q_EMIT pageCountChanged(int(pages.size()));
}

void FilmLayoutManager::showTemplateCells(const QString& format)
{
    const LayoutTemplate layout = LayoutTemplateManager::getTemplate(format);
    const QList<LayoutCell> cells = layout.computeCells();
    // A template that states no total falls back to the number of cells it computes.
    const int count = layout.totalCells > 0 ? layout.totalCells : int(cells.size());
    LayoutTemplateManager::boundingGrid(layout, layoutCols, layoutRows);
    ensureSlicerViewCount(count);
    cellViewIndices.clear();
    cellRects.clear();
    // View k serves cell k. This only builds and places the cells; the images come from
    // updateViews, which setCurrentPageIndex calls afterwards.
    for (int k = 0; k < count && k < cells.size(); ++k) {
        cellViewIndices.append(k);
        cellRects.append(cells[k].rect);
    }
    applyLayout();
}

void FilmLayoutManager::setCurrentPageIndex(int pageIndex)
{
    if (pages.isEmpty()) {
        currentPageIndex = 0; // no page of an earlier film is shown when images come again
        return;
    }
    // An index past either end shows the nearest page: with 3 pages, 7 becomes 2 and -1 becomes 0.
    const int p = std::clamp(pageIndex, 0, int(pages.size()) - 1);
    currentPageIndex = p;
    const FilmPageConfig page = pages[p];
    LayoutFormat format;
    int cols = 0, rows = 0;
    QList<int> rowCounts, colCounts;
    // Cells are rebuilt only when the format differs from the displayed one. A format that cannot
    // be parsed leaves both the cells and currentLayoutFormat as they are, and the page is shown
    // in the former cells.
    if (page.layoutFormat != currentLayoutFormat &&
        LayoutTemplateManager::parseFormatString(page.layoutFormat, format, cols, rows, rowCounts, colCounts)) {
        currentLayoutFormat = page.layoutFormat;
        showTemplateCells(page.layoutFormat);
        if (filmSlicer) {
            // The zoom and fit scale stored in this page's images are overwritten before
            // updateViews shows them, because the cells have just changed. Turning to a page of
            // the same format leaves them alone.
            for (int i = page.startImageIndex; i < page.endImageIndex; ++i) {
                if (DBDataset* image = filmSlicer->GetSlicer(i)) {
                    image->zoom = -1.0;
                    image->fitScale = -1.0;
                }
            }
        }
    }
    updateViews(page.startImageIndex);
    if (scrollBar) {
        // The views already show this start index; unblocked, setValue would run
        // onScrollBarValueChanged for the same change.
        const QSignalBlocker blocker(scrollBar);
        scrollBar->setValue(page.startImageIndex);
    }
    Q_EMIT pageIndexChanged(p);
}

void FilmLayoutManager::setLayout(int rows, int cols)
{
    // Each side is held to 1 to 8, so a grid has 1 to 64 cells. Only the displayed grid changes
    // here: neither the page list nor currentLayoutFormat is touched.
    rows = std::clamp(rows, 1, 8);
    cols = std::clamp(cols, 1, 8);
    layoutRows = rows;
    layoutCols = cols;
    ensureSlicerViewCount(rows * cols);
    if (filmSlicer) {
        // Selection flags sit in the images, not just in the views, so the whole list is cleared,
        // including images not on screen.
        for (int i = 0; i < filmSlicer->GetSlicerNum(); ++i)
            if (DBDataset* image = filmSlicer->GetSlicer(i))
                image->selected = false;
    }
    activeView = nullptr;
    cellViewIndices.clear();
    cellRects.clear();
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            // Cells run row by row, and rectangles are fractions of the film area. In a 2 by 2
            // grid, row 1, column 0 is cell 2 at (0, 0.5), sized 0.5 by 0.5.
            cellViewIndices.append(i * cols + j);
            cellRects.append(QRectF(j * (1.0 / cols), i * (1.0 / rows), 1.0 / cols, 1.0 / rows));
        }
    updateScrollBar();
    applyLayout();
    updateViews(getCurrentStartIndex());
    resetAllViews();
    Q_EMIT layoutChanged(rows, cols);
}

void FilmLayoutManager::setPageLayout(int pageIndex, const QString& format)
{
    if (pageIndex < 0)
        return;
    // Pads the list so that a format can be set for a page not yet there. The rebuild then keeps
    // only as many pages as the images fill.
    while (pages.size() <= pageIndex) {
        FilmPageConfig page;
        page.pageIndex = int(pages.size());
        pages.append(page);
    }
    pages[pageIndex].layoutFormat = format;
    rebuildAllPages();
    if (pageIndex == currentPageIndex)
        setCurrentPageIndex(currentPageIndex);
    Q_EMIT pageLayoutChanged(pageIndex);
}

void FilmLayoutManager::setLayoutFormat(const QString& format)
{
    // Compares with the displayed format and changes the shown page alone; applyLayoutToAllPages
    // is the way to change the whole film.
    if (format == currentLayoutFormat)
        return;
    if (currentPageIndex >= 0) {
        const int shown = currentPageIndex;
        while (pages.size() <= shown) {
            FilmPageConfig page;
            page.pageIndex = int(pages.size());
            pages.append(page);
        }
        // Written before the rebuild, which collects each page's format from the list as it
        // stands. The following pages keep their formats but start at new images if the capacity
        // changed.
        pages[shown].layoutFormat = format;
        rebuildAllPages();
        // A receiver of pageCountChanged may have switched pages during the rebuild; its choice is
        // then left in place.
        if (currentPageIndex == shown)
            setCurrentPageIndex(currentPageIndex);
        Q_EMIT pageLayoutChanged(currentPageIndex);
    }
    Q_EMIT layoutFormatChanged(format);
}

void FilmLayoutManager::applyLayoutToAllPages(const QString& format)
{
    // Set before the rebuild: with the page list emptied below, no page has an old format, so
    // every page falls back to this one.
    currentLayoutFormat = format;
    LayoutFormat kind;
    int cols = 0, rows = 0;
    QList<int> rowCounts, colCounts;
    const bool valid = LayoutTemplateManager::parseFormatString(format, kind, cols, rows, rowCounts, colCounts);
    if (valid && kind == LayoutFormat::Standard) {
        layoutCols = cols;
        layoutRows = rows;
    }
    pages.clear();
    rebuildAllPages();
    // For a row or column layout this is an interim grid with the former rows and columns. The
    // call is still needed, as it clears the selection flags and the active view and resets the
    // views. showTemplateCells then replaces the cells; setCurrentPageIndex would not, because the
    // page's format already equals currentLayoutFormat.
    setLayout(layoutRows, layoutCols);
    // A row or column layout is no grid: its own cells are the page, on screen and in print.
    if (valid && kind != LayoutFormat::Standard)
        showTemplateCells(format);
    if (!pages.isEmpty())
        setCurrentPageIndex(0);
    Q_EMIT layoutFormatChanged(format);
}

FilmPageConfig FilmLayoutManager::getPageConfig(int pageIndex) const
{
    if (pageIndex >= 0 && pageIndex < pages.size())
        return pages[pageIndex];
    // Out of range, the caller gets a default page carrying the index it asked for, so an unknown
    // page cannot be told from the index alone.
    FilmPageConfig page;
    page.pageIndex = pageIndex;
    return page;
}

QString FilmLayoutManager::getPageLayout(int pageIndex) const
{
    return pageIndex >= 0 && pageIndex < pages.size() ? pages[pageIndex].layoutFormat : kDefaultFormat;
}

int FilmLayoutManager::getPageStartIndex(int pageIndex) const
{
    return pageIndex >= 0 && pageIndex < pages.size() ? pages[pageIndex].startImageIndex : 0;
}

int FilmLayoutManager::getPageCount() const
{
    return int(pages.size());
}

int FilmLayoutManager::getPageCapacity(int pageIndex) const
{
    return pageIndex >= 0 && pageIndex < pages.size() ? capacityOf(pages[pageIndex].layoutFormat) : 0;
}

void FilmLayoutManager::setCurrentStartIndex(int startIndex)
{
    if (!filmSlicer || !scrollBar)
        return;
    // Goes through the scroll bar, so the views follow by its valueChanged signal. Setting the
    // value it already has emits nothing.
    scrollBar->setValue(std::clamp(startIndex, 0, scrollBar->maximum()));
}

int FilmLayoutManager::getCurrentStartIndex() const
{
    return scrollBar ? scrollBar->value() : 0;
}

int FilmLayoutManager::getCurrentPageImageCount() const
{
    if (!filmSlicer)
        return 0;
    // Counts images from the start index, not from a page boundary. With 10 images, 4 cells and a
    // start of 8 it gives min(4, 2) = 2; a start past the last image gives 0.
    return std::max(0, std::min(int(cellViewIndices.size()), getTotalImageCount() - getCurrentStartIndex()));
}

int FilmLayoutManager::getTotalImageCount() const
{
    return filmSlicer ? filmSlicer->GetSlicerNum() : 0;
}

int FilmLayoutManager::getImagesPerPage() const
{
    // Describes the displayed grid only. Pages with other formats have their own size, which
    // getPageCapacity returns.
    return layoutCols * layoutRows;
}

int FilmLayoutManager::findPageIndexByImageIndex(int index) const
{
    // An empty page has start equal to end and never matches, so the result is the one page that
    // holds the image.
    for (const FilmPageConfig& page : pages)
        if (page.startImageIndex <= index && index < page.endImageIndex)
            return page.pageIndex;
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Moving images and pages

void FilmLayoutManager::moveImageTo(int fromIndex, int toIndex)
{
    const int n = getTotalImageCount();
    if (!filmSlicer || fromIndex == toIndex || fromIndex < 0 || toIndex < 0 || fromIndex >= n || toIndex >= n)
        return;
    QList<int> order;
    for (int i = 0; i < n; ++i)
        if (i != fromIndex)
            order.append(i);
    // The moved index is already out of the list, so toIndex is the image's final position. With 4
    // images, moving 0 to 2 turns [1,2,3] into [1,2,0,3]. The number of images stays the same, so
    // the pages need no new cut.
    order.insert(toIndex, fromIndex);
    filmSlicer->ReorderSlicers(order);
    refreshCurrentViews();
    Q_EMIT imageOrderChanged(fromIndex, toIndex);
    qDebug() << "FilmLayoutManager: Moved image" << fromIndex << "to" << toIndex;
}

int FilmLayoutManager::movePage(int fromPageIndex, int toPageIndex)
{
    if (!filmSlicer)
        return -1;
    if (fromPageIndex == toPageIndex)
        return fromPageIndex;
    const int count = int(pages.size());
    // A target equal to the page count is allowed and means behind the last page.
    if (fromPageIndex < 0 || toPageIndex < 0 || fromPageIndex >= count || toPageIndex > count)
        return -1;

    // A copy, because the entry is removed from the list before its format is used again.
    const FilmPageConfig moved = pages[fromPageIndex];
    const int a = moved.startImageIndex;
    const int b = std::min(moved.endImageIndex, filmSlicer->GetSlicerNum());
    QList<DBDataset*> images;
    for (int i = a; i < b; ++i)
        images.append(filmSlicer->GetSlicer(i));
    // From the back, so that the indexes still to be removed do not shift. The pointers were
    // collected first, as the images go back into the list below.
    for (int i = b - 1; i >= a; --i)
        filmSlicer->RemoveSlicer(i);

    // The images go in front of the target page's images, wherever its old start now lies once
    // the moved images are out: so pages of unequal capacity move whole.
    int insertAt = 0;
    int newIndex = 0;
    if (toPageIndex == count) {
        insertAt = filmSlicer->GetSlicerNum();
        newIndex = count - 1;
    } else if (toPageIndex < fromPageIndex) {
        insertAt = pages[toPageIndex].startImageIndex;
        newIndex = toPageIndex;
    } else {
        // The target's start was recorded with the moved images still in front of it. With pages
        // [0,4), [4,10) and [10,12), moving page 0 in front of page 2 inserts at 10 - 4 = 6, and
        // the page becomes number 1.
        insertAt = pages[toPageIndex].startImageIndex - (b - a);
        newIndex = toPageIndex - 1;
    }
    for (int k = 0; k < images.size(); ++k)
        filmSlicer->InsertSlicer(images[k], insertAt + k);

    pages.removeAt(fromPageIndex);
    FilmPageConfig page;
    page.layoutFormat = moved.layoutFormat;
    pages.insert(newIndex, page);
    const int n = filmSlicer->GetSlicerNum();
    int end = 0;
    // Cut here rather than by cutPages, which stops when the images run out: every page entry
    // survives a move. With 2 images on pages of 1 and 4 cells, moving the second to the front
    // gives [0,2) and an empty [2,2).
    for (int k = 0; k < pages.size(); ++k) {
        pages[k].pageIndex = k;
        pages[k].startImageIndex = end;
        end = std::min(end + capacityOf(pages[k].layoutFormat), n);
        pages[k].endImageIndex = end;
    }
    updateScrollBar();
    // Reports where the page ended up, not the target passed in: moving page 0 in front of page 2
    // reports 1.
    Q_EMIT pageMoved(fromPageIndex, newIndex);
    filmlog::info(QStringLiteral("[FilmLayoutManager] 移动页面 %1 到 %2, 共 %3 张图像")
                      .arg(fromPageIndex + 1)
                      .arg(newIndex + 1)
                      .arg(b - a));
    return newIndex;
}

// ---------------------------------------------------------------------------------------------
// Clearing

void FilmLayoutManager::clearPage(int pageIndex)
{
    if (!filmSlicer || pageIndex < 0 || pageIndex >= pages.size())
        return;
    const int a = pages[pageIndex].startImageIndex;
    // Bounded by the list as well, in case it has become shorter since the pages were cut.
    const int b = std::min(pages[pageIndex].endImageIndex, filmSlicer->GetSlicerNum());
    if (b <= a)
        return;
    QList<DBDataset*> removed;
    for (int i = b - 1; i >= a; --i)
        if (DBDataset* image = takeImage(i))
            removed.append(image);
    clearViewSelection();

    QStringList formats;
    for (const FilmPageConfig& page : pages)
        formats.append(page.layoutFormat);
    // The cleared page's format goes with it, so the later pages bring theirs along: A, B, C
    // without page 1 leaves A, C. rebuildAllPages would look formats up by index and give the last
    // page B.
    formats.removeAt(pageIndex);
    cutPages([&](int i) { return i < formats.size() ? formats[i] : currentLayoutFormat; });
    updateScrollBar();
    const int count = int(pages.size());
    Q_EMIT pageCountChanged(count);

    if (count > 0) {
        // Keeps the same page on screen where it survives: clearing page 1 while page 3 is shown
        // turns to page 2, which holds the same images. If the shown page itself was cleared, its
        // successor now has that index and is shown with its own layout, or the new last page if
        // there is none.
        const int c = currentPageIndex;
        if (c >= count)
            setCurrentPageIndex(count - 1);
        else if (pageIndex < c)
            setCurrentPageIndex(c - 1);
        else if (pageIndex == c)
            setCurrentPageIndex(c);
        else
            refreshCurrentViews();
    } else {
        currentPageIndex = 0;
        // With no pages left, setCurrentPageIndex would return before updating the views, so they
        // are emptied here.
        for (SlicerView* view : std::as_const(slicerViews)) {
            if (view->GetCurrentDataset())
                view->SetImage(nullptr, true, true);
            view->repaint();
        }
        if (scrollBar) {
            const QSignalBlocker blocker(scrollBar);
            scrollBar->setRange(0, 0);
            scrollBar->setValue(0);
        }
    }
    filmlog::info(QStringLiteral("[FilmLayoutManager] 删除页面 %1, 共 %2 张图像, 剩余: %3")
                      .arg(pageIndex + 1)
                      .arg(b - a)
                      .arg(getTotalImageCount()));
    // Last, once the views have been refilled or emptied. The same order holds in the other
    // clearing methods.
    destroyRemovedImages(removed);
}

void FilmLayoutManager::clearCurrentPage()
{
    if (!filmSlicer)
        return;
    // Clears what is on screen, which need not be one page: scrolled to start 2 with 4 cells,
    // images 2 to 5 go, even across a page boundary.
    const int start = getCurrentStartIndex();
    const int count = std::min(int(cellViewIndices.size()), filmSlicer->GetSlicerNum() - start);
    if (count <= 0)
        return;
    QList<DBDataset*> removed;
    // Highest index first, so each imageDeleted carries the index the image had both before the
    // call and at its removal.
    for (int i = start + count - 1; i >= start; --i) {
        if (DBDataset* image = takeImage(i)) {
            removed.append(image);
            Q_EMIT imageDeleted(i);
        }
    }
    clearViewSelection();
    rebuildAllPages();
    refreshCurrentViews();
    filmlog::info(QStringLiteral("[FilmLayoutManager] 清空当前页 %1 张图像, 剩余: %2")
                      .arg(count)
                      .arg(getTotalImageCount()));
    destroyRemovedImages(removed);
}

void FilmLayoutManager::clearAllImages()
{
    if (!filmSlicer || filmSlicer->GetSlicerNum() == 0)
        return;
    const int former = filmSlicer->GetSlicerNum();
    QList<DBDataset*> removed;
    // Taking the last entry each time avoids shifting the rest. A null entry is removed too but
    // not collected.
    while (filmSlicer->GetSlicerNum() > 0)
        if (DBDataset* image = takeImage(filmSlicer->GetSlicerNum() - 1))
            removed.append(image);
    clearViewSelection();
    rebuildAllPages();
    // Needed here because the rebuild returns early for an empty film, before its own scroll bar
    // update.
    updateScrollBar();
    refreshCurrentViews();
    Q_EMIT allImagesCleared();
    filmlog::info(QStringLiteral("[FilmLayoutManager] 清空全部 %1 张图像").arg(former));
    destroyRemovedImages(removed);
}

DBDataset* FilmLayoutManager::takeImage(int index)
{
    if (!filmSlicer)
        return nullptr;
    // Read before the removal, after which the index names the next image. The caller now holds
    // the image and must pass it to destroyRemovedImages. Null means either a failed removal or an
    // empty entry.
    DBDataset* image = filmSlicer->GetSlicer(index);
    if (!filmSlicer->RemoveSlicer(index))
        return nullptr;
    return image;
}

void FilmLayoutManager::destroyRemovedImages(const QList<DBDataset*>& images)
{
    if (images.isEmpty())
        return;
    // Sent for the whole list before the first delete, while every pointer can still be compared
    // or read.
    Q_EMIT imagesLeavingFilm(images);
    for (DBDataset* image : images) {
        if (!image || image == clipboardDataset)
            continue;
        bool stillInFilm = false;
        // The list can hold the same image at another position; it is then still in use and must
        // not be destroyed.
        for (int i = 0; filmSlicer && i < filmSlicer->GetSlicerNum() && !stillInFilm; ++i)
            stillInFilm = filmSlicer->GetSlicer(i) == image;
        if (stillInFilm)
            continue;
        // Hidden views and views of cells beyond the images may still point at it.
        for (SlicerView* view : std::as_const(slicerViews))
            if (view->GetCurrentDataset() == image)
                view->ClearDataReferences();
        delete image;
    }
}

// ---------------------------------------------------------------------------------------------
// The image list

void FilmLayoutManager::loadDatasets(DBSlicer* slicer)
{
    // Set first, since the rebuild counts images through it. Formats of pages from an earlier list
    // carry over by index unless the page list was emptied.
    filmSlicer = slicer;
    if (!slicer) {
        pages.clear();
        activeView = nullptr;
        return;
    }
    rebuildAllPages();
    const int n = slicer->GetSlicerNum();
    for (int i = 0; i < slicerViews.size() && i < n; ++i)
        slicerViews[i]->InitSlicer(slicer, i);
    updateScrollBar();
    updateViews(getCurrentStartIndex());
    // The first displayed cell becomes active, so that actions on the active view have a target at
    // once.
    if (!cellViewIndices.isEmpty() && cellViewIndices[0] >= 0 && cellViewIndices[0] < slicerViews.size()) {
        activeView = slicerViews[cellViewIndices[0]];
        Q_EMIT viewActivated(activeView);
    }
}

// ---------------------------------------------------------------------------------------------
// Print records

QList<PrintImageInfo> FilmLayoutManager::collectPrintImageInfos()
{
    QList<PrintImageInfo> infos;
    // Reads the cells on screen with the window, flips, offset and zoom the user set in the views.
    const int cells = std::min(int(cellViewIndices.size()), layoutRows * layoutCols);
    for (int k = 0; k < cells; ++k) {
        const int e = cellViewIndices[k];
        SlicerView* view = e >= 0 && e < slicerViews.size() ? slicerViews[e] : nullptr;
        // Empty cells leave no record, so a record's position in the list is not necessarily its
        // cell number.
        if (!view || !view->GetCurrentDataset())
            continue;
        PrintImageInfo info;
        info.dataset = view->GetCurrentDataset();
        info.windowWidth = view->GetWindowWidth();
        info.windowCenter = view->GetWindowCenter();
        info.flipH = view->m_MirrorHorizontal;
        info.flipV = view->m_MirrorVertical;
        info.inversion = view->GetInversion();
        info.offset = view->GetOffset();
        info.zoom = view->GetZoom();
        infos.append(info);
    }
    return infos;
}

QList<PrintImageInfo> FilmLayoutManager::collectPagePrintImageInfos(int pageIndex)
{
    QList<PrintImageInfo> infos;
    if (!filmSlicer || pageIndex < 0 || pageIndex >= pages.size())
        return infos;
    const FilmPageConfig& page = pages[pageIndex];
    // Checks the list's length too, as the page range may be older than the list.
    for (int i = page.startImageIndex; i < page.endImageIndex && i < filmSlicer->GetSlicerNum(); ++i) {
        DBDataset* image = filmSlicer->GetSlicer(i);
        if (!image)
            continue;
        // A page not on screen prints each image with its own window, fitted.
        PrintImageInfo info;
        info.dataset = image;
        // The window stored in the image wins; without one, the image's default is used.
        info.windowWidth = image->hasWindow ? image->windowWidth : image->GetDefaultWindowWidth();
        info.windowCenter = image->hasWindow ? image->windowCenter : image->GetDefaultWindowCenter();
        info.zoom = 1.0;
        infos.append(info);
    }
    return infos;
}

QList<std::pair<QString, QList<PrintImageInfo>>> FilmLayoutManager::collectAllPagesForPrint()
{
    QList<std::pair<QString, QList<PrintImageInfo>>> all;
    // Each page, the one on screen included, is collected from its images and not from the views.
    // Pages without images are left out, so an entry's position need not be its page index; its
    // format travels with it for that reason.
    for (int p = 0; p < pages.size(); ++p) {
        QList<PrintImageInfo> infos = collectPagePrintImageInfos(p);
        if (!infos.isEmpty())
            all.append({pages[p].layoutFormat, infos});
    }
    return all;
}
