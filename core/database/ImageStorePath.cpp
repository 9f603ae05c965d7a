#include "ImageStorePath.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString cleanAbsolute(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool below(const QString& root, const QString& path)
{
    if (root.isEmpty() || path.isEmpty())
        return false;
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return path.startsWith(prefix) && path.size() > prefix.size();
}

// Where the kernel finds what `fd` was opened on: its real path, every link resolved (three
// calls however deep it lies, where resolving name by name asks once per component). Empty when
// it cannot tell (no /proc, a path it cannot reach from here).
QString realPathOf(int fd)
{
    char target[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t length = ::readlink(link.constData(), target, sizeof target);
    if (length <= 0 || length >= ssize_t(sizeof target) || target[0] != '/')
        return QString();
    const QString path = QFile::decodeName(QByteArray(target, int(length)));
    return path.endsWith(QStringLiteral(" (deleted)")) ? QString() : path;
}

// The canonical form of `path`: the deepest existing ancestor resolved through its links, the
// rest appended as written.
QString resolvedPath(const QString& cleanPath)
{
    QString existing = cleanPath;
    QString rest;
    for (;;) {
        const int fd = ::open(QFile::encodeName(existing).constData(), O_PATH | O_CLOEXEC);
        if (fd >= 0) {
            const QString real = realPathOf(fd);
            ::close(fd);
            if (!real.isEmpty())
                return real == QStringLiteral("/") ? rest : real + rest;
            break; // asked by name below
        }
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return cleanPath;
        rest = existing.mid(slash) + rest;
        existing = existing.left(slash);
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    return canonical.isEmpty() ? cleanPath : canonical + rest;
}

} // namespace

bool ImageStorePath::isValidUid(const QString& uid)
{
    if (uid.isEmpty() || uid.size() > 64)
        return false;
    bool digit = false;
    for (const QChar c : uid) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digit = true;
        else if (c != QLatin1Char('.'))
            return false;
    }
    return digit; // "." and ".." are folder names of their own
}

QString ImageStorePath::component(const QString& uid)
{
    if (uid.isEmpty())
        return QString();
    if (isValidUid(uid))
        return uid;
    const QByteArray digest = QCryptographicHash::hash(uid.toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("uid_") + QString::fromLatin1(digest.toHex().left(32));
}

QString ImageStorePath::dicomFilePath(const QString& root, const QString& studyId, const QString& seriesId,
                                      const QString& sopInstanceUid)
{
    const QString study = component(studyId);
    const QString series = component(seriesId);
    const QString sop = component(sopInstanceUid);
    if (root.isEmpty() || study.isEmpty() || series.isEmpty() || sop.isEmpty())
        return QString();
    return root + QLatin1Char('/') + study + QLatin1Char('/') + series + QLatin1Char('/') + sop +
           QStringLiteral(".dcm");
}

bool ImageStorePath::isInside(const QString& root, const QString& path)
{
    const QString cleanRoot = cleanAbsolute(root);
    const QString cleanPath = cleanAbsolute(path);
    if (!below(cleanRoot, cleanPath))
        return false;
    return below(resolvedPath(cleanRoot), resolvedPath(cleanPath));
}
