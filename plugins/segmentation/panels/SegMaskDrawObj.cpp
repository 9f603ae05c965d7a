#include "SegMaskDrawObj.h"

#include "LabelColorTable.h"
#include "MaskImageSupport.h"
#include "MaskManager.h"

#include "view3d/MPRView.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The voxels of a one-byte image on the map's grid, or null.
const std::uint8_t* voxelsOnGrid(vtkImageData* image, const MprVoxelMap& map)
{
    if (!maskforge::isMaskImage(image))
        return nullptr;
    int dims[3];
    image->GetDimensions(dims);
    if (dims[0] != map.dims[0] || dims[1] != map.dims[1] || dims[2] != map.dims[2])
        return nullptr;
    return maskforge::maskVoxels(image);
}

} // namespace

SegMaskDrawObj::SegMaskDrawObj(QObject* plugin)
    : MprToolDrawObj(plugin)
{
    refreshTimer = new QTimer(this);
    refreshTimer->setSingleShot(true);
    refreshTimer->setInterval(100);
    // The refresh after edits takes its turn with the other views' (an edit of every slice, a
    // dilation, reaches most of each view).
    connect(refreshTimer, &QTimer::timeout, this, &SegMaskDrawObj::composeAtNextPaint);
}

SegMaskDrawObj::~SegMaskDrawObj() = default;

void SegMaskDrawObj::setMprView(MPRView* mprView)
{
    if (mprView == view)
        return;
    for (const QMetaObject::Connection& connection : viewConnections)
        disconnect(connection);
    viewConnections.clear();
    MprToolDrawObj::setMprView(mprView);
    if (!mprView)
        return;
    viewConnections << connect(mprView, SIGNAL(EmitSliceChanged(int)), this, SLOT(UpdateMaskSlice()));
    viewConnections << connect(mprView, SIGNAL(EmitMprCornerChanged()), this, SLOT(UpdateMaskSlice()));
    if (maskManager && maskManager->maskCount() > 0) {
        shown = true;
        if (rebuildOverlay())
            updateView();
    }
}

void SegMaskDrawObj::setMaskManager(MaskManager* manager)
{
    if (manager == maskManager)
        return;
    for (const QMetaObject::Connection& connection : managerConnections)
        disconnect(connection);
    managerConnections.clear();
    MprToolDrawObj::setMaskManager(manager);
    if (!manager)
        return;
    managerConnections << connect(manager, &MaskManager::maskDataModified, this, &SegMaskDrawObj::OnMaskDataModified);
    managerConnections << connect(manager, &MaskManager::maskAdded, this, &SegMaskDrawObj::OnMaskAdded);
    managerConnections << connect(manager, &MaskManager::maskRemoved, this, &SegMaskDrawObj::OnMaskRemoved);
    managerConnections << connect(manager, &MaskManager::allMasksCleared, this, &SegMaskDrawObj::OnAllMasksCleared);
    managerConnections << connect(manager, &MaskManager::maskChanged, this, &SegMaskDrawObj::OnMaskChanged);
    // Bound after the view (the plug-in's order): masks that already exist are shown.
    if (view && manager->maskCount() > 0) {
        shown = true;
        if (rebuildOverlay())
            updateView();
    }
}

