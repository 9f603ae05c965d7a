// MaskForge: the object the segmentation plug-in library hands to its host.
//
// It implements Function3DPluginBase and is the plug-in's root widget: it builds the side panel
// and the view model, relays the mask manager's signals as the host's plug-in signals, places
// the drawing tools on the three MPR views of the host's view container (and the region pick on
// its 3D view while one of the region tools is current), switches the tools as the current tool
// changes, handles the tools' keyboard shortcuts, shows component highlights, and exchanges
// masks with the host (MaskForgeExchange.cpp).
//
// Draw objects are created and deleted here; a view's draw-object manager holds them under
// their names ("SegMaskDrawObj_0", ..., "SegPickFloodFillPoint", "ComponentHighlight_0", ...)
// only while they are registered. The views they are registered on are remembered by guarded
// pointers, so a view container that goes away first leaves nothing dangling, and a second view
// container takes the objects off the first. Everything runs on the GUI thread; nothing throws.
#pragma once

#include "SegmentationTools.h"

#include "plugin/Function3DPluginBase.h"

#include <QColor>
#include <QList>
#include <QPointer>

#include <functional>
#include <vector>

class ComponentHighlightDrawObj;
class MprToolDrawObj;
class MPRView;
class QKeyEvent;
class QVBoxLayout;
class SegMaskDrawObj;
class SegPickFloodFillPointObj;
class SegmentationPanel;
class SegmentationViewModel;
class View3DWidget;

class MaskForge : public Function3DPluginBase, private maskforge::ToolHost
{
    Q_OBJECT
public:
    explicit MaskForge(QWidget* parent = nullptr);
    ~MaskForge() override;

    void Initialize() override;
    void SetMainView(MainView* view) override;
    void SetDBVolume(DBVolume* volume) override;
    float* GetSize() override;
    QString GetPluginName() const override;
    QString GetPluginVersion() const override;
    bool SupportHideRestore() const override;
    QWidget* getBottomToolDock() const override;
    QJsonArray getSegMaskData() const override;
    QList<std::pair<QString, vtkImageData*>> getSegMaskVolumeData() const override;
    void loadSegMaskVolumeData(const QList<std::pair<QString, vtkImageData*>>& masks,
                               const QJsonObject& metadata) override;
    void adoptSegMaskVolumeData(const QList<std::pair<QString, vtkSmartPointer<vtkImageData>>>& masks,
                                const QJsonObject& metadata) override;
    bool importSegMask(const QString& name, vtkImageData* image) override;
    void markAllMasksSaved() override;
    void markMaskSaved(int index) override;
    QJsonArray getLabelMapMaskInfos() const override;
    qint64 detectLabelMapOverlap(const QList<int>& maskIndices) override;
    bool exportLabelMap(const QList<int>& maskIndices, const QList<int>& labelIds, const QString& path,
                        bool writeLabelMapJson, const QString& format) override;
    void OnNewDataLoaded() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

    SegmentationViewModel* getViewModel() const { return viewModel; }
    SegmentationPanel* getPanel() const { return panel; }

    // For the host, called by name: where a mask's undo history stands (for index -1: how many
    // steps of the mask list, masks added or removed, undo can take back), and undoing the latest
    // step (a host that asks the user before keeping an edit takes it back so).
    Q_INVOKABLE int editHistoryPosition(int maskIndex) const;
    Q_INVOKABLE bool undoLastEdit();

public slots:
    void onToolChanged(int tool);
    void onFloodFillPointPicked(const double* point);
    void onComponentSeedPicked(int x, int y, int z, int sliceAxis) override;
    void onAIPointClicked(int plane, int u, int v, int sliceIndex, bool isPositive) override;

private:
    // A tool's draw object on an MPR view, made by the factory of `kind` (the first row of the
    // tool table naming it; SegmentationTools) and switched with the current tool's row.
    struct ToolDrawObj
    {
        const maskforge::ToolRow* kind;
        MprToolDrawObj* object;
    };
    // The draw objects of class T on the three views.
    template <class T>
    QList<T*> toolObjects() const
    {
        QList<T*> objects;
        for (const auto& view : toolDrawObjs)
            for (const ToolDrawObj& tool : view)
                if (T* object = qobject_cast<T*>(tool.object))
                    objects << object;
        return objects;
    }

