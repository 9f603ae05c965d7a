/*
 * Looks up who owns a key before writing under it, then runs SQL built by StudyTableRows. Studies
 * and series go through QSqlQuery. An image first tries NativeInsert, which calls SQLite directly,
 * and continues on the QSqlQuery path when its UID is stored already or the native statements
 * could not be prepared. Both paths use the same connection, so they share whatever transaction
 * the caller has opened. Statements stay prepared between rows.
 */
#include "StudyRowWriter.h"

#include "StudyTableRows.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QStringList>

#include <sqlite3.h>

namespace {

// Prepares `query` on first use; false when the statement does not compile.
bool prepareOnce(QSqlQuery& query, const QString& sql)
{
    // lastQuery() returns the text of the last prepare, so an equal text means the compiled
    // statement only needs new values.
    if (query.lastQuery() == sql)
        return true;
    return query.prepare(sql);
}

// For series SE1 stored under ST1 and P1 the text ends in "ST1/P1". All parts go into one arg()
// call, so a percent sign inside a key is not taken for a placeholder.
QString conflictText(const QString& what, const QString& key, const QStringList& stored)
{
    return QStringLiteral("%1 %2 已属于 %3").arg(what, key, stored.join(QLatin1Char('/')));
}

} // namespace

struct StudyRowWriter::NativeInsert
{
    // Borrowed from the Qt driver; this struct finalizes its statements but never closes the
    // connection.
    sqlite3* connection = nullptr;
    sqlite3_stmt* exists = nullptr;  // a look for the UID
    sqlite3_stmt* plain = nullptr;   // the insert after that look
    sqlite3_stmt* guarded = nullptr; // the insert that looks itself

    // Finalizing a null statement does nothing, so this also covers a prepare() that stopped
    // halfway. SQLite wants statements finalized before their connection closes, so the writer has
    // to go first.
    ~NativeInsert()
    {
        sqlite3_finalize(exists);
        sqlite3_finalize(plain);
        sqlite3_finalize(guarded);
    }

    // Parameters are numbered ?1 to ?41 in the order of imagesColumns(). The guarded insert uses
    // ?41 a second time in its WHERE, so a UID bound once is both the stored value and the search
    // key.
    bool prepare(sqlite3* handle)
    {
        connection = handle;
        QStringList columns = StudyTableRows::imagesColumns();
        QStringList parameters;
        for (int i = 1; i <= columns.size(); ++i)
            parameters << QStringLiteral("?%1").arg(i);
        const QString names = columns.join(QStringLiteral(", "));
        const QString values = parameters.join(QStringLiteral(", "));
        const QByteArray look = "SELECT 1 FROM Images WHERE sopInstanceUid = ?1 LIMIT 1";
        const QByteArray insert = QStringLiteral("INSERT INTO Images (%1) VALUES (%2)").arg(names, values).toUtf8();
        const QByteArray insertUnlessStored = QStringLiteral("INSERT INTO Images (%1) SELECT %2 WHERE NOT EXISTS "
                                                             "(SELECT 1 FROM Images WHERE sopInstanceUid = ?%3)")
                                                  .arg(names, values)
                                                  .arg(columns.size())
                                                  .toUtf8();
        // The UID must be the last column, because the guarded insert searches with the last
        // parameter and run() takes values.last() as the UID. The chain stops at the first failure
        // and leaves the later pointers null.
        return columns.last() == QStringLiteral("sopInstanceUid") &&
               sqlite3_prepare_v2(connection, look.constData(), int(look.size()), &exists, nullptr) == SQLITE_OK &&
               sqlite3_prepare_v2(connection, insert.constData(), int(insert.size()), &plain, nullptr) == SQLITE_OK &&
               sqlite3_prepare_v2(connection, insertUnlessStored.constData(), int(insertUnlessStored.size()),
                                  &guarded, nullptr) == SQLITE_OK;
    }

