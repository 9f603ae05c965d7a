// The plug-in object on a real view container: host operations, the draw objects on each view
// (registered, replaced, removed), the tool table, the keyboard shortcuts, the active slice axis,
// the reset for new data and the component highlights.
#include "MaskForge.h"

#include "BrushDrawObj.h"
#include "ComponentHighlightDrawObj.h"
#include "ContourRoiDrawObj.h"
#include "MaskManager.h"
#include "PluginHost.h"
#include "PluginTestSupport.h"
#include "SegComponentPickDrawObj.h"
#include "SegmentationViewModel.h"

#include "view2d/DrawObjManager.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"

#include <QApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace plugintest;
using VM = SegmentationViewModel;

namespace {

const QStringList kToolNames = {"AIBBoxDrawObj_%1",           "AIPointDrawObj_%1", "BrushDrawObj_%1",
                                "ContourRoiDrawObj_%1",       "ScribbleDrawObj_%1", "SegComponentPickDrawObj_%1",
                                "SegMaskDrawObj_%1"};

QStringList toolNames(int view)
{
    QStringList names;
    for (const QString& name : kToolNames)
        names << name.arg(view);
    return names;
}

// Records the key presses that reach a widget past the plug-in's filter (installed before it).
class KeyObserver : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        const int key = event->type() == QEvent::KeyPress ? static_cast<QKeyEvent*>(event)->key() : 0;
        if (key && key != Qt::Key_Control && key != Qt::Key_Shift)
            keys << key;
        return false;
    }
    QList<int> keys;
};

class MaskForgeOnViews : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host.createContainer();
        for (int i = 0; i < 3; ++i)
            host.mpr(i)->installEventFilter(&observer);
        plugin = std::make_unique<MaskForge>();
        host.attach(plugin.get());
        model = plugin->getViewModel();
        ASSERT_TRUE(model);
    }

    MaskManager* masks() const { return model->maskManager(); }

    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, QWidget* target = nullptr)
    {
        QWidget* widget = target ? target : host.mpr(0);
        widget->setFocus();
        QTest::keyClick(widget, Qt::Key(key), modifiers);
    }

    PluginHost host;
    KeyObserver observer;
    std::unique_ptr<MaskForge> plugin;
    SegmentationViewModel* model = nullptr;
};

} // namespace

TEST(MaskForgeObject, AnswersTheHostBeforeAndAfterInitialize)
{
    MaskForge plugin;
    EXPECT_EQ(plugin.GetPluginName(), QStringLiteral("通用分割"));
    EXPECT_EQ(plugin.GetPluginVersion(), QStringLiteral("1.0.0"));
    const float* size = plugin.GetSize();
    EXPECT_FLOAT_EQ(size[2], 0.2f);
    EXPECT_FLOAT_EQ(size[3], 1.0f);
    EXPECT_FALSE(plugin.SupportHideRestore());
    EXPECT_EQ(int(plugin.GetBottomToolsConfig()), 0xF);
    EXPECT_TRUE(plugin.RequestExit());
    EXPECT_EQ(plugin.getBottomToolDock(), nullptr);
    EXPECT_TRUE(plugin.getSegMaskData().isEmpty());
    EXPECT_FALSE(plugin.importSegMask(QStringLiteral("x"), makeVolumeImage()));

    WarningCapture warnings;
    plugin.Initialize();
    const QString warning = warnings.messages().join(QLatin1Char('\n'));
    EXPECT_TRUE(warning.contains(QStringLiteral("[MaskForge] ai_models/ 目录不存在：")));
    EXPECT_TRUE(warning.contains(QStringLiteral("Quorvel 所在目录")));
    EXPECT_FALSE(warning.contains(QStringLiteral(".exe")));
    QWidget* dock = plugin.getBottomToolDock();
    ASSERT_TRUE(dock);
    delete dock; // a host may re-parent and destroy it
    EXPECT_EQ(plugin.getBottomToolDock(), nullptr);
}

