// MaskForge: construction, the host operations, the draw objects and the tool switching.
#include "MaskForge.h"

#include "AIPreviewDrawer.h"
#include "BottomToolDock.h"
#include "ComponentHighlightDrawObj.h"
#include "MaskManager.h"
#include "MprToolDrawObj.h"
#include "SegComponentPickDrawObj.h"
#include "SegMaskDrawObj.h"
#include "SegPickFloodFillPointObj.h"
#include "SegmentationPanel.h"
#include "SegmentationTools.h"
#include "SegmentationViewModel.h"

#include "view2d/DrawObjManager.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QVBoxLayout>

namespace {

using VM = SegmentationViewModel;

} // namespace

MaskForge::MaskForge(QWidget* parent)
    : Function3DPluginBase(parent)
{
}

// The view model and panel are child objects, which Qt deletes only after this body has run, so
// the model can still be used throughout. Everything registered on views that outlive the plug-in
// is taken off here.
MaskForge::~MaskForge()
{
    // The host hears nothing from an object on its way out (the masks and the model go with it).
    blockSignals(true);
    // Blocking signals silences only what this object emits. The handlers connected to the mask
    // manager would still run while the draw objects they use are being deleted, so they are cut
    // off separately.
    if (viewModel && viewModel->maskManager())
        viewModel->maskManager()->disconnect(this);
    removeViewEventFilters();
    removeFloodFillPick();
    for (SegComponentPickDrawObj* pick : toolObjects<SegComponentPickDrawObj>())
        if (pick)
            pick->enabled = false;
    if (viewModel)
        viewModel->cleanupCrossPoint();
    destroyDrawObjects();
    deleteHighlights();
}

// The view model doubles as the mark that setup has run, so a second call changes nothing. The
// model is created before the panel, which takes it as an argument, and before the signal
// connections, which need its mask manager.
void MaskForge::Initialize()
{
    if (viewModel)
        return; // once
    mainLayout = new QVBoxLayout(this);
    mainLayout->setContentsMargins(5, 5, 5, 5);
    mainLayout->setSpacing(5);
    setStyleSheet(QStringLiteral("background-color: %1; color: white;").arg(QStringLiteral("#2C2F43")));

    viewModel = new SegmentationViewModel(this);
    viewModel->setObjectName(QStringLiteral("SegmentationViewModel"));
    panel = new SegmentationPanel(viewModel, this);
    mainLayout->addWidget(panel);

    MaskManager* masks = viewModel->maskManager();
    connect(viewModel, &VM::toolChanged, this, [this](VM::ToolType tool) { onToolChanged(int(tool)); });
    connect(masks, &MaskManager::maskChanged, this, &MaskForge::maskPropertyChanged);
    // Shared by additions and removals. A positive saveRequestHold suppresses only the save
    // request; the new count is still announced, so listeners stay in step during a reset or
    // restore.
    const auto countChanged = [this, masks] {
        if (inBulkChange)
            return; // announced once, at its end
        emit maskCountChanged(masks->maskCount());
        if (saveRequestHold == 0)
            emit saveMaskRequested();
    };
    // The count before the change is kept to compare at the end. Going from 3 masks to 5 gives one
    // announcement of 5 and at most one save request, however many masks were added or removed on
    // the way.
    connect(viewModel, &VM::bulkMaskChangeStarted, this, [this, masks] {
        inBulkChange = true;
        countBeforeBulkChange = masks->maskCount();
    });
    connect(viewModel, &VM::bulkMaskChangeFinished, this, [this, masks] {
        // The flag is cleared before the early return below. Otherwise a bulk change that leaves
        // the count as it was would mute every later addition and removal.
        inBulkChange = false;
        if (masks->maskCount() == countBeforeBulkChange)
            return;
        emit maskCountChanged(masks->maskCount());
        if (saveRequestHold == 0)
            emit saveMaskRequested();
    });
    connect(masks, &MaskManager::maskAdded, this, countChanged);
    connect(masks, &MaskManager::maskRemoved, this, countChanged);
    // The clearing has its own handler because it announces a fixed 0 instead of asking the
    // manager for its count.
    connect(masks, &MaskManager::allMasksCleared, this, [this] {
        if (inBulkChange)
            return; // announced once, at its end
        emit maskCountChanged(0);
        if (saveRequestHold == 0)
            emit saveMaskRequested();
    });
    connect(masks, &MaskManager::maskDataModified, this, [this](int index) { emit maskStructuralChanged(index); });
    connect(masks, &MaskManager::interpolationAvailableChanged, viewModel, &VM::interpolationAvailableChanged);
    connect(masks, &MaskManager::interpolationUpdated, this, [this] {
        for (SegMaskDrawObj* overlay : segMaskDrawObjs)
            if (overlay)
                overlay->RefreshOutlines();
    });
    connect(viewModel, &VM::statusMessage, this, &MaskForge::statusMessage);
    connect(viewModel, &VM::componentHighlighted, this, &MaskForge::showHighlight3D);
    connect(viewModel, &VM::componentHighlighted2D, this, &MaskForge::showHighlight2D);

    // The host names the model folder (the workstation's AI/ModelDir); else the one beside the program.
    QString modelDir = qApp ? qApp->property("aiModelDir").toString() : QString();
    // A property that was never set reads as an empty string, so an unset and an empty folder name
    // both lead to the default.
    if (modelDir.isEmpty())
        modelDir = QCoreApplication::applicationDirPath() + QStringLiteral("/ai_models");
    if (QDir(modelDir).exists())
        aiLoadModels(modelDir);
    else
        qWarning().noquote() << "[MaskForge] ai_models/ 目录不存在：" << modelDir
                             << "— AI 分割功能将不可用。请将项目根下的 ai_models/ 目录 copy 到 Quorvel 所在目录。";

    // The preview is fetched anew each time the handler runs, not captured, so a new preview and a
    // post-processed one both go through the same path. The overlays get the image together with
    // the slices written so far.
    const auto showPreview = [this] {
        vtkImageData* preview = aiPreview();
        for (SegMaskDrawObj* overlay : segMaskDrawObjs)
            if (overlay)
                overlay->showAIPreview(preview, viewModel ? viewModel->aiPreviewWrittenSlices()
                                                          : maskforge::WrittenSlices());
    };
    connect(viewModel, &VM::aiPreviewReady, this, showPreview);
    connect(masks, &MaskManager::previewMaskPostProcessed, this, showPreview);
    connect(viewModel, &VM::aiPreviewCleared, this, [this] {
        for (SegMaskDrawObj* overlay : segMaskDrawObjs)
            if (overlay) {
                overlay->setAIPreviewMask(nullptr);
                overlay->RefreshOutlines();
            }
    });
}

