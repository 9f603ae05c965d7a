/*
 * Builds the mask-editing controls, wires them to a SegmentationViewModel and keeps the two in
 * step. A user action runs a slot here, which calls the view model or its MaskManager and then
 * usually emits a signal of the widget; changes made elsewhere come back through the view model's
 * signals and are shown with the control's own signals blocked, which stops a loop. The tool
 * buttons are generated from the maskforge tool table, so their order, icons and texts come from
 * there. Construction order matters: icons are registered first, controls are created with their
 * start values next, and connections are made last.
 */
#include "EditToolWidget.h"

#include "MaskEntry.h"
#include "MaskManager.h"
#include "PanelStyles.h"
#include "SegmentationTools.h"

#include "foundation/GlobalStyles.h"

#include <QAction>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QMenu>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QtMath>

#include <cmath>

namespace {

using VM = SegmentationViewModel;

// Shared by the two value labels, opacity and brush size; the transparent background lets the row
// behind them show through.
const QString kLabelStyle = QStringLiteral("QLabel { color: #CCC; font-size: 11px; background: transparent; }");

// The right border of one preset acts as the divider to the next when they stand side by side, so
// they read as one segmented control.
QString presetStyle()
{
    return QStringLiteral(
        "QPushButton { background-color: transparent; border: none; border-right: 1px solid #555;    padding: 4px 6px;"
        " color: #CCC; min-width: 24px; min-height: 22px; }"
        "QPushButton:hover { background-color: #444; }"
        "QPushButton:checked { background-color: #2196F3; color: white; }"
        "QPushButton:pressed { background-color: #333; }"
        "QPushButton:last { border-right: none; }");
}

// The limits are inclusive upper bounds: the menu values 0.5, 1.0 and 2.0 give 弱, 中 and 强, and a
// value between them takes the next stronger word, so 0.7 reads 中.
QString strengthWord(double strength)
{
    return strength <= 0.5 ? QStringLiteral("弱") : strength <= 1.0 ? QStringLiteral("中") : QStringLiteral("强");
}

} // namespace

// The tool icons live in this static library: registered before their first use.
static void initEditToolIcons()
{
    // The macro declares an external function, so it has to be expanded outside any namespace;
    // that is why this helper stands after the anonymous one. Running it again for a second widget
    // does no harm.
    Q_INIT_RESOURCE(EditToolIcons);
}

// `model` must not be null, since it is read unchecked during setup. The opacity and undo states
// are filled in after setupUi because the controls must exist by then, and setupUi leaves undo and
// redo disabled.
EditToolWidget::EditToolWidget(SegmentationViewModel* model, QWidget* parent)
    : QWidget(parent)
    , viewModel(model)
{
    initEditToolIcons();
    setObjectName(QStringLiteral("EditToolWidget"));
    setupUi();
    updateOpacityFromEditMask();
    maskUndoBtn->setEnabled(viewModel->canMaskUndo());
    maskRedoBtn->setEnabled(viewModel->canMaskRedo());
}

// The colours are filled in one pass: %1 is the groove, %2 both the handle and the part of the
// groove already passed. The 14px handle is centred on the 6px groove by the -4px margins, as 6 +
// 4 + 4 = 14.
QString EditToolWidget::sliderStyleSheet()
{
    using namespace GlobalStyles;
    return QStringLiteral("QSlider::groove:horizontal { height: 6px; border-radius: 3px; background: %1; }"
                          "QSlider::handle:horizontal { width: 14px; height: 14px; margin: -4px 0; border-radius: 7px;"
                          " background: %2; }"
                          "QSlider::handle:horizontal:hover { background: #4a9eff; }"
                          "QSlider::sub-page:horizontal { background: %2; border-radius: 3px; }")
        .arg(COLOR_BG_DARK, COLOR_ACCENT_BLUE);
}

