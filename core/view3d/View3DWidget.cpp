/*
 * Joins the 3D render widget to the view container's menu, draw objects and clip-mask history.
 * Mouse events on the render widget come first through eventFilter, then through the draw objects,
 * then to the camera. Mask edits, undo and redo share one path: runMaskPass hands the voxels to
 * the host's runner, checks afterwards that view and mask are still there, and only then are the
 * history and the picture changed. Most other calls are forwarded to m_renderWidget. A change of
 * volume or mask empties the history, because its steps describe voxels of the mask they were
 * recorded on.
 */
#include "View3DWidget.h"

#include "ClipMaskEdits.h"
#include "Draw3DTextObj.h"
#include "VR3DDrawFocusPointObj.h"
#include "VR3DInteraction.h"
#include "View3DWidgetBase.h"

#include "view2d/ImageMenuManager.h"

#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <array>
#include <cmath>

View3DWidget::View3DWidget(QWidget* parent) : CVisualObject(parent)
{
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);
    setCursor(Qt::ArrowCursor);

    m_renderWidget = new View3DWidgetBase(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_renderWidget);
    // The render widget fills this view, so without the filter its mouse events would not reach
    // the activation and menu code here.
    m_renderWidget->installEventFilter(this);

    m_menu = new ImageMenuManager(this);
    m_menu->SetMenuTypeTo3D();

    m_focusPoint = new VR3DDrawFocusPointObj();
    m_focusPoint->SetVr3D(this);
    GetDrawObjManager()->PushDrawObject(m_focusPoint, QStringLiteral("VR3DFocusPoint"));
    // Pushed and taken out at once, so the marker starts switched off: being in the manager's list
    // is the on/off state that IsFocusPointEnabled reads.
    GetDrawObjManager()->RemoveDrawObject(m_focusPoint);

    m_clipHistory = new MaskUndoRedoManager(kClipHistoryDepth);

    m_textObj = new Draw3DTextObj();
    m_textObj->SetShowText(true);
    m_textObj->SetRenderWidget(m_renderWidget);
    GetDrawObjManager()->PushDrawObject(m_textObj, QStringLiteral("3DTextObj"));

    m_interaction = new VR3DInteraction(nullptr);
    m_interaction->SetRenderWidget(m_renderWidget);
    m_interaction->setLeftMouseMode(VR3DInteraction::LeftCamera);
    m_interaction->setRightMouseMode(VR3DInteraction::RightWindow);
    m_interaction->setMiddleMouseMode(VR3DInteraction::MiddlePan);
    GetDrawObjManager()->PushDrawObject(m_interaction, QStringLiteral("VR3DInteraction"));
    connect(m_interaction, &VR3DInteraction::leftMousePressedAndMoved, this,
            &View3DWidget::LeftMousePressedAndMoved);
}

View3DWidget::~View3DWidget()
{
    // The render widget is a child and is destroyed after this body has run, so it must stop
    // sending events here before the members go.
    m_renderWidget->removeEventFilter(this);
    for (ImageDrawObj* obj : {static_cast<ImageDrawObj*>(m_focusPoint), static_cast<ImageDrawObj*>(m_textObj),
                              static_cast<ImageDrawObj*>(m_interaction)}) {
        // Taken out before the delete, so that the manager is not left with a pointer to a deleted
        // object.
        GetDrawObjManager()->RemoveDrawObject(obj);
        delete obj;
    }
    m_focusPoint = nullptr;
    m_textObj = nullptr;
    m_interaction = nullptr;
    delete m_clipHistory;
    m_clipHistory = nullptr;
}

bool View3DWidget::initializeWithVolume(DBVolume* volume)
{
    if (!volume)
        return false;
    // The steps of the previous mask must never be written into the new one.
    ClearUndoRedoHistory();
    return m_renderWidget->initializeWithVolume(volume);
}

