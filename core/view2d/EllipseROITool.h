// EllipseROITool: an elliptic region of interest over a slice view: the ellipse inscribed in
// an axis-aligned rectangle drawn by dragging from one corner to the opposite one, labelled
// with its area in mm² and, for grey images, the mean and standard deviation of the pixels
// whose centres lie inside it.
//
// Placing: a left press places the first corner (annotationStarted()); the release of a drag of
// 2 image pixels or more completes the region (annotationPicked()); a click leaves the far
// corner following the mouse until the next press starts anew. A complete region is changed by
// dragging a corner of its bounding box and moved by dragging its outline. Escape or the right-click menu's
// "删除" empties it and emits annotationDelete().
//
// Coordinates are image pixels of the view's current image; the statistics read that image's
// samples by their decoded layout (see RoiStatistics). Ownership as for the other tools: the
// context menu lives on the view widget; the tool may go while it runs.
#pragma once

#include "BoxROITool.h"

#include "foundation/ZerovaCoreExport.h"

class ZEROVACORE_EXPORT EllipseROITool : public BoxROITool
{
    Q_OBJECT
public:
    EllipseROITool();
    ~EllipseROITool() override;

    // Area in mm²; 0 for an empty region or without a view or image.
    double GetArea() const;

protected:
    void CalculateStatistics(double& mean, double& stdDev, double& minVal, double& maxVal) const;
    void GetStatistics(double& mean, double& stdDev, double& minVal, double& maxVal) const;

    double regionArea() const override { return GetArea(); }
    void regionStatistics(double& mean, double& stdDev, double& minVal, double& maxVal) const override
    {
        CalculateStatistics(mean, stdDev, minVal, maxVal);
    }
    bool hitsOutline(const QPointF& window, const QPointF (&corners)[4]) const override;
    void drawFigure(QPainter& painter, const QRectF& shape) const override;
};
