/*
 * Copies header attributes of one loaded data set into the Study, Series and Images records. The
 * parse method pairs the data set with its character set in a Reader, and text fields then take
 * the same path: the value is fetched as bytes, then decoded. Identifiers that several records
 * share are read once and assigned to each, so the records agree with one another. A data set
 * without identifiers is not rejected here; hasIdentifiers answers that from the image record once
 * parse has filled it. For callers that already hold a raw value, decodeDicomText applies the same
 * decoding rule.
 */
#include "DicomRecordParser.h"

#include "data/DicomCharset.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <QDateTime>
#include <QFileInfo>

namespace {

// Borrows the data set without owning it. The pointer must not be null, because raw() uses it
// unchecked; parse returns before building a Reader for a null one.
struct Reader
{
    DcmDataset* dataset;
    QByteArray characterSet;

    OFString raw(const DcmTagKey& tag) const
    {
        OFString value;
        // A failed lookup ends as an empty string, so callers cannot tell an absent attribute from
        // one present without a value.
        if (dataset->findAndGetOFString(tag, value, 0, OFFalse).bad())
            value.clear();
        return value;
    }

    QString text(const DcmTagKey& tag, bool isPersonName = false) const
    {
        const OFString value = raw(tag);
        if (value.empty())
            return QString();
        // The length is passed explicitly, so a zero byte inside the value does not cut the text
        // short.
        return DicomCharset::decode(QByteArray(value.c_str(), qsizetype(value.length())), characterSet,
                                    isPersonName, DicomCharset::RuleOrder::HeaderRecords);
    }
};

// The study's description, date, time, modality, body part, institution and performing
// physician, which a Series record repeats.
template <typename Record> void readStudyFields(Record& record, const Reader& r)
{
    record.studyDescription = r.text(DCM_StudyDescription);
    record.studyDate = r.text(DCM_StudyDate);
    record.studyTime = r.text(DCM_StudyTime);
    // parse later copies this value from the study into the image record.
    record.modality = r.text(DCM_Modality);
    record.bodyPart = r.text(DCM_BodyPartExamined);
    record.institutionName = r.text(DCM_InstitutionName);
    record.performingPhysicianName = r.text(DCM_PerformingPhysicianName, true);
}

// The current local time, as QDateTime::currentDateTime gives it. Turning a clock reading into
// local time takes a process-wide lock; header parsers on every core ask for it several times a
// file, so each thread keeps the last one it made and reuses it within the same millisecond.
QDateTime now()
{
    // Starts at a value the clock does not return today, so a thread's first call builds the time.
    thread_local qint64 madeAt = -1;
    thread_local QDateTime made;
    const qint64 msecs = QDateTime::currentMSecsSinceEpoch();
    // Tests for a difference, not for a later time, so a clock set backwards also gives a fresh
    // value. Two calls at millisecond 1000 share one result; a call at 1001 or 999 makes a new
    // one.
    if (msecs != madeAt) {
        made = QDateTime::fromMSecsSinceEpoch(msecs);
        madeAt = msecs;
    }
    return made;
}

} // namespace

QString decodeDicomText(const OFString& value, const QString& characterSet, bool isPersonName)
{
    if (value.empty())
        return QString();
    // Character set terms are plain ASCII, so the Latin-1 conversion keeps them intact, including
    // the backslashes between several values.
    return DicomCharset::decode(QByteArray(value.c_str(), qsizetype(value.length())), characterSet.toLatin1(),
                                isPersonName, DicomCharset::RuleOrder::HeaderRecords);
}

// Tests only for presence, not for the form of a UID: an identifier such as "abc" passes.
bool DicomRecordParser::hasIdentifiers(const Images& image)
{
    return !image.studyId.isEmpty() && !image.seriesId.isEmpty() && !image.sopInstanceUid.isEmpty();
}

