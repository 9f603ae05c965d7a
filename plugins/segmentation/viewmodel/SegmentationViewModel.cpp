// SegmentationViewModel: state, tools, setters, signals and the reset for new data.
#include "SegmentationViewModel.h"

#include "MaskManager.h"

#include "data/DBVolume.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "view3d/View3DWidget.h"

#include <vtkPolyData.h>

SegmentationViewModel::BulkMaskChange::BulkMaskChange(SegmentationViewModel* model) : model(model)
{
    // The counter is tested before it is raised, so only the outermost scope announces the start:
    // nested scopes take it 0 to 1 to 2, and the signal goes out at the first step alone.
    if (model && model->m_bulkMaskChanges++ == 0)
        emit model->bulkMaskChangeStarted();
}

SegmentationViewModel::BulkMaskChange::~BulkMaskChange()
{
    // The guarded pointer reads null if the model was destroyed while the scope lived, and then
    // nothing is counted or emitted. Otherwise the scope that brings the count back to 0 announces
    // the end.
    if (model && --model->m_bulkMaskChanges == 0)
        emit model->bulkMaskChangeFinished();
}

SegmentationViewModel::SegmentationViewModel(QObject* parent)
    : QObject(parent)
{
    // Both helpers are QObject children of this object, so Qt deletes them with it; the destructor
    // must not.
    m_maskManager = new MaskManager(this);
    m_aiEngine = new AISegEngine(this);

    // The mask's index is dropped: listeners learn only that the list changed and have to read it
    // again.
    connect(m_maskManager, &MaskManager::maskAdded, this, [this](int) { emit maskListChanged(); });
    connect(m_maskManager, &MaskManager::maskRemoved, this, [this](int) { emit maskListChanged(); });
    connect(m_maskManager, &MaskManager::allMasksCleared, this, &SegmentationViewModel::maskListChanged);
    connect(m_maskManager, &MaskManager::maskChanged, this, [this](int) { emit maskListChanged(); });
    connect(m_maskManager, &MaskManager::editMaskChanged, this, &SegmentationViewModel::editMaskChanged);
    connect(m_maskManager, &MaskManager::maskUndoStackChanged, this,
            &SegmentationViewModel::maskEditUndoRedoStateChanged);

    connect(m_aiEngine, &AISegEngine::stateChanged, this, &SegmentationViewModel::aiStateChanged);
    connect(m_aiEngine, &AISegEngine::encodingProgressChanged, this,
            &SegmentationViewModel::aiBatchEncodingProgressChanged);
    connect(m_aiEngine, &AISegEngine::sliceEncoded, this, [](int) {});
    connect(m_aiEngine, &AISegEngine::errorOccurred, this,
            [this](const QString& message) { emit statusMessage(message); });
    connect(m_aiEngine, &AISegEngine::inferenceFinished, this, &SegmentationViewModel::onAIInferenceFinished);
    connect(m_aiEngine, &AISegEngine::inferenceFailed, this, &SegmentationViewModel::onAIInferenceFailed);
    connect(m_aiEngine, &AISegEngine::inferenceTimeout, this, &SegmentationViewModel::onAIInferenceTimeout);
    connect(m_aiEngine, &AISegEngine::batchPropagationDone, this, &SegmentationViewModel::onBatchPropagationDone);
    connect(m_aiEngine, &AISegEngine::organLabelMapReady, this, &SegmentationViewModel::onOrganLabelMapReady);
    connect(m_aiEngine, &AISegEngine::organExtractProgress, this, &SegmentationViewModel::onOrganExtractProgress);
    // The end of a propagation announces the preview once more, with its prompt's slice rather
    // than the layer count. Without a preview nothing is sent.
    connect(this, &SegmentationViewModel::propagationFinished, this, [this](int) {
        if (m_aiPreview)
            emit aiPreviewReady(m_aiPreviewSlice);
    });
}

SegmentationViewModel::~SegmentationViewModel()
{
    // The 3D view is not touched here: the plug-in calls cleanupCrossPoint first.
    if (crossPointSphere) {
        // The sphere is a raw VTK pointer, so the reference held here has to be released by hand.
        crossPointSphere->Delete();
        crossPointSphere = nullptr;
    }
    m_aiPreview = nullptr;
    propagationRequests.reset();
    pendingSliceRequests.clear();
}

int SegmentationViewModel::axisForView(int viewIndex)
{
    switch (viewIndex) {
    case 0: return 2;
    // For the three valid indices the axis is 2 minus the view, which makes the mapping its own
    // inverse; any other index is treated as view 0.
    case 1: return 1;
    case 2: return 0;
    default: return 2;
    }
}

