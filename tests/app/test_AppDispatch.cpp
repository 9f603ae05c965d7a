// The main window's network request dispatch against dcmqrscp on 127.0.0.1 (the viewer's storage
// port free and high): the connection test, study and series queries, C-MOVE and C-GET with the
// database reloaded and its view shown; a failed query; two study queries with the older
// answering last; and the window closed during a long C-GET, which waits for it and ends
// without a running thread destroyed.
#include "AppShellTestSupport.h"
#include "DatabaseFixtures.h"
#include "TestSupport.h"
#include "NetworkTestSupport.h"
#include "RetrievePeers.h"

#include "app/AppMainWidget.h"
#include "database/DataManagementPage.h"
#include "database/DataManager.h"
#include "foundation/GlobalConfig.h"
#include "foundation/LogManager.h"
#include "network/NetworkClientManager.h"
#include "network/page/DataTransferPage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <mutex>

using namespace zerova::test;

namespace {

const QString kLocalHost = QStringLiteral("127.0.0.1");

class Dispatch : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { LogManager::instance()->initialize(testRoot() + QStringLiteral("/logs")); }
    void SetUp() override
    {
        prepareViewerSettings();
        GlobalConfig::instance()->setRetrieveProtocol(RETRIEVE_C_MOVE);
        window = std::make_unique<AppMainWidget>();
        window->resize(1500, 950);
    }
    void TearDown() override { window.reset(); }

    QString status() const { return window->networkPage()->findChild<QLabel*>(QStringLiteral("statusLabel"))->text(); }
    QTableWidget* table(const char* name) const
    {
        return window->networkPage()->findChild<QTableWidget*>(QString::fromLatin1(name));
    }
    int imagesOf(const QByteArray& series) const
    {
        return int(DataManager::instance()->getImagesList(QString::fromLatin1(series)).size());
    }
    bool idle(int timeoutMs = 30000) const
    {
        return pumpUntil([&] { return window->runningRequestCount() == 0; }, timeoutMs);
    }

    std::unique_ptr<AppMainWidget> window;
};

