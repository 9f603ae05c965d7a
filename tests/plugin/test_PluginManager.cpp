// The plug-in manager against libraries built by the tests: look-up order, the results and log
// texts of every way a load can end, the bottom-tools rule, and a library shared by objects of
// two hosts.
#include "PluginTestSupport.h"

#include "plugin/BottomTools3DPluginBase.h"
#include "plugin/Function3DPluginBase.h"
#include "plugin/PluginManager.h"
#include "plugin/RightPanel3DPluginBase.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

using namespace plugintest;

namespace {

PluginManager* manager()
{
    return PluginManager::getInstance();
}

// Builds the path of a library in the "plugins" folder: "plugintest_good" becomes "<program
// folder>/plugins/libplugintest_good.so".
QString pluginsFile(const char* base)
{
    return programDir() + QStringLiteral("/plugins/lib%1.so").arg(QLatin1String(base));
}

QString programFile(const char* base)
{
    return programDir() + QStringLiteral("/lib%1.so").arg(QLatin1String(base));
}

// Runs what the event loop owes: deferred deletes, then queued calls.
void drainEvents()
{
    // The order matters: an object destroyed by the first call can queue the release of its
    // library, which the second call then runs. Deferred deletes are sent explicitly because
    // processEvents alone does not deliver them when no event loop is running.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// ---------------------------------------------------------------------------------------------
// Where a name is looked for.

TEST(PluginLookup, findsLibrariesInPluginsFolderBeforeProgramFolder)
{
    // Both copies must exist, otherwise finding the one in the plugins folder would say nothing
    // about the order of the search.
    ASSERT_TRUE(QFileInfo::exists(pluginsFile("plugintest_good")));
    ASSERT_TRUE(QFileInfo::exists(programFile("plugintest_good")));
    // A Windows-style name is translated before the search: "plugintest_good.dll" loses its suffix
    // and becomes "libplugintest_good.so". The right panel is found in the second place searched,
    // the program folder.
    EXPECT_EQ(manager()->getPluginPath(QStringLiteral("plugintest_good.dll")), pluginsFile("plugintest_good"));
    EXPECT_EQ(manager()->getPluginPath(QStringLiteral("plugintest_rightpanel.dll")),
              programFile("plugintest_rightpanel"));
    // File names given the Linux way are found as they are.
    EXPECT_EQ(manager()->getPluginPath(QStringLiteral("libplugintest_rightpanel.so")),
              programFile("plugintest_rightpanel"));

    std::unique_ptr<Function3DPluginBase> module(manager()->loadFunction3DPlugin(QStringLiteral("plugintest_good.dll")));
    ASSERT_TRUE(module);
    // The module answers with the location text compiled into its copy, so this shows which of the
    // two files was really loaded, beyond what the path look-up promised.
    EXPECT_EQ(module->GetPluginVersion(), QStringLiteral("plugins"));
    EXPECT_TRUE(isMapped(pluginsFile("plugintest_good")));
    EXPECT_FALSE(isMapped(programFile("plugintest_good")));
    module.reset();
    manager()->unloadPlugin(QStringLiteral("plugintest_good.dll"));
    EXPECT_FALSE(isMapped(pluginsFile("plugintest_good")));
}

TEST(PluginLookup, warnsAndHandsUnknownNamesToTheSystemSearch)
{
    WarningCapture warnings;
    // An unknown name comes back without its ".dll" suffix and without a folder, which leaves the
    // search to the system loader.
    EXPECT_EQ(manager()->getPluginPath(QStringLiteral("plugintest_absent.dll")), QStringLiteral("plugintest_absent"));
    const QStringList messages = warnings.messages();
    // One unknown name gives exactly two warnings: the first quotes the name as it was passed in,
    // the second lists the candidate files in the order they were tried.
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0], QStringLiteral("[PluginManager] Plugin not found in standard paths: plugintest_absent.dll"));
    EXPECT_EQ(messages[1], QStringLiteral("[PluginManager] Tried paths: \n  1. %1 \n  2. %2")
                               .arg(pluginsFile("plugintest_absent"), programFile("plugintest_absent")));
}

// ---------------------------------------------------------------------------------------------
// How a function-module load ends.

struct FunctionLoadCase {
    // Also serves as the gtest name of the case, so it may hold only letters, digits and
    // underscores and must be unique in the table.
    const char* label;
    const char* name;
    bool created;
    const char* level;     // of the expected log line; null: no line of the manager
    const char* logged;    // %1: the name
    bool staysLoaded;      // the library is still mapped and held under the name afterwards
    // A base name in the plugins folder, not a path; null skips the checks on the mapping.
    const char* file;      // the library file, when one exists
};

// gtest finds this overload through the argument's type and prints the label of a failing case
// instead of the raw bytes of the struct.
void PrintTo(const FunctionLoadCase& c, std::ostream* os)
{
    *os << c.label;
}

