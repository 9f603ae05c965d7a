/*
 * Arranges a 3D view, three slice views and optional CPR and lumen views in one container and
 * keeps them in step. A view's position in m_viewWidgets is the index that layouts and single-view
 * mode use, so the order of creation matters and a removal renumbers what follows. Layouts fill
 * two parallel lists, which ResizeView turns into pixel geometry. Volumes go to the slice views
 * first, then to the 3D view; window and slice changes come back as signals and are passed on to
 * the other views. Annotation tools are armed per view and become placed annotations on the first
 * pick.
 */
#include "view3d/MainView.h"

#include "cpr/CPRView.h"
#include "cpr/LumenXSectionView.h"
#include "data/DBVolume.h"
#include "foundation/LogManager.h"
#include "view2d/CVisualObject.h"
#include "view3d/DrawMPRTextObj.h"
#include "view3d/DrawMprPos.h"
#include "view3d/MPRView.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"
#include "viewer3d/View3DAnnotationBase.h"
#include "viewer3d/View3DAnnotationFactory.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <utility>

namespace {

// The layout constants are single-precision literals widened to double.
constexpr double kThirdCpr = double(0.3333335f);
// Together with kThird this adds up to 1, so two cells sized with them fill the container apart
// from pixels lost to truncation.
constexpr double kTwoThirds = double(0.666667f);
constexpr double kThird = double(0.333333f);
constexpr double kThirdShort = double(0.333f);
constexpr double k03 = double(0.3f);
constexpr double k06 = double(0.6f);
constexpr double k04 = double(0.4f);

void logNotYet(const char* operation)
{
    LogManager::instance()->log(LogManager::Info,
                                QStringLiteral("[MainView] %1: not available in this build").arg(QLatin1String(operation)));
}

} // namespace

// Zero margins make m_viewParent cover the whole container. ResizeView depends on this, since it
// places the children of m_viewParent using the container's own width and height.
MainView::MainView(QWidget* parent) : MainViewBase(parent)
{
    m_viewParent = new QWidget(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_viewParent);
    setAcceptDrops(true);
}

MainView::~MainView()
{
    // The container owns its armed tools and placed annotations.
    for (View3DAnnotationBase* tool : std::exchange(m_pendingAnnTools, {}))
        if (tool) {
            disconnect(tool, nullptr, this, nullptr);
            delete tool;
        }
    // std::exchange empties the member before the first delete, as for the armed tools above, so
    // code reached from a destructor cannot find a deleted annotation in the list.
    for (View3DAnnotationBase* annotation : std::exchange(m_completedAnns, {})) {
        disconnect(annotation, nullptr, this, nullptr);
        delete annotation;
    }
    // The views die with viewParent; they must not call back into a container whose lists are
    // gone (or hold views already deleted), so they are cut loose and deleted first.
    for (QWidget* view : std::as_const(m_viewWidgets))
        disconnect(view, nullptr, this, nullptr);
    m_viewWidgets.clear();
    m_activeView = nullptr;
    delete m_viewParent;
    m_viewParent = nullptr;
}

// Widgets in the list that are not a CVisualObject are skipped, so hosts may add plain widgets
// without every broadcast having to test for them.
template <typename Visit>
void MainView::forEachVisualView(Visit visit)
{
    // A copy: a visited view may change the list (it never does today, but hosts add views).
    const QList<QWidget*> views = m_viewWidgets;
    for (QWidget* widget : views)
        if (auto* visual = qobject_cast<CVisualObject*>(widget))
            visit(visual);
}

// The order of the AddViewWidget calls fixes the indices the layouts are written for: 0 is the 3D
// view, 1 axial, 2 coronal and 3 sagittal. This holds when no other view was added before.
// InitializeWithVolumeData calls it while m_mprViews[0] is still null.
void MainView::CreateStandardView()
{
    m_view3D = new View3DWidget(m_viewParent);
    AddViewWidget(m_view3D);
    static const QColor kColours[3] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)};
    for (int mode = 0; mode < 3; ++mode) {
        m_mprViews[mode] = new MPRView(MPRView::PlaneMode(mode), m_viewParent);
        m_mprViews[mode]->SetPlaneColor(kColours[mode]);
        AddViewWidget(m_mprViews[mode]);
    }
    for (MPRView* view : m_mprViews)
        connect(view, &MPRView::EmitSliceChanged, this, &MainView::onMprSliceChanged);
    for (MPRView* view : m_mprViews)
        connect(view, &MPRView::EmitMprCornerChanged, this, &MainView::onMprCornerChanged);
    for (QWidget* view : {static_cast<QWidget*>(m_mprViews[0]), static_cast<QWidget*>(m_mprViews[1]),
                          static_cast<QWidget*>(m_mprViews[2]), static_cast<QWidget*>(m_view3D)})
        linkCreatedView(view);
    SetStandardView();
}

