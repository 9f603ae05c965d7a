/*
 * Lets the user edit a table of anonymisation rules, each pairing a DICOM tag with a replacement
 * value, and stores the result as the custom rule set. The table widget is the only working copy:
 * rules go in as rows, are changed there, and are read back from the cell texts when the user
 * saves. Because of that, the marker texts shown for "clear" and "keep year" must convert back to
 * the stored actions exactly. Saving checks every rule before the dialog closes, and the rules
 * file is written only after the dialog was accepted.
 */
#include "CustomAnonRuleDialog.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Strict form of a tag: parentheses, four hex digits of either case, a comma, four hex digits, no
// spaces. "(0010,0010)" matches; "0010,0010" and "(0010, 0010)" do not. The expression is built on
// first use and shared after that.
const QRegularExpression& tagPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^\\([0-9A-Fa-f]{4},[0-9A-Fa-f]{4}\\)$"));
    return pattern;
}

// These two markers are both display text and data: valueText writes them into cells and getRules
// compares cells with them. A cell that differs from its marker by one character would be taken as
// a literal replacement value.
const QString kEmptyText = QStringLiteral("(清空)");
const QString kYearText = QStringLiteral("(保留年份)");
const QString kObscureYear = QStringLiteral("OBSCURE_YEAR");
const QString kCustomName = QStringLiteral("(自定义)");

// Turns a stored action into its cell text; getRules does the reverse. An empty action becomes the
// "clear" marker, so the user sees that the field will be emptied instead of a blank cell.
QString valueText(const QString& action)
{
    if (action.isEmpty())
        return kEmptyText;
    if (action == kObscureYear)
        return kYearText;
    return action;
}

QString buttonStyle(const QString& colour)
{
    return QStringLiteral("QPushButton { background-color: %1; color: white; border: none; border-radius: 4px; "
                          "padding: 6px 14px; font-size: 12px; }QPushButton:disabled { background-color: #444; color: #777; }")
        .arg(colour);
}

} // namespace

