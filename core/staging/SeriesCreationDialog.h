// SeriesCreationDialog: asks how staged images become DICOM series: the series name (a fresh
// time stamp at start), one merged series or one series per image, the series type ("SC" or
// "OT") and whether the converted images leave the staging area. It only collects the choices;
// the caller reads them after exec() returned Accepted and checks the name itself.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class ZEROVACORE_EXPORT SeriesCreationDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SeriesCreationDialog(int imageCount, QWidget* parent = nullptr);
    ~SeriesCreationDialog() override;

    // The name as typed (not trimmed).
    QString getSeriesName();
    // "SC" or "OT".
    QString getSeriesType();
    bool shouldMergeToOne() const;
    bool shouldRemoveFromStorage() const;

private Q_SLOTS:
    void onMergeOptionChanged();
    void onSeriesNameChanged();

private:
    void setupUI();
    void updatePreview();

    int m_imageCount = 0;
    QLineEdit* m_nameEdit = nullptr;
    QRadioButton* m_mergeRadio = nullptr;
    QRadioButton* m_separateRadio = nullptr;
    QComboBox* m_typeCombo = nullptr;
    QCheckBox* m_removeCheck = nullptr;
    QLabel* m_previewLabel = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
};
