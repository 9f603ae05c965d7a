// ZipDecryption: the encrypted-entry operations of the ZIP import.
//
// Two schemes: traditional PKWARE encryption ("ZipCrypto": a 12-byte header whose last byte is
// checked against the high byte of the CRC-32 or, for entries with a data descriptor, also the
// high byte of the DOS time) and WinZip AES (AE-1 and AE-2, method 99, extra field 0x9901: a
// 2-byte password verifier, AES-CTR with a little-endian counter, and a 10-byte HMAC-SHA1 code
// over the encrypted data). The quick checks serve the password question; the extractors read
// an entry straight from the archive file, decrypt and inflate it as it streams, and write the
// target through ZipEntryWriter (capped at the declared size, CRC-checked, replaced only on
// success). An AES entry's code is verified over the whole encrypted data before anything is
// decrypted. Passwords are the UTF-8 bytes of the typed text; nothing secret is kept or logged.
// Failures set the error text (when given) to one of ZipImportTexts and return false.
#pragma once

#include "ZipEntryRecord.h"
#include "foundation/ZerovaCoreExport.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

class QFile;

class ZEROVACORE_EXPORT ZipDecryption
{
public:
    ZipDecryption() = delete;

    // Whether a decrypted last header byte matches the entry's check bytes.
    static bool checkByteMatches(const ZipEntryRecord& record, std::uint8_t decryptedByte);

    // Quick checks on one entry; each opens the archive file itself. The ZipCrypto check sets
    // no error text on a mismatch; the AES check sets the wrong-password text.
    static bool zipCryptoHeaderCheck(const QString& archivePath, const ZipEntryRecord& record,
                                     const QByteArray& password, QString* error);
    static bool aesPasswordCheck(const QString& archivePath, const ZipEntryRecord& record,
                                 const QByteArray& password, QString* error);

    // Extractors on the archive file opened (read-only) by the caller; the target is written
    // only on success.
    static bool extractZipCryptoEntry(QFile& archive, const ZipEntryRecord& record,
                                      const QByteArray& password, const QString& targetPath, QString* error);
    static bool extractAesEntry(QFile& archive, const ZipEntryRecord& record, const QByteArray& password,
                                const QString& targetPath, QString* error);
};