// Connects activation and double click. The window change signal is already connected by
// AddViewWidget, and connecting it here too would deliver each change twice.
void MainView::linkCreatedView(QWidget* view)
{
    auto* visual = qobject_cast<CVisualObject*>(view);
    if (!visual)
        return;
    connect(visual, &CVisualObject::EmitWindowActived, this, &MainView::onSubViewWindowActived);
    connect(visual, &CVisualObject::EmitLeftmouseDoubleClicked, this, &MainView::onSubViewDoubleClicked);
}

float* MainView::GetSize() { return m_containerSize; }

// Gives the view the next free index but no layout cell, so the next ResizeView hides it unless a
// layout entry or single-view mode names it. The current interaction type is applied at once, so a
// view created late behaves like the others.
bool MainView::AddViewWidget(QWidget* widget)
{
    if (!widget)
        return false;
    widget->setFocusPolicy(Qt::ClickFocus);
    m_viewWidgets.append(widget);
    if (auto* visual = qobject_cast<CVisualObject*>(widget)) {
        connect(visual, &CVisualObject::EmitWindowWiCcChanged, this, &MainView::onMprWindowWiCcChanged);
        visual->SetInteractionType(m_interactionType);
    }
    return true;
}

QWidget* MainView::GetViewWidget(int index)
{
    return index >= 0 && index < m_viewWidgets.size() ? m_viewWidgets.at(index) : nullptr;
}

void MainView::AddMoudleWidget(QWidget* widget)
{
    if (widget)
        m_moduleWidgets.append(widget);
}

int MainView::GetMoudleSize() { return int(m_moduleWidgets.size()); }

QWidget* MainView::GetMoudleWidget(int index)
{
    return index >= 0 && index < m_moduleWidgets.size() ? m_moduleWidgets.at(index) : nullptr;
}

// Replaces the whole layout. The two lists are parallel, entry i of one belonging to entry i of
// the other, and single-view mode ends because ResizeView would otherwise ignore the new cells.
void MainView::applyLayout(const QList<LayoutEntry>& entries)
{
    m_shownViews.clear();
    m_showAreas.clear();
    m_singleView = -1;
    for (const LayoutEntry& entry : entries) {
        m_shownViews.append(entry.view);
        m_showAreas.append(entry.area);
    }
    ResizeView();
}

void MainView::SetStandardView()
{
    // Areas are fractions of the container in the order x, y, width, height, so the 3D view takes
    // the upper left quarter.
    applyLayout({{0, {0, 0, 0.5, 0.5}}, {1, {0.5, 0, 0.5, 0.5}}, {2, {0, 0.5, 0.5, 0.5}}, {3, {0.5, 0.5, 0.5, 0.5}}});
}

void MainView::SetVrTopView()
{
    if (m_viewWidgets.size() < 4)
        return;
    // The 3D view takes the upper two thirds. Below it, a container 1200 pixels wide puts the
    // three slice views at x = 0, 399 and 800, each 399 wide after truncation.
    applyLayout({{0, {0, 0, 1, kTwoThirds}},
                 {1, {0, kTwoThirds, kThirdShort, kThird}},
                 {2, {kThirdShort, kTwoThirds, kThirdShort, kThird}},
                 {3, {kTwoThirds, kTwoThirds, kThird, kThird}}});
}

void MainView::SetVrLeftView()
{
    if (m_viewWidgets.size() < 4)
        return;
    applyLayout({{0, {0, 0, kTwoThirds, 1}},
                 {1, {kTwoThirds, 0, kThird, kThird}},
                 {2, {kTwoThirds, kThird, kThird, kThird}},
                 {3, {kTwoThirds, kTwoThirds, kThird, kThird}}});
}

