// LogManager: the one logger of the suite.
//
// Records go through Boost.Log to rotating files "Zerova_<N>.log" (10 MiB or 24 hours each,
// every file starting with a UTF-8 byte-order mark) and to standard output. A restart never
// overwrites an earlier run's file: numbering continues after the highest file present.
// Records below `info` never reach a sink (fixed filter); on request a record is also handed
// to the user interface through one of the ui*Message signals, emitted on the calling thread.
//
// Start-up calls instance() and initialize() on the main thread before any worker exists;
// records logged before initialize() are dropped. The object lives until the process ends.
#pragma once

#include "ZerovaCoreExport.h"

#include <QObject>
#include <QString>

#include <atomic>

class ZEROVACORE_EXPORT LogManager : public QObject
{
    Q_OBJECT
public:
    enum LogLevel : int {
        Trace = 0,
        Debug = 1,
        Info = 2,
        Warning = 3,
        Error = 4,
        Fatal = 5,
    };
    Q_ENUM(LogLevel)

    static LogManager* instance();

    // Sets up the sinks once; later calls (with any folder) are ignored. An empty folder means
    // "<application data>/logs"; a folder given explicitly is used as it is.
    void initialize(const QString& logDir = QString());

    void log(LogLevel level, const QString& message, bool uiOutput = false);
    void logError(const QString& message, bool uiOutput = false);
    void setLogLevel(LogLevel level);

    // The folder the log files are written to; empty before initialize().
    QString logDirectory() const;
    bool isInitialized() const { return m_initialized.load(std::memory_order_acquire); }

Q_SIGNALS:
    void uiLogMessage(QString message, LogManager::LogLevel level);
    void uiDebugMessage(QString message);
    void uiInfoMessage(QString message);
    void uiWarningMessage(QString message);
    void uiErrorMessage(QString message);

private:
    LogManager();
    ~LogManager() override = default;
    void setupBoostLog(const QString& logDir);

    std::atomic<int> m_threshold{Info};
    std::atomic<bool> m_initialized{false};
    QString m_logDir;
};
