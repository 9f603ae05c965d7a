// The segmentation view model without views: initial state, setters and their signals, the
// reset for new data, the relays of the mask list, and every mask editing operation with its
// status text, its undo step and its highlight.
#include "SegmentationViewModel.h"

#include "MaskBoolean.h"
#include "MaskComponents.h"
#include "MaskManager.h"
#include "MaskMorphology.h"

#include "data/DBVolume.h"
#include "data/MaskImage.h"
#include "data/VolumeFileReader.h"
#include "data/VolumeFileWriter.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkSmartPointer.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

using VM = SegmentationViewModel;

vtkSmartPointer<vtkImageData> makeVolume(int nx, int ny, int nz)
{
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(nx, ny, nz);
    image->AllocateScalars(VTK_SHORT, 1);
    std::memset(image->GetScalarPointer(), 0, std::size_t(nx) * ny * nz * sizeof(short));
    return image;
}

std::vector<unsigned char> bytesOf(vtkImageData* image)
{
    int dims[3];
    image->GetDimensions(dims);
    auto* p = static_cast<unsigned char*>(image->GetScalarPointer());
    return std::vector<unsigned char>(p, p + std::size_t(dims[0]) * dims[1] * dims[2]);
}

unsigned char& at(vtkImageData* image, int x, int y, int z)
{
    return *static_cast<unsigned char*>(image->GetScalarPointer(x, y, z));
}

// A view model on a 24 x 20 x 16 volume (or another grid), with or without an editable (empty)
// mask.
struct Fixture
{
    vtkSmartPointer<vtkImageData> image;
    DBVolume volume;
    VM model;
    QSignalSpy texts{&model, &VM::statusMessage};

    explicit Fixture(bool withMask = true, int nx = 24, int ny = 20, int nz = 16)
        : image(makeVolume(nx, ny, nz)), volume(image, nullptr)
    {
        model.setDBVolume(&volume);
        if (withMask)
            model.createMask();
        texts.clear();
    }
    vtkImageData* mask() const { return model.maskManager()->editMaskData(); }
    QString lastText() const { return texts.isEmpty() ? QString() : texts.last().at(0).toString(); }
    // A solid box of set voxels, inclusive bounds.
    void box(int x0, int y0, int z0, int x1, int y1, int z1)
    {
        for (int z = z0; z <= z1; ++z)
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x)
                    at(mask(), x, y, z) = 1;
    }
};

} // namespace

TEST(SegmentationViewModelState, StartsWithItsInitialValues)
{
    VM model;
    EXPECT_EQ(model.currentTool(), VM::TOOL_NONE);
    EXPECT_EQ(model.brushSize(), 10);
    EXPECT_EQ(model.getActiveSliceAxis(), 2);
    EXPECT_NE(model.maskManager(), nullptr);
    EXPECT_NE(model.aiEngine(), nullptr);
    EXPECT_EQ(model.volume(), nullptr);
    EXPECT_FALSE(model.isLowPixMode());
    EXPECT_FALSE(model.isShowCross());
    EXPECT_TRUE(model.isCrossLineVisible());
    EXPECT_FALSE(model.isFocusPointEnabled());
    EXPECT_EQ(model.getVRRegionMode(), 0);
    // Without views and models.
    EXPECT_FALSE(model.canScalpelUndo());
    EXPECT_FALSE(model.canScalpelRedo());
    EXPECT_FALSE(model.canMaskUndo());
    EXPECT_FALSE(model.isAIReady());
    int slice = 77;
    EXPECT_FALSE(model.propagationSliceForRequest(5, slice));
    EXPECT_EQ(slice, 77);
    // Tool values shared with the drawing tools.
    EXPECT_EQ(int(VM::TOOL_PICK_ERASE), 3);
    EXPECT_EQ(int(VM::TOOL_KEEP_COMPONENT), 8);
    EXPECT_EQ(int(VM::TOOL_AI_PAINT), 13);
}

TEST(SegmentationViewModelState, ViewsAndAxesCorrespond)
{
    const int axisOfView[3] = {2, 1, 0};
    for (int view = 0; view < 3; ++view) {
        EXPECT_EQ(VM::axisForView(view), axisOfView[view]);
        EXPECT_EQ(VM::viewForAxis(axisOfView[view]), view);
    }
    EXPECT_EQ(VM::viewForAxis(-1), 0);
    EXPECT_EQ(VM::viewForAxis(7), 0);
}

