/*
 * Builds a byte volume on an existing grid and stamps single-slice masks into it. newPreviewVolume
 * supplies the zeroed volume, and mergeSliceIntoVolume then adds one slice per call. Merging only
 * sets voxels, so the order of merges does not change the voxels.
 */
#include "AIPreviewAssembly.h"

#include "MaskImageSupport.h"

#include <vtkImageData.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

bool isByteImage(vtkImageData* image)
{
    return image && image->GetScalarType() == VTK_UNSIGNED_CHAR && image->GetNumberOfScalarComponents() == 1 &&
           image->GetScalarPointer();
}

} // namespace

void mergeSliceIntoVolume(vtkImageData* volume, int plane, int sliceIndex, vtkImageData* sliceImage)
{
    if (!isByteImage(volume) || !isByteImage(sliceImage) || plane < 0 || plane > 2 || sliceIndex < 0)
        return;
    int dims[3], sd[3];
    volume->GetDimensions(dims);
    sliceImage->GetDimensions(sd);
    // For dims 10 x 20 x 30, plane 2 and slice 3, pixel (4, 2) lands at 3 + 4 * 10 + 2 * 200 =
    // 443.
    const int sliceAxis = 2 - plane;
    const int uAxis = plane == 2 ? 1 : 0;
    const int vAxis = plane == 0 ? 1 : 2;
    if (sliceIndex >= dims[sliceAxis] || sd[0] < 1 || sd[1] < 1)
        return;
    const int width = std::min(sd[0], dims[uAxis]);
    const int height = std::min(sd[1], dims[vAxis]);
    const std::size_t stride[3] = {1, std::size_t(dims[0]), std::size_t(dims[0]) * std::size_t(dims[1])};
    const auto* src = static_cast<const std::uint8_t*>(sliceImage->GetScalarPointer());
    auto* dst = static_cast<std::uint8_t*>(volume->GetScalarPointer());
    const std::size_t base = stride[sliceAxis] * std::size_t(sliceIndex);
    bool changed = false;
    for (int v = 0; v < height; ++v) {
        // Rows advance by the slice image's own width, even where the copied width was cut to the
        // volume.
        const std::uint8_t* row = src + std::size_t(v) * std::size_t(sd[0]);
        for (int u = 0; u < width; ++u)
            if (row[u]) {
                dst[base + stride[uAxis] * std::size_t(u) + stride[vAxis] * std::size_t(v)] = 1;
                changed = true;
            }
    }
    // An all-zero slice leaves the modification time alone, so it triggers no needless pipeline
    // update.
    if (changed)
        volume->Modified();
}

vtkSmartPointer<vtkImageData> newPreviewVolume(vtkImageData* grid)
{
    if (!grid)
        return nullptr;
    auto preview = vtkSmartPointer<vtkImageData>::New();
    preview->SetExtent(grid->GetExtent());
    preview->SetSpacing(grid->GetSpacing());
    preview->SetOrigin(grid->GetOrigin());
    preview->SetDirectionMatrix(grid->GetDirectionMatrix());
    if (!maskforge::allocateZeroedMaskScalars(preview)) {
        // AllocateScalars does not clear its memory, so this fallback has to zero it.
        preview->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
        std::memset(preview->GetScalarPointer(), 0, std::size_t(preview->GetNumberOfPoints()));
    }
    return preview;
}