void View3DWidget::SetDataset(DBDataset* dataset)
{
    m_dataset = dataset;
    m_textObj->SetDataset(dataset);
}

void View3DWidget::SetMask(vtkImageData* mask)
{
    // Setting the same mask again keeps the undo steps; another mask, or null in place of one,
    // drops them.
    if (mask != m_renderWidget->GetMask())
        ClearUndoRedoHistory();
    m_renderWidget->SetMask(mask);
}

void View3DWidget::SetupMaskLabelRendering()
{
    m_renderWidget->SetupMaskLabelRendering();
}

vtkImageData* View3DWidget::GetMask() const
{
    return m_renderWidget ? m_renderWidget->GetMask() : nullptr;
}

void View3DWidget::UpdateMask()
{
    if (!GetMask())
        return;
    // Voxels written through a raw pointer move no VTK time stamp; without this call the next sync
    // would take the mask as unchanged.
    m_renderWidget->MarkMaskModified();
    m_renderWidget->updateVTK();
}

// Returns before writing dims when there is no mask or it has no scalars, so the pointer has to be
// tested before dims is read.
unsigned char* View3DWidget::maskBytes(int dims[3]) const
{
    vtkImageData* mask = GetMask();
    if (!mask || !mask->GetPointData() || !mask->GetPointData()->GetScalars())
        return nullptr;
    mask->GetDimensions(dims);
    return static_cast<unsigned char*>(mask->GetScalarPointer());
}

bool View3DWidget::runMaskPass(const std::function<bool(unsigned char* voxels, const int dims[3])>& pass)
{
    int dims[3];
    unsigned char* bytes = maskBytes(dims);
    if (!bytes || !m_clipHistory)
        return false;
    // The mask is held while the pass runs: this view may go meanwhile (the runner may serve
    // events), its mask with it.
    const vtkSmartPointer<vtkImageData> held = GetMask();
    const std::array<int, 3> grid = {dims[0], dims[1], dims[2]};
    // The pass is captured by reference, so a runner must be finished with the work by the time it
    // returns.
    const auto work = [held, bytes, grid, &pass] { return pass(bytes, grid.data()); };
    const qint64 voxels = qint64(dims[0]) * dims[1] * dims[2];
    const QPointer<View3DWidget> self(this);
    const bool done = m_maskWorkRunner ? m_maskWorkRunner(voxels, work) : work();
    // The order matters: self is tested before any member is read, since the view may have been
    // deleted during the pass. A mask swapped meanwhile also counts as failure.
    return done && self && GetMask() == held.Get() && m_clipHistory;
}

bool View3DWidget::EditMask(const MaskEdit& edit)
{
    DeltaMaskRecord step;
    if (!edit || !runMaskPass([&edit, &step](unsigned char* voxels, const int dims[3]) {
            return edit(voxels, dims, step);
        }))
        return false;
    int dims[3];
    // Filled for certain here: runMaskPass has just confirmed that the edited mask is still the
    // current one.
    maskBytes(dims);
    if (!step.IsEmpty())
        m_clipHistory->PushRecord(std::move(step), dims);
    UpdateMask();
    return true;
}

bool View3DWidget::EraseAnalogScalpel()
{
    return EditMask([](unsigned char* voxels, const int dims[3], DeltaMaskRecord& step) {
        return ClipMaskEdits::fill(voxels, dims, 1, step);
    });
}

bool View3DWidget::InvertAnalogScalpel()
{
    return EditMask([](unsigned char* voxels, const int dims[3], DeltaMaskRecord& step) {
        return ClipMaskEdits::invert(voxels, dims, step);
    });
}

