// VolumeFileKind: what the study database makes of a volume file's name.
//
// The import records NIfTI, MetaImage and NRRD files without opening them, so the name decides:
//   .nii, .nii.gz  -> "nifti"                      no detached data
//   .mha           -> "mha"                        no detached data
//   .mhd           -> "mhd"                        base + ".raw", base + ".zraw"
//   .nrrd, .nhdr   -> "nrrd"                       base + ".raw", ".raw.gz", ".gz"
// (suffixes compared without case). The base name is the file name up to its last dot.
//
// Imported volumes get generated ids "NONDICOM_<16 hex>_<yyyyMMddHHmmss>"; such an id is a safe
// folder name of its own and names the volume's study and series folders in the image store.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QString>
#include <QStringList>

class ZEROVACORE_EXPORT VolumeFileKind
{
public:
    // Classifies `filePath`; isValid() is false for every other name.
    static VolumeFileKind fromPath(const QString& filePath);

    bool isValid() const { return !format.isEmpty(); }

    QString format;           // the series' volumeFormat
    QString upperFormat;      // modality and protocol name
    QString baseName;         // description, and the stem of the detached data files
    QStringList dataSuffixes; // detached data files looked for: baseName + suffix, in order

    // The ids of an import of `filePath` at `timeStamp` ("yyyyMMddHHmmss").
    static QString generatedId(const QString& filePath, const QString& timeStamp);
    static QString generatedImageUid(const QString& filePath, const QString& timeStamp);
    // Whether `id` has the form of a generated id.
    static bool isGeneratedId(const QString& id);
};
