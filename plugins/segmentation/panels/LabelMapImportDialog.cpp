/*
 * Lets the user tick labels and choose between appending and replacing, then leaves the answer in
 * the widgets for the caller to read. allLabels keeps the full list for good, while shownLabels is
 * the part that passes the volume filter, and its index is the table row. The check state lives
 * only in the row's check box, so a change of the filter first saves the states by label value,
 * then narrows the list, then rebuilds the rows.
 */
#include "LabelMapImportDialog.h"

#include <QButtonGroup>
#include <algorithm>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "PlainMessageBox.h"

namespace {

// Serves twice: as the filter's starting value and as the volume from which a row starts out
// checked. A label of 0.4 mL is therefore listed at first, but unchecked.
constexpr double kDefaultCheckedMl = 1.0;

QTableWidgetItem* readOnlyItem(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

} // namespace

LabelMapImportDialog::LabelMapImportDialog(const QList<LabelMapLabel>& labels, const QString& fileName,
                                           QWidget* parent)
    : QDialog(parent), allLabels(labels), shownLabels(labels)
{
    // The layout comes first because fillRows writes into the table it creates. The empty hash
    // means no remembered state, so the volume alone decides each box.
    buildLayout(fileName);
    fillRows({});
}

// Widening to 64 bits before the product keeps a large value from overflowing an int. Value 10
// gives 370 and so hue 10; value -1 gives -37, which the added 360 turns into hue 323.
QColor LabelMapImportDialog::swatchColor(const LabelMapLabel& label)
{
    if (label.color.isValid())
        return label.color;
    // value × 37 may be negative for a negative value; keep the hue in 0..359.
    const int hue = int(((qint64(label.labelValue) * 37) % 360 + 360) % 360);
    return QColor::fromHsl(hue, 180, 160, 255);
}

QString LabelMapImportDialog::volumeText(double volumeMl)
{
    if (volumeMl >= 1000.0)
        return QStringLiteral("%1L").arg(volumeMl / 1000.0, 0, 'f', 1);
    if (volumeMl >= 1.0)
        return QStringLiteral("%1mL").arg(volumeMl, 0, 'f', 1);
    return QStringLiteral("%1mL").arg(volumeMl, 0, 'f', 2);
}

void LabelMapImportDialog::buildLayout(const QString& fileName)
{
    setWindowTitle(QStringLiteral("导入 Label Map"));
    setMinimumSize(500, 400);
    resize(520, 420);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    // The file name comes from the disk: shown as written, never as markup.
    auto* fileLabel = new QLabel(QStringLiteral("文件: %1").arg(fileName), this);
    fileLabel->setTextFormat(Qt::PlainText);
    fileLabel->setStyleSheet(QStringLiteral("color: #AAA; font-size: 12px;"));
    layout->addWidget(fileLabel);

    countLabel = new QLabel(QStringLiteral("检测到 %1 个标签").arg(allLabels.size()), this);
    layout->addWidget(countLabel);

    // Columns 0 and 1 hold cell widgets, the check box and the swatch; columns 2 to 4 hold plain
    // items. The code that reads or sets checks relies on the box being in column 0.
    table = new QTableWidget(0, 5, this);
    table->setHorizontalHeaderLabels({QStringLiteral("✓"), QStringLiteral("色"), QStringLiteral("标签值"),
                                      QStringLiteral("名称"), QStringLiteral("体积")});
    for (int column = 0; column < 5; ++column)
        table->horizontalHeader()->setSectionResizeMode(column, column == 3 ? QHeaderView::Stretch
                                                                            : QHeaderView::ResizeToContents);
    table->verticalHeader()->setVisible(false);
    table->setShowGrid(false);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setStyleSheet(QStringLiteral(
        "QTableWidget { background: #3a3d52; color: white; border: 1px solid #555; border-radius: 4px; }"
        "QHeaderView::section { background: #2C2F43; color: white; border: 1px solid #555; padding: 2px; }"));
    layout->addWidget(table, 1);

    auto* filterRow = new QHBoxLayout;
    filterRow->setSpacing(6);
    auto* selectAll = new QPushButton(QStringLiteral("全选"), this);
    auto* invert = new QPushButton(QStringLiteral("反选"), this);
    selectAll->setFixedHeight(24);
    invert->setFixedHeight(24);
    connect(selectAll, &QPushButton::clicked, this, &LabelMapImportDialog::onSelectAll);
    connect(invert, &QPushButton::clicked, this, &LabelMapImportDialog::onDeselectAll);
    filterRow->addWidget(selectAll);
    filterRow->addWidget(invert);
    filterRow->addStretch();
    filterRow->addWidget(new QLabel(QStringLiteral("过滤:"), this));
    minVolumeSpin = new QDoubleSpinBox(this);
    minVolumeSpin->setSuffix(QStringLiteral(" mL"));
    minVolumeSpin->setRange(0.0, 10000.0);
    minVolumeSpin->setDecimals(1);
    minVolumeSpin->setSingleStep(0.5);
    minVolumeSpin->setValue(kDefaultCheckedMl);
    minVolumeSpin->setFixedWidth(100);
    // Connected only now: the first fill lists every label although the box reads 1.0.
    connect(minVolumeSpin, &QDoubleSpinBox::valueChanged, this, &LabelMapImportDialog::onMinVolumeChanged);
    filterRow->addWidget(minVolumeSpin);
    layout->addLayout(filterRow);

    auto* modeRow = new QHBoxLayout;
    modeRow->addWidget(new QLabel(QStringLiteral("导入方式:"), this));
    appendRadio = new QRadioButton(QStringLiteral("追加到现有 Mask 列表"), this);
    replaceRadio = new QRadioButton(QStringLiteral("清空后导入（替换当前所有 Mask）"), this);
    // Appending is preset, so the existing masks are replaced only when the user asks for it.
    appendRadio->setChecked(true);
    auto* modes = new QButtonGroup(this);
    modes->setExclusive(true);
    modes->addButton(appendRadio);
    modes->addButton(replaceRadio);
    modeRow->addWidget(appendRadio);
    modeRow->addWidget(replaceRadio);
    modeRow->addStretch();
    layout->addLayout(modeRow);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    auto* ok = new QPushButton(QStringLiteral("导入选中标签"), this);
    cancel->setFixedHeight(28);
    ok->setFixedHeight(28);
    ok->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Goes through onOkClicked and not straight to accept, so that an empty selection can keep the
    // dialog open.
    connect(ok, &QPushButton::clicked, this, &LabelMapImportDialog::onOkClicked);
    buttonRow->addWidget(cancel);
    buttonRow->addWidget(ok);
    layout->addLayout(buttonRow);
}

void LabelMapImportDialog::fillRows(const QHash<int, bool>& remembered)
{
    table->clearContents();
    table->setRowCount(int(shownLabels.size()));
    for (int row = 0; row < shownLabels.size(); ++row) {
        const LabelMapLabel& label = shownLabels[row];
        auto* check = new QCheckBox(table);
        // A remembered state wins over the volume rule. A label that was not shown before has none
        // and falls back to the fixed 1.0 mL, not to the filter's value: with the filter lowered
        // to 0.5, a label of 0.7 mL comes in unchecked.
        check->setChecked(remembered.value(label.labelValue, label.volumeMl >= kDefaultCheckedMl));
        table->setCellWidget(row, 0, check);

        auto* swatch = new QLabel(table);
        swatch->setFixedSize(16, 16);
        swatch->setStyleSheet(QStringLiteral("background-color: %1; border: 1px solid #666; border-radius: 2px;")
                                  .arg(swatchColor(label).name()));
        table->setCellWidget(row, 1, swatch);

        table->setItem(row, 2, readOnlyItem(QStringLiteral("Label %1").arg(label.labelValue)));
        table->setItem(row, 3, readOnlyItem(label.name));
        table->setItem(row, 4, readOnlyItem(volumeText(label.volumeMl)));
        table->setRowHeight(row, 26);
    }
}

QList<int> LabelMapImportDialog::selectedLabelValues() const
{
    QList<int> values;
    // The smaller of the two counts keeps the row a valid index into shownLabels. Labels the
    // filter hides have no row and are never returned.
    const int rows = std::min(int(shownLabels.size()), table->rowCount());
    for (int row = 0; row < rows; ++row)
        if (auto* check = qobject_cast<QCheckBox*>(table->cellWidget(row, 0)); check && check->isChecked())
            values << shownLabels[row].labelValue;
    return values;
}

bool LabelMapImportDialog::isReplaceMode() const
{
    return replaceRadio->isChecked();
}

// Works on the rows in the table, so labels hidden by the filter are not picked up.
void LabelMapImportDialog::onSelectAll()
{
    for (int row = 0; row < table->rowCount(); ++row)
        if (auto* check = qobject_cast<QCheckBox*>(table->cellWidget(row, 0)))
            check->setChecked(true);
}

// Inverts each box instead of clearing it: with two of five rows checked, the other three are
// checked afterwards.
void LabelMapImportDialog::onDeselectAll()
{
    for (int row = 0; row < table->rowCount(); ++row)
        if (auto* check = qobject_cast<QCheckBox*>(table->cellWidget(row, 0)))
            check->setChecked(!check->isChecked());
}

void LabelMapImportDialog::onMinVolumeChanged(double value)
{
    // The boxes must be read before shownLabels is cleared, since a row finds its label value
    // through that list. Only rows now shown are saved: a 5 mL label unchecked, filtered out at 10
    // and brought back at 0 is checked again.
    QHash<int, bool> remembered;
    const int rows = std::min(int(shownLabels.size()), table->rowCount());
    for (int row = 0; row < rows; ++row)
        if (auto* check = qobject_cast<QCheckBox*>(table->cellWidget(row, 0)))
            remembered.insert(shownLabels[row].labelValue, check->isChecked());
    shownLabels.clear();
    // Filtering starts from the full list each time, so lowering the minimum brings labels back.
    // The limit is inclusive: a label of exactly 1.0 mL stays at 1.0.
    for (const LabelMapLabel& label : allLabels)
        if (label.volumeMl >= value)
            shownLabels << label;
    fillRows(remembered);
    countLabel->setText(
        QStringLiteral("检测到 %1 个标签（已过滤，显示 %2 个）").arg(allLabels.size()).arg(shownLabels.size()));
}

void LabelMapImportDialog::onOkClicked()
{
    // Checked rows count here only while they are shown, the same rule the caller gets from
    // selectedLabelValues after the dialog closes.
    if (selectedLabelValues().isEmpty()) {
        maskforge::informPlain(this, QStringLiteral("提示"), QStringLiteral("请至少选择一个标签进行导入。"));
        return;
    }
    accept();
}
