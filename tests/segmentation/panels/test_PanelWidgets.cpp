// The side panel's widgets on a real view model and mask manager, headless: the edit tool
// widget's controls against the view model, the bottom tool dock and the property pages, the AI
// preview drawer, and the panel's layout, wiring and survival of a host that destroys the dock.
#include "AIPreviewDrawer.h"
#include "BottomToolDock.h"
#include "ContextPropertyPanel.h"
#include "EditToolWidget.h"
#include "MaskComponents.h"
#include "MaskEntry.h"
#include "MaskManager.h"
#include "MaskMorphology.h"
#include "PageResidency.h"
#include "SegmentationPanel.h"
#include "SegmentationViewModel.h"
#include "TestSupport.h"

#include "data/DBVolume.h"
#include "foundation/BackgroundPool.h"

#include <QPropertyAnimation>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedWidget>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

using VM = SegmentationViewModel;

// Fills 1536 voxels with a ramp that restarts every 300, so the values run through 0 to 299 five
// times and the last voxel holds 1535 % 300 = 35.
vtkSmartPointer<vtkImageData> volumeImage()
{
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(16, 12, 8);
    image->SetSpacing(1.0, 1.0, 2.0);
    // The scalars are allocated for the dimensions set above and are not initialised, so the
    // dimensions must come first and the loop below has to write every voxel.
    image->AllocateScalars(VTK_SHORT, 1);
    auto* v = static_cast<short*>(image->GetScalarPointer());
    for (int i = 0; i < 16 * 12 * 8; ++i)
        v[i] = short(i % 300);
    return image;
}

// A view model on a small volume, with its status texts collected.
class PanelFixture : public ::testing::Test
{
protected:
    // Members are initialised in the order of their declaration, which lets the volume use the
    // image. The model receives only a raw pointer to the volume and the fixture stays its owner.
    PanelFixture()
        : image(volumeImage())
        , volume(std::make_unique<DBVolume>(image, nullptr))
        , model(std::make_unique<VM>())
    {
        model->setDBVolume(volume.get());
        // Connected after the volume is set, so a status sent while it is being set does not land
        // in the list. Tests compare the whole list, not just its last entry.
        QObject::connect(model.get(), &VM::statusMessage, [this](const QString& text) { statuses << text; });
    }
    MaskManager* masks() const { return model->maskManager(); }

    // The order of these members matters: destruction runs backwards, so the model goes before the
    // volume it points to, and the volume before the image.
    vtkSmartPointer<vtkImageData> image;
    std::unique_ptr<DBVolume> volume;
    std::unique_ptr<VM> model;
    QStringList statuses;
};

class EditToolWidgetTest : public PanelFixture
{
protected:
    // Built after the base fixture has given the model its volume, and destroyed before that
    // model, whose raw pointer it was handed.
    EditToolWidget tools{model.get()};
};

} // namespace

TEST_F(EditToolWidgetTest, BrushSizeSelectsThePresetAndPresetsSetTheSize)
{
    // The sizes sit on both sides of each switch between presets: 5 is still small, 6 is already
    // medium, 15 is still medium and 16 is already large.
    const struct { int size; QPushButton* preset; } cases[] = {{5, tools.brushPresetSmallButton()},
                                                               {6, tools.brushPresetMediumButton()},
                                                               {15, tools.brushPresetMediumButton()},
                                                               {16, tools.brushPresetLargeButton()}};
    QSignalSpy sizes(&tools, &EditToolWidget::brushSizeChanged);
    for (const auto& c : cases) {
        tools.brushSizeSlider()->setValue(c.size);
        EXPECT_TRUE(c.preset->isChecked()) << c.size;
        // Checking a preset to match the slider must not apply the preset's own size: 16 stays 16,
        // although a click on the large preset sets 25.
        EXPECT_EQ(model->brushSize(), c.size);
        EXPECT_EQ(tools.brushSizeLabel()->text(), QStringLiteral("%1mm").arg(c.size));
    }
    // One notification per slider move. A preset that wrote its size back would add more.
    EXPECT_EQ(sizes.count(), 4);

    tools.brushPresetLargeButton()->click();
    EXPECT_EQ(tools.brushSizeSlider()->value(), 25);
    tools.brushPresetMediumButton()->click();
    EXPECT_EQ(model->brushSize(), 10);
    sizes.clear();
    // The medium preset again at 10: nothing changes, nothing is emitted.
    tools.brushPresetMediumButton()->click();
    EXPECT_EQ(sizes.count(), 0);
    // A click on a checked button would normally uncheck it. The medium preset has to stay checked
    // because the size is still 10.
    EXPECT_TRUE(tools.brushPresetMediumButton()->isChecked());
}

