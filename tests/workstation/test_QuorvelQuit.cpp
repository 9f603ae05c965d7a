// Ending the workstation while work runs off the GUI thread, each way a user or the system ends
// it: the window closed, the last window closed by the application, SIGTERM, and SIGTERM twice
// (the second ends the process at once). The program runs in a child process with the real
// plug-in and ends through its own end (finish). The work is either the save of a whole-volume
// mask just after a brush stroke, or a folder import. Every run must end with its exit code
// (0; 143 for the second SIGTERM), in time, with nothing said about threads destroyed while
// running or a corrupted heap. A save cut short, also by kill -9 at a random moment of it, must
// leave a mask that the next start opens (the old or the new one).
#include "TestSupport.h"
#include "WorkPageTestSupport.h"

#include "app/QuorvelApp.h"
#include "app/QuorvelMainWidget.h"
#include "datapage/QuorvelDataPage.h"
#include "datapage/SeriesCardWidget.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "workpage/QuorvelWorkPage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <limits>
#include <thread>

#include <signal.h>
#include <unistd.h>

using namespace zerova::test;

namespace {

// Runs per way out; ZEROVA_QUIT_RUNS sets another count for a quick look.
int runsPerWay()
{
    const int runs = qEnvironmentVariableIntValue("ZEROVA_QUIT_RUNS");
    return runs > 0 ? runs : 4;
}

void say(const char* text, qint64 number = -1)
{
    if (number >= 0)
        std::printf("%s %lld\n", text, static_cast<long long>(number));
    else
        std::printf("%s\n", text);
    std::fflush(stdout);
}

// The second SIGTERM of "sigterm-twice". It is sent from a thread of its own: a timer of the
// event loop would not fire when the first request ends the loop within the delay, and the
// program would then end as after one SIGTERM.
std::thread s_secondSignal;

int lit(const QByteArray& bytes)
{
    return int(bytes.size() - bytes.count('\0'));
}

void endBy(const QString& way, QuorvelMainWidget* window)
{
    say(qPrintable(QStringLiteral("ending-by ") + way));
    if (way == QLatin1String("close") || way == QLatin1String("after-import"))
        window->close();
    else if (way == QLatin1String("last-window"))
        QApplication::closeAllWindows();
    else if (way == QLatin1String("sigterm"))
        ::kill(::getpid(), SIGTERM);
    else if (way == QLatin1String("sigterm-twice")) {
        ::kill(::getpid(), SIGTERM);
        const int delayMs = QRandomGenerator::global()->bounded(30);
        s_secondSignal = std::thread([delayMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            ::kill(::getpid(), SIGTERM);
        });
    } // "kill": the test kills the process
}

// Opens the series with its card's primary button, once the card is listed; false on failure.
bool openSeries(QuorvelMainWidget* window, const QString& seriesId)
{
    QuorvelDataPage* dataPage = window->dataPageWidget();
    QuorvelWorkPage* workPage = window->workPageWidget();
    SeriesCardWidget* card = nullptr;
    if (!QTest::qWaitFor([&] { return (card = dataPage->findCard(seriesId)) != nullptr; }, 20000))
        return false;
    card->primaryButton->click();
    return QTest::qWaitFor([&] { return workPage->dataLoaded() && !workPage->loadingMasks() && workPage->hostedPlugin(); },
                           60000);
}

// args: work ("save" or "import"), way, series UID, DICOM folder, run number.
// "save": opens the series (printing the mask voxels found), paints a stroke and ends the
// program by `way` as soon as the save it starts is seen running, or at a random moment around
// its start. "import": imports the folder and
// ends the program at a random moment of the import (way "after-import": closes the window
// once the import is done).
int quitWhileWorking(const QStringList& args)
{
    const QString work = args.value(0);
    const QString way = args.value(1);
    const std::unique_ptr<QuorvelApp> started = startWorkstation();
    if (!started)
        return 3;
    QuorvelApp& app = *started;
    QuorvelMainWidget* window = app.mainWindow();
    QuorvelWorkPage* workPage = window->workPageWidget();
    QuorvelDataPage* dataPage = window->dataPageWidget();

    int failed = 0;
    std::function<bool()> underWay;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!underWay || !underWay())
            return;
        poll.stop();
        endBy(way, window);
    });
    QTimer::singleShot(0, &app, [&] {
        if (work == QLatin1String("import")) {
            dataPage->importDirectory(args.value(3));
            QElapsedTimer since;
            since.start();
            const int after = way == QLatin1String("after-import") ? std::numeric_limits<int>::max()
                                                                   : QRandomGenerator::global()->bounded(1500);
            underWay = [dataPage, since, after] { return !dataPage->isImporting() || since.elapsed() >= after; };
        } else {
            if (!openSeries(window, args.value(2))) {
                failed = 11;
                QCoreApplication::exit(failed);
                return;
            }
            say("opened-voxels", lit(allMaskVoxels(workPage->hostedPlugin())));
            paintStroke(workPage->viewContainer()->GetMPRView(MPRView::Axial), args.value(4).toInt() % 5 * 10 - 20);
            // The stroke is saved 500 ms later: the end comes while that save runs, or at a
            // moment around its start.
            QElapsedTimer since;
            since.start();
            const int latest = 420 + QRandomGenerator::global()->bounded(200);
            underWay = [workPage, since, latest] { return workPage->saving() || since.elapsed() >= latest; };
        }
        poll.start(2);
    });
    QTimer::singleShot(90000, [] { QCoreApplication::exit(5); }); // the work never got under way
    const int result = app.exec();
    say("loop-ended", result);
    const int code = failed ? failed : app.finish(result);
    if (s_secondSignal.joinable())
        s_secondSignal.join(); // the second request ends the process, however far the end has come
    return code;
}
const ChildRegistrar kQuitWhileWorking("app:quorvelQuitWhileWorking", quitWhileWorking);

