// Viewer2DPage: the 2D reading page. A function panel on the left (series selector, boxes for
// the multi-series layout and linkage, window presets, sync mode, interaction, sort, filter and
// colour table, two button groups laid out by the panel's width, "3D阅片" and "退出"), the slot
// grid (Main2DView) in the middle and the series panel (Sidelist2D) on the right.
//
// Loading. The series opened from outside (loadSeries) is parsed by an ImageLoadWorker on its
// own thread into the page's stack m_slicer, shown as soon as min(n, 4) images arrived. A series
// picked or dropped into one slot (loadSeriesToSlot) shows its first four images before the call
// returns; the rest are parsed off the GUI thread and appended in record order by a 10 ms timer
// of that slot, at most ten per tick. Each worker load carries a generation: results of a
// stopped load are deleted, never shown. A slot load follows its container, not its index, and
// ends with it.
//
// Ownership: the page owns m_slicer and one stack per slot load; a slot's stack is freed (after
// the slot forgot it) when the slot gets another series or goes away. Sorting reorders a stack
// in place, so every image has exactly one owner.
//
// Threads: GUI thread; the worker and the slot parse jobs touch nothing of the page.
#pragma once

#include "ImageLoadWorker.h"
#include "data/LoaderRun.h"
#include "ImageSortMode.h"
#include "MultiSeriesLayoutMode.h"

#include "database/Images.h"
#include "database/Series.h"
#include "foundation/ZerovaCoreExport.h"

#include <QFutureWatcher>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class DBDataset;
class DBSlicer;
class Main2DView;
class QAction;
class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QMenu;
class QPushButton;
class QScrollArea;
class QThread;
class QTimer;
class QVBoxLayout;
class SeriesLinkageManager;
class SeriesSelectorWidget;
class SeriesViewContainer;
class SlicerView;
class Sidelist2D;

class ZEROVACORE_EXPORT Viewer2DPage : public QWidget
{
    Q_OBJECT
public:
    enum ImageSortMode : int {
        SortAuto = 0,
        SortInstanceNumber = 1,
        SortSliceLocation = 2,
        SortImagePosition = 3,
        SortAcquisitionTime = 4,
        SortFileName = 5,
        SortReverse = 6,
    };

    struct WindowPreset
    {
        QString name;
        int width = 0;
        int center = 0;
    };

    // Files parsed off the GUI thread for one slot load, handed over in record order.
    struct SlotParseQueue;

    // One running slot load.
    struct SlotLoadState
    {
        int slotIndex = -1;
        QString seriesId;
        QList<Images> images;
        int loadedCount = 0;
        DBSlicer* slicer = nullptr;
        QTimer* timer = nullptr;
        QPointer<SeriesViewContainer> container;
        std::shared_ptr<SlotParseQueue> queue;
        bool shown = false;
    };

    explicit Viewer2DPage(QWidget* parent = nullptr);
    ~Viewer2DPage() override;

    void loadSeries(const QString& seriesId);
    void loadMultipleSeries(const QStringList& seriesIds);
    void addSeriesToSlot(const QString& seriesId, int slotIndex);
    int getActiveSlotIndex() const;
    int getSlotCount() const;
    bool isImageLoaded(int index) const;
    void cleanupResources();
    void setMultiSeriesLayout(MultiSeriesLayoutMode mode);

    // ---- read-only views for the host and tests ----
    Main2DView* main2DView() const { return m_main2DView; }
    SeriesSelectorWidget* seriesSelector() const { return m_seriesSelector; }
    Sidelist2D* sidePanel() const { return m_sidePanel; }
    DBSlicer* pageSlicer() const { return m_slicer; }
    const QList<QString>& filePaths() const { return m_filePaths; }
    const QList<ImageLoadStatus>& imageStatus() const { return m_imageStatus; }
    QString currentSeriesId() const { return m_currentSeriesId; }
    bool isLoading() const { return m_isLoading; }
    bool isSlotLoading(int slotIndex) const;
    int slotLoadCount() const { return int(m_slotLoadStates.size()); }
    double seriesWindowWidth() const { return m_windowWidth; }
    double seriesWindowCenter() const { return m_windowCenter; }
    bool useSeriesWindow() const { return m_useSeriesWindow; }
    int imageSortMode() const { return m_imageSortMode; }
    int syncMode() const { return m_syncMode; }
    bool smartLinkageEnabled() const { return m_enableSmartLinkage; }
    SeriesLinkageManager* linkageManager() const { return m_linkageManager; }
    QComboBox* sortModeCombo() const { return m_sortModeCombo; }
    QComboBox* syncModeCombo() const { return m_syncModeCombo; }
    QComboBox* multiSeriesLayoutCombo() const { return m_multiSeriesLayoutCombo; }
    QComboBox* multiSeriesLinkageCombo() const { return m_multiSeriesLinkageCombo; }
    QComboBox* filterKernelCombo() const { return m_filterKernelCombo; }
    QComboBox* colorLUTCombo() const { return m_colorLUTCombo; }
    QWidget* functionPanel() const { return m_functionPanel; }
    QGridLayout* imageControlGrid() const { return m_imageControlGrid; }
    QGridLayout* measureToolGrid() const { return m_measureToolGrid; }
    QPushButton* exitButton() const { return m_exitButton; }
    QPushButton* view3DButton() const { return m_view3DButton; }
    QComboBox* windowPresetCombo() const { return m_windowPresetCombo; }
    QComboBox* interactionModeCombo() const { return m_interactionModeCombo; }
    QPushButton* cancelToolButton() const { return m_cancelToolButton; }
    QPushButton* inversionButton() const { return m_inversionButton; }
    const QList<WindowPreset>& systemWindowPresets() const { return m_windowPresets; }
    const QMap<QString, WindowPreset>& customWindowPresets() const { return m_customWindows; }
    // "custom_windows.json" in the application's data folder (made when missing).
    static QString customWindowsFilePath();

