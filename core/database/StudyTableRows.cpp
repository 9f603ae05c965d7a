/*
 * Defines the column lists of the Study, Series and Images tables and derives from them the SQL,
 * the bind values and the reading of rows. Each table rests on one fixed column order: values()
 * must produce that order for the positional placeholders, and the read functions address columns
 * by their position in the same list. A Reader translates those list positions into the positions
 * of an actual query result, so a SELECT may return its columns in another order or leave some
 * out. Adding or moving a column therefore means changing the list, values() and the read function
 * together.
 */
#include "StudyTableRows.h"

#include <QMap>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

QVariant text(const QString& value)
{
    // A null QString would be bound as SQL NULL; the tables hold "" for empty texts.
    return value.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(value);
}

// A count of 3 gives "?, ?, ?".
QString placeholders(qsizetype count)
{
    QStringList marks;
    for (qsizetype i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return marks.join(QStringLiteral(", "));
}

// Inserts a row or, when `key` is stored already, updates that row in place. Its id and the
// columns not listed here keep their values. SQLite accepts ON CONFLICT only for a column with a
// uniqueness constraint, which the CREATE statements give to studyId and seriesId. `special`
// replaces the assigned expression for single columns.
QString upsert(const QString& table, const QStringList& columns, const QString& key,
               const QMap<QString, QString>& special = {})
{
    QStringList updates;
    for (const QString& column : columns) {
        if (column == key)
            continue;
        // "excluded" is SQLite's name for the row that could not be inserted, so modality becomes
        // "modality = excluded.modality".
        updates << column + QStringLiteral(" = ") +
                       special.value(column, QStringLiteral("excluded.") + column);
    }
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) ON CONFLICT(%4) DO UPDATE SET %5")
        .arg(table, columns.join(QStringLiteral(", ")), placeholders(columns.size()), key,
             updates.join(QStringLiteral(", ")));
}

// A column the result lacks yields a null string, not an error.
QString str(const QSqlQuery& query, const StudyTableRows::Reader& reader, int i)
{
    return reader.value(query, i).toString();
}

// Study and Series rows both carry the study's description, date, time, modality, body part,
// institution and performing physician, as consecutive columns in this order.
const QStringList& studyFieldColumns()
{
    // studyFieldValues() and readStudyFields() repeat this order by hand; a change here has to be
    // made in both, and it shifts the later positions in readStudy() and readSeries().
    static const QStringList columns = {
        QStringLiteral("studyDescription"),
        QStringLiteral("studyDate"),
        QStringLiteral("studyTime"),
        QStringLiteral("modality"),
        QStringLiteral("bodyPart"),
        QStringLiteral("institutionName"),
        QStringLiteral("performingPhysicianName"),
    };
    return columns;
}

// A template because Study and Series have no common base but name these members alike.
template <typename Record> QVariantList studyFieldValues(const Record& r)
{
    return {text(r.studyDescription),
            text(r.studyDate),
            text(r.studyTime),
            text(r.modality),
            text(r.bodyPart),
            text(r.institutionName),
            text(r.performingPhysicianName)};
}

// Reads the study fields from the columns starting at `first`.
template <typename Record>
void readStudyFields(Record& record, const QSqlQuery& q, const StudyTableRows::Reader& r, int first)
{
    // With `first` = 10 for a study this covers positions 10 to 16, with `first` = 1 for a series
    // 1 to 7.
    record.studyDescription = str(q, r, first);
    record.studyDate = str(q, r, first + 1);
    record.studyTime = str(q, r, first + 2);
    record.modality = str(q, r, first + 3);
    record.bodyPart = str(q, r, first + 4);
    record.institutionName = str(q, r, first + 5);
    record.performingPhysicianName = str(q, r, first + 6);
}

} // namespace

