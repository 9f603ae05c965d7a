// Helpers of the mask file tests: images on a given grid, the RAS affine NIfTI stores for a grid,
// and nibabel run as /usr/bin/python3 to write and read NIfTI files.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <vtkSmartPointer.h>

#include <array>
#include <vector>

class vtkImageData;

namespace filetest {

struct Grid
{
    int dims[3] = {12, 10, 8};
    double spacing[3] = {0.8, 0.6, 1.5};
    double origin[3] = {10.0, -20.0, 30.0};
    double direction[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}; // rows: patient axes (LPS)
};

// An oblique grid: image axes rotated 30 degrees about the patient's z axis after a permutation
// that makes the slices coronal.
Grid obliqueGrid();

// An image of `scalarType` on the grid; voxel values from `values` (x fastest), zeros when
// empty.
vtkSmartPointer<vtkImageData> makeImage(const Grid& grid, int scalarType, const std::vector<double>& values = {});

// The voxel bytes of an 8-bit image.
std::vector<unsigned char> bytesOf(vtkImageData* image);

// Index of voxel (x, y, z) on the grid.
int voxelIndex(const Grid& grid, int x, int y, int z);

// The NIfTI (RAS) voxel-to-patient matrix of the grid, row by row.
std::array<double, 16> rasAffine(const Grid& grid);

// Writes a NIfTI file with nibabel; false when the helper failed.
bool writeNiftiWithNibabel(const QString& path, const Grid& grid, const std::array<double, 16>& affine,
                           const char* dtype, const std::vector<double>& values);

// What nibabel reads from a file: "affine" (4 rows), "dims", "dtype", "values" (x fastest).
QJsonObject readWithNibabel(const QString& path);

// A fresh empty folder under the test root.
QString freshFolder(const QString& name);

QByteArray fileStart(const QString& path, int bytes);

} // namespace filetest
