/*
 * Mirrors the mask manager's list in a table and turns clicks into calls on the view model or the
 * manager. A table row is the mask's index, and the handlers rely on that. Clicks do not edit the
 * rows: the manager and the model announce a change, and onMaskListChanged then redraws the whole
 * list from the entries. Voxel counts are kept apart in voxelCounts by mask serial, and must be
 * adjusted or marked stale before the redraw that reads them. During a bulk change redraws are
 * held back and made up for by one at its end.
 */
#include "MaskListWidget.h"

#include "BooleanOperationDialog.h"
#include "EyeButton.h"
#include "LabelMapImportDialog.h"
#include "MaskManager.h"
#include "PlainMessageBox.h"
#include "SegmentationViewModel.h"

#include "data/VolumeFileReader.h"

#include <QColorDialog>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

// A press on the delete button held this long asks about all masks; a shorter one asks about the
// current mask.
constexpr int kLongPressMs = 800;
// Quiet time after the last voxel change before the list is redrawn once more.
constexpr int kVolumeRefreshMs = 500;

const char* const kUnsavedColor = "#F39C12";
const char* const kEditingBackground = "#2A3550";

const char* const kExportFilter = "NIfTI文件 (*.nii *.nii.gz);;MHA文件 (*.mha);;MHD文件 (*.mhd)";
const char* const kImportFilter = "Mask文件 (*.nii *.nii.gz *.mha *.mhd *.nrrd *.nhdr);;NIfTI (*.nii *.nii.gz);;"
                                  "MHA (*.mha);;MHD (*.mhd);;NRRD (*.nrrd *.nhdr);;所有文件 (*)";

const char* const kTableStyle =
    "QTableWidget { background: #3a3d52; color: white; border: 1px solid #555; border-radius: 4px; }"
    "QHeaderView::section { background: #2C2F43; color: white; border: 1px solid #555; padding: 2px; "
    "border-radius: 4px; }"
    "QTableWidget::item:selected { background: #4a4d62; color: white; border: 1px solid #2196F3; outline: none; }"
    "QTableWidget::item { border-left: 3px solid transparent; padding: 2px 4px; }";

// The colour fills only the normal state; the disabled rule has its own grey, so the red delete
// button also turns grey when it is disabled.
QString outlineButtonStyle(const char* textColor)
{
    return QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid #555; "
                          "border-radius: 4px; padding: 2px 4px; min-height: 28px; }"
                          "QPushButton:hover { background: #444; border: 1px solid #888; }"
                          "QPushButton:pressed { background: #333; }"
                          "QPushButton:disabled { color: #666; border: 1px solid #333; }")
        .arg(QLatin1String(textColor));
}

// Without the editable flag a double click on the cell opens no editor. The caller owns the item
// until it passes it to the table.
QTableWidgetItem* readOnlyItem(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// The path as typed, or with the chosen filter's first suffix when it names no format a mask
// can be written in ("liver" would otherwise not be written at all).
QString withExportSuffix(const QString& path, const QString& selectedFilter)
{
    if (volumeFileFormatForPath(path) != VolumeFileFormat::Unknown)
        return path;
    // Captures what follows the first star up to a blank or a closing bracket. "liver" with the
    // filter "MHA文件 (*.mha)" becomes "liver.mha"; the NIfTI filter lists *.nii first, so it gives
    // "liver.nii".
    static const QRegularExpression firstPattern(QStringLiteral("\\*(\\.[^\\s)]+)"));
    const QRegularExpressionMatch match = firstPattern.match(selectedFilter);
    // An empty or unusual filter text has no match, and the name then gets ".nii".
    return path + (match.hasMatch() ? match.captured(1) : QStringLiteral(".nii"));
}

} // namespace

MaskListWidget::MaskListWidget(SegmentationViewModel* model, QWidget* parent)
    : QWidget(parent), model(model)
{
    // The widgets must exist before the model is connected, because the slots write to the table
    // and the buttons without testing for null.
    buildLayout();
    connectModel();
    // What a count read of a mask besides its number stays with the mask while it holds: the
    // views then compose its removal where it lay, its first key-slice scan reads its slices alone.
    voxelCounts.setFactsRead(
        [this](quint64 serial, const void* voxels, quint64 modified, maskforge::MaskFacts facts) {
            // Reads the member when the callback runs; plain `model` would name the constructor's
            // parameter, which the lambda does not capture.
            if (this->model && this->model->maskManager())
                this->model->maskManager()->learnFacts(serial, voxels, modified, std::move(facts));
        });
}

