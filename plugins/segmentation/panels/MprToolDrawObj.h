// MprToolDrawObj: the common part of the segmentation plug-in's drawing tools on one MPR view.
//
// A tool is created by the plug-in object, which passes itself (`plugin`, not made the Qt
// parent) and deletes the tool itself; the view's draw-object manager holds it only while it is
// registered. The view is held by a guarded pointer: a view that goes away leaves the tool
// inert instead of dangling.
#pragma once

#include "MprVoxelMap.h"

#include "view2d/ImageDrawObj.h"

#include <QPointer>

class MaskManager;
class MPRView;

// The voxel map of a view's current plane (the plane its slice extractor samples, placed in the
// view's window); an invalid map (width 0) without a view, volume or slice image.
MprVoxelMap mprVoxelMapOf(const MPRView* view);

// The voxel at MPR image position (u, v) of the view (through mprVoxelMapOf, so the brush, the
// contour fill and the overlay agree on every border); false without a view, volume or slice
// image. The voxel may lie outside the volume.
bool mprImageToVoxel(const MPRView* view, double u, double v, int voxel[3]);

class MprToolDrawObj : public ImageDrawObj
{
    Q_OBJECT
public:
    explicit MprToolDrawObj(QObject* plugin);
    ~MprToolDrawObj() override;

    // Overlays override these to follow the view's slice and the manager's masks.
    virtual void setMprView(MPRView* view);
    MPRView* getMprView() const;
    virtual void setMaskManager(MaskManager* manager);
    MaskManager* getMaskManager() const;
    QObject* getPlugin() const { return plugin; }

protected:
    // Repaints the view when it still exists.
    void updateView() const;

    QObject* plugin = nullptr;
    QPointer<MPRView> view;
    QPointer<MaskManager> maskManager;
};