int SegmentationViewModel::viewForAxis(int axis)
{
    if (axis == 0)
        return 2;
    if (axis == 1)
        return 1;
    return 0;
}

int SegmentationViewModel::getMprSliceIndex(MPRView* view)
{
    if (!view)
        return 0;
    double mv[16];
    view->Getmv(mv);
    const int mode = view->GetPlaneMode();
    // Elements 12, 13 and 14 hold the x, y and z translation. In mode 0 with mv[14] = 41.6 the sum
    // is 42.1 and the slice 42.
    const double translation = mode == 0 ? mv[14] : (mode == 1 ? mv[13] : mv[12]);
    return static_cast<int>(translation + 0.5);
}

QString SegmentationViewModel::strengthLabel(double strength)
{
    if (strength <= 0.5)
        return QStringLiteral("弱");
    if (strength <= 1.0)
        return QStringLiteral("中");
    return QStringLiteral("强");
}

void SegmentationViewModel::setMainView(MainView* view)
{
    mainView = view;
    // The returned view is not needed here; the call lets the new container's 3D view have its
    // long mask passes set up for the background pool.
    view3D();
}

void SegmentationViewModel::setDBVolume(DBVolume* newVolume)
{
    m_volume = newVolume;
    // An image kept from an import belongs to the previous volume's grid, so it goes even when the
    // new volume is null.
    forgetImportRead();
    if (m_volume)
        m_maskManager->setVolumeGeometry(m_volume);
}

void SegmentationViewModel::setTool(ToolType tool)
{
    if (tool == m_currentTool)
        return;
    m_currentTool = tool;
    emit toolChanged(tool);
}

void SegmentationViewModel::setBrushSize(int size)
{
    if (size == m_brushSize)
        return;
    // Sizes below 2, zero and negatives included, become 1, and the signal carries this stored
    // size, not the requested one.
    m_brushSize = size < 2 ? 1 : size;
    emit brushSizeChanged(m_brushSize);
}

void SegmentationViewModel::setActiveSliceAxis(int axis)
{
    if (axis == activeSliceAxis)
        return;
    activeSliceAxis = axis;
    emit activeSliceAxisChanged(axis);
}

void SegmentationViewModel::setEditMask(int index)
{
    // The manager announces the undo state that follows the editable mask (relayed as
    // maskEditUndoRedoStateChanged).
    m_maskManager->setEditMask(index);
}

bool SegmentationViewModel::canMaskUndo() const
{
    return m_maskManager && m_maskManager->canUndo();
}

bool SegmentationViewModel::canMaskRedo() const
{
    return m_maskManager && m_maskManager->canRedo();
}

bool SegmentationViewModel::canScalpelUndo() const
{
    // Scalpel cuts live in the 3D view's own clip history, apart from the mask manager's undo
    // stack.
    View3DWidget* view = mainView ? mainView->GetView3D() : nullptr;
    return view && view->CanClipUndo();
}

bool SegmentationViewModel::canScalpelRedo() const
{
    View3DWidget* view = mainView ? mainView->GetView3D() : nullptr;
    return view && view->CanClipRedo();
}

bool SegmentationViewModel::propagationSliceForRequest(qulonglong reqId, int& slice) const
{
    if (!propagationRequests)
        return false;
    const auto found = propagationRequests->find(reqId);
    if (found == propagationRequests->end())
        return false;
    // The output is written only on success; after a false return the caller's value is unchanged.
    slice = found->second;
    return true;
}

void SegmentationViewModel::resetForNewData()
{
    // The preview of the previous volume goes first, undecided: no question about it may keep
    // it for the new one.
    if (m_maskManager->hasPreviewMask())
        m_maskManager->discardPreviewMask(m_maskManager->previewMaskId());
    m_maskManager->clearAllMasks();
    m_maskManager->clearOrganLabelMap();
    // Set directly, not through setTool, whose early return would keep the signal from listeners
    // when no tool was active.
    m_currentTool = TOOL_NONE;
    emit toolChanged(TOOL_NONE);
    lowPixMode = false;
    emit lowPixModeChanged(false);
    if (showCross) {
        // The views are disconnected before the sphere is removed, so slice changes no longer
        // reach the cross code while it is taken down.
        if (mainView)
            connectCrossViews(false);
        removeCrossSphere(true);
        showCross = false;
    }
    emit showCrossChanged(false);
    if (focusPointEnabled)
        setFocusPointEnabled(false);
    // Requests still running were made for the old volume; dropping them here keeps their late
    // answers out of the new one.
    dropAIState();
}

