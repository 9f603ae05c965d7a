// PeerConfig: one remote DICOM node as kept in the settings (dicom/peerList).
//
// A plain value record; registered as the Qt meta-type "PeerConfig" so that item views can
// keep a record in a QVariant.
#pragma once

#include "DicomConstants.h"

#include <QMetaType>
#include <QString>

struct PeerConfig {
    QString name;
    QString aeTitle;
    QString host;   // IP address or host name
    int port = DicomConstants::DEFAULT_STORAGE_PORT;

    friend bool operator==(const PeerConfig&, const PeerConfig&) = default;
};

Q_DECLARE_METATYPE(PeerConfig)
