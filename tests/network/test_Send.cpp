// Sending with C-STORE against real receivers on 127.0.0.1: storescp (plain, slow, and with a
// profile that accepts CT only), dcmqrscp with a small per-study quota, and a closed port.
// Checked: what arrives on the peer (pixels byte-equal), the per-file failures, the result and
// the job's states and texts when driven through the send queue.
#include "../database/DatabaseFixtures.h"
#include "NetworkTestSupport.h"
#include "SendPeers.h"
#include "TestSupport.h"

#include "database/Images.h"
#include "foundation/GlobalConfig.h"
#include "foundation/LogManager.h"
#include "network/DicomSendThread.h"
#include "network/NetworkClientManager.h"
#include "network/SendTask.h"
#include "network/SendTaskManagerDialog.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dcmtrans.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTimer>

using namespace zerova::test;

namespace {

// The job registry is one object for the whole process, so each test here hands it back empty; a
// leftover job would upset the exact counts that later tests expect.
class Send : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite. The local AE title is the name the sends give
    // for themselves, so it is set before a test opens an association.
    static void SetUpTestSuite()
    {
        LogManager::instance()->initialize(testRoot() + QStringLiteral("/logs"));
        GlobalConfig::instance()->setLocalAETitle(QStringLiteral("ZEROVA"));
    }
    void TearDown() override { SendTaskManager::instance()->clearAllTasks(); }
};

// What one client reported through its signals, in order of arrival. A new one per case keeps the
// reports of two cases apart.
struct Recorded
{
    QStringList failedFiles;
    QStringList errors;
    QList<QPair<int, int>> progress;
};

} // namespace

