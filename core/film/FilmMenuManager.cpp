/*
 * Builds the popup once, at construction, and afterwards only changes the text, visibility and
 * state of its entries. A right press stores its position, the release compares against it, and
 * show_menu then asks the layout for the cell's image index and runs the popup. Choosing an entry
 * fires QAction::triggered, which leads to the matching slot. The plain entry slots use the shared
 * image index only for their log line, and their signals carry no index. The preset and annotation
 * slots act on the parent view or its image first and signal afterwards.
 */
#include "FilmMenuManager.h"

#include "FilmAnnotation.h"
#include "FilmLayoutManager.h"
#include "FilmLog.h"

#include "data/DBDataset.h"
#include "foundation/GlobalStyles.h"
#include "view2d/ImageDrawObj.h"
#include "view2d/SlicerView.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>

#include <cstdlib>

// The parent is attached after base construction, and null is accepted. The view, not this object,
// becomes the Qt parent of the popup. With any other parent the popup and all action pointers stay
// null, which is why the setters test them.
FilmMenuManager::FilmMenuManager(QObject* parent)
{
    if (parent)
        setParent(parent);
    if (auto* view = qobject_cast<SlicerView*>(parent)) {
        contextMenu = new QMenu(view);
        contextMenu->setStyleSheet(GlobalStyles::menuStyle());
        setupMenu();
    }
}

FilmMenuManager::~FilmMenuManager()
{
    // The popup is a child of the view and would outlive this object if the view lives on, so it
    // is deleted here. The actions and submenus also belong to the view; for them only the
    // pointers are dropped.
    if (contextMenu) {
        contextMenu->disconnect();
        delete contextMenu;
        contextMenu = nullptr;
    }
    actDelete = actBatchDelete = actClearPage = actClearAll = actCancelSelection = nullptr;
    actMoveToFirst = actMoveToLast = actCut = actPasteBefore = actPasteAfter = nullptr;
    actResetView = actApplyWindowToAll = actShowAnnotation = nullptr;
    windowPresetMenu = annotationMenu = fontSizeMenu = nullptr;
    windowPresetActions.clear();
    windowPresets.clear();
    annotationFontSizeActions.clear();
    annotationFontSizes.clear();
}

// Null for a missing parent as well as for one of another type, so callers need just this one
// test.
SlicerView* FilmMenuManager::parentView() const
{
    return qobject_cast<SlicerView*>(parent());
}

// Appends to the popup, so the order of calls is the order on screen. It uses contextMenu
// unchecked; setupMenu has tested it. An entry created hidden waits for a setter to show it.
QAction* FilmMenuManager::addEntry(const QString& text, void (FilmMenuManager::*slot)(), bool visible)
{
    auto* action = new QAction(text, parentView());
    contextMenu->addAction(action);
    connect(action, &QAction::triggered, this, slot);
    action->setVisible(visible);
    return action;
}

void FilmMenuManager::setupMenu()
{
    if (!contextMenu || !parentView())
        return;
    // entryActions lists these entries by hand in the same order, so a new or moved entry has to
    // be changed in both places.
    actDelete = addEntry(QStringLiteral("删除此图像"), &FilmMenuManager::onDeleteCurrentImage, true);
    // Hidden, like the cancel entry below, until setMultiSelectState reports a multiple selection.
    actBatchDelete = addEntry(QStringLiteral("批量删除选中"), &FilmMenuManager::onBatchDeleteSelected, false);
    actClearPage = addEntry(QStringLiteral("清空当前页"), &FilmMenuManager::onClearCurrentPage, true);
    actClearAll = addEntry(QStringLiteral("清空全部"), &FilmMenuManager::onClearAllImages, true);
    actCancelSelection = addEntry(QStringLiteral("取消选择"), &FilmMenuManager::onCancelSelection, false);
    contextMenu->addSeparator();
    actMoveToFirst = addEntry(QStringLiteral("移至首张"), &FilmMenuManager::onMoveToFirst, true);
    actMoveToLast = addEntry(QStringLiteral("移至末尾"), &FilmMenuManager::onMoveToLast, true);
    contextMenu->addSeparator();
    actCut = addEntry(QStringLiteral("剪切"), &FilmMenuManager::onCutCurrentImage, true);
    // Both paste entries appear only once setClipboardState reports a held image.
    actPasteBefore = addEntry(QStringLiteral("粘贴到当前图像前"), &FilmMenuManager::onPasteBeforeCurrent, false);
    actPasteAfter = addEntry(QStringLiteral("粘贴到当前图像后"), &FilmMenuManager::onPasteAfterCurrent, false);
    contextMenu->addSeparator();
    actResetView = addEntry(QStringLiteral("复位此视图"), &FilmMenuManager::onResetCurrentView, true);
    actApplyWindowToAll = addEntry(QStringLiteral("应用窗位到全部"), &FilmMenuManager::onApplyWindowToAll, true);
    setupWindowPresets();
    setupAnnotationMenu();
}

