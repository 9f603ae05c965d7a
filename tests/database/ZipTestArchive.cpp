/*
 * Writes ZIP archives byte by byte in memory, reads their layout back, and adds helpers for files
 * and external tools. For each entry buildArchive asks encode for the payload and the values to
 * declare, appends the local header and data to the archive at once, and gathers the central
 * directory in a second buffer that follows at the end. layoutOf goes the other way, from the end
 * record to the entries, and its result gives zipCryptoCheckPasses the position of the encryption
 * header. Salts and encryption headers come from seeded bytes, so the same entries give the same
 * archive.
 */
#include "ZipTestArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

namespace ziptest {

namespace {

// In a 32-bit size or offset field this value means that the real number stands in the Zip64 extra
// field.
constexpr std::uint32_t kFull32 = 0xFFFFFFFFu;

// ZIP numbers are little-endian, so 0x031E becomes the bytes 1E 03. Bits above the low 16 are
// dropped.
void put16(QByteArray& out, std::uint32_t v)
{
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>((v >> 8) & 0xFF));
}

void put32(QByteArray& out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

void put64(QByteArray& out, std::uint64_t v)
{
    put32(out, static_cast<std::uint32_t>(v));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}

// Starts at the highest byte, so 1E 03 with width 2 gives 0x03 and then 0x031E. The unsigned cast
// keeps bytes from 0x80 up from being sign-extended. The range is not checked; `at + width` must
// lie within `in`.
std::uint64_t get(const QByteArray& in, qsizetype at, int width)
{
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(in[at + i]);
    return v;
}

// The traditional PKWARE cipher as the application note describes it, with zlib's CRC-32
// (pre- and post-inverted) standing in for the raw table step.
class PkwareCipher
{
public:
    // Stirs the password into the three keys. From then on the state depends on every byte
    // handled, so one object serves one entry, in one direction, from its first header byte
    // onwards.
    explicit PkwareCipher(const QByteArray& password)
    {
        for (const char c : password)
            update(static_cast<unsigned char>(c));
    }
    unsigned char encrypt(unsigned char plain)
    {
        // The stream byte is taken before the keys change, and both directions update with the
        // plain byte. That keeps encrypting and decrypting in step.
        const unsigned char cipher = plain ^ stream();
        update(plain);
        return cipher;
    }
    unsigned char decrypt(unsigned char cipher)
    {
        const unsigned char plain = cipher ^ stream();
        update(plain);
        return plain;
    }

private:
    static std::uint32_t rawCrc(std::uint32_t crc, unsigned char byte)
    {
        // crc32 inverts its value on entry and on exit; the inversions here cancel both and leave
        // the bare table step.
        return ~static_cast<std::uint32_t>(crc32(~crc & kFull32, &byte, 1)) & kFull32;
    }
    void update(unsigned char byte)
    {
        k0 = rawCrc(k0, byte);
        // The order matters: k1 takes the low byte of the new k0, and k2 then takes the top byte
        // of the new k1. The multiplication is meant to wrap at 32 bits.
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1u;
        k2 = rawCrc(k2, static_cast<unsigned char>(k1 >> 24));
    }
    unsigned char stream() const
    {
        // Only the low 16 bits of k2 count, so the product below fits in 32 bits. With an empty
        // password k2 is 0x34567890, t is 0x7892, t * 0x7893 ends in 0xABD6, and the first stream
        // byte is 0xAB.
        const std::uint32_t t = (k2 | 2u) & 0xFFFFu;
        return static_cast<unsigned char>((t * (t ^ 1u)) >> 8);
    }
    std::uint32_t k0 = 0x12345678u, k1 = 0x23456789u, k2 = 0x34567890u;
};

// WinZip-AES framing: salt | verifier | AES-CTR (little-endian counter from 1) | HMAC-SHA1[0..10).
QByteArray derive(const QByteArray& password, const QByteArray& salt, int length)
{
    QByteArray derived(length, '\0');
    // The format fixes 1000 rounds of PBKDF2. The caller cuts the result into the AES key, the
    // HMAC key and the two verifier bytes.
    PKCS5_PBKDF2_HMAC_SHA1(password.constData(), static_cast<int>(password.size()),
                           reinterpret_cast<const unsigned char*>(salt.constData()),
                           static_cast<int>(salt.size()), 1000, length,
                           reinterpret_cast<unsigned char*>(derived.data()));
    return derived;
}

QByteArray aesEncrypt(const QByteArray& plain, const QByteArray& password, int strength, std::uint32_t seed,
                      const QByteArray& verifierPassword)
{
    // A strength outside 1 to 3 is encrypted as 3, while encode still writes the given number into
    // the extra field.
    const int s = (strength >= 1 && strength <= 3) ? strength : 3;
    // Strengths 1, 2 and 3 give keys of 16, 24 and 32 bytes and salts of 8, 12 and 16 bytes. At
    // strength 3 the derived 66 bytes are the AES key (0 to 31), the HMAC key (32 to 63) and the
    // verifier (64 and 65).
    const int keyLength = 8 + 8 * s;
    const QByteArray salt = randomBytes(4 + 4 * s, seed);
    const QByteArray derived = derive(password, salt, 2 * keyLength + 2);
    // With another password here, the verifier matches that password while the data and its HMAC
    // still belong to the real one.
    const QByteArray verifier =
        derive(verifierPassword.isEmpty() ? password : verifierPassword, salt, 2 * keyLength + 2).right(2);
    // ECB encrypts just the counter blocks; counter mode is built by hand because OpenSSL's own
    // counts big-endian and this format counts little-endian.
    const EVP_CIPHER* cipher = s == 1 ? EVP_aes_128_ecb() : s == 2 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(derived.constData()),
                       nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    QByteArray encrypted = plain;
    unsigned char counter[16] = {1};
    for (qsizetype at = 0; at < encrypted.size(); at += 16) {
        unsigned char pad[16];
        int written = 0;
        EVP_EncryptUpdate(ctx, pad, &written, counter, 16);
        // The last block may be short. Its spare pad bytes are dropped, so the encrypted data is
        // as long as the plain data.
        for (int i = 0; i < 16 && at + i < encrypted.size(); ++i)
            encrypted[at + i] = static_cast<char>(encrypted[at + i] ^ pad[i]);
        // Adds one from byte 0 up and carries on only while a byte wraps to zero: FF 00 becomes 00
        // 01. The work is in the condition, so the body is empty.
        for (int i = 0; i < 16 && ++counter[i] == 0; ++i) {
        }
    }
    EVP_CIPHER_CTX_free(ctx);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    // The HMAC covers the encrypted bytes alone, not the salt or the verifier, and uses the second
    // half of the key material. Of its 20 bytes the format stores 10.
    HMAC(EVP_sha1(), derived.constData() + keyLength, keyLength,
         reinterpret_cast<const unsigned char*>(encrypted.constData()), static_cast<size_t>(encrypted.size()),
         mac, &macLength);
    return salt + verifier + encrypted + QByteArray(reinterpret_cast<const char*>(mac), 10);
}

// What goes into the archive for one entry. `data` is the full payload including any encryption
// framing, and its length is the compressed size; `method`, `crc` and `size` are what the headers
// claim and may differ from the content.
struct Encoded
{
    QByteArray data;
    int method = 0;
    int flags = 0;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    QByteArray localExtra;
};

Encoded encode(const Entry& e, int index)
{
    Encoded out;
    const std::uint32_t realCrc = crc32Of(e.content);
    // Declared values change what the headers say and leave the packed data alone, so an entry can
    // carry a false CRC or size.
    const std::uint32_t crc = e.declaredCrc.value_or(realCrc);
    const QByteArray packed = e.method == 8 ? deflateRaw(e.content) : e.content;
    out.method = e.method;
    out.crc = crc;
    out.size = e.declaredSize.value_or(static_cast<std::uint64_t>(e.content.size()));
    out.flags = e.dataDescriptor ? 0x08 : 0;
    switch (e.encryption) {
    case Entry::Encryption::None: out.data = packed; break;
    case Entry::Encryption::ZipCrypto: {
        out.flags |= 0x01;
        // The 12-byte encryption header is 11 filler bytes and a check byte. It runs through the
        // same cipher as the data, in front of it, so the data's key stream depends on it. The
        // index in the seed gives each entry its own filler.
        QByteArray plain = randomBytes(11, 977u + static_cast<std::uint32_t>(index));
        // With the default time 0x7692 the check byte is 0x76; otherwise it is the top byte of the
        // declared CRC. zipCryptoCheckPasses accepts the time byte only if the entry also has a
        // data descriptor.
        plain.append(static_cast<char>(e.checkByteFromTime ? (e.dosTime >> 8) : (crc >> 24)));
        plain.append(packed);
        PkwareCipher cipher(e.password);
        out.data.resize(plain.size());
        for (qsizetype i = 0; i < plain.size(); ++i)
            out.data[i] = static_cast<char>(cipher.encrypt(static_cast<unsigned char>(plain[i])));
        break;
    }
    case Entry::Encryption::Aes:
        out.flags |= 0x01;
        // Method 99 marks AES; the real compression method moves into the extra field below.
        out.method = 99;
        // AE-2 leaves the CRC at 0 because the HMAC protects the data. A declared CRC is written
        // in either version.
        out.crc = e.aesVersion == 1 ? crc : e.declaredCrc.value_or(0);
        out.data = aesEncrypt(packed, e.password, e.aesStrength, 31u + static_cast<std::uint32_t>(index),
                              e.aesVerifierFrom);
        if (e.aesExtraField) {
            put16(out.localExtra, 0x9901);
            // The length counts what follows: version 2, vendor 2, strength 1 and method 2 bytes.
            put16(out.localExtra, 7);
            put16(out.localExtra, static_cast<std::uint32_t>(e.aesVersion));
            out.localExtra.append("AE");
            out.localExtra.append(static_cast<char>(e.aesStrength));
            put16(out.localExtra, static_cast<std::uint32_t>(e.method));
        }
        break;
    }
    return out;
}

} // namespace

QByteArray deflateRaw(const QByteArray& data)
{
    z_stream zs{};
    // Negative window bits give a bare deflate stream without zlib header and checksum, as ZIP
    // entries need.
    deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound depends on the settings made by deflateInit2, so it comes after it. A buffer of
    // this size lets the single Z_FINISH call complete; total_out then gives the length to keep.
    QByteArray out(static_cast<qsizetype>(deflateBound(&zs, static_cast<uLong>(data.size()))), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(static_cast<qsizetype>(zs.total_out));
    deflateEnd(&zs);
    return out;
}

std::uint32_t crc32Of(const QByteArray& data)
{
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.constData()), static_cast<uInt>(data.size())));
}

