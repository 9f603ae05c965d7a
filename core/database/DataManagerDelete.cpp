// DataManager: deleting studies and series from the database and from the temporary data.
//
// A database deletion removes the rows in one transaction. Before the commit, the files those
// rows name in the image store are moved out of the store's layout into a trash folder
// (DeletionTrash: the series folders in one rename each, the moves flushed to disk), so that a
// crash at any moment leaves either the whole series (not committed: the next start-up puts the
// files back) or none of it (committed: the start-up rescan never sees the files again, and the
// trash goes). After the commit the in-memory lists, the trash, the thumbnails and the emptied
// folders follow; a failed statement or commit puts everything back as it was. Files are deleted
// only inside the image store and at the store's depth (root/<study>/<series>/<file>): rows
// written for files where they were loaded point at the user's originals, which stay. Folders are
// named from the ids through the store's own naming, never from the raw id, so no id ("", "..",
// "../x") reaches the store root or beyond.
#include "DataManager.h"

#include "DeletionTrash.h"
#include "ImageStorePath.h"
#include "ThumbnailManager.h"
#include "VolumeFileKind.h"

#include "foundation/LogManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

namespace {

void logError(const QString& message)
{
    LogManager::instance()->log(LogManager::Error, message, false);
}

// An id a deletion may act on: not empty, not blank, no control characters.
bool usableId(const QString& id)
{
    if (id.trimmed().isEmpty())
        return false;
    return std::none_of(id.cbegin(), id.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// The folder names an id may have in the store: the store's name for it, and the id itself for
// the generated ids of imported volume files.
QStringList folderNames(const QString& id)
{
    QStringList names;
    const QString component = ImageStorePath::component(id);
    if (!component.isEmpty())
        names << component;
    if (VolumeFileKind::isGeneratedId(id) && !names.contains(id))
        names << id;
    return names;
}

// A file of the store lies at root/<study>/<series>/<file> or deeper; the database files and
// anything else directly under the root are never a series' file.
bool isStoreFile(const QString& root, const QString& path)
{
    if (!ImageStorePath::isInside(root, path))
        return false;
    const QString relative = QDir(root).relativeFilePath(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    return relative.count(QLatin1Char('/')) >= 2;
}

bool isEmptyFolder(const QString& folder)
{
    return QDir(folder).entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted).isEmpty();
}

// Removes `folder` with its contents when it is a folder strictly below `root`.
bool removeFolderBelow(const QString& root, const QString& folder, bool onlyWhenEmpty, const QString& failureText)
{
    const QFileInfo info(folder);
    if (!info.isDir() || info.isSymLink() || !ImageStorePath::isInside(root, folder))
        return true;
    if (onlyWhenEmpty && !isEmptyFolder(folder))
        return true;
    if (QDir(folder).removeRecursively())
        return true;
    logError(failureText.arg(folder));
    return false;
}

// "<study>/<series>" for every name the series' folders may have below a root; none when the
// study id is unusable (a series without a study has no folders of its own).
QStringList seriesFolders(const QString& studyId, const QStringList& seriesIds)
{
    QStringList folders;
    if (!usableId(studyId))
        return folders;
    const QStringList studyNames = folderNames(studyId);
    for (const QString& seriesId : seriesIds) {
        if (!usableId(seriesId))
            continue;
        for (const QString& studyName : studyNames) {
            for (const QString& seriesName : folderNames(seriesId))
                folders << studyName + QLatin1Char('/') + seriesName;
        }
    }
    return folders;
}

// The series folders of the deletion (for every name the ids may have in the store), then the
// store files the rows name outside them, into `trash`. False when anything could not be moved.
bool takeDeletedFiles(DeletionTrash& trash, const QString& root, const QString& studyId, const QStringList& seriesIds,
                      const QStringList& files)
{
    for (const QString& relative : seriesFolders(studyId, seriesIds)) {
        const QString folder = root + QLatin1Char('/') + relative;
        if (ImageStorePath::isInside(root, folder) && !trash.takeFolder(folder))
            return false;
    }
    for (const QString& file : files) {
        const QFileInfo info(file);
        if ((info.exists() || info.isSymLink()) && isStoreFile(root, file) && !trash.covers(file) &&
            !trash.takeFile(file))
            return false;
    }
    return true;
}

// Runs a statement with one bound id; the query is left for the caller to read.
bool run(QSqlQuery& query, const QString& sql, const QString& id)
{
    query.prepare(sql);
    query.addBindValue(id);
    return query.exec();
}

} // namespace

// ---- database ----

bool DataManager::deleteSeriesFromDatabase(const QString& seriesId)
{
    if (!usableId(seriesId)) {
        logError(QStringLiteral("[DataManager] 拒绝删除：序列ID为空或无效: \"%1\"").arg(seriesId));
        return false;
    }
    QString studyId;
    {
        QMutexLocker lock(&listMutex);
        for (const Series& series : std::as_const(seriesList)) {
            if (series.seriesId == seriesId) {
                studyId = series.studyId;
                break;
            }
        }
    }
    if (studyId.isEmpty() && database.isOpen()) {
        QSqlQuery query(database);
        if (run(query, QStringLiteral("SELECT studyId FROM Series WHERE seriesId = ?"), seriesId) && query.next())
            studyId = query.value(0).toString();
    }
    return deleteFromDatabase(studyId, {seriesId}, false);
}

bool DataManager::deleteStudyFromDatabase(const QString& studyId)
{
    if (!usableId(studyId)) {
        logError(QStringLiteral("[DataManager] 拒绝删除：检查ID为空或无效: \"%1\"").arg(studyId));
        return false;
    }
    if (!database.isOpen()) {
        logError(QStringLiteral("数据库未打开"));
        return false;
    }
    QSqlQuery query(database);
    if (!run(query, QStringLiteral("SELECT COUNT(*) FROM Study WHERE studyId = ?"), studyId) || !query.next())
        logError(QStringLiteral("检查检查记录是否存在时出错: %1").arg(query.lastError().text()));
    query.finish();

    QStringList seriesIds;
    if (!run(query, QStringLiteral("SELECT seriesId FROM Series WHERE studyId = ?"), studyId)) {
        // Without the list of series the study row would go and leave its series behind.
        logError(QStringLiteral("查询检查下的序列失败: %1").arg(query.lastError().text()));
        return false;
    }
    while (query.next())
        seriesIds << query.value(0).toString();
    query.finish();
    {
        QMutexLocker lock(&listMutex);
        for (const Series& series : std::as_const(seriesList)) {
            if (series.studyId == studyId && !seriesIds.contains(series.seriesId))
                seriesIds << series.seriesId;
        }
    }
    seriesIds.removeAll(QString());
    return deleteFromDatabase(studyId, seriesIds, true);
}

bool DataManager::deleteFromDatabase(const QString& studyId, const QStringList& seriesIds, bool wholeStudy)
{
    if (!database.isOpen()) {
        logError(QStringLiteral("数据库未打开"));
        return false;
    }
    const QSet<QString> seriesSet(seriesIds.cbegin(), seriesIds.cend());

    // The files the rows name, read before the rows go.
    QStringList files;
    QSet<QString> seen;
    const auto addFile = [&](const QString& path) {
        if (!path.isEmpty() && !seen.contains(path)) {
            seen.insert(path);
            files << path;
        }
    };
    {
        QSqlQuery query(database);
        QList<QPair<QString, QString>> lookups;
        for (const QString& id : seriesIds)
            lookups.append({QStringLiteral("SELECT filePath FROM Images WHERE seriesId = ?"), id});
        if (wholeStudy)
            lookups.append({QStringLiteral("SELECT filePath FROM Images WHERE studyId = ?"), studyId});
        for (const auto& [sql, id] : lookups) {
            if (!run(query, sql, id)) {
                // Rows deleted without their files would leave the files in the store for good.
                logError(QStringLiteral("查询序列图像文件路径失败: %1").arg(query.lastError().text()));
                return false;
            }
            while (query.next())
                addFile(query.value(0).toString());
            query.finish();
        }
    }
    {
        QMutexLocker lock(&listMutex);
        for (const Images& image : std::as_const(imagesList)) {
            if (seriesSet.contains(image.seriesId) || (wholeStudy && image.studyId == studyId))
                addFile(image.filePath);
        }
    }

    if (!execStatement(QStringLiteral("BEGIN IMMEDIATE"))) {
        logError(QStringLiteral("无法开始数据库事务"));
        return false;
    }
    QSqlQuery query(database);
    const auto fail = [&](const QString& text) {
        logError(text.arg(query.lastError().text()));
        query.finish();
        execStatement(QStringLiteral("ROLLBACK"));
        return false;
    };
    for (const QString& id : seriesIds) {
        if (!run(query, QStringLiteral("DELETE FROM Images WHERE seriesId = ?"), id))
            return fail(QStringLiteral("从数据库删除Images记录失败: %1"));
        if (!run(query, QStringLiteral("DELETE FROM Series WHERE seriesId = ?"), id))
            return fail(QStringLiteral("从数据库删除Series记录失败: %1"));
    }
    bool studyGone = wholeStudy;
    if (wholeStudy) {
        if (!run(query, QStringLiteral("DELETE FROM Images WHERE studyId = ?"), studyId))
            return fail(QStringLiteral("从数据库删除Images记录失败: %1"));
        if (!run(query, QStringLiteral("DELETE FROM Series WHERE studyId = ?"), studyId))
            return fail(QStringLiteral("从数据库删除Series记录失败: %1"));
    } else if (!studyId.isEmpty()) {
        {
            QMutexLocker lock(&listMutex);
            studyGone = std::none_of(seriesList.cbegin(), seriesList.cend(), [&](const Series& s) {
                return s.studyId == studyId && !seriesSet.contains(s.seriesId);
            });
        }
        if (studyGone) {
            if (!run(query, QStringLiteral("SELECT COUNT(*) FROM Series WHERE studyId = ?"), studyId) ||
                !query.next())
                return fail(QStringLiteral("查询检查下的序列失败: %1"));
            studyGone = query.value(0).toInt() == 0;
            query.finish();
        }
    }
    if (studyGone) {
        if (!run(query, QStringLiteral("DELETE FROM Study WHERE studyId = ?"), studyId))
            return fail(QStringLiteral("从数据库删除Study记录失败: %1"));
        if (wholeStudy && query.numRowsAffected() == 0)
            logError(QStringLiteral("警告：没有删除任何检查记录，可能studyId不存在: %1").arg(studyId));
    }
    query.finish();

    // The files leave the store's layout before the rows go for good (see the top of the file).
    // A received file's thumbnail still being made would read a file being moved.
    waitForReceivedThumbnails(true);
    const QString root = getDatabaseRootPath();
    DeletionTrash trash(root);
    if (!takeDeletedFiles(trash, root, studyId, seriesIds, files)) {
        logError(QStringLiteral("无法移走待删除的文件，删除已取消"));
        execStatement(QStringLiteral("ROLLBACK"));
        trash.restore();
        return false;
    }
    if (!trash.flush())
        logError(QStringLiteral("[DataManager] 无法将文件移动写入磁盘"));
    if (!execStatement(QStringLiteral("COMMIT"))) {
        logError(QStringLiteral("无法提交数据库事务"));
        execStatement(QStringLiteral("ROLLBACK"));
        trash.restore();
        return false;
    }

    // Memory follows what was committed.
    {
        QMutexLocker lock(&listMutex);
        imagesList.removeIf([&](const Images& image) {
            return seriesSet.contains(image.seriesId) || (wholeStudy && image.studyId == studyId);
        });
        imagePositionsValid = false;
        seriesList.removeIf([&](const Series& series) {
            return seriesSet.contains(series.seriesId) || (wholeStudy && series.studyId == studyId);
        });
        if (studyGone)
            studyList.removeIf([&](const Study& study) { return study.studyId == studyId; });
    }
    trash.discard();
    removeDeletedFiles(studyId, seriesIds, files);
    Q_EMIT dataUpdated();
    return true;
}

void DataManager::removeDeletedFiles(const QString& studyId, const QStringList& seriesIds,
                                     const QStringList& files)
{
    const QString root = getDatabaseRootPath();
    const QString thumbnailRoot = getThumbnailRootPath();
    // A received file's thumbnail still being made would be written after its removal.
    waitForReceivedThumbnails(true);

    // The store files themselves went with the trash; anything at their paths now arrived since.
    for (const QString& file : files) {
        if (thumbnailManager) {
            const QString thumbnail = thumbnailManager->getThumbnailFilePathFast(file);
            if (QFileInfo::exists(thumbnail) && ImageStorePath::isInside(thumbnailRoot, thumbnail) &&
                !QFile::remove(thumbnail))
                logError(QStringLiteral("删除缩略图文件失败: %1").arg(thumbnail));
        }
    }

    if (!usableId(studyId))
        return; // a series without a study has no folders of its own
    for (const QString& relative : seriesFolders(studyId, seriesIds))
        removeFolderBelow(thumbnailRoot, thumbnailRoot + QLatin1Char('/') + relative, false,
                          QStringLiteral("删除缩略图序列目录失败: %1"));
    const QStringList studyNames = folderNames(studyId);
    // A study folder that still holds anything (files of series the database does not know) stays.
    for (const QString& studyName : studyNames) {
        removeFolderBelow(root, root + QLatin1Char('/') + studyName, true, QStringLiteral("删除检查目录失败: %1"));
        removeFolderBelow(thumbnailRoot, thumbnailRoot + QLatin1Char('/') + studyName, true,
                          QStringLiteral("删除缩略图检查目录失败: %1"));
    }
}

// ---- temporary data ----

bool DataManager::deleteSeriesFromTempData(const QString& seriesId)
{
    if (!usableId(seriesId)) {
        logError(QStringLiteral("[DataManager] 拒绝删除：序列ID为空或无效: \"%1\"").arg(seriesId));
        return false;
    }
    QString studyId;
    QStringList files;
    {
        QMutexLocker lock(&listMutex);
        for (const Series& series : std::as_const(tempSeriesList)) {
            if (series.seriesId == seriesId) {
                studyId = series.studyId;
                break;
            }
        }
        for (qsizetype i = tempImagesList.size() - 1; i >= 0; --i) {
            if (tempImagesList[i].seriesId == seriesId) {
                files << tempImagesList[i].filePath;
                tempImagesList.removeAt(i);
            }
        }
        tempSeriesList.removeIf([&](const Series& series) { return series.seriesId == seriesId; });
        if (!studyId.isEmpty() &&
            std::none_of(tempSeriesList.cbegin(), tempSeriesList.cend(),
                         [&](const Series& series) { return series.studyId == studyId; }))
            tempStudyList.removeIf([&](const Study& study) { return study.studyId == studyId; });
    }

    // The loaded files are the user's; only the thumbnails made for them go.
    const QString thumbnailRoot = getThumbnailRootPath();
    if (thumbnailManager) {
        for (const QString& file : std::as_const(files)) {
            if (file.isEmpty())
                continue;
            const QString thumbnail = thumbnailManager->getThumbnailFilePathFast(file);
            if (QFileInfo::exists(thumbnail) && ImageStorePath::isInside(thumbnailRoot, thumbnail) &&
                !QFile::remove(thumbnail))
                logError(QStringLiteral("删除缩略图文件失败: %1").arg(thumbnail));
        }
    }
    if (usableId(studyId)) {
        const QString studyName = ImageStorePath::component(studyId);
        const QString studyFolder = thumbnailRoot + QLatin1Char('/') + studyName;
        removeFolderBelow(thumbnailRoot, studyFolder + QLatin1Char('/') + ImageStorePath::component(seriesId),
                          false, QStringLiteral("删除缩略图序列目录失败: %1"));
        removeFolderBelow(thumbnailRoot, studyFolder, true, QStringLiteral("删除缩略图检查目录失败: %1"));
    }
    Q_EMIT dataUpdated();
    return true;
}

bool DataManager::deleteStudyFromTempData(const QString& studyId)
{
    if (!usableId(studyId)) {
        logError(QStringLiteral("[DataManager] 拒绝删除：检查ID为空或无效: \"%1\"").arg(studyId));
        return false;
    }
    QStringList seriesIds;
    {
        QMutexLocker lock(&listMutex);
        for (const Series& series : std::as_const(tempSeriesList)) {
            if (series.studyId == studyId && usableId(series.seriesId) && !seriesIds.contains(series.seriesId))
                seriesIds << series.seriesId;
        }
    }
    for (const QString& seriesId : std::as_const(seriesIds)) {
        if (!deleteSeriesFromTempData(seriesId))
            return false;
    }
    {
        QMutexLocker lock(&listMutex);
        tempStudyList.removeIf([&](const Study& study) { return study.studyId == studyId; });
        tempSeriesList.removeIf([&](const Series& series) { return series.studyId == studyId; });
        tempImagesList.removeIf([&](const Images& image) { return image.studyId == studyId; });
    }
    if (seriesIds.isEmpty())
        Q_EMIT dataUpdated();
    return true;
}
