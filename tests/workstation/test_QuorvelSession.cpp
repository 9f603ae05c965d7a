// The workstation end to end under Xvfb with the real segmentation plug-in: child processes run
// the program's start-up in this test's clean home and working folder and use it as an annotator
// does. The first imports a generated series through the data page, opens it with "开始标注",
// paints a brush stroke on the axial view and waits for the save; the second sees "继续标注",
// gets the same voxels back and completes the series; the third sees "已完成". A child killed
// two seconds after a stroke, without asking for a save, gives that stroke back on the next start.
#include "DatabaseFixtures.h"
#include "TestSupport.h"
#include "WorkPageTestSupport.h"
#include "WorkstationTestSupport.h"

#include "app/QuorvelApp.h"
#include "app/QuorvelMainWidget.h"
#include "datapage/QuorvelDataPage.h"
#include "datapage/SeriesCardWidget.h"
#include "plugin/Function3DPluginBase.h"
#include "storage/QuorvelDataManager.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "workpage/QuorvelWorkPage.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <vtkImageData.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <iostream>

using namespace zerova::test;

namespace {

int lit(const QByteArray& bytes)
{
    return int(bytes.size() - bytes.count('\0'));
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

class Session
{
public:
    Session(QuorvelMainWidget* window, const QString& seriesId)
        : window(window), dataPage(window->dataPageWidget()), workPage(window->workPageWidget()), seriesId(seriesId)
    {
    }

    SeriesCardWidget* card()
    {
        SeriesCardWidget* found = nullptr;
        QTest::qWaitFor([&] { return (found = dataPage->findCard(seriesId)) != nullptr; }, 20000);
        return found;
    }
    // Opens the series with its card's primary button; the button's text, or empty on failure.
    QString open()
    {
        SeriesCardWidget* shown = card();
        if (!shown)
            return QString();
        const QString text = shown->primaryButton->text();
        shown->primaryButton->click();
        if (!QTest::qWaitFor([&] { return workPage->dataLoaded() && !workPage->loadingMasks() && workPage->hostedPlugin(); },
                             60000))
            return QString();
        QTest::qWait(300);
        return text;
    }
    MPRView* axial() const { return workPage->viewContainer()->GetMPRView(MPRView::Axial); }
    Function3DPluginBase* plugin() const { return workPage->hostedPlugin(); }
    // Waits until a save reported `text` and nothing is left unsaved.
    bool savedWith(const QStringList& texts)
    {
        bool seen = false;
        return QTest::qWaitFor(
            [&] {
                seen |= texts.contains(workPage->statusText());
                return seen && !workPage->saving() && !workPage->hasUnsavedChanges();
            },
            30000);
    }

    QuorvelMainWidget* window;
    QuorvelDataPage* dataPage;
    QuorvelWorkPage* workPage;
    QString seriesId;
};

// One step of the annotator's day; 0 when everything went as expected.
int act(const QString& mode, Session& session, const QStringList& args)
{
    const QString voxelFile = args.value(3);
    if (mode == QLatin1String("first")) {
        session.dataPage->importDirectory(args.value(2));
        if (!QTest::qWaitFor([&] { return !session.dataPage->isImporting(); }, 30000))
            return 11;
        if (session.open() != QStringLiteral("开始标注"))
            return 12;
        paintStroke(session.axial(), 0);
        if (!session.savedWith({QStringLiteral("✓ 已保存"), QStringLiteral("✓ Mask 已保存")}))
            return 13;
        const QByteArray voxels = allMaskVoxels(session.plugin());
        std::printf("painted voxels: %d\n", lit(voxels));
        return lit(voxels) > 0 && writeFile(voxelFile, voxels) ? 0 : 14;
    }
    if (mode == QLatin1String("second")) {
        if (session.open() != QStringLiteral("继续标注"))
            return 21;
        if (allMaskVoxels(session.plugin()) != fileBytes(voxelFile))
            return 22;
        session.window->grab().save(shotFolder() + QStringLiteral("/workpage-with-mask.png"));
        clickMessageBoxButton(true);
        answerNextModal("#contributePrompt", [](QWidget* prompt) {
            prompt->findChild<QPushButton*>(QStringLiteral("laterButton"))->click();
        });
        session.workPage->findChild<QPushButton*>(QStringLiteral("completeButton"))->click();
        if (!QTest::qWaitFor([&] { return session.workPage->seriesId().isEmpty(); }, 20000))
            return 23;
        return 0;
    }
    if (mode == QLatin1String("third")) {
        SeriesCardWidget* card = session.card();
        std::printf("status: %s\n", card ? qPrintable(card->statusLabel->text()) : "no card");
        return card && card->statusLabel->text().contains(QStringLiteral("已完成")) ? 0 : 31;
    }
    if (mode == QLatin1String("reviewed")) {
        QuorvelDataManager* store = QuorvelDataManager::instance();
        store->setSegStatus(session.seriesId, QuorvelDataManager::Reviewed);
        session.dataPage->refreshData();
        if (session.open() != QStringLiteral("查看结果"))
            return 61;
        const QByteArray before = allMaskVoxels(session.plugin());
        const auto status = [&] { return store->getSegStatus(session.seriesId); };
        // A stray stroke: the user is asked, declines, and the stroke is taken back.
        clickMessageBoxButton(false);
        paintStroke(session.axial(), 30);
        if (!QTest::qWaitFor([&] { return allMaskVoxels(session.plugin()) == before; }, 10000))
            return 62;
        QTest::qWait(700); // longer than the save's debounce
        if (status() != QuorvelDataManager::Reviewed)
            return 63;
        // A wanted stroke: kept, the series is being annotated again ...
        clickMessageBoxButton(true);
        paintStroke(session.axial(), 30);
        if (!QTest::qWaitFor([&] { return status() == QuorvelDataManager::InProgress; }, 10000))
            return 64;
        if (allMaskVoxels(session.plugin()) == before)
            return 65;
        // ... and undoing it gives the reviewed status back.
        session.axial()->setFocus();
        QTest::keyClick(session.axial(), Qt::Key_Z, Qt::ControlModifier);
        if (!QTest::qWaitFor([&] { return status() == QuorvelDataManager::Reviewed; }, 10000))
            return 66;
        if (allMaskVoxels(session.plugin()) != before)
            return 67;
        std::printf("reviewed kept\n");
        return session.savedWith({QStringLiteral("已撤销修改，状态恢复为已审核"), QStringLiteral("✓ Mask 已保存"),
                                  QStringLiteral("✓ 已保存")})
                   ? 0
                   : 68;
    }
    if (mode == QLatin1String("kill")) {
        if (session.open().isEmpty())
            return 41;
        // The series is finished: the stroke is kept when the page asks.
        clickMessageBoxButton(true);
        paintStroke(session.axial(), 15);
        QTest::qWait(50);
        if (!writeFile(voxelFile, allMaskVoxels(session.plugin())))
            return 42;
        std::printf("painted\n");
        std::fflush(stdout);
        for (;;)
            QTest::qWait(100); // until killed
    }
    if (mode == QLatin1String("afterKill")) {
        if (session.open().isEmpty())
            return 51;
        return allMaskVoxels(session.plugin()) == fileBytes(voxelFile) ? 0 : 52;
    }
    return 2;
}

// args: mode, series UID, DICOM folder, voxel file.
int runSession(const QStringList& args)
{
    const std::unique_ptr<QuorvelApp> started = startWorkstation();
    if (!started)
        return 3;
    QuorvelApp& app = *started;
    Session session(app.mainWindow(), args.value(1));
    int result = 1;
    QTimer::singleShot(0, &app, [&] {
        result = act(args.value(0), session, args);
        session.window->close();
    });
    app.exec();
    return result;
}

const ChildRegistrar kSession("app:quorvelSession", runSession);

ChildResult session(const QString& mode, const QString& seriesId, const QString& folder, const QString& voxels)
{
    return runChild(QStringLiteral("app:quorvelSession"), {mode, seriesId, folder, voxels}, {}, 120000);
}

} // namespace

TEST(QuorvelSession, ImportSegmentRestartCompleteAndKillAfterAStroke)
{
    const CtSeries series = writeCtSeries(testRoot() + QStringLiteral("/work/import/ct"), 48, 12);
    ASSERT_FALSE(series.seriesId.isEmpty());
    const QString voxels = testRoot() + QStringLiteral("/voxels.bin");

    ChildResult run = session(QStringLiteral("first"), series.seriesId, series.folder, voxels);
    ASSERT_EQ(run.exitCode, 0) << run.stdOut.constData() << run.stdErr.constData();
    run = session(QStringLiteral("second"), series.seriesId, series.folder, voxels);
    ASSERT_EQ(run.exitCode, 0) << run.stdOut.constData() << run.stdErr.constData();
    EXPECT_FALSE(QImage(shotFolder() + QStringLiteral("/workpage-with-mask.png")).isNull());
    run = session(QStringLiteral("third"), series.seriesId, series.folder, voxels);
    EXPECT_EQ(run.exitCode, 0) << run.stdOut.constData() << run.stdErr.constData();
    // A reviewed series opened with 查看结果 changes status only with the user's word; undo
    // gives the status back.
    run = session(QStringLiteral("reviewed"), series.seriesId, series.folder, voxels);
    EXPECT_EQ(run.exitCode, 0) << run.stdOut.constData() << run.stdErr.constData();

    // Killed two seconds after a stroke, with nothing but the page's own saving.
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--zerova-child"), QStringLiteral("app:quorvelSession"), QStringLiteral("kill"),
                 series.seriesId, series.folder, voxels});
    ASSERT_TRUE(child.waitForStarted(10000));
    QByteArray output;
    QElapsedTimer wait;
    wait.start();
    while (!output.contains("painted") && child.state() == QProcess::Running && wait.elapsed() < 90000) {
        child.waitForReadyRead(200);
        output += child.readAllStandardOutput();
    }
    ASSERT_TRUE(output.contains("painted")) << output.constData() << child.readAllStandardError().constData();
    QThread::msleep(2000);
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(10000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    const QByteArray painted = fileBytes(voxels);
    run = session(QStringLiteral("afterKill"), series.seriesId, series.folder, voxels);
    EXPECT_EQ(run.exitCode, 0) << run.stdOut.constData() << run.stdErr.constData();
    EXPECT_GT(lit(painted), 0);
}