// 10 patient and key columns, 7 study fields and 3 more make 20, at positions 0 to 19.
// values(const Study&) and readStudy() depend on these positions.
const QStringList& StudyTableRows::studyColumns()
{
    static const QStringList columns =
        QStringList{
            QStringLiteral("patientId"),     QStringLiteral("patientName"),
            QStringLiteral("patientSex"),    QStringLiteral("patientBirthDate"),
            QStringLiteral("patientAge"),    QStringLiteral("patientWeight"),
            QStringLiteral("patientHeight"), QStringLiteral("patientAddress"),
            QStringLiteral("patientPhone"),  QStringLiteral("studyId"),
        } +
        studyFieldColumns() +
        QStringList{
            QStringLiteral("accessionNumber"),
            QStringLiteral("referringPhysicianName"),
            QStringLiteral("createTime"),
        };
    return columns;
}

// 1 + 7 + 15 columns make 23, at positions 0 to 22, as values(const Series&) and readSeries()
// expect.
const QStringList& StudyTableRows::seriesColumns()
{
    static const QStringList columns =
        QStringList{
            QStringLiteral("studyId"),
        } +
        studyFieldColumns() +
        QStringList{
            QStringLiteral("manufacturer"),    QStringLiteral("manufacturerModelName"),
            QStringLiteral("stationName"),     QStringLiteral("seriesDescription"),
            QStringLiteral("seriesNumber"),    QStringLiteral("seriesDate"),
            QStringLiteral("seriesTime"),      QStringLiteral("protocolName"),
            QStringLiteral("patientPosition"), QStringLiteral("numberOfSeriesRelatedInstances"),
            QStringLiteral("createTime"),      QStringLiteral("patientId"),
            QStringLiteral("seriesId"),        QStringLiteral("isDerived"),
            QStringLiteral("volumeFormat"),
        };
    return columns;
}

// 41 columns at positions 0 to 40. sopInstanceUid has to stay last: updateImagesSql() leaves it
// out by dropping the last entry, and StudyRowWriter takes the last value as the UID.
const QStringList& StudyTableRows::imagesColumns()
{
    static const QStringList columns = {
        QStringLiteral("seriesId"),
        QStringLiteral("seriesDescription"),
        QStringLiteral("seriesNumber"),
        QStringLiteral("modality"),
        QStringLiteral("imageCount"),
        QStringLiteral("sliceThickness"),
        QStringLiteral("pixelSpacing"),
        QStringLiteral("kvp"),
        QStringLiteral("mA"),
        QStringLiteral("exposureTime"),
        QStringLiteral("imageType"),
        QStringLiteral("imageOrientationPatient"),
        QStringLiteral("imagePositionPatient"),
        QStringLiteral("windowCenter"),
        QStringLiteral("windowWidth"),
        QStringLiteral("rescaleIntercept"),
        QStringLiteral("rescaleSlope"),
        QStringLiteral("instanceNumber"),
        QStringLiteral("contentDate"),
        QStringLiteral("contentTime"),
        QStringLiteral("acquisitionDate"),
        QStringLiteral("acquisitionTime"),
        QStringLiteral("acquisitionNumber"),
        QStringLiteral("imageLaterality"),
        QStringLiteral("patientOrientation"),
        QStringLiteral("samplesPerPixel"),
        QStringLiteral("photometricInterpretation"),
        QStringLiteral("rows"),
        QStringLiteral("columns"),
        QStringLiteral("bitsAllocated"),
        QStringLiteral("bitsStored"),
        QStringLiteral("highBit"),
        QStringLiteral("pixelRepresentation"),
        QStringLiteral("planarConfiguration"),
        QStringLiteral("numberOfFrames"),
        QStringLiteral("createTime"),
        QStringLiteral("studyId"),
        QStringLiteral("patientId"),
        QStringLiteral("dataSize"),
        QStringLiteral("filePath"),
        QStringLiteral("sopInstanceUid"),
    };
    return columns;
}

