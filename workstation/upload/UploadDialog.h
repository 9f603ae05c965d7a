// UploadDialog: the modal dialog "贡献数据" in which the user contributes one annotated series to
// the data-collection service.
//
// It shows a summary of the series and where it goes, gathers what to send (the series' image
// files, its mask files with MetaImage masks converted to gzip NIfTI, and the mask metadata),
// optionally anonymises copies of the DICOM files after a preview the user confirms, then runs
// the transfer through DataUploader and shows its progress and result. The address and key come
// from the per-user settings (UploadSettings) and are never shown; the destination host is.
//
// Anonymised copies and converted masks live in private temporary folders (QTemporaryDir) that
// are removed after every end of an upload and with the dialog, on the removal thread of
// TempFileDisposal (the GUI thread never deletes a whole series). When any DICOM copy cannot be
// anonymised nothing is sent. Copying and anonymising run on a worker thread while the dialog
// shows their progress; the transfer is asynchronous. GUI thread; opened modally, one at a time.
#pragma once

#include "UploadTask.h"

#include <QDialog>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTemporaryDir;
class QTextEdit;
class QuorvelDataManager;

class UploadDialog : public QDialog
{
    Q_OBJECT
public:
    enum class State { Idle, Uploading, Completed, Failed };

    explicit UploadDialog(QWidget* parent = nullptr);
    // A running upload is cancelled; temporary files are removed.
    ~UploadDialog() override;

    // Must be called before exec().
    void setSeries(const QString& seriesId, QuorvelDataManager* manager);

    // The dialog of every contribute action: built over `parent`, given the series, run modally.
    static void contribute(QWidget* parent, const QString& seriesId);

    // "%1 B", "%1 KB", "%1 MB", "%1 GB" (the last three with two decimals).
    static QString formatSize(qint64 bytes);

    const UploadTask& currentTask() const { return task; }
    State state() const { return dialogState; }
    bool isAnonymizeEnabled() const;

public Q_SLOTS:
    void onTestConnection();
    void onBrowseServerUrl();
    void onStartUpload();
    void onCancelUpload();
    void onUploadStarted(QString dataId);
    void onUploadProgress(int currentFile, int totalFiles, qlonglong bytesSent, qlonglong bytesTotal);
    void onFileUploaded(QString fileName, int current, int total);
    void onUploadCompleted(QString dataId, QJsonObject result);
    void onUploadFailed(QString error);
    void onUploadCancelled();

    void reject() override;

private:
    friend class UploadDialogTest;

    void setupUi();
    void setupConnections();
    void fillDefaultConnection();
    void collectFiles();
    void updateAnonControls();
    void updateSummary();
    // Asks before data leaves: the anonymisation preview (with the destination) when anonymising,
    // otherwise a question naming the destination and saying nothing is anonymised.
    bool confirmAnonymization();
    bool confirmPlainUpload();
    bool prepareAnonymizedFiles();
    void cleanupTempFiles();
    void appendLog(const QString& line);
    // Buttons and groups of an ended upload (failed or cancelled); logs the files not sent.
    void showEnded(const QString& status, const QString& logLine);
    QString destinationHost() const;

    QString seriesId;
    QuorvelDataManager* dataManager = nullptr;
    UploadTask task;
    bool isDicomSeries = true;
    bool uploading = false;
    bool preparing = false;
    bool collecting = false; // MetaImage masks are being converted (collectFiles)
    std::atomic<bool> stopPreparing{false};
    State dialogState = State::Idle;
    QStringList tempFiles;
    std::unique_ptr<QTemporaryDir> uploadTempDir; // converted masks
    std::unique_ptr<QTemporaryDir> anonTempDir;   // anonymised copies

    QLineEdit* serverUrlEdit = nullptr;
    QLineEdit* authKeyEdit = nullptr;
    QPushButton* browseButton = nullptr;
    QPushButton* testButton = nullptr;
    // Where contributions go, set from the dialog and stored owner-only (UploadSettings).
    QGroupBox* serverGroup = nullptr;
    QSpinBox* timeoutSpin = nullptr;
    QPushButton* saveServerButton = nullptr;
    void onSaveServerSettings();
    QGroupBox* infoGroup = nullptr;
    QLabel* patientIdLabel = nullptr;
    QLabel* seriesDescLabel = nullptr;
    QLabel* modalityLabel = nullptr;
    QLabel* fileCountLabel = nullptr;
    QLabel* totalSizeLabel = nullptr;
    QLabel* destinationLabel = nullptr;
    QGroupBox* privacyGroup = nullptr;
    QCheckBox* anonCheck = nullptr;
    QLabel* levelLabel = nullptr;
    QComboBox* levelCombo = nullptr;
    QPushButton* editRulesButton = nullptr;
    QLabel* hintLabel = nullptr;
    QProgressBar* fileProgressBar = nullptr;
    QProgressBar* dataProgressBar = nullptr;
    QLabel* currentFileLabel = nullptr;
    QLabel* statusLabel = nullptr;
    QTextEdit* logText = nullptr;
    QPushButton* startButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* closeButton = nullptr;
};
