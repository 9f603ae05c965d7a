// FilmPrinterPage: the film printing page of the viewer's main window.
//
// The page owns the film, one ordered image list (a DBSlicer whose images belong to it), and
// every film component around it: the print toolbar, the paged layout area, the page navigator,
// the thumbnail strip, the series image picker, the study list, the drag preview window, the
// enlarged-image dialog and the printer dialog. The components do not know each other; the page
// makes all their connections and keeps them in step.
//
// The main window opens the page on a series with loadSeries; the series' files are read by a
// FilmImageLoadWorker on the page's own loader thread and appended to the film as they arrive.
// Every load replaces the film list; results of a replaced or cancelled load are dropped (and
// freed) by their load id. The page asks to be left through switchToDataManagementPage.
//
// The page prints the page shown: locally through the platform's print preview, as a preview
// drawn by a FilmPrintJob, or on a DICOM printer (print files of a FilmPrintJob sent by a
// FilmPrintSCU). All three use the page's own layout format.
//
// The class is split by concern: FilmPrinterPage.cpp (structure, modes, connections, loader
// thread), FilmPrinterPageLoading.cpp (series loading), FilmPrinterPageDisplay.cpp (page display,
// navigation and thumbnails), FilmPrinterPageEditing.cpp (editing the film) and
// FilmPrinterPagePrinting.cpp (printing and preview). GUI thread only, except the loader.
#pragma once

#include "FilmSize.h"
#include "PrintImageInfo.h"

#include "data/LoaderRun.h"
#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QMap>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

class DBDataset;
class DBSlicer;
class FilmDragPreviewWindow;
class FilmImageLoadWorker;
class FilmImageZoomDialog;
class FilmLayoutManager;
class FilmPageNavigator;
class FilmPrintConfigDialog;
class FilmPrintToolbar;
class FilmSeriesSelectionArea;
class FilmStudyListPanel;
class FilmThumbnailStrip;
class QPainter;
class QPaintDevice;
class QPrinter;
class QThread;
class QTimer;
class SlicerView;

class ZEROVACORE_EXPORT FilmPrinterPage : public QWidget
{
    Q_OBJECT
public:
    enum ViewMode : int {
        PreviewMode = 0,         // study list collapsed, picker hidden, strip shown
        PreviewExpandedMode = 1, // study list collapsed, picker hidden, strip hidden
        SeriesSelectionMode = 2, // study list expanded, picker shown, strip shown
    };
    Q_ENUM(ViewMode)

    explicit FilmPrinterPage(QWidget* parent = nullptr);
    // Stops the loader and waits for its thread before the film list goes.
    ~FilmPrinterPage() override;

    // Opens the film on a series of the study database (or of the temporary data); returns at
    // once, the images arrive in the background.
    void loadSeries(const QString& seriesId);
    // Installs a ready image list as the film; the page takes it over.
    void loadDatasets(DBSlicer* slicer);
    // Opens the first series of the study database.
    void loadDatasetsFromDataManager();

    void setViewMode(FilmPrinterPage::ViewMode mode);
    void togglePreviewExpanded();
    void toggleSeriesSelectionMode();
    ViewMode getViewMode() const { return viewMode; }

    // The remote printer names the toolbar offers.
    void setPrinterList(const QList<QString>& printers);

    // ---- read-only state, for the main window and for checks ----
    bool isLoadingInProgress() const { return loadingInProgress; }
    int getCurrentPageNumber() const { return currentPageNumber; }
    DBSlicer* filmImages() const { return filmSlicer; }
    FilmPrintToolbar* printToolbar() const { return toolbar; }
    FilmLayoutManager* layoutArea() const { return layoutManager; }
    FilmThumbnailStrip* stripPanel() const { return thumbnailStrip; }
    FilmPageNavigator* navigatorPanel() const { return pageNavigator; }
    FilmStudyListPanel* studyPanel() const { return studyListPanel; }
    FilmSeriesSelectionArea* pickerPanel() const { return seriesSelectionArea; }
    FilmDragPreviewWindow* dragPreviewWindow() const;
    FilmImageZoomDialog* imageZoomDialog() const { return zoomDialog; }
    FilmPrintConfigDialog* printerDialog() const { return printConfigDialog; }
    FilmImageLoadWorker* imageLoader() const { return loadWorker; }
    // Files left out of the last finished load (unreadable), with their reasons.
    QStringList lastSkippedFiles() const { return lastLoadSkipped; }

Q_SIGNALS:
    // The user asked to leave the page.
    void switchToDataManagementPage();
    // Starts a load run on the loader thread (connected queued to the loader).
    void startLoadingRequested(int priorityCount);

private Q_SLOTS:
    void onLayoutChanged(int rows, int cols);
    void onFilmSizeChanged(FilmSize size, bool horizontal);
    void onLocalPrintRequested();
    void onRemotePrintRequested(QString printerName);
    void onConfigPrinterRequested();
    void onShowTitleChanged(bool show);
    void onInversionChanged(bool inv);
    void onResetRequested();
    void onExitRequested();
    void onAdjustOrderModeChanged(bool enabled);
    void onWindowChanged(double ww, double wc);
    void onApplyWindowToAllRequested();
    void onPreviewRequested();
    void onPrintPreviewPaintRequested(QPrinter* printer);
    void onPageChanged(int page);
    void onStartIndexChanged(int startIndex);
    void onViewActivated(SlicerView* view);
    void onImageOrderChanged(int fromIndex, int toIndex);
    void onImageDeleted(int index);
    void onImageInserted(int index, const QPixmap& thumbnail);
    void onViewDoubleClicked(SlicerView* view);
    void onSelectionChanged(int count);
    void onAllImagesCleared();
    void onClearCurrentPageRequested();
    void onClearAllImagesRequested();
    void onDeletePageRequested(int pageIndex);
    void onMovePageRequested(int fromPageIndex, int toPageIndex);
    void onImageLoaded(int loadId, int index, DBDataset* dataset);
    void onPriorityImagesLoaded(int loadId);
    void onAllImagesLoaded(int loadId);
    void onLoadingProgressChanged(int loadId, int loaded, int total);
    void onLoadingStatusChanged(int loadId, bool isLoading);
    void onLoadingError(int loadId, const QString& error);
    void onThumbnailLoadBatch();
    void onStudySelected(QString studyId);
    void onSwitchToPreviewModeRequested();
    void onBatchAddImagesRequested(QList<DBDataset*> datasets);
    void onSeriesSelectionCountChanged(int count);
    void onAddAllImagesRequested();
    void onAddWithSkipRequested(int skipCount);
    void onSeriesDragStarted(int index, const QPixmap& preview);
    void onSeriesDragMoved(const QPoint& globalPos);
    void onSeriesDragDropped(const QPoint& globalPos, DBDataset* dataset);

private:
    friend class FilmPrinterPageTestAccess;

