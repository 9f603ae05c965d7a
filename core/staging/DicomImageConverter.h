// DicomImageConverter: writes one staged image as one DICOM file and makes the UIDs of the
// derived objects.
//
// Two kinds of image: a raw frame (signed 16-bit samples of a loaded series with its window and
// geometry, saveAsRawDicomFile) and a screen capture (a colour picture of a view,
// saveAsSecondaryCaptureFile). Every file is a valid DICOM Part 10 file: texts are UTF-8 under
// Specific Character Set "ISO_IR 192", every UID is "2.25." followed by a random UUID as a
// decimal number, code strings are upper case, and each storage class gets the attributes its
// IOD requires. A raw frame becomes CT Image Storage only when its modality is CT and its
// position, orientation and spacing are all known; every other frame (MR, XA, XRF, US, ...) is
// Secondary Capture, keeping its modality, spacing and plane.
//
// The writers create the folder of the file when it is missing, write to a temporary file in
// that folder and rename it over the target, so a failed or interrupted write never leaves half
// a file under the target's name. Failures are logged ("[DicomImageConverter] ...") and
// reported by a false result. Static operations only; the class holds no state.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QImage>
#include <QList>
#include <QString>

class ZEROVACORE_EXPORT DicomImageConverter
{
public:
    // The patient and study identity a derived image takes over from its source images.
    // Empty fields stay empty (type-2 attributes); an empty study UID gets a new one.
    struct SourceAttributes
    {
        QString patientName;
        QString patientId;
        QString patientBirthDate; // DA, "yyyyMMdd"; anything else is written empty
        QString patientSex;       // "M", "F" or "O"; anything else is written empty
        QString studyInstanceUID;
        QString studyDate;
        QString studyTime;
        QString studyId;
        QString accessionNumber;
        QString studyDescription;
        QString referringPhysicianName;
        QString
            frameOfReferenceUID; // shared by the frames of one series; made from the series UID when empty
    };

    // The root of every UID the staging writes: "2.25" (UUID-derived UIDs).
    static QString uidRoot();

    // A new UID under `root`: root, ".", milliseconds since the epoch, ".", a random number
    // 0...99999, cut to 64 characters. No value repeats within a process. The root "2.25" is
    // the exception: under it a UID must be a UUID, so it gives "2.25." + a random UUID.
    static QString generateUID(const QString& root);
    // generateUID(uidRoot()).
    static QString generateUID();

    // The frame of reference of a series without a known one: a name-based UUID of the series
    // UID under "2.25", so frames written one by one into a series agree on it (a new random
    // UID when the series UID is empty).
    static QString frameOfReferenceUID(const QString& seriesInstanceUID);

    // Reads the patient, study and frame-of-reference attributes of a DICOM file (texts decoded
    // by its character set). `ok` (optional) tells whether the file could be read.
    static SourceAttributes readSourceAttributes(const QString& dicomFilePath, bool* ok = nullptr);

    // Raw frame without a known source: placeholders "DERIVED_SERIES", "DERIVED_PATIENT",
    // "Derived Image Study" and patient sex "O" stand in for what is empty.
    static bool saveAsRawDicomFile(const QList<short>& pixelData, int width, int height, double windowWidth,
                                   double windowCenter, const QString& imagePosition,
                                   const QString& imageOrientation, const QString& pixelSpacing,
                                   double sliceThickness, const QString& modality, const QString& filePath,
                                   const QString& seriesInstanceUID, int seriesNumber, int instanceNumber,
                                   const QString& seriesDescription, const QString& studyInstanceUID,
                                   const QString& patientName, const QString& patientId,
                                   const QString& studyDescription);
    // Raw frame of a known source: patient and study as the source has them. The SOP Instance
    // UID written is returned through `sopInstanceUID` when given.
    static bool saveAsRawDicomFile(const QList<short>& pixelData, int width, int height, double windowWidth,
                                   double windowCenter, const QString& imagePosition,
                                   const QString& imageOrientation, const QString& pixelSpacing,
                                   double sliceThickness, const QString& modality, const QString& filePath,
                                   const QString& seriesInstanceUID, int seriesNumber, int instanceNumber,
                                   const QString& seriesDescription, const SourceAttributes& source,
                                   QString* sopInstanceUID = nullptr);

    // Screen capture without a known source: placeholders "SCREENSHOT", "SCREENSHOT_PATIENT",
    // "Screenshot Study" and patient sex "O".
    static bool saveAsSecondaryCaptureFile(const QImage& image, const QString& filePath,
                                           const QString& seriesInstanceUID, int seriesNumber,
                                           int instanceNumber, const QString& seriesDescription,
                                           const QString& studyInstanceUID, const QString& patientName,
                                           const QString& patientId, const QString& studyDescription);
    // Screen capture of a known source.
    static bool saveAsSecondaryCaptureFile(const QImage& image, const QString& filePath,
                                           const QString& seriesInstanceUID, int seriesNumber,
                                           int instanceNumber, const QString& seriesDescription,
                                           const SourceAttributes& source, QString* sopInstanceUID = nullptr);

    DicomImageConverter() = delete;
};