CustomAnonRuleDialog::CustomAnonRuleDialog(const AnonRuleMap& rules, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("自定义脱敏规则"));
    // Fallback when there is no primary screen. The dialog takes a third of the width and half of
    // the height, but at least 600 x 520: 1920 x 1080 gives 640 x 540, while 1280 x 720 would give
    // 426 x 360 and is raised to the minimum.
    QSize screenSize(1920, 1080);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        screenSize = screen->size();
    resize(qMax(600, screenSize.width() / 3), qMax(520, screenSize.height() / 2));
    setStyleSheet(QStringLiteral(
        "QDialog { background-color: #2b2b2b; color: #cccccc; }QLabel { color: #cccccc; font-size: 12px; }"
        "QComboBox { background-color: #3a3a3a; color: #cccccc; border: 1px solid #555; padding: 3px 8px; }"
        "QTableWidget { background-color: #1e1e1e; color: #cccccc; border: 1px solid #555; gridline-color: #3a3a3a; "
        "font-size: 11px; }QHeaderView::section { background-color: #333; color: #ccc; border: 1px solid #555; "
        "padding: 4px; font-size: 11px; }"));

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(16, 16, 16, 16);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(new QLabel(QStringLiteral("基础方案:"), this));
    baseLevelCombo = new QComboBox(this);
    // The level is stored as item data, and onBaseLevelChanged reads that instead of the label or
    // the position.
    baseLevelCombo->addItem(DcmAnonymizer::getLevelName(0), 0);
    baseLevelCombo->addItem(DcmAnonymizer::getLevelName(1), 1);
    top->addWidget(baseLevelCombo);
    resetButton = new QPushButton(QStringLiteral("重置为默认"), this);
    resetButton->setToolTip(QStringLiteral("将所有规则重置为基础方案的默认值"));
    resetButton->setStyleSheet(buttonStyle(QStringLiteral("#555")));
    top->addWidget(resetButton);
    top->addStretch();
    layout->addLayout(top);

    ruleTable = new QTableWidget(0, 3, this);
    ruleTable->setHorizontalHeaderLabels({QStringLiteral("Tag"), QStringLiteral("字段名"), QStringLiteral("替换值")});
    ruleTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    ruleTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    ruleTable->horizontalHeader()->setStretchLastSection(true);
    ruleTable->verticalHeader()->setVisible(false);
    ruleTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    ruleTable->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(ruleTable, 1);

    auto* editRow = new QHBoxLayout;
    editRow->setSpacing(6);
    addButton = new QPushButton(QStringLiteral("+ 添加字段"), this);
    addButton->setToolTip(QStringLiteral("添加自定义DICOM Tag规则"));
    addButton->setStyleSheet(buttonStyle(QStringLiteral("#27AE60")));
    deleteButton = new QPushButton(QStringLiteral("- 删除选中"), this);
    deleteButton->setToolTip(QStringLiteral("删除选中的规则行"));
    deleteButton->setStyleSheet(buttonStyle(QStringLiteral("#E74C3C")));
    deleteButton->setEnabled(false);
    editRow->addWidget(addButton);
    editRow->addWidget(deleteButton);
    editRow->addStretch();
    layout->addLayout(editRow);

    hintLabel = new QLabel(QStringLiteral("提示: 替换值留空 = 清空字段, 输入 OBSCURE_YEAR = 仅保留年份"), this);
    hintLabel->setWordWrap(true);
    hintLabel->setStyleSheet(QStringLiteral("QLabel { color: #888; font-size: 11px; }"));
    layout->addWidget(hintLabel);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    cancelButton = new QPushButton(QStringLiteral("取消"), this);
    cancelButton->setFixedSize(80, 32);
    cancelButton->setStyleSheet(buttonStyle(QStringLiteral("#555")));
    saveButton = new QPushButton(QStringLiteral("保存"), this);
    saveButton->setFixedSize(80, 32);
    saveButton->setStyleSheet(buttonStyle(QStringLiteral("#9B59B6")));
    bottom->addWidget(cancelButton);
    bottom->addWidget(saveButton);
    layout->addLayout(bottom);

    // Connected only now because adding the first item moves the combo's index from -1 to 0; an
    // earlier connection would have run the slot before ruleTable was created.
    connect(baseLevelCombo, &QComboBox::currentIndexChanged, this, &CustomAnonRuleDialog::onBaseLevelChanged);
    connect(resetButton, &QPushButton::clicked, this, &CustomAnonRuleDialog::onResetToDefault);
    connect(addButton, &QPushButton::clicked, this, &CustomAnonRuleDialog::onAddField);
    connect(deleteButton, &QPushButton::clicked, this, &CustomAnonRuleDialog::onDeleteSelectedField);
    connect(ruleTable, &QTableWidget::itemSelectionChanged, this, &CustomAnonRuleDialog::onUpdateButtonState);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(saveButton, &QPushButton::clicked, this, &CustomAnonRuleDialog::validateAndAccept);

    // Comes last, since filling the table also updates deleteButton, which must exist by then. The
    // combo stays on its first entry whatever rules were passed in.
    populateTable(rules);
}

// Adds one rule at the end of the table, which takes ownership of the three items. Row numbers
// stay valid between the setItem calls because sorting is not enabled.
void CustomAnonRuleDialog::appendRow(const QString& tag, const QString& name, const QString& action, bool withToolTips)
{
    const int row = ruleTable->rowCount();
    ruleTable->insertRow(row);
    auto* tagItem = new QTableWidgetItem(tag);
    auto* nameItem = new QTableWidgetItem(name);
    // The name is looked up from the tag and never read back, so it is read-only; tag and value
    // stay editable.
    nameItem->setFlags(nameItem->flags() & ~Qt::ItemIsEditable);
    nameItem->setForeground(QColor(QStringLiteral("#888")));
    auto* valueItem = new QTableWidgetItem(valueText(action));
    valueItem->setData(Qt::UserRole, action);
    if (withToolTips) {
        tagItem->setToolTip(tag);
        nameItem->setToolTip(name);
        valueItem->setToolTip(QStringLiteral("双击编辑替换值"));
    }
    ruleTable->setItem(row, 0, tagItem);
    ruleTable->setItem(row, 1, nameItem);
    ruleTable->setItem(row, 2, valueItem);
}

