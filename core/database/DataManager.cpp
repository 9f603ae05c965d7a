#include "DataManager.h"

#include "StudyRowWriter.h"
#include "StudyTableRows.h"
#include "ThumbnailManager.h"

#include "data/ReconstructabilityChecker.h"
#include "foundation/BackgroundPool.h"
#include "foundation/LogManager.h"
#include "foundation/PrivateFiles.h"
#include "network/NetworkClientManager.h"
#include "network/NetworkServiceManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>

#include <sqlite3.h>

DataManager* DataManager::s_instance = nullptr;

namespace {

void log(LogManager::LogLevel level, const QString& message, bool ui = false)
{
    LogManager::instance()->log(level, message, ui);
}

template <typename T> void removeAt(QList<T>& list, int index)
{
    if (index >= 0 && index < list.size())
        list.removeAt(index);
}

// A series' files for the reconstructability check: the study database's images of the series,
// or else those of the temporary (imported) data.
QList<QString> seriesFilePaths(const QString& seriesId)
{
    DataManager* manager = DataManager::instance();
    QList<Images> images = manager->getImagesList(seriesId);
    if (images.isEmpty())
        images = manager->getTempImagesList(seriesId);
    QList<QString> paths;
    paths.reserve(images.size());
    for (const Images& image : images)
        paths.append(image.filePath);
    return paths;
}

// Installed when the library is loaded: the check lives below the database and asks it
// through this lookup.
[[maybe_unused]] const bool kSeriesFileLookupInstalled = [] {
    ReconstructabilityChecker::setSeriesFileLookup(&seriesFilePaths);
    return true;
}();

} // namespace

DataManager* DataManager::instance()
{
    static QBasicMutex guard;
    QMutexLocker lock(&guard);
    if (!s_instance)
        s_instance = new DataManager(nullptr);
    return s_instance;
}

QString DataManager::getDatabaseRootPath()
{
    // Fixed at the first call of the process: later changes of the working folder (file
    // dialogs, other components) must not move the store under the network threads' feet.
    static const QString root = QDir::currentPath() + QStringLiteral("/database");
    return root;
}

DataManager::DataManager(QObject* parent) : QObject(parent)
{
    if (QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread()) {
        log(LogManager::Warning,
            QStringLiteral("[DataManager] Created outside the GUI thread; its database connection belongs to "
                           "the creating thread"));
    }
    thumbnailManager = new ThumbnailManager(this);

    updateTimer = new QTimer(this);
    updateTimer->setSingleShot(true);
    updateTimer->setInterval(200);
    connect(updateTimer, &QTimer::timeout, this, [this] { Q_EMIT dataUpdated(); });

    const QString folder = getDatabaseRootPath();
    databasePath = folder + QStringLiteral("/database.sqlite");
    tempDatabasePath = folder + QStringLiteral("/temp_database.sqlite");
    // The store is owner-only: everything below a 0700 folder is out of other accounts' reach
    // (a store an earlier version made readable by others is restricted too).
    const bool folderMade = PrivateFiles::makeFolder(folder);
    PrivateFiles::restrict(databasePath);
    PrivateFiles::restrict(tempDatabasePath);

    initDatabase();
    // SQLite creates a new database file 0644 less the user's mask; made 0600 before anything
    // else is written, its journals and write-ahead logs take the same mode.
    PrivateFiles::restrict(databasePath);
    PrivateFiles::restrict(tempDatabasePath);
    if (!folderMade && !database.isOpen()) {
        databaseFailureText = QStringLiteral("无法创建数据库目录: %1").arg(folder);
        LogManager::instance()->log(LogManager::Error, databaseFailureText, true);
    }
    loadDatabase();

    receivedThumbnailPool = new QThreadPool(this);
    receivedThumbnailPool->setMaxThreadCount(2);

    // Direct imports that meet an open transaction wait for it to end.
    pendingImportTimer = new QTimer(this);
    pendingImportTimer->setInterval(50);
    connect(pendingImportTimer, &QTimer::timeout, this, &DataManager::runPendingDirectImports);

    // The process-wide managers never run the storage server themselves (the transfer manager's
    // own one does, and hands its files over by name), so no file arrives here twice.
    connect(NetworkServiceManager::instance(), &NetworkServiceManager::storageRequestReceived, this,
            &DataManager::onMoveDicomFileReceived);
    connect(NetworkClientManager::instance(), &NetworkClientManager::getDicomFileReceived, this,
            &DataManager::onGetDicomFileReceived);

    // What a crash or a busy database left between storing and listing is listed now.
    if (database.isOpen())
        recoverStore();
}

DataManager::~DataManager()
{
    if (receivedThumbnailPool)
        waitForReceivedThumbnails(true);
    if (database.isOpen())
        database.close();
    if (tempDatabase.isOpen())
        tempDatabase.close();
    if (s_instance == this)
        s_instance = nullptr;
}

