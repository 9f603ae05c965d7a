#include "ImageStorePath.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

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

// The canonical form of `path`: the deepest existing ancestor resolved through its links, the
// rest appended as written.
QString resolvedPath(const QString& cleanPath)
{
    QString existing = cleanPath;
    QString rest;
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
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
