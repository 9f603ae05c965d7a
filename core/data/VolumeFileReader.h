// The volume file read of the volume loader: picks the reader by the file's extension and
// returns the volume with its spacing, origin and direction in LPS patient coordinates.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QString>

#include <vtkSmartPointer.h>

class vtkImageData;
struct NiftiHeader;

enum class VolumeFileFormat { Unknown, Nifti, MetaImage, Nrrd };

// By the end of the lower-cased path: ".nii" or ".nii.gz" NIfTI, ".mha" or ".mhd" MetaImage,
// ".nrrd" or ".nhdr" NRRD, anything else Unknown.
ZEROVACORE_EXPORT VolumeFileFormat volumeFileFormatForPath(const QString& path);

// Reads `volumeFilePath`. NIfTI of one value per voxel is read as readVolumeFileDetached reads it
// and recorded by readNiftiVolumeInFileOrder; other NIfTI goes through vtkNIFTIImageReader and
// readNiftiVolumeForWorker (field arrays, NiftiSRowStore, slice order, orientation: the same for
// both). MetaImage and NRRD are read with their own headers' geometry and leave NiftiSRowStore
// alone. Sizes announced by a header are checked before anything is allocated. Null (logged) for
// another extension, a read error or an image without points.
ZEROVACORE_EXPORT vtkSmartPointer<vtkImageData> readVolumeFile(const QString& volumeFilePath);

// The format a file's content is in, whatever its name says: a usable NIfTI-1 or NIfTI-2 header
// (plain or gzip-compressed), an NRRD header (magic "NRRD000"), or a MetaImage text header (lines
// "NDims = ..." and "ElementType = ..." or "ElementDataFile = ..." near its start); Unknown for
// anything else, also for a file that cannot be opened.
ZEROVACORE_EXPORT VolumeFileFormat detectVolumeFileContent(const QString& path);

// "NIfTI", "MetaImage", "NRRD" or "unknown": for messages.
ZEROVACORE_EXPORT QString volumeFileFormatName(VolumeFileFormat format);

// Reads an image that rides on a volume already shown (a mask, a label map): the reader is chosen
// by the name as in readVolumeFile, but the file is refused unless its content is in that format
// too, and nothing process-wide is recorded (NiftiSRowStore and the volume's field arrays are
// left alone; a NIfTI file gets its geometry as fixNiftiOrientationAfterVtkRead gives it). The
// voxels of a NIfTI file of one value per voxel are read straight into the image, in the file's
// order (gzip members decoded on all cores, see GzipInput.h); other NIfTI files (vectors,
// colours, complex values) go through vtkNIFTIImageReader, with the same result. Null on
// failure, with the reason (English, naming the path) in `why` when given; every failure is
// also logged. A NIfTI file's header is read once, for the content check, and serves the size
// checks and the orientation; after a successful read it is handed on in `niftiHeader` when
// given (an unusable header for the other formats).
ZEROVACORE_EXPORT vtkSmartPointer<vtkImageData> readVolumeFileDetached(const QString& path, QString* why = nullptr,
                                                                       NiftiHeader* niftiHeader = nullptr);
