// The mask edit history: steps, depth, redo tail, byte-exact undo and redo against a stack of
// full copies, compact steps and the byte budget, refusal of other grids, and 20 inversions of
// a full-size mask within bounded memory.
#include "view3d/MaskUndoRedoManager.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using Mask = std::vector<unsigned char>;

// A small grid and a mask with every voxel set.
struct Grid {
    Grid() = default;
    Grid(int x, int y, int z) : dims{x, y, z} {}
    // The default of 7 × 5 × 3 gives 105 voxels; the three sizes differ, so that swapped
    // dimensions make another grid.
    int dims[3] = {7, 5, 3};
    int count() const { return dims[0] * dims[1] * dims[2]; }
};

// Sets the voxels from `from` up to but not including `to`, and leaves the given mask as it is.
// The range is not checked against the size of the mask.
Mask changedCopy(const Mask& mask, int from, int to, unsigned char value)
{
    Mask out = mask;
    for (int i = from; i < to; ++i)
        out[std::size_t(i)] = value;
    return out;
}

// Reads the resident size from the process status: the number after "VmRSS:" is in units of 1024
// bytes. Where the file or the line is missing the result is -1, and two such readings differ by
// 0.
qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

} // namespace

TEST(DeltaMaskRecord, RecordsChangedVoxelsAndChoosesTheSmallerForm)
{
    const Mask before = {0, 1, 1, 0, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 0};
    Mask after = before;
    after[1] = 0;
    after[3] = 7;
    DeltaMaskRecord scattered;
    ASSERT_TRUE(scattered.RecordDifferences(before.data(), after.data(), int(before.size())));
    EXPECT_EQ(scattered.indices, (std::vector<std::int32_t>{1, 3}));
    EXPECT_EQ(scattered.oldValues, (std::vector<std::uint8_t>{1, 0}));
    EXPECT_EQ(scattered.newValues, (std::vector<std::uint8_t>{0, 7}));
    // A single voxel costs 6 bytes: 4 for the index and one each for the old and the new value.
    // Two of them take 12, while two runs of 10 bytes (start, length, old, new) would take 20, so
    // the index form is kept.
    EXPECT_EQ(scattered.GetMemoryUsage(), 12u);

    // Seventeen voxels 5 -> 9 in one stretch: one run of 10 bytes instead of 102.
    Mask run = before;
    for (int i = 4; i < 21; ++i)
        run[std::size_t(i)] = 9;
    DeltaMaskRecord compact;
    ASSERT_TRUE(compact.RecordDifferences(before.data(), run.data(), int(before.size())));
    EXPECT_TRUE(compact.indices.empty());
    EXPECT_EQ(compact.runStarts, (std::vector<std::int32_t>{4}));
    EXPECT_EQ(compact.runLengths, (std::vector<std::int32_t>{17}));
    EXPECT_EQ(compact.GetMemoryUsage(), 10u);
    EXPECT_EQ(compact.GetChangedVoxelCount(), 17);

    Mask buffer = before;
    // Applying writes the new values and reverting the old ones. The same buffer goes there and
    // back, so the second check relies on the first.
    EXPECT_TRUE(compact.ApplyChanges(buffer.data()));
    EXPECT_EQ(buffer, run);
    EXPECT_TRUE(compact.RevertChanges(buffer.data()));
    EXPECT_EQ(buffer, before);

    EXPECT_FALSE(compact.RecordDifferences(nullptr, run.data(), 3));
    EXPECT_FALSE(compact.RecordDifferences(before.data(), run.data(), 0));
    EXPECT_FALSE(compact.ApplyChanges(nullptr));
    DeltaMaskRecord same;
    // Equal buffers are not an error: the record is empty, applying it does nothing, and both
    // calls still return true, unlike the refused calls above.
    EXPECT_TRUE(same.RecordDifferences(before.data(), before.data(), int(before.size())));
    EXPECT_TRUE(same.IsEmpty());
    EXPECT_TRUE(same.ApplyChanges(buffer.data()));
}

