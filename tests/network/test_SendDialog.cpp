// The send dialog offscreen over a study database made through the core's import: the tree's
// rows and order, pre-selection by send type, check states under real clicks, the buttons, the
// count that gates "发送", the files handed back, lazy thumbnails, the peer box, and the
// connection test against real peers (also closing the dialog while a test waits on a peer that
// never answers).
#include "../database/DataManagementPageTestHelpers.h"
#include "../database/DatabaseFixtures.h"
#include "NetworkTestSupport.h"
#include "SendPeers.h"
#include "TestSupport.h"

#include "database/DataManager.h"
#include "foundation/GlobalConfig.h"
#include "foundation/LogManager.h"
#include "network/ServerSelectionDialog.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QHostAddress>
#include <QStyleOptionViewItem>
#include <QTcpServer>
#include <QTest>
#include <QTreeWidget>

#include <memory>

using namespace zerova::test;

namespace {

// One study in the database, as imported: series A ("Axial", instance numbers 10, 2, "" and
// "ABC"), series B (no description; its second image has no pixels), series C (derived, one
// image); and another study with one image that the dialog must not offer.
struct SendStudy
{
    QString study;
    QString seriesA;
    QString seriesB;
    QString seriesC;
    QMap<QString, QString> storedBySop; // SOP Instance UID -> file in the image store
    QStringList sopsA;                  // in instance-number order: 2, 10, "", ABC
    QStringList sopsB;
    QString sopC;
};

// Builds the study on the first call and hands every later caller the same object. The database is
// reset inside that one call only, so a test that altered the study or its stored files would
// change what the tests after it see.
const SendStudy& sendStudy()
{
    static SendStudy made = [] {
        SendStudy s;
        resetStudyDatabase();
        const QString folder = sourceFolder(QStringLiteral("send-dialog"));
        const QByteArray study = uniqueUid();
        // UIDs chosen so that the series sort A, B, C by text.
        const QByteArray a = study + ".1";
        const QByteArray b = study + ".2";
        const QByteArray c = study + ".3";
        s.study = QString::fromLatin1(study);
        s.seriesA = QString::fromLatin1(a);
        s.seriesB = QString::fromLatin1(b);
        s.seriesC = QString::fromLatin1(c);
        QMap<QByteArray, QByteArray> numberBySop;
        // Counts on across the series, so SOP Instance UIDs follow import order and not instance
        // numbers. In series A, number 10 gets "<A>.1", 2 gets "<A>.2", ABC gets "<A>.3" and the
        // empty one "<A>.4"; B ends in .5 and .6, C in .7.
        int file = 0;
        // Writes one file, imports it and returns its SOP Instance UID. The checks are EXPECT
        // because ASSERT returns without a value and cannot be used in a lambda that returns one,
        // so a failed import is reported but the build goes on.
        const auto add = [&](const QByteArray& studyUid, const QByteArray& series, const QByteArray& number,
                             const QByteArray& description, bool pixels) {
            DicomFileSpec spec;
            spec.studyUid = studyUid;
            spec.seriesUid = series;
            spec.sopUid = series + "." + QByteArray::number(++file);
            spec.instanceNumber = number;
            spec.rows = spec.columns = 16;
            spec.withPixelData = pixels;
            if (!description.isEmpty())
                spec.with(DCM_SeriesDescription, description);
            const QString path = folder + QStringLiteral("/%1.dcm").arg(file);
            EXPECT_TRUE(writeDicomFile(path, spec));
            EXPECT_TRUE(DataManager::instance()->importDicomFileToDatabase(path)) << path.toStdString();
            return QString::fromLatin1(spec.sopUid);
        };
        // Imported as 10, 2, ABC, "" on purpose: the expected order 2, 10, "", ABC matches neither
        // import order nor SOP UID order, and a plain text sort would put "10" before "2".
        const QString ten = add(study, a, "10", "Axial", true);
        const QString two = add(study, a, "2", "Axial", true);
        const QString letters = add(study, a, "ABC", "Axial", true);
        const QString none = add(study, a, "", "Axial", true);
        s.sopsA = {two, ten, none, letters};
        // Braced initialisation runs left to right, so the image with pixels is imported first and
        // the one without them is always sopsB[1].
        s.sopsB = {add(study, b, "1", "", true), add(study, b, "2", "", false)};
        s.sopC = add(study, c, "1", "Derived", true);
        // The eighth image, in a study of its own. If the dialog offered it, the tree would have a
        // fourth series and the image count would no longer be 7.
        add(uniqueUid(), uniqueUid(), "1", "Other", true);
        // Has to follow the import of series C, which creates the series being marked. The
        // "derived series" case depends on it: it names no target and expects just C's image to be
        // checked.
        EXPECT_TRUE(DataManager::instance()->setSeriesDerived(s.seriesC, true, false));
        // The map is filled from the list as it stands after this load, so the expected paths are
        // the ones the database holds and not those of the source files written above.
        DataManager::instance()->loadDatabase();
        for (const Images& image : DataManager::instance()->getImagesList())
            s.storedBySop.insert(image.sopInstanceUid, image.filePath);
        return s;
    }();
    return made;
}

// Keeps the order of `sops`, so comparing with the result also checks the order of the files. A
// UID that is not in the map yields an empty string instead of being skipped, which makes the
// comparison fail rather than shorten the list.
QStringList storedFiles(const QStringList& sops)
{
    QStringList files;
    for (const QString& sop : sops)
        files.append(sendStudy().storedBySop.value(sop));
    return files;
}

QLabel* labelNamed(QWidget* parent, const char* name)
{
    return parent->findChild<QLabel*>(QLatin1String(name));
}

// The button texts are Chinese literals in UTF-8, hence fromUtf8; a Latin-1 conversion would never
// match them.
QPushButton* button(QWidget* parent, const char* text)
{
    return childWithText<QPushButton>(parent, QString::fromUtf8(text));
}

// Finds a series by the UID kept in column 0 under Qt::UserRole + 1, since the visible text may
// show the description instead. Returns null when the series is not in the tree, so callers assert
// on it before use.
QTreeWidgetItem* seriesRow(QTreeWidget* tree, const QString& uid)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (tree->topLevelItem(i)->data(0, Qt::UserRole + 1).toString() == uid)
            return tree->topLevelItem(i);
    }
    return nullptr;
}

