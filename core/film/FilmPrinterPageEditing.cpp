// FilmPrinterPage: editing the film. Adding images from the picker, drops on cells and on the
// strip, strip drags, page deletion and moves, clearing, mirroring the layout's changes in the
// strip and the navigator, and the toolbar's view controls.
#include "FilmPrinterPage.h"

#include "FilmDragPreviewWindow.h"
#include "FilmImageZoomDialog.h"
#include "FilmLayoutManager.h"
#include "FilmMenuManager.h"
#include "FilmPageNavigator.h"
#include "FilmPrintToolbar.h"
#include "FilmSeriesSelectionArea.h"
#include "FilmStudyListPanel.h"
#include "FilmThumbnailStrip.h"
#include "LayoutTemplate.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"
#include "view2d/ImageDrawObj.h"
#include "view2d/SlicerView.h"

#include <QCursor>
#include <QDebug>
#include <QMessageBox>
#include <QPushButton>

namespace {

// A question with the standard Yes and No buttons; true for Yes.
bool askYesNo(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
              QMessageBox::StandardButton defaultButton = QMessageBox::NoButton, const QString& yesText = {},
              const QString& noText = {})
{
    QMessageBox box(icon, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    // With NoButton the choice of default is left to Qt. Page deletion and clearing the whole film
    // pass No here, so that pressing Enter alone does not confirm them.
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    // Only the label changes. The button keeps its standard identity and role, so the comparison
    // with Yes at the end holds for any text.
    if (!yesText.isEmpty())
        box.button(QMessageBox::Yes)->setText(yesText);
    if (!noText.isEmpty())
        box.button(QMessageBox::No)->setText(noText);
    // Closing the box or pressing Escape counts as No, because Qt takes the only button with the
    // No role as the escape button. Callers therefore treat a dismissed question as a refusal.
    return box.exec() == QMessageBox::Yes;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Adding images

void FilmPrinterPage::insertImageToLayout(DBDataset* dataset, int index)
{
    // Past this check the film list takes the image over. When it returns here the image stays
    // with the caller, so onSeriesDragDropped tests the list itself and frees the image before it
    // gets this far.
    if (!filmSlicer || !dataset)
        return;
    // Any index that is not an existing position means the end of the film. With 5 images, index 2
    // inserts before the third one, while 5 and the -1 of a drop without a target both append.
    if (index < 0 || index >= filmSlicer->GetSlicerNum())
        filmSlicer->AddSlicer(dataset);
    else
        filmSlicer->InsertSlicer(dataset, index);
    // The list was changed directly and not through the layout manager, so its pages have to be
    // recomputed before the views, the page display and the navigator are brought up to date.
    if (layoutManager) {
        layoutManager->rebuildAllPages();
        layoutManager->refreshCurrentViews();
    }
    startAsyncThumbnailLoad();
    updatePageDisplay();
    updatePageNavigatorThumbnails();
}

// Compares file paths and not pointers: two dataset objects read from the same file count as the
// same image. It walks the whole film on each call and answers false when there is no film list or
// no image.
bool FilmPrinterPage::isImageAlreadyInLayout(DBDataset* dataset)
{
    if (!filmSlicer || !dataset)
        return false;
    for (int i = 0; i < filmSlicer->GetSlicerNum(); ++i) {
        const DBDataset* image = filmSlicer->GetSlicer(i);
        if (image && image->filePath == dataset->filePath)
            return true;
    }
    return false;
}

bool FilmPrinterPage::showDuplicateConfirmDialog()
{
    return askYesNo(this, QMessageBox::Question, QStringLiteral("确认重复添加"),
                    QStringLiteral("该图像已在排版中，确定要重复添加吗？"));
}

// Chooses the wording by how much of the offer is already in the film. With 10 offered and 3
// duplicates the last text is used, where the offered count fills %1 and the duplicates %2; with
// 10 of 10 the second text names only the total. addImageList asks only when duplicates is above
// zero.
bool FilmPrinterPage::showBatchDuplicateConfirmDialog(int duplicates, int offered)
{
    QString text;
    if (duplicates == offered)
        text = offered == 1 ? QStringLiteral("该图像已在排版中，确定要重复添加吗？")
                            : QStringLiteral("全部 %1 张图像已在排版中，确定要重复添加吗？").arg(offered);
    else
        text = QStringLiteral("选中的 %1 张图像中有 %2 张已在排版中，确定要继续添加吗？").arg(offered).arg(duplicates);
    return askYesNo(this, QMessageBox::Question, QStringLiteral("确认重复添加"), text);
}

// Takes ownership of the datasets in both outcomes. On true every non-null one belongs to the film
// list, on false all have been deleted, so a caller may still read the size of its list but must
// not follow the pointers after a refusal.
bool FilmPrinterPage::addImageList(const QList<DBDataset*>& datasets)
{
    // Has an effect only while the film has no initial study, for example for the first images
    // after onAllImagesCleared has emptied it.
    setInitialStudyAndSeriesIfNeeded();
    // Counted against the film as it stands before the batch is appended, so the number tells how
    // many offered images it already holds.
    int duplicates = 0;
    for (DBDataset* dataset : datasets)
        if (isImageAlreadyInLayout(dataset))
            ++duplicates;
    // Without a film list nothing can take the images over.
    if (!filmSlicer || (duplicates > 0 && !showBatchDuplicateConfirmDialog(duplicates, int(datasets.size())))) {
        // Null entries do no harm here, since deleting a null pointer does nothing. The append
        // loop below has to skip them itself.
        qDeleteAll(datasets);
        return false;
    }
    // All appended first, then the film's views, strip and pages follow once: the same end
    // state as following each image, without rebuilding the strip once per image.
    for (DBDataset* dataset : datasets)
        if (dataset)
            filmSlicer->AddSlicer(dataset);
    if (layoutManager) {
        layoutManager->rebuildAllPages();
        layoutManager->refreshCurrentViews();
    }
    startAsyncThumbnailLoad();
    updatePageDisplay();
    updatePageNavigatorThumbnails();
    return true;
}

// Hands over each image of the series shown in the picker. An empty answer ends here, so that
// neither the duplicate question nor a rebuild runs for nothing.
void FilmPrinterPage::onAddAllImagesRequested()
{
    if (!seriesSelectionArea)
        return;
    const QList<DBDataset*> datasets = seriesSelectionArea->getAllImagesInCurrentSeries();
    if (datasets.isEmpty()) {
        qDebug() << "FilmPrinterPage: No images to add";
        return;
    }
    // Only the size of the list is read afterwards. The images themselves are no longer this
    // method's to use, whatever addImageList returned.
    if (addImageList(datasets))
        qDebug() << "FilmPrinterPage: Add all images completed, count:" << datasets.size();
}

// The skip count goes to the picker unchanged, and the picker decides which images it stands for.
// From there on the path is the same as for adding the whole series.
void FilmPrinterPage::onAddWithSkipRequested(int skipCount)
{
    if (!seriesSelectionArea)
        return;
    const QList<DBDataset*> datasets = seriesSelectionArea->getImagesWithSkip(skipCount);
    if (datasets.isEmpty()) {
        qDebug() << "FilmPrinterPage: No images to add with skip" << skipCount;
        return;
    }
    if (addImageList(datasets))
        qDebug() << "FilmPrinterPage: Add with skip completed, skipCount:" << skipCount << "count:"
                 << datasets.size();
}

void FilmPrinterPage::onBatchAddImagesRequested(QList<DBDataset*> datasets)
{
    if (datasets.isEmpty())
        return;
    // After a refusal the picker's selection stays as it was, so the user can change it and try
    // again. It is cleared only once the film has taken the images.
    if (!addImageList(datasets))
        return;
    qDebug() << "FilmPrinterPage: Batch add images completed, count:" << datasets.size();
    if (seriesSelectionArea)
        seriesSelectionArea->clearSelection();
}

void FilmPrinterPage::onSeriesSelectionCountChanged(int count)
{
    qDebug() << "FilmPrinterPage: Series selection count changed:" << count;
}

// ---------------------------------------------------------------------------------------------
// Dragging a picker image onto the film

void FilmPrinterPage::onSeriesDragStarted(int index, const QPixmap& preview)
{
    qDebug() << "FilmPrinterPage: Series drag started, index:" << index;
    // Without a preview picture the drag simply goes on with nothing floating at the cursor; the
    // move and drop handlers work from the position alone.
    if (dragPreview && !preview.isNull())
        dragPreview->showPreview(preview, QCursor::pos());
}

void FilmPrinterPage::onSeriesDragMoved(const QPoint& globalPos)
{
    if (dragPreview)
        dragPreview->updatePosition(globalPos);
    if (!layoutManager)
        return;
    // The position arrives in screen coordinates and must be mapped to the layout's own before it
    // can be compared with rect(). Leaving the layout clears the highlight, otherwise the last
    // cell passed would stay marked.
    if (layoutManager->rect().contains(layoutManager->mapFromGlobal(globalPos)))
        layoutManager->updateSeriesDragHighlight(globalPos);
    else
        layoutManager->clearDragHighlight();
}

// Takes ownership of the dataset: it ends up in the film list or is deleted here. The target is
// looked for among the cells first, then on the strip, and a drop on neither appends the image.
void FilmPrinterPage::onSeriesDragDropped(const QPoint& globalPos, DBDataset* dataset)
{
    // Preview and highlight go before anything else, so they also disappear when there is no
    // dataset, and do not linger behind the duplicate question.
    if (dragPreview)
        dragPreview->hidePreview();
    if (layoutManager)
        layoutManager->clearDragHighlight();
    if (!dataset)
        return;
    setInitialStudyAndSeriesIfNeeded();
    // Stays at -1 when neither the layout nor the strip offers a position; insertImageToLayout
    // turns that into an append.
    int target = -1;
    bool onLayout = false;
    if (layoutManager && layoutManager->rect().contains(layoutManager->mapFromGlobal(globalPos))) {
        const int t = layoutManager->getDropTargetIndex(globalPos);
        qDebug() << "FilmPrinterPage: Drop on layout manager area, targetIndex:" << t;
        // Being inside the layout's rectangle is not enough, as there may be no target at that
        // point. In that case onLayout stays false and the strip still gets its chance.
        if (t != -1) {
            target = t;
            onLayout = true;
        }
    }
    // Visibility is tested as well, because a hidden widget keeps its geometry and could still
    // contain the point.
    if (!onLayout && thumbnailStrip && thumbnailStrip->isVisible()
        && thumbnailStrip->rect().contains(thumbnailStrip->mapFromGlobal(globalPos))) {
        target = thumbnailStrip->getThumbnailAt(globalPos);
        qDebug() << "FilmPrinterPage: Drop on thumbnail strip, targetIndex:" << target;
    }
    // The order of the tests matters: without a film list there is nothing to compare with, so no
    // question is asked. Both refusals free the image, since only the insertion below hands it on.
    if (!filmSlicer || (isImageAlreadyInLayout(dataset) && !showDuplicateConfirmDialog())) {
        delete dataset;
        return;
    }
    insertImageToLayout(dataset, target);
    qDebug() << "FilmPrinterPage: Series drag dropped, final targetIndex:" << target;
}

// ---------------------------------------------------------------------------------------------
// Dragging strip thumbnails

void FilmPrinterPage::onThumbnailDragStarted(int index)
{
    if (!dragPreview || !thumbnailStrip)
        return;
    // No film list or no image at this index only means that no preview is shown; the drag itself
    // is not stopped.
    DBDataset* dataset = filmSlicer ? filmSlicer->GetSlicer(index) : nullptr;
    if (dataset) {
        // The image's own window, as in the strip.
        const QImage image = DBDataset::GenerateQImageFromDicom(dataset->filePath, 0, -1, false);
        if (!image.isNull())
            dragPreview->showPreview(QPixmap::fromImage(image), QCursor::pos());
    }
    qDebug() << "FilmPrinterPage: Thumbnail drag started, index=" << index;
}

void FilmPrinterPage::onThumbnailDragMoved(const QPoint& globalPos, int targetIndex)
{
    if (!dragPreview)
        return;
    dragPreview->updatePosition(globalPos);
    // A negative index means that no thumbnail is under the cursor. The marker is then removed, so
    // that it does not keep pointing at the last thumbnail passed.
    if (targetIndex >= 0 && thumbnailStrip)
        dragPreview->setDropTarget(thumbnailStrip->getThumbnailRect(targetIndex), targetIndex,
                                   pageOfImage(targetIndex));
    else
        dragPreview->clearDropTarget();
}

// Ends the visible part of the drag and nothing more. The change of order is made in
// onThumbnailMoveImageRequested, so this handler must not move anything itself.
void FilmPrinterPage::onThumbnailDragDropped(const QPoint& globalPos, int targetIndex)
{
    Q_UNUSED(globalPos);
    if (!dragPreview)
        return;
    dragPreview->hidePreview();
    qDebug() << "FilmPrinterPage: Thumbnail drag dropped, targetIndex=" << targetIndex;
}

// Changes the layout only. The strip and the navigator are brought into line in
// onImageOrderChanged, and doing it here too would move the thumbnail twice.
void FilmPrinterPage::onThumbnailMoveImageRequested(int fromIndex, int toIndex)
{
    if (layoutManager)
        layoutManager->moveImageTo(fromIndex, toIndex);
    qDebug() << "FilmPrinterPage: Image moved from" << fromIndex << "to" << toIndex;
}

void FilmPrinterPage::onThumbnailDoubleClicked(int index)
{
    const int page = layoutManager ? layoutManager->findPageIndexByImageIndex(index) : -1;
    if (page < 0) {
        qDebug() << "FilmPrinterPage: Cannot find page for image index" << index;
        return;
    }
    // Page indices count from 0 and switchToPage takes a number from 1, so an image found on page
    // index 2 leads to switchToPage(3).
    switchToPage(page + 1);
    qDebug() << "FilmPrinterPage: Thumbnail double-clicked, index=" << index << "jumping to page" << page + 1;
}

void FilmPrinterPage::handleCrossPageDrop(int imageIndex, int targetPageIndex)
{
    if (!layoutManager || !toolbar)
        return;
    // The first cell of the target page, by the pages' own layouts.
    const int pageCount = layoutManager->getPageCount();
    // Pages may differ in layout, so the start cannot be computed as index times a fixed size:
    // after full pages of 4 and 6 images, page index 2 starts at image 10. An index at or past the
    // page count, such as 3 with three pages, stands for the end of the film.
    const int target = targetPageIndex < pageCount ? layoutManager->getPageStartIndex(targetPageIndex)
                                                   : layoutManager->getTotalImageCount();
    layoutManager->moveImageTo(imageIndex, target);
    switchToPage(targetPageIndex + 1);
    startAsyncThumbnailLoad();
    qDebug() << "FilmPrinterPage: Cross-page drop, image" << imageIndex << "moved to page" << targetPageIndex + 1;
}

// ---------------------------------------------------------------------------------------------
// Page operations

void FilmPrinterPage::onDeletePageRequested(int pageIndex)
{
    if (!layoutManager || pageIndex < 0 || pageIndex >= layoutManager->getPageCount())
        return;
    const FilmPageConfig page = layoutManager->getPageConfig(pageIndex);
    // The end index is exclusive: a page from 4 to 8 holds the four images 4 to 7. A page without
    // images is not worth a question and is left alone.
    const int n = page.endImageIndex - page.startImageIndex;
    if (n <= 0)
        return;
    if (!askYesNo(this, QMessageBox::Warning, QStringLiteral("删除页面"),
                  QStringLiteral("确定删除第 %1 页？\n\n该页面包含 %2 张图像，删除后不可恢复！").arg(pageIndex + 1).arg(n),
                  QMessageBox::No, QStringLiteral("确定删除"), QStringLiteral("取消")))
        return;
    // Read a second time because the question runs its own event loop, during which the film may
    // have changed. It must also come before clearPage, since the strip has to lose exactly the
    // range the page had until then.
    const FilmPageConfig again = layoutManager->getPageConfig(pageIndex);
    layoutManager->clearPage(pageIndex);
    if (thumbnailStrip)
        thumbnailStrip->removeThumbnails(again.startImageIndex, again.endImageIndex - again.startImageIndex);
    updatePageDisplay();
    updatePageNavigatorThumbnails();
    qDebug() << "FilmPrinterPage: Page" << pageIndex + 1 << "deleted";
}

// Moves a whole page and follows it. Only the last page may lead to a question, as it is the one
// that can be partly filled, and its empty cells do not travel with it.
void FilmPrinterPage::onMovePageRequested(int fromPageIndex, int toPageIndex)
{
    if (!layoutManager || !pageNavigator)
        return;
    const int count = layoutManager->getPageCount();
    if (count > 0 && fromPageIndex == count - 1) {
        const FilmPageConfig last = layoutManager->getPageConfig(count - 1);
        int capacity = LayoutTemplateManager::getTemplate(last.layoutFormat).totalCells;
        // A template without cells would make the comparison below impossible to meet, so four
        // cells are assumed.
        if (capacity <= 0)
            capacity = 4;
        // With 4 cells and images 8 up to 11 the page holds 3, which is below 4, so the user is
        // asked. A full last page moves without a question.
        if (last.endImageIndex - last.startImageIndex < capacity
            && !askYesNo(this, QMessageBox::NoIcon, QStringLiteral("提示"),
                         QStringLiteral("最后一页未填满，移动后空白图窗将由后续图像自动填充。\n\n是否继续移动？"),
                         QMessageBox::Yes, QStringLiteral("确定移动"), QStringLiteral("取消")))
            return;
    }
    const int newIndex = layoutManager->movePage(fromPageIndex, toPageIndex);
    // A negative result means there is no new position to follow, so the page shown stays.
    if (newIndex >= 0)
        switchToPage(newIndex + 1);
    updatePageNavigatorThumbnails();
    if (thumbnailStrip) {
        // A page move shifts whole runs of images at once, so the strip is emptied and loaded
        // again and not rearranged thumbnail by thumbnail.
        thumbnailStrip->clearThumbnails();
        startAsyncThumbnailLoad();
    }
}

// ---------------------------------------------------------------------------------------------
// Clearing

void FilmPrinterPage::onClearAllImagesRequested()
{
    if (!layoutManager || layoutManager->getTotalImageCount() <= 0)
        return;
    // Only the layout is cleared here. Strip, initial study and page number are reset in
    // onAllImagesCleared.
    if (askYesNo(this, QMessageBox::Warning, QStringLiteral("警告"),
                 QStringLiteral("确定清空全部 %1 张图像？\n\n此操作不可撤销！").arg(layoutManager->getTotalImageCount()),
                 QMessageBox::No, QStringLiteral("确定清空"), QStringLiteral("取消")))
        layoutManager->clearAllImages();
}

void FilmPrinterPage::onClearCurrentPageRequested()
{
    if (!layoutManager || layoutManager->getCurrentPageImageCount() <= 0)
        return;
    if (!askYesNo(this, QMessageBox::Question, QStringLiteral("确认清空"),
                  QStringLiteral("确定清空当前页的 %1 张图像吗？").arg(layoutManager->getCurrentPageImageCount())))
        return;
    layoutManager->clearCurrentPage();
    // The strip is loaded anew from what is left in the film, unlike onDeletePageRequested, which
    // cuts out the page's own range.
    if (thumbnailStrip)
        startAsyncThumbnailLoad();
    updatePageDisplay();
}

void FilmPrinterPage::onAllImagesCleared()
{
    if (thumbnailStrip)
        thumbnailStrip->clearThumbnails();
    // With the initial study and series emptied, setInitialStudyAndSeriesIfNeeded notes the source
    // of the next images that are added.
    if (studyListPanel)
        studyListPanel->setInitialStudy(QString());
    initialSeriesId.clear();
    // The layout counts pages from 0 and currentPageNumber from 1. Both name the first page here
    // and must be set together, before the page display is updated.
    if (layoutManager)
        layoutManager->setCurrentPageIndex(0);
    currentPageNumber = 1;
    updatePageDisplay();
}

// ---------------------------------------------------------------------------------------------
// Mirroring the layout's changes

void FilmPrinterPage::onImageOrderChanged(int fromIndex, int toIndex)
{
    // A single thumbnail changes place, so the strip moves just that one and needs no reload.
    if (thumbnailStrip)
        thumbnailStrip->reorderThumbnail(fromIndex, toIndex);
    updatePageNavigatorThumbnails();
    qDebug() << "FilmPrinterPage: Image order changed from" << fromIndex << "to" << toIndex;
}

// Follows a deletion that has already happened. The pages are rebuilt first, so that page display
// and navigator work with the new page limits; the strip still has the image's thumbnail at the
// old index and drops only that one.
void FilmPrinterPage::onImageDeleted(int index)
{
    if (layoutManager)
        layoutManager->rebuildAllPages();
    if (thumbnailStrip)
        thumbnailStrip->removeThumbnail(index);
    updatePageDisplay();
    updatePageNavigatorThumbnails();
    qDebug() << "FilmPrinterPage: Image deleted, index=" << index;
}

// The counterpart of onImageDeleted. The thumbnail comes with the notification, so the strip can
// take it at its place without reading the file again.
void FilmPrinterPage::onImageInserted(int index, const QPixmap& thumbnail)
{
    if (layoutManager)
        layoutManager->rebuildAllPages();
    if (thumbnailStrip)
        thumbnailStrip->insertThumbnail(index, thumbnail);
    updatePageDisplay();
    updatePageNavigatorThumbnails();
    qDebug() << "FilmPrinterPage: Image inserted, index=" << index;
}

void FilmPrinterPage::onSelectionChanged(int count)
{
    const int pageImages = layoutManager ? layoutManager->getCurrentPageImageCount() : 0;
    const int total = layoutManager ? layoutManager->getTotalImageCount() : 0;
    if (layoutManager) {
        // The counts go to the menu of each view and not just the active one, since the user may
        // open any of them next. Multi-select begins at two images; with one selected the menus
        // stay in their single state. A view without a menu is passed over.
        for (int i = 0; i < layoutManager->getSlicerViews().size(); ++i) {
            if (FilmMenuManager* menu = layoutManager->getFilmMenu(i)) {
                menu->setMultiSelectState(count > 1, count);
                menu->setPageImageCount(pageImages, total);
            }
        }
    }
    qDebug() << "FilmPrinterPage: Selection changed, count:" << count;
}

// ---------------------------------------------------------------------------------------------
// Views and toolbar

void FilmPrinterPage::onAdjustOrderModeChanged(bool enabled)
{
    if (layoutManager)
        layoutManager->setAdjustOrderMode(enabled);
    qDebug() << "FilmPrinterPage: Adjust order mode" << (enabled ? "enabled" : "disabled");
}

void FilmPrinterPage::onWindowChanged(double ww, double wc)
{
    if (layoutManager)
        layoutManager->setCurrentViewWindow(ww, wc);
}

// Spreads the toolbar's current width and center over all views, where onWindowChanged sets only
// the current view.
void FilmPrinterPage::onApplyWindowToAllRequested()
{
    if (toolbar && layoutManager)
        layoutManager->setAllViewsWindow(toolbar->getWindowWidth(), toolbar->getWindowCenter());
}

void FilmPrinterPage::onInversionChanged(bool inv)
{
    if (layoutManager)
        layoutManager->setAllViewsInversion(inv);
}

void FilmPrinterPage::onShowTitleChanged(bool show)
{
    if (layoutManager)
        layoutManager->setShowTitle(show);
}

void FilmPrinterPage::onResetRequested()
{
    if (layoutManager)
        layoutManager->resetAllViews();
    // The switch is put back together with the views, otherwise it could stay on after the reset.
    if (toolbar)
        toolbar->setInversion(false);
}

void FilmPrinterPage::onFilmSizeChanged(FilmSize size, bool horizontal)
{
    if (layoutManager)
        layoutManager->setFilmSize(size, horizontal);
}

void FilmPrinterPage::onViewActivated(SlicerView* view)
{
    Q_UNUSED(view);
    // Goes from the view to the toolbar: the title switch follows the view that has just become
    // active.
    if (layoutManager && toolbar)
        toolbar->setShowTitle(layoutManager->getActiveViewShowTitle());
}

void FilmPrinterPage::onViewDoubleClicked(SlicerView* view)
{
    if (!view)
        return;
    // The dialog is made on first use, kept for later double-clicks and owned by the page. The
    // connections belong inside this block, as making them on each call would run their handlers
    // several times per signal.
    if (!zoomDialog) {
        zoomDialog = new FilmImageZoomDialog(this);
        // The dialog lets go of images that leave the film and of a list that is released.
        connect(layoutManager, &FilmLayoutManager::imagesLeavingFilm, zoomDialog,
                &FilmImageZoomDialog::onImagesLeavingFilm);
        // The dialog is also the context object of this connection, so the lambda is no longer
        // called once the dialog is gone.
        connect(layoutManager, &FilmLayoutManager::imageListReleased, zoomDialog,
                [this] { zoomDialog->releaseImageList(); });
    }
    zoomDialog->setSlicerView(view);
    // The dialog may already be open behind the page. Showing it again changes nothing then, so it
    // is also raised and given the focus.
    zoomDialog->show();
    zoomDialog->raise();
    zoomDialog->activateWindow();
    qDebug() << "FilmPrinterPage: View double-clicked, showing zoom dialog";
}
