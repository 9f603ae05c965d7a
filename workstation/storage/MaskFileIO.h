// MaskFileIO: one mask volume to and from one file.
//
// NIfTI (".nii", ".nii.gz") goes through the core's fast NIfTI writer and VTK's NIfTI reader
// (the read volume is put into patient orientation and carries the file's s-form, or q-form,
// as the field array "NIfTISFormMatrix": 16 values, row after row). MetaImage and NRRD go
// through the core's volume file reader and writer, which keep the geometry. Endings are
// compared without case. Safe on any thread.
#pragma once

#include <QString>

class vtkImageData;

namespace MaskFileIO {

// False for a null volume, an empty path or a failed write. Other endings than ".nii" and
// ".nii.gz" are written as MetaImage.
bool saveMaskToFile(vtkImageData* volume, const QString& path);

// A new volume holding one reference for the caller, or null (logged) for an empty path, an
// unknown ending, a failed read or a volume without points.
vtkImageData* loadMaskFromFile(const QString& path);

} // namespace MaskFileIO