QString MaskListWidget::volumeText(double volumeMl)
{
    // Fewer decimals as the number grows: 250.3 gives "250 ml", 35.42 gives "35.4 ml" and 0.346
    // gives "0.35 ml".
    const int decimals = volumeMl >= 100.0 ? 0 : volumeMl >= 1.0 ? 1 : 2;
    return QStringLiteral("%1 ml").arg(volumeMl, 0, 'f', decimals);
}

void MaskListWidget::buildLayout()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    maskTable = new QTableWidget(0, 4, this);
    maskTable->setHorizontalHeaderLabels(
        {QStringLiteral("名称"), QStringLiteral("颜色"), QStringLiteral("体积"), QStringLiteral("显隐")});
    QHeaderView* header = maskTable->horizontalHeader();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < 4; ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    maskTable->verticalHeader()->setVisible(false);
    maskTable->setShowGrid(false);
    maskTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    maskTable->setSelectionMode(QAbstractItemView::SingleSelection);
    maskTable->setMaximumHeight(260);
    maskTable->setStyleSheet(QLatin1String(kTableStyle));
    layout->addWidget(maskTable, 0);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(3);
    // Puts the button into the row and returns it, so the caller can keep the pointer for
    // connections and for enabling it later.
    const auto addButton = [this, buttons](const QString& text, const QString& toolTip, bool enabled,
                                           const char* textColor) {
        auto* button = new QPushButton(text, this);
        button->setToolTip(toolTip);
        button->setEnabled(enabled);
        button->setMinimumHeight(28);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setStyleSheet(outlineButtonStyle(textColor));
        buttons->addWidget(button, 1);
        return button;
    };
    createButton = addButton(QStringLiteral("新建"), QStringLiteral("新建一个空白 Mask"), true, "#CCC");
    importMaskButton = addButton(QStringLiteral("导入"), QStringLiteral("从文件导入 Mask（支持 NIfTI/MHA/MHD/NRRD）"),
                                 true, "#CCC");
    // Export, the boolean operation and delete start disabled, as the table is still empty;
    // updateActionButtons enables them.
    exportMaskButton = addButton(QStringLiteral("导出"), QStringLiteral("导出选中的 Mask 到 NIfTI/MHA 文件"), false,
                                 "#CCC");
    booleanOpButton = addButton(QStringLiteral("布尔"), QStringLiteral("至少需要2个Mask"), false, "#CCC");
    deleteMaskButton = addButton(QStringLiteral("删除"), QStringLiteral("单击删除选中Mask，长按删除全部Mask"), false,
                                 "#ff6666");
    layout->addLayout(buttons);

    longPressTimer = new QTimer(this);
    // Both timers fire once per start, and starting one that is running begins its time anew.
    longPressTimer->setSingleShot(true);
    refreshTimer = new QTimer(this);
    refreshTimer->setSingleShot(true);
    // A short and a long press are told apart here; the button's clicked is not used.
    deleteMaskButton->installEventFilter(this);

    connect(createButton, &QPushButton::clicked, this, &MaskListWidget::onCreateMaskClicked);
    connect(importMaskButton, &QPushButton::clicked, this, &MaskListWidget::onImportMaskClicked);
    connect(exportMaskButton, &QPushButton::clicked, this, &MaskListWidget::onExportButtonClicked);
    connect(booleanOpButton, &QPushButton::clicked, this, &MaskListWidget::onBooleanClicked);
    connect(maskTable, &QTableWidget::cellClicked, this, &MaskListWidget::onMaskCellClicked);
    // A selection made by the user updates the buttons this way. A rebuild blocks the table's
    // signals and calls updateActionButtons itself.
    connect(maskTable, &QTableWidget::itemSelectionChanged, this, &MaskListWidget::updateActionButtons);
    connect(longPressTimer, &QTimer::timeout, this, &MaskListWidget::onDeleteButtonLongPressed);
    connect(refreshTimer, &QTimer::timeout, this, &MaskListWidget::onMaskListChanged);
}

