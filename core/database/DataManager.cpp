#include "DataManager.h"

#include "StudyTableRows.h"
#include "ThumbnailManager.h"

#include "foundation/LogManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>

#include <algorithm>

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
    QDir().mkpath(folder);

    initDatabase();
    loadDatabase();
}

DataManager::~DataManager()
{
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

void DataManager::loadDatabase()
{
    if (!database.isOpen()) {
        log(LogManager::Error, QStringLiteral("数据库未打开"));
        return;
    }
    QSqlQuery query(database);
    query.setForwardOnly(true);

    if (query.exec(QStringLiteral("SELECT * FROM Study"))) {
        const StudyTableRows::Reader reader(query, StudyTableRows::studyColumns());
        QList<Study> studies;
        while (query.next())
            studies.append(StudyTableRows::readStudy(query, reader));
        std::stable_sort(studies.begin(), studies.end(), StudyTableRows::studyNewerFirst);
        QMutexLocker lock(&listMutex);
        studyList = studies;
    } else {
        log(LogManager::Error, QStringLiteral("加载Study数据失败:%1").arg(query.lastError().text()));
    }
    query.finish();

    if (query.exec(QStringLiteral("SELECT * FROM Series"))) {
        const StudyTableRows::Reader reader(query, StudyTableRows::seriesColumns());
        QList<Series> series;
        while (query.next())
            series.append(StudyTableRows::readSeries(query, reader));
        QMutexLocker lock(&listMutex);
        seriesList = series;
    } else {
        log(LogManager::Error, QStringLiteral("加载Series数据失败:%1").arg(query.lastError().text()));
    }
    query.finish();

    if (query.exec(QStringLiteral("SELECT * FROM Images"))) {
        const StudyTableRows::Reader reader(query, StudyTableRows::imagesColumns());
        QList<Images> images;
        while (query.next())
            images.append(StudyTableRows::readImages(query, reader));
        QMutexLocker lock(&listMutex);
        imagesList = images;
    } else {
        log(LogManager::Error, QStringLiteral("加载Images数据失败:%1").arg(query.lastError().text()));
    }
    query.finish();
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
}

void DataManager::addImages(const QList<Images>& images)
{
    QMutexLocker lock(&listMutex);
    imagesList.append(images);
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
}

void DataManager::onMoveDicomFileReceived(QString filePath)
{
    if (QThread::currentThread() != thread()) {
        // The database connection lives on the manager's thread.
        QMetaObject::invokeMethod(this, "onMoveDicomFileReceived", Qt::QueuedConnection,
                                  Q_ARG(QString, filePath));
        return;
    }
    log(LogManager::Info, QStringLiteral("处理C-MOVE接收到的DICOM文件: %1").arg(filePath), true);
    importDicomFileToDatabaseDirectly(filePath);
}

void DataManager::onGetDicomFileReceived(const QString& filePath)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, filePath] { onGetDicomFileReceived(filePath); }, Qt::QueuedConnection);
        return;
    }
    log(LogManager::Info, QStringLiteral("处理C-GET接收到的DICOM文件: %1").arg(filePath), true);
    importDicomFileToDatabaseDirectly(filePath);
}
