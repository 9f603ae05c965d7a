// FilmMenuManager: the right-click menu of one film cell.
//
// Created by the film layout with the cell's SlicerView as parent and installed as the view's
// custom menu object, so the view hands it its mouse presses and releases. A right click that
// does not move (at most 2 pixels either way) opens the popup at the cursor. Each entry writes
// one log line and emits one signal the layout acts on; the menu itself changes only the own
// view's window (presets) and the annotation settings stored on the view's current image.
// The layout and the film page keep it current through four setters.
//
// With a parent that is not a SlicerView the object has no popup and does nothing.
#pragma once

#include "view2d/ImageDrawObj.h"

#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QPoint>
#include <QString>

class DBDataset;
class QAction;
class QMenu;

// A named window of the cell menu.
struct FilmWindowPreset {
    QString name;
    int windowWidth = 0;
    int windowCenter = 0;
};

class ZEROVACORE_EXPORT FilmMenuManager : public ImageDrawObj
{
    Q_OBJECT
public:
    explicit FilmMenuManager(QObject* parent = nullptr);
    ~FilmMenuManager() override;

    bool mousePressEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseReleaseEvent(QWidget* widget, QMouseEvent* event) override;

    // Runs the popup at a global position (nothing when it is open already).
    void show_menu(QPoint pos);
    void setPositionInfo(int index, int total);

    // ---- read access for the layout, the page and tests ----
    QMenu* menu() const { return contextMenu; }
    // The twelve plain entries in menu order.
    QList<QAction*> entryActions() const;
    const QList<QAction*>& presetActions() const { return windowPresetActions; }
    const QList<FilmWindowPreset>& presets() const { return windowPresets; }
    QAction* showAnnotationAction() const { return actShowAnnotation; }
    const QList<QAction*>& fontSizeActions() const { return annotationFontSizeActions; }
    int currentIndex() const { return currentImageIndex; }
    int totalCount() const { return totalImageCount; }

public Q_SLOTS:
    void setClipboardState(bool hasClipboard);
    void setMultiSelectState(bool hasMultiSelection, int selectedCount);
    void setPageImageCount(int currentPageCount, int totalCount);

    void onDeleteCurrentImage();
    void onBatchDeleteSelected();
    void onClearCurrentPage();
    void onClearAllImages();
    void onCancelSelection();
    void onMoveToFirst();
    void onMoveToLast();
    void onCutCurrentImage();
    void onPasteBeforeCurrent();
    void onPasteAfterCurrent();
    void onResetCurrentView();
    void onApplyWindowToAll();
    void onWindowPresetSelected();
    void onToggleAnnotationVisible();
    void onAnnotationFontSizeSelected();

Q_SIGNALS:
    void deleteCurrentImage();
    void batchDeleteSelected();
    void clearCurrentPage();
    void clearAllImages();
    void cancelSelection();
    void moveToFirst();
    void moveToLast();
    void cutCurrentImage();
    void pasteBeforeCurrent();
    void pasteAfterCurrent();
    void resetCurrentView();
    void applyWindowToAll(double windowWidth, double windowCenter);
    void setWindowLevel(double windowWidth, double windowCenter);
    void toggleAnnotationVisible(DBDataset* dataset);
    void setAnnotationFontSize(int fontSize);

private:
    void setupMenu();
    void setupWindowPresets();
    void setupAnnotationMenu();
    SlicerView* parentView() const;
    QAction* addEntry(const QString& text, void (FilmMenuManager::*slot)(), bool visible);

    QMenu* contextMenu = nullptr;
    QAction* actDelete = nullptr;
    QAction* actBatchDelete = nullptr;
    QAction* actClearPage = nullptr;
    QAction* actClearAll = nullptr;
    QAction* actCancelSelection = nullptr;
    QAction* actMoveToFirst = nullptr;
    QAction* actMoveToLast = nullptr;
    QAction* actCut = nullptr;
    QAction* actPasteBefore = nullptr;
    QAction* actPasteAfter = nullptr;
    QAction* actResetView = nullptr;
    QAction* actApplyWindowToAll = nullptr;
    QMenu* windowPresetMenu = nullptr;
    QList<QAction*> windowPresetActions;
    QList<FilmWindowPreset> windowPresets;
    QMenu* annotationMenu = nullptr;
    QAction* actShowAnnotation = nullptr;
    QMenu* fontSizeMenu = nullptr;
    QList<QAction*> annotationFontSizeActions;
    QList<int> annotationFontSizes;
    int pressX = 0;
    int pressY = 0;
    int currentImageIndex = 0;
    int totalImageCount = 0;
    bool clipboardHasImage = false;
};
