// MaskManager: the segmentation plug-in's model of masks on the current volume.
//
// Owns the list of masks (MaskEntry, index = position in order of creation), knows the editable
// one, keeps one undo history per mask, holds at most one AI preview waiting for the user's
// decision and the organ label map of the whole-volume organ model, and runs inter-slice
// interpolation of the editable mask on its own thread (InterpWorker), debounced by 300 ms, one
// run at a time and one follow-up run for any edits made while a run is busy.
//
// A GUI-thread QObject; it draws nothing and shows no dialog. Misuse (an index outside the list,
// no editable mask, a null image, a wrong preview id) gives -1, false, null or nothing.
//
// Adding and removing masks by the user (a new mask, a deleted one, an import, an AI answer kept as
// a mask, ...) is recorded too, as steps of the mask list: each step a StructuralEdit spans,
// however many masks it adds or removes. Undo takes back the latest list step while no voxel
// edit has been applied since (the removed masks come back, with their voxels and histories, the
// added ones go), and otherwise the editable mask's latest voxel step. Changes of the list made
// outside a StructuralEdit (a restore, a reset for new data) forget the recorded list steps.
//
// Interpolation runs remember the mask (by serial) and grid they were computed from: a result is
// kept only for that mask and accepted only into it, on the same grid. Destruction cancels a run
// in flight and waits until it has ended before the worker goes.
#pragma once

#include "MaskEntry.h"
#include "MaskImageSupport.h"

#include <QList>
#include <QObject>

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DBVolume;
class DeltaMaskRecord;
class InterpWorker;
class QThread;
class QTimer;

class MaskManager : public QObject
{
    Q_OBJECT
public:
    explicit MaskManager(QObject* parent = nullptr);
    ~MaskManager() override;

    // The grid of new empty masks: the volume image's dimensions, spacing, origin and direction;
    // nothing without a volume or image.
    void setVolumeGeometry(DBVolume* volume);
    // Voxel spacing (x, y, z, millimetres) of that grid; zeros before a volume was set.
    std::array<double, 3> volumeSpacing() const { return {gridSpacing[0], gridSpacing[1], gridSpacing[2]}; }

    // What a later read of the mask with `serial` found of its set voxels (the mask list's count),
    // for the voxel buffer and modification time it read: kept as the mask's facts when they
    // are still its buffer and modification time and it knows none that hold. Whether kept.
    bool learnFacts(quint64 serial, const void* voxels, quint64 modified, maskforge::MaskFacts facts);

    // Masks. Names default to "Mask_<count before>", colours to the 12-entry palette.
    int addMask(const QString& name, const QColor& color);
    // A deep copy of a one-component 8-bit image (its own grid); -1 for a null or other image.
    int addMaskFromImage(const QString& name, vtkImageData* image, const QColor& color);
    // As addMaskFromImage, but keeping `image` itself instead of a copy: the caller hands over an
    // image made for the new mask and keeps no other way to write its voxels. `facts`: what the
    // caller read of its set voxels (maskforge::factsOfMask, off the GUI thread), if anything: the
    // views then compose the new mask where it lies alone, and its first key-slice scan reads
    // the slices holding its voxels alone.
    int takeMask(const QString& name, vtkSmartPointer<vtkImageData> image, const QColor& color,
                 maskforge::MaskFacts facts = {});
    // 255 where the organ label map holds the low byte of `label`; -1 without a map or label < 1.
    int addMaskFromOrganLabel(int label, const QString& name, const QColor& color);
    // The same in three steps, so that its pass over the whole map may run off the GUI thread:
    // prepared here (nothing without a map or for a label < 1), written anywhere, added here.
    struct OrganMask
    {
        vtkSmartPointer<vtkImageData> labels; // the map read, held while it is written
        vtkSmartPointer<vtkImageData> organ;  // the new mask
        std::uint8_t value = 0;
        maskforge::MaskFacts facts;
        // Every voxel of `organ`, in one pass that reads its facts as each slice is written.
        void write();
    };
    std::optional<OrganMask> prepareOrganMask(int label);
    // Adds a written organ's mask; -1 when the label map is no longer the one it was read from.
    int addOrganMask(const QString& name, OrganMask made, const QColor& color);
    bool removeMask(int index);
    void clearAllMasks();

