// DataManager: the write path of the study database and the image store.
#include "DataManager.h"

#include "DeletionTrash.h"
#include "DicomRecordParser.h"
#include "ImageStorePath.h"
#include "ImageStoreWriter.h"
#include "ImportRecords.h"
#include "StudyRowWriter.h"
#include "StudyTableRows.h"
#include "ThumbnailManager.h"

#include "foundation/BackgroundPool.h"
#include "foundation/GlobalConfig.h"
#include "foundation/LogManager.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QPointer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QMutexLocker>
#include <QSize>
#include <QSqlError>
#include <QSqlQuery>
#include <QThreadPool>
#include <QTimer>
#include <QVariant>

#include <cerrno>
#include <csignal>
#include <optional>
#include <unistd.h>
#include <utility>

namespace {

const QSize kImportThumbnailSize(100, 100);

void log(LogManager::LogLevel level, const QString& message, bool ui = false)
{
    LogManager::instance()->log(level, message, ui);
}

template <typename T, typename Key> void remember(QList<T>& list, const T& record, Key key)
{
    for (T& entry : list) {
        if (key(entry) == key(record)) {
            entry = record;
            return;
        }
    }
    list.append(record);
}

// The folder of a store path, created; false when it cannot be made (a file stands in the way)
// or resolves outside the store.
bool makeSeriesFolder(const QString& root, const QString& target, QString* folder)
{
    *folder = QFileInfo(target).absolutePath();
    // Checked before anything is created (a planted link would lead mkpath out) and again after.
    return ImageStorePath::isInside(root, target) && QDir().mkpath(*folder) && QFileInfo(*folder).isDir() &&
           ImageStorePath::isInside(root, target);
}

} // namespace

// ---- statements ----

bool DataManager::execStatement(const QString& sql)
{
    if (!database.isOpen())
        return false;
    QSqlQuery query(database);
    return query.exec(sql);
}

namespace {

// One row through a writer of its own; a conflict is reported to the user, a failure logged.
template <typename Record, typename Write>
bool writeOne(const QString& table, const QString& key, const QString& keyName, const Record& record, Write write)
{
    if (key.isEmpty()) {
        // An empty key would rewrite every other row without one.
        log(LogManager::Error, QStringLiteral("插入%1数据失败:%2为空").arg(table, keyName));
        return false;
    }
    QString error;
    switch (write(record, &error)) {
    case StudyRowWriter::Outcome::Written: return true;
    case StudyRowWriter::Outcome::Conflict:
        log(LogManager::Warning, QStringLiteral("[DataManager] %1，未导入").arg(error), true);
        return false;
    case StudyRowWriter::Outcome::Failed: break;
    }
    log(LogManager::Error, QStringLiteral("插入%1数据失败:%2").arg(table, error));
    return false;
}

// The writer of the batch of received files being imported (its statements compiled once for
// the batch); null outside one.
StudyRowWriter* g_receivedBatchWriter = nullptr;

// The batch's writer, or `own` made for a single write.
StudyRowWriter& rowWriter(std::optional<StudyRowWriter>& own, const QSqlDatabase& database)
{
    return g_receivedBatchWriter ? *g_receivedBatchWriter : own.emplace(database);
}

} // namespace

bool DataManager::writeStudyRow(const Study& study)
{
    std::optional<StudyRowWriter> own;
    StudyRowWriter& writer = rowWriter(own, database);
    return writeOne(QStringLiteral("Study"), study.studyId, QStringLiteral("studyId"), study,
                    [&](const Study& s, QString* e) { return writer.writeStudy(s, e); });
}

bool DataManager::writeSeriesRow(const Series& series)
{
    std::optional<StudyRowWriter> own;
    StudyRowWriter& writer = rowWriter(own, database);
    return writeOne(QStringLiteral("Series"), series.seriesId, QStringLiteral("seriesId"), series,
                    [&](const Series& s, QString* e) { return writer.writeSeries(s, e); });
}

bool DataManager::writeImagesRow(const Images& image)
{
    std::optional<StudyRowWriter> own;
    StudyRowWriter& writer = rowWriter(own, database);
    return writeOne(QStringLiteral("Images"), image.sopInstanceUid, QStringLiteral("sopInstanceUid"), image,
                    [&](const Images& i, QString* e) { return writer.writeImage(i, e); });
}

// ---- memory ----