// One table over the outcomes of a send: what arrives, which files are named as failed, the
// result and its text.
TEST_F(Send, EveryInstanceOutcomeCountsAndTheOthersStillGo)
{
    // `start` and `files` are functions, so a receiver is started and a series written only when
    // their case runs. An empty `failedIndexes` also means that the send as a whole must succeed.
    struct Case
    {
        const char* name;
        std::function<bool(Receiver&)> start;
        std::function<QStringList()> files;
        int stored;
        QList<int> failedIndexes; // into files
        // Only the beginning of the error is compared, since the text after it may carry details
        // that vary. It stays empty, and is not read, for a send that succeeds.
        QString errorStart;
    };
    // A file that exists and can be opened but holds no DICOM, as opposed to the path that does
    // not exist; both have to end up among the failed files.
    const QString textFile = testRoot() + QStringLiteral("/not-dicom.txt");
    {
        // The inner block closes the file, which flushes the text to disk before a case reads it.
        QFile text(textFile);
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("just some words\n");
    }
    // The quota case sends sizes 8, 8, 128, 8, 8. The third image has 128 x 128 = 16384 pixels
    // against 64 for the others, so index 2 is refused, and indexes 3 and 4 must still go through:
    // 4 of 5. The closed port stores nothing, and both its files count as failed.
    const QList<Case> cases = {
        {"all stored", [](Receiver& r) { return startStorescp(r, QStringLiteral("plain")); },
         [] { return makeSeries(QStringLiteral("plain"), 4); }, 4, {}, QString()},
        {"missing path and text file", [](Receiver& r) { return startStorescp(r, QStringLiteral("mixed")); },
         [&] {
             // The three images start at indexes 0, 1 and 2. Inserting the missing path at 1 moves
             // the last two to 2 and 3, and the text file lands at 4. So indexes 1 and 4 fail, and
             // 3 of 5 are stored.
             QStringList files = makeSeries(QStringLiteral("mixed"), 3);
             files.insert(1, testRoot() + QStringLiteral("/nowhere.dcm"));
             files.append(textFile);
             return files;
         },
         3, {1, 4}, QStringLiteral("发送未完成: 3/5")},
        {"quota refuses one of five", [](Receiver& r) { return startQuotaPeer(r); },
         [] { return makeSeries(QStringLiteral("quota"), 5, "CT", {8, 8, 128, 8, 8}); }, 4, {2},
         QStringLiteral("发送未完成: 4/5")},
        {"MR to a CT-only peer", [](Receiver& r) { return startCtOnlyStorescp(r); },
         [] {
             // The CT images take indexes 0 and 1, the MR images 2 and 3. The peer accepts only
             // CT, so exactly the last two must be named as failed.
             QStringList files = makeSeries(QStringLiteral("ct"), 2);
             files += makeSeries(QStringLiteral("mr"), 2, "MR");
             return files;
         },
         2, {2, 3}, QStringLiteral("发送未完成: 2/4")},
        {"closed port", [](Receiver& r) { r.port = freePort(); return true; },
         [] { return makeSeries(QStringLiteral("closed"), 2); }, 0, {0, 1}, QStringLiteral("协商关联失败: ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Receiver peer;
        ASSERT_TRUE(c.start(peer));
        // Called once per case and kept, because the expected failures are looked up by index in
        // this very list.
        const QStringList files = c.files();
        NetworkClientManager client;
        Recorded seen;
        QObject::connect(&client, &NetworkClientManager::sendFileFailed,
                         [&](const QString& path, const QString&) { seen.failedFiles.append(path); });
        QObject::connect(&client, &NetworkClientManager::sendError, [&](const QString& e) { seen.errors.append(e); });
        QSignalSpy completed(&client, &NetworkClientManager::sendCompleted);
        NetworkClientManager::SendOutcome outcome;
        // The checks below read the signals' records at once and without waiting, so the send must
        // be over and its reports delivered when this call returns.
        const bool ok = client.sendDicomFiles(files, peer.aeTitle, QStringLiteral("127.0.0.1"), peer.port, {}, &outcome);

        // One failed file is enough to make the result false, even when the others were stored.
        EXPECT_EQ(ok, c.failedIndexes.isEmpty());
        EXPECT_EQ(outcome.stored, c.stored);
        EXPECT_EQ(outcome.total, files.size());
        // Both lists are sorted before they are compared, so the order of the failure reports does
        // not matter. Their number does: a file reported twice would make the lists differ.
        QStringList expectedFailed;
        for (int index : c.failedIndexes)
            expectedFailed.append(files[index]);
        QStringList failed = seen.failedFiles;
        failed.sort();
        expectedFailed.sort();
        EXPECT_EQ(failed, expectedFailed);
        // Completion is signalled once for a full success and not at all for a partial one.
        EXPECT_EQ(completed.count(), ok ? 1 : 0);
        if (ok) {
            EXPECT_TRUE(seen.errors.isEmpty());
        } else {
            // Several files may fail, yet the send raises one error for the whole. The assertion
            // also guards the access to element 0 below.
            ASSERT_EQ(seen.errors.size(), 1);
            EXPECT_TRUE(seen.errors[0].startsWith(c.errorStart)) << seen.errors[0].toStdString();
            // The caller's outcome and the signal must carry the same text.
            EXPECT_EQ(outcome.error, seen.errors[0]);
        }
        // What the peer holds is what was reported as stored, pixels byte-equal.
        if (!peer.folder.isEmpty()) {
            // A condition that never holds turns the wait into a plain 300 ms pause before the
            // peer's folder is read. The closed port has no folder and skips this block.
            waitFor([] { return false; }, 300);
            const auto received = peer.received();
            int matched = 0;
            for (const QString& path : files) {
                // The missing path and the text file yield no UID and are passed over. An instance
                // that did not arrive is not an error here; the count at the end decides.
                const QByteArray uid = sopOf(path);
                if (uid.isEmpty() || !received.contains(uid))
                    continue;
                EXPECT_EQ(pixelsOf(received[uid]), pixelsOf(path));
                // Two empty arrays would compare equal, so the pixels must also be shown to exist.
                EXPECT_FALSE(pixelsOf(path).isEmpty());
                ++matched;
            }
            // This works in both directions: an instance reported as stored but lost makes the
            // count too low, and one reported as refused but kept by the peer makes it too high.
            EXPECT_EQ(matched, c.stored);
        }
    }
}

TEST_F(Send, AllPathsInvalidFailsWithoutAnAssociationAndTimeoutsStayProcessWide)
{
    NetworkClientManager client;
    QSignalSpy errors(&client, &NetworkClientManager::sendError);
    // These DCMTK timeouts are global to the process. They are noted before the send and compared
    // after it, since a changed value would reach later associations too.
    const Sint32 receiveTimeout = dcmSocketReceiveTimeout.get();
    const Sint32 sendTimeout = dcmSocketSendTimeout.get();
    NetworkClientManager::SendOutcome outcome;
    // Nothing listens on the port. An attempt to connect would end with the association error, so
    // the text expected below shows that the send gave up before that.
    EXPECT_FALSE(client.sendDicomFiles({testRoot() + QStringLiteral("/a.dcm")}, QStringLiteral("X"),
                                       QStringLiteral("127.0.0.1"), freePort(), {}, &outcome));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors[0][0].toString(), QStringLiteral("没有有效的DICOM文件可以发送"));
    // The path that could not be read is still named as failed, although nothing was sent.
    EXPECT_EQ(outcome.failedFiles.size(), 1);
    EXPECT_EQ(dcmSocketReceiveTimeout.get(), receiveTimeout);
    EXPECT_EQ(dcmSocketSendTimeout.get(), sendTimeout);
}

// A connection test earlier in the process leaves no short timeout behind: a peer that takes
// 8 s to store an instance still gets it.
TEST_F(Send, ASlowPeerAfterAConnectionTestStillStores)
{
    Receiver peer;
    ASSERT_TRUE(startStorescp(peer, QStringLiteral("sleepy"), {QStringLiteral("--sleep-during"), QStringLiteral("8")}));
    NetworkClientManager client;
    // The echo runs first, in the same process and through the same client, because a short
    // timeout set for it is what could cut off the 8 s store that follows.
    EXPECT_TRUE(client.testEchoConnection(peer.aeTitle, QStringLiteral("127.0.0.1"), peer.port));
    const QStringList files = makeSeries(QStringLiteral("sleepy"), 1);
    NetworkClientManager::SendOutcome outcome;
    EXPECT_TRUE(client.sendDicomFiles(files, peer.aeTitle, QStringLiteral("127.0.0.1"), peer.port, {}, &outcome))
        << outcome.error.toStdString();
    EXPECT_EQ(outcome.stored, 1);
}

// The job follows the send live: progress while it runs, Completed at the end, and the
// registry forwards both changes.
TEST_F(Send, AJobFollowsItsSendLiveAndEndsCompleted)
{
    Receiver peer;
    // The receiver sleeps 1 s per instance, so three instances take at least 3 s and leave time to
    // observe the job while it runs.
    ASSERT_TRUE(startStorescp(peer, QStringLiteral("slow"), {QStringLiteral("--sleep-during"), QStringLiteral("1")}));
    const QStringList files = makeSeries(QStringLiteral("live"), 3);
    SendTaskManager* registry = SendTaskManager::instance();
    // Both lists are declared before `listener`, so the listener is destroyed first and no late
    // signal can write into a list that is gone.
    QList<int> statuses;
    QList<int> progress;
    QObject listener; // the registry outlives this test: its connections end with the listener
    QObject::connect(registry, &SendTaskManager::taskStatusChanged, &listener,
                     [&](SendTask* t) { statuses.append(t->getStatus()); });
    QObject::connect(registry, &SendTaskManager::taskProgressUpdated, &listener,
                     [&](SendTask*, int sent, int) { progress.append(sent); });
    SendTask* task = registry->addTask(files, PeerConfig{QStringLiteral("slow"), peer.aeTitle, QStringLiteral("127.0.0.1"), peer.port});
    QObject owner;
    DicomSendThread::runTask(task, &owner);
    // Progress arrives while the send still runs.
    ASSERT_TRUE(waitFor([&] { return task->getSentFiles() >= 1; }, 20000));
    // Progress was seen with instances still to go, each taking a second. A job that is already
    // Completed here would have reported its progress only at the end.
    EXPECT_NE(task->getStatus(), SendTask::Completed);
    ASSERT_TRUE(waitFor([&] { return task->getStatus() == SendTask::Completed; }, 30000));
    EXPECT_EQ(task->getStatusString(), QStringLiteral("已完成"));
    EXPECT_EQ(task->getSentFiles(), 3);
    EXPECT_FALSE(task->getStartTime().isNull());
    EXPECT_FALSE(task->getEndTime().isNull());
    EXPECT_TRUE(task->getErrorMessage().isEmpty());
    // The whole sequence is compared, so a state reported twice would fail. Pending is absent
    // because a job begins in that state and never changes to it.
    EXPECT_EQ(statuses, (QList<int>{SendTask::Running, SendTask::Completed}));
    // One step per stored instance, with no report of 0 and no repeated value.
    EXPECT_EQ(progress, (QList<int>{1, 2, 3}));
    EXPECT_EQ(peer.received().size(), 3);
}

// Two sends at once to two peers each see only their own reports; a cancelled job stops its
// send after the instance in flight and stays Cancelled; a partly refused send ends Failed.
TEST_F(Send, OverlappingSendsKeepTheirOwnReportsAndCancelStops)
{
    Receiver slow;
    Receiver fast;
    // Six instances at 1 s each give the slow send about 6 s, enough to cancel it after the first
    // while the other send is under way.
    ASSERT_TRUE(startStorescp(slow, QStringLiteral("cancel"), {QStringLiteral("--sleep-during"), QStringLiteral("1")}));
    ASSERT_TRUE(startCtOnlyStorescp(fast));
    const QStringList many = makeSeries(QStringLiteral("many"), 6);
    // Two CT images and one MR image for the CT-only peer: 2 of 3 are stored and the job must end
    // as Failed.
    QStringList mixed = makeSeries(QStringLiteral("mixed-ct"), 2);
    mixed += makeSeries(QStringLiteral("mixed-mr"), 1, "MR");

    SendTaskManager* registry = SendTaskManager::instance();
    SendTask* slowJob = registry->addTask(many, PeerConfig{QStringLiteral("a"), slow.aeTitle, QStringLiteral("127.0.0.1"), slow.port});
    SendTask* mixedJob = registry->addTask(mixed, PeerConfig{QStringLiteral("b"), fast.aeTitle, QStringLiteral("127.0.0.1"), fast.port});
    QObject owner;
    QStringList slowFailures;
    DicomSendThread* slowSend = DicomSendThread::runTask(slowJob, &owner);
    // This list must stay empty. The MR image refused in the other send does not belong here, and
    // neither do the instances that the cancel leaves unsent.
    QObject::connect(slowSend, &DicomSendThread::sendFileFailed, &owner, [&](const QString& f) { slowFailures.append(f); });
    // The other job has 6 files and this one 3, so a total of 6 in this list would reveal a report
    // that went to the wrong job.
    QList<int> mixedTotals;
    QObject::connect(mixedJob, &SendTask::progressChanged, &owner,
                     [&](SendTask*, int, int total) { mixedTotals.append(total); });
    DicomSendThread::runTask(mixedJob, &owner);

    ASSERT_TRUE(waitFor([&] { return slowJob->getSentFiles() >= 1; }, 20000));
    // Setting the job's state is the whole cancel request; the test does not call the running send
    // itself.
    slowJob->setStatus(SendTask::Cancelled);
    ASSERT_TRUE(waitFor([&] { return mixedJob->getStatus() == SendTask::Failed; }, 30000));
    EXPECT_TRUE(mixedJob->getErrorMessage().startsWith(QStringLiteral("发送未完成: 2/3"))) << mixedJob->getErrorMessage().toStdString();
    for (int total : mixedTotals)
        EXPECT_EQ(total, 3);

    // The state already reads Cancelled, set by the test above, so it cannot tell when the send
    // has stopped. The error text appears only at that point and is waited for instead.
    ASSERT_TRUE(waitFor([&] { return !slowJob->getErrorMessage().isEmpty(); }, 30000));
    // The end of the send must not replace Cancelled with Failed or Completed.
    EXPECT_EQ(slowJob->getStatus(), SendTask::Cancelled);
    EXPECT_TRUE(slowJob->getErrorMessage().startsWith(QStringLiteral("发送已取消")));
    EXPECT_TRUE(slowFailures.isEmpty());
    waitFor([] { return false; }, 300);
    // The exact number depends on timing. At least the first instance must be there, and fewer
    // than all six.
    EXPECT_LT(slow.received().size(), 6);
    EXPECT_GE(slow.received().size(), 1);
}

TEST(SendTask, StatusTimesAndRegistryOrder)
{
    SendTask task({QStringLiteral("a"), QStringLiteral("b")}, PeerConfig{});
    // A UUID in braces: 32 hex digits, 4 hyphens and 2 braces make 38 characters.
    EXPECT_EQ(task.getId().size(), 38);
    EXPECT_TRUE(task.getId().startsWith(QLatin1Char('{')));
    EXPECT_EQ(task.getTotalFiles(), 2);
    QSignalSpy changed(&task, &SendTask::statusChanged);
    // A new job is already Pending, so setting that state again is no change and emits nothing.
    task.setStatus(SendTask::Pending);
    EXPECT_EQ(changed.count(), 0);
    task.setStatus(SendTask::Running);
    const QDateTime started = task.getStartTime();
    EXPECT_FALSE(started.isNull());
    task.setStatus(SendTask::Cancelled);
    task.setStatus(SendTask::Running);
    // Only the first change to Running sets the start time; running again after a cancel keeps it.
    EXPECT_EQ(task.getStartTime(), started);
    // Running, Cancelled and Running again are three changes; the Pending at the start did not
    // count.
    EXPECT_EQ(changed.count(), 3);
    // A number that matches no state gets a fallback text.
    EXPECT_EQ(SendTask::statusText(9), QStringLiteral("未知"));

    SendTaskManager* registry = SendTaskManager::instance();
    QSignalSpy removed(registry, &SendTaskManager::taskRemoved);
    // Removing an unknown id is allowed and emits no signal.
    registry->removeTask(QStringLiteral("{nothing}"));
    EXPECT_EQ(removed.count(), 0);
    for (int i = 0; i < 5; ++i)
        registry->addTask({}, PeerConfig{});
    const QList<SendTask*> all = registry->getAllTasks();
    // Holds only if the registry was empty before the loop above.
    ASSERT_EQ(all.size(), 5);
    // The list comes sorted by id text, not in the order in which the jobs were added.
    for (int i = 1; i < all.size(); ++i)
        EXPECT_LT(all[i - 1]->getId(), all[i]->getId());
    registry->removeTask(all[0]->getId());
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(registry->getTaskCount(), 4);
    registry->clearAllTasks();
    EXPECT_EQ(registry->getTaskCount(), 0);
}

TEST(SendOrder, InstanceNumbersByValueBeforeTexts)
{
    const auto image = [](const char* number) {
        Images record;
        record.instanceNumber = QString::fromLatin1(number);
        return record;
    };
    // As texts, "10" would come before "2"; by value 2 comes first. What is not a number follows
    // in text order: the empty one, then "B" before "abc", because capitals have the lower
    // character codes.
    QList<Images> images{image("abc"), image(""), image("10"), image("2"), image("B")};
    std::sort(images.begin(), images.end(), lessByInstanceNumber);
    QStringList order;
    for (const Images& record : images)
        order.append(record.instanceNumber);
    // Qt treats a null QString and an empty one as equal, so QString() matches the record made
    // from "".
    EXPECT_EQ(order, (QStringList{QStringLiteral("2"), QStringLiteral("10"), QString(), QStringLiteral("B"),
                                  QStringLiteral("abc")}));
}

// Answers the next modal box (a message box of the dialog) with its default button, noting its text.
void answerNextBox(QString* text)
{
    // Must be called before the action that opens the box: the box blocks its caller, and the
    // timer fires inside the box's own event loop. `text` has to stay valid until a box has been
    // answered.
    QTimer::singleShot(50, [text] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            *text = box->text();
            box->accept();
        } else {
            // No box is up yet, so look again in 50 ms. This goes on until one appears.
            answerNextBox(text);
        }
    });
}

