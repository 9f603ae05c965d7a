// The rule editor and the folder anonymisation dialog, driven like a user with their message and
// input boxes answered: invalid tags refused, tags added and completed, the stored-rules flow,
// the live DICOM count, the start button's modes, an output inside the input refused, and the
// preview (screenshots of both dialogs).
#include "AnonymizeTestSupport.h"
#include "BatchAnonymizeDialogTest.h"
#include "DataManagementPageTestHelpers.h"

#include "anonymize/AnonymizationPreviewDialog.h"
#include "anonymize/BatchAnonymizeDialog.h"
#include "anonymize/CustomAnonRuleDialog.h"
#include "anonymize/DcmAnonymizer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QInputDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <dcmtk/dcmdata/dcdeftag.h>

#include <gtest/gtest.h>

using namespace zerova::test;

namespace {

QString screenshotFolder()
{
    const QString folder = QStringLiteral(ZEROVA_OUTPUT_DIR "/../test-screenshots");
    QDir().mkpath(folder);
    return folder;
}

QTableWidget* ruleTable(QWidget* dialog)
{
    return dialog->findChild<QTableWidget*>();
}

int rowOf(QTableWidget* table, const QString& tag)
{
    for (int r = 0; r < table->rowCount(); ++r) {
        if (table->item(r, 0) && table->item(r, 0)->text() == tag)
            return r;
    }
    return -1;
}

} // namespace

TEST(CustomAnonRuleEditor, RefusesInvalidTagsAndCompletesAddedOnes)
{
    AnonRuleMap rules = DcmAnonymizer::getBasicRules();
    rules.insert(QStringLiteral("(00G0,0010)"), QStringLiteral("X"));
    CustomAnonRuleDialog dialog(rules);
    dialog.show();
    QTableWidget* table = ruleTable(&dialog);
    ASSERT_EQ(table->rowCount(), 18);
    EXPECT_EQ(table->item(rowOf(table, QStringLiteral("(00G0,0010)")), 1)->text(), QStringLiteral("(自定义)"));
    EXPECT_EQ(table->item(rowOf(table, QStringLiteral("(0010,0020)")), 2)->text(), QStringLiteral("(清空)"));

    {
        ModalAnswerer answerer(answerMessageBox);
        childWithText<QPushButton>(&dialog, QStringLiteral("保存"))->click();
        ASSERT_EQ(answerer.boxes.size(), 1);
        EXPECT_EQ(answerer.boxes[0],
                  QStringLiteral("格式错误|Tag格式无效: (00G0,0010)\n正确格式: (XXXX,XXXX)，如 (0010,0010)"));
    }
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);

    // Adding: a tag without parentheses is completed and found; a lower-case one is stored
    // upper-cased with its answer; a malformed one is refused.
    QStringList answers = {QStringLiteral("0010,0010"), QStringLiteral("(0009,10ab)"), QStringLiteral("张三"),
                           QStringLiteral("(12345,0010)")};
    ModalAnswerer answerer([&](QWidget* modal) {
        if (auto* input = qobject_cast<QInputDialog*>(modal)) {
            input->setTextValue(answers.takeFirst());
            input->accept();
        } else {
            answerMessageBox(modal);
        }
    });
    QPushButton* add = childWithText<QPushButton>(&dialog, QStringLiteral("+ 添加字段"));
    for (int i = 0; i < 3; ++i) {
        QTimer::singleShot(0, add, &QPushButton::click);
        QTest::qWait(400);
    }
    EXPECT_TRUE(answers.isEmpty());
    EXPECT_EQ(answerer.boxes, (QStringList{QStringLiteral("已存在|Tag (0010,0010) 已在规则列表中"),
                                           QStringLiteral("格式错误|Tag格式无效，正确格式: (XXXX,XXXX)，如 (0010,0010)")}));
    const int added = rowOf(table, QStringLiteral("(0009,10AB)"));
    ASSERT_GE(added, 0);
    EXPECT_EQ(table->item(added, 1)->text(), QStringLiteral("(自定义)"));
    EXPECT_EQ(table->item(added, 2)->text(), QStringLiteral("张三"));
    dialog.grab().save(screenshotFolder() + QStringLiteral("/anonymize_rule_editor.png"));

    // Typed display texts become their actions; the bad row is deleted, then saving accepts.
    table->item(rowOf(table, QStringLiteral("(0010,0030)")), 2)->setText(QStringLiteral("(保留年份)"));
    table->item(rowOf(table, QStringLiteral("(0010,0010)")), 2)->setText(QStringLiteral("  (清空) "));
    table->removeRow(rowOf(table, QStringLiteral("(00G0,0010)")));
    const AnonRuleMap edited = dialog.getRules();
    EXPECT_EQ(edited.value(QStringLiteral("(0010,0030)")), QStringLiteral("OBSCURE_YEAR"));
    EXPECT_EQ(edited.value(QStringLiteral("(0010,0010)")), QString());
    EXPECT_EQ(edited.value(QStringLiteral("(0009,10AB)")), QStringLiteral("张三"));
    childWithText<QPushButton>(&dialog, QStringLiteral("保存"))->click();
    EXPECT_EQ(dialog.result(), int(QDialog::Accepted));

    // The base level refills the table with its defaults.
    dialog.findChild<QComboBox*>()->setCurrentIndex(1);
    EXPECT_EQ(table->rowCount(), 35);
}

