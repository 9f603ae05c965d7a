/*
 * Turns DICOM text bytes into a QString by trying decoders in a fixed order. decode() cuts the
 * bytes at the first zero, settles Chinese, UTF-8 and Latin-1 from the first character set value,
 * then offers other named sets to Iso2022Decoder and after that to DCMTK's converter. Each of
 * those two reports failure instead of guessing, which lets the next one try. Text still undecided
 * is read as UTF-8, with GB18030 as the last resort. characterSetsOf() supplies the character set
 * value that decode() expects.
 */
#include "DicomCharset.h"

#include "foundation/LogManager.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcspchrs.h>

#include <QList>
#include <QStringDecoder>

#include <atomic>
#include <cstring>
#include <initializer_list>

namespace {

// Without this cut, zero padding and whatever follows it would end up as characters in the text.
QByteArray untilZero(const QByteArray& bytes)
{
    const qsizetype zero = bytes.indexOf('\0');
    return zero < 0 ? bytes : bytes.left(zero);
}

// Invalid bytes come out as U+FFFD rather than as an error; decode() looks for that character to
// decide on its fallback.
QString decodeUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    return decoder.decode(bytes);
}

// Named character sets the rules above do not cover, through DCMTK's converter (iconv).
bool decodeWithToolkit(const QByteArray& bytes, const QByteArray& characterSets, bool isPersonName,
                       QString& result)
{
    // DCMTK can be built without a conversion library, and then this route is closed.
    if (!DcmSpecificCharacterSet::isConversionAvailable())
        return false;
    DcmSpecificCharacterSet converter;
    // The target ISO_IR 192 is UTF-8, which is why the converted bytes are read with fromUtf8
    // below.
    if (converter.selectCharacterSet(OFString(characterSets.constData()), "ISO_IR 192").bad())
        return false;
    OFString converted;
    // At these characters the converter returns to its default set, so an escape sequence in one
    // name component does not leak into the next.
    const OFString delimiters = isPersonName ? OFString("\\^=") : OFString("\\");
    if (converter.convertString(bytes.constData(), static_cast<size_t>(bytes.size()), converted, delimiters)
            .bad())
        return false;
    result = QString::fromUtf8(converted.c_str(), static_cast<qsizetype>(converted.length()));
    return true;
}

// The ISO 2022 code extensions of Japanese, Korean and Chinese texts. G0 (bytes below 0x80)
// holds ASCII, JIS X 0201 romaji, or the two-byte JIS X 0208 / JIS X 0212; G1 (bytes from 0x80)
// holds JIS X 0201 katakana (half-width) or the two-byte KS X 1001 / GB 2312. Escape sequences
// switch them; at every delimiter the sets of the first character set value come back.
class Iso2022Decoder
{
public:
    // False when `sets` names none of the sets this decoder knows.
    bool start(const QByteArray& sets)
    {
        const QByteArray upper = sets.toUpper();
        const QList<QByteArray> values = upper.split('\\');
        bool known = false;
        // One known value anywhere in the list is enough. For "\ISO 2022 IR 87" the first value is
        // empty and the second is known, so decoding begins with ASCII and no G1 set.
        for (const QByteArray& value : values) {
            const QByteArray v = value.trimmed();
            known = known || v == "ISO 2022 IR 13" || v == "ISO_IR 13" || v == "ISO 2022 IR 87" ||
                    v == "ISO 2022 IR 159" || v == "ISO 2022 IR 149" || v == "ISO 2022 IR 58";
        }
        if (!known)
            return false;
        const QByteArray first = values.isEmpty() ? QByteArray() : values.first().trimmed();
        // Only the first value decides what G1 holds before any escape sequence; sets from later
        // values become active through their escapes.
        if (first == "ISO 2022 IR 13" || first == "ISO_IR 13")
            initialG1 = G1::Katakana;
        else if (first == "ISO 2022 IR 149")
            initialG1 = G1::Ksc;
        else if (first == "ISO 2022 IR 58")
            initialG1 = G1::Gb2312;
        reset();
        return true;
    }

