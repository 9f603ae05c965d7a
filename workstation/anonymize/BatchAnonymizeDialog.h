// BatchAnonymizeDialog: the choices of a folder anonymisation ("DICOM 文件夹批量脱敏"): input
// folder, output folder (empty = in place), recursion and level, a live count of the DICOM files
// found, the custom-rule editor for level 3, a preview that must be confirmed, and the remembered
// settings (QSettings "Quorvel"/"BatchAnonymize"). An output folder equal to, inside or
// containing the input folder is refused before anything runs.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class BatchAnonymizeDialog : public QDialog
{
    Q_OBJECT
public:
    explicit BatchAnonymizeDialog(QWidget* parent = nullptr);

    QString getInputDir() const;
    QString getOutputDir() const;
    bool isRecursive() const;
    int getAnonLevel() const;

    int foundDicomFiles() const { return dicomFileCount; }
    int foundSubDirs() const { return subDirCount; }

public Q_SLOTS:
    void onBrowseInputDir();
    void onBrowseOutputDir();
    void onClearOutputDir();
    void onInputDirChanged();
    void updateStartButtonState();
    bool showAnonymizationPreview();
    // The start checks and questions, then accept; the preview is shown unless it was just confirmed.
    void startRun(bool previewConfirmed);

private:
    friend class BatchAnonymizeDialogTest;

    void setupUI();
    void scanInputDir();
    void onStartClicked();
    void setScanStatus(const QString& text, const QString& colour);

    QLineEdit* inputDirEdit = nullptr;
    QPushButton* browseInputButton = nullptr;
    QLineEdit* outputDirEdit = nullptr;
    QPushButton* browseOutputButton = nullptr;
    QPushButton* clearOutputButton = nullptr;
    QCheckBox* recursiveCheckBox = nullptr;
    QComboBox* levelComboBox = nullptr;
    QLabel* infoLabel = nullptr;
    QPushButton* previewButton = nullptr;
    QPushButton* editRulesButton = nullptr;
    QLabel* scanStatusLabel = nullptr;
    QPushButton* startButton = nullptr;
    QPushButton* cancelButton = nullptr;
    int dicomFileCount = 0;
    int subDirCount = 0;
};
