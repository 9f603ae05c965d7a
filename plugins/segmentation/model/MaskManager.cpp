#include "MaskManager.h"

#include "InterpWorker.h"
#include "MaskImageSupport.h"
#include "ThreadHandOff.h"

#include "data/DBVolume.h"
#include "data/MaskImage.h"
#include "data/OrderedParallel.h"
#include "foundation/ThreadStop.h"
#include "view3d/MaskUndoRedoManager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QThread>
#include <QTimer>

#include <vtkDataArray.h>
#include <vtkMatrix3x3.h>
#include <vtkPointData.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

using maskforge::copyOfImage;
using maskforge::isMaskImage;
using maskforge::maskVoxelCount;
using maskforge::maskVoxels;
using maskforge::newMaskLike;
using maskforge::sameDimensions;

namespace {

const QColor kPalette[12] = {
    QColor(255, 60, 60),   QColor(60, 200, 255), QColor(60, 255, 60),  QColor(255, 200, 60),
    QColor(255, 60, 255),  QColor(60, 255, 200), QColor(255, 140, 60), QColor(140, 60, 255),
    QColor(255, 120, 180), QColor(180, 255, 60), QColor(60, 180, 180), QColor(200, 200, 60),
};

} // namespace

MaskManager::MaskManager(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<std::vector<int>>("std::vector<int>");
    qRegisterMetaType<vtkImageData*>("vtkImageData*");

    interpThread = new QThread(this);
    worker = new InterpWorker();
    worker->moveToThread(interpThread);
    connect(worker, &InterpWorker::finished, this, &MaskManager::onInterpolationFinished,
            Qt::QueuedConnection);
    interpThread->start(QThread::InheritPriority);

    debounceTimer = new QTimer(this);
    debounceTimer->setSingleShot(true);
    debounceTimer->setInterval(300);
    connect(debounceTimer, &QTimer::timeout, this, &MaskManager::runInterpolation);
    connect(this, &MaskManager::maskDataModified, this, &MaskManager::onVoxelsAnnounced);
    connect(this, &MaskManager::maskDataModified, this, &MaskManager::scheduleInterpolation);
    connect(this, &MaskManager::maskAdded, this, &MaskManager::scheduleInterpolation);
}

MaskManager::~MaskManager()
{
    destroying = true;
    debounceTimer->stop();
    // The worker must not go while a run uses it: cancel the run, let the worker's queue drain
    // (a run still queued starts, sees the flag and ends), then end its event loop and wait.
    worker->requestCancel();
    {
        const maskforge::QueuedCallPosting posting;
        QMetaObject::invokeMethod(
            worker, [thread = interpThread] { thread->quit(); }, Qt::QueuedConnection);
    }
    // The run works on its own copy of the mask: one still busy after 3000 ms is left to finish,
    // and its worker and thread go once it has ended (its result, queued to this object, is
    // dropped with it).
    if (interpThread->wait(3000)
        || ThreadStop::stopOrLeave(interpThread, worker, 0,
                                   QStringLiteral("[MaskManager] interpolation run still busy after 3000 ms; "
                                                  "left to finish")))
        delete worker;
    worker = nullptr;
    // A result handed over before the cancel is still queued to this object: take it, so its
    // reference is released with the manager.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);

    // No signal from here: whoever listens may be going away with this object.
    if (!masks.isEmpty()) {
        freeAllMasks();
        editIndex = -1;
        colorCounter = 0;
    }
    qDeleteAll(parked);
    parked.clear();
}

void MaskManager::setVolumeGeometry(DBVolume* volume)
{
    vtkImageData* image = volume ? volume->GetVolumeData() : nullptr;
    // The empty mask made ahead lies on the grid of the volume it was made for; its memory is
    // given back off this thread.
    maskforge::releaseInBackground(std::exchange(preparedBlank, nullptr));
    maskforge::releaseInBackground(std::exchange(secondBlank, nullptr));
    if (!image)
        return;
    image->GetDimensions(volumeDims);
    image->GetSpacing(gridSpacing);
    image->GetOrigin(volumeOrigin);
    // New masks carry the volume's orientation too, so a mask written to a file lands on the
    // volume's voxels in patient space.
    const double* direction = image->GetDirectionMatrix()->GetData();
    std::copy(direction, direction + 9, volumeDirection);
    // A preview answers a question about the volume shown before: it never reaches another.
    if (previewId != -1)
        discardPreviewMask(previewId);
    prepareBlankMask();
}

