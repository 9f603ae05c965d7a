#include "ImageStoreWriter.h"

#include <QFile>
#include <QFileInfo>

#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes a descriptor when it goes out of scope.
struct Descriptor
{
    int fd = -1;
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

bool copyContent(int in, int out)
{
    // In the kernel where the file system allows it, else through a buffer.
    for (;;) {
        const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (copied == 0)
            return true;
        if (copied > 0)
            continue;
        if (errno == EINTR)
            continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)
            break;
        return false;
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer + done, size_t(got - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            done += put;
        }
    }
}

} // namespace

namespace {

// A name beside `target` no other writer uses: <target>.part<pid in hex>-<serial in hex>.
QByteArray temporaryName(const QByteArray& target)
{
    static std::atomic<quint64> serial{0};
    return target + ".part" + QByteArray::number(qint64(::getpid()), 16) + '-' +
           QByteArray::number(serial.fetch_add(1), 16);
}

} // namespace

int ImageStoreWriter::createTemporary(const QByteArray& target, QByteArray& temporary, int mode)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        temporary = temporaryName(target);
        const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

ImageStoreWriter::Result ImageStoreWriter::copy(const QString& source, const QString& target, bool durable,
                                                bool* created, quint64* inode)
{
    if (created)
        *created = false;
    if (inode)
        *inode = 0;
    const QFileInfo sourceInfo(source);
    const QFileInfo targetInfo(target);
    if (sourceInfo.absoluteFilePath() == targetInfo.absoluteFilePath())
        return Result::SameFile;
    const bool existed = targetInfo.exists() || targetInfo.isSymLink();
    if (existed && !sourceInfo.canonicalFilePath().isEmpty() &&
        sourceInfo.canonicalFilePath() == targetInfo.canonicalFilePath())
        return Result::SameFile;
    if (existed && targetInfo.isDir())
        return Result::TargetNotReplaceable;

    const Descriptor in(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0)
        return Result::CopyFailed;
    QByteArray temporary;
    Result result = Result::CopyFailed;
    quint64 copiedInode = 0;
    {
        Descriptor out(createTemporary(QFile::encodeName(target), temporary, 0600));
        if (out.fd < 0)
            return Result::CopyFailed;
        if (copyContent(in.fd, out.fd) && (!durable || ::fdatasync(out.fd) == 0))
            result = Result::Copied;
        struct stat written;
        if (::fstat(out.fd, &written) == 0)
            copiedInode = quint64(written.st_ino);
        if (::close(out.fd) != 0)
            result = Result::CopyFailed;
        out.fd = -1;
    }
    // A target that was not there is taken only if it still is not: another process may have put
    // its own file there since (a storage server receiving the same instance). That file is then
    // replaced as any existing one, and the copy is not reported as created, so a failed import
    // never removes it.
    bool replaced = existed;
    if (result == Result::Copied) {
        const QByteArray targetName = QFile::encodeName(target);
        int renamed = -1;
        if (!existed) {
            renamed = ::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, targetName.constData(), RENAME_NOREPLACE);
            if (renamed != 0 && errno == EEXIST)
                replaced = true;
            else if (renamed != 0 && errno != EINVAL && errno != ENOSYS)
                result = Result::TargetNotReplaceable;
        }
        // An existing target, or a file system without the exclusive rename.
        if (renamed != 0 && result == Result::Copied &&
            ::rename(temporary.constData(), targetName.constData()) != 0)
            result = Result::TargetNotReplaceable;
    }
    if (result != Result::Copied) {
        ::unlink(temporary.constData());
        return result;
    }
    if (created)
        *created = !replaced;
    if (inode)
        *inode = copiedInode;
    return Result::Copied;
}

bool ImageStoreWriter::syncStore(const QString& folder)
{
    const Descriptor fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.fd >= 0 && ::syncfs(fd.fd) == 0;
}

bool ImageStoreWriter::syncFolder(const QByteArray& folder)
{
    const Descriptor fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.fd >= 0 && ::fsync(fd.fd) == 0;
}

bool ImageStoreWriter::installDurably(const QByteArray& temporary, const QByteArray& target)
{
    bool flushed = false;
    {
        const Descriptor fd(::open(temporary.constData(), O_RDONLY | O_CLOEXEC));
        flushed = fd.fd >= 0 && ::fdatasync(fd.fd) == 0;
    }
    if (!flushed || ::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    const qsizetype slash = target.lastIndexOf('/');
    return syncFolder(slash > 0 ? target.left(slash) : QByteArray("/"));
}

namespace {

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash > 0 ? path.left(slash) : QByteArray("/");
}

} // namespace