TEST_F(EditToolWidgetTest, OpacitySliderWritesTheEditableMaskAndReadsItBack)
{
    // No editable mask: "--", disabled; the slider still relabels and notifies.
    EXPECT_EQ(tools.opacityLabel()->text(), QStringLiteral("--"));
    EXPECT_FALSE(tools.opacitySlider()->isEnabled());
    QSignalSpy percents(&tools, &EditToolWidget::maskOpacityChanged);
    // Being disabled stops the user but not setValue(), so the notification still goes out. One
    // slider step is 5 %, hence 4 gives 20.
    tools.opacitySlider()->setValue(4);
    EXPECT_EQ(percents.takeFirst().at(0).toInt(), 20);

    model->createMask();
    // The new mask is the editable one, and this call brings the opacity controls in line with it
    // before the writes below.
    tools.updateOpacityFromEditMask();
    const int edit = masks()->editMaskIndex();
    ASSERT_GE(edit, 0);
    // Alpha is the percentage of 255, rounded: 2 steps are 10 %, 25.5, so 26; 10 steps are 50 %,
    // 127.5, so 128; 20 steps are 100 %, so 255.
    const struct { int slider; int alpha; const char* label; } writes[] = {{2, 26, "10%"}, {20, 255, "100%"}, {10, 128, "50%"}};
    for (const auto& w : writes) {
        // A slider set to the value it already has emits nothing and would write no opacity. If it
        // already stands on the wanted value it is moved one step down first, for example to 19
        // before 20.
        tools.opacitySlider()->setValue(w.slider == tools.opacitySlider()->value() ? w.slider - 1 : w.slider);
        tools.opacitySlider()->setValue(w.slider);
        EXPECT_EQ(masks()->maskAt(edit)->opacity, w.alpha) << w.slider;
        EXPECT_EQ(tools.opacityLabel()->text(), QString::fromLatin1(w.label));
    }
    // Reading back goes to the nearest step: 128 / 255 of 20 steps is 10.04, so 10. Alpha 0 lands
    // on step 2, the lowest the control shows, so the label then reads 10% although the mask's
    // alpha is 0.
    const struct { int alpha; int slider; } reads[] = {{128, 10}, {255, 20}, {0, 2}};
    for (const auto& r : reads) {
        masks()->setMaskOpacity(edit, r.alpha);
        tools.updateOpacityFromEditMask();
        EXPECT_EQ(tools.opacitySlider()->value(), r.slider) << r.alpha;
        EXPECT_EQ(tools.opacityLabel()->text(), QStringLiteral("%1%").arg(r.slider * 5));
    }
}

TEST_F(EditToolWidgetTest, ToolButtonsAreExclusiveOnlyThroughTheViewModel)
{
    // Each notification comes after the view model's call.
    QList<VM::ToolType> toolAtSignal;
    // Both handlers record the tool at the moment of the signal. A notification sent before the
    // view model's call would record the previous tool instead.
    QObject::connect(&tools, &EditToolWidget::brushAddTriggered, [&] { toolAtSignal << model->currentTool(); });
    QObject::connect(&tools, &EditToolWidget::pick2DEraseToggled, [&](bool) { toolAtSignal << model->currentTool(); });
    QSignalSpy erase(&tools, &EditToolWidget::pick2DEraseToggled);

    tools.brushAddButton()->click();
    EXPECT_EQ(model->currentTool(), VM::TOOL_BRUSH_ADD);
    tools.pick2DEraseButton()->click();
    EXPECT_EQ(model->currentTool(), VM::TOOL_2D_PICK_ERASE);
    EXPECT_FALSE(tools.brushAddButton()->isChecked());
    EXPECT_TRUE(tools.pick2DEraseButton()->isChecked());
    EXPECT_EQ(statuses, QStringList{QStringLiteral("2D擦除模式：在MPR视图上点击要删除的连通域")});
    // Exactly two entries also means that unchecking the brush button, when the erase tool took
    // over, did not send brushAddTriggered a second time.
    EXPECT_EQ(toolAtSignal, (QList<VM::ToolType>{VM::TOOL_BRUSH_ADD, VM::TOOL_2D_PICK_ERASE}));

    // Unchecking selects no tool, sends no status and still notifies with false.
    tools.pick2DEraseButton()->click();
    EXPECT_EQ(model->currentTool(), VM::TOOL_NONE);
    EXPECT_EQ(statuses.size(), 1);
    // The first entry is the click that switched the tool on, the second the click that switched
    // it off. The count is asserted because at(1) needs two entries.
    ASSERT_EQ(erase.count(), 2);
    EXPECT_FALSE(erase.at(1).at(0).toBool());

    // A tool chosen elsewhere leaves every button here unchecked.
    model->setTool(VM::TOOL_KEEP_COMPONENT);
    // A button is checked here without a click, so the loop after the next tool change has a
    // checked button to find cleared.
    EXPECT_TRUE(tools.keepComponentButton()->isChecked());
    model->setTool(VM::TOOL_AI_POINT);
    for (QPushButton* button : tools.toolButtons())
        EXPECT_FALSE(button->isChecked()) << button->toolTip().toStdString();
}

