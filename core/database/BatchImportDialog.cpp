/*
 * Shows the given studies in a table with a check box per row and collects the IDs of the checked
 * ones. The constructor builds the widgets first and then fills the rows, since filling needs the
 * table and its columns. Each box carries its study ID as a property, which the import button
 * reads back row by row. The dialog is accepted with a non-empty choice; otherwise a message is
 * shown and it stays open.
 */
#include "BatchImportDialog.h"

#include "foundation/GlobalStyles.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The order is the order of the header labels, counted from 0 (check box) to 6 (study ID). A
// column added here also changes the column count, the labels and the array of texts in
// populateStudyTable.
enum Column { SelectColumn, PatientIdColumn, PatientNameColumn, DescriptionColumn, DateColumn, TimeColumn, StudyIdColumn };

// The cell holds a container that centres the box, so the box is looked up as its child. Gives
// null for a row without a cell widget, which the callers check.
QCheckBox* checkBoxOf(QTableWidget* table, int row)
{
    QWidget* cell = table->cellWidget(row, SelectColumn);
    return cell ? cell->findChild<QCheckBox*>() : nullptr;
}

} // namespace

BatchImportDialog::BatchImportDialog(const QList<Study>& studies, QWidget* parent)
    : QDialog(parent)
    , studies(studies)
{
    setupUI();
    populateStudyTable();
    setWindowTitle(tr("批量导入检查"));
    resize(GlobalStyles::getScaledSize(800, 600), GlobalStyles::getScaledSize(450, 400));
    setModal(true);
}

BatchImportDialog::~BatchImportDialog() = default;

QList<QString> BatchImportDialog::getSelectedStudyIds() const
{
    return selectedStudyIds;
}

void BatchImportDialog::setupUI()
{
    setStyleSheet(GlobalStyles::dialogStyle());
    mainLayout = new QVBoxLayout(this);

    studyTable = new QTableWidget(this);
    studyTable->setColumnCount(7);
    studyTable->setHorizontalHeaderLabels({tr("选择"), tr("患者ID"), tr("患者姓名"), tr("检查描述"), tr("检查日期"),
                                           tr("检查时间"), tr("检查ID")});
    studyTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    studyTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    studyTable->verticalHeader()->setVisible(false);
    studyTable->verticalHeader()->setDefaultSectionSize(GlobalStyles::getScaledSize(36, 32));
    studyTable->setStyleSheet(GlobalStyles::tableStyle());
    QHeaderView* header = studyTable->horizontalHeader();
    header->setSectionResizeMode(SelectColumn, QHeaderView::Fixed);
    studyTable->setColumnWidth(SelectColumn, GlobalStyles::getScaledSize(50, 40));
    for (int column : {PatientIdColumn, PatientNameColumn, DescriptionColumn, StudyIdColumn})
        header->setSectionResizeMode(column, QHeaderView::Stretch);
    header->setSectionResizeMode(DateColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(TimeColumn, QHeaderView::ResizeToContents);
    mainLayout->addWidget(studyTable);

    buttonLayout = new QHBoxLayout();
    selectAllButton = new QPushButton(tr("全选"), this);
    unselectAllButton = new QPushButton(tr("取消全选"), this);
    importButton = new QPushButton(tr("导入"), this);
    cancelButton = new QPushButton(tr("取消"), this);
    selectAllButton->setStyleSheet(GlobalStyles::darkButtonStyle());
    unselectAllButton->setStyleSheet(GlobalStyles::darkButtonStyle());
    importButton->setStyleSheet(GlobalStyles::blueButtonStyle());
    // The default button: Enter in the dialog presses it.
    importButton->setDefault(true);
    cancelButton->setStyleSheet(GlobalStyles::darkButtonStyle());
    buttonLayout->addWidget(selectAllButton);
    buttonLayout->addWidget(unselectAllButton);
    buttonLayout->addStretch();
    buttonLayout->addWidget(importButton);
    buttonLayout->addWidget(cancelButton);
    mainLayout->addLayout(buttonLayout);

    connect(selectAllButton, &QPushButton::clicked, this, &BatchImportDialog::onSelectAllClicked);
    connect(unselectAllButton, &QPushButton::clicked, this, &BatchImportDialog::onUnselectAllClicked);
    connect(importButton, &QPushButton::clicked, this, &BatchImportDialog::onImportClicked);
    connect(cancelButton, &QPushButton::clicked, this, &BatchImportDialog::reject);
}

void BatchImportDialog::populateStudyTable()
{
    studyTable->setRowCount(0);
    for (const Study& study : studies) {
        const int row = studyTable->rowCount();
        studyTable->insertRow(row);

        auto* cell = new QWidget(studyTable);
        cell->setStyleSheet(QStringLiteral("background-color: #F5F6FA;"));
        auto* cellLayout = new QHBoxLayout(cell);
        cellLayout->setContentsMargins(0, 0, 0, 0);
        cellLayout->setAlignment(Qt::AlignCenter);
        auto* box = new QCheckBox(cell);
        // Ties the box to its study, so that the import reads the ID from the box and does not
        // depend on the row number or the text of a cell.
        box->setProperty("studyId", study.studyId);
        box->setStyleSheet(QStringLiteral(
            "QCheckBox::indicator { width: 16px; height: 16px; background-color: white; border: 1px solid #8899AA; "
            "border-radius: 3px; }"
            "QCheckBox::indicator:checked { background-color: #4A90D9; border: 1px solid #4A90D9; }"));
        cellLayout->addWidget(box);
        studyTable->setCellWidget(row, SelectColumn, cell);

        const QString texts[] = {study.patientId, study.patientName, study.studyDescription,
                                 study.studyDate, study.studyTime, study.studyId};
        // The six texts follow the columns after the check box: i = 0 goes to column 1 (patient
        // ID), i = 5 to column 6 (study ID).
        for (int i = 0; i < 6; ++i) {
            auto* item = new QTableWidgetItem(texts[i]);
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            studyTable->setItem(row, PatientIdColumn + i, item);
        }
    }
}

void BatchImportDialog::setAllChecked(bool checked)
{
    for (int row = 0; row < studyTable->rowCount(); ++row) {
        if (QCheckBox* box = checkBoxOf(studyTable, row))
            box->setChecked(checked);
    }
}

void BatchImportDialog::onSelectAllClicked()
{
    setAllChecked(true);
}

void BatchImportDialog::onUnselectAllClicked()
{
    setAllChecked(false);
}

void BatchImportDialog::onImportClicked()
{
    // Import may be pressed again after the message below, so the choice is collected from
    // scratch.
    selectedStudyIds.clear();
    for (int row = 0; row < studyTable->rowCount(); ++row) {
        QCheckBox* box = checkBoxOf(studyTable, row);
        if (box && box->isChecked())
            selectedStudyIds.append(box->property("studyId").toString());
    }
    // Accepting needs at least one ID; with none the dialog stays open and the list empty, so
    // cancelling afterwards leaves no choice behind.
    if (!selectedStudyIds.isEmpty()) {
        accept();
        return;
    }
    QMessageBox::information(this, tr("提示"), tr("请至少选择一个检查进行导入"));
}
