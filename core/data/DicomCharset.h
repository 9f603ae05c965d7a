// DicomCharset: turns the bytes of a DICOM text element into a QString by the data set's
// Specific Character Set (0008,0005).
//
// Rules, tested on the first value of the character set, upper-cased:
//   contains "GB18030", "GBK" or "GB2312"          -> GB18030 (a superset of the other two)
//   contains "ISO_IR 192" or "UTF-8"               -> UTF-8
//   contains "ISO_IR 6" or "ISO_IR 100"            -> Latin-1 (every byte keeps its character)
// Image texts test UTF-8 before the Chinese names, header records the Chinese names first; the
// two orders differ only for a value that names both.
//   any other named set: the ISO 2022 Japanese, Korean and Chinese code extensions (IR 13, 87,
//     159, 149, 58) through the decoder here, which follows the escape sequences and the
//     delimiters that reset them; the remaining sets (Cyrillic, Greek, ...) through the
//     toolkit's converter over the element's full character set value
//   otherwise (absent, or the conversion failed)   -> UTF-8, and when that gives U+FFFD,
//     GB18030 instead.
#pragma once

#include <QByteArray>
#include <QString>

class DcmDataset;
class DcmTagKey;

class DicomCharset
{
public:
    // Decodes `bytes` (up to their first zero byte). `characterSets` is the whole value of
    // Specific Character Set with its backslashes; `isPersonName` makes the code-extension
    // converter treat '^' and '=' as delimiters, as the PN value representation requires.
    enum class RuleOrder { ImageTexts, HeaderRecords };
    static QString decode(const QByteArray& bytes, const QByteArray& characterSets,
                          bool isPersonName = false, RuleOrder order = RuleOrder::ImageTexts);

    // The GB18030 decoding used for Chinese character sets and as the fallback of plain texts.
    static QString decodeGb18030(const QByteArray& bytes);

    // The Specific Character Set value of a data set, all values; empty without one.
    static QByteArray characterSetsOf(DcmDataset* dataset);
};
