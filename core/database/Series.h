// Series: one series of the study database.
//
// A plain value, one field per column of the Series table that this library knows, in the same
// order. It repeats the study's description, date, time, modality and institution so that a
// series list can be shown without the study list. Other components may add columns of their
// own to the table (the workstation's segmentation state); they are not part of this record and
// the database code never writes them.
#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

struct Series
{
    QString studyId; // Study Instance UID of the owning study
    QString studyDescription;
    QString studyDate;
    QString studyTime;
    QString modality;
    QString bodyPart;
    QString institutionName;
    QString performingPhysicianName;
    QString manufacturer;
    QString manufacturerModelName;
    QString stationName;
    QString seriesDescription; // users may rename it
    QString seriesNumber;
    QString seriesDate;
    QString seriesTime;
    QString protocolName;
    QString patientPosition;
    int numberOfSeriesRelatedInstances = 0; // as the header states it
    QDateTime createTime;
    QString patientId;
    QString seriesId;       // Series Instance UID: the key of a series
    bool isDerived = false; // made by the viewer itself (screenshots, reconstructions)
    QString
        volumeFormat; // "dicom", or the volume format of an imported volume file; empty is stored as "dicom"
};

// Its members move as bytes (QString and QDateTime are relocatable), so lists of thousands of
// records grow without copying each one.
Q_DECLARE_TYPEINFO(Series, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(Series)