// An edit known only by what it overwrote (a brush stroke's writes, voxels written more than once,
// some ending at their old value) gives the very record the whole buffers give.
TEST(DeltaMaskRecord, OverwritesGiveTheRecordOfTheWholeBuffers)
{
    // The fixed seed makes every run use the same edits, so a failing trial can be repeated.
    std::mt19937 random(7);
    for (int trial = 0; trial < 40; ++trial) {
        const int count = 2000;
        Mask before(count);
        for (auto& v : before)
            v = std::uint8_t(random() % 4 == 0 ? random() % 3 : 0);
        Mask mask = before;
        std::vector<std::int32_t> indices;
        std::vector<std::uint8_t> oldValues;
        // Scattered writes or long stretches (run form), of 0, 1 or 5.
        const int writes = trial % 2 ? 30 : 1500;
        for (int w = 0; w < writes; ++w) {
            const int start = int(random() % count);
            const int length = trial % 2 ? int(random() % 200) : 1;
            const std::uint8_t value = std::uint8_t(std::array<int, 3>{0, 1, 5}[random() % 3]);
            for (int i = start; i < std::min(count, start + length); ++i) {
                // Writes that change nothing are not logged, but a voxel may still be logged
                // several times. After 0 to 1 to 5 the log holds old values 0 and 1; the record
                // has to take the first of them and the final 5 from the mask. After 0 to 1 to 0
                // the voxel must not appear at all.
                if (mask[std::size_t(i)] == value)
                    continue;
                indices.push_back(i);
                // Has to be read before the next line overwrites it.
                oldValues.push_back(mask[std::size_t(i)]);
                mask[std::size_t(i)] = value;
            }
        }
        DeltaMaskRecord whole, overwrites;
        ASSERT_TRUE(whole.RecordDifferences(before.data(), mask.data(), count));
        ASSERT_TRUE(overwrites.RecordOverwrites(indices.data(), oldValues.data(), indices.size(), mask.data(), count));
        // Comparing the index lists as well as the run lists shows that both ways also choose the
        // same form, not just the same changes.
        EXPECT_EQ(overwrites.indices, whole.indices);
        EXPECT_EQ(overwrites.oldValues, whole.oldValues);
        EXPECT_EQ(overwrites.newValues, whole.newValues);
        EXPECT_EQ(overwrites.runStarts, whole.runStarts);
        EXPECT_EQ(overwrites.runLengths, whole.runLengths);
        EXPECT_EQ(overwrites.runOldValues, whole.runOldValues);
        EXPECT_EQ(overwrites.runNewValues, whole.runNewValues);
        Mask buffer = mask;
        ASSERT_TRUE(overwrites.RevertChanges(buffer.data()));
        EXPECT_EQ(buffer, before);
    }
    DeltaMaskRecord refused;
    const Mask mask(10, 0);
    // Index 10 is one past the end of a mask of 10 voxels. Such an index has to be refused, as
    // reading its new value would leave the mask.
    const std::int32_t outside[] = {10};
    const std::uint8_t old[] = {1};
    EXPECT_FALSE(refused.RecordOverwrites(outside, old, 1, mask.data(), 10));
    EXPECT_FALSE(refused.RecordOverwrites(nullptr, old, 1, mask.data(), 10));
    // With a count of 0 the null lists are never needed, so this is a valid empty edit, while the
    // null list with a count of 1 above is refused.
    EXPECT_TRUE(refused.RecordOverwrites(nullptr, nullptr, 0, mask.data(), 10));
    EXPECT_TRUE(refused.IsEmpty());
}

