/*
 * Checks passwords against encrypted ZIP entries and extracts such entries to files. Each
 * operation finds the entry's data through its local header, consumes the leading bytes (the
 * 12-byte header, or salt and verifier), and the extractors then stream the rest through a cipher
 * into ZipEntryWriter. The helpers work at the file's current position and each continues where
 * the previous one stopped, so their order matters. An AES entry is read twice: once for its
 * authentication code, then, after a seek back, for decryption.
 */
#include "ZipDecryption.h"

#include "ZipAesCtrCipher.h"
#include "ZipAesExtraField.h"
#include "ZipCryptoPrimitives.h"
#include "ZipEntryWriter.h"
#include "ZipHmacSha1.h"
#include "ZipImportTexts.h"
#include "ZipLocalHeader.h"
#include "ZipTraditionalCipher.h"
#include "foundation/LogManager.h"
#include "foundation/SafeFile.h"

#include <QFile>

#include <openssl/crypto.h>

#include <functional>
#include <optional>
#include <vector>

namespace {

constexpr int kHeaderLength = 12;
// Bounds the memory used per entry, whatever its size.
constexpr std::uint64_t kChunk = 64 * 1024;

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

void log(LogManager::LogLevel level, const QString& text, bool ui = false)
{
    LogManager::instance()->log(level, QStringLiteral("[ZipDicomImporter] ") + text, ui);
}

// Key material wiped when it goes out of scope.
struct SecretBytes
{
    // The buffer gets its full size here and must not grow later: extractAesEntry keeps pointers
    // into it, and a reallocation would leave an unwiped copy behind.
    explicit SecretBytes(std::size_t size) : bytes(size, 0) {}
    // A plain memset just before the memory is freed could be optimised away; OPENSSL_cleanse is
    // not.
    ~SecretBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    unsigned char* data() { return bytes.data(); }
    std::vector<unsigned char> bytes;
};

// Whether [offset, offset + length) lies inside the file: a range past its end is a short read.
bool withinFile(const QFile& file, std::int64_t offset, std::uint64_t length)
{
    const auto size = static_cast<std::uint64_t>(file.size());
    // The offset is checked first so that the subtraction cannot wrap, and no sum is formed that
    // could overflow. In a 1000-byte file, offset 900 with length 100 fits and length 101 does
    // not.
    return offset >= 0 && static_cast<std::uint64_t>(offset) <= size &&
           length <= size - static_cast<std::uint64_t>(offset);
}

// Reads `length` bytes from the current position, handing them to `sink` in pieces. False on
// a short read (reported through `shortRead`) or when the sink refuses.
bool streamRange(QFile& file, std::uint64_t length,
                 const std::function<bool(unsigned char*, std::size_t)>& sink, bool* shortRead)
{
    std::vector<unsigned char> buffer(kChunk);
    *shortRead = false;
    while (length > 0) {
        // A range of 150000 bytes comes as pieces of 65536, 65536 and 18928 bytes. A length of 0
        // succeeds without calling the sink.
        const auto want = static_cast<qint64>(std::min(length, kChunk));
        const qint64 got = file.read(reinterpret_cast<char*>(buffer.data()), want);
        if (got != want) {
            *shortRead = true;
            return false;
        }
        // The sink gets the buffer itself and may change it, which lets the ciphers decrypt in
        // place. When it refuses, shortRead stays false, so the caller can tell this from a read
        // problem.
        if (!sink(buffer.data(), static_cast<std::size_t>(got)))
            return false;
        length -= static_cast<std::uint64_t>(got);
    }
    return true;
}

// Turns a writer status into the user's message. The inflate text comes from the caller because
// the schemes differ: AES data has already passed authentication when it is inflated, ZipCrypto
// data has only passed a one-byte check at best.
QString writerErrorText(ZipEntryWriter::Status status, const QString& inflateFailedText,
                        const QString& targetPath)
{
    switch (status) {
    case ZipEntryWriter::Status::UnsupportedMethod: return ZipImportTexts::unsupportedMethod();
    case ZipEntryWriter::Status::InflateFailed: return inflateFailedText;
    case ZipEntryWriter::Status::CrcMismatch: return ZipImportTexts::wrongPassword();
    case ZipEntryWriter::Status::WriteFailed: return ZipImportTexts::writeFailed().arg(targetPath);
    case ZipEntryWriter::Status::TooLong:
    case ZipEntryWriter::Status::SizeMismatch:
    case ZipEntryWriter::Status::Ok: break;
    }
    return ZipImportTexts::entryDamaged();
}

// The CRC-32 the output of an AES entry must have: AE-1 entries carry the real one; AE-2
// entries store 0 for "not recorded".
std::optional<std::uint32_t> aesExpectedCrc(const ZipEntryRecord& record, const ZipAesExtraField& aes)
{
    // A CRC of 0 is dropped only when the vendor version is not 1. For version 1 it is returned
    // and checked as a real value, and a nonzero CRC is checked whatever the version.
    if (record.crc32 == 0 && aes.vendorVersion != 1)
        return std::nullopt;
    return record.crc32;
}

QString rawNameText(const ZipEntryRecord& record)
{
    // Latin-1 maps every byte to a character, so a name in an unknown encoding can still be
    // logged.
    return QString::fromLatin1(record.rawName);
}

// Moves to the entry's data, which must lie wholly inside the archive.
bool seekEntryData(QFile& archive, const ZipLocalHeader& local, const ZipEntryRecord& record, QString* error)
{
    if (!archive.seek(local.dataOffset)) {
        setError(error, ZipImportTexts::readFailed());
        return false;
    }
    // A successful seek does not prove that the data is there. compressedSize also counts the
    // encryption header or the salt, verifier and code, so this one check covers all reads that
    // follow within the entry.
    if (!withinFile(archive, local.dataOffset, record.compressedSize)) {
        setError(error, ZipImportTexts::entryDamaged());
        return false;
    }
    return true;
}

// Reads and decrypts the 12-byte encryption header at the file's position; its last byte is the
// password check byte. The cipher is left ready for the data that follows.
bool readEncryptionHeader(QFile& file, ZipTraditionalCipher& cipher, std::uint8_t* checkByte, QString* error)
{
    QByteArray header = file.read(kHeaderLength);
    if (header.size() != kHeaderLength) {
        setError(error, ZipImportTexts::entryDamaged());
        return false;
    }
    // The cipher's keys advance with each decrypted byte, so all 12 bytes must pass through it
    // even though only the last is used. Skipping them would garble the entry's data.
    cipher.decrypt(reinterpret_cast<unsigned char*>(header.data()), kHeaderLength);
    *checkByte = static_cast<std::uint8_t>(header[kHeaderLength - 1]);
    return true;
}

// The local header of an AES entry and its AES extra field.
bool readAesLocalHeader(QFile& file, const ZipEntryRecord& record, ZipLocalHeader* local,
                        ZipAesExtraField* aes, QString* error)
{
    *local = ZipLocalHeader::read(file, record.localHeaderOffset);
    // A negative data offset marks a local header that could not be used.
    if (local->dataOffset < 0) {
        setError(error, ZipImportTexts::entryDamaged());
        return false;
    }
    *aes = ZipAesExtraField::parse(local->extraField);
    // Key strength and inner compression method come from this field, so without it the entry
    // cannot be decrypted.
    if (!aes->found) {
        setError(error, ZipImportTexts::aesExtraMissing());
        return false;
    }
    return true;
}

// Reads the salt and password verifier at the file's position and derives the keys and the
// verifier from the password into `derived` (of aes.derivedLength() bytes). False on a short
// read; `match` tells whether the derived verifier equals the stored one.
bool deriveAesKeys(QFile& file, const ZipAesExtraField& aes, const QByteArray& password, SecretBytes& derived,
                   bool* match, QString* error)
{
    const int saltLength = aes.saltLength();
    // Reading both parts at once leaves the file at the first encrypted byte. With AES-256 the
    // salt has 16 bytes, so 18 are read.
    const QByteArray saltAndVerifier = file.read(saltLength + ZipAesExtraField::kVerifierLength);
    if (saltAndVerifier.size() != saltLength + ZipAesExtraField::kVerifierLength) {
        setError(error, ZipImportTexts::entryDamaged());
        return false;
    }
    aeszip::pbkdf2Sha1(reinterpret_cast<const unsigned char*>(password.constData()),
                       static_cast<std::uint64_t>(password.size()),
                       reinterpret_cast<const unsigned char*>(saltAndVerifier.constData()),
                       static_cast<std::uint64_t>(saltLength), ZipAesExtraField::kIterations, derived.data(),
                       derived.bytes.size());
    // The derived bytes hold the encryption key, the authentication key of the same length, and
    // the 2-byte verifier. With 32-byte keys these lie at 0 to 31, 32 to 63 and 64 to 65. About
    // one wrong password in 65536 matches the verifier by chance, so a match does not replace the
    // authentication code.
    const unsigned char* verifier = derived.data() + 2 * aes.keyLength();
    *match = verifier[0] == static_cast<unsigned char>(saltAndVerifier[saltLength]) &&
             verifier[1] == static_cast<unsigned char>(saltAndVerifier[saltLength + 1]);
    return true;
}

} // namespace