void CustomAnonRuleDialog::populateTable(const AnonRuleMap& rules)
{
    ruleTable->setRowCount(0);
    const QMap<QString, QString>& names = DcmAnonymizer::tagDisplayNames();
    for (auto it = rules.constBegin(); it != rules.constEnd(); ++it)
        appendRow(it.key(), names.value(it.key(), kCustomName), it.value(), true);
    onUpdateButtonState();
}

// Rebuilds the rules from what the cells show, so edits made directly in the table count. Rows
// with a blank tag are dropped, and if two rows hold the same tag the lower one wins. A blank
// value and the "clear" marker both give an empty action.
AnonRuleMap CustomAnonRuleDialog::getRules() const
{
    AnonRuleMap rules;
    for (int row = 0; row < ruleTable->rowCount(); ++row) {
        const QTableWidgetItem* tagItem = ruleTable->item(row, 0);
        const QTableWidgetItem* valueItem = ruleTable->item(row, 2);
        if (!tagItem || !valueItem)
            continue;
        const QString tag = tagItem->text().trimmed();
        if (tag.isEmpty())
            continue;
        const QString value = valueItem->text().trimmed();
        if (value == kEmptyText)
            rules.insert(tag, QString());
        else if (value == kYearText)
            rules.insert(tag, kObscureYear);
        else
            rules.insert(tag, value);
    }
    return rules;
}

// Closes the dialog only if every rule passes; the first problem is reported and the dialog stays
// open with its rows untouched. The format pass runs over all tags first, so checkRuleValue only
// receives well-formed ones.
void CustomAnonRuleDialog::validateAndAccept()
{
    const AnonRuleMap rules = getRules();
    for (auto it = rules.constBegin(); it != rules.constEnd(); ++it) {
        if (!tagPattern().match(it.key()).hasMatch()) {
            QMessageBox::warning(this, QStringLiteral("格式错误"),
                                 QStringLiteral("Tag格式无效: %1\n正确格式: (XXXX,XXXX)，如 (0010,0010)").arg(it.key()));
            return;
        }
    }
    // A value the tag's VR cannot hold would make every level-3 run refuse: say so now.
    for (auto it = rules.constBegin(); it != rules.constEnd(); ++it) {
        const QString problem = DcmAnonymizer::checkRuleValue(it.key(), it.value());
        if (!problem.isEmpty()) {
            QMessageBox::warning(this, QStringLiteral("替换值过长"), problem);
            return;
        }
    }
    accept();
}

// Replaces the whole table, added and edited rows included, with the defaults of the chosen level.
// Level 1 is the basic set with the enhanced rules laid over it. The index argument is ignored in
// favour of the combo's current data.
void CustomAnonRuleDialog::onBaseLevelChanged(int)
{
    AnonRuleMap defaults = DcmAnonymizer::getBasicRules();
    if (baseLevelCombo->currentData().toInt() == 1)
        defaults.insert(DcmAnonymizer::getEnhancedRules());
    populateTable(defaults);
}

void CustomAnonRuleDialog::onResetToDefault()
{
    // Called directly because the combo emits no change signal while its index stays the same.
    onBaseLevelChanged(baseLevelCombo->currentIndex());
}

