// FilmPrinterPage: page display and navigation, the strip's thumbnails (timer-driven batches)
// and the page navigator's miniatures (one page per tick, a few retries).
#include "FilmPrinterPage.h"

#include "FilmLayoutManager.h"
#include "FilmPageNavigator.h"
#include "FilmPrintToolbar.h"
#include "FilmThumbnailStrip.h"
#include "LayoutTemplate.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"

#include <QPainter>
#include <QPen>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// Each thumbnail is rendered on the GUI thread, so a tick takes only a few and then returns to the
// event loop. A film of 12 images is done in three ticks: 5, 5 and 2.
constexpr int kThumbnailBatch = 5;
constexpr int kThumbnailIntervalMs = 10;
constexpr int kPageMiniatureSize = 80;
// A page miniature is tried this many times more before it is given up.
constexpr int kPageMiniatureRetries = 2;

} // namespace

// ---------------------------------------------------------------------------------------------
// Page display

int FilmPrinterPage::calculateTotalPages() const
{
    return layoutManager ? layoutManager->getPageCount() : 1;
}

// Brings the page number back into range after the film or layout changed, then passes it on. It
// does not move the layout itself; switchToPage does that.
void FilmPrinterPage::updatePageDisplay()
{
    const int total = calculateTotalPages();
    // The upper bound comes first: with a total of 0 the number drops to 0 here, and the next
    // check raises it to 1.
    if (currentPageNumber > total)
        currentPageNumber = total;
    if (currentPageNumber < 1)
        currentPageNumber = 1;
    if (toolbar) {
        toolbar->setTotalPages(total);
        toolbar->setCurrentPage(currentPageNumber);
    }
    if (pageNavigator) {
        pageNavigator->setPageCount(total);
        // The page number and the toolbar count from 1, while the navigator and the layout manager
        // count from 0.
        pageNavigator->setCurrentPage(currentPageNumber - 1);
    }
}

// Out-of-range requests are clamped, not refused: with 3 pages, 0 opens page 1 and 9 opens page 3.
// A total of 0 still gives page 1, because std::clamp needs an upper bound no lower than the lower
// one.
void FilmPrinterPage::switchToPage(int pageNumber)
{
    const int total = layoutManager ? calculateTotalPages() : 1;
    const int n = std::clamp(pageNumber, 1, std::max(1, total));
    // Stored before the layout moves, so if that move leads to onStartIndexChanged, the handler
    // finds the number already equal and skips its own toolbar and navigator updates.
    currentPageNumber = n;
    if (layoutManager) {
        layoutManager->setCurrentPageIndex(n - 1);
        // Read after the index is set, because the format returned is that of the layout's current
        // page and pages may differ.
        if (toolbar)
            toolbar->setLayoutFormat(layoutManager->getCurrentLayoutFormat());
    }
    if (toolbar) {
        toolbar->setCurrentPage(n);
        toolbar->setTotalPages(total);
    }
    if (pageNavigator)
        pageNavigator->setCurrentPage(n - 1);
    highlightPage(n - 1);
}

void FilmPrinterPage::highlightPage(int pageIndex)
{
    if (!thumbnailStrip || !layoutManager)
        return;
    const FilmPageConfig page = layoutManager->getPageConfig(pageIndex);
    // endImageIndex is exclusive and the strip takes the last image itself: a page covering 4 to 8
    // highlights images 4 to 7.
    thumbnailStrip->highlightCurrentPage(page.startImageIndex, page.endImageIndex - 1);
}

void FilmPrinterPage::highlightCurrentPage()
{
    if (layoutManager)
        highlightPage(layoutManager->getCurrentPageIndex());
}

void FilmPrinterPage::onPageChanged(int page)
{
    switchToPage(page);
}

// Follows a move made by the layout itself: the page number is taken from the layout, and toolbar
// and navigator are touched only when it differs.
void FilmPrinterPage::onStartIndexChanged(int startIndex)
{
    if (!layoutManager)
        return;
    const int p = layoutManager->getCurrentPageIndex() + 1;
    if (p != currentPageNumber) {
        currentPageNumber = p;
        if (toolbar) {
            toolbar->setCurrentPage(p);
            toolbar->setLayoutFormat(layoutManager->getCurrentLayoutFormat());
        }
        if (pageNavigator)
            pageNavigator->setCurrentPage(p - 1);
    }
    if (thumbnailStrip) {
        const FilmPageConfig page = layoutManager->getPageConfig(layoutManager->getCurrentPageIndex());
        thumbnailStrip->highlightCurrentPage(startIndex, page.endImageIndex - 1);
    }
}

void FilmPrinterPage::onLayoutChanged(int rows, int cols)
{
    if (!toolbar || rows * cols <= 0)
        return;
    const int total = layoutManager ? layoutManager->getPageCount() : 1;
    toolbar->setTotalPages(total);
    toolbar->setLayout(rows, cols);
    highlightCurrentPage();
    if (pageNavigator)
        pageNavigator->setPageCount(total);
}