TEST_F(MaskForgeOnViews, DrawObjectsAreRegisteredByNameAndMoveWithTheViewContainer)
{
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(host.names(i), toolNames(i));
        EXPECT_EQ(host.topClass(i), QString());
        EXPECT_EQ(host.mpr(i)->cursor().shape(), Qt::ArrowCursor);
    }
    EXPECT_TRUE(host.names(-1).isEmpty());

    // A second container: the first loses every object, the second gets them.
    MainView* second = host.createContainer();
    MainView* first = host.container;
    plugin->SetMainView(second);
    host.container = second;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(host.names(i), toolNames(i));
    host.container = first;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(host.names(i).isEmpty()) << i;

    // The second container goes first: the plug-in forgets its views and is destroyed cleanly.
    delete second;
    plugin->OnNewDataLoaded();
    plugin.reset();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(host.names(i).isEmpty());
}

TEST_F(MaskForgeOnViews, EachToolArmsItsObjectsOnEveryView)
{
    struct Row
    {
        VM::ToolType tool;
        const char* top; // class of the top object on each MPR view, or empty
    };
    const std::vector<Row> rows = {
        {VM::TOOL_BRUSH_ADD, "BrushDrawObj"},
        {VM::TOOL_BRUSH_SUBTRACT, "BrushDrawObj"},
        {VM::TOOL_CONTOUR_ADD, "ContourRoiDrawObj"},
        {VM::TOOL_CONTOUR_SUBTRACT, "ContourRoiDrawObj"},
        {VM::TOOL_2D_PICK_ERASE, "SegComponentPickDrawObj"},
        {VM::TOOL_KEEP_COMPONENT, "SegComponentPickDrawObj"},
        {VM::TOOL_AI_BBOX, "AIBBoxDrawObj"},
        {VM::TOOL_AI_POINT, "AIPointDrawObj"},
        {VM::TOOL_AI_PAINT, "ScribbleDrawObj"},
        {VM::TOOL_PICK_ERASE, ""},
        {VM::TOOL_NONE, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.tool));
        model->setTool(row.tool);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(host.topClass(i), QString::fromLatin1(row.top));
            EXPECT_EQ(host.mpr(i)->cursor().shape(), *row.top ? Qt::CrossCursor : Qt::ArrowCursor);
            auto* brush = qobject_cast<BrushDrawObj*>(host.mpr(i)->GetDrawObjManager()->FindDrawObject(
                QStringLiteral("BrushDrawObj_%1").arg(i)));
            auto* contour = qobject_cast<ContourRoiDrawObj*>(host.mpr(i)->GetDrawObjManager()->FindDrawObject(
                QStringLiteral("ContourRoiDrawObj_%1").arg(i)));
            auto* pick = qobject_cast<SegComponentPickDrawObj*>(host.mpr(i)->GetDrawObjManager()->FindDrawObject(
                QStringLiteral("SegComponentPickDrawObj_%1").arg(i)));
            ASSERT_TRUE(brush && contour && pick);
            EXPECT_EQ(brush->enabled, QByteArray(row.top) == "BrushDrawObj");
            EXPECT_EQ(contour->enabled, QByteArray(row.top) == "ContourRoiDrawObj");
            EXPECT_EQ(pick->enabled, QByteArray(row.top) == "SegComponentPickDrawObj");
            if (brush->enabled)
                EXPECT_EQ(brush->mode, row.tool == VM::TOOL_BRUSH_ADD ? 0 : 1);
            if (contour->enabled)
                EXPECT_EQ(contour->mode, row.tool == VM::TOOL_CONTOUR_ADD ? 0 : 1);
        }
        const bool regionPick = row.tool == VM::TOOL_PICK_ERASE;
        EXPECT_EQ(host.names(-1), regionPick ? QStringList{"SegPickFloodFillPoint"} : QStringList());
    }
    // From one region pick to the other: still exactly one pick object, on top, in keep mode.
    model->setTool(VM::TOOL_PICK_ERASE);
    model->setTool(VM::TOOL_PICK_KEEP);
    EXPECT_EQ(host.names(-1), QStringList{"SegPickFloodFillPoint"});
    EXPECT_EQ(host.topClass(-1), QStringLiteral("SegPickFloodFillPointObj"));
    EXPECT_EQ(model->getVRRegionMode(), 2);
    EXPECT_EQ(host.container->GetView3D()->cursor().shape(), Qt::PointingHandCursor);
    model->setTool(VM::TOOL_BRUSH_ADD);
    EXPECT_TRUE(host.names(-1).isEmpty());
    EXPECT_EQ(host.container->GetView3D()->cursor().shape(), Qt::ArrowCursor);

    // The brush follows the model's size; 0 and 1 both give 1.
    auto* brush = qobject_cast<BrushDrawObj*>(host.mpr(1)->GetDrawObjManager()->FindDrawObject("BrushDrawObj_1"));
    model->setBrushSize(7);
    EXPECT_EQ(brush->brushSize, 7);
    model->setBrushSize(0);
    EXPECT_EQ(brush->brushSize, 1);
}