// UNIQUE on studyId is what the upsert's ON CONFLICT relies on. IF NOT EXISTS leaves an existing
// table as it is, so a column added to this text does not reach a database that already has the
// table.
QString StudyTableRows::createStudySql()
{
    return QStringLiteral(
        "CREATE TABLE IF NOT EXISTS Study (id INTEGER PRIMARY KEY AUTOINCREMENT, patientId TEXT, patientName "
        "TEXT, "
        "patientSex TEXT, patientBirthDate TEXT, patientAge TEXT, patientWeight TEXT, patientHeight TEXT, "
        "patientAddress TEXT, patientPhone TEXT, studyId TEXT UNIQUE, studyDescription TEXT, studyDate TEXT, "
        "studyTime TEXT, modality TEXT, bodyPart TEXT, institutionName TEXT, performingPhysicianName TEXT, "
        "accessionNumber TEXT, referringPhysicianName TEXT, createTime TEXT)");
}

// seriesId is UNIQUE for the same reason as studyId in the Study table. isDerived defaults to 0,
// so a row inserted without it counts as not derived.
QString StudyTableRows::createSeriesSql()
{
    return QStringLiteral(
        "CREATE TABLE IF NOT EXISTS Series (id INTEGER PRIMARY KEY AUTOINCREMENT, studyId TEXT, "
        "studyDescription TEXT, studyDate TEXT, studyTime TEXT, modality TEXT, bodyPart TEXT, "
        "institutionName TEXT, performingPhysicianName TEXT, manufacturer TEXT, manufacturerModelName TEXT, "
        "stationName TEXT, seriesDescription TEXT, seriesNumber TEXT, seriesDate TEXT, seriesTime TEXT, "
        "protocolName TEXT, patientPosition TEXT, numberOfSeriesRelatedInstances INTEGER, createTime TEXT, "
        "patientId TEXT, seriesId TEXT UNIQUE, isDerived INTEGER DEFAULT 0)");
}

QString StudyTableRows::createImagesSql()
{
    QStringList columns;
    // imageCount is the one number among the image values; the numeric DICOM attributes, such as
    // rows or windowCenter, are stored as text, as values(const Images&) supplies them.
    for (const QString& column : imagesColumns())
        columns << column + (column == QLatin1String("imageCount") ? QStringLiteral(" INTEGER")
                                                                   : QStringLiteral(" TEXT"));
    return QStringLiteral("CREATE TABLE IF NOT EXISTS Images (id INTEGER PRIMARY KEY AUTOINCREMENT, %1)")
        .arg(columns.join(QStringLiteral(", ")));
}

// Serves the look-up by UID that precedes an image write. The index is not unique, so SQLite
// itself accepts a repeated UID; StudyRowWriter avoids one by looking first.
QString StudyTableRows::createImagesIndexSql()
{
    return QStringLiteral("CREATE INDEX IF NOT EXISTS Images_sopInstanceUid ON Images (sopInstanceUid)");
}

// On a stored studyId the other 19 columns take the new record's values, createTime included.
QString StudyTableRows::upsertStudySql()
{
    return upsert(QStringLiteral("Study"), studyColumns(), QStringLiteral("studyId"));
}

// isDerived can be raised but not lowered by an update: stored 1 and new 0 stays 1, stored 0 and
// new 1 becomes 1, and stored NULL with new 0 becomes 0.
QString StudyTableRows::upsertSeriesSql()
{
    return upsert(
        QStringLiteral("Series"), seriesColumns(), QStringLiteral("seriesId"),
        {{QStringLiteral("isDerived"),
          QStringLiteral("CASE WHEN excluded.isDerived = 1 THEN 1 ELSE COALESCE(Series.isDerived, 0) END")}});
}

