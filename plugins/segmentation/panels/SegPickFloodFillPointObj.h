// SegPickFloodFillPointObj: picks a point on the label mask rendered in the 3D view for the
// region delete and keep tools, and reports it in patient space.
//
// A left press casts the ray under the cursor through the volume (near to far plane) and walks
// it in half-voxel steps, adding each labelled voxel's rendered opacity until it exceeds 254 of
// 255; that point is converted to patient space, kept and emitted with PickedPoint (the pointer
// stays valid until the next pick), and the press is consumed. A miss logs
// "[SegPickFloodFillPointObj] Failed to pick point" and lets the press pass. A right press takes
// the object out of the view (arrow cursor) and deletes it from the event loop.
#pragma once

#include "view2d/ImageDrawObj.h"

#include <QPoint>
#include <QPointer>

class View3DWidget;

class SegPickFloodFillPointObj : public ImageDrawObj
{
    Q_OBJECT
public:
    SegPickFloodFillPointObj();
    ~SegPickFloodFillPointObj() override;

    // Binds the pick to the 3D view and gives the view the cross cursor.
    void setViewWidget(View3DWidget* widget);
    View3DWidget* getViewWidget() const;
    // The last picked point in patient space; -1, -1, -1 until a pick succeeds.
    const double* pickedPoint() const { return picked; }

    // The pick at a widget position (logical pixels of the render widget); false on a miss
    // (logged) or without a view, renderer, volume or rendered volume.
    bool pickAt(const QPoint& position);

    bool mousePressEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseReleaseEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseMoveEvent(QWidget* widget, QMouseEvent* event) override;
    bool paintEvent(QWidget* widget, QPaintEvent* event) override;
    bool paintGL(QWidget* widget) override;

signals:
    void PickedPoint(const double* point);

private:
    QPointer<View3DWidget> viewWidget;
    double picked[3] = {-1.0, -1.0, -1.0};
};
