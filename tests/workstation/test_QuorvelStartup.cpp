// The workstation program end to end: it starts in a clean home, writes its settings and log,
// shows its main window and exits cleanly when the window closes.
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

TEST(QuorvelStartup, ShowsItsWindowWritesSettingsAndLogAndExitsOnClose)
{
    const QString home = zerova::test::testRoot() + QStringLiteral("/home");
    const QString shot = zerova::test::testRoot() + QStringLiteral("/work/quorvel.png");

    QProcess quorvel;
    quorvel.setProgram(QStringLiteral(ZEROVA_OUTPUT_DIR "/Quorvel"));
    quorvel.setArguments({QStringLiteral("--screenshot"), shot});
    quorvel.start();
    ASSERT_TRUE(quorvel.waitForFinished(60000)) << "Quorvel did not exit";
    EXPECT_EQ(quorvel.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(quorvel.exitCode(), 0) << quorvel.readAllStandardError().constData();

    const QImage image(shot);
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), 640);
    EXPECT_GE(image.height(), 480);
    // The dark background of the main window.
    EXPECT_EQ(image.pixelColor(5, 5).name(), QStringLiteral("#1e2132"));

    QSettings config(home + QStringLiteral("/.config/Quorvel/config.ini"), QSettings::IniFormat);
    EXPECT_EQ(config.value(QStringLiteral("dicom/localAETitle")).toString(), QStringLiteral("STORESCP"));
    EXPECT_EQ(config.value(QStringLiteral("dicom/storagePort")).toInt(), 104);

    QFile log(home + QStringLiteral("/.local/share/Quorvel/logs/Zerova_0.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << log.fileName().toStdString();
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("日志系统初始化成功")));
    EXPECT_TRUE(text.contains(QStringLiteral("[Quorvel] 程序退出")));
}