// Passing null detaches the plug-in from its container. The draw objects need the view model, so
// Initialize must have run for them to be placed here; without it, createDrawObjects returns at
// once and a later OnNewDataLoaded places them.
void MaskForge::SetMainView(MainView* view)
{
    removeViewEventFilters();
    // A second view container: the objects registered on the first are taken off it first.
    removeFloodFillPick();
    destroyDrawObjects();
    deleteHighlights();
    // Without this, destroying the previous container later would run its handler and clear
    // mainView and the model's view although a new container is already in use.
    disconnect(containerGone);
    mainView = view;
    viewContainer = view;
    for (int i = 0; i < 3; ++i)
        mprViews[i] = view ? view->GetMPRView(i) : nullptr;
    view3DWidget = view ? view->GetView3D() : nullptr;
    // The guarded pointers clear themselves when the container dies, but mainView is a raw pointer
    // and the model was handed the view directly, so both are reset by hand.
    if (view)
        containerGone = connect(view, &QObject::destroyed, this, [this] {
            mainView = nullptr;
            if (viewModel)
                viewModel->setMainView(nullptr);
        });
    if (viewModel)
        viewModel->setMainView(view);
    if (view) {
        createDrawObjects();
        installViewEventFilters();
    }
}

void MaskForge::SetDBVolume(DBVolume* volume)
{
    dbVolume = volume;
    if (viewModel)
        viewModel->setDBVolume(volume);
    // Without a volume (the series is being left) there is nothing to fit: the views keep what
    // they show until the host takes it away, and paint nothing more for it here.
    if (!volume || !liveContainer())
        return;
    // Each view is fitted now and again once the layout has settled; it paints with the next
    // update, once, instead of at every fit (a paint reslices the volume and draws every overlay).
    const auto fitAll = [this](bool onlyWhenMoved) {
        // In the second pass a view that still reports itself fitted is skipped, so only views
        // whose size changed while the layout settled are fitted again.
        for (const QPointer<MPRView>& view : mprViews)
            if (view && !(onlyWhenMoved && view->IsFittedToWindow()))
                view->FitWindowLater();
    };
    fitAll(false);
    // This runs pending events in the middle of the call, so other handlers of this object may run
    // before it returns. Code added after this line must not rely on raw view pointers read before
    // it.
    QCoreApplication::processEvents();
    fitAll(true); // processing events may have taken views away: the guarded pointers know
}

