// The peer dialog's OK rule, the about page, and pictures of the three windows as a user sees
// them (written under the build's artefacts folder).
#include "ModalDriver.h"

#include "foundation/GlobalConfig.h"
#include "network/settings/AboutPage.h"
#include "network/settings/PeerConfigDialog.h"
#include "network/settings/SettingsPage.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

using namespace zerova::test;

// OK is available exactly while the name is set and the AE title and the host are usable.
TEST(PeerConfigDialog, OkRuleChecksTitleAndHostAsTyped)
{
    // Each refused row spoils one field and leaves the other two good, so a failure points at the
    // broken rule. The length limit lies between the 16-letter title, which passes, and the
    // 17-letter one, which does not.
    const struct {
        const char* name;
        QString peerName, aeTitle, host;
        bool ok;
    } cases[] = {
        {"complete", "PACS", "PACS_1", "10.0.0.5", true},
        {"host name", "PACS", "PACS_1", "pacs-01.radiology.example", true},
        {"trailing dot", "PACS", "PACS_1", "pacs.local.", true},
        {"IPv6", "PACS", "PACS_1", "::1", true},
        {"sixteen characters", "PACS", "ABCDEFGHIJKLMNOP", "pacs", true},
        {"no name", "", "PACS_1", "pacs", false},
        {"empty title", "PACS", "", "pacs", false},
        {"blank title", "PACS", "   ", "pacs", false},
        {"backslash", "PACS", "A\\B", "pacs", false},
        {"seventeen characters", "PACS", "ABCDEFGHIJKLMNOPQ", "pacs", false},
        {"tab", "PACS", "A\tB", "pacs", false},
        {"non-ASCII", "PACS", "ÄÖ", "pacs", false},
        {"empty host", "PACS", "PACS_1", "", false},
        {"space in host", "PACS", "PACS_1", "pacs 01", false},
        {"bad address", "PACS", "PACS_1", "999.1.1.1", false},
        // Numbers the C library would read as addresses: a port typed as host, shortened forms.
        {"port as host", "PACS", "PACS_1", "11191", false},
        {"three parts", "PACS", "PACS_1", "10.1.1", false},
        {"two parts", "PACS", "PACS_1", "127.1", false},
        {"leading zero", "PACS", "PACS_1", "010.0.0.5", false},
        {"five parts", "PACS", "PACS_1", "10.0.0.5.1", false},
        {"empty part", "PACS", "PACS_1", "10..0.5", false},
        {"IPv4 in IPv6", "PACS", "PACS_1", "::ffff:10.0.0.5", true},
        {"bad IPv6", "PACS", "PACS_1", "fe80:::1", false},
        {"underscore host", "PACS", "PACS_1", "pacs_01", false},
        {"leading dash", "PACS", "PACS_1", "-pacs", false},
        {"host with port", "PACS", "PACS_1", "pacs:104", false},
    };
    // One dialog takes the cases in turn, so a verdict left over from the row before would show up
    // as a failure.
    PeerConfigDialog dialog;
    QPushButton* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    EXPECT_FALSE(ok->isEnabled());   // opened for Add
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("远程服务器配置"));
    // 104 is the well-known DICOM port, offered before anything has been filled in.
    EXPECT_EQ(dialog.findChild<QSpinBox*>(QStringLiteral("portSpin"))->value(), 104);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PeerConfig peer{c.peerName, c.aeTitle, c.host, 4242};
        dialog.setPeerConfig(peer);
        EXPECT_EQ(ok->isEnabled(), c.ok);
        // The hint is the reverse of OK: hidden when the input is usable, shown when OK is
        // disabled.
        EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("hintLabel"))->isHidden(), c.ok);
        // This holds for refused input too: a title of three blanks or one with a tab comes back
        // unchanged, so trimming or cleaning the fields inside the dialog would break it.
        EXPECT_EQ(dialog.getPeerConfig(), peer);   // taken as typed
    }
    // Typing into a field applies the rule at once.
    dialog.setPeerConfig(PeerConfig{"PACS", "PACS_1", "pacs", 104});
    // The last table row left OK disabled, so a valid peer is set first; otherwise the check below
    // would pass without the edit having any effect. clear() changes the field itself and does not
    // go through setPeerConfig().
    dialog.findChild<QLineEdit*>(QStringLiteral("hostEdit"))->clear();
    EXPECT_FALSE(ok->isEnabled());
}