    // False on an escape sequence this decoder does not know.
    bool decode(const QByteArray& bytes, bool isPersonName, QString& result)
    {
        // Needs a successful start() first and does not reset the sets itself. On failure `result`
        // may hold part of the text, so the caller must not use it then.
        result.clear();
        result.reserve(bytes.size());
        const int n = int(bytes.size());
        for (int i = 0; i < n; ++i) {
            const unsigned char b = static_cast<unsigned char>(bytes[i]);
            if (b == 0x1B) {
                const int used = escape(bytes, i + 1);
                if (used == 0)
                    return false;
                // `used` counts the bytes after ESC and the loop's ++i covers ESC itself: for ESC
                // $ B it is 2, and the next round begins right behind the B.
                i += used;
                continue;
            }
            if (b < 0x80) {
                if (isDelimiter(b, isPersonName)) {
                    // Collected two-byte characters go out before the delimiter, or the text would
                    // change its order.
                    flush(result);
                    reset();
                    result.append(QLatin1Char(char(b)));
                } else if ((g0 == G0::Jis0208 || g0 == G0::Jis0212) && b >= 0x21 && b <= 0x7E && i + 1 < n) {
                    // Setting the high bit turns a JIS pair into EUC-JP: 0x24 0x22 becomes 0xA4
                    // 0xA2, the hiragana A. JIS X 0212 characters also need the prefix 0x8F there.
                    if (g0 == G0::Jis0212)
                        pend("EUC-JP", char(0x8F));
                    pend("EUC-JP", char(b | 0x80));
                    pend("EUC-JP", char(static_cast<unsigned char>(bytes[++i]) | 0x80));
                } else {
                    flush(result);
                    result.append(QLatin1Char(char(b)));
                }
                continue;
            }
            switch (g1) {
            case G1::Katakana:
                flush(result);
                // Half-width katakana lie in the same order in Unicode, so an offset is enough:
                // 0xB1 gives U+FF71. Bytes outside 0xA1 to 0xDF become U+FFFD.
                result.append(b >= 0xA1 && b <= 0xDF ? QChar(0xFF61 + (b - 0xA1)) : QChar(QChar::ReplacementCharacter));
                break;
            case G1::Ksc:
                // G1 bytes already carry the high bit that EUC-KR expects, so they are collected
                // unchanged; the same holds for GB 2312 below.
                pend("EUC-KR", char(b));
                break;
            case G1::Gb2312:
                pend("GB18030", char(b));
                break;
            // With no G1 set active a high byte has no meaning; it is marked with U+FFFD and
            // decoding goes on.
            case G1::None:
                flush(result);
                result.append(QChar::ReplacementCharacter);
                break;
            }
        }
        flush(result);
        return true;
    }

private:
    enum class G0 { Ascii, Jis0208, Jis0212 };
    enum class G1 { None, Katakana, Ksc, Gb2312 };

    static bool isDelimiter(unsigned char b, bool isPersonName)
    {
        return b == '\\' || b == '\r' || b == '\n' || b == '\t' || b == '\f' ||
               (isPersonName && (b == '^' || b == '='));
    }

    void reset()
    {
        g0 = G0::Ascii;
        g1 = initialG1;
    }

    // Reads the escape sequence after ESC at `at`; the number of bytes it takes, 0 if unknown.
    int escape(const QByteArray& bytes, int at)
    {
        struct Sequence
        {
            const char* text;
            int g0;
            int g1;
        };
        // A -1 leaves that half as it is, so a G1 escape does not disturb G0. No entry is the
        // start of another, so their order does not matter. Romaji is treated as ASCII.
        static constexpr Sequence kSequences[] = {
            {"(B", int(G0::Ascii), -1},   {"(J", int(G0::Ascii), -1},    {"$B", int(G0::Jis0208), -1},
            {"$@", int(G0::Jis0208), -1}, {"$(D", int(G0::Jis0212), -1}, {")I", -1, int(G1::Katakana)},
            {"$)C", -1, int(G1::Ksc)},    {"$)A", -1, int(G1::Gb2312)},
        };
        // Three bytes are the longest sequence listed. Near the end `rest` is shorter, and a
        // cut-off escape matches nothing and returns 0.
        const QByteArray rest = bytes.mid(at, 3);
        for (const Sequence& sequence : kSequences) {
            if (!rest.startsWith(sequence.text))
                continue;
            if (sequence.g0 >= 0)
                g0 = G0(sequence.g0);
            if (sequence.g1 >= 0)
                g1 = G1(sequence.g1);
            return int(std::strlen(sequence.text));
        }
        return 0;
    }

    // Two-byte characters are collected and decoded together by the matching EUC decoder.
    void pend(const char* encoding, char byte)
    {
        // On a change of encoding the older bytes are decoded into pendingResult, since they
        // belong to another decoder. JIS X 0208 and 0212 share EUC-JP and stay in one run.
        if (!pending.isEmpty() && std::strcmp(pendingEncoding, encoding) != 0)
            flushInto(pendingResult);
        pendingEncoding = encoding;
        pending.append(byte);
    }