void DataManager::rememberStudy(const Study& study)
{
    ++reloadGeneration; // a background read begun before this write is out of date
    QMutexLocker lock(&listMutex);
    remember(studyList, study, [](const Study& s) { return s.studyId; });
}

void DataManager::rememberSeries(const Series& series)
{
    ++reloadGeneration; // a background read begun before this write is out of date
    QMutexLocker lock(&listMutex);
    Series stored = series;
    if (stored.volumeFormat.isEmpty())
        stored.volumeFormat = QStringLiteral("dicom");
    for (const Series& entry : seriesList) {
        if (entry.seriesId == series.seriesId)
            stored.isDerived = stored.isDerived || entry.isDerived; // as the row keeps it
    }
    remember(seriesList, stored, [](const Series& s) { return s.seriesId; });
}

QHash<QString, qsizetype>& DataManager::imagePositionIndex()
{
    if (!imagePositionsValid) {
        imagePositions.clear();
        imagePositions.reserve(imagesList.size());
        for (qsizetype i = imagesList.size() - 1; i >= 0; --i)
            imagePositions.insert(imagesList[i].sopInstanceUid, i); // the first entry of a UID wins
        imagePositionsValid = true;
    }
    return imagePositions;
}

void DataManager::rememberImage(const Images& image)
{
    ++reloadGeneration; // a background read begun before this write is out of date
    QMutexLocker lock(&listMutex);
    placeImage(image);
}

void DataManager::placeImage(const Images& image)
{
    QHash<QString, qsizetype>& index = imagePositionIndex();
    const auto it = index.constFind(image.sopInstanceUid);
    if (it != index.constEnd()) {
        imagesList[*it] = image;
    } else {
        index.insert(image.sopInstanceUid, imagesList.size());
        imagesList.append(image);
    }
}

void DataManager::rememberImages(const QList<Images>& images)
{
    ++reloadGeneration; // a background read begun before this write is out of date
    QMutexLocker lock(&listMutex);
    if (imagesList.isEmpty()) {
        // Nothing to match (a first import): the list is shared, not copied.
        QSet<QString> seen;
        seen.reserve(images.size());
        for (const Images& image : images)
            seen.insert(image.sopInstanceUid);
        if (seen.size() == images.size()) {
            imagesList = images;
            imagePositionsValid = false;
            return;
        }
    }
    // One look-up per image, however many a bulk import brings.
    imagePositionIndex().reserve(imagesList.size() + images.size());
    for (const Images& image : images)
        placeImage(image);
}

void DataManager::dropTempStudy(const QString& studyId)
{
    QMutexLocker lock(&listMutex);
    for (qsizetype i = 0; i < tempStudyList.size(); ++i) {
        if (tempStudyList[i].studyId == studyId) {
            tempStudyList.removeAt(i);
            return;
        }
    }
}

void DataManager::dropTempSeries(const QString& seriesId)
{
    QMutexLocker lock(&listMutex);
    for (qsizetype i = 0; i < tempSeriesList.size(); ++i) {
        if (tempSeriesList[i].seriesId == seriesId) {
            tempSeriesList.removeAt(i);
            return;
        }
    }
}

// ---- row writers ----

bool DataManager::importStudyToDatabase(const Study& study)
{
    bool written = false;
    if (database.isOpen()) {
        if (!writeStudyRow(study))
            return false;
        written = true;
    }
    rememberStudy(study);
    dropTempStudy(study.studyId);
    return written;
}

bool DataManager::importSeriesToDatabase(const Series& series)
{
    bool written = false;
    if (database.isOpen()) {
        if (!writeSeriesRow(series))
            return false;
        written = true;
    }
    rememberSeries(series);
    dropTempSeries(series.seriesId);
    return written;
}

bool DataManager::importImagesToDatabase(const Images& image)
{
    if (!database.isOpen() || !writeImagesRow(image))
        return false;
    rememberImage(image);
    return true;
}

bool DataManager::updateImageInDatabase(const Images& image)
{
    if (!database.isOpen())
        return false;
    QSqlQuery query(database);
    query.prepare(StudyTableRows::updateImagesSql(true));
    StudyTableRows::bind(query, StudyTableRows::values(image));
    query.addBindValue(image.sopInstanceUid);
    if (!query.exec()) {
        log(LogManager::Error, QStringLiteral("更新Images数据失败:%1").arg(query.lastError().text()));
        return false;
    }
    QMutexLocker lock(&listMutex);
    const QHash<QString, qsizetype>& index = imagePositionIndex();
    const auto it = index.constFind(image.sopInstanceUid);
    if (it != index.constEnd())
        imagesList[*it] = image;
    return true;
}

