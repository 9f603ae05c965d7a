// Test helpers for the ZIP import: an archive writer that can lie (names, sizes, CRCs, flags,
// extra fields) for hostile archives, with its own ZipCrypto and WinZip-AES encryption written
// from the published formats (not the importer's code), and small file and tool utilities.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <ostream>

// Readable texts in test failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace ziptest {

struct Entry
{
    enum class Encryption { None, ZipCrypto, Aes };

    QByteArray name;
    QByteArray content;
    int method = 8; // 0 stored, 8 deflated; other methods store `content` as it is
    Encryption encryption = Encryption::None;
    QByteArray password;
    int aesStrength = 3;            // 1, 2, 3; other values are written as they are
    int aesVersion = 2;             // 1: AE-1 (real CRC), 2: AE-2 (CRC 0)
    bool aesExtraField = true;      // false: method 99 without the 0x9901 record
    QByteArray aesVerifierFrom;     // when set, the verifier is that of this password instead
    bool dataDescriptor = false;    // general purpose bit 3, sizes and CRC after the data
    bool checkByteFromTime = false; // ZipCrypto: header check byte = high byte of the DOS time
    std::uint16_t dosTime = 0x7692; // 14:52:36
    std::uint16_t dosDate = 0x5B21;
    std::uint32_t externalAttributes = 0;
    std::optional<std::uint64_t> declaredSize; // uncompressed size in the headers (Zip64 when large)
    std::optional<std::uint32_t> declaredCrc;
    bool zip64LocalOffset = false; // local header offset only in the central Zip64 extra field
};

// A complete archive: local headers with data, central directory, end record.
QByteArray buildArchive(const QList<Entry>& entries, const QByteArray& prefix = QByteArray());
// Only an end-of-central-directory record (an archive without entries).
QByteArray emptyArchive();

// Raw deflate (no zlib header) of `data`.
QByteArray deflateRaw(const QByteArray& data);
std::uint32_t crc32Of(const QByteArray& data);

// Entry layout in an archive, read from its central directory.
struct EntryLayout
{
    QByteArray name;
    int flags = 0;
    int method = 0;
    std::uint32_t crc = 0;
    std::uint16_t dosTime = 0;
    std::int64_t localHeaderOffset = 0;
    std::int64_t dataOffset = 0;
    std::uint64_t compressedSize = 0;
};
QList<EntryLayout> layoutOf(const QByteArray& archive);

// The last decrypted byte of a ZipCrypto entry's header under `password`, and whether the
// check bytes of the format accept it.
bool zipCryptoCheckPasses(const QByteArray& archive, const EntryLayout& entry, const QByteArray& password);

// Reproducible bytes: `random` looks random (does not compress), `text` compresses about 2:1.
QByteArray randomBytes(int size, std::uint32_t seed);
QByteArray textBytes(int size, std::uint32_t seed);

bool writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);
// Files below `folder`, as paths relative to it, sorted.
QStringList filesBelow(const QString& folder);

// Runs a program to completion. `input`, when given, is piped to its standard input; with
// `captureOutput` its standard output (a pipe, so not seekable) is returned apart.
struct ToolRun
{
    bool started = false;
    int exitCode = -1;
    QByteArray messages;
    QByteArray output;
};
ToolRun runTool(const QString& program, const QStringList& args, const QString& workingDir,
                const std::optional<QByteArray>& input = std::nullopt, bool captureOutput = false);
bool hasTool(const QString& program);

} // namespace ziptest