void MainView::ResetViews()
{
    forEachVisualView([](CVisualObject* view) { view->ResetView(); });
}

// Leaves single-view mode but never enters it; onSubViewDoubleClicked handles both directions for
// a double click on a view.
void MainView::LeftMouseDoubleClicked()
{
    if (m_singleView >= 0)
        m_singleView = -1;
    ResizeView();
}

void MainView::WindowWiCcChanged(int width, int center)
{
    forEachVisualView([width, center](CVisualObject* view) { view->ViewWiCcChanged(width, center); });
}

bool MainView::SetShowView(int, int) { return false; }

// A negative index brings back the layout. An index without a view leaves ResizeView nothing to
// show, and it hides them all.
void MainView::SetShowOneView(int index)
{
    m_singleView = index;
    ResizeView();
}

// Clears the active mark on the other views; the mark of `view` itself is not set here.
// m_activeView changes before the signal, so a listener calling GetActiveViewWidget gets the new
// view.
void MainView::WindowActived(QObject* view)
{
    auto* active = qobject_cast<CVisualObject*>(view);
    if (!active)
        return;
    forEachVisualView([active](CVisualObject* other) {
        if (other == active)
            return;
        other->SetActived(false);
        other->update();
    });
    m_activeView = active;
    Q_EMIT EmitWindowActived();
}

void MainView::SetShowTitle(bool show)
{
    forEachVisualView([show](CVisualObject* view) {
        view->SetShowTitle(show);
        view->update();
    });
}

void MainView::SetInteractionType(WindowInteractionType type)
{
    // Remembered as well as broadcast, because AddViewWidget applies it to views added later.
    m_interactionType = type;
    forEachVisualView([type](CVisualObject* view) { view->SetInteractionType(type); });
}

WindowInteractionType MainView::GetInteractionType() const { return m_interactionType; }

void MainView::ShowViewLayout(int, int) {}
void MainView::SetInversion(bool) {}
void MainView::FlipLR() {}
void MainView::FlipTL() {}
void MainView::UpdateShowViews() {}

QWidget* MainView::GetActiveViewWidget() { return m_activeView; }

// Arms one tool of the named kind in each suitable view, since it is not known where the user will
// click; the first pick keeps its own tool and drops the rest. Tools armed earlier are cleared
// even when the name turns out to be unknown.
void MainView::AddActivedAnnTools(QString toolName)
{
    ClearActivedAnnTools();
    dropUnfinishedAnns();
    View3DAnnotationFactory factory;
    if (!factory.ContainContainAnnotation(toolName))
        return;
    // CPR views accept just these two kinds of annotation; for other kinds they are passed over.
    const bool cprKind = toolName == QLatin1String("View3DAnnText") || toolName == QLatin1String("View3DAnnArrowWithText");
    const QList<QWidget*> views = m_viewWidgets;
    for (QWidget* view : views) {
        if (qobject_cast<CPRView*>(view) && !cprKind)
            continue;
        View3DAnnotationBase* tool = factory.CreatAnnotation(toolName);
        if (!tool)
            continue;
        auto* visual = qobject_cast<CVisualObject*>(view);
        if (!visual) {
            delete tool;
            continue;
        }
        tool->SetVisualObject(visual);
        if (DrawObjManager* manager = visual->GetAnnObjManager())
            if (manager->PushDrawObject(tool, QStringLiteral("ActivedAnnTool_%1").arg(toolName)))
                manager->SetTopDrawObject(tool);
        // `this` is the context object of the lambda, which lets disconnect(tool, nullptr, this,
        // nullptr) in releaseAnnTool remove this connection too. The captured view tells
        // onAnnotationPicked where the pick took place.
        connect(tool, &View3DAnnotationBase::AnnotationPicked, this,
                [this, tool, view]() { onAnnotationPicked(tool, view); });
        connect(tool, &View3DAnnotationBase::AnnotationDelete, this, &MainView::ClearActivedAnnTools);
        connect(tool, &View3DAnnotationBase::OneAnnotationDelete, this,
                [this, tool]() { onOneAnnotationDelete(tool); });
        m_pendingAnnTools.insert(view, tool);
        view->update();
    }
}

