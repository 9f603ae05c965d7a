// The printer dialog, offscreen, with every modal box answered by the test: adding, editing
// (bad names, unusable AE titles, duplicates), deleting, the connection test against a closed
// port, saving, and a settings write that fails.
#include "FilmFixtures.h"
#include "TestSupport.h"

#include "film/FilmPrintConfigDialog.h"
#include "foundation/GlobalConfig.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>

#include <functional>

namespace {

// Runs `answer` on the next modal window of the wanted kind (a message box, or the widget of
// that object name), polling, so boxes opened from inside a modal loop are found as well.
void onNextModal(std::function<void(QWidget*)> answer, const QString& objectName = QString())
{
    // The timer fires only while an event loop runs, so the answer has to be armed before the call
    // that opens the window: that call blocks in its modal loop, and the loop delivers the timer.
    QTimer::singleShot(20, [answer, objectName] {
        QWidget* modal = QApplication::activeModalWidget();
        // With no object name, only a message box matches, so an open editor is passed over; with
        // a name, the name alone decides.
        const bool wanted = modal && (objectName.isEmpty() ? qobject_cast<QMessageBox*>(modal) != nullptr
                                                           : modal->objectName() == objectName);
        if (!wanted) {
            // Polls again every 20 ms until the wanted window shows. An answer that finds none
            // stays armed and would take a later matching window, so arm one only where a window
            // is sure to come.
            onNextModal(answer, objectName);
            return;
        }
        answer(modal);
    });
}

struct Box {
    QString title;
    QString text;
};

// Fills the printer editor and accepts it; records the warning box that may follow.
void fillEditor(const QString& name, const QString& ae, const QString& host, int port, Box* warning)
{
    // Returns at once; the editor is filled when the caller's click opens it. The texts are
    // therefore captured by value, while `warning` is a bare pointer that must outlive that click.
    // Pass nullptr when no warning is expected.
    onNextModal(
        [=](QWidget* editor) {
            editor->findChild<QLineEdit*>(QStringLiteral("nameEdit"))->setText(name);
            editor->findChild<QLineEdit*>(QStringLiteral("aeTitleEdit"))->setText(ae);
            editor->findChild<QLineEdit*>(QStringLiteral("hostEdit"))->setText(host);
            editor->findChild<QSpinBox*>(QStringLiteral("portSpin"))->setValue(port);
            // Armed before OK is pressed, because the click may not return until the warning has
            // been answered.
            if (warning) {
                onNextModal([warning](QWidget* box) {
                    auto* message = qobject_cast<QMessageBox*>(box);
                    warning->title = message->windowTitle();
                    warning->text = message->text();
                    message->accept();
                });
            }
            editor->findChild<QPushButton*>(QStringLiteral("editorOk"))->click();
        },
        QStringLiteral("printerEditor"));
}

// `trigger` must open its box and return only after that box is closed. The armed lambda writes to
// the local `seen` by reference, which holds only while this function is still running.
Box answerBox(QMessageBox::StandardButton button, const std::function<void()>& trigger)
{
    Box seen;
    onNextModal([&seen, button](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box)
            return;
        seen.title = box->windowTitle();
        seen.text = box->text();
        // button() gives null when the box lacks the wanted button; accepting then still closes
        // the box, so the modal loop ends and the test does not hang.
        if (QAbstractButton* b = box->button(button))
            b->click();
        else
            box->accept();
    });
    trigger();
    return seen;
}

QStringList names(const QList<PrinterConfig>& printers)
{
    QStringList out;
    for (const PrinterConfig& p : printers)
        out << p.name;
    return out;
}