// Creates the controls with their start values and connects them only at the end, so none of the
// initial setValue and setChecked calls reaches a slot or the view model. The widget's own layout
// gets no items.
void EditToolWidget::setupUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);

    opacityRowWidget = new QWidget(this);
    opacityRowWidget->setStyleSheet(
        QStringLiteral("QWidget { background-color: %1; border-radius: 4px; }").arg(GlobalStyles::COLOR_BG_PANEL));
    auto* opacityLayout = new QHBoxLayout(opacityRowWidget);
    opacityLayout->setContentsMargins(6, 4, 6, 4);
    opacityLayout->setSpacing(4);
    auto* caption = new QLabel(QStringLiteral("不透明度"), opacityRowWidget);
    caption->setStyleSheet(QStringLiteral("QLabel { color: #AAA; font-size: 11px; background: transparent; }"));
    // The range is set before the value, so a start value outside it is clamped to the nearest
    // end. The slider belongs to this widget until a layout elsewhere re-parents it.
    const auto makeSlider = [this](int minimum, int maximum, int value, const QString& toolTip) {
        auto* slider = new QSlider(Qt::Horizontal, this);
        slider->setRange(minimum, maximum);
        slider->setValue(value);
        slider->setMinimumWidth(80);
        slider->setFixedHeight(GlobalStyles::getScaledSize(24, 20));
        slider->setStyleSheet(sliderStyleSheet());
        slider->setToolTip(toolTip);
        return slider;
    };
    // One slider step stands for 5 percent: 2 to 20 covers 10% to 100%, and the start value 10
    // matches the "50%" of the label. onOpacitySliderChanged and updateOpacityFromEditMask rely on
    // the same factor.
    opacitySld = makeSlider(2, 20, 10, QStringLiteral("Mask不透明度"));
    opacityLbl = new QLabel(QStringLiteral("50%"), this);
    opacityLbl->setFixedWidth(32);
    opacityLbl->setAlignment(Qt::AlignCenter);
    opacityLbl->setStyleSheet(kLabelStyle);
    opacityLayout->addWidget(caption);
    opacityLayout->addWidget(opacitySld);
    opacityLayout->addWidget(opacityLbl);

    // The range 1 to 50 is in mm and has to contain the preset sizes 3, 10 and 25, because a
    // preset is applied by moving this slider.
    brushSizeSld = makeSlider(1, 50, viewModel->brushSize(), QStringLiteral("画笔大小 (mm)"));
    brushSizeLbl = new QLabel(QStringLiteral("%1mm").arg(viewModel->brushSize()), this);
    brushSizeLbl->setFixedWidth(36);
    brushSizeLbl->setAlignment(Qt::AlignCenter);
    brushSizeLbl->setStyleSheet(kLabelStyle);

    createBrushPresets();

    interpBox = new QCheckBox(QStringLiteral("插值"), this);
    interpBox->setChecked(true);
    interpBox->setToolTip(QStringLiteral("开启/关闭多层插值自动计算"));
    interpBox->setStyleSheet(QStringLiteral(
        "QCheckBox { color: #CCC; font-size: 11px; spacing: 4px; background: transparent; }"
        "QCheckBox::indicator { width: 14px; height: 14px; }"
        "QCheckBox::indicator:unchecked { border: 1px solid #666; border-radius: 3px; background: #333; }"
        "QCheckBox::indicator:checked { border: 1px solid #3b82f6; border-radius: 3px; background: #3b82f6; }"));

    // Both creation steps must come before connectSignals, which needs the buttons and menus as
    // existing senders.
    createToolButtons();
    createDisplayButtons();
    connectSignals();
    connectViewModel();
}

// The tooltips repeat the sizes that onBrushPresetClicked sets, so a changed size has to be
// changed in both places.
void EditToolWidget::createBrushPresets()
{
    const auto makePreset = [this](const QString& text, const QString& toolTip) {
        auto* button = new QPushButton(text, this);
        button->setToolTip(toolTip);
        button->setCheckable(true);
        button->setStyleSheet(presetStyle());
        return button;
    };
    presetSmallBtn = makePreset(QStringLiteral("小"), QStringLiteral("小画笔 (3mm)"));
    presetMediumBtn = makePreset(QStringLiteral("中"), QStringLiteral("中画笔 (10mm)"));
    presetLargeBtn = makePreset(QStringLiteral("大"), QStringLiteral("大画笔 (25mm)"));
    presetMediumBtn->setChecked(true);
    presetGroup = new QButtonGroup(this);
    // In an exclusive group, clicking the checked preset leaves it checked, so a preset can be
    // replaced by another one but not switched off by a click.
    presetGroup->setExclusive(true);
    presetGroup->addButton(presetSmallBtn);
    presetGroup->addButton(presetMediumBtn);
    presetGroup->addButton(presetLargeBtn);
}

// Common factory for the push buttons except the brush presets. An empty `icon` path leaves the
// button without an icon; `fixedVertical` stops a layout from stretching it in height, while the
// minimum of 32 holds in either case.
QPushButton* EditToolWidget::makeButton(const QString& text, const QString& icon, const QString& toolTip,
                                        bool checkable, const QString& style, bool fixedVertical)
{
    auto* button = new QPushButton(text, this);
    if (!icon.isEmpty()) {
        button->setIcon(GlobalStyles::createDisabledIcon(icon));
        button->setIconSize(QSize(24, 24));
    }
    button->setToolTip(toolTip);
    button->setCheckable(checkable);
    button->setStyleSheet(style);
    button->setMinimumHeight(32);
    if (fixedVertical)
        button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return button;
}

// The arrow half of a split button. makeButton gets an empty icon path because the arrow comes
// from PanelStyles and is set afterwards; the fixed height of 32 equals the minimum height of the
// main half, so the two line up.
QPushButton* EditToolWidget::makeArrowButton(const QString& toolTip)
{
    auto* button = makeButton(QString(), QString(), toolTip, false, PanelStyles::splitRight(), false);
    button->setIcon(QIcon(PanelStyles::dropDownArrow()));
    button->setIconSize(QSize(10, 10));
    button->setFixedSize(GlobalStyles::getScaledSize(22, 18), 32);
    return button;
}

