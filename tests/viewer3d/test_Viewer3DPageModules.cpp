// The 3D page's module file, module grid and plug-in hosting, with recording plug-ins.
#include "Viewer3DTestSupport.h"

#include "TestSupport.h"

#include "foundation/LogManager.h"
#include "foundation/ScaleManager.h"
#include "plugin/Function3DPluginBase.h"
#include "plugin/PluginManager.h"
#include "plugin/RightPanel3DPluginBase.h"
#include "viewer3d/Viewer3DPage.h"

#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

using namespace zerova::test;

// Builds a page from the module file given as the first argument, with the log going to
// standard output.
ZEROVA_TEST_CHILD(viewer3dPageFromModuleFile)
{
    // Logging starts before the page is built, because the messages the parent test looks for are
    // written while the page loads its plug-ins.
    LogManager::instance()->initialize(testRoot() + QStringLiteral("/child-logs"));
    writeModuleFile(args.value(0));
    Viewer3DPage page;
    return 0;
}

namespace {

// Builds a page from the given module file text. The caller owns the page, and resetting or
// leaving the scope destroys it together with its plug-ins.
std::unique_ptr<Viewer3DPage> makePage(const QString& ini)
{
    writeModuleFile(ini);
    // Drops the plug-in calls recorded so far. This comes before the constructor, so calls made
    // while the page is built stay in the record for the test to check.
    takeCalls();
    return std::make_unique<Viewer3DPage>();
}

// The key is present but has no value, which asks for no right panel at all. Leaving the key out
// would make the page try its default side list.
const char kPanelOnly[] = "[Settings]\nRightPanelPlugin=\n";

// One row of the table: a module file and the state expected of a page just built from it, before
// any click.
struct ModuleFileCase
{
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    const char* ini;
    // The mode the page must end up in, not the one the file asks for: "Mode=Standalone" with a
    // capital S expects false.
    bool standalone;
    QStringList buttonTexts;
    bool bottomTools;
    bool rightPanel;
};

// By name: the bytes of the record (padding included) are not the case.
void PrintTo(const ModuleFileCase& c, std::ostream* out)
{
    *out << c.name;
}

class ModuleFileTable : public ::testing::TestWithParam<ModuleFileCase> {};

TEST_P(ModuleFileTable, ModeButtonsAndSidePlugins)
{
    const ModuleFileCase& c = GetParam();
    auto page = makePage(QString::fromUtf8(c.ini));
    EXPECT_EQ(page->isStandaloneMode(), c.standalone);
    QStringList texts;
    for (QToolButton* button : page->moduleButtons())
        texts << button->text();
    // Compares labels, count and order at once. In the "Entries" row four entries give three
    // buttons: "a" has no label and shows its library name, "b" is trimmed to its label, "c" names
    // no library and gets no button, and the surplus field of "d" is ignored. The throwing library
    // still gets its button, as nothing is loaded yet.
    EXPECT_EQ(texts, c.buttonTexts);
    EXPECT_EQ(page->bottomToolsPlugin() != nullptr, c.bottomTools);
    EXPECT_EQ(page->rightPanelPlugin() != nullptr, c.rightPanel);
    if (c.standalone) {
        ASSERT_NE(page->currentModule(), nullptr);
        EXPECT_EQ(page->titleLabel(), nullptr); // no title bar in this mode
        EXPECT_TRUE(page->sidePanel()->isAncestorOf(page->currentModule()));
    } else {
        EXPECT_EQ(page->currentModule(), nullptr); // nothing loaded before a click
        // Stops the test on a null label, which the next line would dereference.
        ASSERT_NE(page->titleLabel(), nullptr);
        EXPECT_EQ(page->titleLabel()->text(), QStringLiteral("三维重建"));
    }
}

// The three standalone rows differ in one point each: the mode must be spelled in lower case and a
// module must be named, otherwise the page falls back to manager mode.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModuleFileTable,
    ::testing::Values(
        // No file: manager mode, no buttons, no bottom tools; "Sidelist.dll" is tried and absent.
        ModuleFileCase{"NoFile", "", false, {}, false, false},
        ModuleFileCase{"StandaloneOtherCase", "[Settings]\nMode=Standalone\nStandaloneModule=v3dPlain.dll\n", false,
                       {}, false, false},
        ModuleFileCase{"StandaloneWithoutModule", "[Settings]\nMode=standalone\n", false, {}, false, false},
        ModuleFileCase{"Standalone", "[Settings]\nMode=standalone\nStandaloneModule=v3dPlain.dll\n"
                                     "BottomToolsPlugin=v3dBottom.dll\nRightPanelPlugin=v3dPanel.dll\n",
                       true, {}, true, true},
        ModuleFileCase{"Entries",
                       "[Settings]\nRightPanelPlugin=\n[Modules]\n"
                       "a=v3dPlain.dll\n"
                       "b=\" v3dPlain.dll , icons/none.png , 普通 \"\n"
                       "c=\",icon.png,空库\"\n"
                       "d=v3dThrowing.dll,,坏,多余\n",
                       false, {"v3dPlain.dll", "普通", "坏"}, false, false},
        ModuleFileCase{"EmptyRightPanel", kPanelOnly, false, {}, false, false}),
    [](const ::testing::TestParamInfo<ModuleFileCase>& info) { return std::string(info.param.name); });

