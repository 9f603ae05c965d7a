// Study: one study of the study database.
//
// A plain value, one field per column of the Study table and in the same order. Every DICOM
// attribute is kept as text (only the first value of a multi-valued one); createTime is the
// moment the record was made and orders study lists, newest first.
#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

struct Study
{
    QString patientId;
    QString patientName;
    QString patientSex;
    QString patientBirthDate;
    QString patientAge; // left empty by the header parse
    QString patientWeight;
    QString patientHeight;  // Patient's Size
    QString patientAddress; // left empty by the header parse
    QString patientPhone;   // left empty by the header parse
    QString studyId;        // Study Instance UID: the key of a study
    QString studyDescription;
    QString studyDate;
    QString studyTime;
    QString modality;
    QString bodyPart;
    QString institutionName;
    QString performingPhysicianName;
    QString accessionNumber;
    QString referringPhysicianName;
    QDateTime createTime; // null until set
};

// Its members move as bytes (QString and QDateTime are relocatable), so lists of thousands of
// records grow without copying each one.
Q_DECLARE_TYPEINFO(Study, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(Study)
