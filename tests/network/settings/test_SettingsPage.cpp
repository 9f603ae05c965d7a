// The settings page offscreen: peer edits with their pending rows, the local node's checks,
// writes that fail, the restart question and each row's connection test against real peers.
#include "ModalDriver.h"
#include "NetworkTestSupport.h"
#include "TestSupport.h"

#include "foundation/GlobalConfig.h"
#include "network/settings/EchoTestRun.h"
#include "network/settings/PeerConfigDialog.h"
#include "network/settings/SettingsPage.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>

#include <iostream>

using namespace zerova::test;

namespace {

// kArchive and kWard are what SetUp() stores, as rows 0 and 1; kNew is the peer that tests add.
// They differ in all four fields, so a mixed-up row cannot compare equal.
const PeerConfig kArchive{QStringLiteral("CT Archive"), QStringLiteral("ARCHIVE1"), QStringLiteral("10.0.0.5"), 104};
const PeerConfig kWard{QStringLiteral("Ward WS"), QStringLiteral("WARD_WS"), QStringLiteral("ws-3.hospital.local"), 11112};
const PeerConfig kNew{QStringLiteral("MR Node"), QStringLiteral("MR_NODE"), QStringLiteral("192.168.1.20"), 4242};

// Backgrounds of added, modified and deleted rows in that order. They are compared by
// QColor::name(), so kGreen becomes "#dcffdc" (220 is dc in hex, 255 is ff).
const QColor kGreen(220, 255, 220);
const QColor kBlue(220, 240, 255);
const QColor kRed(255, 220, 220);

// Gives an empty array when the file cannot be opened, the same result as for an empty file.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The peer list as another process reads it from the settings file.
QStringList storedPeersSeenByChild()
{
    // A separate process has none of this process's GlobalConfig state, so its answer proves that
    // the list reached the file and not just memory.
    const ChildResult child = runChild(QStringLiteral("print_peers"));
    // A failed child is turned into a one-line list holding its error output, so the caller's
    // comparison fails and prints the cause.
    if (child.exitCode != 0)
        return {QStringLiteral("child failed: ") + QString::fromUtf8(child.stdErr)};
    // The child ends each peer with a newline; skipping empty parts drops the piece after the last
    // one. It also makes an empty peer list come back as an empty QStringList and not as one empty
    // string.
    return QString::fromUtf8(child.stdOut).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString peerLine(const PeerConfig& peer)
{
    return QStringLiteral("%1|%2|%3|%4").arg(peer.name, peer.aeTitle, peer.host).arg(peer.port);
}

QStringList peerLines(const QList<PeerConfig>& peers)
{
    QStringList lines;
    for (const PeerConfig& peer : peers)
        lines.append(peerLine(peer));
    return lines;
}

} // namespace

// Run through runChild() by storedPeersSeenByChild(), which reads standard output line by line;
// any other output here would be taken for a peer.
ZEROVA_TEST_CHILD(print_peers)
{
    for (const PeerConfig& peer : GlobalConfig::instance()->getPeerList())
        std::cout << peerLine(peer).toStdString() << '\n';
    return 0;
}

// Starts each test from the same stored settings but leaves building the page to the test, which
// may store something else first. The members are public because the edit steps below reach them
// through a SettingsPageTest reference from inside a derived test class, which protected access
// would not allow.
class SettingsPageTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // The configuration is one object for the whole process and is written to a file, so
        // values from an earlier test would carry over if they were not set again here.
        config = GlobalConfig::instance();
        ASSERT_TRUE(config->setLocalAETitle(QStringLiteral("ZEROVA")));
        ASSERT_TRUE(config->setStoragePort(11112));
        ASSERT_TRUE(config->setRetrieveProtocol(RETRIEVE_C_MOVE));
        ASSERT_TRUE(config->setPeerList({kArchive, kWard}));
    }

    // May be called repeatedly in one test: the new page is built first, then the assignment
    // destroys the old one. Widget pointers fetched from the old page are dangling after that.
    void makePage()
    {
        page = std::make_unique<SettingsPage>();
        page->resize(1100, 760);
        // The connection ends with the page that sends the signal, so after a rebuild the counter
        // follows the current page alone.
        QObject::connect(page.get(), &SettingsPage::switchToDataManagementPage, [this] { ++switches; });
    }

    template <typename T>
    T* child(const char* name) const
    {
        // findChild() returns null when no child has both this name and this type, and the callers
        // use the result at once. The object names set in the page are therefore part of what
        // these tests depend on.
        return page->findChild<T*>(QString::fromLatin1(name));
    }
    QTableWidget* table() const { return child<QTableWidget>("peerTable"); }
    // QPushButton::click() does nothing on a disabled button. A dialog expected from such a click
    // never opens, and its handler stays in driver.pending().
    void click(const char* name) const { child<QPushButton>(name)->click(); }
    void selectRow(int row) const { table()->selectRow(row); }

    // Each row as "shown name|state|background|struck out".
    QStringList rows() const
    {
        // Reads the name column, which carries the row's state: the mark in the text, the state
        // word under Qt::UserRole, the background and the struck-out font.
        QStringList out;
        for (int row = 0; row < table()->rowCount(); ++row) {
            const QTableWidgetItem* item = table()->item(row, 0);
            const QVariant background = item->data(Qt::BackgroundRole);
            // An item whose background was never set returns an invalid QVariant, written as "-".
            // An untouched row thus reads "CT Archive||-|plain".
            const QString colour = background.isValid() ? background.value<QBrush>().color().name() : QStringLiteral("-");
            out.append(QStringLiteral("%1|%2|%3|%4")
                           .arg(item->text(), item->data(Qt::UserRole).toString(), colour,
                                item->font().strikeOut() ? QStringLiteral("struck") : QStringLiteral("plain")));
        }
        return out;
    }

    // Builds an expected entry in the format of rows(). The defaults describe a stored row without
    // pending changes; a default QColor is invalid and becomes "-".
    static QString row(const QString& text, const QString& state = QString(), const QColor& colour = QColor(),
                       bool struck = false)
    {
        return QStringLiteral("%1|%2|%3|%4")
            .arg(text, state, colour.isValid() ? colour.name() : QStringLiteral("-"),
                 struck ? QStringLiteral("struck") : QStringLiteral("plain"));
    }

    GlobalConfig* config = nullptr;
    std::unique_ptr<SettingsPage> page;
    // Lives as long as the test, so answered() and unexpected() add up over several clicks and
    // pages. Tests that click in a loop compare with the count taken beforehand.
    ModalDriver driver;
    // Counts the page's requests to go back to data management, which is how a test sees that OK
    // or Cancel has left the settings page.
    int switches = 0;
};

