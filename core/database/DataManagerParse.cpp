// DataManager: parsing files into the temporary data, and the existence checks of both sets.
#include "DataManager.h"

#include "DicomRecordParser.h"

#include "foundation/LogManager.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QFile>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

namespace {

void log(LogManager::LogLevel level, const QString& message, bool ui = false)
{
    LogManager::instance()->log(level, message, ui);
}

} // namespace

void DataManager::parseDatasetInfo(DcmDataset* dataset, Study& study, Series& series, Images& image,
                                   const QString& filePath)
{
    DicomRecordParser::parse(dataset, study, series, image, filePath);
}

// Returns true when the file was loaded and carries its identifiers, even if its records were
// already in the temporary lists. On false, nothing has been added.
bool DataManager::parseDicomFile(const QString& filePath)
{
    DcmFileFormat file;
    // The transfer syntax and the presence of a meta header are detected, so bare datasets load
    // too. Values longer than 4096 bytes, typically pixel data, stay on disk until they are
    // accessed, which keeps header parsing cheap.
    if (file.loadFile(QFile::encodeName(filePath).constData(), EXS_Unknown, EGL_noChange, 4096,
                      ERM_autoDetect)
            .bad())
        return false;
    Study study;
    Series series;
    Images image;
    parseDatasetInfo(file.getDataset(), study, series, image, filePath);
    // Records without their keys would merge into whatever else lacks them.
    if (!DicomRecordParser::hasIdentifiers(image)) {
        log(LogManager::Warning,
            QStringLiteral("[DataManager] 文件缺少检查、序列或图像UID，已跳过: %1").arg(filePath));
        return false;
    }

    // Taken only after the disk read and the parsing, so a slow file doesn't block other threads.
    // It then covers all three check-and-append pairs: released in between, two threads parsing
    // the same series could both find it absent and add it twice.
    QMutexLocker lock(&listMutex);
    // A study is identified by patient and study together, so one studyId under two patientIds
    // gives two entries.
    const bool studyKnown = std::any_of(tempStudyList.cbegin(), tempStudyList.cend(), [&](const Study& s) {
        return s.patientId == study.patientId && s.studyId == study.studyId;
    });
    if (!studyKnown)
        tempStudyList.append(study);
    // The first file of a series supplies its record; later files with the same pair of ids change
    // nothing in it.
    const bool seriesKnown =
        std::any_of(tempSeriesList.cbegin(), tempSeriesList.cend(), [&](const Series& s) {
            return s.studyId == series.studyId && s.seriesId == series.seriesId;
        });
    if (!seriesKnown)
        tempSeriesList.append(series);
    // A second file with the same series and instance UID is dropped and the first file's path is
    // kept. Loading 3 files, 2 of them with equal UIDs, leaves 2 images.
    const bool imageKnown = std::any_of(tempImagesList.cbegin(), tempImagesList.cend(), [&](const Images& i) {
        return i.seriesId == image.seriesId && i.sopInstanceUid == image.sopInstanceUid;
    });
    if (!imageKnown)
        tempImagesList.append(image);
    return true;
}

bool DataManager::studyExistsInTemp(const QString& patientId, const QString& studyId) const
{
    QMutexLocker lock(&listMutex);
    return std::any_of(tempStudyList.cbegin(), tempStudyList.cend(),
                       [&](const Study& s) { return s.patientId == patientId && s.studyId == studyId; });
}

bool DataManager::seriesExistsInTemp(const QString& studyId, const QString& seriesId) const
{
    QMutexLocker lock(&listMutex);
    return std::any_of(tempSeriesList.cbegin(), tempSeriesList.cend(),
                       [&](const Series& s) { return s.studyId == studyId && s.seriesId == seriesId; });
}

// Looks only at the in-memory lists, temporary before stored. The helper takes and releases the
// mutex itself, so the lock here starts afresh for the stored list.
bool DataManager::studyExists(const QString& patientId, const QString& studyId) const
{
    if (studyExistsInTemp(patientId, studyId))
        return true;
    QMutexLocker lock(&listMutex);
    return std::any_of(studyList.cbegin(), studyList.cend(),
                       [&](const Study& s) { return s.patientId == patientId && s.studyId == studyId; });
}

// False means no matching row, a closed database or a failed query. Only a query that fails to
// execute sets *failed; callers that don't need the distinction pass nullptr.
bool DataManager::seriesRowExists(const QString& seriesId, bool* failed)
{
    // Reset first, so a value left from an earlier call can't be taken for a failure of this one.
    if (failed)
        *failed = false;
    if (!database.isOpen())
        return false;
    log(LogManager::Info,
        QStringLiteral("Executing series existence check query for seriesId: %1").arg(seriesId));
    QSqlQuery query(database);
    query.prepare(QStringLiteral("SELECT COUNT(*) FROM Series WHERE seriesId = ?"));
    query.addBindValue(seriesId);
    if (!query.exec()) {
        log(LogManager::Error, QStringLiteral("Failed to execute series existence check query: %1")
                                   .arg(query.lastError().text()));
        if (failed)
            *failed = true;
        return false;
    }
    // COUNT(*) yields one row even when nothing matches, so the answer comes from the number in it
    // and not from the presence of a row.
    if (!query.next())
        return false;
    const int count = query.value(0).toInt();
    log(LogManager::Info,
        QStringLiteral("Series count in database: %1 for seriesId: %2").arg(count).arg(seriesId));
    return count > 0;
}

bool DataManager::seriesExistsInList(const QString& seriesId) const
{
    QMutexLocker lock(&listMutex);
    return std::any_of(seriesList.cbegin(), seriesList.cend(),
                       [&](const Series& s) { return s.seriesId == seriesId; });
}

// The list is tried first, so a hit there costs no SQL. A failed query reads as "does not exist"
// here.
bool DataManager::seriesExists(const QString& seriesId)
{
    return seriesExistsInList(seriesId) || seriesRowExists(seriesId, nullptr);
}

// The in-memory match needs both ids, while the database fallback asks by seriesId alone.
bool DataManager::seriesExists(const QString& studyId, const QString& seriesId)
{
    log(LogManager::Info,
        QStringLiteral("Checking if series exists with studyId: %1, seriesId: %2").arg(studyId, seriesId));
    {
        // The inner block ends the lock before the database is queried, so other threads can use
        // the lists while the SQL runs.
        QMutexLocker lock(&listMutex);
        if (std::any_of(seriesList.cbegin(), seriesList.cend(),
                        [&](const Series& s) { return s.studyId == studyId && s.seriesId == seriesId; })) {
            log(LogManager::Info, QStringLiteral("Series found in memory with studyId: %1, seriesId: %2")
                                      .arg(studyId, seriesId));
            return true;
        }
    }
    log(LogManager::Info,
        QStringLiteral("Series not found in memory, checking database with studyId: %1, seriesId: %2")
            .arg(studyId, seriesId));
    return seriesRowExists(seriesId, nullptr);
}
