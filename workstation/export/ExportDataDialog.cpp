/*
 * Collects the choices for exporting one series: original files or a converted volume, the
 * content, DICOM anonymisation, and an optional merge of masks into one label map. The widgets
 * hold most of the state and the getters read it back. Mode and merge changes refresh the
 * anonymisation state, which refreshes the target path, which refreshes the export button. Table
 * rows are tied to the caller's masks by rowMaskIndices, which must change in step with the rows.
 * Overlap counts run on worker threads, and a request number decides which answer is still wanted.
 */
#include "ExportDataDialog.h"

#include "anonymize/AnonymizationPreviewDialog.h"
#include "anonymize/CustomAnonRuleDialog.h"
#include "anonymize/DcmAnonymizer.h"
#include "storage/QuorvelDataManager.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

namespace {

const QString kOrganisation = QStringLiteral("Quorvel");
const QString kScope = QStringLiteral("Export");
// Shared because merging replaces this tip on the original radio and unticking merge puts it back.
const QString kOriginalTip = QStringLiteral("直接拷贝原始文件，保持原格式不变");
const QString kAutoIdText = QStringLiteral("自动分配（按列表顺序 1,2,3...）");
const QString kOriginalIdText = QStringLiteral("保留原始 ID（若从 label map 导入时记录）");

QString swatchStyle(const QColor& color)
{
    return QStringLiteral("background-color: %1; border: 1px solid #666; border-radius: 2px;")
        .arg(color.isValid() ? color.name() : QStringLiteral("#888"));
}

} // namespace

ExportDataDialog::ExportDataDialog(const QString& seriesId, bool hasMasks, const QString& volumeFormat,
                                   const QList<LabelMapMaskInfo>& labelMapMasks,
                                   const LabelMapOverlapCallback& overlapCallback, QWidget* parent)
    : QDialog(parent), seriesId(seriesId), labelMapMasks(labelMapMasks), overlapCallback(overlapCallback)
{
    // An empty format counts as DICOM, so the anonymisation row is offered for it as well.
    isDicomSeries = volumeFormat == QLatin1String("dicom") || volumeFormat.isEmpty();
    QSettings settings(kOrganisation, kScope);
    baseDir = settings.value(QStringLiteral("lastExportDir")).toString();
    setupUI();
    if (!hasMasks) {
        masksCheck->setChecked(false);
        masksCheck->setEnabled(false);
        masksCheck->setToolTip(QStringLiteral("当前序列无Mask标注"));
    }

    const int lastMode = settings.value(QStringLiteral("lastExportMode"), 0).toInt();
    // With masks to merge, the dialog opens in conversion mode whatever mode was stored. Restoring
    // a stored merge runs onLabelMapMergeToggled() while neither radio is checked; it records
    // conversion as the mode to return to, so unticking merge leaves conversion selected.
    if (!this->labelMapMasks.isEmpty()) {
        mergeCheck->setChecked(settings.value(QStringLiteral("lastLabelMapMerge"), false).toBool());
        conversionRadio->setChecked(true);
    } else if (lastMode == 1) {
        conversionRadio->setChecked(true);
    } else {
        originalRadio->setChecked(true);
    }
    // Only originalRadio's toggled signal is connected. Checking conversionRadio while neither was
    // checked does not toggle originalRadio, so without this call the format row and the
    // anonymisation state would not be set.
    onModeChanged();
    // findData() gives -1 for a value the combo lacks, such as the "original" stored by an export
    // in original mode; the combo then stays on its first entry, NIfTI.
    const int formatIndex = formatCombo->findData(settings.value(QStringLiteral("lastExportFormat"), QStringLiteral("nifti")));
    if (formatIndex >= 0)
        formatCombo->setCurrentIndex(formatIndex);
    const int levelIndex = levelCombo->findData(settings.value(QStringLiteral("lastAnonLevel"), 0).toInt());
    if (levelIndex >= 0)
        levelCombo->setCurrentIndex(levelIndex);
    updateTargetPath();
    // updateTargetPath() returns early when no base folder is stored and leaves the button alone,
    // so the button is refreshed here as well.
    updateExportButtonState();
}

