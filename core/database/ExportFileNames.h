// ExportFileNames: names of what a study export writes into a folder the user chose.
//
// The study folder is named from patient data (patient id and study date), which come from
// files and peers: separators and characters that folders cannot hold become "_", and a name
// made of nothing is replaced, so the folder always lies directly in the target folder; leading
// dots become "_" as well, so the folder is neither "." nor ".." nor hidden. Within one export,
// files of the same name are kept apart by a numbered name instead of replacing each other.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QSet>
#include <QString>

class ZEROVACORE_EXPORT ExportFileNames
{
public:
    ExportFileNames() = delete;

    // `name` made safe as one folder name (at most 200 UTF-8 bytes).
    static QString folderName(const QString& name);
    // `folder` + "/" + `fileName`, or, when that path is in `taken`, the first of
    // stem_1.ext, stem_2.ext, ... that is not (".gz" files keep their inner suffix: a_1.nii.gz).
    static QString uniquePath(const QString& folder, const QString& fileName, const QSet<QString>& taken);
};
