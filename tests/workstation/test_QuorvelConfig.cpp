// The workstation's configuration file: where it is looked for, which file wins, the defaults,
// the values as QSettings converts them, the log lines, and the plug-in name the work page loads.
#include "TestSupport.h"

#include "storage/QuorvelConfig.h"
#include "foundation/LogManager.h"
#include "plugin/PluginManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <climits>

using namespace zerova::test;

namespace {

// A program folder with the given files (relative path -> content).
QString programFolder(const char* name, const QList<QPair<QString, QByteArray>>& files)
{
    const QString folder = testRoot() + QStringLiteral("/programs/") + QLatin1String(name);
    // Emptied first because a name may be reused: the table test below asks for "values" once per
    // row, and an ini left from the previous row would otherwise still be found.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    for (const auto& file : files) {
        const QString path = folder + QLatin1Char('/') + file.first;
        // The relative path may hold a subfolder, as in "config/quorvel_config.ini", and QFile
        // creates no folders itself.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        // `out` closes at the end of each turn of the loop, so the content is on disk before a
        // config reads it.
        out.write(file.second);
    }
    return folder;
}

// Lines logged for the user while `body` runs.
template <typename Body> QStringList loggedLines(Body body)
{
    LogManager* logger = LogManager::instance();
    logger->initialize(testRoot() + QStringLiteral("/config-logs"));
    QStringList lines;
    // Context object of both connections. It is declared after `lines` and so destroyed before it,
    // which ends the connections before the reference they captured goes. It also lives on the
    // calling thread: a signal emitted there is delivered at once, during `body`.
    QObject receiver;
    // Both levels go into one list, so the order between information and warnings can be compared
    // too; the "I " or "W " prefix keeps them apart.
    QObject::connect(logger, &LogManager::uiInfoMessage, &receiver, [&](const QString& m) { lines << "I " + m; });
    QObject::connect(logger, &LogManager::uiWarningMessage, &receiver, [&](const QString& m) { lines << "W " + m; });
    body();
    return lines;
}

} // namespace

TEST(QuorvelConfig, WithoutAFileEveryDefaultAppliesAndTheDefaultPluginIsFound)
{
    const QString folder = programFolder("empty", {});
    // Declared outside the lambda so that the object outlives the capture: its constructor does
    // the logging, and the checks below read its values.
    std::unique_ptr<QuorvelConfig> config;
    const QStringList lines = loggedLines([&] { config = std::make_unique<QuorvelConfig>(folder); });
    EXPECT_EQ(lines, (QStringList{"W Quorvel: 未找到 quorvel_config.ini，使用默认配置",
                                  "I Quorvel: 使用默认配置（PluginDLL=MaskForge.dll） → libMaskForge.so"}));
    EXPECT_TRUE(config->loadedFile().isEmpty());
    EXPECT_EQ(config->pluginDll, QStringLiteral("MaskForge.dll"));
    EXPECT_EQ(config->databasePath, QStringLiteral("database"));
    EXPECT_EQ(config->exportFormat, QStringLiteral("nifti"));
    EXPECT_EQ(config->autoSaveInterval, 60);
    EXPECT_EQ(config->autoSaveIntervalMs(), 60000);
    EXPECT_EQ(config->defaultWindowPreset, QStringLiteral("Default"));
    EXPECT_FALSE(config->showCrossPoint);
    EXPECT_FALSE(config->lowPixelMode);
    EXPECT_TRUE(config->aiEnabled);
    EXPECT_EQ(config->aiModelDir, QStringLiteral("ai_models/lite_medsam"));
    EXPECT_EQ(config->fallbackWindowLevel, 40);
    EXPECT_EQ(config->fallbackWindowWidth, 400);

    // "MaskForge.dll" names the plug-in library the build puts into plugins/.
    const QStringList candidates = PluginManager::candidateFileNames(config->pluginDll);
    // Stops the test here, since first() must not be called on an empty list.
    ASSERT_FALSE(candidates.isEmpty());
    EXPECT_EQ(candidates.first(), QStringLiteral("libMaskForge.so"));
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral(ZEROVA_OUTPUT_DIR "/plugins/") + candidates.first()));
}

