/*
 * Derives a volume file's format from its name alone and makes the ids an import is stored under.
 * fromPath() returns an object with all fields empty unless the suffix is known. Both id functions
 * share one hash, so the two ids of an import carry the same 16 hex digits.
 */
#include "VolumeFileKind.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Keeps 16 of the 32 MD5 digits. The time stamp is hashed along with the path, so a later import
// of the same file gets different ids.
QString hashOf(const QString& filePath, const QString& timeStamp)
{
    return QString::fromLatin1(
        QCryptographicHash::hash((filePath + timeStamp).toUtf8(), QCryptographicHash::Md5).toHex().left(16));
}

} // namespace

VolumeFileKind VolumeFileKind::fromPath(const QString& filePath)
{
    VolumeFileKind kind;
    const QString name = QFileInfo(filePath).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return kind;
    const QString suffix = name.mid(dot + 1).toLower();
    const QString lowerPath = filePath.toLower();
    // The text after the last dot of "scan.nii.gz" is just "gz", hence the test on the whole path.
    // Its base name becomes "scan.nii", while a plain "scan.gz" is rejected.
    if (suffix == QLatin1String("nii") || lowerPath.endsWith(QLatin1String(".nii.gz"))) {
        kind.format = QStringLiteral("nifti");
    } else if (suffix == QLatin1String("mha")) {
        kind.format = QStringLiteral("mha");
    } else if (suffix == QLatin1String("mhd")) {
        kind.format = QStringLiteral("mhd");
        kind.dataSuffixes = {QStringLiteral(".raw"), QStringLiteral(".zraw")};
    } else if (suffix == QLatin1String("nrrd") || suffix == QLatin1String("nhdr")) {
        kind.format = QStringLiteral("nrrd");
        kind.dataSuffixes = {QStringLiteral(".raw"), QStringLiteral(".raw.gz"), QStringLiteral(".gz")};
    } else {
        return kind;
    }
    kind.upperFormat = kind.format.toUpper();
    kind.baseName = name.left(dot);
    return kind;
}

QString VolumeFileKind::generatedId(const QString& filePath, const QString& timeStamp)
{
    return QStringLiteral("NONDICOM_%1_%2").arg(hashOf(filePath, timeStamp), timeStamp);
}

QString VolumeFileKind::generatedImageUid(const QString& filePath, const QString& timeStamp)
{
    return QStringLiteral("NONDICOM_IMG_%1_%2").arg(hashOf(filePath, timeStamp), timeStamp);
}

bool VolumeFileKind::isGeneratedId(const QString& id)
{
    // An image uid does not match, since "IMG_" stands where the hex digits must begin.
    static const QRegularExpression pattern(QStringLiteral("^NONDICOM_[0-9a-f]{16}_[0-9]{14}$"));
    return pattern.match(id).hasMatch();
}
