// The workstation program end to end: it starts in a clean home, writes its settings and log,
// shows its main window and exits cleanly when the window closes; a second start while it runs
// is refused, and a start after the first was killed works.
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>

namespace {

const QString kProgram = QStringLiteral(ZEROVA_OUTPUT_DIR "/Quorvel");

QString home()
{
    return zerova::test::testRoot() + QStringLiteral("/home");
}

// Runs Quorvel to its end with a screenshot; its exit code, or -1 when it crashed or hung.
int runWithScreenshot(const QString& shot, QByteArray* output = nullptr)
{
    QProcess quorvel;
    quorvel.setProcessChannelMode(QProcess::MergedChannels);
    quorvel.start(kProgram, {QStringLiteral("--screenshot"), shot});
    if (!quorvel.waitForFinished(60000)) {
        quorvel.kill();
        quorvel.waitForFinished();
        return -1;
    }
    if (output)
        *output = quorvel.readAll();
    return quorvel.exitStatus() == QProcess::NormalExit ? quorvel.exitCode() : -1;
}

} // namespace

TEST(QuorvelStartup, ShowsItsWindowWritesSettingsAndLogAndExitsOnClose)
{
    const QString shot = zerova::test::testRoot() + QStringLiteral("/work/quorvel.png");
    QByteArray output;
    EXPECT_EQ(runWithScreenshot(shot, &output), 0) << output.constData();

    const QImage image(shot);
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), 640);
    EXPECT_GE(image.height(), 480);
    // The dark top bar, and the active "数据管理" tab in the accent blue beside its left margin.
    EXPECT_EQ(image.pixelColor(5, 5).name(), QStringLiteral("#1e2132"));
    EXPECT_EQ(image.pixelColor(14, 24).name(), QStringLiteral("#4a90d9"));
    // The maximised window is as wide as the screen.
    EXPECT_EQ(image.width(), QGuiApplication::primaryScreen()->geometry().width());

    QSettings config(home() + QStringLiteral("/.config/Quorvel/config.ini"), QSettings::IniFormat);
    EXPECT_EQ(config.value(QStringLiteral("dicom/localAETitle")).toString(), QStringLiteral("STORESCP"));
    EXPECT_EQ(config.value(QStringLiteral("dicom/storagePort")).toInt(), 104);

    // Organisation and application "Quorvel": the logs lie in Qt's application-data folder.
    QFile log(home() + QStringLiteral("/.local/share/Quorvel/Quorvel/logs/Zerova_0.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << log.fileName().toStdString();
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("日志系统初始化成功")));
    EXPECT_TRUE(text.contains(QStringLiteral("Quorvel: 未找到 quorvel_config.ini，使用默认配置")));
    EXPECT_TRUE(text.contains(QStringLiteral("Quorvel initializing...")));
    EXPECT_TRUE(text.contains(QStringLiteral("Added segStatus column to Series table")));
    EXPECT_TRUE(text.contains(QStringLiteral("[Quorvel] 程序退出")));
}

TEST(QuorvelStartup, ASecondStartIsRefusedAndAStartAfterAKillWorks)
{
    QProcess first;
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(kProgram, {});
    ASSERT_TRUE(first.waitForStarted(10000));
    QByteArray firstOutput;
    QElapsedTimer wait;
    wait.start();
    while (!firstOutput.contains("Quorvel initializing...") && wait.elapsed() < 30000) {
        first.waitForReadyRead(200);
        firstOutput += first.readAll();
    }
    ASSERT_TRUE(firstOutput.contains("Quorvel initializing...")) << firstOutput.constData();

    QProcess second;
    second.start(kProgram, {QStringLiteral("--screenshot"), zerova::test::testRoot() + QStringLiteral("/never.png")});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_EQ(second.readAllStandardOutput(), QByteArray("Another Quorvel instance is already running. Exiting...\n"));
    EXPECT_FALSE(QFile::exists(zerova::test::testRoot() + QStringLiteral("/never.png")));
    EXPECT_EQ(first.state(), QProcess::Running);

    // Killed without a chance to release its segment: the next start must not be refused.
    ::kill(pid_t(first.processId()), SIGKILL);
    ASSERT_TRUE(first.waitForFinished(10000));
    const QString shot = zerova::test::testRoot() + QStringLiteral("/work/after-kill.png");
    QByteArray output;
    EXPECT_EQ(runWithScreenshot(shot, &output), 0) << output.constData();
    EXPECT_FALSE(QImage(shot).isNull());

    // And after that normal end, once more.
    EXPECT_EQ(runWithScreenshot(shot), 0);
}

// The upload and update settings hold the upload key: files left readable by others (an older
// version, a copy, a restore) are owner-only once the program has started, before any dialog
// reads them.
TEST(QuorvelStartup, StartUpMakesTheUploadSettingsOwnerOnly)
{
    QStringList files;
    for (const QString scope : {QStringLiteral("Upload"), QStringLiteral("Update")}) {
        const QString path = QSettings(QStringLiteral("Quorvel"), scope).fileName();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // No address: the version check must not go anywhere.
        file.write("[General]\ntransferTimeout=30\n");
        file.close();
        ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                        QFileDevice::ReadOther));
        files << path;
    }
    const QString shot = zerova::test::testRoot() + QStringLiteral("/work/owner-only.png");
    QByteArray output;
    EXPECT_EQ(runWithScreenshot(shot, &output), 0) << output.constData();
    for (const QString& path : std::as_const(files)) {
        EXPECT_EQ(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                                             QFileDevice::WriteOther | QFileDevice::ExeGroup | QFileDevice::ExeOther),
                  QFileDevice::Permissions())
            << path.toStdString();
        QFile::remove(path);
    }
}
