// Helpers of the workstation tests: mask volumes with known voxels and their comparison.
#pragma once

#include <QByteArray>
#include <QString>

#include <vtkSmartPointer.h>

#include <cstdint>
#include <functional>

class vtkImageData;

namespace zerova::test {

// An 8-bit mask of the given size with spacing (0.5, 0.75, 2), origin (10, -20, 30) and the
// identity direction, voxel (x, y, z) = value(x, y, z).
vtkSmartPointer<vtkImageData> makeMask(int nx, int ny, int nz,
                                       const std::function<unsigned char(int, int, int)>& value);
// A mask whose voxels are pseudo-random bytes (incompressible) from `seed`.
vtkSmartPointer<vtkImageData> makeNoiseMask(int nx, int ny, int nz, std::uint32_t seed);
// The voxel bytes of a mask, for comparisons.
QByteArray voxelBytes(vtkImageData* image);
// The bytes of a file; empty when it cannot be read.
QByteArray fileBytes(const QString& path);

} // namespace zerova::test
