#include "MaskFolderStore.h"

#include "MaskFileIO.h"

#include "data/NiftiWriter.h"
#include "database/ImageStorePath.h"
#include "database/VolumeFileKind.h"
#include "foundation/LogManager.h"
#include "foundation/SafeFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QHash>
#include <QMap>
#include <QSet>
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
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kMetaFile = QStringLiteral("mask_meta.json");
const QString kStagingSuffix = QStringLiteral("_new");
const QString kAsideSuffix = QStringLiteral("_old");
const QString kRetiredSuffix = QStringLiteral("_del");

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

// Makes a file's content, or a folder's entries (new names, renames), durable.
bool syncPath(const QString& path, bool folder)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | (folder ? O_DIRECTORY : 0));
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

void syncFolder(const QString& folder)
{
    syncPath(folder, true);
}

bool removeFolder(const QString& folder)
{
    QDir dir(folder);
    return !dir.exists() || dir.removeRecursively();
}

// Leftovers of interrupted changes beside a series' folder (see the header): a set never
// published goes, the previous set comes back when the folder is missing or goes when the new
// set is in place. A retired folder is left for purge.
void recoverFolder(const QString& folder)
{
    const QString staging = folder + kStagingSuffix;
    if (QFileInfo::exists(staging) && !removeFolder(staging))
        log(LogManager::Warning, QStringLiteral("[QuorvelDM] 无法删除未完成的临时目录: %1").arg(staging));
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

void purgeRetired(const QString& folder)
{
    const QString retired = folder + kRetiredSuffix;
    if (QFileInfo::exists(retired) && !removeFolder(retired))
        log(LogManager::Warning, QStringLiteral("[QuorvelDM] 无法删除已移除的Mask目录: %1").arg(retired));
}

// Runs `body` on a series' folder while holding its lock, after resolving the leftovers of an
// interrupted change; `fallback` when the series names no folder.
template <typename Result, typename Body> Result inFolder(const QString& folder, Result fallback, Body body)
{
    if (folder.isEmpty())
        return fallback;
    QMutexLocker locker(folderLock(folder));
    recoverFolder(folder);
    return body(folder);
}

// The side file is small; one that is not a plain file (a FIFO would block the opening of the
// series for good) or is larger than this is passed over like a missing one, with a warning.
constexpr qint64 kMaxMetaBytes = 256 * 1024 * 1024;

QJsonArray readJsonArray(const QString& path, bool* found = nullptr)
{
    if (found)
        *found = false;
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QJsonArray();
    QFile file;
    QString why;
    if (!SafeFile::openRegularFile(file, path, kMaxMetaBytes, &why)) {
        log(LogManager::Warning, QStringLiteral("[QuorvelDM] mask_meta.json 已跳过 (%1): %2").arg(why, path));
        return QJsonArray();
    }
    if (found)
        *found = true;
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
    static const QRegularExpression pattern(QStringLiteral("^mask_(\\d+)_"), QRegularExpression::CaseInsensitiveOption);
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
    return ok && index <= INT_MAX ? index : -1;
}

// Suffixes in any case: a folder copied from another system may hold "MASK_0_LIVER.NII.GZ".
bool isNiftiMask(const QString& file)
{
    return file.endsWith(QLatin1String(".nii.gz"), Qt::CaseInsensitive);
}

bool isLegacyMask(const QString& file)
{
    return file.endsWith(QLatin1String(".mha"), Qt::CaseInsensitive);
}

// Temporaries that older versions wrote into the folder itself: never part of a new set.
bool isLeftoverTemporary(const QString& file)
{
    return file.contains(QLatin1String(".tmp"));
}

// The longest file name the file systems we write to take, in bytes.
constexpr int kMaxFileNameBytes = 255;

// The longest start of `text` whose UTF-8 form fits into `bytes`, cut between characters.
QString utf8Prefix(const QString& text, qsizetype bytes)
{
    qsizetype used = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const bool pair = text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate();
        const char32_t code = pair ? QChar::surrogateToUcs4(text.at(end), text.at(end + 1)) : text.at(end).unicode();
        const int length = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        if (used + length > bytes)
            break;
        used += length;
        end += pair ? 2 : 1;
    }
    return text.left(end);
}