struct Series
{
    QString id;
    QString folder;
};

// A study-sized series (256 x 256 x 100), written once for the program of this test.
const Series& studySeries()
{
    static const Series series = [] {
        const CtSeries written = writeCtSeries(testRoot() + QStringLiteral("/work/quit/ct"), 256, 100);
        return Series{written.seriesId, written.folder};
    }();
    return series;
}

QStringList childArguments(const QString& work, const QString& way, int run)
{
    return {work, way, studySeries().id, studySeries().folder, QString::number(run)};
}

void expectCleanEnd(const ChildResult& child, int expectedCode, const QString& way, int run)
{
    EXPECT_EQ(child.exitCode, expectedCode)
        << qPrintable(way) << " run " << run << ": " << child.stdOut.right(2000).constData()
        << child.stdErr.right(3000).constData();
    EXPECT_TRUE(child.stdOut.contains(QByteArray("ending-by ") + way.toUtf8())) << qPrintable(way) << " run " << run;
    for (const char* said : {"Destroyed while thread is still running", "free(): invalid", "double free", "corrupted",
                             "AddressSanitizer"})
        EXPECT_FALSE(child.stdErr.contains(said)) << qPrintable(way) << " run " << run << ": "
                                                  << child.stdErr.right(3000).constData();
}

// The number after `key` on its line of the child's output; -1 when absent.
qint64 printed(const QByteArray& output, const QByteArray& key)
{
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith(key + ' '))
            return line.mid(key.size() + 1).trimmed().toLongLong();
    }
    return -1;
}

