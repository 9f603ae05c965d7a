// Constants shared by the settings, the study database and the DICOM services.
//
// The texts are plain character arrays so that they are usable during static initialisation
// and convert to QString, QByteArray and DCMTK's const char* parameters alike.
#pragma once

namespace DicomConstants {

// AE title of this node's storage server unless the settings name another one.
inline constexpr char DEFAULT_STORAGE_AE_TITLE[] = "STORESCP";

// Name of the study database folder (relative to the working folder).
inline constexpr char DATABASE_ROOT_PATH[] = "database";

// Port of this node's storage server unless the settings name another one.
inline constexpr int DEFAULT_STORAGE_PORT = 104;

// Longest AE title the DICOM upper layer accepts.
inline constexpr int MAX_AE_TITLE_LENGTH = 16;

} // namespace DicomConstants

// How series are pulled from a peer; stored as this integer in the settings file. The settings
// page lists the protocols in this order and stores the chosen row.
enum RetrieveProtocol : int {
    RETRIEVE_C_MOVE = 0,   // the peer sends the series to this node's storage server
    RETRIEVE_C_GET = 1,    // the series arrives on the requesting association
};
