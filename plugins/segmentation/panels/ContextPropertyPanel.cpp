/*
 * Assembles a card of mask controls and a stack of tool pages, then takes in finished controls
 * through setters that reparent them into prepared rows. Registering a page records its stack
 * index under its tool; onToolChanged looks that index up to select the page and to show or hide
 * the stack together with its separator. A page must therefore be registered before the tool
 * change that should display it, and the brush page needs its size slider before its size label.
 */
#include "ContextPropertyPanel.h"

#include "EditToolWidget.h"

#include "foundation/GlobalStyles.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Each arg() call fills the lowest-numbered marker left, so colour, size and weight must keep this
// order. "#888", 11 and true give "color: #888; font-size: 11px; font-weight: bold;"; without bold
// the third marker becomes empty.
QLabel* styledLabel(const QString& text, const QString& colour, int pixels, bool bold, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: %2px;%3 background: transparent; }")
                             .arg(colour)
                             .arg(pixels)
                             .arg(bold ? QStringLiteral(" font-weight: bold;") : QString()));
    return label;
}

// A page's column (margins 6, 4, 6, 4; spacing 4) with its title.
QVBoxLayout* pageColumn(QWidget* page, const QString& title)
{
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(6, 4, 6, 4);
    column->setSpacing(4);
    // The title takes index 0 of the column; BrushParamWidget counts on that when it inserts its
    // size row at index 1.
    column->addWidget(styledLabel(title, QStringLiteral("#888"), 11, true, page));
    return column;
}

QLabel* hintLabel(const QString& text, const QString& colour, QWidget* parent)
{
    QLabel* label = styledLabel(text, colour, 10, false, parent);
    // Without wrapping, the longest hint would dictate the page's minimum width.
    label->setWordWrap(true);
    return label;
}

} // namespace

EmptyHintWidget::EmptyHintWidget(QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 12, 8, 12);
    column->setSpacing(0);
    QLabel* label = styledLabel(QStringLiteral("选择工具以查看参数"), QStringLiteral("#666"), 11, false, this);
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label);
}

BrushParamWidget::BrushParamWidget(SegmentationViewModel* model, QWidget* parent)
    : QWidget(parent)
    , viewModel(model)
{
    column = pageColumn(this, QStringLiteral("画笔参数"));
}

void BrushParamWidget::setSizeSlider(QWidget* slider)
{
    if (!slider)
        return;
    sizeSlider = slider;
    slider->setParent(this);
    // The row exists only from here on; setSizeLabel ignores its label until then.
    sizeRow = new QHBoxLayout;
    sizeRow->setSpacing(4);
    sizeRow->addWidget(styledLabel(QStringLiteral("大小:"), QStringLiteral("#AAA"), 11, false, this));
    sizeRow->addWidget(slider, 1);
    // Index 1 is directly below the title, so the size row stays above the presets even if those
    // were added first.
    column->insertLayout(1, sizeRow);
    // Needed because setParent hides a widget that changes its parent; the other setters call
    // show() for the same reason.
    slider->show();
}

void BrushParamWidget::setSizeLabel(QWidget* label)
{
    if (!label || !sizeRow)
        return;
    sizeLabel = label;
    label->setParent(this);
    sizeRow->addWidget(label);
    label->show();
}

