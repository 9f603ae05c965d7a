// AngleTool: two arms meeting at a vertex over a slice view (three image points: first arm's
// end, vertex, second arm's end), labelled with the angle between them in degrees and marked
// with an arc at the vertex. The pixel spacing of the view's current image is applied to both
// arms, so the angle is the one in the patient plane.
//
// Placing: three left clicks, or a drag for the first arm (released 2 image pixels or more from
// the first point) and a click for the second. annotationStarted() goes out with the first
// point, annotationPicked() with the last. A complete angle is moved by dragging a point or an
// arm; Escape empties it; the right-click menu's "删除" empties it and emits
// annotationDelete().
//
// Ownership and coordinates as for LineDistanceTool.
#pragma once

#include "PointMeasureTool.h"

#include "foundation/ZerovaCoreExport.h"

#include <QString>

class ZEROVACORE_EXPORT AngleTool : public PointMeasureTool
{
    Q_OBJECT
public:
    AngleTool();
    ~AngleTool() override;

    bool paintEvent(QWidget* widget, QPaintEvent* event) override;

    // Angle in degrees (0 .. 180); 0 without three points, a view or a current image, and when
    // an arm has no length.
    double GetAngle() const;
    // The label, e.g. "90.0°".
    QString GetLabelText() const;

protected:
    double CalculateAngle() const;

    int requiredPoints() const override { return 3; }

private:
    void drawArc(QPainter& painter, const QPointF& vertex, const QPointF& first, const QPointF& second) const;
};
