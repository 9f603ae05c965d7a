/*
 * Keeps a focus point in volume index space and lets the user drag its cross over the 3D view.
 * paintGL projects the focus onto the widget and stores the result in m_markerPos, which
 * mousePressEvent uses to decide whether a drag starts. Moves and double clicks go through
 * followPoint, which picks the volume, updates the focus and sends it on. Mouse handlers return
 * true when no drag or pick came of the event.
 */
#include "VR3DDrawFocusPointObj.h"

#include "View3DWidget.h"
#include "View3DWidgetBase.h"

#include "data/DBVolume.h"
#include "foundation/GlobalStyles.h"
#include "foundation/ScaleManager.h"

#include <QMouseEvent>
#include <QPainter>

#include <vtkImageData.h>
#include <vtkRenderer.h>

#include <cmath>
#include <cstdlib>

VR3DDrawFocusPointObj::VR3DDrawFocusPointObj() = default;

VR3DDrawFocusPointObj::~VR3DDrawFocusPointObj() = default;

void VR3DDrawFocusPointObj::SetVr3D(View3DWidget* view)
{
    // The pointer isn't owned, so the view must stay alive while it is set here. Without volume
    // data the focus keeps its previous value; dimensions 512 × 512 × 300 put it at (256, 256,
    // 150).
    m_view = view;
    View3DWidgetBase* base = view ? view->GetView3DWidgetBase() : nullptr;
    DBVolume* volume = base ? base->GetDBVolume() : nullptr;
    if (vtkImageData* data = volume ? volume->GetVolumeData() : nullptr) {
        int dims[3];
        data->GetDimensions(dims);
        for (int i = 0; i < 3; ++i)
            m_focusIndex[i] = dims[i] * 0.5;
    }
}

bool VR3DDrawFocusPointObj::PickVolumePoint(const QPoint& point, double out[3])
{
    View3DWidgetBase* base = m_view ? m_view->GetView3DWidgetBase() : nullptr;
    return base && base->PickVolumePointFor3D(point, out);
}

void VR3DDrawFocusPointObj::renderView()
{
    if (m_view)
        m_view->updateVTK();
}

bool VR3DDrawFocusPointObj::followPoint(const QPoint& point)
{
    View3DWidgetBase* base = m_view ? m_view->GetView3DWidgetBase() : nullptr;
    // Picked into a local, so a miss leaves m_focusIndex at its last value. Repainting is left to
    // the callers.
    double hit[3];
    if (!base || !base->GetDBVolume() || !PickVolumePoint(point, hit))
        return false;
    for (int i = 0; i < 3; ++i)
        m_focusIndex[i] = hit[i];
    double device[3];
    base->GetDBVolume()->IndexToDevice(m_focusIndex, device);
    m_view->SendVRPointPick(device);
    return true;
}

bool VR3DDrawFocusPointObj::mousePressEvent(QWidget* widget, QMouseEvent* event)
{
    if (!widget || !event || event->button() != Qt::LeftButton)
        return true;
    // The grab area is a square around the stored marker centre. In a widget 800 wide, fraction
    // 0.5 gives column 400; with s at 8, columns 393 to 407 count as a hit.
    const int mx = int(widget->width() * m_markerPos[0] + 0.5);
    const int my = int(widget->height() * m_markerPos[1] + 0.5);
    const int s = GlobalStyles::getScaledSize(8, 6);
    const QPoint p = event->position().toPoint();
    if (std::abs(p.x() - mx) >= s || std::abs(p.y() - my) >= s)
        return true;
    m_dragging = true;
    renderView();
    return false;
}

bool VR3DDrawFocusPointObj::mouseMoveEvent(QWidget* widget, QMouseEvent* event)
{
    if (!m_dragging || !widget || !event)
        return true;
    const QPoint p = event->position().toPoint();
    if (widget->width() > 0 && widget->height() > 0) {
        m_markerPos[0] = double(p.x()) / widget->width();
        m_markerPos[1] = double(p.y()) / widget->height();
    }
    // A miss doesn't end the drag: the focus stays at the last hit, and the next paintGL puts
    // m_markerPos back on it.
    followPoint(p);
    renderView();
    return false;
}

bool VR3DDrawFocusPointObj::mouseDoubleClickEvent(QWidget* widget, QMouseEvent* event)
{
    if (!widget || !event)
        return true;
    const QPoint p = event->position().toPoint();
    if (widget->width() > 0 && widget->height() > 0) {
        m_markerPos[0] = double(p.x()) / widget->width();
        m_markerPos[1] = double(p.y()) / widget->height();
    }
    if (!followPoint(p))
        return true;
    renderView();
    return false;
}

bool VR3DDrawFocusPointObj::mouseReleaseEvent(QWidget*, QMouseEvent*)
{
    if (!m_dragging)
        return true;
    // Cleared before the repaint so that the cross is drawn in its resting colour.
    m_dragging = false;
    renderView();
    return false;
}

bool VR3DDrawFocusPointObj::paintGL(QWidget* widget)
{
    View3DWidgetBase* base = m_view ? m_view->GetView3DWidgetBase() : nullptr;
    DBVolume* volume = base ? base->GetDBVolume() : nullptr;
    vtkRenderer* renderer = base ? base->GetRenderer() : nullptr;
    if (!widget || !volume || !renderer)
        return true;
    double device[3];
    volume->IndexToDevice(m_focusIndex, device);
    // Device space serves as the renderer's world space. WorldToDisplay converts the point stored
    // by SetWorldPoint, so these calls must keep their order.
    renderer->SetWorldPoint(device[0], device[1], device[2], 1.0);
    renderer->WorldToDisplay();
    double display[3];
    renderer->GetDisplayPoint(display);
    // Display pixels (device pixels, y up) to logical widget pixels (y down).
    const double ratio = base->devicePixelRatioF() > 0 ? base->devicePixelRatioF() : 1.0;
    const int x = int(std::lround(std::lround(display[0]) / ratio));
    // At ratio 2 in a widget 500 high, display y 600 becomes 500 − 300 = 200.
    const int y = widget->height() - int(std::lround(std::lround(display[1]) / ratio));
    // Stored at each paint so that the grab area follows the cross when the camera moves.
    if (widget->width() > 0 && widget->height() > 0) {
        m_markerPos[0] = double(x) / widget->width();
        m_markerPos[1] = double(y) / widget->height();
    }
    const int a = GlobalStyles::getScaledSize(15, 12);
    const int b = GlobalStyles::getScaledSize(5, 4);
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_dragging ? QColor(255, 128, 39) : QColor(Qt::blue), 4, Qt::SolidLine, Qt::SquareCap,
                        Qt::BevelJoin));
    // Each stroke runs from a to b pixels off the centre on both axes, leaving a gap around the
    // picked point.
    painter.drawLine(x - a, y - a, x - b, y - b);
    painter.drawLine(x + a, y + a, x + b, y + b);
    painter.drawLine(x - a, y + a, x - b, y + b);
    painter.drawLine(x + a, y - a, x + b, y - b);
    return true;
}