bool ZipDecryption::checkByteMatches(const ZipEntryRecord& record, std::uint8_t decryptedByte)
{
    // For a CRC-32 of 0xA1B2C3D4 the expected byte is 0xA1.
    if (decryptedByte == static_cast<std::uint8_t>(record.crc32 >> 24))
        return true;
    // An entry with a data descriptor may have had its header written before the CRC was known, so
    // the time byte is accepted as well.
    return record.hasDataDescriptor() && decryptedByte == record.dosTimeHighByte();
}

bool ZipDecryption::zipCryptoHeaderCheck(const QString& archivePath, const ZipEntryRecord& record,
                                         const QByteArray& password, QString* error)
{
    QFile file;
    if (!SafeFile::openRegularFile(file, archivePath, -1)) {
        setError(error, ZipImportTexts::readFailed());
        return false;
    }
    const ZipLocalHeader local = ZipLocalHeader::read(file, record.localHeaderOffset);
    if (local.dataOffset < 0 || !file.seek(local.dataOffset)) {
        setError(error, ZipImportTexts::entryDamaged());
        return false;
    }
    ZipTraditionalCipher cipher(password);
    std::uint8_t checkByte = 0;
    if (!readEncryptionHeader(file, cipher, &checkByte, error))
        return false;
    // One byte is weak evidence: roughly one wrong password in 256 passes, or two in 256 where the
    // time byte counts too. Only extraction, with its CRC check, settles the matter.
    const bool ok = checkByteMatches(record, checkByte);
    log(LogManager::Info, QStringLiteral("verifyPassword(%1): %2 (method=%3, bitFlag=0x%4)")
                              .arg(archivePath, ok ? QStringLiteral("通过") : QStringLiteral("不匹配"),
                                   QString::number(record.method), QString::number(record.bitFlag, 16)));
    return ok;
}