    // Lays the two button groups out as grids whose column count follows the panel's width;
    // runs after every resize and shortly after every show.
    void updateDynamicButtonLayout();

public Q_SLOTS:
    bool loadSeriesToSlot(const QString& seriesId, int slotIndex);
    int findSlotBySeriesId(const QString& seriesId);

    // worker results
    void onImageLoaded(int index, DBDataset* dataset);
    void onImageStatusChanged(int index, ImageLoadStatus status);
    void onLoadingFinished();
    void onProgressUpdated(int loadedCount);

    // ordering
    void sortContainerImages(SeriesViewContainer* container, ::ImageSortMode mode);
    void onImageSortChanged(int index);

    // synchronisation
    void onSyncModeChanged(int index);
    void syncUIFromActiveContainer();
    void onSubViewWindowChanged(int width, int center);
    void onSubViewZoomChanged(double zoom);
    void onSubViewOffsetChanged(int offsetX, int offsetY);
    void onMultiSeriesLayoutChanged(int index);
    void onMultiSeriesLinkageChanged(int index);
    void updateMultiSeriesLinkageStyle(bool enabled);

    // series switching and navigation
    void onSeriesSelected(QString seriesId);
    void onSeriesDropped(int slotIndex, QString seriesId);
    void onSeriesPreviewRequested(QString seriesId);
    void onMultiSeriesCompare(QStringList seriesIds);
    void onActiveContainerStateChanged();
    void onImageIndexChanged(int index);
    void onScrollbarValueChanged(int value);
    void onSliderValueChanged(int value);
    void onAddWindow();
    void onCloseWindow();
    void onExitButtonClicked();
    void onStartLoading(int totalCount);
    void onMouseMoved(int x, int y, QString pixelValue);

    // tool bar
    void onLayoutButtonClicked();
    void onViewLayout1x1();
    void onViewLayout2x2();
    void onViewLayout3x3();
    void onViewLayout4x4();
    void onLayout1x1();
    void onLayout1x2();
    void onLayout2x1();
    void onLayout2x2();
    void onLayout2x3();
    void onLayout3x3();

    // view commands, presets, tools and 3D (the reading operations of the panel)
    void onWindowPresetChanged(int index);
    void onSaveCurrentWindowPreset();
    void onManageCustomWindows();
    void onInteractionModeChanged(int index);
    void onFilterKernelChanged(int index);
    void onColorLUTChanged(int index);
    void onShowTitleButtonClicked();
    void onInversionButtonClicked();
    void onFlipLRButtonClicked();
    void onFlipTLButtonClicked();
    void onResetViewButtonClicked();
    void onLineDistanceToolClicked();
    void onAngleToolClicked();
    void onRectROIToolClicked();
    void onEllipseROIToolClicked();
    void onPolygonROIToolClicked();
    void onArrowAnnotationClicked();
    void onTextAnnotationClicked();
    void onCancelCurrentToolClicked();
    void onClearAnnotationsClicked();
    void onDeleteUninitializedTools();
    void onAnnotationStarted(SeriesViewContainer* container);
    void updateAnnotationsForCurrentSlice();
    void onGlobalFilterKernelChanged(int type);
    void onGlobalColorLUTChanged(int type);
    void onView3DButtonClicked();

Q_SIGNALS:
    void switchToDataManagementPage();
    void switchTo3DViewPage(QStringList dicomFilePaths);
    void startLoading(int totalCount);
    void progressUpdated(int loadedCount);
    void loadingFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // ---- construction and tool bar ----
    void setupUI();
    void setupSyncMode();
    void setupInteractionMode();
    void setupImageSort();
    void setupWindowPresets();
    // Shows in the preset box the preset whose width and centre the active view shows: the
    // current item when it still matches (two presets may share a window), else the first
    // matching item, else no item. Nothing is applied to the views.
    void showWindowPresetOfActiveView();
    void loadCustomWindows();
    // Writes the custom presets file atomically; false (logged) when it could not be written.
    bool saveCustomWindows();
    void fillButtonGrid(QGridLayout* grid, const QList<QPushButton*>& buttons, const QStringList& captions,
                        int columns, int buttonSize, int iconSize);
    QPushButton* makeIconButton(const QString& tip, const QString& icon, bool checkable);
    QComboBox* makeCombo();