// ---- single files ----

bool DataManager::importDicomFileToDatabase(const QString& filePath)
{
    DcmFileFormat file;
    const OFCondition status = file.loadFile(QFile::encodeName(filePath).constData(), EXS_Unknown,
                                             EGL_noChange, 4096, ERM_autoDetect);
    if (status.bad()) {
        log(LogManager::Error,
            QStringLiteral("Failed to load DICOM file: %1 Error: %2")
                .arg(filePath, QString::fromLocal8Bit(status.text())),
            true);
        return false;
    }
    return importDicomDatasetToDatabase(file.getDataset(), filePath);
}

namespace {

struct ReceivedRecords
{
    Study study;
    Series series;
    Images image;
};

// Records of received files waiting for their import, by path; oldest first in `order`.
struct ReceivedRecordQueue
{
    QMutex mutex;
    QHash<QString, ReceivedRecords> records;
    QStringList order;
};

ReceivedRecordQueue& receivedRecordQueue()
{
    static ReceivedRecordQueue queue;
    return queue;
}

// Far more than a burst of received files waiting for the GUI thread holds.
constexpr int kReceivedRecordLimit = 4096;

bool takeReceivedRecords(const QString& filePath, ReceivedRecords& records)
{
    ReceivedRecordQueue& queue = receivedRecordQueue();
    QMutexLocker lock(&queue.mutex);
    const auto found = queue.records.find(filePath);
    if (found == queue.records.end())
        return false;
    records = std::move(found.value());
    queue.records.erase(found);
    queue.order.removeOne(filePath);
    return true;
}

} // namespace

void DataManager::noteReceivedRecords(const Study& study, const Series& series, const Images& image)
{
    ReceivedRecordQueue& queue = receivedRecordQueue();
    QMutexLocker lock(&queue.mutex);
    if (!queue.records.contains(image.filePath))
        queue.order.append(image.filePath);
    queue.records.insert(image.filePath, ReceivedRecords{study, series, image});
    while (queue.order.size() > kReceivedRecordLimit)
        queue.records.remove(queue.order.takeFirst());
}

namespace {
extern bool g_lastImportRetryable; // with the received batch's state below
}

bool DataManager::importDicomFileToDatabaseDirectly(const QString& filePath)
{
    // Parsed where it was received; the file must still be there. It may be away for a moment: a
    // failed import in another process takes the store's files aside before it looks at them,
    // and puts back those that were not its own. Such a file is tried again later (it was
    // acknowledged), not left without its row.
    ReceivedRecords parsed;
    const bool wasParsed = takeReceivedRecords(filePath, parsed);
    if (!QFileInfo(filePath).isFile()) {
        log(LogManager::Warning,
            QStringLiteral("[DataManager] 接收的文件暂不可读，稍后重试: %1").arg(filePath));
        g_lastImportRetryable = true;
        return false;
    }
    if (wasParsed)
        return importParsed(parsed.study, parsed.series, parsed.image, filePath, false);
    g_lastImportRetryable = false;
    DcmFileFormat file;
    const OFCondition status = file.loadFile(QFile::encodeName(filePath).constData(), EXS_Unknown,
                                             EGL_noChange, 4096, ERM_autoDetect);
    if (status.bad()) {
        log(LogManager::Error,
            QStringLiteral("Failed to load DICOM file: %1 Error: %2")
                .arg(filePath, QString::fromLocal8Bit(status.text())),
            true);
        return false;
    }
    return importDicomDatasetToDatabaseDirectly(file.getDataset(), filePath);
}

bool DataManager::importDicomDatasetToDatabase(DcmDataset* dataset, const QString& sourcePath)
{
    return importDataset(dataset, sourcePath, true);
}

bool DataManager::importDicomDatasetToDatabaseDirectly(DcmDataset* dataset, const QString& filePath)
{
    return importDataset(dataset, filePath, false);
}

