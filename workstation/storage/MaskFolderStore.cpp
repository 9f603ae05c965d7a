#include "MaskFolderStore.h"

#include "MaskFileIO.h"

#include "data/NiftiWriter.h"
#include "database/ImageStorePath.h"
#include "database/VolumeFileKind.h"
#include "foundation/LogManager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSaveFile>

#include <vtkImageData.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

const QString kMetaFile = QStringLiteral("mask_meta.json");
const QString kStagingSuffix = QStringLiteral("_new");
const QString kAsideSuffix = QStringLiteral("_old");

void log(LogManager::LogLevel level, const QString& message)
{
    LogManager::instance()->log(level, message, true);
}

// One lock per series folder, shared by every store of the process.
QMutex* folderLock(const QString& folder)
{
    static QMutex registryMutex;
    static QHash<QString, std::shared_ptr<QMutex>> locks;
    QMutexLocker locker(&registryMutex);
    std::shared_ptr<QMutex>& lock = locks[folder];
    if (!lock)
        lock = std::make_shared<QMutex>();
    return lock.get();
}

// POSIX rename: replaces an existing file atomically; a folder only onto an absent name.
bool renamePath(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// Makes the folder's entries (new names, renames) durable.
void syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

bool removeFolder(const QString& folder)
{
    QDir dir(folder);
    return !dir.exists() || dir.removeRecursively();
}

// A folder moved aside by a save that stopped between its two renames: put back when the
// series has no folder, else (the new set is in place) deleted.
void recoverFolder(const QString& folder)
{
    const QString aside = folder + kAsideSuffix;
    if (!QFileInfo(aside).isDir())
        return;
    if (!QFileInfo::exists(folder)) {
        if (renamePath(aside, folder))
            log(LogManager::Warning, QStringLiteral("[QuorvelDM] 已恢复未完成保存前的Mask目录: %1").arg(folder));
        else
            log(LogManager::Error, QStringLiteral("[QuorvelDM] 无法恢复Mask目录: %1").arg(aside));
    } else if (!removeFolder(aside)) {
        log(LogManager::Warning, QStringLiteral("[QuorvelDM] 无法删除旧Mask目录: %1").arg(aside));
    }
}

// Runs `body` on a series' folder while holding its lock, after undoing an interrupted publish;
// `fallback` when the series names no folder.
template <typename Result, typename Body> Result inFolder(const QString& folder, Result fallback, Body body)
{
    if (folder.isEmpty())
        return fallback;
    QMutexLocker locker(folderLock(folder));
    recoverFolder(folder);
    return body(folder);
}

QJsonArray readJsonArray(const QString& path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return QJsonArray();
    return QJsonDocument::fromJson(file.readAll()).array();
}

// Written through a temporary file: the old side file stays whole until the new one is.
bool writeJsonArray(const QString& path, const QJsonArray& array)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray data = QJsonDocument(array).toJson(QJsonDocument::Compact);
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

const QRegularExpression& indexPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^mask_(\\d+)_"));
    return pattern;
}

// The index number of a mask file name; -1 when it has none.
qint64 maskIndex(const QString& fileName)
{
    const QRegularExpressionMatch match = indexPattern().match(fileName);
    if (!match.hasMatch())
        return -1;
    bool ok = false;
    const qint64 index = match.captured(1).toLongLong(&ok);
    return ok ? index : -1;
}

// Mask files in the order of their index numbers (mask_10 after mask_9), others after them.
void sortByIndex(QStringList& files)
{
    std::stable_sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
        const qint64 ia = maskIndex(a), ib = maskIndex(b);
        const qint64 ka = ia < 0 ? LLONG_MAX : ia, kb = ib < 0 ? LLONG_MAX : ib;
        return ka != kb ? ka < kb : a < b;
    });
}