void MaskListWidget::connectModel()
{
    // Without a model nothing is connected, and the rows are never filled.
    if (!model)
        return;
    MaskManager* masks = model->maskManager();
    // Between the two bulk signals onMaskListChanged only notes that it was asked. Ten list
    // signals in between lead to one rebuild at the end, and none at all if nothing asked.
    connect(model, &SegmentationViewModel::bulkMaskChangeStarted, this, [this] { inBulkChange = true; });
    connect(model, &SegmentationViewModel::bulkMaskChangeFinished, this, [this] {
        inBulkChange = false;
        // The note is cleared before the rebuild runs, so a request that arrives later is not
        // mixed up with this one.
        if (std::exchange(rebuildHeld, false))
            onMaskListChanged();
    });
    connect(model, &SegmentationViewModel::maskListChanged, this, &MaskListWidget::onMaskListChanged);
    // The changed mask's count is dropped before the rebuild that this same signal starts.
    connect(masks, &MaskManager::maskDataModified, this, &MaskListWidget::onMaskVoxelsChanged);
    connect(masks, &MaskManager::maskDataModified, this, &MaskListWidget::onMaskListChanged);
    connect(masks, &MaskManager::maskChanged, this, &MaskListWidget::onMaskListChanged);
    // A save clears the "* " marks at once, not at the next change that redraws the list.
    connect(masks, &MaskManager::maskSavedStateChanged, this, &MaskListWidget::onMaskListChanged);
    connect(model, &SegmentationViewModel::editMaskChanged, this, &MaskListWidget::onMaskListChanged);
    connect(masks, &MaskManager::maskDataModified, this, &MaskListWidget::scheduleVolumeRefresh);
}

void MaskListWidget::onCreateMaskClicked()
{
    if (model)
        model->createMask();
}

void MaskListWidget::onMaskCellClicked(int row, int column)
{
    // Only the name column picks the mask to edit. The colour and eye columns have buttons of
    // their own, and a click on the volume just selects the row.
    if (!model || column != 0)
        return;
    if (row >= 0 && row < model->maskManager()->maskCount())
        model->setEditMask(row);
}

// Needs a model; the caller has tested for it. A row without an entry and a negative count both
// show "--", so an unknown volume is not mistaken for an empty mask, which shows "0.00 ml".
QString MaskListWidget::volumeTextOf(int row)
{
    MaskManager* masks = model->maskManager();
    const MaskEntry* entry = masks->maskAt(row);
    const qint64 voxels = entry ? voxelCounts.count(*entry) : -1;
    if (voxels < 0)
        return QStringLiteral("--");
    const std::array<double, 3> spacing = masks->volumeSpacing();
    // The product of the spacings in mm is one voxel's volume in mm³, and 1000 mm³ make 1 ml.
    // 50000 voxels of 0.5 × 0.5 × 1.0 give 12500 mm³, or 12.5 ml. Converting to double first keeps
    // the product out of integer arithmetic.
    return volumeText(double(voxels) * spacing[0] * spacing[1] * spacing[2] / 1000.0);
}

// Takes ownership of the item: it is either deleted or handed to the table, so the caller must not
// touch it afterwards.
void MaskListWidget::placeItem(int row, int column, QTableWidgetItem* item)
{
    // The cell keeps an item that shows the same (no change signal, no new size of the column).
    if (const QTableWidgetItem* shown = maskTable->item(row, column); shown && shown->flags() == item->flags()) {
        // The roles a row may differ in. A role set in onMaskListChanged but absent here would not
        // be noticed, and the cell would keep its old look; a new one has to be added to this
        // list.
        static constexpr int kRoles[] = {Qt::DisplayRole, Qt::FontRole, Qt::ForegroundRole, Qt::BackgroundRole,
                                         Qt::TextAlignmentRole};
        if (std::all_of(std::begin(kRoles), std::end(kRoles),
                        [&](int role) { return shown->data(role) == item->data(role); })) {
            delete item;
            return;
        }
    }
    maskTable->setItem(row, column, item);
}