// Pending edits: how each shows in the table, and what OK or Cancel leaves in the settings file.
TEST_F(SettingsPageTest, PeerEditsShowAsPendingRowsUntilOkOrCancel)
{
    const PeerConfig archiveEdited{QStringLiteral("CT Archive 2"), QStringLiteral("ARCHIVE2"), QStringLiteral("10.0.0.6"), 105};
    const PeerConfig newEdited{QStringLiteral("MR Node B"), QStringLiteral("MR_NODE_B"), QStringLiteral("mr-b"), 4243};
    // A stored name that happens to end in the deletion mark. The page must take a row's state
    // from its data and not from the text, or this peer would be treated as deleted.
    const PeerConfig marked{QStringLiteral("Old PACS [已删除]"), QStringLiteral("OLD"), QStringLiteral("10.0.0.9"), 104};
    struct Case {
        const char* name;
        QList<PeerConfig> stored;
        std::function<void(SettingsPageTest&)> edit;
        QStringList pending;   // rows after the edit
        bool ok;               // OK, else Cancel
        QStringList settled;   // rows after OK or Cancel
        QList<PeerConfig> expectedStored;
    };
    // The helpers return functions that run later, inside the loop over the cases, so the peer is
    // captured by value.
    const auto add = [](const PeerConfig& peer) {
        return [peer](SettingsPageTest& t) {
            t.driver.expect(ModalDriver::fillPeer(peer));
            t.click("addButton");
        };
    };
    const auto edit = [](int r, const PeerConfig& peer, bool accept = true) {
        // Copying the captures also copies the peer behind the reference parameter, which may be
        // gone by the time the step runs. With accept false the dialog is filled in and then
        // cancelled.
        return [=](SettingsPageTest& t) {
            t.selectRow(r);
            t.driver.expect(ModalDriver::fillPeer(peer, accept));
            t.click("editButton");
        };
    };
    // No handler is queued, as removing asks nothing; a confirmation box would be rejected by the
    // driver and turn up in unexpected().
    const auto remove = [](int r) {
        return [r](SettingsPageTest& t) {
            t.selectRow(r);
            t.click("removeButton");
        };
    };
    const auto restore = [](int r) {
        return [r](SettingsPageTest& t) {
            t.selectRow(r);
            t.click("restoreButton");
        };
    };
    // Runs the steps in order on one page. Row numbers refer to the table as it stands at that
    // step: after add(kNew) to two stored peers, the new one is row 2.
    const auto steps = [](std::vector<std::function<void(SettingsPageTest&)>> list) {
        return [list](SettingsPageTest& t) {
            for (const auto& step : list)
                step(t);
        };
    };
    const QString a = kArchive.name, w = kWard.name;
    // Removing a row that was just added drops it at once, while a stored row stays, marked, until
    // OK. An edit that ends at the stored values carries no mark. A modified row that is then
    // removed shows both marks but has the state "deleted", and Restore takes it back to
    // "modified" with the edit intact. A new row stays "temporary" when edited, since there is no
    // stored peer it could differ from.
    const Case cases[] = {
        {"add then cancel", {kArchive, kWard}, add(kNew),
         {row(a), row(w), row(kNew.name + " [临时]", "temporary", kGreen)}, false, {row(a), row(w)}, {kArchive, kWard}},
        {"add then remove", {kArchive, kWard}, steps({add(kNew), remove(2)}), {row(a), row(w)}, true,
         {row(a), row(w)}, {kArchive, kWard}},
        {"add then ok", {kArchive}, add(kNew), {row(a), row(kNew.name + " [临时]", "temporary", kGreen)}, true,
         {row(a), row(kNew.name)}, {kArchive, kNew}},
        {"remove then restore", {kArchive, kWard}, steps({remove(0), restore(0)}), {row(a), row(w)}, true,
         {row(a), row(w)}, {kArchive, kWard}},
        {"remove then ok", {kArchive, kWard}, remove(0),
         {row(a + " [已删除]", "deleted", kRed, true), row(w)}, true, {row(w)}, {kWard}},
        {"remove then cancel", {kArchive, kWard}, remove(1),
         {row(a), row(w + " [已删除]", "deleted", kRed, true)}, false, {row(a), row(w)}, {kArchive, kWard}},
        {"edit then cancel", {kArchive, kWard}, edit(0, archiveEdited),
         {row(archiveEdited.name + " [已修改]", "modified", kBlue), row(w)}, false, {row(a), row(w)},
         {kArchive, kWard}},
        {"edit then ok", {kArchive, kWard}, edit(1, kNew),
         {row(a), row(kNew.name + " [已修改]", "modified", kBlue)}, true, {row(a), row(kNew.name)}, {kArchive, kNew}},
        {"edit of a new row then ok", {kArchive}, steps({add(kNew), edit(1, newEdited)}),
         {row(a), row(newEdited.name + " [临时]", "temporary", kGreen)}, true, {row(a), row(newEdited.name)},
         {kArchive, newEdited}},
        {"edit of a new row then cancel", {kArchive}, steps({add(kNew), edit(1, newEdited)}),
         {row(a), row(newEdited.name + " [临时]", "temporary", kGreen)}, false, {row(a)}, {kArchive}},
        {"unchanged edit", {kArchive, kWard}, edit(0, kArchive), {row(a), row(w)}, true, {row(a), row(w)},
         {kArchive, kWard}},
        {"edit cancelled in the dialog", {kArchive, kWard}, edit(0, archiveEdited, false), {row(a), row(w)}, true,
         {row(a), row(w)}, {kArchive, kWard}},
        {"edit back to the stored values", {kArchive}, steps({edit(0, archiveEdited), edit(0, kArchive)}), {row(a)},
         true, {row(a)}, {kArchive}},
        {"edit, remove, restore", {kArchive, kWard}, steps({edit(0, archiveEdited), remove(0), restore(0)}),
         {row(archiveEdited.name + " [已修改]", "modified", kBlue), row(w)}, true, {row(archiveEdited.name), row(w)},
         {archiveEdited, kWard}},
        {"edit then remove shows both marks", {kArchive}, steps({edit(0, archiveEdited), remove(0)}),
         {row(archiveEdited.name + " [已修改] [已删除]", "deleted", kRed, true)}, false, {row(a)}, {kArchive}},
        {"stored name ending like a deletion mark", {kArchive, marked}, [](SettingsPageTest&) {},
         {row(a), row(marked.name)}, true, {row(a), row(marked.name)}, {kArchive, marked}},
        {"empty list", {}, [](SettingsPageTest&) {}, {}, true, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before makePage(), which reads the stored list into the table.
        ASSERT_TRUE(config->setPeerList(c.stored));
        makePage();
        switches = 0;
        c.edit(*this);
        EXPECT_EQ(rows(), c.pending);
        click(c.ok ? "okButton" : "cancelButton");
        // Read from the same page, so OK and Cancel have to refresh the table themselves and
        // cannot rely on a new page being built.
        EXPECT_EQ(rows(), c.settled);
        // Both buttons leave the page exactly once, even when nothing was changed.
        EXPECT_EQ(switches, 1);
        EXPECT_EQ(storedPeersSeenByChild(), peerLines(c.expectedStored));
        // A handler still waiting would mean that an expected dialog did not open, and it would
        // then answer a dialog of the next case.
        EXPECT_EQ(driver.pending(), 0);
        // The list is not cleared between cases, so one stray window also fails the cases after
        // it; look at the first failing one.
        EXPECT_TRUE(driver.unexpected().isEmpty()) << driver.unexpected().join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(SettingsPageTest, ButtonsFollowTheSelectedRowsState)
{
    makePage();
    auto* edit = child<QPushButton>("editButton");
    auto* remove = child<QPushButton>("removeButton");
    auto* restore = child<QPushButton>("restoreButton");
    // Five digits: Edit enabled, Remove shown, Remove enabled, Restore shown, Restore enabled.
    // isHidden() is used because this page is never shown, and isVisible() would be false for
    // every child of it.
    const auto state = [&] {
        return QStringLiteral("%1%2%3%4%5")
            .arg(int(edit->isEnabled()))
            .arg(int(!remove->isHidden()))
            .arg(int(remove->isEnabled()))
            .arg(int(!restore->isHidden()))
            .arg(int(restore->isEnabled()));
    };
    EXPECT_EQ(state(), "01000");   // nothing selected
    selectRow(0);
    // Edit and Remove become usable; Restore stays hidden.
    EXPECT_EQ(state(), "11100");
    click("removeButton");
    EXPECT_EQ(state(), "10011");   // a deleted row offers Restore instead of Remove

    // A deleted row can be neither edited nor tested; Restore of an ordinary row is refused.
    driver.expect(driver.answerBox(QStringLiteral("OK")));
    // Edit stays enabled on a deleted row, so the refusal has to come from the page as a message
    // box.
    click("editButton");
    driver.expect(driver.answerBox(QStringLiteral("OK")));
    // Column 4 holds the row's own test button, which belongs to row 0 whatever is selected.
    table()->cellWidget(0, 4)->findChild<QPushButton*>()->click();
    selectRow(1);
    driver.expect(driver.answerBox(QStringLiteral("OK")));
    // Restore is hidden for an ordinary row, so the slot is called directly to reach the check
    // inside it.
    page->onRestorePeerClicked();
    table()->clearSelection();
    driver.expect(driver.answerBox(QStringLiteral("OK")));
    // Without a selection Edit is disabled and a click would do nothing, so this slot is called
    // directly too.
    page->onEditPeerClicked();
    // Comparing the whole list checks the order as well as the texts, and shows that none of the
    // four actions passed without a box.
    EXPECT_EQ(driver.answered(), QStringList({QStringLiteral("警告: 不能编辑已删除的服务器配置"),
                                              QStringLiteral("配置错误: 不能测试已删除的配置"),
                                              QStringLiteral("警告: 选择的配置不是已删除状态"),
                                              QStringLiteral("警告: 请先选择要修改的服务器配置")}));
    // The refused actions left the pending deletion as it was.
    EXPECT_EQ(rows().first(), row(kArchive.name + " [已删除]", "deleted", kRed, true));
}

// The local AE title is checked where it is typed: a refusal names the field, writes nothing and
// asks nothing about a restart.
TEST_F(SettingsPageTest, LocalAeTitleIsCheckedBeforeAnythingIsWritten)
{
    // The accepted title has to stay last: its OK stores the pending peer and clears the mark,
    // which the refused rows still check for.
    const struct {
        QString title;
        bool accepted;
    } cases[] = {
        {QString(), false},
        {QStringLiteral("   "), false},
        {QStringLiteral("A\\B"), false},
        {QStringLiteral("ABCDEFGHIJKLMNOPQ"), false},
        {QStringLiteral("A\tB"), false},
        {QStringLiteral("ÄÖ"), false},
        {QStringLiteral("PACS_1"), true},
    };
    makePage();
    // A pending peer must not reach the file through a refused OK either.
    driver.expect(ModalDriver::fillPeer(kNew));
    click("addButton");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        // Comparing the raw bytes catches any write, including one that touches neither the title
        // nor the peers.
        const QByteArray before = fileBytes(config->configFilePath());
        switches = 0;
        child<QLineEdit>("aeTitleEdit")->setText(c.title);
        // The port is changed along with the title, so a page that stored the port before checking
        // the title would alter the file in a refused case.
        child<QSpinBox>("portSpin")->setValue(2000);
        const int answeredBefore = int(driver.answered().size());
        // A refusal is a plain box closed with OK. The accepted title leads to the restart
        // question, answered here with "否" (no) so that the test process keeps running.
        driver.expect(driver.answerBox(c.accepted ? QStringLiteral("否") : QStringLiteral("OK")));
        click("okButton");
        // An ASSERT, because last() below needs a non-empty list and has to be the box of this
        // click.
        ASSERT_EQ(driver.answered().size(), answeredBefore + 1);
        const QString box = driver.answered().last();
        if (c.accepted) {
            EXPECT_TRUE(box.startsWith(QStringLiteral("重启应用: "))) << box.toStdString();
            EXPECT_EQ(config->getLocalAETitle(), c.title);
            EXPECT_EQ(switches, 1);
        } else {
            EXPECT_TRUE(box.startsWith(QStringLiteral("输入错误: 本地AE Title"))) << box.toStdString();
            EXPECT_EQ(fileBytes(config->configFilePath()), before);
            // A refusal keeps the user on the settings page, next to the field to correct.
            EXPECT_EQ(switches, 0);
            EXPECT_EQ(rows().last(), row(kNew.name + " [临时]", "temporary", kGreen));
        }
    }
    EXPECT_EQ(config->getStoragePort(), 2000);
    // The peer added before the loop is stored by the one accepted OK, after six refused ones.
    EXPECT_EQ(storedPeersSeenByChild(), peerLines({kArchive, kWard, kNew}));
    EXPECT_TRUE(driver.unexpected().isEmpty());
}

// A settings file that cannot be written: the failure is shown, nothing is claimed, the marks stay
// and a later OK stores everything.
TEST_F(SettingsPageTest, FailedWriteIsReportedAndKeepsThePendingRows)
{
    makePage();
    driver.expect(ModalDriver::fillPeer(kNew));
    click("addButton");
    selectRow(0);
    click("removeButton");
    // With the port changed too, the failed OK has both node values and peers to store, and the
    // later successful OK must ask about a restart.
    child<QSpinBox>("portSpin")->setValue(3000);

    const QString folder = QFileInfo(config->configFilePath()).absolutePath();
    const QString saved = folder + QStringLiteral(".saved");
    // The real settings are moved aside and not deleted, so they can be put back for the second
    // half of the test.
    ASSERT_TRUE(QDir().rename(folder, saved));
    {
        // A file on the folder's path also stops a writer that would create a missing folder, and
        // works for users whom file permissions do not hold back. The file stays on disk after the
        // QFile closes at the end of the block.
        QFile blocker(folder);   // a file where the settings folder was
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    driver.expect(driver.answerBox(QStringLiteral("OK")));
    click("okButton");
    ASSERT_EQ(driver.answered().size(), 1);
    EXPECT_TRUE(driver.answered().first().startsWith(QStringLiteral("保存失败: "))) << driver.answered().first().toStdString();
    EXPECT_EQ(switches, 0);
    // The removed peer is still listed and marked: the table must not settle before the write has
    // succeeded.
    const QStringList pending{row(kArchive.name + " [已删除]", "deleted", kRed, true), row(kWard.name),
                              row(kNew.name + " [临时]", "temporary", kGreen)};
    EXPECT_EQ(rows(), pending);

    // The blocking file has to go first, because QDir::rename() does not replace an existing path.
    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().rename(saved, folder));
    // Nothing is typed again. The same page must still hold the port and the peer edits, and still
    // see the port as changed, or the restart question would not come.
    driver.expect(driver.answerBox(QStringLiteral("否")));
    click("okButton");
    ASSERT_EQ(driver.answered().size(), 2);
    EXPECT_TRUE(driver.answered().last().startsWith(QStringLiteral("重启应用: ")));
    EXPECT_EQ(rows(), QStringList({row(kWard.name), row(kNew.name)}));
    EXPECT_EQ(storedPeersSeenByChild(), peerLines({kWard, kNew}));
    EXPECT_EQ(config->getStoragePort(), 3000);
    EXPECT_EQ(switches, 1);
    EXPECT_TRUE(driver.unexpected().isEmpty());
}

// The host's event loop, ended by OK after a port change answered "是": prints the loop's result
// and the stored port. (Ending the loop marks the whole thread as quitting, so this runs in a
// process of its own.)
ZEROVA_TEST_CHILD(restart_on_yes)
{
    SettingsPage page;
    ModalDriver driver;
    page.findChild<QSpinBox*>(QStringLiteral("portSpin"))->setValue(11113);
    driver.expect(driver.answerBox(QStringLiteral("是")));
    // The click has to happen inside the running event loop, since an exit requested before exec()
    // has started has no effect. A zero timer fires once the loop is running.
    QTimer::singleShot(0, &page, [&] { page.findChild<QPushButton*>(QStringLiteral("okButton"))->click(); });
    const int result = QApplication::exec();
    // RestartQuestionOnlyForAeTitleOrPort compares this line word for word: the loop's result, the
    // stored port, then the answered box.
    std::cout << result << ' ' << GlobalConfig::instance()->getStoragePort() << ' '
              << driver.answered().join(QLatin1Char('|')).toStdString() << std::endl;
    return 0;
}

// OK asks for a restart only when the AE title or the port changed; "是" ends the event loop with
// 1001, "否" keeps the new values stored.
TEST_F(SettingsPageTest, RestartQuestionOnlyForAeTitleOrPort)
{
    const ChildResult yes = runChild(QStringLiteral("restart_on_yes"));
    ASSERT_EQ(yes.exitCode, 0) << yes.stdErr.toStdString();
    // trimmed() removes the newline that the child writes at the end.
    EXPECT_EQ(QString::fromUtf8(yes.stdOut).trimmed(),
              QStringLiteral("1001 11113 重启应用: DICOM设置已更改，需要重启应用程序才能使更改生效。是否现在重启？"));

    makePage();
    // Presses OK inside a local event loop and reports how that loop ended. The second timer is
    // set after the click has returned, with any box already closed, and ends the loop with 7, a
    // value that cannot be confused with the restart code 1001.
    const auto runOk = [&] {
        QEventLoop loop;
        QTimer::singleShot(0, &loop, [&] {
            click("okButton");
            QTimer::singleShot(0, &loop, [&] { loop.exit(7); });
        });
        return loop.exec();
    };
    child<QLineEdit>("aeTitleEdit")->setText(QStringLiteral("ZEROVA2"));
    driver.expect(driver.answerBox(QStringLiteral("否")));
    EXPECT_EQ(runOk(), 7);
    EXPECT_EQ(config->getLocalAETitle(), QStringLiteral("ZEROVA2"));
    ASSERT_EQ(driver.answered().size(), 1);

    // The protocol and the peers alone ask nothing.
    child<QComboBox>("protocolCombo")->setCurrentIndex(1);
    selectRow(1);
    click("removeButton");
    // No handler is queued, so a restart question would be rejected and recorded as unexpected.
    EXPECT_EQ(runOk(), 7);
    // Index 1 of the protocol box stands for C-GET; SetUp() had stored C-MOVE, so the value really
    // changed.
    EXPECT_EQ(config->getRetrieveProtocol(), RETRIEVE_C_GET);
    EXPECT_EQ(storedPeersSeenByChild(), peerLines({kArchive}));
    EXPECT_EQ(driver.answered().size(), 1);
    EXPECT_TRUE(driver.unexpected().isEmpty()) << driver.unexpected().join(QLatin1Char('\n')).toStdString();

    // Cancel brings back the stored node values, the protocol included.
    child<QLineEdit>("aeTitleEdit")->setText(QStringLiteral("OTHER"));
    child<QSpinBox>("portSpin")->setValue(9);
    child<QComboBox>("protocolCombo")->setCurrentIndex(0);
    click("cancelButton");
    EXPECT_EQ(child<QComboBox>("protocolCombo")->currentIndex(), 1);
    EXPECT_EQ(child<QLineEdit>("aeTitleEdit")->text(), QStringLiteral("ZEROVA2"));
    // Compared with the configuration and not with a fixed number, because the child process above
    // has stored 11113 in the same settings file.
    EXPECT_EQ(child<QSpinBox>("portSpin")->value(), config->getStoragePort());
    // If Cancel had stored the typed 9, the comparison above would still hold; this line rules
    // that out.
    EXPECT_NE(config->getStoragePort(), 9);
}

TEST_F(SettingsPageTest, LayoutTextsAndLocalAddress)
{
    makePage();
    EXPECT_EQ(child<QLineEdit>("aeTitleEdit")->text(), QStringLiteral("ZEROVA"));
    EXPECT_EQ(child<QSpinBox>("portSpin")->value(), 11112);
    // The limits are those of a TCP port, without 0, which cannot be connected to.
    EXPECT_EQ(child<QSpinBox>("portSpin")->minimum(), 1);
    EXPECT_EQ(child<QSpinBox>("portSpin")->maximum(), 65535);
    auto* protocol = child<QComboBox>("protocolCombo");
    ASSERT_EQ(protocol->count(), 2);
    EXPECT_EQ(protocol->itemText(1), QStringLiteral("GET (C-GET协议)"));
    QStringList headers;
    for (int column = 0; column < table()->columnCount(); ++column)
        headers.append(table()->horizontalHeaderItem(column)->text());
    // The order matters to the other tests: they read names from column 0 and take the test button
    // from column 4.
    EXPECT_EQ(headers, QStringList({"名称", "AE Title", "主机地址", "端口号", "操作"}));
    // Cells cannot be edited in place, so changes have to go through the peer dialog and its OK
    // rule.
    EXPECT_FALSE(table()->item(0, 0)->flags() & Qt::ItemIsEditable);
    EXPECT_EQ(table()->cellWidget(1, 4)->findChild<QPushButton*>()->text(), QStringLiteral("测试连接"));

    // The first IPv4 address that is not loopback, else loopback.
    QString expected = QStringLiteral("127.0.0.1");
    // Worked out on the machine that runs the test, as its addresses are not known beforehand. The
    // order of allAddresses() decides, so the search stops at the first match.
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) {
            expected = address.toString();
            break;
        }
    }
    auto* ip = child<QLineEdit>("localIpEdit");
    EXPECT_EQ(ip->text(), expected);
    EXPECT_TRUE(ip->isReadOnly());
    EXPECT_TRUE(QHostAddress(ip->text()).protocol() == QAbstractSocket::IPv4Protocol);
}