// The pointer leads to the member array itself, so it is valid only as long as the plug-in lives,
// and writing through it changes the plug-in's own ratios.
float* MaskForge::GetSize()
{
    return sizeRatios;
}

QString MaskForge::GetPluginName() const
{
    return QStringLiteral("通用分割");
}

QString MaskForge::GetPluginVersion() const
{
    return QStringLiteral("1.0.0");
}

bool MaskForge::SupportHideRestore() const
{
    return false;
}

QWidget* MaskForge::getBottomToolDock() const
{
    return panel ? panel->getBottomToolDock() : nullptr;
}

// Picking is stopped first, then the masks are reset while the overlays still exist, since signals
// sent during the reset may reach them. Only then are the draw objects replaced by new ones.
void MaskForge::OnNewDataLoaded()
{
    removeFloodFillPick();
    for (SegComponentPickDrawObj* pick : toolObjects<SegComponentPickDrawObj>())
        if (pick)
            pick->enabled = false;
    if (viewModel) {
        // The masks of the previous volume go; the host must not store the empty list for the
        // new one.
        ++saveRequestHold;
        // The hold is a counter rather than a flag, so holds can nest: save requests resume only
        // when it is back at 0.
        viewModel->resetForNewData();
        --saveRequestHold;
    }
    destroyDrawObjects();
    deleteHighlights();
    if (liveContainer()) {
        createDrawObjects();
        installViewEventFilters();
    }
    if (panel)
        panel->resetTools();
}

// Nothing existing is released here, so destroyDrawObjects must come first, as both callers
// ensure. Otherwise the overlay pointers would be overwritten and the tool lists would grow with
// each call.
void MaskForge::createDrawObjects()
{
    if (!liveContainer() || !viewModel)
        return;
    MaskManager* masks = viewModel->maskManager();
    for (int i = 0; i < 3; ++i) {
        MPRView* view = mprViews[i];
        if (!view)
            continue;
        // The view is remembered separately from mprViews, because SetMainView refills that array
        // while removal must go to the view on which the objects were registered.
        drawObjectViews[i] = view;
        DrawObjManager* manager = view->GetDrawObjManager();
        const QString n = QString::number(i);

        // Each tool is bound to the view and registered under its kind and the view's index.
        const auto place = [&](auto* object, const char* kind) {
            // The object is bound to its view before the manager gets it. It is returned with its
            // concrete type, so the overlay can be set up further without a cast.
            object->setMprView(view);
            manager->PushDrawObject(object, QString::fromLatin1(kind) + n);
            return object;
        };
        // The overlay comes before the tools because the context handed to their factories carries
        // the overlay of the same view. For i = 1 it is registered as "SegMaskDrawObj_1".
        SegMaskDrawObj* overlay = place(new SegMaskDrawObj(this), "SegMaskDrawObj_");
        overlay->setMaskManager(masks);
        segMaskDrawObjs[i] = overlay;
        const maskforge::ToolContext context{this, viewModel, overlay, this};
        for (const maskforge::ToolRow* kind : maskforge::toolDrawObjKinds())
            toolDrawObjs[i].push_back({kind, place(kind->create(context), kind->drawObjName)});
    }

    // These connections are stored because the draw objects are rebuilt for each data set or
    // container while the model stays. Left in place, they would add up and run the same update
    // several times.
    drawObjectConnections << connect(viewModel, &VM::updateOrganLabelDisplay, this,
                                     [this](vtkImageData* labelMap, const QList<int>& visibleLabels) {
                                         const QSet<int> labels(visibleLabels.begin(), visibleLabels.end());
                                         for (SegMaskDrawObj* overlay : segMaskDrawObjs)
                                             if (overlay)
                                                 overlay->setOrganLabelDisplay(labelMap, labels);
                                     });
    drawObjectConnections << connect(viewModel, &VM::clearOrganLabelDisplay, this, [this] {
        for (SegMaskDrawObj* overlay : segMaskDrawObjs)
            if (overlay)
                overlay->clearOrganLabelDisplay();
    });

    for (int i = 0; i < 3; ++i) {
        MPRView* view = drawObjectViews[i];
        if (!view || !segMaskDrawObjs[i])
            continue;
        // A null row switches a tool off. New objects therefore start idle, with no top object and
        // an arrow cursor, until activateToolDrawObjects picks one for the current tool.
        for (const ToolDrawObj& tool : toolDrawObjs[i])
            tool.kind->activate(tool.object, nullptr, viewModel);
        view->GetDrawObjManager()->SetTopDrawObject(nullptr);
        view->setCursor(Qt::ArrowCursor);
    }
}