// Looks at the next step without moving, writes it into the voxels, and moves the history index
// last. A refused pass therefore leaves the index where it was.
bool View3DWidget::stepClipHistory(bool forward)
{
    int dims[3];
    if (!maskBytes(dims) || !m_clipHistory)
        return false;
    const DeltaMaskRecord* next = forward ? m_clipHistory->StepForward() : m_clipHistory->StepBack();
    // A step holds changes for one grid size; applied to a mask of other dimensions it would
    // address the wrong voxels.
    if (!next || !std::equal(dims, dims + 3, next->gridDims))
        return false;
    // A copy: the history lives on this thread and may be changed while the step is written.
    const DeltaMaskRecord step = *next;
    const MaskUndoRedoManager::StackStats before = m_clipHistory->GetStackStats();
    if (!runMaskPass([&step, forward](unsigned char* voxels, const int*) {
            return forward ? step.ApplyChanges(voxels) : step.RevertChanges(voxels);
        }))
        return false;
    const MaskUndoRedoManager::StackStats now = m_clipHistory->GetStackStats();
    // The history may have changed while the pass ran. The index moves only if the step count, the
    // index and the next step itself are still those seen before.
    const bool same = now.stepCount == before.stepCount && now.currentIndex == before.currentIndex &&
                      (forward ? m_clipHistory->StepForward() : m_clipHistory->StepBack()) == next;
    const bool moved = same && (forward ? m_clipHistory->MoveForward() : m_clipHistory->MoveBack());
    // The voxels have been written by now, so the picture is refreshed even when the index stays.
    UpdateMask();
    return moved;
}

bool View3DWidget::ClipUndo()
{
    return stepClipHistory(false);
}

bool View3DWidget::ClipRedo()
{
    return stepClipHistory(true);
}

bool View3DWidget::CanClipUndo() const
{
    // With currentIndex 2 and stepCount 3 both directions are open (2 > 0 and 2 < 3); at 3 of 3
    // only undo is left.
    return m_clipHistory && m_clipHistory->GetStackStats().currentIndex > 0;
}

bool View3DWidget::CanClipRedo() const
{
    if (!m_clipHistory)
        return false;
    const MaskUndoRedoManager::StackStats stats = m_clipHistory->GetStackStats();
    return stats.currentIndex < stats.stepCount;
}

void View3DWidget::ClearUndoRedoHistory()
{
    if (m_clipHistory)
        m_clipHistory->Clear();
}

MaskUndoRedoManager::StackStats View3DWidget::GetUndoRedoStats() const
{
    return m_clipHistory ? m_clipHistory->GetStackStats() : MaskUndoRedoManager::StackStats{};
}

void View3DWidget::EnableFocusPoint(bool on)
{
    if (!m_focusPoint)
        return;
    if (on) {
        m_focusPoint->SetVr3D(this);
        GetDrawObjManager()->PushDrawObject(m_focusPoint, QStringLiteral("VR3DFocusPoint"));
        GetDrawObjManager()->SetTopDrawObject(m_focusPoint);
    } else {
        GetDrawObjManager()->RemoveDrawObject(m_focusPoint);
        GetDrawObjManager()->SetTopDrawObject(nullptr);
    }
    updatePaintGL();
}

bool View3DWidget::IsFocusPointEnabled() const
{
    return m_focusPoint && const_cast<View3DWidget*>(this)->GetDrawObjManager()->FindDrawObject(m_focusPoint);
}

// Unprojects display point (0, 0) at depth 0 and at depth 1 and takes the difference, so the
// vector points away from the viewer. Under parallel projection the rays of all pixels share this
// direction.
bool View3DWidget::GetCameraDirection(double out[3]) const
{
    double nearWorld[3];
    double farWorld[3];
    if (!m_renderWidget || !m_renderWidget->DisplayToWorld(0, 0, 0, nearWorld)
        || !m_renderWidget->DisplayToWorld(0, 0, 1, farWorld))
        return false;
    for (int k = 0; k < 3; ++k)
        out[k] = farWorld[k] - nearWorld[k];
    const double length = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
    // A vector this short is left undivided, which keeps a zero length from producing NaN.
    if (length > 1e-10)
        for (int k = 0; k < 3; ++k)
            out[k] /= length;
    return true;
}

