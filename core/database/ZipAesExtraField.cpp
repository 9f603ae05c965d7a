/*
 * Walks the id, size and data records of an extra field until the WinZip-AES one turns up, and
 * leaves the result at its defaults when that record is absent or has an unknown strength.
 */
#include "ZipAesExtraField.h"

namespace {

int le16(const QByteArray& bytes, qsizetype at)
{
    return static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8);
}

} // namespace

ZipAesExtraField ZipAesExtraField::parse(const QByteArray& extraField)
{
    ZipAesExtraField result;
    qsizetype at = 0;
    while (extraField.size() - at >= 4) {
        const int id = le16(extraField, at);
        const int size = le16(extraField, at + 2);
        const qsizetype data = at + 4;
        if (data + size > extraField.size())
            break;
        // The reads below reach data byte 6, so seven bytes are needed. Data 02 00 41 45 03 08 00
        // gives vendor version 2, strength 3 and method 8.
        if (id == 0x9901 && size > 6) {
            const int strength = static_cast<unsigned char>(extraField[data + 4]);
            if (strength >= 1 && strength <= 3) {
                result.found = true;
                result.strength = strength;
                result.vendorVersion = le16(extraField, data);
                result.innerMethod = le16(extraField, data + 5);
            }
            break;
        }
        at = data + size;
    }
    return result;
}
