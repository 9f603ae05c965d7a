#include "SegmentationPanel.h"

#include "AIPreviewDrawer.h"
#include "BottomToolDock.h"
#include "SegmentationViewModel.h"

#include <QVBoxLayout>

SegmentationPanel::SegmentationPanel(SegmentationViewModel* viewModel, QWidget* parent)
    : QWidget(parent)
    , model(viewModel)
{
    setObjectName(QStringLiteral("SegmentationPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    aiPreviewDrawer = new AIPreviewDrawer(model, this);
    layout->addWidget(aiPreviewDrawer);
    layout->addStretch(1);
    // Hidden until a host places it under its view container.
    bottomToolDock = new BottomToolDock(model, this);
    bottomToolDock->hide();
}

SegmentationPanel::~SegmentationPanel() = default;

void SegmentationPanel::resetTools()
{
    if (model)
        model->setTool(SegmentationViewModel::TOOL_NONE);
}
