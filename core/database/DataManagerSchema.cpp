// DataManager: connections, table creation and the column migrations of older layouts.
#include "DataManager.h"

#include "StudyTableRows.h"

#include "foundation/LogManager.h"

#include <QSqlError>
#include <QSqlQuery>

namespace {

const QString kConnection = QStringLiteral("zerova_connection");
const QString kTempConnection = QStringLiteral("zerova_temp_connection");
constexpr int kBusyTimeoutMs = 5000;

void log(LogManager::LogLevel level, const QString& message)
{
    LogManager::instance()->log(level, message, false);
}

bool seriesHasColumn(const QSqlDatabase& database, const QString& column)
{
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral("PRAGMA table_info(Series)")))
        return false;
    while (query.next()) {
        if (query.value(1).toString() == column)
            return true;
    }
    return false;
}

// Adds a Series column that layouts written before it lack; existing rows take the default.
void addSeriesColumn(const QSqlDatabase& database, const QString& column, const QString& definition,
                     const QString& addedMessage, const QString& failedMessage)
{
    if (seriesHasColumn(database, column))
        return;
    QSqlQuery query(database);
    if (query.exec(QStringLiteral("ALTER TABLE Series ADD COLUMN %1 %2").arg(column, definition)))
        log(LogManager::Info, addedMessage);
    else
        log(LogManager::Warning, failedMessage.arg(query.lastError().text()));
}

} // namespace

QString DataManager::databaseFailure() const
{
    return databaseFailureText;
}

void DataManager::noteDatabaseFailure(const QString& what, const QString& reason)
{
    // Shown to the user with the file, so a store that cannot be written is not mistaken for
    // an empty one.
    databaseFailureText = QStringLiteral("%1: %2 (%3)").arg(what, databasePath, reason);
    LogManager::instance()->log(LogManager::Error, databaseFailureText, true);
}

bool DataManager::initDatabase()
{
    databaseFailureText.clear();
    database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnection);
    database.setDatabaseName(databasePath);
    // Another process on the same working folder may hold the database for a moment: a statement
    // that meets its lock waits for it (bounded) instead of failing at once.
    database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    if (!database.open()) {
        log(LogManager::Error, QStringLiteral("无法打开数据库:%1").arg(database.lastError().text()));
        noteDatabaseFailure(QStringLiteral("无法打开数据库"), database.lastError().text());
        return false;
    }

    // Nothing uses the temporary database; failing to open it must not leave the main one
    // without its tables.
    bool result = true;
    tempDatabase = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kTempConnection);
    tempDatabase.setDatabaseName(tempDatabasePath);
    if (!tempDatabase.open()) {
        log(LogManager::Error, QStringLiteral("无法打开临时数据库:%1").arg(tempDatabase.lastError().text()));
        result = false;
    }

    QSqlQuery query(database);
    if (!query.exec(StudyTableRows::createStudySql())) {
        log(LogManager::Error, QStringLiteral("创建Study表失败:%1").arg(query.lastError().text()));
        noteDatabaseFailure(QStringLiteral("无法创建数据库表"), query.lastError().text());
        return false;
    }
    if (!query.exec(StudyTableRows::createSeriesSql())) {
        log(LogManager::Error, QStringLiteral("创建Series表失败:%1").arg(query.lastError().text()));
        noteDatabaseFailure(QStringLiteral("无法创建数据库表"), query.lastError().text());
        return false;
    }
    if (!query.exec(StudyTableRows::createImagesSql())) {
        log(LogManager::Error, QStringLiteral("创建Images表失败:%1").arg(query.lastError().text()));
        noteDatabaseFailure(QStringLiteral("无法创建数据库表"), query.lastError().text());
        return false;
    }

    if (!query.exec(StudyTableRows::createImagesIndexSql()))
        log(LogManager::Warning,
            QStringLiteral("[DataManager] 创建Images索引失败: %1").arg(query.lastError().text()));

    addSeriesColumn(database, QStringLiteral("isDerived"), QStringLiteral("INTEGER DEFAULT 0"),
                    QStringLiteral("[DataManager] 已添加isDerived列，老数据默认为原始序列"),
                    QStringLiteral("添加isDerived列失败（可能已存在）: %1"));
    addSeriesColumn(database, QStringLiteral("volumeFormat"), QStringLiteral("TEXT DEFAULT 'dicom'"),
                    QStringLiteral("[DataManager] 已添加volumeFormat列，老数据默认为dicom"),
                    QStringLiteral("添加volumeFormat列失败（可能已存在）: %1"));
    return result;
}