TEST_F(MaskForgeOnViews, DrawingToolsFindOrCreateAnEditableMask)
{
    // No masks: B creates one and makes it editable.
    press(Qt::Key_B);
    EXPECT_EQ(model->currentTool(), VM::TOOL_BRUSH_ADD);
    ASSERT_EQ(masks()->maskCount(), 1);
    EXPECT_EQ(masks()->editMaskIndex(), 0);
    EXPECT_EQ(host.statuses.last(), QStringLiteral("画笔加 (B)"));

    // All masks hidden and none editable: B says so and leaves none editable.
    press(Qt::Key_Escape);
    EXPECT_EQ(host.statuses.last(), QStringLiteral("取消工具 (Esc)"));
    masks()->addMask(QString(), QColor());
    masks()->setEditMask(-1);
    masks()->setMaskVisible(0, false);
    masks()->setMaskVisible(1, false);
    host.statuses.clear();
    press(Qt::Key_B);
    EXPECT_EQ(host.statuses, (QStringList{"所有Mask已隐藏，请先显示一个Mask或点击新建", "画笔加 (B)"}));
    EXPECT_EQ(masks()->editMaskIndex(), -1);
    EXPECT_EQ(masks()->maskCount(), 2);

    // The first visible mask is taken.
    press(Qt::Key_Escape);
    masks()->setMaskVisible(1, true);
    press(Qt::Key_C);
    EXPECT_EQ(model->currentTool(), VM::TOOL_CONTOUR_ADD);
    EXPECT_EQ(masks()->editMaskIndex(), 1);
}

