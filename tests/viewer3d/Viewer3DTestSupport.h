// Helpers of the 3D page tests: the module file beside the program, the plug-ins' call log and
// answers to modal windows.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace zerova::test {

// Writes "config/viewer3d_plugins.ini" of the program folder; empty text removes the file.
void writeModuleFile(const QString& text);
QStringList takeCalls();
QStringList calls();
// Calls that begin with `prefix`, in order.
QStringList callsOf(const QString& prefix);
// The next modal window (polled every 20 ms, up to 20 s) is handed to `answer` once.
void answerNextModal(std::function<void(QWidget*)> answer);
// Clicks the button with this text in the active modal window; returns the window's texts.
void clickModalButton(const QString& buttonText, QString* seenText = nullptr);
// Runs the event loop until `done` or the time is up.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 20000);

} // namespace zerova::test