bool ZipDecryption::aesPasswordCheck(const QString& archivePath, const ZipEntryRecord& record,
                                     const QByteArray& password, QString* error)
{
    QFile file;
    if (!SafeFile::openRegularFile(file, archivePath, -1)) {
        setError(error, ZipImportTexts::readFailed());
        return false;
    }
    ZipLocalHeader local;
    ZipAesExtraField aes;
    if (!readAesLocalHeader(file, record, &local, &aes, error))
        return false;
    if (!file.seek(local.dataOffset)) {
        setError(error, ZipImportTexts::readFailed());
        return false;
    }
    // Holds both keys and the verifier, although only the verifier is compared here; all of it is
    // wiped on return.
    SecretBytes derived(static_cast<std::size_t>(aes.derivedLength()));
    bool match = false;
    if (!deriveAesKeys(file, aes, password, derived, &match, error))
        return false;
    log(LogManager::Info, QStringLiteral("verifyPassword(%1): AES口令校验值%2 (strength=%3)")
                              .arg(archivePath, match ? QStringLiteral("匹配") : QStringLiteral("不匹配"),
                                   QString::number(aes.strength)));
    if (!match)
        setError(error, ZipImportTexts::wrongPassword());
    return match;
}

bool ZipDecryption::extractZipCryptoEntry(QFile& archive, const ZipEntryRecord& record,
                                          const QByteArray& password, const QString& targetPath,
                                          QString* error)
{
    const ZipLocalHeader local = ZipLocalHeader::read(archive, record.localHeaderOffset);
    // Fewer than 12 bytes cannot hold the encryption header, and would make the unsigned
    // subtraction for the stream length below wrap around.
    if (local.dataOffset < 0 || record.compressedSize < kHeaderLength) {
        setError(error, ZipImportTexts::entryDamaged());
        return false;
    }
    if (!seekEntryData(archive, local, record, error))
        return false;
    ZipTraditionalCipher cipher(password);
    std::uint8_t checkByte = 0;
    if (!readEncryptionHeader(archive, cipher, &checkByte, error))
        return false;
    // With a recorded CRC of 0 the check byte is not consulted, and a wrong password shows only
    // when the output is inflated or its CRC compared.
    if (record.crc32 != 0 && !checkByteMatches(record, checkByte)) {
        log(LogManager::Error, QStringLiteral("加密头校验字节不匹配: %1").arg(rawNameText(record)), true);
        setError(error, ZipImportTexts::wrongPassword());
        return false;
    }

    const QString inflateFailed = ZipImportTexts::zipCryptoInflateFailed();
    // The stored CRC-32 is the real one (the central directory has it also for entries with a
    // data descriptor), so it is checked even when it is 0: an empty file has CRC 0, and a
    // non-empty entry that claims 0 must not pass a wrong password's output unchecked.
    ZipEntryWriter writer(record.method, record.uncompressedSize, record.crc32, targetPath);
    if (!writer.open()) {
        setError(error, writerErrorText(writer.status(), inflateFailed, targetPath));
        return false;
    }
    bool shortRead = false;
    // The header is already consumed, so an entry with a compressed size of 1012 streams 1000
    // bytes. Pieces must reach the cipher in file order because its state carries over from one to
    // the next.
    const bool streamed = streamRange(
        archive, record.compressedSize - kHeaderLength,
        [&](unsigned char* data, std::size_t length) {
            cipher.decrypt(data, length);
            return writer.write(data, length);
        },
        &shortRead);
    // The writer is finished only after the whole range has streamed, since finishing is what
    // completes the target file.
    if (!streamed || !writer.finish()) {
        // A short read is tested first because the writer knows nothing of it and its status would
        // give a misleading text.
        setError(error, shortRead ? ZipImportTexts::entryDamaged()
                                  : writerErrorText(writer.status(), inflateFailed, targetPath));
        return false;
    }
    return true;
}