TEST(FilmPrintConfigDialog, KeepsPrintersValidatedAndSavesOrReportsTheSettings)
{
    GlobalConfig* config = GlobalConfig::instance();
    const int closedPort = filmtest::freePort();
    // Seeded before the dialog is built, which shows this printer as its single row. The port is
    // kept in a variable because the connection error must quote it.
    ASSERT_TRUE(config->setPrinterList({{QStringLiteral("ALPHA"), QStringLiteral("ALPHA_AE"),
                                         QStringLiteral("127.0.0.1"), closedPort}}));
    FilmPrintConfig stored;
    // Two values the dialog cannot show, to see them replaced: 150 copies becomes 99 and the
    // unknown medium becomes BLUE FILM. HIGH is valid and must come through unchanged.
    stored.numberOfCopies = 150;
    stored.mediumType = QStringLiteral("NOT A MEDIUM");
    stored.printPriority = QStringLiteral("HIGH");
    ASSERT_TRUE(config->setDefaultPrintConfig(stored));

    FilmPrintConfigDialog dialog;
    // Listens from the start, so the later count of zero covers every edit as well as the failed
    // save.
    QSignalSpy changed(&dialog, &FilmPrintConfigDialog::printerListChanged);
    dialog.show();
    auto* table = dialog.findChild<QTableWidget*>(QStringLiteral("printerTable"));
    auto* add = dialog.findChild<QPushButton*>(QStringLiteral("addButton"));
    auto* edit = dialog.findChild<QPushButton*>(QStringLiteral("editButton"));
    auto* remove = dialog.findChild<QPushButton*>(QStringLiteral("deleteButton"));
    auto* test = dialog.findChild<QPushButton*>(QStringLiteral("testButton"));
    ASSERT_TRUE(table && add && edit && remove && test);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("打印机配置"));
    EXPECT_EQ(table->rowCount(), 1);
    // No row is selected yet; selecting one further down enables the button.
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_EQ(dialog.findChild<QSpinBox*>(QStringLiteral("copiesSpin"))->value(), 99);
    EXPECT_EQ(dialog.findChild<QComboBox*>(QStringLiteral("mediumTypeCombo"))->currentText(), QStringLiteral("BLUE FILM"));
    EXPECT_EQ(dialog.findChild<QComboBox*>(QStringLiteral("priorityCombo"))->currentText(), QStringLiteral("HIGH"));

    // Added with blanks and lower case: stored trimmed, upper case.
    fillEditor(QStringLiteral("  beta "), QStringLiteral("store1"), QStringLiteral(" 10.0.0.5 "), 11112, nullptr);
    add->click();
    // Stops the test here if nothing was added, since index 1 is read next.
    ASSERT_EQ(dialog.getPrinterList().size(), 2);
    EXPECT_EQ(dialog.getPrinterList()[1], (PrinterConfig{QStringLiteral("BETA"), QStringLiteral("STORE1"),
                                                         QStringLiteral("10.0.0.5"), 11112}));

    struct Refusal {
        QString name, ae, host;
        QString text;
    };
    // Each row spoils one field: a digit in the name, a host of blanks only, an AE title of 17
    // characters, one holding a backslash, and "beta", which equals the stored BETA once
    // upper-cased.
    const Refusal refusals[] = {
        {QStringLiteral("b2"), QStringLiteral("AE"), QStringLiteral("h"), QStringLiteral("名称仅限英文字母")},
        {QStringLiteral("gamma"), QStringLiteral("AE"), QStringLiteral("   "), QStringLiteral("请填写所有必填字段")},
        {QStringLiteral("gamma"), QStringLiteral("ABCDEFGHIJKLMNOPQ"), QStringLiteral("h"),
         QStringLiteral("AE Title 无效：最多16个可打印字符，不能含反斜杠")},
        {QStringLiteral("gamma"), QStringLiteral("A\\B"), QStringLiteral("h"),
         QStringLiteral("AE Title 无效：最多16个可打印字符，不能含反斜杠")},
        {QStringLiteral("beta"), QStringLiteral("AE"), QStringLiteral("h"), QStringLiteral("已存在同名打印机")},
    };
    for (const Refusal& r : refusals) {
        // Fresh for each case, so a warning left from the previous one cannot pass the checks.
        Box warning;
        fillEditor(r.name, r.ae, r.host, 104, &warning);
        add->click();
        EXPECT_EQ(warning.title, QStringLiteral("警告"));
        EXPECT_EQ(warning.text, r.text);
        EXPECT_EQ(dialog.getPrinterList().size(), 2);
    }

    // Editing ALPHA to BETA's name is refused as well.
    table->setCurrentCell(0, 0);
    EXPECT_TRUE(edit->isEnabled());
    Box duplicate;
    // Row 0 is ALPHA, and "Beta" becomes BETA, the name of row 1.
    fillEditor(QStringLiteral("Beta"), QStringLiteral("X"), QStringLiteral("h"), 104, &duplicate);
    edit->click();
    EXPECT_EQ(duplicate.text, QStringLiteral("已存在同名打印机"));
    EXPECT_EQ(names(dialog.getPrinterList()), QStringList({QStringLiteral("ALPHA"), QStringLiteral("BETA")}));

    // The connection test against a port nobody listens on.
    table->setCurrentCell(0, 0);
    const Box failed = answerBox(QMessageBox::Ok, [&] { test->click(); });
    EXPECT_EQ(failed.title, QStringLiteral("测试失败"));
    // Only the beginning is compared; the reason after the last colon is left open and printed if
    // the check fails.
    EXPECT_TRUE(failed.text.startsWith(
        QStringLiteral("无法连接到打印机 ALPHA (127.0.0.1:%1)\n\n错误: 连接测试失败: ").arg(closedPort)))
        << failed.text.toStdString();

    // Deleting asks first; No keeps the printer.
    table->setCurrentCell(1, 0);
    Box question = answerBox(QMessageBox::No, [&] { remove->click(); });
    EXPECT_EQ(question.title, QStringLiteral("确认删除"));
    EXPECT_EQ(question.text, QStringLiteral("确定要删除打印机 \"BETA\" 吗？"));
    EXPECT_EQ(dialog.getPrinterList().size(), 2);

    // Kept in $ZEROVA_FILM_SHOTS when set, to be looked at.
    const QString shots = qEnvironmentVariable("ZEROVA_FILM_SHOTS", zerova::test::testRoot());
    // Saving creates no folders, so the variable must name an existing one.
    EXPECT_TRUE(dialog.grab().save(shots + QStringLiteral("/film_print_config_dialog.png")));

    // A write the settings cannot make: reported, the dialog stays, nothing announced.
    const QString folder = QFileInfo(config->configFilePath()).absolutePath();
    // A plain file now takes the place of the settings folder, so no file can be created beneath
    // it. Unlike removed permissions, this also stops a test run as root.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    {
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    const Box writeFailed =
        answerBox(QMessageBox::Ok, [&] { dialog.findChild<QPushButton*>(QStringLiteral("okButton"))->click(); });
    EXPECT_EQ(writeFailed.title, QStringLiteral("警告"));
    EXPECT_TRUE(writeFailed.text.startsWith(QStringLiteral("保存打印机配置失败: "))) << writeFailed.text.toStdString();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(changed.count(), 0);

    // Once the settings can be written, "确定" stores both and announces every name.
    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().mkpath(folder));
    // No answer is armed here: the save must succeed without opening a box, or the click would
    // block.
    dialog.findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    EXPECT_FALSE(dialog.isVisible());
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.takeFirst().at(0).toStringList(), QStringList({QStringLiteral("ALPHA"), QStringLiteral("BETA")}));
    EXPECT_EQ(names(config->getPrinterList()), QStringList({QStringLiteral("ALPHA"), QStringLiteral("BETA")}));
    // Saving also writes back the replaced print values, though the test never touched those
    // controls.
    const FilmPrintConfig saved = config->getDefaultPrintConfig();
    EXPECT_EQ(saved.numberOfCopies, 99);
    EXPECT_EQ(saved.mediumType, QStringLiteral("BLUE FILM"));
    EXPECT_EQ(saved.printPriority, QStringLiteral("HIGH"));
}

} // namespace