// ---- connection tests against real peers ----

class SettingsPagePeerTest : public SettingsPageTest
{
protected:
    // Adds three peers on this machine: one that answers, one port with no listener, and one that
    // accepts connections but stays silent. The base SetUp() is called by hand, since GoogleTest
    // runs just the overriding one.
    void SetUp() override
    {
        SettingsPageTest::SetUp();
        const int livePort = freePort();
        ASSERT_GT(livePort, 0);
        ASSERT_TRUE(storescp.start(QStringLiteral("storescp"),
                                   {QStringLiteral("-aet"), QStringLiteral("LIVE_SCP"), QString::number(livePort)},
                                   testRoot()));
        // A started process is not yet listening, so the setup waits until the server answers an
        // echo.
        ASSERT_TRUE(waitForEcho(QStringLiteral("LIVE_SCP"), livePort, 20000));
        silentPort = freePort();
        // The script accepts connections and sends nothing, so a client connects and then waits
        // for a reply. Keeping the sockets in "held" matters: dropped ones would be closed, and
        // the client would fail at once. "ready" is printed after listen() and flushed, because
        // piped output is otherwise buffered.
        ASSERT_TRUE(silent.start(QStringLiteral("/usr/bin/python3"),
                                 {QStringLiteral("-c"),
                                  QStringLiteral("import socket,sys,time\n"
                                                 "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                                                 "s.bind(('127.0.0.1', %1)); s.listen(8); print('ready', flush=True)\n"
                                                 "held=[]\n"
                                                 "while True: held.append(s.accept())\n")
                                      .arg(silentPort)}));
        // Also stops waiting when the script has exited; the next line then reports that as the
        // failure.
        ASSERT_TRUE(waitFor([&] { return silent.output().contains("ready") || !silent.running(); }, 20000));
        ASSERT_TRUE(silent.running());
        live = {QStringLiteral("Live"), QStringLiteral("LIVE_SCP"), QStringLiteral("127.0.0.1"), livePort};
        // Nothing is started on this port, so a connection to it is refused.
        closed = {QStringLiteral("Closed"), QStringLiteral("NOBODY"), QStringLiteral("127.0.0.1"), freePort()};
        quiet = {QStringLiteral("Silent"), QStringLiteral("SILENT"), QStringLiteral("127.0.0.1"), silentPort};
        // The order fixes the row numbers used below: 0 answers, 1 refuses, 2 stays silent.
        ASSERT_TRUE(config->setPeerList({live, closed, quiet}));
    }