namespace {

// Set while runPendingDirectImports holds its batch transaction: each file then writes its rows
// under a savepoint of that transaction.
bool g_insideReceivedBatch = false;
// The last direct import failed in the database (a lock held too long by another process, a
// full disk), not in the file: it is worth another attempt later.
bool g_lastImportRetryable = false;
// Attempts of a received file whose rows could not be written before it is left to the next
// start-up (which imports every stored file without rows).
constexpr int kReceivedImportAttempts = 20;
constexpr int kReceivedRetryMs = 500;

// Received files reach the database in batches of one commit each. A commit flushes the journal
// and the database file to disk, and while a series streams in, a flush per file also holds up
// the storage server's own file writes (the file system serialises them): a file arriving after
// a quiet spell is imported at once, files of a burst at most one batch per interval, or sooner
// once a batch is full; the end of a transfer imports what is left at once.
constexpr int kReceivedBatchIntervalMs = 100;
constexpr int kReceivedBatchLimit = 64;
// A batch runs on the GUI thread: it takes files while this much time has not passed (at least
// one file), and the files left over follow in the next turn of the event loop, so the window
// answers between slices however many files piled up meanwhile.
constexpr qint64 kReceivedSliceMs = 30;
// How often files waiting for another component's transaction look again.
constexpr int kTransactionRetryMs = 50;

} // namespace

void DataManager::importDirectlyWhenFree(const QString& filePath)
{
    // Files the network services stored are imported in batches (runPendingDirectImports), each in
    // one transaction. Inside another import's transaction (one that handles events while it is
    // open) BEGIN would fail and the rows would be lost: the files wait for that transaction to end.
    pendingDirectImports.append(filePath);
    const bool busy = transactionOpen();
    if (busy) {
        log(LogManager::Info, QStringLiteral("[DataManager] 数据库事务进行中，稍后导入: %1").arg(filePath));
        if (!pendingImportTimer->isActive())
            pendingImportTimer->start(kTransactionRetryMs);
        return;
    }
    qint64 wait = 0;
    if (pendingDirectImports.size() < kReceivedBatchLimit && sinceReceivedBatch.isValid())
        wait = qMax<qint64>(0, kReceivedBatchIntervalMs - sinceReceivedBatch.elapsed());
    if (!pendingImportTimer->isActive() || (wait == 0 && pendingImportTimer->remainingTime() > 0))
        pendingImportTimer->start(int(wait));
}

void DataManager::importReceivedFilesNow()
{
    if (!pendingDirectImports.isEmpty())
        runPendingDirectImports();
}

void DataManager::makeReceivedThumbnail(const QString& filePath, const QString& studyUid, const QString& seriesUid,
                                        const QString& sopInstanceUid)
{
    if (receivedThumbnailsStopped)
        return; // made when a view asks for it
    ThumbnailManager* thumbnails = thumbnailManager;
    receivedThumbnailPool->start([thumbnails, filePath, studyUid, seriesUid, sopInstanceUid] {
        thumbnails->generateThumbnail(filePath, kImportThumbnailSize, studyUid, seriesUid, sopInstanceUid);
    });
}

bool DataManager::waitForReceivedThumbnails(bool dropQueued)
{
    if (dropQueued)
        receivedThumbnailPool->clear();
    if (receivedThumbnailPool->waitForDone(kReceivedThumbnailWaitMs))
        return true;
    log(LogManager::Warning,
        QStringLiteral("接收文件的缩略图未能在%1毫秒内生成完毕，不再等待").arg(kReceivedThumbnailWaitMs));
    return false;
}

bool DataManager::stopBackgroundWork(int waitMs)
{
    DataManager* manager = s_instance;
    if (!manager)
        return true;
    manager->pendingImportTimer->stop();
    manager->receivedThumbnailsStopped = true;
    manager->receivedThumbnailPool->clear();
    return manager->receivedThumbnailPool->waitForDone(qMax(0, waitMs));
}

