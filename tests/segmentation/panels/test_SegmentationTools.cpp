// The tool table: every tool type of the view model has exactly one row, no two rows share a
// shortcut, and the lookups find the rows (a tool type added without its row is caught here);
// every row has its draw object's factory and switch (or picks on the 3D view) and its button,
// each factory makes a draw object wired to its host, and each row's button, built by its card
// from the rows, selects the row's tool.
#include "AIBBoxDrawObj.h"
#include "AIPointDrawObj.h"
#include "BottomToolDock.h"
#include "BrushDrawObj.h"
#include "ContourRoiDrawObj.h"
#include "EditToolWidget.h"
#include "MaskManager.h"
#include "ScribbleDrawObj.h"
#include "SegComponentPickDrawObj.h"
#include "SegMaskDrawObj.h"
#include "SegmentationPanel.h"
#include "SegmentationTools.h"
#include "VREditToolWidget.h"

#include "data/DBVolume.h"

#include <QImage>
#include <QMetaEnum>
#include <QPushButton>

#include <gtest/gtest.h>

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <functional>
#include <map>
#include <memory>
#include <set>

using maskforge::ToolRow;
using VM = SegmentationViewModel;

TEST(SegmentationTools, EveryToolTypeHasOneRowAndEveryShortcutOneTool)
{
    const QMetaEnum types = QMetaEnum::fromType<VM::ToolType>();
    ASSERT_GT(types.keyCount(), 1);
    std::map<int, int> rowsOfType;
    std::map<int, int> rowsOfKey;
    for (const ToolRow& row : maskforge::toolCatalogue()) {
        ++rowsOfType[int(row.tool)];
        if (row.key)
            ++rowsOfKey[row.key];
    }
    for (int i = 0; i < types.keyCount(); ++i) {
        const auto type = VM::ToolType(types.value(i));
        SCOPED_TRACE(types.key(i));
        if (type == VM::TOOL_NONE) {
            EXPECT_EQ(rowsOfType.count(int(type)), 0u);
            EXPECT_EQ(maskforge::toolRow(type), nullptr);
            continue;
        }
        EXPECT_EQ(rowsOfType[int(type)], 1);
        const ToolRow* row = maskforge::toolRow(type);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->tool, type);
        if (row->key) {
            EXPECT_EQ(maskforge::toolRowForKey(row->key), row);
            EXPECT_FALSE(row->shortcutStatus().isEmpty());
        }
    }
    EXPECT_EQ(rowsOfType.size(), std::size_t(types.keyCount() - 1));
    for (const auto& [key, count] : rowsOfKey)
        EXPECT_EQ(count, 1) << "key " << key;
    EXPECT_EQ(maskforge::toolRowForKey(0), nullptr);
    EXPECT_EQ(maskforge::toolRowForKey(Qt::Key_Z), nullptr);
}

TEST(SegmentationTools, EveryRowHasItsDrawObjectAndItsButton)
{
    std::set<std::string> names;
    for (const ToolRow& row : maskforge::toolCatalogue()) {
        SCOPED_TRACE(QMetaEnum::fromType<VM::ToolType>().valueToKey(row.tool));
        // A tool works through a draw object on the MPR views, or picks on the 3D view.
        if (row.picksOnVolume()) {
            EXPECT_EQ(row.create, nullptr);
            EXPECT_EQ(row.activate, nullptr);
            EXPECT_EQ(row.drawObjName, nullptr);
        } else {
            EXPECT_NE(row.create, nullptr) << "no factory of its draw object";
            EXPECT_NE(row.activate, nullptr) << "no switch of its draw object";
            ASSERT_NE(row.drawObjName, nullptr);
            EXPECT_STRNE(row.drawObjName, "");
        }
        // Rows of one draw object agree on it; rows of different ones register different names.
        for (const ToolRow& other : maskforge::toolCatalogue()) {
            if (&other == &row || !row.drawObjName || !other.drawObjName)
                continue;
            EXPECT_EQ(row.sharesDrawObj(other), std::string(row.drawObjName) == other.drawObjName);
            if (row.sharesDrawObj(other)) {
                EXPECT_EQ(row.activate, other.activate);
                EXPECT_EQ(row.page, other.page);
            }
        }
        if (row.drawObjName)
            names.insert(row.drawObjName);
        // Its button: a text or an icon, and a tool tip; the AI row's buttons are found by name.
        EXPECT_TRUE(*row.buttonText || *row.icon) << "a button without text and icon";
        EXPECT_STRNE(row.toolTip, "");
        if (row.button == maskforge::ToolButtonPlace::AIRow)
            EXPECT_STRNE(row.buttonName, "");
        EXPECT_EQ(row.needsAI(), row.page == maskforge::ToolPage::AI);
    }
    // One kind per distinct draw object, in the order the rows first name them.
    const std::vector<const ToolRow*> kinds = maskforge::toolDrawObjKinds();
    EXPECT_EQ(kinds.size(), names.size());
    std::vector<std::string> order;
    for (const ToolRow* kind : kinds)
        order.push_back(kind->drawObjName);
    EXPECT_EQ(order, (std::vector<std::string>{"BrushDrawObj_", "ContourRoiDrawObj_", "SegComponentPickDrawObj_",
                                               "AIBBoxDrawObj_", "AIPointDrawObj_", "ScribbleDrawObj_"}));
}

