// MaskUndoRedoManager: bounded undo/redo history of edits of an 8-bit mask volume.
//
// Works on a raw buffer of unsigned 8-bit voxels and the three dimensions of its grid; knows
// nothing of images or views. Each step is a DeltaMaskRecord (only the changed voxels, as
// per-voxel entries or runs, whichever is smaller) stamped with the grid it was recorded on.
//
// Bounds: at most maxSteps steps (the oldest is dropped first) and at most a byte budget of
// change data (default 256 MiB; the oldest steps are dropped until the history fits, but the
// newest step is always kept, even when it alone exceeds the budget).
//
// Grids: a step is written back only into a buffer of the grid it was recorded on; Undo and
// Redo with other dimensions return false and change nothing. Grids of more than 2^31 - 1
// voxels are refused (the stored indices are 32-bit).
//
// Users: the 3D view's clip mask (20 steps) and the segmentation plug-in (one history of 20
// steps per mask). Not thread-safe; the callers stay on the GUI thread. Buffers and dimension
// arrays stay the caller's and are only used during a call.
#pragma once

#include "DeltaMaskRecord.h"

#include "foundation/ZerovaCoreExport.h"

#include <QtGlobal>

#include <deque>

class ZEROVACORE_EXPORT MaskUndoRedoManager
{
public:
    struct StackStats
    {
        int stepCount = 0;
        int currentIndex = 0;
        // Bytes of change data held by all steps (DeltaMaskRecord::GetMemoryUsage summed).
        quint64 memoryBytes = 0;
    };

    static constexpr quint64 kDefaultByteBudget = quint64(256) << 20;

    explicit MaskUndoRedoManager(int maxSteps, quint64 byteBudget = kDefaultByteBudget);
    ~MaskUndoRedoManager();

    // Records the voxels where `after` differs from `before` as one step at the current
    // position: the redo tail is dropped, then the oldest steps beyond the depth or the byte
    // budget. False for null arguments or a grid that is empty or too large; true without a
    // new step when the buffers are equal (the redo tail then stays).
    bool PushUndo(const unsigned char* before, const unsigned char* after, int* const dims);
    // Records an edit given by what it overwrote (DeltaMaskRecord::RecordOverwrites), `after`
    // being the mask as it is now: work in proportion to the entries. Same rules and results as
    // PushUndo with the buffers before and after the edit.
    bool PushOverwrites(const std::int32_t* indices, const std::uint8_t* oldValues, std::size_t entries,
                        const unsigned char* after, int* const dims);
    // Records an edit given as a mapping of voxel values (DeltaMaskRecord::RecordMapping) and
    // applies it to `mask`: one pass, no copy of the mask. Same rules and results as PushUndo
    // with the buffers before and after the edit.
    bool PushMapping(unsigned char* mask, const unsigned char map[256], int* const dims);
    // Records a step already made (for example by RecordDifferences on another thread, where a
    // whole mask's comparison keeps no window waiting). Same rules and results as PushUndo with
    // the buffers the record was made from; false for a grid that is empty or too large.
    bool PushRecord(DeltaMaskRecord&& record, int* const dims);
    // Steps back one edit by writing its old values; false at the start, for null arguments or
    // when `dims` differ from the step's grid (nothing changes then).
    bool Undo(unsigned char* buffer, int* const dims);
    // Steps forward one edit by writing its new values; false at the newest step, for null
    // arguments or another grid (nothing changes then).
    bool Redo(unsigned char* buffer, int* const dims);
    // The step Undo would write back, and the step Redo would write; null when there is none.
    const DeltaMaskRecord* StepBack() const;
    const DeltaMaskRecord* StepForward() const;
    // Moves one step back (forward) without writing any buffer, for a caller that wrote the
    // step itself (StepBack()->RevertChanges, StepForward()->ApplyChanges), on another thread
    // say; false at the start (at the newest step).
    bool MoveBack();
    bool MoveForward();
    // Drops every step; depth and budget stay.
    void Clear();
    StackStats GetStackStats() const;

    int GetMaxSteps() const { return maxSteps; }
    quint64 GetByteBudget() const { return byteBudget; }
    // A smaller budget takes effect at once (oldest steps dropped, the newest kept).
    void SetByteBudget(quint64 bytes);

private:
    // Drops the oldest step while more than maxSteps are held or the budget is exceeded
    // (keeping at least the newest step for the budget).
    void TrimStack();
    void dropOldest();
    static bool gridCount(const int* dims, int& count);
    void appendStep(DeltaMaskRecord&& record, const int* dims);
    static bool sameGrid(const DeltaMaskRecord& step, const int* dims);

    std::deque<DeltaMaskRecord> steps;
    int currentIndex = 0;
    int maxSteps = 0;
    quint64 byteBudget = kDefaultByteBudget;
    quint64 heldBytes = 0;
};