ExportDataDialog::~ExportDataDialog()
{
    // Counts not started yet are dropped; running ones are asked to stop (the plug-in's count
    // ends at its next range). The wait stays: the count reads the plug-in's masks, which the
    // window may change once the dialog is gone.
    overlapRequest = 0;
    for (QThread* thread : std::as_const(overlapThreads))
        thread->requestInterruption();
    for (QThread* thread : std::as_const(overlapThreads)) {
        thread->wait();
        // A plain delete works because the finished handler, which also removes and deletes, needs
        // the GUI thread's event loop, and this destructor occupies that thread. A thread still
        // listed has not been handed to deleteLater().
        delete thread;
    }
}

// Creates the widgets with their defaults first and connects the signals last, so that setting a
// default or filling the table does not run slots that read widgets not created yet.
void ExportDataDialog::setupUI()
{
    setWindowTitle(QStringLiteral("导出数据"));
    setModal(true);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize size = screen->size();
        resize(qMax(420, size.width() / 3), qMax(300, size.height() / 3));
    }
    auto* layout = new QVBoxLayout(this);

    // Mode.
    modeGroup = new QGroupBox(QStringLiteral("导出模式"), this);
    auto* modeLayout = new QVBoxLayout(modeGroup);
    auto* radios = new QHBoxLayout;
    originalRadio = new QRadioButton(QStringLiteral("原始数据"), modeGroup);
    originalRadio->setToolTip(kOriginalTip);
    conversionRadio = new QRadioButton(QStringLiteral("格式转换"), modeGroup);
    conversionRadio->setToolTip(QStringLiteral("将体数据转换为指定格式输出"));
    radios->addWidget(originalRadio);
    radios->addWidget(conversionRadio);
    radios->addStretch();
    modeLayout->addLayout(radios);
    formatRow = new QWidget(modeGroup);
    auto* formatLayout = new QHBoxLayout(formatRow);
    formatLayout->setContentsMargins(0, 0, 0, 0);
    formatLayout->addWidget(new QLabel(QStringLiteral("输出格式:"), formatRow));
    formatCombo = new QComboBox(formatRow);
    formatCombo->addItem(QStringLiteral("NIfTI (.nii.gz)"), QStringLiteral("nifti"));
    formatCombo->addItem(QStringLiteral("MHA (.mha)"), QStringLiteral("mha"));
    formatLayout->addWidget(formatCombo);
    formatLayout->addStretch();
    modeLayout->addWidget(formatRow);
    layout->addWidget(modeGroup);

    // Content.
    auto* contentGroup = new QGroupBox(QStringLiteral("导出内容"), this);
    auto* contentLayout = new QVBoxLayout(contentGroup);
    imagesCheck = new QCheckBox(QStringLiteral("原始影像数据"), contentGroup);
    imagesCheck->setChecked(true);
    masksCheck = new QCheckBox(QStringLiteral("Mask标注数据"), contentGroup);
    masksCheck->setChecked(true);
    mergeCheck = new QCheckBox(QStringLiteral("合并为 Label Map（多标签单文件）"), contentGroup);
    mergeCheck->setToolTip(QStringLiteral("将所有 Mask 合并导出为单个多标签文件，重叠区域由优先级决定"));
    mergeCheck->setVisible(!labelMapMasks.isEmpty());
    contentLayout->addWidget(imagesCheck);
    contentLayout->addWidget(masksCheck);
    contentLayout->addWidget(mergeCheck);

    anonRow = new QWidget(contentGroup);
    auto* anonLayout = new QVBoxLayout(anonRow);
    anonLayout->setContentsMargins(0, 0, 0, 0);
    auto* anonLine = new QHBoxLayout;
    anonCheck = new QCheckBox(QStringLiteral("DICOM脱敏"), anonRow);
    anonCheck->setToolTip(QStringLiteral("移除患者姓名、ID、出生日期等隐私信息，仅影响DICOM格式文件"));
    levelLabel = new QLabel(QStringLiteral("方案:"), anonRow);
    levelCombo = new QComboBox(anonRow);
    for (int level = 0; level <= 3; ++level)
        levelCombo->addItem(DcmAnonymizer::getLevelName(level), level);
    levelCombo->setEnabled(false);
    editRulesButton = new QPushButton(QStringLiteral("编辑规则"), anonRow);
    editRulesButton->setToolTip(QStringLiteral("编辑自定义脱敏规则"));
    editRulesButton->hide();
    anonLine->addWidget(anonCheck);
    anonLine->addWidget(levelLabel);
    anonLine->addWidget(levelCombo);
    anonLine->addWidget(editRulesButton);
    anonLine->addStretch();
    anonLayout->addLayout(anonLine);
    anonHint = new QLabel(QStringLiteral("仅影响DICOM格式，保留诊断所需技术信息"), anonRow);
    anonHint->setWordWrap(true);
    anonHint->setStyleSheet(QStringLiteral("QLabel { color: #888; font-size: 10px; }"));
    anonLayout->addWidget(anonHint);
    contentLayout->addWidget(anonRow);
    anonRow->setVisible(isDicomSeries);
    layout->addWidget(contentGroup);

    // Location.
    auto* locationGroup = new QGroupBox(QStringLiteral("保存位置"), this);
    auto* locationLayout = new QHBoxLayout(locationGroup);
    pathEdit = new QLineEdit(locationGroup);
    pathEdit->setReadOnly(true);
    pathEdit->setPlaceholderText(QStringLiteral("请选择导出目录..."));
    changeDirButton = new QPushButton(QStringLiteral("更改"), locationGroup);
    locationLayout->addWidget(pathEdit, 1);
    locationLayout->addWidget(changeDirButton);
    layout->addWidget(locationGroup);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancelButton = new QPushButton(QStringLiteral("取消"), this);
    exportButton = new QPushButton(QStringLiteral("导出"), this);
    exportButton->setDefault(true);
    buttons->addWidget(cancelButton);
    buttons->addWidget(exportButton);
    layout->addLayout(buttons);

    // Label map.
    labelMapPanel = new QWidget(this);
    auto* panelLayout = new QVBoxLayout(labelMapPanel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(new QLabel(QStringLiteral("拖动调整优先级（重叠区域由高优先级覆盖）："), labelMapPanel));
    labelMapTable = new QTableWidget(0, 5, labelMapPanel);
    labelMapTable->setHorizontalHeaderLabels(
        {QString(), QStringLiteral("优先级"), QStringLiteral("色"), QStringLiteral("Mask名称"), QStringLiteral("Label ID")});
    labelMapTable->verticalHeader()->setVisible(false);
    labelMapTable->verticalHeader()->setDefaultSectionSize(24);
    labelMapTable->setShowGrid(false);
    labelMapTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    labelMapTable->setSelectionMode(QAbstractItemView::SingleSelection);
    labelMapTable->setMaximumHeight(180);
    QHeaderView* header = labelMapTable->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Fixed);
    labelMapTable->setColumnWidth(0, 24);
    header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(3, QHeaderView::Stretch);
    header->setSectionResizeMode(4, QHeaderView::ResizeToContents);
    panelLayout->addWidget(labelMapTable);
    auto* moveRowLayout = new QHBoxLayout;
    moveUpButton = new QPushButton(QStringLiteral("↑ 上移"), labelMapPanel);
    moveDownButton = new QPushButton(QStringLiteral("↓ 下移"), labelMapPanel);
    moveRowLayout->addWidget(moveUpButton);
    moveRowLayout->addWidget(moveDownButton);
    moveRowLayout->addStretch();
    panelLayout->addLayout(moveRowLayout);
    panelLayout->addWidget(new QLabel(QStringLiteral("Label ID 分配:"), labelMapPanel));
    autoIdRadio = new QRadioButton(kAutoIdText, labelMapPanel);
    originalIdRadio = new QRadioButton(kOriginalIdText, labelMapPanel);
    auto* idGroup = new QButtonGroup(labelMapPanel);
    idGroup->addButton(autoIdRadio);
    idGroup->addButton(originalIdRadio);
    autoIdRadio->setChecked(true);
    // An ID of 1 or more counts as recorded. One such mask is enough to enable the radio; masks
    // without one fall back in labelIdForRow().
    bool anyOriginal = false;
    for (const LabelMapMaskInfo& info : std::as_const(labelMapMasks))
        anyOriginal = anyOriginal || info.originalLabelId >= 1;
    if (!anyOriginal) {
        originalIdRadio->setEnabled(false);
        originalIdRadio->setToolTip(QStringLiteral("当前没有从 label map 导入的 Mask，仅支持自动分配"));
    }
    panelLayout->addWidget(autoIdRadio);
    panelLayout->addWidget(originalIdRadio);
    overlapLabel = new QLabel(labelMapPanel);
    overlapLabel->setWordWrap(true);
    overlapLabel->hide();
    panelLayout->addWidget(overlapLabel);
    jsonCheck = new QCheckBox(QStringLiteral("同时导出标签映射表 (label_map.json)"), labelMapPanel);
    jsonCheck->setChecked(true);
    panelLayout->addWidget(jsonCheck);
    labelMapPanel->hide();
    layout->addWidget(labelMapPanel);
    fillLabelMapTable();

    connect(changeDirButton, &QPushButton::clicked, this, &ExportDataDialog::onChangeDirClicked);
    connect(originalRadio, &QRadioButton::toggled, this, [this] {
        onModeChanged();
    });
    connect(imagesCheck, &QCheckBox::toggled, this, [this] {
        updateExportButtonState();
        updateAnonymizationState();
    });
    connect(masksCheck, &QCheckBox::toggled, this, &ExportDataDialog::updateExportButtonState);
    connect(anonCheck, &QCheckBox::toggled, this, [this](bool checked) {
        updateAnonymizationState();
        levelCombo->setEnabled(checked && anonCheck->isEnabled());
        levelLabel->setEnabled(checked && anonCheck->isEnabled());
    });
    connect(levelCombo, &QComboBox::currentIndexChanged, this,
            [this](int index) { editRulesButton->setVisible(levelCombo->itemData(index).toInt() == 3); });
    connect(editRulesButton, &QPushButton::clicked, this, [this] { CustomAnonRuleDialog::editStoredRules(this); });
    connect(mergeCheck, &QCheckBox::toggled, this, &ExportDataDialog::onLabelMapMergeToggled);
    connect(moveUpButton, &QPushButton::clicked, this, &ExportDataDialog::onLabelMapMoveUp);
    connect(moveDownButton, &QPushButton::clicked, this, &ExportDataDialog::onLabelMapMoveDown);
    connect(autoIdRadio, &QRadioButton::toggled, this, &ExportDataDialog::onLabelMapIdModeChanged);
    connect(labelMapTable, &QTableWidget::cellChanged, this, &ExportDataDialog::onLabelMapCellEdited);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(exportButton, &QPushButton::clicked, this, &ExportDataDialog::onExportClicked);
}