// A real click on the check box of a row.
void clickCheck(QTreeWidget* tree, QTreeWidgetItem* item)
{
    QStyleOptionViewItem option;
    option.initFrom(tree);
    // The rectangle is in viewport coordinates, which is why the click below goes to the viewport
    // and not to the tree. The row has to be laid out and in view, so its series must be expanded.
    option.rect = tree->visualItemRect(item);
    // The style reserves room for a check box only when this feature is set; without it there
    // would be no indicator rectangle to aim at.
    option.features = QStyleOptionViewItem::HasCheckIndicator;
    const QRect check = tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tree);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, check.center());
}

// Each entry is name, AE title, host, port. The peer box test relies on the order: index 0 is the
// default choice, 1 is the one picked and handed back, and 2 is checked by its text.
const QList<PeerConfig> kThreePeers{{QStringLiteral("同事工作站"), QStringLiteral("WS1"), QStringLiteral("127.0.0.1"), 11112},
                                    {QStringLiteral("研究归档"), QStringLiteral("ARCHIVE"), QStringLiteral("10.1.2.3"), 4242},
                                    {QStringLiteral("PACS"), QStringLiteral("PACS"), QStringLiteral("pacs.local"), 104}};

class SendDialog : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        LogManager::instance()->initialize(testRoot() + QStringLiteral("/logs"));
        GlobalConfig::instance()->setLocalAETitle(QStringLiteral("ZEROVA"));
    }
    void SetUp() override
    {
        sendStudy();
        // Set before every test, because the peer box test empties the list and the connection
        // test puts its own peers in.
        GlobalConfig::instance()->setPeerList(kThreePeers);
    }
    // Uses show() and not exec(), so the test keeps control and can click, wait and read the
    // result itself. The caller owns the dialog, and resetting the pointer destroys it at once.
    // The fixed size leaves the tree room to show the rows that are clicked.
    std::unique_ptr<ServerSelectionDialog> open(ServerSelectionDialog::SendType type, const QString& target)
    {
        auto dialog = std::make_unique<ServerSelectionDialog>(sendStudy().study, type, target, DataManager::instance());
        dialog->resize(900, 700);
        dialog->show();
        return dialog;
    }
};

} // namespace