QString nameFromFile(const QString& fileName, const QString& ending)
{
    QString name = fileName;
    name.chop(ending.size());
    name.remove(indexPattern());
    return name.isEmpty() ? fileName : name;
}

} // namespace

MaskFolderStore::MaskFolderStore(const QString& root) : m_root(QDir::cleanPath(root)) {}

QString MaskFolderStore::folderName(const QString& seriesId)
{
    if (VolumeFileKind::isGeneratedId(seriesId))
        return seriesId;
    return ImageStorePath::component(seriesId);
}

QString MaskFolderStore::folderPath(const QString& seriesId) const
{
    const QString name = folderName(seriesId);
    if (name.isEmpty() || m_root.isEmpty())
        return QString();
    const QString folder = m_root + QLatin1Char('/') + name;
    for (const QString& path : {folder, folder + kStagingSuffix, folder + kAsideSuffix}) {
        if (!ImageStorePath::isInside(m_root, path)) {
            log(LogManager::Error, QStringLiteral("[QuorvelDM] Mask目录不在分割根目录下，拒绝访问: %1").arg(path));
            return QString();
        }
    }
    return folder;
}

QString MaskFolderStore::cleanedMaskName(const QString& name)
{
    static const QRegularExpression unsafe(QStringLiteral("[^a-zA-Z0-9_\\-]"));
    QString cleaned = name;
    cleaned.remove(unsafe);
    return cleaned.isEmpty() ? QStringLiteral("mask") : cleaned;
}

QString MaskFolderStore::maskFileName(int index, const QString& name)
{
    return QStringLiteral("mask_%1_%2.nii.gz").arg(index).arg(cleanedMaskName(name));
}

QStringList MaskFolderStore::saveAll(const QString& seriesId, const MaskVolumeList& masks,
                                     const QJsonArray& descriptions)
{
    if (seriesId.isEmpty() || masks.isEmpty())
        return {};
    return inFolder(folderPath(seriesId), QStringList(), [&](const QString& folder) {
        const QString staging = folder + kStagingSuffix;
        if (!removeFolder(staging) || !QDir().mkpath(staging)) {
            log(LogManager::Error, QStringLiteral("[QuorvelDM] 无法创建临时目录: %1").arg(staging));
            return QStringList();
        }

        QElapsedTimer timer;
        timer.start();
        bool failed = false;
        QStringList written;
        for (int i = 0; i < masks.size(); ++i) {
            vtkImageData* volume = masks.at(i).second;
            if (!volume) {
                log(LogManager::Error, QStringLiteral("[QuorvelDM] Mask[%1] 数据指针为null，跳过").arg(i));
                failed = true;
                continue;
            }
            const QString file = maskFileName(i, masks.at(i).first);
            if (writeMaskToNiiGzFast(volume, staging + QLatin1Char('/') + file)) {
                written.append(file);
            } else {
                log(LogManager::Error, QStringLiteral("[QuorvelDM] 临时Mask文件写入失败: %1").arg(file));
                failed = true;
            }
        }
        log(LogManager::Info, QStringLiteral("[QuorvelDM] 保存 %1个Mask: %2ms (series=%3)")
                                  .arg(written.size())
                                  .arg(timer.elapsed())
                                  .arg(seriesId));

        if (!descriptions.isEmpty()) {
            const QString metaPath = staging + QLatin1Char('/') + kMetaFile;
            if (!writeJsonArray(metaPath, descriptions)) {
                log(LogManager::Error, QStringLiteral("[QuorvelDM] mask_meta.json 写入失败: %1").arg(metaPath));
                failed = true;
            }
        }

        if (failed || written.size() < masks.size()) {
            removeFolder(staging);
            log(LogManager::Error, QStringLiteral("[QuorvelDM] 原子保存失败，原始数据保持不变: 预期%1个，实际%2个 (series=%3)")
                                       .arg(masks.size())
                                       .arg(written.size())
                                       .arg(seriesId));
            return QStringList();
        }
        syncFolder(staging);

        // Publish: the previous set goes aside, the new one takes its name, then the old one goes.
        const QString aside = folder + kAsideSuffix;
        const bool hadFolder = QFileInfo::exists(folder);
        if (hadFolder && !renamePath(folder, aside)) {
            removeFolder(staging);
            log(LogManager::Error, QStringLiteral("[QuorvelDM] 无法删除旧Mask目录: %1").arg(folder));
            return QStringList();
        }
        if (!renamePath(staging, folder)) {
            if (hadFolder)
                renamePath(aside, folder);
            removeFolder(staging);
            log(LogManager::Error, QStringLiteral("[QuorvelDM] 目录重命名失败: %1 → %2").arg(staging, folder));
            return QStringList();
        }
        syncFolder(m_root);
        if (hadFolder && !removeFolder(aside))
            log(LogManager::Warning, QStringLiteral("[QuorvelDM] 无法删除旧Mask目录: %1").arg(aside));
        log(LogManager::Info, QStringLiteral("[QuorvelDM] 原子保存成功: %1个Mask (series=%2)").arg(written.size()).arg(seriesId));
        return written;
    });
}

