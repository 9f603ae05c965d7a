// The DICOM client against a scripted peer on loopback (scripted_peer.py, raw PDUs): a success
// that brought nothing is a failure with its counts; a peer answering "pending" every 2 s
// without end is stopped by the overall deadline or by a cancel (C-CANCEL, then the association
// is cut when the peer ignores it) while other requests of the same client run beside it, and
// the client is free for the next request afterwards.
#include "TestSupport.h"

#include "NetworkTestSupport.h"
#include "StuckRetrievePeer.h"

#include "network/NetworkClientManager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>

using zerova::test::ScriptedPeer;

namespace {

const QString kHost = QStringLiteral("127.0.0.1");
const QString kPeer = QStringLiteral("SCRIPTED");
const QString kStudy = QStringLiteral("1.2.826.0.1.3680043.2.1125.990");
const QString kSeries = kStudy + QStringLiteral(".1");

class ClientDeadline : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        m_previous = QDir::currentPath();
        QDir::setCurrent(m_root.path()); // the image store lives below the working folder
    }
    void TearDown() override { QDir::setCurrent(m_previous); }

    QTemporaryDir m_root;
    QString m_previous;
};

} // namespace

TEST_F(ClientDeadline, SuccessWithoutAnyInstanceIsAFailureWithItsCounts)
{
    for (const char* mode : {"zero", "nocount"}) {
        SCOPED_TRACE(mode);
        ScriptedPeer peer(QString::fromLatin1(mode));
        ASSERT_GT(peer.port(), 0);
        NetworkClientManager client;
        QSignalSpy moveErrors(&client, &NetworkClientManager::moveError);
        QSignalSpy moveDone(&client, &NetworkClientManager::moveCompleted);
        EXPECT_FALSE(client.moveSeries(kPeer, kHost, peer.port(), kSeries, kStudy, QStringLiteral("LOCAL")));
        EXPECT_EQ(moveDone.size(), 0);
        ASSERT_EQ(moveErrors.size(), 1);
        EXPECT_TRUE(moveErrors[0][0].toString().contains(QStringLiteral("没有传送任何图像")))
            << moveErrors[0][0].toString().toStdString();
        EXPECT_TRUE(moveErrors[0][0].toString().contains(QStringLiteral("完成 0 个")));

        QSignalSpy getErrors(&client, &NetworkClientManager::getError);
        QSignalSpy getDone(&client, &NetworkClientManager::getCompleted);
        EXPECT_FALSE(client.getSeries(kPeer, kHost, peer.port(), kSeries, kStudy));
        EXPECT_EQ(getDone.size(), 0);
        ASSERT_EQ(getErrors.size(), 1);
        EXPECT_TRUE(getErrors[0][0].toString().contains(QStringLiteral("没有传送任何图像")))
            << getErrors[0][0].toString().toStdString();
    }
}

TEST_F(ClientDeadline, EndlessPendingResponsesEndAtTheDeadline)
{
    // "deaf" ignores the C-CANCEL: the association is then cut.
    for (const char* mode : {"pending", "deaf"}) {
        SCOPED_TRACE(mode);
        ScriptedPeer peer(QString::fromLatin1(mode));
        ASSERT_GT(peer.port(), 0);
        NetworkClientManager client;
        client.setRetrieveDeadlineSeconds(3);
        client.setQueryDeadlineSeconds(3);
        QSignalSpy errors(&client, &NetworkClientManager::moveError);
        EXPECT_FALSE(client.moveSeries(kPeer, kHost, peer.port(), kSeries, kStudy, QStringLiteral("LOCAL")));
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0][0].toString().contains(QStringLiteral("超过总时限"))) << errors[0][0].toString().toStdString();

        const QueryStudiesResult studies = client.performQueryStudies(kPeer, kHost, peer.port(), QString(), QString());
        EXPECT_FALSE(studies.success);
        EXPECT_TRUE(studies.message.contains(QStringLiteral("超过总时限"))) << studies.message.toStdString();
    }
}

