// Ending the viewer while work runs off the GUI thread, each way a user or the system ends it:
// the window closed (and the closing confirmed), the last window closed by the application, and
// SIGTERM. The viewer runs in a child process that ends through the host's own end (finish);
// the work is either the thumbnails of many received files being made, or a send to a slow
// storescp on 127.0.0.1 started outside the window. Every run must end with exit code 0, in
// time, with nothing said about threads destroyed while running or a corrupted heap. A thread
// that never ends holds the end only for the shutdown's bound; the process then ends with the
// event loop's result and its log flushed.
#include "AppShellTestSupport.h"
#include "NetworkTestSupport.h"
#include "TestSupport.h"

#include "app/AppMainWidget.h"
#include "app/ZerovaApp.h"
#include "database/DataManager.h"
#include "database/ThumbnailManager.h"
#include "foundation/GlobalConfig.h"
#include "foundation/ThreadStop.h"
#include "network/DicomSendThread.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>

#include <signal.h>
#include <unistd.h>

using namespace zerova::test;

namespace {

// Runs per way out; ZEROVA_QUIT_RUNS sets another count for a quick look.
int runsPerWay()
{
    const int runs = qEnvironmentVariableIntValue("ZEROVA_QUIT_RUNS");
    return runs > 0 ? runs : 20;
}

// The viewer's application in the child, set up as its entry sets it up (settings of the test's
// own); its arguments live as long as it does.
struct ChildViewer {
    int argc = 1;
    char name[14] = "test_app_quit";
    char* argv[2] = {name, nullptr};
    ZerovaApp app{argc, argv};
    ChildViewer()
    {
        app.initialize();
        app.loadOrCreateConfig();
        prepareViewerSettings();
    }
};

// args: work ("thumbnails" or "send:<port>"), way ("close", "last-window" or "sigterm").
int quitWhileWorking(const QStringList& arguments)
{
    if (arguments.size() < 2)
        return 2;
    const QString work = arguments.at(0);
    const QString way = arguments.at(1);
    ChildViewer child;
    ZerovaApp& app = child.app;
    const bool sending = work.startsWith(QLatin1String("send:"));
    if (sending) {
        GlobalConfig::instance()->setPeerList({PeerConfig{QStringLiteral("接收端"), QStringLiteral("STORESCP"),
                                                          QStringLiteral("127.0.0.1"), work.mid(5).toInt()}});
    }
    const QStringList files = importPhantomCt(sending ? 30 : 60);
    if (files.isEmpty())
        return 3;
    app.start();

    BoxAnswerer answerer(QStringLiteral("确定")); // "确定要退出程序吗？"
    std::function<bool()> underWay;
    if (sending) {
        // Outside the window, as a page's send that the window does not own.
        auto* send = new DicomSendThread(files, GlobalConfig::instance()->getPeerList().first(), &app);
        auto sent = std::make_shared<int>(0);
        QObject::connect(send, &DicomSendThread::sendProgress, &app, [sent](int current, int) { *sent = current; });
        send->start();
        underWay = [sent] { return *sent >= 1; };
    } else {
        // The files arrive as received ones do: their thumbnails are made on the manager's pool.
        GlobalConfig::instance()->setThumbnailGenerationEnabled(true);
        DataManager* manager = DataManager::instance();
        QDir(manager->getThumbnailManager()->getCacheDirectory()).removeRecursively();
        for (const QString& file : files) {
            if (!manager->importDicomFileToDatabaseDirectly(file))
                return 4;
        }
        underWay = [] { return true; };
    }
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!underWay())
            return;
        poll.stop();
        if (way == QLatin1String("close"))
            app.mainWidget()->close(); // the closing question is answered with Yes
        else if (way == QLatin1String("last-window"))
            QApplication::closeAllWindows();
        else
            ::kill(::getpid(), SIGTERM);
    });
    poll.start(5);
    QTimer::singleShot(60000, [] { QCoreApplication::exit(5); }); // the work never got under way
    const int result = app.exec();
    std::printf("ended-by %s\n", qPrintable(way));
    std::fflush(stdout);
    return app.finish(result);
}
const ChildRegistrar kQuitWhileWorking("app:quitWhileWorking", quitWhileWorking);