void BrushParamWidget::setPresetButtons(QWidget* small, QWidget* medium, QWidget* large)
{
    presetSmall = small;
    presetMedium = medium;
    presetLarge = large;
    // The pointers are kept even for an incomplete set, but the row is built only when all three
    // buttons are given.
    if (!small || !medium || !large)
        return;
    auto* box = new QWidget(this);
    // The QWidget selector also matches descendants, so the buttons placed in the box get this
    // border too unless their own style sheets override it.
    box->setStyleSheet(QStringLiteral(
        "QWidget {    border: 1px solid #555;    border-radius: 4px;    background-color: transparent;}"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (QWidget* button : {small, medium, large}) {
        button->setParent(box);
        row->addWidget(button);
        button->show();
    }
    column->addWidget(box);
}

AIParamWidget::AIParamWidget(SegmentationViewModel* model, QWidget* parent)
    : QWidget(parent)
    , viewModel(model)
{
    QVBoxLayout* column = pageColumn(this, QStringLiteral("AI 参数"));
    // These are plain char literals with non-ASCII text, hence the explicit UTF-8 decoding below.
    for (const char* text : {"BBox: 在 MPR 视图拖拽矩形框指定目标区域 (LiteMedSAM)",
                             "Point: 正点(左键) / 负点(右键) → Enter 推理 (MedSAM2)",
                             "Paint: 拖拽涂抹目标区域 → Enter 推理 (MedSAM2)"})
        column->addWidget(hintLabel(QString::fromUtf8(text), QStringLiteral("#AAA"), this));
}

ContourParamWidget::ContourParamWidget(SegmentationViewModel* model, QWidget* parent)
    : QWidget(parent)
    , viewModel(model)
{
    QVBoxLayout* column = pageColumn(this, QStringLiteral("勾画参数"));
    column->addWidget(hintLabel(QStringLiteral("在 MPR 视图上点击勾画 ROI\n首版沿用画笔大小（P2 细化）"),
                                QStringLiteral("#666"), this));
}

ContextPropertyPanel::ContextPropertyPanel(SegmentationViewModel* model, QWidget* parent)
    : QWidget(parent)
    , viewModel(model)
{
    setObjectName(QStringLiteral("ContextPropertyPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(4);

    cardWidget = new QWidget(this);
    // This background also cascades to the widgets inside the card; the captions from styledLabel
    // set their own transparent one.
    cardWidget->setStyleSheet(
        QStringLiteral("QWidget { background-color: %1; border-radius: 4px; }").arg(GlobalStyles::COLOR_BG_PANEL));
    cardColumn = new QVBoxLayout(cardWidget);
    cardColumn->setContentsMargins(6, 4, 6, 4);
    cardColumn->setSpacing(4);
    cardColumn->addWidget(styledLabel(QStringLiteral("当前 Mask"), QStringLiteral("#888"), 11, true, cardWidget));
    // Spare height collects between the title and the rows added later, which keeps the controls
    // at the card's lower edge.
    cardColumn->addStretch();
    opacityRow = new QHBoxLayout;
    opacityRow->setSpacing(4);
    opacityCaption = styledLabel(QStringLiteral("不透明度"), QStringLiteral("#AAA"), 11, false, cardWidget);
    opacityRow->addWidget(opacityCaption);
    cardColumn->addLayout(opacityRow);
    column->addWidget(cardWidget);

    separator = new QFrame(this);
    separator->setFixedHeight(1);
    separator->setStyleSheet(QStringLiteral("QFrame { background-color: #444; border: none; }"));
    separator->hide();
    column->addWidget(separator);

    stack = new QStackedWidget(this);
    // Added to an empty stack, so the hint page gets index 0. Stack and separator both start
    // hidden, the same state onToolChanged produces for a tool without a page.
    hintPageIndex = stack->addWidget(new EmptyHintWidget(stack));
    stack->hide();
    column->addWidget(stack);

    // The model may be null; the pages then change only through direct calls of onToolChanged.
    if (viewModel)
        connect(viewModel, &SegmentationViewModel::toolChanged, this, &ContextPropertyPanel::onToolChanged);
}

void ContextPropertyPanel::registerPage(SegmentationViewModel::ToolType tool, QWidget* page)
{
    if (!page)
        return;
    // The stack takes ownership of the page. Stored indices hold only while pages are appended:
    // removing one from the stack would shift those behind it. Registering a tool again replaces
    // its index.
    pageIndexOfTool.insert(int(tool), stack->addWidget(page));
}

QWidget* ContextPropertyPanel::pageFor(SegmentationViewModel::ToolType tool) const
{
    const auto found = pageIndexOfTool.constFind(int(tool));
    // A missing tool is told apart by the iterator, since a default index of 0 would return the
    // hint page instead of null.
    return found == pageIndexOfTool.constEnd() ? nullptr : stack->widget(*found);
}

void ContextPropertyPanel::setOpacitySlider(QWidget* slider)
{
    if (!slider)
        return;
    opacitySlider = slider;
    slider->setParent(cardWidget);
    // Index 1 follows the caption, and the value label is appended at the end, so the order is
    // caption, slider, value whichever setter runs first. The stretch of 1 gives the slider the
    // spare width.
    opacityRow->insertWidget(1, slider, 1);
    slider->show();
}

void ContextPropertyPanel::setOpacityLabel(QLabel* label)
{
    if (!label)
        return;
    opacityValueLabel = label;
    label->setParent(cardWidget);
    opacityRow->addWidget(label);
    label->show();
}

void ContextPropertyPanel::setInterpolationToggle(QWidget* toggle)
{
    if (!toggle)
        return;
    toggle->setParent(cardWidget);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    row->addWidget(styledLabel(QStringLiteral("多层插值"), QStringLiteral("#AAA"), 11, false, cardWidget));
    row->addWidget(toggle);
    row->addStretch();
    cardColumn->addLayout(row);
    toggle->show();
}

void ContextPropertyPanel::bindEditToolWidget(EditToolWidget* widget)
{
    if (widget)
        connect(widget, &EditToolWidget::maskOpacityChanged, this, &ContextPropertyPanel::onOpacityChanged);
}

void ContextPropertyPanel::onToolChanged(SegmentationViewModel::ToolType tool)
{
    const auto found = pageIndexOfTool.constFind(int(tool));
    const bool hasPage = found != pageIndexOfTool.constEnd();
    // Falling back to the hint page, even though the stack is then hidden, keeps the previous
    // tool's page from remaining current.
    stack->setCurrentIndex(hasPage ? *found : hintPageIndex);
    separator->setVisible(hasPage);
    stack->setVisible(hasPage);
}

void ContextPropertyPanel::onOpacityChanged(int percent)
{
    // Null until a label is set, and again once that label is destroyed. The second percent sign
    // has no digit after it, so arg() leaves it alone: 45 becomes "45%".
    if (opacityValueLabel)
        opacityValueLabel->setText(QStringLiteral("%1%").arg(percent));
}
