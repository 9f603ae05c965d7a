// SeriesViewContainer: one slot of the 2D page's grid. Shows one series (a DBSlicer) as rows x
// columns of slice views that show consecutive slices, with a paging scroll bar on its right
// edge. It keeps the display state shared by its sub-views (window, zoom, offset, mirroring,
// inversion, filter, colour table, corner texts, mouse mode, image order), tracks the active
// sub-view, maximises one sub-view on request, arms one measurement or annotation tool on every
// sub-view, keeps the finished annotations of its series and accepts series dragged onto it
// ("application/x-series-id", the series id in UTF-8).
//
// Paging: the first sub-view shows slice m_currentSlicerNum, sub-view i slice
// m_currentSlicerNum + i; after paging 0 <= m_currentSlicerNum <= max(count - page size, 0). A
// wheel notch (120 eighths of a degree) moves one slice; smaller deltas, as touchpads and
// high-resolution wheels send them, are added up until they make a notch.
//
// Annotations: a finished annotation belongs to the image it was drawn on (its DBDataset), not
// to a slice number, so re-ordering the stack keeps it on its image. A sub-view shows and
// hit-tests only the annotations of the image it shows. Annotation keys come from a counter,
// so keys are never reused within a container.
//
// Ownership: the container owns its sub-views, scroll bar, armed tools and finished
// annotations; the DBSlicer and its images belong to the caller, which calls
// clearDataReferences() before freeing them. Tools and annotations released from inside their
// own signals are deleted later through the event loop.
//
// Threads: GUI thread only.
#pragma once

#include "ImageSortMode.h"

#include "view2d/ColorLUT.h"
#include "view2d/ISeriesDisplayMode.h"
#include "view2d/ImageFilterKernel.h"
#include "view2d/WindowInteractionType.h"

#include "foundation/ZerovaCoreExport.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>

class DBDataset;
class DBSlicer;
class ImageDrawObj;
class QScrollBar;
class SlicerView;

class ZEROVACORE_EXPORT SeriesViewContainer : public QWidget, public ISeriesDisplayMode
{
    Q_OBJECT
    friend class Viewer2DPage;
    friend class Main2DView;

public:
    explicit SeriesViewContainer(QWidget* parent = nullptr);
    ~SeriesViewContainer() override;

    // The MIME type of a dragged series.
    static QString seriesMimeType();

    // ---- layout ----
    // rows and cols from 1 to 4; leaves a maximised sub-view.
    void setViewLayout(int rows, int cols);
    void toggleMaximizeView();
    void updateScrollbarRange();

    // ---- series and paging ----
    // Binds the stack (not owned) and shows it from slice `start`; false for a null stack.
    // Finished annotations whose image is not in the stack are released.
    bool initSlicer(DBSlicer* slicer, int start);
    // Pages so that the first sub-view shows slice n (clamped); false without a stack.
    bool setShowSlicerNum(int n);
    int getTotalSlices() const;
    // Every sub-view forgets its image; the stack and the active sub-view are forgotten.
    void clearDataReferences();

    // ---- display state (all sub-views) ----
    void setColorLUT(ColorLUT::LUTType type, bool force);
    void setFilterKernel(ImageFilterKernel::FilterType type, bool force);
    void setInversion(bool inversion);
    void setOffset(int x, int y);
    void setZoom(double zoom);
    void setWindowWidthCenter(int width, int center);
    void flipLR();
    void flipTL();
    void setShowTitle(bool show);
    void setInteractionType(WindowInteractionType type);
    void setSortMode(ImageSortMode mode);
    void setActive(bool active);
    void resetView();
    void resetAllViewsToOptimal();
    void resetContainerState();

    // ---- queries ----
    SlicerView* getActiveView() const;
    // Columns x rows of the image at the first slice of the page; 0 x 0 without one.
    QSize getImageResolution();
    // Every image present has the size of the first; false without a stack or first image.
    bool hasConsistentResolution() const;
    QPoint getOffset();
    double getZoom() const;
    void getWindowWidthCenter(int& width, int& center) const;
    // The sub-views of the page that are visible, in order.
    QList<SlicerView*> getVisibleViews();

    // Read-only views of the state, for the grid, the page and tests.
    const QString& getSeriesId() const { return m_seriesId; }
    DBSlicer* getSlicer() const { return m_slicer; }
    int getCurrentSlicerNum() const { return m_currentSlicerNum; }
    int getRows() const { return m_rows; }
    int getCols() const { return m_cols; }
    int getPageSize() const { return m_rows * m_cols; }
    int getMaximizedIndex() const { return m_maximizedIndex; }
    const QList<SlicerView*>& getSubViews() const { return m_views; }
    QScrollBar* getScrollbar() const { return m_scrollbar; }
    bool isActive() const { return m_active; }
    bool isDragHighlighted() const { return m_dragHighlight; }
    bool getInversion() const { return m_inversion; }
    bool isShowTitle() const { return m_showTitle; }
    bool isFlippedLR() const { return m_flippedLR; }
    bool isFlippedTL() const { return m_flippedTL; }
    bool isSyncZoomAndCenter() const { return m_syncZoomAndCenter; }
    ColorLUT::LUTType getColorLUT() const { return m_colorLUT; }
    ImageFilterKernel::FilterType getFilterKernel() const { return m_filterType; }
    ImageSortMode getSortMode() const { return m_sortMode; }
    WindowInteractionType getInteractionType() const { return m_interactionType; }
    const QMap<SlicerView*, ImageDrawObj*>& getActiveTools() const { return m_activeTools; }
    const QList<ImageDrawObj*>& getAnnotations() const { return m_annotations; }
    // The image a finished annotation belongs to; null for anything else.
    DBDataset* getAnnotationImage(ImageDrawObj* annotation) const;

