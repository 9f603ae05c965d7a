// The 3D point pick on the rendered label mask, without a widget: a ray between two points in
// continuous voxel index coordinates is walked in half-voxel steps; every labelled voxel adds
// its rendered opacity (0 ... 255) to a running sum, and the pick lands where the sum first
// exceeds 254, as a continuous index.
#pragma once

#include <functional>

class vtkImageData;
class vtkPiecewiseFunction;

// `volume`: the image (scalar component 0 is the opacity functions' input); `mask`: one byte
// per voxel on the volume's grid (0 = no label); `opacityOf`: the function rendered for a label,
// or null when the label is not drawn. False when the ray never gathers enough opacity or the
// inputs are missing.
bool pickOnLabelRay(const double nearIndex[3], const double farIndex[3], vtkImageData* volume, vtkImageData* mask,
                    const std::function<vtkPiecewiseFunction*(int label)>& opacityOf, double out[3]);
