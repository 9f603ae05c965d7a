// Orientation of images read by vtkNIFTIImageReader.
//
// VTK's reader hands out the voxels without their place in patient space, and with the slice
// order reversed for files whose q-form has qfac -1 or whose s-form (without a q-form) has a
// negative determinant. Both functions here put the slices back into file order and give the
// image the direction matrix, origin and spacing of the file's s-form (or, without one, of its
// q-form), converted from NIfTI's RAS to the LPS patient coordinates of the suite. When the
// resulting direction has a negative determinant, the first axis that points against its own
// patient axis (diagonal element below -0.5) is mirrored, voxels and geometry alike, so that the
// image lands on the same patient points with a right-handed direction.
//
// A file whose header cannot be used keeps its slice order and gets the identity direction
// and origin (0, 0, 0).
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QString>

class vtkImageData;
class vtkNIFTIImageReader;
struct NiftiHeader;

// Corrects an image just read by vtkNIFTIImageReader from the file whose header is `header`
// (`path` names the file in warnings). Does nothing for a null image. Adds no field arrays and
// leaves NiftiSRowStore alone.
ZEROVACORE_EXPORT void fixNiftiOrientationAfterVtkRead(vtkImageData* image, const NiftiHeader& header,
                                                       const QString& path);

// The same for an image whose voxels are already in the file's own order (read without VTK's
// reader, so there is no slice reversal to undo).
ZEROVACORE_EXPORT void orientNiftiImageInFileOrder(vtkImageData* image, const NiftiHeader& header,
                                                   const QString& path);

// The same, reading the header from `path` first; does nothing for an empty path either.
ZEROVACORE_EXPORT void fixNiftiOrientationAfterVtkRead(vtkImageData* image, const QString& path);

// The volume loader's NIfTI read, run on the reader's output while the reader still exists:
// records the file's s-form (from `header`, the file's header) in the field arrays
// "NIfTIOriginalSRow", "NIfTIFlipFlags" and "NIfTISFormMatrix" and in NiftiSRowStore, undoes the
// reader's slice reversal (exactly when the reader's QFac is -1) and sets the orientation as
// fixNiftiOrientationAfterVtkRead does. A null reader is allowed: the reversal then follows the
// reader's rule applied to the header.
ZEROVACORE_EXPORT void readNiftiVolumeForWorker(vtkImageData* volume, vtkNIFTIImageReader* reader,
                                                const NiftiHeader& header, const QString& path);

// The same for a volume whose voxels were read in the file's own order, without VTK's reader:
// nothing to undo, the flip flags are 0, and "NIfTISFormMatrix" is vtkNiftiReaderMatrix.
ZEROVACORE_EXPORT void readNiftiVolumeInFileOrder(vtkImageData* volume, const NiftiHeader& header,
                                                  const QString& path);

// The matrix vtkNIFTIImageReader makes for a file with this header: its SFormMatrix, or its
// QFormMatrix when the file has no s-form, with the reader's adjustment for the slices it
// reverses; 16 values, row after row. False when the header has neither form.
ZEROVACORE_EXPORT bool vtkNiftiReaderMatrix(const NiftiHeader& header, double matrix[16]);
