// MainView: the view container of the 3D viewer and the annotation workstation.
//
// It owns the 3D view (view index 0) and the MPR views of plane modes 0, 1, 2 (indices 1, 2, 3)
// once CreateStandardView ran, and on request a CPR view and a lumen view (next free indices).
// Every view is placed by a ShowArea (fractions of the container) from the layout
// (shownViews / showAreas), or alone over the whole container in single-view mode. The views
// are linked: a window change of one view reaches the others, activating one deactivates the
// others, a slice or corner change of an MPR view repaints the other two and redraws its plane
// in the 3D view when shown there, and a double click enlarges a view and restores the layout.
//
// Destroying the CPR or lumen view renumbers the layout's later view indices, so every
// remaining view keeps its cell.
//
// A series dragged from the series browser carries its instance UID as "application/x-series-id";
// a drop emits seriesDropped with it.
#pragma once

#include "MainViewBase.h"

#include <QList>
#include <QMap>

class CPRView;
class DBDataset;
class LumenXSectionView;
class MPRView;
struct MprFirstSlice;
class View3DAnnotationBase;
class View3DWidget;
class vtkImageData;

class ZEROVACORE_EXPORT MainView : public MainViewBase
{
    Q_OBJECT
public:
    static constexpr const char* kSeriesMimeType = "application/x-series-id";

    explicit MainView(QWidget* parent = nullptr);
    ~MainView() override;

    void CreateStandardView() override;
    float* GetSize() override;
    bool AddViewWidget(QWidget* widget) override;
    QWidget* GetViewWidget(int index) override;
    void AddMoudleWidget(QWidget* widget) override;
    int GetMoudleSize() override;
    QWidget* GetMoudleWidget(int index) override;
    void SetStandardView() override;
    void SetVrTopView() override;
    void SetVrLeftView() override;
    void ResetViews() override;
    void LeftMouseDoubleClicked() override;
    void WindowWiCcChanged(int width, int center) override;
    bool SetShowView(int view, int position) override;
    void SetShowOneView(int index) override;
    void WindowActived(QObject* view) override;
    void SetShowTitle(bool show) override;
    void SetInteractionType(WindowInteractionType type) override;
    WindowInteractionType GetInteractionType() const override;
    void ShowViewLayout(int rows, int columns) override;
    void SetInversion(bool inverted) override;
    void FlipLR() override;
    void FlipTL() override;
    void UpdateShowViews() override;
    QWidget* GetActiveViewWidget() override;
    void AddActivedAnnTools(QString toolName) override;
    void ClearActivedAnnTools() override;
    void ClearAllAnnTools() override;
    int GetViewNum() const override;
    void SetViewSize(int index, const ShowArea& area) override;
    const ShowArea& GetViewSize(int index) const override;
    void ResizeView() override;
    DBVolume* GetDBVolume() const override;
    void SetDBVolume(DBVolume* volume) override;

    // 0, 1, 2: the MPR view of that plane mode; null otherwise.
    MPRView* GetMPRView(int planeMode) const;
    View3DWidget* GetView3D() const { return m_view3D; }
    CPRView* GetCPRView() const { return m_cprView; }
    LumenXSectionView* GetLumenXSectionView() const { return m_lumenView; }
    DBDataset* GetDataset() const { return m_dataset; }
    void SetDataset(DBDataset* dataset) { m_dataset = dataset; }
    void SetVolumeData(vtkImageData* image) { m_volumeData = image; }
    vtkImageData* GetVolumeData() const { return m_volumeData; }

    // Hands a loaded volume (not owned) to every view; null does nothing.
    void InitializeWithDBVolume(DBVolume* volume);
    // The same for a volume whose window (width, center) the MPR views take right after: each
    // view windows its first slice once, with the window it ends with, and takes the first slice
    // of its plane mode made ahead (`prepared`, indexed by plane mode; may be null) when it
    // still fits (see MPRView::InitMPR).
    void InitializeWithDBVolume(DBVolume* volume, int windowWidth, int windowCenter, MprFirstSlice* prepared);
    // Hands a bare image (not owned) to the MPR views only, creating the standard views first
    // when there are none; null does nothing.
    void InitializeWithVolumeData(vtkImageData* image);

    void CreateCPRView();
    void CreateLumenXSectionView();
    void DestroyCPRView();
    void DestroyLumenXSectionView();
    void SetCPRLayout();
    void SetCPRWithLumenXSectionViewLayout();

