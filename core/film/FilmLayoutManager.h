// FilmLayoutManager: the film area of the film printer page.
//
// The film is one ordered image list (a DBSlicer the page owns and hands over with
// loadDatasets). The manager cuts it into consecutive pages, each taking as many images as the
// cells of its own layout format, and shows the images from the start index (the scroll bar's
// value) in cell views (SlicerView) placed on a film-shaped area by the displayed layout's cell
// rectangles. Every cell view carries a FilmMenuManager context menu; the manager acts on its
// entries (delete, cut and paste through a one-image clipboard, moves, reset, window), on
// click selection, Ctrl multi-selection and, in reorder mode, a drag that moves an image to
// another cell.
//
// Ownership: the image list belongs to the page. Images the manager takes out of the list by
// delete, batch delete, clearing a page, the current page or all images are destroyed by the
// manager once no cell view refers to them; imagesLeavingFilm is emitted first, so that a zoom
// dialog or any other holder can let go. A cut image belongs to the clipboard until it is
// pasted, replaced by a newer cut (then destroyed) or the manager is destroyed (then
// destroyed too). Cell views and their menus are created once and live as long as the manager.
//
// Threads: GUI thread only. dataMutex orders a wheel step against clearDataReferences.
#pragma once

#include "FilmPageConfig.h"
#include "FilmSize.h"
#include "PrintImageInfo.h"

#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <utility>

class DBDataset;
class DBSlicer;
class FilmMenuManager;
class QLabel;
class QScrollBar;
class QWheelEvent;
class SlicerView;

class ZEROVACORE_EXPORT FilmLayoutManager : public QWidget
{
    Q_OBJECT
public:
    explicit FilmLayoutManager(QWidget* parent = nullptr);
    ~FilmLayoutManager() override;

    // ---- image list and pages ----
    void loadDatasets(DBSlicer* slicer);
    void rebuildAllPages();
    void setLayout(int rows, int cols);
    void setLayoutFormat(const QString& format);
    void applyLayoutToAllPages(const QString& format);
    void setPageLayout(int pageIndex, const QString& format);
    FilmPageConfig getPageConfig(int pageIndex) const;
    QString getPageLayout(int pageIndex) const;
    int getPageStartIndex(int pageIndex) const;
    int getPageCount() const;
    // Cells of a page's layout (4 for a format that gives none); 0 for a page out of range.
    int getPageCapacity(int pageIndex) const;
    // Cells of a layout format (4 for a format that gives none).
    static int capacityOf(const QString& format);
    void setCurrentPageIndex(int pageIndex);
    void setCurrentStartIndex(int startIndex);
    int getCurrentStartIndex() const;
    int getCurrentPageImageCount() const;
    int getTotalImageCount() const;
    int getImagesPerPage() const;
    int findPageIndexByImageIndex(int index) const;
    void moveImageTo(int fromIndex, int toIndex);
    int movePage(int fromPageIndex, int toPageIndex);
    void clearPage(int pageIndex);
    void clearCurrentPage();
    void clearAllImages();
    QList<PrintImageInfo> collectPrintImageInfos();
    QList<PrintImageInfo> collectPagePrintImageInfos(int pageIndex);
    QList<std::pair<QString, QList<PrintImageInfo>>> collectAllPagesForPrint();

    // ---- read-only state for the page and the cell menus ----
    int getCurrentPageIndex() const { return currentPageIndex; }
    QString getCurrentLayoutFormat() const { return currentLayoutFormat; }
    bool isAdjustOrderMode() const { return adjustOrderMode; }
    const QList<SlicerView*>& getSlicerViews() const { return slicerViews; }
    const QList<int>& getCellViewIndices() const { return cellViewIndices; }
    const QList<QRectF>& getCellRects() const { return cellRects; }
    QRect getFilmArea() const { return QRect(filmX, filmY, filmWidth, filmHeight); }
    DBSlicer* getImageList() const { return filmSlicer; }
    bool hasClipboardImage() const { return hasClipboard; }
    DBDataset* getClipboardDataset() const { return clipboardDataset; }
    QPixmap getClipboardThumbnail() const { return clipboardThumbnail; }
    const QList<SlicerView*>& getSelectedViews() const { return selectedViews; }

    // ---- cell views ----
    SlicerView* getView(int index);
    SlicerView* getActiveView() const;
    FilmMenuManager* getFilmMenu(int index);
    void setFilmSize(FilmSize size, bool horizontal);
    void refreshCurrentViews();
    void refreshScrollBarRange();
    void resetAllViews();
    void setAllViewsWindow(double ww, double wc);
    void syncWindowLevel(double ww, double wc);
    void syncZoom(double zoom);
    void syncOffset(QPoint offset);
    void setCurrentViewWindow(double ww, double wc);
    void setShowTitle(bool show);
    bool getActiveViewShowTitle() const;
    void setAllViewsInversion(bool inversion);
    void flipAllViewsLR();
    void flipAllViewsTB();
    void setAnnotationFontSize(int size);
    void setUseAnnotationFixedSize(bool use);
    // Every view forgets the image list; the manager too. Pages stay. Call before the list is
    // replaced or freed.
    void clearDataReferences();