// Eight hex digits of a hash of `text`: keeps two long names that share their start apart.
QString shortHash(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
}

bool isMaskFile(const QString& file)
{
    return isNiftiMask(file) || isLegacyMask(file);
}

// A file set aside by an earlier load: "<file>.<reason>" or "<file>.<n>.<reason>".
bool isSetAside(const QString& file)
{
    for (const char* reason : {MaskFolderStore::kUnreadable, MaskFolderStore::kDuplicate, MaskFolderStore::kOtherGrid})
        if (file.endsWith(QLatin1Char('.') + QLatin1String(reason)))
            return true;
    return false;
}

QString nameFromFile(const QString& fileName)
{
    QString name = fileName;
    name.chop(isNiftiMask(fileName) ? 7 : 4);
    name.remove(indexPattern());
    return name.isEmpty() ? fileName : name;
}

// The identity of `path` when it is a plain file (links are not followed).
MaskFileIdentity identityOf(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return MaskFileIdentity();
    MaskFileIdentity identity;
    identity.device = quint64(st.st_dev);
    identity.inode = quint64(st.st_ino);
    identity.size = qint64(st.st_size);
    identity.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + qint64(st.st_mtim.tv_nsec);
    return identity;
}

// The file under a new name in the same folder; hard link, or a copy where links are not had.
bool linkInto(const QString& from, const QString& to)
{
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    return QFile::copy(from, to) && syncPath(to, false);
}

// "<file>.<reason>", or "<file>.<n>.<reason>" for n > 1; a file name too long for that keeps
// its start and a hash of the whole name before the ending, so the name always fits.
QString asideName(const QString& file, int n, const QString& reason)
{
    const QString ending = (n > 1 ? QStringLiteral(".%1").arg(n) : QString()) + QLatin1Char('.') + reason;
    const QString plain = file + ending;
    if (plain.toUtf8().size() <= kMaxFileNameBytes)
        return plain;
    const qsizetype room = kMaxFileNameBytes - ending.toUtf8().size() - 9;
    return utf8Prefix(file, room) + QLatin1Char('-') + shortHash(file) + ending;
}

// Renames a file of `folder` to its set-aside name (a number before the reason when taken).
QString moveAside(const QString& folder, const QString& file, const QString& reason)
{
    QString target = asideName(file, 1, reason);
    for (int n = 2; QFileInfo::exists(folder + QLatin1Char('/') + target) || QFileInfo(folder + QLatin1Char('/') + target).isSymLink(); ++n)
        target = asideName(file, n, reason);
    if (!renamePath(folder + QLatin1Char('/') + file, folder + QLatin1Char('/') + target))
        return QString();
    syncFolder(folder);
    log(LogManager::Warning, QStringLiteral("[QuorvelDM] Mask文件已移到一旁: %1 → %2").arg(file, target));
    return target;
}