QByteArray buildArchive(const QList<Entry>& entries, const QByteArray& prefix)
{
    QByteArray archive = prefix;
    QByteArray central;
    for (int i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const Encoded enc = encode(e, i);
        // Offsets are counted from the end of `prefix`, as if the bytes in front had been added
        // afterwards. layoutOf works out that shift again.
        const std::uint64_t offset = static_cast<std::uint64_t>(archive.size() - prefix.size());
        const bool zip64Size = enc.size >= kFull32;

        archive.append("PK\x03\x04", 4);
        put16(archive, 20);
        put16(archive, static_cast<std::uint32_t>(enc.flags));
        put16(archive, static_cast<std::uint32_t>(enc.method));
        put16(archive, e.dosTime);
        put16(archive, e.dosDate);
        // With a data descriptor the CRC and sizes are not yet known at this point of a streamed
        // archive, so the local header holds zeros and the values follow the data.
        put32(archive, e.dataDescriptor ? 0 : enc.crc);
        put32(archive, e.dataDescriptor ? 0 : static_cast<std::uint32_t>(enc.data.size()));
        put32(archive, e.dataDescriptor ? 0 : (zip64Size ? kFull32 : static_cast<std::uint32_t>(enc.size)));
        put16(archive, static_cast<std::uint32_t>(e.name.size()));
        put16(archive, static_cast<std::uint32_t>(enc.localExtra.size()));
        archive.append(e.name);
        archive.append(enc.localExtra);
        archive.append(enc.data);
        if (e.dataDescriptor) {
            archive.append("PK\x07\x08", 4);
            put32(archive, enc.crc);
            put32(archive, static_cast<std::uint32_t>(enc.data.size()));
            put32(archive, static_cast<std::uint32_t>(enc.size));
        }

        // Zip64 values must stand in the order size, then offset, each present only if its 32-bit
        // field holds the marker. A declared size of 5 GiB together with zip64LocalOffset gives a
        // 16-byte record; neither gives no record. It goes into the central directory only.
        QByteArray zip64;
        if (zip64Size)
            put64(zip64, enc.size);
        if (e.zip64LocalOffset)
            put64(zip64, offset);
        QByteArray centralExtra;
        if (!zip64.isEmpty()) {
            put16(centralExtra, 0x0001);
            put16(centralExtra, static_cast<std::uint32_t>(zip64.size()));
            centralExtra.append(zip64);
        }
        centralExtra.append(enc.localExtra);
        central.append("PK\x01\x02", 4);
        // The high byte 3 names Unix as the host system, so readers look for the Unix file mode in
        // the upper half of the external attributes.
        put16(central, 0x031E);
        put16(central, 20);
        put16(central, static_cast<std::uint32_t>(enc.flags));
        put16(central, static_cast<std::uint32_t>(enc.method));
        put16(central, e.dosTime);
        put16(central, e.dosDate);
        put32(central, enc.crc);
        put32(central, static_cast<std::uint32_t>(enc.data.size()));
        put32(central, zip64Size ? kFull32 : static_cast<std::uint32_t>(enc.size));
        put16(central, static_cast<std::uint32_t>(e.name.size()));
        put16(central, static_cast<std::uint32_t>(centralExtra.size()));
        // Comment length, disk number and internal attributes, all zero.
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, e.externalAttributes);
        put32(central, e.zip64LocalOffset ? kFull32 : static_cast<std::uint32_t>(offset));
        central.append(e.name);
        central.append(centralExtra);
    }
    const auto centralOffset = static_cast<std::uint32_t>(archive.size() - prefix.size());
    archive.append(central);
    archive.append("PK\x05\x06", 4);
    put16(archive, 0);
    put16(archive, 0);
    // Entries on this disk and entries in total, equal because the archive has a single part.
    put16(archive, static_cast<std::uint32_t>(entries.size()));
    put16(archive, static_cast<std::uint32_t>(entries.size()));
    put32(archive, static_cast<std::uint32_t>(central.size()));
    put32(archive, centralOffset);
    put16(archive, 0);
    return archive;
}

