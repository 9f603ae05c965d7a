#include "DeletionTrash.h"

#include "foundation/LogManager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QLatin1String kTrashName(".deleting");
const QLatin1String kFoldersName("folders");
const QLatin1String kFilesName("files");

void logError(const QString& message)
{
    LogManager::instance()->log(LogManager::Error, message, false);
}

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

bool exists(const QString& path)
{
    struct stat info;
    return ::lstat(encoded(path).constData(), &info) == 0;
}

int openFolder(const QString& path)
{
    return ::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Whether the open folder `fd` is still the one at `path` (not removed, nor replaced).
bool stillAt(int fd, const QString& path)
{
    struct stat opened, named;
    return ::fstat(fd, &opened) == 0 && ::stat(encoded(path).constData(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Whether the process named at the start of a trash folder's name ("<pid>-<n>") still runs.
bool ownerRuns(const QString& name)
{
    const qint64 pid = name.section(QLatin1Char('-'), 0, 0).toLongLong();
    if (pid <= 0)
        return false;
    return pid == qint64(::getpid()) || ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// Takes the lock of an existing trash folder of a deletion no longer running; -1 when its
// deletion still runs or the folder is gone.
int lockAbandoned(const QString& path, const QString& name)
{
    const int fd = openFolder(path);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Held: the deletion runs. Any other failure: no locks here, the owner's id tells.
        if (errno == EWOULDBLOCK || ownerRuns(name)) {
            ::close(fd);
            return -1;
        }
    }
    if (!stillAt(fd, path)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void makeParent(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
}

// Puts `from` (in the trash) back at `to`: in one rename when nothing is at `to`; a folder whose
// place was taken meanwhile (a series received again) gets back only the entries it lacks.
void putBack(const QString& from, const QString& to)
{
    makeParent(to);
    if (::rename(encoded(from).constData(), encoded(to).constData()) == 0)
        return;
    const QFileInfo target(to);
    if (!target.isDir() || target.isSymLink() || !QFileInfo(from).isDir())
        return;
    const QDir source(from);
    for (const QString& entry :
         source.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString destination = to + QLatin1Char('/') + entry;
        if (!exists(destination))
            ::rename(encoded(from + QLatin1Char('/') + entry).constData(), encoded(destination).constData());
    }
}

void syncFolder(const QString& path, bool* ok)
{
    const int fd = openFolder(path);
    if (fd < 0) {
        *ok = false;
        return;
    }
    // File systems that cannot flush a folder (EINVAL) keep their entries as they are.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        *ok = false;
    ::close(fd);
}

bool anyListedBelow(const QSet<QString>& listed, const QString& folder)
{
    const QString prefix = folder + QLatin1Char('/');
    for (const QString& path : listed) {
        if (path.startsWith(prefix))
            return true;
    }
    return false;
}

QStringList subfolders(const QString& path)
{
    return QDir(path).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                                QDir::Name);
}

} // namespace

DeletionTrash::DeletionTrash(const QString& root) : m_root(QDir::cleanPath(root)) {}

DeletionTrash::~DeletionTrash()
{
    if (m_lock >= 0)
        ::close(m_lock);
}

QString DeletionTrash::trashRoot(const QString& root)
{
    return QDir::cleanPath(root) + QLatin1Char('/') + kTrashName;
}

bool DeletionTrash::open()
{
    if (m_lock >= 0)
        return true;
    static std::atomic<int> serial{0};
    const QString base = trashRoot(m_root);
    for (int attempt = 0; attempt < 16; ++attempt) {
        QDir().mkpath(base);
        const QString candidate = base + QStringLiteral("/%1-%2").arg(qint64(::getpid())).arg(++serial);
        if (::mkdir(encoded(candidate).constData(), 0700) != 0) {
            if (errno == EEXIST || errno == ENOENT)
                continue; // a leftover of the same name, or the trash root removed meanwhile
            return false;
        }
        const int fd = openFolder(candidate);
        if (fd < 0)
            continue;
        // A start-up of another process may have found the new, unlocked folder and removed it
        // before the lock was taken: then it is made anew under another name.
        const bool locked = ::flock(fd, LOCK_EX) == 0;
        if (stillAt(fd, candidate) || (!locked && exists(candidate))) {
            m_lock = fd;
            m_folder = candidate;
            return true;
        }
        ::close(fd);
    }
    return false;
}

QString DeletionTrash::relative(const QString& path) const
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString prefix = m_root + QLatin1Char('/');
    if (!clean.startsWith(prefix) || clean.startsWith(trashRoot(m_root) + QLatin1Char('/')))
        return QString();
    return clean.mid(prefix.size());
}

bool DeletionTrash::move(const QString& from, const QString& to)
{
    makeParent(to);
    if (::rename(encoded(from).constData(), encoded(to).constData()) != 0) {
        logError(QStringLiteral("[DataManager] 无法移动待删除的文件: %1 (%2)")
                     .arg(from, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    m_moves.append({from, to});
    m_touched.insert(QFileInfo(from).absolutePath());
    // The trash's own folders are new: their entries in their parents must reach the disk too.
    for (QString folder = QFileInfo(to).absolutePath(); folder.size() > m_root.size();
         folder = QFileInfo(folder).absolutePath())
        m_touched.insert(folder);
    m_touched.insert(m_root);
    return true;
}

bool DeletionTrash::takeFolder(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.exists() || info.isSymLink() || !info.isDir())
        return true;
    const QString name = relative(folder);
    if (name.isEmpty() || !open())
        return false;
    const QString original = m_root + QLatin1Char('/') + name;
    if (!move(original, m_folder + QLatin1Char('/') + kFoldersName + QLatin1Char('/') + name))
        return false;
    m_takenFolders.append(original);
    return true;
}

bool DeletionTrash::takeFile(const QString& file)
{
    if (!exists(file))
        return true;
    const QString name = relative(file);
    if (name.isEmpty() || !open())
        return false;
    return move(m_root + QLatin1Char('/') + name, m_folder + QLatin1Char('/') + kFilesName + QLatin1Char('/') + name);
}

bool DeletionTrash::covers(const QString& path) const
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    for (const QString& folder : m_takenFolders) {
        if (clean.startsWith(folder + QLatin1Char('/')))
            return true;
    }
    return false;
}

bool DeletionTrash::flush()
{
    bool ok = true;
    for (const QString& folder : std::as_const(m_touched))
        syncFolder(folder, &ok);
    return ok;
}

void DeletionTrash::restore()
{
    for (qsizetype i = m_moves.size() - 1; i >= 0; --i)
        putBack(m_moves[i].second, m_moves[i].first);
    m_moves.clear();
    m_takenFolders.clear();
    // What could not go back stays for the next start-up to settle by the rows.
    if (!m_folder.isEmpty() && QDir(m_folder).removeRecursively()) {
        m_folder.clear();
        QDir().rmdir(trashRoot(m_root));
    }
}

void DeletionTrash::discard()
{
    if (!m_folder.isEmpty()) {
        if (!QDir(m_folder).removeRecursively())
            logError(QStringLiteral("[DataManager] 删除回收目录失败: %1").arg(m_folder));
        QDir().rmdir(trashRoot(m_root)); // only when empty: another deletion may be using it
        m_folder.clear();
    }
    m_moves.clear();
    m_takenFolders.clear();
}

DeletionTrash::Settled DeletionTrash::restoreAbandoned(const QString& root, const QSet<QString>& listed)
{
    Settled settled;
    const QString cleanRoot = QDir::cleanPath(root);
    const QString base = trashRoot(cleanRoot);
    if (!QFileInfo(base).isDir())
        return settled;
    for (const QString& name : subfolders(base)) {
        const QString trash = base + QLatin1Char('/') + name;
        const int fd = lockAbandoned(trash, name);
        if (fd < 0)
            continue;
        // Series folders: back when any row still names a file in them (the deletion was not
        // committed).
        const QString folders = trash + QLatin1Char('/') + kFoldersName;
        for (const QString& study : subfolders(folders)) {
            for (const QString& series : subfolders(folders + QLatin1Char('/') + study)) {
                const QString relativeName = study + QLatin1Char('/') + series;
                const QString original = cleanRoot + QLatin1Char('/') + relativeName;
                if (anyListedBelow(listed, original))
                    putBack(folders + QLatin1Char('/') + relativeName, original);
                else
                    settled.deletedFolders.append(relativeName);
            }
        }
        // Single files: back when a row still names them.
        const QString files = trash + QLatin1Char('/') + kFilesName;
        QDirIterator it(files, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString original = cleanRoot + QLatin1Char('/') + path.mid(files.size() + 1);
            if (listed.contains(original) && !exists(original)) {
                makeParent(original);
                ::rename(encoded(path).constData(), encoded(original).constData());
            }
        }
        settled.abandoned.append(trash);
        ::close(fd);
    }
    return settled;
}

void DeletionTrash::removeAbandoned(const QString& root, const QStringList& folders)
{
    for (const QString& trash : folders) {
        const int fd = lockAbandoned(trash, QFileInfo(trash).fileName());
        if (fd < 0)
            continue;
        if (!QDir(trash).removeRecursively())
            logError(QStringLiteral("[DataManager] 删除回收目录失败: %1").arg(trash));
        ::close(fd);
    }
    QDir().rmdir(trashRoot(root));
}