ImageStoreWriter::PendingFile::~PendingFile()
{
    discard();
}

void ImageStoreWriter::PendingFile::discard()
{
    if (m_fd >= 0)
        ::close(m_fd); // an unnamed file goes with its last descriptor
    else if (!m_path.isEmpty())
        ::unlink(m_path.constData());
    m_fd = -1;
    m_path.clear();
}

bool ImageStoreWriter::PendingFile::open(const QByteArray& folder, const QByteArray& namedBeside, int mode)
{
    discard();
    const int fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0) {
        // Opened again and named through the process's descriptor table; without it (no /proc)
        // the file is of no use.
        const QByteArray path = "/proc/self/fd/" + QByteArray::number(fd);
        // Asked once: the process's descriptor table does not go away while it runs.
        static std::atomic<bool> descriptorsReachable{false};
        if (descriptorsReachable.load(std::memory_order_relaxed) || ::access(path.constData(), W_OK) == 0) {
            descriptorsReachable.store(true, std::memory_order_relaxed);
            m_fd = fd;
            m_path = path;
            return true;
        }
        ::close(fd);
    }
    QByteArray temporary;
    const int named = createTemporary(namedBeside, temporary, mode);
    if (named < 0)
        return false;
    ::close(named);
    m_path = temporary;
    return true;
}

bool ImageStoreWriter::PendingFile::installDurably(const QByteArray& target)
{
    if (m_path.isEmpty()) {
        errno = EBADF;
        return false;
    }
    if (m_fd < 0) {
        const bool installed = ImageStoreWriter::installDurably(m_path, target); // removes it on failure
        m_path.clear();
        return installed;
    }
    if (::fdatasync(m_fd) != 0) {
        const int error = errno;
        discard();
        errno = error;
        return false;
    }
    bool named = ::linkat(AT_FDCWD, m_path.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW) == 0;
    bool linkRefused = false; // the file cannot be named where it is
    if (!named && errno == EEXIST) {
        // A file is there already (the instance sent again): named beside it, then renamed over
        // it, so the target is never without a whole file.
        for (int attempt = 0; attempt < 8 && !named; ++attempt) {
            const QByteArray beside = temporaryName(target);
            if (::linkat(AT_FDCWD, m_path.constData(), AT_FDCWD, beside.constData(), AT_SYMLINK_FOLLOW) != 0) {
                if (errno == EEXIST)
                    continue;
                linkRefused = true;
                break;
            }
            named = ::rename(beside.constData(), target.constData()) == 0;
            if (!named) {
                const int error = errno;
                ::unlink(beside.constData());
                errno = error;
                break;
            }
        }
    } else if (!named) {
        linkRefused = true;
    }
    if (linkRefused) {
        // Another file system, or a /proc that refuses the link: the content is written beside
        // the target and renamed over it, as a named temporary file would have been.
        QByteArray temporary;
        const Descriptor out(createTemporary(target, temporary, 0600));
        named = out.fd >= 0 && ::lseek(m_fd, 0, SEEK_SET) == 0 && copyContent(m_fd, out.fd) &&
                ::fdatasync(out.fd) == 0 && ::rename(temporary.constData(), target.constData()) == 0;
        const int error = errno;
        if (!named && out.fd >= 0)
            ::unlink(temporary.constData());
        errno = error;
    }
    const int error = errno;
    discard();
    if (!named) {
        errno = error;
        return false;
    }
    return syncFolder(folderOf(target));
}

qint64 ImageStoreWriter::temporaryWriter(const QString& fileName)
{
    // createTemporary's names: <target>.part<pid in hex>-<serial in hex>. Read by hand: the walk
    // of the whole store at start-up calls this for every file.
    const qsizetype part = fileName.lastIndexOf(QLatin1String(".part"));
    if (part < 0)
        return -1;
    const qsizetype dash = fileName.indexOf(QLatin1Char('-'), part + 5);
    if (dash <= part + 5 || dash + 1 >= fileName.size())
        return -1;
    const auto isHex = [](QStringView text) {
        for (QChar c : text) {
            if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
                return false;
        }
        return !text.isEmpty();
    };
    const QStringView pid = QStringView(fileName).mid(part + 5, dash - part - 5);
    if (!isHex(pid) || !isHex(QStringView(fileName).mid(dash + 1)))
        return -1;
    bool ok = false;
    const qint64 value = pid.toLongLong(&ok, 16);
    return ok ? value : -1;
}

quint64 ImageStoreWriter::inodeOf(const QString& path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return quint64(info.st_ino);
}
