/*
 * Makes mask volumes whose voxels follow from a formula or a seed, and turns volumes and files
 * into byte arrays that tests compare with ==.
 */
#include "WorkstationTestSupport.h"

#include <QFile>

#include <vtkImageData.h>

namespace zerova::test {

vtkSmartPointer<vtkImageData> makeMask(int nx, int ny, int nz,
                                       const std::function<unsigned char(int, int, int)>& value)
{
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(nx, ny, nz);
    image->SetSpacing(0.5, 0.75, 2.0);
    image->SetOrigin(10.0, -20.0, 30.0);
    image->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    auto* voxels = static_cast<unsigned char*>(image->GetScalarPointer());
    // x runs fastest, as in VTK's own layout: with nx = 4 and ny = 3, voxel (1, 2, 1) has index (1
    // * 3 + 2) * 4 + 1 = 21.
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
                voxels[(std::size_t(z) * ny + y) * nx + x] = value(x, y, z);
    return image;
}

vtkSmartPointer<vtkImageData> makeNoiseMask(int nx, int ny, int nz, std::uint32_t seed)
{
    std::uint32_t state = seed;
    return makeMask(nx, ny, nz, [&state](int, int, int) {
        // One step per voxel, so the result depends on makeMask's visiting order. The top byte is
        // used because the low bits of such a generator repeat after short periods.
        state = state * 1664525u + 1013904223u;
        return static_cast<unsigned char>(state >> 24);
    });
}

QByteArray voxelBytes(vtkImageData* image)
{
    if (!image || !image->GetScalarPointer())
        return QByteArray();
    int dims[3];
    image->GetDimensions(dims);
    // Widened before multiplying, so large volumes do not overflow int.
    const qsizetype size = qsizetype(dims[0]) * dims[1] * dims[2] * image->GetScalarSize()
                           * image->GetNumberOfScalarComponents();
    return QByteArray(static_cast<const char*>(image->GetScalarPointer()), size);
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace zerova::test
