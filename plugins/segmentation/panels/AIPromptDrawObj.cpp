/*
 * Turns widget positions into voxels for the prompt tools and flushes held input when their view
 * moves. setMprView ties the view's slice and corner signals to viewMoved, which compares the
 * plane and slice now shown with those of the held input; a signal that changes neither sends
 * nothing.
 */
#include "AIPromptDrawObj.h"

#include "MprVoxelMap.h"
#include "SegmentationViewModel.h"

#include "view3d/MPRView.h"

#include <cmath>

AIPromptDrawObj::AIPromptDrawObj(QObject* plugin)
    : MprToolDrawObj(plugin)
{
}

AIPromptDrawObj::~AIPromptDrawObj() = default;

void AIPromptDrawObj::setMprView(MPRView* mprView)
{
    // The previous view's connections go first, or its signals would still reach viewMoved, which
    // reads the current view.
    for (const QMetaObject::Connection& connection : viewConnections)
        disconnect(connection);
    viewConnections.clear();
    MprToolDrawObj::setMprView(mprView);
    if (!mprView)
        return;
    viewConnections << connect(mprView, &MPRView::EmitSliceChanged, this, [this](int) { viewMoved(); });
    viewConnections << connect(mprView, &MPRView::EmitMprCornerChanged, this, [this] { viewMoved(); });
}

int AIPromptDrawObj::viewPlane() const
{
    return view ? view->GetPlaneMode() : 0;
}

int AIPromptDrawObj::viewSlice() const
{
    return view ? SegmentationViewModel::getMprSliceIndex(view) : 0;
}

bool AIPromptDrawObj::widgetToVoxel(const QPointF& position, bool wholePixels, int voxel[3]) const
{
    if (!view)
        return false;
    double x = wholePixels ? std::trunc(position.x()) : position.x();
    double y = wholePixels ? std::trunc(position.y()) : position.y();
    if (!view->MprWindowToImage(x, y))
        return false;
    return mprImageToVoxel(view, x, y, voxel);
}

void AIPromptDrawObj::inPlane(int plane, const int voxel[3], int& u, int& v)
{
    // Each plane drops its normal axis: voxel (4, 5, 6) gives (4, 5) for plane 0, (4, 6) for plane
    // 1 and (5, 6) for plane 2.
    u = plane == 2 ? voxel[1] : voxel[0];
    v = plane == 0 ? voxel[1] : voxel[2];
}

void AIPromptDrawObj::setActiveFlag(bool on)
{
    active = on;
    if (view)
        view->setCursor(on ? Qt::CrossCursor : Qt::ArrowCursor);
}

void AIPromptDrawObj::sendHeldInputIfElsewhere(int plane, int slice)
{
    if (holdsInput() && (plane != heldPlane || slice != heldSlice))
        sendHeldInput();
}

void AIPromptDrawObj::viewMoved()
{
    if (active && view)
        sendHeldInputIfElsewhere(viewPlane(), viewSlice());
}
