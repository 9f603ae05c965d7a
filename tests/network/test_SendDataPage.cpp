// The data management page's sends end to end, offscreen: studies imported through the core, the
// send dialog and every message box answered by timers, real receivers on 127.0.0.1 (storescp,
// Orthanc read over HTTP, dcmqrscp with a small quota, a slow storescp). Checked: what arrives,
// the job's end state and text, the boxes, the status strip and the log pane; a cancel from the
// job list opened by the send status button.
#include "../database/DataManagementPageTestHelpers.h"
#include "../database/DatabaseFixtures.h"
#include "NetworkTestSupport.h"
#include "SendPeers.h"
#include "TestSupport.h"

#include "database/DataManagementPage.h"
#include "database/DataManager.h"
#include "foundation/GlobalConfig.h"
#include "foundation/LogManager.h"
#include "network/SendTask.h"
#include "network/SendTaskManagerDialog.h"
#include "network/ServerSelectionDialog.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>

#include <memory>

using namespace zerova::test;

namespace {

// The UIDs of one generated study, used both to find its rows in the page's tables and to
// recognise its instances on the peers.
struct ImportedStudy
{
    QString study;
    QStringList series;               // by series UID order
    QMap<QString, QStringList> sops;  // series -> SOP Instance UIDs
    // SOP Instance UID to the path of the file in the store. It is filled from the whole image
    // list, so it also holds the images of studies imported earlier in the same test.
    QMap<QString, QString> storedBySop;
    QStringList allSops() const
    {
        // Joined in the order of the map's keys, which are the series UIDs.
        QStringList all;
        for (const QStringList& list : sops)
            all += list;
        return all;
    }
};

// A study of `sides.size()` series groups imported through the core; sides[i] lists the image
// sizes of series i.
ImportedStudy importStudy(const QString& name, const QList<QList<int>>& sides)
{
    ImportedStudy made;
    const QString folder = sourceFolder(name);
    // The other UIDs are built from this one: the second image of the first series is
    // `<study>.1.2`. A fresh study UID therefore makes them all new, and instances left on a peer
    // by another test cannot be mistaken for these.
    const QByteArray study = uniqueUid();
    made.study = QString::fromLatin1(study);
    for (int s = 0; s < sides.size(); ++s) {
        const QByteArray series = study + "." + QByteArray::number(s + 1);
        made.series.append(QString::fromLatin1(series));
        for (int i = 0; i < sides[s].size(); ++i) {
            DicomFileSpec spec;
            spec.studyUid = study;
            spec.seriesUid = series;
            spec.sopUid = series + "." + QByteArray::number(i + 1);
            spec.instanceNumber = QByteArray::number(i + 1);
            spec.rows = spec.columns = sides[s][i];
            spec.with(DCM_SeriesDescription, name.toLatin1() + " " + QByteArray::number(s + 1));
            const QString path = folder + QStringLiteral("/%1_%2.dcm").arg(s).arg(i);
            // EXPECT is used here because the ASSERT macros return without a value, which a
            // function returning a study cannot do.
            EXPECT_TRUE(writeDicomFile(path, spec));
            EXPECT_TRUE(DataManager::instance()->importDicomFileToDatabase(path));
            made.sops[made.series.last()].append(QString::fromLatin1(spec.sopUid));
        }
    }
    // The image list is read only after this reload, so that the stored paths of the new files are
    // in it.
    DataManager::instance()->loadDatabase();
    for (const Images& image : DataManager::instance()->getImagesList())
        made.storedBySop.insert(image.sopInstanceUid, image.filePath);
    return made;
}

// The page's tables are told apart by their number of columns alone. If a table gains or loses
// one, this returns null and `openPage` fails.
QTableWidget* tableWithColumns(QWidget& page, int columns)
{
    for (QTableWidget* table : page.findChildren<QTableWidget*>()) {
        if (table->columnCount() == columns)
            return table;
    }
    return nullptr;
}

// Selects the row whose `column` reads `value`; false when there is none.
bool selectRow(QTableWidget* table, int column, const QString& value)
{
    for (int row = 0; row < table->rowCount(); ++row) {
        // A cell without an item gives a null pointer, so the item is checked before its text is
        // read.
        if (table->item(row, column) && table->item(row, column)->text() == value) {
            // Clearing first means that a row which is already selected is selected anew and the
            // page gets a change to react to.
            table->clearSelection();
            table->selectRow(row);
            return true;
        }
    }
    return false;
}

// The values are positions in `Peers::list` and, through the page's peer list, in the send
// dialog's combo box. A new peer has to be added at the same place in both.
enum PeerIndex { kPlain = 0, kOrthanc = 1, kQuota = 2, kSlow = 3 };

struct Peers
{
    Receiver plain;
    OrthancReceiver orthanc;
    Receiver quota;
    Receiver slow;
    QList<PeerConfig> list;
};
// Started once for the suite and shared by its tests, so what a receiver holds adds up over the
// tests. The unique UIDs keep that apart; the slow peer's instances are simply counted, which
// works as long as only one test sends to it.
std::unique_ptr<Peers> g_peers;

// The receivers live as long as the suite, while the page, the database and the job list are made
// new for each test. A test imports its studies first, then calls `openPage` and `select`, and
// only then starts a send.
class SendPage : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        LogManager::instance()->initialize(testRoot() + QStringLiteral("/logs"));
        GlobalConfig::instance()->setLocalAETitle(QStringLiteral("ZEROVA"));
        g_peers = std::make_unique<Peers>();
        Peers& p = *g_peers;
        // Set before the receiver is started, so that it runs under this title and not under the
        // default one.
        p.slow.aeTitle = QStringLiteral("SLOW");
        ASSERT_TRUE(startStorescp(p.plain, QStringLiteral("page-plain")));
        ASSERT_TRUE(p.orthanc.start(QStringLiteral("page")));
        ASSERT_TRUE(startQuotaPeer(p.quota));
        ASSERT_TRUE(startStorescp(p.slow, QStringLiteral("page-slow"), {QStringLiteral("--sleep-during"), QStringLiteral("1")}));
        const QString host = QStringLiteral("127.0.0.1");
        // The order must match PeerIndex.
        p.list = {{QStringLiteral("同事工作站"), p.plain.aeTitle, host, p.plain.port},
                  {QStringLiteral("研究归档"), p.orthanc.aeTitle, host, p.orthanc.port},
                  {QStringLiteral("配额归档"), p.quota.aeTitle, host, p.quota.port},
                  {QStringLiteral("慢速工作站"), p.slow.aeTitle, host, p.slow.port}};
    }
    static void TearDownTestSuite() { g_peers.reset(); }

    void SetUp() override
    {
        // The database and the jobs are emptied before each test. The peer list is set here and
        // not once per suite because one of the tests replaces it with an empty one.
        resetStudyDatabase();
        SendTaskManager::instance()->clearAllTasks();
        GlobalConfig::instance()->setPeerList(g_peers->list);
    }
    void TearDown() override { SendTaskManager::instance()->clearAllTasks(); }

    // The page over the database, shown; its three tables.
    void openPage()
    {
        page = std::make_unique<DataManagementPage>(DataManager::instance(), nullptr);
        page->resize(1600, 1000);
        page->show();
        studies = tableWithColumns(*page, 14);
        series = tableWithColumns(*page, 6);
        images = tableWithColumns(*page, 8);
        // An ASSERT in a helper leaves only the helper; the test itself goes on after it.
        ASSERT_TRUE(studies && series && images);
    }
    // Selects the study, then its series `seriesUid` (when given) and that series' first image.
    void select(const ImportedStudy& study, const QString& seriesUid)
    {
        ASSERT_TRUE(selectRow(studies, 0, study.study));
        // The series rows are filled in after the selection changes, so the expected number of
        // rows is waited for before one of them is selected.
        ASSERT_TRUE(QTest::qWaitFor([&] { return series->rowCount() == study.series.size(); }, 5000));
        if (seriesUid.isEmpty())
            return;
        ASSERT_TRUE(selectRow(series, 0, seriesUid));
        // The row count alone is not enough, because rows can exist before their cells do. The
        // item in column 7, the last of the 8, shows that the first row has been filled.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return images->rowCount() == study.sops[seriesUid].size() && images->item(0, 7); }, 5000));
        // Leaves exactly the first image selected, whatever the page had selected on its own.
        images->clearSelection();
        images->selectRow(0);
    }
    QString logPane() const { return page->findChild<QTextEdit*>()->toPlainText(); }
    QString statusText() const { return page->findChild<QLabel*>(QStringLiteral("statusLabel"))->text(); }
    // The one job of the registry once it has ended.
    SendTask* endedJob()
    {
        // Gives the job only when the registry holds exactly one, so the registry must be cleared
        // before each send. With no job, with several, or when 40 s run out, the result is null.
        SendTask* job = nullptr;
        const bool ended = QTest::qWaitFor(
            [&] {
                const QList<SendTask*> all = SendTaskManager::instance()->getAllTasks();
                job = all.size() == 1 ? all.first() : nullptr;
                // Both conditions are needed: the end time shows that the job has finished, and
                // the state must have left Running before it is compared.
                return job && !job->getEndTime().isNull() && job->getStatus() != SendTask::Running;
            },
            40000);
        return ended ? job : nullptr;
    }

    std::unique_ptr<DataManagementPage> page;
    QTableWidget* studies = nullptr;
    QTableWidget* series = nullptr;
    QTableWidget* images = nullptr;
};