    // ISeriesDisplayMode: colour tables and filters chosen on a sub-view go through the grid
    // while the slot's sub-views are linked.
    bool IsGlobalDisplayMode() const override { return m_syncZoomAndCenter; }

    // ---- tools and annotations ----
    // Arms a new tool of the named class on every sub-view (hidden ones included).
    void activateTool(const QString& toolName);
    void clearActivedTools();
    void clearAnnotations();
    // Empties one view's draw objects but its corner text, and its annotation set; repaints it.
    static void clearViewDrawings(SlicerView* view);
    // Puts on every shown sub-view the annotations of the image it shows and the armed tools.
    void updateAnnotationsForCurrentSlice();

Q_SIGNALS:
    void mouseMoved(int x, int y, QString pixelValue);
    void containerActivated(SeriesViewContainer* container);
    void windowChanged(int width, int center);
    void windowLevelChanged(int width, int center);
    void zoomChanged(double zoom);
    void panChanged(int offsetX, int offsetY);
    void offsetChanged(int offsetX, int offsetY);
    void pageChanged(int slicerNum);
    void sliceChanged(int sliceIndex, int totalSlices);
    void filterKernelChanged(ImageFilterKernel::FilterType type);
    void colorLUTChanged(ColorLUT::LUTType type);
    void sortModeChanged(ImageSortMode mode);
    void viewDoubleClicked();
    void activeSubViewChanged();
    void annotationStarted();
    void annotationPicked();
    void annotationDeleted();
    void seriesDropped(QString seriesId);
    void dragEnterReceived();
    void dragLeaveReceived();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private Q_SLOTS:
    void onSubViewMouseMoved(int x, int y, QString pixelValue);
    void onSubViewWindowActived();
    void onSubViewDoubleClicked();
    void onScrollbarValueChanged(int value);
    void onSubViewWindowChanged(int width, int center);
    void onSubViewZoomChanged(double zoom);
    void onSubViewOffsetChanged(int offsetX, int offsetY);
    void onSubViewWheel(QWheelEvent* event);
    void onDeleteUninitializedTools();
    void onAnnotationStarted();
    void onAnnotationPicked();
    void onAnnotationDeleted();

private:
    // What a finished annotation is bound to: its image, and that image's file as a second
    // check, so an image freed and another allocated at its address is not taken for it.
    struct AnnotationBinding
    {
        DBDataset* image = nullptr;
        QString imagePath;
        QString key;
    };

    void setupUi();
    SlicerView* createSubView();
    // Appends sub-views until the page size is reached; the new ones take the first sub-view's
    // window, mirroring, inversion and title state. With `clearBeyond`, a new sub-view past
    // the last slice is cleared instead of left alone.
    void ensurePageViews(bool clearBeyond);
    void updateViews(bool resetDisplay);
    void maximizeView(int index);
    void restoreViews();
    // Width left for the sub-views: the container's minus the visible scroll bar's.
    int viewAreaWidth() const;
    // Hides every sub-view, lays out and shows the first page-size ones by the geometry rule.
    void layoutPageViews();
    void placeScrollbar();
    bool isShownSubView(int index) const;
    int maxPageStart() const;
    ImageDrawObj* createAnnotationTool(const QString& toolName);
    // Takes an armed tool or annotation off every sub-view's annotation set, disconnects it from
    // the container and deletes it through the event loop.
    void releaseDrawObject(ImageDrawObj* object);
    void disconnectDrawObject(ImageDrawObj* object);
    void removeFromManagers(ImageDrawObj* object);
    // Whether the annotation belongs to `image`.
    bool belongsTo(const AnnotationBinding& binding, const DBDataset* image) const;
    // Releases the annotations whose image is not in the current stack.
    void dropAnnotationsOutsideSlicer();
    void markSelected(const DBDataset* image);

    QString m_seriesId;
    DBSlicer* m_slicer = nullptr;
    int m_currentSlicerNum = 0;
    QList<SlicerView*> m_views;
    QScrollBar* m_scrollbar = nullptr;
    SlicerView* m_activeView = nullptr;
    int m_rows = 2;
    int m_cols = 2;
    int m_maximizedIndex = -1;
    int m_windowWidth = 600;
    int m_windowCenter = 300;
    double m_zoom = 1.0;
    QPoint m_offset;
    bool m_flippedLR = false;
    bool m_flippedTL = false;
    bool m_inversion = false;
    bool m_showTitle = true;
    ImageFilterKernel::FilterType m_filterType = ImageFilterKernel::FilterType::NONE;
    ColorLUT::LUTType m_colorLUT = ColorLUT::Grayscale;
    ImageSortMode m_sortMode = SortAuto;
    WindowInteractionType m_interactionType = WindowInteraction_Page;
    bool m_active = false;
    bool m_dragHighlight = false;
    bool m_syncZoomAndCenter = true;
    QMap<SlicerView*, ImageDrawObj*> m_activeTools;
    QList<ImageDrawObj*> m_annotations;

    QHash<ImageDrawObj*, AnnotationBinding> m_annotationBindings;
    // Key of each armed tool in its sub-view's annotation set.
    QHash<ImageDrawObj*, QString> m_toolKeys;
    int m_annotationCounter = 0;
    // Wheel deltas not yet worth a notch (eighths of a degree).
    int m_wheelRemainder = 0;
};