// Redraws every row from the manager's entries, whatever the signal was, so it can be called at
// any time and as often as needed. Items are built afresh and compared, while the buttons in the
// cells are reused.
void MaskListWidget::onMaskListChanged()
{
    if (!model)
        return;
    // The entries are not read in the middle of a bulk change; the finishing signal starts the
    // rebuild noted here.
    if (inBulkChange) {
        rebuildHeld = true;
        return;
    }
    ++rebuilds;
    MaskManager* masks = model->maskManager();
    const int count = masks->maskCount();
    {
        // Setting the row count and the selection would otherwise send selection signals and run
        // updateActionButtons on a half-filled table. The block ends with this scope, before the
        // explicit call below.
        const QSignalBlocker blocker(maskTable);
        maskTable->setRowCount(count);
        const int editIndex = masks->editMaskIndex();
        // Collects the serials of the masks that still exist, so that the counts of deleted masks
        // can be let go after the loop.
        QSet<quint64> serials;
        for (int i = 0; i < count; ++i) {
            const MaskEntry* entry = masks->maskAt(i);
            if (!entry)
                continue;
            serials.insert(entry->serial);
            const bool editing = i == editIndex;

            QString name = entry->name;
            if (!entry->saved)
                name.prepend(QStringLiteral("* "));
            if (editing)
                name.append(QStringLiteral(" [编辑中]"));
            QTableWidgetItem* nameItem = readOnlyItem(name);
            if (editing) {
                QFont font = nameItem->font();
                font.setWeight(QFont::Bold);
                nameItem->setFont(font);
            }
            if (!entry->saved)
                nameItem->setForeground(QColor(QLatin1String(kUnsavedColor)));

            // The row's buttons are made once and then only set (a new widget in a cell is styled,
            // laid out and shown anew, each show asking the display server where the pointer is).
            const QString swatchStyle = QStringLiteral("background-color: rgb(%1,%2,%3); border: 1px solid #888; "
                                                       "border-radius: 4px; min-width: 30px;")
                                            .arg(entry->color.red())
                                            .arg(entry->color.green())
                                            .arg(entry->color.blue());
            // A reused button belongs to the row, not to a mask: when mask 1 of three is deleted,
            // its button shows the former mask 2. This is why the click slots look the row up at
            // the time of the click and no index is bound to the button.
            if (auto* swatch = qobject_cast<QPushButton*>(maskTable->cellWidget(i, 1))) {
                if (swatch->styleSheet() != swatchStyle)
                    swatch->setStyleSheet(swatchStyle);
            } else {
                swatch = new QPushButton(this);
                swatch->setStyleSheet(swatchStyle);
                connect(swatch, &QPushButton::clicked, this, &MaskListWidget::onColorButtonClicked);
                maskTable->setCellWidget(i, 1, swatch);
            }

            QTableWidgetItem* volumeItem = readOnlyItem(volumeTextOf(i));
            volumeItem->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);

            // The reused eye takes its state from the entry; setMaskVisible does nothing when it
            // is unchanged, so an unaffected row is not repainted.
            if (auto* eye = qobject_cast<EyeButton*>(maskTable->cellWidget(i, 3))) {
                eye->setMaskVisible(entry->visible);
            } else {
                eye = new EyeButton(entry->visible, this);
                connect(eye, &EyeButton::clicked, this, &MaskListWidget::onVisibilityButtonClicked);
                maskTable->setCellWidget(i, 3, eye);
            }

            // The background has to be set before placeItem, which compares the finished items and
            // may delete them.
            if (editing) {
                const QColor background{QLatin1String(kEditingBackground)};
                nameItem->setBackground(background);
                volumeItem->setBackground(background);
            }
            placeItem(i, 0, nameItem);
            placeItem(i, 2, volumeItem);
        }
        voxelCounts.retainOnly(serials);
        // The selection follows the edited mask after each rebuild. With no mask in edit the index
        // lies outside the range and the selection is cleared, which also disables export and
        // delete.
        if (editIndex >= 0 && editIndex < count)
            maskTable->selectRow(editIndex);
        else
            maskTable->clearSelection();
    }
    updateActionButtons();
}

// Runs before the rebuild of the same signal, so the volumes drawn there do not rest on the old
// count. If a change comes with a known difference, say 120 voxels added, the difference is passed
// on; otherwise that mask's count is marked as changed. An index without an entry could concern
// any mask, so all counts are marked.
void MaskListWidget::onMaskVoxelsChanged(int index)
{
    qint64 delta = 0;
    if (const MaskEntry* entry = model ? model->maskManager()->maskAt(index) : nullptr) {
        // A change recorded voxel by voxel (a brush stroke, a merge) says how the count changed.
        if (model->maskManager()->announcedCountChange(index, delta))
            voxelCounts.applyChange(*entry, delta);
        else
            voxelCounts.markChanged(entry->serial);
    } else
        voxelCounts.markAllChanged();
}

