// VR3DInteraction: mouse drags on the volume-rendering view turned into camera pans, zooms and
// transfer-function window changes. A draw object of View3DWidget ("VR3DInteraction").
//
//   button   mode 0                    mode 1   mode 2   mode 3
//   left     camera (rotate)           pan      zoom     window (transfer function)
//   right    nothing                   window   zoom     pan      (default 1)
//   middle   pan                       nothing  nothing  nothing  (default 0)
//
// The first two moves of a left or right drag and the first move of a middle drag are skipped
// (consumed without an operation), so the first applied step runs from the press position.
// In left mode 0 the press and the moves go on to the camera interaction (so the left button
// rotates the volume); the moves still emit leftMousePressedAndMoved. Right presses and all
// releases are never consumed (the context menu sees them).
#pragma once

#include "view2d/ImageDrawObj.h"

#include "foundation/ZerovaCoreExport.h"

#include <QPoint>

class View3DWidgetBase;

class ZEROVACORE_EXPORT VR3DInteraction : public ImageDrawObj
{
    Q_OBJECT
public:
    enum LeftMouseMode { LeftCamera = 0, LeftPan = 1, LeftZoom = 2, LeftWindow = 3 };
    enum RightMouseMode { RightNone = 0, RightWindow = 1, RightZoom = 2, RightPan = 3 };
    enum MiddleMouseMode { MiddlePan = 0, MiddleNone1 = 1, MiddleNone2 = 2, MiddleNone3 = 3 };

    // The parent is not taken: the view owns and deletes the object.
    explicit VR3DInteraction(QObject* parent = nullptr);
    ~VR3DInteraction() override;

    void SetRenderWidget(View3DWidgetBase* widget) { m_renderWidget = widget; }
    View3DWidgetBase* GetRenderWidget() const { return m_renderWidget; }

    void setLeftMouseMode(LeftMouseMode mode) { m_leftMode = mode; }
    void setRightMouseMode(RightMouseMode mode) { m_rightMode = mode; }
    void setMiddleMouseMode(MiddleMouseMode mode) { m_middleMode = mode; }
    LeftMouseMode leftMouseMode() const { return m_leftMode; }
    RightMouseMode rightMouseMode() const { return m_rightMode; }
    MiddleMouseMode middleMouseMode() const { return m_middleMode; }

    bool mousePressEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseMoveEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseReleaseEvent(QWidget* widget, QMouseEvent* event) override;

    // Smallest zoom factor of one step: a long downward drag zooms out by at most this much.
    static constexpr double kMinimumZoomFactor = 0.1;

Q_SIGNALS:
    void leftMousePressedAndMoved();
    void midMousePressedAndMoved();
    void rightMousePressedAndMoved();

private:
    bool handleLeftMousePress(QMouseEvent* event);
    bool handleLeftMouseMove(QMouseEvent* event);
    bool handleLeftMouseRelease(QMouseEvent* event);
    bool handleRightMousePress(QMouseEvent* event);
    bool handleRightMouseMove(QMouseEvent* event);
    bool handleRightMouseRelease(QMouseEvent* event);
    bool handleMiddleMousePress(QMouseEvent* event);
    bool handleMiddleMouseMove(QMouseEvent* event);
    bool handleMiddleMouseRelease(QMouseEvent* event);

    void performPan(const QPoint& last, const QPoint& now);
    void performZoom(const QPoint& last, const QPoint& now);
    void performWindowLevel(const QPoint& last, const QPoint& now);

    View3DWidgetBase* m_renderWidget = nullptr;
    LeftMouseMode m_leftMode = LeftCamera;
    RightMouseMode m_rightMode = RightWindow;
    MiddleMouseMode m_middleMode = MiddlePan;
    float m_zoomSensitivity = 1.0f;
    float m_panSensitivity = 1.0f;
    float m_windowSensitivity = 1.0f;
    bool m_leftHeld = false;
    bool m_rightHeld = false;
    bool m_middleHeld = false;
    QPoint m_lastPos;
    int m_leftMoveCount = 0;
    int m_rightMoveCount = 0;
    int m_middleMoveCount = 0;
};
