// Mask list, palette, properties, per-mask undo, AI preview and organ label map of MaskManager.
#include "MaskTestSupport.h"

#include "MaskEntry.h"
#include "MaskManager.h"

#include "data/DBVolume.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include <vtkCallbackCommand.h>
#include <vtkDataArray.h>
#include <vtkMatrix3x3.h>
#include <vtkPointData.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <unistd.h>

using namespace masktest;

namespace {

// Records the manager's signals, in order, as "name(args)".
struct SignalLog
{
    explicit SignalLog(MaskManager& m)
    {
        auto add = [this](const QString& text) { lines << text; };
        QObject::connect(&m, &MaskManager::maskAdded, &context,
                         [=](int i) { add(QString("maskAdded(%1)").arg(i)); });
        QObject::connect(&m, &MaskManager::maskRemoved, &context,
                         [=](int i) { add(QString("maskRemoved(%1)").arg(i)); });
        QObject::connect(&m, &MaskManager::allMasksCleared, &context, [=] { add("allMasksCleared()"); });
        QObject::connect(&m, &MaskManager::maskChanged, &context,
                         [=](int i) { add(QString("maskChanged(%1)").arg(i)); });
        QObject::connect(&m, &MaskManager::editMaskChanged, &context,
                         [=](int i) { add(QString("editMaskChanged(%1)").arg(i)); });
        QObject::connect(&m, &MaskManager::maskDataModified, &context,
                         [=](int i) { add(QString("maskDataModified(%1)").arg(i)); });
        QObject::connect(&m, &MaskManager::maskSavedStateChanged, &context,
                         [=] { add("maskSavedStateChanged()"); });
        QObject::connect(&m, &MaskManager::maskUndoStackChanged, &context,
                         [=] { add("maskUndoStackChanged()"); });
        QObject::connect(&m, &MaskManager::previewMaskCreated, &context,
                         [=](int id, int s) { add(QString("previewMaskCreated(%1,%2)").arg(id).arg(s)); });
        QObject::connect(&m, &MaskManager::previewMaskCommitted, &context,
                         [=](int id, int i) { add(QString("previewMaskCommitted(%1,%2)").arg(id).arg(i)); });
        QObject::connect(&m, &MaskManager::previewMaskMerged, &context,
                         [=](int id, int i) { add(QString("previewMaskMerged(%1,%2)").arg(id).arg(i)); });
        QObject::connect(&m, &MaskManager::previewMaskDiscarded, &context,
                         [=](int id) { add(QString("previewMaskDiscarded(%1)").arg(id)); });
        QObject::connect(&m, &MaskManager::organLabelMapChanged, &context,
                         [=] { add("organLabelMapChanged()"); });
    }
    QStringList take()
    {
        QStringList out = lines;
        lines.clear();
        return out;
    }
    QStringList lines;
    QObject context; // disconnects the recorders when the log goes
};

// A manager on a 12 × 10 × 8 grid.
struct ManagerFixture : testing::Test
{
    ManagerFixture()
    {
        volumeImage = makeMask(12, 10, 8);
        volumeImage->SetSpacing(0.5, 0.5, 2.0);
        volume = std::make_unique<DBVolume>(volumeImage, nullptr);
        manager.setVolumeGeometry(volume.get());
    }
    Image volumeImage;
    std::unique_ptr<DBVolume> volume;
    MaskManager manager;
};

TEST(MaskManagerGeometry, withoutGeometryNoMaskIsAddedAndNothingIsSignalled)
{
    MaskManager manager;
    QSignalSpy added(&manager, &MaskManager::maskAdded);
    EXPECT_EQ(manager.addMask("a", Qt::red), -1);
    manager.setVolumeGeometry(nullptr);
    EXPECT_EQ(manager.addMask("a", Qt::red), -1);
    EXPECT_EQ(added.count(), 0);
}

TEST_F(ManagerFixture, namesAndPaletteFollowTheCounterRule)
{
    struct Step
    {
        QColor given;
        QString expectedName;
        QColor expectedColor;
    };
    const QColor explicitColor(1, 2, 3);
    const std::vector<Step> steps = {
        {QColor(), "Mask_0", QColor(255, 60, 60)}, {QColor(), "Mask_1", QColor(60, 200, 255)},
        {explicitColor, "Mask_2", explicitColor},  {explicitColor, "Mask_3", explicitColor},
        {explicitColor, "Mask_4", explicitColor},  {QColor(), "Mask_5", QColor(60, 255, 200)},
    };
    for (const Step& s : steps) {
        const int index = manager.addMask(QString(), s.given);
        ASSERT_GE(index, 0);
        EXPECT_EQ(manager.maskAt(index)->name, s.expectedName);
        EXPECT_EQ(manager.maskAt(index)->color, s.expectedColor) << s.expectedName.toStdString();
    }
    int dims[3];
    manager.maskAt(0)->image->GetDimensions(dims);
    EXPECT_EQ(dims[0] * dims[1] * dims[2], 960);
    EXPECT_DOUBLE_EQ(manager.maskAt(0)->image->GetSpacing()[2], 2.0);

    manager.clearAllMasks();
    EXPECT_EQ(manager.maskAt(manager.addMask("x", QColor()))->color, QColor(255, 60, 60));

    // Three masks with explicit colours on an empty list: the next free palette entry is 3.
    manager.clearAllMasks();
    for (int i = 0; i < 3; ++i)
        manager.addMask("c", explicitColor);
    EXPECT_EQ(manager.maskAt(manager.addMask("d", QColor()))->color, QColor(255, 200, 60));

    manager.clearAllMasks();
    SignalLog log(manager);
    manager.clearAllMasks();
    EXPECT_TRUE(log.take().isEmpty()) << "clearing an empty list emits nothing";
}

TEST(MaskManagerGeometry, anEmptyMaskIsZeroOnTheVolumesGridWhateverMemoryItGets)
{
    // A small grid (its memory from the heap, possibly used before) and a study-sized one (fresh
    // pages from the system); each time after a mask of 255s of the same size went, so the
    // memory freed may come back.
    const std::array<int, 3> grids[] = {{12, 10, 8}, {320, 256, 130}};
    for (const std::array<int, 3>& g : grids) {
        Image volumeImage = makeMask(g[0], g[1], g[2]);
        volumeImage->SetSpacing(0.7, 0.8, 2.5);
        volumeImage->SetOrigin(-10.0, 20.0, 30.0);
        const double direction[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
        volumeImage->SetDirectionMatrix(direction);
        DBVolume volume(volumeImage, nullptr);
        MaskManager manager;
        manager.setVolumeGeometry(&volume);
        for (int round = 0; round < 2; ++round) {
            Image full = makeMask(g[0], g[1], g[2]);
            std::fill_n(voxels(full), std::size_t(g[0]) * g[1] * g[2], std::uint8_t(255));
            manager.removeMask(manager.addMaskFromImage("full", full, QColor()));
            full = nullptr;
            const int index = manager.addMask(QString(), QColor());
            ASSERT_GE(index, 0) << g[0];
            vtkImageData* image = manager.maskAt(index)->image;
            int dims[3];
            image->GetDimensions(dims);
            EXPECT_EQ((std::array<int, 3>{dims[0], dims[1], dims[2]}), g);
            EXPECT_EQ(countSet(image), 0) << g[0] << " round " << round;
            EXPECT_EQ(image->GetPointData()->GetScalars()->GetDataType(), VTK_UNSIGNED_CHAR);
            EXPECT_EQ(image->GetPointData()->GetScalars()->GetNumberOfComponents(), 1);
            EXPECT_STREQ(image->GetPointData()->GetScalars()->GetName(), "ImageScalars");
            for (int i = 0; i < 3; ++i) {
                EXPECT_DOUBLE_EQ(image->GetSpacing()[i], volumeImage->GetSpacing()[i]);
                EXPECT_DOUBLE_EQ(image->GetOrigin()[i], volumeImage->GetOrigin()[i]);
            }
            for (int i = 0; i < 9; ++i)
                EXPECT_DOUBLE_EQ(image->GetDirectionMatrix()->GetData()[i], direction[i]);
        }
        // Two new masks never share voxels; an edit of one is undone byte for byte.
        const int first = manager.addMask(QString(), QColor());
        const int second = manager.addMask(QString(), QColor());
        EXPECT_NE(voxels(manager.maskAt(first)->image), voxels(manager.maskAt(second)->image));
        manager.setEditMask(second);
        vtkImageData* image = manager.editMaskData();
        const std::vector<std::uint8_t> before = bytes(image);
        at(image, 3, 4, 5) = 1;
        at(image, g[0] - 1, g[1] - 1, g[2] - 1) = 255;
        const std::vector<std::uint8_t> after = bytes(image);
        manager.pushUndo(before.data(), after.data());
        EXPECT_EQ(countSet(manager.maskAt(first)->image), 0);
        EXPECT_TRUE(manager.undo());
        EXPECT_EQ(countSet(image), 0);
        EXPECT_TRUE(manager.redo());
        EXPECT_EQ(bytes(image), after);
    }
}

TEST_F(ManagerFixture, removalShiftsTheEditIndexAndSettersSignalInOrder)
{
    for (int i = 0; i < 4; ++i)
        manager.addMask(QString(), QColor());
    manager.setEditMask(2);
    SignalLog log(manager);
    EXPECT_TRUE(manager.removeMask(0));
    EXPECT_EQ(manager.editMaskIndex(), 1);
    EXPECT_TRUE(manager.removeMask(1));
    EXPECT_EQ(manager.editMaskIndex(), -1);
    EXPECT_FALSE(manager.removeMask(5));
    EXPECT_EQ(log.take(), QStringList({"maskRemoved(0)", "maskRemoved(1)"}))
        << "no editMaskChanged on removal";

    manager.setEditMask(1);
    manager.markAllMasksSaved();
    log.take();
    manager.setMaskVisible(1, false);
    EXPECT_EQ(log.take(), QStringList({"editMaskChanged(-1)", "maskChanged(1)"}));
    EXPECT_FALSE(manager.maskAt(1)->editing);
    EXPECT_FALSE(manager.maskAt(1)->saved);
    manager.setEditMask(1);
    // What undo reaches follows the editable mask.
    EXPECT_EQ(log.take(), QStringList({"maskChanged(1)", "editMaskChanged(1)", "maskUndoStackChanged()"}));
    EXPECT_TRUE(manager.maskAt(1)->visible);
    manager.setMaskOpacity(0, 40);
    manager.setMaskColor(7, Qt::red);
    manager.markMaskSaved(0);
    manager.setMaskSaved(0, false);
    EXPECT_EQ(log.take(), QStringList({"maskChanged(0)", "maskSavedStateChanged()"}));
    EXPECT_EQ(manager.maskAt(0)->opacity, 40);
    manager.setEditMask(9);
    EXPECT_EQ(manager.editMaskIndex(), 9);
    EXPECT_EQ(manager.editMaskData(), nullptr);
}

TEST_F(ManagerFixture, undoAndRedoRestoreTheEditableMaskByteForByte)
{
    manager.setEditMask(manager.addMask("m", QColor()));
    vtkImageData* image = manager.editMaskData();
    const std::vector<std::uint8_t> before = bytes(image);
    at(image, 3, 4, 5) = 1;
    at(image, 11, 9, 7) = 255;
    const std::vector<std::uint8_t> after = bytes(image);
    manager.pushUndo(before.data(), after.data());
    manager.markAllMasksSaved();
    EXPECT_TRUE(manager.canUndo());
    EXPECT_TRUE(manager.undo());
    EXPECT_EQ(bytes(image), before);
    EXPECT_FALSE(manager.maskAt(0)->saved);
    EXPECT_TRUE(manager.redo());
    EXPECT_EQ(bytes(image), after);
    EXPECT_FALSE(manager.redo());
    manager.clearUndoStack();
    EXPECT_FALSE(manager.canUndo());
}

// A kept preview becomes the new mask holding exactly the preview's voxels. addPreviewMask keeps a
// copy (the caller's image may change afterwards); takePreviewMask keeps the handed-over image,
// and keeping that preview makes the image itself the new mask, with its own undo history.
TEST_F(ManagerFixture, aKeptPreviewHoldsExactlyThePreviewVoxels)
{
    Image preview = makeMask(12, 10, 8);
    at(preview, 3, 4, 5) = 1;
    at(preview, 0, 0, 0) = 1;
    const std::vector<std::uint8_t> held = bytes(preview);
    ASSERT_EQ(manager.addPreviewMask(preview, 5), 1);
    at(preview, 6, 6, 6) = 1; // the caller's image changes after it was handed in
    EXPECT_EQ(bytes(manager.previewImage()), held);
    ASSERT_TRUE(manager.commitPreviewAsNewMask(1, QString()));
    EXPECT_EQ(bytes(manager.maskAt(0)->image), held);
    EXPECT_NE(manager.maskAt(0)->image.Get(), preview.Get());

    Image taken = makeMask(12, 10, 8);
    at(taken, 1, 2, 3) = 1;
    const std::vector<std::uint8_t> takenBytes = bytes(taken);
    ASSERT_EQ(manager.takePreviewMask(taken, 2), 2);
    EXPECT_EQ(manager.previewImage(), taken.Get());
    ASSERT_TRUE(manager.commitPreviewAsNewMask(2, QStringLiteral("b")));
    ASSERT_EQ(manager.maskCount(), 2);
    EXPECT_EQ(manager.maskAt(1)->name, QStringLiteral("b"));
    EXPECT_EQ(manager.editMaskIndex(), 1);
    EXPECT_EQ(bytes(manager.editMaskData()), takenBytes);
    const std::vector<std::uint8_t> zeros(takenBytes.size(), 0);
    const std::int32_t index = 1 + 12 * (2 + 10 * 3);
    const std::uint8_t old = 0;
    at(manager.editMaskData(), 1, 2, 3) = 0; // an edit of the kept mask, recorded as overwritten
    manager.pushUndoOverwrites(&index, &old, 0); // nothing listed: no step
    EXPECT_FALSE(manager.canUndo());
    const std::uint8_t wasSet = 1;
    manager.pushUndoOverwrites(&index, &wasSet, 1);
    ASSERT_TRUE(manager.undo());
    EXPECT_EQ(bytes(manager.editMaskData()), takenBytes);
    ASSERT_TRUE(manager.redo());
    EXPECT_EQ(bytes(manager.editMaskData()), zeros);
    EXPECT_EQ(bytes(manager.maskAt(0)->image), held) << "the other mask is untouched";
}

TEST_F(ManagerFixture, previewIdsCountUpAndOnlyOnePreviewWaits)
{
    Image preview = makeMask(12, 10, 8);
    at(preview, 1, 1, 1) = 1;
    SignalLog log(manager);
    EXPECT_EQ(manager.addPreviewMask(preview, 3), 1);
    EXPECT_EQ(manager.addPreviewMask(preview, 4), -1);
    EXPECT_EQ(manager.previewSourceSlice(), 3);
    EXPECT_GT(manager.previewCreatedMs(), 0);
    EXPECT_FALSE(manager.mergePreviewIntoCurrent(1)) << "no editable mask";
    EXPECT_TRUE(manager.hasPreviewMask());
    EXPECT_FALSE(manager.commitPreviewAsNewMask(2, "x")) << "wrong id";
    EXPECT_TRUE(manager.commitPreviewAsNewMask(1, QString()));
    EXPECT_EQ(manager.maskAt(0)->name, QString::fromUtf8("AI_分割"));
    EXPECT_EQ(manager.editMaskIndex(), 0);
    EXPECT_FALSE(manager.hasPreviewMask());
    EXPECT_EQ(manager.previewCreatedMs(), 0);
    // Keeping the preview as a mask is an undo step of the mask list.
    EXPECT_EQ(log.take(), QStringList({"previewMaskCreated(1,3)", "maskAdded(0)", "editMaskChanged(0)",
                                       "maskUndoStackChanged()", "previewMaskCommitted(1,0)", "maskUndoStackChanged()"}));
    EXPECT_TRUE(manager.canUndo());
    EXPECT_TRUE(manager.undo());
    EXPECT_EQ(manager.maskCount(), 0) << "undo right after keeping takes the kept mask back";
    EXPECT_FALSE(manager.canUndo());
    log.take();

    EXPECT_EQ(manager.addPreviewMask(preview, 5), 2);
    EXPECT_TRUE(manager.discardPreviewMask(2));
    EXPECT_EQ(manager.addPreviewMask(preview, 6), 3);
    Image update = makeMask(12, 10, 8);
    at(update, 2, 2, 2) = 1;
    EXPECT_TRUE(manager.updatePreviewMask(3, update, -1));
    EXPECT_EQ(manager.previewSourceSlice(), 6);
    manager.clearAllMasks();
    manager.setEditMask(manager.addMask("target", QColor()));
    log.take();
    EXPECT_TRUE(manager.mergePreviewIntoCurrent(3));
    EXPECT_EQ(at(manager.editMaskData(), 2, 2, 2), 1);
    EXPECT_EQ(log.take(),
              QStringList({"maskUndoStackChanged()", "maskDataModified(0)", "previewMaskMerged(3,0)"}));
    EXPECT_EQ(manager.addPreviewMask(preview, 0), 4) << "ids are never reused, also not after clearing";
}

// Masks added or removed by a user's action are undo steps of the mask list, taken back whole
// (all masks of one action at once, removed ones at their places with their voxels), after the
// voxel edits made since; changes outside an action (a restore, a reset) forget them.
TEST_F(ManagerFixture, addingAndRemovingMasksAreUndoStepsOfTheList)
{
    const auto names = [this] {
        QStringList list;
        for (int i = 0; i < manager.maskCount(); ++i)
            list << manager.maskAt(i)->name;
        return list;
    };
    for (const char* name : {"a", "b", "c"})
        manager.addMask(QString::fromLatin1(name), QColor());
    at(manager.maskAt(1)->image, 3, 3, 3) = 1;
    manager.setEditMask(2);
    EXPECT_FALSE(manager.canUndo()) << "masks restored outside an action are no step";

    struct Case
    {
        const char* name;
        std::function<void()> act;
        QStringList after;
    };
    const Case cases[] = {
        {"remove the middle mask", [this] { const MaskManager::StructuralEdit edit(&manager); manager.removeMask(1); },
         {"a", "c"}},
        {"clear all", [this] { const MaskManager::StructuralEdit edit(&manager); manager.clearAllMasks(); }, {}},
        {"add two in one action",
         [this] {
             const MaskManager::StructuralEdit edit(&manager);
             manager.addMask("d", QColor());
             manager.addMask("e", QColor());
         },
         {"a", "b", "c", "d", "e"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        EXPECT_EQ(names(), c.after);
        ASSERT_TRUE(manager.canUndo());
        EXPECT_TRUE(manager.undo());
        EXPECT_EQ(names(), QStringList({"a", "b", "c"}));
        EXPECT_EQ(at(manager.maskAt(1)->image, 3, 3, 3), 1) << "a removed mask comes back with its voxels";
        EXPECT_EQ(manager.editMaskIndex(), 2);
    }

    // A voxel edit after the action is undone first, then the action.
    {
        const MaskManager::StructuralEdit edit(&manager);
        manager.setEditMask(manager.addMask("f", QColor()));
    }
    Image stroke = makeMask(12, 10, 8);
    at(stroke, 1, 1, 1) = 1;
    ASSERT_TRUE(manager.mergeIntoEditMask(stroke));
    EXPECT_TRUE(manager.undo());
    EXPECT_EQ(manager.maskCount(), 4);
    EXPECT_EQ(at(manager.maskAt(3)->image, 1, 1, 1), 0);
    EXPECT_TRUE(manager.undo());
    EXPECT_EQ(names(), QStringList({"a", "b", "c"}));

    // A removal outside an action forgets what could be undone.
    {
        const MaskManager::StructuralEdit edit(&manager);
        manager.addMask("g", QColor());
    }
    manager.removeMask(0);
    manager.setEditMask(-1);
    EXPECT_FALSE(manager.canUndo());
}

TEST_F(ManagerFixture, aMergedAiResultIsOneUndoStepSoOlderUndosNeverHalfEraseIt)
{
    manager.setEditMask(manager.addMask("m", QColor()));
    vtkImageData* image = manager.editMaskData();
    const std::vector<std::uint8_t> empty = bytes(image);
    for (int x = 0; x < 6; ++x)
        at(image, x, 5, 4) = 1; // the user's stroke
    const std::vector<std::uint8_t> stroke = bytes(image);
    manager.pushUndo(empty.data(), stroke.data());

    Image ai = makeMask(12, 10, 8);
    for (int x = 3; x < 10; ++x)
        at(ai, x, 5, 4) = 255; // overlaps the stroke on x = 3..5
    ASSERT_TRUE(manager.mergeIntoEditMask(ai));
    const std::vector<std::uint8_t> merged = bytes(image);
    EXPECT_TRUE(manager.undo());
    EXPECT_EQ(bytes(image), stroke) << "the first undo takes the AI merge back whole";
    EXPECT_TRUE(manager.undo());
    EXPECT_EQ(bytes(image), empty);
    EXPECT_TRUE(manager.redo());
    EXPECT_TRUE(manager.redo());
    EXPECT_EQ(bytes(image), merged);

    // An image on another grid is refused rather than merged by position.
    Image other = makeMask(10, 12, 8);
    voxels(other)[0] = 1;
    EXPECT_FALSE(manager.mergeIntoEditMask(other));
    EXPECT_EQ(bytes(image), merged);
}

TEST_F(ManagerFixture, organLabelMasksHold255WhereTheLabelIs)
{
    EXPECT_EQ(manager.addMaskFromOrganLabel(5, "liver", Qt::red), -1) << "no label map";
    Image labels = makeMask(12, 10, 8);
    for (vtkIdType i = 0; i < labels->GetNumberOfPoints(); ++i)
        voxels(labels)[i] = std::uint8_t(i % 7);
    SignalLog log(manager);
    manager.setOrganLabelMap(labels);
    EXPECT_TRUE(manager.hasOrganLabelMap());
    voxels(labels)[5] = 0; // the manager keeps its own copy
    // The organ list's voxels per label, counted with the copy.
    for (int value = 0; value < 256; ++value)
        EXPECT_EQ(manager.organLabelCounts()[std::size_t(value)], value < 7 ? (960 + 6 - value) / 7 : 0)
            << value;
    for (int label : {5, 5 + 256}) {
        const int index = manager.addMaskFromOrganLabel(label, "organ", QColor());
        ASSERT_GE(index, 0);
        vtkImageData* organ = manager.maskAt(index)->image;
        for (vtkIdType i = 0; i < organ->GetNumberOfPoints(); ++i)
            ASSERT_EQ(voxels(organ)[i], i % 7 == 5 ? 255 : 0);
    }
    // What the pass read of an organ's voxels goes with its mask: their count, bounds and slices.
    {
        Image sparse = makeMask(12, 10, 8);
        for (vtkIdType i = 0; i < sparse->GetNumberOfPoints(); ++i)
            voxels(sparse)[i] = std::uint8_t(i % 7);
        voxels(sparse)[2 + 12 * (3 + 10 * 1)] = 9;
        voxels(sparse)[10 + 12 * (7 + 10 * 6)] = 9;
        const QSignalBlocker quiet(&manager);
        manager.setOrganLabelMap(sparse);
        const int index = manager.addMaskFromOrganLabel(9, "organ", QColor());
        ASSERT_GE(index, 0);
        const MaskEntry* entry = manager.maskAt(index);
        ASSERT_TRUE(entry->knownFactsHold());
        EXPECT_EQ(entry->known.setVoxels, 2);
        const maskforge::VoxelBounds& e = entry->known.extent;
        EXPECT_EQ(std::vector<int>({e.x0, e.x1, e.y0, e.y1, e.z0, e.z1}),
                  std::vector<int>({2, 10, 3, 7, 1, 6}));
        std::vector<std::uint8_t> slices(8, 0);
        slices[1] = slices[6] = 1;
        EXPECT_EQ(entry->known.zSlices, slices);
        const maskforge::MaskFacts read = maskforge::factsOfMask(entry->image);
        EXPECT_EQ(read.setVoxels, 2);
        ASSERT_TRUE(manager.removeMask(index));
        manager.setOrganLabelMap(labels);
    }
    EXPECT_EQ(manager.addMaskFromOrganLabel(0, "none", QColor()), -1);
    manager.clearOrganLabelMap();
    EXPECT_EQ(manager.organLabelCounts(), maskforge::LabelVoxelCounts{});
    manager.clearOrganLabelMap();
    manager.setOrganLabelMap(nullptr);
    EXPECT_EQ(log.take(), QStringList({"organLabelMapChanged()", "maskAdded(0)", "maskAdded(1)",
                                       "organLabelMapChanged()"}));
}

// What a later read found of a mask's voxels (the mask list's count) is kept as its facts only
// while they are of its voxels as they are: read of another voxel buffer, before a later
// modification, of another mask, of another depth, or over facts that hold, it is not kept.
TEST_F(ManagerFixture, factsReadLaterAreKeptOnlyForTheVoxelsTheyWereReadOf)
{
    struct Row
    {
        const char* what;
        // Changes the mask (or what is told) between the read and its telling.
        std::function<void(vtkImageData* mask, quint64& serial, maskforge::MaskFacts& facts)> between;
        bool kept;
    };
    const std::vector<Row> rows = {
        {"as read", [](vtkImageData*, quint64&, maskforge::MaskFacts&) {}, true},
        {"modified since", [](vtkImageData* m, quint64&, maskforge::MaskFacts&) { m->Modified(); }, false},
        {"another voxel buffer",
         [](vtkImageData* m, quint64&, maskforge::MaskFacts&) { m->AllocateScalars(VTK_UNSIGNED_CHAR, 1); },
         false},
        {"another mask's serial", [](vtkImageData*, quint64& serial, maskforge::MaskFacts&) { ++serial; },
         false},
        {"slices of another depth",
         [](vtkImageData*, quint64&, maskforge::MaskFacts& f) { f.zSlices.pop_back(); }, false},
        {"nothing known", [](vtkImageData*, quint64&, maskforge::MaskFacts& f) { f = {}; }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        manager.clearAllMasks();
        Image image = makeMask(12, 10, 8);
        voxels(image)[3 + 12 * (4 + 10 * 5)] = 1;
        const int index = manager.addMaskFromImage("read later", image, QColor());
        ASSERT_EQ(index, 0);
        MaskEntry* entry = manager.maskAt(index);
        ASSERT_FALSE(entry->knownFactsHold());
        quint64 serial = entry->serial;
        const void* buffer = voxels(entry->image);
        const quint64 modified = entry->image->GetMTime();
        maskforge::MaskFacts facts = maskforge::factsOfMask(entry->image);
        row.between(entry->image, serial, facts);
        EXPECT_EQ(manager.learnFacts(serial, buffer, modified, facts), row.kept);
        EXPECT_EQ(entry->knownFactsHold(), row.kept);
        if (row.kept) {
            EXPECT_EQ(entry->known.setVoxels, 1);
            // Facts that hold are not replaced by another read.
            maskforge::MaskFacts other = facts;
            other.setVoxels = 2;
            EXPECT_FALSE(manager.learnFacts(serial, buffer, modified, other));
            EXPECT_EQ(entry->known.setVoxels, 1);
        }
    }
}

} // namespace

TEST_F(ManagerFixture, aiAnswersKeptAsNewMasksGetDistinctNames)
{
    const QString ai = QString::fromUtf8("AI_分割");
    for (int k = 0; k < 3; ++k) {
        Image preview = makeMask(12, 10, 8);
        at(preview, k, 1, 1) = 1;
        const int id = manager.addPreviewMask(preview, 1);
        ASSERT_TRUE(manager.commitPreviewAsNewMask(id, ai));
    }
    ASSERT_EQ(manager.maskCount(), 3);
    EXPECT_EQ(manager.maskAt(0)->name, ai);
    EXPECT_EQ(manager.maskAt(1)->name, ai + "_2");
    EXPECT_EQ(manager.maskAt(2)->name, ai + "_3");
}

TEST_F(ManagerFixture, aPreviewNeverReachesAnotherVolumeOrGrid)
{
    // Made for a larger volume: refused and discarded, no mask is added.
    Image large = makeMask(40, 32, 24);
    at(large, 1, 1, 1) = 1;
    int id = manager.addPreviewMask(large, 1);
    SignalLog log(manager);
    EXPECT_FALSE(manager.commitPreviewAsNewMask(id, QString()));
    EXPECT_FALSE(manager.hasPreviewMask());
    EXPECT_EQ(manager.maskCount(), 0);
    EXPECT_EQ(log.take(), QStringList{QString("previewMaskDiscarded(%1)").arg(id)});

    // Waiting while another volume of the same size arrives: discarded, nothing to merge.
    ASSERT_GE(manager.addMask("target", QColor(1, 2, 3)), 0);
    manager.setEditMask(0);
    Image answer = makeMask(12, 10, 8);
    at(answer, 2, 2, 2) = 1;
    id = manager.addPreviewMask(answer, 1);
    Image otherImage = makeMask(12, 10, 8);
    DBVolume other(otherImage, nullptr);
    manager.setVolumeGeometry(&other);
    EXPECT_FALSE(manager.hasPreviewMask());
    EXPECT_FALSE(manager.mergePreviewIntoCurrent(id));
    EXPECT_EQ(at(manager.maskAt(0)->image, 2, 2, 2), 0) << "the old answer is not written into the new mask";
}

TEST(MaskManagerGeometry, destroyingTheManagerWithMasksSignalsNothing)
{
    Image volumeImage = makeMask(6, 5, 4);
    DBVolume volume(volumeImage, nullptr);
    auto* manager = new MaskManager;
    manager->setVolumeGeometry(&volume);
    ASSERT_GE(manager->addMask("a", QColor(1, 2, 3)), 0);
    int signalsSeen = 0;
    QObject::connect(manager, &MaskManager::allMasksCleared, [&] { ++signalsSeen; });
    QObject::connect(manager, &MaskManager::maskRemoved, [&] { ++signalsSeen; });
    delete manager;
    EXPECT_EQ(signalsSeen, 0);
}

// ---- masks let go of: where their memory is freed ------------------------------------------------

namespace {

// Which thread freed each voxel buffer made by bufferWithRecordedFree.
struct FreedBuffers
{
    std::mutex mutex;
    std::map<void*, std::thread::id> by;
};
FreedBuffers& freedBuffers()
{
    static FreedBuffers freed;
    return freed;
}
void recordingFree(void* memory)
{
    {
        std::lock_guard<std::mutex> lock(freedBuffers().mutex);
        freedBuffers().by[memory] = std::this_thread::get_id();
    }
    std::free(memory);
}
std::optional<std::thread::id> freedOn(void* memory)
{
    std::lock_guard<std::mutex> lock(freedBuffers().mutex);
    const auto found = freedBuffers().by.find(memory);
    return found == freedBuffers().by.end() ? std::nullopt : std::optional<std::thread::id>(found->second);
}

// A mask of the fixture's grid whose voxels (voxel 0 set to 7) lie in `memory`, freed through
// recordingFree.
Image bufferWithRecordedFree(void*& memory)
{
    Image image = makeMask(12, 10, 8);
    auto* scalars = vtkUnsignedCharArray::SafeDownCast(image->GetPointData()->GetScalars());
    const vtkIdType n = scalars->GetNumberOfValues();
    auto* buffer = static_cast<unsigned char*>(std::calloc(std::size_t(n), 1));
    buffer[0] = 7;
    {
        // The address of a buffer freed before may come back.
        std::lock_guard<std::mutex> lock(freedBuffers().mutex);
        freedBuffers().by.erase(buffer);
    }
    scalars->SetArray(buffer, n, 0, vtkAbstractArray::VTK_DATA_ARRAY_USER_DEFINED);
    scalars->SetArrayFreeFunction(&recordingFree);
    memory = buffer;
    return image;
}

// The process's resident memory in bytes.
qint64 residentBytes()
{
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return -1;
    const int read = std::fscanf(statm, "%ld %ld", &pages, &resident);
    std::fclose(statm);
    return read == 2 ? qint64(resident) * sysconf(_SC_PAGESIZE) : -1;
}

} // namespace

// A mask taken out of the list (cleared with all others as when a series is left, removed, or
// taken back by undo) has its memory freed off the caller's thread only when nothing else could
// still use it: an image also held elsewhere (a save still writing it) stays readable until that
// owner lets go, and an image someone observes goes at once on the caller's thread, where its
// observers live.
TEST_F(ManagerFixture, aMaskLetGoOfIsFreedOffTheCallersThreadOnlyWhenNothingElseUsesIt)
{
    enum class Owner { ListAlone, AlsoHeldBySave, Observed };
    enum class Route { ClearAll, Remove, UndoOfItsAdding };
    const std::thread::id caller = std::this_thread::get_id();
    for (const Owner owner : {Owner::ListAlone, Owner::AlsoHeldBySave, Owner::Observed}) {
        for (const Route route : {Route::ClearAll, Route::Remove, Route::UndoOfItsAdding}) {
            SCOPED_TRACE(testing::Message() << "owner " << int(owner) << ", route " << int(route));
            manager.clearAllMasks();
            ASSERT_GE(manager.addMask("other", QColor(1, 2, 3)), 0);
            void* memory = nullptr;
            Image image = bufferWithRecordedFree(memory);
            Image held;
            std::optional<std::thread::id> observedOn;
            if (owner == Owner::AlsoHeldBySave)
                held = image;
            if (owner == Owner::Observed) {
                auto command = vtkSmartPointer<vtkCallbackCommand>::New();
                command->SetClientData(&observedOn);
                command->SetCallback([](vtkObject*, unsigned long, void* seen, void*) {
                    *static_cast<std::optional<std::thread::id>*>(seen) = std::this_thread::get_id();
                });
                image->AddObserver(vtkCommand::DeleteEvent, command);
            }
            {
                const MaskManager::StructuralEdit edit(&manager);
                ASSERT_EQ(manager.takeMask("let go", std::move(image), QColor(4, 5, 6)), 1);
            }
            switch (route) {
            case Route::ClearAll:
                manager.clearAllMasks();
                break;
            case Route::Remove:
                ASSERT_TRUE(manager.removeMask(1));
                break;
            case Route::UndoOfItsAdding:
                ASSERT_TRUE(manager.undo());
                ASSERT_EQ(manager.maskCount(), 1);
                break;
            }
            if (owner == Owner::Observed) {
                ASSERT_TRUE(freedOn(memory).has_value()) << "an observed image goes at once";
                EXPECT_EQ(*freedOn(memory), caller);
                EXPECT_EQ(observedOn, caller) << "its observer is called on the caller's thread";
                continue;
            }
            maskforge::waitForDeletedEntries();
            if (owner == Owner::ListAlone) {
                ASSERT_TRUE(freedOn(memory).has_value()) << "the mask's memory is given back";
                EXPECT_NE(*freedOn(memory), caller) << "not on the caller's thread";
                continue;
            }
            EXPECT_FALSE(freedOn(memory).has_value()) << "nothing is freed while the save still reads it";
            EXPECT_EQ(voxels(held)[0], 7);
            held = nullptr;
            ASSERT_TRUE(freedOn(memory).has_value());
            EXPECT_EQ(*freedOn(memory), caller) << "its last owner frees it";
        }
    }
}

// Leaving a series lets go of every mask: the process's resident memory falls back by what the
// masks held once their release on the worker ended. The manager may keep two images of the
// grid ready (the next new mask, the next interpolation run's copy).
TEST(MaskRelease, theMemoryOfClearedMasksIsGivenBack)
{
    constexpr int kMasks = 8, kNx = 512, kNy = 512, kNz = 128; // 32 MiB each
    constexpr qint64 kMaskBytes = qint64(kNx) * kNy * kNz;
    Image volumeImage = makeMask(kNx, kNy, kNz);
    DBVolume volume(volumeImage, nullptr);
    MaskManager manager;
    manager.setVolumeGeometry(&volume);
    maskforge::waitForDeletedEntries();
    const qint64 before = residentBytes();
    ASSERT_GT(before, 0);
    for (int i = 0; i < kMasks; ++i) {
        Image mask = makeMask(kNx, kNy, kNz);
        std::memset(voxels(mask), 1, std::size_t(kMaskBytes)); // every page written
        ASSERT_GE(manager.takeMask(QString(), std::move(mask), QColor(1, 2, 3)), 0);
    }
    const qint64 held = residentBytes();
    ASSERT_GE(held - before, kMaskBytes * kMasks * 9 / 10) << "the masks are resident";
    manager.clearAllMasks();
    maskforge::waitForDeletedEntries();
    EXPECT_LE(residentBytes() - before, 2 * kMaskBytes + kMaskBytes / 2)
        << "resident before " << before << ", with the masks " << held << ", after " << residentBytes();
}

// The empty mask made ahead for the volume shown before is freed off the caller's thread when
// another volume arrives (as when the next series opens), and one is made for the new grid.
TEST_F(ManagerFixture, theEmptyMaskMadeAheadForTheLastVolumeIsFreedOffTheCallersThread)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.preparedBlankMask() != nullptr; }, 10000));
    struct Seen
    {
        std::mutex mutex;
        std::optional<std::thread::id> on;
    } seen;
    auto command = vtkSmartPointer<vtkCallbackCommand>::New();
    command->SetClientData(&seen);
    command->SetCallback([](vtkObject*, unsigned long, void* data, void*) {
        auto* s = static_cast<Seen*>(data);
        std::lock_guard<std::mutex> lock(s->mutex);
        s->on = std::this_thread::get_id();
    });
    manager.preparedBlankMask()->AddObserver(vtkCommand::DeleteEvent, command);

    Image otherImage = makeMask(14, 10, 8);
    DBVolume other(otherImage, nullptr);
    manager.setVolumeGeometry(&other);
    maskforge::waitForDeletedEntries();
    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        ASSERT_TRUE(seen.on.has_value()) << "the old grid's empty mask is gone";
        EXPECT_NE(*seen.on, std::this_thread::get_id());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.preparedBlankMask() != nullptr; }, 10000));
    EXPECT_EQ(manager.preparedBlankMask()->GetDimensions()[0], 14);
}
