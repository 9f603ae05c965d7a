/*
 * Lets the user pick two masks and starts one of three set operations on them through the view
 * model. The constructor builds the widgets, fills both boxes from the mask manager and sets the
 * button state, which each later change of a box sets again. A click ends in run, which checks the
 * choice once more, passes it on and closes the dialog. The boxes carry mask indices as item data,
 * so the choice holds only while the masks keep their indices.
 */
#include "BooleanOperationDialog.h"

#include "MaskManager.h"
#include "SegmentationViewModel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const char* const kComboStyle =
    "QComboBox { background: #3a3d52; color: white; border: 1px solid #555; padding: 4px; }"
    "QComboBox::drop-down { border: none; }"
    "QComboBox QAbstractItemView { background: #3a3d52; color: white; selection-background-color: #4a4d62; }";

// The hover colour also serves as the border colour, so the border blends into the button while
// the pointer is over it.
QString operationButtonStyle(const char* normal, const char* hover, const char* pressed)
{
    return QStringLiteral("QPushButton { background: %1; color: white; border: 1px solid %2; border-radius: 4px; "
                          "padding: 4px; }"
                          "QPushButton:hover { background: %2; }"
                          "QPushButton:pressed { background: %3; }"
                          "QPushButton:disabled { background: #333; color: #666; border: 1px solid #444; }")
        .arg(QLatin1String(normal), QLatin1String(hover), QLatin1String(pressed));
}

QPushButton* operationButton(const QString& text, const QString& toolTip, const QString& style, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setToolTip(toolTip);
    button->setMinimumHeight(32);
    button->setStyleSheet(style);
    return button;
}

int choiceOf(const QComboBox* box)
{
    // A box without a current item returns an invalid variant. Its toInt would be 0, which is a
    // real mask index, so that case is turned into -1 first.
    const QVariant data = box->currentData();
    return data.isValid() ? data.toInt() : -1;
}

} // namespace

BooleanOperationDialog::BooleanOperationDialog(SegmentationViewModel* model, QWidget* parent)
    : QDialog(parent), model(model)
{
    // The order matters: filling needs the boxes to exist, and it blocks their signals, so the
    // button state has to be set by hand afterwards.
    buildLayout();
    fillMaskLists();
    onMaskSelectionChanged();
}

void BooleanOperationDialog::buildLayout()
{
    setWindowTitle(QStringLiteral("Mask 布尔运算"));
    setFixedSize(320, 220);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->setSpacing(10);

    // Adds one captioned row and returns its box. The fixed label width makes both boxes start at
    // the same position.
    const auto maskRow = [this, layout](const QString& caption) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* label = new QLabel(caption, this);
        label->setFixedWidth(55);
        label->setStyleSheet(QStringLiteral("QLabel { color: #DDD; font-size: 12px; }"));
        auto* box = new QComboBox(this);
        box->setStyleSheet(QLatin1String(kComboStyle));
        row->addWidget(label);
        row->addWidget(box, 1);
        layout->addLayout(row);
        return box;
    };
    comboA = maskRow(QStringLiteral("Mask A:"));
    comboB = maskRow(QStringLiteral("Mask B:"));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    unionButton = operationButton(QStringLiteral("A∪B 并集"), QStringLiteral("合并两个Mask的所有区域"),
                                  operationButtonStyle("#2E6B8A", "#3A8FB7", "#1E5B7A"), this);
    intersectionButton = operationButton(QStringLiteral("A∩B 交集"), QStringLiteral("仅保留两个Mask的重叠区域"),
                                         operationButtonStyle("#5A5A7A", "#7A7AAA", "#4A4A6A"), this);
    differenceButton = operationButton(QStringLiteral("A−B 差集"), QStringLiteral("从A中去除与B重叠的部分"),
                                       operationButtonStyle("#8A3A3A", "#B74A4A", "#7A2A2A"), this);
    for (QPushButton* button : {unionButton, intersectionButton, differenceButton})
        buttons->addWidget(button, 1);
    layout->addLayout(buttons);

    auto* note = new QLabel(QStringLiteral("运算结果将创建新Mask"), this);
    note->setAlignment(Qt::AlignCenter);
    note->setStyleSheet(QStringLiteral("QLabel { color: #888; font-size: 11px; }"));
    layout->addWidget(note);

    connect(unionButton, &QPushButton::clicked, this, &BooleanOperationDialog::onUnionClicked);
    connect(intersectionButton, &QPushButton::clicked, this, &BooleanOperationDialog::onIntersectionClicked);
    connect(differenceButton, &QPushButton::clicked, this, &BooleanOperationDialog::onDifferenceClicked);
    connect(comboA, &QComboBox::currentIndexChanged, this, &BooleanOperationDialog::onMaskSelectionChanged);
    connect(comboB, &QComboBox::currentIndexChanged, this, &BooleanOperationDialog::onMaskSelectionChanged);
}

void BooleanOperationDialog::fillMaskLists()
{
    // Without the blockers, each insertion or selection below that changes the current item would
    // run onMaskSelectionChanged on half-filled lists.
    const QSignalBlocker blockA(comboA);
    const QSignalBlocker blockB(comboB);
    comboA->clear();
    comboB->clear();
    MaskManager* masks = model ? model->maskManager() : nullptr;
    if (!masks)
        return;
    const int n = masks->maskCount();
    for (int i = 0; i < n; ++i) {
        const MaskEntry* entry = masks->maskAt(i);
        if (!entry)
            continue;
        const QString text = QStringLiteral("[%1] %2").arg(entry->color.name(), entry->name);
        // The item data is the manager's index, not the row: a skipped null entry makes the two
        // differ, which is why the selections below go through findData.
        comboA->addItem(text, i);
        comboB->addItem(text, i);
    }
    // Box A starts on the editable mask. Without one it stays on the first item, which Qt selects
    // when an empty box gets its first entry.
    const int e = masks->editMaskIndex();
    if (e >= 0 && e < n)
        comboA->setCurrentIndex(comboA->findData(e));
    // Box B starts on the mask after the editable one, wrapping at the end: with 3 masks and mask
    // 2 editable, (2 + 1) % 3 gives mask 0. With a single mask both boxes show it, and the buttons
    // stay disabled.
    if (e >= 0 && n > 1)
        comboB->setCurrentIndex(comboB->findData((e + 1) % n));
    else if (n > 0)
        comboB->setCurrentIndex(comboB->findData(0));
}

int BooleanOperationDialog::choiceA() const
{
    return choiceOf(comboA);
}

int BooleanOperationDialog::choiceB() const
{
    return choiceOf(comboB);
}

void BooleanOperationDialog::onMaskSelectionChanged()
{
    const int a = choiceA(), b = choiceB();
    // A mask combined with itself is refused, as is a box without a choice.
    const bool runnable = a >= 0 && b >= 0 && a != b;
    for (QPushButton* button : {unionButton, intersectionButton, differenceButton})
        button->setEnabled(runnable);
}

void BooleanOperationDialog::onUnionClicked()
{
    run(0);
}

void BooleanOperationDialog::onIntersectionClicked()
{
    run(1);
}

void BooleanOperationDialog::onDifferenceClicked()
{
    run(2);
}

void BooleanOperationDialog::run(int op)
{
    const int a = choiceA(), b = choiceB();
    // Repeats the button rule and adds the null model, for which the dialog stays open and does
    // nothing.
    if (a < 0 || b < 0 || a == b || !model)
        return;
    // The order of a and b counts for the difference, where b is taken away from a.
    model->booleanOperation(a, b, op);
    accept();
}
