/*
 * Builds the segmentation side panel and connects it to the view model, the AI engine, the mask
 * manager and the preview drawer. EditToolWidget creates most editing controls, and setupUi then
 * hands them to the parameter pages, the property card and the bottom dock, so creation order
 * matters throughout. Once wired, user actions go to the view model and answers come back as
 * signals. The handlers share the unprocessed preview image and the map of propagated slices,
 * which have to be cleared together with the drawer's state.
 */
#include "SegmentationPanel.h"

#include "BottomToolDock.h"
#include "ContextPropertyPanel.h"
#include "EditToolWidget.h"
#include "MaskListWidget.h"
#include "MaskManager.h"
#include "PanelStyles.h"
#include "SegmentationTools.h"
#include "VREditToolWidget.h"
#include "ViewModelPrompts.h"

#include "foundation/GlobalStyles.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

using VM = SegmentationViewModel;

// `extra` lands at the end of the same style rule, so a property repeated there overrides the
// default before it; the panel title uses this to add its padding.
QLabel* captionLabel(const QString& text, QWidget* parent, const QString& extra = QString())
{
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("QLabel { color: #888; font-size: 11px; font-weight: bold;"
                                        " background: transparent;%1 }")
                             .arg(extra));
    return label;
}

// The order of the rules matters: for equal specificity the later one wins. A checked button
// therefore stays blue while hovered or pressed, and a disabled one takes the grey text and border
// whatever else applies.
QString aiButtonStyle()
{
    using namespace GlobalStyles;
    return QStringLiteral("QPushButton { background-color: %1; border: 1px solid %2; border-radius: 4px;"
                          " padding: 2px 10px; color: #CCC; font-size: 10px; }"
                          "QPushButton:hover { background-color: %3; border-color: %4; }"
                          "QPushButton:pressed { background-color: %5; }"
                          "QPushButton:checked { background-color: #2196F3; border-color: #2196F3; }"
                          "QPushButton:disabled { color: #666; border-color: #333; }")
        .arg(COLOR_BG_INPUT, COLOR_BORDER_LIGHT, COLOR_BG_SIDEBAR, COLOR_BORDER_DARK, COLOR_BG_DARK);
}

} // namespace

// The model may be null: lastAITool then starts at 0 and connectViewModel makes no connections.
// previewBaseImage is a shared pointer to a smart pointer; the outer one is set here for good, and
// an inner null means that there is no preview.
SegmentationPanel::SegmentationPanel(SegmentationViewModel* model, QWidget* parent)
    : QWidget(parent)
    , viewModel(model)
    , previewBaseImage(std::make_shared<vtkSmartPointer<vtkImageData>>())
    , lastAITool(std::make_shared<int>(model ? int(model->currentTool()) : 0))
    , suppressToolPrompt(std::make_shared<bool>(false))
{
    setObjectName(QStringLiteral("SegmentationPanel"));
    // The view model's questions and progress box are this panel's windows.
    ViewModelPrompts::install(model);
    setupUi();
}

SegmentationPanel::~SegmentationPanel()
{
    propagatedSlices.clear();
}