QSqlDatabase DataManager::getDatabase() const
{
    return database;
}

ThumbnailManager* DataManager::getThumbnailManager() const
{
    return thumbnailManager;
}

void DataManager::scheduleDataUpdate()
{
    if (updateTimer)
        updateTimer->start();
}

// The three tables as read by one connection.
struct DataManager::DatabaseTables
{
    bool opened = true;
    std::optional<QList<Study>> studies;
    std::optional<QList<Series>> series;
    std::optional<QList<Images>> images;
    QStringList errors;
};

namespace {

template <typename Record, typename Read>
std::optional<QList<Record>> readTable(QSqlQuery& query, const QString& table, const QStringList& columns,
                                       Read read, const QString& failure, QStringList* errors)
{
    std::optional<QList<Record>> result;
    if (query.exec(QStringLiteral("SELECT * FROM ") + table)) {
        const StudyTableRows::Reader reader(query, columns);
        QList<Record> records;
        while (query.next())
            records.append(read(query, reader));
        result = std::move(records);
    } else {
        errors->append(failure.arg(query.lastError().text()));
    }
    query.finish();
    return result;
}

} // namespace

DataManager::DatabaseTables DataManager::readTables(const QSqlDatabase& connection)
{
    DatabaseTables tables;
    QSqlQuery query(connection);
    query.setForwardOnly(true);
    tables.studies = readTable<Study>(query, QStringLiteral("Study"), StudyTableRows::studyColumns(),
                                      StudyTableRows::readStudy, QStringLiteral("加载Study数据失败:%1"), &tables.errors);
    if (tables.studies)
        std::stable_sort(tables.studies->begin(), tables.studies->end(), StudyTableRows::studyNewerFirst);
    tables.series = readTable<Series>(query, QStringLiteral("Series"), StudyTableRows::seriesColumns(),
                                      StudyTableRows::readSeries, QStringLiteral("加载Series数据失败:%1"),
                                      &tables.errors);
    tables.images = readTable<Images>(query, QStringLiteral("Images"), StudyTableRows::imagesColumns(),
                                      StudyTableRows::readImages, QStringLiteral("加载Images数据失败:%1"),
                                      &tables.errors);
    return tables;
}

void DataManager::applyTables(const DatabaseTables& tables)
{
    for (const QString& error : tables.errors)
        log(LogManager::Error, error);
    // A table that could not be read keeps its previous list.
    QMutexLocker lock(&listMutex);
    if (tables.studies)
        studyList = *tables.studies;
    if (tables.series)
        seriesList = *tables.series;
    if (tables.images) {
        imagesList = *tables.images;
        imagePositionsValid = false;
    }
}

void DataManager::loadDatabase()
{
    if (!database.isOpen()) {
        log(LogManager::Error, QStringLiteral("数据库未打开"));
        return;
    }
    const quint64 generation = ++reloadGeneration; // a background reload still running is older
    applyTables(readTables(database));
    // Those waiting for a background reload that this one supersedes have their lists now; they
    // are told in the next turn of the event loop, not inside this call.
    if (!reloadWaiters.isEmpty())
        QMetaObject::invokeMethod(this, [this, generation] { notifyReloadWaiters(generation); }, Qt::QueuedConnection);
}

void DataManager::notifyReloadWaiters(quint64 upTo)
{
    QList<ReloadWaiter> due;
    for (qsizetype i = 0; i < reloadWaiters.size();) {
        if (reloadWaiters.at(i).generation <= upTo)
            due.append(reloadWaiters.takeAt(i));
        else
            ++i;
    }
    for (const ReloadWaiter& waiter : std::as_const(due)) {
        if (waiter.context && waiter.done)
            waiter.done();
    }
}

void DataManager::loadDatabaseInBackground(QObject* context, const std::function<void()>& done)
{
    if (!database.isOpen()) {
        loadDatabase();
        if (done)
            done();
        return;
    }
    startBackgroundRead();
    reloadWaiters.append({reloadGeneration, QPointer<QObject>(context), done});
}

