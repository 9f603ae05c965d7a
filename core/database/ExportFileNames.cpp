/*
 * Turns arbitrary text into one folder name and picks file paths not yet taken. In folderName the
 * order matters: characters are replaced first, then the length is cut, and the later steps only
 * put in one-byte underscores, so the limit still holds. uniquePath looks only at the given set,
 * not at the disk, so the caller must add each returned path before asking again.
 */
#include "ExportFileNames.h"

#include <QStringView>

namespace {

bool forbidden(QChar c)
{
    static const QString reserved = QStringLiteral("/\\:*?\"<>|");
    return c.category() == QChar::Other_Control || reserved.contains(c);
}

} // namespace

QString ExportFileNames::folderName(const QString& name)
{
    QString safe;
    safe.reserve(name.size());
    for (const QChar c : name)
        safe.append(forbidden(c) ? QLatin1Char('_') : c);
    // File systems count bytes; cut at a whole character.
    while (safe.toUtf8().size() > 200)
        safe.chop(safe.size() >= 2 && safe.at(safe.size() - 1).isLowSurrogate() ? 2 : 1);
    // Leading dots would hide the folder (and "." and ".." are no names of their own).
    for (qsizetype i = 0; i < safe.size() && safe.at(i) == QLatin1Char('.'); ++i)
        safe[i] = QLatin1Char('_');
    // Three spaces become "___", and an empty name becomes "_".
    if (safe.trimmed().isEmpty())
        safe = QString(safe.size() == 0 ? 1 : safe.size(), QLatin1Char('_'));
    return safe;
}

QString ExportFileNames::uniquePath(const QString& folder, const QString& fileName, const QSet<QString>& taken)
{
    const QString plain = folder + QLatin1Char('/') + fileName;
    if (!taken.contains(plain))
        return plain;
    qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // For "a.nii.gz" the dot moves from 5 to 1, giving stem "a" and suffix ".nii.gz".
    if (dot > 0 && fileName.endsWith(QLatin1String(".gz"), Qt::CaseInsensitive)) {
        const qsizetype inner = fileName.lastIndexOf(QLatin1Char('.'), dot - 1);
        if (inner > 0)
            dot = inner;
    }
    // A leading dot starts no suffix: ".profile" becomes ".profile_1".
    const QString stem = dot > 0 ? fileName.left(dot) : fileName;
    const QString suffix = dot > 0 ? fileName.mid(dot) : QString();
    for (int n = 1;; ++n) {
        const QString candidate = folder + QLatin1Char('/') + stem + QLatin1Char('_') + QString::number(n) + suffix;
        if (!taken.contains(candidate))
            return candidate;
    }
}
