// Connected regions of 8-bit masks: hole filling, the largest region, keeping or erasing the
// region under a picked voxel, and region labelling.
//
// Connectivity is face connectivity everywhere: 4 neighbours in a slice, 6 in the volume, for
// set regions and for background alike (corner contacts separate). Masks, the plane and axis
// codes and result ownership are those of MaskMorphology.h: inputs are never changed, results are
// new images on the input's grid (direction matrix included) with one reference for the caller.
#pragma once

#include <QtGlobal>

#include <cstdint>
#include <vector>

class vtkImageData;

// Sets to 1 the unset pixels (or voxels) that cannot be reached from the border of the slice (or
// the six faces of the volume); set voxels keep their bytes. One slice when plane is 0..2 and
// 0 ≤ slice < the extent the plane holds constant, else the whole volume; null for a bad mask.
vtkImageData* fillMaskHoles(vtkImageData* mask, int plane, int slice);
// Keeps the largest set region as 1 and clears the rest (ties: the region met first in raster
// order). Slice or volume as for fillMaskHoles; an empty slice comes back unchanged, an empty
// volume all 0.
vtkImageData* keepLargestMaskComponent(vtkImageData* mask, int plane, int slice);

// On the slice of `axis` (0: constant x, 1: constant y, 2: constant z) through voxel (x, y, z):
// keep the region under the voxel (others of the slice cleared; kept bytes unchanged) or erase it.
// Null for a bad mask or axis, a voxel outside the volume or an unset voxel. `count`, when given
// and the mask is not null, is 0 at entry and receives the kept or cleared pixel count.
vtkImageData* keepComponentAt2D(vtkImageData* mask, int x, int y, int z, qint64* count, int axis);
vtkImageData* eraseComponentAt2D(vtkImageData* mask, int x, int y, int z, qint64* count, int axis);
// The same in 3D: keep writes 1 into the region and 0 elsewhere; erase clears the region and
// keeps every other byte.
vtkImageData* keepComponentAt3D(vtkImageData* mask, int x, int y, int z, qint64* count);
vtkImageData* eraseComponentAt3D(vtkImageData* mask, int x, int y, int z, qint64* count);

// Labels the non-zero pixels of a width × height image (labels resized to width·height, 0 for
// background) and returns the number of regions; -1 (labels emptied) for a null image or a size
// below 1. Regions are numbered 1 … n in raster order of their first pixel.
int labelComponents2D(const std::uint8_t* pixels, std::vector<int>& labels, int width, int height);
// The same for the set voxels of a mask; -1 for a bad mask.
int labelComponents3D(vtkImageData* mask, std::vector<int>& labels);