// The default side list is optional: missing, it costs no warning at start; a side list the
// module file names and that is missing still does.
TEST(ModuleHosting, AMissingOptionalSideListIsNoWarning)
{
    // Each page is built in its own process, so the output searched below holds the log of that
    // page alone.
    const ChildResult quiet = runChild(QStringLiteral("viewer3dPageFromModuleFile"), {QString()});
    // A child that died early would also lack the warning, and the next check would then pass for
    // the wrong reason.
    ASSERT_EQ(quiet.exitCode, 0) << quiet.stdErr.constData();
    EXPECT_FALSE(quiet.stdOut.contains("加载右侧面板插件失败")) << quiet.stdOut.constData();
    // Shows that the side list was really tried and that the log reached the output, which gives
    // the missing warning above its meaning.
    EXPECT_TRUE(quiet.stdOut.contains("未安装可选的右侧面板插件: Sidelist.dll")) << quiet.stdOut.constData();

    // Names the same library as the default, so the only difference from the first run is that the
    // file asks for it.
    const ChildResult named = runChild(QStringLiteral("viewer3dPageFromModuleFile"),
                                       {QStringLiteral("[Settings]\nRightPanelPlugin=Sidelist.dll\n")});
    ASSERT_EQ(named.exitCode, 0) << named.stdErr.constData();
    EXPECT_TRUE(named.stdOut.contains("加载右侧面板插件失败")) << named.stdOut.constData();
}

TEST(ModuleGrid, FourButtonsAtScreenClassTwo)
{
    // The pixel sizes below hold for this screen class only.
    if (GlobalStyles::ScaleManager::getResolutionType() != GlobalStyles::RES_FULL_HD)
        GTEST_SKIP() << "needs a primary screen of 1920 to 3839 pixels";
    auto page = makePage("[Settings]\nRightPanelPlugin=\n[Modules]\na=v3dPlain.dll\nb=v3dPlain.dll\n"
                         "c=v3dPlain.dll\nd=v3dPlain.dll\n");
    page->resize(1400, 900);
    page->show();
    // The buttons start 65 pixels wide and get their final size after the page is shown, so the
    // checks wait for the change.
    ASSERT_TRUE(waitUntil([&] { return page->moduleButtons().first()->width() != 65; }));
    // Three columns fill this width exactly: 3 x 76 for the buttons, 2 x 16 for the spacing and 2
    // x 20 for the margins make 300.
    ASSERT_EQ(page->moduleScrollArea()->viewport()->width(), 300);
    for (QToolButton* button : page->moduleButtons()) {
        EXPECT_EQ(button->size(), QSize(76, 98));
        EXPECT_EQ(button->iconSize(), QSize(56, 56));
    }
    QGridLayout* grid = page->moduleGridLayout();
    EXPECT_EQ(grid->horizontalSpacing(), 16);
    EXPECT_EQ(grid->verticalSpacing(), 25);
    EXPECT_EQ(grid->contentsMargins(), QMargins(20, 20, 20, 20));
    int row = -1, column = -1, span = 0;
    // With three columns the fourth button (index 3) wraps to row 1, column 0, while index 2 ends
    // row 0. The spans are not checked, so one variable takes both.
    grid->getItemPosition(grid->indexOf(page->moduleButtons().at(3)), &row, &column, &span, &span);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(column, 0);
    grid->getItemPosition(grid->indexOf(page->moduleButtons().at(2)), &row, &column, &span, &span);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(column, 2);
}

