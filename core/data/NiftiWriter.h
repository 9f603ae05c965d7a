// NIfTI-1 writers of the suite's own: a 352-byte header (s-form from the image's direction,
// spacing and origin, converted from LPS to RAS) followed by the image's voxel block, streamed
// from the image without a copy.
//
// The file is written under a temporary name in the target's folder and renamed over the
// target only when complete; on any failure the target keeps its old content (or stays absent)
// and false is returned.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QString>

class vtkImageData;

// Writes `image` (one component of unsigned/signed char, short, unsigned short, int, float or
// double, each dimension 1..32767) as NIfTI-1. A path ending in ".nii" gets uncompressed
// content; any other path (".nii.gz" for the masks "mask_%1_%2.nii.gz") gets gzip content at
// the fastest level. False for a null image, an empty path, an unsupported image, or a failed
// write (logged).
ZEROVACORE_EXPORT bool writeMaskToNiiGzFast(vtkImageData* image, const QString& path);

// As writeMaskToNiiGzFast, with the compression chosen by the caller.
ZEROVACORE_EXPORT bool writeNiftiImage(vtkImageData* image, const QString& path, bool gzipCompressed);
