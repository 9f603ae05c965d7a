// MetaImage volumes (".mha" with the voxels in the same file, ".mhd" with a sibling ".raw").
//
// VTK 9.1's MetaImage reader and writer drop the direction matrix, so the header is parsed and
// written here: TransformMatrix lists the direction of voxel axis 0, then of axis 1, then of
// axis 2 (in LPS patient coordinates, like Offset), as the format's other readers expect.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QString>

#include <vtkSmartPointer.h>

class vtkImageData;

// Reads a 2D or 3D MetaImage volume with its spacing, origin and direction; null (logged) on
// failure. Supports LOCAL and single detached data files, raw or zlib-compressed, either byte
// order, any channel count.
ZEROVACORE_EXPORT vtkSmartPointer<vtkImageData> readMetaImageVolume(const QString& path);

// Writes the image as uncompressed MetaImage: a path ending in ".mhd" (any case) gets its
// voxels in "<base>.raw" beside it, any other path gets them after the header in the same file.
// False (logged) for a null image, an empty path, images without scalars or a failed write.
ZEROVACORE_EXPORT bool writeMetaImageVolume(vtkImageData* image, const QString& path);
