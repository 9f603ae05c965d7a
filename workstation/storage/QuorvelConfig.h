// QuorvelConfig: the workstation's own read-only settings, "quorvel_config.ini" beside the
// program (program folder + "/config/quorvel_config.ini", else program folder +
// "/quorvel_config.ini"; the first that exists is used whole, keys are never merged from both).
// Without a file the defaults below apply. Read once, at start-up; never written.
//
// The plug-in name keeps the installation's spelling ("MaskForge.dll"); the plug-in manager
// resolves it to the platform's library (libMaskForge.so in plugins/ or the program folder).
//
// One process-wide instance, created by the first instance() call on the GUI thread during
// start-up and never destroyed; readers use the fields directly.
#pragma once

#include <QString>

class QuorvelConfig
{
public:
    static QuorvelConfig* instance();

    // Defaults, then the file found below `programFolder` (logged either way). instance() uses
    // the application's folder; tests use their own.
    explicit QuorvelConfig(const QString& programFolder);

    // The file that was read; empty when the defaults apply.
    QString loadedFile() const { return m_loadedFile; }

    QString pluginDll = QStringLiteral("MaskForge.dll");            // Plugin/DLL
    QString databasePath = QStringLiteral("database");              // Settings/DatabasePath
    QString exportFormat = QStringLiteral("nifti");                 // Settings/ExportFormat
    int autoSaveInterval = 60;                                      // Settings/AutoSaveInterval, seconds
    QString defaultWindowPreset = QStringLiteral("Default");        // Settings/DefaultWindowPreset
    bool showCrossPoint = false;                                    // Settings/ShowCrossPoint
    bool lowPixelMode = false;                                      // Settings/LowPixelMode
    bool aiEnabled = true;                                          // AI/Enabled
    QString aiModelDir = QStringLiteral("ai_models/lite_medsam");   // AI/ModelDir
    int fallbackWindowLevel = 40;                                   // AI/FallbackWindowLevel
    int fallbackWindowWidth = 400;                                  // AI/FallbackWindowWidth

    // The auto-save period in milliseconds, computed without overflow and capped at the
    // largest timer interval; 0 (auto-save off) for an interval of 0 or less.
    int autoSaveIntervalMs() const;
    // The folder that holds the AI model folders (lite_medsam, medsam2, totalseg_v2): AI/ModelDir,
    // relative to `programFolder` unless absolute; a value naming one model folder (the default
    // "ai_models/lite_medsam") stands for the folder above it.
    QString aiModelRoot(const QString& programFolder) const;
    // The plug-in library the name stands for on this platform ("libMaskForge.so").
    QString pluginLibraryName() const;

private:
    void load(const QString& programFolder);

    QString m_loadedFile;
};
