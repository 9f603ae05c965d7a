/*
 * Builds byte masks for tests and reads them back through the raw scalar pointer, assuming one
 * unsigned char per voxel with x varying fastest.
 */
#include "MaskTestSupport.h"

#include <vtkPointData.h>

#include <cstring>
#include <random>

namespace masktest {

Image makeMask(int nx, int ny, int nz)
{
    Image image = Image::New();
    image->SetDimensions(nx, ny, nz);
    image->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    // AllocateScalars leaves the memory uninitialised; the cast comes first so the product is not
    // computed in int.
    std::memset(voxels(image), 0, std::size_t(nx) * ny * nz);
    return image;
}

std::uint8_t* voxels(vtkImageData* image)
{
    return static_cast<std::uint8_t*>(image->GetScalarPointer());
}

std::uint8_t& at(vtkImageData* image, int x, int y, int z)
{
    int d[3];
    image->GetDimensions(d);
    // In a 4×3×2 mask, (1, 2, 1) gives 1 + 4 * (2 + 3 * 1) = 21.
    return voxels(image)[x + std::size_t(d[0]) * (y + std::size_t(d[1]) * z)];
}

std::vector<std::uint8_t> bytes(vtkImageData* image)
{
    const std::uint8_t* v = voxels(image);
    return {v, v + image->GetNumberOfPoints()};
}

long long countSet(vtkImageData* image)
{
    long long n = 0;
    for (std::uint8_t b : bytes(image))
        n += b != 0;
    return n;
}

Image randomMask(int nx, int ny, int nz, double density, unsigned seed)
{
    Image image = makeMask(nx, ny, nz);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> uniform(0, 1);
    std::uint8_t* v = voxels(image);
    for (vtkIdType i = 0; i < image->GetNumberOfPoints(); ++i)
        v[i] = uniform(rng) < density ? (uniform(rng) < 0.5 ? 1 : 255) : 0;
    return image;
}

Image copyOf(vtkImageData* image)
{
    Image copy = Image::New();
    // Duplicates the voxels, so writing to the copy leaves the source unchanged.
    copy->DeepCopy(image);
    return copy;
}

} // namespace masktest