    // 1 inserted, 0 the UID is stored already, -1 failed (`error` set).
    int run(const QVariantList& values, QString* error)
    {
        // Under the write lock (every import's transaction) nobody else writes between a look
        // and an insert: two statements. The one statement that looks itself reads the table it
        // writes, for which SQLite builds and drops a temporary table for every row; it serves
        // where the lock is not held yet, so that the look and the insert stay one step.
        if (sqlite3_txn_state(connection, "main") != SQLITE_TXN_WRITE)
            return insert(guarded, values, error);
        const QString uid = values.isEmpty() ? QString() : values.last().toString();
        sqlite3_reset(exists);
        int status = sqlite3_bind_text16(exists, 1, uid.utf16(), int(uid.size() * 2), SQLITE_TRANSIENT);
        if (status == SQLITE_OK)
            status = sqlite3_step(exists);
        sqlite3_reset(exists); // holds nothing between rows
        if (status == SQLITE_ROW)
            return 0;
        // A failed bind skips the step and arrives here with its own status, so both kinds of
        // failure are reported in one place.
        if (status != SQLITE_DONE) {
            *error = QString::fromUtf8(sqlite3_errmsg(connection));
            return -1;
        }
        return insert(plain, values, error);
    }

    // Binds values[i] to parameter i + 1, since SQLite counts parameters from 1, and runs the
    // statement for one row. The result codes are those of run().
    int insert(sqlite3_stmt* statement, const QVariantList& values, QString* error)
    {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        for (int i = 0; i < values.size(); ++i) {
            const QVariant& value = values[i];
            int status;
            if (value.typeId() == QMetaType::Int) {
                status = sqlite3_bind_int(statement, i + 1, value.toInt());
            } else {
                const QString text = value.toString();
                // The length is in bytes, two per UTF-16 unit: 20 characters pass 40.
                // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because `text` is
                // destroyed before the step.
                status = sqlite3_bind_text16(statement, i + 1, text.utf16(), int(text.size() * 2), SQLITE_TRANSIENT);
            }
            if (status != SQLITE_OK) {
                *error = QString::fromUtf8(sqlite3_errmsg(connection));
                return -1;
            }
        }
        const bool done = sqlite3_step(statement) == SQLITE_DONE;
        if (!done)
            *error = QString::fromUtf8(sqlite3_errmsg(connection));
        // The guarded insert also finishes with SQLITE_DONE when the UID is stored; it then
        // changed 0 rows, and that is how the caller learns of it.
        const int changes = sqlite3_changes(connection);
        sqlite3_reset(statement); // holds nothing between rows
        if (!done)
            return -1;
        return changes > 0 ? 1 : 0;
    }
};

// The queries are tied to the connection here, but no SQL is compiled until a write first needs
// it. `db` is declared before them because they are built from it.
StudyRowWriter::StudyRowWriter(const QSqlDatabase& database)
    : db(database), studyOwner(db), studyUpsert(db), seriesOwner(db), seriesUpsert(db), imageOwner(db),
      imageUpdate(db), imageInsert(db)
{
}

// Defined here because unique_ptr needs the complete NativeInsert to delete it, and the header
// only declares that type.
StudyRowWriter::~StudyRowWriter() = default;

sqlite3* StudyRowWriter::handleOf(const QSqlDatabase& database)
{
    if (!database.isOpen() || !database.driver())
        return nullptr;
    const QVariant handle = database.driver()->handle();
    // The type name is checked before the cast, since another driver's handle is a different type.
    // data() points at the stored pointer, hence the extra dereference.
    return handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0 ? *static_cast<sqlite3* const*>(handle.data())
                                                                          : nullptr;
}

// Reads the owner columns as text. A NULL column becomes an empty string, so it compares equal to
// an empty id in the record.
std::optional<QStringList> StudyRowWriter::owner(QSqlQuery& query, const QString& sql, const QString& key,
                                                 int columns, bool* failed)
{
    *failed = false;
    if (!prepareOnce(query, sql)) {
        *failed = true;
        return std::nullopt;
    }
    query.addBindValue(key);
    if (!query.exec()) {
        *failed = true;
        return std::nullopt;
    }
    std::optional<QStringList> result;
    if (query.next()) {
        QStringList values;
        for (int i = 0; i < columns; ++i)
            values << query.value(i).toString();
        result = values;
    }
    // Ends the SELECT but keeps the statement prepared for the next key.
    query.finish();
    return result;
}

