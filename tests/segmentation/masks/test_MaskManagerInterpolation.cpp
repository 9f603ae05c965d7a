// Debounced background interpolation of the editable mask: timing, follow-up runs, acceptance
// and undo, results that never reach another mask, and destruction while a run is busy.
#include "MaskTestSupport.h"

#include "InterpWorker.h"
#include "MaskManager.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "data/DBVolume.h"
#include "data/MaskImage.h"
#include "view3d/DeltaMaskRecord.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using namespace masktest;

namespace {

// A mask with a square on slices 2 and 6 (axis 2): one gap to fill.
Image keyedMask(int nx = 24, int ny = 20, int nz = 10)
{
    Image mask = makeMask(nx, ny, nz);
    for (int z : {2, 6})
        for (int y = 5; y < 12; ++y)
            for (int x = 6; x < 14; ++x)
                at(mask, x, y, z) = 1;
    return mask;
}

// Holds the worker's thread until release(): a run queued meanwhile stays busy.
struct WorkerGate
{
    explicit WorkerGate(MaskManager& m)
    {
        QMetaObject::invokeMethod(
            m.interpolationWorker(), [this] { gate.acquire(); }, Qt::QueuedConnection);
    }
    ~WorkerGate() { release(); }
    void release()
    {
        if (!released)
            gate.release();
        released = true;
    }
    QSemaphore gate;
    bool released = false;
};

bool waitBusy(MaskManager& m)
{
    return QTest::qWaitFor([&] { return m.isInterpolationBusy(); }, 3000);
}

// Makes a new mask with a gap between its key slices the editable one.
void editKeyedMask(MaskManager& m)
{
    m.setEditMask(m.addMaskFromImage("m", keyedMask(), QColor()));
}

TEST(MaskManagerInterpolation, fiveEditsInABurstGiveOneRun)
{
    MaskManager manager;
    editKeyedMask(manager);
    QSignalSpy updated(&manager, &MaskManager::interpolationUpdated);
    QSignalSpy available(&manager, &MaskManager::interpolationAvailableChanged);
    QElapsedTimer burst;
    burst.start();
    for (int i = 0; i < 5; ++i) {
        emit manager.maskDataModified(0);
        QTest::qWait(40);
    }
    if (burst.elapsed() > 250)
        GTEST_SKIP() << "the machine stalled the burst past the debounce delay";
    EXPECT_TRUE(updated.wait(3000));
    QTest::qWait(500);
    EXPECT_EQ(updated.count(), 1);
    ASSERT_EQ(available.count(), 1);
    EXPECT_TRUE(available.first().first().toBool());
    vtkImageData* result = manager.interpolationResult();
    ASSERT_TRUE(result);
    EXPECT_EQ(at(result, 9, 8, 4), 1);
    EXPECT_EQ(at(result, 9, 8, 2), 0) << "key slices stay 0 in the proposal";
}

TEST(MaskManagerInterpolation, editsWhileBusyGiveExactlyOneFollowUpRun)
{
    MaskManager manager;
    editKeyedMask(manager);
    QSignalSpy updated(&manager, &MaskManager::interpolationUpdated);
    WorkerGate gate(manager);
    ASSERT_TRUE(waitBusy(manager));
    for (int i = 0; i < 3; ++i) {
        emit manager.maskDataModified(0);
        QTest::qWait(120);
    }
    QTest::qWait(400); // the debounce expires while the run is held back
    EXPECT_EQ(updated.count(), 0);
    gate.release();
    EXPECT_TRUE(QTest::qWaitFor([&] { return updated.count() == 2; }, 5000));
    QTest::qWait(700);
    EXPECT_EQ(updated.count(), 2);
    EXPECT_FALSE(manager.isInterpolationBusy());
}

TEST(MaskManagerInterpolation, switchingOffWhileBusyStillStoresTheRunsResult)
{
    MaskManager manager;
    editKeyedMask(manager);
    QSignalSpy available(&manager, &MaskManager::interpolationAvailableChanged);
    WorkerGate gate(manager);
    ASSERT_TRUE(waitBusy(manager));
    manager.setInterpolationEnabled(false);
    gate.release();
    ASSERT_TRUE(available.wait(3000));
    EXPECT_TRUE(available.last().first().toBool());
    EXPECT_TRUE(manager.interpolationResult());
}

TEST(MaskManagerInterpolation, acceptingIsOneUndoStepThatRestoresEveryByte)
{
    MaskManager manager;
    Image mask = keyedMask();
    at(mask, 0, 0, 2) = 255; // a byte the acceptance must not change
    manager.setEditMask(manager.addMaskFromImage("m", mask, QColor()));
    QSignalSpy updated(&manager, &MaskManager::interpolationUpdated);
    ASSERT_TRUE(updated.wait(3000));
    vtkImageData* image = manager.editMaskData();
    const std::vector<std::uint8_t> before = bytes(image);

    manager.acceptInterpolationSlice(2, 3);
    EXPECT_EQ(at(image, 9, 8, 3), 1);
    EXPECT_EQ(at(image, 9, 8, 4), 0);
    EXPECT_TRUE(manager.interpolationResult()) << "a slice acceptance keeps the proposal";
    // The acceptance reads the proposal only on the slices its run wrote (those between the key
    // slices 2 and 6): a byte set on slice 8 of the held result is not read.
    at(manager.interpolationResult(), 1, 1, 8) = 1;
    manager.acceptInterpolation();
    EXPECT_EQ(at(image, 1, 1, 8), 0);
    EXPECT_EQ(at(image, 9, 8, 4), 1);
    EXPECT_EQ(at(image, 0, 0, 2), 255);
    EXPECT_FALSE(manager.interpolationResult());
    EXPECT_TRUE(manager.undo());
    EXPECT_TRUE(manager.undo());
    EXPECT_EQ(bytes(image), before);
}

// Across slices of constant x or y the same: the acceptance visits the slices the run wrote
// alone (a byte set elsewhere in the held result is not read), as one step that undoes exactly.
TEST(MaskManagerInterpolation, acceptingOnSlicesOfConstantXOrYReadsThoseSlicesAlone)
{
    for (const int axis : {0, 1}) {
        SCOPED_TRACE(axis == 0 ? "slices of constant x" : "slices of constant y");
        MaskManager manager;
        Image mask = makeMask(16, 16, 12);
        // A square on slices 2 and 6 of the axis, over the other two axes' 5..10.
        const auto voxel = [axis](int slice, int u, int v) {
            return axis == 0 ? std::array<int, 3>{slice, u, v} : std::array<int, 3>{u, slice, v};
        };
        for (int slice : {2, 6})
            for (int u = 5; u <= 10; ++u)
                for (int v = 5; v <= 10; ++v) {
                    const auto p = voxel(slice, u, v);
                    at(mask, p[0], p[1], p[2]) = 1;
                }
        manager.setEditMask(manager.addMaskFromImage("m", mask, QColor()));
        manager.setInterpolationAxis(axis);
        ASSERT_TRUE(QTest::qWaitFor([&] { return manager.interpolationResult() != nullptr; }, 5000));
        vtkImageData* image = manager.editMaskData();
        const std::vector<std::uint8_t> before = bytes(image);
        const auto stray = voxel(9, 7, 7), filled = voxel(4, 7, 7);
        at(manager.interpolationResult(), stray[0], stray[1], stray[2]) = 1;
        manager.acceptInterpolation();
        EXPECT_EQ(at(image, filled[0], filled[1], filled[2]), 1) << "the gap filled";
        EXPECT_EQ(at(image, stray[0], stray[1], stray[2]), 0) << "read off the run's slices";
        EXPECT_TRUE(manager.undo());
        EXPECT_EQ(bytes(image), before);
    }
}

TEST(MaskManagerInterpolation, aRunsResultNeverReachesAnotherMask)
{
    MaskManager manager;
    const int a = manager.addMaskFromImage("a", keyedMask(), QColor());
    Image other = makeMask(24, 20, 10);
    at(other, 3, 3, 3) = 1;
    const int b = manager.addMaskFromImage("b", other, QColor());
    Image small = makeMask(5, 5, 3);
    const int c = manager.addMaskFromImage("c", small, QColor());

    // The editable mask changes while A's run is busy: A's result is dropped.
    manager.setEditMask(a);
    QSignalSpy available(&manager, &MaskManager::interpolationAvailableChanged);
    {
        WorkerGate gate(manager);
        ASSERT_TRUE(waitBusy(manager));
        manager.setEditMask(b);
    }
    QTest::qWait(900);
    EXPECT_FALSE(manager.interpolationResult());
    manager.acceptInterpolation();
    EXPECT_EQ(bytes(manager.editMaskData()), bytes(other));

    // A result held for A is not accepted into B or into a mask on a smaller grid.
    manager.setEditMask(a);
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.interpolationResult() != nullptr; }, 3000));
    for (int target : {b, c}) {
        manager.setEditMask(target);
        const std::vector<std::uint8_t> untouched = bytes(manager.editMaskData());
        manager.acceptInterpolation();
        manager.acceptInterpolationSlice(2, 4);
        EXPECT_EQ(bytes(manager.editMaskData()), untouched) << "mask " << target;
        EXPECT_FALSE(manager.canUndo());
    }
}