// Adding the buttons to the row's layout makes the row their parent, so destroying the row
// destroys both. Zero margins and spacing join the halves, and only the main half takes up extra
// width.
QWidget* EditToolWidget::makeSplitRow(QPushButton* main, QPushButton* arrow)
{
    auto* row = new QWidget(this);
    row->setStyleSheet(QStringLiteral("QWidget { background-color: transparent; }"));
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(main, 1);
    layout->addWidget(arrow, 0);
    return row;
}

// Each action carries its strength as data, which the strength slots read back. The actions are in
// no exclusive group, so applyStrength has to keep exactly one of them checked after a choice.
QMenu* EditToolWidget::createStrengthMenu()
{
    auto* menu = new QMenu(this);
    const struct { const char* text; double value; } entries[] = {
        {"弱 (轻微去锯齿)", 0.5}, {"中 (明显圆润)", 1.0}, {"强 (强力平滑)", 2.0}};
    for (const auto& entry : entries) {
        QAction* action = menu->addAction(QString::fromUtf8(entry.text));
        action->setData(entry.value);
        action->setCheckable(true);
        // Marks the entry that matches the start value 1.0 of both strength members and the 中 in
        // the button texts. The exact comparison works because the same literal stands on both
        // sides.
        action->setChecked(entry.value == 1.0);
    }
    return menu;
}

// Creates the table-driven tool buttons first, then the fixed edit commands, and last the split
// rows, which need their buttons to exist.
void EditToolWidget::createToolButtons()
{
    const QString tool = PanelStyles::toolButton();
    const QString left = PanelStyles::splitLeft();
    // One button per edit-card row of the tool table: an icon button, or a text button of fixed
    // height.
    for (const maskforge::ToolRow* row : maskforge::toolRowsAt(maskforge::ToolButtonPlace::EditCard)) {
        // Reads the first character of the string, so a row without an icon must hold an empty
        // string and not a null pointer; the same goes for buttonName below. Rows without an icon
        // get a text button of fixed height.
        const bool iconOnly = *row->icon != 0;
        QPushButton* button = makeButton(row->buttonLabel(), row->iconPath(), row->buttonToolTip(), true, tool, !iconOnly);
        if (*row->buttonName)
            button->setObjectName(QString::fromUtf8(row->buttonName));
        const VM::ToolType type = row->tool;
        toolButtonRows.append({type, button});
        // Uses clicked and not toggled: clicked comes from a user's click, while setChecked from
        // syncToolButtons does not emit it. The lambda copies the tool type, so it keeps no
        // pointer to the table row.
        connect(button, &QPushButton::clicked, this, [this, type](bool checked) { onToolButtonClicked(type, checked); });
    }
    // These members are shortcuts to buttons already made by the loop, so the lookups must follow
    // it. A tool without an edit-card row gives null here.
    brushAddBtn = toolButton(VM::TOOL_BRUSH_ADD);
    brushSubBtn = toolButton(VM::TOOL_BRUSH_SUBTRACT);
    contourAddBtn = toolButton(VM::TOOL_CONTOUR_ADD);
    contourSubBtn = toolButton(VM::TOOL_CONTOUR_SUBTRACT);
    pick2DEraseBtn = toolButton(VM::TOOL_2D_PICK_ERASE);
    pick2DKeepBtn = toolButton(VM::TOOL_2D_PICK_KEEP);
    deleteComponentBtn = toolButton(VM::TOOL_DELETE_COMPONENT);
    keepComponentBtn = toolButton(VM::TOOL_KEEP_COMPONENT);
    maskUndoBtn = makeButton({}, QStringLiteral(":/maskforge/mask_undo.png"), QStringLiteral("撤销上一步编辑操作"),
                             false, tool, true);
    maskRedoBtn = makeButton({}, QStringLiteral(":/maskforge/mask_redo.png"), QStringLiteral("重做下一步编辑操作"),
                             false, tool, true);
    // Only a start state: the constructor sets both from the view model once setup is done, and
    // later changes arrive through onUpdateMaskUndoRedoState.
    maskUndoBtn->setEnabled(false);
    maskRedoBtn->setEnabled(false);
    dilateBtn = makeButton(QStringLiteral("膨胀"), {}, QStringLiteral("膨胀: 扩大当前编辑Mask的范围"), false, tool, true);
    erodeBtn = makeButton(QStringLiteral("腐蚀"), {}, QStringLiteral("腐蚀: 收缩当前编辑Mask的范围"), false, tool, true);
    smooth2DBtn = makeButton(QStringLiteral("2D平滑:中"), {}, QStringLiteral("2D平滑: 仅平滑当前切片"), false, left, true);
    smooth2DMenuBtn = makeArrowButton(QStringLiteral("2D平滑强度选择"));
    smooth3DBtn = makeButton(QStringLiteral("3D平滑:中"), {}, QStringLiteral("3D平滑: 全局平滑所有切片"), false, left,
                             true);
    smooth3DMenuBtn = makeArrowButton(QStringLiteral("3D平滑强度选择"));
    acceptInterpBtn = makeButton(QStringLiteral("全局插值"), {}, QStringLiteral("接受全部插值结果"), false, left, true);
    acceptInterpModeBtn = makeArrowButton(QStringLiteral("切换插值接受模式"));
    // Accepting makes sense only with an interpolation result, so both halves stay disabled until
    // updateInterpolateButtonState reports one.
    acceptInterpBtn->setEnabled(false);
    acceptInterpModeBtn->setEnabled(false);

    smooth2DMnu = createStrengthMenu();
    smooth3DMnu = createStrengthMenu();
    acceptInterpModeMnu = new QMenu(this);
    // The number travels as action data: 0 accepts the whole result, 1 the current slice. Checking
    // 0 agrees with acceptAll starting as true.
    const struct { const char* text; int mode; } modes[] = {{"全局插值", 0}, {"单层插值", 1}};
    for (const auto& mode : modes) {
        QAction* action = acceptInterpModeMnu->addAction(QString::fromUtf8(mode.text));
        action->setData(mode.mode);
        action->setCheckable(true);
        action->setChecked(mode.mode == 0);
    }

    smooth2DRowWidget = makeSplitRow(smooth2DBtn, smooth2DMenuBtn);
    smooth3DRowWidget = makeSplitRow(smooth3DBtn, smooth3DMenuBtn);
    interpRowWidget = makeSplitRow(acceptInterpBtn, acceptInterpModeBtn);
}