TEST(ModuleHosting, OpenHideRestoreCloseAndReopen)
{
    auto page = makePage("[Settings]\nRightPanelPlugin=\nBottomToolsPlugin=v3dBottom.dll\n[Modules]\n"
                         "a=v3dPlain.dll,,普通\n");
    page->show();
    ASSERT_NE(page->bottomToolsPlugin(), nullptr);
    // Removes the calls made while the page was built, so that the exact list compared after the
    // click holds only what opening the module causes.
    takeCalls();
    page->moduleButtons().first()->click();
    Function3DPluginBase* first = page->currentModule();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(page->titleLabel()->text(), QStringLiteral("普通模块"));
    EXPECT_TRUE(page->moduleCloseButton()->isVisible());
    EXPECT_FALSE(page->moduleScrollArea()->isVisible());
    // The order counts: the module is initialized before it is given the main view, and the bottom
    // tools are told their tabs last. Taking the list also empties it for the steps that follow.
    EXPECT_EQ(takeCalls(), (QStringList{"plain:Initialize", "plain:SetMainView", "bottom:SetEnabledTabs 2"}));

    // Hidden: the module stays loaded; its button restores the same instance.
    Q_EMIT first->requestHide();
    EXPECT_EQ(page->currentModule(), nullptr);
    EXPECT_TRUE(page->loadedModules().contains("v3dPlain.dll"));
    page->moduleButtons().first()->click();
    EXPECT_EQ(page->currentModule(), first);
    // calls() leaves the record in place, so the earlier hide can still be found after the
    // restore.
    EXPECT_TRUE(calls().contains("plain:RestoreView"));
    EXPECT_TRUE(calls().contains("plain:HideView"));

    // "×" answered No keeps it; Yes closes it and resets the bottom tools.
    clickModalButton("No");
    // The answer is arranged before the click, because the click opens a modal question and does
    // not return until that is answered.
    page->moduleCloseButton()->click();
    EXPECT_EQ(page->currentModule(), first);
    takeCalls();
    QString seen;
    clickModalButton("Yes", &seen);
    page->moduleCloseButton()->click();
    EXPECT_EQ(page->currentModule(), nullptr);
    EXPECT_FALSE(page->loadedModules().contains("v3dPlain.dll"));
    EXPECT_EQ(page->titleLabel()->text(), QStringLiteral("三维重建"));
    EXPECT_TRUE(calls().contains("bottom:ResetToDefault"));
    // The closed module is deleted later, from the event loop, so its destruction has to be waited
    // for.
    ASSERT_TRUE(waitUntil([] { return calls().contains("plain:destroyed"); }));

    // Reopening makes a fresh instance through the factory.
    takeCalls();
    page->moduleButtons().first()->click();
    ASSERT_NE(page->currentModule(), nullptr);
    // A second Initialize is the proof of a new instance. Comparing pointers would not do, since a
    // new object may get the address of the deleted one.
    EXPECT_TRUE(calls().contains("plain:Initialize"));
}

