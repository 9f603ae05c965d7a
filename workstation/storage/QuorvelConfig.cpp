/*
 * Reads the INI file in the constructor and turns raw settings into forms that callers can use: a
 * model folder, a library file name and a timer period. load() runs after the header's
 * initialisers have set the defaults and passes each field's current value as the fallback, so a
 * key missing from the file keeps its default. The other methods compute from the public fields on
 * each call and cache nothing, so they follow the fields' current values.
 */
#include "QuorvelConfig.h"

#include "foundation/LogManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <limits>

namespace {

void log(LogManager::LogLevel level, const QString& message)
{
    LogManager::instance()->log(level, message, true);
}

} // namespace

QuorvelConfig* QuorvelConfig::instance()
{
    // The folder comes from QCoreApplication, so the application object must exist before the
    // first call.
    static QuorvelConfig* const config = new QuorvelConfig(QCoreApplication::applicationDirPath());
    return config;
}

QuorvelConfig::QuorvelConfig(const QString& programFolder)
{
    load(programFolder);
}

void QuorvelConfig::load(const QString& programFolder)
{
    QString file;
    for (const QString& candidate : {programFolder + QStringLiteral("/config/quorvel_config.ini"),
                                     programFolder + QStringLiteral("/quorvel_config.ini")}) {
        if (QFileInfo::exists(candidate)) {
            file = candidate;
            break;
        }
    }
    if (file.isEmpty()) {
        log(LogManager::Warning, QStringLiteral("Quorvel: 未找到 quorvel_config.ini，使用默认配置"));
        log(LogManager::Info, QStringLiteral("Quorvel: 使用默认配置（PluginDLL=MaskForge.dll）") +
                                  QStringLiteral(" → %1").arg(pluginLibraryName()));
        return;
    }

    m_loadedFile = QFileInfo(file).absoluteFilePath();
    log(LogManager::Info, QStringLiteral("Quorvel: 加载配置文件: %1").arg(m_loadedFile));
    QSettings settings(file, QSettings::IniFormat);
    pluginDll = settings.value(QStringLiteral("Plugin/DLL"), pluginDll).toString();
    databasePath = settings.value(QStringLiteral("Settings/DatabasePath"), databasePath).toString();
    exportFormat = settings.value(QStringLiteral("Settings/ExportFormat"), exportFormat).toString();
    // toInt() gives 0 for text that is not a number, and autoSaveIntervalMs() then reports
    // auto-save as off.
    autoSaveInterval = settings.value(QStringLiteral("Settings/AutoSaveInterval"), autoSaveInterval).toInt();
    defaultWindowPreset = settings.value(QStringLiteral("Settings/DefaultWindowPreset"), defaultWindowPreset).toString();
    showCrossPoint = settings.value(QStringLiteral("Settings/ShowCrossPoint"), showCrossPoint).toBool();
    lowPixelMode = settings.value(QStringLiteral("Settings/LowPixelMode"), lowPixelMode).toBool();
    aiEnabled = settings.value(QStringLiteral("AI/Enabled"), aiEnabled).toBool();
    aiModelDir = settings.value(QStringLiteral("AI/ModelDir"), aiModelDir).toString();
    fallbackWindowLevel = settings.value(QStringLiteral("AI/FallbackWindowLevel"), fallbackWindowLevel).toInt();
    fallbackWindowWidth = settings.value(QStringLiteral("AI/FallbackWindowWidth"), fallbackWindowWidth).toInt();
    log(LogManager::Info, QStringLiteral("Quorvel: 配置加载完成 - PluginDLL=%1, AutoSave=%2s, ExportFormat=%3")
                              .arg(pluginDll + QStringLiteral(" → ") + pluginLibraryName())
                              .arg(autoSaveInterval)
                              .arg(exportFormat));
}

QString QuorvelConfig::aiModelRoot(const QString& programFolder) const
{
    QString folder = QDir::isAbsolutePath(aiModelDir) ? aiModelDir : programFolder + QLatin1Char('/') + aiModelDir;
    // cleanPath() also drops a trailing slash; with one, fileName() below would be empty and
    // "ai_models/medsam2/" would not be recognised as a model folder.
    folder = QDir::cleanPath(folder);
    static const char* const modelFolders[] = {"lite_medsam", "medsam2", "totalseg_v2"};
    for (const char* name : modelFolders) {
        // With the program in /opt/q, the default value becomes /opt/q/ai_models/lite_medsam, and
        // /opt/q/ai_models is returned.
        if (QFileInfo(folder).fileName() == QLatin1String(name))
            return QFileInfo(folder).absolutePath();
    }
    return folder;
}

QString QuorvelConfig::pluginLibraryName() const
{
    // Drops any folder and the last suffix: "plugins/MaskForge.dll" leaves "MaskForge".
    QString base = QFileInfo(pluginDll).completeBaseName();
#if defined(Q_OS_WIN)
    return base + QStringLiteral(".dll");
#else
    return QStringLiteral("lib") + base + QStringLiteral(".so");
#endif
}

int QuorvelConfig::autoSaveIntervalMs() const
{
    if (autoSaveInterval <= 0)
        return 0;
    // Widened to 64 bits before multiplying: 2147484 seconds make 2147484000 ms, above the int
    // limit of 2147483647, and the next line caps them there.
    const qint64 ms = qint64(autoSaveInterval) * 1000;
    return int(std::min<qint64>(ms, std::numeric_limits<int>::max()));
}