    // ---- loading ----
    void loadStudySeries(const QString& studyId);
    QList<Images> imageRecords(const QString& seriesId) const;
    void stopWorkerLoad();
    void startAsyncLoadForSlot(const QString& seriesId, int slotIndex);
    // The slot the worker load shows its images in, while it is still in the grid.
    SeriesViewContainer* pageLoadContainer() const;
    void continueAsyncLoadForSlot(SlotLoadState* state);
    void firstSlotDisplay(SlotLoadState* state);
    void completeSlotLoad(SlotLoadState* state);
    // Ends a slot load: stops its parse job, frees the images nobody took and the state.
    void discardSlotLoad(SlotLoadState* state);
    void discardSlotLoadsFor(SeriesViewContainer* container, int slotIndex);
    void discardAllSlotLoads();
    SlotLoadState* slotLoadFor(const SeriesViewContainer* container) const;
    // The page takes over a slot's stack; the previous one of that slot is freed.
    void adoptSlotSlicer(SeriesViewContainer* container, DBSlicer* slicer);
    // The slot forgets its stack, which is freed when the page owns it.
    void releaseSlotSlicer(SeriesViewContainer* container);
    bool isContainerLoading(const SeriesViewContainer* container) const;
    void updateSortComboEnabled();
    // Shows in the linkage box whether the grid pages its slots together now (the grid switches
    // that by itself from the image sizes of the loaded slots).
    void syncLinkageComboFromGrid();
    void resetSortCombo();

    // ---- ordering ----
    void sortImagesByMode(ImageSortMode mode);
    void updateSortModeComboBoxText();
    void loadImageSortMode();
    void saveImageSortMode();
    ImageSortMode determineOptimalSortMode(const QList<Images>& images);

    // ---- synchronisation ----
    void loadSyncMode();
    void saveSyncMode();
    void applySmartLinkageForSeries(const QString& seriesId, SeriesViewContainer* container);
    void syncWindowToAllViews(class SlicerView* view, int width, int center);
    void syncZoomToAllViews(class SlicerView* view, double zoom);
    void syncOffsetToAllViews(class SlicerView* view, int x, int y);
    void calculateSeriesWindowLevel();
    // The series window onto `container` (the active slot when null), when it is linked.
    void applySeriesWindowLevel(SeriesViewContainer* container = nullptr);

    // ---- switching, staging, 3D ----
    void connectSlicerViewMenuSignals();
    void onScreenshotStoreRequested(const QImage& image, const QString& description);
    void onRawDataStoreRequested(const QList<short>& pixelData, int width, int height, double windowWidth,
                                 double windowCenter, const QString& imagePosition, const QString& imageOrientation,
                                 const QString& pixelSpacing, double sliceThickness, const QString& modality,
                                 const QString& studyInstanceUID, const QString& sourceSeries,
                                 const QString& description);
    // The series of the slot whose view owns the menu that sent a staging request.
    QString seriesOfMenuSender() const;
    void clearAllAnnotations();
    void updateCancelToolButtonState();
    void activateTool(const QString& toolName);
    void deactivateCurrentTool();
    void onAnnotationPicked();
    void onAnnotationDelete();
    // Removes every draw object but the corner text and every annotation of one view.
    void clearViewAnnotations(SlicerView* view);
    QPixmap generatePreviewImage(const QString& seriesId);
    // The preview of one file: its picture scaled to fit 60 x 60 (aspect kept, smooth); null
    // when it does not decode. Any thread.
    static QImage previewOfFile(const QString& filePath);
    // Makes the previews of the selector's series on worker threads; each reaches the selector
    // when it is made, unless the study was replaced meanwhile.
    void startSeriesPreviews();
    // The active slot's series, else the page's own.
    QString view3DCandidateSeries() const;
    // The series' description, "序列 <number>" without one, `fallback` for a series not listed.
    QString seriesDisplayName(const QString& seriesId, const QString& fallback) const;
    QStringList getReconstructableSeriesInStudy();
    QString showSeriesSelectionForView3D(const QStringList& seriesIds);
    bool checkCurrentSeriesReconstructability(QString& reason);
    // Emits switchTo3DViewPage with the files of all image records of the series.
    bool emitSeriesTo3D(const QString& seriesId, const QString& missingText, const QString& logText);

private Q_SLOTS:
    // The 3D button's state and tool tip; run at the end of every worker load.
    void update3DButtonState();

private:
    // ---- members ----
    Main2DView* m_main2DView = nullptr;
    SeriesSelectorWidget* m_seriesSelector = nullptr;
    Sidelist2D* m_sidePanel = nullptr;

