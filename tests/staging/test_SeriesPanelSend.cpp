// Sending from the series panel to storescp on a free loopback port, the send dialog and the
// message boxes answered by timers: exactly the checked files arrive and the job completes; a
// stopped peer fails the job with "发送失败"; a panel closed mid-send leaves the send to finish.
#include "SeriesPanelFixtures.h"
#include "../network/SendPeers.h"

#include "foundation/GlobalConfig.h"
#include "network/SendTask.h"
#include "network/ServerSelectionDialog.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>

using namespace zerova::test;

namespace {

std::unique_ptr<ModalAnswerer> answerSends()
{
    return std::make_unique<ModalAnswerer>([](QWidget* modal) {
        if (auto* dialog = qobject_cast<ServerSelectionDialog*>(modal)) {
            childWithText<QPushButton>(dialog, QStringLiteral("发送"))->click();
            return;
        }
        answerMessageBox(modal);
    });
}

QSet<QByteArray> sopsOf(const QStringList& files)
{
    QSet<QByteArray> sops;
    for (const QString& file : files)
        sops.insert(sopOf(file));
    return sops;
}

// Starts the send of a series from its context menu; returns its job.
SendTask* sendFromMenu(Sidelist2D& panel, const QString& seriesId)
{
    QSignalSpy added(SendTaskManager::instance(), &SendTaskManager::taskAdded);
    std::unique_ptr<QMenu> menu(panel.createContextMenu(seriesId));
    menu->actions().last()->trigger();
    return added.isEmpty() ? nullptr : added.last().at(0).value<SendTask*>();
}

// storescp on a free port as the only configured peer.
PeerConfig startPeer(Receiver& peer, const QString& name)
{
    EXPECT_TRUE(startStorescp(peer, name));
    PeerConfig config;
    config.name = QStringLiteral("本地PACS");
    config.aeTitle = peer.aeTitle;
    config.host = QStringLiteral("127.0.0.1");
    config.port = peer.port;
    EXPECT_TRUE(GlobalConfig::instance()->setPeerList({config}));
    return config;
}

bool finished(const SendTask* task)
{
    return task->getStatus() == SendTask::Completed || task->getStatus() == SendTask::Failed;
}

} // namespace

TEST(SeriesPanelSend, TheCheckedFilesArriveAndAStoppedPeerFails)
{
    const PanelStudy study = makePanelStudy();
    Receiver peer;
    const PeerConfig config = startPeer(peer, QStringLiteral("panel"));

    {
        Sidelist2D empty;
        auto answerer = answerSends();
        empty.onSendToPACS(study.ct.seriesId);
        EXPECT_EQ(answerer->boxes, QStringList{QStringLiteral("错误|当前没有加载检查数据")});
    }

    auto panel = makePanel(study.studyId);
    QSignalSpy status(panel.get(), &Sidelist2D::statusMessage);
    auto answerer = answerSends();
    SendTask* job = sendFromMenu(*panel, study.mr.seriesId);
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return finished(job) && answerer->boxes.size() == 1; }, 30000));
    EXPECT_EQ(job->getStatus(), SendTask::Completed);
    EXPECT_EQ(job->getTarget(), config);
    const QMap<QByteArray, QString> received = peer.received();
    EXPECT_EQ(QSet<QByteArray>(received.keyBegin(), received.keyEnd()), sopsOf(study.mr.files));
    EXPECT_EQ(answerer->boxes, QStringList{QStringLiteral("发送成功|序列发送完成")});
    QStringList texts;
    for (const QList<QVariant>& signal : status)
        texts << signal.at(0).toString();
    EXPECT_EQ(texts.first(), QStringLiteral("开始发送..."));
    EXPECT_TRUE(texts.contains(QStringLiteral("正在发送: 2/2")));
    EXPECT_EQ(texts.last(), QStringLiteral("发送完成"));

    peer.process.stop();
    status.clear();
    answerer->boxes.clear();
    SendTask* failing = sendFromMenu(*panel, study.ct.seriesId);
    ASSERT_NE(failing, nullptr);
    ASSERT_NE(failing, job);
    ASSERT_TRUE(pumpUntil([&] { return finished(failing) && !answerer->boxes.isEmpty(); }, 30000));
    EXPECT_EQ(failing->getStatus(), SendTask::Failed);
    EXPECT_FALSE(failing->getErrorMessage().isEmpty());
    EXPECT_TRUE(answerer->boxes.first().startsWith(QStringLiteral("发送失败|发送过程中发生错误: ")));
    EXPECT_EQ(status.last().at(0).toString(), QStringLiteral("发送失败"));
}

TEST(SeriesPanelSend, APanelClosedMidSendLeavesTheSendToFinish)
{
    const PanelStudy study = makePanelStudy();
    Receiver peer;
    const PeerConfig config = startPeer(peer, QStringLiteral("closing"));

    auto panel = makePanel(study.studyId);
    auto answerer = answerSends();
    Q_UNUSED(config);
    QPointer<SendTask> job = sendFromMenu(*panel, study.ct.seriesId);
    ASSERT_FALSE(job.isNull());
    panel.reset();
    ASSERT_TRUE(pumpUntil([&] { return job && finished(job); }, 30000));
    EXPECT_EQ(job->getStatus(), SendTask::Completed);
    EXPECT_EQ(peer.received().size(), 3);
    EXPECT_TRUE(answerer->boxes.isEmpty()); // nobody left to tell
}

// The panel deleted while its box telling how the send ended is up (the box is the panel's): the
// box goes with it, and the program goes on.
TEST(SeriesPanelSend, APanelDeletedWhileItsOutcomeBoxIsUpTakesTheBoxAlong)
{
    const PanelStudy study = makePanelStudy();
    Receiver peer;
    startPeer(peer, QStringLiteral("outcome"));

    auto panel = makePanel(study.studyId);
    QStringList seen;
    ModalAnswerer answerer([&](QWidget* modal) {
        if (auto* dialog = qobject_cast<ServerSelectionDialog*>(modal)) {
            childWithText<QPushButton>(dialog, QStringLiteral("发送"))->click();
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen << box->text();
            panel.reset(); // from inside whatever loop the box runs in
        }
    });
    QPointer<SendTask> job = sendFromMenu(*panel, study.mr.seriesId);
    ASSERT_FALSE(job.isNull());
    ASSERT_TRUE(pumpUntil([&] { return !panel; }, 30000));
    pumpUntil([] { return false; }, 200);
    EXPECT_EQ(seen, QStringList{QStringLiteral("序列发送完成")});
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    ASSERT_FALSE(job.isNull());
    EXPECT_EQ(job->getStatus(), SendTask::Completed);
}
