#include "ZipEntryName.h"

#include <QStringList>

#include <cerrno>
#include <iconv.h>

namespace {

// Strict code page 936: glibc's converter reports an invalid or truncated sequence instead of
// replacing it.
QString decodeGbk(const QByteArray& bytes)
{
    iconv_t cd = iconv_open("UTF-8", "CP936");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return QString();
    QByteArray input = bytes;
    QByteArray output(input.size() * 4 + 4, '\0');
    char* in = input.data();
    size_t inLeft = static_cast<size_t>(input.size());
    char* out = output.data();
    size_t outLeft = static_cast<size_t>(output.size());
    const size_t converted = iconv(cd, &in, &inLeft, &out, &outLeft);
    const bool ok = converted != static_cast<size_t>(-1) && inLeft == 0 &&
                    iconv(cd, nullptr, nullptr, &out, &outLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (!ok)
        return QString();
    return QString::fromUtf8(output.constData(), output.size() - static_cast<qsizetype>(outLeft));
}

} // namespace

QString ZipEntryName::decode(const QByteArray& rawName)
{
    const qsizetype zero = rawName.indexOf('\0');
    const QByteArray bytes = zero >= 0 ? rawName.left(zero) : rawName;
    if (bytes.isEmpty())
        return QString();
    const QString utf8 = QString::fromUtf8(bytes);
    if (utf8.toUtf8() == bytes)
        return utf8;
    return decodeGbk(bytes);
}

QString ZipEntryName::unnamed(int counter, const QByteArray& rawName)
{
    const qsizetype zero = rawName.indexOf('\0');
    const QString latin = QString::fromLatin1(zero >= 0 ? rawName.left(zero) : rawName);
    const qsizetype dot = latin.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot > 0 && dot < latin.size() - 1 ? latin.mid(dot) : QString();
    return QStringLiteral("unnamed_") + QString::number(counter) + extension;
}

bool ZipEntryName::leavesFolder(const QString& name)
{
    if (name.startsWith(QLatin1Char('/')))
        return true;
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).isLetter() &&
        name.at(0).unicode() < 128)
        return true;
    const QStringList parts = name.split(QLatin1Char('/'));
    return parts.contains(QStringLiteral(".."));
}

bool ZipEntryName::isSkipped(const QString& name, bool isDirectory)
{
    if (isDirectory || name.endsWith(QLatin1Char('/')))
        return true;
    const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (part == QLatin1String("__MACOSX") || part.startsWith(QLatin1Char('.')))
            return true;
    }
    return false;
}