// The WHERE placeholder comes after those of the SET list. With false there are 40 + 1 = 41, which
// is exactly the list from values(const Images&), its last entry being the UID to find. With true
// there are 41 + 1 = 42, and the caller has to bind the UID to find as an extra last value.
QString StudyTableRows::updateImagesSql(bool includeSopInstanceUid)
{
    QStringList sets;
    const QStringList& columns = imagesColumns();
    const qsizetype count = includeSopInstanceUid ? columns.size() : columns.size() - 1;
    for (qsizetype i = 0; i < count; ++i)
        sets << columns[i] + QStringLiteral(" = ?");
    return QStringLiteral("UPDATE Images SET %1 WHERE sopInstanceUid = ?")
        .arg(sets.join(QStringLiteral(", ")));
}

// Has no ON CONFLICT clause, as the Images table has no unique UID to conflict on; the caller must
// know that the UID is new.
QString StudyTableRows::insertImagesSql()
{
    return QStringLiteral("INSERT INTO Images (%1) VALUES (%2)")
        .arg(imagesColumns().join(QStringLiteral(", ")), placeholders(imagesColumns().size()));
}

// Sort predicate: a study from today comes before one from yesterday, and both come before one
// without a valid createTime.
bool StudyTableRows::studyNewerFirst(const Study& a, const Study& b)
{
    // Validity is settled first, so the times are compared only between two records that both have
    // one or both lack one.
    if (a.createTime.isValid() != b.createTime.isValid())
        return a.createTime.isValid();
    return a.createTime > b.createTime;
}

// Sort predicate over instance numbers kept as text. Numbers compare by value, so "2" comes before
// "10", which a text comparison would reverse. Equal numbers such as "7" and "007" give false both
// ways and count as equivalent.
bool StudyTableRows::imageInstanceOrder(const Images& a, const Images& b)
{
    bool aNumeric = false;
    bool bNumeric = false;
    const int aNumber = a.instanceNumber.toInt(&aNumeric, 10);
    const int bNumber = b.instanceNumber.toInt(&bNumeric, 10);
    if (aNumeric && bNumeric)
        return aNumber < bNumber;
    // Numbers come before anything that is not one. toInt() also fails on an empty text and on a
    // number too large for int, so those sort among the texts. Keeping the two groups apart keeps
    // the order consistent for sorting.
    if (aNumeric != bNumeric)
        return aNumeric;
    return a.instanceNumber.compare(b.instanceNumber, Qt::CaseSensitive) < 0;
}

// Qt::ISODate writes whole seconds, so milliseconds are lost on the way through the database. An
// invalid time becomes "" like other empty texts.
QString StudyTableRows::timeText(const QDateTime& time)
{
    return time.isValid() ? time.toString(Qt::ISODate) : QString(QLatin1String(""));
}

// Reverses timeText(). An empty, missing or malformed text gives an invalid QDateTime, which
// studyNewerFirst() sorts to the end.
QDateTime StudyTableRows::parseTime(const QVariant& value)
{
    return QDateTime::fromString(value.toString(), Qt::ISODate);
}

// Yields 20 values in the order of studyColumns(). The placeholders are positional, so a swapped
// pair would be stored in the wrong columns without any SQL error.
QVariantList StudyTableRows::values(const Study& s)
{
    return QVariantList{text(s.patientId),        text(s.patientName),    text(s.patientSex),
                        text(s.patientBirthDate), text(s.patientAge),     text(s.patientWeight),
                        text(s.patientHeight),    text(s.patientAddress), text(s.patientPhone),
                        text(s.studyId)} +
           studyFieldValues(s) +
           QVariantList{text(s.accessionNumber), text(s.referringPhysicianName), timeText(s.createTime)};
}

QVariantList StudyTableRows::values(const Series& s)
{
    // 23 values in the order of seriesColumns(). The instance count and isDerived go in as
    // integers; isDerived has to be exactly 1 for a derived series, because the upsert's CASE
    // compares it with 1.
    return QVariantList{text(s.studyId)} + studyFieldValues(s) +
           QVariantList{text(s.manufacturer),
                        text(s.manufacturerModelName),
                        text(s.stationName),
                        text(s.seriesDescription),
                        text(s.seriesNumber),
                        text(s.seriesDate),
                        text(s.seriesTime),
                        text(s.protocolName),
                        text(s.patientPosition),
                        s.numberOfSeriesRelatedInstances,
                        timeText(s.createTime),
                        text(s.patientId),
                        text(s.seriesId),
                        s.isDerived ? 1 : 0,
                        s.volumeFormat.isEmpty() ? QStringLiteral("dicom") : s.volumeFormat};
}