    // Turns the armed tool of `view` into a placed annotation of that view.
    void OnAnnotationCompleted(View3DAnnotationBase* annotation, QWidget* view);
    // The armed tools by view and the placed annotations in the order they were placed.
    const QMap<QWidget*, View3DAnnotationBase*>& GetPendingAnnTools() const { return m_pendingAnnTools; }
    const QList<View3DAnnotationBase*>& GetCompletedAnns() const { return m_completedAnns; }
    // The view bookmark: the whole viewing state on this volume in one file (layout, 3D clip
    // mask, lighting, camera and transfer function, MPR planes, windows, slices and slabs, titles
    // and placed annotations), bound to the series UID and the volume's dimensions. Saving
    // replaces the file only when every byte was written; reading checks the whole file before it
    // changes anything. False on any failure. A file whose values cannot be a viewing state
    // (not finite, a degenerate camera, a sample distance of 0, a layout outside the container,
    // counts beyond the bounds) is refused as a whole; `reason` (when given) and the log name the
    // file and the first fault, and the state stays as it was. Finite values beyond a
    // coefficient's range (lighting, sample distance, colours, opacities, windows, slab
    // thickness) are held to the range.
    bool SaveBookMark(const QString& path);
    bool ReadBookMark(const QString& path, QString* reason = nullptr);

    // The layout: view indices shown and their areas, position by position.
    const QList<int>& GetShownViews() const { return m_shownViews; }
    const QList<ShowArea>& GetShowAreas() const { return m_showAreas; }
    int GetSingleView() const { return m_singleView; }

Q_SIGNALS:
    void seriesDropped(const QString& seriesId);
    void dragEnterReceived();
    void dragLeaveReceived();
    void cprViewCreated(CPRView* cprView);
    void annotationToolsCleared();

private Q_SLOTS:
    void onMprWindowWiCcChanged(int width, int center);
    void onMprSliceChanged(int sliceNum);
    void onMprCornerChanged();
    void onSubViewWindowActived();
    void onSubViewDoubleClicked();
    void onAnnotationPicked(View3DAnnotationBase* tool, QWidget* view);
    void onOneAnnotationDelete(View3DAnnotationBase* annotation);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    friend class MainViewBookMark;
    struct LayoutEntry
    {
        int view;
        ShowArea area;
    };
    void applyLayout(const QList<LayoutEntry>& entries);
    // The four standard entries followed by the CPR (and lumen) view, all shown.
    void applyCprLayout(const QList<LayoutEntry>& standard, const ShowArea& cprArea, const ShowArea* lumenArea);
    // Connects a view the container created to activation and double click.
    void linkCreatedView(QWidget* view);
    // Takes a CPR-subsystem view out of the list and the layout (renumbering later indices).
    void removeCreatedView(QWidget* view, bool searchFromEnd);
    void initializeWithDBVolume(DBVolume* volume, const int* window, MprFirstSlice* prepared);
    void handMprViewsImage(vtkImageData* image, const int* window = nullptr, MprFirstSlice* prepared = nullptr);
    void handMprViewsDataset();
    void onMprMoved(QObject* sender);
    template <typename Visit>
    void forEachVisualView(Visit visit);
    // Cuts a tool loose from the container and deletes it through the event loop (its own
    // handler may still be running).
    void releaseAnnTool(View3DAnnotationBase* tool);
    // Takes a tool out of the view's annotation manager, clears the top object and, with
    // `redraw`, redraws the view.
    void takeOutOfView(QWidget* view, View3DAnnotationBase* tool, bool redraw);
    void redrawView(QWidget* view);
    // Drops the placed annotations the user had not finished placing (a new tool is armed or the
    // tools are cleared): they would otherwise take the next click on their view.
    void dropUnfinishedAnns();
    // Takes a placed annotation out of every view and the list, and lets it go.
    void removePlacedAnn(View3DAnnotationBase* annotation);
    // Drops the armed tools and placed annotations of a view about to be destroyed.
    void forgetAnnotationsOf(QWidget* view);

    float m_containerSize[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    vtkImageData* m_volumeData = nullptr;
    DBDataset* m_dataset = nullptr;
    DBVolume* m_dbVolume = nullptr;
    QList<QWidget*> m_viewWidgets;
    QList<int> m_shownViews;
    QList<ShowArea> m_showAreas;
    QWidget* m_activeView = nullptr;
    int m_singleView = -1;
    QWidget* m_viewParent = nullptr;
    WindowInteractionType m_interactionType = WindowInteractionType(0);
    MPRView* m_mprViews[3] = {nullptr, nullptr, nullptr};
    View3DWidget* m_view3D = nullptr;
    CPRView* m_cprView = nullptr;
    LumenXSectionView* m_lumenView = nullptr;
    QList<QWidget*> m_moduleWidgets;
    QMap<QWidget*, View3DAnnotationBase*> m_pendingAnnTools;
    QList<View3DAnnotationBase*> m_completedAnns;
    // Numbers placed annotations "CompletedAnn_%1"; never repeats, so a name is never taken.
    int m_completedAnnCounter = 0;
};