// Creates the view toggles and the two 3D transfer buttons, then puts them on the permanent bar,
// except showCrossBtn, which is hidden and left off it.
void EditToolWidget::createDisplayButtons()
{
    const QString tool = PanelStyles::toolButton();
    showCrossBtn = makeButton({}, QStringLiteral(":/maskforge/crossline.png"), QStringLiteral("显示/隐藏交叉定位线"),
                              true, tool, false);
    showCrossBtn->hide();
    focusPointBtn = makeButton(QStringLiteral("关注点"), {}, QStringLiteral("关注点"), true, tool, false);
    lowPixBtn = makeButton(QStringLiteral("低灰度"), {}, QStringLiteral("低灰度分割模式"), true, tool, false);
    updateMaskBtn = makeButton(QStringLiteral("提交3D"), {}, QStringLiteral("将当前Mask提交到3D视图显示"), false, tool,
                               false);
    saveMaskBtn = makeButton(QStringLiteral("保存3D"), {}, QStringLiteral("将3D视图中的编辑结果保存到Mask"), false,
                             tool, false);
    crossLineBtn = makeButton(QStringLiteral("定位线"), {}, QStringLiteral("显示/隐藏MPR定位线"), true, tool, false);
    // Set before connectSignals runs, so the initial check does not call setCrossLineVisible on
    // the view model.
    crossLineBtn->setChecked(true);

    permBarWidget = new QWidget(this);
    permBarWidget->setObjectName(QStringLiteral("permBar"));
    // The #permBar selector limits the background to the bar itself; a plain QWidget rule would
    // also colour the buttons inside it.
    permBarWidget->setStyleSheet(
        QStringLiteral("QWidget#permBar { background-color: %1; }").arg(GlobalStyles::COLOR_BG_DARK));
    auto* bar = new QHBoxLayout(permBarWidget);
    bar->setContentsMargins(4, 4, 4, 4);
    bar->setSpacing(4);
    for (QPushButton* button : {updateMaskBtn.data(), saveMaskBtn.data(), crossLineBtn.data(), focusPointBtn.data(),
                                lowPixBtn.data()})
        bar->addWidget(button);
}

// Makes the menu at least as wide as the whole split button: halves of 100 and 22 pixels give 122.
// The menu opens at the lower left corner of the arrow. exec blocks in its own event loop, so the
// slot for a chosen action runs before this method returns.
void EditToolWidget::popUpMenu(QMenu* menu, QPushButton* main, QPushButton* arrow)
{
    if (!menu || !arrow)
        return;
    menu->setMinimumWidth((main ? main->width() : 0) + arrow->width());
    menu->exec(arrow->mapToGlobal(QPoint(0, arrow->height())));
}

