// FilmPrintConfig: the parameters of one film print job (Basic Film Session and Film Box
// attribute values for the print client).
//
// The settings keep the sixteen print fields from filmSizeID on as the default configuration
// (print/defaultConfig); the printer's name, AE title, host and port are never stored there,
// they come from the chosen PrinterConfig entry.
#pragma once

#include "DicomConstants.h"

#include <QString>

struct FilmPrintConfig {
    QString printerName;
    QString printerAETitle;
    QString printerHost;
    int printerPort = DicomConstants::DEFAULT_STORAGE_PORT;

    QString filmSizeID = QStringLiteral("14INX17IN");
    QString filmOrientation = QStringLiteral("PORTRAIT");
    QString imageDisplayFormat = QStringLiteral("STANDARD\\1,1");
    bool trim = false;
    QString resolutionID = QStringLiteral("STANDARD");
    QString magnificationType = QStringLiteral("BILINEAR");
    QString borderDensity = QStringLiteral("BLACK");
    QString smoothingType;
    QString mediumType = QStringLiteral("BLUE FILM");
    QString filmDestination = QStringLiteral("PROCESSOR");
    QString printPriority = QStringLiteral("MED");
    int numberOfCopies = 1;
    int printIllumination = 2000;
    int reflectedAmbientLight = 10;
    int maxPDU = 16384;
    int timeout = 30;

    friend bool operator==(const FilmPrintConfig&, const FilmPrintConfig&) = default;
};