void DataManager::runPendingDirectImports()
{
    if (transactionOpen()) {
        pendingImportTimer->start(kTransactionRetryMs); // another component's transaction: wait for its end
        return;
    }
    pendingImportTimer->stop();
    if (pendingDirectImports.isEmpty())
        return;
    // One commit for the whole batch; each file still succeeds or fails on its own (savepoints).
    const bool batch = pendingDirectImports.size() > 1 && execStatement(QStringLiteral("BEGIN IMMEDIATE"));
    g_insideReceivedBatch = batch;
    QElapsedTimer slice;
    slice.start();
    int taken = 0;
    QStringList imported; // the batch's files whose rows wait for its commit
    QStringList retry;    // files whose rows could not be written this time
    {
        StudyRowWriter writer(database);
        g_receivedBatchWriter = &writer;
        while (!pendingDirectImports.isEmpty() && (taken == 0 || slice.elapsed() < kReceivedSliceMs)) {
            const QString file = pendingDirectImports.takeFirst();
            ++taken;
            if (importDicomFileToDatabaseDirectly(file))
                imported.append(file);
            else if (g_lastImportRetryable)
                retry.append(file);
        }
        g_receivedBatchWriter = nullptr;
    }
    g_insideReceivedBatch = false;
    if (batch && !execStatement(QStringLiteral("COMMIT"))) {
        log(LogManager::Error, QStringLiteral("无法提交数据库事务"), true);
        execStatement(QStringLiteral("ROLLBACK"));
        loadDatabase(); // the lists follow the database again
        retry += imported;
    }
    sinceReceivedBatch.restart();
    // A stored file is never given up because the database was busy: it is tried again a little
    // later (and, should that keep failing, at the next start-up).
    for (const QString& file : std::as_const(retry)) {
        int& attempts = receivedImportAttempts[file];
        if (++attempts < kReceivedImportAttempts) {
            pendingDirectImports.append(file);
        } else {
            receivedImportAttempts.remove(file);
            log(LogManager::Error, QStringLiteral("[DataManager] 无法写入数据库，下次启动时导入: %1").arg(file), true);
        }
    }
    for (const QString& file : std::as_const(imported))
        receivedImportAttempts.remove(file);
    // The rest of a pile-up follows once the window has handled its events.
    if (!pendingDirectImports.isEmpty())
        pendingImportTimer->start(retry.isEmpty() || pendingDirectImports.size() > retry.size() ? 0 : kReceivedRetryMs);
}

namespace {

QString importFailureText(bool copyIntoStore)
{
    return copyIntoStore ? QStringLiteral("导入DICOM数据到数据库时发生异常: %1")
                         : QStringLiteral("直接导入DICOM数据到数据库时发生异常: %1");
}

} // namespace

bool DataManager::importDataset(DcmDataset* dataset, const QString& path, bool copyIntoStore)
{
    const QString failureText = importFailureText(copyIntoStore);
    const bool failureToUi = !copyIntoStore;
    g_lastImportRetryable = false;
    if (!dataset) {
        log(LogManager::Error, failureText.arg(QStringLiteral("数据集为空")), failureToUi);
        return false;
    }
    Study study;
    Series series;
    Images image;
    parseDatasetInfo(dataset, study, series, image, path);
    return importParsed(study, series, image, path, copyIntoStore);
}

