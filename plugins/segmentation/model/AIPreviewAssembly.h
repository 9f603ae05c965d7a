// Assembling the AI preview volume from single-slice AI answers.
//
// An AI slice mask is a one-component 8-bit image of one slice of a plane, pixel (u, v) at
// u + v * width, non-zero inside; its columns and rows are the volume's (x, y) on the axial plane
// (0), (x, z) on the coronal plane (1) and (y, z) on the sagittal plane (2). Answers may come
// back with any size (the engine answers a failed request with a 1 x 1 x 1 image), so every
// access is checked against the volume's extent and the slice image's own width and height:
// pixels outside either are skipped, never read or written.
#pragma once

#include <vtkSmartPointer.h>

class vtkImageData;

// Sets to 1 every voxel of slice `sliceIndex` of `plane` whose pixel in `sliceImage` is non-zero;
// set voxels stay set. Nothing for a missing or non-8-bit image, a plane outside 0..2 or a slice
// outside the volume.
void mergeSliceIntoVolume(vtkImageData* volume, int plane, int sliceIndex, vtkImageData* sliceImage);

// A new zeroed one-component 8-bit volume on the grid of `grid` (dimensions, spacing, origin,
// direction); null for a missing grid.
vtkSmartPointer<vtkImageData> newPreviewVolume(vtkImageData* grid);