int MaskManager::addMask(const QString& name, const QColor& color)
{
    if (volumeDims[0] == 0)
        return -1;
    // The empty mask the pool made ahead, its pages already written: whoever reads the new
    // mask first (the save's copy, a view's plane across it) meets no page faults, which on some
    // systems clear each page even when it is only read.
    vtkSmartPointer<vtkImageData> blank = takeBlankForNewMask();
    if (!blank) {
        // Not made yet: memory the system hands out zeroed, without a pass over it here.
        blank = vtkSmartPointer<vtkImageData>::New();
        blank->SetDimensions(volumeDims);
        blank->SetSpacing(gridSpacing);
        blank->SetOrigin(volumeOrigin);
        blank->SetDirectionMatrix(volumeDirection);
        if (!maskforge::allocateZeroedMaskScalars(blank)) {
            qWarning().noquote() << "[MaskManager] addMask: no memory for an empty mask";
            return -1;
        }
    }
    if (!isMaskImage(blank)) {
        qWarning().noquote() << "[MaskManager] addMask: no memory for an empty mask";
        return -1;
    }
    // Whoever copies the new mask before anything is drawn on it (the save that follows its
    // addition) knows its voxels without reading them.
    MaskImage::noteBlank(blank);
    int dims[3];
    blank->GetDimensions(dims);
    maskforge::MaskFacts none;
    none.setVoxels = 0;
    none.zSlices.assign(std::size_t(std::max(dims[2], 0)), 0);
    return appendMask(name, blank, color, std::move(none));
}

vtkSmartPointer<vtkImageData> MaskManager::takeBlankForNewMask(vtkImageData* like)
{
    if (like && !(preparedBlankMask() && sameDimensions(preparedBlankMask(), like)))
        return nullptr; // left for a mask it fits
    vtkSmartPointer<vtkImageData> blank = takePreparedBlankMask();
    if (blank) {
        blank->GetPointData()->GetScalars()->SetName("ImageScalars");
        vtkDataObject::SetPointDataActiveScalarInfo(blank->GetInformation(), VTK_UNSIGNED_CHAR, 1);
    }
    if (blank && like) {
        blank->SetOrigin(like->GetOrigin());
        blank->SetSpacing(like->GetSpacing());
        blank->SetDirectionMatrix(like->GetDirectionMatrix());
    }
    return blank;
}

int MaskManager::addMaskFromImage(const QString& name, vtkImageData* image, const QColor& color)
{
    if (!isMaskImage(image)) {
        if (image)
            qWarning().noquote() << "[MaskManager] addMaskFromImage: not a one-component 8-bit image";
        return -1;
    }
    return appendMask(name, copyOfImage(image), color);
}

int MaskManager::takeMask(const QString& name, vtkSmartPointer<vtkImageData> image, const QColor& color,
                          maskforge::MaskFacts facts)
{
    if (!isMaskImage(image)) {
        if (image)
            qWarning().noquote() << "[MaskManager] addMaskFromImage: not a one-component 8-bit image";
        return -1;
    }
    return appendMask(name, std::move(image), color, std::move(facts));
}

int MaskManager::appendMask(const QString& name, vtkSmartPointer<vtkImageData> image, const QColor& color,
                            maskforge::MaskFacts facts)
{
    auto* entry = new MaskEntry;
    entry->serial = nextSerial++;
    entry->name = name.isEmpty() ? QStringLiteral("Mask_%1").arg(masks.size()) : name;
    if (color.isValid()) {
        entry->color = color;
    } else {
        entry->color = kPalette[colorCounter % 12];
        ++colorCounter;
    }
    entry->image = std::move(image);
    int dims[3];
    entry->image->GetDimensions(dims);
    if (facts.known() && facts.zSlices.size() == std::size_t(std::max(dims[2], 0))) {
        entry->known = std::move(facts);
        entry->knownVoxels = maskVoxels(entry->image);
        entry->knownModified = entry->image->GetMTime();
    }
    listChangedOutsideHistory();
    masks.append(entry);
    if (colorCounter < masks.size())
        colorCounter = int(masks.size());
    const int index = int(masks.size()) - 1;
    emit maskAdded(index);
    return index;
}

bool MaskManager::learnFacts(quint64 serial, const void* voxels, quint64 modified, maskforge::MaskFacts facts)
{
    const auto found = std::find_if(masks.begin(), masks.end(),
                                    [serial](const MaskEntry* e) { return e->serial == serial; });
    if (found == masks.end() || !facts.known() || !(*found)->image || (*found)->knownFactsHold())
        return false;
    MaskEntry& entry = **found;
    int dims[3];
    entry.image->GetDimensions(dims);
    if (!voxels || maskVoxels(entry.image) != voxels || entry.image->GetMTime() != modified ||
        facts.zSlices.size() != std::size_t(std::max(dims[2], 0)))
        return false;
    entry.known = std::move(facts);
    entry.knownVoxels = voxels;
    entry.knownModified = modified;
    return true;
}