// 41 values in the order of imagesColumns(). imageCount at position 4 is an int, which the native
// insert binds as an integer; the others are texts. The UID closes the list because the update's
// WHERE and the native look-up take it from there.
QVariantList StudyTableRows::values(const Images& i)
{
    return {text(i.seriesId),
            text(i.seriesDescription),
            text(i.seriesNumber),
            text(i.modality),
            i.imageCount,
            text(i.sliceThickness),
            text(i.pixelSpacing),
            text(i.kvp),
            text(i.mA),
            text(i.exposureTime),
            text(i.imageType),
            text(i.imageOrientationPatient),
            text(i.imagePositionPatient),
            text(i.windowCenter),
            text(i.windowWidth),
            text(i.rescaleIntercept),
            text(i.rescaleSlope),
            text(i.instanceNumber),
            text(i.contentDate),
            text(i.contentTime),
            text(i.acquisitionDate),
            text(i.acquisitionTime),
            text(i.acquisitionNumber),
            text(i.imageLaterality),
            text(i.patientOrientation),
            text(i.samplesPerPixel),
            text(i.photometricInterpretation),
            text(i.rows),
            text(i.columns),
            text(i.bitsAllocated),
            text(i.bitsStored),
            text(i.highBit),
            text(i.pixelRepresentation),
            text(i.planarConfiguration),
            text(i.numberOfFrames),
            timeText(i.createTime),
            text(i.studyId),
            text(i.patientId),
            text(i.dataSize),
            text(i.filePath),
            text(i.sopInstanceUid)};
}

// Appends the values by position, so `query` must be prepared already and have as many
// placeholders as there are values.
void StudyTableRows::bind(QSqlQuery& query, const QVariantList& values)
{
    for (const QVariant& value : values)
        query.addBindValue(value);
}

// Resolves the names once per result, so reading a row needs no search by name. indexOf() gives -1
// for a column the result lacks. Example: for a result with the columns studyId and patientId, a
// Reader over seriesColumns() holds 0 at position 0, 1 at position 19 and -1 elsewhere.
StudyTableRows::Reader::Reader(const QSqlQuery& query, const QStringList& columns)
{
    const QSqlRecord record = query.record();
    indices.reserve(columns.size());
    for (const QString& column : columns)
        indices.append(record.indexOf(column));
}

// `i` is a position in the column list given to the constructor, not in the result. A position
// outside that list is treated like a missing column, and both give an invalid QVariant.
QVariant StudyTableRows::Reader::value(const QSqlQuery& query, int i) const
{
    const int index = indices.value(i, -1);
    return index < 0 ? QVariant() : query.value(index);
}

// `q` must stand on a row, and `r` must have been built from the same result with studyColumns();
// the numbers below are positions in that list.
Study StudyTableRows::readStudy(const QSqlQuery& q, const Reader& r)
{
    Study s;
    s.patientId = str(q, r, 0);
    s.patientName = str(q, r, 1);
    s.patientSex = str(q, r, 2);
    s.patientBirthDate = str(q, r, 3);
    s.patientAge = str(q, r, 4);
    s.patientWeight = str(q, r, 5);
    s.patientHeight = str(q, r, 6);
    s.patientAddress = str(q, r, 7);
    s.patientPhone = str(q, r, 8);
    s.studyId = str(q, r, 9);
    // Fills positions 10 to 16, so the next column is 17.
    readStudyFields(s, q, r, 10);
    s.accessionNumber = str(q, r, 17);
    s.referringPhysicianName = str(q, r, 18);
    s.createTime = parseTime(r.value(q, 19));
    return s;
}