// Answers the send dialog by choosing peer `peer` and pressing "发送"; OK on every message box.
ModalAnswerer* sendTo(std::unique_ptr<ModalAnswerer>& holder, const int& peer)
{
    // `peer` is held by reference, so the variable passed in must still exist when the dialog
    // opens. The answerer works from timers, because the dialog blocks the call that opened it.
    holder = std::make_unique<ModalAnswerer>([&peer](QWidget* modal) {
        if (auto* dialog = qobject_cast<ServerSelectionDialog*>(modal)) {
            dialog->findChild<QComboBox*>()->setCurrentIndex(peer);
            childWithText<QPushButton>(dialog, QStringLiteral("发送"))->click();
            return;
        }
        // The job list is left open; the test that opens it works on it and closes it itself.
        if (qobject_cast<SendTaskManagerDialog*>(modal))
            return;
        answerMessageBox(modal);
    });
    return holder.get();
}

} // namespace

TEST_F(SendPage, SeriesImageAndStudySendsReachTheirPeerAndSayHowTheyEnded)
{
    const ImportedStudy chest = importStudy(QStringLiteral("chest"), {{8, 9, 10}, {8, 8}});
    // The third image, 128 x 128, is the one that the quota peer refuses among four of 8 x 8.
    const ImportedStudy quota = importStudy(QStringLiteral("quota"), {{8, 8, 128, 8, 8}});
    // The log names the file in the store, not the source file that was imported, so its path is
    // looked up by UID.
    const QString bigFile = quota.storedBySop.value(quota.sops.first()[2]);
    openPage();
    Peers& p = *g_peers;
    // These are functions and not lists, because each peer must be asked after the send has run.
    const auto onPlain = [&] {
        QStringList uids;
        for (const QByteArray& uid : p.plain.received().keys())
            uids.append(QString::fromLatin1(uid));
        return uids;
    };
    const auto onQuota = [&] {
        QStringList uids;
        for (const QByteArray& uid : p.quota.received().keys())
            uids.append(QString::fromLatin1(uid));
        return uids;
    };
    const auto onOrthanc = [&] { return p.orthanc.sopInstanceUids(); };

    const QString firstSeries = chest.series[0];
    const QString firstImage = chest.sops[firstSeries][0];
    // The order of the two Orthanc cases matters. The single image goes first, while the second
    // series can still be shown to be absent; the whole study, 3 + 2 = 5 files, then goes to the
    // same server. A study that succeeds opens no box and speaks only through the log and the
    // status strip.
    const struct
    {
        const char* name;
        int kind; // 0 study, 1 series, 2 image
        const ImportedStudy* study;
        int peer;
        std::function<QStringList()> held;
        QStringList arrived;
        QStringList notArrived;
        SendTask::Status status;
        QString error;
        QString box; // "title|text"; empty: no box
        QStringList logLines;
    } cases[] = {
        {"series to storescp", 1, &chest, kPlain, onPlain, chest.sops[firstSeries], chest.sops[chest.series[1]],
         SendTask::Completed, QString(), QStringLiteral("发送成功|序列发送完成"),
         {QStringLiteral("准备发送序列 %1").arg(firstSeries),
          QStringLiteral("选择发送到服务器: 同事工作站 (127.0.0.1:%1)").arg(p.plain.port),
          QStringLiteral("已发送 3/3 张图像"), QStringLiteral("序列发送完成")}},
        {"image to Orthanc", 2, &chest, kOrthanc, onOrthanc, {firstImage}, chest.sops[chest.series[1]],
         SendTask::Completed, QString(), QStringLiteral("发送成功|序列发送完成"),
         {QStringLiteral("准备发送图像 %1").arg(firstImage), QStringLiteral("图像 %1 选择了 1 个DICOM文件").arg(firstImage)}},
        {"study to Orthanc", 0, &chest, kOrthanc, onOrthanc, chest.allSops(), {}, SendTask::Completed, QString(),
         QString(), {QStringLiteral("检查 %1 选择了 5 个DICOM文件").arg(chest.study), QStringLiteral("检查发送完成")}},
        {"study to the quota peer", 0, &quota, kQuota, onQuota,
         {quota.sops.first()[0], quota.sops.first()[1], quota.sops.first()[3], quota.sops.first()[4]},
         {quota.sops.first()[2]}, SendTask::Failed, QStringLiteral("发送未完成: 4/5个文件已发送成功"),
         QStringLiteral("发送失败|发送过程中发生错误: 发送未完成: 4/5个文件已发送成功"),
         {QStringLiteral("检查发送失败: 发送未完成: 4/5个文件已发送成功"), QStringLiteral("文件未送达: %1").arg(bigFile)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `endedJob` accepts only a single job, so the one from the previous case has to go first.
        SendTaskManager::instance()->clearAllTasks();
        // For a study only its own row is selected; for a series or an image the first series and
        // its first image are selected too.
        select(*c.study, c.kind == 0 ? QString() : firstSeries);
        // A new answerer per case starts with an empty list of boxes, so a box from the case
        // before cannot satisfy this one.
        std::unique_ptr<ModalAnswerer> answerer;
        sendTo(answerer, c.peer);
        if (c.kind == 0)
            page->onNetworkSendStudy();
        else if (c.kind == 1)
            page->onNetworkSendSeries();
        else
            page->onNetworkSendImages();
        SendTask* job = endedJob();
        ASSERT_TRUE(job);
        EXPECT_EQ(job->getStatus(), c.status) << job->getErrorMessage().toStdString();
        EXPECT_EQ(job->getErrorMessage(), c.error);
        // Shows that the peer chosen in the dialog is the one the job was given, not merely that
        // some peer was reached.
        EXPECT_EQ(job->getTarget(), g_peers->list[c.peer]);
        // The box may come up after the job has ended, so it is waited for and not read at once.
        if (!c.box.isEmpty())
            EXPECT_TRUE(QTest::qWaitFor([&] { return answerer->boxes.contains(c.box); }, 10000)) << answerer->boxes.join(';').toStdString();
        // Time for an unwanted box to appear before the list is checked for being empty, and for
        // the status strip and the log to catch up.
        QTest::qWait(300);
        if (c.box.isEmpty())
            EXPECT_TRUE(answerer->boxes.isEmpty()) << answerer->boxes.join(';').toStdString();
        EXPECT_EQ(statusText(), c.status == SendTask::Completed ? QStringLiteral("发送完成") : QStringLiteral("发送失败"));
        // The peer is asked once, after the pause. In the quota case four instances must be there
        // and the large one must not.
        const QStringList held = c.held();
        for (const QString& sop : c.arrived)
            EXPECT_TRUE(held.contains(sop)) << sop.toStdString();
        for (const QString& sop : c.notArrived)
            EXPECT_FALSE(held.contains(sop)) << sop.toStdString();
        const QString log = logPane();
        for (const QString& line : c.logLines)
            EXPECT_TRUE(log.contains(line)) << line.toStdString();
    }
}

TEST_F(SendPage, NothingChosenOrNothingFoundStartsNoJob)
{
    const ImportedStudy chest = importStudy(QStringLiteral("nothing"), {{8, 8}});
    openPage();
    select(chest, chest.series[0]);
    // Each step below replaces this function. The answerer refers to the variable, so it uses
    // whichever one is set when the dialog opens.
    std::function<void(ServerSelectionDialog*)> onDialog;
    ModalAnswerer answerer([&](QWidget* modal) {
        if (auto* dialog = qobject_cast<ServerSelectionDialog*>(modal))
            onDialog(dialog);
        else
            answerMessageBox(modal);
    });

    // The dialog cancelled.
    onDialog = [](ServerSelectionDialog* dialog) { childWithText<QPushButton>(dialog, QStringLiteral("取消"))->click(); };
    // The cancel must leave its trace in the log; no box is expected for it.
    page->onNetworkSendSeries();
    EXPECT_TRUE(logPane().contains(QStringLiteral("用户取消了发送序列 %1").arg(chest.series[0])));
    // Accepted with every image unchecked ("发送" is off, so accepted directly).
    onDialog = [](ServerSelectionDialog* dialog) {
        childWithText<QPushButton>(dialog, QStringLiteral("取消全选"))->click();
        dialog->accept();
    };
    page->onNetworkSendSeries();
    // The answerer records a box as "title|text", so both parts are checked together.
    EXPECT_TRUE(QTest::qWaitFor([&] { return answerer.boxes.contains(QStringLiteral("错误|没有选择要发送的DICOM文件")); }, 5000));
    // Accepted without a peer.
    GlobalConfig::instance()->setPeerList({});
    onDialog = [](ServerSelectionDialog* dialog) { dialog->accept(); };
    // The peer list was emptied just before, so the dialog has nothing to choose from and the
    // accepted dialog brings no peer.
    page->onNetworkSendStudy();
    EXPECT_TRUE(QTest::qWaitFor([&] { return answerer.boxes.contains(QStringLiteral("错误|未选择有效的服务器")); }, 5000));
    // An image whose series is in neither list, and no image selected.
    images->item(0, 1)->setText(QStringLiteral("1.2.3.404"));
    // The changed cell belongs to this row, so the row must be the selected one when the send
    // looks up its series. This step comes late because the altered UID stays in the table.
    images->selectRow(0);
    page->onNetworkSendImages();
    EXPECT_TRUE(QTest::qWaitFor([&] { return answerer.boxes.contains(QStringLiteral("错误|无法获取检查信息")); }, 5000));
    images->clearSelection();
    page->onNetworkSendImages();
    EXPECT_TRUE(QTest::qWaitFor([&] { return answerer.boxes.contains(QStringLiteral("提示|请先选择要发送的图像")); }, 5000));
    // Five attempts were turned away, at the dialog or before it, and none of them may have left a
    // job behind.
    EXPECT_EQ(SendTaskManager::instance()->getTaskCount(), 0);
}

TEST_F(SendPage, ACancelFromTheJobListStopsASlowSend)
{
    // Six images at 1 s each give about 6 s in which to open the job list and cancel.
    const ImportedStudy chest = importStudy(QStringLiteral("slow"), {{8, 9, 10, 11, 12, 13}});
    openPage();
    select(chest, QString());
    std::unique_ptr<ModalAnswerer> answerer;
    // A named variable is needed because `sendTo` keeps a reference. Passing kSlow itself would
    // bind a temporary int that is gone once the call returns.
    const int peer = kSlow;
    sendTo(answerer, peer);
    page->onNetworkSendStudy();
    // Checked without waiting: the job must be registered when the send call returns, with the
    // transfer still going on.
    ASSERT_EQ(SendTaskManager::instance()->getTaskCount(), 1);
    SendTask* job = SendTaskManager::instance()->getAllTasks().first();
    ASSERT_TRUE(QTest::qWaitFor([&] { return job->getSentFiles() >= 1; }, 20000));
    EXPECT_EQ(job->getStatus(), SendTask::Running);
    EXPECT_TRUE(statusText().startsWith(QStringLiteral("正在发送: "))) << statusText().toStdString();

    childWithText<QPushButton>(page.get(), QStringLiteral("发送状态"))->click();
    // QPointer turns null when the dialog is deleted, which is what the last check of this test
    // relies on.
    QPointer<SendTaskManagerDialog> jobs = page->findChild<SendTaskManagerDialog*>();
    ASSERT_TRUE(jobs);
    // The dialog is modal, yet the click has already returned, so it was opened without blocking
    // the page.
    EXPECT_TRUE(jobs->isVisible() && jobs->isModal());
    ASSERT_EQ(jobs->table()->rowCount(), 1);
    EXPECT_EQ(jobs->table()->item(0, 3)->text(), QStringLiteral("进行中"));
    EXPECT_EQ(jobs->table()->item(0, 1)->text(), QStringLiteral("慢速工作站 (127.0.0.1:%1)").arg(g_peers->slow.port));
    const QString artefacts = QStringLiteral(ZEROVA_ARTEFACT_DIR);
    QDir().mkpath(artefacts);
    EXPECT_TRUE(jobs->grab().save(artefacts + QStringLiteral("/send_jobs_running.png")));
    jobs->table()->selectRow(0);
    // The click returns only after its message box has been answered, so the box can be looked up
    // right away.
    childWithText<QPushButton>(jobs.data(), QStringLiteral("取消任务"))->click();
    EXPECT_TRUE(answerer->boxes.contains(QStringLiteral("提示|任务已取消")));

    // The click already made the state Cancelled. The error text is what shows that the send
    // itself has stopped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !job->getErrorMessage().isEmpty(); }, 30000));
    EXPECT_EQ(job->getStatus(), SendTask::Cancelled);
    EXPECT_TRUE(job->getErrorMessage().startsWith(QStringLiteral("发送已取消: "))) << job->getErrorMessage().toStdString();
    // The page's status strip and the job list must both follow the cancel by themselves; nothing
    // is refreshed here.
    EXPECT_TRUE(QTest::qWaitFor([&] { return statusText() == QStringLiteral("发送已取消"); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return jobs->table()->item(0, 3)->text() == QStringLiteral("已取消"); }, 5000));
    // Longer than the second the peer needs per instance, so one that was in flight at the cancel
    // is written before the files are counted.
    QTest::qWait(1500);
    const int arrived = int(g_peers->slow.received().size());
    EXPECT_GE(arrived, 1);
    EXPECT_LT(arrived, 6);
    // The job's own count must agree with what the peer holds, including the instance that was in
    // flight at the cancel.
    EXPECT_EQ(job->getSentFiles(), arrived);
    EXPECT_TRUE(jobs->grab().save(artefacts + QStringLiteral("/send_jobs_cancelled.png")));
    childWithText<QPushButton>(jobs.data(), QStringLiteral("关闭"))->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return jobs.isNull(); }, 5000)) << "deleted when closed";
}
