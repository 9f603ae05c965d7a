#include "AIPointDrawObj.h"

#include "SegmentationViewModel.h"

#include "view3d/MPRView.h"

AIPointDrawObj::AIPointDrawObj(QObject* plugin)
    : MprToolDrawObj(plugin)
{
}

AIPointDrawObj::~AIPointDrawObj() = default;

void AIPointDrawObj::setActive(bool on)
{
    active = on;
    if (!on) {
        positivePoints.clear();
        negativePoints.clear();
        order.clear();
    }
    updateView();
}

int AIPointDrawObj::planeOfView() const
{
    return view ? view->GetPlaneMode() : 0;
}

int AIPointDrawObj::sliceOfView() const
{
    return view ? SegmentationViewModel::getMprSliceIndex(view) : 0;
}

void AIPointDrawObj::addPoint(const QPointF& point, bool positive)
{
    (positive ? positivePoints : negativePoints).append(point);
    order.append(positive);
    emit pointClicked(planeOfView(), int(point.x()), int(point.y()), sliceOfView(), positive);
    updateView();
}

void AIPointDrawObj::removeLastPoint()
{
    if (order.isEmpty())
        return;
    QList<QPointF>& points = order.takeLast() ? positivePoints : negativePoints;
    if (!points.isEmpty())
        points.removeLast();
    updateView();
}

void AIPointDrawObj::emitPromptNow()
{
    const QList<QPointF> positive = positivePoints;
    const QList<QPointF> negative = negativePoints;
    positivePoints.clear();
    negativePoints.clear();
    order.clear();
    emit pointPromptReady(planeOfView(), sliceOfView(), positive, negative);
    updateView();
}