void FilmMenuManager::setupWindowPresets()
{
    SlicerView* view = parentView();
    if (!contextMenu || !view)
        return;
    // Each row is name, width, centre: width 80 at centre 40 covers roughly 0 to 80. The row order
    // matters, because windowPresetActions is filled in parallel and onWindowPresetSelected maps
    // an action to its row by position.
    windowPresets = {
        {QStringLiteral("默认"), 400, 40},     {QStringLiteral("头窗"), 80, 40},   {QStringLiteral("胆管"), 350, 80},
        {QStringLiteral("脊柱"), 400, 50},     {QStringLiteral("骨窗"), 2000, 400}, {QStringLiteral("肺窗"), 1500, -600},
        {QStringLiteral("腹部"), 350, 50},     {QStringLiteral("肝脏"), 150, 60},  {QStringLiteral("心脏"), 400, 40},
        {QStringLiteral("结肠"), 350, 50},     {QStringLiteral("软组织"), 350, 50},
    };
    windowPresetMenu = new QMenu(QStringLiteral("窗宽/窗位"), view);
    windowPresetMenu->setStyleSheet(GlobalStyles::menuStyle());
    for (const FilmWindowPreset& preset : std::as_const(windowPresets)) {
        auto* action = new QAction(preset.name, view);
        windowPresetMenu->addAction(action);
        windowPresetActions.append(action);
        connect(action, &QAction::triggered, this, &FilmMenuManager::onWindowPresetSelected);
    }
    contextMenu->addMenu(windowPresetMenu);
}

void FilmMenuManager::setupAnnotationMenu()
{
    SlicerView* view = parentView();
    if (!contextMenu || !view)
        return;
    annotationFontSizes = {8, 10, 12, 14, 16, 18, 20};
    annotationMenu = new QMenu(QStringLiteral("标注设置"), view);
    annotationMenu->setStyleSheet(GlobalStyles::menuStyle());
    actShowAnnotation = new QAction(QStringLiteral("显示标注"), view);
    actShowAnnotation->setCheckable(true);
    actShowAnnotation->setChecked(true);
    annotationMenu->addAction(actShowAnnotation);
    // Connected to triggered, not toggled: setChecked does not emit triggered, so show_menu can
    // refresh the tick without running the slot and storing a setting.
    connect(actShowAnnotation, &QAction::triggered, this, &FilmMenuManager::onToggleAnnotationVisible);
    annotationMenu->addSeparator();
    fontSizeMenu = new QMenu(QStringLiteral("字体大小"), view);
    fontSizeMenu->setStyleSheet(GlobalStyles::menuStyle());
    for (int size : std::as_const(annotationFontSizes)) {
        auto* action = new QAction(QStringLiteral("%1 pt").arg(size), view);
        // The size travels with the action, so the slot needs no lookup by position as the presets
        // do.
        action->setData(size);
        fontSizeMenu->addAction(action);
        annotationFontSizeActions.append(action);
        connect(action, &QAction::triggered, this, &FilmMenuManager::onAnnotationFontSizeSelected);
    }
    annotationMenu->addMenu(fontSizeMenu);
    contextMenu->addMenu(annotationMenu);
}

QList<QAction*> FilmMenuManager::entryActions() const
{
    // Without a popup the list still has twelve elements, all null.
    return {actDelete, actBatchDelete, actClearPage,   actClearAll,    actCancelSelection, actMoveToFirst,
            actMoveToLast, actCut,     actPasteBefore, actPasteAfter, actResetView,       actApplyWindowToAll};
}

// ---------------------------------------------------------------------------------------------
// Right click

bool FilmMenuManager::mousePressEvent(QWidget*, QMouseEvent* event)
{
    // Only a right press moves the stored point, so a left press in between does not disturb the
    // comparison on release.
    if (event && event->button() == Qt::RightButton) {
        pressX = event->position().toPoint().x();
        pressY = event->position().toPoint().y();
    }
    return true;
}

bool FilmMenuManager::mouseReleaseEvent(QWidget* widget, QMouseEvent* event)
{
    if (event && event->button() == Qt::RightButton) {
        const QPoint p = event->position().toPoint();
        // Both points are in widget coordinates. A press at (100, 50) released at (102, 48) opens
        // the menu; a release at x 103 counts as a drag. The popup itself needs the global cursor
        // position.
        if (std::abs(p.x() - pressX) <= 2 && std::abs(p.y() - pressY) <= 2 && qobject_cast<SlicerView*>(widget))
            show_menu(QCursor::pos());
    }
    return true;
}

