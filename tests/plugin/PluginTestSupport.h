// Helpers of the plug-in tests: the log text written since a point, Qt's warning stream, and
// whether a library file is mapped into this process.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace plugintest {

// The folder of the test program, where the manager looks for libraries.
QString programDir();

// Whether the file (any path to it) is mapped into this process now.
bool isMapped(const QString& file);

// "[<level>]: <text>", as a log line of that level ends.
QString logLine(const char* level, const QString& text);

// The log text written from construction on.
class LogCursor
{
public:
    LogCursor();
    QString newText() const;

private:
    qint64 m_start = 0;
};

// Collects what goes to Qt's warning stream while it lives.
class WarningCapture
{
public:
    WarningCapture();
    ~WarningCapture();
    WarningCapture(const WarningCapture&) = delete;
    WarningCapture& operator=(const WarningCapture&) = delete;
    QStringList messages() const;
};

} // namespace plugintest