int MaskManager::addMaskFromOrganLabel(int label, const QString& name, const QColor& color)
{
    std::optional<OrganMask> made = prepareOrganMask(label);
    if (!made)
        return -1;
    made->write();
    return addOrganMask(name, std::move(*made), color);
}

std::optional<MaskManager::OrganMask> MaskManager::prepareOrganMask(int label)
{
    if (!organLabels || label < 1 || !isMaskImage(organLabels))
        return std::nullopt;
    OrganMask made;
    made.labels = organLabels;
    made.value = std::uint8_t(label & 0xFF);
    // Every voxel is written: into the empty mask made ahead when it is on the label map's grid
    // (its pages written on the pool, none faulted in by the pass), else into new memory.
    made.organ = takeBlankForNewMask(organLabels);
    if (!made.organ)
        made.organ = vtkSmartPointer<vtkImageData>::Take(newMaskLike(organLabels, maskforge::MaskFill::None));
    return made;
}

void MaskManager::OrganMask::write()
{
    const std::uint8_t* in = maskVoxels(labels);
    const std::uint8_t* first = maskVoxels(organ);
    const std::uint8_t wanted = value;
    int dims[3];
    organ->GetDimensions(dims);
    const qint64 sliceBytes = qint64(dims[0]) * dims[1];
    // One pass, a slice at a time: what is known of the organ's voxels (the views compose it where
    // it lies, its first key-slice scan reads its slices alone) is read as each slice is written.
    facts =
        maskforge::writeSlicesReadingFacts(organ, [in, first, wanted, sliceBytes](int, std::uint8_t* out) {
            const std::uint8_t* from = in + (out - first);
            for (qint64 i = 0; i < sliceBytes; ++i)
                out[i] = from[i] == wanted ? 255 : 0;
        });
    organ->GetPointData()->GetScalars()->Modified();
}

int MaskManager::addOrganMask(const QString& name, OrganMask made, const QColor& color)
{
    if (!made.organ || made.labels.Get() != organLabels.Get())
        return -1;
    // Made here for this mask alone: kept as it is.
    return appendMask(name, made.organ, color, std::move(made.facts));
}

bool MaskManager::removeMask(int index)
{
    if (index < 0 || index >= masks.size())
        return false;
    listChangedOutsideHistory();
    MaskEntry* removed = masks.takeAt(index);
    noteRemoval(*removed);
    releaseEntry(removed);
    if (index == editIndex)
        editIndex = -1;
    else if (index < editIndex)
        --editIndex;
    emit maskRemoved(index);
    removedKnown = false;
    return true;
}

void MaskManager::noteRemoval(const MaskEntry& entry)
{
    removedKnown = entry.knownFactsHold();
    if (removedKnown)
        removedExtent = entry.known.extent;
    else
        removedKnown = summarizedVoxelBounds(entry, removedExtent);
    if (removedKnown) {
        removedSerial = entry.serial;
        entry.image->GetDimensions(removedDims);
    }
}

bool MaskManager::removedVoxelBounds(maskforge::VoxelBounds& bounds, int dims[3], quint64& serial) const
{
    if (!removedKnown)
        return false;
    serial = removedSerial;
    bounds = removedExtent;
    std::copy(removedDims, removedDims + 3, dims);
    return true;
}

void MaskManager::freeAllMasks()
{
    qDeleteAll(masks);
    masks.clear();
}

void MaskManager::clearAllMasks()
{
    if (masks.isEmpty())
        return;
    listChangedOutsideHistory();
    const QList<MaskEntry*> gone = std::exchange(masks, {});
    for (MaskEntry* entry : gone)
        releaseEntry(entry);
    editIndex = -1;
    colorCounter = 0;
    emit allMasksCleared();
}

MaskEntry* MaskManager::maskAt(int index) const
{
    return index >= 0 && index < masks.size() ? masks[index] : nullptr;
}

MaskEntry* MaskManager::editableEntry() const
{
    MaskEntry* entry = maskAt(editIndex);
    return entry && entry->image ? entry : nullptr;
}

vtkImageData* MaskManager::editMaskData() const
{
    MaskEntry* entry = maskAt(editIndex);
    return entry ? entry->image.Get() : nullptr;
}

