// ZipAesExtraField: the WinZip-AES record (id 0x9901) of an entry's local extra field, and the
// key layout its strength stands for.
//
//   data bytes 0-1  vendor version (1 = AE-1 with the real CRC-32, 2 = AE-2 with CRC-32 0)
//              2-3  vendor id ("AE", not compared)
//              4    strength: 1, 2 or 3 (AES-128, AES-192, AES-256)
//              5-6  compression method of the decrypted data
//
// Entry data of such an entry: salt | 2-byte password verifier | encrypted data | 10-byte
// authentication code. PBKDF2-HMAC-SHA1 (1000 iterations) of the password and the salt gives
// the encryption key, the authentication key (same length) and the verifier.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QByteArray>

class ZEROVACORE_EXPORT ZipAesExtraField
{
public:
    static constexpr int kIterations = 1000;
    static constexpr int kVerifierLength = 2;
    static constexpr int kAuthCodeLength = 10;

    // Walks the records from the start; the first 0x9901 record with more than 6 data bytes
    // decides. Not found when there is none or its strength is not 1, 2 or 3.
    static ZipAesExtraField parse(const QByteArray& extraField);

    bool found = false;
    int strength = 0;
    int vendorVersion = 0;
    int innerMethod = 0;

    int keyLength() const { return 8 + 8 * strength; }  // 16, 24, 32
    int saltLength() const { return 4 + 4 * strength; } // 8, 12, 16
    int derivedLength() const { return 2 * keyLength() + kVerifierLength; }
};