namespace {

vtkSmartPointer<vtkImageData> smallVolume()
{
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(8, 8, 4);
    image->AllocateScalars(VTK_SHORT, 1);
    std::fill_n(static_cast<short*>(image->GetScalarPointer()), 8 * 8 * 4, short(0));
    return image;
}

// Records what the draw objects ask of the plug-in object.
struct RecordingHost : maskforge::ToolHost
{
    void onComponentSeedPicked(int x, int y, int z, int axis) override
    {
        calls << QStringLiteral("seed %1 %2 %3 %4").arg(x).arg(y).arg(z).arg(axis);
    }
    void onAIPointClicked(int plane, int u, int v, int slice, bool positive) override
    {
        calls << QStringLiteral("point %1 %2 %3 %4 %5").arg(plane).arg(u).arg(v).arg(slice).arg(positive);
    }
    void aiSegmentByBox(int plane, int slice, int xA, int yA, int xB, int yB) override
    {
        calls << QStringLiteral("box %1 %2 %3 %4 %5 %6").arg(plane).arg(slice).arg(xA).arg(yA).arg(xB).arg(yB);
    }
    void aiSegmentByPoints(int plane, int slice, const QList<QPointF>& positive, const QList<QPointF>& negative) override
    {
        calls << QStringLiteral("points %1 %2 %3 %4").arg(plane).arg(slice).arg(positive.size()).arg(negative.size());
    }
    void aiSegmentByPaint(int plane, int slice, const QImage& positive, const QImage& negative) override
    {
        calls << QStringLiteral("paint %1 %2 %3 %4").arg(plane).arg(slice).arg(positive.width()).arg(negative.width());
    }
    QStringList calls;
};

class ToolRowsTest : public ::testing::Test
{
protected:
    ToolRowsTest() : image(smallVolume()), volume(std::make_unique<DBVolume>(image, nullptr)), model(std::make_unique<VM>())
    {
        model->setDBVolume(volume.get());
        QObject::connect(model.get(), &VM::statusMessage, [this](const QString& text) { statuses << text; });
    }

    vtkSmartPointer<vtkImageData> image;
    std::unique_ptr<DBVolume> volume;
    std::unique_ptr<VM> model;
    QStringList statuses;
};

} // namespace

