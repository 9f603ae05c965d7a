// Main2DView: the grid of slots of the 2D page. Holds the slots (each a SeriesViewContainer
// showing one series) in one of nine fixed arrangements of one to twelve slots, keeps one slot
// active, forwards the page's display commands to the active slot, relays the slots' signals
// and owns the MultiSeriesLinkage that couples the slots. It switches page linkage between
// slots on or off by itself from the image sizes of the loaded series.
//
// The image context menu of a slice view reaches the grid through IGlobalDisplayTarget when
// the view's slot is in linked mode.
//
// Ownership: the slots are children of the grid; removed slots are deleted through the event
// loop, so a slot whose own signal led to its removal survives the signal. Threads: GUI only.
#pragma once

#include "LinkageSettings.h"
#include "MultiSeriesLayoutMode.h"

#include "view2d/ColorLUT.h"
#include "view2d/IGlobalDisplayTarget.h"
#include "view2d/ImageFilterKernel.h"
#include "view2d/WindowInteractionType.h"

#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QString>
#include <QWidget>

class DBDataset;
class DBSlicer;
class MultiSeriesLinkage;
class QScrollBar;
class SeriesViewContainer;
class SlicerView;

class ZEROVACORE_EXPORT Main2DView : public QWidget, public IGlobalDisplayTarget
{
    Q_OBJECT
    friend class Viewer2DPage;

public:
    explicit Main2DView(QWidget* parent = nullptr);
    ~Main2DView() override;

    // The most slots addEmptySlot makes.
    static constexpr int kMaxSlots = 12;

    // ---- slots ----
    int addSeriesSlot(const QString& seriesId);
    // -1 at the limit of twelve.
    int addEmptySlot();
    void removeSeriesSlot(int index);
    // False with one slot or none.
    bool closeActiveSlot();
    void clearAllSlots();
    void setActiveSlot(int index);
    SeriesViewContainer* getContainer(int index);
    SeriesViewContainer* getActiveContainer();
    const QList<SeriesViewContainer*>& getContainers() const { return m_containers; }
    int getActiveSlot() const { return m_activeSlot; }

    // ---- layout ----
    void setLayoutWithAutoAdjust(MultiSeriesLayoutMode mode);
    void setMultiSeriesLayout(MultiSeriesLayoutMode mode);
    void setMultiSeriesLayoutWithoutAutoCreate(MultiSeriesLayoutMode mode);
    MultiSeriesLayoutMode getLayoutMode() const { return m_layoutMode; }
    static MultiSeriesLayoutMode calculateLayoutForCount(int count);

    // ---- commands for the active slot (nothing without one) ----
    void flipLR();
    void flipTL();
    void setInversion(bool inversion);
    void setOffset(int x, int y);
    void setShowTitle(bool show);
    void setWindowWidthCenter(int width, int center);
    void setZoom(double zoom);
    void resetView();
    void resetAllViewsToOptimal();
    void toggleMaximizeView();
    void updateScrollbarRange();
    void showViewLayout(int rows, int cols);
    bool initSlicer(DBSlicer* slicer, int start);
    bool setShowSlicerNum(int n);

    // ---- commands for all slots ----
    void SetInteractionType(WindowInteractionType type);
    WindowInteractionType GetInteractionType() const { return m_interactionType; }
    void setSyncZoomAndCenter(bool on);
    bool getSyncZoomAndCenter() const { return m_syncZoomAndCenter; }
    // IGlobalDisplayTarget: the table goes to the active slot (and, through the linkage, to
    // the others) and to every slot made later.
    void setGlobalColorLUT(ColorLUT::LUTType type) override;
    ColorLUT::LUTType getGlobalColorLUT() const { return m_globalColorLUT; }
    void setGlobalFilterKernel(ImageFilterKernel::FilterType type);
    void setGlobalFilterKernel(int kernel) override;
    ImageFilterKernel::FilterType getGlobalFilterKernel() const { return m_globalFilterType; }
    void clearDataReferences();

