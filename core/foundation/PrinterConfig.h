// PrinterConfig: one remote DICOM printer as kept in the settings (print/printerList).
#pragma once

#include "DicomConstants.h"

#include <QString>

struct PrinterConfig {
    QString name;
    QString aeTitle;
    QString host;   // IP address or host name
    int port = DicomConstants::DEFAULT_STORAGE_PORT;

    friend bool operator==(const PrinterConfig&, const PrinterConfig&) = default;
};
