// MaskFileIO: one mask volume to and from one file.
//
// NIfTI (".nii", ".nii.gz") is written by the core's fast NIfTI writer. Every read goes through
// the core's checked volume reader (the content must match the name; the size the header
// announces is checked against the file and the memory limits before anything is allocated); a
// NIfTI mask is put into patient orientation and carries the file's s-form, or q-form, as the
// field array "NIfTISFormMatrix": 16 values, row after row. MetaImage goes through the core's
// volume file writer. Endings are compared without case. Safe on any thread.
#pragma once

#include <QString>

class vtkImageData;

namespace MaskFileIO {

// False for a null volume, an empty path or a failed write. Other endings than ".nii" and
// ".nii.gz" are written as MetaImage.
bool saveMaskToFile(vtkImageData* volume, const QString& path);

// A new volume holding one reference for the caller, or null (logged, the reason in `why`) for
// an empty path, an unknown ending, a damaged or refused file or a volume without points.
vtkImageData* loadMaskFromFile(const QString& path, QString* why = nullptr);

} // namespace MaskFileIO