TEST(SendJobDialog, ListsJobsCountsCancelsAndClears)
{
    SendTaskManager* registry = SendTaskManager::instance();
    // This test has no fixture, so it empties the registry itself before counting rows.
    registry->clearAllTasks();
    const PeerConfig peer{QStringLiteral("同事工作站"), QStringLiteral("WS"), QStringLiteral("10.0.0.7"), 11112};
    SendTask* pending = registry->addTask({QStringLiteral("a"), QStringLiteral("b")}, peer);
    SendTask* running = registry->addTask({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, peer);
    // One job each is pending, running, completed and failed. The labels checked below follow from
    // that: 4 in total, 1 completed, 1 failed.
    running->setProgress(1, 3);
    running->setStatus(SendTask::Running);
    SendTask* done = registry->addTask({QStringLiteral("a")}, peer);
    done->setStatus(SendTask::Completed);
    SendTask* failed = registry->addTask({QStringLiteral("a"), QStringLiteral("b")}, peer);
    failed->setStatus(SendTask::Failed);
    failed->setErrorMessage(QStringLiteral("发送未完成: 1/2个文件已发送成功"));

    SendTaskManagerDialog dialog;
    dialog.show();
    QTableWidget* table = dialog.table();
    ASSERT_EQ(table->rowCount(), 4);
    // The cell shows only a shortened id, so the full one is read from the item's user data. Rows
    // are looked up anew each time because their order follows the ids and changes when jobs are
    // removed.
    const auto rowOf = [&](SendTask* task) {
        for (int row = 0; row < table->rowCount(); ++row)
            if (table->item(row, 0)->data(Qt::UserRole).toString() == task->getId())
                return row;
        return -1;
    };
    const int pendingRow = rowOf(pending);
    ASSERT_GE(pendingRow, 0);
    // The first 8 characters include the opening brace, so 7 digits of the id remain visible.
    EXPECT_EQ(table->item(pendingRow, 0)->text(), pending->getId().left(8) + QStringLiteral("..."));
    EXPECT_EQ(table->item(pendingRow, 1)->text(), QStringLiteral("同事工作站 (10.0.0.7:11112)"));
    EXPECT_EQ(table->item(pendingRow, 3)->text(), QStringLiteral("等待中"));
    EXPECT_EQ(table->item(pendingRow, 5)->text(), QStringLiteral("未开始"));
    // Column 6 shows this text for a job without an end time, even when it has not started yet, as
    // column 5 says here.
    EXPECT_EQ(table->item(pendingRow, 6)->text(), QStringLiteral("进行中"));
    auto* bar = qobject_cast<QProgressBar*>(table->cellWidget(rowOf(running), 4));
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->maximum(), 3);
    EXPECT_EQ(bar->value(), 1);
    EXPECT_EQ(table->item(rowOf(failed), 7)->text(), failed->getErrorMessage());
    const auto labels = dialog.findChildren<QLabel*>();
    QStringList labelTexts;
    for (const QLabel* label : labels)
        labelTexts.append(label->text());
    EXPECT_TRUE(labelTexts.contains(QStringLiteral("总任务数: 4")));
    EXPECT_TRUE(labelTexts.contains(QStringLiteral("已完成: 1")));
    EXPECT_TRUE(labelTexts.contains(QStringLiteral("已失败: 1")));

    // Live: a progress change of a held job shows without a refresh.
    running->setProgress(2, 3);
    // The bar is fetched again, so the check holds whether the table updated the cell's widget or
    // replaced it.
    bar = qobject_cast<QProgressBar*>(table->cellWidget(rowOf(running), 4));
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->value(), 2);
    dialog.grab().save(testRoot() + QStringLiteral("/send-jobs.png"));
    if (qEnvironmentVariableIsSet("ZEROVA_SCREENSHOT_DIR"))
        dialog.grab().save(qEnvironmentVariable("ZEROVA_SCREENSHOT_DIR") + QStringLiteral("/send-jobs.png"));

    QString said;
    table->selectRow(rowOf(done));
    // The answer is armed before the click handler is called, since the handler does not return
    // until its box is closed.
    answerNextBox(&said);
    dialog.onCancelTaskClicked();
    EXPECT_EQ(said, QStringLiteral("该任务已完成或已取消，无法再取消"));
    EXPECT_EQ(done->getStatus(), SendTask::Completed);
    // Unlike a completed job, a failed one can still be cancelled, and its state then changes to
    // Cancelled.
    table->selectRow(rowOf(failed));
    answerNextBox(&said);
    dialog.onCancelTaskClicked();
    EXPECT_EQ(said, QStringLiteral("任务已取消"));
    EXPECT_EQ(failed->getStatus(), SendTask::Cancelled);

    // Clearing removes the completed job and also the one just cancelled: 4 - 2 = 2 rows, the
    // pending and the running job.
    answerNextBox(&said);
    dialog.onClearCompletedClicked();
    EXPECT_EQ(said, QStringLiteral("已完成任务已清除"));
    EXPECT_EQ(registry->getTaskCount(), 2);
    EXPECT_EQ(table->rowCount(), 2);
    EXPECT_GE(rowOf(pending), 0);
    EXPECT_GE(rowOf(running), 0);
    registry->clearAllTasks();
}