TEST_F(EditToolWidgetTest, InterpolationGatingMenusAndReset)
{
    EXPECT_FALSE(tools.acceptInterpButton()->isEnabled());
    tools.interpCheckBox()->setChecked(false);
    EXPECT_FALSE(masks()->isInterpolationEnabled());
    // Emitted by the test, without any interpolation having run. While the check box is off, the
    // announced result must not enable either accept button.
    emit model->interpolationAvailableChanged(true);
    EXPECT_FALSE(tools.acceptInterpButton()->isEnabled());
    EXPECT_FALSE(tools.acceptInterpModeButton()->isEnabled());
    tools.interpCheckBox()->setChecked(true);
    EXPECT_FALSE(tools.acceptInterpButton()->isEnabled()); // waits for the view model
    emit model->interpolationAvailableChanged(true);
    EXPECT_TRUE(tools.acceptInterpButton()->isEnabled());

    // Single-slice acceptance, strong 2D smoothing, display toggles.
    tools.acceptInterpModeMenu()->actions().at(1)->trigger();
    EXPECT_FALSE(tools.acceptAllMode());
    EXPECT_EQ(tools.acceptInterpButton()->text(), QStringLiteral("单层插值"));
    EXPECT_TRUE(tools.acceptInterpModeMenu()->actions().at(1)->isChecked());
    EXPECT_FALSE(tools.acceptInterpModeMenu()->actions().at(0)->isChecked());
    tools.smooth2DMenu()->actions().at(2)->trigger();
    EXPECT_EQ(tools.smooth2DButton()->text(), QStringLiteral("2D平滑:强"));
    EXPECT_DOUBLE_EQ(tools.smooth2DStrength(), 2.0);
    // Triggering a checkable action again would normally toggle it off, which would leave the menu
    // with no strength marked.
    tools.smooth2DMenu()->actions().at(2)->trigger(); // the same again stays checked
    EXPECT_TRUE(tools.smooth2DMenu()->actions().at(2)->isChecked());
    EXPECT_EQ(tools.smooth2DButton()->text(), QStringLiteral("2D平滑:强"));
    // The brush and the low-grey mode are switched on here so that the reset below has something
    // to undo.
    tools.brushAddButton()->click();
    tools.lowPixButton()->setChecked(true);
    EXPECT_TRUE(model->isLowPixMode());

    // Reset returns to the starting choices, not to everything off: all slices, medium smoothing,
    // with the cross line and interpolation checked. The accept button goes by the manager's
    // state, so the availability announced by hand above does not survive.
    tools.resetToolStates();
    EXPECT_TRUE(tools.acceptAllMode());
    EXPECT_EQ(tools.acceptInterpButton()->text(), QStringLiteral("全局插值"));
    EXPECT_TRUE(tools.acceptInterpModeMenu()->actions().at(0)->isChecked());
    EXPECT_FALSE(tools.acceptInterpButton()->isEnabled()); // the manager holds no result
    EXPECT_EQ(tools.smooth2DButton()->text(), QStringLiteral("2D平滑:中"));
    EXPECT_TRUE(tools.smooth2DMenu()->actions().at(1)->isChecked());
    EXPECT_FALSE(tools.smooth2DMenu()->actions().at(2)->isChecked());
    EXPECT_FALSE(tools.brushAddButton()->isChecked());
    EXPECT_FALSE(tools.lowPixButton()->isChecked());
    EXPECT_TRUE(tools.crossLineButton()->isChecked());
    EXPECT_TRUE(tools.interpCheckBox()->isChecked());
}

TEST(BottomToolDockTest, GroupsOutsideTheRangeAreIgnoredAndTheHeightIsFixed)
{
    BottomToolDock dock(nullptr);
    // Created without a parent, so the button belongs to the test until a group accepts it.
    auto* tool = new QPushButton(QStringLiteral("x"));
    // Valid groups are 0 to 4, so 5 and -1 lie just past either end. The four calls have to leave
    // the dock as it was.
    for (int group : {5, -1}) {
        dock.addTool(group, tool);
        dock.addSeparator(group);
        dock.setGroupEnabled(group, false);
        dock.setGroupToolTip(group, QStringLiteral("t"));
    }
    // A refused button must not be reparented, otherwise the dock would own a button that it does
    // not show.
    EXPECT_EQ(tool->parent(), nullptr);
    EXPECT_EQ(dock.rowWidgets().size(), 5);
    // From here the button is a child of group 2 and is deleted together with the dock.
    dock.addTool(2, tool);
    dock.addSeparator(2);
    EXPECT_EQ(tool->parentWidget(), dock.group(2));
    // Without dividers the row is just the five groups. The divider goes directly after its group,
    // so behind group 2 it stands at index 3 and group 3 moves to index 4.
    EXPECT_EQ(dock.rowWidgets().at(3)->objectName(), QStringLiteral("dockSeparator"));
    dock.setGroupEnabled(2, false);
    EXPECT_FALSE(tool->isEnabled());
    // The requested height of 200 has to give way to the fixed 44. The dock is shown and its
    // events are processed so that the height read is the one in effect.
    dock.resize(900, 200);
    dock.show();
    QApplication::processEvents();
    EXPECT_EQ(dock.height(), 44);
}

