// Reaches the export dialogs' widgets for the checks.
#pragma once

#include "export/BatchExportDialog.h"
#include "export/ExportDataDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>

// Wraps exactly one dialog, chosen by the constructor, and leaves the other pointer null.
// Accessors for the other kind of dialog would dereference null, so only exportButton() and
// setBaseDir() may be used with both.
class ExportDialogTest
{
public:
    // Keeps a pointer without owning the dialog, so the dialog must outlive this object.
    explicit ExportDialogTest(ExportDataDialog& dialog) : single(&dialog) {}
    explicit ExportDialogTest(BatchExportDialog& dialog) : batch(&dialog) {}

    // Single-series dialog.
    QTableWidget* table() const { return single->labelMapTable; }
    QCheckBox* merge() const { return single->mergeCheck; }
    QCheckBox* images() const { return single->imagesCheck; }
    QCheckBox* masks() const { return single->masksCheck; }
    QCheckBox* anon() const { return single->anonCheck; }
    QLabel* anonHint() const { return single->anonHint; }
    QWidget* anonRow() const { return single->anonRow; }
    QComboBox* level() const { return single->levelCombo; }
    QPushButton* editRules() const { return single->editRulesButton; }
    QRadioButton* original() const { return single->originalRadio; }
    QRadioButton* conversion() const { return single->conversionRadio; }
    QGroupBox* modeGroup() const { return single->modeGroup; }
    QRadioButton* originalIds() const { return single->originalIdRadio; }
    QLabel* overlap() const { return single->overlapLabel; }
    QPushButton* exportButton() const { return single ? single->exportButton : batch->exportButton; }
    // Assigning the field runs no handler of the dialog, so the displayed path and then the state
    // of the export button are refreshed by hand.
    void setBaseDir(const QString& dir)
    {
        if (single) {
            single->baseDir = dir;
            single->updateTargetPath();
            single->updateExportButtonState();
        } else {
            batch->baseDir = dir;
            batch->updatePathDisplay();
            batch->updateExportButtonState();
        }
    }
    // "name:priority:id" of every row, top first.
    QString rows() const
    {
        // Reads columns 3, 1 and 4, so a row with name "liver", priority 1 and id 5 gives
        // "liver:1:5". Rows are joined by spaces, and an empty table gives an empty string. item()
        // returns null for a cell that was never filled, so these three columns must be set in
        // every row.
        QStringList rows;
        for (int r = 0; r < single->labelMapTable->rowCount(); ++r)
            rows << single->labelMapTable->item(r, 3)->text() + QLatin1Char(':') + single->labelMapTable->item(r, 1)->text() +
                        QLatin1Char(':') + single->labelMapTable->item(r, 4)->text();
        return rows.join(QLatin1Char(' '));
    }

    // Batch dialog.
    QListWidget* list() const { return batch->seriesList; }
    QLineEdit* search() const { return batch->searchEdit; }
    QWidget* anonPanel() const { return batch->anonPanel; }
    QCheckBox* batchAnon() const { return batch->anonCheck; }
    QLineEdit* batchPath() const { return batch->pathEdit; }
    // The shown rows' texts.
    QStringList shownRows() const
    {
        QStringList rows;
        // count() includes hidden items, so each one is tested for being hidden. The texts keep
        // the list's order and lose the spaces around them.
        for (int i = 0; i < batch->seriesList->count(); ++i) {
            if (!batch->seriesList->item(i)->isHidden())
                rows << batch->seriesList->item(i)->text().trimmed();
        }
        return rows;
    }

private:
    // Both pointers start as null and each constructor sets just one, which is what lets the
    // shared methods tell the dialogs apart by testing this one.
    ExportDataDialog* single = nullptr;
    BatchExportDialog* batch = nullptr;
};
