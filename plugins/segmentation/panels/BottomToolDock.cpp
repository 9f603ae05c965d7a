#include "BottomToolDock.h"

BottomToolDock::BottomToolDock(SegmentationViewModel* viewModel, QWidget* parent)
    : QWidget(parent)
    , model(viewModel)
{
    setObjectName(QStringLiteral("BottomToolDock"));
}

BottomToolDock::~BottomToolDock() = default;