    // ---- structure (FilmPrinterPage.cpp) ----
    void setupUI();
    void setupConnections();
    void applyViewMode(ViewMode mode);
    void initAsyncLoader();
    void cleanupAsyncLoader();

    // ---- series loading (FilmPrinterPageLoading.cpp) ----
    void startAsyncLoadSeries(const QString& seriesId);
    void setInitialStudyAndSeriesIfNeeded();
    void setUIEnabledDuringLoading(bool enabled);
    bool isCurrentLoad(int loadId) const;
    // Drops the film list after the layout (and the zoom dialog) let go of it.
    void releaseFilmList();
    void reportSkippedFiles();

    // ---- page display and thumbnails (FilmPrinterPageDisplay.cpp) ----
    void updatePageDisplay();
    void switchToPage(int pageNumber);
    int calculateTotalPages() const;
    void highlightCurrentPage();
    void highlightPage(int pageIndex);
    QPixmap generatePageThumbnail(int pageIndex);
    QPixmap generateSingleThumbnail(DBDataset* dataset, int width, int height);
    // The strip's picture of an image: its own window, physical proportions.
    static QPixmap renderFilmThumbnail(DBDataset* dataset);
    void schedulePageThumbnailUpdate(int pageIndex);
    void updatePageNavigatorThumbnails();
    void onPageThumbnailTick();
    void startAsyncThumbnailLoad();
    void processThumbnailBatch();
    void stopThumbnailLoad();
    void updateThumbnailStrip();
    void setupThumbnailStrip();
    // Cells of the page holding film image `index` (the last page for an index past the end).
    int pageOfImage(int index) const;

    // ---- editing (FilmPrinterPageEditing.cpp) ----
    void insertImageToLayout(DBDataset* dataset, int index);
    bool isImageAlreadyInLayout(DBDataset* dataset);
    bool showDuplicateConfirmDialog();
    bool showBatchDuplicateConfirmDialog(int duplicates, int offered);
    // The add-paths' shared steps: duplicates question, append, log; false when refused.
    bool addImageList(const QList<DBDataset*>& datasets);
    void onThumbnailDoubleClicked(int index);
    void onThumbnailMoveImageRequested(int fromIndex, int toIndex);
    void onThumbnailDragStarted(int index);
    void onThumbnailDragMoved(const QPoint& globalPos, int targetIndex);
    void onThumbnailDragDropped(const QPoint& globalPos, int targetIndex);
    void handleCrossPageDrop(int imageIndex, int targetPageIndex);

    // ---- printing (FilmPrinterPagePrinting.cpp) ----
    void loadPrinterConfig();
    void executeLocalPrint();
    void executeRemotePrint(const QString& printerName);
    // The local print's page: one cell per image of the page's layout, three text lines each.
    void renderLocalPrint(QPaintDevice* device, const QList<PrintImageInfo>& records) const;

    FilmPrintToolbar* toolbar = nullptr;
    FilmLayoutManager* layoutManager = nullptr;
    FilmThumbnailStrip* thumbnailStrip = nullptr;
    // Belongs to the top-level window, which may destroy it before the page.
    QPointer<FilmDragPreviewWindow> dragPreview;
    FilmStudyListPanel* studyListPanel = nullptr;
    FilmSeriesSelectionArea* seriesSelectionArea = nullptr;
    FilmPageNavigator* pageNavigator = nullptr;
    DBSlicer* filmSlicer = nullptr;
    FilmPrintConfigDialog* printConfigDialog = nullptr;
    FilmImageZoomDialog* zoomDialog = nullptr;
    int currentPageNumber = 1;
    // Owned by `loader`; null once the page stopped it.
    FilmImageLoadWorker* loadWorker = nullptr;
    LoaderRun loader{QStringLiteral("FilmPrinterPageLoader"), QStringLiteral("FilmPrinterPage")};
    bool loadingInProgress = false;
    int expectedImageCount = 0;
    int loadedImageCount = 0;
    QTimer* thumbnailTimer = nullptr;
    QList<int> thumbnailQueue;
    QTimer* pageThumbnailTimer = nullptr;
    QSet<int> pendingPageThumbnails;
    QMap<int, int> pageThumbnailRetries;
    ViewMode viewMode = PreviewMode;
    QString initialSeriesId;
    // Unreadable files of the running load, and of the last finished one.
    QStringList loadSkipped;
    QStringList lastLoadSkipped;
};
