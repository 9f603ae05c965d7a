// ImportScreen: decides, before anything is copied or written, which incoming records an import
// may store without re-pointing what is stored already.
//
// A study belongs to its patient, a series to its study and patient, an image (SOP Instance UID)
// to its series, study and patient. An incoming record whose key already belongs to another
// owner (stored, or an earlier record of the same import) is refused, and so are the series and
// images of a refused study or series; so are images without the three UIDs. Everything else is
// accepted; a series or study not yet stored whose incoming images were all refused is refused
// with them. Refusals are logged (one line a study or series, one summary for images, shown to the
// user); nothing is merged silently and nothing stored is overwritten.
#pragma once

#include "ImportRecords.h"

#include <QHash>
#include <QSet>
#include <QString>

class ImportScreen
{
public:
    // The owners of what is stored.
    ImportScreen(const QList<Study>& studies, const QList<Series>& series, const QList<Images>& images);

    // The studies and series of `incoming` that may be stored (the images are not copied:
    // `imagesAccepted` tells for each incoming image whether it may be); the rest goes to
    // `refused` (may be null), in the incoming order.
    ImportRecords screen(const ImportRecords& incoming, ImportRecords* refused, QList<bool>* imagesAccepted);

    // "a/b/c" owner keys of one record.
    static QString studyOwner(const Study& study);
    static QString seriesOwner(const Series& series);
    static QString imageOwner(const Images& image);

private:
    QHash<QString, QString> studies; // studyId -> patientId
    QHash<QString, QString> series;  // seriesId -> studyId/patientId
    QHash<QString, QString> images;  // sopInstanceUid -> seriesId/studyId/patientId
    QSet<QString> storedStudies;     // keys held before this import
    QSet<QString> storedSeries;
};
