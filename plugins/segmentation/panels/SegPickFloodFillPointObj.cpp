/*
 * Turns a left press in a 3D view into a point on the rendered label volume. setViewWidget has to
 * bind a view first, because pickAt reaches the renderer and the volume through it and reports a
 * miss without one. mousePressEvent drives the rest: pickAt stores the hit in picked, and the
 * press handler then emits that same array. A false return means the press was handled here, true
 * lets it pass on.
 */
#include "SegPickFloodFillPointObj.h"

#include "LabelRayPick.h"

#include "data/DBVolume.h"
#include "view2d/DrawObjManager.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"

#include <QDebug>
#include <QMouseEvent>

#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkVolume.h>
#include <vtkVolumeCollection.h>

SegPickFloodFillPointObj::SegPickFloodFillPointObj() = default;

SegPickFloodFillPointObj::~SegPickFloodFillPointObj() = default;

void SegPickFloodFillPointObj::setViewWidget(View3DWidget* widget)
{
    viewWidget = widget;
    if (widget)
        widget->setCursor(Qt::CrossCursor);
}

View3DWidget* SegPickFloodFillPointObj::getViewWidget() const
{
    return viewWidget;
}

bool SegPickFloodFillPointObj::pickAt(const QPoint& position)
{
    View3DWidgetBase* render = viewWidget ? viewWidget->GetView3DWidgetBase() : nullptr;
    vtkRenderer* renderer = render ? render->GetRenderer() : nullptr;
    DBVolume* volume = render ? render->GetDBVolume() : nullptr;
    bool hit = false;
    if (renderer && volume && renderer->GetRenderWindow()) {
        // Mouse positions are logical pixels with y downwards, VTK display coordinates are device
        // pixels with y upwards. At ratio 1.5 in a window 900 pixels high, (100, 40) becomes x =
        // 150 and y = 900 - 60 = 840.
        const double ratio = render->devicePixelRatioF();
        const int x = int(position.x() * ratio);
        const int y = renderer->GetRenderWindow()->GetSize()[1] - int(position.y() * ratio);
        double nearWorld[3], farWorld[3], nearIndex[3], farIndex[3];
        // Display depths 0 and 1 lie on the near and far planes, so the two points span the whole
        // visible ray.
        render->DisplayToWorld(x, y, 0.0, nearWorld);
        render->DisplayToWorld(x, y, 1.0, farWorld);
        volume->DeviceToIndex(nearWorld, nearIndex);
        volume->DeviceToIndex(farWorld, farIndex);
        vtkVolumeCollection* volumes = renderer->GetVolumes();
        volumes->InitTraversal();
        const bool rendered = volumes->GetNumberOfItems() > 0 && vtkVolume::SafeDownCast(volumes->GetNextItemAsObject());
        double index[3];
        // picked is written after a hit and not before, so a miss keeps the previous point.
        if (rendered &&
            pickOnLabelRay(nearIndex, farIndex, volume->GetVolumeData(), volume->GetMask(),
                           [render](int label) { return render->GetActualRenderedLabelOpacity(label); }, index)) {
            volume->IndexToDevice(index, picked);
            hit = true;
        }
    }
    if (!hit)
        qWarning() << "[SegPickFloodFillPointObj] Failed to pick point";
    return hit;
}

bool SegPickFloodFillPointObj::mousePressEvent(QWidget* widget, QMouseEvent* event)
{
    Q_UNUSED(widget);
    if (event->button() == Qt::RightButton) {
        if (viewWidget) {
            DrawObjManager* objects = viewWidget->GetDrawObjManager();
            objects->RemoveDrawObject(this);
            objects->SetTopDrawObject(nullptr);
            viewWidget->setCursor(Qt::ArrowCursor);
            if (View3DWidgetBase* render = viewWidget->GetView3DWidgetBase())
                render->setCursor(Qt::ArrowCursor);
        }
        // Deferred because this object is still running its own event handler. It also runs when
        // the view is already gone.
        deleteLater();
        return false;
    }
    if (event->button() != Qt::LeftButton)
        return true;
    if (!pickAt(event->position().toPoint()))
        return true;
    emit PickedPoint(picked);
    return false;
}

bool SegPickFloodFillPointObj::mouseReleaseEvent(QWidget*, QMouseEvent*)
{
    return true;
}

bool SegPickFloodFillPointObj::mouseMoveEvent(QWidget*, QMouseEvent*)
{
    return true;
}

bool SegPickFloodFillPointObj::paintEvent(QWidget*, QPaintEvent*)
{
    return true;
}

bool SegPickFloodFillPointObj::paintGL(QWidget*)
{
    return true;
}