// Disconnects first, so that a tool waiting for deletion can no longer reach the container. The
// caller must already have taken it out of the lists and draw managers, because the object is gone
// once the event loop runs.
void MainView::releaseAnnTool(View3DAnnotationBase* tool)
{
    if (!tool)
        return;
    disconnect(tool, nullptr, this, nullptr);
    tool->deleteLater();
}

void MainView::redrawView(QWidget* view)
{
    if (view == m_view3D && m_view3D)
        m_view3D->updateVTK();
    else if (view)
        view->update();
}

// Detaches the tool from the view's draw manager without deleting it. The top object is reset
// along with it, so the manager does not keep a pointer to a tool about to be released.
void MainView::takeOutOfView(QWidget* view, View3DAnnotationBase* tool, bool redraw)
{
    auto* visual = qobject_cast<CVisualObject*>(view);
    DrawObjManager* manager = visual ? visual->GetAnnObjManager() : nullptr;
    if (!manager)
        return;
    manager->RemoveDrawObject(tool);
    manager->SetTopDrawObject(nullptr);
    if (redraw)
        redrawView(view);
}

void MainView::ClearActivedAnnTools()
{
    dropUnfinishedAnns();
    if (m_pendingAnnTools.isEmpty())
        return;
    // The map is emptied before the loop, so a call arriving while the tools are being taken out
    // finds nothing pending and returns early.
    const QMap<QWidget*, View3DAnnotationBase*> pending = std::exchange(m_pendingAnnTools, {});
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        if (!it.value())
            continue;
        takeOutOfView(it.key(), it.value(), false);
        // The cancelling tool emitted from inside its own handler: it goes later.
        releaseAnnTool(it.value());
    }
    // Emitted when at least one armed tool was pending; the early return above keeps a repeated
    // clear silent.
    Q_EMIT annotationToolsCleared();
}

void MainView::ClearAllAnnTools()
{
    // Armed tools go first, through their own path. Then the managers let go of the placed
    // annotations, and after that the annotations themselves are released. DeleteAllAnnObj is
    // emitted even when there was nothing to remove.
    ClearActivedAnnTools();
    if (!m_completedAnns.isEmpty()) {
        forEachVisualView([](CVisualObject* view) {
            if (DrawObjManager* manager = view->GetAnnObjManager())
                manager->ClearDrawObject();
            view->update();
        });
        for (View3DAnnotationBase* annotation : std::exchange(m_completedAnns, {}))
            releaseAnnTool(annotation);
    }
    Q_EMIT DeleteAllAnnObj();
}

void MainView::onAnnotationPicked(View3DAnnotationBase* tool, QWidget* view)
{
    // Drops the tools armed in the other views. The picked one stays in the map, because
    // OnAnnotationCompleted checks that it is still the armed tool of its view. erase returns the
    // next iterator, which is why the loop header does not advance it.
    for (auto it = m_pendingAnnTools.begin(); it != m_pendingAnnTools.end();) {
        if (it.value() && it.value() != tool) {
            takeOutOfView(it.key(), it.value(), true);
            releaseAnnTool(it.value());
            it = m_pendingAnnTools.erase(it);
        } else {
            ++it;
        }
    }
    OnAnnotationCompleted(tool, view);
}

void MainView::OnAnnotationCompleted(View3DAnnotationBase* annotation, QWidget* view)
{
    auto* visual = qobject_cast<CVisualObject*>(view);
    DrawObjManager* manager = visual ? visual->GetAnnObjManager() : nullptr;
    // Accepts the tool that is armed in this view and nothing else. As the entry is removed right
    // after, a second pick signal from the same tool has no effect.
    if (!annotation || !manager || m_pendingAnnTools.value(view) != annotation)
        return;
    m_pendingAnnTools.remove(view);
    manager->RemoveDrawObject(annotation);
    manager->SetTopDrawObject(nullptr);
    m_completedAnns.append(annotation);
    // Pushed again under a numbered name, so several annotations can share a view. The counter
    // goes up with each one and is not lowered on deletion, so a name is not reused. The signal
    // connections made while arming stay in place and serve the placed annotation's delete
    // requests.
    manager->PushDrawObject(annotation, QStringLiteral("CompletedAnn_%1").arg(++m_completedAnnCounter));
    redrawView(view);
    Q_EMIT annotationToolsCleared();
}

// Requests from tools that are still armed are ignored here; those leave through
// ClearActivedAnnTools.
void MainView::onOneAnnotationDelete(View3DAnnotationBase* annotation)
{
    if (m_completedAnns.contains(annotation))
        removePlacedAnn(annotation);
}