TEST_F(Dispatch, EchoQueriesAndRetrievalsAgainstDcmqrscp)
{
    const QByteArray study = "1.2.826.0.1.3680043.2.1125.5401";
    const QString folder = testRoot() + QStringLiteral("/dispatch-source");
    QDir(folder).removeRecursively();
    QStringList files = writeRetrieveSeries(folder, study, study + ".1", 4, "1.2.840.10008.5.1.4.1.1.2", "CT", false, 32);
    files += writeRetrieveSeries(folder, study, study + ".2", 3, "1.2.840.10008.5.1.4.1.1.2", "CT", false, 32);
    RetrievePeer peer;
    ASSERT_TRUE(peer.startDcmqrscp(testRoot() + QStringLiteral("/dispatch-qr"), files, QStringLiteral("ZEROVA"),
                                   GlobalConfig::instance()->getStoragePort()))
        << peer.process.output().constData();
    DataTransferPage* page = window->networkPage();

    // Connection tests: the fixed texts, whatever the worker says.
    {
        BoxAnswerer ok(QString{});
        Q_EMIT page->testConnectionRequested(peer.aeTitle, kLocalHost, peer.port);
        ASSERT_TRUE(pumpUntil([&] { return !ok.seen().texts.isEmpty(); }, 15000));
        EXPECT_EQ(ok.seen().titles.first(), QStringLiteral("连接测试"));
        EXPECT_EQ(ok.seen().texts.first(), QStringLiteral("连接测试成功"));
        Q_EMIT page->testConnectionRequested(peer.aeTitle, kLocalHost, freePort());
        ASSERT_TRUE(pumpUntil([&] { return ok.seen().texts.size() == 2; }, 15000));
        EXPECT_EQ(ok.seen().texts.at(1), QStringLiteral("连接测试失败"));
    }
    ASSERT_TRUE(idle());

    // Study and series queries.
    Q_EMIT page->queryStudiesRequested(peer.aeTitle, kLocalHost, peer.port, QString(), QString());
    ASSERT_TRUE(pumpUntil([&] { return table("studyTable")->rowCount() == 1; })) << status().toStdString();
    EXPECT_EQ(status(), QStringLiteral("查询完成，找到 1 条记录"));
    Q_EMIT page->querySeriesRequested(peer.aeTitle, kLocalHost, peer.port, QString::fromLatin1(study));
    ASSERT_TRUE(pumpUntil([&] { return table("seriesTable")->rowCount() == 2; })) << status().toStdString();
    EXPECT_EQ(status(), QStringLiteral("序列查询成功"));
    ASSERT_TRUE(idle());

    // C-MOVE and C-GET: the images land in the database and the data page shows its database view.
    QSignalSpy databaseView(window->dataPage(), &DataManagementPage::switchToDatabaseView);
    Q_EMIT page->moveSeriesRequested(peer.aeTitle, kLocalHost, peer.port, QString::fromLatin1(study + ".1"),
                                     QString::fromLatin1(study), QStringLiteral("ZEROVA"));
    ASSERT_TRUE(pumpUntil([&] { return imagesOf(study + ".1") == 4; }, 30000)) << status().toStdString();
    ASSERT_TRUE(idle());
    // The window's "序列拉取成功", then the page's own count of what it shows.
    EXPECT_TRUE(status().startsWith(QStringLiteral("序列拉取"))) << status().toStdString();
    EXPECT_GE(databaseView.size(), 1);
    const int afterMove = int(databaseView.size());
    // The local AE title given to a C-GET is not used.
    Q_EMIT page->getSeriesRequested(peer.aeTitle, kLocalHost, peer.port, QString::fromLatin1(study + ".2"),
                                    QString::fromLatin1(study), QStringLiteral("NOT-USED"));
    ASSERT_TRUE(pumpUntil([&] { return imagesOf(study + ".2") == 3; }, 30000)) << status().toStdString();
    ASSERT_TRUE(idle());
    EXPECT_EQ(status(), QStringLiteral("序列获取完成，共加载 3 张图像"));
    EXPECT_EQ(imagesOf(study + ".2"), 3);
    EXPECT_GT(databaseView.size(), afterMove);
    savePicture(page, QStringLiteral("page_network_pulled.png"));

    // A failed study query: the fixed warning, the reason on the status line, an empty table.
    {
        BoxAnswerer ok(QString{});
        Q_EMIT page->queryStudiesRequested(peer.aeTitle, kLocalHost, freePort(), QString(), QString());
        ASSERT_TRUE(pumpUntil([&] { return !ok.seen().texts.isEmpty(); }, 15000));
        EXPECT_EQ(ok.seen().titles.first(), QStringLiteral("查询失败"));
        EXPECT_EQ(ok.seen().texts.first(), QStringLiteral("查询失败:请检查相关设置"));
        ASSERT_TRUE(idle());
    }
    EXPECT_TRUE(status().startsWith(QStringLiteral("查询失败: "))) << status().toStdString();
    EXPECT_EQ(table("studyTable")->rowCount(), 0);
    // A failed C-GET: its box, and the database view shown all the same.
    {
        BoxAnswerer ok(QString{});
        const int before = int(databaseView.size());
        Q_EMIT page->getSeriesRequested(peer.aeTitle, kLocalHost, freePort(), QString::fromLatin1(study + ".2"),
                                        QString::fromLatin1(study), QString());
        ASSERT_TRUE(pumpUntil([&] { return !ok.seen().texts.isEmpty(); }, 30000));
        EXPECT_EQ(ok.seen().titles.first(), QStringLiteral("获取失败"));
        EXPECT_TRUE(ok.seen().texts.first().startsWith(QStringLiteral("序列获取失败: ")));
        ASSERT_TRUE(idle());
        EXPECT_GT(databaseView.size(), before);
    }
}

