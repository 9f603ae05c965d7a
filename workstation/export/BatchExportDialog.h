// BatchExportDialog: picks many series of the study database (grouped by study, filterable,
// with select-all / none / with-masks buttons), the base folder (each series gets its own
// sub-folder), whether masks go along, and DICOM anonymisation with its level. Writes no data:
// the data page reads the getters after exec() returned Accepted. An anonymised export must be
// confirmed in the preview first. Remembers the base folder and the level in "Quorvel"/"Export".
#pragma once

#include <QDialog>
#include <QJsonObject>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QWidget;

class BatchExportDialog : public QDialog
{
    Q_OBJECT
public:
    explicit BatchExportDialog(QWidget* parent = nullptr);

    QStringList getSelectedSeriesIds() const;
    QString getTargetDir() const { return baseDir; }
    bool isIncludeMasks() const;
    bool isAnonymizeEnabled() const;
    int getAnonLevel() const;

    // A series has masks when its segmentation data lists saved mask files or masks (or an
    // older "maskCount" of 1 or more).
    static bool seriesHasMasks(const QJsonObject& segData);

public Q_SLOTS:
    void onChangeDirClicked();
    void onAnonymizeToggled(bool checked);
    void updateExportButtonState();
    void updatePathDisplay();
    bool showAnonymizationPreview();
    void onSelectAll();
    void onSelectNone();
    void onSelectWithMasks();
    void onSearchTextChanged(const QString& text);

private:
    friend class ExportDialogTest;

    void setupUI();
    void populateSeriesList();
    void onExportClicked();

    QString baseDir;
    bool hasDicomSeries = false;

    QLineEdit* searchEdit = nullptr;
    QPushButton* selectAllButton = nullptr;
    QPushButton* selectNoneButton = nullptr;
    QPushButton* selectWithMasksButton = nullptr;
    QListWidget* seriesList = nullptr;
    QLineEdit* pathEdit = nullptr;
    QPushButton* browseButton = nullptr;
    QCheckBox* masksCheck = nullptr;
    QWidget* anonPanel = nullptr;
    QCheckBox* anonCheck = nullptr;
    QLabel* levelLabel = nullptr;
    QComboBox* levelCombo = nullptr;
    QPushButton* editRulesButton = nullptr;
    QLabel* anonHint = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* exportButton = nullptr;
};