// One-shot commands listen to clicked, on/off controls to toggled. toggled also fires when code
// calls setChecked, so every state set from code must go through setCheckedSilently or it would be
// sent back to the view model.
void EditToolWidget::connectSignals()
{
    connect(maskUndoBtn, &QPushButton::clicked, this, &EditToolWidget::onMaskUndoClicked);
    connect(maskRedoBtn, &QPushButton::clicked, this, &EditToolWidget::onMaskRedoClicked);
    connect(dilateBtn, &QPushButton::clicked, this, &EditToolWidget::onDilateClicked);
    connect(erodeBtn, &QPushButton::clicked, this, &EditToolWidget::onErodeClicked);
    connect(smooth2DBtn, &QPushButton::clicked, this, &EditToolWidget::onSmooth2DClicked);
    connect(smooth3DBtn, &QPushButton::clicked, this, &EditToolWidget::onSmooth3DClicked);
    connect(smooth2DMenuBtn, &QPushButton::clicked, this,
            [this] { popUpMenu(smooth2DMnu, smooth2DBtn, smooth2DMenuBtn); });
    connect(smooth2DMnu, &QMenu::triggered, this, &EditToolWidget::onSmooth2DStrengthChanged);
    connect(smooth3DMenuBtn, &QPushButton::clicked, this,
            [this] { popUpMenu(smooth3DMnu, smooth3DBtn, smooth3DMenuBtn); });
    connect(smooth3DMnu, &QMenu::triggered, this, &EditToolWidget::onSmooth3DStrengthChanged);
    connect(acceptInterpBtn, &QPushButton::clicked, this, &EditToolWidget::onAcceptInterpolateClicked);
    connect(acceptInterpModeBtn, &QPushButton::clicked, this,
            [this] { popUpMenu(acceptInterpModeMnu, acceptInterpBtn, acceptInterpModeBtn); });
    connect(acceptInterpModeMnu, &QMenu::triggered, this, &EditToolWidget::onAcceptInterpModeToggled);
    connect(interpBox, &QCheckBox::toggled, this, &EditToolWidget::onInterpToggleChanged);
    connect(brushSizeSld, &QSlider::valueChanged, this, &EditToolWidget::onBrushSizeChanged);
    connect(presetGroup, &QButtonGroup::buttonClicked, this, &EditToolWidget::onBrushPresetClicked);
    connect(opacitySld, &QSlider::valueChanged, this, &EditToolWidget::onOpacitySliderChanged);
    connect(crossLineBtn, &QPushButton::toggled, this, &EditToolWidget::onCrossLineToggled);
    connect(focusPointBtn, &QPushButton::toggled, this, &EditToolWidget::onFocusPointToggled);
    connect(lowPixBtn, &QPushButton::toggled, this, &EditToolWidget::onLowPixModeToggled);
    connect(showCrossBtn, &QPushButton::toggled, this, &EditToolWidget::onShowCrossToggled);
    connect(updateMaskBtn, &QPushButton::clicked, this, &EditToolWidget::onUpdateMaskToVRClicked);
    connect(saveMaskBtn, &QPushButton::clicked, this, &EditToolWidget::onSaveMaskClicked);
}

// The return path from view model to controls. The lambdas read the QPointer when they run, so a
// button destroyed in the meantime is passed as null and skipped.
void EditToolWidget::connectViewModel()
{
    connect(viewModel, &VM::toolChanged, this, &EditToolWidget::syncToolButtons);
    connect(viewModel, &VM::lowPixModeChanged, this, [this](bool on) { setCheckedSilently(lowPixBtn, on); });
    connect(viewModel, &VM::showCrossChanged, this, [this](bool on) { setCheckedSilently(showCrossBtn, on); });
    connect(viewModel, &VM::crossLineVisibleChanged, this, [this](bool on) { setCheckedSilently(crossLineBtn, on); });
    connect(viewModel, &VM::focusPointChanged, this, [this](bool on) { setCheckedSilently(focusPointBtn, on); });
    connect(viewModel, &VM::maskEditUndoRedoStateChanged, this, &EditToolWidget::onUpdateMaskUndoRedoState);
    connect(viewModel, &VM::interpolationAvailableChanged, this, &EditToolWidget::updateInterpolateButtonState);
}

// Accepts null, for a control that is already gone. The blocker restores the earlier signal state
// when it leaves scope; the button still changes its look, only its signals are held back.
void EditToolWidget::setCheckedSilently(QAbstractButton* button, bool checked)
{
    if (!button)
        return;
    const QSignalBlocker blocker(button);
    button->setChecked(checked);
}

QList<QPushButton*> EditToolWidget::toolButtons() const
{
    QList<QPushButton*> buttons;
    for (const auto& [tool, button] : toolButtonRows)
        buttons << button.data();
    return buttons;
}

// Static, so it reads the tool table and not toolButtonRows. The positions match toolButtons
// because both lists come from the same table query in the same order.
QList<SegmentationViewModel::ToolType> EditToolWidget::toolButtonTools()
{
    QList<VM::ToolType> tools;
    for (const maskforge::ToolRow* row : maskforge::toolRowsAt(maskforge::ToolButtonPlace::EditCard))
        tools << row->tool;
    return tools;
}

// Null has two causes: the tool has no row on the edit card, or its button has been destroyed.
QPushButton* EditToolWidget::toolButton(SegmentationViewModel::ToolType tool) const
{
    for (const auto& [type, button] : toolButtonRows)
        if (type == tool)
            return button;
    return nullptr;
}

// A tool that has no button here leaves all of them unchecked, which is right when it was chosen
// in another panel.
void EditToolWidget::syncToolButtons(SegmentationViewModel::ToolType tool)
{
    for (const auto& [type, button] : toolButtonRows)
        setCheckedSilently(button, type == tool);
}