// Needs a Reader built with seriesColumns(). The shared study fields take positions 1 to 7, and
// the series' own columns go on at 8.
Series StudyTableRows::readSeries(const QSqlQuery& q, const Reader& r)
{
    Series s;
    s.studyId = str(q, r, 0);
    readStudyFields(s, q, r, 1);
    s.manufacturer = str(q, r, 8);
    s.manufacturerModelName = str(q, r, 9);
    s.stationName = str(q, r, 10);
    s.seriesDescription = str(q, r, 11);
    s.seriesNumber = str(q, r, 12);
    s.seriesDate = str(q, r, 13);
    s.seriesTime = str(q, r, 14);
    s.protocolName = str(q, r, 15);
    s.patientPosition = str(q, r, 16);
    // toInt() gives 0 for a missing column or a text that is not a number, the same as the
    // member's default.
    s.numberOfSeriesRelatedInstances = r.value(q, 17).toInt();
    s.createTime = parseTime(r.value(q, 18));
    s.patientId = str(q, r, 19);
    s.seriesId = str(q, r, 20);
    // A result without the isDerived column reads as not derived.
    const QVariant derived = r.value(q, 21);
    s.isDerived = derived.isValid() ? derived.toBool() : false;
    const QVariant format = r.value(q, 22);
    // The default stands in when the result has no volumeFormat column; a stored text is returned
    // as it is.
    s.volumeFormat = format.isValid() ? format.toString() : QStringLiteral("dicom");
    return s;
}

// Needs a Reader built with imagesColumns(). Positions run from 0 to 40 without a gap, so
// inserting a column in the list means renumbering the lines after it.
Images StudyTableRows::readImages(const QSqlQuery& q, const Reader& r)
{
    Images i;
    i.seriesId = str(q, r, 0);
    i.seriesDescription = str(q, r, 1);
    i.seriesNumber = str(q, r, 2);
    i.modality = str(q, r, 3);
    // Read as a number, matching the INTEGER column; a missing one gives 0.
    i.imageCount = r.value(q, 4).toInt();
    i.sliceThickness = str(q, r, 5);
    i.pixelSpacing = str(q, r, 6);
    i.kvp = str(q, r, 7);
    i.mA = str(q, r, 8);
    i.exposureTime = str(q, r, 9);
    i.imageType = str(q, r, 10);
    i.imageOrientationPatient = str(q, r, 11);
    i.imagePositionPatient = str(q, r, 12);
    i.windowCenter = str(q, r, 13);
    i.windowWidth = str(q, r, 14);
    i.rescaleIntercept = str(q, r, 15);
    i.rescaleSlope = str(q, r, 16);
    i.instanceNumber = str(q, r, 17);
    i.contentDate = str(q, r, 18);
    i.contentTime = str(q, r, 19);
    i.acquisitionDate = str(q, r, 20);
    i.acquisitionTime = str(q, r, 21);
    i.acquisitionNumber = str(q, r, 22);
    i.imageLaterality = str(q, r, 23);
    i.patientOrientation = str(q, r, 24);
    i.samplesPerPixel = str(q, r, 25);
    i.photometricInterpretation = str(q, r, 26);
    i.rows = str(q, r, 27);
    i.columns = str(q, r, 28);
    i.bitsAllocated = str(q, r, 29);
    i.bitsStored = str(q, r, 30);
    i.highBit = str(q, r, 31);
    i.pixelRepresentation = str(q, r, 32);
    i.planarConfiguration = str(q, r, 33);
    i.numberOfFrames = str(q, r, 34);
    // Goes through parseTime() since the column holds text; an empty one leaves createTime
    // invalid.
    i.createTime = parseTime(r.value(q, 35));
    i.studyId = str(q, r, 36);
    i.patientId = str(q, r, 37);
    i.dataSize = str(q, r, 38);
    i.filePath = str(q, r, 39);
    i.sopInstanceUid = str(q, r, 40);
    return i;
}