TEST(MaskManagerInterpolation, noGapDropsTheProposalAndAxisChangesRescan)
{
    MaskManager manager;
    Image mask = keyedMask();
    manager.setEditMask(manager.addMaskFromImage("m", mask, QColor()));
    QSignalSpy updated(&manager, &MaskManager::interpolationUpdated);
    ASSERT_TRUE(updated.wait(3000));
    // Fill the gap: key slices 2..6 without holes, so the next run finds nothing to do.
    vtkImageData* image = manager.editMaskData();
    const std::vector<std::uint8_t> before = bytes(image);
    for (int z = 3; z < 6; ++z)
        at(image, 7, 7, z) = 1;
    const std::vector<std::uint8_t> after = bytes(image);
    manager.pushUndo(before.data(), after.data());
    QSignalSpy available(&manager, &MaskManager::interpolationAvailableChanged);
    emit manager.maskDataModified(0);
    ASSERT_TRUE(available.wait(3000));
    EXPECT_FALSE(available.last().first().toBool());
    EXPECT_FALSE(manager.interpolationResult());
    manager.setInterpolationAxis(7);
    EXPECT_EQ(manager.interpolationAxis(), 2);
}

// Key slices are found along the chosen axis: slices 3 and 7 start a run, 3 and 4 none.
TEST(MaskManagerInterpolation, keySlicesAreTakenAlongEachAxis)
{
    for (int axis : {0, 1, 2}) {
        for (int upper : {7, 4}) {
            SCOPED_TRACE(testing::Message() << "axis " << axis << ", key slices 3 and " << upper);
            Image mask = makeMask(12, 13, 14);
            for (int s : {3, upper})
                for (int a = 4; a < 9; ++a)
                    for (int b = 5; b < 10; ++b) {
                        const int p[3][3] = {{s, a, b}, {a, s, b}, {a, b, s}};
                        at(mask, p[axis][0], p[axis][1], p[axis][2]) = 1;
                    }
            MaskManager manager;
            manager.setInterpolationAxis(axis);
            QSignalSpy available(&manager, &MaskManager::interpolationAvailableChanged);
            manager.setEditMask(manager.addMaskFromImage("m", mask, QColor()));
            if (upper == 4) {
                QTest::qWait(700);
                EXPECT_FALSE(manager.isInterpolationBusy());
                EXPECT_TRUE(available.isEmpty());
                continue;
            }
            ASSERT_TRUE(available.wait(3000));
            const int p[3][3] = {{5, 6, 7}, {6, 5, 7}, {6, 7, 5}};
            EXPECT_EQ(at(manager.interpolationResult(), p[axis][0], p[axis][1], p[axis][2]), 1);
        }
    }
}