namespace {

class SegmentationPanelTest : public PanelFixture
{
protected:
    // The panel is created on a model that already has its volume and is destroyed before that
    // model.
    SegmentationPanel panel{model.get()};
};

} // namespace

TEST_F(SegmentationPanelTest, DockGroupsHoldTheButtonsInOrder)
{
    BottomToolDock* dock = panel.bottomToolDock();
    ASSERT_TRUE(dock);
    QStringList row;
    for (QWidget* widget : dock->rowWidgets())
        row << widget->objectName();
    EXPECT_EQ(row, (QStringList{"dockGroup0", "dockSeparator", "dockGroup1", "dockSeparator", "dockGroup2",
                                "dockSeparator", "dockGroup3", "dockSeparator", "dockGroup4"}));
    // Lists a group's direct children in the order of Qt's child list. A button without text is
    // named by its tool tip up to the first colon, and a child that is not a button counts as
    // "row".
    const auto texts = [dock](int group) {
        QStringList list;
        for (QWidget* child : dock->group(group)->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (auto* button = qobject_cast<QPushButton*>(child))
                list << (button->text().isEmpty() ? button->toolTip().section(QLatin1Char(':'), 0, 0) : button->text());
            else
                list << QStringLiteral("row");
        return list;
    };
    EXPECT_EQ(texts(0), (QStringList{"AI框", "AI点", "AI涂"}));
    EXPECT_EQ(texts(1), (QStringList{"画笔加", "画笔减", "勾画加", "勾画减", "2D保留", "2D擦除", "3D擦除", "3D保留"}));
    EXPECT_EQ(texts(2), (QStringList{"撤销上一步编辑操作", "重做下一步编辑操作", "膨胀", "腐蚀", "row", "row", "row"}));
    EXPECT_EQ(texts(3), (QStringList{"关注点", "低灰度", "定位线"}));
    EXPECT_EQ(texts(4), (QStringList{"提交3D", "保存3D"}));
    EXPECT_TRUE(panel.editTools()->permBar()->isHidden());
    EXPECT_TRUE(panel.editTools()->opacityRow()->isHidden());
}

TEST_F(SegmentationPanelTest, PagesFollowTheToolAndAIButtonsFollowTheViewModel)
{
    ContextPropertyPanel* context = panel.contextPropertyPanel();
    // The tools with a page come first, so the later entries also prove that a page already
    // showing is hidden again.
    const struct { VM::ToolType tool; const char* page; } cases[] = {
        {VM::TOOL_BRUSH_ADD, "BrushParamWidget"},   {VM::TOOL_BRUSH_SUBTRACT, "BrushParamWidget"},
        {VM::TOOL_CONTOUR_ADD, "ContourParamWidget"}, {VM::TOOL_CONTOUR_SUBTRACT, "ContourParamWidget"},
        {VM::TOOL_AI_BBOX, "AIParamWidget"},        {VM::TOOL_AI_POINT, "AIParamWidget"},
        {VM::TOOL_AI_PAINT, "AIParamWidget"},       {VM::TOOL_2D_PICK_ERASE, nullptr},
        {VM::TOOL_KEEP_COMPONENT, nullptr},         {VM::TOOL_PICK_ERASE, nullptr},
        {VM::TOOL_NONE, nullptr}};
    for (const auto& c : cases) {
        model->setTool(c.tool);
        const bool hasPage = c.page != nullptr;
        // The panel is never shown in this test, so isVisible() would be false throughout.
        // isHidden() tells a widget's own state apart from that of its window.
        EXPECT_EQ(!context->pageStack()->isHidden(), hasPage) << int(c.tool);
        EXPECT_EQ(!context->pageSeparator()->isHidden(), hasPage) << int(c.tool);
        if (hasPage) {
            EXPECT_STREQ(context->pageStack()->currentWidget()->metaObject()->className(), c.page);
        }
        // The same check covers both directions: the button of the chosen AI tool is checked and
        // the other two are not, and for any other tool none of the three is.
        for (VM::ToolType ai : {VM::TOOL_AI_BBOX, VM::TOOL_AI_POINT, VM::TOOL_AI_PAINT})
            EXPECT_EQ(panel.aiToolButton(ai)->isChecked(), ai == c.tool) << int(c.tool);
    }
    // The brush page holds the size slider and presets; the card holds opacity and interpolation.
    EXPECT_EQ(panel.editTools()->brushSizeSlider()->parentWidget(), context->pageFor(VM::TOOL_BRUSH_ADD));
    EXPECT_TRUE(context->card()->isAncestorOf(panel.editTools()->opacitySlider()));
    EXPECT_TRUE(context->card()->isAncestorOf(panel.editTools()->interpCheckBox()));
    // The opacity label follows the widget's notification.
    panel.editTools()->opacitySlider()->setValue(7);
    EXPECT_EQ(panel.editTools()->opacityLabel()->text(), QStringLiteral("35%"));

    // Organ row at start.
    EXPECT_EQ(panel.organExtractButton()->text(), QStringLiteral("提取器官:快速"));
    EXPECT_FALSE(panel.organExtractButton()->isEnabled());
    EXPECT_FALSE(panel.organSpacingButton()->isEnabled());
    EXPECT_FLOAT_EQ(panel.organSpacing(), 3.0f);
    // The menu has two spacings, and the checked one has to agree with the 3.0 the panel reports.
    ASSERT_EQ(panel.organSpacingMenu()->actions().size(), 2);
    EXPECT_FALSE(panel.organSpacingMenu()->actions().at(0)->isChecked());
    EXPECT_TRUE(panel.organSpacingMenu()->actions().at(1)->isChecked());
    EXPECT_TRUE(panel.organListArea()->isHidden());
    EXPECT_FALSE(panel.isOrganListShown());
}

TEST_F(SegmentationPanelTest, HostDestroyingTheDockLeavesToolsAndNewDataWorking)
{
    // A tool whose button sits in the dock is active when the dock goes, so later tool changes
    // would have to uncheck a button that no longer exists.
    model->setTool(VM::TOOL_BRUSH_ADD);
    // Deleting the dock deletes its child buttons as well. The accessors must then answer null and
    // not hand out the old addresses.
    delete panel.bottomToolDock();
    EXPECT_EQ(panel.bottomToolDock(), nullptr);
    EXPECT_EQ(panel.aiToolButton(VM::TOOL_AI_POINT), nullptr);
    EXPECT_EQ(panel.editTools()->brushAddButton(), nullptr);
    // New data, then tool changes and a reset: nothing may touch the destroyed buttons.
    model->resetForNewData();
    panel.resetTools();
    model->setDBVolume(volume.get());
    // These tools belong to different sets of dock buttons, the AI inputs, the contours and the
    // component picks, and TOOL_NONE clears them all.
    for (VM::ToolType tool : {VM::TOOL_AI_POINT, VM::TOOL_CONTOUR_ADD, VM::TOOL_KEEP_COMPONENT, VM::TOOL_NONE})
        model->setTool(tool);
    // Undo and redo sit in the dock too, so the update of their state also has to cope with
    // missing buttons.
    emit model->maskEditUndoRedoStateChanged();
    emit model->interpolationAvailableChanged(true);
    EXPECT_EQ(model->currentTool(), VM::TOOL_NONE);
    // The controls that stayed in the panel still work.
    model->createMask();
    panel.editTools()->opacitySlider()->setValue(20);
    EXPECT_EQ(masks()->maskAt(masks()->editMaskIndex())->opacity, 255);
}

namespace {

class DrawerTest : public ::testing::Test
{
protected:
    DrawerTest()
    {
        window.resize(420, 400);
        // In a column, as in the side panel, so the drawer's height limits decide its height.
        auto* column = new QVBoxLayout(&window);
        // The window owns the drawer, so the fixture keeps a plain pointer and deletes nothing
        // itself.
        drawer = new AIPreviewDrawer(&window);
        column->addWidget(drawer);
        // The stretch takes the height left over. Without it the drawer could be pulled towards
        // the window's 400 px and the height checks would say little.
        column->addStretch(1);
        window.show();
    }
    // Waits until the drawer's height animation has finished (the drawer holds one animation).
    void settle()
    {
        // The lookup takes the first animation that is a direct child, so a second one in the
        // drawer would make this wait ambiguous.
        auto* animation = drawer->findChild<QPropertyAnimation*>(QString(), Qt::FindDirectChildrenOnly);
        QTest::qWait(AIPreviewDrawer::kOpenMs);
        // After the nominal opening time it polls for at most another 100 x 20 ms = 2 s, so an
        // animation that never ends fails the following check and does not hang the test.
        for (int i = 0; i < 100 && animation->state() == QAbstractAnimation::Running; ++i)
            QTest::qWait(20);
    }

    QWidget window;
    AIPreviewDrawer* drawer = nullptr;
};

} // namespace

TEST_F(DrawerTest, WithoutAPreviewDecisionsPostProcessingAndEscapeDoNothing)
{
    QSignalSpy keep(drawer, &AIPreviewDrawer::decisionKeepAsNew);
    QSignalSpy merge(drawer, &AIPreviewDrawer::decisionMergeIntoCurrent);
    QSignalSpy discard(drawer, &AIPreviewDrawer::decisionDiscard);
    QSignalSpy post(drawer, &AIPreviewDrawer::postProcessRequested);
    for (QPushButton* button : {drawer->keepAsNewButton(), drawer->mergeButton(), drawer->discardButton(),
                                drawer->dilateButton(), drawer->erodeButton()})
        button->click();
    drawer->keepLargestBox()->setChecked(true);
    QTest::keyClick(&window, Qt::Key_Escape);
    // Counts cannot be negative, so a sum of zero means that none of the four signals was sent.
    EXPECT_EQ(keep.count() + merge.count() + discard.count() + post.count(), 0);
    EXPECT_EQ(drawer->dilateSteps(), 0);

    // With a preview: each decision once, Esc discards and stops there.
    drawer->showPreview(4, 17);
    // Keeping does not end the preview inside the drawer: the merge and Esc after it still count.
    // Closing is left to whoever receives the decision.
    drawer->keepAsNewButton()->click();
    drawer->mergeButton()->click();
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_EQ(keep.count(), 1);
    EXPECT_EQ(merge.count(), 1);
    ASSERT_EQ(discard.count(), 1);
    // The decision carries the first number given to showPreview(), so the receiver can tell which
    // preview is meant.
    EXPECT_EQ(discard.at(0).at(0).toInt(), 4);
}

TEST_F(DrawerTest, PostProcessingStepsAndHeights)
{
    drawer->showPreview(0, 3);
    QSignalSpy post(drawer, &AIPreviewDrawer::postProcessRequested);
    for (int i = 0; i < 3; ++i)
        drawer->dilateButton()->click();
    drawer->erodeButton()->click();
    drawer->keepLargestBox()->setChecked(true);
    drawer->keepLargestBox()->setChecked(false);
    EXPECT_EQ(drawer->dilateSteps(), 3);
    EXPECT_EQ(drawer->erodeSteps(), 1);
    // Three dilations, one erosion and two changes of the check box make six requests, and
    // unchecking is a request as well.
    ASSERT_EQ(post.count(), 6);
    EXPECT_EQ(post.at(0).at(0).value<AIPreviewDrawer::PostProcessOp>(), AIPreviewDrawer::Dilate);
    EXPECT_TRUE(post.at(0).at(1).toBool());
    EXPECT_EQ(post.at(5).at(0).value<AIPreviewDrawer::PostProcessOp>(), AIPreviewDrawer::KeepLargest);
    EXPECT_FALSE(post.at(5).at(1).toBool());
    // Checked so that the next preview can be seen to keep it, while the step counters return to
    // zero.
    drawer->fillHolesBox()->setChecked(true);
    settle();
    EXPECT_GE(drawer->height(), 110);

    // A new preview starts from an unprocessed mask, so the counts 3 and 1 of the previous one
    // must not carry over.
    drawer->showPreview(1, 3);
    EXPECT_EQ(drawer->dilateSteps(), 0);
    EXPECT_EQ(drawer->erodeSteps(), 0);
    EXPECT_TRUE(drawer->isFillHolesChecked()); // the boxes keep their states

    drawer->collapse();
    settle();
    EXPECT_EQ(drawer->height(), 0);
    drawer->showError(QStringLiteral("x"));
    settle();
    EXPECT_GE(drawer->height(), 60);
    EXPECT_EQ(drawer->errorLabel()->text(), QStringLiteral("⚠ AI 推理失败: x"));
    // The argument is 9 and the text still says 8 s, so the number shown does not come from the
    // argument. The new message replaces the earlier one.
    drawer->onAIInferenceTimeout(9);
    EXPECT_EQ(drawer->errorLabel()->text(), QStringLiteral("⚠ AI 推理失败: 推理超时（>8s），请重试"));
}

TEST_F(DrawerTest, PropagationProgressAndCancellationOnClose)
{
    drawer->showPreview(2, 8);
    // The range starts at 0, which leaves nothing to propagate over, so the button stays disabled
    // until the slider moves.
    EXPECT_FALSE(drawer->propagateButton()->isEnabled());
    drawer->rangeSlider()->setValue(5);
    EXPECT_EQ(drawer->rangeLabel()->text(), QStringLiteral("±5 层"));
    EXPECT_TRUE(drawer->propagateButton()->isEnabled());
    QSignalSpy requested(drawer, &AIPreviewDrawer::propagationRequested);
    drawer->propagateButton()->click();
    ASSERT_EQ(requested.count(), 1);
    EXPECT_EQ(requested.at(0).at(0).toInt(), 5);

    drawer->setPropagationProgress(2, 5);
    EXPECT_EQ(drawer->rangeLabel()->text(), QStringLiteral("±2/5"));
    // 2 of 5 slices is 2 x 100 / 5 = 40 percent.
    EXPECT_EQ(drawer->progressBar()->value(), 40);
    EXPECT_FALSE(drawer->progressBar()->isHidden());
    EXPECT_EQ(drawer->propagateButton()->text(), QStringLiteral("传播中..."));
    EXPECT_FALSE(drawer->rangeSlider()->isEnabled());
    // A total of 0 ends the progress display and must not be divided by. The controls come back,
    // but the label keeps its last text.
    drawer->setPropagationProgress(0, 0);
    EXPECT_TRUE(drawer->progressBar()->isHidden());
    EXPECT_EQ(drawer->rangeLabel()->text(), QStringLiteral("±2/5"));
    EXPECT_TRUE(drawer->propagateButton()->isEnabled());
    drawer->setPropagationProgress(3, 5);
    // Finishing, unlike the 0 of 0 above, also puts the label back to the range, here from a
    // running 3 of 5.
    drawer->onPropagationFinished(5);
    EXPECT_EQ(drawer->rangeLabel()->text(), QStringLiteral("±5 层"));

    // Progress is under way again, so closing has something to cancel. The second collapse() finds
    // nothing running and must not cancel once more.
    drawer->setPropagationProgress(1, 5);
    QSignalSpy cancelled(drawer, &AIPreviewDrawer::propagationCancelled);
    drawer->collapse();
    drawer->collapse();
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_EQ(drawer->rangeSlider()->value(), 0);
    EXPECT_FALSE(drawer->hasPendingPreview());
}

TEST_F(DrawerTest, ErrorStripNeverClosesAPendingPreview)
{
    EXPECT_EQ(drawer->autoCloseTimer()->interval(), 5000);
    EXPECT_TRUE(drawer->autoCloseTimer()->isSingleShot());

    // A pending preview: the 5 s auto-close and "关闭" hide only the strip.
    drawer->showPreview(7, 2);
    drawer->showError(QStringLiteral("a"));
    ASSERT_TRUE(drawer->autoCloseTimer()->isActive());
    // Waits in the event loop just past the 5000 ms interval so that the timer can really fire,
    // then lets the height settle before it is measured.
    QTest::qWait(AIPreviewDrawer::kAutoCloseMs + 100);
    settle();
    EXPECT_FALSE(drawer->isErrorShown());
    EXPECT_TRUE(drawer->hasPendingPreview());
    EXPECT_GE(drawer->height(), 110);
    drawer->showError(QStringLiteral("b"));
    drawer->closeButton()->click();
    EXPECT_FALSE(drawer->isErrorShown());
    EXPECT_TRUE(drawer->hasPendingPreview());

    // "重试" with a pending preview discards it first, then asks again.
    drawer->showError(QStringLiteral("c"));
    // Both handlers write into one list, since two separate counters could not show which signal
    // came first.
    QStringList order;
    QObject::connect(drawer, &AIPreviewDrawer::decisionDiscard, [&](int id) { order << QStringLiteral("discard %1").arg(id); });
    QObject::connect(drawer, &AIPreviewDrawer::retryRequested, [&] { order << QStringLiteral("retry"); });
    drawer->retryButton()->click();
    // The id is still 7, the preview shown at the start, which shows that neither way of closing
    // the strip dropped it.
    EXPECT_EQ(order, (QStringList{"discard 7", "retry"}));
    EXPECT_FALSE(drawer->hasPendingPreview());
    EXPECT_FALSE(drawer->autoCloseTimer()->isActive());

    // No preview: the error closes the drawer by itself.
    drawer->showError(QStringLiteral("d"));
    QTest::qWait(AIPreviewDrawer::kAutoCloseMs + 100);
    settle();
    EXPECT_EQ(drawer->height(), 0);
}

// On a study-sized grid (512 x 512 x 300, geometry only): a single-slice AI answer taken by the
// panel, then "保留最大连通域" checked and one dilation, then "保留为新". Each preview the panel
// hands to the mask manager holds the whole-volume algorithms' result voxel for voxel, yet only
// the answered slice's pages of it were mapped on the GUI thread (no pass over the volume
// there); the rest of its memory is backed in the background, and the kept mask is that very
// image.
TEST(SegmentationPanelAIPreview, AnswerPostProcessingAndKeepTouchOnlyTheAnsweredSlice)
{
    // The background backing of preview memory waits until this goes.
    zerova::test::PoolHold pool(BackgroundPool::instance());
    constexpr int kSide = 512, kDepth = 300, kSlice = 150;
    // No scalars are allocated: only the grid's size is needed, and the study itself takes no
    // voxel memory.
    auto study = vtkSmartPointer<vtkImageData>::New();
    study->SetDimensions(kSide, kSide, kDepth);
    DBVolume volume(study, nullptr);
    VM model;
    model.setDBVolume(&volume);
    SegmentationPanel panel(&model);
    AIPreviewDrawer* drawer = panel.previewDrawer();
    MaskManager* masks = model.maskManager();

    // The answer: a disc and, apart from it, a small square.
    auto answer = vtkSmartPointer<vtkImageData>::New();
    answer->SetDimensions(kSide, kSide, 1);
    answer->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    auto* pixels = static_cast<std::uint8_t*>(answer->GetScalarPointer());
    // The disc has radius 50 around (200, 260) and the square covers x 400 to 409, y 100 to 109.
    // They do not touch, so keeping the largest component has to drop the square. The comparison
    // yields 1 inside and 0 outside.
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            pixels[y * kSide + x] = (x - 200) * (x - 200) + (y - 260) * (y - 260) <= 50 * 50 ||
                                    (x >= 400 && x < 410 && y >= 100 && y < 110);
    emit model.aiInferenceFinished(7, kSlice); // the view model took request 7
    // Calls the slot by name, and the direct connection makes it finish before this line returns.
    // The name and argument types must match the slot exactly, otherwise invokeMethod() returns
    // false and the assertion stops the test.
    ASSERT_TRUE(QMetaObject::invokeMethod(&panel, "onInferenceFinished", Qt::DirectConnection, Q_ARG(qulonglong, 7),
                                          Q_ARG(vtkSmartPointer<vtkImageData>, answer), Q_ARG(int, kSlice)));
    ASSERT_TRUE(masks->hasPreviewMask());
    ASSERT_TRUE(drawer->hasPendingPreview());
    vtkSmartPointer<vtkImageData> base = panel.previewBase();
    ASSERT_TRUE(base);
    // One slice is 1/300 of the volume, about 0.3 %, so a limit of 10 % leaves ample room and
    // still catches a pass over all slices.
    EXPECT_LE(masktest::touchedShare(masks->previewImage()), 0.1);

    drawer->keepLargestBox()->setChecked(true);
    drawer->dilateButton()->click();
    vtkSmartPointer<vtkImageData> processed = masks->previewImage();
    ASSERT_TRUE(processed);
    // Processing goes into another image, so the unprocessed base stays available for the next
    // change of the options.
    EXPECT_NE(processed.Get(), base.Get());
    // Measured before the reference is computed and compared below, because those steps read whole
    // volumes and could map further pages.
    const double touched = masktest::touchedShare(processed);
    // A negative share would slip through the upper limit alone.
    EXPECT_GE(touched, 0.0);
    EXPECT_LE(touched, 0.1);
    EXPECT_LE(masktest::touchedShare(base), 0.1) << "the unprocessed preview is only read on its slice";

    vtkSmartPointer<vtkImageData> expected;
    // Both functions return an image the caller owns, and TakeReference() adopts it without
    // another count. In the second call the old image is read to the end before it is released.
    // Largest component first, then dilation, is the order the preview must match.
    expected.TakeReference(keepLargestMaskComponent(base, 0, kSlice));
    expected.TakeReference(dilateMask(expected, 3, 0, kSlice));
    const std::size_t count = std::size_t(kSide) * kSide * kDepth;
    // One byte per voxel, so the count of 512 x 512 x 300 = 78,643,200 voxels is also the number
    // of bytes compared.
    EXPECT_EQ(std::memcmp(processed->GetScalarPointer(), expected->GetScalarPointer(), count), 0);
    // Voxel (405, 105) of slice 150 lies in the middle of the square, and its index is slice x 512
    // x 512 + y x 512 + x.
    EXPECT_EQ(static_cast<const std::uint8_t*>(processed->GetScalarPointer())[std::size_t(kSlice) * kSide * kSide +
                                                                            105 * kSide + 405],
              0)
        << "the small square is gone";

    pool.release();
    EXPECT_GE(masktest::touchedShare(processed), 0.99) << "backed in the background";

    // The first kept mask takes index 0 and becomes the editable one. The pointer comparison below
    // fails if the preview is copied instead of handed over.
    drawer->keepAsNewButton()->click();
    ASSERT_EQ(masks->maskCount(), 1);
    EXPECT_EQ(masks->maskAt(0)->image.Get(), processed.Get());
    EXPECT_EQ(masks->editMaskIndex(), 0);
    EXPECT_FALSE(masks->hasPreviewMask());
}