QString MaskFolderStore::saveOne(const QString& seriesId, int index, const QString& name, vtkImageData* volume,
                                 const QJsonObject& description)
{
    if (seriesId.isEmpty() || !volume || index < 0)
        return QString();
    return inFolder(folderPath(seriesId), QString(), [&](const QString& folder) {
        if (!QDir().mkpath(folder)) {
            log(LogManager::Error, QStringLiteral("[QuorvelDM] 无法创建目录: %1").arg(folder));
            return QString();
        }

        const QString file = maskFileName(index, name);
        const QString finalPath = folder + QLatin1Char('/') + file;
        const QString tempPath = finalPath + QStringLiteral(".tmp");
        QDir dir(folder);
        for (const QString& stale : dir.entryList({file + QStringLiteral(".tmp*")}, QDir::Files))
            dir.remove(stale); // left by a save that was stopped
        QElapsedTimer timer;
        timer.start();
        if (!writeMaskToNiiGzFast(volume, tempPath)) {
            QFile::remove(tempPath);
            log(LogManager::Error, QStringLiteral("[QuorvelDM] 单条Mask写入失败: %1").arg(tempPath));
            return QString();
        }
        const qint64 writeMs = timer.elapsed();
        if (!renamePath(tempPath, finalPath)) {
            QFile::remove(tempPath);
            log(LogManager::Error, QStringLiteral("[QuorvelDM] 单条Mask文件重命名失败: %1 → %2").arg(tempPath, finalPath));
            return QString();
        }

        // The same index saved earlier under another name, or by an older version; only once the
        // new file is in place, so a failed save keeps the old one.
        const QString prefix = QStringLiteral("mask_%1_").arg(index);
        for (const QString& old : dir.entryList({prefix + QStringLiteral("*.mha"), prefix + QStringLiteral("*.nii.gz")},
                                                QDir::Files)) {
            if (old != file)
                dir.remove(old);
        }

        const QString metaPath = folder + QLatin1Char('/') + kMetaFile;
        QJsonArray meta = readJsonArray(metaPath);
        while (meta.size() <= index)
            meta.append(QJsonObject());
        QJsonObject entry = meta.at(index).toObject();
        for (auto it = description.begin(); it != description.end(); ++it)
            entry.insert(it.key(), it.value());
        entry.insert(QStringLiteral("name"), name);
        meta.replace(index, entry);
        if (!writeJsonArray(metaPath, meta))
            log(LogManager::Warning, QStringLiteral("[QuorvelDM] mask_meta.json 更新失败: %1").arg(metaPath));
        syncFolder(folder);

        log(LogManager::Info, QStringLiteral("[QuorvelDM] 增量保存: index=%1 %2ms (%3)").arg(index).arg(writeMs).arg(file));
        return file;
    });
}