void FilmMenuManager::show_menu(QPoint pos)
{
    // exec runs its own event loop, so another request can arrive while the popup is open and is
    // dropped here. Past this test the popup exists, and with it the actions used below.
    if (!contextMenu || contextMenu->isVisible())
        return;
    if (SlicerView* view = parentView()) {
        // The index is worked out anew at each opening because paging and reordering change it. If
        // the view's direct parent is not the layout, or the view is in no cell, the values last
        // stored stay in use.
        if (auto* layout = qobject_cast<FilmLayoutManager*>(view->parentWidget())) {
            const int viewIndex = int(layout->getSlicerViews().indexOf(view));
            // The view's place in the layout's list is turned into its cell, as cells may show
            // views in another order. Start index 8 and cell 2 give image 10.
            const int position = viewIndex < 0 ? -1 : int(layout->getCellViewIndices().indexOf(viewIndex));
            if (position >= 0) {
                currentImageIndex = layout->getCurrentStartIndex() + position;
                totalImageCount = layout->getTotalImageCount();
            }
        }
        DBDataset* image = view->GetCurrentDataset();
        // An image without stored annotation settings, or no image at all, counts as visible.
        actShowAnnotation->setChecked(image && image->hasAnnotationConfig ? image->annotationConfig.visible : true);
    }
    // With 5 images, index 0 disables moving to the front and index 4 moving to the end. With
    // index 0 and total 0 both are disabled, since 0 < -1 is false.
    actMoveToFirst->setEnabled(currentImageIndex > 0);
    actMoveToLast->setEnabled(currentImageIndex < totalImageCount - 1);
    // Blocks until the popup closes; the slot of a chosen entry runs within this call.
    contextMenu->exec(pos);
}

void FilmMenuManager::setPositionInfo(int index, int total)
{
    // Only stores the numbers; show_menu derives the enabled state of the two move entries from
    // them.
    currentImageIndex = index;
    totalImageCount = total;
}

// ---------------------------------------------------------------------------------------------
// Entries

void FilmMenuManager::onDeleteCurrentImage()
{
    // Logged before the signal, here and in the other plain entries, because a directly connected
    // receiver may change the film and this index before the emit returns.
    filmlog::info(QStringLiteral("[FilmMenuManager] 删除当前图像, 索引: %1").arg(currentImageIndex));
    Q_EMIT deleteCurrentImage();
}

void FilmMenuManager::onBatchDeleteSelected()
{
    filmlog::info(QStringLiteral("[FilmMenuManager] 批量删除选中"));
    Q_EMIT batchDeleteSelected();
}

void FilmMenuManager::onClearCurrentPage()
{
    filmlog::info(QStringLiteral("[FilmMenuManager] 清空当前页"));
    Q_EMIT clearCurrentPage();
}

void FilmMenuManager::onClearAllImages()
{
    filmlog::info(QStringLiteral("[FilmMenuManager] 清空全部"));
    Q_EMIT clearAllImages();
}

void FilmMenuManager::onCancelSelection()
{
    filmlog::info(QStringLiteral("[FilmMenuManager] 取消选择"));
    Q_EMIT cancelSelection();
}

void FilmMenuManager::onMoveToFirst()
{
    filmlog::info(QStringLiteral("[FilmMenuManager] 移至首张, 索引: %1").arg(currentImageIndex));
    Q_EMIT moveToFirst();
}

void FilmMenuManager::onMoveToLast()
{
    filmlog::info(QStringLiteral("[FilmMenuManager] 移至末尾, 索引: %1").arg(currentImageIndex));
    Q_EMIT moveToLast();
}

void FilmMenuManager::onCutCurrentImage()
{
    filmlog::info(QStringLiteral("[FilmMenuManager] 剪切, 索引: %1").arg(currentImageIndex));
    Q_EMIT cutCurrentImage();
}

void FilmMenuManager::onPasteBeforeCurrent()
{
    filmlog::info(QStringLiteral("[FilmMenuManager] 粘贴到当前图像前, 当前索引: %1").arg(currentImageIndex));
    Q_EMIT pasteBeforeCurrent();
}

void FilmMenuManager::onPasteAfterCurrent()
{
    filmlog::info(QStringLiteral("[FilmMenuManager] 粘贴到当前图像后, 当前索引: %1").arg(currentImageIndex));
    Q_EMIT pasteAfterCurrent();
}

void FilmMenuManager::onResetCurrentView()
{
    filmlog::info(QStringLiteral("[FilmMenuManager] 复位当前视图, 索引: %1").arg(currentImageIndex));
    Q_EMIT resetCurrentView();
}

