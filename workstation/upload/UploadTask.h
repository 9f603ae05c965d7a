// UploadTask: what one contribution sends. The upload dialog fills it, DataUploader copies it
// when a session starts.
#pragma once

#include <QString>
#include <QStringList>

struct UploadTask
{
    QString seriesId;          // not sent
    QString patientId;         // "patient_id"
    QString patientName;       // "patient_name"
    QString studyDescription;  // "study_description"
    QString seriesDescription; // "series_description"
    QString modality;          // "modality"
    QStringList dicomFiles;     // file type "dicom"
    QStringList volumeFiles;    // file type "volume"
    QStringList maskFiles;      // file type "mask"
    QStringList companionFiles; // file type "companion"
    // Text of the series' "mask_meta.json"; empty when there is none. Sent last as the file
    // "mask_meta.json" of type "meta".
    QString metaData;
    bool anonymized = false; // the DICOM files were anonymised before the upload
    int anonLevel = 0;       // 0 to 3; 0 when not anonymised

    // The four lists' lengths added up, plus 1 when metaData is not empty.
    int totalFileCount() const;
    // Sizes of the listed files that exist now (missing ones count 0); metaData not counted.
    qint64 totalSize() const;
};