TEST_F(ToolRowsTest, EachFactoryMakesItsDrawObjectWiredToTheHostAndItsSwitchTurnsItOnAndOff)
{
    QObject owner;
    SegMaskDrawObj overlay(&owner);
    RecordingHost host;
    const maskforge::ToolContext context{&owner, model.get(), &overlay, &host};
    // What each kind's object asks for, and what that must reach.
    const struct
    {
        VM::ToolType tool;
        std::function<void(MprToolDrawObj*)> fire;
        QString heard; // by the host, or as the view model's status
    } cases[] = {
        {VM::TOOL_BRUSH_ADD, [](MprToolDrawObj* o) { emit static_cast<BrushDrawObj*>(o)->noEditableMaskWarning(); },
         QStringLiteral("请先选中或显示一个Mask再进行绘制")},
        {VM::TOOL_CONTOUR_ADD,
         [](MprToolDrawObj* o) { emit static_cast<ContourRoiDrawObj*>(o)->noEditableMaskWarning(); },
         QStringLiteral("请先选中或显示一个Mask再进行勾画")},
        {VM::TOOL_KEEP_COMPONENT,
         [](MprToolDrawObj* o) { emit static_cast<SegComponentPickDrawObj*>(o)->componentSeedPicked(1, 2, 3, 0); },
         QStringLiteral("seed 1 2 3 0")},
        {VM::TOOL_AI_BBOX, [](MprToolDrawObj* o) { emit static_cast<AIBBoxDrawObj*>(o)->bboxSelected(2, 5, 1, 1, 6, 7); },
         QStringLiteral("box 2 5 1 1 6 7")},
        {VM::TOOL_AI_POINT,
         [](MprToolDrawObj* o) {
             emit static_cast<AIPointDrawObj*>(o)->pointPromptReady(1, 3, {QPointF(1, 1), QPointF(2, 2)}, {QPointF(3, 3)});
         },
         QStringLiteral("points 1 3 2 1")},
        {VM::TOOL_AI_PAINT,
         [](MprToolDrawObj* o) { emit static_cast<ScribbleDrawObj*>(o)->scribbleReady(0, 1, QImage(4, 4, QImage::Format_Grayscale8), QImage()); },
         QStringLiteral("paint 0 1 4 0")},
    };
    // Every kind is made and switched; the kinds above also show their wiring.
    for (const ToolRow* row : maskforge::toolDrawObjKinds()) {
        SCOPED_TRACE(row->drawObjName);
        std::unique_ptr<MprToolDrawObj> object(row->create(context));
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->getPlugin(), &owner);
        for (const auto& c : cases) {
            if (!maskforge::toolRow(c.tool)->sharesDrawObj(*row))
                continue;
            host.calls.clear();
            statuses.clear();
            c.fire(object.get());
            EXPECT_EQ(host.calls + statuses, QStringList{c.heard});
        }
        // Switched on with each of its rows, then off.
        for (const ToolRow& each : maskforge::toolCatalogue()) {
            if (!each.sharesDrawObj(*row))
                continue;
            row->activate(object.get(), &each, model.get());
            if (auto* brush = qobject_cast<BrushDrawObj*>(object.get())) {
                EXPECT_TRUE(brush->enabled);
                EXPECT_EQ(brush->mode, each.mode);
            } else if (auto* contour = qobject_cast<ContourRoiDrawObj*>(object.get())) {
                EXPECT_TRUE(contour->enabled);
                EXPECT_EQ(contour->mode, each.mode);
            } else if (auto* pick = qobject_cast<SegComponentPickDrawObj*>(object.get())) {
                EXPECT_TRUE(pick->enabled);
            } else if (auto* prompt = qobject_cast<AIPromptDrawObj*>(object.get())) {
                EXPECT_TRUE(prompt->isActive());
            }
        }
        row->activate(object.get(), nullptr, model.get());
        if (auto* brush = qobject_cast<BrushDrawObj*>(object.get()))
            EXPECT_FALSE(brush->enabled);
        else if (auto* prompt = qobject_cast<AIPromptDrawObj*>(object.get()))
            EXPECT_FALSE(prompt->isActive());
    }
    // The brush follows the view model's brush size.
    std::unique_ptr<MprToolDrawObj> brush(maskforge::toolRow(VM::TOOL_BRUSH_ADD)->create(context));
    model->setBrushSize(17);
    EXPECT_EQ(static_cast<BrushDrawObj*>(brush.get())->brushSize, 17);
}

TEST_F(ToolRowsTest, EveryRowsButtonSitsOnItsCardAndSelectsItsTool)
{
    SegmentationPanel panel(model.get());
    for (const ToolRow& row : maskforge::toolCatalogue()) {
        SCOPED_TRACE(QMetaEnum::fromType<VM::ToolType>().valueToKey(row.tool));
        QPushButton* button = nullptr;
        switch (row.button) {
        case maskforge::ToolButtonPlace::EditCard: button = panel.editTools()->toolButton(row.tool); break;
        case maskforge::ToolButtonPlace::AIRow: button = panel.aiToolButton(row.tool); break;
        case maskforge::ToolButtonPlace::VRCard: button = panel.vrEditTools()->toolButton(row.tool); break;
        }
        ASSERT_NE(button, nullptr) << "the row has no button on its card";
        EXPECT_EQ(button->toolTip(), row.buttonToolTip());
        EXPECT_EQ(button->text(), row.buttonLabel());
        EXPECT_EQ(button->icon().isNull(), !*row.icon);
        model->setTool(VM::TOOL_NONE);
        button->click();
        EXPECT_EQ(model->currentTool(), row.tool);
        if (button->isCheckable())
            EXPECT_TRUE(button->isChecked());
    }
    // The edit card's buttons and their tools pair up position by position.
    const QList<QPushButton*> buttons = panel.editTools()->toolButtons();
    const QList<VM::ToolType> tools = EditToolWidget::toolButtonTools();
    ASSERT_EQ(buttons.size(), tools.size());
    for (int i = 0; i < buttons.size(); ++i) {
        model->setTool(VM::TOOL_NONE);
        buttons[i]->click();
        EXPECT_EQ(model->currentTool(), tools[i]) << i;
    }
}
