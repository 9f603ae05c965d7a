/*
 * Lets tests observe the process from outside: log text past a remembered file size, Qt warnings
 * gathered by a message handler, and library mappings read from /proc/self/maps. A global gtest
 * environment initializes the log manager before the first test. The warning list and the saved
 * previous handler are shared by all captures, so one capture has to end before the next begins;
 * messages are still passed on to the previous handler.
 */
#include "PluginTestSupport.h"

#include "TestSupport.h"
#include "foundation/LogManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <gtest/gtest.h>

namespace plugintest {

namespace {

QString logFile()
{
    return zerova::test::testRoot() + QStringLiteral("/plugin-logs/Zerova_0.log");
}

class LogEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        LogManager::instance()->initialize(zerova::test::testRoot() + QStringLiteral("/plugin-logs"));
    }
};
[[maybe_unused]] ::testing::Environment* const kLogEnvironment =
    ::testing::AddGlobalTestEnvironment(new LogEnvironment);

QMutex g_warningMutex;
QStringList g_warnings;
QtMessageHandler g_previousHandler = nullptr;

void collectWarning(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg) {
        QMutexLocker lock(&g_warningMutex);
        g_warnings << message;
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

} // namespace

QString programDir()
{
    return QCoreApplication::applicationDirPath();
}

bool isMapped(const QString& file)
{
    // The map lists resolved paths, so symbolic links are resolved first; a file that does not
    // exist gives an empty path and counts as not mapped.
    const QString canonical = QFileInfo(file).canonicalFilePath();
    if (canonical.isEmpty())
        return false;
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    const QByteArray needle = QFile::encodeName(canonical);
    for (const QByteArray& line : maps.readAll().split('\n')) {
        // The space before the path makes it match from its start: "/lib/x.so" does not match a
        // line ending in "/opt/lib/x.so".
        if (line.endsWith(' ' + needle))
            return true;
    }
    return false;
}

QString logLine(const char* level, const QString& text)
{
    return QStringLiteral("[%1]: %2").arg(QLatin1String(level), text);
}

LogCursor::LogCursor()
    : m_start(QFileInfo(logFile()).size())
{
}

QString LogCursor::newText() const
{
    QFile file(logFile());
    if (!file.open(QIODevice::ReadOnly) || !file.seek(m_start))
        return QString();
    return QString::fromUtf8(file.readAll());
}

WarningCapture::WarningCapture()
{
    QMutexLocker lock(&g_warningMutex);
    g_warnings.clear();
    g_previousHandler = qInstallMessageHandler(collectWarning);
}

WarningCapture::~WarningCapture()
{
    qInstallMessageHandler(g_previousHandler);
}

QStringList WarningCapture::messages() const
{
    QMutexLocker lock(&g_warningMutex);
    return g_warnings;
}

} // namespace plugintest