    // Spans one user action that adds or removes masks: on the outermost guard's end, a change of
    // the list since its start is recorded as one undo step. Nested guards join the outer one.
    class StructuralEdit
    {
    public:
        explicit StructuralEdit(MaskManager* manager);
        ~StructuralEdit();
        StructuralEdit(const StructuralEdit&) = delete;
        StructuralEdit& operator=(const StructuralEdit&) = delete;

    private:
        MaskManager* manager;
    };
    // The number of list steps undo can still take back.
    int structuralHistoryPosition() const { return int(listHistory.size()); }
    MaskEntry* maskAt(int index) const;
    int maskCount() const { return int(masks.size()); }

    void setEditMask(int index);
    int editMaskIndex() const { return editIndex; }
    vtkImageData* editMaskData() const;

    void setMaskColor(int index, const QColor& color);
    void setMaskOpacity(int index, int opacity);
    void setMaskVisible(int index, bool visible);
    void setMaskSaved(int index, bool saved);
    void markMaskSaved(int index);
    void markAllMasksSaved();

    // Sets the editable mask's voxels to 1 wherever `image` is non-zero, as one undo step.
    // False (nothing changed) without an editable mask or image, or when `image` is on another
    // grid (other dimensions).
    // `written`: the slices `image`'s set voxels lie on, when the caller knows them.
    bool mergeIntoEditMask(vtkImageData* image, const maskforge::WrittenSlices& written = {});
    // Sets the editable mask's voxels to 1 where `source` (n voxels of its grid) is non-zero and
    // records that as one undo step by what it overwrote (maskUndoStackChanged, as pushUndo):
    // one pass on all cores, no copy of the mask. False (nothing done) without an editable mask.
    bool setWhereNonZeroAsUndoStep(const std::uint8_t* source, qint64 n);

    // Undo of the editable mask. pushUndo takes two voxel buffers of its grid (the caller's).
    void pushUndo(const unsigned char* before, const unsigned char* after);
    // The same step given by what the edit overwrote (indices and former values, first entry of
    // an index counting), the editable mask holding the values after: no whole-mask pass.
    void pushUndoOverwrites(const std::int32_t* indices, const std::uint8_t* oldValues, std::size_t entries);
    // The same step made already (DeltaMaskRecord::RecordDifferences of the buffers before and
    // after the edit, on any thread). `replaced`: the image the editable mask held before the
    // edit, when the edit gave it a new one (equal to it but where the record says).
    void pushUndoRecord(DeltaMaskRecord&& record, vtkImageData* replaced = nullptr);
    bool undo();
    bool redo();
    // Whether undo takes back something: the latest list step (see above) or a voxel step of the
    // editable mask.
    bool canUndo() const;
    // Where a mask's undo history stands (the number of steps undo can take back); -1 for no mask.
    int historyPosition(int index) const;
    bool canRedo() const;
    void clearUndoStack();

    // AI preview (ids count up from 1 and are never reused).
    int addPreviewMask(vtkImageData* image, int sourceSliceIdx);
    bool updatePreviewMask(int previewId, vtkImageData* image, int sourceSliceIdx);
    // As addPreviewMask / updatePreviewMask, but keeping `image` itself instead of a copy: the
    // caller hands it over and writes none of its voxels afterwards (reading it stays allowed).
    int takePreviewMask(vtkSmartPointer<vtkImageData> image, int sourceSliceIdx);
    bool takePreviewUpdate(int previewId, vtkSmartPointer<vtkImageData> image, int sourceSliceIdx);
    // Both refuse (and discard) a preview that does not lie on the volume's grid; a new volume
    // (setVolumeGeometry) discards a waiting preview. A committed preview's name is made unique
    // among the masks by "_2", "_3", ... `written`: the slices the preview's set voxels lie on,
    // when the caller knows them: the new mask is counted on those slices alone, or not at all
    // when the caller knows the preview's facts as well (`facts`, when known).
    bool commitPreviewAsNewMask(int previewId, const QString& name,
                                const maskforge::WrittenSlices& written = {},
                                const maskforge::MaskFacts& facts = {});
    bool mergePreviewIntoCurrent(int previewId, const maskforge::WrittenSlices& written = {});
    bool discardPreviewMask(int previewId);
    bool hasPreviewMask() const { return previewId != -1; }
    int previewMaskId() const { return previewId; }
    vtkImageData* previewImage() const { return previewImageData; }
    int previewSourceSlice() const { return previewSourceSliceIdx; }
    qint64 previewCreatedMs() const { return previewCreatedMsValue; }