// Single set voxels are found wherever they lie in a row or slice (the scan passes over blocks
// of 64 bytes, then the rest): key slices 3 and 7 along each axis, each marked by one voxel.
TEST(MaskManagerInterpolation, keySlicesOfSingleVoxelsAnywhereInARow)
{
    constexpr int kW = 130, kH = 9, kD = 11;
    for (int axis : {0, 1, 2}) {
        for (int x : {0, 63, 64, 127, 129}) {
            SCOPED_TRACE(testing::Message() << "axis " << axis << ", x " << x);
            Image mask = makeMask(kW, kH, kD);
            for (int s : {3, 7}) {
                int v[3] = {x, 4, 5};
                v[axis] = s;
                if (axis == 0) // a slice of constant x: the voxel's place along y instead
                    v[1] = x % kH;
                at(mask, v[0], v[1], v[2]) = 1;
            }
            MaskManager manager;
            manager.setInterpolationAxis(axis);
            QSignalSpy available(&manager, &MaskManager::interpolationAvailableChanged);
            manager.setEditMask(manager.addMaskFromImage("m", mask, QColor()));
            ASSERT_TRUE(available.wait(3000));
            EXPECT_TRUE(available.last().first().toBool());
        }
    }
}

namespace {

// The slices along `axis` holding a set voxel, read voxel by voxel.
std::vector<int> keySlicesReadWhole(vtkImageData* image, int axis)
{
    int dims[3];
    image->GetDimensions(dims);
    std::vector<int> keys;
    for (int s = 0; s < dims[axis]; ++s) {
        bool set = false;
        for (int z = 0; z < dims[2] && !set; ++z)
            for (int y = 0; y < dims[1] && !set; ++y)
                for (int x = 0; x < dims[0] && !set; ++x)
                    set = (axis == 0 ? x : axis == 1 ? y : z) == s && at(image, x, y, z) != 0;
        if (set)
            keys.push_back(s);
    }
    return keys;
}

// Writes voxels of the editable mask as the brush does: in place, recorded voxel by voxel as
// one undo step, announced.
void paintRecorded(MaskManager& m, const std::vector<std::array<int, 4>>& voxels)
{
    vtkImageData* image = m.editMaskData();
    int dims[3];
    image->GetDimensions(dims);
    std::vector<std::int32_t> indices;
    std::vector<std::uint8_t> old;
    for (const auto& [x, y, z, value] : voxels) {
        indices.push_back(std::int32_t((qint64(z) * dims[1] + y) * dims[0] + x));
        old.push_back(at(image, x, y, z));
        at(image, x, y, z) = std::uint8_t(value);
    }
    image->Modified();
    m.pushUndoOverwrites(indices.data(), old.data(), indices.size());
    emit m.maskDataModified(m.editMaskIndex());
}

} // namespace

