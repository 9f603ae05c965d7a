// SegMaskDrawObj: the mask overlay of one MPR view: the visible masks of the mask manager and the
// organ label map composed into an RGBA image of the view's slice (pixel (i, j) shows exactly the
// voxel under MPR image pixel (i, j)), and dashed outlines of the interpolation result and the AI
// preview. Rebuilt at once on a slice or plane change; 100 ms after a burst of edits, and at the
// next paint after a mask is added or removed, only the pixels over the voxels changed when that
// is known; during a brush stroke (drawing mode) the brush patches the changed pixels instead.
//
// On a plane whose pixels are not the voxels' own cells (a turned plane, a plane off the voxel
// centres) the picture interpolates between voxels and a voxel's border runs through the middle
// of image pixels; the view draws the picture smoothly, so that border lies between screen pixels
// and not on image pixel borders. There the overlay is composed on sub-pixels of about one screen
// pixel each (up to kMaxRefinement per image pixel), each showing the voxel nearest its centre, so
// that its edges follow the picture's on the screen; it is rebuilt when the zoom asks for finer
// sub-pixels.
#pragma once

#include "MaskCompositing.h"
#include "MaskImageSupport.h"
#include "MprToolDrawObj.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QSet>

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <array>
#include <vector>

class QTimer;
struct MaskEntry;

class SegMaskDrawObj : public MprToolDrawObj
{
    Q_OBJECT
public:
    explicit SegMaskDrawObj(QObject* plugin);
    ~SegMaskDrawObj() override;

    void setMprView(MPRView* view) override;
    void setMaskManager(MaskManager* manager) override;

    bool isDrawingMode() const { return drawingMode; }
    bool isShown() const { return shown; }
    // The AI preview shown (held, not copied); null when none.
    vtkImageData* getAIPreviewMask() const { return aiPreviewMask; }
    // The slices its outline reads (anywhere when none were named).
    const maskforge::WrittenSlices& getAIPreviewWrittenSlices() const { return aiPreviewWritten; }
    vtkImageData* getOrganLabelMap() const { return organLabelMap; }
    const QSet<int>& getVisibleOrganLabels() const { return visibleOrganLabels; }
    const std::array<QColor, 256>& getLabelColors() const { return labelColors; }
    // How many full redraws were asked for (diagnostics).
    int fullRefreshCount() const { return fullRefreshes; }
    static constexpr int kMaxRefinement = 8;
    // The composed overlay (RGBA8888, bottom row first; overlayRefinement() x overlayRefinement()
    // pixels per MPR image pixel, row j covering MPR image row j / overlayRefinement()); null
    // when none. Masks added since the last build are composed first.
    const QImage& overlayImage() const;
    int overlayRefinement() const;
    // How many times the whole overlay was composed, and how many of those for a slice moved to
    // (diagnostics).
    int overlayBuildCount() const { return overlayBuilds; }
    int sliceBuildCount() const { return sliceBuilds; }
    // How many refreshes after mask changes composed a part of the overlay (diagnostics).
    int regionBuildCount() const { return regionBuilds; }
    // The pixels the masks of the last composition were read over, summed over the masks
    // (diagnostics).
    qint64 maskPixelsRead() const { return layerPixels; }
    // Builds the overlay of the current slice; false (the old one stays) without a view, a mask
    // manager or a slice.
    bool rebuildOverlay();
    // The slice of a one-byte volume on the view's grid under every pixel (row 0 first); empty
    // without a view or for an image of another grid. Voxels off the slices `written` names are
    // taken as 0 without being read.
    std::vector<std::uint8_t> extractMaskSlice(vtkImageData* image, const maskforge::WrittenSlices& written = {}) const;