    void TearDown() override
    {
        // Ending the script closes the connections it holds, so a test still waiting on it
        // finishes now and not at its own time limit.
        silent.stop();
        storescp.stop();
        // No test thread outlives its test.
        EXPECT_TRUE(waitFor([] { return EchoTestRun::running() == 0; }, 30000));
    }

    // Looks the button up at each call, because the table's rows change when OK removes a peer.
    QPushButton* testButton(int r) const { return table()->cellWidget(r, 4)->findChild<QPushButton*>(); }

    PeerProcess storescp;
    PeerProcess silent;
    int silentPort = 0;
    PeerConfig live, closed, quiet;
};

TEST_F(SettingsPagePeerTest, RowTestsReportEachPeer)
{
    makePage();
    const struct {
        int row;
        QString box;
    } cases[] = {
        {0, QStringLiteral("连接测试: 连接测试成功！")},
        // Failures with the client's reason under the fixed words.
        {1, QStringLiteral("连接测试: 连接测试失败\n失败原因: ")},
        {2, QStringLiteral("连接测试: 连接测试失败\n失败原因: ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        const int answeredBefore = int(driver.answered().size());
        // Here the click returns while the test is still running on its own thread. The handler
        // waits for the result box, which opens later from the event loop.
        driver.expect(driver.answerBox(QStringLiteral("OK")));
        testButton(c.row)->click();
        // The page waits, disabled, and the button says so.
        EXPECT_FALSE(page->isEnabled());
        EXPECT_EQ(testButton(c.row)->text(), QStringLiteral("测试中..."));
        // The long limit is for row 2, where the result comes only after the client gives up on
        // the silent peer.
        ASSERT_TRUE(waitFor([&] { return driver.answered().size() > answeredBefore; }, 60000));
        if (c.row == 0) {
            EXPECT_EQ(driver.answered().last(), c.box);
        } else {
            EXPECT_TRUE(driver.answered().last().startsWith(c.box)) << driver.answered().last().toStdString();
            // Demands more than four characters after the fixed words, so an empty reason fails.
            // The wording itself comes from the client and is not compared.
            EXPECT_GT(driver.answered().last().size(), c.box.size() + 4) << driver.answered().last().toStdString();
        }
        EXPECT_TRUE(page->isEnabled());
        EXPECT_EQ(testButton(c.row)->text(), QStringLiteral("测试连接"));
        EXPECT_TRUE(testButton(c.row)->isEnabled());
    }
    // After OK has removed a row above it, a row's button still tests its own peer.
    selectRow(1);
    click("removeButton");
    click("okButton");
    // The silent peer has moved from row 2 to row 1, so a button that remembered its old row
    // number would now point past the end of the table.
    ASSERT_EQ(table()->rowCount(), 2);
    driver.expect(driver.answerBox(QStringLiteral("OK")));
    testButton(1)->click();
    // Three boxes from the loop plus this one. OK added none, since neither the AE title nor the
    // port had changed.
    ASSERT_TRUE(waitFor([&] { return driver.answered().size() == 4; }, 60000));
    EXPECT_TRUE(driver.answered().last().startsWith(QStringLiteral("连接测试: 连接测试失败\n失败原因: ")))
        << driver.answered().last().toStdString();
    EXPECT_TRUE(driver.unexpected().isEmpty()) << driver.unexpected().join(QLatin1Char('\n')).toStdString();
}

// The main window closing while a peer keeps the test waiting: the page goes at once, the
// thread ends by itself, and its late result lands nowhere.
TEST_F(SettingsPagePeerTest, PageDestroyedDuringATest)
{
    makePage();
    // Row 2 is the silent peer, which keeps the test thread busy while the page is destroyed.
    testButton(2)->click();
    ASSERT_EQ(EchoTestRun::running(), 1);
    page.reset();
    EXPECT_EQ(EchoTestRun::running(), 1);   // the page did not wait for the silent peer
    // Closing the connection from the peer's side lets the thread finish without waiting for its
    // time limit.
    silent.stop();
    EXPECT_TRUE(waitFor([] { return EchoTestRun::running() == 0; }, 30000));
    // Delivers whatever the finished thread has queued. A result box opened now would have no
    // handler and would appear in unexpected().
    QCoreApplication::processEvents();
    EXPECT_TRUE(driver.unexpected().isEmpty()) << driver.unexpected().join(QLatin1Char('\n')).toStdString();
}

// The dialog's own test: a busy indicator while it runs, then a coloured outcome; OK stays
// usable after a failure.
TEST_F(SettingsPagePeerTest, DialogTestShowsBusyThenColouredOutcome)
{
    PeerConfigDialog dialog;
    dialog.show();
    auto* status = dialog.findChild<QLabel*>(QStringLiteral("statusLabel"));
    auto* progress = dialog.findChild<QProgressBar*>(QStringLiteral("progressBar"));
    auto* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    // The third case has no name: the connection test needs just the title and the host, so it
    // succeeds although OK stays disabled.
    const struct {
        PeerConfig peer;
        QString text;
        QString colour;
    } cases[] = {
        {live, QStringLiteral("连接测试成功"), QStringLiteral("green")},
        {closed, QStringLiteral("连接测试失败"), QStringLiteral("red")},
        {PeerConfig{QString(), live.aeTitle, live.host, live.port}, QStringLiteral("连接测试成功"), QStringLiteral("green")},
        // A name that no resolver knows: the test ends with its reason.
        {PeerConfig{QStringLiteral("X"), live.aeTitle, QStringLiteral("no-such-peer.invalid"), live.port},
         QStringLiteral("连接测试失败"), QStringLiteral("red")},
    };
    auto* reason = dialog.findChild<QLabel*>(QStringLiteral("testReasonLabel"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peer.name.toStdString() + " " + std::to_string(c.peer.port));
        dialog.setPeerConfig(c.peer);
        dialog.findChild<QPushButton*>(QStringLiteral("testButton"))->click();
        EXPECT_FALSE(dialog.isEnabled());
        EXPECT_FALSE(progress->isHidden());
        // A QProgressBar with minimum and maximum both 0 shows a moving busy indicator instead of
        // a percentage.
        EXPECT_EQ(progress->maximum(), 0);
        EXPECT_EQ(status->text(), QStringLiteral("正在测试连接..."));
        // The dialog is enabled again once the result is in, so this doubles as the signal that
        // the test is over.
        ASSERT_TRUE(waitFor([&] { return dialog.isEnabled(); }, 60000));
        EXPECT_EQ(status->text(), c.text);
        EXPECT_TRUE(status->styleSheet().contains(c.colour));
        EXPECT_TRUE(progress->isHidden());
        // A failure says why under the fields; a success shows no reason.
        const bool failed = c.colour == QStringLiteral("red");
        EXPECT_EQ(reason->isHidden(), !failed);
        if (failed) {
            EXPECT_TRUE(reason->text().startsWith(QStringLiteral("失败原因: "))) << reason->text().toStdString();
            // The cause is certain for the closed port alone, so its wording is checked; the
            // unknown host's reason just has to be present.
            if (c.peer.port == closed.port && c.peer.host == closed.host)
                EXPECT_TRUE(reason->text().startsWith(QStringLiteral("失败原因: 对方拒绝连接")))
                    << reason->text().toStdString();
            EXPECT_GT(reason->text().size(), QStringLiteral("失败原因: ").size() + 4) << reason->text().toStdString();
        }
        // OK depends on the fields and not on the test's outcome: it is enabled after the refused
        // connection and disabled after the nameless success.
        EXPECT_EQ(ok->isEnabled(), !c.peer.name.isEmpty());
        if (c.peer.port == closed.port)
            saveShot(&dialog, QStringLiteral("peer_dialog_after_failed_test"));
    }
    // Without an AE title the test does not start.
    dialog.setPeerConfig(PeerConfig{QStringLiteral("X"), QString(), live.host, live.port});
    driver.expect(driver.answerBox(QStringLiteral("OK")));
    dialog.findChild<QPushButton*>(QStringLiteral("testButton"))->click();
    // The refusal box opens and closes within the click, so there is nothing to wait for. A list
    // of exactly one entry also shows that the loop above opened no box.
    EXPECT_EQ(driver.answered(), QStringList({QStringLiteral("输入错误: 请填写完整的AE Title和主机地址")}));
    EXPECT_EQ(EchoTestRun::running(), 0);
    // Nor with a host that is no address or name (a port typed into the host field).
    dialog.setPeerConfig(PeerConfig{QStringLiteral("X"), live.aeTitle, QStringLiteral("11191"), live.port});
    driver.expect(driver.answerBox(QStringLiteral("OK")));
    dialog.findChild<QPushButton*>(QStringLiteral("testButton"))->click();
    // A malformed host has its own text, separate from the one for missing fields.
    EXPECT_EQ(driver.answered().last(),
              QStringLiteral("输入错误: 主机地址须为IP地址（如 192.168.1.10）或主机名（如 pacs.hospital.local）"));
    EXPECT_EQ(EchoTestRun::running(), 0);
    // A refused start must not leave the dialog in its disabled, busy state.
    EXPECT_TRUE(dialog.isEnabled());
}

// The counterpart of PageDestroyedDuringATest for the dialog: destroying it returns at once, and
// the thread lives on until its peer goes away.
TEST_F(SettingsPagePeerTest, DialogDestroyedDuringATest)
{
    auto dialog = std::make_unique<PeerConfigDialog>();
    dialog->show();
    dialog->setPeerConfig(quiet);
    dialog->findChild<QPushButton*>(QStringLiteral("testButton"))->click();
    ASSERT_EQ(EchoTestRun::running(), 1);
    dialog.reset();
    // Still 1 straight after the destructor, which shows that it did not wait for the thread.
    EXPECT_EQ(EchoTestRun::running(), 1);
    silent.stop();
    EXPECT_TRUE(waitFor([] { return EchoTestRun::running() == 0; }, 30000));
}

// A failed test's reason: the usual causes stated plainly, the client's words kept after them.
TEST(EchoTestFailureText, NamesTheUsualCausesAndKeepsTheClientsWords)
{
    // Three reasons share "TCP Initialization Error" and differ in what follows, so the match must
    // be on the specific part. The client's text follows in full-width brackets. The last reason
    // fits no known cause and comes back unchanged, without brackets.
    const struct
    {
        QString reason;
        QString shown;
    } cases[] = {
        {QStringLiteral("Association Request Failed: 0006:031c TCP Initialization Error: Connection refused"),
         QStringLiteral("对方拒绝连接：该地址的此端口上没有DICOM服务在运行（Association Request Failed: 0006:031c TCP "
                        "Initialization Error: Connection refused）")},
        {QStringLiteral("TCP Initialization Error: Connection timed out"),
         QStringLiteral("连接超时：对方在时限内没有应答（TCP Initialization Error: Connection timed out）")},
        {QStringLiteral("Attempt to connect to unknown host: pacs.invalid"),
         QStringLiteral("无法解析主机名（Attempt to connect to unknown host: pacs.invalid）")},
        {QStringLiteral("TCP Initialization Error: Network is unreachable"),
         QStringLiteral("网络不可达：无法到达该地址（TCP Initialization Error: Network is unreachable）")},
        {QStringLiteral("Association Rejected: called AE title not recognized"),
         QStringLiteral("对方拒绝了关联：请检查AE Title（Association Rejected: called AE title not recognized）")},
        {QStringLiteral("Echo Failed: status 0x0110"), QStringLiteral("Echo Failed: status 0x0110")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EchoTestRun::failureText(c.reason), c.shown) << c.reason.toStdString();
}