    QHBoxLayout* m_mainLayout = nullptr;
    QWidget* m_functionPanel = nullptr;
    QVBoxLayout* m_functionLayout = nullptr;
    QScrollArea* m_functionScrollArea = nullptr;
    QGridLayout* m_imageControlGrid = nullptr;
    QGridLayout* m_measureToolGrid = nullptr;
    QVBoxLayout* m_viewHostLayout = nullptr;

    QPushButton* m_layoutButton = nullptr;
    QPushButton* m_showTitleButton = nullptr;
    QPushButton* m_inversionButton = nullptr;
    QPushButton* m_flipLRButton = nullptr;
    QPushButton* m_flipTLButton = nullptr;
    QPushButton* m_resetViewButton = nullptr;
    QPushButton* m_lineDistanceButton = nullptr;
    QPushButton* m_angleButton = nullptr;
    QPushButton* m_rectROIButton = nullptr;
    QPushButton* m_ellipseROIButton = nullptr;
    QPushButton* m_polygonROIButton = nullptr;
    QPushButton* m_arrowButton = nullptr;
    QPushButton* m_textButton = nullptr;
    QPushButton* m_cancelToolButton = nullptr;
    QPushButton* m_clearAnnotationsButton = nullptr;
    QPushButton* m_view3DButton = nullptr;
    QPushButton* m_exitButton = nullptr;

    QComboBox* m_windowPresetCombo = nullptr;
    QComboBox* m_syncModeCombo = nullptr;
    QComboBox* m_interactionModeCombo = nullptr;
    QComboBox* m_sortModeCombo = nullptr;
    QComboBox* m_filterKernelCombo = nullptr;
    QComboBox* m_colorLUTCombo = nullptr;
    QComboBox* m_multiSeriesLayoutCombo = nullptr;
    QComboBox* m_multiSeriesLinkageCombo = nullptr;

    QMenu* m_viewLayoutMenu = nullptr;
    QAction* m_viewLayout1x1Action = nullptr;
    QAction* m_viewLayout2x2Action = nullptr;
    QAction* m_viewLayout3x3Action = nullptr;
    QAction* m_viewLayout4x4Action = nullptr;

    QString m_currentSeriesId;
    QList<Series> m_studySeries;
    QList<QString> m_filePaths;
    QList<ImageLoadStatus> m_imageStatus;
    QSet<int> m_loadedIndices;
    DBSlicer* m_slicer = nullptr;
    LoaderRun m_loader{QStringLiteral("Viewer2DPageLoader"), QStringLiteral("Viewer2DPage")};
    QMutex m_loadMutex;
    // The slot and series the worker load was started for: its results go to that slot only,
    // whichever slot the user made active meanwhile (null once the slot is gone).
    QPointer<SeriesViewContainer> m_pageLoadContainer;
    QString m_pageLoadSeriesId;
    bool m_isLoading = false;
    QList<SlotLoadState*> m_slotLoadStates;
    // Stacks of slot loads, by the container showing them; the page owns them.
    QHash<const QObject*, DBSlicer*> m_slotSlicers;
    double m_windowWidth = 0.0;
    double m_windowCenter = 0.0;
    bool m_useSeriesWindow = false;
    bool m_initialDisplayDone = false;
    bool m_isResetting = false;
    ImageSortMode m_imageSortMode = SortAuto;
    int m_syncMode = 0;
    bool m_enableSmartLinkage = true;
    bool m_hasConsistentResolution = true;
    bool m_isSyncing = false;
    SeriesLinkageManager* m_linkageManager = nullptr;
    int m_interactionType = 0;
    QList<WindowPreset> m_windowPresets;
    QMap<QString, WindowPreset> m_customWindows;
    // The presets file read at start-up held no preset list: it is kept aside before a write.
    bool m_customWindowsFileUnreadable = false;
    // The previews of the selector's series being made (null when none).
    QPointer<QFutureWatcherBase> m_previewWatcher;
};