QByteArray emptyArchive()
{
    // Without entries just the 22-byte end record remains, with zero counts, size and offset.
    return buildArchive({});
}

QList<EntryLayout> layoutOf(const QByteArray& archive)
{
    QList<EntryLayout> result;
    // Searches from the back, so the same four bytes inside an entry's data are not taken for the
    // end record.
    const qsizetype end = archive.lastIndexOf(QByteArrayLiteral("PK\x05\x06"));
    if (end < 0)
        return result;
    const int count = static_cast<int>(get(archive, end + 10, 2));
    const qsizetype centralSize = static_cast<qsizetype>(get(archive, end + 12, 4));
    // Bytes in front of the archive (the central directory ends where the end record starts).
    const qsizetype shift = end - centralSize - static_cast<qsizetype>(get(archive, end + 16, 4));
    // With 100 bytes in front, a directory offset of 500 and size of 80, the end record is at 680,
    // the shift is 680 - 80 - 500 = 100 and the directory starts at 600.
    qsizetype at = shift + static_cast<qsizetype>(get(archive, end + 16, 4));
    for (int i = 0; i < count; ++i) {
        EntryLayout e;
        e.flags = static_cast<int>(get(archive, at + 8, 2));
        e.method = static_cast<int>(get(archive, at + 10, 2));
        e.dosTime = static_cast<std::uint16_t>(get(archive, at + 12, 2));
        e.crc = static_cast<std::uint32_t>(get(archive, at + 16, 4));
        e.compressedSize = get(archive, at + 20, 4);
        const std::uint64_t size = get(archive, at + 24, 4);
        const qsizetype nameLength = static_cast<qsizetype>(get(archive, at + 28, 2));
        const qsizetype extraLength = static_cast<qsizetype>(get(archive, at + 30, 2));
        const qsizetype commentLength = static_cast<qsizetype>(get(archive, at + 32, 2));
        std::uint64_t offset = get(archive, at + 42, 4);
        e.name = archive.mid(at + 46, nameLength);
        const QByteArray extra = archive.mid(at + 46 + nameLength, extraLength);
        // Each extra record is a 2-byte id, a 2-byte length and its data; a rest shorter than 4
        // bytes is ignored.
        for (qsizetype p = 0; p + 4 <= extra.size();) {
            const auto id = get(extra, p, 2);
            const auto len = static_cast<qsizetype>(get(extra, p + 2, 2));
            if (id == 1) {
                qsizetype f = p + 4;
                // Zip64 values are present only for fields that hold the marker, so the position
                // moves on per marker found. The size is skipped over because EntryLayout does not
                // keep it.
                if (size == kFull32)
                    f += 8;
                if (e.compressedSize == kFull32) {
                    e.compressedSize = get(extra, f, 8);
                    f += 8;
                }
                if (offset == kFull32)
                    offset = get(extra, f, 8);
            }
            p += 4 + len;
        }
        e.localHeaderOffset = shift + static_cast<std::int64_t>(offset);
        // The name and extra lengths are read from the local header, whose extra field can be
        // shorter than the central one: a Zip64 record, for instance, is written centrally only.
        // 30 is the fixed part of a local header.
        e.dataOffset = e.localHeaderOffset + 30 +
                       static_cast<std::int64_t>(get(archive, e.localHeaderOffset + 26, 2)) +
                       static_cast<std::int64_t>(get(archive, e.localHeaderOffset + 28, 2));
        result.append(e);
        at += 46 + nameLength + extraLength + commentLength;
    }
    return result;
}

