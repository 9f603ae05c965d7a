#include "AIPreviewDrawer.h"

AIPreviewDrawer::AIPreviewDrawer(SegmentationViewModel* viewModel, QWidget* parent)
    : QWidget(parent)
    , model(viewModel)
{
    setObjectName(QStringLiteral("AIPreviewDrawer"));
}

AIPreviewDrawer::~AIPreviewDrawer() = default;

void AIPreviewDrawer::setRefineActive(bool active)
{
    refineActive = active;
    if (!active) {
        positiveRefinePoints.clear();
        negativeRefinePoints.clear();
    }
    emit refinePointsChanged();
}

void AIPreviewDrawer::addRefinePoint(QPointF point, bool positive)
{
    (positive ? positiveRefinePoints : negativeRefinePoints).append(point);
    emit refinePointsChanged();
}