OverlayLayers SegMaskDrawObj::collectLayers() const
{
    OverlayLayers layers;
    layerPixels = 0;
    for (int i = 0; i < maskManager->maskCount(); ++i) {
        const MaskEntry* entry = maskManager->maskAt(i);
        if (!entry || !entry->visible || !entry->image)
            continue;
        if (showsNothing(entry)) // a new empty mask's slice is not read
            continue;
        const std::uint8_t* voxels = voxelsOnGrid(entry->image, overlayMap);
        if (!voxels)
            continue;
        OverlayMaskLayer layer;
        layer.voxels = voxels;
        layer.red = std::uint8_t(entry->color.red());
        layer.green = std::uint8_t(entry->color.green());
        layer.blue = std::uint8_t(entry->color.blue());
        layer.opacity = std::clamp(entry->opacity, 0, 255);
        // Where its set voxels are known to lie, the pixels over them alone read the mask, and a
        // plane that passes by them does not read it at all: on a sagittal or coronal slice of a
        // study every voxel read is a cache line of its own.
        // A mask written here is bounded by what the manager's summaries of its slices tell, when
        // every write to it since was told to the manager (none of this view's stroke patches is
        // still untold): the mask being edited and those edited before it.
        maskforge::VoxelBounds summarized;
        const bool trusted = knownFactsTrusted(entry, entry->serial);
        if (trusted || (trustEmptyNotes && !patchedMasks.contains(entry->serial) &&
                        maskManager->summarizedVoxelBounds(*entry, summarized))) {
            const maskforge::VoxelBounds& bounds = trusted ? entry->known.extent : summarized;
            const int lo[3] = {bounds.x0, bounds.y0, bounds.z0};
            const int hi[3] = {bounds.x1, bounds.y1, bounds.z1};
            if (trusted && overlayMap.axisAligned && overlayMap.sliceAxis == 2 &&
                overlayMap.sliceIndex >= 0 &&
                std::size_t(overlayMap.sliceIndex) < entry->known.zSlices.size() &&
                !entry->known.zSlices[std::size_t(overlayMap.sliceIndex)])
                continue;
            if (!overlayMap.pixelsOver(lo, hi, layer.col0, layer.row0, layer.col1, layer.row1))
                continue;
        }
        layers.masks.push_back(layer);
        composedMasks.insert(entry->serial);
        layerPixels += qint64(std::min(layer.col1, overlayMap.width - 1) - layer.col0 + 1) *
                       (std::min(layer.row1, overlayMap.height - 1) - layer.row0 + 1);
    }
    if (!visibleOrganLabels.isEmpty()) {
        layers.labels = voxelsOnGrid(maskManager->organLabelMap(), overlayMap);
        for (int label : visibleOrganLabels)
            if (label > 0 && label < 256 && labelColors[label].isValid()) {
                layers.labelShown[label] = true;
                const QColor& colour = labelColors[label];
                layers.labelRgb[label] = {std::uint8_t(colour.red()), std::uint8_t(colour.green()),
                                          std::uint8_t(colour.blue())};
            }
    }
    return layers;
}

int SegMaskDrawObj::refinementFor(const MprVoxelMap& map)
{
    if (!map.isValid() || map.onVoxelCentres())
        return 1;
    // Screen pixels per image pixel, rounded up; bounded so that the overlay stays four
    // megapixels at most, about a whole screen.
    const double scale = std::max(std::fabs(map.winScaleX), std::fabs(map.winScaleY));
    int factor = std::clamp(int(std::ceil(scale - 1e-3)), 1, kMaxRefinement);
    while (factor > 1 && double(map.width) * map.height * factor * factor > 4.0e6)
        --factor;
    return factor;
}

bool SegMaskDrawObj::rebuildOverlay()
{
    if (!view || !maskManager)
        return false;
    const MprVoxelMap map = mprVoxelMapOf(view);
    if (!map.isValid())
        return false;
    refinement = refinementFor(map);
    overlayMap = map.refined(refinement);
    // The last build's pixels are written over when they have the size: fresh megabytes would be
    // cleared page by page by the kernel first.
    if (overlay.width() != overlayMap.width || overlay.height() != overlayMap.height ||
        overlay.format() != QImage::Format_RGBA8888)
        overlay = QImage(overlayMap.width, overlayMap.height, QImage::Format_RGBA8888);
    composedMasks.clear();
    const OverlayLayers layers = collectLayers();
    overlayClear = layers.masks.empty() && !layers.labels;
    composeOverlayRegion(overlayMap, layers, overlay, 0, 0, overlayMap.width - 1, overlayMap.height - 1);
    dirty = false;
    rebuildPending = false;
    // Every change announced so far is in it: the refresh waiting for them would compose the same.
    refreshTimer->stop();
    pendingChange = PendingChange::None;
    composeAtPaint = false;
    ++overlayBuilds;
    return true;
}

