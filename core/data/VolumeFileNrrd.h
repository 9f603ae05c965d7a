// NRRD volumes (".nrrd" with the voxels after the header, ".nhdr" with a detached data file).
//
// VTK 9.1's NRRD reader ignores "space directions" (all but their lengths) and "space", and
// takes a short first axis for vector components, so the header is parsed here and the voxels
// are read directly. Directions and origin are converted to LPS patient coordinates from the
// file's space (right-anterior-superior, left-anterior-superior or left-posterior-superior;
// scanner-xyz and the 3D-handed spaces are taken as they are).
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QString>

#include <vtkSmartPointer.h>

class vtkImageData;

// Reads a 2D or 3D NRRD volume (an optional non-spatial first axis becomes the components) with
// raw or gzip encoding in either byte order; null (logged) on failure.
ZEROVACORE_EXPORT vtkSmartPointer<vtkImageData> readNrrdVolume(const QString& path);

// Writes the image as NRRD (raw encoding, little-endian, space left-posterior-superior with
// space directions and origin). A path ending in ".nhdr" (any case) gets its voxels in
// "<base>.raw" beside it; any other path gets them after the header. False (logged) on failure.
ZEROVACORE_EXPORT bool writeNrrdVolume(vtkImageData* image, const QString& path);
