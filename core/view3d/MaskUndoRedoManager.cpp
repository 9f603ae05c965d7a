/*
 * Keeps a linear history of mask edits as a deque of change records with a cursor, currentIndex:
 * steps below it are applied, steps from it on can be redone. The push methods differ mainly in
 * how they come by a record and meet in appendStep, which cuts the redo tail, stores the record
 * and trims. Undo and Redo write a step into the caller's buffer and move the cursor; StepBack or
 * StepForward followed by MoveBack or MoveForward splits that into two calls. heldBytes is the
 * running sum of the steps' memory and must change with each insertion and removal.
 */
#include "MaskUndoRedoManager.h"

#include <limits>
#include <utility>

MaskUndoRedoManager::MaskUndoRedoManager(int maxStepsValue, quint64 byteBudgetValue)
    : maxSteps(maxStepsValue), byteBudget(byteBudgetValue)
{}

MaskUndoRedoManager::~MaskUndoRedoManager() = default;

bool MaskUndoRedoManager::PushUndo(const unsigned char* before, const unsigned char* after, int* const dims)
{
    int count = 0;
    if (!before || !after || !gridCount(dims, count))
        return false;
    DeltaMaskRecord record;
    if (!record.RecordDifferences(before, after, count))
        return false;
    appendStep(std::move(record), dims);
    return true;
}

bool MaskUndoRedoManager::PushOverwrites(const std::int32_t* indices, const std::uint8_t* oldValues,
                                         std::size_t entries, const unsigned char* after, int* const dims)
{
    int count = 0;
    if (!after || !gridCount(dims, count))
        return false;
    DeltaMaskRecord record;
    if (!record.RecordOverwrites(indices, oldValues, entries, after, count))
        return false;
    appendStep(std::move(record), dims);
    return true;
}

bool MaskUndoRedoManager::PushMapping(unsigned char* mask, const unsigned char map[256], int* const dims)
{
    int count = 0;
    if (!mask || !map || !gridCount(dims, count))
        return false;
    DeltaMaskRecord record;
    if (!record.RecordMapping(mask, count, map))
        return false;
    // The record has to be built from the untouched mask first, and applied before appendStep
    // moves it away.
    record.ApplyChanges(mask);
    appendStep(std::move(record), dims);
    return true;
}

bool MaskUndoRedoManager::PushRecord(DeltaMaskRecord&& record, int* const dims)
{
    int count = 0;
    if (!gridCount(dims, count))
        return false;
    appendStep(std::move(record), dims);
    return true;
}

bool MaskUndoRedoManager::gridCount(const int* dims, int& count)
{
    if (!dims || dims[0] < 1 || dims[1] < 1 || dims[2] < 1)
        return false;
    // Widened to 64 bits before multiplying: 2048 x 2048 x 1024 is 2^32 voxels, which would wrap
    // in int but is refused here.
    const qint64 voxels = qint64(dims[0]) * dims[1] * dims[2];
    if (voxels > std::numeric_limits<int>::max())
        return false;
    count = int(voxels);
    return true;
}

void MaskUndoRedoManager::appendStep(DeltaMaskRecord&& record, const int* dims)
{
    // An edit that changed nothing leaves history and redo tail as they are, and the push still
    // reports success.
    if (record.IsEmpty())
        return;
    // Shrinking comes before GetMemoryUsage is read below, so that the bytes added are those of
    // the record as it is stored.
    record.ShrinkToFit();
    record.gridDims[0] = dims[0];
    record.gridDims[1] = dims[1];
    record.gridDims[2] = dims[2];

    // With 5 steps and currentIndex 3, the two undone steps go; the new one becomes the fourth and
    // currentIndex 4.
    while (int(steps.size()) > currentIndex) {
        heldBytes -= steps.back().GetMemoryUsage();
        steps.pop_back();
    }
    heldBytes += record.GetMemoryUsage();
    steps.push_back(std::move(record));
    ++currentIndex;
    TrimStack();
}

bool MaskUndoRedoManager::sameGrid(const DeltaMaskRecord& step, const int* dims)
{
    return step.gridDims[0] == dims[0] && step.gridDims[1] == dims[1] && step.gridDims[2] == dims[2];
}

bool MaskUndoRedoManager::Undo(unsigned char* buffer, int* const dims)
{
    if (!buffer || !dims || currentIndex <= 0)
        return false;
    const DeltaMaskRecord& step = steps[std::size_t(currentIndex - 1)];
    // Checked before the cursor moves, so a refused call leaves both buffer and position
    // unchanged.
    if (!sameGrid(step, dims))
        return false;
    --currentIndex;
    return step.RevertChanges(buffer);
}

bool MaskUndoRedoManager::Redo(unsigned char* buffer, int* const dims)
{
    if (!buffer || !dims || currentIndex >= int(steps.size()))
        return false;
    // The step at the cursor is the first undone one; Undo takes the one just below it.
    const DeltaMaskRecord& step = steps[std::size_t(currentIndex)];
    if (!sameGrid(step, dims))
        return false;
    ++currentIndex;
    return step.ApplyChanges(buffer);
}

const DeltaMaskRecord* MaskUndoRedoManager::StepBack() const
{
    return currentIndex > 0 ? &steps[std::size_t(currentIndex - 1)] : nullptr;
}

const DeltaMaskRecord* MaskUndoRedoManager::StepForward() const
{
    return currentIndex < int(steps.size()) ? &steps[std::size_t(currentIndex)] : nullptr;
}

bool MaskUndoRedoManager::MoveBack()
{
    if (currentIndex <= 0)
        return false;
    --currentIndex;
    return true;
}

bool MaskUndoRedoManager::MoveForward()
{
    if (currentIndex >= int(steps.size()))
        return false;
    ++currentIndex;
    return true;
}

void MaskUndoRedoManager::Clear()
{
    steps.clear();
    currentIndex = 0;
    heldBytes = 0;
}

MaskUndoRedoManager::StackStats MaskUndoRedoManager::GetStackStats() const
{
    StackStats stats;
    stats.stepCount = int(steps.size());
    stats.currentIndex = currentIndex;
    stats.memoryBytes = heldBytes;
    return stats;
}

void MaskUndoRedoManager::SetByteBudget(quint64 bytes)
{
    byteBudget = bytes;
    TrimStack();
}

// Needs a non-empty deque. The cursor moves down with the removed front so that it still separates
// the same applied and undone steps.
void MaskUndoRedoManager::dropOldest()
{
    heldBytes -= steps.front().GetMemoryUsage();
    steps.pop_front();
    if (currentIndex > 0)
        --currentIndex;
}

void MaskUndoRedoManager::TrimStack()
{
    while (!steps.empty() && int(steps.size()) > maxSteps)
        dropOldest();
    // The cursor is tested anew on each pass. With 4 steps, currentIndex 1 and a budget that fits
    // one step, the first pass drops the oldest and brings the cursor to 0; the next two take redo
    // steps from the back.
    while (steps.size() > 1 && heldBytes > byteBudget) {
        if (currentIndex == 0) {
            // Nothing applied: every step is a redo step, each building on the one before, so
            // only the newest can go without breaking the chain.
            heldBytes -= steps.back().GetMemoryUsage();
            steps.pop_back();
        } else {
            dropOldest();
        }
    }
}