// The default branch lets a new edit-card row work without a case here; a case is needed only when
// the tool must also emit a signal of its own.
void EditToolWidget::onToolButtonClicked(SegmentationViewModel::ToolType tool, bool checked)
{
    // The tools whose slots carry a notification of their own.
    switch (tool) {
    case VM::TOOL_BRUSH_ADD: return onBrushAddClicked(checked);
    case VM::TOOL_BRUSH_SUBTRACT: return onBrushSubClicked(checked);
    case VM::TOOL_CONTOUR_ADD: return onContourAddClicked(checked);
    case VM::TOOL_CONTOUR_SUBTRACT: return onContourSubClicked(checked);
    case VM::TOOL_2D_PICK_ERASE: return on2DPickEraseClicked(checked);
    case VM::TOOL_2D_PICK_KEEP: return on2DPickKeepClicked(checked);
    case VM::TOOL_DELETE_COMPONENT: return onDeleteComponentClicked(checked);
    case VM::TOOL_KEEP_COMPONENT: return onKeepLargestToggled(checked);
    default: return selectTool(checked, tool);
    }
}

// Unchecking the active button selects TOOL_NONE and shows no text. When checking, the tool is set
// first and the status text follows, sent through the view model's own statusMessage signal; a row
// with an empty selectText stays silent.
void EditToolWidget::selectTool(bool checked, SegmentationViewModel::ToolType tool)
{
    viewModel->setTool(checked ? tool : VM::TOOL_NONE);
    const maskforge::ToolRow* row = maskforge::toolRow(tool);
    if (checked && row && *row->selectText)
        emit viewModel->statusMessage(row->selectStatus());
}

// brushAddTriggered goes out on checking and on unchecking alike and carries no state, so a
// receiver has to ask the view model or the button which one it was. The brush-subtract, contour
// and delete-component slots behave the same way.
void EditToolWidget::onBrushAddClicked(bool checked)
{
    selectTool(checked, VM::TOOL_BRUSH_ADD);
    emit brushAddTriggered();
}

void EditToolWidget::onBrushSubClicked(bool checked)
{
    selectTool(checked, VM::TOOL_BRUSH_SUBTRACT);
    emit brushSubTriggered();
}

void EditToolWidget::onContourAddClicked(bool checked)
{
    selectTool(checked, VM::TOOL_CONTOUR_ADD);
    emit contourAddTriggered();
}

void EditToolWidget::onContourSubClicked(bool checked)
{
    selectTool(checked, VM::TOOL_CONTOUR_SUBTRACT);
    emit contourSubTriggered();
}

// Unlike the brush and contour slots, the two 2D pick slots pass the new state along with their
// signal.
void EditToolWidget::on2DPickEraseClicked(bool checked)
{
    selectTool(checked, VM::TOOL_2D_PICK_ERASE);
    emit pick2DEraseToggled(checked);
}

void EditToolWidget::on2DPickKeepClicked(bool checked)
{
    selectTool(checked, VM::TOOL_2D_PICK_KEEP);
    emit pick2DKeepToggled(checked);
}

void EditToolWidget::onDeleteComponentClicked(bool checked)
{
    selectTool(checked, VM::TOOL_DELETE_COMPONENT);
    emit deleteComponentTriggered();
}

// Selects TOOL_KEEP_COMPONENT like any other tool; no component is searched for or measured in
// this slot.
void EditToolWidget::onKeepLargestToggled(bool checked)
{
    selectTool(checked, VM::TOOL_KEEP_COMPONENT);
    emit keepLargestToggled(checked);
}

// The enabled states are not touched here: they follow when the view model emits
// maskEditUndoRedoStateChanged. Redo works the same way.
void EditToolWidget::onMaskUndoClicked()
{
    viewModel->undoMaskEdit();
    emit maskUndoTriggered();
}

void EditToolWidget::onMaskRedoClicked()
{
    viewModel->redoMaskEdit();
    emit maskRedoTriggered();
}

// Asks the view model for both states afresh, since a single edit, undo or redo can change both.
void EditToolWidget::onUpdateMaskUndoRedoState()
{
    if (!viewModel)
        return;
    if (maskUndoBtn)
        maskUndoBtn->setEnabled(viewModel->canMaskUndo());
    if (maskRedoBtn)
        maskRedoBtn->setEnabled(viewModel->canMaskRedo());
}

// The amount is fixed at 3, the same as in onErodeClicked; there is no control for it.
void EditToolWidget::onDilateClicked()
{
    viewModel->dilateEditMask(3);
    emit dilateTriggered();
}

void EditToolWidget::onErodeClicked()
{
    viewModel->erodeEditMask(3);
    emit erodeTriggered();
}

// Smooths with the strength last chosen in the menu. Choosing a strength only stores it, so
// nothing is smoothed until this button is clicked; the 3D pair works alike.
void EditToolWidget::onSmooth2DClicked()
{
    viewModel->smooth2D(smooth2DStrengthValue);
    emit smooth2DTriggered();
}

void EditToolWidget::onSmooth3DClicked()
{
    viewModel->smooth3D(smooth3DStrengthValue);
    emit smooth3DTriggered();
}

// Keeps the stored value, the button text and the menu check in agreement: 2.0 with prefix "3D"
// stores 2.0, shows 3D平滑:强 and checks only the third entry. `target` refers to one of the strength
// members.
void EditToolWidget::applyStrength(double strength, double& target, QPushButton* button, QMenu* menu,
                                   const QString& prefix)
{
    target = strength;
    if (button)
        button->setText(QStringLiteral("%1平滑:%2").arg(prefix, strengthWord(strength)));
    if (menu)
        for (QAction* action : menu->actions())
            action->setChecked(qFuzzyCompare(action->data().toDouble(), strength));
}