    void flush(QString& result)
    {
        // Must run before anything is appended directly to `result`, because the collected
        // characters precede it in the text.
        flushInto(pendingResult);
        result.append(pendingResult);
        pendingResult.clear();
    }

    void flushInto(QString& out)
    {
        if (pending.isEmpty())
            return;
        // Which named decoders exist depends on the Qt build; without one the whole run becomes a
        // single U+FFFD.
        QStringDecoder decoder(pendingEncoding);
        if (decoder.isValid())
            out.append(QString(decoder.decode(pending)));
        else
            out.append(QChar(QChar::ReplacementCharacter));
        pending.clear();
    }

    G0 g0 = G0::Ascii;
    G1 g1 = G1::None;
    G1 initialG1 = G1::None;
    // Raw bytes of the current run, all in pendingEncoding. In text order, `result` comes first,
    // then pendingResult, then these bytes.
    QByteArray pending;
    const char* pendingEncoding = nullptr;
    QString pendingResult;
};

// A fresh decoder for each text, so no set or collected byte carries over from an earlier one.
bool decodeIso2022(const QByteArray& bytes, const QByteArray& characterSets, bool isPersonName,
                   QString& result)
{
    Iso2022Decoder decoder;
    return decoder.start(characterSets) && decoder.decode(bytes, isPersonName, result);
}

} // namespace

namespace {

bool gb18030Available()
{
    // Looked up once per process; the initialisation of a local static is thread-safe.
    static const bool available = QStringDecoder("GB18030").isValid();
    return available;
}

} // namespace

QString DicomCharset::decodeGb18030(const QByteArray& bytes)
{
    QStringDecoder decoder("GB18030");
    if (!decoder.isValid()) {
        static std::atomic<bool> reported{false};
        // exchange() lets only the first caller log, even when several threads arrive together.
        if (!reported.exchange(true))
            LogManager::instance()->log(
                LogManager::Warning,
                QStringLiteral("[DicomCharset] No GB18030 decoder available; Chinese texts are "
                               "decoded as Latin-1"));
        return QString::fromLatin1(bytes);
    }
    return decoder.decode(bytes);
}

QString DicomCharset::decode(const QByteArray& rawBytes, const QByteArray& characterSets, bool isPersonName,
                             RuleOrder order)
{
    const QByteArray bytes = untilZero(rawBytes);
    if (bytes.isEmpty())
        return QString();

    const qsizetype backslash = characterSets.indexOf('\\');
    const QString first =
        QString::fromLatin1(backslash < 0 ? characterSets : characterSets.left(backslash)).toUpper();
    // Looks for a name anywhere inside the first value. "ISO 2022 IR 100" does not contain "ISO_IR
    // 100", so it goes on to the converters, which can handle escape sequences.
    auto names = [&first](std::initializer_list<const char*> list) {
        for (const char* name : list) {
            if (first.contains(QLatin1String(name)))
                return true;
        }
        return false;
    };
    // When Qt has no GB18030 decoder, a Chinese name does not count here, and the text can still
    // reach the toolkit's converter.
    const bool chinese = names({"GB18030", "GBK", "GB2312"}) && gb18030Available();
    const bool unicode = names({"ISO_IR 192", "UTF-8"});
    if (chinese && (order == RuleOrder::HeaderRecords || !unicode))
        return decodeGb18030(bytes);
    if (unicode)
        return decodeUtf8(bytes);
    // ISO_IR 6 names plain ASCII; bytes above 0x7F in such files are nearly always Latin-1,
    // and Latin-1 keeps every byte, so the original text can always be recovered.
    if (names({"ISO_IR 6", "ISO_IR 100"}))
        return QString::fromLatin1(bytes);

    if (!characterSets.trimmed().isEmpty()) {
        QString converted;
        if (decodeIso2022(bytes, characterSets, isPersonName, converted) ||
            decodeWithToolkit(bytes, characterSets, isPersonName, converted))
            return converted;
    }

    // Plain ASCII passes unchanged. The GB bytes 0xD6 0xD0 are not valid UTF-8, yield U+FFFD and
    // are decoded again as GB18030.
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
    // OFFalse keeps the search at the top level, so a character set inside a sequence item is not
    // taken for that of the data set.
    if (dataset->findAndGetOFStringArray(DCM_SpecificCharacterSet, value, OFFalse).bad())
        return QByteArray();
    return QByteArray(value.c_str(), static_cast<qsizetype>(value.length()));
}