void FilmMenuManager::onApplyWindowToAll()
{
    SlicerView* view = parentView();
    if (!view)
        return;
    // Takes the window the view has at this moment, so manual adjustments are passed on as well as
    // presets.
    const double width = view->GetWindowWidth();
    const double centre = view->GetWindowCenter();
    filmlog::info(QStringLiteral("[FilmMenuManager] 应用窗位到全部, WW: %1, WC: %2")
                      .arg(width, 0, 'g', -1)
                      .arg(centre, 0, 'g', -1));
    Q_EMIT applyWindowToAll(width, centre);
}

void FilmMenuManager::onWindowPresetSelected()
{
    auto* action = qobject_cast<QAction*>(sender());
    // A direct call has no sender and ends here with -1. The fifth action has position 4 and so
    // selects width 2000, centre 400.
    const int position = action ? int(windowPresetActions.indexOf(action)) : -1;
    if (position < 0 || position >= windowPresets.size())
        return;
    const FilmWindowPreset preset = windowPresets[position];
    SlicerView* view = parentView();
    if (!view)
        return;
    // The own view is changed first; the signal then reports a window it already has.
    view->ViewWiCcChanged(preset.windowWidth, preset.windowCenter);
    filmlog::info(QStringLiteral("[FilmMenuManager] 窗宽窗位预设: %1, WW: %2, WC: %3")
                      .arg(preset.name)
                      .arg(preset.windowWidth)
                      .arg(preset.windowCenter));
    Q_EMIT setWindowLevel(double(preset.windowWidth), double(preset.windowCenter));
}

void FilmMenuManager::onToggleAnnotationVisible()
{
    SlicerView* view = parentView();
    if (!view)
        return;
    // Qt flips a checkable action before emitting triggered, so isChecked is already the new
    // state.
    const bool visible = actShowAnnotation && actShowAnnotation->isChecked();
    DBDataset* image = view->GetCurrentDataset();
    if (image) {
        // The setting is stored on the image rather than on the cell, so it belongs to the picture
        // wherever that is shown. The lambda writes this one field only.
        storeImageAnnotation(*image, [visible](AnnotationConfig& config) { config.visible = visible; });
        filmlog::info(QStringLiteral("[FilmMenuManager] 标注可见性已保存到图像: %1, Dataset=%2")
                          .arg(visible ? QStringLiteral("显示") : QStringLiteral("隐藏"))
                          .arg(quintptr(image), 0, 16));
    } else {
        filmlog::warning(QStringLiteral("[FilmMenuManager] 无法保存标注可见性: 当前窗口没有图像"));
    }
    view->update();
    // image is null when the cell is empty, so receivers have to accept a null dataset.
    Q_EMIT toggleAnnotationVisible(image);
}

void FilmMenuManager::onAnnotationFontSizeSelected()
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    const int size = action->data().toInt();
    SlicerView* view = parentView();
    if (!view)
        return;
    if (DBDataset* image = view->GetCurrentDataset()) {
        storeImageAnnotation(*image, [size](AnnotationConfig& config) { config.fontSize = size; });
        filmlog::info(QStringLiteral("[FilmMenuManager] 标注字体大小: %1 pt").arg(size));
    }
    view->update();
    // Sent even when the cell has no image and nothing was stored; a receiver cannot take it as
    // proof of a change.
    Q_EMIT setAnnotationFontSize(size);
}

// ---------------------------------------------------------------------------------------------
// Setters

void FilmMenuManager::setClipboardState(bool hasClipboard)
{
    clipboardHasImage = hasClipboard;
    // The tests let the layout call this on an object that has no popup.
    if (actPasteBefore)
        actPasteBefore->setVisible(hasClipboard);
    if (actPasteAfter)
        actPasteAfter->setVisible(hasClipboard);
}

void FilmMenuManager::setMultiSelectState(bool hasMultiSelection, int selectedCount)
{
    if (!actBatchDelete || !actCancelSelection)
        return;
    // The text is rewritten only when the entry is about to show. While hidden it may keep an old
    // count, which is replaced before it becomes visible again.
    if (hasMultiSelection)
        actBatchDelete->setText(QStringLiteral("批量删除选中 (%1张)").arg(selectedCount));
    actBatchDelete->setVisible(hasMultiSelection);
    actCancelSelection->setVisible(hasMultiSelection);
}

// Empty counts disable the entries instead of hiding them. With 0 images on the page and 7 in the
// film, clearing the page is greyed out while clearing all stays available and shows 7.
void FilmMenuManager::setPageImageCount(int currentPageCount, int totalCount)
{
    if (!actClearPage || !actClearAll)
        return;
    actClearPage->setText(QStringLiteral("清空当前页 (%1张)").arg(currentPageCount));
    actClearPage->setEnabled(currentPageCount > 0);
    actClearAll->setText(QStringLiteral("清空全部 (%1张)").arg(totalCount));
    actClearAll->setEnabled(totalCount > 0);
}