// The two files set different keys on purpose. Were they merged, the second one's Other.dll and
// Enabled=false would show up beside the first one's 15 and mha; instead the keys missing from the
// winner take their defaults.
TEST(QuorvelConfig, TheFileInTheConfigFolderWinsWholeWithoutMerging)
{
    const QString folder = programFolder(
        "both", {{"config/quorvel_config.ini", "[Settings]\nAutoSaveInterval=15\nExportFormat=mha\n"},
                 {"quorvel_config.ini", "[Plugin]\nDLL=Other.dll\n[AI]\nEnabled=false\n"}});
    std::unique_ptr<QuorvelConfig> config;
    const QStringList lines = loggedLines([&] { config = std::make_unique<QuorvelConfig>(folder); });
    EXPECT_EQ(config->loadedFile(), folder + QStringLiteral("/config/quorvel_config.ini"));
    EXPECT_EQ(config->autoSaveInterval, 15);
    EXPECT_EQ(config->exportFormat, QStringLiteral("mha"));
    EXPECT_EQ(config->pluginDll, QStringLiteral("MaskForge.dll")); // not taken from the other file
    EXPECT_TRUE(config->aiEnabled);
    // Comparing the whole list also proves that nothing else was logged, such as a warning about
    // the second file.
    EXPECT_EQ(lines, (QStringList{"I Quorvel: 加载配置文件: " + config->loadedFile(),
                                  "I Quorvel: 配置加载完成 - PluginDLL=MaskForge.dll → libMaskForge.so, AutoSave=15s, ExportFormat=mha"}));
}

// A missing key gives the default, but a key whose text is no number gives 0: "abc" yields an
// interval of 0, not 60. The interval in seconds stays as read, and only its milliseconds are
// bounded: -5 gives 0, and 3000000 s would be 3000000000 ms, above INT_MAX (2147483647), so it
// gives INT_MAX.
TEST(QuorvelConfig, ValuesConvertAsTheSettingsFileGivesThem)
{
    const struct
    {
        const char* name;
        QByteArray ini;
        QString plugin;
        int interval;
        int intervalMs;
        bool ai;
        int level;
    } cases[] = {
        {"plugin only", "[Plugin]\nDLL=Segmenter.dll\n", "Segmenter.dll", 60, 60000, true, 40},
        {"auto-save off", "[Settings]\nAutoSaveInterval=0\n", "MaskForge.dll", 0, 0, true, 40},
        {"not a number", "[Settings]\nAutoSaveInterval=abc\n[AI]\nFallbackWindowLevel=x\n", "MaskForge.dll", 0, 0, true, 0},
        {"negative", "[Settings]\nAutoSaveInterval=-5\n", "MaskForge.dll", -5, 0, true, 40},
        {"beyond a timer", "[Settings]\nAutoSaveInterval=3000000\n", "MaskForge.dll", 3000000, INT_MAX, true, 40},
        {"booleans", "[AI]\nEnabled=false\n", "MaskForge.dll", 60, 60000, false, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = programFolder("values", {{"quorvel_config.ini", c.ini}});
        QStringList lines;
        std::unique_ptr<QuorvelConfig> config;
        lines = loggedLines([&] { config = std::make_unique<QuorvelConfig>(folder); });
        EXPECT_EQ(config->pluginDll, c.plugin);
        EXPECT_EQ(config->autoSaveInterval, c.interval);
        EXPECT_EQ(config->autoSaveIntervalMs(), c.intervalMs);
        EXPECT_EQ(config->aiEnabled, c.ai);
        EXPECT_EQ(config->fallbackWindowLevel, c.level);
        // No row sets this key, so it keeps its default whatever else the file holds.
        EXPECT_EQ(config->databasePath, QStringLiteral("database"));
        ASSERT_FALSE(lines.isEmpty());
        // The summary line comes last and shows the seconds as read, not the bounded value: the
        // negative row expects "AutoSave=-5s".
        EXPECT_TRUE(lines.last().contains(QStringLiteral("AutoSave=%1s").arg(c.interval)));
    }
}
