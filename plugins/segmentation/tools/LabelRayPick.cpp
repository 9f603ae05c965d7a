/*
 * Walks a ray through a label mask and adds up opacity looked up from the image value at each
 * labelled voxel, until the sum counts as opaque. It only reads its inputs, and out is written on
 * success alone.
 */
#include "LabelRayPick.h"

#include <vtkImageData.h>
#include <vtkPiecewiseFunction.h>
#include <vtkType.h>

#include <cmath>

bool pickOnLabelRay(const double nearIndex[3], const double farIndex[3], vtkImageData* volume, vtkImageData* mask,
                    const std::function<vtkPiecewiseFunction*(int label)>& opacityOf, double out[3])
{
    // The type check matters because the mask is read below as raw unsigned bytes.
    if (!volume || !mask || !opacityOf || mask->GetScalarType() != VTK_UNSIGNED_CHAR || !mask->GetScalarPointer())
        return false;
    int dims[3], maskDims[3];
    volume->GetDimensions(dims);
    mask->GetDimensions(maskDims);
    if (dims[0] != maskDims[0] || dims[1] != maskDims[1] || dims[2] != maskDims[2])
        return false;
    const auto* labels = static_cast<const unsigned char*>(mask->GetScalarPointer());
    double step[3] = {farIndex[0] - nearIndex[0], farIndex[1] - nearIndex[1], farIndex[2] - nearIndex[2]};
    const double length = std::sqrt(step[0] * step[0] + step[1] * step[1] + step[2] * step[2]);
    // Equal end points would divide by zero here; their step stays 0 and the step count is 0 too.
    for (double& s : step)
        s = length > 0.0 ? s / length * 0.5 : s * 0.5;
    // Two steps per index unit: a length of 10 gives 20.
    const int steps = int(2.0 * length + 0.5);
    double pos[3] = {nearIndex[0], nearIndex[1], nearIndex[2]};
    int sum = 0;
    for (int s = 0; s < steps; ++s) {
        for (int a = 0; a < 3; ++a)
            pos[a] += step[a];
        // Truncation toward zero, as the walk names its voxels; -0.4 + 0.5 must not become 0.
        if (pos[0] + 0.5 < 0.0 || pos[1] + 0.5 < 0.0 || pos[2] + 0.5 < 0.0)
            continue;
        const int x = int(pos[0] + 0.5), y = int(pos[1] + 0.5), z = int(pos[2] + 0.5);
        if (x >= dims[0] || y >= dims[1] || z >= dims[2])
            continue;
        const int label = labels[(std::size_t(z) * dims[1] + y) * dims[0] + x];
        if (label == 0)
            continue;
        vtkPiecewiseFunction* opacity = opacityOf(label);
        if (!opacity)
            continue;
        // An opacity of 0.5 adds 127 per step: 127, 254, then 381, so the third step picks. Full
        // opacity adds 255 and picks at once.
        sum += int(opacity->GetValue(volume->GetScalarComponentAsDouble(x, y, z, 0)) * 255.0);
        if (sum > 254) {
            // The hit is placed half a step, a quarter of an index unit, beyond the deciding
            // sample.
            for (int a = 0; a < 3; ++a)
                out[a] = pos[a] + step[a] * 0.5;
            return true;
        }
    }
    return false;
}