// Begins with every mask ticked and row r showing mask r. The index has to be appended before
// rewriteRow(row), which finds its mask through rowMaskIndices.
void ExportDataDialog::fillLabelMapTable()
{
    const QSignalBlocker blocker(labelMapTable);
    const int n = int(labelMapMasks.size());
    labelMapTable->setRowCount(n);
    rowMaskIndices.clear();
    for (int row = 0; row < n; ++row) {
        rowMaskIndices.append(row);
        auto* check = new QTableWidgetItem;
        check->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        check->setCheckState(Qt::Checked);
        labelMapTable->setItem(row, 0, check);
        rewriteRow(row);
    }
    rewriteLabelIds();
}

// Rebuilds the columns that follow from the mask in this row: priority, swatch and name. The tick
// and the label ID are left alone, since moveRow() carries the tick over and rewriteLabelIds()
// fills the IDs. The table owns the items and the swatch holder and deletes the old ones when they
// are replaced.
void ExportDataDialog::rewriteRow(int row)
{
    // setItem() emits cellChanged, which onLabelMapCellEdited() would take for a user's edit.
    // Nested blockers work because each restores the state it found.
    const QSignalBlocker blocker(labelMapTable);
    const int n = labelMapTable->rowCount();
    const int index = rowMaskIndices.value(row, -1);
    const LabelMapMaskInfo info = index >= 0 && index < labelMapMasks.size() ? labelMapMasks[index] : LabelMapMaskInfo();
    // The top row has the highest priority: with 3 rows, rows 0, 1 and 2 show 3, 2 and 1.
    auto* priority = new QTableWidgetItem(QString::number(n - row));
    priority->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    labelMapTable->setItem(row, 1, priority);
    auto* holder = new QWidget(labelMapTable);
    auto* holderLayout = new QHBoxLayout(holder);
    holderLayout->setContentsMargins(2, 2, 2, 2);
    auto* swatch = new QLabel(holder);
    swatch->setObjectName(QStringLiteral("swatch"));
    swatch->setFixedSize(16, 16);
    swatch->setStyleSheet(swatchStyle(info.color));
    holderLayout->addWidget(swatch);
    labelMapTable->setCellWidget(row, 2, holder);
    auto* name = new QTableWidgetItem(info.name);
    name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    labelMapTable->setItem(row, 3, name);
}