TEST_F(ClientDeadline, CancelEndsARunningQueryWhileAnotherRunsBeside)
{
    ScriptedPeer pending(QStringLiteral("deaf"));
    ScriptedPeer quick(QStringLiteral("zero"));
    ASSERT_GT(pending.port(), 0);
    ASSERT_GT(quick.port(), 0);
    NetworkClientManager client; // default deadlines: only the cancel ends the first query
    std::atomic_bool firstEnded{false};
    QueryStudiesResult first;
    std::thread running([&] {
        first = client.performQueryStudies(kPeer, kHost, pending.port(), QString(), QString());
        firstEnded = true;
    });
    // A second request on the same client runs beside the first, which stays stuck ...
    std::atomic_bool secondEnded{false};
    QList<QMap<QString, QString>> series;
    QString failure = QStringLiteral("not run");
    std::thread beside([&] {
        QThread::msleep(300);
        series = client.performQuerySeries(kPeer, kHost, quick.port(), kStudy, &failure);
        secondEnded = true;
    });
    QThread::msleep(2500); // at least one pending response has arrived
    EXPECT_FALSE(firstEnded.load());
    EXPECT_TRUE(secondEnded.load());
    beside.join();
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    // ... until the cancel ends it.
    client.cancelRequests();
    running.join();
    EXPECT_FALSE(first.success);
    EXPECT_TRUE(first.message.contains(QStringLiteral("操作已取消"))) << first.message.toStdString();
    QString again = QStringLiteral("not run");
    client.performQuerySeries(kPeer, kHost, quick.port(), kStudy, &again);
    EXPECT_TRUE(again.isEmpty()) << again.toStdString();
    EXPECT_TRUE(NetworkClientManager::waitForRequests(5000));
}

TEST_F(ClientDeadline, AQueryThatGetsNoAnswerEndsAfterTheNoProgressBound)
{
    // The peer accepts the association and never answers the C-FIND.
    zerova::test::StuckRetrievePeer silent;
    ASSERT_TRUE(silent.start());
    NetworkClientManager client;
    client.setNoProgressSeconds(2);
    QElapsedTimer timer;
    timer.start();
    const QueryStudiesResult studies = client.performQueryStudies(kPeer, kHost, silent.port(), QString(), QString());
    EXPECT_FALSE(studies.success);
    EXPECT_TRUE(studies.message.startsWith(QStringLiteral("查询失败: 超过 2 秒没有进展"))) << studies.message.toStdString();
    EXPECT_GE(timer.elapsed(), 2000);
    EXPECT_LT(timer.elapsed(), 15000);
    EXPECT_TRUE(NetworkClientManager::waitForRequests(5000));
}

TEST_F(ClientDeadline, EndlessPendingCGetEndsAtTheDeadline)
{
    // "pending" ends the C-GET with "cancelled" after the C-CANCEL; "deaf" goes on answering
    // "pending", so the association is cut.
    for (const char* mode : {"pending", "deaf"}) {
        SCOPED_TRACE(mode);
        ScriptedPeer peer(QString::fromLatin1(mode));
        ASSERT_GT(peer.port(), 0);
        NetworkClientManager client;
        client.setRetrieveDeadlineSeconds(3);
        QSignalSpy errors(&client, &NetworkClientManager::getError);
        QSignalSpy done(&client, &NetworkClientManager::getCompleted);
        EXPECT_FALSE(client.getSeries(kPeer, kHost, peer.port(), kSeries, kStudy));
        EXPECT_EQ(done.size(), 0);
        ASSERT_EQ(errors.size(), 1);
        const QString message = errors[0][0].toString();
        EXPECT_TRUE(message.startsWith(QStringLiteral("C-GET操作失败: 超过总时限 (3 秒)"))) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("完成 0 个"))) << message.toStdString();
        EXPECT_TRUE(NetworkClientManager::waitForRequests(5000));
    }
}

TEST_F(ClientDeadline, CancelEndsARunningCGetAndFreesTheClient)
{
    for (const char* mode : {"pending", "deaf"}) {
        SCOPED_TRACE(mode);
        ScriptedPeer pending(QString::fromLatin1(mode));
        ScriptedPeer quick(QStringLiteral("zero"));
        ASSERT_GT(pending.port(), 0);
        ASSERT_GT(quick.port(), 0);
        NetworkClientManager client; // the default deadline: only the cancel ends the C-GET
        QSignalSpy errors(&client, &NetworkClientManager::getError);
        std::atomic_bool ended{false};
        bool got = true;
        std::thread running([&] {
            got = client.getSeries(kPeer, kHost, pending.port(), kSeries, kStudy);
            ended = true;
        });
        QThread::msleep(2500); // at least one pending response has arrived
        EXPECT_FALSE(ended.load());
        client.cancelRequests();
        running.join();
        EXPECT_FALSE(got);
        ASSERT_EQ(errors.size(), 1);
        const QString message = errors[0][0].toString();
        EXPECT_TRUE(message.startsWith(QStringLiteral("C-GET操作失败: 操作已取消"))) << message.toStdString();
        // The client is free: the next C-GET runs and gets its own answer.
        EXPECT_FALSE(client.getSeries(kPeer, kHost, quick.port(), kSeries, kStudy));
        ASSERT_EQ(errors.size(), 2);
        EXPECT_TRUE(errors[1][0].toString().contains(QStringLiteral("没有传送任何图像")))
            << errors[1][0].toString().toStdString();
        EXPECT_TRUE(NetworkClientManager::waitForRequests(5000));
    }
}
