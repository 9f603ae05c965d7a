/*
 * Keeps the segmentation status and JSON data of series in the Series table and passes mask files
 * to a MaskFolderStore. A set call records the value in memory, queues an UPDATE on a one-thread
 * pool and returns; the getters look in memory first, so a value is visible before its commit. An
 * UPDATE that fails in the pool is tried again on the owner's thread. ensureSchema() has to come
 * before the status and data calls, as it creates their columns. Mask removal retires the files,
 * clears the row and then purges, so that finishRemoval() can complete one that was cut short.
 */
#include "QuorvelDataManager.h"

#include "MaskFileIO.h"

#include "database/DataManager.h"
#include "database/ExportFileNames.h"
#include "view2d/OverlayTextRules.h"
#include "foundation/LogManager.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QThreadPool>
#include <QUrl>

#include <algorithm>

namespace {

void log(LogManager::LogLevel level, const QString& message, bool ui = false)
{
    LogManager::instance()->log(level, message, ui);
}

// Given to the MaskFolderStore at construction; later code asks the store for root() instead.
QString segmentsRoot()
{
    return DataManager::getDatabaseRootPath() + QStringLiteral("/segments");
}

// The names of the Series table's columns; empty when the pragma fails or the table is missing.
QStringList seriesColumns(const QSqlDatabase& database)
{
    QStringList columns;
    QSqlQuery query(database);
    // table_info returns one row for each column of the table, with the column's name in field 1.
    if (query.exec(QStringLiteral("PRAGMA table_info(Series)"))) {
        while (query.next())
            columns.append(query.value(1).toString());
    }
    return columns;
}

// Runs one schema statement; logs `done` (info) or `failed` (error, with the reason).
bool schemaStep(const QSqlDatabase& database, const QString& sql, const QString& done, const QString& failed,
                bool uiOnSuccess)
{
    QSqlQuery query(database);
    if (!query.exec(sql)) {
        log(LogManager::Error, failed.arg(query.lastError().text()));
        return false;
    }
    log(LogManager::Info, done, uiOnSuccess);
    return true;
}

// A prepared statement with its values bound in order, executed on the open connection.
bool runPrepared(QSqlQuery& query, const QString& sql, const QVariantList& values)
{
    // Binding is by position, so the values must follow the order of the '?' marks: both UPDATE
    // texts take the new value first and the seriesId second.
    if (!query.prepare(sql))
        return false;
    for (const QVariant& value : values)
        query.addBindValue(value);
    return query.exec();
}

// The first row's first column of a query on an open connection; invalid when there is none.
QVariant firstValue(const QSqlDatabase& database, const QString& sql, const QVariantList& values)
{
    // A closed database, a failed statement and a missing row all give the same invalid QVariant.
    // Callers turn it into empty text, which reads as Pending or as an empty JSON object.
    if (!database.isOpen())
        return QVariant();
    QSqlQuery query(database);
    if (!runPrepared(query, sql, values) || !query.next())
        return QVariant();
    return query.value(0);
}

// Makes one part of an export folder name. ASCII letters, digits, '_', '-' and the characters
// U+4E00 to U+9FFF stay: "CT Chest (1)" becomes "CT_Chest_1_" and, once trimmed, "CT_Chest_1".
// Text with nothing left after trimming gives `fallback`.
QString exportNamePart(const QString& text, const QString& fallback)
{
    // A run of other characters becomes one underscore, so words and numbers stay apart
    // ("512 1mm" stays "512_1mm", not "5121mm").
    static const QRegularExpression unsafe(QStringLiteral("[^a-zA-Z0-9_\\-\\x{4e00}-\\x{9fff}]+"));
    QString part = text;
    part.replace(unsafe, QStringLiteral("_"));
    while (part.startsWith(QLatin1Char('_')))
        part.remove(0, 1);
    while (part.endsWith(QLatin1Char('_')))
        part.chop(1);
    return part.isEmpty() ? fallback : part;
}

// The statements of the columns written on the status thread.
const QString kUpdateStatus = QStringLiteral("UPDATE Series SET segStatus = ? WHERE seriesId = ?");
// settleFailedStatusWrites() keeps pointers to these two strings and compares addresses to word
// its error message, so they must stay objects with a fixed address.
const QString kUpdateData = QStringLiteral("UPDATE Series SET segData = ? WHERE seriesId = ?");

// Writes one series' column (`update`: one of the statements above) through a connection of the
// calling thread opened for it (the database file must exist: it is never created here); false
// with the reason on failure.
bool writeSeriesRow(const QString& databasePath, const QString& update, const QString& seriesId,
                    const QString& value, QString& error)
{
    // One fixed name is enough, as the pool runs one write at a time. Qt lets a connection be used
    // only in the thread that created it, so it is added and removed within the call and not kept
    // for a later job, which may get another pool thread.
    static const QString kConnection = QStringLiteral("quorvel_status_writer");
    bool written = false;
    {
        // The inner block destroys the query and the database handle before removeDatabase(),
        // which must not run while either still uses the connection.
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnection);
        // Makes SQLite read the name as a URI, without which "?mode=rw" would be taken as part of
        // the file name. Full encoding keeps a '?' or '#' in the path from ending it early.
        database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI"));
        database.setDatabaseName(QUrl::fromLocalFile(databasePath).toString(QUrl::FullyEncoded) +
                                 QStringLiteral("?mode=rw"));
        if (!database.open()) {
            error = database.lastError().text();
        } else {
            QSqlQuery query(database);
            // An UPDATE that matches no row still succeeds, so true means that the statement ran,
            // not that the series exists.
            written = runPrepared(query, update, {value, seriesId});
            if (!written)
                error = query.lastError().text();
        }
        database.close();
    }
    QSqlDatabase::removeDatabase(kConnection);
    return written;
}

} // namespace