// Can be called repeatedly, since pointers, lists and remembered views are all emptied. The
// model's handlers are dropped first, so none can reach an overlay that is being deleted.
void MaskForge::destroyDrawObjects()
{
    for (const QMetaObject::Connection& connection : drawObjectConnections)
        disconnect(connection);
    drawObjectConnections.clear();
    for (int i = 0; i < 3; ++i) {
        MPRView* view = drawObjectViews[i];
        DrawObjManager* manager = view ? view->GetDrawObjManager() : nullptr;
        // The pointer is taken by reference so that it can be nulled. An object leaves the manager
        // before it is deleted, as the manager would otherwise keep a dangling pointer; if the
        // view is already gone, it is simply deleted.
        const auto drop = [manager](auto*& object) {
            if (!object)
                return;
            if (manager)
                manager->RemoveDrawObject(object);
            delete object;
            object = nullptr;
        };
        drop(segMaskDrawObjs[i]);
        for (ToolDrawObj& tool : toolDrawObjs[i])
            drop(tool.object);
        toolDrawObjs[i].clear();
        drawObjectViews[i] = nullptr;
    }
}

void MaskForge::installViewEventFilters()
{
    if (!liveContainer())
        return;
    // Starting from an empty list takes the filter off targets that no longer apply, such as an
    // earlier top-level window, and keeps the list free of duplicates.
    removeViewEventFilters();
    QList<QObject*> targets;
    for (const QPointer<MPRView>& view : mprViews)
        targets << view.data();
    if (View3DWidget* view3D = view3DWidget) {
        // Presses on the rendered volume reach the render widget inside the 3D view.
        targets << view3D << view3D->GetRenderWidget();
    }
    // If the plug-in is itself the top-level widget, window() returns the plug-in, which must not
    // become its own event filter.
    if (window() != this)
        targets << window();
    // Entries may be null, for a view the container lacks or a 3D view without a render widget,
    // and are skipped here.
    for (QObject* target : targets)
        if (target) {
            target->installEventFilter(this);
            filteredObjects << target;
        }
}

void MaskForge::removeViewEventFilters()
{
    for (const QPointer<QObject>& target : filteredObjects)
        if (target)
            target->removeEventFilter(this);
    filteredObjects.clear();
}

// The argument is ignored and the tool is read from the model, so the switch follows the model's
// state even if a caller passes something else.
void MaskForge::onToolChanged(int tool)
{
    Q_UNUSED(tool);
    if (!viewModel)
        return;
    const maskforge::ToolRow* row = maskforge::toolRow(viewModel->currentTool());
    const bool regionPick = row && row->picksOnVolume();
    if (!regionPick)
        removeFloodFillPick();
    // The component picks stop taking clicks at once when a tool of another kind is chosen.
    for (const auto& view : toolDrawObjs)
        for (const ToolDrawObj& tool : view)
            if (auto* pick = qobject_cast<SegComponentPickDrawObj*>(tool.object); pick && !(row && row->sharesDrawObj(*tool.kind)))
                pick->enabled = false;
    // A change from one region tool to another also comes through here; startFloodFillPick then
    // replaces the pick with one for the new mode.
    if (regionPick)
        startFloodFillPick(row->mode);
    for (SegMaskDrawObj* overlay : segMaskDrawObjs)
        if (overlay)
            overlay->SetDrawingMode(false);
    activateToolDrawObjects();
}

