// VR3DDrawFocusPointObj: the focus-point marker of the 3D view ("VR3DFocusPoint").
//
// A cross of four diagonal strokes at the picked point (index space). Dragging it over the
// volume picks the first opaque voxel under the mouse; every hit moves the marker there and is
// announced through View3DWidget::SendVRPointPick (device space). Blue at rest, orange while
// dragged. Registered in the view's draw objects only while the focus point is enabled.
#pragma once

#include "view2d/ImageDrawObj.h"

#include "foundation/ZerovaCoreExport.h"

class QPoint;
class View3DWidget;

class ZEROVACORE_EXPORT VR3DDrawFocusPointObj : public ImageDrawObj
{
    Q_OBJECT
public:
    VR3DDrawFocusPointObj();
    ~VR3DDrawFocusPointObj() override;

    // Binds the marker to a view; with a volume shown, the focus goes to the volume's centre.
    void SetVr3D(View3DWidget* view);
    View3DWidget* GetVr3D() const { return m_view; }
    const double* GetFocusIndex() const { return m_focusIndex; }
    // Marker position as fractions of the view's width and height.
    double GetMarkerFractionX() const { return m_markerPos[0]; }
    double GetMarkerFractionY() const { return m_markerPos[1]; }
    bool IsDragging() const { return m_dragging; }

    bool mousePressEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseReleaseEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseDoubleClickEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseMoveEvent(QWidget* widget, QMouseEvent* event) override;
    bool paintGL(QWidget* widget) override;

private:
    bool PickVolumePoint(const QPoint& point, double out[3]);
    // Moves the focus to what lies under the point; true on a hit (signal emitted).
    bool followPoint(const QPoint& point);
    void renderView();

    View3DWidget* m_view = nullptr;
    double m_focusIndex[3] = {-1.0, -1.0, -1.0};
    double m_markerPos[2] = {0.5, 0.5};
    bool m_dragging = false;
};