// The status and data writes asked for and not yet committed, by series: the latest one asked
// for each (its number in the order of asking), and whether the status thread failed to write it.
struct QuorvelDataManager::StatusWrites
{
    // `number` shows whether a finished write is still the latest one for its series; `failed`
    // hands the entry to settleFailedStatusWrites().
    struct Asked
    {
        SegStatus status = QuorvelDataManager::Pending;
        quint64 number = 0;
        bool failed = false;
    };
    struct AskedData
    {
        QString text; // the JSON written
        quint64 number = 0;
        bool failed = false;
    };
    QThreadPool thread; // one thread: the writes keep their order
    // Guards both tables, which the callers share with the pool thread, and the `asked` counter.
    QMutex mutex;
    // An entry lives from the set call until its value is written, and the getters prefer it to
    // the database during that time. A newer request for the same series replaces it and clears
    // `failed`.
    QHash<QString, Asked> pending;
    QHash<QString, AskedData> pendingData;
    // One counter serves both tables, so failed status and data writes can be sorted into a single
    // order.
    quint64 asked = 0;

    StatusWrites() { thread.setMaxThreadCount(1); }

    // Writes `value` of `seriesId` on the thread; once written, the entry in `table` goes,
    // unless asked again meanwhile. A failure leaves it marked for `owner` to write.
    template <class Entry>
    void write(QuorvelDataManager* owner, QHash<QString, Entry> StatusWrites::*table, const QString& path,
               const QString& update, const QString& seriesId, const QString& value, quint64 number)
    {
        // The job copies its strings but holds `this` and `owner` as bare pointers. The owner's
        // destructor waits for the pool, so both outlive the job.
        thread.start([this, owner, table, path, update, seriesId, value, number] {
            QString error;
            const bool written = writeSeriesRow(path, update, seriesId, value, error);
            const QMutexLocker lock(&mutex);
            QHash<QString, Entry>& entries = this->*table;
            const auto found = entries.find(seriesId);
            // Say statuses number 5 and 6 are asked for one series. When write 5 ends, the entry
            // already carries 6 and is left alone, even if 5 failed; write 6 then erases or marks
            // it.
            if (found == entries.end() || found->number != number)
                return; // asked again meanwhile: that write follows this one
            if (written) {
                entries.erase(found);
                return;
            }
            found->failed = true;
            log(LogManager::Warning,
                QStringLiteral("Seg row written on the GUI thread instead: %1").arg(error));
            // Queued, so that the retry runs in the owner's thread and not here, where `mutex` is
            // still held and the retry would lock it again. If waitForStatusWrites() has settled
            // the entry by then, the queued call finds nothing to do.
            QMetaObject::invokeMethod(
                owner, [owner] { owner->settleFailedStatusWrites(); }, Qt::QueuedConnection);
        });
    }
};

QuorvelDataManager::QuorvelDataManager()
    : QObject(nullptr), m_dataManager(DataManager::instance()), m_masks(std::make_unique<MaskFolderStore>(segmentsRoot())),
      m_statusWrites(std::make_unique<StatusWrites>())
{
    // The object made by instance() is never deleted, so its destructor does not run; this
    // connection is what finishes the queued writes at exit. It is made only if the application
    // object exists at construction.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { waitForStatusWrites(); });
}