bool DataManager::importParsed(Study& study, Series& series, Images& image, const QString& path, bool copyIntoStore)
{
    const QString failureText = importFailureText(copyIntoStore);
    const bool failureToUi = !copyIntoStore;
    g_lastImportRetryable = false;
    if (!DicomRecordParser::hasIdentifiers(image)) {
        log(LogManager::Error, failureText.arg(QStringLiteral("文件缺少检查、序列或图像UID: %1").arg(path)),
            failureToUi);
        return false;
    }
    const QString root = getDatabaseRootPath();
    const QString target = copyIntoStore ? ImageStorePath::dicomFilePath(root, study.studyId, series.seriesId,
                                                                         image.sopInstanceUid)
                                         : path;

    const bool nested = g_insideReceivedBatch && transactionOpen();
    // A write transaction from its start: a deferred one that first reads could meet another
    // process's pending commit and fail at once instead of waiting for it.
    if (!execStatement(nested ? QStringLiteral("SAVEPOINT direct_import") : QStringLiteral("BEGIN IMMEDIATE"))) {
        log(LogManager::Error, QStringLiteral("无法开始数据库事务"));
        g_lastImportRetryable = true;
        return false;
    }
    bool created = false;
    quint64 createdInode = 0;
    const auto fail = [&](const QString& reason) {
        g_lastImportRetryable = true;
        log(LogManager::Error, failureText.arg(reason), failureToUi);
        if (nested) {
            execStatement(QStringLiteral("ROLLBACK TO direct_import"));
            execStatement(QStringLiteral("RELEASE direct_import"));
        } else {
            execStatement(QStringLiteral("ROLLBACK"));
        }
        if (created)
            removeUnclaimedCopy(target, createdInode); // unless another process claimed it meanwhile
        return false;
    };

    if (copyIntoStore) {
        image.filePath = target;
        QString folder;
        if (!makeSeriesFolder(root, target, &folder)) {
            log(LogManager::Error, QStringLiteral("创建目录失败: %1").arg(folder));
            return fail(QStringLiteral("无法创建序列目录"));
        }
        switch (ImageStoreWriter::copy(path, target, true, &created, &createdInode)) {
        case ImageStoreWriter::Result::Copied: break;
        case ImageStoreWriter::Result::SameFile: break;
        case ImageStoreWriter::Result::TargetNotReplaceable:
            log(LogManager::Error, QStringLiteral("无法删除已存在的目标文件: %1").arg(target));
            return fail(QStringLiteral("无法删除已存在的目标文件"));
        case ImageStoreWriter::Result::CopyFailed:
            log(LogManager::Error, QStringLiteral("无法复制文件从 %1 到 %2").arg(path, target));
            return fail(QStringLiteral("无法复制DICOM文件"));
        }
    }

    // A received file's thumbnail is made on a worker once its rows are committed (decoding a
    // picture per file would hold the window while a series streams in); a copied file's here.
    const bool thumbnail = GlobalConfig::instance()->isThumbnailGenerationEnabled();
    if (thumbnail) {
        log(LogManager::Info,
            QStringLiteral(
                "Generating thumbnail for DICOM file being directly imported to local database: %1")
                .arg(target));
        if (copyIntoStore)
            thumbnailManager->generateThumbnail(target, kImportThumbnailSize);
    }

    if (!writeStudyRow(study))
        return fail(QStringLiteral("写入Study数据失败"));
    // An existing series keeps its row (a rename, the workstation's columns).
    const bool seriesIsNew = !seriesExists(series.seriesId);
    if (seriesIsNew && !writeSeriesRow(series))
        return fail(QStringLiteral("写入Series数据失败"));
    if (!writeImagesRow(image))
        return fail(QStringLiteral("写入Images数据失败"));
    if (!execStatement(nested ? QStringLiteral("RELEASE direct_import") : QStringLiteral("COMMIT"))) {
        log(LogManager::Error, QStringLiteral("无法提交数据库事务"));
        return fail(QStringLiteral("无法提交数据库事务"));
    }

    rememberStudy(study);
    if (seriesIsNew)
        rememberSeries(series);
    rememberImage(image);
    if (thumbnail && !copyIntoStore)
        makeReceivedThumbnail(target, study.studyId, series.seriesId, image.sopInstanceUid);
    if (copyIntoStore) {
        // The log file keeps the whole path; the panel says it in Chinese with the file's name.
        log(LogManager::Info,
            QStringLiteral("Successfully imported DICOM file to local database: %1").arg(path));
        Q_EMIT LogManager::instance()->uiInfoMessage(
            QStringLiteral("DICOM文件已导入本地数据库: %1").arg(QFileInfo(path).fileName()));
        Q_EMIT dataUpdated();
    } else {
        log(LogManager::Info,
            QStringLiteral("Successfully imported DICOM file directly to local database: %1").arg(path));
        Q_EMIT LogManager::instance()->uiInfoMessage(
            QStringLiteral("DICOM文件已导入本地数据库: %1").arg(QFileInfo(path).fileName()));
        scheduleDataUpdate();
    }
    return true;
}

// ---- temporary data ----

bool DataManager::importDicomFilesToDatabase()
{
    sortTempImagesByInstanceNumber();
    ImportRecords records;
    {
        QMutexLocker lock(&listMutex);
        records = ImportRecords{tempStudyList, tempSeriesList, tempImagesList};
    }
    importProgressCount = 0;
    ImportRecords refused;
    const bool ok = importRecordsToDatabase(
        records, true, GlobalConfig::instance()->isThumbnailGenerationEnabled(),
        [this](int done, int total) {
            importProgressCount = done;
            Q_EMIT progressUpdated(done, total);
        },
        &refused);
    if (!ok)
        return false;
    {
        // What was refused stays in the temporary data, where the user sees it.
        QMutexLocker lock(&listMutex);
        tempStudyList = refused.studies;
        tempSeriesList = refused.series;
        tempImagesList = refused.images;
    }
    Q_EMIT dataUpdated();
    return true;
}