void EditToolWidget::onSmooth2DStrengthChanged(QAction* action)
{
    if (action)
        applyStrength(action->data().toDouble(), smooth2DStrengthValue, smooth2DBtn, smooth2DMnu, QStringLiteral("2D"));
}

void EditToolWidget::onSmooth3DStrengthChanged(QAction* action)
{
    if (action)
        applyStrength(action->data().toDouble(), smooth3DStrengthValue, smooth3DBtn, smooth3DMnu, QStringLiteral("3D"));
}

// The mode picked in the arrow menu decides between the whole result and the current slice; the
// signal is the same for both.
void EditToolWidget::onAcceptInterpolateClicked()
{
    if (acceptAll)
        viewModel->acceptInterpolation();
    else
        viewModel->acceptInterpolationSlice();
    emit acceptInterpTriggered();
}

// Accepts the current slice whatever the mode is, leaves the mode unchanged and emits no signal of
// this widget.
void EditToolWidget::onAcceptInterpSliceClicked()
{
    viewModel->acceptInterpolationSlice();
}

// Switches only what the main button will do and how it is labelled; nothing is accepted yet.
void EditToolWidget::onAcceptInterpModeToggled(QAction* action)
{
    if (!action)
        return;
    const int mode = action->data().toInt();
    acceptAll = mode == 0;
    if (acceptInterpBtn) {
        acceptInterpBtn->setText(acceptAll ? QStringLiteral("全局插值") : QStringLiteral("单层插值"));
        acceptInterpBtn->setToolTip(acceptAll ? QStringLiteral("接受全部插值结果，写入Mask数据（可撤销）")
                                              : QStringLiteral("接受当前切片的插值结果，写入Mask数据（可撤销）"));
    }
    // Checks the chosen action and clears the other, which also restores the check when the
    // current mode is picked again.
    if (acceptInterpModeMnu)
        for (QAction* each : acceptInterpModeMnu->actions())
            each->setChecked(each == action);
}

// Needs both a result and a checked interpolation box, so a result reported while the box is off
// leaves the buttons disabled.
void EditToolWidget::updateInterpolateButtonState(bool hasData)
{
    const bool enable = hasData && interpBox && interpBox->isChecked();
    if (acceptInterpBtn)
        acceptInterpBtn->setEnabled(enable);
    if (acceptInterpModeBtn)
        acceptInterpModeBtn->setEnabled(enable);
}

// Switching off disables the accept buttons at once. Switching on does not enable them: they wait
// for the view model to report a result through interpolationAvailableChanged.
void EditToolWidget::onInterpToggleChanged(bool checked)
{
    if (MaskManager* masks = viewModel->maskManager())
        masks->setInterpolationEnabled(checked);
    if (!checked)
        updateInterpolateButtonState(false);
    emit interpToggled(checked);
}

// The single place where a new brush size is applied, whether the slider was dragged or a preset
// moved it.
void EditToolWidget::onBrushSizeChanged(int value)
{
    viewModel->setBrushSize(value);
    if (brushSizeLbl)
        brushSizeLbl->setText(QStringLiteral("%1mm").arg(value));
    if (presetGroup) {
        const QSignalBlocker blocker(presetGroup);
        // Marks the nearest preset class: up to 5 is small, 6 to 15 medium, 16 and above large.
        // The preset sizes 3, 10 and 25 fall into their own classes, so a clicked preset stays
        // checked. setChecked does not emit buttonClicked, so the slider is not moved back to the
        // preset size.
        QPushButton* preset = value <= 5 ? presetSmallBtn : value > 15 ? presetLargeBtn : presetMediumBtn;
        if (preset)
            preset->setChecked(true);
    }
    emit brushSizeChanged(value);
}

// Only moves the slider; its valueChanged signal then runs onBrushSizeChanged, which updates the
// model, label and preset. With the slider at 12, clicking the medium preset sets 10; if it is at
// 10 already, no signal follows and nothing changes.
void EditToolWidget::onBrushPresetClicked(QAbstractButton* button)
{
    if (!brushSizeSld || !button)
        return;
    if (button == presetSmallBtn)
        brushSizeSld->setValue(3);
    else if (button == presetMediumBtn)
        brushSizeSld->setValue(10);
    else if (button == presetLargeBtn)
        brushSizeSld->setValue(25);
}

// Turns the step into a percentage and then into the 0 to 255 alpha kept by the mask: step 10
// gives 50%, 127.5, rounded to 128. Without an editable mask only the label and the signal change.
// The signal carries the percentage, not the alpha.
void EditToolWidget::onOpacitySliderChanged(int value)
{
    const int percent = value * 5;
    if (opacityLbl)
        opacityLbl->setText(QStringLiteral("%1%").arg(percent));
    const int alpha = int(std::lround(percent / 100.0 * 255.0));
    MaskManager* masks = viewModel->maskManager();
    if (masks && masks->editMaskIndex() >= 0)
        masks->setMaskOpacity(masks->editMaskIndex(), alpha);
    emit maskOpacityChanged(percent);
}