QuorvelDataManager::~QuorvelDataManager()
{
    // Pool jobs use m_statusWrites and this object, so they must end before either is destroyed.
    waitForStatusWrites();
}

QuorvelDataManager* QuorvelDataManager::instance()
{
    static QuorvelDataManager* const manager = new QuorvelDataManager;
    return manager;
}

// ---- status and segmentation data ----

bool QuorvelDataManager::ensureSchema()
{
    waitForStatusWrites(); // the statements below write the status column themselves
    const QSqlDatabase database = m_dataManager->getDatabase();
    if (!database.isOpen()) {
        log(LogManager::Error, QStringLiteral("QuorvelDataManager: Database not open"));
        return false;
    }

    // A rename runs only if the old column is there and the new one is not, so calling this method
    // again renames nothing. If both exist, the old one is left in place and unused.
    const QStringList before = seriesColumns(database);
    if (!before.isEmpty()) {
        const bool oldStatus = before.contains(QStringLiteral("annotationStatus"));
        const bool hasStatus = before.contains(QStringLiteral("segStatus"));
        if (oldStatus && !hasStatus
            && !schemaStep(database, QStringLiteral("ALTER TABLE Series RENAME COLUMN annotationStatus TO segStatus"),
                           QStringLiteral("Migrated column: annotationStatus -> segStatus"),
                           QStringLiteral("Failed to rename annotationStatus -> segStatus: %1"), true))
            return false;
        if (before.contains(QStringLiteral("annotationData")) && !before.contains(QStringLiteral("segData"))
            && !schemaStep(database, QStringLiteral("ALTER TABLE Series RENAME COLUMN annotationData TO segData"),
                           QStringLiteral("Migrated column: annotationData -> segData"),
                           QStringLiteral("Failed to rename annotationData -> segData: %1"), true))
            return false;
        // From here on segStatus exists, either from before or through the rename.
        // segStatusFromString() knows none of the old words, so a series stored as 'partial' would
        // read as Pending without these updates.
        if (oldStatus || hasStatus) {
            // The status texts of the older layout; their results do not matter.
            QSqlQuery query(database);
            query.exec(QStringLiteral("UPDATE Series SET segStatus = 'pending' WHERE segStatus = 'none'"));
            query.exec(QStringLiteral("UPDATE Series SET segStatus = 'in_progress' WHERE segStatus = 'partial'"));
            query.exec(QStringLiteral("UPDATE Series SET segStatus = 'reviewed' WHERE segStatus = 'approved'"));
        }
    }

    // Read again because a rename changes the list. If the Series table is missing the list is
    // empty, the first ADD COLUMN fails and the method returns false. The DEFAULT in each
    // statement also fills the rows already there.
    const QStringList after = seriesColumns(database);
    if (!after.contains(QStringLiteral("segStatus"))
        && !schemaStep(database, QStringLiteral("ALTER TABLE Series ADD COLUMN segStatus TEXT DEFAULT 'pending'"),
                       QStringLiteral("Added segStatus column to Series table"),
                       QStringLiteral("Failed to add segStatus column: %1"), false))
        return false;
    if (!after.contains(QStringLiteral("segData"))
        && !schemaStep(database, QStringLiteral("ALTER TABLE Series ADD COLUMN segData TEXT DEFAULT '{}'"),
                       QStringLiteral("Added segData column to Series table"),
                       QStringLiteral("Failed to add segData column: %1"), false))
        return false;
    return true;
}

QuorvelDataManager::SegStatus QuorvelDataManager::getSegStatus(const QString& seriesId) const
{
    {
        // A status asked for is the status, committed or not.
        const QMutexLocker lock(&m_statusWrites->mutex);
        const auto found = m_statusWrites->pending.constFind(seriesId);
        if (found != m_statusWrites->pending.constEnd())
            return found->status;
    }
    const QVariant value = firstValue(m_dataManager->getDatabase(),
                                      QStringLiteral("SELECT segStatus FROM Series WHERE seriesId = ?"), {seriesId});
    return segStatusFromString(value.toString());
}