TEST_F(SendDialog, RowsInSeriesAndInstanceOrderPreselectedBySendType)
{
    const SendStudy& s = sendStudy();
    const QStringList all = s.sopsA + s.sopsB + QStringList{s.sopC};
    const struct
    {
        const char* name;
        ServerSelectionDialog::SendType type;
        QString target;
        QStringList checked; // in tree order
        QList<Qt::CheckState> seriesStates; // A, B, C
    } cases[] = {
        {"study", ServerSelectionDialog::SendStudy, QString(), all, {Qt::Checked, Qt::Checked, Qt::Checked}},
        {"series B", ServerSelectionDialog::SendSeries, s.seriesB, s.sopsB, {Qt::Unchecked, Qt::Checked, Qt::Unchecked}},
        {"series of another study", ServerSelectionDialog::SendSeries, QStringLiteral("1.2.3.4"), {},
         {Qt::Unchecked, Qt::Unchecked, Qt::Unchecked}},
        {"one image", ServerSelectionDialog::SendImages, s.sopsA[1], {s.sopsA[1]},
         {Qt::PartiallyChecked, Qt::Unchecked, Qt::Unchecked}},
        {"the only image of a series", ServerSelectionDialog::SendImages, s.sopC, {s.sopC},
         {Qt::Unchecked, Qt::Unchecked, Qt::Checked}},
        {"derived series", ServerSelectionDialog::SendDerivedSeries, QString(), {s.sopC},
         {Qt::Unchecked, Qt::Unchecked, Qt::Checked}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dialog = open(c.type, c.target);
        QTreeWidget* tree = dialog->imageTree();
        // An ASSERT, since the loop below dereferences topLevelItem(i) for three rows. It also
        // shows that the other study's series is left out.
        ASSERT_EQ(tree->topLevelItemCount(), 3);
        QStringList sops;
        // Column 3 holds the SOP Instance UID on image rows, while on series rows it holds the
        // modality, so only the children are collected.
        for (int i = 0; i < 3; ++i) {
            QTreeWidgetItem* series = tree->topLevelItem(i);
            EXPECT_EQ(series->checkState(0), c.seriesStates[i]);
            for (int j = 0; j < series->childCount(); ++j)
                sops.append(series->child(j)->text(3));
        }
        EXPECT_EQ(sops, all) << "series by UID, images by instance number";
        // Files come back in tree order. For "one image" the target is sopsA[1], number 10: one of
        // A's four images is checked, so A is partly checked, one file is returned and the count
        // reads 1.
        EXPECT_EQ(dialog->getSelectedImageFiles(), storedFiles(c.checked));
        EXPECT_EQ(labelNamed(dialog.get(), "countLabel")->text(), QStringLiteral("已选择 %1 个图像").arg(c.checked.size()));
        EXPECT_EQ(button(dialog.get(), "发送")->isEnabled(), !c.checked.isEmpty());
    }

    auto dialog = open(ServerSelectionDialog::SendStudy, QString());
    QTreeWidget* tree = dialog->imageTree();
    EXPECT_EQ(tree->headerItem()->text(2), QStringLiteral("序列/图像信息"));
    QTreeWidgetItem* a = seriesRow(tree, s.seriesA);
    QTreeWidgetItem* b = seriesRow(tree, s.seriesB);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->text(2), QStringLiteral("▼ Axial (4张图像)"));
    EXPECT_EQ(a->text(3), QStringLiteral("CT"));
    EXPECT_EQ(b->text(2), QStringLiteral("▼ %1 (2张图像)").arg(s.seriesB)) << "no description: the UID";
    QStringList numbers;
    for (int j = 0; j < a->childCount(); ++j)
        numbers.append(a->child(j)->text(2));
    // The leading spaces are part of the item text, and a missing instance number leaves the "#"
    // bare.
    EXPECT_EQ(numbers, (QStringList{QStringLiteral("    图像 #2"), QStringLiteral("    图像 #10"), QStringLiteral("    图像 #"),
                                    QStringLiteral("    图像 #ABC")}));
    // No study: an empty tree, nothing to send.
    ServerSelectionDialog empty(QString(), ServerSelectionDialog::SendStudy, QString(), DataManager::instance());
    EXPECT_EQ(empty.imageTree()->topLevelItemCount(), 0);
    EXPECT_EQ(labelNamed(&empty, "countLabel")->text(), QStringLiteral("已选择 0 个图像"));
    EXPECT_FALSE(button(&empty, "发送")->isEnabled());
}