MaskVolumeList MaskFolderStore::load(const QString& seriesId)
{
    return inFolder(folderPath(seriesId), MaskVolumeList(), [&](const QString& folder) {
        QDir dir(folder);
        if (!dir.exists())
            return MaskVolumeList();

        QJsonArray descriptions;
        const QString metaPath = folder + QLatin1Char('/') + kMetaFile;
        QFile metaFile(metaPath);
        if (metaFile.exists() && metaFile.open(QIODevice::ReadOnly)) {
            descriptions = QJsonDocument::fromJson(metaFile.readAll()).array();
            log(LogManager::Info, QStringLiteral("Loaded mask_meta.json with %1 entries for series %2")
                                      .arg(descriptions.size())
                                      .arg(seriesId));
        }

        QString ending = QStringLiteral(".nii.gz");
        QStringList files = dir.entryList({QStringLiteral("*.nii.gz")}, QDir::Files, QDir::Name);
        if (files.isEmpty()) {
            ending = QStringLiteral(".mha");
            files = dir.entryList({QStringLiteral("*.mha")}, QDir::Files, QDir::Name);
        }
        sortByIndex(files);

        MaskVolumeList masks;
        for (const QString& file : files) {
            vtkImageData* volume = MaskFileIO::loadMaskFromFile(folder + QLatin1Char('/') + file);
            if (!volume) {
                log(LogManager::Error, QStringLiteral("Failed to load mask file: %1").arg(file));
                continue;
            }
            QString name;
            const qint64 index = maskIndex(file);
            if (index >= 0 && index < descriptions.size())
                name = descriptions.at(int(index)).toObject().value(QStringLiteral("name")).toString();
            if (name.isEmpty())
                name = nameFromFile(file, ending);
            masks.append({name, volume});
        }
        log(LogManager::Info, QStringLiteral("Loaded %1 mask files for series %2").arg(masks.size()).arg(seriesId));
        return masks;
    });
}

QJsonArray MaskFolderStore::loadMeta(const QString& seriesId)
{
    return inFolder(folderPath(seriesId), QJsonArray(),
                    [](const QString& folder) { return readJsonArray(folder + QLatin1Char('/') + kMetaFile); });
}

bool MaskFolderStore::remove(const QString& seriesId)
{
    if (seriesId.isEmpty())
        return false;
    const QString folder = folderPath(seriesId);
    if (folder.isEmpty())
        return false;
    QMutexLocker locker(folderLock(folder));
    const QStringList paths{folder, folder + kStagingSuffix, folder + kAsideSuffix};
    if (std::none_of(paths.begin(), paths.end(), [](const QString& p) { return QFileInfo::exists(p); }))
        return true;
    bool ok = true;
    for (const QString& path : paths)
        ok = removeFolder(path) && ok;
    if (ok)
        log(LogManager::Info, QStringLiteral("Deleted mask files for series %1").arg(seriesId));
    else
        log(LogManager::Error, QStringLiteral("Failed to delete mask files for series %1").arg(seriesId));
    return ok;
}

bool MaskFolderStore::hasMaskFiles(const QString& seriesId)
{
    return inFolder(folderPath(seriesId), false, [](const QString& folder) {
        return !QDir(folder).entryList({QStringLiteral("*.mha"), QStringLiteral("*.nii.gz")}, QDir::Files).isEmpty();
    });
}

QStringList MaskFolderStore::publishedFiles(const QString& seriesId)
{
    // Temporaries of writes that were interrupted (".tmp", and the write-then-rename copies
    // named after their target plus a random suffix) are no part of the set.
    return inFolder(folderPath(seriesId), QStringList(), [](const QString& folder) {
        return QDir(folder).entryList({QStringLiteral("*.nii.gz"), QStringLiteral("*.mha"), kMetaFile}, QDir::Files,
                                      QDir::Name);
    });
}
