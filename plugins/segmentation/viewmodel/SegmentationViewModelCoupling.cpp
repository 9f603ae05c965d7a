// SegmentationViewModel: coupling of the views (cross lines, cross-point sphere, focus point,
// low-grey transfer function) and the 3D region pick with its progress box.
#include "SegmentationViewModel.h"

#include "view2d/DrawObjManager.h"
#include "view3d/DrawMprPos.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "view3d/MaskUndoRedoManager.h"
#include "view3d/VRTransferFunction.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"

#include <QCoreApplication>

#include <QPointer>
#include <QScopeGuard>

#include <cmath>

#include <vtkActor.h>
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkSphereSource.h>

// Keeps the 2D views, the 3D view and the segmentation state in step. Slice changes in the three
// MPR views lead to a slot that works out where their planes meet and redraws a sphere there in
// 3D; a point picked in 3D travels the other way and moves the MPR views to it. The setters return
// early when the value is unchanged, then store the new value before looking for the views, so a
// flag can change while nothing is drawn. The region pick and the low-grey switch give events a
// turn midway, so state is tested again afterwards.
void SegmentationViewModel::setCrossLineVisible(bool visible)
{
    if (visible == crossLineVisible)
        return;
    crossLineVisible = visible;
    if (!mainView)
        return;
    MPRView* views[3] = {mainView->GetMPRView(0), mainView->GetMPRView(1), mainView->GetMPRView(2)};
    bool complete = true;
    for (MPRView* view : views)
        complete = complete && view && view->GetDrawMprPos();
    // All three views change or none does: one missing view or position overlay leaves the others
    // as they were. The signals below go out in both cases.
    if (complete) {
        for (MPRView* view : views) {
            view->GetDrawMprPos()->SetCrossLinesVisible(visible);
            view->update();
        }
    }
    emit crossLineVisibleChanged(visible);
    emit statusMessage(visible ? QStringLiteral("已显示定位线") : QStringLiteral("已隐藏定位线"));
}

// Needs a main view; both callers test it first. Qt keeps duplicate string-based connections, so
// connecting twice without a disconnect between would run the slot twice for one slice change.
void SegmentationViewModel::connectCrossViews(bool connectThem)
{
    for (int v = 0; v < 3; ++v) {
        MPRView* view = mainView->GetMPRView(v);
        if (!view)
            continue;
        if (connectThem) {
            connect(view, SIGNAL(EmitSliceChanged(int)), this, SLOT(onCrossMPRSlicerChanged()));
            connect(view, SIGNAL(EmitMprCornerChanged()), this, SLOT(onCrossMPRSlicerChanged()));
        } else {
            disconnect(view, SIGNAL(EmitSliceChanged(int)), this, SLOT(onCrossMPRSlicerChanged()));
            disconnect(view, SIGNAL(EmitMprCornerChanged()), this, SLOT(onCrossMPRSlicerChanged()));
        }
    }
}

// Takes the sphere out of the 3D widget, then gives up the reference held here. Passing false for
// `render` skips the redraw, for a caller that adds a new sphere and renders at once afterwards.
void SegmentationViewModel::removeCrossSphere(bool render)
{
    if (!crossPointSphere)
        return;
    View3DWidget* view3D = mainView ? mainView->GetView3D() : nullptr;
    if (View3DWidgetBase* renderWidget = view3D ? view3D->GetRenderWidget() : nullptr) {
        renderWidget->RemovePolydata(crossPointSphere);
        if (render)
            renderWidget->updateVTK();
    }
    // Balances the vtkPolyData::New() in onCrossMPRSlicerChanged(). It runs even without a 3D
    // widget, and the null marks that no sphere exists.
    crossPointSphere->Delete();
    crossPointSphere = nullptr;
}

void SegmentationViewModel::setShowCross(bool show)
{
    if (show == showCross)
        return;
    showCross = show;
    View3DWidget* view3D = mainView ? mainView->GetView3D() : nullptr;
    if (!view3D || !view3D->GetRenderWidget())
        return;
    if (show) {
        connectCrossViews(true);
        // Called by hand once, since the slot otherwise waits for the next slice change and no
        // sphere would show until then.
        onCrossMPRSlicerChanged();
    } else {
        connectCrossViews(false);
        removeCrossSphere(true);
    }
}

