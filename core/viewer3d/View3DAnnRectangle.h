// View3DAnnRectangle: a rectangular region on an MPR view spanned by two opposite corners, with
// its area, mean, standard deviation and perimeter. Texts start at its lower right corner.
#pragma once

#include "viewer3d/View3DAnnRegionBase.h"

class ZEROVACORE_EXPORT View3DAnnRectangle : public View3DAnnRegionBase
{
public:
    View3DAnnRectangle();
    ~View3DAnnRectangle() override;

    // Places a point under the press (inside the image); false (consumed) when one was added.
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