// After every kind of change of the editable mask, a run's key slices are those of a scan of the
// whole mask as it is then. A change recorded voxel by voxel (brush, eraser, a merge, an
// accepted proposal) has only the slices of constant z it wrote read again, a change recorded as
// a step (undo, redo, a whole-mask step, an edit's new image with its step) the slices from its
// first to its last voxel; any other change (an unrecorded write, a new image said nothing of)
// has every slice read. A change whose count of set voxels is announced announces it right.
TEST(MaskManagerInterpolation, keySlicesAfterEveryKindOfChangeAreThoseOfAWholeScan)
{
    constexpr int kW = 20, kH = 18, kD = 12;
    struct Change
    {
        const char* name;
        std::function<void(MaskManager&)> apply;
        int slicesRead; // slices of constant z read again; -1: every slice
        bool counted = false; // the change of the count of set voxels is announced
        bool newMask = false; // the change makes a new mask the editable one
    };
    const auto voxelImage = [](int x, int y, int z) {
        Image other = makeMask(kW, kH, kD);
        at(other, x, y, z) = 1;
        return other;
    };
    // A preview holding `voxels`, answered on the slices along `axis` through them, kept as a
    // new mask.
    const auto keepPreview = [](MaskManager& m, int axis, const std::vector<std::array<int, 3>>& voxels) {
        Image preview = makeMask(kW, kH, kD);
        maskforge::WrittenSlices written;
        const int dims[3] = {kW, kH, kD};
        written.reset(axis, dims[axis]);
        for (const auto& v : voxels) {
            at(preview, v[0], v[1], v[2]) = 1;
            written.mark(v[std::size_t(axis)]);
        }
        const int id = m.takePreviewMask(preview, voxels.front()[std::size_t(axis)]);
        ASSERT_GE(id, 0);
        ASSERT_TRUE(m.commitPreviewAsNewMask(id, QString(), written));
    };
    const std::vector<Change> changes = {
        {"brush: a voxel on a new slice",
         [](MaskManager& m) {
             paintRecorded(m, {{15, 3, 10, 1}});
         },
         1},
        {"brush over two slices",
         [](MaskManager& m) {
             paintRecorded(m, {{1, 16, 0, 1}, {2, 16, 1, 1}, {2, 15, 1, 1}});
         },
         2},
        {"eraser: the new slice emptied again",
         [](MaskManager& m) {
             paintRecorded(m, {{15, 3, 10, 0}});
         },
         1},
        {"undo (of the eraser)", [](MaskManager& m) { ASSERT_TRUE(m.undo()); }, 1, true},
        {"redo", [](MaskManager& m) { ASSERT_TRUE(m.redo()); }, 1, true},
        {"merge of an image (AI answer kept into the mask)",
         [&](MaskManager& m) { ASSERT_TRUE(m.mergeIntoEditMask(voxelImage(0, 0, 11))); }, 1},
        {"accepted proposal",
         [](MaskManager& m) {
             ASSERT_TRUE(QTest::qWaitFor([&] { return m.interpolationResult() != nullptr; }, 3000));
             m.acceptInterpolation();
         },
         -2}, // the proposal's slices
        {"whole-mask step (contour, fill)",
         [](MaskManager& m) {
             vtkImageData* image = m.editMaskData();
             const std::vector<std::uint8_t> before = bytes(image);
             at(image, 9, 9, 0) = 0;
             at(image, 1, 16, 0) = 0;
             at(image, 4, 4, 5) = 1;
             at(image, 19, 0, 0) = 1; // unset before along every axis
             at(image, 19, 0, 5) = 1;
             image->Modified();
             const std::vector<std::uint8_t> after = bytes(image);
             m.pushUndo(before.data(), after.data());
             emit m.maskDataModified(m.editMaskIndex());
         },
         6, // z = 0 to 5
         true},
        {"undo of that step", [](MaskManager& m) { ASSERT_TRUE(m.undo()); }, 6, true},
        {"write announced without a record (no modification mark)",
         [](MaskManager& m) {
             at(m.editMaskData(), 18, 17, 3) = 1;
             emit m.maskDataModified(m.editMaskIndex());
         },
         -1},
        {"recorded write, then an unrecorded one before the run",
         [](MaskManager& m) {
             paintRecorded(m, {{5, 5, 6, 1}});
             at(m.editMaskData(), 0, 17, 9) = 1;
             m.editMaskData()->Modified();
             emit m.maskDataModified(m.editMaskIndex());
         },
         -1},
        {"the mask's image replaced (keep largest, fill)",
         [](MaskManager& m) {
             Image copy = makeMask(kW, kH, kD);
             const std::vector<std::uint8_t> before = bytes(m.editMaskData());
             std::copy(before.begin(), before.end(), maskforge::maskVoxels(copy));
             at(copy, 18, 17, 3) = 0;
             m.maskAt(m.editMaskIndex())->image = copy;
             m.pushUndo(before.data(), maskforge::maskVoxels(copy));
             emit m.maskDataModified(m.editMaskIndex());
         },
         -1},
        {"an edit's new image with its step (morphology, smoothing)",
         [](MaskManager& m) {
             vtkSmartPointer<vtkImageData> previous = m.editMaskData();
             Image made = makeMask(kW, kH, kD);
             std::copy(maskforge::maskVoxels(previous), maskforge::maskVoxels(previous) + kW * kH * kD,
                       maskforge::maskVoxels(made));
             at(made, 17, 16, 4) = 1;
             at(made, 17, 15, 4) = 1;
             DeltaMaskRecord step;
             ASSERT_TRUE(step.RecordDifferences(maskforge::maskVoxels(previous), maskforge::maskVoxels(made),
                                                kW * kH * kD));
             m.maskAt(m.editMaskIndex())->image = made;
             m.pushUndoRecord(std::move(step), previous);
             emit m.maskDataModified(m.editMaskIndex());
         },
         1, true},
        {"undo of the edit (the image it made holds the voxels before)",
         [](MaskManager& m) { ASSERT_TRUE(m.undo()); }, 1, true},
        // Masks whose set voxels are known without reading them: their first scan reads only the
        // slices written since (a new empty mask) or those its voxels lie on (a kept preview).
        {"a new empty mask (新建), voxels painted on two slices",
         [](MaskManager& m) {
             const int index = m.addMask(QString(), QColor());
             ASSERT_GE(index, 0);
             m.setEditMask(index);
             paintRecorded(m, {{4, 4, 3, 1}, {14, 12, 9, 1}});
         },
         2, true, true},
        {"a preview written on slices z 4 and 8 kept as a new mask (保留为新)",
         [&](MaskManager& m) {
             keepPreview(m, 2, {{3, 3, 4}, {12, 10, 8}, {13, 10, 8}});
         },
         2, false, true},
        {"a preview answered on sagittal slices x 5 and 9 kept as a new mask: the slices of constant z "
         "holding its voxels are read alone",
         [&](MaskManager& m) {
             keepPreview(m, 0, {{5, 3, 2}, {9, 10, 7}, {9, 11, 7}});
         },
         2, false, true},
        {"a mask imported with what its import read of it",
         [&](MaskManager& m) {
             Image imported = makeMask(kW, kH, kD);
             at(imported, 4, 4, 1) = 1;
             at(imported, 14, 6, 5) = 1;
             at(imported, 15, 6, 9) = 1;
             maskforge::MaskFacts facts = maskforge::factsOfMask(imported);
             m.setEditMask(m.takeMask("imported", imported, QColor(), std::move(facts)));
         },
         3, false, true},
        {"another mask chosen, scanned after a voxel painted there, then this mask again, a voxel painted "
         "(its summaries set aside and taken back)",
         [&](MaskManager& m) {
             const int back = m.editMaskIndex();
             const qint64 readBefore = m.keySliceScanSlicesRead();
             m.setEditMask(m.addMaskFromImage("other", voxelImage(10, 10, 6), QColor()));
             paintRecorded(m, {{11, 10, 6, 1}});
             ASSERT_TRUE(QTest::qWaitFor(
                 [&] { return m.keySliceScanSlicesRead() != readBefore && !m.isInterpolationBusy(); }, 5000));
             const qint64 readOther = m.keySliceScanSlicesRead();
             m.setEditMask(back);
             paintRecorded(m, {{6, 7, 2, 1}});
             ASSERT_TRUE(QTest::qWaitFor(
                 [&] { return m.keySliceScanSlicesRead() != readOther && !m.isInterpolationBusy(); }, 5000));
         },
         kD + 1}, // the other mask whole (nothing known of it), then this one's painted slice
        {"新建, then back to the mask before it, a voxel painted there (its summaries kept)",
         [](MaskManager& m) {
             const int back = m.editMaskIndex();
             m.setEditMask(m.addMask(QString(), QColor()));
             m.setEditMask(back);
             paintRecorded(m, {{6, 6, 2, 1}});
         },
         1},
    };
    const auto setVoxels = [](vtkImageData* image) {
        qint64 set = 0;
        for (const std::uint8_t v : bytes(image))
            set += v != 0;
        return set;
    };
    // The voxels (x, y, z) of index i for which `listed(i)` holds that lie outside `bounds`.
    const auto outsideOf = [](const maskforge::VoxelBounds& bounds,
                              const std::function<bool(std::size_t)>& listed) {
        std::string outside;
        for (int z = 0; z < kD; ++z)
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    if (listed(std::size_t(x) + std::size_t(kW) * (y + std::size_t(kH) * z)) &&
                        (x < bounds.x0 || x > bounds.x1 || y < bounds.y0 || y > bounds.y1 || z < bounds.z0 ||
                         z > bounds.z1))
                        outside += " (" + std::to_string(x) + ", " + std::to_string(y) + ", " +
                                   std::to_string(z) + ")";
        return outside;
    };
    // The bounds the summaries of every mask tell (a removed mask's pixels are composed over them
    // alone) hold all its set voxels, summaries held or set aside.
    const auto expectSummariesBoundTheMasks = [&outsideOf](const MaskManager& manager) {
        for (int m = 0; m < manager.maskCount(); ++m) {
            const MaskEntry* entry = manager.maskAt(m);
            maskforge::VoxelBounds told;
            if (!entry || !manager.summarizedVoxelBounds(*entry, told))
                continue;
            const std::vector<std::uint8_t> voxels = bytes(entry->image);
            EXPECT_EQ(outsideOf(told, [&](std::size_t i) { return voxels[i] != 0; }), "")
                << "mask " << m << ": set voxels outside the bounds its summaries tell";
        }
    };
    for (int axis : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "axis " << axis);
        // Two blocks apart along the axis, one across from the other: a gap to fill.
        Image mask = makeMask(kW, kH, kD);
        for (int z = 0; z < 3; ++z)
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 3; ++x) {
                    int far[3] = {2 + x, 2 + y, 2 + z};
                    at(mask, far[0], far[1], far[2]) = 1;
                    far[axis] += 7;
                    at(mask, far[0], far[1], far[2]) = 1;
                }
        // The volume's grid, for the masks made empty.
        Image grid = makeMask(kW, kH, kD);
        DBVolume volume(grid, nullptr);
        MaskManager manager;
        manager.setVolumeGeometry(&volume);
        manager.setInterpolationAxis(axis);
        manager.setEditMask(manager.addMaskFromImage("m", mask, QColor()));
        const auto awaitRun = [&](qint64 readBefore) {
            return QTest::qWaitFor(
                [&] { return manager.keySliceScanSlicesRead() != readBefore && !manager.isInterpolationBusy(); }, 5000);
        };
        ASSERT_TRUE(awaitRun(0));
        EXPECT_EQ(manager.keySliceScanSlicesRead(), kD);
        EXPECT_EQ(manager.lastKeySlices(), keySlicesReadWhole(manager.editMaskData(), axis));
        for (const Change& change : changes) {
            SCOPED_TRACE(change.name);
            const qint64 readBefore = manager.keySliceScanSlicesRead();
            const qint64 setBefore = change.newMask ? 0 : setVoxels(manager.editMaskData());
            const std::vector<std::uint8_t> before =
                change.newMask ? std::vector<std::uint8_t>(std::size_t(kW) * kH * kD, 0)
                               : bytes(manager.editMaskData());
            change.apply(manager);
            expectSummariesBoundTheMasks(manager); // the slices written since their read count whole
            // Where the change said it wrote holds every voxel it changed.
            maskforge::VoxelBounds bounds;
            const bool bounded = manager.announcedVoxelBounds(manager.editMaskIndex(), bounds);
            if (bounded) {
                const std::vector<std::uint8_t> after = bytes(manager.editMaskData());
                EXPECT_EQ(outsideOf(bounds, [&](std::size_t i) { return before[i] != after[i]; }), "")
                    << "voxels changed outside the bounds announced";
            }
            qint64 delta = 0;
            const bool counted = manager.announcedCountChange(manager.editMaskIndex(), delta);
            EXPECT_TRUE(counted || !change.counted) << "the change of the count was not announced";
            if (counted)
                EXPECT_EQ(delta, setVoxels(manager.editMaskData()) - setBefore);
            ASSERT_TRUE(awaitRun(readBefore));
            const qint64 read = manager.keySliceScanSlicesRead() - readBefore;
            if (change.slicesRead == -1)
                EXPECT_EQ(read, kD);
            else if (change.slicesRead == -2)
                EXPECT_LT(read, kD);
            else
                EXPECT_EQ(read, change.slicesRead);
            EXPECT_EQ(manager.lastKeySlices(), keySlicesReadWhole(manager.editMaskData(), axis));
            expectSummariesBoundTheMasks(manager);
        }
    }
}

