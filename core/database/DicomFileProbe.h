// DicomFileProbe: the one answer to "is this file DICOM?" for the files that leave the system or
// are rewritten (the exports, the folder anonymisation, the upload, the sending client), built
// from the study import's own reading and identifier check.
//
// A file is DICOM when it is a regular file and
//   - its name ends in ".dcm" or ".dicom" (any letter case): taken as DICOM without reading it,
//     so a damaged one fails loudly where it is used instead of passing as some other file; or
//   - it holds "DICM" at offset 128 (a file with preamble and meta header); or
//   - read from its first byte (no preamble, transfer syntax detected), DCMTK loads it as a data
//     set carrying Study, Series and SOP Instance UIDs: exactly the files the study import
//     keeps, whatever group their first element belongs to.
// Only regular files are ever opened, and without blocking (O_NONBLOCK): FIFOs, sockets, devices,
// links to them and the files of kernel pseudo file systems (/proc, /sys, ...) are never DICOM.
// Thread-safe; no state.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QString>

class DcmDataset;

class ZEROVACORE_EXPORT DicomFileProbe
{
public:
    DicomFileProbe() = delete;

    static bool isDicomFile(const QString& path);
    // What the import asks of a loaded data set: the three identifying UIDs are present.
    static bool identifiesImage(DcmDataset* dataset, const QString& path);
    // True when `path` lies on a kernel pseudo file system (proc, sysfs, debugfs, ...), whose
    // entries are never data and whose reads may block or never end.
    static bool onPseudoFileSystem(const QString& path);
    // True when the name alone makes the file DICOM (".dcm", ".dicom", any case).
    static bool hasDicomSuffix(const QString& path);
};