// The expected texts are fixed strings, so a change of the version or its date in the page has to
// be made here as well.
TEST(AboutPage, ShowsTitleVersionAndDate)
{
    AboutPage page;
    page.resize(900, 640);
    page.show();
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("titleLabel"))->text(), QStringLiteral("Zerova DICOM Viewer"));
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("versionLabel"))->text(), QStringLiteral("版本号: 2026.8.21 (64-bit)"));
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("dateLabel"))->text(), QStringLiteral("版本日期: 2026/08/21"));
    // The block sits above the middle of the page.
    QApplication::processEvents();
    // Label positions are settled once the shown page has been laid out, which is why events are
    // processed first. With the height of 640 requested above, the title's centre must lie above
    // 320.
    EXPECT_LT(page.findChild<QLabel*>(QStringLiteral("titleLabel"))->geometry().center().y(), page.height() / 2);
    // Goes through the page's labels by type, not by name, so a label added later is held to the
    // same rule: no web address in its text.
    for (QLabel* label : page.findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(QStringLiteral("http"))) << label->text().toStdString();
    saveShot(&page, QStringLiteral("about_page"));
}

// Pictures: the settings page with one row of each pending kind, and the peer dialog.
TEST(NetworkSettingsPictures, PendingRowsAndPeerDialog)
{
    GlobalConfig* config = GlobalConfig::instance();
    // The peers are stored before the page is built, because the page takes its rows from the
    // settings when it is constructed.
    ASSERT_TRUE(config->setPeerList({{"CT Archive", "ARCHIVE1", "10.0.0.5", 104},
                                     {"Ward WS", "WARD_WS", "ws-3.hospital.local", 11112},
                                     {"Old PACS", "OLD_PACS", "10.0.0.9", 104},
                                     {"Research", "RESEARCH", "10.0.1.2", 11112}}));
    SettingsPage page;
    page.resize(1100, 760);
    page.show();
    ModalDriver driver;
    auto* table = page.findChild<QTableWidget*>(QStringLiteral("peerTable"));
    table->selectRow(1);
    // The handler is queued before the click: the click opens a modal dialog and returns after
    // that dialog has closed, so a later expect() would come too late.
    driver.expect(ModalDriver::fillPeer({"Ward WS 2", "WARD_WS2", "ws-4.hospital.local", 11112}));
    page.findChild<QPushButton*>(QStringLiteral("editButton"))->click();
    table->selectRow(2);
    page.findChild<QPushButton*>(QStringLiteral("removeButton"))->click();
    driver.expect(ModalDriver::fillPeer({"MR Node", "MR_NODE", "192.168.1.20", 4242}));
    page.findChild<QPushButton*>(QStringLiteral("addButton"))->click();
    // A selected row is painted with the highlight colour, which would hide the pending colours in
    // the picture.
    table->clearSelection();
    // Four stored rows plus the added one. The removed peer still counts, as its row stays,
    // marked, until OK.
    ASSERT_EQ(table->rowCount(), 5);
    EXPECT_EQ(table->item(2, 0)->text(), QStringLiteral("Old PACS [已删除]"));
    saveShot(&page, QStringLiteral("settings_page_pending"));

    PeerConfigDialog dialog;
    // The backslash makes the title unusable, so the picture shows the dialog with its hint and a
    // disabled OK.
    dialog.setPeerConfig({"Ward WS", "WARD WS\\1", "ws-3.hospital.local", 11112});
    // show() returns at once, unlike exec(), so no handler is needed here.
    dialog.show();
    saveShot(&dialog, QStringLiteral("peer_dialog_refused_title"));
}
