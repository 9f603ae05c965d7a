#include "StudyRowWriter.h"

#include "StudyTableRows.h"

#include <QSqlError>
#include <QStringList>

namespace {

// Prepares `query` on first use; false when the statement does not compile.
bool prepareOnce(QSqlQuery& query, const QString& sql)
{
    if (query.lastQuery() == sql)
        return true;
    return query.prepare(sql);
}

QString conflictText(const QString& what, const QString& key, const QStringList& stored)
{
    return QStringLiteral("%1 %2 已属于 %3").arg(what, key, stored.join(QLatin1Char('/')));
}

} // namespace

StudyRowWriter::StudyRowWriter(const QSqlDatabase& database)
    : db(database), studyOwner(db), studyUpsert(db), seriesOwner(db), seriesUpsert(db), imageOwner(db),
      imageUpdate(db), imageInsert(db)
{
}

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
    query.finish();
    return result;
}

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
    if (stored && stored->at(0) != study.patientId) {
        *error = conflictText(QStringLiteral("检查"), study.studyId, *stored);
        return Outcome::Conflict;
    }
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
    if (stored && (stored->at(0) != series.studyId || stored->at(1) != series.patientId)) {
        *error = conflictText(QStringLiteral("序列"), series.seriesId, *stored);
        return Outcome::Conflict;
    }
    static const QString sql = StudyTableRows::upsertSeriesSql();
    return run(seriesUpsert, sql, StudyTableRows::values(series), error) ? Outcome::Written : Outcome::Failed;
}

StudyRowWriter::Outcome StudyRowWriter::writeImage(const Images& image, QString* error)
{
    bool failed = false;
    const auto stored = owner(
        imageOwner, QStringLiteral("SELECT seriesId, studyId, patientId FROM Images WHERE sopInstanceUid = ? LIMIT 1"),
        image.sopInstanceUid, 3, &failed);
    if (failed) {
        *error = imageOwner.lastError().text();
        return Outcome::Failed;
    }
    const QVariantList values = StudyTableRows::values(image);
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