void MaskManager::setEditMask(int index)
{
    if (MaskEntry* previous = maskAt(editIndex))
        previous->editing = false;
    editIndex = index;
    if (MaskEntry* entry = maskAt(index)) {
        entry->editing = true;
        // A mask whose set voxels are known (a new empty one, one kept from an AI answer or
        // imported): its first scan reads the slices holding them alone.
        if (entry->knownFactsHold())
            seedKeySlices(*entry, maskforge::zSlicesOf(entry->known));
        if (!entry->visible) {
            entry->visible = true;
            entry->saved = false;
            emit maskChanged(index);
        }
    }
    emit editMaskChanged(index);
    // What undo and redo reach follows the editable mask.
    emit maskUndoStackChanged();
    scheduleInterpolation();
}

// The property setters: store the value, clear `saved`, announce the change.
void MaskManager::changeProperty(int index, const std::function<void(MaskEntry&)>& change)
{
    MaskEntry* entry = maskAt(index);
    if (!entry)
        return;
    change(*entry);
    entry->saved = false;
    emit maskChanged(index);
}

void MaskManager::setMaskColor(int index, const QColor& color)
{
    changeProperty(index, [&](MaskEntry& entry) { entry.color = color; });
}

void MaskManager::setMaskOpacity(int index, int opacity)
{
    changeProperty(index, [&](MaskEntry& entry) { entry.opacity = opacity; });
}

void MaskManager::setMaskVisible(int index, bool visible)
{
    if (!visible && index == editIndex && maskAt(index)) {
        maskAt(index)->editing = false;
        editIndex = -1;
        emit editMaskChanged(-1);
    }
    changeProperty(index, [&](MaskEntry& entry) { entry.visible = visible; });
}

void MaskManager::setMaskSaved(int index, bool saved)
{
    if (MaskEntry* entry = maskAt(index))
        entry->saved = saved;
}

void MaskManager::markMaskSaved(int index)
{
    MaskEntry* entry = maskAt(index);
    if (!entry)
        return;
    entry->saved = true;
    emit maskSavedStateChanged();
}

void MaskManager::markAllMasksSaved()
{
    for (MaskEntry* entry : std::as_const(masks))
        entry->saved = true;
    emit maskSavedStateChanged();
}

void MaskManager::mergeNonZeroAsUndoStep(MaskEntry* entry, const std::uint8_t* source, qint64 n, qint64 from,
                                         qint64 to)
{
    std::uint8_t* voxels = maskVoxels(entry->image);
    n = std::min(n, maskVoxelCount(entry->image));
    // Only [from, to) is read: the source is known to be 0 elsewhere.
    from = std::clamp<qint64>(from, 0, n);
    to = to < 0 ? n : std::clamp(to, from, n);
    // What a brush, an AI answer or an interpolation merges is recorded voxel by voxel below (which
    // keeps the key slices' scan to the slices written); a merge that changes much of a study's
    // mask (a 3D mask saved into an empty mask: every voxel of the study, 9 s of listing and
    // sorting for 512 x 512 x 300 on two cores) is compared with a copy instead.
    const qint64 changes = OrderedParallel::reduceSharedRanges(
        to - from, OrderedParallel::kBytesPerRange, qint64(0),
        [voxels, source, from](qint64 begin, qint64 end) {
            qint64 count = 0;
            for (qint64 i = from + begin; i < from + end; ++i)
                count += source[i] && voxels[i] != 1;
            return count;
        },
        std::plus<qint64>());
    if (n >= maskforge::kStudyMaskBytes && changes > n / 64) {
        const maskforge::VoxelsBefore before(voxels, n);
        if (before.data() && n == maskVoxelCount(entry->image)) {
            maskforge::setWhereNonZero(voxels + from, source + from, to - from);
            entry->image->Modified();
            pushUndo(before.data(), voxels);
            return;
        }
    }
    // Each range lists the voxels it changes, in order; the lists joined in range order give
    // every changed voxel once, ascending.
    constexpr qint64 kRange = OrderedParallel::kBytesPerRange;
    const std::size_t ranges = std::size_t(std::max<qint64>((to - from + kRange - 1) / kRange, 1));
    std::vector<std::vector<std::int32_t>> indices(ranges);
    std::vector<std::vector<std::uint8_t>> oldValues(ranges);
    OrderedParallel::runSharedRanges(to - from, kRange,
                                     [voxels, source, from, &indices, &oldValues](qint64 begin, qint64 end) {
                                         const std::size_t range = std::size_t(begin / kRange);
                                         for (qint64 i = from + begin; i < from + end; ++i) {
                                             if (source[i] && voxels[i] != 1) {
                                                 indices[range].push_back(std::int32_t(i));
                                                 oldValues[range].push_back(voxels[i]);
                                                 voxels[i] = 1;
                                             }
                                         }
                                     });
    for (std::size_t r = 1; r < ranges; ++r) {
        indices[0].insert(indices[0].end(), indices[r].begin(), indices[r].end());
        oldValues[0].insert(oldValues[0].end(), oldValues[r].begin(), oldValues[r].end());
    }
    entry->image->Modified();
    // Recorded (and announced) also when nothing changed, as a step of equal buffers would be.
    static const std::int32_t noIndex = 0;
    static const std::uint8_t noValue = 0;
    const bool changed = !indices.empty() && !indices[0].empty();
    pushUndoOverwrites(changed ? indices[0].data() : &noIndex, changed ? oldValues[0].data() : &noValue,
                       changed ? indices[0].size() : 0);
}