bool ZipDecryption::extractAesEntry(QFile& archive, const ZipEntryRecord& record, const QByteArray& password,
                                    const QString& targetPath, QString* error)
{
    ZipLocalHeader local;
    ZipAesExtraField aes;
    if (!readAesLocalHeader(archive, record, &local, &aes, error))
        return false;
    const auto saltLength = static_cast<std::uint64_t>(aes.saltLength());
    // The bytes around the encrypted data: for AES-256, 16 of salt, 2 of verifier and 10 of code
    // make 28. A compressed size of exactly 28 is an entry with no encrypted data; less is refused
    // before the subtraction further down can wrap.
    const std::uint64_t framing =
        saltLength + ZipAesExtraField::kVerifierLength + ZipAesExtraField::kAuthCodeLength;
    if (record.compressedSize < framing) {
        setError(error, ZipImportTexts::entryDamaged());
        return false;
    }
    if (!seekEntryData(archive, local, record, error))
        return false;
    const int keyLength = aes.keyLength();
    SecretBytes derived(static_cast<std::size_t>(aes.derivedLength()));
    bool match = false;
    if (!deriveAesKeys(archive, aes, password, derived, &match, error))
        return false;
    // Both key pointers point into derived, which must outlive the HMAC and cipher set up from
    // them.
    const unsigned char* encryptionKey = derived.data();
    const unsigned char* authenticationKey = derived.data() + keyLength;
    if (!match) {
        setError(error, ZipImportTexts::wrongPassword());
        log(LogManager::Error, QStringLiteral("AES口令校验值不匹配: %1").arg(rawNameText(record)), true);
        return false;
    }

    // First pass: the authentication code over the encrypted data, before anything is decrypted.
    const std::int64_t encryptedOffset =
        local.dataOffset + static_cast<std::int64_t>(saltLength) + ZipAesExtraField::kVerifierLength;
    // With 28 framing bytes, a compressed size of 1028 leaves 1000 encrypted bytes.
    const std::uint64_t encryptedLength = record.compressedSize - framing;
    // The code is keyed with the second derived key, not the one used for encryption.
    ZipHmacSha1 hmac(authenticationKey, static_cast<std::size_t>(keyLength));
    bool shortRead = false;
    if (!hmac.isValid() ||
        !streamRange(
            archive, encryptedLength,
            [&](unsigned char* data, std::size_t length) { return hmac.update(data, length); }, &shortRead)) {
        setError(error, ZipImportTexts::entryDamaged());
        return false;
    }
    // The first pass stopped right after the encrypted data, which is where the stored code
    // begins, so no seek is needed.
    const QByteArray storedCode = archive.read(ZipAesExtraField::kAuthCodeLength);
    unsigned char code[20];
    if (storedCode.size() != ZipAesExtraField::kAuthCodeLength || !hmac.finish(code)) {
        setError(error, ZipImportTexts::entryDamaged());
        return false;
    }
    // The entry stores only the first 10 of the 20 HMAC bytes, so only those are compared.
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    if (CRYPTO_memcmp(code, storedCode.constData(), ZipAesExtraField::kAuthCodeLength) != 0) {
        setError(error, ZipImportTexts::aesAuthFailed());
        return false;
    }

    // Second pass: decrypt, inflate and write.
    if (!archive.seek(encryptedOffset)) {
        setError(error, ZipImportTexts::readFailed());
        return false;
    }
    // The password and data have passed authentication by now, so failed inflation is reported as
    // damage.
    const QString inflateFailed = ZipImportTexts::entryDamaged();
    // record.method is 99 for an AES entry and names no compression; the real method comes from
    // the extra field.
    ZipEntryWriter writer(aes.innerMethod, record.uncompressedSize, aesExpectedCrc(record, aes), targetPath);
    if (!writer.open()) {
        setError(error, writerErrorText(writer.status(), inflateFailed, targetPath));
        return false;
    }
    // The counter starts with the first encrypted byte, so this cipher must see the data from
    // encryptedOffset on, without gaps.
    ZipAesCtrCipher cipher(encryptionKey, keyLength);
    bool cipherFailed = false;
    const bool streamed = streamRange(
        archive, encryptedLength,
        [&](unsigned char* data, std::size_t length) {
            if (!cipher.process(data, length)) {
                // Noted separately because the writer's status does not show a cipher failure.
                cipherFailed = true;
                return false;
            }
            return writer.write(data, length);
        },
        &shortRead);
    if (!streamed || !writer.finish()) {
        // Read and cipher failures are sorted out first; only then does the writer's status
        // explain what went wrong.
        setError(error, shortRead || cipherFailed
                            ? ZipImportTexts::entryDamaged()
                            : writerErrorText(writer.status(), inflateFailed, targetPath));
        return false;
    }
    return true;
}
