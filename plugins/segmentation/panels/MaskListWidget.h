// MaskListWidget: the mask table of the segmentation side panel, one row per mask of the view
// model's MaskManager in its order (name with its marks, colour swatch, volume, visibility eye),
// and under it the buttons that create, import, export, combine and delete masks. A click on a
// name makes that mask editable; a click elsewhere only selects the row.
//
// It holds no mask state: it reads the masks through SegmentationViewModel::maskManager,
// changes them through view-model operations (colour and visibility through the manager's two
// setters), and brings the whole table up to date on every model signal and once more 500 ms
// after the last voxel change (each row's buttons are made once and then only set). The one thing it keeps is the voxel count of each mask, taken once per
// change of that mask, so a brush stroke costs one count of the mask it changed.
#pragma once

#include "MaskVoxelCounts.h"

#include <QWidget>

class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QTimer;
class SegmentationViewModel;

class MaskListWidget : public QWidget
{
    Q_OBJECT
public:
    explicit MaskListWidget(SegmentationViewModel* model, QWidget* parent = nullptr);

    // The volume column's text: 0 decimals from 100 ml, 1 from 1 ml, else 2, and " ml".
    static QString volumeText(double volumeMl);

    // The widgets, for the side panel's layout and for tests.
    QTableWidget* table() const { return maskTable; }
    QPushButton* newButton() const { return createButton; }
    QPushButton* importButton() const { return importMaskButton; }
    QPushButton* deleteButton() const { return deleteMaskButton; }
    QPushButton* exportButton() const { return exportMaskButton; }
    QPushButton* booleanButton() const { return booleanOpButton; }
    // How often mask voxels were counted (every rebuild would count each mask without the
    // per-change counts).
    int voxelCountsTaken() const { return voxelCounts.countsTaken(); }
    // How often the rows were gone through to show the masks (for tests).
    int rebuildsDone() const { return rebuilds; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void onCreateMaskClicked();
    void onMaskCellClicked(int row, int column);
    void onMaskListChanged();
    void onColorButtonClicked();
    void onVisibilityButtonClicked();
    void onDeleteButtonClicked();
    void onDeleteButtonLongPressed();
    void onExportButtonClicked();
    void onImportMaskClicked();
    void onBooleanClicked();
    void updateActionButtons();
    void scheduleVolumeRefresh();
    void onMaskVoxelsChanged(int index);

private:
    void buildLayout();
    void connectModel();
    QString volumeTextOf(int row);
    // Puts `item` (taken) into the cell, or keeps the cell's item when it shows the same.
    void placeItem(int row, int column, QTableWidgetItem* item);
    // Imports one chosen file (a label map through its dialog); false when the files after it
    // are not to be imported (refused while other mask work runs, or this list went).
    bool importOneFile(const QString& path);

    SegmentationViewModel* model = nullptr;
    QTableWidget* maskTable = nullptr;
    QPushButton* createButton = nullptr;
    QPushButton* importMaskButton = nullptr;
    QPushButton* deleteMaskButton = nullptr;
    QPushButton* exportMaskButton = nullptr;
    QPushButton* booleanOpButton = nullptr;
    QTimer* longPressTimer = nullptr;
    bool longPressed = false;
    // During a bulk change of the masks the rows are gone through once, at its end, not per
    // mask and per mask's state (a pass over every row each time).
    bool inBulkChange = false;
    bool rebuildHeld = false; // a change came meanwhile
    int rebuilds = 0;
    QTimer* refreshTimer = nullptr;
    // A whole study's mask is counted on the background pool; the table shows "--" in its row
    // until the count is in, then is rebuilt.
    MaskVoxelCounts voxelCounts{this, [this] { onMaskListChanged(); }};
};
