#include "MaskFileIO.h"

#include "data/NiftiHeader.h"
#include "data/NiftiWriter.h"
#include "data/VolumeFileReader.h"
#include "data/VolumeFileWriter.h"
#include "foundation/LogManager.h"

#include <QFile>

#include <vtkDoubleArray.h>
#include <vtkFieldData.h>
#include <vtkImageData.h>
#include <vtkMatrix4x4.h>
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

// The s-form of the file whose header is `header`, or its q-form when it has none, as
// "NIfTISFormMatrix" (row after row).
void attachSFormMatrix(vtkImageData* volume, const NiftiHeader& header)
{
    double rows[3][4];
    if (header.sformCode > 0) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c)
                rows[r][c] = header.srow[4 * r + c];
    } else if (!(header.qformCode > 0 && header.qformToRas(rows))) {
        return;
    }
    vtkNew<vtkDoubleArray> values;
    values->SetName("NIfTISFormMatrix");
    values->SetNumberOfComponents(1);
    values->SetNumberOfTuples(16);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c)
            values->SetValue(4 * r + c, r < 3 ? rows[r][c] : (c == 3 ? 1.0 : 0.0));
    }
    volume->GetFieldData()->RemoveArray("NIfTISFormMatrix");
    volume->GetFieldData()->AddArray(values);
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

vtkImageData* loadMaskFromFile(const QString& path, QString* why)
{
    if (path.isEmpty())
        return nullptr;
    // The core's checked read: the content must be what the name says, and the size the header
    // announces is checked against the file and the memory limits before anything is allocated.
    // A NIfTI file's header, read once there, comes back for the s-form.
    QString reason;
    NiftiHeader header;
    vtkSmartPointer<vtkImageData> read = readVolumeFileDetached(path, &reason, &header);
    if (!read) {
        const VolumeFileFormat format = volumeFileFormatForPath(path);
        if (format == VolumeFileFormat::Nifti)
            logError(QStringLiteral("Failed to import NIfTI mask file: %1 (VTK error code: %2)").arg(path).arg(1));
        else if (format == VolumeFileFormat::MetaImage)
            logError(QStringLiteral("Failed to import MetaImage mask file: %1 (VTK error code: %2)").arg(path).arg(1));
        logError(QStringLiteral("Failed to import mask file: %1").arg(path));
        if (why)
            *why = reason;
        return nullptr;
    }
    if (volumeFileFormatForPath(path) == VolumeFileFormat::Nifti)
        attachSFormMatrix(read, header);
    read->Register(nullptr);
    return read.Get();
}

} // namespace MaskFileIO
