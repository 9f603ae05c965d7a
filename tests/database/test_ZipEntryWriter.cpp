// The streamed entry writer: output capped at the declared size while the data streams in,
// CRC and completeness checked at the end, and no file unless every check passed.
#include "ZipTestArchive.h"
#include "database/ZipEntryWriter.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

#include <optional>

namespace {

using Status = ZipEntryWriter::Status;

struct WriterCase
{
    const char* name;
    int method;
    QByteArray input; // as stored in the archive
    std::uint64_t declaredSize;
    // nullopt means the archive recorded no checksum, so none is compared. Zero is an ordinary
    // value and must not stand for "none".
    std::optional<std::uint32_t> crc;
    Status writeStatus; // status after the last write() (Ok while it streams)
    Status finalStatus;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WriterCase. Without it a failing case would be shown as a dump of the raw bytes of the struct.
void PrintTo(const WriterCase& c, std::ostream* out)
{
    *out << c.name;
}

// Initialization within one source file runs from top to bottom, so this must stay above kTextCrc,
// which is computed from it.
const QByteArray kText = ziptest::textBytes(200000, 21);
const std::uint32_t kTextCrc = ziptest::crc32Of(kText);

class EntryWriter : public testing::TestWithParam<WriterCase>
{
protected:
    // GoogleTest builds a new fixture for each case, so the folder starts empty and the check for
    // leftover files concerns that case alone.
    QTemporaryDir m_dir;
};

TEST_P(EntryWriter, WritesOnlyCheckedOutput)
{
    const WriterCase& c = GetParam();
    // The outcome must not depend on how the data is cut up. For the 200000 stored bytes these
    // sizes give one write, then 200 writes, then 200000 writes of a single byte.
    for (const qsizetype piece : {c.input.size() + 1, qsizetype(1000), qsizetype(1)}) {
        const QString target = m_dir.path() + QStringLiteral("/out.dcm");
        ZipEntryWriter writer(c.method, c.declaredSize, c.crc, target);
        ASSERT_TRUE(writer.open());
        bool ok = true;
        // Stops at the first refused write. The last piece is shortened to what is left, so the
        // read never runs past the input.
        for (qsizetype at = 0; ok && at < c.input.size(); at += piece) {
            ok = writer.write(reinterpret_cast<const unsigned char*>(c.input.constData()) + at,
                              static_cast<std::size_t>(std::min(piece, c.input.size() - at)));
        }
        // Read before finish(), which may still turn Ok into a failure: CrcMismatch streams as Ok
        // and fails only at the end.
        EXPECT_EQ(writer.status(), c.writeStatus) << "pieces of " << piece;
        EXPECT_EQ(ok, c.writeStatus == Status::Ok);
        // Called even after a refused write. It must then return false and leave the first error
        // in place, as with TooLong.
        EXPECT_EQ(writer.finish(), c.finalStatus == Status::Ok);
        EXPECT_EQ(writer.status(), c.finalStatus);
        if (c.finalStatus == Status::Ok)
            EXPECT_EQ(ziptest::readFile(target).size(), static_cast<qsizetype>(c.declaredSize));
        else
            EXPECT_TRUE(ziptest::filesBelow(m_dir.path()).isEmpty()) << "no file, no temporary file";
        // Gives the next piece size an empty folder. Otherwise its size check could pass on the
        // file left by the round before.
        QFile::remove(target);
    }
}

// Cutting a deflate stream in half loses its final block, so what arrives is still valid and only
// finish() can notice that the end is missing.
QByteArray truncated(const QByteArray& bytes)
{
    return bytes.left(bytes.size() / 2);
}

QByteArray corrupted(QByteArray bytes)
{
    // Changes bytes 10, 107, 204 and so on. XOR with a nonzero value alters each byte it touches,
    // and the by-value parameter leaves the caller's data intact.
    for (qsizetype i = 10; i < bytes.size(); i += 97)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    return bytes;
}

// Methods 8 and 0 are ZIP's deflate and stored. ShortOfDeclared supplies 200000 of 300000 bytes,
// and DeflatedBeyondDeclared expands to 33554432 bytes against a limit of 4096. The CRC of no data
// is 0, so EmptyDeflated passes with 0u while the same value must fail for kText. Flipping one bit
// of kTextCrc guarantees a value that differs.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryWriter,
    testing::Values(
        WriterCase{"Deflated", 8, ziptest::deflateRaw(kText), 200000, kTextCrc, Status::Ok, Status::Ok},
        WriterCase{"Stored", 0, kText, 200000, kTextCrc, Status::Ok, Status::Ok},
        WriterCase{"NoCrcRecorded", 8, ziptest::deflateRaw(kText), 200000, std::nullopt, Status::Ok,
                   Status::Ok},
        WriterCase{"EmptyDeflated", 8, ziptest::deflateRaw(QByteArray()), 0, 0u, Status::Ok, Status::Ok},
        WriterCase{"TrailingBytesIgnored", 8, ziptest::deflateRaw(kText) + "junk", 200000, kTextCrc,
                   Status::Ok, Status::Ok},
        // A bomb declared small is cut off while it streams, not after it has been written.
        WriterCase{"DeflatedBeyondDeclared", 8, ziptest::deflateRaw(QByteArray(32 << 20, '\0')), 4096,
                   std::nullopt, Status::TooLong, Status::TooLong},
        WriterCase{"StoredBeyondDeclared", 0, kText, 1000, std::nullopt, Status::TooLong, Status::TooLong},
        WriterCase{"ShortOfDeclared", 0, kText, 300000, kTextCrc, Status::Ok, Status::SizeMismatch},
        WriterCase{"TruncatedDeflate", 8, truncated(ziptest::deflateRaw(kText)), 200000, kTextCrc, Status::Ok,
                   Status::InflateFailed},
        WriterCase{"BrokenDeflate", 8, corrupted(ziptest::deflateRaw(kText)), 200000, std::nullopt,
                   Status::InflateFailed, Status::InflateFailed},
        WriterCase{"CrcMismatch", 0, kText, 200000, kTextCrc ^ 1u, Status::Ok, Status::CrcMismatch},
        WriterCase{"CrcZeroIsARealCrc", 0, kText, 200000, 0u, Status::Ok, Status::CrcMismatch}),
    [](const testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.name); });

TEST(ZipEntryWriterOpen, RefusesUnknownMethodsAndUnwritableTargets)
{
    QTemporaryDir dir;
    ZipEntryWriter bzip2(12, 10, std::nullopt, dir.path() + QStringLiteral("/a.dcm"));
    EXPECT_FALSE(bzip2.open());
    EXPECT_EQ(bzip2.status(), Status::UnsupportedMethod);

    // Stored is a supported method, so the failure can come only from the target: open() is
    // expected not to create the missing parent folder.
    ZipEntryWriter intoMissingFolder(0, 10, std::nullopt, dir.path() + QStringLiteral("/missing/a.dcm"));
    EXPECT_FALSE(intoMissingFolder.open());
    EXPECT_EQ(intoMissingFolder.status(), Status::WriteFailed);
}

} // namespace
