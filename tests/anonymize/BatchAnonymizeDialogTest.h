// Reaches the folder anonymisation dialog's widgets for the tests (the dialog's friend).
#pragma once

#include "anonymize/BatchAnonymizeDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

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
    // Waits until the scan of the current input has shown its result.
    bool waitForScan() const
    {
        return QTest::qWaitFor([this] { return !d.isScanPending(); }, 60000);
    }
    bool scanRunning() const { return d.scanWatcher && !d.scanWatcher->isFinished(); }
    int stoppedScans() const { return d.stoppedScans; }
    // Fills the dialog as a user choosing the folders (the output through its chooser), and
    // waits for the input's scan.
    void fill(const QString& inputDir, const QString& outputDir, int levelIndex)
    {
        d.inputDirEdit->setText(inputDir);
        waitForScan();
        d.outputDirEdit->setText(outputDir);
        d.levelComboBox->setCurrentIndex(levelIndex);
        d.updateStartButtonState();
    }

private:
    BatchAnonymizeDialog& d;
};