// A plain file (not followed when a link) of `folder`.
bool isPlainFile(const QString& folder, const QString& name)
{
    struct stat st;
    return ::lstat(QFile::encodeName(folder + QLatin1Char('/') + name).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Makes the regular files of `folder` durable together: write-back of every file is started
// first, then each is waited for, so that a set of thousands of masks costs about one flush
// instead of one whole flush per file. False (naming the file) when one cannot be flushed.
bool syncFilesOf(const QString& folder)
{
    struct Open
    {
        QString name;
        int fd;
    };
    std::vector<Open> files;
    const auto closeAll = [&] {
        for (const Open& file : files)
            ::close(file.fd);
    };
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        if (!isPlainFile(folder, name))
            continue; // a carried link: what it points to is not part of the set
        const int fd = ::open(QFile::encodeName(folder + QLatin1Char('/') + name).constData(),
                              O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            log(LogManager::Error, QStringLiteral("[QuorvelDM] 无法写入磁盘: %1/%2").arg(folder, name));
            closeAll();
            return false;
        }
        files.push_back({name, fd});
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    for (const Open& file : files) {
        if (::fsync(file.fd) != 0) {
            log(LogManager::Error, QStringLiteral("[QuorvelDM] 无法写入磁盘: %1/%2").arg(folder, file.name));
            closeAll();
            return false;
        }
    }
    closeAll();
    return true;
}

// Publishes a complete staging folder as `folder`: its files and entries are made durable, the
// current folder goes aside, the staging folder takes its name, the old folder is deleted.
bool publish(const QString& folder, const QString& staging)
{
    if (!syncFilesOf(staging))
        return false;
    syncFolder(staging);
    const QString aside = folder + kAsideSuffix;
    const bool hadFolder = QFileInfo::exists(folder);
    if (hadFolder && !renamePath(folder, aside)) {
        log(LogManager::Error, QStringLiteral("[QuorvelDM] 无法删除旧Mask目录: %1").arg(folder));
        return false;
    }
    if (!renamePath(staging, folder)) {
        if (hadFolder)
            renamePath(aside, folder);
        log(LogManager::Error, QStringLiteral("[QuorvelDM] 目录重命名失败: %1 → %2").arg(staging, folder));
        return false;
    }
    syncFolder(QFileInfo(folder).absolutePath());
    if (hadFolder && !removeFolder(aside))
        log(LogManager::Warning, QStringLiteral("[QuorvelDM] 无法删除旧Mask目录: %1").arg(aside));
    return true;
}

// A fresh, empty staging folder beside `folder`.
bool freshStaging(const QString& staging)
{
    if (!removeFolder(staging) || !QDir().mkpath(staging)) {
        log(LogManager::Error, QStringLiteral("[QuorvelDM] 无法创建临时目录: %1").arg(staging));
        return false;
    }
    return true;
}

// Puts the entry `from` (not followed when a link) into a new set as `to`: a plain file as a
// hard link (a copy where links are not had), a folder as a tree of links, a symbolic link as
// the same link. Special files (FIFOs, devices, sockets) are never opened: linked where the file
// system allows it, otherwise left behind with a warning (they hold no data).
bool carryEntry(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    struct stat st;
    if (::lstat(source.constData(), &st) != 0)
        return false;
    if (S_ISREG(st.st_mode))
        return linkInto(from, to);
    if (S_ISLNK(st.st_mode)) {
        QByteArray link(4096, '\0');
        const ssize_t length = ::readlink(source.constData(), link.data(), std::size_t(link.size()));
        return length > 0 && length < link.size() && ::symlink(link.left(length).constData(), target.constData()) == 0;
    }
    if (S_ISDIR(st.st_mode)) {
        if (::mkdir(target.constData(), 0700) != 0)
            return false;
        for (const QString& name :
             QDir(from).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            if (!carryEntry(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name))
                return false;
        return syncPath(to, true);
    }
    if (::link(source.constData(), target.constData()) != 0)
        log(LogManager::Warning, QStringLiteral("[QuorvelDM] 特殊文件未保留: %1").arg(from));
    return true;
}

// Every entry of the published folder that the new set does not replace (`replaced` says which)
// goes into the new set: files set aside, files and folders the user put there, anything the
// store did not write itself. Nothing the store did not write is ever deleted by a save.
bool carryOver(const QString& folder, const QString& staging, const std::function<bool(const QString&)>& replaced)
{
    for (const QString& entry :
         QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (entry == kMetaFile || isLeftoverTemporary(entry) || replaced(entry))
            continue;
        if (QFileInfo::exists(staging + QLatin1Char('/') + entry))
            continue; // written anew by this save
        if (!carryEntry(folder + QLatin1Char('/') + entry, staging + QLatin1Char('/') + entry)) {
            log(LogManager::Error, QStringLiteral("[QuorvelDM] 无法保留已移到一旁的文件: %1").arg(entry));
            return false;
        }
    }
    return true;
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
    for (const QString& path : {folder, folder + kStagingSuffix, folder + kAsideSuffix, folder + kRetiredSuffix}) {
        if (!ImageStorePath::isInside(m_root, path)) {
            log(LogManager::Error, QStringLiteral("[QuorvelDM] Mask目录不在分割根目录下，拒绝访问: %1").arg(path));
            return QString();
        }
    }
    return folder;
}

QString MaskFolderStore::cleanedMaskName(const QString& name)
{
    // Letters and digits of any script stay (a Chinese name keeps its characters on disk);
    // separators, punctuation, spaces and control characters go.
    static const QRegularExpression unsafe(QStringLiteral("[^\\p{L}\\p{N}_\\-]"));
    QString cleaned = name;
    cleaned.remove(unsafe);
    return cleaned.isEmpty() ? QStringLiteral("mask") : cleaned;
}

QString MaskFolderStore::maskFileName(int index, const QString& name)
{
    QString part = cleanedMaskName(name);
    // Bounded in bytes (a Chinese character takes three), cut between characters. The hash
    // keeps two long names that share their start apart in the file name too.
    if (part.toUtf8().size() > kMaxNamePart)
        part = utf8Prefix(part, kMaxNamePart - 9) + QLatin1Char('-') + shortHash(name);
    return QStringLiteral("mask_%1_%2.nii.gz").arg(index).arg(part);
}

int MaskFolderStore::maskFileIndex(const QString& file)
{
    return int(maskIndex(file));
}

QStringList MaskFolderStore::saveAll(const QString& seriesId, const MaskVolumeList& masks,
                                     const QJsonArray& descriptions, const QHash<int, KeptMaskFile>& kept)
{
    if (seriesId.isEmpty() || masks.isEmpty())
        return {};
    return inFolder(folderPath(seriesId), QStringList(), [&](const QString& folder) {
        const QString staging = folder + kStagingSuffix;
        if (!freshStaging(staging))
            return QStringList();

        QElapsedTimer timer;
        timer.start();
        bool failed = false;
        QStringList written;
        for (int i = 0; i < masks.size(); ++i) {
            const QString file = maskFileName(i, masks.at(i).first);
            if (const auto keep = kept.constFind(i); keep != kept.cend()) {
                // Unchanged since it was written or read: the published file, if it is still
                // that very file, goes into the new set as it stands.
                const QString from = folder + QLatin1Char('/') + keep->file;
                if (keep->file.contains(QLatin1Char('/')) || !isNiftiMask(keep->file) ||
                    !keep->identity.valid() || identityOf(from) != keep->identity ||
                    !linkInto(from, staging + QLatin1Char('/') + file)) {
                    log(LogManager::Error,
                        QStringLiteral("[QuorvelDM] 未改变的Mask文件已不是保存时的文件: %1").arg(keep->file));
                    failed = true;
                    break;
                }
                written.append(file);
                continue;
            }
            vtkImageData* volume = masks.at(i).second;
            if (!volume) {
                log(LogManager::Error, QStringLiteral("[QuorvelDM] Mask[%1] 数据指针为null，跳过").arg(i));
                failed = true;
                continue;
            }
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
        if (!kept.isEmpty() && !failed)
            log(LogManager::Info,
                QStringLiteral("[QuorvelDM] 其中%1个Mask未改变，沿用已保存的文件").arg(kept.size()));

        if (!descriptions.isEmpty()) {
            const QString metaPath = staging + QLatin1Char('/') + kMetaFile;
            if (!writeJsonArray(metaPath, descriptions)) {
                log(LogManager::Error, QStringLiteral("[QuorvelDM] mask_meta.json 写入失败: %1").arg(metaPath));
                failed = true;
            }
        }
        // Files set aside, and whatever else the store did not write, stay with the series: only
        // the masks (all of them rewritten by this save) and the side file are replaced.
        if (!failed && !carryOver(folder, staging, [&](const QString& entry) {
                return isMaskFile(entry) && isPlainFile(folder, entry);
            }))
            failed = true;

        if (failed || written.size() < masks.size() || !publish(folder, staging)) {
            removeFolder(staging);
            log(LogManager::Error, QStringLiteral("[QuorvelDM] 原子保存失败，原始数据保持不变: 预期%1个，实际%2个 (series=%3)")
                                       .arg(masks.size())
                                       .arg(written.size())
                                       .arg(seriesId));
            return QStringList();
        }
        log(LogManager::Info, QStringLiteral("[QuorvelDM] 原子保存成功: %1个Mask (series=%2)").arg(written.size()).arg(seriesId));
        return written;
    });
}

MaskFileIdentity MaskFolderStore::identify(const QString& seriesId, const QString& file) const
{
    const QString folder = folderPath(seriesId);
    if (folder.isEmpty() || file.isEmpty() || file.contains(QLatin1Char('/')))
        return MaskFileIdentity();
    return identityOf(folder + QLatin1Char('/') + file);
}

QString MaskFolderStore::saveOne(const QString& seriesId, int index, const QString& name, vtkImageData* volume,
                                 const QJsonObject& description)
{
    if (seriesId.isEmpty() || !volume || index < 0)
        return QString();
    return inFolder(folderPath(seriesId), QString(), [&](const QString& folder) {
        if (!QDir().mkpath(QFileInfo(folder).absolutePath())) {
            log(LogManager::Error, QStringLiteral("[QuorvelDM] 无法创建目录: %1").arg(folder));
            return QString();
        }
        const QString staging = folder + kStagingSuffix;
        if (!freshStaging(staging))
            return QString();
        const auto fail = [&](const QString& message) {
            removeFolder(staging);
            log(LogManager::Error, message);
            return QString();
        };

        // The new set: every file of the folder except this index's mask files (under any name,
        // legacy ones included), the side file and temporaries of older versions; then the new
        // file and the merged side file.
        const QString file = maskFileName(index, name);
        if (!carryOver(folder, staging, [&](const QString& entry) {
                return isMaskFile(entry) && maskIndex(entry) == index && isPlainFile(folder, entry);
            }))
            return fail(QStringLiteral("[QuorvelDM] 单条Mask写入失败: %1").arg(staging));

        QElapsedTimer timer;
        timer.start();
        const QString newPath = staging + QLatin1Char('/') + file;
        if (!writeMaskToNiiGzFast(volume, newPath))
            return fail(QStringLiteral("[QuorvelDM] 单条Mask写入失败: %1").arg(newPath));
        const qint64 writeMs = timer.elapsed();

        QJsonArray meta = readJsonArray(folder + QLatin1Char('/') + kMetaFile);
        while (meta.size() <= index)
            meta.append(QJsonObject());
        QJsonObject entry = meta.at(index).toObject();
        for (auto it = description.begin(); it != description.end(); ++it)
            entry.insert(it.key(), it.value());
        entry.insert(QStringLiteral("name"), name);
        meta.replace(index, entry);
        // Without the side file the new set would lose every mask's name and colour.
        const QString metaPath = staging + QLatin1Char('/') + kMetaFile;
        if (!writeJsonArray(metaPath, meta))
            return fail(QStringLiteral("[QuorvelDM] mask_meta.json 更新失败: %1").arg(metaPath));

        if (!publish(folder, staging))
            return fail(QStringLiteral("[QuorvelDM] 单条Mask文件重命名失败: %1 → %2").arg(newPath, folder + QLatin1Char('/') + file));
        log(LogManager::Info, QStringLiteral("[QuorvelDM] 增量保存: index=%1 %2ms (%3)").arg(index).arg(writeMs).arg(file));
        return file;
    });
}

MaskVolumeList MaskFolderStore::load(const QString& seriesId, MaskLoadReport* report)
{
    MaskLoadReport local;
    MaskLoadReport& out = report ? *report : local;
    out = MaskLoadReport();
    return inFolder(folderPath(seriesId), MaskVolumeList(), [&](const QString& folder) {
        QDir dir(folder);
        if (!dir.exists())
            return MaskVolumeList();

        bool metaFound = false;
        const QJsonArray descriptions = readJsonArray(folder + QLatin1Char('/') + kMetaFile, &metaFound);
        if (metaFound)
            log(LogManager::Info, QStringLiteral("Loaded mask_meta.json with %1 entries for series %2")
                                      .arg(descriptions.size())
                                      .arg(seriesId));
        const auto describedName = [&](qint64 index) {
            return index >= 0 && index < descriptions.size()
                       ? descriptions.at(int(index)).toObject().value(QStringLiteral("name")).toString()
                       : QString();
        };
        const auto setFileAside = [&](const QString& file, const char* reason, const QString& detail) {
            const QString keptAs = moveAside(folder, file, QLatin1String(reason));
            if (keptAs.isEmpty()) {
                log(LogManager::Error, QStringLiteral("[QuorvelDM] 无法将Mask文件移到一旁: %1").arg(file));
                return;
            }
            out.setAside.append({file, keptAs, QLatin1String(reason), detail});
        };

        // The candidates of each index in order of preference: a .nii.gz before a legacy .mha; of
        // two .nii.gz files the one named after the side file's name, else the newer one. The
        // first that reads is the mask; one that does not read goes aside as unreadable and the
        // next is tried, and once one has read every other file of the index is a second copy
        // and goes aside. Files without an index number come last, by name. Special files
        // (FIFOs, devices, sockets) are never opened.
        QMap<qint64, QStringList> byIndex;
        QStringList unnumbered;
        for (const QString& file : dir.entryList({QStringLiteral("*.nii.gz"), QStringLiteral("*.mha")},
                                                 QDir::Files | QDir::System, QDir::Name)) {
            if (!QFileInfo(dir.filePath(file)).isFile()) {
                log(LogManager::Warning, QStringLiteral("[QuorvelDM] 不是普通文件，已跳过: %1").arg(dir.filePath(file)));
                continue;
            }
            const qint64 index = maskIndex(file);
            if (index < 0)
                unnumbered.append(file);
            else
                byIndex[index].append(file);
        }
        QList<QPair<qint64, QStringList>> candidates;
        for (auto it = byIndex.begin(); it != byIndex.end(); ++it) {
            QStringList files = it.value();
            const QString expected = maskFileName(int(it.key()), describedName(it.key()));
            std::stable_sort(files.begin(), files.end(), [&](const QString& a, const QString& b) {
                if (isNiftiMask(a) != isNiftiMask(b))
                    return isNiftiMask(a);
                if ((a == expected) != (b == expected))
                    return a == expected;
                return QFileInfo(dir.filePath(a)).lastModified() > QFileInfo(dir.filePath(b)).lastModified();
            });
            candidates.append({it.key(), files});
        }
        for (const QString& file : unnumbered)
            candidates.append({-1, {file}});

        MaskVolumeList masks;
        for (const auto& [index, files] : candidates) {
            QString chosen;
            for (const QString& file : files) {
                if (!chosen.isEmpty()) {
                    setFileAside(file, kDuplicate, QStringLiteral("mask %1 is %2").arg(index).arg(chosen));
                    continue;
                }
                QString why;
                // Taken before the read: a change of the file after it shows as another identity.
                const MaskFileIdentity identity =
                    isNiftiMask(file) ? identityOf(folder + QLatin1Char('/') + file) : MaskFileIdentity();
                vtkImageData* volume = MaskFileIO::loadMaskFromFile(folder + QLatin1Char('/') + file, &why);
                if (!volume) {
                    log(LogManager::Error, QStringLiteral("Failed to load mask file: %1").arg(file));
                    setFileAside(file, kUnreadable, why);
                    continue;
                }
                chosen = file;
                QString name = describedName(index);
                if (name.isEmpty())
                    name = nameFromFile(file);
                masks.append({name, volume});
                out.files.append(file);
                out.indices.append(int(index));
                out.identities.append(identity);
            }
        }
        log(LogManager::Info, QStringLiteral("Loaded %1 mask files for series %2").arg(masks.size()).arg(seriesId));
        return masks;
    });
}

QString MaskFolderStore::setAside(const QString& seriesId, const QString& file, const QString& reason)
{
    if (file.isEmpty() || file.contains(QLatin1Char('/')) || file.startsWith(QLatin1Char('.')))
        return QString();
    return inFolder(folderPath(seriesId), QString(), [&](const QString& folder) {
        if (!QFileInfo(folder + QLatin1Char('/') + file).isFile())
            return QString();
        return moveAside(folder, file, reason);
    });
}

QJsonArray MaskFolderStore::loadMeta(const QString& seriesId)
{
    return inFolder(folderPath(seriesId), QJsonArray(),
                    [](const QString& folder) { return readJsonArray(folder + QLatin1Char('/') + kMetaFile); });
}

bool MaskFolderStore::retire(const QString& seriesId, bool* retired)
{
    if (retired)
        *retired = false;
    if (seriesId.isEmpty())
        return false;
    return inFolder(folderPath(seriesId), false, [&](const QString& folder) {
        if (!QFileInfo::exists(folder))
            return true;
        // A retired folder still there is already out of use: it gives way to this one.
        const QString target = folder + kRetiredSuffix;
        if (!removeFolder(target) || !renamePath(folder, target)) {
            log(LogManager::Error, QStringLiteral("Failed to delete mask files for series %1").arg(seriesId));
            return false;
        }
        syncFolder(m_root);
        if (retired)
            *retired = true;
        return true;
    });
}

bool MaskFolderStore::hasRetired(const QString& seriesId) const
{
    const QString folder = folderPath(seriesId);
    return !folder.isEmpty() && QFileInfo::exists(folder + kRetiredSuffix);
}

void MaskFolderStore::purge(const QString& seriesId)
{
    inFolder(folderPath(seriesId), 0, [](const QString& folder) {
        purgeRetired(folder);
        return 0;
    });
}

bool MaskFolderStore::remove(const QString& seriesId)
{
    bool retired = false;
    if (!retire(seriesId, &retired))
        return false;
    purge(seriesId);
    if (retired)
        log(LogManager::Info, QStringLiteral("Deleted mask files for series %1").arg(seriesId));
    return true;
}

int MaskFolderStore::recoverAll(const std::function<void(const QString& folderName)>& beforePurge)
{
    int resolved = 0;
    const QStringList entries = QDir(m_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    QSet<QString> done;
    for (const QString& entry : entries) {
        QString base;
        for (const QString& suffix : {kStagingSuffix, kAsideSuffix, kRetiredSuffix})
            if (entry.endsWith(suffix))
                base = entry.left(entry.size() - suffix.size());
        if (base.isEmpty() || done.contains(base))
            continue;
        done.insert(base);
        const QString folder = m_root + QLatin1Char('/') + base;
        if (!ImageStorePath::isInside(m_root, folder))
            continue;
        ++resolved;
        QMutexLocker locker(folderLock(folder));
        recoverFolder(folder);
        if (QFileInfo::exists(folder + kRetiredSuffix)) {
            if (beforePurge)
                beforePurge(base);
            purgeRetired(folder);
        }
    }
    if (resolved > 0)
        log(LogManager::Info, QStringLiteral("[QuorvelDM] 已处理%1个未完成的Mask目录变更").arg(resolved));
    return resolved;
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