bool MaskManager::setWhereNonZeroAsUndoStep(const std::uint8_t* source, qint64 n)
{
    MaskEntry* entry = editableEntry();
    if (!entry || !source || !isMaskImage(entry->image))
        return false;
    mergeNonZeroAsUndoStep(entry, source, n);
    return true;
}

bool MaskManager::mergeIntoEditMask(vtkImageData* image, const maskforge::WrittenSlices& written)
{
    MaskEntry* entry = editableEntry();
    if (!entry || !isMaskImage(image) || !isMaskImage(entry->image))
        return false;
    // Voxels are matched by position: an image on another grid would land in the wrong places.
    if (!sameDimensions(image, entry->image)) {
        qWarning().noquote() << "[MaskManager] mergeIntoEditMask: image and editable mask differ in size";
        return false;
    }
    // An image whose set voxels lie on known slices of constant z is read there alone: its other
    // pages (an AI preview's, which its backing worker may not have reached) are never touched.
    mergeWrittenAsUndoStep(entry, image, written);
    entry->saved = false;
    emit maskDataModified(editIndex);
    return true;
}

void MaskManager::mergeWrittenAsUndoStep(MaskEntry* entry, vtkImageData* image,
                                         const maskforge::WrittenSlices& written)
{
    int dims[3];
    image->GetDimensions(dims);
    // Slices of constant x or y (an answer or an interpolation on a sagittal or coronal slice)
    // hold a cache line per few voxels: those voxels alone are visited, not the whole study.
    if ((written.axis == 0 || written.axis == 1) && written.namesSlicesOf(dims) &&
        sameDimensions(image, entry->image) &&
        maskVoxelCount(image) <= std::numeric_limits<std::int32_t>::max()) {
        mergeSlicesAsUndoStep(entry, maskVoxels(image), dims, written);
        return;
    }
    qint64 from = 0, to = -1;
    if (!maskforge::writtenVoxelRange(written, dims, from, to))
        from = 0, to = -1;
    mergeNonZeroAsUndoStep(entry, maskVoxels(image), maskVoxelCount(image), from, to);
}

void MaskManager::mergeSlicesAsUndoStep(MaskEntry* entry, const std::uint8_t* source, const int dims[3],
                                        const maskforge::WrittenSlices& written)
{
    std::uint8_t* voxels = maskVoxels(entry->image);
    std::vector<int> columns; // the slices of constant x
    for (std::size_t slice = 0; written.axis == 0 && slice < written.marks.size(); ++slice)
        if (written.marks[slice])
            columns.push_back(int(slice));
    // Visited in the volume's order: the changed voxels come out ascending, as a step lists them.
    std::vector<std::int32_t> indices;
    std::vector<std::uint8_t> oldValues;
    const auto visit = [&](qint64 i) {
        if (source[i] && voxels[i] != 1) {
            indices.push_back(std::int32_t(i));
            oldValues.push_back(voxels[i]);
            voxels[i] = 1;
        }
    };
    for (int z = 0; z < dims[2]; ++z)
        for (int y = 0; y < dims[1]; ++y) {
            const qint64 row = qint64(dims[0]) * (y + qint64(dims[1]) * z);
            if (written.axis == 0) {
                for (const int x : columns)
                    visit(row + x);
            } else if (written.marks[std::size_t(y)]) {
                for (int x = 0; x < dims[0]; ++x)
                    visit(row + x);
            }
        }
    entry->image->Modified();
    // Recorded (and announced) also when nothing changed, as the whole merge does.
    static const std::int32_t noIndex = 0;
    static const std::uint8_t noValue = 0;
    pushUndoOverwrites(indices.empty() ? &noIndex : indices.data(),
                       indices.empty() ? &noValue : oldValues.data(), indices.size());
}

