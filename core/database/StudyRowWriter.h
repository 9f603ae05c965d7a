// StudyRowWriter: writes Study, Series and Images rows on one connection with statements that are
// prepared once and reused, so a bulk import pays the SQL compilation once per table instead of
// once per row.
//
// What is stored is never re-pointed: a study row belongs to its patient, a series row to its
// study and patient, an image row (keyed by SOP Instance UID) to its series, study and patient.
// A record whose key is stored under another owner is not written (Outcome::Conflict); a record
// of the same owner updates the known columns of its row (columns other components add stay),
// a new key inserts a row.
//
// Use on the thread that owns the connection; one writer per batch (or per single write). All
// values are bound as parameters.
#pragma once

#include "Images.h"
#include "Series.h"
#include "Study.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <memory>
#include <optional>

struct sqlite3;

class StudyRowWriter
{
public:
    enum class Outcome { Written, Conflict, Failed };

    explicit StudyRowWriter(const QSqlDatabase& database);
    ~StudyRowWriter();

    // SQLite's own handle of an open QSQLITE connection; null for any other.
    static sqlite3* handleOf(const QSqlDatabase& database);

    // `error` receives the driver's text on Failed, the reason on Conflict.
    Outcome writeStudy(const Study& study, QString* error);
    Outcome writeSeries(const Series& series, QString* error);
    Outcome writeImage(const Images& image, QString* error);

private:
    // The stored owner columns of the row with `key`, nullopt when there is none; `failed` is
    // set when the look-up itself failed.
    std::optional<QStringList> owner(QSqlQuery& query, const QString& sql, const QString& key, int columns,
                                     bool* failed);
    bool run(QSqlQuery& query, const QString& sql, const QVariantList& values, QString* error);

    // A new image's row in one statement ("insert unless the UID is stored") on SQLite's own
    // interface, which binds the 41 texts without converting them again.
    struct NativeInsert;
    std::unique_ptr<NativeInsert> nativeInsert;
    bool nativeTried = false;

    QSqlDatabase db;
    QSqlQuery studyOwner, studyUpsert;
    QSqlQuery seriesOwner, seriesUpsert;
    QSqlQuery imageOwner, imageUpdate, imageInsert;
};
