// DicomCharset: turns the bytes of a DICOM text element into a QString by the data set's
// Specific Character Set (0008,0005).
//
// Rules, tested in this order on the first value of the character set, upper-cased:
//   contains "ISO_IR 192", "UTF-8" or "ISO_IR 6"   -> UTF-8
//   contains "GB18030", "GBK" or "GB2312"          -> GB18030 (a superset of the other two)
//   contains "ISO_IR 100"                          -> Latin-1
//   any other named set (Cyrillic, Greek, ISO 2022 code extensions, ...) -> the toolkit's
//     character set converter over the element's full character set value; for the ISO 2022
//     Japanese, Korean and Chinese sets that iconv refuses, Qt's ISO-2022 decoders
//   otherwise (absent, or the converter failed)    -> UTF-8, and when that gives U+FFFD,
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
    static QString decode(const QByteArray& bytes, const QByteArray& characterSets,
                          bool isPersonName = false);

    // The GB18030 decoding used for Chinese character sets and as the fallback of plain texts.
    static QString decodeGb18030(const QByteArray& bytes);

    // The Specific Character Set value of a data set, all values; empty without one.
    static QByteArray characterSetsOf(DcmDataset* dataset);
};