void MainView::removePlacedAnn(View3DAnnotationBase* annotation)
{
    // The annotation's view is not looked up: each view's manager is asked to remove it, then its
    // pointer leaves the list before the object is released.
    forEachVisualView([annotation](CVisualObject* view) {
        if (DrawObjManager* manager = view->GetAnnObjManager()) {
            manager->RemoveDrawObject(annotation);
            view->update();
        }
    });
    m_completedAnns.removeAll(annotation);
    // Asked from the annotation's own menu, inside its press handler: it goes later.
    releaseAnnTool(annotation);
}

// A picked tool counts as completed while the user may still be placing it, so cancelling or
// arming another tool has to remove such annotations here. The loop runs over a copy because
// removePlacedAnn changes m_completedAnns.
void MainView::dropUnfinishedAnns()
{
    for (View3DAnnotationBase* annotation : QList<View3DAnnotationBase*>(m_completedAnns))
        if (annotation->IsPlacing())
            removePlacedAnn(annotation);
}

// Must run while the view still exists, since it goes through the view's draw manager;
// removeCreatedView calls it just before the delete.
void MainView::forgetAnnotationsOf(QWidget* view)
{
    if (View3DAnnotationBase* tool = m_pendingAnnTools.take(view)) {
        takeOutOfView(view, tool, false);
        releaseAnnTool(tool);
    }
    auto* visual = qobject_cast<CVisualObject*>(view);
    for (View3DAnnotationBase* annotation : QList<View3DAnnotationBase*>(m_completedAnns)) {
        if (annotation->GetVisualObject() != visual)
            continue;
        takeOutOfView(view, annotation, false);
        m_completedAnns.removeAll(annotation);
        releaseAnnTool(annotation);
    }
}

int MainView::GetViewNum() const { return int(m_viewWidgets.size()); }

// Changes the cell of a view already in the layout or appends a new entry. Nothing moves on screen
// until ResizeView runs.
void MainView::SetViewSize(int index, const ShowArea& area)
{
    const int counted = int(qMin(m_shownViews.size(), m_showAreas.size()));
    for (int i = 0; i < counted; ++i) {
        if (m_shownViews.at(i) == index) {
            m_showAreas[i] = area;
            return;
        }
    }
    m_shownViews.append(index);
    m_showAreas.append(area);
}

// The reference points into m_showAreas, so it must not be kept across a layout change. A view
// without an entry gets the shared empty area.
const ShowArea& MainView::GetViewSize(int index) const
{
    const int counted = int(qMin(m_shownViews.size(), m_showAreas.size()));
    for (int i = 0; i < counted; ++i)
        if (m_shownViews.at(i) == index)
            return m_showAreas.at(i);
    return emptyArea();
}

void MainView::ResizeView()
{
    const int w = width();
    const int h = height();
    QList<bool> displayed(m_viewWidgets.size(), false);
    // Single-view mode overrides the layout without changing it, so the former cells return as
    // soon as m_singleView is negative again.
    if (m_singleView >= 0) {
        if (QWidget* view = GetViewWidget(m_singleView)) {
            view->setGeometry(0, 0, w, h);
            view->show();
            displayed[m_singleView] = true;
        }
    } else {
        const int counted = int(qMin(m_shownViews.size(), m_showAreas.size()));
        for (int i = 0; i < counted; ++i) {
            const int index = m_shownViews.at(i);
            QWidget* view = GetViewWidget(index);
            if (!view)
                continue;
            const ShowArea& a = m_showAreas.at(i);
            // Converting to int drops the fraction, so a cell may end up a pixel short: 1200 ×
            // 0.333333 gives 399.
            view->setGeometry(int(w * a.x), int(h * a.y), int(w * a.width), int(h * a.height));
            view->show();
            displayed[index] = true;
        }
    }
    // Views without a cell are hidden after the others were placed, among them a lumen view that
    // the current layout leaves out.
    for (int i = 0; i < m_viewWidgets.size(); ++i)
        if (!displayed.at(i))
            m_viewWidgets.at(i)->hide();
}

DBVolume* MainView::GetDBVolume() const { return m_dbVolume; }

