// DerivedSeriesManager: creates, lists, renames and deletes derived series, the series the viewer
// makes from an existing one (captures, reconstructions, staged images filed as a series).
//
// It keeps nothing of its own: a series it creates goes into DataManager's temporary data;
// renames and deletions go to the temporary data when the series is there and to the study
// database otherwise. A derived series is a Series record whose isDerived is true, and only
// such a series can be deleted here: an acquired series (and its files) never goes this way.
// GUI thread only.
#pragma once

#include "database/Series.h"
#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QObject>
#include <QPixmap>
#include <QString>

class ZEROVACORE_EXPORT DerivedSeriesManager : public QObject
{
    Q_OBJECT
public:
    explicit DerivedSeriesManager(QObject* parent = nullptr);

    // A copy of the parent series (database first, then temporary data) with a new id and a
    // description naming the type, appended to the temporary data. Empty when the parent is
    // unknown. The capture is not stored.
    QString addDerivedSeries(const QString& parentSeriesId, const QString& type, const QPixmap& capture);
    // Registers the "*.dcm" files of `folderPath` as a derived series of the temporary data.
    bool addDerivedSeriesFromDicom(const QString& studyId, const QString& seriesId, const QString& description,
                                   const QString& folderPath, const QString& type);
    // Deletes a derived series: its records in the study database and in the temporary data,
    // and the files the system wrote for it (its DICOM files inside a "Screenshot_<ms>" folder
    // under seriesFolderRoot(), and that folder once empty); files anywhere else stay. False
    // (nothing deleted) for an unknown or acquired series.
    bool deleteDerivedSeries(const QString& seriesId);
    // The folder under which series made from staged images get their "Screenshot_<ms>" folders.
    static QString seriesFolderRoot();
    bool editSeriesDescription(const QString& seriesId, const QString& newDescription);
    // The derived series of the study in the temporary data.
    QList<Series> getDerivedSeriesList(const QString& studyId) const;

    static bool isDerivedSeries(const Series& series) { return series.isDerived; }
    // The first record with the id in the database list, then the temporary list; `found`
    // tells whether there was one.
    static Series findSeries(const QString& seriesId, bool* found = nullptr);

private:
    QString generateDerivedSeriesId(const QString& parentSeriesId, const QString& type) const;
};
