// The batch import dialog: which ids it returns and when it refuses.
#include "DataManagementPageTestHelpers.h"

#include "database/BatchImportDialog.h"
#include "database/Study.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QTableWidget>

using namespace zerova::test;

namespace {

// Name and description are built from the patient id, so a value in the wrong row stands out. The
// study id is separate, which lets two patients share one.
Study study(const QString& id, const QString& patient)
{
    Study s;
    s.studyId = id;
    s.patientId = patient;
    s.patientName = QStringLiteral("Name ") + patient;
    s.studyDescription = QStringLiteral("Desc ") + patient;
    s.studyDate = QStringLiteral("20240102");
    s.studyTime = QStringLiteral("101500");
    return s;
}

// Returns the check boxes by table row, so an index here is the row number. Column 0 holds a
// container widget, and the box is searched for inside it.
QList<QCheckBox*> boxes(BatchImportDialog& dialog)
{
    QList<QCheckBox*> result;
    auto* table = dialog.findChild<QTableWidget*>();
    for (int row = 0; row < table->rowCount(); ++row)
        result.append(table->cellWidget(row, 0)->findChild<QCheckBox*>());
    return result;
}

} // namespace

TEST(BatchImportDialog, ShowsTheStudiesAsStoredWithUncheckedBoxes)
{
    BatchImportDialog dialog({study("1.2.3", "P1"), study("1.2.4", "P2")}, nullptr);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("批量导入检查"));
    auto* table = dialog.findChild<QTableWidget*>();
    ASSERT_EQ(table->rowCount(), 2);
    ASSERT_EQ(table->columnCount(), 7);
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), QStringLiteral("选择"));
    EXPECT_EQ(table->horizontalHeaderItem(6)->text(), QStringLiteral("检查ID"));
    // Looks at the second row, so that a table repeating the first study would fail.
    EXPECT_EQ(table->item(1, 1)->text(), QStringLiteral("P2"));
    EXPECT_EQ(table->item(1, 4)->text(), QStringLiteral("20240102"));
    EXPECT_EQ(table->item(1, 6)->text(), QStringLiteral("1.2.4"));
    EXPECT_FALSE(table->item(0, 6)->flags() & Qt::ItemIsEditable);
    for (QCheckBox* box : boxes(dialog))
        EXPECT_FALSE(box->isChecked());
}

TEST(BatchImportDialog, ReturnsCheckedIdsInTableOrderIncludingDuplicates)
{
    // Rows 0 and 2 share the id 1.1 but belong to different patients; row 3 stays unchecked and
    // must not appear in the result.
    BatchImportDialog dialog({study("1.1", "A"), study("1.2", "B"), study("1.1", "C"), study("1.3", "D")}, nullptr);
    const QList<QCheckBox*> all = boxes(dialog);
    // Checked in reverse order; the ids still come back in table order.
    all[2]->setChecked(true);
    all[1]->setChecked(true);
    all[0]->setChecked(true);
    childWithText<QPushButton>(&dialog, QStringLiteral("导入"))->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Three checked rows give three ids: the repeated 1.1 is neither merged nor moved.
    EXPECT_EQ(dialog.getSelectedStudyIds(), (QList<QString>{"1.1", "1.2", "1.1"}));
}

TEST(BatchImportDialog, SelectAllThenUnselectAllRefusesAndStartsFromAnEmptyListEachTime)
{
    BatchImportDialog dialog({study("1.1", "A"), study("1.2", "B")}, nullptr);
    childWithText<QPushButton>(&dialog, QStringLiteral("全选"))->click();
    for (QCheckBox* box : boxes(dialog))
        EXPECT_TRUE(box->isChecked());
    childWithText<QPushButton>(&dialog, QStringLiteral("取消全选"))->click();

    // Must exist before the click, because the message box opens and is answered while the click
    // is being handled.
    ModalAnswerer answerer([](QWidget* modal) { answerMessageBox(modal); });
    childWithText<QPushButton>(&dialog, QStringLiteral("导入"))->click();
    ASSERT_EQ(answerer.boxes.size(), 1);
    EXPECT_EQ(answerer.boxes[0], QStringLiteral("提示|请至少选择一个检查进行导入"));
    // The refusal must leave the dialog unaccepted, so that the user can still choose something,
    // as the next step does.
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(dialog.getSelectedStudyIds().isEmpty());

    boxes(dialog)[1]->setChecked(true);
    childWithText<QPushButton>(&dialog, QStringLiteral("导入"))->click();
    // Just the newly checked row comes back, so neither the earlier select-all nor the refused
    // attempt left ids behind.
    EXPECT_EQ(dialog.getSelectedStudyIds(), (QList<QString>{"1.2"}));
}

TEST(BatchImportDialog, AnEmptyListAlwaysRefuses)
{
    BatchImportDialog dialog({}, nullptr);
    ModalAnswerer answerer([](QWidget* modal) { answerMessageBox(modal); });
    // With no rows there is nothing to check, so the import is refused as before. The single
    // recorded box also shows that selecting all raises no message of its own.
    childWithText<QPushButton>(&dialog, QStringLiteral("全选"))->click();
    childWithText<QPushButton>(&dialog, QStringLiteral("导入"))->click();
    EXPECT_EQ(answerer.boxes.size(), 1);
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}