// Stores the volume for CPR and lumen views created later and passes nothing to existing views;
// InitializeWithDBVolume does that. Null resets m_dbVolume alone.
void MainView::SetDBVolume(DBVolume* volume)
{
    m_dbVolume = volume;
    if (volume) {
        m_volumeData = volume->GetVolumeData();
        m_dataset = volume->GetDataset();
    }
}

MPRView* MainView::GetMPRView(int planeMode) const
{
    return planeMode >= 0 && planeMode < 3 ? m_mprViews[planeMode] : nullptr;
}

void MainView::handMprViewsImage(vtkImageData* image, const int* window, MprFirstSlice* prepared)
{
    // Each view shows its first slice with the next paint, all of them in one update of the
    // window once the hand-over is done: a view painted at once would paint the whole window
    // (the others still showing the old volume) and be painted again after the set-up below.
    for (MPRView* view : m_mprViews)
        if (view)
            view->HoldPaints(true);
    for (MPRView* view : m_mprViews) {
        if (!view)
            continue;
        const int mode = view->GetPlaneMode();
        // `prepared` points to three slices indexed by plane mode, not by position in the view
        // list. Without a window the views take the plain InitMPR, which uses no prepared slice.
        if (window)
            view->InitMPR(image, window[0], window[1], prepared && mode >= 0 && mode < 3 ? &prepared[mode] : nullptr);
        else
            view->InitMPR(image);
    }
    // Released in a separate loop, once all the views have the new volume; releasing inside the
    // loop above would bring back the mixed repaint.
    for (MPRView* view : m_mprViews)
        if (view)
            view->HoldPaints(false);
    // For each plane mode, the modes of its two crosshair lines. The coronal view (1) gets axial
    // first and sagittal second, so with the standard colours its lines are red and blue.
    static constexpr int kOthers[3][2] = {{1, 2}, {0, 2}, {0, 1}};
    for (int mode = 0; mode < 3; ++mode) {
        MPRView* view = m_mprViews[mode];
        if (!view)
            continue;
        MPRView* first = m_mprViews[kOthers[mode][0]];
        MPRView* second = m_mprViews[kOthers[mode][1]];
        view->SetOtherMPRViews(first, second);
        // Each crosshair line takes the colour of the plane it shows, as that plane's frame in
        // the 3D view does.
        if (DrawMprPos* crosshair = view->GetDrawMprPos()) {
            if (first) {
                const QColor c = first->GetPlaneColor();
                crosshair->SetLineColor1(c.red(), c.green(), c.blue());
            }
            if (second) {
                const QColor c = second->GetPlaneColor();
                crosshair->SetLineColor2(c.red(), c.green(), c.blue());
            }
        }
    }
}

void MainView::handMprViewsDataset()
{
    for (MPRView* view : m_mprViews) {
        if (!view)
            continue;
        view->SetDataset(m_dataset);
        // The text overlay holds its own dataset pointer, so it has to be updated together with
        // the view's.
        if (DrawMPRTextObj* text = view->GetMPRTextObj())
            text->dataset = m_dataset;
    }
}

void MainView::InitializeWithDBVolume(DBVolume* volume)
{
    initializeWithDBVolume(volume, nullptr, nullptr);
}

void MainView::InitializeWithDBVolume(DBVolume* volume, int windowWidth, int windowCenter,
                                      MprFirstSlice* prepared)
{
    // The array lives on this stack frame, which is enough because the hand-over finishes before
    // the call returns. Passing it instead of null is what selects the windowed path.
    const int window[2] = {windowWidth, windowCenter};
    initializeWithDBVolume(volume, window, prepared);
}

void MainView::initializeWithDBVolume(DBVolume* volume, const int* window, MprFirstSlice* prepared)
{
    if (!volume)
        return;
    // The members are set before the hand-over because handMprViewsDataset reads m_dataset. A null
    // volume returns earlier and leaves the views as they were.
    m_dbVolume = volume;
    m_volumeData = volume->GetVolumeData();
    m_dataset = volume->GetDataset();
    handMprViewsImage(m_volumeData, window, prepared);
    if (m_view3D) {
        // A volume the 3D view cannot draw (no depth along an axis, NaN or infinite voxels): the
        // MPR views still show it; the 3D view lets go of the previous volume, which the host
        // frees next, and says why in its place.
        if (!m_view3D->initializeWithVolume(volume))
            if (View3DWidgetBase* widget = m_view3D->GetView3DWidgetBase())
                widget->ReleaseVolume(widget->LastRefusal());
        m_view3D->SetDataset(m_dataset);
    }
    handMprViewsDataset();
}