// The steps depend on each other. The edit tool widget must exist before the pages and the card
// take its controls, the dock before the AI buttons that are created as its children, and
// everything before connectViewModel, which uses the finished parts without checking them.
void SegmentationPanel::setupUi()
{
    // 1-2: the column and its title.
    mainLayout = new QVBoxLayout(this);
    mainLayout->setContentsMargins(2, 2, 2, 2);
    mainLayout->setSpacing(5);
    mainLayout->addWidget(captionLabel(QStringLiteral("Mask 管理"), this, QStringLiteral(" color: #888; padding: 3px 4px;")));

    // 3-5: mask table, property card, drawer (placed in step 9).
    maskListWidget = new MaskListWidget(viewModel, this);
    mainLayout->addWidget(maskListWidget);
    contextPanel = new ContextPropertyPanel(viewModel, this);
    mainLayout->addWidget(contextPanel);
    drawer = new AIPreviewDrawer(this);

    // 6: the edit tool widget in a plain container.
    editToolContainer = new QWidget(this);
    auto* containerLayout = new QVBoxLayout(editToolContainer);
    containerLayout->setContentsMargins(0, 0, 0, 0);
    containerLayout->setSpacing(0);
    editToolWidget = new EditToolWidget(viewModel, editToolContainer);
    containerLayout->addWidget(editToolWidget);

    // 7-8: the parameter pages take the edit tool widget's controls.
    auto* brushPage = new BrushParamWidget(viewModel, this);
    brushPage->setSizeSlider(editToolWidget->brushSizeSlider());
    brushPage->setSizeLabel(editToolWidget->brushSizeLabel());
    brushPage->setPresetButtons(editToolWidget->brushPresetSmallButton(), editToolWidget->brushPresetMediumButton(),
                                editToolWidget->brushPresetLargeButton());
    contextPanel->setInterpolationToggle(editToolWidget->interpCheckBox());
    auto* aiPage = new AIParamWidget(viewModel, this);
    auto* contourPage = new ContourParamWidget(viewModel, this);
    // Each tool of the catalogue is registered, including those with none of the three pages,
    // which get null. Tools of the same page kind share one widget. The casts give the conditional
    // expression a single type.
    for (const maskforge::ToolRow& row : maskforge::toolCatalogue()) {
        QWidget* page = row.page == maskforge::ToolPage::Brush     ? static_cast<QWidget*>(brushPage)
                        : row.page == maskforge::ToolPage::Contour ? static_cast<QWidget*>(contourPage)
                        : row.page == maskforge::ToolPage::AI      ? static_cast<QWidget*>(aiPage)
                                                                   : nullptr;
        contextPanel->registerPage(row.tool, page);
    }
    contextPanel->setOpacitySlider(editToolWidget->opacitySlider());
    contextPanel->setOpacityLabel(editToolWidget->opacityLabel());
    // Its slider and label have just been handed to the property card, so the row has nothing left
    // to show here.
    editToolWidget->opacityRow()->hide();
    contextPanel->bindEditToolWidget(editToolWidget);
    // toolChanged reports later changes only, so the tool already current is passed to the card
    // once by hand, after the pages are registered.
    if (viewModel)
        contextPanel->onToolChanged(viewModel->currentTool());

    // 9-12.
    mainLayout->addWidget(drawer);
    buildOrganRow();
    buildOrganList();
    // The one entry of the column with a stretch factor: spare height collects here and the rows
    // above stay together at the top.
    mainLayout->addWidget(editToolContainer, 1);

    // 13-16: the 3D edit card, the dock and its buttons.
    vrEditWidget = new VREditToolWidget(viewModel, this);
    mainLayout->addWidget(vrEditWidget);
    bottomDock = new BottomToolDock(viewModel, this); // hidden until a host places it
    createAIButtons();
    fillDock();

    // 17.
    connectViewModel();
}

// Builds a split button from two push buttons: the left one starts the extraction, the narrow
// right one opens the spacing menu. Both start disabled; aiStateChanged later reaches
// updateOrganControls, which is connected in connectViewModel.
void SegmentationPanel::buildOrganRow()
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 3, 4, 3);
    layout->setSpacing(8);
    layout->addWidget(captionLabel(QStringLiteral("3D 器官提取"), row));

    organSplit = new QWidget(row);
    organSplit->setStyleSheet(QStringLiteral("QWidget { background-color: transparent; }"));
    organSplit->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* split = new QHBoxLayout(organSplit);
    split->setContentsMargins(0, 0, 0, 0);
    // No gap, so that the left and right styles read as one button.
    split->setSpacing(0);

    organExtractBtn = new QPushButton(QStringLiteral("提取器官:快速"), organSplit);
    organExtractBtn->setToolTip(QStringLiteral("3.0mm间距 · 速度更快, 适合快速预览"));
    organExtractBtn->setMinimumHeight(32);
    organExtractBtn->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    organExtractBtn->setStyleSheet(PanelStyles::splitLeft());
    organExtractBtn->setEnabled(false);

    organSpacingBtn = new QPushButton(organSplit);
    organSpacingBtn->setToolTip(QStringLiteral("精度选择"));
    // The width follows the UI scale, while the height is fixed at 32 to match the extract
    // button's minimum.
    organSpacingBtn->setFixedSize(GlobalStyles::getScaledSize(22, 18), 32);
    organSpacingBtn->setIcon(QIcon(PanelStyles::dropDownArrow()));
    organSpacingBtn->setIconSize(QSize(10, 10));
    organSpacingBtn->setStyleSheet(PanelStyles::splitRight());
    organSpacingBtn->setEnabled(false);
    split->addWidget(organExtractBtn, 1);
    split->addWidget(organSpacingBtn, 0);
    layout->addWidget(organSplit);
    layout->addStretch();

    organSpacingMnu = new QMenu(this);
    const struct { const char* text; float spacing; const char* toolTip; } choices[] = {
        {"精细 (1.5mm)", 1.5f, "1.5mm间距 · 边缘更精确, 速度较慢"},
        {"快速 (3.0mm)", 3.0f, "3.0mm间距 · 速度更快, 适合快速预览"}};
    for (const auto& choice : choices) {
        QAction* action = organSpacingMnu->addAction(QString::fromUtf8(choice.text));
        // The spacing travels with the action, so selectOrganSpacing gets the number from the
        // action it receives and need not parse the text.
        action->setData(choice.spacing);
        action->setToolTip(QString::fromUtf8(choice.toolTip));
        action->setCheckable(true);
        // Exact comparison works here because 1.5 and 3.0 have exact float values. The checked
        // entry has to agree with the initial organSpacingMm of 3.0 and with the text and tooltip
        // the extract button starts with; change them together.
        action->setChecked(choice.spacing == 3.0f);
    }
    connect(organSpacingBtn, &QPushButton::clicked, this, [this] {
        // The menu opens at the button's lower left corner, in global coordinates as a popup
        // needs. exec blocks in its own event loop; the choice arrives through the triggered
        // signal, so its return value is not used.
        organSpacingMnu->exec(organSpacingBtn->mapToGlobal(QPoint(0, organSpacingBtn->height())));
    });
    connect(organSpacingMnu, &QMenu::triggered, this, &SegmentationPanel::selectOrganSpacing);
    connect(organExtractBtn, &QPushButton::clicked, this, &SegmentationPanel::startOrganExtraction);
    mainLayout->addWidget(row);
}