void View3DWidget::SendVRPointPick(const double* position)
{
    if (!position)
        return;
    for (int i = 0; i < 3; ++i)
        m_pickedPoint[i] = position[i];
    Q_EMIT VRPointPicked(m_pickedPoint);
}

void View3DWidget::updateVTK()
{
    if (m_renderWidget)
        m_renderWidget->updateVTK();
}

void View3DWidget::updatePaintGL()
{
    if (m_renderWidget)
        m_renderWidget->updatePaintGL();
}

void View3DWidget::ViewWiCcChanged(int, int) {}

void View3DWidget::ResetView()
{
    if (m_renderWidget)
        m_renderWidget->ResetView();
}

void View3DWidget::SetShowTitle(bool show)
{
    m_showTitle = show;
    if (m_textObj)
        m_textObj->SetShowText(show);
    updateVTK();
    updatePaintGL();
}

bool View3DWidget::IsShowTitle()
{
    return m_showTitle;
}

void View3DWidget::SetInteractionType(WindowInteractionType type)
{
    CVisualObject::SetInteractionType(type);
    // The two enums are matched by number, so their first four values must stay in step. Any other
    // type leaves the left button's mode as it was.
    if (m_interaction && int(type) >= 0 && int(type) <= 3)
        m_interaction->setLeftMouseMode(VR3DInteraction::LeftMouseMode(int(type)));
}

void View3DWidget::RestoreDefaultRendering()
{
    if (m_renderWidget && m_renderWidget->GetDBVolume())
        m_renderWidget->SetDefaultVR();
}

QImage View3DWidget::GrabRendering()
{
    return m_renderWidget ? m_renderWidget->grabFramebuffer() : QImage();
}

// Returns false in the normal case, so that the render widget still gets the event. True is
// returned when the menu may have taken the view down, which stops delivery to a widget that may
// be gone.
bool View3DWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_renderWidget)
        return CVisualObject::eventFilter(watched, event);
    // The menu runs inside the release handler and can lead to this view's deletion; the guarded
    // pointer tells whether members may still be used.
    const QPointer<View3DWidget> self(this);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        SetActived(true);
        if (e->button() == Qt::RightButton && m_menu)
            m_menu->mousePressEvent(this, e);
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::RightButton && m_menu && !m_menu->mouseReleaseEvent(this, e))
            return true; // the menu's view went away while it ran
        if (!self)
            return true;
        break;
    }
    case QEvent::MouseButtonDblClick: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton) {
            // After the render widget's own routing of the double click.
            QMetaObject::invokeMethod(this, &CVisualObject::EmitLeftmouseDoubleClicked, Qt::QueuedConnection);
        }
        break;
    }
    default: break;
    }
    return false;
}

// Serves presses sent to this widget itself. Those on the render widget pass through eventFilter
// and are accepted in View3DWidgetBase::event, so they do not come here a second time.
void View3DWidget::mousePressEvent(QMouseEvent* event)
{
    SetActived(true);
    if (event->button() == Qt::RightButton && m_menu)
        m_menu->mousePressEvent(this, event);
    CVisualObject::mousePressEvent(event);
}

void View3DWidget::mouseReleaseEvent(QMouseEvent* event)
{
    // As in eventFilter, the menu may delete this view, so the base handler is called only while
    // the guard still holds.
    const QPointer<View3DWidget> self(this);
    if (event->button() == Qt::RightButton && m_menu && !m_menu->mouseReleaseEvent(this, event))
        return;
    if (!self)
        return;
    CVisualObject::mouseReleaseEvent(event);
}

void View3DWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    CVisualObject::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        Q_EMIT EmitLeftmouseDoubleClicked();
}

void View3DWidget::mouseMoveEvent(QMouseEvent* event)
{
    CVisualObject::mouseMoveEvent(event);
}

void View3DWidget::paintEvent(QPaintEvent* event)
{
    CVisualObject::paintEvent(event);
}