// Makes sure a painting tool has a mask to edit, then switches the tool objects on each view. The
// tool is activated even when no edit mask could be chosen; the user then gets only the status
// message.
void MaskForge::activateToolDrawObjects()
{
    if (!viewModel)
        return;
    const maskforge::ToolRow* row = maskforge::toolRow(viewModel->currentTool());
    MaskManager* masks = viewModel->maskManager();
    // A negative index means that no mask is being edited. With no masks at all one is created;
    // otherwise the first visible one is taken, so with mask 0 hidden and masks 1 and 2 visible,
    // mask 1 becomes the edit mask.
    if (row && row->paintsMask() && masks->editMaskIndex() < 0) {
        if (masks->maskCount() == 0) {
            viewModel->createMask();
        } else {
            bool found = false;
            for (int i = 0; i < masks->maskCount() && !found; ++i)
                if (MaskEntry* entry = masks->maskAt(i); entry && entry->visible) {
                    masks->setEditMask(i);
                    found = true;
                }
            if (!found)
                status(QStringLiteral("所有Mask已隐藏，请先显示一个Mask或点击新建"));
        }
    }
    for (int i = 0; i < 3; ++i) {
        MPRView* view = drawObjectViews[i];
        if (!view || !segMaskDrawObjs[i])
            continue;
        // All tools are switched off before the current one is switched on, so nothing of the
        // previous tool stays active beside it.
        for (const ToolDrawObj& tool : toolDrawObjs[i])
            tool.kind->activate(tool.object, nullptr, viewModel);
        // The current tool's object on this view (none for the 3D region pick, which works on the
        // 3D view).
        ImageDrawObj* active = nullptr;
        for (const ToolDrawObj& tool : toolDrawObjs[i])
            if (row && row->sharesDrawObj(*tool.kind)) {
                tool.kind->activate(tool.object, row, viewModel);
                active = tool.object;
            }
        view->GetDrawObjManager()->SetTopDrawObject(active);
        view->setCursor(active ? Qt::CrossCursor : Qt::ArrowCursor);
    }
}

void MaskForge::startFloodFillPick(int mode)
{
    View3DWidget* view3D = liveContainer() ? view3DWidget.data() : nullptr;
    if (!view3D || !viewModel)
        return;
    // Removing the earlier pick also frees its name in the manager, which the lookup below needs
    // to find unused before it registers the new pick.
    removeFloodFillPick();
    // The mode is set before the pick is registered, so the first click already finds it in the
    // model.
    viewModel->setVRRegionMode(mode);
    floodFillPickObj = new SegPickFloodFillPointObj;
    floodFillPickObj->setViewWidget(view3D);
    connect(floodFillPickObj, &SegPickFloodFillPointObj::PickedPoint, this, &MaskForge::onFloodFillPointPicked);
    DrawObjManager* manager = view3D->GetDrawObjManager();
    if (!manager->FindDrawObject(QStringLiteral("SegPickFloodFillPoint"))) {
        manager->PushDrawObject(floodFillPickObj, QStringLiteral("SegPickFloodFillPoint"));
        manager->SetTopDrawObject(floodFillPickObj);
    }
    // Remembered so that removeFloodFillPick cleans up this very view, even after view3DWidget has
    // come to point to another.
    floodFillView = view3D;
    view3D->setCursor(Qt::PointingHandCursor);
    if (View3DWidgetBase* render = view3D->GetRenderWidget())
        render->setCursor(Qt::PointingHandCursor);
    view3D->updateVTK();
}

void MaskForge::removeFloodFillPick()
{
    // The 3D view the pick was registered on, also when the container has changed since.
    View3DWidget* view3D = floodFillView ? floodFillView.data() : view3DWidget.data();
    // This part also runs when no pick is active; the lookup then finds nothing and only the
    // cursors are reset.
    if (view3D) {
        DrawObjManager* manager = view3D->GetDrawObjManager();
        if (ImageDrawObj* registered = manager->FindDrawObject(QStringLiteral("SegPickFloodFillPoint"))) {
            // The manager lets go of the object before it is deleted below, so it never holds a
            // pointer to a deleted pick.
            manager->RemoveDrawObject(registered);
            manager->SetTopDrawObject(nullptr);
        }
        view3D->setCursor(Qt::ArrowCursor);
        if (View3DWidgetBase* render = view3D->GetRenderWidget())
            render->setCursor(Qt::ArrowCursor);
    }
    // A pick cancelled by a right click has deleted itself already.
    delete floodFillPickObj.data();
    floodFillPickObj = nullptr;
    floodFillView = nullptr;
}

void MaskForge::onFloodFillPointPicked(const double* point)
{
    if (viewModel)
        viewModel->floodFillPick(point);
}

void MaskForge::onComponentSeedPicked(int x, int y, int z, int sliceAxis)
{
    if (!viewModel)
        return;
    // The axis is stored in the model before the pick is carried out, because the two 3D picks are
    // not given it as an argument.
    viewModel->setActiveSliceAxis(sliceAxis);
    // The current tool decides what a click does, not the draw object that reported it. With any
    // other tool current, the click changes no mask.
    switch (viewModel->currentTool()) {
    case VM::TOOL_2D_PICK_ERASE: viewModel->pickErase2D(x, y, z, sliceAxis); break;
    case VM::TOOL_2D_PICK_KEEP: viewModel->pickKeep2D(x, y, z, sliceAxis); break;
    case VM::TOOL_DELETE_COMPONENT: viewModel->pickErase3D(x, y, z); break;
    case VM::TOOL_KEEP_COMPONENT: viewModel->pickKeep3D(x, y, z); break;
    default: break;
    }
}