// Example with recorded IDs 7, none and 4 in rows 0 to 2: automatic mode gives 1, 2, 3 and
// original mode gives 7, 2, 4, since a mask without a recorded ID uses its row number plus one.
int ExportDataDialog::labelIdForRow(int row) const
{
    if (autoIdRadio->isChecked())
        return row + 1;
    const int index = rowMaskIndices.value(row, -1);
    if (index >= 0 && index < labelMapMasks.size() && labelMapMasks[index].originalLabelId >= 1)
        return labelMapMasks[index].originalLabelId;
    return row + 1;
}

// Fresh items replace the whole column, so a pointer to an old ID item is dead after this call. A
// typed ID exists only as cell text and is replaced too.
void ExportDataDialog::rewriteLabelIds()
{
    const QSignalBlocker blocker(labelMapTable);
    for (int row = 0; row < labelMapTable->rowCount(); ++row) {
        auto* item = new QTableWidgetItem(QString::number(labelIdForRow(row)));
        item->setTextAlignment(Qt::AlignCenter);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
        labelMapTable->setItem(row, 4, item);
    }
}

// Original mode is selected before the radios are hidden, because getExportFormat() and
// isFormatConversionMode() read them even when they cannot be seen.
void ExportDataDialog::setFormatConversionAvailable(bool available)
{
    conversionRadio->setVisible(available);
    if (!available) {
        originalRadio->setChecked(true);
        modeGroup->hide();
        onModeChanged();
    }
}

