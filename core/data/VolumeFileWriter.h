// Volume export by format name.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QString>

class vtkImageData;

// Writes `image` to `path` in `format` (compared in lower case):
// - "nifti" or "nii": NIfTI-1; a path ending in neither ".nii.gz" nor ".nii" (any case) gets
//   ".nii.gz" appended. ".nii" is written uncompressed, ".nii.gz" gzip-compressed.
// - "mha", "mhd", "meta" or "metaimage": MetaImage at the path unchanged (".mhd" with a sibling
//   ".raw", anything else with the voxels in the file).
// - "nrrd" or "nhdr": NRRD at the path unchanged (".nhdr" with a sibling ".raw").
// Every file is written under a temporary name and renamed when complete. False for a null
// image, an empty path, an unknown format (nothing is written) or a failed write.
ZEROVACORE_EXPORT bool writeVolumeToFormat(vtkImageData* image, const QString& path, const QString& format);

// Writes `image` in the format its path names (any case): ".nii" uncompressed NIfTI-1, ".nii.gz"
// gzip-compressed NIfTI-1, ".mha"/".mhd" MetaImage, ".nrrd"/".nhdr" NRRD, each with the
// image's direction, spacing and origin, under a temporary name renamed when complete. Another
// suffix is refused: nothing is written, false, and the reason goes to `why` and the log.
ZEROVACORE_EXPORT bool writeVolumeFileBySuffix(vtkImageData* image, const QString& path, QString* why = nullptr);