    bool paintEvent(QWidget* widget, QPaintEvent* event) override;

public slots:
    void UpdateMaskSlice();
    // The voxel (volX, volY, volZ) of mask maskIndex changed during a stroke: its pixels are
    // recomposed at the next flush.
    void IncrementalUpdate(int maskIndex, int volX, int volY, int volZ, bool add);
    void FlushIncrementalUpdates();
    void FullRefresh();
    // The refresh after mask changes: the pixels over the voxels they wrote when that is known
    // for each of them (none when the slice shown passes by), else the whole overlay.
    void RefreshChanges();
    // The outlines drawn over the masks (the AI preview, the interpolation's result) or the tool
    // changed, the masks did not: the view is painted again, its overlay composed only when it
    // has not been yet or a mask change waits for its refresh (not again for each answer of a
    // propagation, each post-processing, each interpolation run, each tool chosen or each
    // preview discarded).
    void RefreshOutlines();
    // False also ends the incremental updates of a stroke.
    void SetDrawingMode(bool drawing);
    void OnMaskDataModified(int index);
    void OnMaskAdded(int index);
    void OnMaskRemoved(int index);
    void OnAllMasksCleared();
    void OnMaskChanged(int index);
    // Null clears the preview. `written`: the slices the preview's set voxels lie on, when
    // known; its outline reads no voxel elsewhere (a fresh preview of a large study is mostly
    // memory never touched, which a read across it would have the system back page by page).
    // Callers follow with RefreshOutlines.
    void setAIPreviewMask(vtkImageData* preview, const maskforge::WrittenSlices& written = {});
    // Shows `preview` as above (null clears it), followed by RefreshOutlines.
    void showAIPreview(vtkImageData* preview, const maskforge::WrittenSlices& written);
    // The organ labels shown (cleared): the overlay is composed again at its turn (composeInTurn).
    void setOrganLabelDisplay(vtkImageData* labelMap, QSet<int> visibleLabels);
    void clearOrganLabelDisplay();
    // Whether a composition waits for the next paint (or its turn).
    bool waitsToCompose() const { return shown && (rebuildPending || composeAtPaint); }

private:
    OverlayLayers collectLayers() const;
    // The sub-pixels per image pixel the overlay of `map`'s plane needs at the view's zoom.
    static int refinementFor(const MprVoxelMap& map);
    void dropOverlay();
    // The overlay is composed again at its turn (composeInTurn), or at a paint or read of it
    // before then.
    void scheduleRebuild();
    // A change of the masks within `bounds` (null: anywhere) of a grid of `dims`, composed by the
    // next refresh.
    void notePendingChange(const maskforge::VoxelBounds* bounds, const int dims[3]);
    // The changes noted are composed at the overlay's turn (composeInTurn), or at a paint or read
    // of it before then, not after the refresh's pause.
    void composeAtNextPaint();
    // Composes the pixels over the changes noted; false, nothing done, when the whole overlay
    // must be composed instead (a change anywhere, another plane or refinement since it was
    // built, stroke pixels waiting for their flush).
    bool composePendingChanges();
    // What waits for the next paint: the whole overlay, or the changes noted.
    void composeWaitingChanges();
    // Composes what waits for the next paint, and paints the view again.
    void composeWaiting();
    // composeWaiting() at a later turn of the event loop: the overlays asked for, of every view,
    // one per turn in the order asked.
    void composeInTurn();
    // Composes the first overlay waiting for its turn, and asks for the next turn when more wait.
    static void composeNextInTurn();
    // The overlays waiting for their turn.
    static QList<QPointer<SegMaskDrawObj>>& turnQueue();
    void drawOutline(QPainter& painter, const QRectF& target, vtkImageData* image, const QColor& colour,
                     const maskforge::WrittenSlices& written = {}) const;

    bool drawingMode = false;
    bool shown = false;
    int fullRefreshes = 0;
    QImage overlay;
    bool overlayClear = false; // every pixel of `overlay` transparent (nothing to draw)
    MprVoxelMap overlayMap; // the plane the overlay was built for, refined
    int refinement = 1;
    bool footprintKnown = false;
    int footprintHalfWidth = 0;
    int footprintHalfHeight = 0;
    bool dirty = false;
    bool rebuildPending = false; // masks were added since the overlay was composed
    bool composeAtPaint = false; // changes noted are composed at the next paint
    int overlayBuilds = 0;
    int sliceBuilds = 0;
    int regionBuilds = 0;
    mutable qint64 layerPixels = 0;
    // An outline waits for the pages of its volume (drawOutline): the view is painted again then.
    static constexpr int kOutlineWaitMs = 40;
    mutable bool outlineWaits = false;
    // The mask changes announced since the overlay was composed: none, within `pendingBounds` (of
    // masks of `pendingDims`), or anywhere.
    enum class PendingChange { None, Bounded, Anywhere };
    PendingChange pendingChange = PendingChange::None;
    maskforge::VoxelBounds pendingBounds;
    int pendingDims[3] = {0, 0, 0};
    int dirtyX0 = 0, dirtyY0 = 0, dirtyX1 = -1, dirtyY1 = -1;
    QTimer* refreshTimer = nullptr;
    vtkSmartPointer<vtkImageData> aiPreviewMask;
    maskforge::WrittenSlices aiPreviewWritten;
    vtkSmartPointer<vtkImageData> organLabelMap;
    QSet<int> visibleOrganLabels;
    std::array<QColor, 256> labelColors;
    QList<QMetaObject::Connection> viewConnections;
    QList<QMetaObject::Connection> managerConnections;
    // Masks reported written (by serial): what is known of their set voxels (empty, within
    // bounds) is no longer trusted, nor of any once a write was reported for a mask that could
    // not be told.
    QSet<quint64> writtenMasks;
    bool trustEmptyNotes = true;
    // Masks (by serial) whose writes were told to this overlay alone (stroke patches) and not
    // announced since: what the manager knows of their voxels may miss those.
    QSet<quint64> patchedMasks;
    // The masks (by serial) composed into the overlay since its last whole build: a mask that is
    // not among them (hidden, transparent, new and empty) shows nothing, and removing it leaves
    // the overlay as it is.
    mutable QSet<quint64> composedMasks;
    // Whether every mask composed since the last whole build is still in the list.
    bool composedMasksRemain() const;
    // Whether the mask adds nothing to the overlay: hidden, transparent, or new and empty.
    bool showsNothing(const MaskEntry* entry) const;
    // Whether what the manager knows of the set voxels of mask `serial` (of `entry`, when given:
    // known and still holding) may be trusted here: no write was reported to this overlay for it,
    // nor for a mask that could not be told.
    bool knownFactsTrusted(const MaskEntry* entry, quint64 serial) const;
};