TEST_F(SendDialog, ChecksFollowClicksButtonsAndArrows)
{
    const SendStudy& s = sendStudy();
    // Starts with only number 2 checked, so series A is partly checked and the first click tests
    // the step from partial to full.
    auto dialog = open(ServerSelectionDialog::SendImages, s.sopsA[0]);
    QTreeWidget* tree = dialog->imageTree();
    QTreeWidgetItem* a = seriesRow(tree, s.seriesA);
    ASSERT_TRUE(a);
    QPushButton* send = button(dialog.get(), "发送");
    QLabel* count = labelNamed(dialog.get(), "countLabel");
    ASSERT_EQ(a->checkState(0), Qt::PartiallyChecked);

    // A click on a partly checked series checks it and all its images.
    clickCheck(tree, a);
    EXPECT_EQ(a->checkState(0), Qt::Checked);
    for (int j = 0; j < a->childCount(); ++j)
        EXPECT_EQ(a->child(j)->checkState(0), Qt::Checked);
    EXPECT_EQ(count->text(), QStringLiteral("已选择 4 个图像"));
    // Unchecking images: partly checked, then unchecked with the last one.
    clickCheck(tree, a->child(1));
    EXPECT_EQ(a->checkState(0), Qt::PartiallyChecked);
    // Child 1 is already unchecked, so these three clicks take the count from 3 to 0.
    for (int j : {0, 2, 3})
        clickCheck(tree, a->child(j));
    EXPECT_EQ(a->checkState(0), Qt::Unchecked);
    EXPECT_EQ(count->text(), QStringLiteral("已选择 0 个图像"));
    EXPECT_FALSE(send->isEnabled());
    // Checking one image enables "发送" again.
    clickCheck(tree, a->child(2));
    EXPECT_TRUE(send->isEnabled());
    // Child 2 is the image without an instance number, so an empty number does not keep an image
    // from being selected and sent.
    EXPECT_EQ(dialog->getSelectedImageFiles(), storedFiles({s.sopsA[2]}));

    button(dialog.get(), "全选")->click();
    // 4 + 2 + 1 images; the one without pixels counts like the others.
    EXPECT_EQ(count->text(), QStringLiteral("已选择 7 个图像"));
    EXPECT_EQ(dialog->getSelectedImageFiles().size(), 7);
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        EXPECT_EQ(tree->topLevelItem(i)->checkState(0), Qt::Checked);
    button(dialog.get(), "取消全选")->click();
    EXPECT_EQ(count->text(), QStringLiteral("已选择 0 个图像"));
    EXPECT_FALSE(send->isEnabled());
    EXPECT_TRUE(dialog->getSelectedImageFiles().isEmpty());

    button(dialog.get(), "折叠全部")->click();
    EXPECT_FALSE(a->isExpanded());
    EXPECT_EQ(a->text(2), QStringLiteral("▶ Axial (4张图像)"));
    button(dialog.get(), "展开全部")->click();
    EXPECT_EQ(a->text(2), QStringLiteral("▼ Axial (4张图像)"));
}

