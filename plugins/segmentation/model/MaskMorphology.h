// Growing, shrinking and smoothing of 8-bit masks, and the slice copies shared with the
// component picks.
//
// Masks: vtkImageData with one unsigned 8-bit component; a voxel is set when its byte is non-zero
// (1 and 255 both occur). Every function leaves its input untouched and returns a new image on the
// input's grid (extent, spacing, origin and direction matrix), whose one reference passes to the
// caller, or null for bad input (a null image, or one that is not a one-component 8-bit mask).
//
// Orientation codes: `plane` 0 axial (constant z), 1 coronal (constant y), 2 sagittal (constant
// x); `axis` the coordinate held constant (0 x, 1 y, 2 z); axis = 2 − plane.
#pragma once

#include <cstdint>

class vtkImageData;

// Dilation / erosion with a cube (volume) or square (slice) of side 2r + 1, r = kernelSize / 2
// (negative sizes act as 0). One slice of `plane` when plane is 0..2 and 0 ≤ slice < the extent of
// the coordinate the plane holds constant; otherwise the whole volume. Neighbours outside the
// slice or volume are ignored by dilation and count as unset for erosion. Processed voxels become
// 0 or 1; on a single slice every other slice keeps its bytes.
vtkImageData* dilateMask(vtkImageData* mask, int kernelSize, int plane, int slice);
vtkImageData* erodeMask(vtkImageData* mask, int kernelSize, int plane, int slice);

// Gaussian smoothing (σ in voxels, radius 3σ) of the mask taken as 0/1, thresholded at 0.5 into
// 0/1. Axis 0, 1 or 2 smooths each slice of that orientation on its own; any other value smooths
// in 3D. Null also for σ ≤ 0.
vtkImageData* smoothMask3D(vtkImageData* mask, double sigma, int axis);
// The same in 2D on one slice along `axis`; all other slices keep their bytes. Null also for
// σ ≤ 0 or a slice outside 0 .. extent − 1.
vtkImageData* smoothMaskSlice(vtkImageData* mask, double sigma, int slice, int axis);

// Copies slice `slice` along `axis` into `buffer` (at least max(nx·ny, nx·nz, ny·nz) bytes) and
// reports its width and height (axis 0: ny × nz, axis 1: nx × nz, axis 2: nx × ny). False, with
// width and height 0, for a bad mask, axis or slice.
bool extractMaskSlice(vtkImageData* mask, int slice, int axis, std::uint8_t* buffer, int& width, int& height);
// The inverse: writes a width × height slice into the voxels of a mask of `dims`. False (nothing
// written) when the slice or the size does not fit the grid.
bool writeMaskSlice(std::uint8_t* voxels, const int dims[3], int slice, int axis, const std::uint8_t* pixels,
                    int width, int height);
