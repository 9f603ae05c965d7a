/*
 * Runs command line tools, collects this process's log and answers modal dialogs for the staging
 * tests. The dialog helpers must be called before the code that opens the dialog, because a modal
 * dialog blocks its caller: they start a timer and return, and the dialog's own event loop then
 * fires it. The log folder is set by a global test environment before the first test runs, and
 * logText() reads back from there.
 */
#include "StagingTestSupport.h"

#include "foundation/LogManager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

namespace stagingtest {

ToolResult runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ToolResult result;
    // A failed start or a timeout returns the default result, with exit code -1 and no output.
    if (!process.waitForFinished(30000))
        return result;
    // exitCode() means nothing after a crash, so a crash is reported as -1 too.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAll();
    return result;
}

QStringList dciodvfyErrors(const QString& file)
{
    const ToolResult result = runTool(QStringLiteral("dciodvfy"), {file});
    QStringList errors;
    for (const QString& line : QString::fromUtf8(result.output).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Error")))
            errors << line;
    // Without this line a missing validator would yield an empty list, which callers take as a
    // valid file.
    if (result.exitCode < 0)
        errors << QStringLiteral("dciodvfy did not run");
    return errors;
}

QString logText()
{
    const QString folder = LogManager::instance()->logDirectory();
    QString text;
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
        QFile file(folder + QLatin1Char('/') + name);
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

namespace {

// Polls for the next modal widget and hands it to `act`.
template <typename Act> void onNextModal(Act act)
{
    // On the heap because it outlives this call; it keeps polling every 10 ms until a modal widget
    // appears.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        // Stopped before acting, so that an event loop started by the action cannot fire it again.
        // deleteLater() is used because this code runs inside the timer's own signal.
        timer->stop();
        timer->deleteLater();
        act(modal);
    });
    timer->start();
}

} // namespace

void answerNextMessageBox(QMessageBox::StandardButton button, QString* seenText)
{
    onNextModal([button, seenText](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box)
            return;
        // Stored as "title|text". The string must still exist when the box opens, which is after
        // this function has returned.
        if (seenText)
            *seenText = box->windowTitle() + QLatin1Char('|') + box->text();
        if (QAbstractButton* b = box->button(button))
            b->click();
        else
            box->reject();
    });
}

void finishNextDialog(int result)
{
    onNextModal([result](QWidget* modal) {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->done(result);
    });
}

// Log lines of the code under test go to this program's own folder, where the tests read them.
class LogEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        LogManager::instance()->initialize(QDir::current().absoluteFilePath(QStringLiteral("logs")));
    }
};

// Registered during static initialisation, ahead of RUN_ALL_TESTS(). GoogleTest takes ownership of
// the environment and deletes it.
const auto* const kLogEnvironment = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

} // namespace stagingtest