QString ExportDataDialog::getTargetDir() const
{
    return pathEdit->text();
}

bool ExportDataDialog::isFormatConversionMode() const
{
    return conversionRadio->isChecked();
}

QString ExportDataDialog::getExportFormat() const
{
    return originalRadio->isChecked() ? QStringLiteral("original") : formatCombo->currentData().toString();
}

bool ExportDataDialog::isIncludeImages() const
{
    return imagesCheck->isChecked();
}

// Merging disables masksCheck, so its tick alone would read as no masks; the merge flag is tested
// first for that reason.
bool ExportDataDialog::isIncludeMasks() const
{
    return mergeCheck->isChecked() || (masksCheck->isChecked() && masksCheck->isEnabled());
}

bool ExportDataDialog::isAnonymizeEnabled() const
{
    return anonCheck->isChecked() && anonCheck->isEnabled();
}

// Level 0 can also be selected, so a result of 0 does not say that anonymisation is off;
// isAnonymizeEnabled() does.
int ExportDataDialog::getAnonLevel() const
{
    return isAnonymizeEnabled() ? levelCombo->currentData().toInt() : 0;
}

bool ExportDataDialog::isLabelMapMergeEnabled() const
{
    return mergeCheck->isChecked();
}

// Lists the ticked masks as positions in the caller's list, from the bottom row up, so the lowest
// priority comes first and writing them in turn lets the top row win. With 3 ticked rows in the
// initial order the result is 2, 1, 0.
QList<int> ExportDataDialog::getLabelMapMaskIndices() const
{
    QList<int> indices;
    for (int row = labelMapTable->rowCount() - 1; row >= 0; --row) {
        if (labelMapTable->item(row, 0) && labelMapTable->item(row, 0)->checkState() == Qt::Checked)
            indices.append(rowMaskIndices.value(row, -1));
    }
    return indices;
}

// Must walk and filter the rows exactly as getLabelMapMaskIndices() does, so that entry i of both
// lists is the same mask. For 3 ticked rows with automatic IDs it gives 3, 2, 1.
QList<int> ExportDataDialog::getLabelMapLabelIds() const
{
    QList<int> ids;
    for (int row = labelMapTable->rowCount() - 1; row >= 0; --row) {
        if (!labelMapTable->item(row, 0) || labelMapTable->item(row, 0)->checkState() != Qt::Checked)
            continue;
        const QTableWidgetItem* item = labelMapTable->item(row, 4);
        ids.append(item ? item->text().toInt() : row + 1);
    }
    return ids;
}

bool ExportDataDialog::isExportLabelMapJson() const
{
    return jsonCheck->isChecked();
}

void ExportDataDialog::onModeChanged()
{
    const bool conversion = conversionRadio->isChecked();
    formatRow->setVisible(conversion);
    imagesCheck->setText(conversion ? QStringLiteral("体数据") : QStringLiteral("原始影像数据"));
    updateAnonymizationState();
}

