/*
 * Builds the card of 3D edit buttons and passes their clicks on to the view model. The constructor
 * does all the assembly: tool buttons come from the table's VRCard rows, the others are fixed, and
 * both go into one grid inside the collapsible section. The slots hold no editing logic and do
 * nothing once the view model is gone. Undo and redo are the exception to plain forwarding, since
 * a timer repeatedly asks the view model whether each should be enabled.
 */
#include "VREditToolWidget.h"

#include "CollapsibleSection.h"
#include "SegmentationTools.h"
#include "SegmentationViewModel.h"

#include "foundation/GlobalStyles.h"

#include <QGridLayout>
#include <QPushButton>
#include <QVBoxLayout>

// The card's icons live in this static library: registered before their first use.
static void initVREditIcons()
{
    // The macro declares an external function, so it has to be used outside any namespace. Without
    // this call the linker may drop the resource object from the static library, and the icon
    // paths would find nothing.
    Q_INIT_RESOURCE(VREditIcons);
}

VREditToolWidget::VREditToolWidget(SegmentationViewModel* model, QWidget* parent)
    : QWidget(parent)
    , viewModel(model)
{
    // Has to come before the first makeButton call, which asks for icons by resource path.
    initVREditIcons();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* card = new QWidget(this);
    card->setStyleSheet(
        QStringLiteral("QWidget { background-color: %1; border-radius: 4px; }").arg(GlobalStyles::COLOR_BG_PANEL));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, 0, 0, 4);
    cardLayout->setSpacing(0);
    outer->addWidget(card);

    sectionWidget = new CollapsibleSection(QStringLiteral("渲染修改"), true, card);
    cardLayout->addWidget(sectionWidget);
    auto* content = new QWidget;
    // The card's QWidget rule also applies to its descendants, so the content sets its own
    // background to let the card's show through.
    content->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(4, 2, 4, 4);
    contentLayout->setSpacing(2);
    auto* grid = new QGridLayout;
    grid->setSpacing(2);
    grid->setContentsMargins(0, 0, 0, 0);
    contentLayout->addLayout(grid);

    // The tools' buttons, one per 3D-card row of the tool table, open the first grid row.
    QList<QPushButton*> toolButtons;
    // The table's order becomes the order in the grid, so a new VRCard row gets its button here
    // without further changes.
    for (const maskforge::ToolRow* row : maskforge::toolRowsAt(maskforge::ToolButtonPlace::VRCard)) {
        QPushButton* button = makeButton(row->buttonToolTip(), row->iconPath());
        if (*row->buttonName)
            button->setObjectName(QString::fromUtf8(row->buttonName));
        // Copied so that the lambda captures the tool itself and not the loop variable.
        const SegmentationViewModel::ToolType tool = row->tool;
        connect(button, &QPushButton::clicked, this, [this, tool] { onToolButtonClicked(tool); });
        toolButtons << button;
        // Kept for toolButton, which finds buttons by tool; the local toolButtons list only serves
        // the layout below.
        toolButtonRows.append({tool, button});
        // These two pointers back the named accessors and stay null if the table has no row for
        // the tool.
        if (tool == SegmentationViewModel::TOOL_PICK_ERASE)
            pickEraseBtn = button;
        else if (tool == SegmentationViewModel::TOOL_PICK_KEEP)
            pickKeepBtn = button;
    }
    regionDeleteBtn = makeButton(QStringLiteral("选区删除"), QStringLiteral(":/maskforge/cut_in.png"));
    regionKeepBtn = makeButton(QStringLiteral("选区保留"), QStringLiteral(":/maskforge/cut_out.png"));
    undoBtn = makeButton(QStringLiteral("撤销"), QStringLiteral(":/maskforge/undo.png"));
    redoBtn = makeButton(QStringLiteral("重做"), QStringLiteral(":/maskforge/redo.png"));
    invertBtn = makeButton(QStringLiteral("反转"), QStringLiteral(":/maskforge/invert.png"));
    resetBtn = makeButton(QStringLiteral("复位"), QStringLiteral(":/maskforge/reset_edit.png"));
    // The first row holds the table's tools and then the two region buttons, the second the
    // history and whole-edit buttons. With two VRCard rows both come to four columns; a third
    // would make the first row five wide.
    const QList<QPushButton*> rows[2] = {toolButtons + QList<QPushButton*>{regionDeleteBtn, regionKeepBtn},
                                         {undoBtn, redoBtn, invertBtn, resetBtn}};
    // The buttons were created without a parent. Adding them to a grid that already belongs to the
    // content widget's layout makes them its children, which settles their ownership.
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < rows[row].size(); ++column)
            grid->addWidget(rows[row][column], row, column);
    sectionWidget->setContentWidget(content);
    // Both start disabled and stay so until the first poll, one interval after construction, reads
    // the real state.
    undoBtn->setEnabled(false);
    redoBtn->setEnabled(false);

    connect(regionDeleteBtn, &QPushButton::clicked, this, &VREditToolWidget::onDeleteSelectedRegionClicked);
    connect(regionKeepBtn, &QPushButton::clicked, this, &VREditToolWidget::onKeepSelectedRegionClicked);
    connect(resetBtn, &QPushButton::clicked, this, &VREditToolWidget::onResetEditClicked);
    connect(invertBtn, &QPushButton::clicked, this, &VREditToolWidget::onInvertEditClicked);
    connect(undoBtn, &QPushButton::clicked, this, &VREditToolWidget::onUndoClicked);
    connect(redoBtn, &QPushButton::clicked, this, &VREditToolWidget::onRedoClicked);

    // The timer is a member, so it stops with the widget and cannot fire into a destroyed card.
    poll.setInterval(kPollMs);
    connect(&poll, &QTimer::timeout, this, &VREditToolWidget::onUpdateUndoRedoState);
    poll.start();
}