// A thread that never ends, given up at its stop: the end waits for it only as long as its
// bound, then the process ends at once with the event loop's result (the test's exit code 3).
int quitWithAStuckThread(const QStringList&)
{
    ChildViewer child;
    ZerovaApp& app = child.app;
    app.start();
    auto* stuck = new QThread;
    QObject::connect(stuck, &QThread::started, stuck, [] {
        for (;;)
            QThread::msleep(50);
    }, Qt::DirectConnection);
    stuck->start();
    waitForThreadEnd(stuck, 0, QStringLiteral("stuck test thread left"), [] {});
    QTimer::singleShot(100, [] { QCoreApplication::exit(3); });
    const int result = app.exec();
    QElapsedTimer closing;
    closing.start();
    std::printf("closing-started\n");
    std::fflush(stdout);
    const int code = app.finish(result); // does not return while the thread runs
    std::printf("finish-returned %d after %lld ms\n", code, qlonglong(closing.elapsed()));
    return 9;
}
const ChildRegistrar kQuitWithAStuckThread("app:quitWithAStuckThread", quitWithAStuckThread);

const char* const kWays[] = {"close", "last-window", "sigterm"};

void expectCleanEnds(const QString& work, const char* way)
{
    SCOPED_TRACE(way);
    for (int run = 1; run <= runsPerWay(); ++run) {
        const ChildResult child = runChild(QStringLiteral("app:quitWhileWorking"), {work, QString::fromLatin1(way)},
                                           {QStringLiteral("QT_QPA_PLATFORM=offscreen")}, 60000);
        // -1: killed by a signal (or hung and killed).
        ASSERT_EQ(child.exitCode, 0) << "run " << run << ": " << child.stdErr.right(3000).constData();
        EXPECT_TRUE(child.stdOut.contains(QByteArray("ended-by ") + way)) << run;
        for (const char* said : {"Destroyed while thread is still running", "free(): invalid", "double free",
                                 "corrupted", "AddressSanitizer"})
            ASSERT_FALSE(child.stdErr.contains(said)) << "run " << run << ": " << child.stdErr.right(3000).constData();
    }
}

} // namespace

TEST(QuitWhileWorking, ThumbnailsOfReceivedFilesBeingMade)
{
    for (const char* way : kWays)
        expectCleanEnds(QStringLiteral("thumbnails"), way);
}

TEST(QuitWhileWorking, ASendToASlowReceiverRuns)
{
    const QString folder = testRoot() + QStringLiteral("/quit-while-sending");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const int port = freePort();
    PeerProcess receiver;
    // Each image is answered only after a second: the send is mid-way at every end.
    ASSERT_TRUE(receiver.start(QStringLiteral("storescp"),
                               {QStringLiteral("-od"), folder, QStringLiteral("-aet"), QStringLiteral("STORESCP"),
                                QStringLiteral("--sleep-during"), QStringLiteral("1"), QString::number(port)},
                               folder));
    ASSERT_TRUE(waitForEcho(QStringLiteral("STORESCP"), port, 10000));
    for (const char* way : kWays)
        expectCleanEnds(QStringLiteral("send:%1").arg(port), way);
}

TEST(QuitWhileWorking, AThreadThatNeverEndsHoldsTheEndOnlyForItsBound)
{
    QElapsedTimer clock;
    clock.start();
    const ChildResult child = runChild(QStringLiteral("app:quitWithAStuckThread"), {},
                                       {QStringLiteral("QT_QPA_PLATFORM=offscreen")}, 60000);
    EXPECT_EQ(child.exitCode, 3) << child.stdErr.right(3000).constData();
    EXPECT_TRUE(child.stdOut.contains("closing-started"));
    EXPECT_FALSE(child.stdOut.contains("finish-returned"));
    // The log, flushed before the end, says why.
    EXPECT_TRUE(child.stdOut.contains("stuck test thread left"));
    EXPECT_TRUE(child.stdOut.contains("the process ends now")) << child.stdOut.right(2000).constData();
    EXPECT_LT(clock.elapsed(), 40000);
}