class FunctionLoad : public ::testing::TestWithParam<FunctionLoadCase>
{
};

TEST_P(FunctionLoad, endsWithTheResultAndLogLineOfItsCase)
{
    const FunctionLoadCase c = GetParam();
    const QString name = QString::fromLatin1(c.name);
    // Taken before the load, so lines written by earlier cases cannot satisfy the checks below.
    const LogCursor log;
    std::unique_ptr<Function3DPluginBase> module(manager()->loadFunction3DPlugin(name));

    EXPECT_EQ(module != nullptr, c.created);
    const QString text = log.newText();
    if (c.level) {
        QString expected = QString::fromUtf8(c.logged);
        // QString::arg warns when the text has no place marker, so the name is filled in only
        // where "%1" stands. The "missing" case spells out its name because the log shows it
        // without ".dll"; its text stops before the loader's own error message, and the substring
        // search accepts whatever follows.
        if (expected.contains(QLatin1String("%1")))
            expected = expected.arg(name);
        EXPECT_TRUE(text.contains(logLine(c.level, expected))) << text.toStdString();
    } else {
        EXPECT_FALSE(text.contains(QLatin1String("[PluginManager]"))) << text.toStdString();
    }
    // Where the failure happens decides this: a library without the factory is dropped again,
    // while one whose factory throws or returns null stays held under its name.
    EXPECT_EQ(manager()->isPluginLoaded(name), c.staysLoaded);
    const QString file = c.file ? pluginsFile(c.file) : QString();
    // For the two path cases that name an existing library, this shows that the file was refused
    // before it was mapped.
    if (!file.isEmpty())
        EXPECT_EQ(isMapped(file), c.staysLoaded);

    module.reset();
    // Also runs for names that never loaded, such as "..", so unloading an unknown name has to be
    // accepted. It follows the reset because a living object would keep the library mapped.
    manager()->unloadPlugin(name);
    EXPECT_FALSE(manager()->isPluginLoaded(name));
    if (!file.isEmpty())
        EXPECT_FALSE(isMapped(file));
}

// Each row reads as name in, outcome out. For "throwing", no module is created, an error line
// names "plugintest_throwing.dll", and the library stays loaded until the test unloads it.
INSTANTIATE_TEST_SUITE_P(
    Table, FunctionLoad,
    ::testing::Values(
        FunctionLoadCase{"good", "plugintest_good.dll", true, nullptr, nullptr, true, "plugintest_good"},
        FunctionLoadCase{"noFactory", "plugintest_nofactory.dll", false, "error",
                         "[PluginManager] 解析CreateFunction3DPlugin失败: %1", false, "plugintest_nofactory"},
        FunctionLoadCase{"throwing", "plugintest_throwing.dll", false, "error",
                         "[PluginManager] 创建插件实例异常: %1", true, "plugintest_throwing"},
        FunctionLoadCase{"null", "plugintest_null.dll", false, "error",
                         "[PluginManager] CreateFunction3DPlugin返回空指针: %1", true, "plugintest_null"},
        FunctionLoadCase{"missing", "plugintest_absent.dll", false, "error",
                         "[PluginManager] 插件加载失败: plugintest_absent, 错误: ", false, nullptr},
        FunctionLoadCase{"relativePath", "../plugins/libplugintest_good.so", false, "error",
                         "[PluginManager] 拒绝加载插件: 名称不能包含路径: %1", false, "plugintest_good"},
        FunctionLoadCase{"subfolder", "plugins/plugintest_good.dll", false, "error",
                         "[PluginManager] 拒绝加载插件: 名称不能包含路径: %1", false, "plugintest_good"},
        FunctionLoadCase{"absolutePath", "/usr/lib/x86_64-linux-gnu/libz.so.1", false, "error",
                         "[PluginManager] 拒绝加载插件: 名称不能包含路径: %1", false, nullptr},
        FunctionLoadCase{"parentFolder", "..", false, "error",
                         "[PluginManager] 拒绝加载插件: 名称不能包含路径: %1", false, nullptr}),
    [](const ::testing::TestParamInfo<FunctionLoadCase>& info) { return std::string(info.param.label); });