    // Organ label map (a deep copy is kept), its voxels per label value counted with it.
    void setOrganLabelMap(vtkImageData* labelMap);
    // The same keeping `labelMap` itself: handed over, never written afterwards. `counts`: its
    // voxels per label value when the caller has them already, else they are counted here.
    void takeOrganLabelMap(vtkSmartPointer<vtkImageData> labelMap,
                           std::optional<maskforge::LabelVoxelCounts> counts = std::nullopt);
    void clearOrganLabelMap();
    vtkImageData* organLabelMap() const { return organLabels; }
    // Voxels per label value of the organ label map (all zero without one).
    const maskforge::LabelVoxelCounts& organLabelCounts() const { return organCounts; }
    bool hasOrganLabelMap() const { return organLabels != nullptr; }

    // Interpolation.
    void setInterpolationEnabled(bool enabled);
    bool isInterpolationEnabled() const { return interpolationEnabled; }
    // 0: slices of constant x, 1: constant y, 2: constant z; other values are ignored.
    void setInterpolationAxis(int axis);
    int interpolationAxis() const { return interpolationAxisValue; }
    void acceptInterpolation();
    void acceptInterpolationSlice(int axis, int slice);
    vtkImageData* interpolationResult() const { return interpolationResultData; }
    // Whether a run is on the worker thread.
    bool isInterpolationBusy() const { return interpolationBusy; }
    // The worker (it lives on the interpolation thread); for diagnostics and tests that need to
    // hold a run back.
    InterpWorker* interpolationWorker() const { return worker; }
    // Whether an image for the next run's copy is made and waiting (diagnostics and tests).
    bool interpolationCopyPrepared() const;
    // The zeroed image made ahead for the next addMask once it is made, else null (diagnostics
    // and tests).
    vtkImageData* preparedBlankMask() const;
    // That image taken (the next one is then made), on `like`'s grid, when it is made and of
    // `like`'s size; else null. For a volume about to be written or read across all its pages on
    // the GUI thread: its pages are there, written by the pool.
    vtkSmartPointer<vtkImageData> takeBlankVolume(vtkImageData* like) { return takeBlankForNewMask(like); }
    // Has the pool make a second such image besides the one made ahead (unless it is made or
    // being made), for work about to take two at once; the next takes hand out both before
    // another is made.
    void prepareSecondBlankVolume();
    // The empty volumes made ahead and made by now (diagnostics and tests).
    std::vector<vtkImageData*> blankVolumesMade() const;
    // The key slices the last run found, and how many slices the key-slice scans have read so
    // far (diagnostics and tests).
    std::vector<int> lastKeySlices() const;
    qint64 keySliceScanSlicesRead() const;
    // Runs' copies of masks larger than `bytes` are made in parts of that size, one per turn of
    // the event loop (0: at once); how many parts were made so far (diagnostics and tests).
    void setInterpolationCopyPartBytes(std::size_t bytes) { interpolationCopyPartBytes = bytes; }
    qint64 interpolationCopyPartCount() const { return interpolationCopyParts; }
    // While maskDataModified(index) is being delivered: whether the change announced was
    // recorded voxel by voxel or as a step (pushUndoOverwrites, pushUndo, pushUndoRecord, undo,
    // redo) on that mask's image, with nothing modified since, and by how many set voxels it
    // changed the mask (`delta`).
    bool announcedCountChange(int index, qint64& delta) const;
    // While maskDataModified(index) is being delivered: whether the change announced was recorded
    // as above with where it wrote, and the index bounds of the voxels it may have changed.
    bool announcedVoxelBounds(int index, maskforge::VoxelBounds& bounds) const;
    // While maskRemoved is being delivered: whether the set voxels of the mask removed (`serial`)
    // were known to lie within `bounds`, on a grid of `dims`: by facts that still held, or by the
    // current key-slice summaries of a mask edited.
    bool removedVoxelBounds(maskforge::VoxelBounds& bounds, int dims[3], quint64& serial) const;
    // The bounds of the set voxels of `entry`'s mask as its current key-slice summaries tell them
    // (a slice written since it was read counting whole); false without such summaries.
    bool summarizedVoxelBounds(const MaskEntry& entry, maskforge::VoxelBounds& bounds) const;

public slots:
    void scheduleInterpolation();

signals:
    void maskAdded(int index);
    void maskRemoved(int index);
    void allMasksCleared();
    void maskChanged(int index);
    void editMaskChanged(int index);
    void maskDataModified(int index);
    void maskSavedStateChanged();
    void maskUndoStackChanged();
    void interpolationUpdated();
    void interpolationAvailableChanged(bool available);
    void interpolationEnabledChanged(bool enabled);
    void previewMaskCreated(int previewId, int sourceSliceIdx);
    void previewMaskCommitted(int previewId, int newMaskId);
    void previewMaskMerged(int previewId, int targetMaskId);
    void previewMaskDiscarded(int previewId);
    void previewMaskPostProcessed(int previewId);
    void organLabelMapChanged();

private slots:
    void runInterpolation();
    void onInterpolationFinished(vtkImageData* result);

private:
    struct PreparedCopy;
    static bool madeAhead(const std::shared_ptr<PreparedCopy>& prepared);
    // Has the pool make a zeroed image on the volume's grid; null without a volume.
    std::shared_ptr<PreparedCopy> prepareBlankOnPool() const;
    // Has the pool make a zeroed mask image of `grid`'s geometry, its pages written there.
    static std::shared_ptr<PreparedCopy> prepareOnPool(vtkSmartPointer<vtkImageData> grid);
    // Has the pool make an image of the editable mask's grid for the next run's copy, unless one
    // of its size is made or being made.
    void prepareInterpolationCopy();
    // Has the pool make the empty mask the next addMask hands out, on the volume's grid, unless
    // it is made or being made.
    void prepareBlankMask();
    // That empty mask when it is made (taken: the next one is then made), else null.
    vtkSmartPointer<vtkImageData> takePreparedBlankMask();
    // The same, its voxel array named and typed as a new mask's; with `like`, only when it is of
    // `like`'s size (else it stays), then on `like`'s grid.
    vtkSmartPointer<vtkImageData> takeBlankForNewMask(vtkImageData* like = nullptr);
    // The prepared image when it is made and of `like`'s size (then or otherwise dropped); null
    // while it is still being made.
    vtkSmartPointer<vtkImageData> takePreparedCopy(vtkImageData* like);
    struct KeySliceScan;
    // The slices of the entry's mask along `axis` (0..2) that hold a set voxel, ascending. What
    // each slice of constant z holds is kept from scan to scan; only the slices changes recorded
    // as written are read again, every slice when a change said nothing of where it wrote.
    std::vector<int> findKeySlices(const MaskEntry& entry, int axis);
    // A change of the editable mask recorded voxel by voxel (flat indices, former values): its
    // slices are the ones the next scan reads again, and its count of set voxels is known.
    void noteWrittenVoxels(const MaskEntry& entry, const std::int32_t* indices, const std::uint8_t* oldValues,
                           std::size_t count);
    // A change of the editable mask known by the record of its step, written forward or (`back`)
    // undone: the same, its slices being those between the first and the last voxel it changed.
    // `replaced`: the image the mask held before, when the change gave it a new one.
    void noteWrittenStep(const MaskEntry& entry, const DeltaMaskRecord& step, bool back,
                         vtkImageData* replaced = nullptr);
    // The summaries of a mask whose set voxels are known without reading it: none (a mask known
    // to be empty), or all on the slices of constant z `written` marks (a mask kept from an AI
    // answer or imported), which the next scan reads alone. Taken at the mask's first scan or
    // recorded write (takeSeed); the summaries held until then stay, of the mask the user may
    // return to. Current summaries of that very mask, held or set aside, stay; a mask known
    // neither way is read whole at its first scan.
    void seedKeySlices(const MaskEntry& entry, const maskforge::WrittenSlices& written);
    // Makes the seed of the entry's mask its summaries, when the mask is still the one seeded:
    // unchanged since, or changed by the recorded write being noted (`recordedWrite`).
    void takeSeed(const MaskEntry& entry, const int* dims, bool recordedWrite);
    // The scan a recorded change is noted in (made when there is none yet), with the entry's
    // grid in `dims`; null when the entry holds no mask.
    KeySliceScan* recordingScan(const MaskEntry& entry, int* dims);
    // Notes a recorded change as the one whose announcement is expected; `known`: whether
    // `delta` is its change of the count of set voxels.
    // `bounds`: where it wrote, when known.
    void noteRecordedChange(const MaskEntry& entry, bool known, qint64 delta,
                            const maskforge::VoxelBounds* bounds);
    // maskDataModified: a change of the mask not recorded voxel by voxel has the next scan read
    // every slice.
    void onVoxelsAnnounced(int index);
    // The editable entry with an image, or null.
    MaskEntry* editableEntry() const;
    void freeAllMasks();
    // The bounds removedVoxelBounds gives while the entry's removal is announced.
    void noteRemoval(const MaskEntry& entry);

