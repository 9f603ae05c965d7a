// The side panel and the bottom tool dock of the plug-in object beside a real view container
// under Xvfb, laid out as the workstation does: the panel's layout, the dock's groups, controls
// following the view model, the opacity slider changing the overlay on screen, and screenshots
// (build/test-screenshots/segmentation_panel*.png) to be looked at.
#include "MaskForge.h"

#include "AIPreviewDrawer.h"
#include "BottomToolDock.h"
#include "ContextPropertyPanel.h"
#include "EditToolWidget.h"
#include "MaskEntry.h"
#include "MaskListWidget.h"
#include "MaskManager.h"
#include "PanelHost.h"
#include "SegmentationPanel.h"
#include "SegmentationViewModel.h"
#include "VREditToolWidget.h"

#include "view3d/MPRView.h"
#include "view3d/MainView.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>

using namespace paneltest;
using VM = SegmentationViewModel;

namespace {

class PanelOnViews : public ::testing::Test
{
protected:
    PanelOnViews() { host.attach(plugin.get()); }
    ~PanelOnViews() override { plugin.reset(); }
    SegmentationPanel* panel() const { return plugin->getPanel(); }
    VM* model() const { return plugin->getViewModel(); }
    MaskManager* masks() const { return model()->maskManager(); }

    // Three masks on the organs; the second one editable.
    void addThreeMasks()
    {
        ASSERT_TRUE(plugin->importSegMask(QStringLiteral("肝脏"), makeBlob(host.volumeImage, 32, 34, 20, 15, 13, 13)));
        ASSERT_TRUE(plugin->importSegMask(QStringLiteral("脾脏"), makeBlob(host.volumeImage, 66, 30, 20, 7, 7, 9)));
        ASSERT_TRUE(plugin->importSegMask(QStringLiteral("病灶"), makeBlob(host.volumeImage, 48, 40, 20, 6, 6, 5)));
        model()->setEditMask(1);
        QTest::qWait(300);
    }

    PanelHost host;
    std::unique_ptr<MaskForge> plugin = std::make_unique<MaskForge>();
};

double distance(const QColor& a, const QColor& b)
{
    return std::sqrt(std::pow(a.red() - b.red(), 2) + std::pow(a.green() - b.green(), 2) +
                     std::pow(a.blue() - b.blue(), 2));
}

} // namespace

TEST_F(PanelOnViews, LayoutDockGroupsAndControlsFollowTheViewModel)
{
    // The panel's column, top to bottom.
    QStringList order;
    auto* layout = qobject_cast<QVBoxLayout*>(panel()->layout());
    ASSERT_TRUE(layout);
    for (int i = 0; i < layout->count(); ++i)
        if (QWidget* widget = layout->itemAt(i)->widget())
            order << QString::fromLatin1(widget->metaObject()->className());
    EXPECT_EQ(order, (QStringList{"QLabel", "MaskListWidget", "ContextPropertyPanel", "AIPreviewDrawer", "QWidget",
                                  "QScrollArea", "QWidget", "VREditToolWidget"}));
    EXPECT_EQ(qobject_cast<QLabel*>(layout->itemAt(0)->widget())->text(), QStringLiteral("Mask 管理"));

    // The dock under the views: five groups, four dividers, 44 px high.
    auto* dock = qobject_cast<BottomToolDock*>(host.dock);
    ASSERT_TRUE(dock);
    EXPECT_EQ(dock->height(), 44);
    int groups = 0, separators = 0;
    for (QWidget* widget : dock->rowWidgets())
        (widget->objectName() == QLatin1String("dockSeparator") ? separators : groups)++;
    EXPECT_EQ(groups, 5);
    EXPECT_EQ(separators, 4);
    const QPoint dockTop = dock->mapTo(&host.window, QPoint(0, 0));
    const QPoint viewsBottom = host.container->mapTo(&host.window, QPoint(0, host.container->height()));
    EXPECT_GE(dockTop.y(), viewsBottom.y());
    EXPECT_LT(dockTop.x(), panel()->mapTo(&host.window, QPoint(0, 0)).x());

    // A tool chosen anywhere checks only its AI button.
    model()->setTool(VM::TOOL_AI_POINT);
    EXPECT_TRUE(dock->findChild<QPushButton*>(QStringLiteral("aiInput_point"))->isChecked());
    EXPECT_FALSE(dock->findChild<QPushButton*>(QStringLiteral("aiInput_bbox"))->isChecked());
    EXPECT_FALSE(dock->findChild<QPushButton*>(QStringLiteral("aiInput_paint"))->isChecked());

    // The dock's brush button selects the brush and the brush page shows.
    QPushButton* brush = panel()->editTools()->brushAddButton();
    ASSERT_TRUE(dock->isAncestorOf(brush));
    QTest::mouseClick(brush, Qt::LeftButton);
    EXPECT_EQ(model()->currentTool(), VM::TOOL_BRUSH_ADD);
    EXPECT_TRUE(brush->isChecked());
    EXPECT_FALSE(dock->findChild<QPushButton*>(QStringLiteral("aiInput_point"))->isChecked());
    QStackedWidget* pages = panel()->contextPropertyPanel()->pageStack();
    EXPECT_TRUE(pages->isVisible());
    EXPECT_STREQ(pages->currentWidget()->metaObject()->className(), "BrushParamWidget");
    EXPECT_TRUE(panel()->editTools()->brushSizeSlider()->isVisible());
}