void CustomAnonRuleDialog::onAddField()
{
    bool ok = false;
    QString tag = QInputDialog::getText(this, QStringLiteral("添加字段"),
                                        QStringLiteral("输入DICOM Tag (格式: (XXXX,XXXX)，如 (0010,0010)):"),
                                        QLineEdit::Normal, QStringLiteral("("), &ok);
    if (!ok || tag.trimmed().isEmpty())
        return;
    tag = tag.trimmed();
    // Missing parentheses are added, so "0010,0010" becomes "(0010,0010)". Accepting the prefilled
    // "(" alone gives "()", which the pattern then rejects.
    if (!tag.startsWith(QLatin1Char('(')))
        tag.prepend(QLatin1Char('('));
    if (!tag.endsWith(QLatin1Char(')')))
        tag.append(QLatin1Char(')'));
    if (!tagPattern().match(tag).hasMatch()) {
        QMessageBox::warning(this, QStringLiteral("格式错误"),
                             QStringLiteral("Tag格式无效，正确格式: (XXXX,XXXX)，如 (0010,0010)"));
        return;
    }
    // Compared in upper case on both sides, since table cells can be edited to either case:
    // "(0008,103e)" finds an existing "(0008,103E)". The duplicate row is selected instead of
    // adding a second one.
    const QString upper = tag.toUpper();
    for (int row = 0; row < ruleTable->rowCount(); ++row) {
        const QTableWidgetItem* item = ruleTable->item(row, 0);
        if (item && item->text().trimmed().toUpper() == upper) {
            QMessageBox::information(this, QStringLiteral("已存在"), QStringLiteral("Tag %1 已在规则列表中").arg(tag));
            ruleTable->selectRow(row);
            return;
        }
    }
    const QString action = QInputDialog::getText(this, QStringLiteral("替换值"),
                                                  QStringLiteral("输入替换值 (留空=清空, OBSCURE_YEAR=保留年份):"),
                                                  QLineEdit::Normal, QString(), &ok);
    // An empty text is a valid answer meaning "clear the field", so only the flag tells it from a
    // cancelled prompt.
    if (!ok)
        return;
    appendRow(upper, DcmAnonymizer::tagDisplayNames().value(upper, kCustomName), action, false);
    ruleTable->scrollToItem(ruleTable->item(ruleTable->rowCount() - 1, 0));
}

void CustomAnonRuleDialog::onDeleteSelectedField()
{
    const int row = ruleTable->currentRow();
    if (row < 0)
        return;
    const QTableWidgetItem* item = ruleTable->item(row, 0);
    const QString tag = item ? item->text() : QString();
    // "No" is the default button, so pressing Enter keeps the rule. A confirmed deletion changes
    // only the table; the stored rules stay as they are until the dialog is saved.
    if (QMessageBox::question(this, QStringLiteral("确认删除"), QStringLiteral("确定删除规则 %1 ?").arg(tag),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes)
        ruleTable->removeRow(row);
}

void CustomAnonRuleDialog::onUpdateButtonState()
{
    deleteButton->setEnabled(ruleTable->currentRow() >= 0);
}

// Runs the whole edit: load, show the modal dialog, save. It returns true only when the rules were
// written; cancelling or a failed write gives false.
bool CustomAnonRuleDialog::editStoredRules(QWidget* parent)
{
    const QString path = DcmAnonymizer::getCustomRulesPath();
    AnonRuleMap rules = DcmAnonymizer::loadCustomRules(path);
    // With no custom rules loaded, editing starts from the basic set instead of an empty table.
    if (rules.isEmpty())
        rules = DcmAnonymizer::getBasicRules();
    CustomAnonRuleDialog dialog(rules, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The dialog object outlives exec(), so its table can still be read here.
    if (!DcmAnonymizer::saveCustomRules(dialog.getRules(), path)) {
        QMessageBox::warning(parent, QStringLiteral("保存失败"), QStringLiteral("无法保存自定义脱敏规则: %1").arg(path));
        return false;
    }
    return true;
}