TEST_F(MaskForgeOnViews, ShortcutsAreConsumedOrPassedOnAsTheTableSays)
{
    // Ctrl+Z with nothing to undo reaches the view; Backspace with the brush does not. (The mask
    // is there before: one the tool made would be an undo step.)
    masks()->addMask(QString(), QColor());
    press(Qt::Key_E);
    EXPECT_EQ(model->currentTool(), VM::TOOL_BRUSH_SUBTRACT);
    observer.keys.clear();
    press(Qt::Key_Z, Qt::ControlModifier);
    press(Qt::Key_Backspace);
    press(Qt::Key_Delete);
    press(Qt::Key_F);
    EXPECT_EQ(observer.keys, (QList<int>{Qt::Key_Z, Qt::Key_F}));

    // Ctrl+Z with a step to undo is consumed and undoes it.
    masks()->setEditMask(0);
    vtkImageData* mask = masks()->editMaskData();
    ASSERT_TRUE(mask);
    const auto voxels = std::size_t(mask->GetNumberOfPoints());
    std::vector<unsigned char> before(voxels, 0), after(voxels, 0);
    after[5] = 1;
    std::copy(after.begin(), after.end(), static_cast<unsigned char*>(mask->GetScalarPointer()));
    masks()->pushUndo(before.data(), after.data());
    observer.keys.clear();
    host.statuses.clear();
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(observer.keys.isEmpty());
    EXPECT_EQ(host.statuses.last(), QStringLiteral("撤销"));
    EXPECT_EQ(static_cast<unsigned char*>(masks()->editMaskData()->GetScalarPointer())[5], 0);
    press(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(host.statuses.last(), QStringLiteral("重做"));

    // Without AI models the AI tools stay off.
    host.statuses.clear();
    press(Qt::Key_A);
    press(Qt::Key_P);
    EXPECT_EQ(host.statuses, (QStringList{"AI 模型未就绪或体数据未加载", "AI 模型未就绪或体数据未加载"}));
    EXPECT_EQ(model->currentTool(), VM::TOOL_BRUSH_SUBTRACT);

    // An auto-repeated key changes nothing and is passed on.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"), true);
    QApplication::sendEvent(host.mpr(0), &repeat);
    EXPECT_EQ(model->currentTool(), VM::TOOL_BRUSH_SUBTRACT);

    // Letters typed into the host's line edit stay text, also when the window sees them.
    host.lineEdit->setFocus();
    QTest::keyClicks(host.lineEdit, QStringLiteral("bce"));
    EXPECT_EQ(host.lineEdit->text(), QStringLiteral("bce"));
    QKeyEvent toWindow(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
    QApplication::sendEvent(&host.window, &toWindow);
    EXPECT_EQ(model->currentTool(), VM::TOOL_BRUSH_SUBTRACT);

    // The window itself carries the shortcuts when no text widget has the focus.
    host.mpr(2)->setFocus();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&host.window, &escape);
    EXPECT_EQ(model->currentTool(), VM::TOOL_NONE);
}

TEST_F(MaskForgeOnViews, BracketKeysStepTheViewsThatCanMove)
{
    MPRView* views[3] = {host.mpr(0), host.mpr(1), host.mpr(2)};
    views[0]->SetCurSliceNum(0);
    views[1]->SetCurSliceNum(5);
    views[2]->SetCurSliceNum(3);
    press(Qt::Key_BracketLeft);
    EXPECT_EQ(views[0]->GetCurSliceNum(), 0);
    EXPECT_EQ(views[1]->GetCurSliceNum(), 4);
    EXPECT_EQ(views[2]->GetCurSliceNum(), 2);
    views[0]->SetCurSliceNum(views[0]->GetMaxSliceNum() - 1);
    press(Qt::Key_BracketRight);
    EXPECT_EQ(views[0]->GetCurSliceNum(), views[0]->GetMaxSliceNum() - 1);
    EXPECT_EQ(views[1]->GetCurSliceNum(), 5);
    EXPECT_EQ(views[2]->GetCurSliceNum(), 3);
}

TEST_F(MaskForgeOnViews, PressesSetTheActiveSliceAxis)
{
    QTest::mousePress(host.mpr(2), Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
    QTest::mouseRelease(host.mpr(2), Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
    EXPECT_EQ(model->getActiveSliceAxis(), 0);
    View3DWidgetBase* render = host.container->GetView3D()->GetRenderWidget();
    QTest::mousePress(render, Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
    QTest::mouseRelease(render, Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
    EXPECT_EQ(model->getActiveSliceAxis(), -1);
    QTest::mousePress(host.mpr(1), Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
    QTest::mouseRelease(host.mpr(1), Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
    EXPECT_EQ(model->getActiveSliceAxis(), 1);
}

TEST_F(MaskForgeOnViews, NewDataClearsMasksWithoutAskingToSaveAndRebuildsTheTools)
{
    masks()->addMask(QString(), QColor());
    masks()->addMask(QString(), QColor());
    model->setTool(VM::TOOL_BRUSH_ADD);
    ImageDrawObj* oldBrush = host.mpr(0)->GetDrawObjManager()->FindDrawObject("BrushDrawObj_0");
    QSignalSpy counts(plugin.get(), &Function3DPluginBase::maskCountChanged);
    QSignalSpy saves(plugin.get(), &Function3DPluginBase::saveMaskRequested);
    plugin->OnNewDataLoaded();
    ASSERT_EQ(counts.size(), 1);
    EXPECT_EQ(counts[0][0].toInt(), 0);
    EXPECT_EQ(saves.size(), 0);
    EXPECT_EQ(masks()->maskCount(), 0);
    EXPECT_EQ(model->currentTool(), VM::TOOL_NONE);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(host.names(i), toolNames(i));
        EXPECT_EQ(host.topClass(i), QString());
    }
    EXPECT_NE(host.mpr(0)->GetDrawObjManager()->FindDrawObject("BrushDrawObj_0"), nullptr);
    Q_UNUSED(oldBrush);
    // An edit after the reset asks the host to save again.
    masks()->addMask(QString(), QColor());
    EXPECT_EQ(saves.size(), 1);
}

TEST_F(MaskForgeOnViews, ComponentHighlightsBlinkOnTheirViewsAndTakeThemselvesAway)
{
    const int dims[3] = {kNx, kNy, kNz};
    // The three views hold the one list of the whole volume's highlight, not a copy each.
    const QList<uchar> wholeVolume(kNx * kNy * kNz, 1);
    emit model->componentHighlighted(wholeVolume, dims, true);
    EXPECT_FALSE(wholeVolume.isDetached()) << "the views copied the highlight";
    emit model->componentHighlighted2D(QList<uchar>(kNx * kNz, 1), kNx, kNz, 3, 1, false);
    emit model->componentHighlighted2D(QList<uchar>(), kNx, kNz, 3, 1, false); // nothing
    emit model->componentHighlighted2D(QList<uchar>(4, 1), 2, 2, 3, 5, false);  // no view for axis 5
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(host.names(i).contains(QStringLiteral("ComponentHighlight_%1").arg(i)));
    EXPECT_TRUE(host.names(1).contains(QStringLiteral("ComponentHighlight2D")));
    EXPECT_EQ(host.topClass(1), QStringLiteral("ComponentHighlightDrawObj"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return host.names(1) == toolNames(1) && host.names(0) == toolNames(0); },
                                10000));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(host.names(i), toolNames(i));

    // Destroying the plug-in while highlights blink leaves nothing registered.
    emit model->componentHighlighted(QList<uchar>(kNx * kNy * kNz, 1), dims, false);
    plugin.reset();
    QApplication::processEvents();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(host.names(i).isEmpty());
}

TEST_F(MaskForgeOnViews, A2DComponentHighlightIsOutlinedOnlyOnTheSliceItWasMadeOn)
{
    const auto shownSlice = [&](MPRView* view, int axis) {
        double mv[16];
        view->Getmv(mv);
        return int(std::floor(mv[12 + axis] + 0.5));
    };
    const auto highlightOn = [&](int viewIndex) {
        return qobject_cast<ComponentHighlightDrawObj*>(
            host.mpr(viewIndex)->GetDrawObjManager()->FindDrawObject(QStringLiteral("ComponentHighlight2D")));
    };
    // The axial view is a voxel slice of this volume (turned about z); the other two planes pass
    // through a few slices of their axis each (about seven and four): a highlight further away
    // is not on them.
    struct Case { int axis; int offset; bool outlined; };
    const Case cases[] = {{2, 0, true}, {2, 1, false}, {2, -1, false}, {1, 0, true},
                          {1, -6, false}, {0, 0, true}, {0, -5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "axis " << c.axis << " offset " << c.offset);
        const int viewIndex = 2 - c.axis;
        MPRView* view = host.mpr(viewIndex);
        const int width = c.axis == 0 ? kNy : kNx, height = c.axis == 2 ? kNy : kNz;
        QList<uchar> slice(width * height, 0);
        for (int r = 3; r < 7; ++r)
            for (int col = 4; col < 9; ++col)
                slice[r * width + col] = 1;
        const int shown = shownSlice(view, c.axis);
        emit model->componentHighlighted2D(slice, width, height, shown + c.offset, c.axis, true);
        ComponentHighlightDrawObj* highlight = highlightOn(viewIndex);
        ASSERT_NE(highlight, nullptr);
        EXPECT_EQ(!highlight->currentOutline().empty(), c.outlined);
        if (c.outlined)
            continue;
        // Paged to the highlight's slice within the flash, the view outlines it; paged away again,
        // it does not.
        view->SetCurSliceNum(view->GetCurSliceNum() + c.offset);
        QApplication::processEvents();
        ASSERT_EQ(shownSlice(view, c.axis), shown + c.offset);
        EXPECT_FALSE(highlight->currentOutline().empty());
        view->SetCurSliceNum(view->GetCurSliceNum() - c.offset);
        QApplication::processEvents();
        EXPECT_TRUE(highlight->currentOutline().empty());
    }
    // The 3D highlight follows the shown slice as before.
    const int dims[3] = {kNx, kNy, kNz};
    QList<uchar> block(kNx * kNy * kNz, 0);
    for (int z = 0; z < kNz; ++z)
        for (int y = 3; y < 9; ++y)
            for (int x = 4; x < 12; ++x)
                block[(z * kNy + y) * kNx + x] = 1;
    emit model->componentHighlighted(block, dims, false);
    auto* whole = qobject_cast<ComponentHighlightDrawObj*>(
        host.mpr(0)->GetDrawObjManager()->FindDrawObject(QStringLiteral("ComponentHighlight_0")));
    ASSERT_NE(whole, nullptr);
    EXPECT_FALSE(whole->currentOutline().empty());
}