// The result may equal the page count, naming a page that does not exist yet, so callers must not
// use it as an existing page without a check.
int FilmPrinterPage::pageOfImage(int index) const
{
    if (!layoutManager)
        return 0;
    const int page = layoutManager->findPageIndexByImageIndex(index);
    if (page >= 0)
        return page;
    // Past the end (a drop behind the last image): the last page, or the one that follows a
    // full last page.
    const int count = layoutManager->getPageCount();
    if (count <= 0)
        return 0;
    const FilmPageConfig last = layoutManager->getPageConfig(count - 1);
    const int capacity = std::max(1, layoutManager->getPageCapacity(count - 1));
    // With four cells per page and page 2 last, images 8 to 12 (end exclusive) fill it and the
    // answer is 3; with 8 to 10 there is room and the answer is 2.
    return last.endImageIndex - last.startImageIndex >= capacity ? count : count - 1;
}

// ---------------------------------------------------------------------------------------------
// Film thumbnails

QPixmap FilmPrinterPage::renderFilmThumbnail(DBDataset* dataset)
{
    if (!dataset)
        return {};
    // The image's own window: a fixed CT window would leave MR, CR or DX images white or black.
    QImage image = DBDataset::GenerateQImageFromDicom(dataset->filePath, 0, -1, false);
    if (image.isNull())
        return {};
    const double sx = dataset->spacingx();
    const double sy = dataset->spacingy();
    // Both spacings must be positive before the division. Differences of up to one percent are
    // ignored, so 0.500 against 0.503 causes no rescaling.
    if (sx > 0 && sy > 0 && std::abs(sx - sy) > 0.001 && std::abs(sx / sy - 1.0) > 0.01) {
        // The width stays and the height takes up the ratio: 512 by 512 pixels with sx 0.5 and sy
        // 1.0 become 512 by 1024.
        const int height = int(image.height() * sy / sx);
        if (height > 0)
            image = image.scaled(image.width(), height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return QPixmap::fromImage(image);
}

// Returns a null pixmap for a dataset without a loaded dicomImage, although the picture itself is
// rendered from the file path. A width or height of zero or less means no scaling.
QPixmap FilmPrinterPage::generateSingleThumbnail(DBDataset* dataset, int width, int height)
{
    if (!dataset || !dataset->dicomImage)
        return {};
    const QPixmap pixmap = renderFilmThumbnail(dataset);
    if (pixmap.isNull() || width <= 0 || height <= 0)
        return pixmap;
    return pixmap.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void FilmPrinterPage::startAsyncThumbnailLoad()
{
    if (!thumbnailStrip || !filmSlicer)
        return;
    // Ends a running load first, so there is one timer and one queue at a time. The strip is
    // cleared even when the film turns out to be empty.
    stopThumbnailLoad();
    thumbnailStrip->clearThumbnails();
    const int n = filmSlicer->GetSlicerNum();
    if (n <= 0)
        return;
    thumbnailTimer = new QTimer(this);
    thumbnailTimer->setSingleShot(false);
    thumbnailTimer->setInterval(kThumbnailIntervalMs);
    thumbnailQueue.clear();
    for (int i = 0; i < n; ++i)
        thumbnailQueue.append(i);
    // The strip gets its n places before the first tick, since the batches fill them by index.
    thumbnailStrip->reserveThumbnails(n);
    connect(thumbnailTimer, &QTimer::timeout, this, &FilmPrinterPage::onThumbnailLoadBatch);
    thumbnailTimer->start();
    highlightCurrentPage();
}

void FilmPrinterPage::onThumbnailLoadBatch()
{
    processThumbnailBatch();
}

void FilmPrinterPage::processThumbnailBatch()
{
    if (filmSlicer && thumbnailStrip && !thumbnailQueue.isEmpty()) {
        const int batch = std::min(kThumbnailBatch, int(thumbnailQueue.size()));
        for (int k = 0; k < batch && !thumbnailQueue.isEmpty(); ++k) {
            const int index = thumbnailQueue.takeFirst();
            // The index is resolved only now, so the picture is of whatever image holds that
            // position at this tick. Missing datasets and failed renderings are passed over
            // without a retry.
            if (DBDataset* dataset = filmSlicer->GetSlicer(index)) {
                const QPixmap pixmap = renderFilmThumbnail(dataset);
                if (!pixmap.isNull())
                    thumbnailStrip->updateThumbnail(index, pixmap);
            }
        }
        if (!thumbnailQueue.isEmpty())
            return;
    }
    // The load ends; this may run inside the timer's own tick.
    if (thumbnailTimer) {
        thumbnailTimer->stop();
        // deleteLater, because the timer may be the sender of the running slot. Clearing the
        // pointer lets the next load create a new one.
        thumbnailTimer->deleteLater();
        thumbnailTimer = nullptr;
    }
    thumbnailQueue.clear();
}

void FilmPrinterPage::stopThumbnailLoad()
{
    if (thumbnailTimer) {
        thumbnailTimer->stop();
        thumbnailTimer->deleteLater();
        thumbnailTimer = nullptr;
    }
    thumbnailQueue.clear();
}

void FilmPrinterPage::updateThumbnailStrip()
{
    startAsyncThumbnailLoad();
}

void FilmPrinterPage::setupThumbnailStrip()
{
    if (!thumbnailStrip)
        return;
    const int current = layoutManager ? layoutManager->getPageCapacity(layoutManager->getCurrentPageIndex()) : 0;
    // Falls back to 4 when there is no layout or its current page reports no capacity.
    thumbnailStrip->setImagesPerPage(current > 0 ? current : 4);
}

// ---------------------------------------------------------------------------------------------
// Page miniatures

void FilmPrinterPage::updatePageNavigatorThumbnails()
{
    if (!layoutManager || !pageNavigator || !pageThumbnailTimer)
        return;
    pendingPageThumbnails.clear();
    // A full refresh gives each page its retries anew.
    pageThumbnailRetries.clear();
    for (int i = 0; i < layoutManager->getPageCount(); ++i)
        pendingPageThumbnails.insert(i);
    // Starting an active QTimer restarts its interval, so a running one is left alone; otherwise
    // frequent requests could keep postponing the tick.
    if (!pendingPageThumbnails.isEmpty() && !pageThumbnailTimer->isActive())
        pageThumbnailTimer->start();
}

void FilmPrinterPage::schedulePageThumbnailUpdate(int pageIndex)
{
    if (!pageThumbnailTimer)
        return;
    // Pending pages form a set, so repeated requests for one page before its tick cost a single
    // rendering.
    pendingPageThumbnails.insert(pageIndex);
    if (!pageThumbnailTimer->isActive())
        pageThumbnailTimer->start();
}

void FilmPrinterPage::onPageThumbnailTick()
{
    if (!pendingPageThumbnails.isEmpty()) {
        const int p = *pendingPageThumbnails.begin();
        pendingPageThumbnails.erase(pendingPageThumbnails.begin());
        bool done = false;
        // Miniatures are built mainly from the strip's pictures, so an empty strip counts as a
        // failed try and the page is queued again.
        if (thumbnailStrip && thumbnailStrip->getThumbnailCount() > 0) {
            const QPixmap pixmap = generatePageThumbnail(p);
            if (!pixmap.isNull() && pageNavigator) {
                pageNavigator->updatePageThumbnail(p, pixmap);
                pageThumbnailRetries.remove(p);
                done = true;
            }
        }
        if (!done) {
            const int r = pageThumbnailRetries.value(p, 0);
            if (r <= kPageMiniatureRetries) {
                pageThumbnailRetries[p] = r + 1;
                pendingPageThumbnails.insert(p);
            }
        }
    }
    if (pendingPageThumbnails.isEmpty() && pageThumbnailTimer)
        pageThumbnailTimer->stop();
}

// Returns a null pixmap for a page without images, which the tick treats as a failure.
QPixmap FilmPrinterPage::generatePageThumbnail(int pageIndex)
{
    if (!layoutManager || !filmSlicer)
        return {};
    const FilmPageConfig page = layoutManager->getPageConfig(pageIndex);
    if (page.startImageIndex >= page.endImageIndex)
        return {};
    QPixmap pixmap(kPageMiniatureSize, kPageMiniatureSize);
    pixmap.fill(Qt::black);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QList<LayoutCell> cells = LayoutTemplateManager::getTemplate(page.layoutFormat).computeCells();
    // i walks the film and j the cells of the page; images beyond the last cell are not drawn.
    for (int i = page.startImageIndex, j = 0; i < page.endImageIndex && j < cells.size(); ++i, ++j) {
        const QRectF& unit = cells.at(j).rect;
        // Cell rectangles are fractions of the page: a cell at 0.5, 0.5 with sides of 0.5 becomes
        // a 40 pixel square at 40, 40.
        const int x = int(unit.x() * kPageMiniatureSize);
        const int y = int(unit.y() * kPageMiniatureSize);
        const int w = int(unit.width() * kPageMiniatureSize);
        const int h = int(unit.height() * kPageMiniatureSize);
        auto drawCentred = [&](const QPixmap& picture) {
            painter.drawPixmap(x + (w - picture.width()) / 2, y + (h - picture.height()) / 2, picture);
        };
        const QPixmap stripPicture = thumbnailStrip ? thumbnailStrip->getThumbnail(i) : QPixmap();
        // The strip's picture is preferred because it is already rendered; the slower path through
        // the file serves only images the strip does not have yet.
        if (!stripPicture.isNull()) {
            drawCentred(stripPicture.scaled(w, h, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            continue;
        }
        DBDataset* dataset = filmSlicer->GetSlicer(i);
        if (dataset) {
            if (dataset->dicomImage) {
                const QPixmap picture = generateSingleThumbnail(dataset, w, h);
                if (!picture.isNull())
                    drawCentred(picture);
            }
            // An existing dataset that gives no picture leaves its cell black; the grey box below
            // marks positions without a dataset.
            continue;
        }
        painter.fillRect(QRect(x, y, w, h), QColor(30, 30, 30));
        painter.setPen(QPen(QBrush(QColor(60, 60, 60)), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.drawRect(x + 2, y + 2, w - 4, h - 4);
    }
    painter.end();
    return pixmap;
}
