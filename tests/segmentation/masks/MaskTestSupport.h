// Helpers of the mask tests: building masks, reading voxels, random masks of 1s and 255s.
#pragma once

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <cstdint>
#include <vector>

namespace masktest {

using Image = vtkSmartPointer<vtkImageData>;

// An all-zero nx × ny × nz mask (spacing 1, origin 0).
Image makeMask(int nx, int ny, int nz);
// Takes over the one reference an algorithm returned.
inline Image adopt(vtkImageData* image)
{
    return Image::Take(image);
}

std::uint8_t* voxels(vtkImageData* image);
std::uint8_t& at(vtkImageData* image, int x, int y, int z);
std::vector<std::uint8_t> bytes(vtkImageData* image);
long long countSet(vtkImageData* image);

// Voxels set with probability `density`, holding 1 or 255 at random.
Image randomMask(int nx, int ny, int nz, double density, unsigned seed);
// A copy of `image` with the same grid.
Image copyOf(vtkImageData* image);

} // namespace masktest