bool DataManager::importTempDataToDatabase()
{
    sortTempImagesByInstanceNumber();
    ImportRecords records;
    {
        QMutexLocker lock(&listMutex);
        records = ImportRecords{tempStudyList, tempSeriesList, tempImagesList};
    }
    ImportRecords refused;
    if (!importRecordsToDatabase(records, false, false, {}, &refused)) {
        log(LogManager::Error, QStringLiteral("[DataManager] 临时数据写入数据库失败，临时数据已保留"));
        return false;
    }
    QMutexLocker lock(&listMutex);
    tempStudyList = refused.studies;
    tempSeriesList = refused.series;
    tempImagesList = refused.images;
    return true;
}

// ---- updaters ----

template <typename Apply>
bool DataManager::updateSeriesRecord(const QString& seriesId, bool inTempData, const QString& sql,
                                     const QVariant& value, const QString& failureText, Apply apply)
{
    if (inTempData) {
        QMutexLocker lock(&listMutex);
        auto it = std::find_if(tempSeriesList.begin(), tempSeriesList.end(),
                               [&](const Series& s) { return s.seriesId == seriesId; });
        if (it == tempSeriesList.end()) {
            lock.unlock();
            log(LogManager::Warning, QStringLiteral("[DataManager] 临时数据中未找到序列: %1").arg(seriesId));
            return false;
        }
        apply(*it);
        return true;
    }
    if (!seriesExistsInList(seriesId)) {
        log(LogManager::Warning, QStringLiteral("[DataManager] 数据库中未找到序列: %1").arg(seriesId));
        return false;
    }
    QSqlQuery query(database);
    query.prepare(sql);
    query.addBindValue(value);
    query.addBindValue(seriesId);
    if (!query.exec()) {
        log(LogManager::Error, failureText.arg(query.lastError().text()));
        return false;
    }
    QMutexLocker lock(&listMutex);
    for (Series& entry : seriesList) {
        if (entry.seriesId == seriesId) {
            apply(entry);
            break;
        }
    }
    return true;
}

bool DataManager::updateSeriesDescription(const QString& seriesId, const QString& description,
                                          bool inTempData)
{
    const QString where = inTempData ? QStringLiteral("临时数据") : QStringLiteral("数据库");
    if (!updateSeriesRecord(seriesId, inTempData,
                            QStringLiteral("UPDATE Series SET seriesDescription = ? WHERE seriesId = ?"),
                            description.isNull() ? QString(QLatin1String("")) : description,
                            QStringLiteral("[DataManager] 更新序列描述失败: %1"),
                            [&](Series& series) { series.seriesDescription = description; }))
        return false;
    log(LogManager::Info,
        QStringLiteral("[DataManager] 更新序列描述: %1 -> %2 (%3)").arg(seriesId, description, where));
    Q_EMIT dataUpdated();
    return true;
}

bool DataManager::setSeriesDerived(const QString& seriesId, bool derived, bool inTempData)
{
    const QString where = inTempData ? QStringLiteral("临时数据") : QStringLiteral("数据库");
    if (!updateSeriesRecord(seriesId, inTempData,
                            QStringLiteral("UPDATE Series SET isDerived = ? WHERE seriesId = ?"),
                            derived ? 1 : 0, QStringLiteral("[DataManager] 更新序列派生状态失败: %1"),
                            [&](Series& series) { series.isDerived = derived; }))
        return false;
    log(LogManager::Info,
        QStringLiteral("[DataManager] 设置序列派生状态: %1 -> %2 (%3)")
            .arg(seriesId, derived ? QStringLiteral("派生") : QStringLiteral("原始"), where));
    return true;
}

// ---- copies not kept, and recovery at start-up ----