// A run's copy of a mask larger than a part is made in parts, one per turn of the event loop,
// into the image made during the debounce, and its proposal is the one a copy made at once gives;
// a change between the parts (said to the manager, or only marked on the mask) gives that run up,
// and the run after the pause computes from the mask as changed.
TEST(MaskManagerInterpolation, aRunsCopyMadeInPartsIsOneMomentOfTheMask)
{
    constexpr int kW = 20, kH = 18, kD = 12;
    Image mask = makeMask(kW, kH, kD);
    for (int z : {2, 10})
        for (int y = 4; y < 12; ++y)
            for (int x = 5; x < 14; ++x)
                at(mask, x, y, z) = 1;
    Image grid = makeMask(kW, kH, kD);
    DBVolume volume(grid, nullptr);
    // The proposal a run copying at once computes for `image`.
    const auto proposalAtOnce = [&](vtkImageData* image) {
        MaskManager once;
        once.setVolumeGeometry(&volume);
        once.setInterpolationAxis(2);
        once.setInterpolationCopyPartBytes(0);
        Image copy = makeMask(kW, kH, kD);
        const std::vector<std::uint8_t> voxels = bytes(image);
        std::copy(voxels.begin(), voxels.end(), maskforge::maskVoxels(copy));
        once.setEditMask(once.addMaskFromImage("once", copy, QColor()));
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return once.interpolationResult() && !once.isInterpolationBusy(); }, 5000));
        EXPECT_EQ(once.interpolationCopyPartCount(), 0);
        return once.interpolationResult() ? bytes(once.interpolationResult()) : std::vector<std::uint8_t>();
    };

    MaskManager manager;
    manager.setVolumeGeometry(&volume);
    manager.setInterpolationAxis(2);
    manager.setInterpolationCopyPartBytes(64); // 68 parts
    manager.setEditMask(manager.addMaskFromImage("m", mask, QColor()));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return manager.interpolationResult() && !manager.isInterpolationBusy(); }, 5000));
    EXPECT_GE(manager.interpolationCopyPartCount(), 60);
    EXPECT_EQ(bytes(manager.interpolationResult()), proposalAtOnce(manager.editMaskData()));

    // Written between the parts, on a slice the copy has passed: said to the manager (a voxel on
    // slice 6), or only marked on the mask (a voxel on slice 0).
    for (const bool said : {true, false}) {
        SCOPED_TRACE(said ? "said" : "only marked");
        const qint64 before = manager.interpolationCopyPartCount();
        paintRecorded(manager, {{8, 8, said ? 4 : 7, 1}});
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return manager.interpolationCopyPartCount() >= before + 8; }, 5000));
        ASSERT_LT(manager.interpolationCopyPartCount(), before + 60) << "the copy was not between its parts";
        if (said) {
            paintRecorded(manager, {{9, 8, 6, 1}});
        } else {
            at(manager.editMaskData(), 9, 8, 0) = 1;
            manager.editMaskData()->Modified();
        }
        const std::vector<int> keys =
            said ? std::vector<int>{2, 4, 6, 10} : std::vector<int>{0, 2, 4, 6, 7, 10};
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return manager.lastKeySlices() == keys && !manager.isInterpolationBusy(); }, 5000))
            << testing::PrintToString(manager.lastKeySlices());
        ASSERT_TRUE(manager.interpolationResult());
        EXPECT_EQ(bytes(manager.interpolationResult()), proposalAtOnce(manager.editMaskData()));
    }
}