// True means that the write was accepted, not that it is on disk. With the database closed the
// method returns false, and nothing is recorded or emitted.
bool QuorvelDataManager::setSegStatus(const QString& seriesId, SegStatus status)
{
    const QSqlDatabase database = m_dataManager->getDatabase();
    if (!database.isOpen())
        return false;
    StatusWrites* const writes = m_statusWrites.get();
    quint64 number = 0;
    {
        const QMutexLocker lock(&writes->mutex);
        number = ++writes->asked;
        // Recorded before the job is queued. A job that ended before its entry existed would find
        // nothing to erase, and the entry would then stay in the table after its value was
        // written.
        writes->pending.insert(seriesId, {status, number, false});
    }
    // The database name is read here because the pool thread must not use this thread's
    // connection; the job opens its own from the name.
    writes->write(this, &StatusWrites::pending, database.databaseName(), kUpdateStatus, seriesId,
                  segStatusToString(status), number);
    // Listeners may run before the commit, but getSegStatus() already answers with the new status
    // from the table.
    Q_EMIT segStatusChanged(seriesId, status);
    return true;
}

// Blocks until the queued jobs are done, then writes those that failed. The order matters: a job
// still running could mark another failure after the settling. Failed rows go through
// m_dataManager's connection, so this has to be called on the thread that may use it.
void QuorvelDataManager::waitForStatusWrites() const
{
    m_statusWrites->thread.waitForDone();
    settleFailedStatusWrites();
}