    // ---- selection and reorder ----
    void toggleViewSelection(SlicerView* view, bool ctrl);
    void setAdjustOrderMode(bool enabled);
    void updateSeriesDragHighlight(const QPoint& globalPos);
    void clearDragHighlight();
    int getDropTargetIndex(const QPoint& globalPos);

public Q_SLOTS:
    void clearViewSelection();

Q_SIGNALS:
    void layoutChanged(int rows, int cols);
    void layoutFormatChanged(QString formatString);
    void viewActivated(SlicerView* view);
    void windowLevelChanged(double ww, double wc);
    void startIndexChanged(int startIndex);
    void pageIndexChanged(int pageIndex);
    void pageCountChanged(int count);
    void pageLayoutChanged(int pageIndex);
    void pageMoved(int fromPageIndex, int toPageIndex);
    void adjustOrderModeChanged(bool enabled);
    void imageOrderChanged(int fromIndex, int toIndex);
    void imageDeleted(int index);
    void imageInserted(int index, QPixmap thumbnail);
    void viewDoubleClicked(SlicerView* view);
    void selectionChanged(int count);
    void allImagesCleared();
    void clearCurrentPageRequested();
    void clearAllImagesRequested();
    // Images leave the film (removed or cut); emitted before any of them is destroyed.
    void imagesLeavingFilm(const QList<DBDataset*>& images);
    // clearDataReferences ran: nothing may keep using the former image list.
    void imageListReleased();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private Q_SLOTS:
    void onWindowLevelChanged(int ww, int wc);
    void onOffsetChanged(int offsetx, int offsety);
    void onZoomChanged(double zoom);
    void onWheelEvent(QWheelEvent* event);
    void onScrollBarValueChanged(int value);
    void updateActiveViewAfterScroll();
    void onViewActivated();
    void onViewDoubleClicked();
    void onFilmDeleteCurrentImage();
    void onFilmMoveToFirst();
    void onFilmMoveToLast();
    void onFilmCutCurrentImage();
    void onFilmPasteBeforeCurrent();
    void onFilmPasteAfterCurrent();
    void onFilmResetCurrentView();
    void onFilmApplyWindowToAll(double ww, double wc);
    void onFilmBatchDeleteSelected();
    void onClearCurrentPageRequested();
    void onClearAllImagesRequested();

private:
    void rebuildAllPagesWithLayouts(const QMap<int, QString>& layouts);
    // Cuts the pages from the start, page i taking formatOf(i).
    template <typename FormatOf> void cutPages(FormatOf formatOf);
    SlicerView* createSlicerView();
    void ensureSlicerViewCount(int count);
    void applyLayout();
    void computeFilmArea(double width, double height);
    void updateViews(int start);
    void updateScrollBar();
    // Shows a template's cells (views, rectangles, rows and columns) and places them.
    void showTemplateCells(const QString& format);
    // The displayed cell views in cell order, skipping missing ones.
    QList<SlicerView*> displayedViews() const;
    // Cell position of a view among the displayed cells, -1 when it is not displayed.
    int cellPositionOfView(const SlicerView* view) const;
    // The menu that sent the current signal, its view index and cell position; false when the
    // sender is not a menu of a displayed cell (cell position -1 when only the view is known).
    bool senderCell(int& viewIndex, int& cellPosition) const;
    // Takes image `index` out of the list and returns it (null when out of range).
    DBDataset* takeImage(int index);
    // Lets every holder go and destroys images the film no longer holds.
    void destroyRemovedImages(const QList<DBDataset*>& images);
    void setClipboardStateOnMenus(bool hasImage);
    void pasteClipboard(bool after);
    void makeClipboardThumbnail(DBDataset* image);

    // Reorder drag.
    SlicerView* findViewAt(const QPoint& globalPos);
    void handleDragEnter(SlicerView* view);
    void handleDragMove(const QPoint& globalPos);
    void handleDragDrop(SlicerView* view);
    void endDrag();
    void updateDragPreview(const QPoint& globalPos);
    void updateViewBorder(SlicerView* source, SlicerView* target);
    void setAllDragHighlights(int type);

    int layoutRows = 2;
    int layoutCols = 2;
    QString currentLayoutFormat = QStringLiteral("STANDARD\\2,2");
    QList<FilmPageConfig> pages;
    int currentPageIndex = 0;
    FilmSize filmSize = FilmSize::Size14x17In;
    bool filmHorizontal = false;
    int filmX = 0;
    int filmY = 0;
    int filmWidth = 0;
    int filmHeight = 0;
    QList<SlicerView*> slicerViews;
    QList<FilmMenuManager*> filmMenus;
    QList<int> cellViewIndices;
    QList<QRectF> cellRects;
    SlicerView* activeView = nullptr;
    DBSlicer* filmSlicer = nullptr;
    QScrollBar* scrollBar = nullptr;
    int scrollBarWidth = 20;
    bool viewInversion = false;
    bool defaultShowTitle = true;
    int annotationFontSize = 12;
    bool useAnnotationFixedSize = true;
    bool adjustOrderMode = false;
    SlicerView* dragSourceView = nullptr;
    SlicerView* dropTargetView = nullptr;
    bool dragging = false;
    QLabel* dragPreviewLabel = nullptr;
    int dragSourceIndex = -1;
    bool hasClipboard = false;
    DBDataset* clipboardDataset = nullptr;
    QPixmap clipboardThumbnail;
    QList<SlicerView*> selectedViews;
    QMutex dataMutex;
};