// A run's working copy of a study-sized mask goes into an image made (and its memory faulted
// in) on the pool during the debounce: the run itself takes far fewer fresh pages than a copy
// into new memory, and the proposal is the one computed from the mask.
TEST(MaskManagerInterpolation, aRunCopiesIntoTheImagePreparedDuringTheDebounce)
{
    constexpr int kNx = 512, kNy = 512, kNz = 300;
    Image mask = makeMask(kNx, kNy, kNz);
    for (int z : {100, 104})
        for (int y = 200; y < 240; ++y)
            for (int x = 220; x < 260; ++x)
                at(mask, x, y, z) = 1;
    const auto faults = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return long(usage.ru_minflt);
    };
    // Faults are counted in pages of 4 KiB: with huge pages a fresh copy of the mask is some 40
    // faults, no more than the process's other threads make meanwhile on a busy machine.
    const int thpWasDisabled = prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0);
    ASSERT_EQ(prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0), 0);
    const std::unique_ptr<void, std::function<void(void*)>> restoreThp(
        &mask, [thpWasDisabled](void*) { prctl(PR_SET_THP_DISABLE, thpWasDisabled > 0 ? 1 : 0, 0, 0, 0); });
    // Freed blocks of this size are kept for reuse: two copies held take them, so that the
    // measured copy, and any copy a run would make, gets new memory.
    std::vector<vtkSmartPointer<vtkImageData>> held{MaskImage::deepCopy(mask), MaskImage::deepCopy(mask)};
    long fresh = faults();
    held.push_back(MaskImage::deepCopy(mask));
    fresh = faults() - fresh;

    MaskManager manager;
    WorkerGate gate(manager); // the run stays on the GUI thread's side until measured
    QSignalSpy available(&manager, &MaskManager::interpolationAvailableChanged);
    // Edits keep coming (each restarts the debounce) until the image is made, however loaded
    // the machine.
    const auto editUntilPrepared = [&] {
        return QTest::qWaitFor(
            [&] {
                manager.scheduleInterpolation();
                return manager.interpolationCopyPrepared() && !manager.isInterpolationBusy();
            },
            20000);
    };
    manager.setEditMask(manager.addMaskFromImage("m", mask, QColor()));
    ASSERT_TRUE(editUntilPrepared());
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.isInterpolationBusy(); }, 3000)) << "the debounced run started";
    gate.release();
    ASSERT_TRUE(available.wait(20000));
    EXPECT_EQ(at(manager.interpolationResult(), 230, 210, 102), 1);
    EXPECT_EQ(at(manager.interpolationResult(), 230, 210, 99), 0);
    EXPECT_FALSE(manager.interpolationCopyPrepared()) << "the prepared image was taken";

    // The next run after an edit, measured: its copy goes into the image prepared meanwhile.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.isInterpolationBusy(); }, 3000));
    WorkerGate second(manager);
    ASSERT_TRUE(editUntilPrepared());
    // The first run's copy was freed for reuse meanwhile: taken again here.
    held.push_back(MaskImage::deepCopy(mask));
    held.push_back(MaskImage::deepCopy(mask));
    long run = faults();
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.isInterpolationBusy(); }, 3000));
    run = faults() - run;
    ASSERT_GT(fresh, kNx * kNy * kNz / 4096 / 2) << "a fresh copy is counted in small pages";
    EXPECT_LT(run * 4, fresh) << "fresh copy: " << fresh << " faults, the run: " << run;
    second.release();
}

