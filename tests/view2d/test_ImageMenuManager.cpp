// The image context menu in its 2D form: entries, window presets, filters and colour tables,
// and when a right click opens it.
#include "View2DFixtures.h"

#include "view2d/ImageMenuManager.h"
#include "view2d/SlicerView.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

using namespace zerova::test;

namespace {

QStringList g_messages;
// Qt takes a plain function pointer as message handler, so a capturing lambda would not do and the
// texts go to a global list, in the order they were emitted.
void collectMessages(QtMsgType, const QMessageLogContext&, const QString& text)
{
    g_messages.append(text);
}

// Members are destroyed in reverse order, so the view goes before the slicer it was initialised
// with; keep the slicer declared first.
class MenuTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SliceSpec spec = ctSpec(4, 4, std::vector<std::int64_t>(16, 40));
        spec.text(0x00281050, "40").text(0x00281051, "400");
        image = makeSlice(spec);
        slicer.AddSlicer(image);
        view.resize(200, 200);
        // A fatal failure in SetUp keeps the test body from running, so the tests use the menu
        // without checking it again.
        ASSERT_TRUE(view.InitSlicer(&slicer, 0));
        menu = view.GetMenuManager();
        ASSERT_NE(menu, nullptr);
        ASSERT_NE(menu->menu(), nullptr);
    }

    // Runs `action` with the menu open and closes it; true when the menu was open meanwhile.
    bool opensMenu(int releaseDx, int releaseDy)
    {
        bool seenOpen = false;
        // Queued before the mouse events because an opening menu may run its own event loop inside
        // the release handler; the timer then fires there and closes the menu so that the handler
        // can return.
        QTimer::singleShot(0, [&] {
            seenOpen = menu->menu()->isVisible();
            menu->menu()->close();
        });
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(50, 50), QPointF(50, 50), Qt::RightButton,
                          Qt::RightButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(50 + releaseDx, 50 + releaseDy),
                            QPointF(50 + releaseDx, 50 + releaseDy), Qt::RightButton, Qt::NoButton, Qt::NoModifier);
        EXPECT_TRUE(menu->mousePressEvent(&view, &press));
        EXPECT_TRUE(menu->mouseReleaseEvent(&view, &release));
        // Lets the timer fire when nothing blocked the release. It must run before this function
        // returns, since its lambda holds seenOpen by reference.
        QApplication::processEvents();
        return seenOpen;
    }

    DBSlicer slicer;
    DBDataset* image = nullptr;
    SlicerView view;
    ImageMenuManager* menu = nullptr;
};

} // namespace

TEST_F(MenuTest, SliceViewMenuHoldsItsEntriesInOrder)
{
    EXPECT_EQ(entryTexts(menu->menu()),
              QStringList({"导出截屏...", "暂存截屏图像", "暂存原始数据", "DICOM信息", "窗宽/窗位", "图像滤波", "颜色映射"}));
    const QMenu* presets = entry(menu->menu(), "窗宽/窗位")->menu();
    ASSERT_NE(presets, nullptr);
    EXPECT_EQ(entryTexts(presets), QStringList({"默认", "头窗", "胆管", "脊柱", "骨窗", "肺窗", "腹部", "肝脏", "心脏",
                                                "结肠", "软组织"}));
    EXPECT_EQ(entry(menu->menu(), "图像滤波")->menu()->actions().size(), 7);
    EXPECT_EQ(entry(menu->menu(), "颜色映射")->menu()->actions().size(), 12);
    // Position 5, counted from "默认" at 0, is "肺窗": the preset table is expected in the order of
    // the submenu.
    EXPECT_EQ(menu->windowPresets().at(5).windowCenter, -600);
}

TEST_F(MenuTest, APresetSetsTheWindowAndAnnouncesIt)
{
    QSignalSpy windows(&view, &SlicerView::EmitWindowWiCcChanged);
    // Width 1500 about -600 covers samples from -1350 to 150. The signal carries the width first,
    // then the centre.
    entry(entry(menu->menu(), "窗宽/窗位")->menu(), "肺窗")->trigger();
    EXPECT_DOUBLE_EQ(view.GetWindowWidth(), 1500.0);
    EXPECT_DOUBLE_EQ(view.GetWindowCenter(), -600.0);
    EXPECT_TRUE(image->hasWindow);
    ASSERT_EQ(windows.count(), 1);
    EXPECT_EQ(windows.at(0).at(0).toInt(), 1500);
    EXPECT_EQ(windows.at(0).at(1).toInt(), -600);
}