    // ---- queries of the active slot, with fall-backs without one ----
    QWidget* getActiveViewWidget();
    DBDataset* getCurrentDataset() const;
    int getCurrentSlicerNum() const;
    bool getInversion() const;
    bool isShowTitle() const;
    QScrollBar* getScrollbar() const;
    int getVisibleViewCount() const;
    QList<SlicerView*> getVisibleViews();
    QList<SlicerView*> GetAllSubViews();
    void getWindowWidthCenter(int& width, int& center) const;
    double getZoom() const;

    // ---- linkage ----
    void setSyncPage(bool on);
    void setSyncZoom(bool on);
    void setSyncPan(bool on);
    void setSyncWindowLevel(bool on);
    void setSyncFilter(bool on);
    void setSyncColorLUT(bool on);
    void setLinkageSettings(const LinkageSettings& settings);
    // Switches page linkage on when every loaded slot holds images of one size, off otherwise.
    void reEvaluateLinkageConditions();
    const LinkageSettings& getLinkageSettings() const { return m_linkageSettings; }
    MultiSeriesLinkage* getLinkage() const { return m_linkage; }

Q_SIGNALS:
    void mouseMoved(int x, int y, QString pixelValue);
    void EmitWindowActived();
    void EmitDeleteUninitializedTools();
    // The active slot's window, zoom and offset changed.
    void windowChanged(int width, int center);
    void zoomChanged(double zoom);
    void offsetChanged(int offsetX, int offsetY);
    void slicerNumChanged(int slicerNum);
    void filterKernelChanged(ImageFilterKernel::FilterType type);
    void colorLUTChanged(ColorLUT::LUTType type);
    void activeContainerChanged(int slotIndex);
    void activeContainerStateChanged();
    void containerAdded(int slotIndex);
    void containerRemoved(int slotIndex);
    void seriesDropped(int slotIndex, QString seriesId);
    void annotationStarted(SeriesViewContainer* container);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private Q_SLOTS:
    void onContainerMouseMoved(int x, int y, QString pixelValue);
    void onContainerActivated(SeriesViewContainer* container);
    void onContainerWindowChanged(int width, int center);
    void onContainerZoomChanged(double zoom);
    void onContainerOffsetChanged(int offsetX, int offsetY);
    void onContainerPageChanged(int slicerNum);
    void onContainerFilterChanged(ImageFilterKernel::FilterType type);
    void onContainerColorLUTChanged(ColorLUT::LUTType type);
    void onContainerViewDoubleClicked();
    void onContainerSeriesDropped(QString seriesId);

private:
    void connectContainerSignals(SeriesViewContainer* container);
    void disconnectContainerSignals(SeriesViewContainer* container);
    // Stores one linkage switch in the grid's copy and passes it to the linkage.
    void setSwitch(bool LinkageSettings::*field, void (MultiSeriesLinkage::*setter)(bool), bool on);
    void calculateContainerGeometries();
    void updateContainerLayout();
    // Takes a slot out of the linkage and the grid's connections and deletes it later.
    void releaseContainer(SeriesViewContainer* container);
    SeriesViewContainer* activeContainer() const;

    QList<SeriesViewContainer*> m_containers;
    int m_activeSlot = -1;
    MultiSeriesLayoutMode m_layoutMode = MultiLayout_Single;
    int m_currentSlicerNum = 0;
    bool m_syncZoomAndCenter = true;
    ImageFilterKernel::FilterType m_globalFilterType = ImageFilterKernel::FilterType::NONE;
    ColorLUT::LUTType m_globalColorLUT = ColorLUT::Grayscale;
    WindowInteractionType m_interactionType = WindowInteraction_Page;
    MultiSeriesLinkage* m_linkage = nullptr;
    LinkageSettings m_linkageSettings;
};