    // Appends a mask holding `image` itself (made here for the manager alone, so not copied) and
    // announces it; the index. `facts`: what is known of its set voxels without reading the
    // whole image (none set for a new empty mask), if anything.
    int appendMask(const QString& name, vtkSmartPointer<vtkImageData> image, const QColor& color,
                   maskforge::MaskFacts facts = {});
    void changeProperty(int index, const std::function<void(MaskEntry&)>& change);
    // Undo (forward false) or redo of the editable mask's history.
    bool stepHistory(bool forward);
    void dropPreview();
    bool previewOnVolumeGrid() const;
    QString uniqueMaskName(const QString& name) const;
    // Drops the held interpolation result; true when one was held.
    bool dropInterpolationResult();
    // The held result when it belongs to `entry` and its grid, else null.
    vtkImageData* resultFor(const MaskEntry* entry) const;
    // Sets to 1 the voxels of `entry` (the editable mask) where `source` (n voxels) is non-zero,
    // recorded as one undo step by what it overwrote: one pass on all cores, no copy of the mask.
    // Only the voxels [from, to) are read (to < 0: up to n), the source being 0 elsewhere.
    void mergeNonZeroAsUndoStep(MaskEntry* entry, const std::uint8_t* source, qint64 n, qint64 from = 0,
                                qint64 to = -1);
    // The same for `image` (on the mask's grid), read only over the slices `written` names when it
    // names slices of the grid (its set voxels lie there alone), else whole.
    void mergeWrittenAsUndoStep(MaskEntry* entry, vtkImageData* image,
                                const maskforge::WrittenSlices& written);
    // That merge over slices of constant x or y (axis 0 or 1), their voxels visited alone.
    void mergeSlicesAsUndoStep(MaskEntry* entry, const std::uint8_t* source, const int dims[3],
                               const maskforge::WrittenSlices& written);

