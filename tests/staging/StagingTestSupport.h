// Helpers of the staging tests: external tools run on written files, the log text of this
// process, and answering the modal boxes the staging widgets open.
#pragma once

#include <QByteArray>
#include <QMessageBox>
#include <QString>
#include <QStringList>

namespace stagingtest {

struct ToolResult
{
    int exitCode = -1;
    QByteArray output; // standard output and error together
};

// Runs a program to its end (30 s at most).
ToolResult runTool(const QString& program, const QStringList& arguments);

// The lines of dciodvfy's report that are errors.
QStringList dciodvfyErrors(const QString& file);

// Every log line this process has written so far.
QString logText();

// Answers the next modal message box with `button` as soon as it opens (polled by a timer);
// `seenText` (optional) receives its text.
void answerNextMessageBox(QMessageBox::StandardButton button, QString* seenText = nullptr);

// Closes whatever modal dialog opens next with `result` (QDialog::done).
void finishNextDialog(int result);

} // namespace stagingtest
