#include "ScribbleDrawObj.h"

#include "SegmentationViewModel.h"

#include "view3d/MPRView.h"

#include <QPainter>

ScribbleDrawObj::ScribbleDrawObj(QObject* plugin)
    : MprToolDrawObj(plugin)
{
}

ScribbleDrawObj::~ScribbleDrawObj() = default;

void ScribbleDrawObj::setActive(bool on)
{
    active = on;
    if (!on) {
        positiveStrokes.clear();
        negativeStrokes.clear();
        order.clear();
    }
    updateView();
}

void ScribbleDrawObj::addStroke(const QPolygonF& stroke, bool positive)
{
    if (stroke.isEmpty())
        return;
    (positive ? positiveStrokes : negativeStrokes).append(stroke);
    order.append(positive);
    updateView();
}

void ScribbleDrawObj::removeLastStroke()
{
    if (order.isEmpty())
        return;
    QList<QPolygonF>& strokes = order.takeLast() ? positiveStrokes : negativeStrokes;
    if (!strokes.isEmpty())
        strokes.removeLast();
    updateView();
}

QImage ScribbleDrawObj::rasterise(const QList<QPolygonF>& strokes) const
{
    const int width = view ? view->GetSliceWidth() : 0;
    const int height = view ? view->GetSliceHeight() : 0;
    if (width < 1 || height < 1)
        return {};
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(0);
    QPainter painter(&image);
    painter.setPen(QPen(QColor(255, 255, 255), penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    for (const QPolygonF& stroke : strokes) {
        if (stroke.size() == 1)
            painter.drawPoint(stroke.first());
        else
            painter.drawPolyline(stroke);
    }
    return image;
}

void ScribbleDrawObj::emitScribbleNow()
{
    const QImage positive = rasterise(positiveStrokes);
    const QImage negative = rasterise(negativeStrokes);
    const int plane = view ? view->GetPlaneMode() : 0;
    const int slice = view ? SegmentationViewModel::getMprSliceIndex(view) : 0;
    positiveStrokes.clear();
    negativeStrokes.clear();
    order.clear();
    emit scribbleReady(plane, slice, positive, negative);
    updateView();
}
