// The 3D scalpel's cut as plain functions: a freehand lasso drawn on the 3D view (widget pixels)
// is rasterised on the render window's physical pixels, and every set voxel of the view's mask
// is projected through the camera onto that raster; the voxels that land inside the lasso
// (delete) or outside it (keep) are cleared, through the whole depth of the volume.
#pragma once

#include <QPoint>

#include <cstdint>
#include <vector>

// A raster of width x height physical pixels (row 0 at the top, 1 = inside the lasso or on its
// outline) of the closed lasso, its vertices given in widget pixels and scaled by `ratio` (the
// device pixel ratio). The outline is sampled five times per pixel along every edge, the closing
// edge included; the inside is filled by the contour tool's even-odd runs. Empty with fewer than
// two vertices or an empty raster.
std::vector<std::uint8_t> rasterizeLasso(const std::vector<QPoint>& lasso, double ratio, int width, int height);

// Where a voxel (i, j, k) lands on the screen: clip = c0 + i * ci + j * cj + k * ck (four
// components each), and the viewport in physical pixels (origin at the bottom left).
struct ScalpelProjection
{
    double c0[4] = {0, 0, 0, 1};
    double ci[4] = {0, 0, 0, 0};
    double cj[4] = {0, 0, 0, 0};
    double ck[4] = {0, 0, 0, 0};
    double left = 0.0, bottom = 0.0, width = 0.0, height = 0.0;

    // From the camera's composite projection (row-major 4 x 4, world -> clip), the patient
    // position of voxel (0, 0, 0) and the patient steps of one voxel along i, j and k.
    static ScalpelProjection make(const double projection[16], const double origin[3], const double ex[3],
                                  const double ey[3], const double ez[3], double left, double bottom, double width,
                                  double height);
    // The raster pixel (column, row from the top) of voxel (i, j, k) on a raster `rasterHeight`
    // rows high; false for a voxel on or behind the camera plane (clip w <= 0), which has no
    // place on the screen.
    bool pixelOf(int i, int j, int k, int rasterHeight, int& column, int& row) const;
};

// Clears the set voxels of `voxels` (x fastest, dims[0] x dims[1] x dims[2]) whose raster pixel
// is set (deleteInside) or not set (keep mode); voxels that fall outside the raster or behind
// the camera stay. Slices along z are shared by the calling thread and helper threads as they come.
// Returns the number of cleared voxels.
std::int64_t cutMaskByLasso(std::uint8_t* voxels, const int dims[3], const ScalpelProjection& projection,
                            const std::vector<std::uint8_t>& raster, int rasterWidth, int rasterHeight,
                            bool deleteInside);