// Feeds the slice views alone: the 3D view and m_dbVolume keep what they had. The standard views
// are created on first use, and a dataset known from an earlier volume is passed on again.
void MainView::InitializeWithVolumeData(vtkImageData* image)
{
    if (!image)
        return;
    m_volumeData = image;
    if (!m_mprViews[0])
        CreateStandardView();
    handMprViewsImage(image);
    if (m_dataset)
        handMprViewsDataset();
}

// Does nothing when the view exists, so the layout functions can call it each time. The signal
// comes last, when the view is already in the list, linked and holding the current volume.
void MainView::CreateCPRView()
{
    if (m_cprView)
        return;
    m_cprView = new CPRView(m_viewParent);
    AddViewWidget(m_cprView);
    linkCreatedView(m_cprView);
    if (m_dbVolume)
        m_cprView->SetDBVolume(m_dbVolume);
    Q_EMIT cprViewCreated(m_cprView);
}

void MainView::CreateLumenXSectionView()
{
    if (m_lumenView)
        return;
    m_lumenView = new LumenXSectionView(m_viewParent);
    AddViewWidget(m_lumenView);
    linkCreatedView(m_lumenView);
    if (m_dbVolume)
        m_lumenView->SetDBVolume(m_dbVolume);
}

// Takes a view out of the list, layout, single-view mode and annotation lists, then deletes it at
// once, so it must not be called from a handler of that same view. Remaining views are not moved
// here, and the freed cell stays empty until another layout is applied.
void MainView::removeCreatedView(QWidget* view, bool searchFromEnd)
{
    const int former = int(m_viewWidgets.indexOf(view));
    if (former >= 0) {
        m_viewWidgets.removeAt(former);
        // The search direction matters when the same index is listed more than once, since one
        // entry is removed.
        const int position = int(searchFromEnd ? m_shownViews.lastIndexOf(former) : m_shownViews.indexOf(former));
        if (position >= 0) {
            m_shownViews.removeAt(position);
            if (position < m_showAreas.size())
                m_showAreas.removeAt(position);
        }
        // The views after the removed one moved up by one in the list: their layout entries
        // follow, so each keeps its cell.
        for (int& index : m_shownViews)
            if (index > former)
                --index;
        // With the CPR view at 4 and the lumen view at 5, removing the CPR view turns a
        // single-view index of 5 into 4; an index of 4 itself ends single-view mode.
        if (m_singleView == former)
            m_singleView = -1;
        else if (m_singleView > former)
            --m_singleView;
    }
    if (m_activeView == view)
        m_activeView = nullptr;
    forgetAnnotationsOf(view);
    disconnect(view, nullptr, this, nullptr);
    delete view;
}

void MainView::DestroyCPRView()
{
    if (!m_cprView)
        return;
    CPRView* view = m_cprView;
    // The member is cleared before the removal, so a slot running meanwhile sees no CPR view, and
    // a later CreateCPRView builds a new one.
    m_cprView = nullptr;
    removeCreatedView(view, false);
}

void MainView::DestroyLumenXSectionView()
{
    if (!m_lumenView)
        return;
    LumenXSectionView* view = m_lumenView;
    m_lumenView = nullptr;
    removeCreatedView(view, true);
}

void MainView::applyCprLayout(const QList<LayoutEntry>& standard, const ShowArea& cprArea, const ShowArea* lumenArea)
{
    QList<LayoutEntry> entries = standard;
    // CPR and lumen indices are looked up because they depend on which view was created first and
    // on what was removed since; the four standard entries can be fixed numbers.
    const int cprIndex = int(m_viewWidgets.indexOf(m_cprView));
    if (cprIndex >= 0)
        entries.append({cprIndex, cprArea});
    if (lumenArea) {
        const int lumenIndex = int(m_viewWidgets.indexOf(m_lumenView));
        if (lumenIndex >= 0)
            entries.append({lumenIndex, *lumenArea});
    }
    for (QWidget* view : {static_cast<QWidget*>(m_view3D), static_cast<QWidget*>(m_mprViews[0]),
                          static_cast<QWidget*>(m_mprViews[1]), static_cast<QWidget*>(m_mprViews[2]),
                          static_cast<QWidget*>(m_cprView)})
        if (view)
            view->show();
    if (lumenArea && m_lumenView)
        m_lumenView->show();
    applyLayout(entries);
}