// Makes an empty content widget without a parent: the caller passes it to QScrollArea::setWidget,
// which takes ownership. The layout is installed here because the scroll area needs it in place
// before setWidget. The style rules select by object name, so row widgets must be named organRow,
// organSwatch, organName, organVolume or organExtract to get their look.
void SegmentationPanel::newOrganListContent()
{
    organListContent = new QWidget;
    // The rows' look, for all of them at once (SegmentationPanelOrgans.cpp).
    organListContent->setStyleSheet(QStringLiteral(
        "QWidget#organRow QCheckBox { color: #CCC; font-size: 10px; spacing: 3px; margin-right: 4px; }"
        "QWidget#organRow QCheckBox::indicator { width: 12px; height: 12px; }"
        "QLabel#organSwatch { background: transparent; }"
        "QLabel#organName { color: #CCC; font-size: 10px; background: transparent; }"
        "QLabel#organVolume { color: #999; font-size: 9px; background: transparent; }"
        "QPushButton#organExtract { color: #81C784; background: transparent; border: 1px solid #4A6B4A;"
        " border-radius: 2px; padding: 0 6px; font-size: 10px; }"
        "QPushButton#organExtract:hover { color: #A5D6A7; background: #2A4A2A; }"));
    organListLayout = new QVBoxLayout(organListContent);
    organListLayout->setContentsMargins(4, 2, 4, 2);
    organListLayout->setSpacing(2);
}

void SegmentationPanel::buildOrganList()
{
    newOrganListContent();
    organList = new QScrollArea(this);
    organList->setWidget(organListContent);
    // Lets the content follow the area's width, which matters because the horizontal scroll bar is
    // switched off.
    organList->setWidgetResizable(true);
    organList->setFrameShape(QFrame::NoFrame);
    organList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    organList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    organList->setMaximumHeight(280);
    organList->setStyleSheet(QStringLiteral(
        "QScrollArea { background: transparent; }"
        "QScrollBar:vertical { width: 6px; background: #2A2A2A; }"
        "QScrollBar::handle:vertical { background: #555; border-radius: 3px; min-height: 20px; }"
        "QScrollBar::handle:vertical:hover { background: #777; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"));
    organList->hide();
    // Kept apart from the widget's own visibility, since isVisible() would also be false while the
    // panel itself is hidden.
    organListShown = false;
    mainLayout->addWidget(organList);
}