VREditToolWidget::~VREditToolWidget() = default;

// Returns a button without a parent; the caller must put it into a layout or delete it.
QPushButton* VREditToolWidget::makeButton(const QString& toolTip, const QString& image)
{
    auto* button = new QPushButton;
    button->setToolTip(toolTip);
    button->setIcon(GlobalStyles::createDisabledIcon(image));
    button->setIconSize(QSize(24, 24));
    button->setMinimumHeight(32);
    button->setStyleSheet(QStringLiteral("QPushButton {    background-color: %1;    border: 1px solid %2;    "
                                         "border-radius: 4px;    color: #CCC;    font-size: 10px;}"
                                         "QPushButton:hover {    background-color: %3;}"
                                         "QPushButton:checked {    background-color: #2196F3;    "
                                         "border-color: #2196F3;}")
                              .arg(GlobalStyles::COLOR_BG_INPUT, GlobalStyles::COLOR_BORDER_LIGHT,
                                   GlobalStyles::COLOR_BG_SIDEBAR));
    return button;
}

// A linear search through the few buttons made from the table. The fixed buttons, such as undo,
// are not in this list.
QPushButton* VREditToolWidget::toolButton(SegmentationViewModel::ToolType tool) const
{
    for (const auto& [type, button] : toolButtonRows)
        if (type == tool)
            return button;
    return nullptr;
}

// The two picks go through their public slots, so a click and a direct slot call take the same
// path. Any other tool placed on the card is chosen directly, which lets a new row work without a
// slot of its own.
void VREditToolWidget::onToolButtonClicked(SegmentationViewModel::ToolType tool)
{
    switch (tool) {
    case SegmentationViewModel::TOOL_PICK_ERASE: return onPickEraseClicked();
    case SegmentationViewModel::TOOL_PICK_KEEP: return onPickKeepClicked();
    default:
        if (viewModel)
            viewModel->setTool(tool);
    }
}

// viewModel is a QPointer and turns null when the model is destroyed; the same test guards the
// slots below.
void VREditToolWidget::onPickEraseClicked()
{
    if (viewModel)
        viewModel->setTool(SegmentationViewModel::TOOL_PICK_ERASE);
}

void VREditToolWidget::onPickKeepClicked()
{
    if (viewModel)
        viewModel->setTool(SegmentationViewModel::TOOL_PICK_KEEP);
}

void VREditToolWidget::onDeleteSelectedRegionClicked()
{
    if (viewModel)
        viewModel->deleteSelectedRegionByScalpel();
}

void VREditToolWidget::onKeepSelectedRegionClicked()
{
    if (viewModel)
        viewModel->keepSelectedRegionByScalpel();
}

void VREditToolWidget::onResetEditClicked()
{
    if (viewModel)
        viewModel->resetEdit();
}

void VREditToolWidget::onInvertEditClicked()
{
    if (viewModel)
        viewModel->invertEditMask();
}

// Leaves the button states alone; after an undo or redo they catch up at the next poll, up to half
// a second later.
void VREditToolWidget::onUndoClicked()
{
    if (viewModel)
        viewModel->undoScalpelEdit();
}

void VREditToolWidget::onRedoClicked()
{
    if (viewModel)
        viewModel->redoScalpelEdit();
}

void VREditToolWidget::onUpdateMaskToVRClicked()
{
    if (viewModel)
        viewModel->updateMaskToVR();
}

void VREditToolWidget::onSaveMaskClicked()
{
    if (viewModel)
        viewModel->saveVRToMask();
}

// Polling picks up history changes made outside this card as well. If the view model is gone, the
// buttons keep their last state.
void VREditToolWidget::onUpdateUndoRedoState()
{
    if (!viewModel)
        return;
    undoBtn->setEnabled(viewModel->canScalpelUndo());
    redoBtn->setEnabled(viewModel->canScalpelRedo());
}