// Anonymisation is available only for original files of a DICOM series, with images included and
// no merge. When a condition fails the tick is removed, and it does not come back by itself once
// the condition holds again. The hint tests the reasons in order, so with conversion and merge
// both active it shows the conversion text.
void ExportDataDialog::updateAnonymizationState()
{
    if (!isDicomSeries) {
        anonRow->hide();
        anonCheck->setChecked(false);
        updateTargetPath();
        return;
    }
    anonRow->show();
    const bool original = originalRadio->isChecked();
    const bool available = original && imagesCheck->isChecked() && !mergeCheck->isChecked();
    anonCheck->setEnabled(available);
    levelCombo->setEnabled(available && anonCheck->isChecked());
    levelLabel->setEnabled(available && anonCheck->isChecked());
    anonHint->setEnabled(available);
    if (!original)
        anonHint->setText(QStringLiteral("格式转换已自动去除DICOM元数据"));
    else if (mergeCheck->isChecked())
        anonHint->setText(QStringLiteral("Label Map 为单文件多标签格式，不支持内联脱敏"));
    else if (imagesCheck->isChecked())
        anonHint->setText(QStringLiteral("仅影响DICOM格式，保留诊断所需技术信息"));
    else
        anonHint->setText(QStringLiteral("请勾选原始影像数据以启用脱敏"));
    // Removing the tick fires toggled, which enters this method once more; the nested call finds
    // the box already clear, so the recursion stops there.
    if (!available)
        anonCheck->setChecked(false);
    updateTargetPath();
}

// The text set here is what getTargetDir() returns and what the export button tests, so a change
// of base folder or anonymisation has to pass through this method.
void ExportDataDialog::updateTargetPath()
{
    if (baseDir.isEmpty()) {
        pathEdit->clear();
        return;
    }
    // An anonymised folder is named by a pseudonym: the usual name carries the patient ID.
    QString folder = isAnonymizeEnabled() ? QuorvelDataManager::instance()->getAnonymousExportDirName(seriesId) + QStringLiteral("_anon")
                                          : QuorvelDataManager::instance()->getExportDirName(seriesId);
    pathEdit->setText(QDir::toNativeSeparators(baseDir + QLatin1Char('/') + folder));
    updateExportButtonState();
}

void ExportDataDialog::onChangeDirClicked()
{
    const QString chosen =
        QFileDialog::getExistingDirectory(this, QStringLiteral("选择导出目录"), baseDir, QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty())
        return;
    baseDir = chosen;
    updateTargetPath();
    updateExportButtonState();
}

// A merged export needs at least one ticked mask; the image box alone does not count. Otherwise
// images or usable masks are enough. Both cases also need a path, so the button stays off until a
// folder is known.
void ExportDataDialog::updateExportButtonState()
{
    bool something = false;
    if (mergeCheck->isChecked()) {
        for (int row = 0; row < labelMapTable->rowCount(); ++row)
            something = something || (labelMapTable->item(row, 0) && labelMapTable->item(row, 0)->checkState() == Qt::Checked);
    } else {
        something = imagesCheck->isChecked() || (masksCheck->isChecked() && masksCheck->isEnabled());
    }
    exportButton->setEnabled(!pathEdit->text().isEmpty() && something);
}

// A merged label map is available only as a converted file and takes its masks from the table, so
// the mode and the mask box are forced and locked while merging is on. Unticking unlocks both and
// restores the mode, but the mask box stays ticked.
void ExportDataDialog::onLabelMapMergeToggled()
{
    const bool on = mergeCheck->isChecked();
    labelMapPanel->setVisible(on);
    if (on) {
        // Has to be read before conversionRadio is checked below, or the earlier mode would be
        // lost. Testing for "not original" also covers the start, when neither radio is checked.
        conversionBeforeMerge = !originalRadio->isChecked();
        masksCheck->setChecked(true);
        masksCheck->setEnabled(false);
        masksCheck->setToolTip(QStringLiteral("Label Map 导出将合并所有 Mask"));
        originalRadio->setEnabled(false);
        originalRadio->setToolTip(QStringLiteral("Label Map 导出仅支持格式转换"));
        conversionRadio->setChecked(true);
        updateLabelMapOverlap();
    } else {
        masksCheck->setEnabled(true);
        masksCheck->setToolTip(QString());
        originalRadio->setEnabled(true);
        originalRadio->setToolTip(kOriginalTip);
        if (!conversionBeforeMerge)
            originalRadio->setChecked(true);
    }
    updateAnonymizationState();
    updateExportButtonState();
    adjustSize();
}