void DataManager::removeUnclaimedCopy(const QString& path, quint64 inode)
{
    if (path.isEmpty())
        return;
    if (database.isOpen()) {
        QSqlQuery query(database);
        query.prepare(QStringLiteral("SELECT 1 FROM Images WHERE filePath = ? LIMIT 1"));
        query.addBindValue(path);
        // A committed row (of another process) names it, or the database cannot tell: kept.
        if (!query.exec() || query.next())
            return;
    }
    // A storage server may put its received file over ours at any moment. So the file is taken
    // aside first (one atomic step) and only then looked at: what was taken is either ours and
    // goes, or another writer's and goes back under its name (unless a newer copy of the same
    // instance took the name meanwhile). Nothing another process acknowledged is ever removed.
    const QByteArray from = QFile::encodeName(path);
    const QByteArray aside = from + ".unclaimed-" + QByteArray::number(qint64(::getpid()));
    if (::rename(from.constData(), aside.constData()) != 0)
        return;
    if (inode != 0 && ImageStoreWriter::inodeOf(QFile::decodeName(aside)) != inode) {
        if (::link(aside.constData(), from.constData()) != 0 && errno != EEXIST) {
            ::rename(aside.constData(), from.constData());
            return;
        }
    }
    ::unlink(aside.constData());
}

void DataManager::recoverStore()
{
    const QString root = getDatabaseRootPath();
    const QString thumbnailRoot = getThumbnailRootPath();
    QSet<QString> listed;
    {
        QMutexLocker lock(&listMutex);
        listed.reserve(imagesList.size());
        for (const Images& image : std::as_const(imagesList))
            listed.insert(QDir::cleanPath(image.filePath));
    }
    // Deletions a crash interrupted are settled first, here, before anything else can touch the
    // series concerned: what the database still lists goes back where it was.
    const DeletionTrash::Settled settled = DeletionTrash::restoreAbandoned(root, listed);
    const QString trashPrefix = DeletionTrash::trashRoot(root) + QLatin1Char('/');
    QPointer<DataManager> self(this);
    BackgroundPool::instance()->start([self, root, thumbnailRoot, listed, settled, trashPrefix] {
        // The rest of those deletions was committed: removed, with the thumbnails and the folders
        // the deleting process would have removed (unless the series was stored again since).
        DeletionTrash::removeAbandoned(root, settled.abandoned);
        for (const QString& relative : settled.deletedFolders) {
            const QString study = relative.section(QLatin1Char('/'), 0, 0);
            if (QFileInfo::exists(root + QLatin1Char('/') + relative))
                continue;
            const QString thumbnails = thumbnailRoot + QLatin1Char('/') + relative;
            if (ImageStorePath::isInside(thumbnailRoot, thumbnails))
                QDir(thumbnails).removeRecursively();
            QDir().rmdir(root + QLatin1Char('/') + study); // only when empty
            QDir().rmdir(thumbnailRoot + QLatin1Char('/') + study);
        }
        QStringList unlisted;
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString name = it.fileName();
            // Files of a deletion still under way in another process are its own.
            if (path.startsWith(trashPrefix))
                continue;
            // A file a failed import had taken aside when it was killed: back under its name.
            if (const qsizetype mark = name.lastIndexOf(QLatin1String(".dcm.unclaimed-")); mark > 0) {
                const qint64 owner = name.mid(mark + 15).toLongLong();
                if (owner > 0 && owner != qint64(::getpid()) && ::kill(pid_t(owner), 0) != 0 && errno == ESRCH) {
                    const QByteArray from = QFile::encodeName(path);
                    const QByteArray to = QFile::encodeName(path.left(path.size() - (name.size() - mark - 4)));
                    if (::link(from.constData(), to.constData()) == 0 || errno == EEXIST)
                        ::unlink(from.constData());
                }
                continue;
            }
            const qint64 writer = ImageStoreWriter::temporaryWriter(name);
            if (writer > 0) {
                // A temporary file whose writer is gone (killed mid-write): never acknowledged.
                if (writer != qint64(::getpid()) && ::kill(pid_t(writer), 0) != 0 && errno == ESRCH)
                    QFile::remove(path);
                continue;
            }
            if (!name.endsWith(QLatin1String(".dcm")) || listed.contains(QDir::cleanPath(path)))
                continue;
            unlisted.append(path);
        }
        if (unlisted.isEmpty())
            return;
        unlisted.sort(); // a series' files together, in name order
        DataManager* context = self.data();
        if (!context)
            return;
        QMetaObject::invokeMethod(
            context,
            [self, unlisted] {
                if (!self)
                    return;
                log(LogManager::Info,
                    QStringLiteral("[DataManager] 导入图像存储中尚未登记的 %1 个文件").arg(unlisted.size()), true);
                for (const QString& file : unlisted)
                    self->importDirectlyWhenFree(file);
            },
            Qt::QueuedConnection);
    });
}