// A click counts only while the panel's preview drawer is refining. Just the in-plane position and
// its sign are passed on; the plane and slice are dropped.
void MaskForge::onAIPointClicked(int plane, int u, int v, int sliceIndex, bool isPositive)
{
    Q_UNUSED(plane);
    Q_UNUSED(sliceIndex);
    if (!panel || !viewModel)
        return;
    if (AIPreviewDrawer* drawer = panel->getAIPreviewDrawer(); drawer && drawer->isRefineActive())
        drawer->addRefinePoint(QPointF(u, v), isPositive);
}

void MaskForge::showHighlight3D(const QList<uchar>& diffMask, const int* dims, bool isErase)
{
    if (diffMask.isEmpty() || !dims || !liveContainer())
        return;
    // Each view gets its own highlight object made from the same difference mask, registered under
    // a name with the view's index.
    for (int i = 0; i < 3; ++i) {
        MPRView* view = mprViews[i];
        if (!view)
            continue;
        auto* highlight = new ComponentHighlightDrawObj(this);
        highlight->setMprView(view);
        highlight->setHighlight3D(diffMask, dims, isErase);
        registerHighlight(highlight, view, QStringLiteral("ComponentHighlight_%1").arg(i));
    }
}

void MaskForge::showHighlight2D(const QList<uchar>& sliceData, int width, int height, int sliceIndex,
                                int sliceAxis, bool isErase)
{
    if (sliceData.isEmpty() || !liveContainer() || sliceAxis < 0 || sliceAxis > 2)
        return;
    // Views and slice axes run in opposite order: axis 0 goes to view 2, axis 1 to view 1 and axis
    // 2 to view 0. The range check above keeps this index within the array.
    MPRView* view = mprViews[2 - sliceAxis];
    if (!view)
        return;
    auto* highlight = new ComponentHighlightDrawObj(this);
    highlight->setMprView(view);
    highlight->setHighlight2D(sliceData.constData(), width, height, sliceIndex, sliceAxis, isErase);
    // The name needs no index because the lookup is made in the manager of one view. It differs
    // from the 3D highlight's name, so neither kind replaces the other.
    registerHighlight(highlight, view, QStringLiteral("ComponentHighlight2D"));
}

void MaskForge::registerHighlight(ComponentHighlightDrawObj* highlight, MPRView* view, const QString& name)
{
    DrawObjManager* manager = view->GetDrawObjManager();
    // A highlight still shown under the same name gives way to the new one, so a second pick
    // within the flash is shown too.
    if (ImageDrawObj* previous = manager->FindDrawObject(name)) {
        manager->RemoveDrawObject(previous);
        // Only highlights listed here are deleted, and only once control returns to the event
        // loop. Until then the old one stays in the list, so deleteHighlights can still delete it
        // earlier.
        for (const QPointer<ComponentHighlightDrawObj>& mine : highlights)
            if (mine == previous)
                mine->deleteLater();
    }
    manager->PushDrawObject(highlight, name);
    manager->SetTopDrawObject(highlight);
    // Highlights that have deleted themselves leave null entries behind; dropping them here keeps
    // the list from growing with every pick.
    highlights.removeAll(nullptr);
    highlights << highlight;
}

void MaskForge::deleteHighlights()
{
    for (const QPointer<ComponentHighlightDrawObj>& highlight : highlights)
        if (highlight) {
            // The view is asked of the highlight itself, as mprViews may no longer hold the view
            // on which it was registered.
            if (MPRView* view = highlight->getMprView())
                view->GetDrawObjManager()->RemoveDrawObject(highlight);
            delete highlight.data();
        }
    highlights.clear();
}

// Use this instead of reading mainView directly: the guarded pointer tells whether the container
// still exists, and the raw one is nulled if not. The result is null both before a container is
// set and after it has gone.
MainView* MaskForge::liveContainer()
{
    if (!viewContainer)
        mainView = nullptr;
    return mainView;
}

// The text is sent out as the model's own signal, which Initialize connects to this object's
// statusMessage, so it takes the same path as the model's messages. Before Initialize it is
// dropped.
void MaskForge::status(const QString& text)
{
    if (viewModel)
        emit viewModel->statusMessage(text);
}