void MaskListWidget::onColorButtonClicked()
{
    auto* button = qobject_cast<QPushButton*>(sender());
    if (!button || !model)
        return;
    // A cell widget is placed in the coordinates of the table's viewport, the same ones indexAt
    // expects, so its corner leads to its row.
    const int row = maskTable->indexAt(button->frameGeometry().topLeft()).row();
    MaskManager* masks = model->maskManager();
    const MaskEntry* entry = row >= 0 ? masks->maskAt(row) : nullptr;
    if (!entry)
        return;
    const QColor color = QColorDialog::getColor(entry->color, this, QStringLiteral("选择Mask颜色"));
    // Cancelling the colour dialog returns an invalid colour, and the mask then keeps its own.
    if (color.isValid())
        masks->setMaskColor(row, color);
}

void MaskListWidget::onVisibilityButtonClicked()
{
    QObject* button = sender();
    if (!button || !model)
        return;
    // Looks for the clicked button among the cell widgets, as the button does not know its row. If
    // it is not found, row stays -1 and nothing happens.
    int row = -1;
    for (int i = 0; i < maskTable->rowCount() && row < 0; ++i)
        if (maskTable->cellWidget(i, 3) == button)
            row = i;
    MaskManager* masks = model->maskManager();
    const MaskEntry* entry = row >= 0 ? masks->maskAt(row) : nullptr;
    if (!entry)
        return;
    const bool visible = entry->visible;
    // Tested before the mask is hidden, while the edit index is still the one the user saw at the
    // click. Showing a mask sends no message.
    if (visible && row == masks->editMaskIndex())
        emit model->statusMessage(
            QStringLiteral("已隐藏编辑中的Mask“%1”，编辑已取消。点击其他Mask可继续编辑").arg(entry->name));
    // Toggles the state of the entry, not that of the button; the eye changes when the list is
    // redrawn.
    masks->setMaskVisible(row, !visible);
}

bool MaskListWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == deleteMaskButton) {
        // The press starts the timer and the release decides. Let go after 300 ms, the timer is
        // stopped and the current mask is asked about; after 1000 ms the timer has already fired
        // and set longPressed, so the release only resets the flag.
        if (event->type() == QEvent::MouseButtonPress) {
            longPressed = false;
            longPressTimer->start(kLongPressMs);
        } else if (event->type() == QEvent::MouseButtonRelease) {
            longPressTimer->stop();
            if (!longPressed)
                onDeleteButtonClicked();
            longPressed = false;
        }
    }
    // The event is passed on, so the button still shows itself pressed and released.
    return QWidget::eventFilter(watched, event);
}

void MaskListWidget::onDeleteButtonClicked()
{
    if (!model)
        return;
    MaskManager* masks = model->maskManager();
    // The current row is checked against the mask count before it is used as an index, since with
    // no current cell it is -1.
    const int row = maskTable->currentRow();
    const MaskEntry* entry = row >= 0 && row < masks->maskCount() ? masks->maskAt(row) : nullptr;
    if (!entry)
        return;
    // A mask already saved gets the stronger wording; either way nothing is deleted without a Yes.
    const QString text =
        entry->saved ? QStringLiteral("Mask \"%1\" 已保存到磁盘，删除后数据将丢失。\n确定要删除吗？").arg(entry->name)
                     : QStringLiteral("确定要删除Mask \"%1\" 吗？").arg(entry->name);
    if (maskforge::askYesNoPlain(this, QStringLiteral("删除Mask"), text) == QMessageBox::Yes)
        model->deleteMask(row);
}

void MaskListWidget::onDeleteButtonLongPressed()
{
    // Set first: the release that follows the question must not delete a mask as well.
    longPressed = true;
    if (!model)
        return;
    // An empty list asks no question.
    const int count = model->maskManager()->maskCount();
    if (count == 0)
        return;
    const QString text = QStringLiteral("确定要删除全部 %1 个Mask吗？\n此操作不可撤销，所有标注数据将丢失。").arg(count);
    if (maskforge::askYesNoPlain(this, QStringLiteral("删除全部Mask"), text) == QMessageBox::Yes)
        model->deleteAllMasks();
}

