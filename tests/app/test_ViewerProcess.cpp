// The viewer program itself, started as a user starts it (under Xvfb, in the test's own home
// and working folder, its storage port free and high): a second start while one runs brings the
// running window to the front and ends at once; after kill -9 of the first a new start works
// and ends cleanly; an event loop that ends with 1001 shuts down, gives the instance up and
// starts the program again.
#include "AppShellTestSupport.h"
#include "NetworkTestSupport.h"
#include "TestSupport.h"

#include "app/InstanceActivation.h"
#include "app/ZerovaApp.h"
#include "foundation/GlobalConfig.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSharedMemory>

#include <gtest/gtest.h>

#include <signal.h>

using namespace zerova::test;

namespace {

// True while a live process holds the viewer's instance segment.
bool instanceHeld()
{
    QSharedMemory probe(ZerovaApp::instanceKey());
    if (!probe.attach(QSharedMemory::ReadWrite))
        return false;
    probe.detach();
    return true;
}

class ViewerProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The viewer's own settings: a free high storage port, no update address.
        QSettings settings(GlobalConfig::configFilePathFor(QStringLiteral("Zerova")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("dicom/storagePort"), freePort());
        settings.setValue(QStringLiteral("dicom/localAETitle"), QStringLiteral("ZEROVA"));
        settings.sync();
        folder = testRoot() + QStringLiteral("/viewer-work");
        QDir().mkpath(folder);
    }
    void start(QProcess& process, const QStringList& arguments = {})
    {
        process.setWorkingDirectory(folder);
        process.setProgram(QStringLiteral(ZEROVA_VIEWER));
        process.setArguments(arguments);
        process.start();
        ASSERT_TRUE(process.waitForStarted(10000));
    }
    static QByteArray finish(QProcess& process, int timeoutMs)
    {
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished(5000);
        }
        return process.readAllStandardError();
    }

    QString folder;
};

TEST_F(ViewerProcess, OneInstanceAndAStartAfterKill9)
{
    QProcess first;
    start(first);
    ASSERT_TRUE(pumpUntil([] { return instanceHeld(); }, 30000)) << first.readAllStandardError().constData();
    // Its window is up once it listens for later starts.
    const QString activation =
        QDir::tempPath() + QLatin1Char('/') + InstanceActivation::serverName(ZerovaApp::instanceKey());
    ASSERT_TRUE(pumpUntil([&] { return QFile::exists(activation); }, 30000));

    QProcess second;
    start(second);
    const QByteArray said = finish(second, 20000);
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(said.contains("already running")) << said.constData();
    // The running viewer was asked to show its window, and did.
    EXPECT_TRUE(said.contains("its window was brought to the front")) << said.constData();
    QByteArray firstSaid;
    EXPECT_TRUE(pumpUntil(
        [&] {
            firstSaid += first.readAllStandardOutput();
            return firstSaid.contains("已将正在运行的主窗口置于前台");
        },
        10000))
        << firstSaid.constData();
    EXPECT_EQ(first.state(), QProcess::Running);

    // Killed without a chance to give the segment up: the next start is not blocked.
    ::kill(pid_t(first.processId()), SIGKILL);
    ASSERT_TRUE(first.waitForFinished(10000));
    QProcess third;
    start(third, {QStringLiteral("--exit-after"), QStringLiteral("4000")});
    EXPECT_TRUE(pumpUntil([&] { return instanceHeld() && third.state() == QProcess::Running; }, 30000));
    const QByteArray thirdSaid = finish(third, 40000);
    EXPECT_EQ(third.exitStatus(), QProcess::NormalExit) << thirdSaid.constData();
    EXPECT_EQ(third.exitCode(), 0) << thirdSaid.constData();
    EXPECT_FALSE(thirdSaid.contains("Destroyed while thread is still running"));
    EXPECT_FALSE(instanceHeld());
}

TEST_F(ViewerProcess, ExitCode1001StartsTheViewerAgain)
{
    QProcess viewer;
    start(viewer, {QStringLiteral("--exit-after"), QStringLiteral("2500:1001")});
    const qint64 pid = viewer.processId();
    QByteArray said;
    ASSERT_TRUE(pumpUntil(
        [&] {
            said += viewer.readAllStandardError();
            return said.contains("restarting (exit code 1001)") || viewer.state() != QProcess::Running;
        },
        40000));
    ASSERT_TRUE(said.contains("restarting (exit code 1001)")) << said.constData();
    // The same program runs again (its arguments without the timed exit) and holds the instance.
    EXPECT_TRUE(pumpUntil([&] { return instanceHeld(); }, 30000));
    pumpFor(1500);
    EXPECT_EQ(viewer.state(), QProcess::Running);
    EXPECT_EQ(viewer.processId(), pid);
    // It keeps its program name (not that of the link it could have been started by).
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    ASSERT_TRUE(comm.open(QIODevice::ReadOnly));
    EXPECT_EQ(comm.readAll().trimmed(), QByteArray("ZerovaViewer"));
    ::kill(pid_t(pid), SIGKILL);
    viewer.waitForFinished(10000);
    {
        QSharedMemory probe(ZerovaApp::instanceKey());
        if (probe.attach())
            probe.detach();
    }
}

} // namespace