// Writes each plane as n · x = d and solves the three equations together. Returns false without a
// main view, with a view missing or unable to map its image origin, or with no usable
// intersection; `out` must not be read then, as it may be unset or not finite.
bool SegmentationViewModel::crossPointOfPlanes(double out[3]) const
{
    if (!mainView)
        return false;
    double n[3][3];
    double d[3];
    for (int v = 0; v < 3; ++v) {
        MPRView* view = mainView->GetMPRView(v);
        double onPlane[3];
        if (!view || !view->MprImageToDevice(0.0, 0.0, onPlane))
            return false;
        view->GetActualNormalDevice(n[v]);
        // Any point of the plane gives the same d, so the image position (0, 0) serves as well as
        // the drawn cross point.
        d[v] = n[v][0] * onPlane[0] + n[v][1] * onPlane[1] + n[v][2] * onPlane[2];
    }
    // n · x = d for the three planes (Cramer's rule); planes too close to parallel meet nowhere.
    const auto det3 = [](const double a[3], const double b[3], const double c[3]) {
        return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
    };
    const double det = det3(n[0], n[1], n[2]);
    // Written as a negated comparison so that a NaN determinant is refused too; `fabs(det) <=
    // 1e-6` would let it through.
    if (!(std::fabs(det) > 1e-6))
        return false;
    // Coordinate a comes from replacing column a of the normals with d. With normals (0,0,1),
    // (0,1,0), (1,0,0) and d = 30, 20, 10, det is -1; for a = 0 the replaced determinant is -10,
    // so x = 10, and likewise y = 20 and z = 30.
    for (int a = 0; a < 3; ++a) {
        double m[3][3];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m[r][c] = c == a ? d[r] : n[r][c];
        out[a] = det3(m[0], m[1], m[2]) / det;
    }
    return std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2]);
}

// Rebuilds the sphere from scratch at each slice change: the old one goes without a redraw, and
// the single updateVTK() at the end shows the new one.
void SegmentationViewModel::onCrossMPRSlicerChanged()
{
    View3DWidget* view3D = mainView ? mainView->GetView3D() : nullptr;
    View3DWidgetBase* render = view3D ? view3D->GetRenderWidget() : nullptr;
    MPRView* axial = mainView ? mainView->GetMPRView(0) : nullptr;
    if (!render || !axial)
        return;
    removeCrossSphere(false);
    DrawMprPos* position = axial->GetDrawMprPos();
    if (!position)
        return;
    double centre[3];
    // The point where the three planes meet, from their geometry as it is now: the axial view's
    // drawn cross point follows the other views only when that view repaints.
    if (!crossPointOfPlanes(centre))
        position->GetCrossPointDevice(centre);
    vtkNew<vtkSphereSource> source;
    source->SetCenter(centre);
    source->SetRadius(5.0);
    source->SetThetaResolution(20);
    source->SetPhiResolution(20);
    source->Update();
    crossPointSphere = vtkPolyData::New();
    // A deep copy, so the sphere's data does not depend on the source, which is released when this
    // method returns.
    crossPointSphere->DeepCopy(source->GetOutput());
    if (vtkActor* actor = render->AddPolydata(crossPointSphere)) {
        actor->GetProperty()->SetColor(crossPointColor);
        actor->GetProperty()->SetOpacity(crossPointOpacity);
    }
    render->updateVTK();
}

void SegmentationViewModel::cleanupCrossPoint()
{
    if (!showCross)
        return;
    if (mainView) {
        connectCrossViews(false);
        removeCrossSphere(true);
    }
    // Reached with a sphere still held when there is no main view, as removeCrossSphere() was
    // skipped; just the reference is dropped then.
    if (crossPointSphere) {
        crossPointSphere->Delete();
        crossPointSphere = nullptr;
    }
    showCross = false;
}

void SegmentationViewModel::setFocusPointEnabled(bool enable)
{
    if (enable == focusPointEnabled)
        return;
    focusPointEnabled = enable;
    View3DWidget* view3D = mainView ? mainView->GetView3D() : nullptr;
    if (!view3D)
        return;
    view3D->EnableFocusPoint(enable);
    // The early return for an unchanged flag keeps a repeated enable from adding a second
    // connection, which would handle one pick twice.
    if (enable)
        connect(view3D, SIGNAL(VRPointPicked(const double*)), this, SLOT(onVRFocusPointPicked(const double*)));
    else
        disconnect(view3D, SIGNAL(VRPointPicked(const double*)), this, SLOT(onVRFocusPointPicked(const double*)));
    view3D->updateVTK();
    emit focusPointChanged(enable);
    emit statusMessage(enable ? QStringLiteral("已启用关注点") : QStringLiteral("已关闭关注点"));
}

void SegmentationViewModel::onVRFocusPointPicked(const double* position)
{
    if (!mainView || !position)
        return;
    for (int v = 0; v < 3; ++v) {
        MPRView* view = mainView->GetMPRView(v);
        if (!view)
            continue;
        // The mark is set before the view moves and repaints, so the repaint already has the new
        // position.
        if (DrawMprPos* marks = view->GetDrawMprPos())
            marks->SetFocusPointDevice(position);
        view->TranslationToNearestMprDevice(position, true);
        view->repaint();
    }
}