    // One recorded change of the mask list: the entries before and after it, and the number of
    // voxel steps applied when it was made (undone only while that number holds).
    struct ListStep
    {
        QList<MaskEntry*> before;
        QList<MaskEntry*> after;
        int editBefore = -1;
        qint64 voxelSteps = 0;
    };
    static constexpr int kListHistoryDepth = 10;
    void beginStructuralEdit();
    void endStructuralEdit();
    // Deletes `entry`, or parks it while a recorded list step can bring it back.
    void releaseEntry(MaskEntry* entry);
    // Deletes the parked entries no recorded step holds any more.
    void dropUnreferencedParked();
    void forgetListHistory();
    // A change of the list outside a StructuralEdit: the recorded steps no longer apply.
    void listChangedOutsideHistory();
    bool canUndoListStep() const;
    bool undoListStep();

    std::vector<ListStep> listHistory;
    QList<MaskEntry*> parked; // removed entries a list step can bring back
    int structuralDepth = 0;
    QList<MaskEntry*> structuralBefore;
    int structuralEditBefore = -1;
    qint64 appliedVoxelSteps = 0; // voxel steps pushed or redone, minus those undone

    QList<MaskEntry*> masks;
    int editIndex = -1;
    // While maskRemoved is delivered: whether the bounds of the removed mask's set voxels were
    // known, and they, on a grid of removedDims.
    bool removedKnown = false;
    maskforge::VoxelBounds removedExtent;
    int removedDims[3] = {0, 0, 0};
    quint64 removedSerial = 0;
    int volumeDims[3] = {0, 0, 0};
    double gridSpacing[3] = {0, 0, 0};
    double volumeOrigin[3] = {0, 0, 0};
    double volumeDirection[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

    vtkSmartPointer<vtkImageData> interpolationResultData;
    quint64 interpolationResultSerial = 0; // the mask the held result was computed from
    // The slices the held result may hold set voxels on (those strictly between its run's first
    // and last key slices), and those of the run in flight.
    maskforge::WrittenSlices interpolationResultWritten;
    maskforge::WrittenSlices runWritten;
    int interpolationAxisValue = 2;
    bool interpolationBusy = false;
    bool interpolationPending = false;
    bool interpolationEnabled = true;
    quint64 runSerial = 0; // the mask of the run in flight
    bool destroying = false;
    QThread* interpThread = nullptr;
    InterpWorker* worker = nullptr;
    QTimer* debounceTimer = nullptr;
    std::shared_ptr<PreparedCopy> preparedCopy;
    // A run's copy being made in parts (copyInterpolationPart), the run marked busy meanwhile: the
    // mask (its serial, image and modification time when the copy began), the image prepared for
    // the copy, the bytes written, and what the run is to compute.
    struct InterpolationCopy
    {
        quint64 serial = 0;
        vtkSmartPointer<vtkImageData> image;
        quint64 modified = 0;
        vtkSmartPointer<vtkImageData> target;
        std::size_t done = 0;
        int dims[3] = {0, 0, 0};
        std::vector<int> keySlices;
        int axis = 2;
    };
    std::unique_ptr<InterpolationCopy> interpolationCopy;
    QTimer* interpolationCopyTimer = nullptr;
    std::size_t interpolationCopyPartBytes = std::size_t(4) << 20;
    qint64 interpolationCopyParts = 0;
    void copyInterpolationPart();
    // Hands the copy (one reference, passed on) to the worker.
    void startInterpolationRun(vtkImageData* copy, const int* dims, const std::vector<int>& keySlices,
                               int axis);
    std::shared_ptr<PreparedCopy> preparedBlank;
    std::shared_ptr<PreparedCopy> secondBlank; // asked for by prepareSecondBlankVolume
    std::shared_ptr<KeySliceScan> keySliceScan;

    int previewId = -1;
    int previewSourceSliceIdx = -1;
    qint64 previewCreatedMsValue = 0;
    vtkSmartPointer<vtkImageData> previewImageData;
    std::atomic<int> nextPreviewId{1};

    vtkSmartPointer<vtkImageData> organLabels;
    maskforge::LabelVoxelCounts organCounts{};
    int colorCounter = 0;
    quint64 nextSerial = 1;
};