TEST_F(SendDialog, PeerBoxDefaultsToTheFirstPeerAndHandsBackTheChosenOne)
{
    auto dialog = open(ServerSelectionDialog::SendStudy, QString());
    auto* combo = dialog->findChild<QComboBox*>();
    ASSERT_TRUE(combo);
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(0), QStringLiteral("同事工作站 (127.0.0.1:11112)"));
    EXPECT_EQ(combo->itemText(2), QStringLiteral("PACS (pacs.local:104)"));
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(labelNamed(dialog.get(), "statusLabel")->text(), QStringLiteral("已加载 3 个服务器配置"));
    EXPECT_TRUE(button(dialog.get(), "测试连接")->isEnabled());
    combo->setCurrentIndex(1);
    EXPECT_EQ(labelNamed(dialog.get(), "statusLabel")->text(), QStringLiteral("已选择服务器: 研究归档"));
    button(dialog.get(), "发送")->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // Read after the dialog was accepted: the choice must still be available once the dialog has
    // closed.
    EXPECT_EQ(dialog->getSelectedServer(), kThreePeers[1]);

    // No peer configured: nothing can be sent or tested, Enter does not close the dialog.
    GlobalConfig::instance()->setPeerList({});
    auto none = open(ServerSelectionDialog::SendStudy, QString());
    EXPECT_EQ(labelNamed(none.get(), "statusLabel")->text(), QStringLiteral("未找到服务器配置，请先在设置中添加服务器"));
    EXPECT_FALSE(button(none.get(), "测试连接")->isEnabled());
    // Checks every image first, so that the missing peer is the only reason left for "发送" to stay
    // disabled.
    button(none.get(), "全选")->click();
    EXPECT_FALSE(button(none.get(), "发送")->isEnabled());
    QTest::keyClick(none.get(), Qt::Key_Return);
    EXPECT_TRUE(none->isVisible());
    // With no peer to choose, the caller gets a blank configuration with port 104, not an error,
    // so it has to look at the host or name to tell.
    const PeerConfig empty = none->getSelectedServer();
    EXPECT_TRUE(empty.name.isEmpty() && empty.aeTitle.isEmpty() && empty.host.isEmpty());
    EXPECT_EQ(empty.port, 104);
}

TEST_F(SendDialog, ThumbnailsArriveLazilyAndNoneAfterClosing)
{
    const SendStudy& s = sendStudy();
    auto dialog = open(ServerSelectionDialog::SendSeries, s.seriesA);
    QTreeWidget* tree = dialog->imageTree();
    QList<QTreeWidgetItem*> images;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        for (int j = 0; j < tree->topLevelItem(i)->childCount(); ++j)
            images.append(tree->topLevelItem(i)->child(j));
    ASSERT_EQ(images.size(), 7);
    QTreeWidgetItem* noPixels = seriesRow(tree, s.seriesB)->child(1);
    // A row is settled once column 1 has either an icon or a text; the text is what an image
    // without pixels gets in place of a picture. Waiting for icons alone would never end because
    // of that row.
    const auto settled = [&] {
        for (QTreeWidgetItem* item : images)
            if (item->icon(1).isNull() && item->text(1).isEmpty())
                return false;
        return true;
    };
    ASSERT_TRUE(QTest::qWaitFor(settled, 20000));
    EXPECT_EQ(noPixels->text(1), QStringLiteral("无预览"));
    for (QTreeWidgetItem* item : images) {
        if (item == noPixels)
            continue;
        EXPECT_FALSE(item->icon(1).isNull()) << item->text(3).toStdString();
        // value(0) gives an invalid size when the icon has none, so the check fails instead of
        // reading past the list. The sources are 16 x 16, so the thumbnails are scaled up to 64 x
        // 64.
        EXPECT_EQ(item->icon(1).availableSizes().value(0), QSize(64, 64));
    }
    QTest::qWait(200);
    const QString artefacts = QStringLiteral(ZEROVA_ARTEFACT_DIR);
    QDir().mkpath(artefacts);
    EXPECT_TRUE(dialog->grab().save(artefacts + QStringLiteral("/send_dialog.png")));

    // Escape closes at once: rejected, and no thumbnail is requested or shown afterwards.
    auto closed = open(ServerSelectionDialog::SendStudy, QString());
    QTest::keyClick(closed.get(), Qt::Key_Escape);
    EXPECT_EQ(closed->result(), QDialog::Rejected);
    // Gives any late thumbnail time to arrive. The closed dialog is still owned by `closed`, so
    // its rows can be inspected, and column 1 must have neither icon nor text.
    QTest::qWait(500);
    for (int i = 0; i < closed->imageTree()->topLevelItemCount(); ++i) {
        QTreeWidgetItem* series = closed->imageTree()->topLevelItem(i);
        for (int j = 0; j < series->childCount(); ++j) {
            EXPECT_TRUE(series->child(j)->icon(1).isNull());
            EXPECT_TRUE(series->child(j)->text(1).isEmpty());
        }
    }
}

