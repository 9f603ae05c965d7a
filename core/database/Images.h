// Images: one image file of the study database.
//
// A plain value, one field per column of the Images table and in the same order. Header values
// are text (numbers included, only the first value of a multi-valued attribute). It repeats
// its series' description, number and modality and the study and patient ids, so that image
// lists need no other list. filePath is the parsed file for temporary records and the copy in
// the image store for database records.
#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

struct Images
{
    QString seriesId; // Series Instance UID of the owning series
    QString seriesDescription;
    QString seriesNumber;
    QString modality;
    int imageCount = 0; // images the record stands for; imports set 1
    QString sliceThickness;
    QString pixelSpacing;
    QString kvp;
    QString mA;
    QString exposureTime;
    QString imageType;
    QString imageOrientationPatient;
    QString imagePositionPatient;
    QString windowCenter;
    QString windowWidth;
    QString rescaleIntercept;
    QString rescaleSlope;
    QString instanceNumber; // the sort key of image lists
    QString contentDate;
    QString contentTime;
    QString acquisitionDate;
    QString acquisitionTime;
    QString acquisitionNumber;
    QString imageLaterality;
    QString patientOrientation;
    QString samplesPerPixel;
    QString photometricInterpretation;
    QString rows;
    QString columns;
    QString bitsAllocated;
    QString bitsStored;
    QString highBit;
    QString pixelRepresentation;
    QString planarConfiguration;
    QString numberOfFrames = QStringLiteral("1"); // the header parse overwrites it, also with ""
    QDateTime createTime;
    QString studyId; // Study Instance UID of the owning study
    QString patientId;
    QString dataSize; // file size in bytes, decimal
    QString filePath;
    QString sopInstanceUid; // identifies the image inside its series
};

// Its members move as bytes (QString and QDateTime are relocatable), so lists of thousands of
// records grow without copying each one.
Q_DECLARE_TYPEINFO(Images, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(Images)

// The one instance-number order of image lists: numeric instance numbers by value, before the
// rest (empty ones included), which sort by plain text. Equal numbers have no defined order.
inline bool lessByInstanceNumber(const Images& a, const Images& b)
{
    bool aNumeric = false;
    bool bNumeric = false;
    const qlonglong an = a.instanceNumber.trimmed().toLongLong(&aNumeric);
    const qlonglong bn = b.instanceNumber.trimmed().toLongLong(&bNumeric);
    if (aNumeric && bNumeric)
        return an < bn;
    if (aNumeric != bNumeric)
        return aNumeric;
    return a.instanceNumber < b.instanceNumber;
}
