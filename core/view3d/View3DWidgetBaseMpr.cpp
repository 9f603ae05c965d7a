// The MPR views' planes in the 3D widget: what the widget reads of an MPR view. The plane
// itself is drawn by View3DWidgetBase::AddPlaneTexture.
#include "View3DWidgetBase.h"

#include "foundation/LogManager.h"

#include "view3d/MPRView.h"

#include <QList>

bool View3DWidgetBase::AddMPRView(MPRView* view)
{
    if (!view || IsMPRViewShown(view) || !view->GetImage())
        return false;
    const QImage* picture = view->GetQImage();
    if (!picture || picture->isNull())
        return false;
    // The corner-pixel centres of the plane shown, in patient space.
    double corners[4][3] = {};
    view->GetCorner(corners);
    return AddPlaneTexture(view, corners, *picture, view->GetPlaneColor());
}

void View3DWidgetBase::UpdataMPRView(MPRView* view)
{
    RemoveMPR(view);
    if (view && view->IsShow3DMPR())
        AddMPRView(view);
    render();
}

void View3DWidgetBase::UpdataMPRView()
{
    const QList<MPRView*> shown = m_planePolyData.keys();
    for (MPRView* view : shown) {
        RemoveMPR(view);
        if (view->IsShow3DMPR())
            AddMPRView(view);
    }
    render();
}
