// LabelMapImportDialog: the labels of a label-map file for the user to choose from before they
// become masks: check box, colour swatch, value, name and volume per label, a minimum-volume
// filter, "全选" / "反选", and whether the new masks are appended or replace the existing ones.
// It neither reads nor imports anything: the mask table passes in the labels the view model
// read and, after an accepted exec, passes selectedLabelValues and isReplaceMode on to
// SegmentationViewModel::importLabelMapAsMasks.
#pragma once

#include "LabelMapReader.h"

#include <QDialog>
#include <QHash>
#include <QList>

class QDoubleSpinBox;
class QLabel;
class QRadioButton;
class QTableWidget;

class LabelMapImportDialog : public QDialog
{
    Q_OBJECT
public:
    LabelMapImportDialog(const QList<LabelMapLabel>& labels, const QString& fileName, QWidget* parent = nullptr);

    // Values of the shown rows whose box is checked, in row order.
    QList<int> selectedLabelValues() const;
    bool isReplaceMode() const;

    // The swatch colour of a label: its own when valid, else hue (value × 37) mod 360,
    // saturation 180, lightness 160.
    static QColor swatchColor(const LabelMapLabel& label);
    // "0.35mL", "35.4mL", "1.2L".
    static QString volumeText(double volumeMl);

private slots:
    void onSelectAll();
    void onDeselectAll();
    void onMinVolumeChanged(double value);
    void onOkClicked();

private:
    void buildLayout(const QString& fileName);
    // Refills the rows from the shown labels; a value in `remembered` keeps that check state.
    void fillRows(const QHash<int, bool>& remembered);

    QTableWidget* table = nullptr;
    QRadioButton* appendRadio = nullptr;
    QRadioButton* replaceRadio = nullptr;
    QDoubleSpinBox* minVolumeSpin = nullptr;
    QLabel* countLabel = nullptr;
    QList<LabelMapLabel> allLabels;
    QList<LabelMapLabel> shownLabels;
};
