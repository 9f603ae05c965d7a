// FilmStudyInfo: one row of the film page's study list: the study's identity and header texts
// as the study database keeps them, with the number of its series and of their images.
#pragma once

#include <QMetaType>
#include <QString>

struct FilmStudyInfo
{
    QString studyId; // Study Instance UID; identifies the row
    QString patientName;
    QString patientId;
    QString studyDescription;
    QString studyDate; // as stored, normally yyyyMMdd
    QString modality;
    qint32 seriesCount = 0;
    qint32 imageCount = 0;
};

Q_DECLARE_METATYPE(FilmStudyInfo)
