/*
 * Turns a left press into a signal that carries the voxel and the slice axis, and keeps no state
 * between events. Moves and releases pass on, since the press alone makes the pick.
 */
#include "SegComponentPickDrawObj.h"

#include "MaskManager.h"
#include "MprVoxelMap.h"

#include "view3d/MPRView.h"

#include <QMouseEvent>

SegComponentPickDrawObj::SegComponentPickDrawObj(QObject* plugin)
    : MprToolDrawObj(plugin)
{
}

SegComponentPickDrawObj::~SegComponentPickDrawObj() = default;

bool SegComponentPickDrawObj::mousePressEvent(QWidget* widget, QMouseEvent* event)
{
    Q_UNUSED(widget);
    if (!enabled || !view || !maskManager || event->button() != Qt::LeftButton || maskManager->editMaskIndex() < 0)
        return true;
    const QPoint position = event->position().toPoint();
    double u = position.x(), v = position.y();
    int voxel[3];
    // u and v enter as the window position and are overwritten with the image position, which
    // mprImageToVoxel() needs, so the order of the two calls matters.
    if (!view->MprWindowToImage(u, v) || !mprImageToVoxel(view, u, v, voxel))
        return true;
    const int plane = view->GetPlaneMode();
    emit componentSeedPicked(voxel[0], voxel[1], voxel[2], plane == 1 ? 1 : plane == 2 ? 0 : 2);
    return false;
}

bool SegComponentPickDrawObj::mouseReleaseEvent(QWidget*, QMouseEvent*)
{
    return true;
}

bool SegComponentPickDrawObj::mouseMoveEvent(QWidget*, QMouseEvent*)
{
    return true;
}
