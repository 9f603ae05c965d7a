// BatchAnonymizeDialog: the choices of a folder anonymisation ("DICOM 文件夹批量脱敏"): input
// folder, output folder (empty = in place), recursion and level, a live count of the DICOM files
// found, the custom-rule editor for level 3, a preview that must be confirmed, and the remembered
// settings (QSettings "Quorvel"/"BatchAnonymize"). An output folder equal to, inside or
// containing the input folder is refused before anything runs.
//
// The count never holds up the window: a change of the input folder (or of the recursion box)
// starts a scan on a worker thread after a short pause in typing; the next change, or closing
// the dialog, stops a running scan, and only the newest scan's result is shown. Until it is in,
// the count is 0 and start and preview are disabled.
#pragma once

#include <QDialog>
#include <QFutureWatcher>
#include <QStringList>

#include <atomic>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

class BatchAnonymizeDialog : public QDialog
{
    Q_OBJECT
public:
    explicit BatchAnonymizeDialog(QWidget* parent = nullptr);
    ~BatchAnonymizeDialog() override;

    QString getInputDir() const;
    QString getOutputDir() const;
    bool isRecursive() const;
    int getAnonLevel() const;

    int foundDicomFiles() const { return dicomFileCount; }
    int foundSubDirs() const { return subDirCount; }
    // True from a change of the input until its scan's result is shown.
    bool isScanPending() const { return scanPending; }

    void done(int result) override;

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
    // Stops the running scan (its result, when it comes, is dropped).
    void cancelScan();
    // Stops the running scan and clears the count; true (status "scanning") when the input
    // names a folder to scan, false (status asking for a folder) otherwise.
    bool resetScan();
    void showScanResult();

    // What one scan found.
    struct ScanResult {
        QStringList files;
        int subDirs = 0;
        bool stopped = false;
    };
    static ScanResult scanFolder(const QString& input, bool recursive, const std::atomic<bool>& stop);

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
    // The files of the last finished scan (the preview reads them instead of walking again).
    QStringList scannedFiles;
    bool scanPending = false;
    QTimer* scanDelay = nullptr;
    QFutureWatcher<ScanResult>* scanWatcher = nullptr;
    std::shared_ptr<std::atomic<bool>> scanStop;
    quint64 scanNumber = 0;
    int stoppedScans = 0; // scans ended early by a change or by closing
};