// Destruction while a run is on the worker thread (also run under valgrind's memory checker).
TEST(MaskManagerLifetime, destroyedWhileARunIsHeldBackWaitsForItToEnd)
{
    auto manager = std::make_unique<MaskManager>();
    editKeyedMask(*manager);
    QSignalSpy cleared(manager.get(), &MaskManager::allMasksCleared);
    auto gate = std::make_unique<WorkerGate>(*manager);
    ASSERT_TRUE(waitBusy(*manager));
    // The run is still queued behind the gate when destruction starts; the gate opens later.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        gate->release();
    });
    QElapsedTimer clock;
    clock.start();
    manager.reset();
    EXPECT_GE(clock.elapsed(), 150) << "destruction waited for the held run";
    opener.join();
    EXPECT_EQ(cleared.count(), 0) << "a manager on its way out signals nothing";
}

TEST(MaskManagerLifetime, destroyedMidRunAndWithAResultInFlight)
{
    for (int wait : {0, 5, 40}) {
        auto manager = std::make_unique<MaskManager>();
        Image big = keyedMask(160, 140, 60);
        for (int z = 10; z < 60; z += 7)
            for (int y = 20; y < 120; ++y)
                for (int x = 30; x < 40 + z; ++x)
                    at(big, x, y, z) = 1;
        manager->setEditMask(manager->addMaskFromImage("big", big, QColor()));
        ASSERT_TRUE(waitBusy(*manager));
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        manager.reset();
    }
}

} // namespace