void MaskManager::pushUndo(const unsigned char* before, const unsigned char* after)
{
    MaskEntry* entry = editableEntry();
    if (!entry || !entry->undoStack || !before || !after || !isMaskImage(entry->image) ||
        maskVoxelCount(entry->image) > std::numeric_limits<int>::max())
        return;
    // The step's record says where the edit wrote.
    DeltaMaskRecord record;
    if (!record.RecordDifferences(before, after, int(maskVoxelCount(entry->image))))
        return;
    pushUndoRecord(std::move(record));
}

void MaskManager::pushUndoRecord(DeltaMaskRecord&& record, vtkImageData* replaced)
{
    MaskEntry* entry = editableEntry();
    if (!entry || !entry->undoStack || !isMaskImage(entry->image))
        return;
    int dims[3];
    entry->image->GetDimensions(dims);
    noteWrittenStep(*entry, record, false, replaced);
    entry->undoStack->PushRecord(std::move(record), dims);
    ++appliedVoxelSteps;
    emit maskUndoStackChanged();
}

void MaskManager::pushUndoOverwrites(const std::int32_t* indices, const std::uint8_t* oldValues, std::size_t entries)
{
    MaskEntry* entry = editableEntry();
    if (!entry || !entry->undoStack || !isMaskImage(entry->image))
        return;
    int dims[3];
    entry->image->GetDimensions(dims);
    entry->undoStack->PushOverwrites(indices, oldValues, entries, maskVoxels(entry->image), dims);
    noteWrittenVoxels(*entry, indices, oldValues, entries);
    ++appliedVoxelSteps;
    emit maskUndoStackChanged();
}

bool MaskManager::stepHistory(bool forward)
{
    MaskEntry* entry = editableEntry();
    if (!(forward ? canRedo() : canUndo()) || !isMaskImage(entry->image))
        return false;
    int dims[3];
    entry->image->GetDimensions(dims);
    std::uint8_t* voxels = maskVoxels(entry->image);
    const DeltaMaskRecord* step = forward ? entry->undoStack->StepForward() : entry->undoStack->StepBack();
    if (!step || !(forward ? entry->undoStack->Redo(voxels, dims) : entry->undoStack->Undo(voxels, dims)))
        return false;
    entry->image->Modified();
    // The step written says where: its slices alone are read again.
    noteWrittenStep(*entry, *step, !forward);
    entry->saved = false;
    appliedVoxelSteps += forward ? 1 : -1;
    emit maskDataModified(editIndex);
    emit maskUndoStackChanged();
    return true;
}

bool MaskManager::undo()
{
    if (canUndoListStep())
        return undoListStep();
    return stepHistory(false);
}

bool MaskManager::redo()
{
    return stepHistory(true);
}

bool MaskManager::canUndo() const
{
    if (canUndoListStep())
        return true;
    MaskEntry* entry = editableEntry();
    return entry && entry->undoStack && entry->undoStack->GetStackStats().currentIndex > 0;
}

int MaskManager::historyPosition(int index) const
{
    const MaskEntry* entry = index >= 0 && index < masks.size() ? masks.at(index) : nullptr;
    if (!entry || !entry->undoStack)
        return -1;
    return entry->undoStack->GetStackStats().currentIndex;
}

bool MaskManager::canRedo() const
{
    MaskEntry* entry = editableEntry();
    if (!entry || !entry->undoStack)
        return false;
    const MaskUndoRedoManager::StackStats stats = entry->undoStack->GetStackStats();
    return stats.currentIndex < stats.stepCount;
}

void MaskManager::clearUndoStack()
{
    MaskEntry* entry = maskAt(editIndex);
    if (!entry || !entry->undoStack)
        return;
    entry->undoStack->Clear();
    emit maskUndoStackChanged();
}

MaskManager::StructuralEdit::StructuralEdit(MaskManager* manager) : manager(manager)
{
    if (manager)
        manager->beginStructuralEdit();
}

MaskManager::StructuralEdit::~StructuralEdit()
{
    if (manager)
        manager->endStructuralEdit();
}

void MaskManager::beginStructuralEdit()
{
    if (structuralDepth++ > 0)
        return;
    structuralBefore = masks;
    structuralEditBefore = editIndex;
}

void MaskManager::endStructuralEdit()
{
    if (structuralDepth <= 0 || --structuralDepth > 0)
        return;
    QList<MaskEntry*> before = std::exchange(structuralBefore, {});
    if (before == masks)
        return;
    listHistory.push_back({std::move(before), masks, structuralEditBefore, appliedVoxelSteps});
    if (int(listHistory.size()) > kListHistoryDepth) {
        listHistory.erase(listHistory.begin());
        dropUnreferencedParked();
    }
    emit maskUndoStackChanged();
}