bool zipCryptoCheckPasses(const QByteArray& archive, const EntryLayout& entry, const QByteArray& password)
{
    PkwareCipher cipher(password);
    unsigned char last = 0;
    // All 12 header bytes must be decrypted in order to bring the keys to the last one, the only
    // byte compared. The entry has to be a ZipCrypto one with its whole header present; neither is
    // checked.
    for (int i = 0; i < 12; ++i)
        last = cipher.decrypt(
            static_cast<unsigned char>(archive.at(static_cast<qsizetype>(entry.dataOffset) + i)));
    // With bit 3 set either byte is accepted, so a wrong password passes for up to 2 of 256 values
    // instead of 1.
    return last == static_cast<unsigned char>(entry.crc >> 24) ||
           ((entry.flags & 0x08) != 0 && last == static_cast<unsigned char>(entry.dosTime >> 8));
}

QByteArray randomBytes(int size, std::uint32_t seed)
{
    QByteArray out(size, '\0');
    // Spreads neighbouring seeds, such as those of successive entries, far apart before the shifts
    // mix them. The same seed gives the same bytes, and a shorter result is the start of a longer
    // one.
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(x >> 24);
    }
    return out;
}

QByteArray textBytes(int size, std::uint32_t seed)
{
    static const char kAlphabet[] = "0123456789ABCDEF";
    QByteArray random = randomBytes(size, seed);
    // Sixteen symbols carry 4 bits per byte, which is where the compression of about 2:1 comes
    // from.
    for (char& c : random)
        c = kAlphabet[static_cast<unsigned char>(c) & 0x0F];
    return random;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A short write counts as failure too.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives the same empty result as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList filesBelow(const QString& folder)
{
    QStringList files;
    const QDir root(folder);
    // Hidden and System bring in dot files and, on Unix, special files and broken links, so
    // leftovers of that kind are listed as well.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(root.relativeFilePath(it.next()));
    files.sort();
    return files;
}

ToolRun runTool(const QString& program, const QStringList& args, const QString& workingDir,
                const std::optional<QByteArray>& input, bool captureOutput)
{
    ToolRun run;
    QProcess process;
    process.setWorkingDirectory(workingDir);
    process.start(program, args);
    run.started = process.waitForStarted(30000);
    // Leaves exitCode at -1, the same value as for a crash; `started` tells the two apart.
    if (!run.started)
        return run;
    if (input)
        process.write(*input);
    // Signals end of input even when nothing was given, so a tool that reads its standard input
    // does not wait forever.
    process.closeWriteChannel();
    process.waitForFinished(300000);
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.messages = process.readAllStandardError();
    const QByteArray out = process.readAllStandardOutput();
    if (captureOutput)
        run.output = out;
    else
        run.messages += out;
    return run;
}

bool hasTool(const QString& program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

} // namespace ziptest
