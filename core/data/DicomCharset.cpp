#include "DicomCharset.h"

#include "foundation/LogManager.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcspchrs.h>

#include <QStringDecoder>

#include <atomic>

namespace {

QByteArray untilZero(const QByteArray& bytes)
{
    const qsizetype zero = bytes.indexOf('\0');
    return zero < 0 ? bytes : bytes.left(zero);
}

QString decodeUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    return decoder.decode(bytes);
}

// Named character sets the rules above do not cover, through DCMTK's converter (iconv).
bool decodeWithToolkit(const QByteArray& bytes, const QByteArray& characterSets, bool isPersonName,
                       QString& result)
{
    if (!DcmSpecificCharacterSet::isConversionAvailable())
        return false;
    DcmSpecificCharacterSet converter;
    if (converter.selectCharacterSet(OFString(characterSets.constData()), "ISO_IR 192").bad())
        return false;
    OFString converted;
    const OFString delimiters = isPersonName ? OFString("\\^=") : OFString("\\");
    if (converter.convertString(bytes.constData(), static_cast<size_t>(bytes.size()), converted, delimiters)
            .bad())
        return false;
    result = QString::fromUtf8(converted.c_str(), static_cast<qsizetype>(converted.length()));
    return true;
}

// ISO 2022 code extensions that iconv (through DCMTK) refuses, through Qt's ICU decoders; the
// escape sequences in DICOM texts are those of the matching ISO-2022 encodings.
bool decodeIso2022(const QByteArray& bytes, const QByteArray& characterSets, QString& result)
{
    if (!bytes.contains('\x1B'))
        return false;
    const QByteArray sets = characterSets.toUpper();
    const char* encoding = nullptr;
    if (sets.contains("ISO 2022 IR 87") || sets.contains("ISO 2022 IR 159"))
        encoding = "ISO-2022-JP-2";
    else if (sets.contains("ISO 2022 IR 149"))
        encoding = "ISO-2022-KR";
    else if (sets.contains("ISO 2022 IR 58"))
        encoding = "ISO-2022-CN";
    if (!encoding)
        return false;
    QStringDecoder decoder(encoding);
    if (!decoder.isValid())
        return false;
    result = decoder.decode(bytes);
    return !decoder.hasError();
}

} // namespace

QString DicomCharset::decodeGb18030(const QByteArray& bytes)
{
    QStringDecoder decoder("GB18030");
    if (!decoder.isValid()) {
        static std::atomic<bool> reported{false};
        if (!reported.exchange(true))
            LogManager::instance()->log(
                LogManager::Warning,
                QStringLiteral("[DicomCharset] No GB18030 decoder available; Chinese texts are "
                               "decoded as Latin-1"));
        return QString::fromLatin1(bytes);
    }
    return decoder.decode(bytes);
}

QString DicomCharset::decode(const QByteArray& rawBytes, const QByteArray& characterSets, bool isPersonName)
{
    const QByteArray bytes = untilZero(rawBytes);
    if (bytes.isEmpty())
        return QString();

    const qsizetype backslash = characterSets.indexOf('\\');
    const QString first =
        QString::fromLatin1(backslash < 0 ? characterSets : characterSets.left(backslash)).toUpper();

    if (first.contains(QLatin1String("ISO_IR 192")) || first.contains(QLatin1String("UTF-8")) ||
        first.contains(QLatin1String("ISO_IR 6")))
        return decodeUtf8(bytes);
    if (first.contains(QLatin1String("GB18030")) || first.contains(QLatin1String("GBK")) ||
        first.contains(QLatin1String("GB2312")))
        return decodeGb18030(bytes);
    if (first.contains(QLatin1String("ISO_IR 100")))
        return QString::fromLatin1(bytes);

    if (!characterSets.trimmed().isEmpty()) {
        QString converted;
        if (decodeWithToolkit(bytes, characterSets, isPersonName, converted) ||
            decodeIso2022(bytes, characterSets, converted))
            return converted;
    }

    const QString utf8 = decodeUtf8(bytes);
    if (utf8.contains(QChar::ReplacementCharacter))
        return decodeGb18030(bytes);
    return utf8;
}

QByteArray DicomCharset::characterSetsOf(DcmDataset* dataset)
{
    if (!dataset)
        return QByteArray();
    OFString value;
    if (dataset->findAndGetOFStringArray(DCM_SpecificCharacterSet, value, OFFalse).bad())
        return QByteArray();
    return QByteArray(value.c_str(), static_cast<qsizetype>(value.length()));
}
