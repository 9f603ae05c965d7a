// Volumes for the MPR tests: any grid (dimensions, spacing, origin, direction), filled from a
// function of the patient position of each voxel centre.
#pragma once

#include <vtkImageData.h>
#include <vtkSmartPointer.h>
#include <vtkType.h>

#include <functional>
#include <string>

class MPRView;

namespace mprtest {

struct Grid
{
    std::string name;
    int dims[3];
    double spacing[3];
    double origin[3];
    double direction[9]; // row-major; column a is the patient direction of index axis a
};

// Identity; tilted gantry (20° about x); sagittal acquisition with flipped axes; anisotropic.
const Grid& identityGrid();
const Grid& tiltedGrid();
const Grid& sagittalGrid();
const Grid& anisotropicGrid();

using Field = std::function<double(const double p[3])>;

// Voxel value = field(patient position of its centre), rounded and stored as scalarType.
vtkSmartPointer<vtkImageData> makeVolume(const Grid& grid, const Field& field, int scalarType = VTK_SHORT);

// 2x + 3y + 5z + 100: distinct along every patient axis.
double ramp(const double p[3]);

// Number of pixels of the view's slice whose value differs from field(reported point) by more
// than `tolerance`, among those whose point lies inside the volume; outside points (one voxel
// beyond the grid) must read -1024. Also checks that the slice image's pixel positions and
// MprImageToDevice agree. Describes the first failure in `detail`.
int countSampleErrors(MPRView& view, vtkImageData* volume, const Field& field, double tolerance, std::string& detail);

} // namespace mprtest