TEST(FunctionLoadRefusal, triesNoFileForANameHoldingAPath)
{
    WarningCapture warnings;
    // A refused name gives an empty path, unlike an unknown plain name, which comes back for the
    // system search.
    EXPECT_EQ(manager()->getPluginPath(QStringLiteral("../evil.dll")), QString());
    EXPECT_EQ(manager()->loadBottomTools3DPlugin(QStringLiteral("/tmp/libevil.so")), nullptr);
    // A backslash counts as a path separator too, although Linux allows it in file names.
    EXPECT_EQ(manager()->loadRightPanel3DPlugin(QStringLiteral("..\\evil.dll")), nullptr);
    // A look-up that finds nothing writes two warnings, so an empty list shows that no look-up
    // took place.
    EXPECT_TRUE(warnings.messages().isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Right panels and bottom-tools strips.

TEST(RightPanelLoad, logsItsOwnTextsAndKeepsALibraryWithoutItsFactory)
{
    const QString panelName = QStringLiteral("plugintest_rightpanel.dll");
    const QString moduleName = QStringLiteral("plugintest_good.dll");
    {
        // The cursor keeps its starting point, so each later newText call returns everything since
        // here, including the lines of both loads in this block.
        const LogCursor log;
        std::unique_ptr<RightPanel3DPluginBase> panel(manager()->loadRightPanel3DPlugin(panelName));
        ASSERT_TRUE(panel);
        EXPECT_TRUE(log.newText().contains(logLine("info", QStringLiteral("[PluginManager] 右侧面板插件DLL加载成功: %1").arg(panelName))));
        // The library is already held: a function load from it fails on the missing factory but
        // leaves it loaded for the panel.
        EXPECT_EQ(manager()->loadFunction3DPlugin(panelName), nullptr);
        EXPECT_TRUE(log.newText().contains(logLine("error", QStringLiteral("[PluginManager] 解析CreateFunction3DPlugin失败: %1").arg(panelName))));
        // This differs from the "noFactory" case, where the failed load itself had brought the
        // library in and dropped it again.
        EXPECT_TRUE(manager()->isPluginLoaded(panelName));
        EXPECT_TRUE(isMapped(programFile("plugintest_rightpanel")));
        EXPECT_FALSE(panel->GetPluginName().isEmpty());
    }
    manager()->unloadPlugin(panelName);
    EXPECT_FALSE(isMapped(programFile("plugintest_rightpanel")));

    const LogCursor log;
    EXPECT_EQ(manager()->loadRightPanel3DPlugin(moduleName), nullptr);
    // The right-panel load reports a missing factory as a warning without the library's name,
    // where the function load writes an error with the name.
    EXPECT_TRUE(log.newText().contains(logLine("warning", QStringLiteral("[PluginManager] 解析CreateRightPanel3DPlugin函数失败"))));
    // Unlike a function load, a right-panel load keeps a newly loaded library that lacks its
    // factory, so the test has to unload it.
    EXPECT_TRUE(manager()->isPluginLoaded(moduleName));
    manager()->unloadPlugin(moduleName);

    EXPECT_EQ(manager()->loadRightPanel3DPlugin(QStringLiteral("plugintest_absent.dll")), nullptr);
    EXPECT_TRUE(log.newText().contains(logLine("warning", QStringLiteral("[PluginManager] 加载右侧面板插件失败: plugintest_absent"))));
}

TEST(BottomToolsLoad, refusesASecondStripFromTheSameLibraryAndLogsNothing)
{
    const QString name = QStringLiteral("plugintest_bottomtools.dll");
    // Covers the whole test: a success, a refused second strip and a missing factory must all
    // leave the log without a line of the manager.
    const LogCursor log;
    std::unique_ptr<BottomTools3DPluginBase> first(manager()->loadBottomTools3DPlugin(name));
    ASSERT_TRUE(first);
    first->SetEnabledTabs(BottomTools3DPluginBase::Tab2);
    EXPECT_EQ(manager()->loadBottomTools3DPlugin(name), nullptr);
    EXPECT_EQ(first->GetPluginName(), QStringLiteral("测试工具条"));
    // The refused attempt must not count as an object; otherwise the library could not be dropped
    // after the first strip is gone.
    EXPECT_EQ(manager()->liveObjectCount(name), 1);

    // A library without the strip's factory is not kept.
    EXPECT_EQ(manager()->loadBottomTools3DPlugin(QStringLiteral("plugintest_null.dll")), nullptr);
    EXPECT_FALSE(manager()->isPluginLoaded(QStringLiteral("plugintest_null.dll")));
    EXPECT_FALSE(isMapped(pluginsFile("plugintest_null")));
    EXPECT_FALSE(log.newText().contains(QLatin1String("[PluginManager]")));

    first.reset();
    manager()->unloadPlugin(name);
    EXPECT_FALSE(isMapped(pluginsFile("plugintest_bottomtools")));
}

// ---------------------------------------------------------------------------------------------
// One library, objects of two hosts.

class SharedLibraryLifetime : public ::testing::Test
{
protected:
    const QString name = QStringLiteral("plugintest_good.dll");
    const QString file = pluginsFile("plugintest_good");
};

TEST_F(SharedLibraryLifetime, twoObjectsShareOneLibraryThatOneUnloadRemovesOnceBothAreGone)
{
    std::unique_ptr<Function3DPluginBase> first(manager()->loadFunction3DPlugin(name));
    std::unique_ptr<Function3DPluginBase> second(manager()->loadFunction3DPlugin(name));
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    // A meta-object is static data of the library, so equal addresses mean that both modules run
    // from one mapping and not from two copies.
    EXPECT_EQ(first->metaObject(), second->metaObject());
    EXPECT_EQ(manager()->liveObjectCount(name), 2);

    first.reset();
    second.reset();
    EXPECT_EQ(manager()->liveObjectCount(name), 0);
    // One call is enough after two loads: the count follows living objects, not load calls that
    // would each need their own unload.
    manager()->unloadPlugin(name);
    EXPECT_FALSE(manager()->isPluginLoaded(name));
    EXPECT_FALSE(isMapped(file));
}

TEST_F(SharedLibraryLifetime, libraryStaysMappedWhileAnotherHostsObjectLives)
{
    std::unique_ptr<Function3DPluginBase> workstationModule(manager()->loadFunction3DPlugin(name));
    std::unique_ptr<Function3DPluginBase> pageModule(manager()->loadFunction3DPlugin(name));
    ASSERT_TRUE(workstationModule && pageModule);

    // The page lets go of its module and unloads the name; the workstation's module still runs.
    pageModule.reset();
    const LogCursor log;
    manager()->unloadPlugin(name);
    // The name is released at once although the library is still in use; from here on the old
    // library lives only for its remaining object.
    EXPECT_FALSE(manager()->isPluginLoaded(name));
    EXPECT_TRUE(log.newText().contains(logLine("info", QStringLiteral("[PluginManager] %1 stays loaded until its 1 remaining object(s) are destroyed").arg(name))));
    // Gives any queued release the chance to run, so the mapping checked next is not just one
    // whose removal is still pending.
    drainEvents();
    ASSERT_TRUE(isMapped(file));
    // Both calls go through the object's virtual table in the library's memory, so they work only
    // while the library is mapped.
    EXPECT_EQ(workstationModule->GetPluginName(), QStringLiteral("测试模块"));
    EXPECT_FALSE(workstationModule->SupportHideRestore());

    // A new load of the name while the old library is retired gets a working object too.
    std::unique_ptr<Function3DPluginBase> reopened(manager()->loadFunction3DPlugin(name));
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->GetPluginName(), QStringLiteral("测试模块"));

    // The last object of the retired library goes through the event loop, as the page deletes
    // its modules; the library leaves only after that destructor has returned.
    workstationModule.release()->deleteLater();
    drainEvents();
    EXPECT_TRUE(isMapped(file)); // still held under the name for the reopened module
    EXPECT_EQ(reopened->GetPluginVersion(), QStringLiteral("plugins"));

    reopened.reset();
    manager()->unloadPlugin(name);
    // The file leaves the process only if the retired library's hold was given up as well, so this
    // also checks the release after the deferred delete.
    EXPECT_FALSE(isMapped(file));
}

TEST_F(SharedLibraryLifetime, namesOfOneFileShareOneLibrary)
{
    const QString fileName = QStringLiteral("libplugintest_good.so");
    std::unique_ptr<Function3DPluginBase> byDllName(manager()->loadFunction3DPlugin(name));
    std::unique_ptr<Function3DPluginBase> byFileName(manager()->loadFunction3DPlugin(fileName));
    ASSERT_TRUE(byDllName && byFileName);
    // Both names lead to the same file, and the shared meta-object shows that it was not loaded as
    // a second copy.
    EXPECT_EQ(byDllName->metaObject(), byFileName->metaObject());

    byDllName.reset();
    // Ends only the hold under the ".dll" name; the module loaded under the file name must keep
    // the library mapped, even after the queued work has run.
    manager()->unloadPlugin(name);
    drainEvents();
    ASSERT_TRUE(isMapped(file));
    EXPECT_EQ(byFileName->GetPluginName(), QStringLiteral("测试模块"));

    byFileName.reset();
    manager()->unloadPlugin(fileName);
    EXPECT_FALSE(isMapped(file));
}

TEST_F(SharedLibraryLifetime, lastObjectDeletedDirectlyUnmapsTheLibraryFromTheEventLoop)
{
    std::unique_ptr<Function3DPluginBase> module(manager()->loadFunction3DPlugin(name));
    ASSERT_TRUE(module);
    // Unloading while the object lives retires the library, so its release now depends on the
    // object's end and no second unload call follows.
    manager()->unloadPlugin(name);
    ASSERT_TRUE(isMapped(file));

    module.reset();
    EXPECT_TRUE(isMapped(file)); // the destructor's caller was code of the library
    // The release waits for the event loop, so the destructor has returned before its code is
    // unmapped. In the test with two objects the name was still held when they died, and
    // unloadPlugin itself removed the mapping.
    drainEvents();
    EXPECT_FALSE(isMapped(file));
}

} // namespace
