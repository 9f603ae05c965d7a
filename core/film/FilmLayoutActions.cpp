// FilmLayoutManager: what the cell menu's entries do, and the one-image clipboard of cut and
// paste.
#include "FilmLayoutManager.h"

#include "FilmLog.h"
#include "FilmMenuManager.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"
#include "view2d/ImageDrawObj.h"
#include "view2d/SlicerView.h"

#include <QScrollBar>

#include <algorithm>
#include <cmath>

// Finds which cell's menu sent the signal, so it works only inside a slot invoked by a
// FilmMenuManager. Menus and views share one index because ensureSlicerViewCount adds them in
// pairs. With cellViewIndices 4, 2 the menu at index 2 gives viewIndex 2 and cellPosition 1. A
// view without a cell returns false but leaves viewIndex set, which onFilmResetCurrentView makes
// use of.
bool FilmLayoutManager::senderCell(int& viewIndex, int& cellPosition) const
{
    viewIndex = -1;
    cellPosition = -1;
    auto* menu = qobject_cast<FilmMenuManager*>(sender());
    if (!menu)
        return false;
    viewIndex = int(filmMenus.indexOf(menu));
    if (viewIndex < 0 || viewIndex >= slicerViews.size())
        return false;
    cellPosition = int(cellViewIndices.indexOf(viewIndex));
    return cellPosition >= 0;
}

void FilmLayoutManager::onFilmDeleteCurrentImage()
{
    int m = -1, c = -1;
    if (!senderCell(m, c) || !filmSlicer)
        return;
    // The cell position counts from the first image shown: start 12 and cell 3 mean image 15. An
    // empty cell lies past the end and ends the action.
    const int i = getCurrentStartIndex() + c;
    DBDataset* image = i < filmSlicer->GetSlicerNum() ? takeImage(i) : nullptr;
    if (!image)
        return;
    Q_EMIT imageDeleted(i);
    updateScrollBar();
    refreshCurrentViews();
    filmlog::info(QStringLiteral("[FilmLayoutManager] 删除图像, 索引: %1, 剩余: %2").arg(i).arg(getTotalImageCount()));
    // Destroyed last, after listeners were told and the cells were bound to the shortened list.
    destroyRemovedImages({image});
}

void FilmLayoutManager::onFilmBatchDeleteSelected()
{
    if (selectedViews.isEmpty() || !filmSlicer)
        return;
    const int start = getCurrentStartIndex();
    const int n = filmSlicer->GetSlicerNum();
    QList<int> indices;
    for (SlicerView* view : std::as_const(selectedViews)) {
        const int c = cellPositionOfView(view);
        // Views outside the page and cells without an image are left out, and no index is taken
        // twice.
        if (c >= 0 && start + c < n && !indices.contains(start + c))
            indices.append(start + c);
    }
    // From the highest index down, so that a removal does not shift the ones still to come. Taking
    // 2 before 5 would make index 5 hit the former image 6; the indices emitted below stay right
    // for the same reason.
    std::sort(indices.begin(), indices.end(), std::greater<int>());
    QList<DBDataset*> removed;
    for (int index : std::as_const(indices)) {
        if (DBDataset* image = takeImage(index)) {
            removed.append(image);
            Q_EMIT imageDeleted(index);
        }
    }
    clearViewSelection();
    updateScrollBar();
    refreshCurrentViews();
    filmlog::info(QStringLiteral("[FilmLayoutManager] 批量删除 %1 张图像, 剩余: %2")
                      .arg(indices.size())
                      .arg(getTotalImageCount()));
    // The images live until here, so the selection and the cells have been updated before they go.
    destroyRemovedImages(removed);
}

void FilmLayoutManager::makeClipboardThumbnail(DBDataset* image)
{
    // The image's own window (its chosen one, else the file's), so that an MR or CR image is
    // not rendered through a CT window.
    const double ww = image->hasWindow ? image->windowWidth : 0.0;
    const double wc = image->hasWindow ? image->windowCenter : -1.0;
    QImage picture = DBDataset::GenerateQImageFromDicom(image->filePath, ww, wc, false);
    if (picture.isNull())
        return;
    const double sx = image->spacingx();
    const double sy = image->spacingy();
    // Corrects the proportions only when the spacings differ by more than 0.001 and by more than 1
    // percent. With sx 0.5 and sy 1.0, a 256x200 picture becomes 256x400.
    if (sx > 0.0 && sy > 0.0 && std::abs(sx - sy) > 0.001 && std::abs(sx / sy - 1.0) > 0.01)
        picture = picture.scaled(picture.width(), int(sy / sx * picture.height()), Qt::IgnoreAspectRatio,
                                 Qt::SmoothTransformation);
    clipboardThumbnail = QPixmap::fromImage(picture);
}

void FilmLayoutManager::setClipboardStateOnMenus(bool hasImage)
{
    for (FilmMenuManager* menu : std::as_const(filmMenus))
        if (menu)
            menu->setClipboardState(hasImage);
}