// Against a live peer, a closed port, and a listener that takes connections and never answers.
TEST_F(SendDialog, ConnectionTestReportsAndClosingDuringATestIsSafe)
{
    Receiver storescp;
    ASSERT_TRUE(startStorescp(storescp, QStringLiteral("echo")));
    // Listening is enough for a client's TCP connection to succeed, but nothing here ever reads or
    // answers, so a test against it waits until its own time-out. Port 0 lets the system pick a
    // free one.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const PeerConfig live{QStringLiteral("工作站"), storescp.aeTitle, QStringLiteral("127.0.0.1"), storescp.port};
    const PeerConfig closed{QStringLiteral("关机"), QStringLiteral("NOBODY"), QStringLiteral("127.0.0.1"), freePort()};
    const PeerConfig mute{QStringLiteral("无应答"), QStringLiteral("MUTE"), QStringLiteral("127.0.0.1"), int(silent.serverPort())};
    GlobalConfig::instance()->setPeerList({live, closed, mute});

    auto dialog = open(ServerSelectionDialog::SendStudy, QString());
    auto* combo = dialog->findChild<QComboBox*>();
    QPushButton* test = button(dialog.get(), "测试连接");
    QLabel* status = labelNamed(dialog.get(), "statusLabel");
    const struct
    {
        int index;
        QString name;
        QString result;
    } cases[] = {{0, live.name, QStringLiteral("连接测试成功: 连接测试成功")},
                 {1, closed.name, QStringLiteral("连接测试失败: 连接测试失败")}};
    for (const auto& c : cases) {
        combo->setCurrentIndex(c.index);
        test->click();
        // Checked straight after the click, before the event loop runs again, so the button and
        // the status line must change within the click itself.
        EXPECT_FALSE(test->isEnabled());
        EXPECT_EQ(status->text(), QStringLiteral("正在测试连接到 %1...").arg(c.name));
        // The button being enabled again marks the end of the test, so the status must already
        // hold the result by then. The wait also runs the event loop that delivers it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return test->isEnabled(); }, 30000));
        EXPECT_EQ(status->text(), c.result);
    }

    // Closed during a test: the dialog goes at once, the test ends on its own, and its late
    // result is dropped.
    combo->setCurrentIndex(2);
    test->click();
    dialog->reject();
    // The first dialog was only rejected and still exists, so its label can be read at the end.
    // This second one is destroyed outright while its test runs, which covers the case where the
    // result has no dialog left to go to.
    auto destroyed = open(ServerSelectionDialog::SendStudy, QString());
    destroyed->findChild<QComboBox*>()->setCurrentIndex(2);
    button(destroyed.get(), "测试连接")->click();
    // Two tests must be running, one from each dialog, before the second is destroyed; otherwise
    // the check after reset() could pass without a test in progress.
    ASSERT_TRUE(QTest::qWaitFor([] { return ServerTestThread::activeCount() == 2; }, 5000));
    destroyed.reset();
    EXPECT_EQ(ServerTestThread::activeCount(), 2) << "closing did not wait for the test";
    ASSERT_TRUE(QTest::qWaitFor([] { return ServerTestThread::activeCount() == 0; }, 40000));
    // Lets results still queued from the finished threads be delivered. Only then does the
    // unchanged label of the rejected dialog show that they were dropped.
    QTest::qWait(200);
    EXPECT_EQ(status->text(), QStringLiteral("正在测试连接到 无应答..."));
}
