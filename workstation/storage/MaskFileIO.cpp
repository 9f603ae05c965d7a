#include "MaskFileIO.h"

#include "data/NiftiOrientation.h"
#include "data/NiftiWriter.h"
#include "data/VolumeFileReader.h"
#include "data/VolumeFileWriter.h"
#include "foundation/LogManager.h"

#include <QFile>

#include <vtkDoubleArray.h>
#include <vtkFieldData.h>
#include <vtkImageData.h>
#include <vtkMatrix4x4.h>
#include <vtkNIFTIImageReader.h>
#include <vtkNew.h>

namespace {

void logError(const QString& message)
{
    LogManager::instance()->log(LogManager::Error, message, true);
}

bool endsWithAny(const QString& path, std::initializer_list<const char*> endings)
{
    for (const char* ending : endings) {
        if (path.endsWith(QLatin1String(ending), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// The reader's s-form, or its q-form when the file has none, as "NIfTISFormMatrix".
void attachSFormMatrix(vtkImageData* volume, vtkNIFTIImageReader* reader)
{
    vtkMatrix4x4* matrix = reader->GetSFormMatrix() ? reader->GetSFormMatrix() : reader->GetQFormMatrix();
    if (!matrix)
        return;
    vtkNew<vtkDoubleArray> values;
    values->SetName("NIfTISFormMatrix");
    values->SetNumberOfComponents(1);
    values->SetNumberOfTuples(16);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c)
            values->SetValue(4 * r + c, matrix->GetElement(r, c));
    }
    volume->GetFieldData()->RemoveArray("NIfTISFormMatrix");
    volume->GetFieldData()->AddArray(values);
}

vtkImageData* readNifti(const QString& path)
{
    vtkNew<vtkNIFTIImageReader> reader;
    reader->SetFileName(QFile::encodeName(path).constData());
    reader->Update();
    vtkImageData* output = reader->GetOutput();
    const unsigned long errorCode = reader->GetErrorCode();
    if (errorCode != 0 || !output || output->GetNumberOfPoints() < 1) {
        logError(QStringLiteral("Failed to import NIfTI mask file: %1 (VTK error code: %2)").arg(path).arg(errorCode));
        return nullptr;
    }
    vtkImageData* volume = vtkImageData::New();
    volume->ShallowCopy(output);
    fixNiftiOrientationAfterVtkRead(volume, path);
    attachSFormMatrix(volume, reader);
    return volume;
}

vtkImageData* readWithOwnHeaders(const QString& path, const char* kind)
{
    vtkSmartPointer<vtkImageData> read = readVolumeFile(path);
    if (!read || read->GetNumberOfPoints() < 1) {
        // The core's reader logs its own reason; the code stands for "no volume".
        logError(QStringLiteral("Failed to import %1 mask file: %2 (VTK error code: %3)")
                     .arg(QLatin1String(kind), path)
                     .arg(1));
        return nullptr;
    }
    read->Register(nullptr);
    return read.Get();
}

} // namespace

namespace MaskFileIO {

bool saveMaskToFile(vtkImageData* volume, const QString& path)
{
    if (!volume || path.isEmpty())
        return false;
    if (endsWithAny(path, {".nii", ".nii.gz"}))
        return writeMaskToNiiGzFast(volume, path);
    return writeVolumeToFormat(volume, path, QStringLiteral("mha"));
}

vtkImageData* loadMaskFromFile(const QString& path)
{
    if (path.isEmpty())
        return nullptr;
    vtkImageData* volume = nullptr;
    if (endsWithAny(path, {".nii", ".nii.gz"}))
        volume = readNifti(path);
    else if (endsWithAny(path, {".mha", ".mhd"}))
        volume = readWithOwnHeaders(path, "MetaImage");
    else if (endsWithAny(path, {".nrrd", ".nhdr"}))
        volume = readWithOwnHeaders(path, "NRRD");
    if (!volume)
        logError(QStringLiteral("Failed to import mask file: %1").arg(path));
    return volume;
}

} // namespace MaskFileIO