TEST_F(Dispatch, ResultsOfOlderQueriesAreDropped)
{
    const QByteArray study = "1.2.826.0.1.3680043.2.1125.5402";
    const QString folder = testRoot() + QStringLiteral("/stale-source");
    QDir(folder).removeRecursively();
    const QStringList files = writeRetrieveSeries(folder, study, study + ".1", 2);
    RetrievePeer peer;
    ASSERT_TRUE(peer.startDcmqrscp(testRoot() + QStringLiteral("/stale-qr"), files, QStringLiteral("ZEROVA"),
                                   GlobalConfig::instance()->getStoragePort()));
    // A peer that takes the connection, says nothing and hangs up after 1.5 s: a query sent
    // there fails late.
    QTcpServer slow;
    ASSERT_TRUE(slow.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> held;
    QObject::connect(&slow, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = slow.nextPendingConnection()) {
            held << socket;
            QTimer::singleShot(1500, socket, [socket] { socket->abort(); });
        }
    });
    BoxAnswerer boxes(QString{});
    DataTransferPage* page = window->networkPage();
    Q_EMIT page->queryStudiesRequested(QStringLiteral("SLOW"), kLocalHost, slow.serverPort(), QString(), QString());
    pumpFor(200);
    Q_EMIT page->queryStudiesRequested(peer.aeTitle, kLocalHost, peer.port, QString(), QString());
    ASSERT_TRUE(pumpUntil([&] { return table("studyTable")->rowCount() == 1; }, 15000));
    ASSERT_TRUE(idle());
    pumpFor(300);
    EXPECT_FALSE(held.isEmpty());
    EXPECT_TRUE(boxes.seen().texts.isEmpty()) << boxes.seen().texts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(table("studyTable")->rowCount(), 1);
    EXPECT_EQ(status(), QStringLiteral("查询完成，找到 1 条记录"));

    // Series queries run side by side: the older one answers last, with a failure, and the
    // table and status of the newer one stay.
    held.clear();
    Q_EMIT page->querySeriesRequested(QStringLiteral("SLOW"), kLocalHost, slow.serverPort(), QString::fromLatin1(study));
    pumpFor(200);
    Q_EMIT page->querySeriesRequested(peer.aeTitle, kLocalHost, peer.port, QString::fromLatin1(study));
    ASSERT_TRUE(pumpUntil([&] { return table("seriesTable")->rowCount() == 1; }, 15000));
    EXPECT_EQ(window->runningRequestCount(), 1) << "the older query is still running";
    ASSERT_TRUE(idle());
    pumpFor(300);
    EXPECT_FALSE(held.isEmpty());
    EXPECT_EQ(table("seriesTable")->rowCount(), 1);
    EXPECT_EQ(status(), QStringLiteral("序列查询成功"));
}

// Every way a scripted peer ends a retrieval without images: the window's box and the page's
// status line give the client's reason with the peer's counts, word for word (never only "序列
// 拉取失败" twice, never a guess at the network).
TEST_F(Dispatch, RetrievalFailuresShowTheirReasonAndCountsInTheBoxAndOnTheStatusLine)
{
    const QString study = QStringLiteral("1.2.826.0.1.3680043.2.1125.5404");
    const QString series = study + QStringLiteral(".1");
    NetworkClientManager* client = NetworkClientManager::instance();
    struct Case
    {
        const char* mode;
        bool get;
        QString reason;
    };
    const QString none = QStringLiteral("对端报告成功，但没有传送任何图像 (完成 0 个，失败 0 个，警告 0 个)");
    const QList<Case> cases = {
        {"zero", false, QStringLiteral("C-MOVE操作失败: ") + none},
        {"zero", true, QStringLiteral("C-GET操作失败: ") + none},
        {"nocount", false, QStringLiteral("C-MOVE操作失败: ") + none},
        {"partial", false,
         QStringLiteral("C-MOVE操作失败，状态码: 0xb000 (部分成功 (部分子操作失败))，完成 0 个，失败 3 个，警告 0 个")},
        {"partial", true,
         QStringLiteral("C-GET操作失败，状态码: 0xb000 (部分成功 (部分子操作失败))，完成 0 个，失败 3 个，警告 0 个")},
        {"refused", false,
         QStringLiteral("C-MOVE操作失败，状态码: 0xa702 (无法处理 (General))，完成 0 个，失败 0 个，警告 0 个")},
        {"refused", true,
         QStringLiteral("C-GET操作失败，状态码: 0xa702 (无法处理 (General))，完成 0 个，失败 0 个，警告 0 个")},
        // Time-outs: a peer that answers "pending" and never sends, stopped by the deadline. Its
        // pending answers count up sub-operations it claims done ("#" stands for that number).
        {"pending", false, QStringLiteral("C-MOVE操作失败: 超过总时限 (3 秒) (完成 # 个，失败 0 个，警告 0 个)")},
        {"pending", true, QStringLiteral("C-GET操作失败: 超过总时限 (3 秒)，完成 0 个")},
    };
    // Equal, with "#" in `expected` standing for any number.
    const auto same = [](const QString& shown, const QString& expected) {
        QString pattern = QRegularExpression::escape(expected);
        pattern.replace(QStringLiteral("\\#"), QStringLiteral("[0-9]+")).replace(QStringLiteral("#"), QStringLiteral("[0-9]+"));
        return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(shown).hasMatch();
    };
    client->setRetrieveDeadlineSeconds(3);
    DataTransferPage* page = window->networkPage();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.get ? " C-GET" : " C-MOVE"));
        ScriptedPeer peer(QString::fromLatin1(c.mode));
        ASSERT_GT(peer.port(), 0);
        BoxAnswerer ok(QString{});
        if (c.get)
            Q_EMIT page->getSeriesRequested(QStringLiteral("SCRIPTED"), kLocalHost, peer.port(), series, study, QString());
        else
            Q_EMIT page->moveSeriesRequested(QStringLiteral("SCRIPTED"), kLocalHost, peer.port(), series, study,
                                             QStringLiteral("ZEROVA"));
        ASSERT_TRUE(pumpUntil([&] { return !ok.seen().texts.isEmpty(); }, 30000));
        ASSERT_TRUE(idle());
        pumpFor(100);
        ASSERT_EQ(ok.seen().texts.size(), 1) << ok.seen().texts.join(QStringLiteral(" | ")).toStdString();
        const QString title = c.get ? QStringLiteral("获取失败") : QStringLiteral("序列拉取");
        const QString box = (c.get ? QStringLiteral("序列获取失败: ") : QStringLiteral("序列拉取失败: ")) + c.reason;
        const QString line = (c.get ? QStringLiteral("获取失败: ") : QStringLiteral("序列拉取失败: ")) + c.reason;
        EXPECT_EQ(ok.seen().titles.first(), title);
        EXPECT_TRUE(same(ok.seen().texts.first(), box)) << ok.seen().texts.first().toStdString() << "\n" << box.toStdString();
        EXPECT_TRUE(same(status(), line)) << status().toStdString() << "\n" << line.toStdString();
        EXPECT_EQ(imagesOf(series.toLatin1()), 0);
    }
    client->setRetrieveDeadlineSeconds(0);
}

