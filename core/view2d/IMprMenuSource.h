// IMprMenuSource: what the image context menu and its staging read of an MPR view. The MPR
// view implements it next to its ImageView base; the menu finds it on its Qt parent with
// dynamic_cast, so the menu object must be created in the body of the view's constructor (the
// view's own type is complete there), and told SetMenuTypeToImage2D.
//
// Slice buffer order: the reslice output order, the first row being the bottom row of the
// picture as shown. Corners follow the same order (see GetDisplayedPlaneCorners).
#pragma once

#include "foundation/ZerovaCoreExport.h"

class DBDataset;

class ZEROVACORE_EXPORT IMprMenuSource
{
public:
    virtual ~IMprMenuSource() = default;

    // 0 axial, 1 coronal, 2 sagittal.
    virtual int GetPlaneMode() const = 0;
    // The current slice (0-based) and the number of slices of the view's plane.
    virtual int GetCurrentSliceIndex() const = 0;
    virtual int GetSliceCount() const = 0;
    // The image describing the loaded volume (tags, modality, study); null before a volume.
    virtual DBDataset* GetReferenceImage() const = 0;
    // Size in voxels of the slice of the view's plane; below 1 when there is none.
    virtual int GetSliceWidth() const = 0;
    virtual int GetSliceHeight() const = 0;
    // The last extracted slice: signed 16-bit values, at least width × height of them, bottom
    // row first; null before the first extraction. Owned by the view.
    virtual const short* GetLastSliceBuffer() const = 0;
    // Patient positions (mm, LPS) of the centres of the last extracted slice's pixels (0, 0),
    // (width - 1, 0), (width - 1, height - 1) and (0, height - 1), in buffer order; false when
    // the view does not know them.
    virtual bool GetDisplayedPlaneCorners(double corners[4][3]) const = 0;
    // Column (x) and row (y) spacing of the shown slice in millimetres.
    virtual double GetSlicePixelSpacingX() const = 0;
    virtual double GetSlicePixelSpacingY() const = 0;
    // The view's current window.
    virtual double GetSliceWindowWidth() const = 0;
    virtual double GetSliceWindowCenter() const = 0;
};