std::vector<std::uint8_t> SegMaskDrawObj::extractMaskSlice(vtkImageData* image,
                                                           const maskforge::WrittenSlices& written) const
{
    const MprVoxelMap map = mprVoxelMapOf(view);
    const std::uint8_t* voxels = map.isValid() ? voxelsOnGrid(image, map) : nullptr;
    if (!voxels)
        return {};
    std::vector<std::uint8_t> slice(std::size_t(map.width) * map.height);
    const bool marked = !written.anywhere() && written.marks.size() == std::size_t(map.dims[written.axis]);
    map.sampleRegion(voxels, 0, 0, map.width - 1, map.height - 1, slice.data(),
                     marked ? written.marks.data() : nullptr, marked ? written.axis : -1);
    return slice;
}

void SegMaskDrawObj::dropOverlay()
{
    shown = false;
    overlay = QImage();
    overlayClear = false;
    dirty = false;
    rebuildPending = false;
    composeAtPaint = false;
    updateView();
}

void SegMaskDrawObj::UpdateMaskSlice()
{
    const int before = overlayBuilds;
    FullRefresh();
    sliceBuilds += overlayBuilds - before;
}

void SegMaskDrawObj::IncrementalUpdate(int maskIndex, int volX, int volY, int volZ, bool add)
{
    Q_UNUSED(add);
    if (const MaskEntry* written = maskManager ? maskManager->maskAt(maskIndex) : nullptr) {
        writtenMasks.insert(written->serial);
        patchedMasks.insert(written->serial);
    }
    if (!shown || !view || !maskManager)
        return;
    if (overlay.isNull() || rebuildPending) {
        FullRefresh();
        return;
    }
    const MaskEntry* entry = maskManager->maskAt(maskIndex);
    if (!entry || !entry->visible)
        return;
    // The voxel's projection onto the slice: its centre and, once per stroke, the half extent of
    // one voxel in overlay pixels. The pixels there are recomposed from all layers at the flush,
    // so subtracting shows the masks underneath at once and repeated dabs do not darken.
    const auto project = [this](double x, double y, double z, double& u, double& v) {
        const double index[3] = {x, y, z};
        double device[3];
        view->IndexToDevice(index, device);
        return view->DeviceToMprImage(device, u, v);
    };
    double u, v;
    if (!project(volX, volY, volZ, u, v))
        return;
    if (!footprintKnown) {
        // A voxel's cell reaches at most half of each edge's projection from its centre; one
        // pixel more covers the pixels whose centres fall just inside it.
        double cx = 0.0, cy = 0.0;
        const int step[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        for (const auto& s : step) {
            double nu, nv;
            if (project(volX + s[0], volY + s[1], volZ + s[2], nu, nv)) {
                cx += std::fabs(nu - u);
                cy += std::fabs(nv - v);
            }
        }
        footprintHalfWidth = int(std::ceil(0.5 * cx)) + 1;
        footprintHalfHeight = int(std::ceil(0.5 * cy)) + 1;
        footprintKnown = true;
    }
    // In image pixels, then in the overlay's sub-pixels.
    const int ci = int(std::floor(u)), cj = int(std::floor(v));
    const int f = refinement;
    const int x0 = std::max((ci - footprintHalfWidth) * f, 0);
    const int x1 = std::min((ci + footprintHalfWidth + 1) * f - 1, overlay.width() - 1);
    const int y0 = std::max((cj - footprintHalfHeight) * f, 0);
    const int y1 = std::min((cj + footprintHalfHeight + 1) * f - 1, overlay.height() - 1);
    if (x0 > x1 || y0 > y1)
        return;
    if (!dirty) {
        dirtyX0 = x0, dirtyY0 = y0, dirtyX1 = x1, dirtyY1 = y1;
        dirty = true;
    } else {
        dirtyX0 = std::min(dirtyX0, x0), dirtyY0 = std::min(dirtyY0, y0);
        dirtyX1 = std::max(dirtyX1, x1), dirtyY1 = std::max(dirtyY1, y1);
    }
}

void SegMaskDrawObj::FlushIncrementalUpdates()
{
    if (!dirty || !view || !maskManager || overlay.isNull())
        return;
    const OverlayLayers layers = collectLayers();
    overlayClear = overlayClear && layers.masks.empty() && !layers.labels;
    composeOverlayRegion(overlayMap, layers, overlay, dirtyX0, dirtyY0, dirtyX1, dirtyY1);
    dirty = false;
    updateView();
}

void SegMaskDrawObj::FullRefresh()
{
    ++fullRefreshes;
    if (shown && view && maskManager && rebuildOverlay())
        updateView();
}

void SegMaskDrawObj::SetDrawingMode(bool drawing)
{
    drawingMode = drawing;
    if (drawing)
        refreshTimer->stop();
    else
        footprintKnown = false;
}

void SegMaskDrawObj::OnMaskDataModified(int index)
{
    const MaskEntry* entry = maskManager ? maskManager->maskAt(index) : nullptr;
    if (entry) {
        writtenMasks.insert(entry->serial);
        patchedMasks.remove(entry->serial); // the manager was told: what it knows covers them
    } else {
        trustEmptyNotes = false;
    }
    // Where the change wrote, when the manager knows: the refresh composes the pixels over those
    // voxels alone.
    maskforge::VoxelBounds bounds;
    int dims[3] = {0, 0, 0};
    if (entry && maskforge::isMaskImage(entry->image))
        entry->image->GetDimensions(dims);
    notePendingChange(entry && maskManager->announcedVoxelBounds(index, bounds) ? &bounds : nullptr, dims);
    if (!drawingMode)
        refreshTimer->start(100);
}

void SegMaskDrawObj::notePendingChange(const maskforge::VoxelBounds* bounds, const int dims[3])
{
    if (pendingChange != PendingChange::Anywhere && bounds &&
        (pendingChange == PendingChange::None || std::equal(dims, dims + 3, pendingDims))) {
        pendingBounds = pendingChange == PendingChange::None ? *bounds : pendingBounds.united(*bounds);
        std::copy(dims, dims + 3, pendingDims);
        pendingChange = PendingChange::Bounded;
    } else {
        pendingChange = PendingChange::Anywhere;
    }
}

void SegMaskDrawObj::composeAtNextPaint()
{
    refreshTimer->stop();
    composeAtPaint = true;
    composeInTurn(); // a large mask's region is most of each view
}

void SegMaskDrawObj::RefreshChanges()
{
    if (composePendingChanges())
        updateView();
    else
        FullRefresh();
}

bool SegMaskDrawObj::composePendingChanges()
{
    composeAtPaint = false;
    const PendingChange change = std::exchange(pendingChange, PendingChange::None);
    if (change != PendingChange::Bounded || !shown || !view || !maskManager || overlay.isNull() ||
        rebuildPending || dirty || !std::equal(pendingDims, pendingDims + 3, overlayMap.dims))
        return false;
    // The overlay must still be of the plane shown, at the refinement it was built with.
    const MprVoxelMap map = mprVoxelMapOf(view);
    const MprVoxelMap now = map.isValid() ? map.refined(refinementFor(map)) : map;
    const auto same = [](const double* a, const double* b) { return std::equal(a, a + 3, b); };
    if (!now.isValid() || now.width != overlayMap.width || now.height != overlayMap.height ||
        !same(now.origin, overlayMap.origin) || !same(now.du, overlayMap.du) ||
        !same(now.dv, overlayMap.dv) || now.axisAligned != overlayMap.axisAligned ||
        now.sliceAxis != overlayMap.sliceAxis || now.sliceIndex != overlayMap.sliceIndex)
        return false;
    ++fullRefreshes;
    const int lo[3] = {pendingBounds.x0, pendingBounds.y0, pendingBounds.z0};
    const int hi[3] = {pendingBounds.x1, pendingBounds.y1, pendingBounds.z1};
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    if (pendingBounds.empty() || !overlayMap.pixelsOver(lo, hi, x0, y0, x1, y1))
        return true; // the slice shown passes by every voxel written
    const OverlayLayers layers = collectLayers();
    overlayClear = overlayClear && layers.masks.empty() && !layers.labels;
    composeOverlayRegion(overlayMap, layers, overlay, x0, y0, x1, y1);
    ++regionBuilds;
    return true;
}

void SegMaskDrawObj::OnMaskAdded(int index)
{
    // A mask that shows nothing (新建: a new empty one) adds nothing to what is shown, as
    // collectLayers leaves it out: the overlay already built stays as it is, not composed again
    // from every other mask.
    const MaskEntry* entry = maskManager ? maskManager->maskAt(index) : nullptr;
    if (shown && !overlay.isNull() && !rebuildPending && showsNothing(entry))
        return;
    // A mask whose set voxels are known to lie within bounds (kept from an AI answer, imported)
    // changes the pixels over them alone.
    if (shown && !overlay.isNull() && !rebuildPending && entry && knownFactsTrusted(entry, entry->serial)) {
        int dims[3];
        entry->image->GetDimensions(dims);
        notePendingChange(&entry->known.extent, dims);
        composeAtNextPaint();
        return;
    }
    shown = true;
    scheduleRebuild();
}

bool SegMaskDrawObj::showsNothing(const MaskEntry* entry) const
{
    return entry && (!entry->visible || !entry->image || entry->opacity <= 0 ||
                     (knownFactsTrusted(nullptr, entry->serial) && entry->knownEmpty()));
}

bool SegMaskDrawObj::knownFactsTrusted(const MaskEntry* entry, quint64 serial) const
{
    return trustEmptyNotes && !writtenMasks.contains(serial) && (!entry || entry->knownFactsHold());
}

void SegMaskDrawObj::scheduleRebuild()
{
    // Masks added, removed or changed one after another (a series reopened with its masks, a
    // list step undone, every mask recoloured) are composed once, not once per mask: at the
    // overlay's turn, one view per turn of the event loop (each view composes its whole overlay;
    // all three in one paint of the window stalled it), or at a paint or read of it before then.
    ++fullRefreshes;
    if (!rebuildPending) {
        rebuildPending = true;
        composeInTurn();
    }
}

const QImage& SegMaskDrawObj::overlayImage() const
{
    const_cast<SegMaskDrawObj*>(this)->composeWaitingChanges();
    return overlay;
}

void SegMaskDrawObj::composeWaitingChanges()
{
    if (rebuildPending)
        rebuildOverlay();
    else if (composeAtPaint && !composePendingChanges())
        rebuildOverlay();
}

int SegMaskDrawObj::overlayRefinement() const
{
    const_cast<SegMaskDrawObj*>(this)->composeWaitingChanges();
    return refinement;
}

void SegMaskDrawObj::OnMaskRemoved(int index)
{
    Q_UNUSED(index);
    if (maskManager && maskManager->maskCount() == 0 && !aiPreviewMask && visibleOrganLabels.isEmpty()) {
        dropOverlay();
        return;
    }
    // A mask that was never composed into the built overlay (an empty new one, a hidden one)
    // took nothing from it: it stays as it is, not composed again from every other mask.
    if (shown && !overlay.isNull() && !rebuildPending && composedMasksRemain())
        return;
    // One whose set voxels were known to lie within bounds (unedited, or edited only by changes the
    // manager was told of) changes the pixels over them alone.
    maskforge::VoxelBounds bounds;
    int dims[3];
    quint64 serial = 0;
    if (shown && !overlay.isNull() && !rebuildPending && maskManager &&
        maskManager->removedVoxelBounds(bounds, dims, serial) && trustEmptyNotes &&
        !patchedMasks.contains(serial)) {
        composedMasks.remove(serial); // its pixels go with the region composed
        notePendingChange(&bounds, dims);
        composeAtNextPaint();
        return;
    }
    if (shown)
        scheduleRebuild();
}

bool SegMaskDrawObj::composedMasksRemain() const
{
    QSet<quint64> listed;
    for (int i = 0; maskManager && i < maskManager->maskCount(); ++i)
        if (const MaskEntry* entry = maskManager->maskAt(i))
            listed.insert(entry->serial);
    for (const quint64 serial : composedMasks)
        if (!listed.contains(serial))
            return false;
    return true;
}

void SegMaskDrawObj::OnAllMasksCleared()
{
    dropOverlay();
}

void SegMaskDrawObj::OnMaskChanged(int index)
{
    // A mask that showed nothing and still shows nothing (a new empty one recoloured, a hidden
    // one) changes nothing shown.
    const MaskEntry* entry = maskManager ? maskManager->maskAt(index) : nullptr;
    if (shown && !overlay.isNull() && !rebuildPending && entry && !composedMasks.contains(entry->serial) &&
        showsNothing(entry))
        return;
    if (shown)
        scheduleRebuild();
}

void SegMaskDrawObj::setAIPreviewMask(vtkImageData* preview, const maskforge::WrittenSlices& written)
{
    aiPreviewMask = preview;
    aiPreviewWritten = preview ? written : maskforge::WrittenSlices();
    if (preview)
        shown = true;
    else if (!maskManager || maskManager->maskCount() == 0)
        shown = false;
}

void SegMaskDrawObj::showAIPreview(vtkImageData* preview, const maskforge::WrittenSlices& written)
{
    setAIPreviewMask(preview, written);
    RefreshOutlines();
}

void SegMaskDrawObj::RefreshOutlines()
{
    if (!shown || !view || !maskManager)
        return;
    // A mask change waiting for its refresh shows with the outlines (an AI answer merged as its
    // outline goes); so does an overlay not built yet.
    if (refreshTimer->isActive()) {
        refreshTimer->stop();
        RefreshChanges();
    } else if (overlay.isNull() && !rebuildPending && maskManager->maskCount() > 0) {
        FullRefresh();
    }
    updateView();
}

void SegMaskDrawObj::setOrganLabelDisplay(vtkImageData* labelMap, QSet<int> visibleLabels)
{
    organLabelMap = labelMap;
    visibleOrganLabels = std::move(visibleLabels);
    labelColors = kLabelColorTable;
    shown = true;
    scheduleRebuild(); // the labels cover most of the view
}

void SegMaskDrawObj::clearOrganLabelDisplay()
{
    organLabelMap = nullptr;
    visibleOrganLabels.clear();
    labelColors.fill(QColor());
    if (shown)
        scheduleRebuild();
}

void SegMaskDrawObj::composeWaiting()
{
    if (!shown || !view || !maskManager || (!rebuildPending && !composeAtPaint))
        return;
    composeWaitingChanges();
    updateView();
}

QList<QPointer<SegMaskDrawObj>>& SegMaskDrawObj::turnQueue()
{
    static QList<QPointer<SegMaskDrawObj>> queue;
    return queue;
}

void SegMaskDrawObj::composeInTurn()
{
    QList<QPointer<SegMaskDrawObj>>& queue = turnQueue();
    if (queue.contains(this))
        return;
    queue << this;
    if (queue.size() == 1)
        QTimer::singleShot(0, qApp, &SegMaskDrawObj::composeNextInTurn);
}

void SegMaskDrawObj::composeNextInTurn()
{
    QList<QPointer<SegMaskDrawObj>>& queue = turnQueue();
    // One composition per turn: an overlay composed since it was queued (read, painted) waits no
    // more and is passed over.
    while (!queue.isEmpty()) {
        const QPointer<SegMaskDrawObj> next = queue.takeFirst();
        if (!next || !next->waitsToCompose())
            continue;
        next->composeWaiting();
        break;
    }
    if (!queue.isEmpty())
        QTimer::singleShot(0, qApp, &SegMaskDrawObj::composeNextInTurn);
}

void SegMaskDrawObj::drawOutline(QPainter& painter, const QRectF& target, vtkImageData* image,
                                 const QColor& colour, const maskforge::WrittenSlices& written) const
{
    // A volume whose pages a worker still brings in (a preview just answered) is read here only
    // where that touches few of them: on an axial plane, or on the slices of constant z it was
    // written on. Any other plane crosses every page, each faulted in on this thread (some
    // systems clear a page even when it is only read): the outline is drawn once the worker is
    // done.
    const auto crossesPages = [&] {
        const MprVoxelMap map = mprVoxelMapOf(view);
        return !(map.axisAligned && map.sliceAxis == 2) && written.axis != 2;
    };
    if (maskforge::voxelsBeingBacked(image) && crossesPages()) {
        if (!outlineWaits) {
            outlineWaits = true;
            QTimer::singleShot(kOutlineWaitMs, const_cast<SegMaskDrawObj*>(this), [this] {
                outlineWaits = false;
                updateView();
            });
        }
        return;
    }
    // Drawn at every paint: on the image's own pixels (the overlay's sub-pixels would cost up to
    // its refinement squared more).
    const std::vector<std::uint8_t> slice = extractMaskSlice(image, written);
    const int w = view->GetSliceWidth(), h = view->GetSliceHeight();
    if (slice.size() != std::size_t(std::max(w, 0)) * std::size_t(std::max(h, 0)) || w < 1 || h < 1)
        return;
    const double cw = target.width() / w, ch = target.height() / h;
    const auto set = [&](int i, int j) { return i >= 0 && j >= 0 && i < w && j < h && slice[std::size_t(j) * w + i]; };
    // Every edge between a set pixel and an unset one or the slice border: a closed outline.
    QPainterPath path;
    const auto edge = [&](double x0, double y0, double x1, double y1) {
        path.moveTo(x0, y0);
        path.lineTo(x1, y1);
    };
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            if (!set(i, j))
                continue;
            const double left = target.left() + i * cw, top = target.top() + (h - 1 - j) * ch;
            if (!set(i, j + 1))
                edge(left, top, left + cw, top);
            if (!set(i, j - 1))
                edge(left, top + ch, left + cw, top + ch);
            if (!set(i - 1, j))
                edge(left, top, left, top + ch);
            if (!set(i + 1, j))
                edge(left + cw, top, left + cw, top + ch);
        }
    if (path.isEmpty())
        return;
    QPen pen(colour, 1.5);
    pen.setDashPattern({4, 2});
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

bool SegMaskDrawObj::paintEvent(QWidget* widget, QPaintEvent* event)
{
    Q_UNUSED(event);
    if (!shown || !view || !maskManager || !widget)
        return true;
    const QRectF target = view->GetImageTarget();
    if (target.isEmpty())
        return true;
    composeWaitingChanges();
    // Zoomed in or out since the overlay was built: composed again on sub-pixels of the new
    // size once this paint is done.
    if (!overlay.isNull() && refinementFor(mprVoxelMapOf(view)) != refinement)
        QTimer::singleShot(0, this, &SegMaskDrawObj::FullRefresh);
    QPainter painter(widget);
    if (!overlay.isNull() && !overlayClear) {
        // Overlay row 0 is the bottom image row: mirrored into the target rectangle.
        painter.save();
        painter.translate(target.left(), target.bottom());
        painter.scale(target.width() / overlay.width(), -target.height() / overlay.height());
        painter.drawImage(QPointF(0, 0), overlay);
        painter.restore();
    }
    if (vtkImageData* interpolation = maskManager->interpolationResult()) {
        const MaskEntry* edit = maskManager->maskAt(maskManager->editMaskIndex());
        QColor colour = edit ? edit->color : QColor(Qt::yellow);
        colour.setAlphaF(0.7);
        drawOutline(painter, target, interpolation, colour);
    }
    if (aiPreviewMask)
        drawOutline(painter, target, aiPreviewMask, QColor(80, 140, 255, 255), aiPreviewWritten);
    return true;
}