// Qt's own warnings, recorded.
std::mutex g_messagesMutex;
QStringList g_messages;
QtMessageHandler g_previousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    {
        std::lock_guard<std::mutex> lock(g_messagesMutex);
        g_messages << text;
    }
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

TEST_F(Dispatch, ClosingDuringALongCGetWaitsForIt)
{
    const QByteArray study = "1.2.826.0.1.3680043.2.1125.5403";
    const QString folder = testRoot() + QStringLiteral("/long-source");
    QDir(folder).removeRecursively();
    const QStringList files =
        writeRetrieveSeries(folder, study, study + ".1", 160, "1.2.840.10008.5.1.4.1.1.2", "CT", false, 256);
    RetrievePeer peer;
    ASSERT_TRUE(peer.startDcmqrscp(testRoot() + QStringLiteral("/long-qr"), files, QStringLiteral("ZEROVA"),
                                   GlobalConfig::instance()->getStoragePort()));
    g_previousHandler = qInstallMessageHandler(recordMessage);
    BoxAnswerer boxes(QString{});
    Q_EMIT window->networkPage()->getSeriesRequested(peer.aeTitle, kLocalHost, peer.port,
                                                     QString::fromLatin1(study + ".1"), QString::fromLatin1(study),
                                                     QString());
    // Under way: some images arrived, not all.
    ASSERT_TRUE(pumpUntil([&] { return imagesOf(study + ".1") > 0; }, 20000));
    const bool underWay = window->runningRequestCount() == 1;
    QElapsedTimer clock;
    clock.start();
    window.reset();
    const qint64 closing = clock.elapsed();
    qInstallMessageHandler(g_previousHandler);
    EXPECT_TRUE(underWay);
    EXPECT_LT(closing, 45000);
    std::lock_guard<std::mutex> lock(g_messagesMutex);
    for (const QString& message : g_messages)
        EXPECT_FALSE(message.contains(QStringLiteral("Destroyed while thread is still running"))) << message.toStdString();
    EXPECT_TRUE(boxes.seen().texts.isEmpty());
}

} // namespace