// Only the tick items are moved; the mask columns are rebuilt from the swapped indices and the IDs
// are recomputed, so automatic IDs follow the row, not the mask. Moving row 2 to row 1 turns the
// indices 0, 1, 2 into 0, 2, 1.
void ExportDataDialog::moveRow(int from, int to)
{
    const int n = labelMapTable->rowCount();
    if (from < 0 || to < 0 || from >= n || to >= n)
        return;
    {
        const QSignalBlocker blocker(labelMapTable);
        rowMaskIndices.swapItemsAt(from, to);
        // Both items are taken out before either is put back, because setItem() on an occupied
        // cell deletes the item there.
        QTableWidgetItem* a = labelMapTable->takeItem(from, 0);
        QTableWidgetItem* b = labelMapTable->takeItem(to, 0);
        labelMapTable->setItem(from, 0, b);
        labelMapTable->setItem(to, 0, a);
    }
    rewriteRow(from);
    rewriteRow(to);
    rewriteLabelIds();
    // The selection follows the moved mask, so repeated clicks on the same button keep moving it.
    labelMapTable->selectRow(to);
    updateLabelMapOverlap();
}

void ExportDataDialog::onLabelMapMoveUp()
{
    const int row = labelMapTable->currentRow();
    if (row >= 1)
        moveRow(row, row - 1);
}

void ExportDataDialog::onLabelMapMoveDown()
{
    const int row = labelMapTable->currentRow();
    if (row >= 0 && row < labelMapTable->rowCount() - 1)
        moveRow(row, row + 1);
}

void ExportDataDialog::onLabelMapIdModeChanged()
{
    rewriteLabelIds();
}

// Handles ticks in column 0 and typed IDs in column 4. getLabelMapLabelIds() converts the cell
// text directly, so the text must end up as a positive int. Text that is no number, is zero or
// negative, or overflows becomes the row number plus one: "abc" in row 2 turns into 3.
void ExportDataDialog::onLabelMapCellEdited(int row, int col)
{
    if (col == 0) {
        updateLabelMapOverlap();
        updateExportButtonState();
        return;
    }
    if (col != 4)
        return;
    QTableWidgetItem* item = labelMapTable->item(row, 4);
    if (!item)
        return;
    const QString text = item->text().trimmed();
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok || value <= 0) {
        const QSignalBlocker blocker(labelMapTable);
        item->setText(QString::number(row + 1));
        return;
    }
    const QString kept = QString::number(value);
    if (kept != text) {
        const QSignalBlocker blocker(labelMapTable);
        item->setText(kept);
    }
    if (autoIdRadio->isChecked()) {
        // A manual id switches the table to original ids; the edited row keeps its typed id.
        originalIdRadio->setChecked(true);
        // Checking the radio has rewritten the ID column through onLabelMapIdModeChanged(), which
        // deleted the item held above, so the cell is fetched again. Typing 9 in row 1 of 3 rows
        // without recorded IDs ends as 1, 9, 3.
        const QSignalBlocker blocker(labelMapTable);
        if (QTableWidgetItem* edited = labelMapTable->item(row, 4))
            edited->setText(kept);
    }
}

void ExportDataDialog::updateLabelMapOverlap()
{
    if (!overlapCallback) {
        overlapLabel->hide();
        return;
    }
    QList<int> indices;
    for (int row = 0; row < labelMapTable->rowCount(); ++row) {
        if (labelMapTable->item(row, 0) && labelMapTable->item(row, 0)->checkState() == Qt::Checked)
            indices.append(rowMaskIndices.value(row, -1));
    }
    // A pass over every chosen mask, hundreds of megabytes for a study's masks: off the GUI
    // thread. The counts this request overtakes stop at their next range instead of reading on
    // for an answer nobody is shown; a request overtaken before it started is not counted at all.
    const quint64 request = ++overlapRequest;
    for (QThread* overtaken : std::as_const(overlapThreads))
        overtaken->requestInterruption();
    // The thread gets its own copies of the indices and the callback, so later table edits cannot
    // change what it counts. It still reads overlapRequest through this, which stays valid because
    // the destructor waits.
    QThread* thread = QThread::create([this, request, indices, count = overlapCallback] {
        if (request != overlapRequest.load())
            return;
        // The callback runs on the worker thread and must not touch widgets. The answer goes back
        // as a queued call, which Qt drops if the dialog is destroyed first.
        const qint64 overlap = count(indices);
        QMetaObject::invokeMethod(
            this, [this, request, overlap] { showLabelMapOverlap(request, overlap); }, Qt::QueuedConnection);
    });
    overlapThreads.append(thread);
    // With the dialog as context this runs on the GUI thread, so overlapThreads is used from one
    // thread only and needs no lock.
    connect(thread, &QThread::finished, this, [this, thread] {
        overlapThreads.removeOne(thread);
        thread->deleteLater();
    });
    thread->start();
}

