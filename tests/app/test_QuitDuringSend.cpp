// Quitting the viewer while the 2D side panel's send of a 300-image series runs, as a user does
// it: the viewer's own application object and main window in a child process, the send started
// through the panel's send dialog, the panel deleted 200 ms after its dialog closed, the event
// loop ended once some images went, then the viewer's shutdown and the process's exit. Each run
// must end with exit code 0 and no send thread left inside the network code; the receiver is
// storescp on 127.0.0.1, quick to answer or answering each image only after a second.
#include "AppShellTestSupport.h"
#include "DataManagementPageTestHelpers.h"
#include "NetworkTestSupport.h"
#include "TestSupport.h"

#include "app/ZerovaApp.h"
#include "foundation/GlobalConfig.h"
#include "network/ClientCall.h"
#include "network/DicomSendThread.h"
#include "network/SendTask.h"
#include "network/ServerSelectionDialog.h"
#include "staging/Sidelist2D.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>

using namespace zerova::test;

namespace {

constexpr int kImages = 300;

// args: receiver port, images sent before the quit. Prints what it saw; exit code 0 when the
// viewer quit with nothing left running.
int quitDuringSend(const QStringList& arguments)
{
    if (arguments.size() < 2)
        return 2;
    const int port = arguments.at(0).toInt();
    const int quitAfter = arguments.at(1).toInt();
    int argc = 1;
    char name[] = "test_app_dispatch";
    char* argv[] = {name, nullptr};
    ZerovaApp app(argc, argv);
    app.initialize();
    app.loadOrCreateConfig();
    prepareViewerSettings();
    GlobalConfig::instance()->setPeerList(
        {PeerConfig{QStringLiteral("接收端"), QStringLiteral("STORESCP"), QStringLiteral("127.0.0.1"), port}});
    QByteArray study;
    QByteArray series;
    if (importPhantomCt(kImages, &study, &series).size() != kImages)
        return 3;
    app.start();

    // The send dialog is answered with the one peer and "发送"; any message box with OK.
    ModalAnswerer answerer([](QWidget* modal) {
        if (auto* dialog = qobject_cast<ServerSelectionDialog*>(modal)) {
            dialog->findChild<QComboBox*>()->setCurrentIndex(0);
            childWithText<QPushButton>(dialog, QStringLiteral("发送"))->click();
            return;
        }
        answerMessageBox(modal);
    });
    QPointer<Sidelist2D> panel = new Sidelist2D;
    panel->setStudyId(QString::fromLatin1(study));
    QTimer::singleShot(0, panel, [panel, series] {
        panel->onSendToPACS(QString::fromLatin1(series)); // returns once its dialog closed
        QTimer::singleShot(200, [panel] { delete panel.data(); });
    });
    SendTask* job = nullptr;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const QList<SendTask*> jobs = SendTaskManager::instance()->getAllTasks();
        job = jobs.isEmpty() ? nullptr : jobs.first();
        if (job && !panel && job->getSentFiles() >= quitAfter)
            QCoreApplication::exit(0);
    });
    poll.start(10);
    QTimer::singleShot(120000, [] { QCoreApplication::exit(4); }); // the send never got under way
    const int result = app.exec();
    poll.stop();
    const int sentAtQuit = job ? job->getSentFiles() : -1;

    QElapsedTimer closing;
    closing.start();
    app.setShowShutdownDialog(false);
    app.shutdown();
    std::printf("sent-at-quit %d\nclosing-ms %lld\n", sentAtQuit, qlonglong(closing.elapsed()));
    // Nothing of the send may outlive the shutdown: the process exits next.
    const bool sendsEnded = DicomSendThread::stopAll(0);
    const int calls = ClientCall::runningCount();
    std::printf("sends-ended %d\ncalls-running %d\n", int(sendsEnded), calls);
    std::fflush(stdout);
    if (result != 0)
        return result;
    return sendsEnded && calls == 0 ? 0 : 5;
}
const ChildRegistrar kQuitDuringSend("app:quitDuringSend", quitDuringSend);

int valueOf(const QByteArray& output, const QByteArray& key)
{
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith(key + ' '))
            return line.mid(key.size() + 1).trimmed().toInt();
    }
    return -1;
}

} // namespace

TEST(QuitDuringSend, TheViewerQuitsCleanlyWhileItsSidePanelsSendRuns)
{
    const struct {
        const char* name;
        QStringList receiverOptions;
        int quitAfter;
        bool surelyUnderWay; // the receiver is slow enough that the quit comes mid-send
    } runs[] = {
        // The quit comes as soon as the panel is gone; how far a quick receiver got by then
        // depends on the machine (often two thirds of the series).
        {"quick receiver, 1", {}, 1, false},
        {"quick receiver, 2", {}, 1, false},
        // The send is then blocked in a read for the answer to the image in flight.
        {"receiver answering after 1 s, 1", {QStringLiteral("--sleep-during"), QStringLiteral("1")}, 2, true},
        {"receiver answering after 1 s, 2", {QStringLiteral("--sleep-during"), QStringLiteral("1")}, 2, true},
    };
    int run = 0;
    for (const auto& r : runs) {
        SCOPED_TRACE(r.name);
        const QString folder = testRoot() + QStringLiteral("/quit-receiver-%1").arg(++run);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        const int port = freePort();
        PeerProcess receiver;
        ASSERT_TRUE(receiver.start(QStringLiteral("storescp"),
                                   QStringList{QStringLiteral("-od"), folder, QStringLiteral("-aet"), QStringLiteral("STORESCP")}
                                       + r.receiverOptions + QStringList{QString::number(port)},
                                   folder));
        ASSERT_TRUE(waitForEcho(QStringLiteral("STORESCP"), port, 10000));

        const ChildResult child = runChild(QStringLiteral("app:quitDuringSend"),
                                           {QString::number(port), QString::number(r.quitAfter)},
                                           {QStringLiteral("QT_QPA_PLATFORM=offscreen")}, 90000);
        // -1: killed by a signal (or hung and killed).
        EXPECT_EQ(child.exitCode, 0) << child.stdErr.right(2000).constData();
        EXPECT_FALSE(child.stdErr.contains("Destroyed while thread is still running"));
        EXPECT_EQ(valueOf(child.stdOut, "sends-ended"), 1);
        EXPECT_EQ(valueOf(child.stdOut, "calls-running"), 0);
        // The quit came while the send was under way.
        const int sent = valueOf(child.stdOut, "sent-at-quit");
        EXPECT_GE(sent, r.quitAfter);
        if (r.surelyUnderWay)
            EXPECT_LT(sent, kImages);
        const int stored = int(QDir(folder).entryList(QDir::Files).size());
        std::printf("[ %s ] sent at quit %d, stored %d, closing %d ms\n", r.name, sent, stored,
                    valueOf(child.stdOut, "closing-ms"));
    }
}