TEST(MaskUndoRedoManager, StepsDepthRedoTailAndClear)
{
    Grid g;
    MaskUndoRedoManager history(20);
    Mask mask(std::size_t(g.count()), 1);

    // Equal buffers: true, no step, the redo tail stays.
    Mask edited = changedCopy(mask, 0, 4, 0);
    ASSERT_TRUE(history.PushUndo(mask.data(), edited.data(), g.dims));
    mask = edited;
    // Undone first, so that there is a step to redo when the equal buffers are pushed. A current
    // index of 0 with one step means that nothing is applied and one redo is possible.
    ASSERT_TRUE(history.Undo(mask.data(), g.dims));
    EXPECT_TRUE(history.PushUndo(mask.data(), mask.data(), g.dims));
    EXPECT_EQ(history.GetStackStats().stepCount, 1);
    EXPECT_EQ(history.GetStackStats().currentIndex, 0);
    EXPECT_TRUE(history.Redo(mask.data(), g.dims));
    EXPECT_EQ(mask, edited);
    EXPECT_FALSE(history.Redo(mask.data(), g.dims));

    // 21 pushes keep 20 steps.
    history.Clear();
    // Each step flips one other voxel, so no push is empty and each record takes 6 bytes. The 21st
    // push drops the first step, which can then no longer be undone.
    for (int step = 0; step < 21; ++step) {
        Mask next = changedCopy(mask, step, step + 1, mask[std::size_t(step)] ? 0 : 1);
        ASSERT_TRUE(history.PushUndo(mask.data(), next.data(), g.dims));
        mask = next;
    }
    MaskUndoRedoManager::StackStats stats = history.GetStackStats();
    EXPECT_EQ(stats.stepCount, 20);
    EXPECT_EQ(stats.currentIndex, 20);
    EXPECT_EQ(stats.memoryBytes, 20u * 6u); // one voxel each
    int undone = 0;
    while (history.Undo(mask.data(), g.dims))
        ++undone;
    EXPECT_EQ(undone, 20);

    // After two redos and a push the undone steps are gone.
    ASSERT_TRUE(history.Redo(mask.data(), g.dims));
    ASSERT_TRUE(history.Redo(mask.data(), g.dims));
    // At this point 2 of 20 steps are applied. The push drops the 18 undone ones and adds its own,
    // which leaves 3. The value 9 occurs nowhere in the mask, so the edit is sure to be a step.
    Mask next = changedCopy(mask, 30, 33, 9);
    ASSERT_TRUE(history.PushUndo(mask.data(), next.data(), g.dims));
    stats = history.GetStackStats();
    EXPECT_EQ(stats.stepCount, 3);
    EXPECT_EQ(stats.currentIndex, 3);
    EXPECT_FALSE(history.Redo(next.data(), g.dims));

    history.Clear();
    stats = history.GetStackStats();
    EXPECT_EQ(stats.stepCount, 0);
    EXPECT_EQ(stats.currentIndex, 0);
    EXPECT_EQ(stats.memoryBytes, 0u);
    EXPECT_EQ(history.GetMaxSteps(), 20);
    EXPECT_FALSE(history.Undo(mask.data(), g.dims));
}

TEST(MaskUndoRedoManager, RefusesBadArgumentsAndOtherGrids)
{
    Grid g;
    MaskUndoRedoManager history(20);
    Mask mask(std::size_t(g.count()), 1);
    Mask edited = changedCopy(mask, 2, 6, 0);
    int empty[3] = {7, 0, 3};
    // The product -7 × -5 × 3 is 105, the true voxel count, so each size has to be checked and not
    // only the product.
    int negative[3] = {-7, -5, 3};
    // 2048 × 2048 × 1024 is 2 to the power of 32, which is 0 when cut to 32 bits. The buffers hold
    // only 105 bytes, so the refusal has to come before any voxel is read.
    int huge[3] = {2048, 2048, 1024};
    EXPECT_FALSE(history.PushUndo(nullptr, edited.data(), g.dims));
    EXPECT_FALSE(history.PushUndo(mask.data(), edited.data(), nullptr));
    EXPECT_FALSE(history.PushUndo(mask.data(), edited.data(), empty));
    EXPECT_FALSE(history.PushUndo(mask.data(), edited.data(), negative));
    EXPECT_FALSE(history.PushUndo(mask.data(), edited.data(), huge));
    EXPECT_EQ(history.GetStackStats().stepCount, 0);

    ASSERT_TRUE(history.PushUndo(mask.data(), edited.data(), g.dims));
    mask = edited;
    int other[3] = {5, 7, 3}; // same voxel count, another grid
    const Mask untouched = mask;
    // A refused undo may change neither the mask nor the position, so that the same step can still
    // be undone with the right grid below.
    EXPECT_FALSE(history.Undo(mask.data(), other));
    EXPECT_EQ(mask, untouched);
    EXPECT_EQ(history.GetStackStats().currentIndex, 1);
    EXPECT_FALSE(history.Undo(nullptr, g.dims));
    ASSERT_TRUE(history.Undo(mask.data(), g.dims));
    EXPECT_FALSE(history.Redo(mask.data(), other));
    EXPECT_EQ(history.GetStackStats().currentIndex, 0);
}