// The number is checked again because a newer request may have been made while the answer was
// queued. This also keeps out interrupted counts: the number changes before they are asked to
// stop, so a partial total does not match.
void ExportDataDialog::showLabelMapOverlap(quint64 request, qint64 count)
{
    if (request != overlapRequest.load())
        return;
    if (count <= 0) {
        overlapLabel->setText(QStringLiteral("✓ 未检测到重叠区域"));
        overlapLabel->setStyleSheet(QStringLiteral("color: #4CAF50; font-size: 11px; padding: 4px;"));
    } else {
        overlapLabel->setText(QStringLiteral("⚠ 检测到重叠区域（共 %1 个体素将由高优先级覆盖）").arg(count));
        overlapLabel->setStyleSheet(QStringLiteral("color: #FF9800; font-size: 11px; padding: 4px;"));
    }
    overlapLabel->show();
}

// The sample is taken from the first DICOM series that yields preview rows, using its first DICOM
// file; after that the loop only counts non-DICOM series for the note. If no series yields rows,
// the dialog still opens, without rows.
bool ExportDataDialog::confirmAnonymizationPreview(QWidget* parent, int level, const QStringList& seriesIds)
{
    DcmAnonymizer anonymizer(level);
    QString rulesError;
    // Rules that cannot be applied count as a refusal, so the caller does not go on to export.
    if (!anonymizer.applyStoredCustomRules(&rulesError)) {
        QMessageBox::warning(parent, QStringLiteral("自定义规则错误"), rulesError);
        return false;
    }
    QuorvelDataManager* store = QuorvelDataManager::instance();
    QList<QStringList> rows;
    int nonDicom = 0;
    for (const QString& id : seriesIds) {
        if (store->getVolumeFormat(id) != QLatin1String("dicom")) {
            ++nonDicom;
            continue;
        }
        if (!rows.isEmpty())
            continue;
        for (const QString& file : store->getImageFiles(id)) {
            if (DcmAnonymizer::isDicomFile(file)) {
                rows = anonymizer.previewAnonymization(file);
                break;
            }
        }
    }
    const QString note = nonDicom > 0 ? QStringLiteral("注: %1个非DICOM序列将跳过脱敏，仅拷贝原始文件").arg(nonDicom)
                                      : DcmAnonymizer::irreversibleNote(level);
    AnonymizationPreviewDialog preview(DcmAnonymizer::getLevelName(level), rows, note, QStringLiteral("#E67E22"), parent);
    return preview.exec() == QDialog::Accepted;
}

bool ExportDataDialog::confirmAnonymization()
{
    return confirmAnonymizationPreview(this, levelCombo->currentData().toInt(), {seriesId});
}

// The preview comes before any setting is written, so declining it leaves the dialog open and the
// stored choices as they were.
void ExportDataDialog::onExportClicked()
{
    if (isAnonymizeEnabled() && !confirmAnonymization())
        return;
    QSettings settings(kOrganisation, kScope);
    if (!baseDir.isEmpty())
        settings.setValue(QStringLiteral("lastExportDir"), baseDir);
    settings.setValue(QStringLiteral("lastExportMode"), conversionRadio->isChecked() ? 1 : 0);
    settings.setValue(QStringLiteral("lastExportFormat"), getExportFormat());
    settings.setValue(QStringLiteral("lastLabelMapMerge"), mergeCheck->isChecked());
    settings.setValue(QStringLiteral("lastAnonLevel"), getAnonLevel());
    // sync() writes the values out so that status() can report a failed write. A failure only
    // warns, because the export does not depend on these settings, and the dialog is still
    // accepted.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        QMessageBox::warning(this, QStringLiteral("导出数据"), QStringLiteral("无法保存导出设置。"));
    accept();
}
