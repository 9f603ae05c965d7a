// View3DWidget: the 3D view of the view container: a CVisualObject filled with a
// View3DWidgetBase, with the 3D context menu, the text overlay ("3DTextObj"), the mouse
// interaction ("VR3DInteraction"), the focus-point marker ("VR3DFocusPoint", only while
// enabled) and the clip mask's edit history.
//
// Clip mask: the 8-bit label mask of the shown volume (1 kept, 0 cut away), used only when it
// is one-component unsigned 8-bit with the volume's dimensions. Inverting and erasing each
// record one step in the history (20 steps, 256 MiB; compact steps); showing a volume clears
// the history, since its steps belong to the previous mask. The passes over the mask's voxels
// (an edit, an undo, a redo) run through the host's mask work runner when one is set (on
// another thread while the host serves events, say); the history and the view change on the
// calling thread once the pass is done.
//
// VRPointPicked(const double* position): a focus point picked on the volume, in device
// (patient) coordinates. The pointer refers to storage of this view that the next pick
// overwrites: connect directly (not queued) and copy the three values in the slot. The
// segmentation plug-in connects by the signature text "VRPointPicked(const double*)".
#pragma once

#include "DeltaMaskRecord.h"
#include "MaskUndoRedoManager.h"

#include "foundation/ZerovaCoreExport.h"
#include "view2d/CVisualObject.h"
#include "view2d/I3DMenuSource.h"

#include <functional>

class DBDataset;
class DBVolume;
class Draw3DTextObj;
class ImageMenuManager;
class VR3DDrawFocusPointObj;
class VR3DInteraction;
class View3DWidgetBase;
class vtkImageData;

class ZEROVACORE_EXPORT View3DWidget : public CVisualObject, public I3DMenuSource
{
    Q_OBJECT
public:
    static constexpr int kClipHistoryDepth = 20;

    explicit View3DWidget(QWidget* parent = nullptr);
    ~View3DWidget() override;

    // False for null; else the render widget's result. Clears the clip history.
    bool initializeWithVolume(DBVolume* volume);
    View3DWidgetBase* GetView3DWidgetBase() const { return m_renderWidget; }
    View3DWidgetBase* GetRenderWidget() const { return m_renderWidget; }
    MaskUndoRedoManager* GetClipUndoManager() const { return m_clipHistory; }
    Draw3DTextObj* GetTextObj() const { return m_textObj; }
    VR3DInteraction* GetInteraction() const { return m_interaction; }
    VR3DDrawFocusPointObj* GetFocusPointObj() const { return m_focusPoint; }
    ImageMenuManager* GetMenuManager() const { return m_menu; }

    void SetDataset(DBDataset* dataset);
    DBDataset* GetDataset() const { return m_dataset; }

    void SetMask(vtkImageData* mask);
    void SetupMaskLabelRendering();
    // The render widget's mask (null without a fitting one).
    vtkImageData* GetMask() const;
    // The mask's voxels changed: re-render with them.
    void UpdateMask();

    // Runs `work`, a pass over the `voxels` mask bytes that touches nothing of this view, and
    // returns its result; false when the runner refused it. The work must not touch this view.
    using MaskWorkRunner = std::function<bool(qint64 voxels, const std::function<bool()>& work)>;
    void SetMaskWorkRunner(MaskWorkRunner runner) { m_maskWorkRunner = std::move(runner); }
    // An edit of the mask's voxels recorded as one history step: `edit` (run through the mask
    // work runner, so on any thread, touching nothing of this view) writes the voxels and
    // describes what it wrote in `step` (DeltaMaskRecord::RecordDifferences, say); then the
    // step is recorded (unless empty) and the view re-renders. False without a mask, when the
    // edit returns false, or when the view or its mask went while it ran (nothing recorded).
    using MaskEdit = std::function<bool(unsigned char* voxels, const int dims[3], DeltaMaskRecord& step)>;
    bool EditMask(const MaskEdit& edit);

    // Every mask voxel back to 1 (one history step); false without a mask.
    bool EraseAnalogScalpel();
    // Swaps 0 and 1 (other values stay), one history step; false without a mask.
    bool InvertAnalogScalpel();
    bool ClipUndo();
    bool ClipRedo();
    bool CanClipUndo() const;
    bool CanClipRedo() const;
    void ClearUndoRedoHistory();
    MaskUndoRedoManager::StackStats GetUndoRedoStats() const;

    void EnableFocusPoint(bool on);
    bool IsFocusPointEnabled() const;
    // Viewing direction in world (patient) space, normalised; false without a renderer.
    bool GetCameraDirection(double out[3]) const;
    // Emits VRPointPicked with a copy of the point (null ignored).
    void SendVRPointPick(const double* position);

    void updateVTK();
    void updatePaintGL();

    // CVisualObject
    void ViewWiCcChanged(int width, int center) override;
    void ResetView() override;
    void SetShowTitle(bool show) override;
    bool IsShowTitle() override;
    void SetInteractionType(WindowInteractionType type) override;

    // I3DMenuSource
    void RestoreDefaultRendering() override;
    QImage GrabRendering() override;

Q_SIGNALS:
    void VRPointPicked(const double* position);
    void LeftMousePressedAndMoved();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // The render widget's mouse events: activation, context menu and double click, before the
    // render widget routes them to the draw objects and the camera.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    unsigned char* maskBytes(int dims[3]) const;
    // Runs `pass` over the mask bytes through the mask work runner (holding the mask
    // meanwhile); false without a mask, when the pass or the runner refuses, or when this view
    // or its mask went meanwhile.
    bool runMaskPass(const std::function<bool(unsigned char* voxels, const int dims[3])>& pass);
    // Undo or redo: the step written back through the mask work runner, then the history moved.
    bool stepClipHistory(bool forward);

    View3DWidgetBase* m_renderWidget = nullptr;
    ImageMenuManager* m_menu = nullptr;
    DBDataset* m_dataset = nullptr;
    bool m_showTitle = true;
    Draw3DTextObj* m_textObj = nullptr;
    VR3DInteraction* m_interaction = nullptr;
    VR3DDrawFocusPointObj* m_focusPoint = nullptr;
    MaskUndoRedoManager* m_clipHistory = nullptr;
    MaskWorkRunner m_maskWorkRunner;
    double m_pickedPoint[3] = {0.0, 0.0, 0.0};
};