// The reverse of onOpacitySliderChanged, for when the mask's opacity is the source. It must run
// again when the editable mask changes, as nothing in this class connects it to a signal.
void EditToolWidget::updateOpacityFromEditMask()
{
    MaskManager* masks = viewModel->maskManager();
    const MaskEntry* entry = masks && masks->editMaskIndex() >= 0 ? masks->maskAt(masks->editMaskIndex()) : nullptr;
    // Adding 2 before the integer division by 5 rounds to the nearest step: alpha 200 is 78%, (78
    // + 2) / 5 = 16, shown as 80%. An alpha of 0 gives step 0 and is raised to 2, so the label
    // reads 10%. Without a mask, 10 is only a resting position.
    const int value = entry ? qBound(2, (int(std::lround(entry->opacity / 255.0 * 100.0)) + 2) / 5, 20) : 10;
    if (opacitySld) {
        // Without the blocker, the rounded slider value would be written back and change the
        // mask's opacity just by showing it.
        const QSignalBlocker blocker(opacitySld);
        opacitySld->setValue(value);
        opacitySld->setEnabled(entry != nullptr);
    }
    if (opacityLbl) {
        opacityLbl->setText(entry ? QStringLiteral("%1%").arg(value * 5) : QStringLiteral("--"));
        opacityLbl->setEnabled(entry != nullptr);
    }
}

void EditToolWidget::onLowPixModeToggled(bool checked)
{
    viewModel->setLowPixMode(checked);
    emit lowPixModeToggled(checked);
}

// Passes the state to the view model only; unlike the other display toggles, this one emits no
// signal of the widget.
void EditToolWidget::onShowCrossToggled(bool checked)
{
    viewModel->setShowCross(checked);
}

void EditToolWidget::onCrossLineToggled(bool checked)
{
    viewModel->setCrossLineVisible(checked);
    emit crossLineToggled(checked);
}

void EditToolWidget::onFocusPointToggled(bool checked)
{
    viewModel->setFocusPointEnabled(checked);
    emit focusPointToggled(checked);
}

void EditToolWidget::onUpdateMaskToVRClicked()
{
    viewModel->updateMaskToVR();
    emit updateMaskTriggered();
}

// The opposite direction to onUpdateMaskToVRClicked: the 3D view's edits are brought back into the
// mask.
void EditToolWidget::onSaveMaskClicked()
{
    viewModel->saveVRToMask();
    emit saveMaskTriggered();
}

// Resets what the controls show without writing the tool, the display toggles or the brush size to
// the view model, so resetting those is up to the caller. Interpolation is the exception and is
// switched back on in the MaskManager.
void EditToolWidget::resetToolStates()
{
    syncToolButtons(VM::TOOL_NONE);
    setCheckedSilently(lowPixBtn, false);
    setCheckedSilently(showCrossBtn, false);
    setCheckedSilently(focusPointBtn, false);
    setCheckedSilently(crossLineBtn, true);
    // Both stay off until the next maskEditUndoRedoStateChanged, when the true state is read from
    // the view model.
    if (maskUndoBtn)
        maskUndoBtn->setEnabled(false);
    if (maskRedoBtn)
        maskRedoBtn->setEnabled(false);
    if (brushSizeSld) {
        // The size comes from the view model, so the blocker keeps it from being sent straight
        // back; the label then has to be set by hand below.
        const QSignalBlocker blocker(brushSizeSld);
        brushSizeSld->setValue(viewModel->brushSize());
    }
    if (brushSizeLbl)
        brushSizeLbl->setText(QStringLiteral("%1mm").arg(viewModel->brushSize()));
    updateOpacityFromEditMask();
    setCheckedSilently(interpBox, true);
    MaskManager* masks = viewModel->maskManager();
    // The box was checked silently, so onInterpToggleChanged did not run; the manager is told
    // directly, or box and manager could disagree.
    if (masks)
        masks->setInterpolationEnabled(true);
    acceptAll = true;
    // A result may already exist at this point and no new signal would announce it, so the accept
    // buttons take their state from the manager here.
    const bool hasResult = masks && masks->interpolationResult();
    if (acceptInterpBtn) {
        acceptInterpBtn->setText(QStringLiteral("全局插值"));
        acceptInterpBtn->setEnabled(hasResult);
    }
    if (acceptInterpModeBtn)
        acceptInterpModeBtn->setEnabled(hasResult);
    if (acceptInterpModeMnu)
        for (QAction* action : acceptInterpModeMnu->actions())
            action->setChecked(action->data().toInt() == 0);
    // Going through applyStrength resets the stored value, button text and menu check together,
    // back to the 1.0 that the members start with.
    applyStrength(1.0, smooth2DStrengthValue, smooth2DBtn, smooth2DMnu, QStringLiteral("2D"));
    applyStrength(1.0, smooth3DStrengthValue, smooth3DBtn, smooth3DMnu, QStringLiteral("3D"));
}