// "编辑规则": without a stored file the editor opens with the basic rules; "保存" writes them with
// base level 0, also when the editor showed the enhanced defaults.
TEST(CustomAnonRuleEditor, StoredRulesFlow)
{
    const QString path = DcmAnonymizer::getCustomRulesPath();
    QFile::remove(path);
    int rowsShown = 0;
    ModalAnswerer answerer([&](QWidget* modal) {
        if (auto* editor = qobject_cast<CustomAnonRuleDialog*>(modal)) {
            rowsShown = ruleTable(editor)->rowCount();
            editor->findChild<QComboBox*>()->setCurrentIndex(1);
            childWithText<QPushButton>(editor, QStringLiteral("保存"))->click();
        }
    });
    EXPECT_TRUE(CustomAnonRuleDialog::editStoredRules(nullptr));
    EXPECT_EQ(rowsShown, 17);
    const QJsonObject saved = QJsonDocument::fromJson(bytesOf(path)).object();
    EXPECT_EQ(saved.value(QStringLiteral("base_level")).toInt(-1), 0);
    EXPECT_EQ(saved.value(QStringLiteral("rules")).toObject().size(), 35);
    QFile::remove(path);
}

TEST(BatchAnonymizeDialogTests, ScanModesOverlapAndPreview)
{
    const QString input = freshFolder(QStringLiteral("dialog_input"));
    QDir().mkpath(input + QStringLiteral("/s1"));
    QDir().mkpath(input + QStringLiteral("/s2/deep"));
    ASSERT_TRUE(writeCtFile(input + QStringLiteral("/s1/a.dcm"), QStringLiteral("1.2.7.1"),
                            {{DCM_InstitutionName, "City Hospital"}, {DCM_StudyDate, "20210304"}}));
    ASSERT_TRUE(writeCtFile(input + QStringLiteral("/s1/b"), QStringLiteral("1.2.7.2")));
    ASSERT_TRUE(writeCtFile(input + QStringLiteral("/s2/deep/c.dcm"), QStringLiteral("1.2.7.3")));
    QFile text(input + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("notes");
    text.close();

    BatchAnonymizeDialog dialog;
    BatchAnonymizeDialogTest t(dialog);
    dialog.show();
    EXPECT_FALSE(t.start()->isEnabled());
    EXPECT_FALSE(t.preview()->isEnabled());
    EXPECT_TRUE(t.editRules()->isHidden());

    t.recursive()->setChecked(false);
    t.input()->setText(input);
    ASSERT_TRUE(t.waitForScan());
    EXPECT_EQ(t.status()->text(), QStringLiteral("未发现 DICOM 文件（请检查目录路径）"));
    EXPECT_FALSE(t.start()->isEnabled());
    t.recursive()->setChecked(true);
    t.input()->clear();
    EXPECT_EQ(t.status()->text(), QStringLiteral("请选择有效的输入目录"));
    t.input()->setText(input);
    ASSERT_TRUE(t.waitForScan());
    EXPECT_EQ(t.status()->text(), QStringLiteral("发现 3 个 DICOM 文件，2 个子目录"));
    EXPECT_TRUE(t.start()->isEnabled());
    EXPECT_EQ(t.start()->text(), QStringLiteral("就地脱敏"));
    t.output()->setText(input + QStringLiteral("/s1/out"));
    dialog.updateStartButtonState();
    EXPECT_EQ(t.start()->text(), QStringLiteral("开始脱敏"));
    t.level()->setCurrentIndex(3);
    EXPECT_FALSE(t.editRules()->isHidden());
    t.level()->setCurrentIndex(1);
    EXPECT_TRUE(t.editRules()->isHidden());
    QTest::qWait(100);
    dialog.grab().save(screenshotFolder() + QStringLiteral("/anonymize_batch_dialog.png"));

    // An output inside the input is refused before anything else.
    {
        ModalAnswerer answerer(answerMessageBox);
        t.start()->click();
        ASSERT_EQ(answerer.boxes.size(), 1);
        EXPECT_TRUE(answerer.boxes[0].startsWith(QStringLiteral("输出目录无效|")));
    }
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_FALSE(QFileInfo::exists(input + QStringLiteral("/s1/out")));

    // The preview of level 1 from the first file with rows, in copy mode; cancelled: stays open.
    t.output()->setText(freshFolder(QStringLiteral("dialog_output")));
    QString title;
    QString mode;
    auto previewRows = [&](const QString& screenshot) {
        QStringList rows;
        ModalAnswerer answerer([&](QWidget* modal) {
            auto* preview = qobject_cast<AnonymizationPreviewDialog*>(modal);
            if (!preview) {
                answerMessageBox(modal);
                return;
            }
            title = preview->windowTitle();
            for (int r = 0; r < preview->table()->rowCount(); ++r)
                rows << preview->table()->item(r, 0)->text() + QLatin1Char('|') + preview->table()->item(r, 2)->text();
            mode = preview->findChild<QLabel*>(QStringLiteral("modeLabel"))->text();
            if (!screenshot.isEmpty())
                preview->grab().save(screenshotFolder() + screenshot);
            childWithText<QPushButton>(preview, QStringLiteral("取消"))->click();
        });
        EXPECT_FALSE(dialog.showAnonymizationPreview());
        return rows;
    };
    QStringList rows = previewRows(QStringLiteral("/anonymize_preview.png"));
    EXPECT_EQ(title, QStringLiteral("脱敏预览确认 - 增强脱敏"));
    EXPECT_TRUE(rows.contains(QStringLiteral("机构名称|ANONYMOUS_HOSPITAL")));
    EXPECT_TRUE(rows.contains(QStringLiteral("患者姓名|ANONYMOUS")));
    EXPECT_EQ(mode, QStringLiteral("模式: 输出到不同目录（原文件不受影响）"));
    EXPECT_TRUE(dialog.isVisible());

    // Level 3 previews with the stored custom rules, as the run applies them.
    ASSERT_TRUE(DcmAnonymizer::saveCustomRules({{QStringLiteral("(0018,1030)"), QStringLiteral("PROTOCOL")}},
                                               DcmAnonymizer::getCustomRulesPath()));
    t.level()->setCurrentIndex(3);
    rows = previewRows(QString());
    EXPECT_TRUE(rows.contains(QStringLiteral("(0018,1030)|PROTOCOL")));
    EXPECT_TRUE(rows.contains(QStringLiteral("患者姓名|ANONYMOUS")));
    QFile::remove(DcmAnonymizer::getCustomRulesPath());
}

// Typing never waits for a scan: the window answers at once and its timers keep ticking while
// the folder is walked on a worker; a further keystroke stops the running walk, and so does
// closing the dialog. The count of the last scan is the one shown.
TEST(BatchAnonymizeDialogTests, ScansRunOffTheGuiThreadAndAChangeStopsThem)
{
    const QString input = freshFolder(QStringLiteral("big_tree"));
    for (int d = 0; d < 40; ++d) {
        const QString sub = input + QStringLiteral("/d%1").arg(d);
        ASSERT_TRUE(QDir().mkpath(sub));
        for (int f = 0; f < 500; ++f) {
            QFile file(sub + QStringLiteral("/note%1.txt").arg(f));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("not a DICOM file, only notes");
        }
    }
    ASSERT_TRUE(writeCtFile(input + QStringLiteral("/d7/x.dcm"), QStringLiteral("1.2.7.21")));
    ASSERT_TRUE(writeCtFile(input + QStringLiteral("/d7/y"), QStringLiteral("1.2.7.22")));

    BatchAnonymizeDialog dialog;
    BatchAnonymizeDialogTest t(dialog);
    dialog.show();
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(5);

    t.input()->setText(input);
    // Back at once: nothing was walked on this thread.
    EXPECT_TRUE(dialog.isScanPending());
    EXPECT_EQ(t.status()->text(), QStringLiteral("正在扫描DICOM文件..."));
    EXPECT_FALSE(t.start()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.scanRunning(); }, 10000));
    const int ticksAtStart = ticks;
    // A keystroke (the same folder, written with a trailing slash) stops the running walk.
    QTest::keyClick(t.input(), Qt::Key_Slash);
    EXPECT_TRUE(QTest::qWaitFor([&] { return t.stoppedScans() == 1; }, 30000));
    ASSERT_TRUE(t.waitForScan());
    EXPECT_EQ(t.status()->text(), QStringLiteral("发现 2 个 DICOM 文件，1 个子目录"));
    EXPECT_TRUE(t.start()->isEnabled());
    EXPECT_GT(ticks, ticksAtStart) << "the GUI thread's timer stood still during the scan";

    // Closing the dialog stops the walk too; its result never arrives.
    t.input()->setText(input);
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.scanRunning(); }, 10000));
    dialog.reject();
    EXPECT_TRUE(QTest::qWaitFor([&] { return t.stoppedScans() == 2; }, 30000));
    EXPECT_EQ(dialog.foundDicomFiles(), 0);
}
