// Reaches the folder anonymisation dialog's widgets for the tests (the dialog's friend).
#pragma once

#include "anonymize/BatchAnonymizeDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

class BatchAnonymizeDialogTest
{
public:
    explicit BatchAnonymizeDialogTest(BatchAnonymizeDialog& dialog) : d(dialog) {}
    QLineEdit* input() const { return d.inputDirEdit; }
    QLineEdit* output() const { return d.outputDirEdit; }
    QCheckBox* recursive() const { return d.recursiveCheckBox; }
    QComboBox* level() const { return d.levelComboBox; }
    QPushButton* start() const { return d.startButton; }
    QPushButton* preview() const { return d.previewButton; }
    QPushButton* editRules() const { return d.editRulesButton; }
    QLabel* status() const { return d.scanStatusLabel; }
    // Fills the dialog as a user choosing the folders (the output through its chooser).
    void fill(const QString& inputDir, const QString& outputDir, int levelIndex)
    {
        d.inputDirEdit->setText(inputDir);
        d.outputDirEdit->setText(outputDir);
        d.levelComboBox->setCurrentIndex(levelIndex);
        d.updateStartButtonState();
    }

private:
    BatchAnonymizeDialog& d;
};