void MaskManager::releaseEntry(MaskEntry* entry)
{
    if (!entry)
        return;
    entry->editing = false;
    if (structuralDepth > 0) {
        parked.append(entry); // the step being recorded can bring it back
        return;
    }
    maskforge::deleteEntryInBackground(entry);
}

void MaskManager::dropUnreferencedParked()
{
    for (int i = int(parked.size()) - 1; i >= 0; --i) {
        MaskEntry* entry = parked[i];
        const bool held = masks.contains(entry) || std::any_of(listHistory.begin(), listHistory.end(), [&](const ListStep& step) {
                              return step.before.contains(entry) || step.after.contains(entry);
                          });
        if (!held)
            maskforge::deleteEntryInBackground(parked.takeAt(i));
    }
}

void MaskManager::forgetListHistory()
{
    const bool had = !listHistory.empty();
    listHistory.clear();
    dropUnreferencedParked();
    if (had)
        emit maskUndoStackChanged();
}

void MaskManager::listChangedOutsideHistory()
{
    if (structuralDepth == 0)
        forgetListHistory();
}

bool MaskManager::canUndoListStep() const
{
    return !listHistory.empty() && listHistory.back().voxelSteps == appliedVoxelSteps && listHistory.back().after == masks;
}

bool MaskManager::undoListStep()
{
    if (!canUndoListStep())
        return false;
    ListStep step = std::move(listHistory.back());
    listHistory.pop_back();
    // The masks the step added go, last first ...
    for (int i = int(masks.size()) - 1; i >= 0; --i) {
        if (step.before.contains(masks[i]))
            continue;
        MaskEntry* entry = masks.takeAt(i);
        if (i == editIndex)
            editIndex = -1;
        else if (i < editIndex)
            --editIndex;
        noteRemoval(*entry);
        maskforge::deleteEntryInBackground(entry);
        emit maskRemoved(i);
        removedKnown = false;
    }
    // ... and those it removed come back at their places, as they were.
    for (int i = 0; i < step.before.size(); ++i) {
        MaskEntry* entry = step.before[i];
        if (masks.contains(entry))
            continue;
        parked.removeOne(entry);
        entry->saved = false;
        masks.insert(i, entry);
        if (editIndex >= i)
            ++editIndex;
        emit maskAdded(i);
    }
    dropUnreferencedParked();
    setEditMask(step.editBefore >= 0 && step.editBefore < masks.size() ? step.editBefore : -1);
    return true;
}

int MaskManager::addPreviewMask(vtkImageData* image, int sourceSliceIdx)
{
    if (!image || previewId != -1)
        return takePreviewMask(image, sourceSliceIdx); // refused there, with the same warning
    return takePreviewMask(copyOfImage(image), sourceSliceIdx);
}

int MaskManager::takePreviewMask(vtkSmartPointer<vtkImageData> image, int sourceSliceIdx)
{
    if (!image)
        return -1;
    if (previewId != -1) {
        qWarning().noquote() << QStringLiteral(
                                    "[MaskManager] addPreviewMask rejected: active preview exists, id=%1")
                                    .arg(previewId);
        return -1;
    }
    previewId = nextPreviewId.fetch_add(1);
    previewImageData = std::move(image);
    previewSourceSliceIdx = sourceSliceIdx;
    previewCreatedMsValue = QDateTime::currentMSecsSinceEpoch();
    emit previewMaskCreated(previewId, sourceSliceIdx);
    return previewId;
}

bool MaskManager::updatePreviewMask(int id, vtkImageData* image, int sourceSliceIdx)
{
    if (previewId == -1 || id != previewId || !image)
        return false;
    return takePreviewUpdate(id, copyOfImage(image), sourceSliceIdx);
}

bool MaskManager::takePreviewUpdate(int id, vtkSmartPointer<vtkImageData> image, int sourceSliceIdx)
{
    if (previewId == -1 || id != previewId || !image)
        return false;
    previewImageData = std::move(image);
    if (sourceSliceIdx >= 0)
        previewSourceSliceIdx = sourceSliceIdx;
    return true;
}

void MaskManager::dropPreview()
{
    previewId = -1;
    previewSourceSliceIdx = -1;
    previewCreatedMsValue = 0;
    previewImageData = nullptr;
}

bool MaskManager::previewOnVolumeGrid() const
{
    if (!isMaskImage(previewImageData))
        return false;
    if (volumeDims[0] == 0)
        return true; // no volume to compare with
    int dims[3];
    previewImageData->GetDimensions(dims);
    return dims[0] == volumeDims[0] && dims[1] == volumeDims[1] && dims[2] == volumeDims[2];
}