TEST(MaskUndoRedoManager, RandomEditsMatchAStackOfFullCopies)
{
    Grid g(40, 30, 20);
    std::mt19937 rng(7);
    MaskUndoRedoManager history(8);
    Mask mask(std::size_t(g.count()), 0);
    std::vector<Mask> states = {mask}; // states[k]: the mask after k applied steps
    int position = 0;
    for (int round = 0; round < 300; ++round) {
        // Half of the rounds push an edit, a quarter undo and a quarter redo. The list of states
        // with its position is the plain model that the history has to agree with after each
        // round.
        const int action = int(rng() % 4);
        if (action < 2) {
            Mask next = mask;
            const int from = int(rng() % std::uint32_t(g.count()));
            const int length = int(rng() % 2000);
            const bool scatter = rng() % 2;
            // Steps of 7 give scattered voxels and steps of 1 give stretches, so both storage
            // forms come up. The end is clipped to the grid, and a length of 0 gives an edit
            // without changes.
            for (int i = from; i < std::min(g.count(), from + length); i += scatter ? 7 : 1)
                next[std::size_t(i)] = static_cast<unsigned char>(rng() % 3);
            ASSERT_TRUE(history.PushUndo(mask.data(), next.data(), g.dims));
            if (next != mask) {
                // Cuts off the undone states as the history drops its redo tail. With 5 states and
                // position 2, 3 states remain, the new one becomes the fourth and the position is
                // 3.
                states.resize(std::size_t(position) + 1);
                states.push_back(next);
                ++position;
                if (states.size() > 9) { // depth 8: the oldest state can no longer be reached
                    // Removing the first state moves all others down by one, so the position has
                    // to follow.
                    states.erase(states.begin());
                    --position;
                }
            }
            mask = next;
        } else if (action == 2) {
            const bool ok = history.Undo(mask.data(), g.dims);
            EXPECT_EQ(ok, position > 0);
            if (ok)
                --position;
        } else {
            const bool ok = history.Redo(mask.data(), g.dims);
            EXPECT_EQ(ok, position + 1 < int(states.size()));
            if (ok)
                ++position;
        }
        // Stops at the first difference, because the later rounds build on this mask and would
        // only repeat the failure.
        ASSERT_EQ(mask, states[std::size_t(position)]) << "round " << round;
        ASSERT_EQ(history.GetStackStats().currentIndex, position);
    }
}

// A mapping edit (inversion, fill) gives the same mask, step and undo as the same edit pushed
// with the buffers before and after it.
TEST(MaskUndoRedoManager, MappingEditsMatchBufferEdits)
{
    Grid g(33, 17, 9);
    std::mt19937 rng(3);
    Mask start(std::size_t(g.count()));
    for (std::size_t i = 0; i < start.size(); ++i)
        start[i] = (i / 40) % 3 == 0 ? 0 : ((rng() % 50) == 0 ? 2 : 1); // stretches, and a few 2s
    unsigned char invert[256];
    unsigned char fill[256];
    for (int v = 0; v < 256; ++v) {
        // Swaps 0 and 1 and keeps all other values, so applying it twice gives the mask back. The
        // fill sends every value to 1 and cannot be reversed, so its undo depends on the stored
        // old values.
        invert[v] = static_cast<unsigned char>(v == 0 ? 1 : (v == 1 ? 0 : v));
        fill[v] = 1;
    }
    for (const unsigned char* map : {invert, fill}) {
        Mask viaMapping = start;
        MaskUndoRedoManager mapped(20);
        // PushMapping changes the buffer itself, whereas PushUndo gets buffers in which the edit
        // is already made.
        ASSERT_TRUE(mapped.PushMapping(viaMapping.data(), map, g.dims));

        Mask expected = start;
        for (unsigned char& v : expected)
            v = map[v];
        MaskUndoRedoManager buffered(20);
        ASSERT_TRUE(buffered.PushUndo(start.data(), expected.data(), g.dims));

        EXPECT_EQ(viaMapping, expected);
        EXPECT_EQ(mapped.GetStackStats().memoryBytes, buffered.GetStackStats().memoryBytes);
        ASSERT_TRUE(mapped.Undo(viaMapping.data(), g.dims));
        EXPECT_EQ(viaMapping, start);
        ASSERT_TRUE(mapped.Redo(viaMapping.data(), g.dims));
        EXPECT_EQ(viaMapping, expected);
    }
    Mask ones(std::size_t(g.count()), 1);
    MaskUndoRedoManager unchanged(20);
    // The fill leaves a mask of ones as it is: the call succeeds but adds no step, as with equal
    // buffers in PushUndo.
    EXPECT_TRUE(unchanged.PushMapping(ones.data(), fill, g.dims));
    EXPECT_EQ(unchanged.GetStackStats().stepCount, 0);
    EXPECT_FALSE(unchanged.PushMapping(nullptr, fill, g.dims));
}

