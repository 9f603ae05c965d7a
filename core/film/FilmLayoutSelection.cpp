// FilmLayoutManager: click selection, Ctrl multi-selection, the drag that reorders images in
// reorder mode, and the drop highlighting answered to the film page's own drags.
#include "FilmLayoutManager.h"

#include "FilmLog.h"
#include "FilmMenuManager.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"
#include "view2d/ImageDrawObj.h"
#include "view2d/SlicerView.h"

#include <QApplication>
#include <QDebug>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include <cmath>

namespace {

QPoint roundedGlobal(const QMouseEvent* event)
{
    // globalPosition carries fractions; lround goes to the nearest pixel and halves go away from
    // zero, so 10.5 gives 11 and -10.5 gives -11, where a plain int cast would give 10 and -10.
    const QPointF p = event->globalPosition();
    return QPoint(int(std::lround(p.x())), int(std::lround(p.y())));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Selection

void FilmLayoutManager::toggleViewSelection(SlicerView* view, bool ctrl)
{
    if (!view)
        return;
    DBDataset* image = view->GetCurrentDataset();
    // Only a Ctrl click on a view already in selectedViews turns mark false; every other path
    // selects.
    bool mark = true;
    if (ctrl) {
        if (selectedViews.contains(view)) {
            selectedViews.removeAll(view);
            mark = false;
        } else {
            selectedViews.append(view);
        }
    } else {
        // This must come before the flag is written below, since it also resets the flag of this
        // view's image. Listeners therefore see selectionChanged(0) followed by
        // selectionChanged(1) on a plain click.
        clearViewSelection();
        selectedViews.append(view);
    }
    if (image)
        image->selected = mark;
    for (SlicerView* v : std::as_const(slicerViews))
        v->update();
    activeView = view;
    // Two index spaces meet here: e is the place in slicerViews and picks the menu, k is the cell
    // showing that view. With start index 12 and cellViewIndices {2, 0, 1}, view 0 sits in cell 1
    // and its image is number 13.
    const int e = int(slicerViews.indexOf(view));
    const int k = e < 0 ? -1 : int(cellViewIndices.indexOf(e));
    if (e >= 0 && e < filmMenus.size() && k >= 0)
        filmMenus[e]->setPositionInfo(getCurrentStartIndex() + k, getTotalImageCount());
    Q_EMIT selectionChanged(int(selectedViews.size()));
    Q_EMIT viewActivated(view);
}

// Flags are reset on each image in filmSlicer, not just those on the page, so a selected image on
// another page is released too. The signal goes out even if nothing was selected.
void FilmLayoutManager::clearViewSelection()
{
    if (filmSlicer)
        for (int i = 0; i < filmSlicer->GetSlicerNum(); ++i)
            if (DBDataset* image = filmSlicer->GetSlicer(i))
                image->selected = false;
    selectedViews.clear();
    for (SlicerView* v : std::as_const(slicerViews))
        v->update();
    Q_EMIT selectionChanged(0);
}

// Works from the images' own flags and finds the view through sender(). A view without an image
// clears every flag, Ctrl flips one image, and a plain activation leaves one selected.
void FilmLayoutManager::onViewActivated()
{
    auto* view = qobject_cast<SlicerView*>(sender());
    DBDataset* image = view ? view->GetCurrentDataset() : nullptr;
    const int n = getTotalImageCount();
    if (!image) {
        for (int i = 0; i < n; ++i)
            if (DBDataset* d = filmSlicer->GetSlicer(i))
                d->selected = false;
    } else if (QApplication::keyboardModifiers() & Qt::ControlModifier) {
        image->selected = !image->selected;
    } else {
        for (int i = 0; i < n; ++i)
            if (DBDataset* d = filmSlicer->GetSlicer(i))
                d->selected = d == image;
        // The loop reaches only images held by filmSlicer; this also marks a current dataset that
        // is not among them.
        image->selected = true;
    }
    for (SlicerView* v : std::as_const(slicerViews))
        v->update();
    activeView = view;
    const int e = int(slicerViews.indexOf(view));
    const int k = e < 0 ? -1 : int(cellViewIndices.indexOf(e));
    if (k >= 0 && e < filmMenus.size())
        filmMenus[e]->setPositionInfo(getCurrentStartIndex() + k, n);
    Q_EMIT viewActivated(view);
}

void FilmLayoutManager::onViewDoubleClicked()
{
    auto* view = qobject_cast<SlicerView*>(sender());
    if (!view)
        return;
    Q_EMIT viewDoubleClicked(view);
    filmlog::info(QStringLiteral("[FilmLayoutManager] 视图双击, 索引: %1").arg(view->GetSlicerNum()));
}

// ---------------------------------------------------------------------------------------------
// Mouse on the cell views

bool FilmLayoutManager::eventFilter(QObject* watched, QEvent* event)
{
    // Objects that are not cell views, and views placed in no cell, go to the base class.
    auto* view = qobject_cast<SlicerView*>(watched);
    if (!view || cellPositionOfView(view) < 0)
        return QWidget::eventFilter(watched, event);
    const QEvent::Type type = event->type();
    if (!adjustOrderMode) {
        if (type == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) {
                const bool ctrl = mouse->modifiers().testFlag(Qt::ControlModifier);
                qDebug() << "[FilmLayoutManager] Windows/Linux点击 - modifiers:" << mouse->modifiers()
                         << "Ctrl键按下:" << ctrl;
                toggleViewSelection(view, ctrl);
                // Returning true keeps the press from the view itself; in this mode all its other
                // events pass through to it.
                return true;
            }
        }
        return false;
    }
    // The cast happens before the type is known, so mouse may be read only behind a type test, as
    // each condition below does.
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
        handleDragEnter(view);
        return true;
    }
    if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton && dragging) {
        // Qt sends the moves and the release to the widget that took the press, so the watched
        // view is the source; the target has to be looked up by global position.
        SlicerView* target = findViewAt(roundedGlobal(mouse));
        handleDragDrop(target);
        // Must follow the drop, because it resets the source view and index that handleDragDrop
        // reads.
        endDrag();
        return true;
    }
    if (type == QEvent::MouseMove && dragging) {
        handleDragMove(roundedGlobal(mouse));
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Reorder drag

void FilmLayoutManager::handleDragEnter(SlicerView* view)
{
    if (!view)
        return;
    dragSourceView = view;
    dragging = true;
    dropTargetView = nullptr;
    // Film-wide index rather than cell number: start index 12 and cell 3 give 15.
    dragSourceIndex = getCurrentStartIndex() + cellPositionOfView(view);
    // The label is created on the first drag and reused. It stays hidden until the first move, and
    // it ignores the mouse so that it cannot intercept events under the cursor.
    if (!dragPreviewLabel) {
        dragPreviewLabel = new QLabel(this);
        dragPreviewLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        dragPreviewLabel->hide();
    }
    QPixmap pixmap(view->size());
    // A new QPixmap has undefined content, so it is cleared before the view is drawn into it.
    pixmap.fill(Qt::transparent);
    view->render(&pixmap, QPoint(0, 0), QRegion(),
                 QWidget::RenderFlags(QWidget::DrawWindowBackground | QWidget::DrawChildren));
    dragPreviewLabel->setPixmap(pixmap.scaled(120, 120, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    dragPreviewLabel->setFixedSize(120, 120);
    dragPreviewLabel->setAlignment(Qt::AlignCenter);
    dragPreviewLabel->setStyleSheet(QStringLiteral(
        "QLabel { border: 2px solid #4CAF50; background-color: rgba(76, 175, 80, 0.3); border-radius: 4px; }"));
    updateViewBorder(view, nullptr);
    qDebug() << "FilmLayoutManager: Drag started from index" << dragSourceIndex << "sourceView size:" << view->size()
             << "pixmap size:" << pixmap.size();
}

void FilmLayoutManager::handleDragMove(const QPoint& globalPos)
{
    if (!dragging || !dragSourceView)
        return;
    updateDragPreview(globalPos);
    SlicerView* target = findViewAt(globalPos);
    // Borders are recomputed only when a different target is reached, not on each mouse move.
    // Leaving all cells gives a null target, which removes the old target's mark.
    if (target != dragSourceView && target != dropTargetView) {
        dropTargetView = target;
        updateViewBorder(dragSourceView, target);
    }
}

void FilmLayoutManager::handleDragDrop(SlicerView* view)
{
    // Releasing outside the cells or on the source itself leaves the order alone.
    if (!view || !dragSourceView || view == dragSourceView)
        return;
    const int target = getCurrentStartIndex() + cellPositionOfView(view);
    moveImageTo(dragSourceIndex, target);
    qDebug() << "FilmLayoutManager: Moved image from" << dragSourceIndex << "to" << target;
}

void FilmLayoutManager::endDrag()
{
    dragging = false;
    dragSourceView = nullptr;
    dropTargetView = nullptr;
    dragSourceIndex = -1;
    if (dragPreviewLabel)
        dragPreviewLabel->hide();
    // When the mode is being switched off the flag is already false here, and setAdjustOrderMode
    // clears the highlights itself.
    if (adjustOrderMode)
        setAllDragHighlights(DragHighlight_None);
}

void FilmLayoutManager::updateDragPreview(const QPoint& globalPos)
{
    if (!dragPreviewLabel)
        return;
    // The label is a child of this widget and needs local coordinates. At cursor (300, 200) the
    // 120 pixel label goes to (260, 160), so its centre lies 20 pixels right of and below the
    // cursor.
    const QPoint p = mapFromGlobal(globalPos);
    const int w = dragPreviewLabel->width();
    const int h = dragPreviewLabel->height();
    dragPreviewLabel->move(p.x() - w / 2 + 20, p.y() - h / 2 + 20);
    dragPreviewLabel->show();
    dragPreviewLabel->raise();
}

void FilmLayoutManager::updateViewBorder(SlicerView* source, SlicerView* target)
{
    // Each displayed view is set afresh, so a former target loses its mark without being
    // remembered.
    for (SlicerView* view : displayedViews()) {
        if (view == source)
            view->SetDragHighlight(DragHighlight_Source);
        else if (view == target && target != source)
            view->SetDragHighlight(DragHighlight_Target);
        else
            view->SetDragHighlight(DragHighlight_None);
    }
}

// Covers all views, including ones not displayed now, so no mark reappears with them later. The
// int is cast without a range check; pass DragHighlight values.
void FilmLayoutManager::setAllDragHighlights(int type)
{
    for (SlicerView* view : std::as_const(slicerViews))
        view->SetDragHighlight(DragHighlightType(type));
}

SlicerView* FilmLayoutManager::findViewAt(const QPoint& globalPos)
{
    // A view at global (100, 50) of size 200 by 200 holds x from 100 to 299. Null means that no
    // visible cell is there.
    for (SlicerView* view : displayedViews())
        if (view->isVisible() && QRect(view->mapToGlobal(QPoint(0, 0)), view->size()).contains(globalPos))
            return view;
    return nullptr;
}

void FilmLayoutManager::setAdjustOrderMode(bool enabled)
{
    if (enabled == adjustOrderMode)
        return;
    adjustOrderMode = enabled;
    if (!enabled) {
        endDrag();
        setAllDragHighlights(DragHighlight_None);
    }
    Q_EMIT adjustOrderModeChanged(enabled);
    qDebug() << "FilmLayoutManager: Adjust order mode" << (enabled ? "enabled" : "disabled");
}

// ---------------------------------------------------------------------------------------------
// Drops from outside

void FilmLayoutManager::updateSeriesDragHighlight(const QPoint& globalPos)
{
    SlicerView* under = findViewAt(globalPos);
    // If no cell is under the cursor, under is null and every displayed view loses its mark.
    for (SlicerView* view : displayedViews())
        view->SetDragHighlight(view == under ? DragHighlight_Target : DragHighlight_None);
}

void FilmLayoutManager::clearDragHighlight()
{
    for (SlicerView* view : displayedViews())
        view->SetDragHighlight(DragHighlight_None);
}

int FilmLayoutManager::getDropTargetIndex(const QPoint& globalPos)
{
    SlicerView* view = findViewAt(globalPos);
    // Gives the film-wide index, for example 25 for cell 5 on a page starting at 20, or -1 outside
    // the cells, which callers must test for.
    return view ? getCurrentStartIndex() + cellPositionOfView(view) : -1;
}
