/*
 * Joins a drawing tool to its MPR view and mask manager, and turns positions on the view's slice
 * into voxels. mprImageToVoxel() builds a new map at each call, so a change of plane or zoom needs
 * no notice here.
 */
#include "MprToolDrawObj.h"

#include "MaskManager.h"

#include "view3d/MPRView.h"
#include "view3d/MprSliceExtractor.h"

MprVoxelMap mprVoxelMapOf(const MPRView* view)
{
    vtkImageData* volume = view ? view->GetVolume() : nullptr;
    if (!volume || !view->GetImage())
        return MprVoxelMap();
    MprVoxelMap map = mprVoxelMapOfPlane(volume, view->GetPlaneSampling(), view->GetSliceAxis());
    if (!map.isValid())
        return map;
    // Two image points pushed through the view give scale and offset: if (0, 0) lands on (50, 400)
    // and (1, 1) on (52, 398), X has scale 2 and offset 50, Y scale -2 and offset 400.
    double x0 = 0.0, y0 = 0.0, x1 = 1.0, y1 = 1.0;
    view->MprImageToWindow(x0, y0);
    view->MprImageToWindow(x1, y1);
    map.winScaleX = x1 - x0;
    map.winOffsetX = x0;
    map.winScaleY = y1 - y0;
    map.winOffsetY = y0;
    return map;
}

bool mprImageToVoxel(const MPRView* view, double u, double v, int voxel[3])
{
    const MprVoxelMap map = mprVoxelMapOf(view);
    if (!map.isValid())
        return false;
    map.toVoxel(u, v, voxel);
    return true;
}

MprToolDrawObj::MprToolDrawObj(QObject* pluginObject)
    : plugin(pluginObject)
{
}

MprToolDrawObj::~MprToolDrawObj() = default;

void MprToolDrawObj::setMprView(MPRView* mprView)
{
    view = mprView;
}

MPRView* MprToolDrawObj::getMprView() const
{
    return view;
}

void MprToolDrawObj::setMaskManager(MaskManager* manager)
{
    maskManager = manager;
}

MaskManager* MprToolDrawObj::getMaskManager() const
{
    return maskManager;
}

void MprToolDrawObj::updateView() const
{
    if (view)
        view->update();
}
