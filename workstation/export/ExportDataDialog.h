// ExportDataDialog: how one series leaves the workstation. Two modes (copy the original files,
// or convert the volume to NIfTI / MetaImage), what to include (images, masks, or all masks
// merged into one label map with priorities and label ids), DICOM anonymisation with its level,
// and the base folder; the export folder is that base folder plus the series' export folder
// name ("_anon" appended while anonymising). It exports nothing itself: the caller reads the
// getters after exec() returned Accepted. Before accepting an anonymised export it shows the
// anonymisation preview (custom rules merged at level 3), which the user must confirm.
// Remembers the last choices in QSettings "Quorvel"/"Export". GUI thread only.
#pragma once

#include <QColor>
#include <QDialog>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QThread;
class QWidget;

struct LabelMapMaskInfo {
    QString name;
    QColor color;
    int originalLabelId = -1;
};

// Voxels claimed by more than one of the masks (indices, highest priority first).
using LabelMapOverlapCallback = std::function<qint64(const QList<int>&)>;

class ExportDataDialog : public QDialog
{
    Q_OBJECT
public:
    ExportDataDialog(const QString& seriesId, bool hasMasks, const QString& volumeFormat,
                     const QList<LabelMapMaskInfo>& labelMapMasks, const LabelMapOverlapCallback& overlapCallback,
                     QWidget* parent = nullptr);
    // Waits for an overlap count still running: the masks it reads may change once the dialog
    // is gone.
    ~ExportDataDialog() override;

    // Hides the conversion mode (and the whole mode group) when false; the data page's export.
    void setFormatConversionAvailable(bool available);

    QString getTargetDir() const;
    bool isFormatConversionMode() const;
    QString getExportFormat() const;
    bool isIncludeImages() const;
    bool isIncludeMasks() const;
    bool isAnonymizeEnabled() const;
    int getAnonLevel() const;
    bool isLabelMapMergeEnabled() const;
    // Checked rows from the bottom up: lowest priority first.
    QList<int> getLabelMapMaskIndices() const;
    QList<int> getLabelMapLabelIds() const;
    bool isExportLabelMapJson() const;

    // The preview confirmation of an anonymised export of the series (custom rules merged at
    // level 3; only DICOM series are previewed). Also used by the batch export dialog.
    static bool confirmAnonymizationPreview(QWidget* parent, int level, const QStringList& seriesIds);

public Q_SLOTS:
    void onModeChanged();
    void onChangeDirClicked();
    void updateExportButtonState();
    void onLabelMapMergeToggled();
    void onLabelMapMoveUp();
    void onLabelMapMoveDown();
    void onLabelMapIdModeChanged();
    void onLabelMapCellEdited(int row, int col);
    void updateLabelMapOverlap();

private:
    friend class ExportDialogTest;

    void setupUI();
    void fillLabelMapTable();
    void updateAnonymizationState();
    void updateTargetPath();
    bool confirmAnonymization();
    void onExportClicked();
    int labelIdForRow(int row) const;
    void rewriteRow(int row);
    void rewriteLabelIds();
    void moveRow(int from, int to);
    // The answer of overlap count `request`, unless a newer count was asked for meanwhile.
    void showLabelMapOverlap(quint64 request, qint64 count);

    QString seriesId;
    QString baseDir;
    bool isDicomSeries = true;
    QList<LabelMapMaskInfo> labelMapMasks;
    QList<int> rowMaskIndices;
    LabelMapOverlapCallback overlapCallback;
    bool conversionBeforeMerge = false;

    QGroupBox* modeGroup = nullptr;
    QRadioButton* originalRadio = nullptr;
    QRadioButton* conversionRadio = nullptr;
    QWidget* formatRow = nullptr;
    QComboBox* formatCombo = nullptr;
    QCheckBox* imagesCheck = nullptr;
    QCheckBox* masksCheck = nullptr;
    QCheckBox* mergeCheck = nullptr;
    QWidget* anonRow = nullptr;
    QCheckBox* anonCheck = nullptr;
    QLabel* levelLabel = nullptr;
    QComboBox* levelCombo = nullptr;
    QPushButton* editRulesButton = nullptr;
    QLabel* anonHint = nullptr;
    QLineEdit* pathEdit = nullptr;
    QPushButton* changeDirButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* exportButton = nullptr;
    QWidget* labelMapPanel = nullptr;
    QTableWidget* labelMapTable = nullptr;
    QPushButton* moveUpButton = nullptr;
    QPushButton* moveDownButton = nullptr;
    QRadioButton* autoIdRadio = nullptr;
    QRadioButton* originalIdRadio = nullptr;
    QLabel* overlapLabel = nullptr;
    QCheckBox* jsonCheck = nullptr;

    // The overlap count reads every chosen mask whole: each runs on a thread of its own, and
    // only the newest request's answer is shown. A count overtaken by a newer request, and one
    // still running when the dialog goes, is asked to stop through its thread (the count ends at
    // its next range), so neither the newest count nor the dialog's end waits long for it.
    std::atomic<quint64> overlapRequest{0};
    QList<QThread*> overlapThreads; // started and not yet ended (GUI thread only)
};