// Needs bottomDock, the parent of the buttons. A click goes to onAIToolButtonClicked, and the
// checked state comes back through the view model's toolChanged, so the buttons show the tool that
// is really current even when something else changed it.
void SegmentationPanel::createAIButtons()
{
    // One button per AI-row entry of the tool table.
    for (const maskforge::ToolRow* row : maskforge::toolRowsAt(maskforge::ToolButtonPlace::AIRow)) {
        auto* button = new QPushButton(row->buttonLabel(), bottomDock);
        button->setObjectName(QString::fromUtf8(row->buttonName));
        button->setToolTip(row->buttonToolTip());
        button->setCheckable(true);
        button->setMinimumHeight(32);
        button->setStyleSheet(aiButtonStyle());
        // Copied so that the lambdas hold the tool itself and not the loop's row pointer.
        const VM::ToolType tool = row->tool;
        aiButtons.append({tool, button});
        // Connected to clicked, which setChecked does not emit, so updating the state from the
        // model cannot start the handler again.
        connect(button, &QPushButton::clicked, this, [this, tool](bool checked) { onAIToolButtonClicked(tool, checked); });
        if (viewModel)
            connect(viewModel, &VM::toolChanged, button, [button, tool](VM::ToolType current) {
                // Keeps setChecked from emitting toggled. The button is also the connection's
                // context object, so the connection ends with it if the host destroys the dock.
                const QSignalBlocker blocker(button);
                button->setChecked(current == tool);
            });
    }
}

// Distributes the controls over dock groups 0 to 4: AI prompts, edit tools, mask operations, view
// helpers, and update and save. A separator closes each group but the last. It must run after
// createAIButtons, or group 0 would stay empty.
void SegmentationPanel::fillDock()
{
    BottomToolDock* dock = bottomDock;
    EditToolWidget* tools = editToolWidget;
    // as_const keeps the loop from detaching the list.
    for (const auto& [tool, button] : std::as_const(aiButtons))
        dock->addTool(0, button);
    dock->addSeparator(0);
    for (QPushButton* button : tools->toolButtons())
        dock->addTool(1, button);
    dock->addSeparator(1);
    // The casts give the braced list one element type; the smoothing and interpolation controls go
    // in as whole rows, already plain widgets.
    for (QWidget* widget : {static_cast<QWidget*>(tools->maskUndoButton()), static_cast<QWidget*>(tools->maskRedoButton()),
                            static_cast<QWidget*>(tools->dilateButton()), static_cast<QWidget*>(tools->erodeButton()),
                            tools->smooth2DRow(), tools->smooth3DRow(), tools->interpRow()})
        dock->addTool(2, widget);
    dock->addSeparator(2);
    for (QWidget* widget : {static_cast<QWidget*>(tools->focusPointButton()), static_cast<QWidget*>(tools->lowPixButton()),
                            static_cast<QWidget*>(tools->crossLineButton())})
        dock->addTool(3, widget);
    dock->addSeparator(3);
    dock->addTool(4, tools->updateMaskButton());
    dock->addTool(4, tools->saveMaskButton());
    tools->permBar()->hide();
}