// Each row: a setter call on a fresh model, the signal it must emit (or none) with its argument.
TEST(SegmentationViewModelState, SettersEmitOnlyOnChange)
{
    struct Row {
        const char* what;
        std::function<void(VM&)> call;
        const char* signal; // null: nothing at all is emitted
        QVariant argument;
        std::function<bool(const VM&)> check;
    };
    const std::vector<Row> rows = {
        {"same tool", [](VM& m) { m.setTool(VM::TOOL_NONE); }, nullptr, {}, [](const VM& m) { return m.currentTool() == VM::TOOL_NONE; }},
        {"new tool", [](VM& m) { m.setTool(VM::TOOL_2D_PICK_KEEP); }, "toolChanged", QVariant::fromValue(VM::TOOL_2D_PICK_KEEP), [](const VM& m) { return m.currentTool() == VM::TOOL_2D_PICK_KEEP; }},
        {"any tool value", [](VM& m) { m.setTool(VM::ToolType(42)); }, "toolChanged", QVariant::fromValue(VM::ToolType(42)), [](const VM& m) { return int(m.currentTool()) == 42; }},
        {"same brush", [](VM& m) { m.setBrushSize(10); }, nullptr, {}, [](const VM& m) { return m.brushSize() == 10; }},
        {"brush 0 becomes 1", [](VM& m) { m.setBrushSize(0); }, "brushSizeChanged", 1, [](const VM& m) { return m.brushSize() == 1; }},
        {"brush -5 becomes 1", [](VM& m) { m.setBrushSize(-5); }, "brushSizeChanged", 1, [](const VM& m) { return m.brushSize() == 1; }},
        {"brush 2 stays", [](VM& m) { m.setBrushSize(2); }, "brushSizeChanged", 2, [](const VM& m) { return m.brushSize() == 2; }},
        {"same axis", [](VM& m) { m.setActiveSliceAxis(2); }, nullptr, {}, [](const VM& m) { return m.getActiveSliceAxis() == 2; }},
        {"3D view axis", [](VM& m) { m.setActiveSliceAxis(-1); }, "activeSliceAxisChanged", -1, [](const VM& m) { return m.getActiveSliceAxis() == -1; }},
        {"cross lines without views", [](VM& m) { m.setCrossLineVisible(false); }, nullptr, {}, [](const VM& m) { return !m.isCrossLineVisible(); }},
        {"low grey without views", [](VM& m) { m.setLowPixMode(true); }, nullptr, {}, [](const VM& m) { return m.isLowPixMode(); }},
        {"focus point without views", [](VM& m) { m.setFocusPointEnabled(true); }, nullptr, {}, [](const VM& m) { return m.isFocusPointEnabled(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        VM model;
        QList<QPair<QByteArray, QVariantList>> emitted;
        const QMetaObject* meta = model.metaObject();
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
            if (meta->method(i).methodType() == QMetaMethod::Signal)
                spies.push_back(std::make_unique<QSignalSpy>(&model, meta->method(i)));
        row.call(model);
        int total = 0;
        for (auto& spy : spies) {
            total += int(spy->count());
            if (row.signal && spy->count() > 0) {
                EXPECT_EQ(spy->signal().left(spy->signal().indexOf('(')), QByteArray(row.signal));
                EXPECT_EQ(spy->count(), 1);
                if (row.argument.isValid()) {
                    const QVariant got = spy->first().at(0);
                    if (row.argument.metaType() == QMetaType::fromType<VM::ToolType>())
                        EXPECT_EQ(got.value<VM::ToolType>(), row.argument.value<VM::ToolType>());
                    else
                        EXPECT_EQ(got, row.argument);
                }
            }
        }
        EXPECT_EQ(total, row.signal ? 1 : 0);
        EXPECT_TRUE(row.check(model));
    }
}

TEST(SegmentationViewModelState, ResetEmitsItsSignalsInOrderEvenWhenUnchanged)
{
    Fixture f;
    f.model.setTool(VM::TOOL_BRUSH_ADD);
    f.model.setFocusPointEnabled(true);
    QList<QByteArray> order;
    QObject::connect(&f.model, &VM::toolChanged, [&](VM::ToolType tool) {
        EXPECT_EQ(tool, VM::TOOL_NONE);
        order << "tool";
    });
    QObject::connect(&f.model, &VM::lowPixModeChanged, [&](bool on) {
        EXPECT_FALSE(on);
        order << "lowPix";
    });
    QObject::connect(&f.model, &VM::showCrossChanged, [&](bool on) {
        EXPECT_FALSE(on);
        order << "cross";
    });
    QSignalSpy lists(&f.model, &VM::maskListChanged);
    f.model.resetForNewData();
    EXPECT_EQ(order, (QList<QByteArray>{"tool", "lowPix", "cross"}));
    EXPECT_EQ(f.model.maskManager()->maskCount(), 0);
    EXPECT_EQ(lists.count(), 1);
    EXPECT_EQ(f.model.currentTool(), VM::TOOL_NONE);
    EXPECT_FALSE(f.model.isFocusPointEnabled());
    // Already reset: the same three signals again.
    order.clear();
    f.model.resetForNewData();
    EXPECT_EQ(order, (QList<QByteArray>{"tool", "lowPix", "cross"}));
}

TEST(SegmentationViewModelState, MaskListChangesAreRelayedOncePerChange)
{
    Fixture f(false);
    QSignalSpy lists(&f.model, &VM::maskListChanged);
    QSignalSpy edits(&f.model, &VM::editMaskChanged);
    MaskManager* manager = f.model.maskManager();
    const int index = manager->addMask(QString(), QColor());
    EXPECT_EQ(lists.count(), 1);
    manager->setMaskColor(index, QColor(1, 2, 3));
    EXPECT_EQ(lists.count(), 2);
    QSignalSpy undoState(&f.model, &VM::maskEditUndoRedoStateChanged);
    f.model.setEditMask(index);
    EXPECT_EQ(edits.count(), 1);
    EXPECT_EQ(edits.first().at(0).toInt(), index);
    EXPECT_EQ(undoState.count(), 1);
    manager->removeMask(index);
    EXPECT_EQ(lists.count(), 3);
    manager->addMask(QString(), QColor());
    manager->addMask(QString(), QColor());
    EXPECT_EQ(lists.count(), 5);
    manager->clearAllMasks();
    EXPECT_EQ(lists.count(), 6);
}

TEST(SegmentationViewModelEditing, CreateNeedsAVolumeAndNamesTheNewMask)
{
    VM bare;
    QSignalSpy bareTexts(&bare, &VM::statusMessage);
    bare.createMask();
    EXPECT_EQ(bare.maskManager()->maskCount(), 0);
    EXPECT_EQ(bareTexts.count(), 0);

    Fixture f(false);
    f.model.createMask();
    ASSERT_EQ(f.model.maskManager()->maskCount(), 1);
    EXPECT_EQ(f.model.maskManager()->editMaskIndex(), 0);
    EXPECT_EQ(f.lastText(), QStringLiteral("已创建新Mask: Mask_0"));
    // Known empty to whoever copies it first (the save that follows), until it is written.
    vtkImageData* created = f.model.maskManager()->maskAt(0)->image;
    EXPECT_TRUE(MaskImage::knownBlank(created));
    created->Modified();
    EXPECT_FALSE(MaskImage::knownBlank(created));
    EXPECT_TRUE(f.model.deleteMask(0));
    EXPECT_FALSE(f.model.deleteMask(0));
}

TEST(SegmentationViewModelEditing, BooleanAddsANamedMaskAsOneUndoStepOfTheList)
{
    Fixture f;
    f.box(2, 2, 2, 5, 5, 5);
    const std::vector<unsigned char> edited = bytesOf(f.mask());
    f.model.booleanOperation(0, 0, 0);
    ASSERT_EQ(f.model.maskManager()->maskCount(), 2);
    MaskEntry* result = f.model.maskManager()->maskAt(1);
    EXPECT_EQ(result->name, QStringLiteral("并集_Mask_0_Mask_0"));
    EXPECT_EQ(bytesOf(result->image), bytesOf(f.mask()));
    EXPECT_EQ(f.lastText(), QStringLiteral("布尔运算(并集)完成"));
    EXPECT_EQ(f.model.maskManager()->editMaskIndex(), 0);
    // The new mask is an action of the user: undo takes it back (the editable mask untouched).
    ASSERT_TRUE(f.model.canMaskUndo());
    f.model.undoMaskEdit();
    ASSERT_EQ(f.model.maskManager()->maskCount(), 1);
    EXPECT_EQ(bytesOf(f.mask()), edited);
    f.model.booleanOperation(0, 0, 0);
    f.model.booleanOperation(0, 3, 2); // missing mask: nothing
    EXPECT_EQ(f.model.maskManager()->maskCount(), 2);
    f.model.booleanOperation(0, 1, 3);
    EXPECT_EQ(f.model.maskManager()->maskAt(2)->name, QStringLiteral("对称差_Mask_0_并集_Mask_0_Mask_0"));
}

// Every editing operation's text without an editable mask, on success and on failure; a failure
// changes neither the mask nor its history.
TEST(SegmentationViewModelEditing, StatusTextTable)
{
    struct Row {
        const char* what;
        bool withMask;
        std::function<void(VM&)> call;
        QString text;
    };
    const QString noPickMask = QStringLiteral("没有正在编辑的Mask，请先选中或显示一个Mask再进行操作");
    const QString noSmoothMask = QStringLiteral("没有正在编辑的Mask，请先选中或显示一个Mask再进行平滑");
    const std::vector<Row> rows = {
        {"dilate, no mask", false, [](VM& m) { m.dilateEditMask(3); }, QStringLiteral("没有正在编辑的Mask，请先选中或显示一个Mask再进行膨胀")},
        {"erode, no mask", false, [](VM& m) { m.erodeEditMask(3); }, QStringLiteral("没有正在编辑的Mask，请先选中或显示一个Mask再进行腐蚀")},
        {"smooth3D, no mask", false, [](VM& m) { m.smooth3D(1.0); }, noSmoothMask},
        {"smoothSlice, no mask", false, [](VM& m) { m.smoothSlice(1.0, 3, 2); }, noSmoothMask},
        {"pickErase2D, no mask", false, [](VM& m) { m.pickErase2D(3, 3, 3, 2); }, noPickMask},
        {"pickKeep2D, no mask", false, [](VM& m) { m.pickKeep2D(3, 3, 3, 2); }, noPickMask},
        {"pickErase3D, no mask", false, [](VM& m) { m.pickErase3D(3, 3, 3); }, noPickMask},
        {"pickKeep3D, no mask", false, [](VM& m) { m.pickKeep3D(3, 3, 3); }, noPickMask},
        {"undo, nothing", false, [](VM& m) { m.undoMaskEdit(); }, QStringLiteral("已无可撤销的编辑操作")},
        {"redo, nothing", true, [](VM& m) { m.redoMaskEdit(); }, QStringLiteral("已无可重做的编辑操作")},
        {"dilate", true, [](VM& m) { m.dilateEditMask(3); }, QStringLiteral("膨胀完成")},
        {"erode", true, [](VM& m) { m.erodeEditMask(3); }, QStringLiteral("腐蚀完成")},
        {"smooth 0.5", true, [](VM& m) { m.smooth3D(0.5); }, QStringLiteral("平滑完成（弱）")},
        {"smooth 0.75", true, [](VM& m) { m.smooth3D(0.75); }, QStringLiteral("平滑完成（中）")},
        {"smooth 1.0", true, [](VM& m) { m.smooth3D(1.0); }, QStringLiteral("平滑完成（中）")},
        {"smooth 2.0", true, [](VM& m) { m.smooth3D(2.0); }, QStringLiteral("平滑完成（强）")},
        {"smooth 0", true, [](VM& m) { m.smooth3D(0.0); }, QStringLiteral("平滑操作失败，请检查参数是否有效")},
        {"slice smooth", true, [](VM& m) { m.smoothSlice(2.0, 4, 2); }, QStringLiteral("单层平滑完成（强，切片4）")},
        {"slice smooth 0", true, [](VM& m) { m.smoothSlice(0.0, 4, 2); }, QStringLiteral("单层平滑操作失败")},
        {"slice smooth outside", true, [](VM& m) { m.smoothSlice(1.0, 99, 2); }, QStringLiteral("单层平滑操作失败")},
        {"smooth2D without views", true, [](VM& m) { m.smooth2D(1.0); }, QStringLiteral("无法获取当前切片位置")},
        {"pick outside", true, [](VM& m) { m.pickErase3D(24, 3, 3); }, QStringLiteral("点击位置超出Mask范围，请点击Mask区域")},
        {"pick negative", true, [](VM& m) { m.pickKeep2D(3, -1, 3, 2); }, QStringLiteral("点击位置超出Mask范围，请点击Mask区域")},
        {"pick on unset voxel", true, [](VM& m) { m.pickKeep3D(0, 0, 0); }, QStringLiteral("该位置不在编辑Mask上，请点击Mask区域")},
        {"accept interpolation, nothing held", true, [](VM& m) { m.acceptInterpolation(); }, QStringLiteral("已接受插值结果（可撤销）")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Fixture f(row.withMask);
        if (row.withMask)
            f.box(4, 4, 3, 11, 11, 8);
        const std::vector<unsigned char> before = row.withMask ? bytesOf(f.mask()) : std::vector<unsigned char>();
        const int stepsBefore = f.model.maskManager()->historyPosition(0);
        const bool failure = row.text.contains(QStringLiteral("失败")) || row.text.contains(QStringLiteral("请"))
                             || row.text.startsWith(QStringLiteral("已无"));
        row.call(f.model);
        ASSERT_EQ(f.texts.count(), 1);
        EXPECT_EQ(f.lastText(), row.text);
        if (row.withMask && failure) {
            EXPECT_EQ(bytesOf(f.mask()), before);
            EXPECT_EQ(f.model.maskManager()->historyPosition(0), stepsBefore) << "a failure left an undo step";
        }
    }
}

TEST(SegmentationViewModelEditing, Smooth2DNeedsAnMprViewAfterThe3DView)
{
    Fixture f;
    f.model.setActiveSliceAxis(-1);
    // Without the container the slice position is unknown in any case; with the 3D view last the
    // axis is refused first once a container is set (see the view tests).
    f.model.smooth2D(1.0);
    EXPECT_EQ(f.lastText(), QStringLiteral("无法获取当前切片位置"));
}

// A 37-voxel in-plane component at z = 12 (a 6 x 6 square and one voxel beside it), with voxels
// of the same column on the neighbouring slices.
TEST(SegmentationViewModelEditing, ErasePick2DRemovesTheComponentOnItsSliceOnly)
{
    Fixture f;
    f.box(3, 3, 11, 8, 8, 13);  // three slices of a 6 x 6 square
    at(f.mask(), 9, 5, 12) = 1; // joined on slice 12: 37 voxels there
    f.box(15, 15, 12, 16, 16, 12); // another component on slice 12
    const std::vector<unsigned char> before = bytesOf(f.mask());
    QSignalSpy highlight(&f.model, &VM::componentHighlighted2D);
    f.model.setActiveSliceAxis(2);
    f.model.pickErase2D(5, 5, 12, 2);
    EXPECT_EQ(f.lastText(), QStringLiteral("2D点选擦除完成（切片12，删除37个体素）"));
    const std::vector<unsigned char> after = bytesOf(f.mask());
    const int nx = 24, ny = 20;
    int removed = 0;
    for (std::size_t i = 0; i < after.size(); ++i) {
        const int z = int(i / (nx * ny));
        if (z != 12) {
            EXPECT_EQ(after[i], before[i]) << "slice " << z;
        }
        removed += before[i] && !after[i];
    }
    EXPECT_EQ(removed, 37);
    EXPECT_EQ(at(f.mask(), 15, 15, 12), 1);
    ASSERT_EQ(highlight.count(), 1);
    const QList<QVariant> args = highlight.first();
    const QList<uchar> slice = args.at(0).value<QList<uchar>>();
    EXPECT_EQ(args.at(1).toInt(), nx);
    EXPECT_EQ(args.at(2).toInt(), ny);
    EXPECT_EQ(args.at(3).toInt(), 12);
    EXPECT_EQ(args.at(4).toInt(), 2);
    EXPECT_TRUE(args.at(5).toBool());
    ASSERT_EQ(slice.size(), nx * ny);
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            const std::size_t i = std::size_t(x + nx * (y + ny * 12));
            EXPECT_EQ(slice[x + nx * y], uchar(before[i] && !after[i])) << x << "," << y;
        }
    // One undo step that restores the slice.
    f.model.undoMaskEdit();
    EXPECT_EQ(f.lastText(), QStringLiteral("撤销成功"));
    EXPECT_EQ(bytesOf(f.mask()), before);
    // Nothing of the pick is left to undo (what remains is the mask's creation, a list step).
    EXPECT_EQ(f.model.maskManager()->historyPosition(0), 0);
    EXPECT_EQ(bytesOf(f.mask()), before);
}

TEST(SegmentationViewModelEditing, KeepPick2DOnAxis0NamesSliceX)
{
    Fixture f;
    f.box(6, 2, 2, 6, 4, 4); // 9 voxels on the slice x = 6
    f.box(6, 10, 10, 6, 11, 11);
    QSignalSpy highlight(&f.model, &VM::componentHighlighted2D);
    f.model.pickKeep2D(6, 3, 3, 0);
    EXPECT_EQ(f.lastText(), QStringLiteral("2D点选保留完成（切片6，保留9个体素）"));
    EXPECT_EQ(at(f.mask(), 6, 10, 10), 0);
    ASSERT_EQ(highlight.count(), 1);
    EXPECT_EQ(highlight.first().at(1).toInt(), 20); // width ny
    EXPECT_EQ(highlight.first().at(2).toInt(), 16); // height nz
    EXPECT_FALSE(highlight.first().at(5).toBool());
    const QList<uchar> slice = highlight.first().at(0).value<QList<uchar>>();
    EXPECT_EQ(slice[3 + 20 * 3], 1);
    EXPECT_EQ(slice[10 + 20 * 10], 0);
}

TEST(SegmentationViewModelEditing, KeepPick3DHighlightsWhatRemains)
{
    Fixture f;
    f.box(2, 2, 2, 4, 4, 4);     // 27 voxels
    f.box(10, 10, 10, 12, 12, 11); // another component
    QSignalSpy highlight(&f.model, &VM::componentHighlighted);
    QSignalSpy modified(f.model.maskManager(), &MaskManager::maskDataModified);
    f.model.pickKeep3D(3, 3, 3);
    EXPECT_EQ(f.lastText(), QStringLiteral("3D保留完成（保留27个体素，删除其他连通域）"));
    ASSERT_EQ(highlight.count(), 1);
    EXPECT_EQ(modified.count(), 1);
    const QList<uchar> bytes = highlight.first().at(0).value<QList<uchar>>();
    EXPECT_FALSE(highlight.first().at(2).toBool());
    const std::vector<unsigned char> now = bytesOf(f.mask());
    ASSERT_EQ(std::size_t(bytes.size()), now.size());
    for (std::size_t i = 0; i < now.size(); ++i)
        ASSERT_EQ(bytes[qsizetype(i)] != 0, now[i] != 0) << i;

    f.model.pickErase3D(3, 3, 3);
    EXPECT_EQ(f.lastText(), QStringLiteral("已删除3D连通域（27个体素）"));
    EXPECT_TRUE(highlight.last().at(2).toBool());
}

// Undo and redo give back exactly the bytes before and after, one step per edit.
TEST(SegmentationViewModelEditing, UndoRedoAreByteExact)
{
    struct Row {
        const char* what;
        std::function<void(VM&)> edit;
    };
    const std::vector<Row> rows = {
        {"dilation", [](VM& m) { m.dilateEditMask(3); }},
        {"3D smoothing", [](VM& m) {
             m.setActiveSliceAxis(-1);
             m.smooth3D(1.0);
         }},
        {"3D keep", [](VM& m) { m.pickKeep3D(5, 5, 5); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Fixture f;
        f.box(3, 3, 3, 8, 7, 9);
        f.box(14, 12, 4, 15, 13, 5);
        at(f.mask(), 9, 8, 10) = 255;
        const std::vector<unsigned char> before = bytesOf(f.mask());
        row.edit(f.model);
        const std::vector<unsigned char> after = bytesOf(f.mask());
        ASSERT_NE(after, before);
        EXPECT_TRUE(f.model.canMaskUndo());
        f.model.undoMaskEdit();
        EXPECT_EQ(bytesOf(f.mask()), before);
        // The edit's step is gone; the mask's creation (a list step) is what undo reaches next.
        EXPECT_EQ(f.model.maskManager()->historyPosition(0), 0);
        f.model.redoMaskEdit();
        EXPECT_EQ(f.lastText(), QStringLiteral("重做成功"));
        EXPECT_EQ(bytesOf(f.mask()), after);
        f.model.redoMaskEdit();
        EXPECT_EQ(f.lastText(), QStringLiteral("已无可重做的编辑操作"));
    }
}

TEST(SegmentationViewModelEditing, SmoothingFollowsTheActiveAxis)
{
    // A one-voxel-thick plate along z: smoothing within z slices leaves other slices empty,
    // three-dimensional smoothing spreads or removes it across slices.
    Fixture inPlane;
    inPlane.box(4, 4, 8, 15, 15, 8);
    inPlane.model.setActiveSliceAxis(2);
    inPlane.model.smooth3D(1.0);
    const std::vector<unsigned char> planar = bytesOf(inPlane.mask());
    for (std::size_t i = 0; i < planar.size(); ++i) {
        if (i / (24 * 20) != 8) {
            ASSERT_EQ(planar[i], 0) << i;
        }
    }
    EXPECT_EQ(at(inPlane.mask(), 9, 9, 8), 1);

    Fixture volumetric;
    volumetric.box(4, 4, 8, 15, 15, 8);
    volumetric.model.setActiveSliceAxis(-1);
    volumetric.model.smooth3D(1.0);
    EXPECT_NE(bytesOf(volumetric.mask()), planar);
}

namespace {

// A study's grid: its mask (5 MiB) is edited on the background pool.
constexpr int kStudyX = 256, kStudyY = 256, kStudyZ = 80;

struct StudyFixture : Fixture
{
    QSignalSpy started{&model, &VM::regionPickStarted};
    QSignalSpy finished{&model, &VM::regionPickFinished};

    StudyFixture() : Fixture(true, kStudyX, kStudyY, kStudyZ)
    {
        box(40, 50, 10, 120, 140, 60);   // an organ
        box(160, 160, 30, 170, 175, 33); // a speck of its own
        at(mask(), 100, 100, 5) = 1;
    }
    // Waits for a text that starts with `text` (false after a minute).
    bool waitForText(const QString& text)
    {
        return QTest::qWaitFor([&] { return lastText().startsWith(text); }, 60000);
    }
};

std::vector<unsigned char> bytesOfNew(vtkImageData* image)
{
    vtkSmartPointer<vtkImageData> owned;
    owned.TakeReference(image);
    return owned ? bytesOf(owned) : std::vector<unsigned char>();
}

// A study with two masks: the fixture's, and an editable one with a box of its own; and a file
// name in a folder of its own.
struct TwoMasks : StudyFixture
{
    std::vector<unsigned char> first, second;
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("masks.nii.gz"));

    TwoMasks()
    {
        model.createMask();
        box(100, 100, 40, 200, 200, 70);
        first = bytesOf(model.maskManager()->maskAt(0)->image);
        second = bytesOf(model.maskManager()->maskAt(1)->image);
    }
};

// What went on while `call` ran: the turns of the event loop served, the text that a dilation
// asked for at the first turn got, and whether the progress box asked for offered to cancel.
struct WhileCalling
{
    int served = 0;
    QString refusal;
    bool cancellable = true;
};

WhileCalling whileCalling(StudyFixture& f, const std::function<void()>& call)
{
    WhileCalling seen;
    const QMetaObject::Connection started = QObject::connect(
        &f.model, &VM::regionPickStarted, [&] { seen.cancellable = f.model.progressCancellable(); });
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (++seen.served == 1) {
            f.model.dilateEditMask(3);
            seen.refusal = f.lastText();
        }
    });
    tick.start(0);
    call();
    tick.stop();
    QObject::disconnect(started);
    return seen;
}

} // namespace

// Every edit of a study's mask: the call returns with the mask as it was and the progress box
// asked for (the algorithm runs on the background pool); the result then replaces the mask,
// equal to the algorithm's own, as one undo step with its text and its highlight.
TEST(SegmentationViewModelEditing, AStudysMaskIsEditedOffTheGuiThreadAsOneUndoStep)
{
    struct Row
    {
        const char* what;
        std::function<void(VM&)> edit;
        std::function<vtkImageData*(vtkImageData*)> algorithm;
        QString doneText;
        const char* highlight; // the highlight signal it emits, if any
    };
    qint64 count = 0;
    const std::vector<Row> rows = {
        {"dilation", [](VM& m) { m.dilateEditMask(3); },
         [](vtkImageData* b) { return dilateMask(b, 3, -1, -1); }, QStringLiteral("膨胀完成"), nullptr},
        {"erosion", [](VM& m) { m.erodeEditMask(3); },
         [](vtkImageData* b) { return erodeMask(b, 3, -1, -1); }, QStringLiteral("腐蚀完成"), nullptr},
        {"3D smoothing",
         [](VM& m) {
             m.setActiveSliceAxis(-1);
             m.smooth3D(1.0);
         },
         [](vtkImageData* b) { return smoothMask3D(b, 1.0, -1); }, QStringLiteral("平滑完成（中）"), nullptr},
        {"slice smoothing", [](VM& m) { m.smoothSlice(2.0, 40, 2); },
         [](vtkImageData* b) { return smoothMaskSlice(b, 2.0, 40, 2); },
         QStringLiteral("单层平滑完成（强，切片40）"), nullptr},
        {"2D erase pick", [](VM& m) { m.pickErase2D(60, 60, 20, 2); },
         [&](vtkImageData* b) { return eraseComponentAt2D(b, 60, 60, 20, &count, 2); },
         QStringLiteral("2D点选擦除完成（切片20，删除7371个体素）"), "2D"},
        {"3D keep pick", [](VM& m) { m.pickKeep3D(165, 165, 31); },
         [&](vtkImageData* b) { return keepComponentAt3D(b, 165, 165, 31, &count); },
         QStringLiteral("3D保留完成（保留704个体素，删除其他连通域）"), "3D"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        StudyFixture f;
        QSignalSpy highlight3D(&f.model, &VM::componentHighlighted);
        QSignalSpy highlight2D(&f.model, &VM::componentHighlighted2D);
        const std::vector<unsigned char> before = bytesOf(f.mask());
        const std::vector<unsigned char> expected = bytesOfNew(row.algorithm(f.mask()));
        ASSERT_FALSE(expected.empty());
        ASSERT_NE(expected, before);

        row.edit(f.model);
        EXPECT_EQ(f.started.count(), 1);
        EXPECT_EQ(f.finished.count(), 0);
        EXPECT_EQ(bytesOf(f.mask()), before) << "the GUI thread edited the mask itself";
        EXPECT_EQ(f.model.maskManager()->historyPosition(0), 0);

        ASSERT_TRUE(f.waitForText(row.doneText)) << qPrintable(f.lastText());
        EXPECT_EQ(f.lastText(), row.doneText);
        EXPECT_EQ(f.finished.count(), 1);
        EXPECT_EQ(bytesOf(f.mask()), expected);
        EXPECT_EQ(highlight3D.count(), row.highlight && row.highlight[0] == '3' ? 1 : 0);
        EXPECT_EQ(highlight2D.count(), row.highlight && row.highlight[0] == '2' ? 1 : 0);
        if (highlight2D.count() == 1) {
            // The removed pixels of slice 20: the organ's cross-section there.
            const QList<uchar> slice = highlight2D.first().at(0).value<QList<uchar>>();
            ASSERT_EQ(slice.size(), kStudyX * kStudyY);
            EXPECT_EQ(std::count(slice.begin(), slice.end(), uchar(1)), 81 * 91);
            EXPECT_EQ(slice[50 * kStudyX + 40], 1);
            EXPECT_EQ(slice[49 * kStudyX + 40], 0);
        }
        if (highlight3D.count() == 1) {
            const QList<uchar> kept = highlight3D.first().at(0).value<QList<uchar>>();
            EXPECT_EQ(std::count(kept.begin(), kept.end(), uchar(1)), 11 * 16 * 4);
        }

        f.model.undoMaskEdit();
        EXPECT_EQ(f.lastText(), QStringLiteral("撤销成功"));
        EXPECT_EQ(bytesOf(f.mask()), before);
        f.model.redoMaskEdit();
        EXPECT_EQ(bytesOf(f.mask()), expected);
    }
}

// What may happen while a study's mask is being edited: the result is applied only to the mask it
// was made from, as it was, and never twice.
TEST(SegmentationViewModelEditing, AStudysEditMeetsNoChangeItDidNotSee)
{
    {
        SCOPED_TRACE("a brush stroke meanwhile: the stroke stays, the dilation is not applied");
        StudyFixture f;
        f.model.dilateEditMask(3);
        at(f.mask(), 0, 0, 0) = 1;
        f.mask()->Modified();
        const std::vector<unsigned char> stroked = bytesOf(f.mask());
        ASSERT_TRUE(f.waitForText(QStringLiteral("Mask在处理期间已被修改")));
        EXPECT_EQ(f.lastText(), QStringLiteral("Mask在处理期间已被修改，本次操作未应用"));
        EXPECT_EQ(bytesOf(f.mask()), stroked);
        EXPECT_EQ(f.model.maskManager()->historyPosition(0), 0);
        EXPECT_EQ(f.finished.count(), 1);
    }
    {
        SCOPED_TRACE("a second edit, an undo meanwhile: refused; the first applied once");
        StudyFixture f;
        const std::vector<unsigned char> dilated = bytesOfNew(dilateMask(f.mask(), 3, -1, -1));
        f.model.dilateEditMask(3);
        f.model.erodeEditMask(3);
        EXPECT_EQ(f.lastText(), QStringLiteral("正在处理Mask，请稍候"));
        f.model.undoMaskEdit();
        EXPECT_EQ(f.lastText(), QStringLiteral("正在处理Mask，请稍候"));
        EXPECT_EQ(f.started.count(), 1);
        ASSERT_TRUE(f.waitForText(QStringLiteral("膨胀完成")));
        EXPECT_EQ(bytesOf(f.mask()), dilated);
        f.model.undoMaskEdit();
        EXPECT_EQ(f.lastText(), QStringLiteral("撤销成功"));
        EXPECT_EQ(f.model.maskManager()->historyPosition(0), 0);
    }
    {
        SCOPED_TRACE("cancelled from the progress box: nothing changes");
        StudyFixture f;
        const std::vector<unsigned char> before = bytesOf(f.mask());
        f.model.smooth3D(0.5);
        f.model.requestVRRegionCancel();
        ASSERT_TRUE(f.waitForText(QStringLiteral("操作已取消")));
        EXPECT_EQ(bytesOf(f.mask()), before);
        EXPECT_EQ(f.model.maskManager()->historyPosition(0), 0);
        // The next edit is not cancelled by the last one's request.
        f.model.erodeEditMask(3);
        ASSERT_TRUE(f.waitForText(QStringLiteral("腐蚀完成")));
    }
    {
        SCOPED_TRACE("the mask no longer the editable one");
        StudyFixture f;
        const std::vector<unsigned char> before = bytesOf(f.mask());
        vtkImageData* first = f.mask();
        f.model.erodeEditMask(3);
        f.model.createMask(); // the new mask is made editable
        ASSERT_TRUE(f.waitForText(QStringLiteral("Mask在处理期间已被修改")));
        EXPECT_EQ(bytesOf(first), before);
    }
    {
        SCOPED_TRACE("the view model deleted meanwhile");
        auto image = makeVolume(kStudyX, kStudyY, kStudyZ);
        DBVolume volume(image, nullptr);
        auto* model = new VM;
        model->setDBVolume(&volume);
        model->createMask();
        at(model->maskManager()->editMaskData(), 9, 9, 9) = 1;
        model->dilateEditMask(3);
        delete model;
        QTest::qWait(2000); // its result comes and finds no one
    }
}

// A Boolean of two study masks is combined on the background pool: the new mask comes with its
// text, equal to the combination's own; when a source changed meanwhile, none is added.
TEST(SegmentationViewModelEditing, AStudysBooleanIsCombinedOffTheGuiThread)
{
    for (const bool changedMeanwhile : {false, true}) {
        SCOPED_TRACE(changedMeanwhile ? "mask B changed meanwhile" : "as asked");
        StudyFixture f;
        f.model.createMask(); // mask 1, editable now
        f.box(100, 100, 40, 200, 200, 70);
        vtkImageData* a = f.model.maskManager()->maskAt(0)->image;
        vtkImageData* b = f.model.maskManager()->maskAt(1)->image;
        const std::vector<unsigned char> expected = bytesOfNew(combineMasks(a, b, 2));
        f.model.booleanOperation(0, 1, 2);
        EXPECT_EQ(f.started.count(), 1);
        EXPECT_EQ(f.model.maskManager()->maskCount(), 2) << "the GUI thread combined the masks itself";
        if (changedMeanwhile) {
            at(b, 0, 0, 0) = 1;
            b->Modified();
            ASSERT_TRUE(f.waitForText(QStringLiteral("Mask在处理期间已被修改")));
            EXPECT_EQ(f.model.maskManager()->maskCount(), 2);
            continue;
        }
        ASSERT_TRUE(f.waitForText(QStringLiteral("布尔运算(差集)完成")));
        ASSERT_EQ(f.model.maskManager()->maskCount(), 3);
        EXPECT_EQ(f.model.maskManager()->maskAt(2)->name, QStringLiteral("差集_Mask_0_Mask_1"));
        EXPECT_EQ(bytesOf(f.model.maskManager()->maskAt(2)->image), expected);
        EXPECT_EQ(f.finished.count(), 1);
    }
}

// A study's label map and a study's single mask ("导出") are written on the background pool
// while the call serves events, under a progress box without a cancel button (the file cannot be
// half written on request); an edit asked for meanwhile is refused, and the file holds what was
// asked: both masks, the later one on top, or the one mask.
TEST(SegmentationViewModelEditing, AStudysExportsAreWrittenOffTheGuiThread)
{
    struct Row
    {
        const char* what;
        std::function<bool(VM&, const QString&)> write;
        std::function<unsigned char(unsigned char first, unsigned char second)> voxel;
    };
    const std::vector<Row> rows = {
        {"label map",
         [](VM& m, const QString& file) {
             return m.exportLabelMap({0, 1}, {1, 2}, file, false, QStringLiteral("nifti"));
         },
         [](unsigned char first, unsigned char second) { return second  ? 2
                                                                : first ? 1
                                                                        : 0; }},
        {"one mask", [](VM& m, const QString& file) { return m.exportMask(1, file); },
         [](unsigned char, unsigned char second) { return second; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TwoMasks f;
        const std::vector<unsigned char>&first = f.first, &second = f.second;
        const QString& file = f.file;

        bool wrote = false;
        const WhileCalling seen = whileCalling(f, [&] { wrote = row.write(f.model, file); });
        ASSERT_TRUE(wrote);
        EXPECT_GT(seen.served, 0) << "the GUI thread wrote the file itself";
        EXPECT_EQ(f.started.count(), 1);
        EXPECT_EQ(f.finished.count(), 1);
        EXPECT_FALSE(seen.cancellable);
        EXPECT_TRUE(f.model.progressCancellable());
        EXPECT_EQ(seen.refusal, QStringLiteral("正在处理Mask，请稍候"));
        EXPECT_EQ(bytesOf(f.model.maskManager()->maskAt(1)->image), second) << "the dilation went through";

        vtkSmartPointer<vtkImageData> written = readVolumeFile(file);
        ASSERT_TRUE(written);
        std::vector<unsigned char> expected(first.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            expected[i] = row.voxel(first[i], second[i]);
        EXPECT_EQ(bytesOf(written), expected);
    }
}

// A study's mask file and label map are imported as the mask list does it: the labels asked for
// first (readLabelMapInfo), then the import. The file is read on the background pool while the
// call serves events, under a progress box without a cancel button, an edit asked for meanwhile
// refused; it is read once (a kept 8-bit mask needs no second box), and read again when it was
// replaced in between. The masks added hold the file's voxels.
TEST(SegmentationViewModelEditing, AStudysImportsAreReadOffTheGuiThreadOnce)
{
    enum class Kind { Mask8, Mask16, LabelMap };
    struct Row
    {
        const char* what;
        Kind kind;
        bool replacedBetween; // another mask written over the file after its labels were asked for
        int boxes;            // progress boxes of the two calls
    };
    const std::vector<Row> rows = {
        {"8-bit mask", Kind::Mask8, false, 1},
        {"8-bit mask replaced in between", Kind::Mask8, true, 2},
        {"16-bit mask (values of 256)", Kind::Mask16, false, 2},
        {"label map", Kind::LabelMap, false, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TwoMasks f;
        const std::vector<unsigned char>&first = f.first, &second = f.second;
        const QString& file = f.file;
        if (row.kind == Kind::Mask8) {
            ASSERT_TRUE(f.model.exportMask(1, file));
        } else if (row.kind == Kind::LabelMap) {
            ASSERT_TRUE(f.model.exportLabelMap({0, 1}, {1, 2}, file, false, QStringLiteral("nifti")));
        } else {
            vtkNew<vtkImageData> wide;
            wide->SetDimensions(kStudyX, kStudyY, kStudyZ);
            wide->AllocateScalars(VTK_SHORT, 1);
            auto* v = static_cast<short*>(wide->GetScalarPointer());
            for (std::size_t i = 0; i < second.size(); ++i)
                v[i] = second[i] ? 256 : 0;
            ASSERT_TRUE(writeVolumeFileBySuffix(wide, file));
        }
        f.started.clear();
        f.finished.clear();

        QList<LabelMapLabel> labels;
        const WhileCalling seen = whileCalling(f, [&] { labels = f.model.readLabelMapInfo(file); });
        EXPECT_GT(seen.served, 0) << "the GUI thread read the file itself";
        EXPECT_EQ(seen.refusal, QStringLiteral("正在处理Mask，请稍候"));
        EXPECT_FALSE(seen.cancellable);
        EXPECT_EQ(labels.size(), row.kind == Kind::LabelMap ? 2 : 0);
        int boxes = f.started.count();
        if (row.replacedBetween)
            ASSERT_TRUE(f.model.exportMask(0, file));
        const int beforeImport = f.started.count();

        std::vector<std::vector<unsigned char>> expected;
        if (row.kind == Kind::LabelMap) {
            ASSERT_EQ(f.model.importLabelMapAsMasks(file, {1, 2}, false), 2);
            std::vector<unsigned char> one(first.size()), two(first.size());
            for (std::size_t i = 0; i < first.size(); ++i) {
                one[i] = first[i] && !second[i] ? 255 : 0;
                two[i] = second[i] ? 255 : 0;
            }
            expected = {one, two};
        } else {
            ASSERT_EQ(f.model.importMaskFile(file), 2);
            expected = {row.replacedBetween ? first : second};
        }
        boxes += f.started.count() - beforeImport;
        EXPECT_EQ(boxes, row.boxes);
        EXPECT_EQ(f.finished.count(), f.started.count());
        EXPECT_TRUE(f.model.progressCancellable());
        ASSERT_EQ(f.model.maskManager()->maskCount(), 2 + int(expected.size()));
        for (std::size_t m = 0; m < expected.size(); ++m)
            EXPECT_EQ(bytesOf(f.model.maskManager()->maskAt(2 + int(m))->image), expected[m]) << "mask " << m;
        EXPECT_EQ(bytesOf(f.model.maskManager()->maskAt(1)->image), second) << "the dilation went through";
    }
}

// "▸ 提取" on a study's organ label map: the map is gone through on the background pool while the
// call serves events, under a progress box without a cancel button, an edit asked for meanwhile
// refused. The mask added holds 255 exactly where the map holds the organ, knows its voxels,
// and is one step of the mask list. A map cleared meanwhile adds nothing, and a text says so.
TEST(SegmentationViewModelEditing, AStudysOrganIsExtractedOffTheGuiThread)
{
    for (const bool clearedMeanwhile : {false, true}) {
        SCOPED_TRACE(clearedMeanwhile ? "the map cleared meanwhile" : "as asked");
        StudyFixture f;
        vtkSmartPointer<vtkImageData> labels = vtkSmartPointer<vtkImageData>::New();
        labels->SetDimensions(kStudyX, kStudyY, kStudyZ);
        labels->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
        auto* v = static_cast<unsigned char*>(labels->GetScalarPointer());
        std::vector<unsigned char> organ(std::size_t(kStudyX) * kStudyY * kStudyZ, 0);
        for (int z = 0; z < kStudyZ; ++z)
            for (int y = 0; y < kStudyY; ++y)
                for (int x = 0; x < kStudyX; ++x) {
                    const std::size_t i = (std::size_t(z) * kStudyY + y) * kStudyX + x;
                    v[i] = x < 30 ? 5 : 0;                                           // another organ
                    if (x >= 60 && x < 90 && y >= 70 && y < 75 && z >= 20 && z < 23) // the organ
                        v[i] = 3, organ[i] = 255;
                }
        v[(std::size_t(70) * kStudyY + 200) * kStudyX + 250] = 3; // and a voxel far from it
        organ[(std::size_t(70) * kStudyY + 200) * kStudyX + 250] = 255;
        f.model.maskManager()->setOrganLabelMap(labels);
        EXPECT_EQ(f.model.maskManager()->organLabelCounts()[3], 30 * 5 * 3 + 1);
        f.started.clear();

        QTimer clear;
        clear.setSingleShot(true);
        QObject::connect(&clear, &QTimer::timeout, [&] { f.model.maskManager()->clearOrganLabelMap(); });
        if (clearedMeanwhile)
            clear.start(0);
        int index = -2;
        const WhileCalling seen =
            whileCalling(f, [&] { index = f.model.extractOrganMask(3, QStringLiteral("肝脏")); });
        EXPECT_GT(seen.served, 0) << "the GUI thread went through the map itself";
        EXPECT_EQ(seen.refusal, QStringLiteral("正在处理Mask，请稍候"));
        EXPECT_FALSE(seen.cancellable);
        EXPECT_EQ(f.started.count(), 1);
        EXPECT_EQ(f.finished.count(), 1);
        MaskManager* masks = f.model.maskManager();
        if (clearedMeanwhile) {
            EXPECT_EQ(index, -1);
            EXPECT_EQ(masks->maskCount(), 1);
            EXPECT_EQ(f.lastText(), QStringLiteral("器官分割结果已清除，本次提取未应用"));
            continue;
        }
        ASSERT_EQ(index, 1);
        const MaskEntry* entry = masks->maskAt(1);
        EXPECT_EQ(entry->name, QStringLiteral("肝脏"));
        EXPECT_EQ(bytesOf(entry->image), organ);
        EXPECT_TRUE(entry->knownFactsHold());
        EXPECT_EQ(entry->known.setVoxels, 30 * 5 * 3 + 1);
        // One step of the mask list: undo takes the organ back.
        ASSERT_TRUE(f.model.canMaskUndo());
        f.model.undoMaskEdit();
        EXPECT_EQ(masks->maskCount(), 1);
        // No map: nothing, and no progress box.
        masks->clearOrganLabelMap();
        EXPECT_EQ(f.model.extractOrganMask(3, QStringLiteral("肝脏")), -1);
        EXPECT_EQ(f.started.count(), 1);
    }
}