void MaskListWidget::onExportButtonClicked()
{
    if (!model)
        return;
    MaskManager* masks = model->maskManager();
    const int row = maskTable->currentRow();
    if (row < 0 || row >= masks->maskCount())
        return;
    const MaskEntry* entry = masks->maskAt(row);
    // The dialog proposes the mask's name without a suffix; withExportSuffix completes it from the
    // filter the dialog reports back.
    const QString proposed = entry ? entry->name : QStringLiteral("mask");
    QString selectedFilter;
    const QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("导出Mask"), proposed,
                                                        QString::fromUtf8(kExportFilter), &selectedFilter);
    // An empty name means the dialog was cancelled.
    if (chosen.isEmpty())
        return;
    const QString path = withExportSuffix(chosen, selectedFilter);
    // The dialog asked about replacing the name as typed, not about the completed one.
    if (path != chosen && QFileInfo::exists(path) &&
        maskforge::askYesNoPlain(this, QStringLiteral("导出Mask"),
                                 QStringLiteral("文件 \"%1\" 已存在，是否覆盖？").arg(path)) != QMessageBox::Yes)
        return;
    if (!model->exportMask(row, path))
        maskforge::warnPlain(this, QStringLiteral("导出失败"), QStringLiteral("无法写入Mask文件: %1").arg(path));
}

void MaskListWidget::onImportMaskClicked()
{
    if (!model)
        return;
    const QStringList paths = QFileDialog::getOpenFileNames(this, QStringLiteral("导入Mask文件"), QString(),
                                                            QString::fromUtf8(kImportFilter));
    // The files are handled one after another. After a false result the loop must end without
    // touching a member, as this widget may be gone; the list of paths is local and not affected.
    for (const QString& path : paths)
        if (!importOneFile(path))
            return;
}

// Returns whether the next file may follow. False means that the widget was destroyed meanwhile or
// that the model returned -3; a file that could not be read or does not fit is reported and still
// returns true.
bool MaskListWidget::importOneFile(const QString& path)
{
    // A whole study's file is read while events are served: this list may go meanwhile.
    const QPointer<MaskListWidget> alive(this);
    const QList<LabelMapLabel> labels = model->readLabelMapInfo(path);
    if (!alive)
        return false;
    // A file with labels goes through the selection dialog and may yield several masks; one
    // without is tried below as a single mask.
    if (!labels.isEmpty()) {
        LabelMapImportDialog dialog(labels, QFileInfo(path).fileName(), this);
        const bool accepted = dialog.exec() == QDialog::Accepted;
        if (!alive)
            return false;
        // Either branch tells the model how the read ended: with the chosen labels, or with
        // forgetImportRead after a cancel. A cancelled file does not stop the ones after it.
        if (accepted)
            model->importLabelMapAsMasks(path, dialog.selectedLabelValues(), dialog.isReplaceMode());
        else
            model->forgetImportRead();
        return !alive.isNull();
    }
    const int result = model->importMaskFile(path);
    // Tested again after this second call into the model, because the warnings below use this
    // widget as their parent.
    if (!alive)
        return false;
    // -2 and -1 each have their own message; -3 shows none and ends the run.
    if (result == -2)
        maskforge::warnPlain(this, QStringLiteral("维度不匹配"),
                             QStringLiteral("Mask文件维度与当前体数据不匹配，无法导入:\n%1").arg(path));
    else if (result == -1)
        maskforge::warnPlain(this, QStringLiteral("导入失败"), QStringLiteral("无法读取Mask文件: %1").arg(path));
    return result != -3;
}

void MaskListWidget::onBooleanClicked()
{
    // Nothing is read back from the dialog here; the table follows through the signals wired in
    // connectModel.
    BooleanOperationDialog dialog(model, this);
    dialog.exec();
}

// Export and delete need a selected row, the boolean operation at least two masks, whether
// selected or not. Runs on each selection change by the user and at the end of each rebuild.
void MaskListWidget::updateActionButtons()
{
    const bool selected = !maskTable->selectedItems().isEmpty();
    deleteMaskButton->setEnabled(selected);
    exportMaskButton->setEnabled(selected);
    const bool combinable = model && model->maskManager()->maskCount() >= 2;
    booleanOpButton->setEnabled(combinable);
    booleanOpButton->setToolTip(combinable ? QStringLiteral("Mask间布尔运算") : QStringLiteral("至少需要2个Mask"));
}

void MaskListWidget::scheduleVolumeRefresh()
{
    // Each change starts the wait anew: changes at 0, 200 and 400 ms lead to one redraw at 900 ms,
    // which asks for the volumes again once the editing has paused.
    refreshTimer->start(kVolumeRefreshMs);
}