    void createDrawObjects();
    void destroyDrawObjects();
    void installViewEventFilters();
    void removeViewEventFilters();
    void activateToolDrawObjects();
    void startFloodFillPick(int mode);
    void removeFloodFillPick();
    bool handleShortcutKey(QKeyEvent* event);

    // Component highlights (registered on a view, deleted by themselves or with the plug-in).
    void showHighlight3D(const QList<uchar>& diffMask, const int* dims, bool isErase);
    void showHighlight2D(const QList<uchar>& sliceData, int width, int height, int sliceIndex, int sliceAxis,
                         bool isErase);
    void registerHighlight(ComponentHighlightDrawObj* highlight, MPRView* view, const QString& name);
    void deleteHighlights();
    // Sets the status text through the view model.
    void status(const QString& text);
    // Whether a mask image lies on the loaded volume's grid; logs `what` and the difference
    // when not. True while no volume is loaded.
    bool onVolumeGrid(vtkImageData* image, const QString& what) const;
    // The persisted masks of loadSegMaskVolumeData and adoptSegMaskVolumeData, each added by
    // `add` (its position in the list and its colour; the new index or -1).
    void restorePersistedMasks(const QList<std::pair<QString, vtkImageData*>>& masks, const QJsonObject& metadata,
                               const std::function<int(int, const QColor&)>& add);

    // The AI workflow's operations of the view model (MaskForgeAIBridge.cpp).
    bool aiLoadModels(const QString& modelDir);
    void aiSegmentByBox(int plane, int slice, int xA, int yA, int xB, int yB) override;
    void aiSegmentByPoints(int plane, int slice, const QList<QPointF>& positive,
                           const QList<QPointF>& negative) override;
    void aiSegmentByPaint(int plane, int slice, const QImage& positive, const QImage& negative) override;
    vtkImageData* aiPreview() const;
    void aiDiscardResult();
    bool hasVolumeData() const;

    float sizeRatios[4] = {0.0f, 0.0f, 0.2f, 1.0f};
    SegmentationPanel* panel = nullptr;
    QVBoxLayout* mainLayout = nullptr;
    SegmentationViewModel* viewModel = nullptr;
    SegMaskDrawObj* segMaskDrawObjs[3] = {nullptr, nullptr, nullptr};
    // Per MPR view, the draw object of each kind, in registration order.
    std::vector<ToolDrawObj> toolDrawObjs[3];
    QPointer<SegPickFloodFillPointObj> floodFillPickObj; // deletes itself on a right click

    // The view container as long as it lives; `mainView` (the base's raw pointer) is cleared
    // when it is destroyed.
    MainView* liveContainer();
    QPointer<MainView> viewContainer;
    QMetaObject::Connection containerGone;
    // The container's views, for the event filter and the slice keys.
    QPointer<MPRView> mprViews[3];
    QPointer<View3DWidget> view3DWidget;
    // Where the objects above are registered, and what carries the event filters.
    QPointer<MPRView> drawObjectViews[3];
    QPointer<View3DWidget> floodFillView;
    QList<QPointer<QObject>> filteredObjects;
    QList<QPointer<ComponentHighlightDrawObj>> highlights;
    // The model's handlers of the current draw objects (dropped with them).
    QList<QMetaObject::Connection> drawObjectConnections;
    // While positive, mask additions and removals announce the new count but ask the host for no
    // save: a reset for new data or a restore must not make the host store a partial list.
    int saveRequestHold = 0;
    // During a bulk change of the masks the count is announced, and a save asked for, once at
    // its end (a count before it differs from the count after).
    bool inBulkChange = false;
    int countBeforeBulkChange = 0;
};