void DataManager::startBackgroundRead()
{
    const quint64 generation = ++reloadGeneration;
    latestBackgroundRead = generation;
    const QString path = databasePath;
    BackgroundPool::instance()->start([this, path, generation] {
        auto tables = std::make_shared<DatabaseTables>();
        const QString name = QStringLiteral("zerova_reader_%1").arg(generation);
        {
            QSqlDatabase reader = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            reader.setDatabaseName(path);
            reader.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            if (reader.open())
                *tables = readTables(reader);
            else
                tables->opened = false;
            reader.close();
        }
        QSqlDatabase::removeDatabase(name);
        QMetaObject::invokeMethod(
            this,
            [this, tables, generation]() mutable {
                if (generation != reloadGeneration) {
                    // Out of date: a newer reading follows (and tells this one's waiters), or the
                    // lists were written or read synchronously since; then, for those still
                    // waiting, the tables are read again.
                    if (generation == latestBackgroundRead && !reloadWaiters.isEmpty())
                        startBackgroundRead();
                    return;
                }
                if (tables->opened) {
                    // The lists replaced here are released on a worker as well: freeing a large
                    // store's records takes a while too.
                    auto previous = std::make_shared<DatabaseTables>();
                    {
                        QMutexLocker lock(&listMutex);
                        previous->studies = studyList;
                        previous->series = seriesList;
                        previous->images = imagesList;
                    }
                    applyTables(*tables);
                    tables.reset();
                    BackgroundPool::instance()->start([previous]() mutable { previous.reset(); });
                } else {
                    loadDatabase();
                }
                notifyReloadWaiters(generation);
            },
            Qt::QueuedConnection);
    });
}

void DataManager::addTempStudy(const Study& study)
{
    QMutexLocker lock(&listMutex);
    tempStudyList.append(study);
}

void DataManager::addTempSeries(const Series& series)
{
    QMutexLocker lock(&listMutex);
    tempSeriesList.append(series);
}

void DataManager::addTempImages(const Images& image)
{
    QMutexLocker lock(&listMutex);
    tempImagesList.append(image);
}

void DataManager::addTempImages(const QList<Images>& images)
{
    QMutexLocker lock(&listMutex);
    tempImagesList.append(images);
}

void DataManager::setImagesList(const QList<Images>& images)
{
    QMutexLocker lock(&listMutex);
    imagesList = images;
    imagePositionsValid = false;
}

void DataManager::addImages(const QList<Images>& images)
{
    QMutexLocker lock(&listMutex);
    imagesList.append(images);
    imagePositionsValid = false;
}

void DataManager::setTempImagesList(const QList<Images>& images)
{
    QMutexLocker lock(&listMutex);
    tempImagesList = images;
}

void DataManager::clearTempImages()
{
    QMutexLocker lock(&listMutex);
    tempImagesList.clear();
}

void DataManager::clearTempData()
{
    QMutexLocker lock(&listMutex);
    tempStudyList.clear();
    tempSeriesList.clear();
    tempImagesList.clear();
}

void DataManager::sortTempImagesByInstanceNumber()
{
    QMutexLocker lock(&listMutex);
    std::stable_sort(tempImagesList.begin(), tempImagesList.end(), StudyTableRows::imageInstanceOrder);
}

void DataManager::removeStudyFromDatabase(int index)
{
    QMutexLocker lock(&listMutex);
    removeAt(studyList, index);
}

void DataManager::removeSeriesFromDatabase(int index)
{
    QMutexLocker lock(&listMutex);
    removeAt(seriesList, index);
}

void DataManager::removeImagesFromDatabase(int index)
{
    QMutexLocker lock(&listMutex);
    removeAt(imagesList, index);
    imagePositionsValid = false;
}

bool DataManager::transactionOpen() const
{
    sqlite3* connection = StudyRowWriter::handleOf(database);
    return connection && sqlite3_get_autocommit(connection) == 0;
}

void DataManager::onMoveDicomFileReceived(QString filePath)
{
    if (QThread::currentThread() != thread()) {
        // The database connection lives on the manager's thread.
        QMetaObject::invokeMethod(this, "onMoveDicomFileReceived", Qt::QueuedConnection,
                                  Q_ARG(QString, filePath));
        return;
    }
    // The log file keeps the whole path in the store, the panel names the file.
    log(LogManager::Info, QStringLiteral("处理C-MOVE接收到的DICOM文件: %1").arg(filePath));
    Q_EMIT LogManager::instance()->uiInfoMessage(
        QStringLiteral("处理C-MOVE接收到的DICOM文件: %1").arg(QFileInfo(filePath).fileName()));
    importDirectlyWhenFree(filePath);
}

void DataManager::onGetDicomFileReceived(const QString& filePath)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, filePath] { onGetDicomFileReceived(filePath); }, Qt::QueuedConnection);
        return;
    }
    // The log file keeps the whole path in the store, the panel names the file.
    log(LogManager::Info, QStringLiteral("处理C-GET接收到的DICOM文件: %1").arg(filePath));
    Q_EMIT LogManager::instance()->uiInfoMessage(
        QStringLiteral("处理C-GET接收到的DICOM文件: %1").arg(QFileInfo(filePath).fileName()));
    importDirectlyWhenFree(filePath);
}

bool DataManager::isGetCallbackProcessing() const
{
    return NetworkClientManager::instance()->useCallbackProcessing();
}

void DataManager::setGetCallbackProcessing(bool enabled)
{
    NetworkClientManager::instance()->setUseCallbackProcessing(enabled);
}
