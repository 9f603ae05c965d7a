/*
 * Admits a path only when it leads to a regular file within a size bound, and tests whether a path
 * lies under a folder. Opening comes before checking: openRegularFile measures the descriptor it
 * has opened, so the result holds for the file then read, even if the path is replaced meanwhile.
 * readRegularFile builds on it, while isRegularFile looks at the path alone and describes only
 * that moment.
 */
#include "SafeFile.h"

#include "SystemMemory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SafeFile {

namespace {

// A negative maxBytes means no limit. The bound is inclusive: with 100, a file of 100 bytes passes
// and one of 101 does not.
bool acceptStat(const struct stat& st, qint64 maxBytes, QString* why)
{
    if (!S_ISREG(st.st_mode)) {
        if (why)
            *why = QStringLiteral("not a regular file");
        return false;
    }
    if (maxBytes >= 0 && qint64(st.st_size) > maxBytes) {
        if (why)
            *why = QStringLiteral("larger than %1 bytes").arg(maxBytes);
        return false;
    }
    return true;
}

} // namespace

bool openRegularFile(QFile& file, const QString& path, qint64 maxBytes, QString* why, bool text)
{
    const QByteArray native = QFile::encodeName(path);
    // Non-blocking, so that a FIFO without a writer does not hold the caller; the flag is taken
    // off again once the descriptor is known to be a regular file.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (why)
            *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !acceptStat(st, maxBytes, why)) {
        ::close(fd);
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    QIODevice::OpenMode mode = QIODevice::ReadOnly;
    if (text)
        mode |= QIODevice::Text;
    // On success the QFile owns the descriptor and closes it; on failure it is still ours to
    // close.
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (why)
            *why = file.errorString();
        return false;
    }
    return true;
}

// Needs a maxBytes of 0 or more; the "no limit" of a negative value does not apply here.
bool readRegularFile(const QString& path, qint64 maxBytes, QByteArray& bytes, QString* why)
{
    QFile file;
    if (!openRegularFile(file, path, maxBytes, why))
        return false;
    // A file that grew since it was measured is not read past its bound.
    bytes = file.read(maxBytes + 1);
    // One byte more than allowed was requested, so with a bound of 100 a result of 101 bytes
    // reveals the growth.
    if (bytes.size() > maxBytes) {
        bytes.clear();
        if (why)
            *why = QStringLiteral("larger than %1 bytes").arg(maxBytes);
        return false;
    }
    // read() may return the part it got before an error, so that part is dropped.
    if (file.error() != QFileDevice::NoError) {
        bytes.clear();
        if (why)
            *why = file.errorString();
        return false;
    }
    return true;
}

bool isRegularFile(const QString& path, qint64 maxBytes, QString* why)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        if (why)
            *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return acceptStat(st, maxBytes, why);
}

bool liesInside(const QString& path, const QString& folder)
{
    // Links and ".." are resolved first; a path that does not exist gives an empty string and
    // counts as outside.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (resolved.isEmpty() || root.isEmpty())
        return false;
    // The added slash keeps "/data/ab" from matching the folder "/data/a"; the folder itself is
    // not inside either.
    return resolved.startsWith(root + QLatin1Char('/'));
}

qint64 availableMemory()
{
    return qint64(SystemMemory::availableBytes());
}

} // namespace SafeFile