// `values` must be in the order of the placeholders in `sql`; `error` is touched only on failure.
bool StudyRowWriter::run(QSqlQuery& query, const QString& sql, const QVariantList& values, QString* error)
{
    if (!prepareOnce(query, sql)) {
        *error = query.lastError().text();
        return false;
    }
    StudyTableRows::bind(query, values);
    if (!query.exec()) {
        *error = query.lastError().text();
        return false;
    }
    return true;
}

StudyRowWriter::Outcome StudyRowWriter::writeStudy(const Study& study, QString* error)
{
    bool failed = false;
    const auto stored = owner(studyOwner, QStringLiteral("SELECT patientId FROM Study WHERE studyId = ?"),
                              study.studyId, 1, &failed);
    if (failed) {
        *error = studyOwner.lastError().text();
        return Outcome::Failed;
    }
    // Study ST1 stored under P1 and arriving with P2 stops here, before the upsert could overwrite
    // patientId.
    if (stored && stored->at(0) != study.patientId) {
        *error = conflictText(QStringLiteral("检查"), study.studyId, *stored);
        return Outcome::Conflict;
    }
    // Built once and then reused, so prepareOnce() compares against the same text for each row.
    static const QString sql = StudyTableRows::upsertStudySql();
    return run(studyUpsert, sql, StudyTableRows::values(study), error) ? Outcome::Written : Outcome::Failed;
}

StudyRowWriter::Outcome StudyRowWriter::writeSeries(const Series& series, QString* error)
{
    bool failed = false;
    const auto stored =
        owner(seriesOwner, QStringLiteral("SELECT studyId, patientId FROM Series WHERE seriesId = ?"),
              series.seriesId, 2, &failed);
    if (failed) {
        *error = seriesOwner.lastError().text();
        return Outcome::Failed;
    }
    // Both owners must match: the same study under another patient is a conflict too.
    if (stored && (stored->at(0) != series.studyId || stored->at(1) != series.patientId)) {
        *error = conflictText(QStringLiteral("序列"), series.seriesId, *stored);
        return Outcome::Conflict;
    }
    static const QString sql = StudyTableRows::upsertSeriesSql();
    return run(seriesUpsert, sql, StudyTableRows::values(series), error) ? Outcome::Written : Outcome::Failed;
}

StudyRowWriter::Outcome StudyRowWriter::writeImage(const Images& image, QString* error)
{
    const QVariantList values = StudyTableRows::values(image);
    // Marked before the attempt, so a connection on which it fails is not tried again for each
    // further image.
    if (!nativeTried) {
        nativeTried = true;
        auto native = std::make_unique<NativeInsert>();
        if (sqlite3* handle = handleOf(db); handle && native->prepare(handle))
            nativeInsert = std::move(native);
    }
    if (nativeInsert) {
        // The common case, a new image, is one statement; a stored UID goes on below.
        switch (nativeInsert->run(values, error)) {
        case 1: return Outcome::Written;
        case -1: return Outcome::Failed;
        // The UID is stored: its owner has to be checked before the row may be updated.
        default: break;
        }
    }
    bool failed = false;
    const auto stored = owner(
        imageOwner, QStringLiteral("SELECT seriesId, studyId, patientId FROM Images WHERE sopInstanceUid = ? LIMIT 1"),
        image.sopInstanceUid, 3, &failed);
    if (failed) {
        *error = imageOwner.lastError().text();
        return Outcome::Failed;
    }
    // Without native statements a new image is inserted here, after the look-up found no row.
    if (!stored) {
        static const QString sql = StudyTableRows::insertImagesSql();
        return run(imageInsert, sql, values, error) ? Outcome::Written : Outcome::Failed;
    }
    if (stored->at(0) != image.seriesId || stored->at(1) != image.studyId || stored->at(2) != image.patientId) {
        *error = conflictText(QStringLiteral("图像"), image.sopInstanceUid, *stored);
        return Outcome::Conflict;
    }
    // Update in place: the 40 other columns, then the key (the values' own order).
    static const QString sql = StudyTableRows::updateImagesSql(false);
    return run(imageUpdate, sql, values, error) ? Outcome::Written : Outcome::Failed;
}