// Second try for rows that the pool could not write. The entries are taken out under the lock and
// written after its release, so the mutex is not held during disk work. A row that fails here too
// is logged and dropped, and the getters then return the stored value again.
void QuorvelDataManager::settleFailedStatusWrites() const
{
    struct Failed
    {
        quint64 number;
        const QString* update;
        QString seriesId;
        QString value;
    };
    std::vector<Failed> failed;
    {
        const QMutexLocker lock(&m_statusWrites->mutex);
        for (auto it = m_statusWrites->pending.begin(); it != m_statusWrites->pending.end();) {
            // A marked entry is still the latest for its series and column, as a newer request
            // would have replaced it with an unmarked one. No outdated value is therefore
            // collected here.
            if (it->failed) {
                failed.push_back({it->number, &kUpdateStatus, it.key(), segStatusToString(it->status)});
                it = m_statusWrites->pending.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = m_statusWrites->pendingData.begin(); it != m_statusWrites->pendingData.end();) {
            if (it->failed) {
                failed.push_back({it->number, &kUpdateData, it.key(), it->text});
                it = m_statusWrites->pendingData.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Written as every row was before it had a thread: on this connection, in the order asked.
    std::sort(failed.begin(), failed.end(),
              [](const Failed& a, const Failed& b) { return a.number < b.number; });
    const QSqlDatabase database = m_dataManager->getDatabase();
    for (const Failed& row : failed) {
        QSqlQuery query(database);
        if (!database.isOpen() || !runPrepared(query, *row.update, {row.value, row.seriesId}))
            log(LogManager::Error,
                QStringLiteral("Failed to set seg %1: %2")
                    .arg(row.update == &kUpdateStatus ? QStringLiteral("status") : QStringLiteral("data"),
                         query.lastError().text()));
    }
}

QString QuorvelDataManager::displayPersonName(const QString& name)
{
    // The same form as the views' overlays show.
    return OverlayText::formatPersonName(name);
}

// Text for the user interface; segStatusToString() gives the stored form. A value outside the
// listed cases shows as not started.
QString QuorvelDataManager::segStatusDisplayName(SegStatus status)
{
    switch (status) {
    case InProgress:
        return QStringLiteral("标注中");
    case Completed:
        return QStringLiteral("已完成");
    case Reviewed:
        return QStringLiteral("已审核");
    default:
        return QStringLiteral("未开始");
    }
}

// Gives the words stored in segStatus, which segStatusFromString() reads back. There is no default
// label, so a compiler with switch warnings can point out a new enumerator that is not handled
// here.
QString QuorvelDataManager::segStatusToString(SegStatus status)
{
    switch (status) {
    case InProgress:
        return QStringLiteral("in_progress");
    case Completed:
        return QStringLiteral("completed");
    case Reviewed:
        return QStringLiteral("reviewed");
    case Pending:
        break;
    }
    return QStringLiteral("pending");
}

// The match is exact and case-sensitive. Other text, including the empty text of a missing row,
// gives Pending.
QuorvelDataManager::SegStatus QuorvelDataManager::segStatusFromString(const QString& text)
{
    if (text == QLatin1String("in_progress"))
        return InProgress;
    if (text == QLatin1String("completed"))
        return Completed;
    if (text == QLatin1String("reviewed"))
        return Reviewed;
    return Pending;
}

QJsonObject QuorvelDataManager::getSegData(const QString& seriesId) const
{
    QString text;
    {
        // Data asked for are the data, committed or not.
        const QMutexLocker lock(&m_statusWrites->mutex);
        const auto found = m_statusWrites->pendingData.constFind(seriesId);
        if (found != m_statusWrites->pendingData.constEnd())
            text = found->text;
    }
    // Null means that no write is waiting. A waiting text is at least "{}", so it cannot be
    // mistaken for that case.
    if (text.isNull())
        text = firstValue(m_dataManager->getDatabase(),
                          QStringLiteral("SELECT segData FROM Series WHERE seriesId = ?"), {seriesId})
                   .toString();
    // Text that does not hold a JSON object gives an empty object, the same result as for a series
    // without a row.
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// Replaces the whole object, so changing one key means reading the data, editing them and passing
// them back. Acceptance, order of steps and return value are as in setSegStatus().
bool QuorvelDataManager::setSegData(const QString& seriesId, const QJsonObject& data)
{
    const QSqlDatabase database = m_dataManager->getDatabase();
    if (!database.isOpen())
        return false;
    // Written on the status thread, after the rows asked for before: a commit waits for the
    // disk, which the window does not.
    const QString text = QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact));
    StatusWrites* const writes = m_statusWrites.get();
    quint64 number = 0;
    {
        const QMutexLocker lock(&writes->mutex);
        number = ++writes->asked;
        writes->pendingData.insert(seriesId, {text, number, false});
    }
    writes->write(this, &StatusWrites::pendingData, database.databaseName(), kUpdateData, seriesId, text,
                  number);
    Q_EMIT segDataChanged(seriesId);
    return true;
}

bool QuorvelDataManager::isAnonymizedExported(const QString& seriesId) const
{
    return getSegData(seriesId).value(QStringLiteral("anonymizedExported")).toBool(false);
}

void QuorvelDataManager::setAnonymizedExported(const QString& seriesId, bool exported)
{
    // getSegData() includes data still waiting to be written, so two quick changes to different
    // keys both survive.
    QJsonObject data = getSegData(seriesId);
    data.insert(QStringLiteral("anonymizedExported"), exported);
    setSegData(seriesId, data);
}

// Calls `row` for series whose current status is `status`, and returns false if the database is
// closed or the query fails. `columns` goes into the SQL text as it is and must cover seriesId and
// segStatus, because the loop below reads both by name.
bool QuorvelDataManager::forEachSeriesWithStatus(SegStatus status, const QString& columns,
                                                 const std::function<void(const QSqlQuery&)>& row) const
{
    const QSqlDatabase database = m_dataManager->getDatabase();
    if (!database.isOpen())
        return false;
    // The rows with the status, and those of series whose status is being written: each counts
    // by the status asked for last (one statement, so both are read at one instant).
    QHash<QString, SegStatus> asked;
    {
        // Copied before the query runs: a write that commits in between then appears in both
        // places with the same value. The other way round, its row could be read with the old
        // status after its entry had gone. The lock is released before `row` is called, so the
        // callback may use getSegStatus().
        const QMutexLocker lock(&m_statusWrites->mutex);
        for (auto it = m_statusWrites->pending.constBegin(); it != m_statusWrites->pending.constEnd(); ++it)
            asked.insert(it.key(), it->status);
    }
    QString sql = QStringLiteral("SELECT %1 FROM Series WHERE segStatus = ?").arg(columns);
    QVariantList values{segStatusToString(status)};
    // Two waiting series give "segStatus = ? OR seriesId IN (?,?)". The values follow the marks:
    // the status first, then the ids.
    if (!asked.isEmpty()) {
        QStringList marks;
        for (auto it = asked.constBegin(); it != asked.constEnd(); ++it) {
            marks << QStringLiteral("?");
            values << it.key();
        }
        sql += QStringLiteral(" OR seriesId IN (%1)").arg(marks.join(QLatin1Char(',')));
    }
    QSqlQuery query(database);
    if (!runPrepared(query, sql, values))
        return false;
    while (query.next()) {
        // When looking for Completed, a series stored as pending with Completed waiting comes in
        // through its id and counts. One stored as completed with Reviewed waiting matches the
        // first condition but is left out here. With no waiting entry the stored status decides.
        const SegStatus stored = segStatusFromString(query.value(QStringLiteral("segStatus")).toString());
        if (asked.value(query.value(QStringLiteral("seriesId")).toString(), stored) == status)
            row(query);
    }
    return true;
}

// Counts in code and not with COUNT(*), because waiting statuses are applied row by row. A failed
// query also gives 0.
int QuorvelDataManager::getSegStatusCount(SegStatus status) const
{
    int count = 0;
    return forEachSeriesWithStatus(status, QStringLiteral("seriesId, segStatus"), [&](const QSqlQuery&) { ++count; })
               ? count
               : 0;
}

// Needs no look at the waiting writes: they are UPDATEs and do not change the number of rows.
int QuorvelDataManager::getTotalSeriesCount() const
{
    const QSqlDatabase database = m_dataManager->getDatabase();
    if (!database.isOpen())
        return 0;
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM Series")) || !query.next())
        return 0;
    return query.value(0).toInt();
}

// Returns copies, so a caller may change statuses while walking the list, as fixGhostInProgress()
// does. Fields not set here, such as volumeFormat, keep the defaults of Series; getVolumeFormat()
// takes that one from getSeriesList().
QList<Series> QuorvelDataManager::getSeriesBySegStatus(SegStatus status) const
{
    QList<Series> result;
    forEachSeriesWithStatus(status, QStringLiteral("*"), [&](const QSqlQuery& query) {
        Series series;
        series.studyId = query.value(QStringLiteral("studyId")).toString();
        series.seriesDescription = query.value(QStringLiteral("seriesDescription")).toString();
        series.modality = query.value(QStringLiteral("modality")).toString();
        series.numberOfSeriesRelatedInstances = query.value(QStringLiteral("numberOfSeriesRelatedInstances")).toInt();
        series.patientId = query.value(QStringLiteral("patientId")).toString();
        series.seriesId = query.value(QStringLiteral("seriesId")).toString();
        series.createTime = QDateTime::fromString(query.value(QStringLiteral("createTime")).toString(), Qt::ISODate);
        result.append(series);
    });
    return result;
}

// Two completed masks out of three give about 0.67. An empty list returns 0 early, since 0/0 would
// be NaN. A mask with no status counts in the total but not as completed.
float QuorvelDataManager::maskCompletionRatio(const QJsonObject& segData)
{
    const QJsonArray masks = segData.value(QStringLiteral("masks")).toArray();
    if (masks.isEmpty())
        return 0.0f;
    int completed = 0;
    for (const QJsonValue& mask : masks) {
        if (mask.toObject().value(QStringLiteral("status")).toString() == QLatin1String("completed"))
            ++completed;
    }
    return float(completed) / float(masks.size());
}

// ---- series files ----

QString QuorvelDataManager::getExportDirName(const QString& seriesId) const
{
    // Patient "P 01" and description "CT 512 1mm" make "P_01_CT_512_1mm"; with both missing the
    // name is "unknown_series".
    QString patient, description;
    for (const Series& series : m_dataManager->getSeriesList()) {
        if (series.seriesId == seriesId) {
            patient = series.patientId;
            description = series.seriesDescription;
            break;
        }
    }
    // Reached with an empty id if the series is not listed or has no patient id; the first image
    // then supplies it.
    if (patient.isEmpty()) {
        const QList<Images> images = m_dataManager->getImagesList(seriesId);
        if (!images.isEmpty())
            patient = images.first().patientId;
    }
    const QString name = QStringLiteral("%1_%2").arg(exportNamePart(patient, QStringLiteral("unknown")),
                                                     exportNamePart(description, QStringLiteral("series")));
    // Long descriptions would make a name no file system takes.
    return ExportFileNames::folderName(name);
}

// Twelve hex digits are 48 bits of the SHA-256 of the id, so a series gets the same 19-character
// name on each export. Unlike getExportDirName(), it uses neither the patient id nor the
// description.
QString QuorvelDataManager::getAnonymousExportDirName(const QString& seriesId)
{
    const QByteArray digest = QCryptographicHash::hash(seriesId.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("series_") + QString::fromLatin1(digest.left(12));
}

// A series that is not listed, or whose format is empty, counts as "dicom". collectExportFiles()
// relies on this to decide whether to look for companion files.
QString QuorvelDataManager::getVolumeFormat(const QString& seriesId) const
{
    for (const Series& series : m_dataManager->getSeriesList()) {
        if (series.seriesId == seriesId)
            return series.volumeFormat.isEmpty() ? QStringLiteral("dicom") : series.volumeFormat;
    }
    return QStringLiteral("dicom");
}

// Gives the stored paths in the order of getImagesList(). Whether the files exist is not checked
// here; collectExportFiles() does that.
QStringList QuorvelDataManager::getImageFiles(const QString& seriesId) const
{
    QStringList files;
    for (const Images& image : m_dataManager->getImagesList(seriesId)) {
        if (!image.filePath.isEmpty())
            files.append(image.filePath);
    }
    return files;
}

// Plans an export as (source, destination) pairs and copies nothing itself. Without a series id, a
// target folder or an image path the list is empty, even if masks were asked for.
QList<QPair<QString, QString>> QuorvelDataManager::collectExportFiles(const QString& seriesId, const QString& targetDir,
                                                                       bool includeMasks) const
{
    QList<QPair<QString, QString>> pairs;
    const QStringList images = getImageFiles(seriesId);
    if (seriesId.isEmpty() || targetDir.isEmpty() || images.isEmpty())
        return pairs;

    // Destinations already given out: nested folders often repeat names such as IM0001.
    QSet<QString> taken;
    const auto add = [&](const QString& source, const QString& folder, const QString& name) {
        // A file already where the export would put it is not copied onto itself.
        if (QFileInfo(source).absoluteFilePath() == QFileInfo(folder + QLatin1Char('/') + name).absoluteFilePath())
            return;
        const QString destination = ExportFileNames::uniquePath(folder, name, taken);
        taken.insert(destination);
        pairs.append({source, destination});
    };

    for (const QString& image : images) {
        if (QFileInfo::exists(image))
            add(image, targetDir, QFileInfo(image).fileName());
    }
    const QString format = getVolumeFormat(seriesId);
    // These formats can keep their voxels in a file beside the header, which is looked up by name:
    // scan.mhd leads to scan.raw, scan.zraw, scan.raw.gz and scan.gz in the same folder. Only the
    // last suffix is dropped, so a.b.mhd leads to a.b.raw.
    if (format == QLatin1String("mhd") || format == QLatin1String("nrrd")) {
        static const char* const suffixes[] = {".raw", ".zraw", ".raw.gz", ".gz"};
        for (const QString& image : images) {
            const QFileInfo info(image);
            for (const char* suffix : suffixes) {
                const QString name = info.completeBaseName() + QLatin1String(suffix);
                const QString candidate = info.absolutePath() + QLatin1Char('/') + name;
                if (QFileInfo::exists(candidate))
                    add(candidate, targetDir, name);
            }
        }
    }
    if (includeMasks) {
        const QString folder = m_masks->folderPath(seriesId);
        // Masks get a subfolder of their own, which keeps their names apart from those of the
        // images.
        const QString masksTarget = targetDir + QStringLiteral("/masks");
        for (const QString& name : m_masks->publishedFiles(seriesId))
            add(folder + QLatin1Char('/') + name, masksTarget, name);
    }
    return pairs;
}

// ---- mask folders ----

QString QuorvelDataManager::getSegmentsRootPath() const
{
    const QString root = m_masks->root();
    // Creates the root if it is missing. The save methods and recoverMaskFolders() call this
    // method for that effect and ignore the path.
    QDir().mkpath(root);
    return root;
}

QString QuorvelDataManager::getMaskFolderPath(const QString& seriesId) const
{
    return m_masks->folderPath(seriesId);
}

QStringList QuorvelDataManager::saveMasksAtomic(const QString& seriesId, const MaskVolumeList& masks,
                                                const QJsonArray& descriptions,
                                                const QHash<int, KeptMaskFile>& kept)
{
    getSegmentsRootPath();
    return m_masks->saveAll(seriesId, masks, descriptions, kept);
}

MaskFileIdentity QuorvelDataManager::maskFileIdentity(const QString& seriesId, const QString& file) const
{
    return m_masks->identify(seriesId, file);
}

QString QuorvelDataManager::saveSingleMask(const QString& seriesId, int index, const QString& name,
                                           vtkImageData* volume, const QJsonObject& description)
{
    getSegmentsRootPath();
    return m_masks->saveOne(seriesId, index, name, volume, description);
}

// Completes a removal that was cut short before it reads, so this call may change the series row
// and delete files. readMasks() leaves that step out.
MaskVolumeList QuorvelDataManager::loadMasks(const QString& seriesId, MaskLoadReport* report)
{
    finishRemoval(seriesId);
    return readMasks(seriesId, report);
}

void QuorvelDataManager::finishInterruptedMaskRemoval(const QString& seriesId)
{
    finishRemoval(seriesId);
}

MaskVolumeList QuorvelDataManager::readMasks(const QString& seriesId, MaskLoadReport* report)
{
    return m_masks->load(seriesId, report);
}

bool QuorvelDataManager::hasMaskFiles(const QString& seriesId)
{
    return m_masks->hasMaskFiles(seriesId);
}

QString QuorvelDataManager::setMaskFileAside(const QString& seriesId, const QString& file, const QString& reason)
{
    return m_masks->setAside(seriesId, file, reason);
}

QJsonArray QuorvelDataManager::loadMaskMeta(const QString& seriesId)
{
    return m_masks->loadMeta(seriesId);
}

// True also when there was nothing to delete. If the store cannot retire the files the result is
// false and the row stays as it was. The purge comes last, so a stop at an earlier step leaves
// retired files by which finishRemoval() recognises the unfinished work.
bool QuorvelDataManager::deleteMaskFiles(const QString& seriesId)
{
    bool retired = false;
    if (!m_masks->retire(seriesId, &retired))
        return false;
    // The second test covers files retired by an earlier call that did not get as far as purge().
    if (retired || m_masks->hasRetired(seriesId)) {
        forgetMasks(seriesId);
        m_masks->purge(seriesId);
        log(LogManager::Info, QStringLiteral("Deleted mask files for series %1").arg(seriesId), true);
    }
    return true;
}

// Clears the mask entries and keeps the other keys, such as anonymizedExported. If the data name
// no masks it returns without a write, which also saves the wait for the disk.
void QuorvelDataManager::forgetMasks(const QString& seriesId)
{
    QJsonObject data = getSegData(seriesId);
    if (!data.contains(QStringLiteral("maskFiles")) && data.value(QStringLiteral("masks")).toArray().isEmpty())
        return;
    data.remove(QStringLiteral("maskFiles"));
    data.insert(QStringLiteral("masks"), QJsonArray());
    setSegData(seriesId, data);
    // The row names no mask before the files go: a process stopped between the two leaves
    // files the row does not name, never a row naming files that are gone.
    waitForStatusWrites();
}

// The second half of deleteMaskFiles(), for a series that still has retired files; otherwise it
// does nothing. It can be run again after another interruption: with the row already cleared,
// forgetMasks() returns early and only the purge is left.
void QuorvelDataManager::finishRemoval(const QString& seriesId)
{
    if (!m_masks->hasRetired(seriesId))
        return;
    forgetMasks(seriesId);
    m_masks->purge(seriesId);
    log(LogManager::Info, QStringLiteral("Finished an interrupted removal of the masks of series %1").arg(seriesId), true);
}

int QuorvelDataManager::recoverMaskFolders()
{
    getSegmentsRootPath();
    // The store reports folder names, while the rows are keyed by seriesId, so the way back is a
    // map built by applying folderName() to the listed series. It is filled at the first callback,
    // and a run with nothing reported never lists the series.
    QHash<QString, QString> seriesByFolder;
    bool listed = false;
    return m_masks->recoverAll([&](const QString& folderName) {
        if (!listed) {
            for (const Series& series : m_dataManager->getSeriesList())
                seriesByFolder.insert(MaskFolderStore::folderName(series.seriesId), series.seriesId);
            listed = true;
        }
        const QString seriesId = seriesByFolder.value(folderName);
        // A folder that matches no listed series has no row to clear.
        if (!seriesId.isEmpty())
            forgetMasks(seriesId);
    });
}

// Puts a series back to Pending if it is InProgress without a trace of a mask. A mask file in the
// store, a maskFiles entry or a masks entry is each enough to keep the status. The result counts
// the resets asked for; since waiting statuses count at once, a second call right afterwards does
// not pick the same series again.
int QuorvelDataManager::fixGhostInProgress()
{
    int fixed = 0;
    for (const Series& series : getSeriesBySegStatus(InProgress)) {
        if (m_masks->hasMaskFiles(series.seriesId))
            continue;
        const QJsonObject data = getSegData(series.seriesId);
        if (!data.value(QStringLiteral("maskFiles")).toArray().isEmpty()
            || !data.value(QStringLiteral("masks")).toArray().isEmpty())
            continue;
        setSegStatus(series.seriesId, Pending);
        log(LogManager::Info, QStringLiteral("Fixed ghost InProgress → Pending for series %1").arg(series.seriesId), true);
        ++fixed;
    }
    if (fixed > 0)
        log(LogManager::Info, QStringLiteral("Fixed %1 ghost InProgress states").arg(fixed), true);
    return fixed;
}

// Takes a bare path and goes past m_masks, so the series row is not updated.
bool QuorvelDataManager::saveMaskToFile(vtkImageData* volume, const QString& path)
{
    return MaskFileIO::saveMaskToFile(volume, path);
}

// The reading counterpart, also without m_masks: no interrupted removal is finished first, as
// loadMasks() would do.
vtkImageData* QuorvelDataManager::loadMaskFromFile(const QString& path, QString* why)
{
    return MaskFileIO::loadMaskFromFile(path, why);
}
