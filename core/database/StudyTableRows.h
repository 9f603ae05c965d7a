// StudyTableRows: the table definitions of the study database and the mapping between its rows
// and the Study, Series and Images records.
//
// Columns are the record fields in record order. Texts are stored as TEXT (a null text as ""),
// numberOfSeriesRelatedInstances and imageCount as INTEGER, isDerived as 0 or 1, createTime as
// ISO 8601 text with seconds ("" for a null time; text that does not parse reads as null). A
// record is read by column name, so columns other components add are ignored and a missing
// isDerived or volumeFormat column reads as false and "dicom".
#pragma once

#include "Images.h"
#include "Series.h"
#include "Study.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

class QSqlQuery;

class StudyTableRows
{
public:
    StudyTableRows() = delete;

    static const QStringList& studyColumns();  // 20
    static const QStringList& seriesColumns(); // 23
    static const QStringList& imagesColumns(); // 41

    // "CREATE TABLE IF NOT EXISTS ..." of each table (Series without volumeFormat, which the
    // migration adds).
    static QString createStudySql();
    static QString createSeriesSql();
    static QString createImagesSql();
    // The index behind the image writers' look-up by SOP Instance UID; without it every write
    // scans the whole table (a minute for 2,000 images into a store of 100,000).
    static QString createImagesIndexSql();

    // Insert, or update the known columns of the row with the same key.
    static QString upsertStudySql();
    // isDerived, once set, is kept: files of a series the viewer made stay a derived series
    // when they are imported again.
    static QString upsertSeriesSql();
    // "UPDATE Images SET <columns> WHERE sopInstanceUid = ?" over the first 40 columns, or all
    // 41 with `includeSopInstanceUid`.
    static QString updateImagesSql(bool includeSopInstanceUid);
    static QString insertImagesSql();

    // The values to bind, in column order.
    static QVariantList values(const Study& study);
    static QVariantList values(const Series& series);
    static QVariantList values(const Images& image);
    static void bind(QSqlQuery& query, const QVariantList& values);

    // Readers over the current row of a "SELECT *" query; construct once per query.
    class Reader
    {
    public:
        Reader(const QSqlQuery& query, const QStringList& columns);
        // The value of column `i` of `columns`; invalid when the table lacks it.
        QVariant value(const QSqlQuery& query, int i) const;

    private:
        QList<int> indices;
    };
    static Study readStudy(const QSqlQuery& query, const Reader& reader);
    static Series readSeries(const QSqlQuery& query, const Reader& reader);
    static Images readImages(const QSqlQuery& query, const Reader& reader);

    // List orders: studies newest first by createTime (a null time last); images by instance
    // number, numeric ones first and ascending, then the others by text.
    static bool studyNewerFirst(const Study& a, const Study& b);
    static bool imageInstanceOrder(const Images& a, const Images& b);

    static QString timeText(const QDateTime& time);
    static QDateTime parseTime(const QVariant& value);
};
