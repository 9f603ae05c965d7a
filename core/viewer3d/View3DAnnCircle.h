// View3DAnnCircle: a circular region on an MPR view, the two points ending a diameter, with its
// area, mean, standard deviation and perimeter. Texts start at the circle's point at 45 degrees
// to the lower right.
#pragma once

#include "viewer3d/View3DAnnRegionBase.h"

class ZEROVACORE_EXPORT View3DAnnCircle : public View3DAnnRegionBase
{
public:
    View3DAnnCircle();
    ~View3DAnnCircle() override;

    // Places a point under the press (inside the image); true when one was added.
    bool LeftButtonPress_Mpr(QMouseEvent* event);
    void ComputeGray_Imp(double sx, double sy, int width, int height, double x1, double y1, double x2,
                         double y2) override;
    bool mouseReleaseEvent(QWidget* widget, QMouseEvent* event) override;

protected:
    const char* recordKind() const override;
    bool placingPressAnswer(QMouseEvent* event) override;
    bool outlineHit(const QPointF& mouse, const QPointF& first, const QPointF& second) const override;
    QPoint drawShape(QPainter& painter, const QPointF& first, const QPointF& second) const override;
};