void DicomRecordParser::parse(DcmDataset* dataset, Study& study, Series& series, Images& image,
                              const QString& filePath)
{
    // Records reused from an earlier file keep that file's values in this case.
    if (!dataset)
        return;
    const Reader r{dataset, DicomCharset::characterSetsOf(dataset)};

    const QString patientId = r.text(DCM_PatientID);
    const QString studyId = r.text(DCM_StudyInstanceUID);
    const QString seriesId = r.text(DCM_SeriesInstanceUID);
    const QString seriesDescription = r.text(DCM_SeriesDescription);
    const QString seriesNumber = r.text(DCM_SeriesNumber);

    study.patientId = patientId;
    study.patientName = r.text(DCM_PatientName, true);
    study.patientSex = r.text(DCM_PatientSex);
    study.patientBirthDate = r.text(DCM_PatientBirthDate);
    // No attribute is read for the age; clearing it keeps a reused record from showing the
    // previous patient's.
    study.patientAge.clear();
    study.patientWeight = r.text(DCM_PatientWeight);
    // DICOM's Patient's Size is the body height, in metres.
    study.patientHeight = r.text(DCM_PatientSize);
    study.studyId = studyId;
    readStudyFields(study, r);
    study.accessionNumber = r.text(DCM_AccessionNumber);
    study.referringPhysicianName = r.text(DCM_ReferringPhysicianName, true);
    // Each record asks for the time itself, so the three createTime values can differ when the
    // clock moves on during a parse.
    study.createTime = now();

    series.studyId = studyId;
    readStudyFields(series, r);
    series.manufacturer = r.text(DCM_Manufacturer);
    series.manufacturerModelName = r.text(DCM_ManufacturerModelName);
    series.stationName = r.text(DCM_StationName);
    series.seriesDescription = seriesDescription;
    series.seriesNumber = seriesNumber;
    series.seriesDate = r.text(DCM_SeriesDate);
    series.seriesTime = r.text(DCM_SeriesTime);
    series.protocolName = r.text(DCM_ProtocolName);
    series.patientPosition = r.text(DCM_PatientPosition);
    // The count is stored as decimal text that may be padded with spaces: "12 " gives 12. Absent,
    // malformed or overflowing text gives 0, so a 0 in the record can also mean that the count is
    // unknown.
    bool numberOk = false;
    const int related =
        QString::fromLatin1(r.raw(DCM_NumberOfSeriesRelatedInstances).c_str()).trimmed().toInt(&numberOk, 10);
    series.numberOfSeriesRelatedInstances = numberOk ? related : 0;
    series.createTime = now();
    series.patientId = patientId;
    series.seriesId = seriesId;

    image.seriesId = seriesId;
    image.seriesDescription = seriesDescription;
    image.seriesNumber = seriesNumber;
    // Filled by readStudyFields, so this line must stay after that call.
    image.modality = study.modality;
    // Stays 1 for a multi-frame file too; its frames are counted in numberOfFrames.
    image.imageCount = 1;
    image.sliceThickness = r.text(DCM_SliceThickness);
    image.pixelSpacing = r.text(DCM_PixelSpacing);
    image.kvp = r.text(DCM_KVP);
    image.mA = r.text(DCM_XRayTubeCurrent);
    image.exposureTime = r.text(DCM_ExposureTime);
    image.imageType = r.text(DCM_ImageType);
    image.imageOrientationPatient = r.text(DCM_ImageOrientationPatient);
    image.imagePositionPatient = r.text(DCM_ImagePositionPatient);
    image.windowCenter = r.text(DCM_WindowCenter);
    image.windowWidth = r.text(DCM_WindowWidth);
    // Absent rescale values stay empty instead of becoming 0 and 1, so users of the record must
    // handle the empty text.
    image.rescaleIntercept = r.text(DCM_RescaleIntercept);
    image.rescaleSlope = r.text(DCM_RescaleSlope);
    image.instanceNumber = r.text(DCM_InstanceNumber);
    image.contentDate = r.text(DCM_ContentDate);
    image.contentTime = r.text(DCM_ContentTime);
    image.acquisitionDate = r.text(DCM_AcquisitionDate);
    image.acquisitionTime = r.text(DCM_AcquisitionTime);
    image.acquisitionNumber = r.text(DCM_AcquisitionNumber);
    image.imageLaterality = r.text(DCM_ImageLaterality);
    image.patientOrientation = r.text(DCM_PatientOrientation);
    image.samplesPerPixel = r.text(DCM_SamplesPerPixel);
    image.photometricInterpretation = r.text(DCM_PhotometricInterpretation);
    // Stored as a binary number; DCMTK turns it into decimal text, such as "512".
    image.rows = r.text(DCM_Rows);
    image.columns = r.text(DCM_Columns);
    image.bitsAllocated = r.text(DCM_BitsAllocated);
    image.bitsStored = r.text(DCM_BitsStored);
    image.highBit = r.text(DCM_HighBit);
    image.pixelRepresentation = r.text(DCM_PixelRepresentation);
    image.planarConfiguration = r.text(DCM_PlanarConfiguration);
    image.numberOfFrames = r.text(DCM_NumberOfFrames);
    image.createTime = now();
    image.studyId = studyId;
    image.patientId = patientId;
    const QFileInfo info(filePath);
    // Measured on disk, so it covers the whole file, not just the data set.
    image.dataSize = QString::number(info.exists() ? info.size() : 0);
    image.filePath = filePath;
    image.sopInstanceUid = r.text(DCM_SOPInstanceUID);
}