void SegmentationPanel::connectViewModel()
{
    // The lambdas below use viewModel without a check and rely on this return. Without a model,
    // engine or mask manager the panel is still built, but none of these signals is connected.
    if (!viewModel || !viewModel->aiEngine() || !viewModel->maskManager())
        return;
    AISegEngine* engine = viewModel->aiEngine();
    MaskManager* masks = viewModel->maskManager();
    // 1-4: engine answers after the view model's own direct handlers.
    connect(viewModel, &VM::aiInferenceFinished, this, [this](qulonglong reqId, int) { acceptedPromptRequest = reqId; });
    // Queued so that acceptedPromptRequest, set by the connection above, is already in place when
    // onInferenceFinished looks at the same answer.
    connect(engine, &AISegEngine::inferenceFinished, this, &SegmentationPanel::onInferenceFinished, Qt::QueuedConnection);
    // A batch propagation's slices are taken as the view model counts them, before it ends the run.
    connect(viewModel, &VM::propagationSliceTaken, this, &SegmentationPanel::takePropagatedSlice);
    // Queued too: engine answers already waiting for the panel are delivered first and still find
    // the batch's id, which is reset to 0 only after them.
    connect(viewModel, &VM::propagationFinished, this, [this](int) { seenBatchRequestId = 0; }, Qt::QueuedConnection);
    connect(engine, &AISegEngine::inferenceFailed, this, &SegmentationPanel::onInferenceFailed, Qt::QueuedConnection);
    connect(engine, &AISegEngine::inferenceTimeout, this, &SegmentationPanel::onInferenceTimeout, Qt::QueuedConnection);
    // 5-11: the drawer's decisions and requests.
    connect(drawer, &AIPreviewDrawer::decisionKeepAsNew, this, &SegmentationPanel::keepPreviewAsNew);
    connect(drawer, &AIPreviewDrawer::decisionMergeIntoCurrent, this, &SegmentationPanel::mergePreviewIntoCurrent);
    connect(drawer, &AIPreviewDrawer::decisionDiscard, this, &SegmentationPanel::discardPreview);
    // The drawer is the context object although the lambda works on the panel, so the guard ends
    // together with the drawer it protects.
    connect(viewModel, &VM::toolChanged, drawer, [this](VM::ToolType tool) { guardPreviewOnToolChange(tool); });
    connect(drawer, &AIPreviewDrawer::postProcessRequested, this, &SegmentationPanel::onPostProcessRequested);
    // Goes through the view model, so toolChanged also updates the buttons and the property card.
    // A retry selects the box tool whichever tool made the preview.
    connect(drawer, &AIPreviewDrawer::retryRequested, this, [this] { viewModel->setTool(VM::TOOL_AI_BBOX); });
    connect(drawer, &AIPreviewDrawer::propagationRequested, this, [this](int deltaN) {
        // Slices of an earlier run must be gone before the new one starts, because
        // takePropagatedSlice collects into this map and old slices would mix with the new ones.
        propagatedSlices.clear();
        viewModel->startPropagation(deltaN);
        prepareProcessedSpare();
    });
    // 12-14: propagation progress in the drawer.
    connect(viewModel, &VM::propagationProgressChanged, drawer, &AIPreviewDrawer::setPropagationProgress);
    connect(viewModel, &VM::propagationFinished, drawer, &AIPreviewDrawer::onPropagationFinished);
    connect(drawer, &AIPreviewDrawer::propagationCancelled, this, [this] {
        // Read before the map is cleared, since it decides whether the preview must be rebuilt.
        // With five slices collected, the map is emptied, the run cancelled, the progress reset
        // and the preview made again from the unprocessed image; with none, the last step is
        // skipped.
        const bool collected = !propagatedSlices.isEmpty();
        propagatedSlices.clear();
        viewModel->cancelPropagation();
        drawer->setPropagationProgress(0, 0);
        if (collected)
            applyPreviewPostProcessing(); // the preview holds nothing of the cancelled run
    });
    // 15-19: organ controls, opacity, organ list.
    connect(viewModel, &VM::aiStateChanged, this, &SegmentationPanel::updateOrganControls);
    // This signal and propagationFinished also go to the drawer above, so both the drawer and the
    // organ handlers are called for each emission, whichever run it belongs to.
    connect(viewModel, &VM::propagationProgressChanged, this, &SegmentationPanel::showOrganExtractProgress);
    connect(viewModel, &VM::propagationFinished, this, &SegmentationPanel::finishOrganExtraction);
    connect(masks, &MaskManager::editMaskChanged, editToolWidget, &EditToolWidget::updateOpacityFromEditMask);
    connect(masks, &MaskManager::organLabelMapChanged, this, &SegmentationPanel::rebuildOrganList);
    // A preview discarded by the model (new data, a preview off the volume's grid) leaves no
    // decision open in the drawer.
    connect(masks, &MaskManager::previewMaskDiscarded, this, [this] {
        // Runs before the check below, so the processed images are released even when the drawer
        // has no decision open.
        dropProcessedImages();
        if (!drawer || !drawer->hasPendingPreview())
            return;
        // Collapsing the drawer, emptying the base image and clearing the slices belong together:
        // a leftover base or slice could otherwise enter a later preview. The assignment resets
        // the inner pointer and keeps the shared holder, so its other owners see that the preview
        // is gone.
        drawer->collapse();
        *previewBaseImage = nullptr;
        propagatedSlices.clear();
    });
}

// Null means either that the tool has no button in the AI row or that its button was destroyed, as
// the list holds guarded pointers.
QPushButton* SegmentationPanel::aiToolButton(SegmentationViewModel::ToolType tool) const
{
    for (const auto& [type, button] : aiButtons)
        if (type == tool)
            return button;
    return nullptr;
}

// Resets the edit tool widget alone; the AI buttons are not touched here and follow the view
// model's toolChanged.
void SegmentationPanel::resetTools()
{
    if (editToolWidget)
        editToolWidget->resetToolStates();
}