void FilmLayoutManager::onFilmCutCurrentImage()
{
    int m = -1, c = -1;
    if (!senderCell(m, c) || !filmSlicer)
        return;
    const int i = getCurrentStartIndex() + c;
    if (i < 0 || i >= filmSlicer->GetSlicerNum())
        return;
    // The clipboard holds one image, and that image is no longer in the film list, so a further
    // cut destroys it. The member is cleared first, so it does not point at an image being
    // destroyed.
    if (hasClipboard && clipboardDataset) {
        DBDataset* former = clipboardDataset;
        clipboardDataset = nullptr;
        destroyRemovedImages({former});
        filmlog::info(QStringLiteral("[FilmLayoutManager] 放弃之前的剪切图像"));
    }
    // Taken out of the list but kept alive: from here the clipboard holds the only use of it until
    // it is pasted or replaced.
    DBDataset* image = takeImage(i);
    clipboardDataset = image;
    makeClipboardThumbnail(image);
    hasClipboard = true;
    setClipboardStateOnMenus(true);
    refreshCurrentViews();
    Q_EMIT imageDeleted(i);
    // The image leaves the film (not destroyed): holders of it let go.
    Q_EMIT imagesLeavingFilm({image});
    filmlog::info(QStringLiteral("[FilmLayoutManager] 剪切图像, 索引: %1").arg(i));
}

// Puts the cut image back into the list, before or after the sender's cell. With start 12 and cell
// 3 the target is 15 for before and 16 for after.
void FilmLayoutManager::pasteClipboard(bool after)
{
    int m = -1, c = -1;
    if (!senderCell(m, c) || !filmSlicer || !hasClipboard || !clipboardDataset)
        return;
    // The cell need not hold an image: a target beyond the end appends.
    const int target = getCurrentStartIndex() + c + (after ? 1 : 0);
    filmSlicer->InsertSlicer(clipboardDataset, target);
    refreshCurrentViews();
    filmlog::info((after ? QStringLiteral("[FilmLayoutManager] 粘贴到当前图像后, 目标位置: %1")
                         : QStringLiteral("[FilmLayoutManager] 粘贴到当前图像前, 目标位置: %1"))
                      .arg(target));
    Q_EMIT imageInserted(target, clipboardThumbnail);
    // The clipboard is emptied only after the signal has carried the thumbnail. A cut image can be
    // pasted once, which keeps the same pointer from entering the list twice.
    hasClipboard = false;
    clipboardDataset = nullptr;
    clipboardThumbnail = QPixmap();
    setClipboardStateOnMenus(false);
}

void FilmLayoutManager::onFilmPasteBeforeCurrent()
{
    pasteClipboard(false);
}

void FilmLayoutManager::onFilmPasteAfterCurrent()
{
    pasteClipboard(true);
}

void FilmLayoutManager::onFilmMoveToFirst()
{
    int m = -1, c = -1;
    if (!senderCell(m, c) || !filmSlicer)
        return;
    const int i = getCurrentStartIndex() + c;
    // Nothing to do for an empty cell or for the image that is first already.
    if (i <= 0 || i >= filmSlicer->GetSlicerNum())
        return;
    moveImageTo(i, 0);
    if (scrollBar)
        scrollBar->setValue(0);
    filmlog::info(QStringLiteral("[FilmLayoutManager] 移至首张, 索引: %1 -> 0").arg(i));
}

void FilmLayoutManager::onFilmMoveToLast()
{
    int m = -1, c = -1;
    if (!senderCell(m, c) || !filmSlicer)
        return;
    const int i = getCurrentStartIndex() + c;
    const int n = filmSlicer->GetSlicerNum();
    // Covers both the last image and an empty cell past the end.
    if (i < 0 || i >= n - 1)
        return;
    moveImageTo(i, n - 1);
    filmlog::info(QStringLiteral("[FilmLayoutManager] 移至末尾, 索引: %1 -> %2").arg(i).arg(n - 1));
}

void FilmLayoutManager::onFilmResetCurrentView()
{
    int m = -1, c = -1;
    // The result is ignored on purpose: resetting needs the view, not its place on the page, and
    // the index is checked next.
    senderCell(m, c);
    if (m < 0 || m >= slicerViews.size())
        return;
    SlicerView* view = slicerViews[m];
    view->ResetView();
    view->UpdataImage();
    filmlog::info(QStringLiteral("[FilmLayoutManager] 复位视图, 索引: %1").arg(m));
}

void FilmLayoutManager::onFilmApplyWindowToAll(double ww, double wc)
{
    // Reaches the cells on the current page only, since setAllViewsWindow goes through
    // displayedViews.
    setAllViewsWindow(ww, wc);
    filmlog::info(QStringLiteral("[FilmLayoutManager] 应用窗位到全部, WW: %1, WC: %2").arg(ww).arg(wc));
}

void FilmLayoutManager::onClearCurrentPageRequested()
{
    // Clearing is left to whoever listens; the manager changes nothing itself.
    Q_EMIT clearCurrentPageRequested();
}

void FilmLayoutManager::onClearAllImagesRequested()
{
    Q_EMIT clearAllImagesRequested();
}