TEST_F(MenuTest, FilterAndColourChoicesApplyToTheViewAndStayWithTheImage)
{
    entry(entry(menu->menu(), "图像滤波")->menu(), "平滑")->trigger();
    EXPECT_EQ(view.m_filterType, ImageFilterKernel::FilterType::SMOOTH);
    EXPECT_TRUE(image->hasFilterType);
    EXPECT_EQ(image->filterType, int(ImageFilterKernel::FilterType::SMOOTH));

    // The entry is found by its enum value, so the submenu must keep the order of ColorLUT; the
    // data check catches an entry out of place.
    QAction* jet = entry(menu->menu(), "颜色映射")->menu()->actions().at(ColorLUT::Jet);
    EXPECT_EQ(jet->data().toInt(), int(ColorLUT::Jet));
    jet->trigger();
    EXPECT_EQ(view.m_colorLUT, ColorLUT::Jet);
    EXPECT_TRUE(image->hasLutType);
    EXPECT_EQ(image->lutType, int(ColorLUT::Jet));

    // Shown again without the view's own choices, the image brings its choices back.
    view.SetColorLUT(ColorLUT::Grayscale);
    // Both setters must change the view alone. If they also overwrote the choices kept in the
    // image, there would be nothing to bring back.
    view.SetFilterKernel(ImageFilterKernel::FilterType::NONE);
    view.SetShowSlicerNum(0, false);
    EXPECT_EQ(view.m_colorLUT, ColorLUT::Jet);
    EXPECT_EQ(view.m_filterType, ImageFilterKernel::FilterType::SMOOTH);
}

TEST_F(MenuTest, ARightClickOpensTheMenuAndARightDragDoesNot)
{
    // Two pixels on both axes still count as a click, three on either axis as a drag.
    EXPECT_TRUE(opensMenu(2, -2));
    EXPECT_FALSE(opensMenu(3, 0));
    EXPECT_FALSE(opensMenu(0, 3));
}

TEST_F(MenuTest, AHiddenScreenshotEntryWorksAgainWhenShown)
{
    menu->SetMenuSaveScreenshot(false);
    EXPECT_EQ(entry(menu->menu(), "导出截屏..."), nullptr);
    menu->SetMenuSaveScreenshot(true);
    QAction* save = entry(menu->menu(), "导出截屏...");
    ASSERT_NE(save, nullptr);
    QString dialogTitle;
    // The dialog blocks inside trigger(), so its closing is queued first. Without an active modal
    // widget the title stays unset and the comparison below fails.
    QTimer::singleShot(0, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            dialogTitle = modal->windowTitle();
            modal->close();
        }
    });
    save->trigger();
    EXPECT_EQ(dialogTitle, QStringLiteral("保存截屏"));
}

TEST(ImageMenuManagerOnOtherParents, WithoutAViewThereIsNoMenuOnlyWarnings)
{
    QWidget plain;
    ImageMenuManager menu(&plain);
    EXPECT_EQ(menu.menu(), nullptr);
    EXPECT_EQ(menu.windowPresets().size(), 11);
    g_messages.clear();
    // The previous handler is put back after the calls, so that messages of later tests do not end
    // up in the list.
    const QtMessageHandler previous = qInstallMessageHandler(collectMessages);
    menu.SetMenuStoreScreenshot(true);
    menu.SetMenuResetView(true);
    menu.SetMenuTypeTo3D();
    menu.SetMenuTypeToImage2D();
    qInstallMessageHandler(previous);
    // Guards the indexed reads below, which follow the order of the setter calls.
    ASSERT_GE(g_messages.size(), 3);
    EXPECT_EQ(g_messages.at(0), "ImageMenuManager::SetMenuStoreScreenshot: m_menu is null");
    EXPECT_EQ(g_messages.at(1), "ImageMenuManager::SetMenuResetView: m_menu is null");
    EXPECT_TRUE(g_messages.at(2).startsWith("ImageMenuManager::SetMenuTypeTo3D: m_menu is null, parent type:"));
    EXPECT_TRUE(g_messages.at(2).contains("QWidget"));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    EXPECT_TRUE(menu.mousePressEvent(&plain, &press));
    EXPECT_TRUE(menu.mouseReleaseEvent(&plain, &press));
}

TEST(ImageMenuManagerOnOtherParents, TheStoreEntryIsNeverCreatedByShowingIt)
{
    SlicerView view;
    ImageMenuManager* menu = view.GetMenuManager();
    g_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectMessages);
    // Built while messages are collected, so the constructor's own may be in the list too; hence
    // the search with contains() instead of a fixed index.
    ImageMenuManager fresh(&view);
    fresh.SetMenuStoreScreenshot(true);
    qInstallMessageHandler(previous);
    EXPECT_TRUE(g_messages.contains("ImageMenuManager::SetMenuStoreScreenshot: m_storeScreenshotAction is null"));
    // Showing the store entry switches an existing action and must not add one, so the window
    // entry remains the menu's sole content.
    EXPECT_TRUE(entryTexts(fresh.menu()) == QStringList({"窗宽/窗位"}));
    EXPECT_NE(menu, &fresh);
}