// Starts a save child ending by kill -9 at a random moment after its save started.
ChildResult killDuringSave(int run)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(),
                QStringList{QStringLiteral("--zerova-child"), QStringLiteral("app:quorvelQuitWhileWorking")}
                    + childArguments(QStringLiteral("save"), QStringLiteral("kill"), run));
    ChildResult result;
    if (!child.waitForStarted(10000))
        return result;
    QElapsedTimer wait;
    wait.start();
    while (!result.stdOut.contains("ending-by kill") && child.state() == QProcess::Running && wait.elapsed() < 90000) {
        child.waitForReadyRead(50);
        result.stdOut += child.readAllStandardOutput();
    }
    if (result.stdOut.contains("ending-by kill"))
        QThread::msleep(QRandomGenerator::global()->bounded(400));
    ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished(10000);
    result.stdOut += child.readAllStandardOutput();
    result.stdErr = child.readAllStandardError();
    result.exitCode = child.exitStatus() == QProcess::CrashExit ? -SIGKILL : child.exitCode();
    return result;
}

} // namespace

TEST(QuorvelQuit, DuringTheSaveOfAWholeVolumeMaskEveryWayOutEndsCleanlyAndTheMaskReopens)
{
    ASSERT_FALSE(studySeries().id.isEmpty());
    // The series is imported once; every run then opens it, paints and ends while saving.
    {
        const ChildResult imported = runChild(QStringLiteral("app:quorvelQuitWhileWorking"),
                                              {QStringLiteral("import"), QStringLiteral("after-import"),
                                               studySeries().id, studySeries().folder, QStringLiteral("0")},
                                              {}, 120000);
        ASSERT_EQ(imported.exitCode, 0) << imported.stdErr.right(3000).constData();
    }
    struct Way
    {
        const char* name;
        int exitCode;
    };
    const Way ways[] = {{"close", 0}, {"last-window", 0}, {"sigterm", 0}, {"sigterm-twice", 128 + SIGTERM},
                        {"kill", -SIGKILL}};
    qint64 savedOnce = 0;
    int run = 0;
    for (const Way& way : ways) {
        for (int i = 0; i < runsPerWay(); ++i) {
            ++run;
            const QString name = QString::fromLatin1(way.name);
            const ChildResult child = name == QLatin1String("kill")
                                          ? killDuringSave(run)
                                          : runChild(QStringLiteral("app:quorvelQuitWhileWorking"),
                                                     childArguments(QStringLiteral("save"), name, run), {}, 120000);
            expectCleanEnd(child, way.exitCode, name, run);
            // From the second run on, the mask a run found is the one an earlier run saved,
            // whole, whichever way that run ended.
            const qint64 opened = printed(child.stdOut, "opened-voxels");
            ASSERT_GE(opened, 0) << qPrintable(name) << " run " << run << ": the series did not open: "
                                 << child.stdErr.right(3000).constData();
            if (savedOnce > 0)
                EXPECT_GT(opened, 0) << qPrintable(name) << " run " << run << ": the saved mask was lost";
            if (way.exitCode == 0)
                savedOnce = 1; // an ordinary end writes the stroke before the program ends
        }
    }
    // The mask the last (killed) run left opens.
    const ChildResult last = runChild(QStringLiteral("app:quorvelQuitWhileWorking"),
                                      childArguments(QStringLiteral("save"), QStringLiteral("close"), run + 1), {},
                                      120000);
    EXPECT_EQ(last.exitCode, 0) << last.stdErr.right(3000).constData();
    EXPECT_GT(printed(last.stdOut, "opened-voxels"), 0);
}

TEST(QuorvelQuit, DuringAFolderImportEveryWayOutEndsCleanly)
{
    ASSERT_FALSE(studySeries().id.isEmpty());
    int run = 0;
    for (const char* way : {"close", "last-window", "sigterm"}) {
        for (int i = 0; i < runsPerWay(); ++i) {
            ++run;
            const ChildResult child = runChild(QStringLiteral("app:quorvelQuitWhileWorking"),
                                               childArguments(QStringLiteral("import"), QString::fromLatin1(way), run),
                                               {}, 120000);
            expectCleanEnd(child, 0, QString::fromLatin1(way), run);
        }
    }
}
