/*
 * Finds an entry's data by checking the fixed header, skipping the name and reading the extra
 * field; each early return hands back the default offset of -1.
 */
#include "ZipLocalHeader.h"

#include <QIODevice>

ZipLocalHeader ZipLocalHeader::read(QIODevice& archive, std::int64_t headerOffset)
{
    ZipLocalHeader result;
    if (headerOffset < 0 || !archive.seek(headerOffset))
        return result;
    const QByteArray fixed = archive.read(30);
    if (fixed.size() != 30 || !fixed.startsWith(QByteArrayLiteral("PK\x03\x04")))
        return result;
    const auto byteAt = [&fixed](int i) { return static_cast<unsigned char>(fixed[i]); };
    // Little-endian lengths: bytes 0x0C, 0x01 give 12 + 256 = 268.
    const int nameLength = byteAt(26) | (byteAt(27) << 8);
    const int extraLength = byteAt(28) | (byteAt(29) << 8);
    if (!archive.seek(headerOffset + 30 + nameLength))
        return result;
    QByteArray extra = archive.read(extraLength);
    if (extra.size() != extraLength)
        return result;
    // Header at 100, name 8, extra 11: data starts at 149.
    result.dataOffset = headerOffset + 30 + nameLength + extraLength;
    result.extraField = std::move(extra);
    return result;
}