TEST_F(PanelOnViews, OpacitySliderChangesTheOverlayOnScreen)
{
    addThreeMasks();
    const int edit = masks()->editMaskIndex();
    ASSERT_EQ(edit, 1);
    const QColor maskColour = masks()->maskAt(edit)->color;
    MPRView* axial = host.container->GetMPRView(0);
    ASSERT_TRUE(axial);
    // The spleen's centre on the axial view: voxel (66, 30) of the middle slice.
    const auto pixelAtSpleen = [&] {
        QTest::qWait(400);
        const QImage shot = axial->grab().toImage();
        // The overlay's own image tells where the voxel lies on the widget.
        QColor best;
        double bestDistance = 1e9;
        for (int y = 0; y < shot.height(); y += 2)
            for (int x = 0; x < shot.width(); x += 2) {
                const QColor c = shot.pixelColor(x, y);
                const double d = distance(c, maskColour);
                if (d < bestDistance) {
                    bestDistance = d;
                    best = c;
                }
            }
        return bestDistance;
    };
    QSlider* slider = panel()->editTools()->opacitySlider();
    ASSERT_TRUE(slider->isEnabled());
    slider->setValue(20);
    EXPECT_EQ(masks()->maskAt(edit)->opacity, 255);
    const double opaque = pixelAtSpleen();
    slider->setValue(2);
    EXPECT_EQ(masks()->maskAt(edit)->opacity, 26);
    const double faint = pixelAtSpleen();
    // At 100 % the mask's own colour is on screen; at 10 % nothing comes close to it.
    EXPECT_LT(opaque, 25.0);
    EXPECT_GT(faint, 40.0);
    EXPECT_EQ(panel()->editTools()->opacityLabel()->text(), QStringLiteral("10%"));
}

TEST_F(PanelOnViews, ScreenshotsOfPanelDockAndDrawer)
{
    addThreeMasks();
    panel()->editTools()->opacitySlider()->setValue(12);
    model()->setTool(VM::TOOL_BRUSH_ADD);
    QTest::qWait(400);
    EXPECT_TRUE(host.window.grab().save(screenshotFolder() + QStringLiteral("/segmentation_panel.png")));
    EXPECT_EQ(panel()->maskList()->table()->rowCount(), 3);

    AIPreviewDrawer* drawer = panel()->previewDrawer();
    drawer->showPreview(0, 20);
    drawer->rangeSlider()->setValue(3);
    QTest::qWait(AIPreviewDrawer::kOpenMs + 200);
    EXPECT_GE(drawer->height(), 110);
    EXPECT_TRUE(drawer->keepAsNewButton()->isVisible());
    EXPECT_TRUE(panel()->grab().save(screenshotFolder() + QStringLiteral("/segmentation_panel_drawer.png")));
    drawer->collapse();
    drawer->showError(QStringLiteral("模型未返回结果"));
    QTest::qWait(AIPreviewDrawer::kOpenMs + 200);
    EXPECT_TRUE(drawer->errorLabel()->isVisible());
    EXPECT_TRUE(panel()->grab().save(screenshotFolder() + QStringLiteral("/segmentation_panel_error.png")));
}
