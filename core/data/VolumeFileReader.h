// The volume file read of the volume loader: picks the reader by the file's extension and
// returns the volume with its spacing, origin and direction in LPS patient coordinates.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QString>

#include <vtkSmartPointer.h>

class vtkImageData;

enum class VolumeFileFormat { Unknown, Nifti, MetaImage, Nrrd };

// By the end of the lower-cased path: ".nii" or ".nii.gz" NIfTI, ".mha" or ".mhd" MetaImage,
// ".nrrd" or ".nhdr" NRRD, anything else Unknown.
ZEROVACORE_EXPORT VolumeFileFormat volumeFileFormatForPath(const QString& path);

// Reads `volumeFilePath`. NIfTI goes through vtkNIFTIImageReader and readNiftiVolumeForWorker
// (field arrays, NiftiSRowStore, slice order, orientation); MetaImage and NRRD are read with
// their own headers' geometry and leave NiftiSRowStore alone. Sizes announced by a header are
// checked before anything is allocated. Null (logged) for another extension, a read error or
// an image without points.
ZEROVACORE_EXPORT vtkSmartPointer<vtkImageData> readVolumeFile(const QString& volumeFilePath);