QString MaskManager::uniqueMaskName(const QString& name) const
{
    const auto taken = [this](const QString& candidate) {
        return std::any_of(masks.begin(), masks.end(),
                           [&](const MaskEntry* entry) { return entry && entry->name == candidate; });
    };
    if (!taken(name))
        return name;
    for (int n = 2;; ++n)
        if (const QString candidate = QStringLiteral("%1_%2").arg(name).arg(n); !taken(candidate))
            return candidate;
}

bool MaskManager::commitPreviewAsNewMask(int id, const QString& name, const maskforge::WrittenSlices& written,
                                         const maskforge::MaskFacts& facts)
{
    if (previewId == -1 || id != previewId)
        return false;
    if (!previewOnVolumeGrid()) {
        qWarning().noquote() << "[MaskManager] commitPreviewAsNewMask: the preview does not lie on the volume's grid; "
                                "discarded";
        discardPreviewMask(id);
        return false;
    }
    // The preview goes away with the decision: its image becomes the new mask's, uncopied. While
    // a worker still backs its memory, its written slices go into the empty mask made ahead
    // instead, whose pages the pool has written: the preview's other pages are never touched
    // here, and the save's copy and every pass over the new mask that follows meet no page
    // faults (on some systems a fault clears the page even when it is only read).
    vtkSmartPointer<vtkImageData> image = previewImageData;
    int dims[3] = {0, 0, 0};
    if (isMaskImage(image))
        image->GetDimensions(dims);
    if (isMaskImage(image) && maskforge::voxelsBeingBacked(image) && written.namesSlicesOf(dims)) {
        if (vtkSmartPointer<vtkImageData> blank = takeBlankForNewMask(image);
            blank && copyWrittenSlices(image, blank, written)) {
            blank->GetPointData()->GetScalars()->SetName(image->GetPointData()->GetScalars()->GetName());
            blank->GetFieldData()->DeepCopy(image->GetFieldData());
            image = blank;
        }
    }
    const StructuralEdit edit(this); // undone, the new mask goes again
    // Every AI answer is a mask of its own, told apart by its name ("AI_分割", "AI_分割_2", ...).
    const QString maskName = uniqueMaskName(name.isEmpty() ? QStringLiteral("AI_分割") : name);
    // Read on the written slices alone, unless the caller knows its facts: the views compose the
    // new mask there, its first scan reads the slices holding its voxels (setEditMask).
    const int index = isMaskImage(image) ? appendMask(maskName, image, QColor(),
                                                      facts.known() ? facts : factsOnSlices(image, written))
                                         : addMaskFromImage(maskName, image, QColor());
    if (index >= 0)
        setEditMask(index);
    dropPreview();
    emit previewMaskCommitted(id, index);
    scheduleInterpolation();
    return true;
}

bool MaskManager::mergePreviewIntoCurrent(int id, const maskforge::WrittenSlices& written)
{
    if (previewId == -1 || id != previewId)
        return false;
    if (!editableEntry()) {
        qWarning().noquote() << "[MaskManager] mergePreviewIntoCurrent: no editable mask";
        return false;
    }
    if (!previewOnVolumeGrid()) {
        qWarning().noquote() << "[MaskManager] mergePreviewIntoCurrent: the preview does not lie on the volume's grid; "
                                "discarded";
        discardPreviewMask(id);
        return false;
    }
    if (!mergeIntoEditMask(previewImageData, written))
        return false;
    dropPreview();
    emit previewMaskMerged(id, editIndex);
    scheduleInterpolation();
    return true;
}

bool MaskManager::discardPreviewMask(int id)
{
    if (previewId == -1 || id != previewId)
        return false;
    dropPreview();
    emit previewMaskDiscarded(id);
    return true;
}

void MaskManager::setOrganLabelMap(vtkImageData* labelMap)
{
    if (!labelMap) {
        clearOrganLabelMap();
        return;
    }
    organLabels = copyOfImage(labelMap);
    organCounts = maskforge::countLabelValues(organLabels);
    emit organLabelMapChanged();
}

void MaskManager::takeOrganLabelMap(vtkSmartPointer<vtkImageData> labelMap,
                                    std::optional<maskforge::LabelVoxelCounts> counts)
{
    if (!labelMap) {
        clearOrganLabelMap();
        return;
    }
    organLabels = std::move(labelMap);
    organCounts = counts ? *counts : maskforge::countLabelValues(organLabels);
    emit organLabelMapChanged();
}

void MaskManager::clearOrganLabelMap()
{
    if (!organLabels)
        return;
    organLabels = nullptr;
    organCounts = {};
    emit organLabelMapChanged();
}