void MainView::SetCPRLayout()
{
    CreateCPRView();
    // kThirdCpr lies just above a third, so truncation does not cost a pixel: 1200 × 0.3333335
    // gives columns of 400, and the CPR view starts at 800 over the full height.
    applyCprLayout({{0, {0, 0, kThirdCpr, 0.5}},
                    {1, {kThirdCpr, 0, kThirdCpr, 0.5}},
                    {2, {0, 0.5, kThirdCpr, 0.5}},
                    {3, {kThirdCpr, 0.5, kThirdCpr, 0.5}}},
                   {kTwoThirds, 0, kThird, 1}, nullptr);
}

void MainView::SetCPRWithLumenXSectionViewLayout()
{
    CreateCPRView();
    CreateLumenXSectionView();
    // The CPR view sits above the lumen view in the right column. At a width of 1000 the columns
    // start at 0, 300 and 600.
    const ShowArea lumenArea{k06, 0.5, k04, 0.5};
    applyCprLayout({{0, {0, 0, k03, 0.5}}, {1, {k03, 0, k03, 0.5}}, {2, {0, 0.5, k03, 0.5}}, {3, {k03, 0.5, k03, 0.5}}},
                   {k06, 0, k04, 0.5}, &lumenArea);
}

void MainView::onMprWindowWiCcChanged(int width, int center)
{
    // The view that sent the change is left out because the change came from it. On a direct call
    // sender() is null, so all the views receive the values.
    QObject* origin = sender();
    forEachVisualView([origin, width, center](CVisualObject* view) {
        if (view != origin)
            view->ViewWiCcChanged(width, center);
    });
}

// The other slice views repaint because their crosshairs show where the moved plane cuts them. The
// 3D view is updated just for a plane it displays.
void MainView::onMprMoved(QObject* origin)
{
    auto* moved = qobject_cast<MPRView*>(origin);
    if (!moved)
        return;
    for (MPRView* view : m_mprViews)
        if (view && view != moved)
            view->update();
    if (moved->IsShow3DMPR() && m_view3D && m_view3D->GetView3DWidgetBase())
        m_view3D->GetView3DWidgetBase()->UpdataMPRView(moved);
}

void MainView::onMprSliceChanged(int) { onMprMoved(sender()); }

void MainView::onMprCornerChanged() { onMprMoved(sender()); }

void MainView::onSubViewWindowActived() { WindowActived(sender()); }

void MainView::onSubViewDoubleClicked()
{
    auto* view = qobject_cast<QWidget*>(sender());
    const int index = view ? int(m_viewWidgets.indexOf(view)) : -1;
    if (index < 0)
        return;
    // Toggles: the first double click on view 2 enlarges it, a second on the same view returns to
    // the layout.
    m_singleView = m_singleView == index ? -1 : index;
    ResizeView();
}

void MainView::resizeEvent(QResizeEvent* event)
{
    MainViewBase::resizeEvent(event);
    ResizeView();
}

void MainView::dragEnterEvent(QDragEnterEvent* event)
{
    if (!event->mimeData() || !event->mimeData()->hasFormat(QLatin1String(kSeriesMimeType)))
        return;
    // Qt delivers the later move and drop events of a drag when its enter event was accepted, so
    // drags without the series format end at the return above.
    event->acceptProposedAction();
    Q_EMIT dragEnterReceived();
    update();
}

void MainView::dragLeaveEvent(QDragLeaveEvent* event)
{
    Q_UNUSED(event);
    Q_EMIT dragLeaveReceived();
    update();
}

void MainView::dropEvent(QDropEvent* event)
{
    const QString id = event->mimeData() ? QString::fromUtf8(event->mimeData()->data(QLatin1String(kSeriesMimeType)))
                                         : QString();
    update();
    // An empty id emits nothing, yet the drop is still accepted below, after the listeners of
    // seriesDropped have run.
    if (!id.isEmpty())
        Q_EMIT seriesDropped(id);
    event->acceptProposedAction();
}