TEST(ModuleHosting, ThrowingModuleIsLeftOut)
{
    auto page = makePage("[Settings]\nRightPanelPlugin=\n[Modules]\na=v3dThrowing.dll\n");
    page->show();
    page->moduleButtons().first()->click();
    // The click must leave the page as it was: no current module, nothing in the loaded list, and
    // the button grid and title unchanged.
    EXPECT_EQ(page->currentModule(), nullptr);
    EXPECT_TRUE(page->loadedModules().isEmpty());
    EXPECT_TRUE(page->moduleScrollArea()->isVisible());
    EXPECT_EQ(page->titleLabel()->text(), QStringLiteral("三维重建"));
    // The refused instance is deleted, not leaked.
    EXPECT_TRUE(waitUntil([] { return calls().contains("throwing:destroyed"); }));
}

TEST(ModuleHosting, BottomToolsLibraryUnloadedByItsConfiguredName)
{
    {
        auto page = makePage("[Settings]\nRightPanelPlugin=\nBottomToolsPlugin=v3dBottom.dll\n");
        ASSERT_NE(page->bottomToolsPlugin(), nullptr);
        EXPECT_TRUE(PluginManager::getInstance()->isPluginLoaded("v3dBottom.dll"));
        Q_EMIT page->bottomToolsPlugin()->layoutChangeRequested(0);
        EXPECT_EQ(page->viewStack()->currentIndex(), 0);
    }
    // Checked without waiting: once the scope has ended, the page's destructor must already have
    // deleted the plug-in and unloaded its library.
    EXPECT_TRUE(calls().contains("bottom:destroyed"));
    EXPECT_FALSE(PluginManager::getInstance()->isPluginLoaded("v3dBottom.dll"));
}

TEST(ModuleHosting, ModuleOfBothNamesGetsTheSeriesListAndStagesItsScreenshots)
{
    auto page = makePage("[Settings]\nRightPanelPlugin=v3dPanel.dll\n[Modules]\na=v3dCorevistaDataManager.dll\n");
    page->show();
    page->moduleButtons().first()->click();
    Function3DPluginBase* module = page->currentModule();
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(calls().contains("both:setSeriesReconstructability 0/0"));
    EXPECT_TRUE(calls().contains("both:setSeriesSelectorLoading 0"));

    // The module's own screenshot reaches the staging widget of the right panel.
    takeCalls();
    // Called by name through the meta-object, because the page hands out only the base class
    // pointer.
    QMetaObject::invokeMethod(module, "emitScreenshot");
    // The list must match as a whole, so an image staged twice fails as well.
    EXPECT_EQ(callsOf("panel:addImage"), QStringList{"panel:addImage 4x3  shot"});
}

TEST(Staging, RawSliceReachesTheStagingWidgetAsQVector)
{
    auto page = makePage("[Settings]\nRightPanelPlugin=v3dPanel.dll\n");
    ASSERT_NE(page->rightPanelPlugin(), nullptr);
    // Recorded while the page was built, so it has to be checked before the record is emptied.
    EXPECT_TRUE(calls().contains("panel:SetPanelState 1 0"));
    takeCalls();
    // Twelve values make up the 4 x 3 slice, and the recorded call must show the same count and
    // size.
    page->onRawDataStoreRequested(QList<short>(12, 7), 4, 3, 400.0, 40.0, "0\\0\\0", "1\\0\\0\\0\\1\\0", "1\\1", 1.0,
                                  "CT", "1.2.3", "1.2.3.4", "slice");
    EXPECT_EQ(callsOf("panel:addRawImage"), QStringList{"panel:addRawImage 12 4x3 400/40 CT 1.2.3.4 slice"});
}

TEST(Staging, WithoutRightPanelNothingIsStaged)
{
    auto page = makePage(kPanelOnly);
    // With no panel to receive it, the request must simply have no effect. The image is a real
    // one, so an empty record cannot be put down to an empty picture.
    page->onScreenshotStoreRequested(QImage(2, 2, QImage::Format_RGB32), "x");
    EXPECT_TRUE(callsOf("panel:").isEmpty());
}

} // namespace