TEST(MaskUndoRedoManager, ByteBudgetDropsOldestButKeepsNewest)
{
    Grid g(100, 10, 10); // 10,000 voxels
    MaskUndoRedoManager history(20, 5000);
    EXPECT_EQ(MaskUndoRedoManager(20).GetByteBudget(), quint64(256) << 20);
    Mask mask(std::size_t(g.count()), 0);
    for (int step = 0; step < 5; ++step) {
        // 300 scattered voxels: 1800 bytes per step.
        Mask next = mask;
        // The voxels are 10 apart, so runs of one voxel would cost 10 bytes each and the index
        // form at 6 is chosen. Three steps would take 5400 bytes, more than the 5000 allowed, so
        // only the two newest stay, with 3600.
        for (int i = step; i < 3000; i += 10)
            next[std::size_t(i)] = 1;
        ASSERT_TRUE(history.PushUndo(mask.data(), next.data(), g.dims));
        mask = next;
        EXPECT_LE(history.GetStackStats().memoryBytes, 5000u);
    }
    EXPECT_EQ(history.GetStackStats().stepCount, 2);
    EXPECT_EQ(history.GetStackStats().currentIndex, 2);

    // A step larger than the whole budget is still kept, alone.
    Mask scattered = mask;
    // Changes all 5000 odd voxels, since the mask holds only 0 and 1 so far. At 6 bytes each that
    // is 30,000 bytes, six times the budget, and both earlier steps have to go.
    for (int i = 1; i < g.count(); i += 2)
        scattered[std::size_t(i)] = 7;
    ASSERT_TRUE(history.PushUndo(mask.data(), scattered.data(), g.dims));
    EXPECT_EQ(history.GetStackStats().stepCount, 1);
    ASSERT_TRUE(history.Undo(scattered.data(), g.dims));
    EXPECT_EQ(scattered, mask);
}

// 20 inversions of a 512×512×300 mask with a cut-out box: stored as runs, every one undoable,
// within 64 MiB of history and of resident memory growth.
TEST(MaskUndoRedoManager, TwentyInversionsOfAFullSizeMaskStayWithinBounds)
{
    int dims[3] = {512, 512, 300};
    // 78,643,200 voxels, or 75 MiB per mask: 20 full copies would take 1500 MiB, and the index
    // form 450 MiB for a single step.
    const std::size_t count = std::size_t(dims[0]) * dims[1] * dims[2];
    Mask mask(count, 1);
    // Cuts a box of 300 × 200 × 100 voxels. Its 20,000 rows split the mask into about 40,000 runs,
    // so a step takes about 400,000 bytes and 20 steps about 8 million.
    for (int z = 100; z < 200; ++z)
        for (int y = 150; y < 350; ++y)
            std::fill_n(mask.begin() + std::ptrdiff_t((std::size_t(z) * 512 + y) * 512 + 100), 300, 0);
    const Mask original = mask;
    Mask before(count);
    MaskUndoRedoManager history(20);
    // Measured after the three masks are allocated and filled, so they do not count as growth. The
    // assignment to `before` in the loop reuses its memory, as the sizes are equal.
    const qint64 residentAtStart = residentBytes();
    for (int step = 0; step < 20; ++step) {
        before = mask;
        for (unsigned char& v : mask)
            v = v == 0 ? 1 : (v == 1 ? 0 : v);
        ASSERT_TRUE(history.PushUndo(before.data(), mask.data(), dims));
    }
    const MaskUndoRedoManager::StackStats stats = history.GetStackStats();
    EXPECT_EQ(stats.stepCount, 20);
    EXPECT_LT(stats.memoryBytes, quint64(64) << 20);
    const qint64 grown = residentBytes() - residentAtStart;
    EXPECT_LT(grown, qint64(64) << 20);

    EXPECT_EQ(mask, original); // an even number of inversions
    // One undo leaves an odd number of inversions, so the mask must differ from the original; only
    // after all 20 is it back, byte for byte.
    ASSERT_TRUE(history.Undo(mask.data(), dims));
    EXPECT_NE(mask, original);
    int undone = 1;
    while (history.Undo(mask.data(), dims))
        ++undone;
    EXPECT_EQ(undone, 20);
    EXPECT_EQ(mask, original);
}