void SegmentationViewModel::setLowPixMode(bool enabled)
{
    if (enabled == lowPixMode)
        return;
    lowPixMode = enabled;
    // Guarded pointers, because the erase below serves events and either widget may be destroyed
    // in that time.
    QPointer<View3DWidget> view3D = this->view3D();
    QPointer<View3DWidgetBase> render = view3D ? view3D->GetRenderWidget() : nullptr;
    if (!render)
        return;
    bool clippingKept = false;
    if (!enabled) {
        // The erased clipping starts a new history, as a reset does: an older step would undo
        // into the erased state. An erase refused or overtaken (a study's mask is erased while
        // events are served) leaves the clipping, and so its history; the switch says so.
        const bool hadMask = view3D->GetMask();
        if (view3D->EraseAnalogScalpel() && view3D) {
            if (MaskUndoRedoManager* history = view3D->GetClipUndoManager())
                history->Clear();
        } else {
            // Without a mask beforehand there was no clipping to keep, so a failed erase is then
            // not reported.
            clippingKept = hadMask;
        }
        emit undoRedoStateChanged();
        if (!view3D || !render)
            return;
    }
    auto* tf = new VRTransferFunction();
    const double peach[3] = {1.0, 200.0 / 255.0, 139.0 / 255.0};
    // Colour points are a grey value followed by red, green and blue. The lowest point is green
    // with the mode on and red with it off. The opacity points run in opposite directions: on, 1
    // at -1023 and -400 and 0 at -200; off, 0 at 100 and 1 at 500.
    tf->AddColorPoint({148.0, enabled ? 0.0 : 1.0, enabled ? 1.0 : 0.0, 0.0});
    tf->AddColorPoint({200.0, peach[0], peach[1], peach[2]});
    tf->AddColorPoint({300.0, 1.0, 1.0, 1.0});
    if (enabled) {
        tf->AddOpacityPoint({-1023.0, 1.0});
        tf->AddOpacityPoint({-400.0, 1.0});
        tf->AddOpacityPoint({-200.0, 0.0});
    } else {
        tf->AddOpacityPoint({500.0, 1.0});
        tf->AddOpacityPoint({100.0, 0.0});
    }
    render->SetMainTransferFunction(tf);
    render->updateVTK();
    emit lowPixModeChanged(enabled);
    emit statusMessage(enabled        ? QStringLiteral("已启用低灰度分割模式")
                       : clippingKept ? QStringLiteral("已关闭低灰度分割模式，3D裁剪未清除")
                                      : QStringLiteral("已关闭低灰度分割模式"));
}

// Runs the delete (mode 1) or keep (mode 2) chosen beforehand from the picked point. The 3D view
// is disabled while it runs, and the mode and tool are reset afterwards whatever the outcome, so
// another pick needs the mode set again.
void SegmentationViewModel::floodFillPick(const double* point)
{
    View3DWidget* view3D = this->view3D();
    if (!point || !view3D)
        return;
    // Read now, because vrRegionMode is back to 0 by the time the closing messages use the name.
    const QString opName = vrRegionMode == 1 ? QStringLiteral("删除") : QStringLiteral("保留");
    // The pick processes events (its progress box, the growth): a second pick arriving meanwhile
    // is refused, so the flag is set before anything gives events a turn.
    if (vrRegionBusy || floodFillPickRunning || maskEditRunning) {
        emit statusMessage(QStringLiteral("正在计算区域，请稍候"));
        return;
    }
    floodFillPickRunning = true;
    const auto pickDone = qScopeGuard([this] { floodFillPickRunning = false; });
    if (DrawObjManager* objects = view3D->GetDrawObjManager()) {
        if (ImageDrawObj* pickPoint = objects->FindDrawObject(QStringLiteral("SegPickFloodFillPoint"))) {
            objects->RemoveDrawObject(pickPoint);
            objects->SetTopDrawObject(nullptr);
        }
    }
    view3D->setCursor(Qt::WaitCursor);

    view3D->setEnabled(false);
    vrRegionCancel = false;
    // The panels show the progress box with its cancel button meanwhile.
    emit regionPickStarted(QStringLiteral("正在计算%1区域...").arg(opName));
    QCoreApplication::processEvents();

    QPointer<View3DWidget> guard(view3D);
    bool completed = false;
    if (vrRegionMode == 1)
        completed = deleteVRRegion(view3D, point);
    else if (vrRegionMode == 2)
        completed = keepVRRegion(view3D, point);
    vrRegionMode = 0;
    m_currentTool = TOOL_NONE;
    emit regionPickFinished();
    if (!guard) {
        // The view went while events were processed (the progress box with it).
        emit statusMessage(QStringLiteral("%1操作失败").arg(opName));
        return;
    }

    view3D->setCursor(Qt::ArrowCursor);
    view3D->setEnabled(true);
    view3D->updateVTK();
    // Completion is tested first: a cancel that arrives after the work succeeded is still reported
    // as completed.
    if (completed)
        emit statusMessage(QStringLiteral("%1操作完成").arg(opName));
    else if (vrRegionCancel)
        emit statusMessage(QStringLiteral("%1操作已取消").arg(opName));
    else
        emit statusMessage(QStringLiteral("%1操作失败").arg(opName));
}
