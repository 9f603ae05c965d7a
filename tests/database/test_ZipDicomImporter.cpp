// ZIP import end to end: archives made by real tools (Info-ZIP, 7-Zip) with and without
// encryption, hand-made archives for what the tools do not write (AE-1, Zip64 offsets, data
// descriptors with time check bytes), hostile archives (escaping and odd names, lying sizes,
// bombs, broken headers), the archive-level limits and the progress callback.
#include "TestSupport.h"
#include "ZipTestArchive.h"
#include "database/ZipDicomImporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ostream>

#include <map>
#include <memory>
#include <utility>

using ziptest::Entry;

namespace {

// The tests compare these texts for full equality, so a changed wording in the importer fails
// here. The text also tells which check ended the extraction: kTooLarge belongs to the sum of the
// declared sizes, kRatio to the declared sizes against the archive's own size, kAuthFailed to the
// AES authentication code.
const QString kWrongPassword = QStringLiteral("密码错误，无法解压该压缩包");
const QString kAuthFailed = QStringLiteral("密码错误或压缩包数据已损坏");
const QString kEntryDamaged = QStringLiteral("压缩包条目已损坏");
const QString kExtractFailed = QStringLiteral("解压失败，压缩包可能已损坏");
const QString kIllegalPath = QStringLiteral("压缩包包含非法路径条目，已拒绝解压");
const QString kUnreadable = QStringLiteral("压缩包损坏或格式不支持");
const QString kAesExtraMissing = QStringLiteral("该压缩包使用WinZip-AES加密但缺少必要的扩展字段");
const QString kUnsupportedMethod = QStringLiteral("压缩包使用了不支持的压缩方式");
const QString kPasswordRequired = QStringLiteral("该压缩包已加密，请提供密码后重新导入");
const QString kTooLarge = QStringLiteral("压缩包解压后体积超出安全上限（32GB），已拒绝解压");
const QString kRatio = QStringLiteral("压缩包压缩比异常（疑似zip炸弹），已拒绝解压");

struct Extraction
{
    // The outcome of one extractAll call. The tests expect three shapes: success gives the files
    // and an empty error, a failure gives an error and no files, and a stop gives an error, the
    // cancelled flag and the files written so far.
    QStringList files; // relative to the destination, in the order returned
    QString error;
    bool cancelled = false;
};

// Runs the importer and turns the paths it returns into paths relative to the destination, so that
// expectations can be written as entry names. It passes no stop request; the test that needs one
// calls extractAll itself. Without a password argument the importer gets a null string.
Extraction extract(const QString& zip, const QString& dest, const QString& password = QString(),
                   const std::function<bool(int, int)>& progress = {})
{
    Extraction result;
    result.cancelled = true; // must be reset by the call
    const QList<QString> paths =
        ZipDicomImporter::extractAll(zip, dest, progress, &result.error, &result.cancelled, password);
    // The same cleaning is expected of the importer (the large entry test compares with cleanPath
    // of the destination), so relativeFilePath gives "s/a.dcm" with no "../" in front.
    const QDir root(QDir::cleanPath(dest));
    for (const QString& path : paths)
        result.files.append(root.relativeFilePath(path));
    return result;
}

class ZipImport : public testing::Test
{
protected:
    // Plain joining of text: nothing is created or looked up, so the result can also name a
    // destination or an archive that is meant not to exist.
    QString path(const QString& relative) const { return m_dir.path() + QLatin1Char('/') + relative; }
    QString archive(const QString& name, const QByteArray& bytes) const
    {
        // The write is checked with EXPECT because the ASSERT macros return without a value and do
        // not compile in a function that returns a QString. After a failed write the test goes on
        // with the path and is reported as failed.
        const QString file = path(name);
        EXPECT_TRUE(ziptest::writeFile(file, bytes));
        return file;
    }

    // A folder of its own for each test, removed with the fixture. That is why the tests can reuse
    // fixed names such as "out", and why the hostile cases can list the whole folder and expect
    // nothing but the archive and "out".
    QTemporaryDir m_dir;
};

// ---------------------------------------------------------------------------------------------
// Archives made by real tools.

// The originals every tool archive holds; the first (in name order too) is not empty, so that
// the quick password check has data to look at.
std::map<QString, QByteArray> originals()
{
    // The seeds make the bytes repeatable: SetUp writes one call's result to disk and the
    // extraction test compares with a second call's. The set mixes text that compresses, random
    // bytes that do not, one byte, no bytes, a subfolder and a name outside ASCII.
    return {
        {QStringLiteral("a_first.dcm"), ziptest::textBytes(150000, 1)},
        {QStringLiteral("small.bin"), ziptest::randomBytes(100, 2)},
        {QStringLiteral("one.bin"), QByteArray("x")},
        {QStringLiteral("empty.bin"), QByteArray()},
        {QStringLiteral("series/IM0002.dcm"), ziptest::randomBytes(70000, 3)},
        {QStringLiteral("检查/图像.dcm"), ziptest::textBytes(5000, 4)},
    };
}

// Decides three things in the tests below: whether a password goes to the tool and the importer,
// how many bytes stand before an entry's encrypted data, and which error text a wrong password or
// a damaged byte must give.
enum class Scheme { Plain, ZipCrypto, Aes };

struct ToolCase
{
    const char* name;
    // Looked up before the run, where a missing tool skips the case, and also used to choose how
    // the password is written: "zip" takes it as a separate argument after -P, the other program
    // takes it joined to -p.
    const char* program;
    QStringList options; // before the archive name
    Scheme scheme;
    bool toStdout = false; // the archive streamed to standard output (data descriptors)
};

// GoogleTest finds this overload through the argument's namespace and uses it when it prints the
// parameter. Without it a failure would show the struct as raw bytes, so it has to stay in the
// same namespace as ToolCase.
void PrintTo(const ToolCase& c, std::ostream* out)
{
    *out << c.name;
}

class RealToolArchive : public ZipImport, public testing::WithParamInterface<ToolCase>
{
protected:
    // 7-Zip accepts only ASCII passwords for ZIP encryption; UTF-8 passwords are covered by the
    // hand-made archives.
    static constexpr const char* kPassword = "Pa55-word!";

    void SetUp() override
    {
        // Builds the archive anew for each test and case. A skip in SetUp also keeps the test body
        // from running, so the bodies can rely on m_zip and m_bytes being filled.
        const ToolCase& c = GetParam();
        if (!ziptest::hasTool(QString::fromLatin1(c.program)))
            GTEST_SKIP() << c.program << " is not installed";
        // The tool gets this folder as its place to run and the members by relative name, so
        // entries are called "series/IM0002.dcm" and carry no temporary path. The destination
        // "out" lies beside it, which keeps originals and results apart.
        const QString source = path(QStringLiteral("src"));
        for (const auto& [name, bytes] : originals())
            ASSERT_TRUE(ziptest::writeFile(source + QLatin1Char('/') + name, bytes));
        // The order of the arguments matters to both tools: command and options first, then the
        // password, then the archive name, then the members.
        QStringList args = c.options;
        if (c.scheme != Scheme::Plain) {
            if (QLatin1String(c.program) == QLatin1String("zip"))
                args << QStringLiteral("-P") << QString::fromUtf8(kPassword);
            else
                args << QStringLiteral("-p") + QString::fromUtf8(kPassword);
        }
        m_zip = path(QStringLiteral("tool.zip"));
        // As an archive name "-" makes zip write to standard output. The captured bytes are then
        // saved as m_zip, so from there on a streamed archive is tested just like one the tool
        // wrote to disk itself.
        args << (c.toStdout ? QStringLiteral("-") : m_zip);
        args << QStringLiteral("a_first.dcm") << QStringLiteral("small.bin") << QStringLiteral("one.bin")
             << QStringLiteral("empty.bin") << QStringLiteral("series") << QStringLiteral("检查");
        const ziptest::ToolRun run =
            ziptest::runTool(QString::fromLatin1(c.program), args, source, std::nullopt, c.toStdout);
        ASSERT_TRUE(run.started && run.exitCode == 0) << run.messages.constData();
        if (c.toStdout)
            ASSERT_TRUE(ziptest::writeFile(m_zip, run.output));
        m_bytes = ziptest::readFile(m_zip);
        ASSERT_FALSE(m_bytes.isEmpty());
    }

    // Compares the raw bytes of the name, so the tests ask for ASCII names. A name that is not
    // found marks the test as failed, but the caller still goes on with a default layout.
    ziptest::EntryLayout entryNamed(const QByteArray& name) const
    {
        for (const ziptest::EntryLayout& e : ziptest::layoutOf(m_bytes)) {
            if (e.name == name)
                return e;
        }
        ADD_FAILURE() << "no entry " << name.constData();
        return {};
    }

    // A wrong password that the first entry's ZipCrypto check byte really refuses (1 in 256
    // wrong passwords would pass it, so the test picks one that does not).
    QString refusedPassword() const
    {
        // This has to be the entry that verifyPassword looks at, since the check byte belongs to
        // one entry: a password refused for a_first.dcm may well pass for another.
        const ziptest::EntryLayout first = entryNamed("a_first.dcm");
        // The loop has no upper bound but ends quickly. A candidate passes by chance 1 time in
        // 256, so "wrong-0" will usually do, and two passing in a row is a matter of 1 in 65 536.
        for (int i = 0;; ++i) {
            const QByteArray candidate = "wrong-" + QByteArray::number(i);
            if (!ziptest::zipCryptoCheckPasses(m_bytes, first, candidate))
                return QString::fromLatin1(candidate);
        }
    }

    // The archive on disk and the same bytes in memory. Tests that damage the archive change a
    // copy of m_bytes and write it under another name, so m_zip stays whole.
    QString m_zip;
    QByteArray m_bytes;
};

TEST_P(RealToolArchive, ExtractsTheOriginalsWithTheRightPassword)
{
    const ToolCase& c = GetParam();
    EXPECT_TRUE(ZipDicomImporter::isZipFile(m_zip));
    QString error;
    // Six files, but the tools may also store entries for the two folders, and countEntries counts
    // those as well. Eight is therefore as right as six.
    EXPECT_GE(ZipDicomImporter::countEntries(m_zip, &error), 6);
    EXPECT_EQ(ZipDicomImporter::containsEncrypted(m_zip, &error), c.scheme != Scheme::Plain);
    // Also asked for the plain archives, where a password has nothing to contradict it and the
    // answer must be yes with no error text.
    EXPECT_TRUE(ZipDicomImporter::verifyPassword(m_zip, QString::fromUtf8(kPassword), &error));
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();

    const QString dest = path(QStringLiteral("out"));
    const Extraction x =
        extract(m_zip, dest, c.scheme == Scheme::Plain ? QString() : QString::fromUtf8(kPassword));
    EXPECT_TRUE(x.error.isEmpty()) << x.error.toStdString();
    EXPECT_FALSE(x.cancelled);
    QStringList expected;
    for (const auto& [name, bytes] : originals()) {
        expected.append(name);
        EXPECT_EQ(ziptest::readFile(dest + QLatin1Char('/') + name), bytes) << name.toStdString();
    }
    // The map is in name order while the importer returns the order of the archive, which is up to
    // the tool, so both lists are sorted before they are compared.
    expected.sort();
    QStringList listed = x.files;
    listed.sort();
    EXPECT_EQ(listed, expected);
    // The returned list alone would not show stray files. Looking at the disk proves that nothing
    // else was left in the destination and that empty.bin was created although it has no data.
    EXPECT_EQ(ziptest::filesBelow(dest), expected);
}

// Adds nothing to its base class. It exists so that the wrong password test can be given the
// encrypted cases alone; the tests on RealToolArchive run with the plain ones too.
class EncryptedToolArchive : public RealToolArchive
{
};

TEST_P(EncryptedToolArchive, RefusesAWrongPasswordWithTheWrongPasswordText)
{
    const ToolCase& c = GetParam();
    // A fixed string is enough for AES, whose 2-byte verifier lets 1 wrong password in 65 536
    // through. With ZipCrypto's single check byte it would pass 1 time in 256 and make the test
    // fail now and then.
    const QString wrong = c.scheme == Scheme::Aes ? QStringLiteral("wrong-password") : refusedPassword();
    QString error;
    EXPECT_FALSE(ZipDicomImporter::verifyPassword(m_zip, wrong, &error));
    // ZipCrypto's quick check leaves the wording to the caller.
    EXPECT_EQ(error, c.scheme == Scheme::Aes ? kWrongPassword : QString());

    const QString dest = path(QStringLiteral("out"));
    const Extraction x = extract(m_zip, dest, wrong);
    EXPECT_TRUE(x.files.isEmpty());
    // Extraction gives the text for both schemes, also for ZipCrypto, where the quick check above
    // left the error empty.
    EXPECT_EQ(x.error, kWrongPassword);
    EXPECT_FALSE(QFileInfo::exists(dest + QStringLiteral("/a_first.dcm")));
}

TEST_P(RealToolArchive, ReportsAFlippedDataByteAsDamage)
{
    const ToolCase& c = GetParam();
    // small.bin is stored (random bytes do not compress), so a changed byte reaches the CRC.
    const ziptest::EntryLayout small = entryNamed("small.bin");
    // Skips what stands before the encrypted bytes: 12 bytes for ZipCrypto, salt and 2-byte
    // verifier for AES. The 16 is the salt length of AES-256; AES-128 uses 8 and AES-192 uses 12.
    // With 50 added, offset 68 is data byte 50, 58 or 54 in turn, each inside the 100 bytes of
    // small.bin.
    const int header = c.scheme == Scheme::ZipCrypto ? 12 : c.scheme == Scheme::Aes ? 16 + 2 : 0;
    QByteArray damaged = m_bytes;
    const qsizetype at = small.dataOffset + header + 50;
    // Flipping one bit is sure to change the byte, whatever its value; writing a fixed value could
    // happen to leave it as it was.
    damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
    const QString zip = archive(QStringLiteral("damaged.zip"), damaged);

    const QString dest = path(QStringLiteral("out"));
    const Extraction x =
        extract(zip, dest, c.scheme == Scheme::Plain ? QString() : QString::fromUtf8(kPassword));
    EXPECT_TRUE(x.files.isEmpty());
    // One fault, three texts. The plain entry fails its CRC. With ZipCrypto a wrong CRC cannot be
    // told from a wrong password that slipped past the check byte, so the password is blamed. AES
    // notices the change through the authentication code, whose text names both causes.
    const QString expected = c.scheme == Scheme::Plain       ? kExtractFailed
                             : c.scheme == Scheme::ZipCrypto ? kWrongPassword
                                                             : kAuthFailed;
    EXPECT_EQ(x.error, expected);
    EXPECT_FALSE(QFileInfo::exists(dest + QStringLiteral("/small.bin"))) << "a failed entry leaves no file";
}

// Adds to a ZIP and silences 7-Zip's messages and progress. These lists are built at program
// start, in the order they stand in the file, so they must stay above the tables that copy them.
const QStringList k7zAdd = {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-bso0"),
                            QStringLiteral("-bsp0")};
const QStringList kZipAdd = {QStringLiteral("-q"), QStringLiteral("-r")};

// Given a password but no -mem option, 7-Zip encrypts ZIP entries with ZipCrypto; the AES cases
// name the key length. -mx=0 stores without compression, which puts encrypted but uncompressed
// data through the AES path. The trailing true sends the archive through standard output.
const ToolCase kEncryptedToolCases[] = {
    {"InfoZipZipCrypto", "zip", kZipAdd, Scheme::ZipCrypto},
    {"InfoZipStreamedZipCrypto", "zip", kZipAdd, Scheme::ZipCrypto, true},
    {"SevenZipZipCrypto", "7z", k7zAdd, Scheme::ZipCrypto},
    {"SevenZipAes128", "7z", k7zAdd + QStringList{QStringLiteral("-mem=AES128")}, Scheme::Aes},
    {"SevenZipAes192", "7z", k7zAdd + QStringList{QStringLiteral("-mem=AES192")}, Scheme::Aes},
    {"SevenZipAes256", "7z", k7zAdd + QStringList{QStringLiteral("-mem=AES256")}, Scheme::Aes},
    {"SevenZipAes256Stored", "7z",
     k7zAdd + QStringList{QStringLiteral("-mem=AES256"), QStringLiteral("-mx=0")}, Scheme::Aes},
};

// GoogleTest builds the test's full name from this. The names have to be unique within a suite and
// consist of letters, digits and underscores, so a new case must not use a dash or a space.
std::string toolCaseName(const testing::TestParamInfo<ToolCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Tools, RealToolArchive,
                         testing::Values(ToolCase{"InfoZipPlain", "zip", kZipAdd, Scheme::Plain},
                                         ToolCase{"InfoZipStreamedPlain", "zip", kZipAdd, Scheme::Plain,
                                                  true}),
                         toolCaseName);
// The encrypted cases are used twice: here for the tests shared with plain archives and below for
// the wrong password test. The prefix can be the same because the two suites have different names.
INSTANTIATE_TEST_SUITE_P(EncryptedTools, RealToolArchive, testing::ValuesIn(kEncryptedToolCases),
                         toolCaseName);
INSTANTIATE_TEST_SUITE_P(EncryptedTools, EncryptedToolArchive, testing::ValuesIn(kEncryptedToolCases),
                         toolCaseName);

// Info-ZIP reading standard input and writing standard output: one entry named "-" with a
// data descriptor, whose check byte is the time's.
TEST_F(ZipImport, ExtractsAnEntryInfoZipStreamedFromStandardInput)
{
    if (!ziptest::hasTool(QStringLiteral("zip")))
        GTEST_SKIP() << "zip is not installed";
    // The first "-" in the arguments is the archive, written to standard output, and the second is
    // the member, read from standard input. The tool cannot go back to fill in the header there,
    // so size and CRC follow the data.
    const QByteArray original = ziptest::textBytes(300000, 9);
    const ziptest::ToolRun run =
        ziptest::runTool(QStringLiteral("zip"),
                         {QStringLiteral("-q"), QStringLiteral("-P"), QStringLiteral("pw"),
                          QStringLiteral("-"), QStringLiteral("-")},
                         m_dir.path(), original, true);
    ASSERT_TRUE(run.started && run.exitCode == 0) << run.messages.constData();
    const QString zip = archive(QStringLiteral("stream.zip"), run.output);
    const QList<ziptest::EntryLayout> layout = ziptest::layoutOf(run.output);
    ASSERT_EQ(layout.size(), 1);
    // Bit 3 of the flags announces the data descriptor. The check makes sure the tool really
    // produced the kind of entry this test is about.
    EXPECT_NE(layout[0].flags & 0x08, 0) << "streamed entries carry a data descriptor";

    EXPECT_TRUE(ZipDicomImporter::verifyPassword(zip, QStringLiteral("pw")));
    const Extraction x = extract(zip, path(QStringLiteral("out")), QStringLiteral("pw"));
    // An ASSERT, since reading the file below makes sense only if it was extracted. The entry name
    // "-" must arrive as an ordinary file name.
    ASSERT_EQ(x.files, QStringList{QStringLiteral("-")}) << x.error.toStdString();
    EXPECT_EQ(ziptest::readFile(path(QStringLiteral("out/-"))), original);
}

// A self-extracting stub in front of the archive moves every offset; the entries are found
// where the central directory says plus the stub's length.
TEST_F(ZipImport, ExtractsEncryptedEntriesBehindAPrefix)
{
    const QByteArray content = ziptest::textBytes(20000, 5);
    // With 1000 bytes in front, an entry recorded at offset 0 really starts at 1000. Both
    // encrypted readers have to add that, so the archive holds one entry for each scheme.
    const QByteArray prefix = ziptest::randomBytes(1000, 6);
    const QString zip = archive(QStringLiteral("sfx.zip"),
                                ziptest::buildArchive({Entry{.name = "crypto.dcm",
                                                             .content = content,
                                                             .encryption = Entry::Encryption::ZipCrypto,
                                                             .password = "pw"},
                                                       Entry{.name = "aes.dcm",
                                                             .content = content,
                                                             .encryption = Entry::Encryption::Aes,
                                                             .password = "pw"}},
                                                      prefix));
    // isZipFile goes by how the file starts, so it says no here although the other calls read the
    // archive. Its answer must not be taken to mean that extraction would fail.
    EXPECT_FALSE(ZipDicomImporter::isZipFile(zip));
    EXPECT_TRUE(ZipDicomImporter::verifyPassword(zip, QStringLiteral("pw")));
    const Extraction x = extract(zip, path(QStringLiteral("out")), QStringLiteral("pw"));
    EXPECT_EQ(x.files, (QStringList{QStringLiteral("crypto.dcm"), QStringLiteral("aes.dcm")}))
        << x.error.toStdString();
    EXPECT_EQ(ziptest::readFile(path(QStringLiteral("out/aes.dcm"))), content);
}

// ---------------------------------------------------------------------------------------------
// Hand-made encrypted archives: what the tools above do not write.

TEST_F(ZipImport, ExtractsAe1AndAe2EntriesOfEveryStrength)
{
    QList<Entry> entries;
    std::map<QString, QByteArray> expected;
    for (const int strength : {1, 2, 3}) {
        for (const int version : {1, 2}) {
            for (const int method : {0, 8}) {
                const QByteArray name =
                    QStringLiteral("ae%1_s%2_m%3.dcm").arg(version).arg(strength).arg(method).toLatin1();
                // Size and seed together differ for all twelve entries, so an output that ended up
                // under another entry's name is noticed. Strength 1 gives 3017 bytes stored and
                // 3025 deflated; version 1 uses seed 11 and version 2 seed 12.
                const QByteArray content = ziptest::textBytes(
                    3000 + strength * 17 + method, static_cast<std::uint32_t>(strength * 10 + version));
                entries.append(Entry{.name = name,
                                     .content = content,
                                     .method = method,
                                     .encryption = Entry::Encryption::Aes,
                                     .password = "秘密",
                                     .aesStrength = strength,
                                     .aesVersion = version});
                expected[QString::fromLatin1(name)] = content;
            }
        }
    }
    const QString zip = archive(QStringLiteral("ae.zip"), ziptest::buildArchive(entries));
    EXPECT_TRUE(ZipDicomImporter::verifyPassword(zip, QStringLiteral("秘密")));
    const Extraction x = extract(zip, path(QStringLiteral("out")), QStringLiteral("秘密"));
    // Three strengths times two versions times two methods. The password is not ASCII, so this
    // also shows that the importer turns its QString into the same bytes the archive was encrypted
    // with.
    EXPECT_EQ(x.files.size(), 12) << x.error.toStdString();
    for (const auto& [name, content] : expected)
        EXPECT_EQ(ziptest::readFile(path(QStringLiteral("out/") + name)), content) << name.toStdString();
}

TEST_F(ZipImport, ChecksTheCrcOfAe1EntriesAfterAuthentication)
{
    // The declared CRC is wrong in its lowest bit while the encrypted data is untouched, so the
    // authentication code matches and the CRC check alone can refuse the entry. That the text is
    // kWrongPassword and not kAuthFailed shows which of the two checks spoke.
    const QByteArray content = ziptest::textBytes(4000, 7);
    const QString zip =
        archive(QStringLiteral("ae1.zip"),
                ziptest::buildArchive({Entry{.name = "x.dcm",
                                             .content = content,
                                             .encryption = Entry::Encryption::Aes,
                                             .password = "pw",
                                             .aesVersion = 1,
                                             .declaredCrc = ziptest::crc32Of(content) ^ 1u}}));
    const Extraction x = extract(zip, path(QStringLiteral("out")), QStringLiteral("pw"));
    EXPECT_TRUE(x.files.isEmpty());
    EXPECT_EQ(x.error, kWrongPassword);
}

// One wrong password in 65 536 passes the 2-byte verifier; the authentication code stops it
// before anything is decrypted or written.
TEST_F(ZipImport, CatchesAWrongPasswordThatPassesTheAesVerifier)
{
    const QString zip = archive(QStringLiteral("verifier.zip"),
                                ziptest::buildArchive({Entry{.name = "x.dcm",
                                                             .content = ziptest::textBytes(4000, 12),
                                                             .encryption = Entry::Encryption::Aes,
                                                             .password = "right",
                                                             .aesVerifierFrom = "lucky"}}));
    QString error;
    // A yes from verifyPassword means that the password was not refuted, not that it is right.
    // Extraction therefore has to run its own check and must not rely on an earlier yes.
    EXPECT_TRUE(ZipDicomImporter::verifyPassword(zip, QStringLiteral("lucky"), &error));
    const Extraction x = extract(zip, path(QStringLiteral("out")), QStringLiteral("lucky"));
    EXPECT_TRUE(x.files.isEmpty());
    EXPECT_EQ(x.error, kAuthFailed);
    EXPECT_TRUE(ziptest::filesBelow(path(QStringLiteral("out"))).isEmpty());
}

TEST_F(ZipImport, FindsLocalHeadersThroughZip64Offsets)
{
    // In Zip64 the real offset stands in an extra field. The archive mixes a plain, a ZipCrypto
    // and an AES entry because each kind has to find its data that way, and the one password given
    // must not disturb the plain entry.
    const QByteArray content = ziptest::textBytes(9000, 8);
    const QString zip = archive(
        QStringLiteral("zip64.zip"),
        ziptest::buildArchive({Entry{.name = "plain.dcm", .content = content, .zip64LocalOffset = true},
                               Entry{.name = "crypto.dcm",
                                     .content = content,
                                     .encryption = Entry::Encryption::ZipCrypto,
                                     .password = "pw",
                                     .zip64LocalOffset = true},
                               Entry{.name = "aes.dcm",
                                     .content = content,
                                     .encryption = Entry::Encryption::Aes,
                                     .password = "pw",
                                     .zip64LocalOffset = true}}));
    const Extraction x = extract(zip, path(QStringLiteral("out")), QStringLiteral("pw"));
    EXPECT_EQ(x.files.size(), 3) << x.error.toStdString();
    EXPECT_EQ(ziptest::readFile(path(QStringLiteral("out/crypto.dcm"))), content);
    EXPECT_EQ(ziptest::readFile(path(QStringLiteral("out/aes.dcm"))), content);
}

// With a data descriptor the writer may make the check byte the time's high byte instead of
// the CRC's; both are accepted.
TEST_F(ZipImport, AcceptsTheTimeCheckByteOfEntriesWithADataDescriptor)
{
    const QByteArray content = ziptest::textBytes(5000, 10);
    // The time's high byte is 0x4A, and checkByteFromTime puts it into the encrypted header where
    // the CRC's top byte would otherwise stand. The entry is kept in a variable because the second
    // half reuses it with one field changed.
    Entry entry{.name = "dd.dcm",
                .content = content,
                .encryption = Entry::Encryption::ZipCrypto,
                .password = "pw",
                .dataDescriptor = true,
                .checkByteFromTime = true,
                .dosTime = 0x4A21};
    // If both bytes happened to be equal, the entry would pass by the CRC rule too and the test
    // would prove nothing about the time.
    ASSERT_NE(entry.dosTime >> 8, ziptest::crc32Of(content) >> 24) << "the two check bytes must differ";
    const QString zip = archive(QStringLiteral("dd.zip"), ziptest::buildArchive({entry}));
    EXPECT_TRUE(ZipDicomImporter::verifyPassword(zip, QStringLiteral("pw")));
    const Extraction x = extract(zip, path(QStringLiteral("out")), QStringLiteral("pw"));
    EXPECT_EQ(x.files, QStringList{QStringLiteral("dd.dcm")}) << x.error.toStdString();

    // Without the descriptor flag only the CRC byte counts.
    entry.dataDescriptor = false;
    const QString strict = archive(QStringLiteral("strict.zip"), ziptest::buildArchive({entry}));
    EXPECT_FALSE(ZipDicomImporter::verifyPassword(strict, QStringLiteral("pw")));
}

// An entry with CRC 0 cannot be checked quickly; a wrong password still never yields a file.
TEST_F(ZipImport, ChecksZipCryptoEntriesWhoseStoredCrcIsZeroThroughTheirOutput)
{
    const QByteArray content = ziptest::textBytes(2000, 11);
    const QString zip = archive(QStringLiteral("crc0.zip"),
                                ziptest::buildArchive({Entry{.name = "empty.dcm",
                                                             .content = QByteArray(),
                                                             .method = 0,
                                                             .encryption = Entry::Encryption::ZipCrypto,
                                                             .password = "pw"},
                                                       Entry{.name = "data.dcm",
                                                             .content = content,
                                                             .method = 0,
                                                             .encryption = Entry::Encryption::ZipCrypto,
                                                             .password = "pw"}}));
    // Empty content has CRC 0, and a stored 0 is not used for a quick answer, so a made-up
    // password is not refused here. The refusal has to come later, from the entry with data.
    EXPECT_TRUE(ZipDicomImporter::verifyPassword(zip, QStringLiteral("anything"))) << "first entry has CRC 0";
    const Extraction right = extract(zip, path(QStringLiteral("right")), QStringLiteral("pw"));
    EXPECT_EQ(right.files, (QStringList{QStringLiteral("empty.dcm"), QStringLiteral("data.dcm")}));
    // The empty entry raises no objection to the wrong password, so the error must come from
    // data.dcm. The list is empty even though an earlier entry did not fail, because a failure
    // returns no files.
    const Extraction wrong = extract(zip, path(QStringLiteral("wrong")), QStringLiteral("wrong-3"));
    EXPECT_TRUE(wrong.files.isEmpty());
    EXPECT_EQ(wrong.error, kWrongPassword);

    // A non-empty entry that claims CRC 0 is decrypted without the header check; with a wrong
    // password its garbage does not match CRC 0 and is not written.
    const QString claim = archive(QStringLiteral("claim.zip"),
                                  ziptest::buildArchive({Entry{.name = "claim.dcm",
                                                               .content = content,
                                                               .method = 0,
                                                               .encryption = Entry::Encryption::ZipCrypto,
                                                               .password = "pw",
                                                               .declaredCrc = 0}}));
    const Extraction garbage = extract(claim, path(QStringLiteral("garbage")), QStringLiteral("wrong-3"));
    EXPECT_EQ(garbage.error, kWrongPassword);
    EXPECT_TRUE(ziptest::filesBelow(path(QStringLiteral("garbage"))).isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Hostile and damaged archives.

struct HostileCase
{
    const char* name;
    QList<Entry> entries;
    QString error;     // expected error text (empty: success)
    // Has to be written in sorted order: the test sorts the returned list before comparing it with
    // this, and the files on disk are compared with it as well, after a failure too.
    QStringList files; // expected files below the destination afterwards
    // Changes the finished archive for faults that the fields of Entry cannot express. Left empty,
    // the archive is used as built.
    std::function<void(QByteArray&)> damage = {};
};

void PrintTo(const HostileCase& c, std::ostream* out)
{
    *out << c.name;
}

Entry plain(const QByteArray& name, const QByteArray& content = QByteArray("DICM"))
{
    return Entry{.name = name, .content = content};
}

// Zeros shrink about a thousandfold when deflated, so a small archive can hold an output far above
// its own size.
QByteArray zeros(int size)
{
    return QByteArray(size, '\0');
}

// Replaces the local header signature of the first entry.
void breakFirstLocalHeader(QByteArray& bytes)
{
    // An archive built without a prefix starts with its first local header, so byte 0 belongs to
    // that signature. The central directory stays whole, so the archive still lists its entries
    // and the fault shows only when the entry is read.
    bytes[0] = 'X';
}

class HostileArchive : public ZipImport, public testing::WithParamInterface<HostileCase>
{
};

TEST_P(HostileArchive, IsRefusedOrTamedWithoutWritingOutsideTheFolder)
{
    const HostileCase& c = GetParam();
    QByteArray bytes = ziptest::buildArchive(c.entries);
    if (c.damage)
        c.damage(bytes);
    const QString zip = archive(QStringLiteral("hostile.zip"), bytes);
    // Two levels deep so that an escape would land where the test looks: "../x.dcm" would end up
    // in "out" and "..\\..\\x.dcm" in the temporary folder itself. Both are listed below, hidden
    // names included.
    const QString dest = path(QStringLiteral("out/dest"));
    // The password is given in all cases. Archives without encryption have to ignore it.
    const Extraction x = extract(zip, dest, QStringLiteral("pw"));
    EXPECT_EQ(x.error, c.error);
    EXPECT_FALSE(x.cancelled);
    QStringList listed = x.files;
    listed.sort();
    if (!c.error.isEmpty())
        EXPECT_TRUE(x.files.isEmpty()) << "a failure returns no list";
    else
        EXPECT_EQ(listed, c.files);
    // Checked after failures as well: the cut-off bombs and broken entries must not leave a
    // partial file behind.
    EXPECT_EQ(ziptest::filesBelow(dest), c.files);
    // The destination itself must be there in all cases, even when the entries were skipped and it
    // stays empty. Compare the limits further down, which refuse an archive before the folder is
    // made.
    EXPECT_EQ(
        QDir(path(QStringLiteral("out"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList{QStringLiteral("dest")})
        << "nothing beside the destination";
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{QStringLiteral("hostile.zip"), QStringLiteral("out")}));
}

const Entry::Encryption kCrypto = Entry::Encryption::ZipCrypto;
const Entry::Encryption kAes = Entry::Encryption::Aes;

// The same fault has two texts: a plain entry gives kExtractFailed, an encrypted one
// kEntryDamaged. In the case on names, nine entries give five files: backslashes become folders,
// an unreadable name becomes unnamed_1.dcm or unnamed_2 with its extension kept, and the folder
// entry, the dot files and the __MACOSX one are left out. A repeated name gets _1, then _2, before
// its extension.
INSTANTIATE_TEST_SUITE_P(
    Archives, HostileArchive,
    testing::Values(
        // ".." components are skipped like hidden entries and a leading "/" stays inside the
        // folder; the other entries of such an archive all arrive.
        HostileCase{"ParentFolder", {plain("../x.dcm")}, QString(), {}},
        HostileCase{"ParentFolderInside", {plain("a/../../x.dcm")}, QString(), {}},
        HostileCase{"Absolute", {plain("/tmp/x.dcm")}, QString(), {QStringLiteral("tmp/x.dcm")}},
        HostileCase{"DriveLetter", {plain("C:\\x.dcm")}, QString(), {QStringLiteral("C:/x.dcm")}},
        HostileCase{"BackslashParent",
                    {plain("ok.dcm"), plain("..\\..\\x.dcm")},
                    QString(),
                    {QStringLiteral("ok.dcm")}},
        HostileCase{"ParentAndRootedAmongGoodFiles",
                    {plain("a.dcm"), plain("../x.dcm"), plain("/y.dcm"), plain("dir/b.dcm")},
                    QString(),
                    {QStringLiteral("a.dcm"), QStringLiteral("dir/b.dcm"), QStringLiteral("y.dcm")}},
        // Two entries of one name (also once rooted): each keeps its own file.
        HostileCase{"SameNameTwice",
                    {plain("s/a.dcm", "first"), plain("s/a.dcm", "second"), plain("/s/a.dcm", "third")},
                    QString(),
                    {QStringLiteral("s/a.dcm"), QStringLiteral("s/a_1.dcm"), QStringLiteral("s/a_2.dcm")}},
        HostileCase{"NamesDecodedSkippedAndRenamed",
                    {plain("\xd6\xd0\xce\xc4.dcm"), plain("\xc4\xbf\xc2\xbc\\\xce\xc4\xbc\xfe.dcm"),
                     plain("\xff\xfe.dcm"), plain("\xff\xfe"), plain("a\\b.dcm"), plain("__MACOSX/._x.dcm"),
                     plain(".DS_Store"), plain("dir/.hidden"),
                     Entry{.name = "folder/", .content = {}, .method = 0}},
                    QString(),
                    {QStringLiteral("a/b.dcm"), QStringLiteral("unnamed_1.dcm"), QStringLiteral("unnamed_2"),
                     QStringLiteral("中文.dcm"), QStringLiteral("目录/文件.dcm")}},
        HostileCase{
            "DeclaresLessThanItHolds",
            {Entry{.name = "lie.dcm", .content = ziptest::textBytes(200000, 1), .declaredSize = 1000}},
            kExtractFailed,
            {}},
        HostileCase{"DeclaresMoreThanItHolds",
                    {Entry{.name = "lie.dcm", .content = ziptest::textBytes(1000, 1), .declaredSize = 5000}},
                    kExtractFailed,
                    {}},
        // 16 MiB of zeros in about 16 KiB, declared as 4 KiB: the archive passes the ratio
        // check, the entry is cut off one byte past its declared size.
        HostileCase{"PlainBombLyingAboutItsSize",
                    {Entry{.name = "bomb.dcm", .content = zeros(16 << 20), .declaredSize = 4096}},
                    kExtractFailed,
                    {}},
        HostileCase{"ZipCryptoBombLyingAboutItsSize",
                    {Entry{.name = "bomb.dcm",
                           .content = zeros(16 << 20),
                           .encryption = kCrypto,
                           .password = "pw",
                           .declaredSize = 4096}},
                    kEntryDamaged,
                    {}},
        HostileCase{"AesBombLyingAboutItsSize",
                    {Entry{.name = "bomb.dcm",
                           .content = zeros(16 << 20),
                           .encryption = kAes,
                           .password = "pw",
                           .declaredSize = 4096}},
                    kEntryDamaged,
                    {}},
        HostileCase{"BrokenLocalHeaderPlain", {plain("x.dcm")}, kExtractFailed, {}, breakFirstLocalHeader},
        HostileCase{"BrokenLocalHeaderZipCrypto",
                    {Entry{.name = "x.dcm", .content = "DICM", .encryption = kCrypto, .password = "pw"}},
                    kEntryDamaged,
                    {},
                    breakFirstLocalHeader},
        HostileCase{"BrokenLocalHeaderAes",
                    {Entry{.name = "x.dcm", .content = "DICM", .encryption = kAes, .password = "pw"}},
                    kEntryDamaged,
                    {},
                    breakFirstLocalHeader},
        HostileCase{"AesWithoutExtraField",
                    {Entry{.name = "x.dcm",
                           .content = "DICM",
                           .encryption = kAes,
                           .password = "pw",
                           .aesExtraField = false}},
                    kAesExtraMissing,
                    {}},
        HostileCase{
            "AesWithUnknownStrength",
            {Entry{
                .name = "x.dcm", .content = "DICM", .encryption = kAes, .password = "pw", .aesStrength = 4}},
            kAesExtraMissing,
            {}},
        HostileCase{
            "ZipCryptoWithUnsupportedMethod",
            {Entry{
                .name = "x.dcm", .content = "DICM", .method = 12, .encryption = kCrypto, .password = "pw"}},
            kUnsupportedMethod,
            {}},
        HostileCase{
            "AesWithUnsupportedMethod",
            {Entry{.name = "x.dcm", .content = "DICM", .method = 14, .encryption = kAes, .password = "pw"}},
            kUnsupportedMethod,
            {}},
        // Plain entries of a method the reader does not handle are skipped, not failed.
        HostileCase{"OnlyUnsupportedPlainEntries",
                    {Entry{.name = "x.dcm", .content = "BZh9", .method = 12}},
                    QString(),
                    {}},
        HostileCase{"TruncatedEncryptedData",
                    {Entry{.name = "x.dcm",
                           .content = ziptest::textBytes(3000, 2),
                           .encryption = kAes,
                           .password = "pw"}},
                    kEntryDamaged,
                    {},
                    // The central directory claims more data than the file holds.
                    [](QByteArray& bytes) {
                        const ziptest::EntryLayout e = ziptest::layoutOf(bytes).first();
                        // Searched from the end, since the central directory follows the entries'
                        // data and the archive holds a single record. Its compressed size field
                        // starts 20 bytes in.
                        const qsizetype central = bytes.lastIndexOf(QByteArrayLiteral("PK\x01\x02"));
                        // The extra 100000 bytes reach well past the end of this small archive, so
                        // the reader has to compare the claimed length with the file instead of
                        // trusting it.
                        const std::uint32_t more = static_cast<std::uint32_t>(e.compressedSize + 100000);
                        // ZIP numbers are stored with the low byte first. A value of 102000, which
                        // is 0x00018E70, would be written as 70 8E 01 00.
                        for (int i = 0; i < 4; ++i)
                            bytes[central + 20 + i] = static_cast<char>(more >> (8 * i));
                    }}),
    [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

TEST_F(ZipImport, TellsArchivesWithoutEntriesAndTruncatedOnesApart)
{
    const QString empty = archive(QStringLiteral("empty.zip"), ziptest::emptyArchive());
    EXPECT_FALSE(ZipDicomImporter::isZipFile(empty)) << "starts with the end record";
    QString error;
    // An empty archive counts 0 with no error, an unreadable one -1 with a text. Callers have to
    // keep the two apart.
    EXPECT_EQ(ZipDicomImporter::countEntries(empty, &error), 0);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_FALSE(ZipDicomImporter::containsEncrypted(empty, &error));
    EXPECT_TRUE(ZipDicomImporter::verifyPassword(empty, QString(), &error));
    // Success with nothing to extract looks like a failure if one looks at the list alone. The
    // empty error text is what tells them apart.
    const Extraction x = extract(empty, path(QStringLiteral("out")));
    EXPECT_TRUE(x.files.isEmpty());
    EXPECT_TRUE(x.error.isEmpty());
    EXPECT_FALSE(x.cancelled);

    const QByteArray whole = ziptest::buildArchive({plain("a.dcm", ziptest::textBytes(5000, 3))});
    // Half the file keeps the first local header but loses the central directory and the end
    // record. isZipFile therefore still says yes, while the calls that need the directory fail.
    const QString truncated = archive(QStringLiteral("truncated.zip"), whole.left(whole.size() / 2));
    EXPECT_TRUE(ZipDicomImporter::isZipFile(truncated));
    EXPECT_EQ(ZipDicomImporter::countEntries(truncated, &error), -1);
    EXPECT_EQ(error, kUnreadable);
    // Cleared so that the text left by countEntries cannot satisfy the next check.
    // containsEncrypted returns false for an unreadable archive as well as for an unencrypted one,
    // so its error text is all that separates them.
    error.clear();
    EXPECT_FALSE(ZipDicomImporter::containsEncrypted(truncated, &error));
    EXPECT_EQ(error, kUnreadable);
    EXPECT_EQ(extract(truncated, path(QStringLiteral("out2"))).error, kUnreadable);

    // Three bytes are one short of a signature and the other file is empty, so a reader that
    // assumes four bytes would go wrong here.
    for (const QByteArray& junk : {QByteArray("PK\x03"), QByteArray()}) {
        const QString file = archive(QStringLiteral("junk.zip"), junk);
        EXPECT_FALSE(ZipDicomImporter::isZipFile(file));
    }
    EXPECT_FALSE(ZipDicomImporter::isZipFile(path(QStringLiteral("missing.zip"))));
}

// Takes args[0] through every entry point of the importer: exit 0 when each refused it (not a
// ZIP, unreadable, nothing extracted), 1 otherwise.
ZEROVA_TEST_CHILD(zip_refused)
{
    const QString zip = args.value(0);
    QString error;
    bool cancelled = false;
    // The chain ends at the first call that does not refuse. A real archive already passes
    // isZipFile, so the child returns 1 without extracting; for the others extractAll has to be
    // reached and refuse too.
    const bool refused = !ZipDicomImporter::isZipFile(zip) &&
                         ZipDicomImporter::countEntries(zip, &error) < 0 &&
                         !ZipDicomImporter::containsEncrypted(zip) &&
                         ZipDicomImporter::extractAll(zip, args.value(1), {}, &error, &cancelled).isEmpty() &&
                         !error.isEmpty();
    return refused ? 0 : 1;
}

// An archive path that names no plain file (a FIFO, whose open waits for a writer; a link to
// one; a link to an endless device) is refused by every entry point in a time-limited child; a
// real archive beside them is taken.
TEST_F(ZipImport, ArchivesThatAreNoPlainFilesAreNeverOpened)
{
    const QString real = archive(QStringLiteral("real.zip"),
                                 ziptest::buildArchive({plain("a.dcm", ziptest::textBytes(5000, 3))}));
    const auto local = [&](const char* name) { return QFile::encodeName(path(QLatin1String(name))); };
    ASSERT_EQ(::mkfifo(local("pipe.zip").constData(), 0600), 0);
    // The target is a relative name, which is resolved from the folder the link lies in, so it
    // reaches the pipe beside it. Checking only the link itself would miss what it points to.
    ASSERT_EQ(::symlink("pipe.zip", local("to_pipe.zip").constData()), 0);
    ASSERT_EQ(::symlink("/dev/zero", local("zero.zip").constData()), 0);
    const struct
    {
        // The real archive is the counter-check: it must give 1, which shows that the 0 of the
        // others comes from a refusal and not from a child that answers 0 to everything.
        const char* name;
        int expected;
    } cases[] = {{"real.zip", 1}, {"pipe.zip", 0}, {"to_pipe.zip", 0}, {"zero.zip", 0}};
    for (const auto& c : cases) {
        // Opening the pipe for reading would wait without end, as nobody writes to it, and reading
        // /dev/zero would not finish. In a child with a time limit that becomes a failed case
        // instead of a test program that hangs.
        const zerova::test::ChildResult result = zerova::test::runChild(
            QStringLiteral("zip_refused"),
            {path(QLatin1String(c.name)), path(QStringLiteral("out_") + c.name)}, {}, 30000);
        EXPECT_EQ(result.exitCode, c.expected) << c.name;
    }
    EXPECT_TRUE(QFileInfo(real).isFile());
}

TEST_F(ZipImport, CountsFolderEntriesToo)
{
    // Two ways to mark a folder: the trailing slash of "a/", and the directory bit 0x10 in the
    // attributes of "a/b", which has no slash. Taken for a file, "a/b" would stand in the way of
    // the folder that a/b/c.dcm needs.
    const QString zip = archive(
        QStringLiteral("folders.zip"),
        ziptest::buildArchive({Entry{.name = "a/", .content = {}, .method = 0},
                               Entry{.name = "a/b", .content = {}, .method = 0, .externalAttributes = 0x10},
                               plain("a/b/c.dcm")}));
    EXPECT_EQ(ZipDicomImporter::countEntries(zip), 3);
    const Extraction x = extract(zip, path(QStringLiteral("out")));
    EXPECT_EQ(x.files, QStringList{QStringLiteral("a/b/c.dcm")});
}

// ---------------------------------------------------------------------------------------------
// Limits checked before anything is written.

TEST_F(ZipImport, RefusesArchivesBeyondTheSizeAndRatioLimits)
{
    // 32 GiB, or 34 359 738 368 bytes. The value does not fit in 32 bits, so the shift has to be
    // done on a 64-bit number.
    const std::uint64_t limit = std::uint64_t(1) << 35;
    // Builds an archive, tries it and returns the error text. The entries lie about their sizes,
    // so no test needs gigabytes on disk, and since the refusal comes before the destination is
    // created, the same unused folder name serves all calls.
    const auto refusal = [this](const QList<Entry>& entries, const QString& password = QStringLiteral("pw")) {
        const QString zip = archive(QStringLiteral("limit.zip"), ziptest::buildArchive(entries));
        const QString dest = path(QStringLiteral("never"));
        const Extraction x = extract(zip, dest, password);
        EXPECT_FALSE(QFileInfo::exists(dest)) << "refused before the folder is made";
        return x.error;
    };
    // The sizes add up to the limit plus one byte, while either entry alone stays below it, so the
    // sum is what must be checked. The archive breaks the ratio limit by far as well, which shows
    // that the size is judged first.
    EXPECT_EQ(refusal({Entry{.name = "a.dcm", .content = "x", .declaredSize = limit - 5},
                       Entry{.name = "b.dcm", .content = "x", .declaredSize = 6}}),
              kTooLarge);
    // Exactly 32 GiB passes the size limit (and then meets the ratio limit).
    EXPECT_EQ(refusal({Entry{.name = "a.dcm", .content = "x", .declaredSize = limit - 5},
                       Entry{.name = "b.dcm", .content = "x", .declaredSize = 5}}),
              kRatio);
    // An honest bomb: 8 MiB of zeros in a few KiB.
    EXPECT_EQ(refusal({Entry{.name = "zeros.dcm", .content = zeros(8 << 20)}}), kRatio);
    // Encrypted entries need a password before anything else.
    EXPECT_EQ(
        refusal({Entry{.name = "a.dcm", .content = "x", .encryption = kAes, .password = "pw"}}, QString()),
        kPasswordRequired);
}

TEST_F(ZipImport, AcceptsARatioOfExactlyFifty)
{
    // Declared sizes do not change the archive's size, so the ratio can be set exactly.
    const auto build = [](std::uint64_t declared) {
        return ziptest::buildArchive({Entry{.name = "a.dcm",
                                            .content = ziptest::randomBytes(1000, 4),
                                            .method = 0,
                                            .declaredSize = declared}});
    };
    // The ratio is taken against the size of the archive file, headers included. If that were 1100
    // bytes, 55 000 declared bytes would pass and 55 001 be refused; a whole-number division would
    // give 50 for both and let the second one through.
    const auto size = static_cast<std::uint64_t>(build(0).size());
    const QString atLimit = archive(QStringLiteral("fifty.zip"), build(50 * size));
    // The entry holds 1000 bytes but declares far more, so getting as far as the size error is the
    // proof that the ratio check let the archive pass.
    EXPECT_EQ(extract(atLimit, path(QStringLiteral("a"))).error, kExtractFailed)
        << "passes the ratio, fails the size";
    const QString beyond = archive(QStringLiteral("beyond.zip"), build(50 * size + 1));
    EXPECT_EQ(extract(beyond, path(QStringLiteral("b"))).error, kRatio);
}

// ---------------------------------------------------------------------------------------------
// Progress and stopping.

class ZipProgress : public ZipImport
{
protected:
    void SetUp() override
    {
        // 25 entries give two full steps of ten and a remainder, so the last report is not a
        // multiple of ten. The zero-padded numbers make name order and archive order the same.
        QList<Entry> entries;
        for (int i = 0; i < 25; ++i)
            entries.append(plain(QStringLiteral("IM%1.dcm").arg(i, 4, 10, QLatin1Char('0')).toLatin1(),
                                 ziptest::textBytes(500, static_cast<std::uint32_t>(i))));
        m_zip = archive(QStringLiteral("25.zip"), ziptest::buildArchive(entries));
    }
    QString m_zip;
};

TEST_F(ZipProgress, ReportsEveryTenthFileAndTheLast)
{
    // The list is filled without a lock, so the callback must not run on two threads at a time,
    // and the comparison below also needs the reports in rising order, even though entries are
    // extracted side by side.
    QList<std::pair<int, int>> calls;
    const Extraction x =
        extract(m_zip, path(QStringLiteral("out")), QString(), [&calls](int done, int total) {
            calls.append({done, total});
            return true;
        });
    EXPECT_EQ(x.files.size(), 25);
    EXPECT_EQ(calls, (QList<std::pair<int, int>>{{10, 25}, {20, 25}, {25, 25}}));
}

TEST_F(ZipProgress, StopsWhenTheCallbackSaysSoAndKeepsWhatItWrote)
{
    // The callback is first asked after ten files, so a refusal there leaves ten. Unlike a
    // failure, a stop returns the list of what was written.
    const Extraction x =
        extract(m_zip, path(QStringLiteral("out")), QString(), [](int, int) { return false; });
    EXPECT_TRUE(x.cancelled);
    EXPECT_EQ(x.error, ZipDicomImporter::ABORT_MESSAGE);
    EXPECT_EQ(ZipDicomImporter::ABORT_MESSAGE, QStringLiteral("已取消"));
    ASSERT_EQ(x.files.size(), 10);
    // Compared without sorting: the returned order is that of the archive, which the padded names
    // make equal to name order.
    EXPECT_EQ(ziptest::filesBelow(path(QStringLiteral("out"))), x.files);
}

// Entries are extracted side by side, yet an archive ends where it would entry by entry: a
// damaged entry fails the extraction with its own error and leaves the entries before it (and
// none after), and a stop from the callback keeps exactly the entries reported.
struct OrderCase
{
    const char* name;
    Entry::Encryption encryption;
    QString damagedError;
};

void PrintTo(const OrderCase& c, std::ostream* out)
{
    *out << c.name;
}

class ZipEntryOrder : public ZipImport, public testing::WithParamInterface<OrderCase>
{
protected:
    // The damaged entry is number 25 counted from zero, so 25 entries lie before it and 14 after.
    // That leaves later entries which may be under way or done when the failure is noticed.
    static constexpr int kEntries = 40;
    static constexpr int kDamaged = 25;

    static QString nameOf(int i) { return QStringLiteral("IM%1.dcm").arg(i, 4, 10, QLatin1Char('0')); }
    // The names with numbers 0 to count - 1, in name order. Called with kDamaged it leaves out the
    // damaged entry itself.
    static QStringList namesBefore(int count)
    {
        QStringList names;
        for (int i = 0; i < count; ++i)
            names << nameOf(i);
        return names;
    }
    QString archiveOf(bool damaged)
    {
        QList<Entry> entries;
        for (int i = 0; i < kEntries; ++i) {
            Entry entry{.name = nameOf(i).toLatin1(),
                        .content = ziptest::textBytes(20000, static_cast<std::uint32_t>(i)),
                        .encryption = GetParam().encryption,
                        .password = "pw"};
            // The entry declares 20007 bytes and holds 20000, so the fault shows only once its
            // output has ended. By then other entries may already have been extracted.
            if (damaged && i == kDamaged)
                entry.declaredSize = 20007; // more than it holds
            entries.append(entry);
        }
        return archive(damaged ? QStringLiteral("damaged.zip") : QStringLiteral("whole.zip"),
                       ziptest::buildArchive(entries));
    }
};

TEST_P(ZipEntryOrder, EndsWhereAnExtractionEntryByEntryWould)
{
    const QString damagedDest = path(QStringLiteral("damaged"));
    const Extraction damaged = extract(archiveOf(true), damagedDest, QStringLiteral("pw"));
    EXPECT_EQ(damaged.error, GetParam().damagedError);
    // The list is empty although 25 files remain on disk. A caller that wants nothing kept after
    // an error has to remove them from the folder itself.
    EXPECT_TRUE(damaged.files.isEmpty());
    EXPECT_EQ(ziptest::filesBelow(damagedDest), namesBefore(kDamaged));

    const QString stoppedDest = path(QStringLiteral("stopped"));
    const Extraction stopped =
        extract(archiveOf(false), stoppedDest, QStringLiteral("pw"), [](int, int) { return false; });
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_EQ(stopped.files, namesBefore(10));
    // Files beyond the tenth that were extracted ahead must be gone or never have been put in
    // place, or the folder would hold more than the caller was told.
    EXPECT_EQ(ziptest::filesBelow(stoppedDest), namesBefore(10));

    const QString wholeDest = path(QStringLiteral("whole"));
    const Extraction whole = extract(archiveOf(false), wholeDest, QStringLiteral("pw"));
    EXPECT_EQ(whole.error, QString());
    // The returned list follows the archive's order, not the order in which the entries were
    // finished.
    EXPECT_EQ(whole.files, namesBefore(kEntries));
    for (int i = 0; i < kEntries; ++i)
        EXPECT_EQ(ziptest::readFile(wholeDest + QLatin1Char('/') + nameOf(i)),
                  ziptest::textBytes(20000, static_cast<std::uint32_t>(i)))
            << nameOf(i).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Kinds, ZipEntryOrder,
                         testing::Values(OrderCase{"Plain", Entry::Encryption::None, kExtractFailed},
                                         OrderCase{"ZipCrypto", Entry::Encryption::ZipCrypto, kEntryDamaged},
                                         OrderCase{"Aes", Entry::Encryption::Aes, kEntryDamaged}),
                         [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST_F(ZipImport, RefusesAnEmptyDestination)
{
    // An empty path must not be taken for the current folder. The error text stops right after its
    // colon.
    const QString zip = archive(QStringLiteral("a.zip"), ziptest::buildArchive({plain("a.dcm")}));
    const Extraction x = extract(zip, QString());
    EXPECT_TRUE(x.files.isEmpty());
    EXPECT_EQ(x.error, QStringLiteral("写入文件失败："));
}

TEST(ZipDefaultExtractRoot, IsAPrivateFolderInTheUsersCacheNotBesideTheProgram)
{
    // The call must also create the folder, since the checks below expect it to exist and be
    // writable without any further step.
    const QString root = ZipDicomImporter::defaultExtractRoot();
    EXPECT_EQ(root, QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QLatin1Char('/')
                        + QCoreApplication::applicationName() + QStringLiteral("/zip_import_tmp"));
    EXPECT_FALSE(root.startsWith(QCoreApplication::applicationDirPath()));
    EXPECT_TRUE(QFileInfo(root).isDir());
    EXPECT_TRUE(QFileInfo(root).isWritable());
    // Keeps the read and write bits of group and others and expects none of them to be set. The
    // owner's own access is covered by the isWritable check.
    EXPECT_EQ(QFileInfo(root).permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther
                                               | QFileDevice::ReadGroup | QFileDevice::WriteGroup),
              QFileDevice::Permissions());
}

// A stop asked for while a large entry streams out ends the extraction inside that entry: the
// entries before it stay, the unfinished one leaves no file.
TEST_F(ZipImport, AStopRequestTakesEffectInsideALargeEntry)
{
    // The small entry comes first, so there is a finished file to keep when the stop arrives. The
    // 16 MiB entry is long enough for the importer to ask several times while writing it.
    const QString zip = archive(QStringLiteral("large.zip"),
                                ziptest::buildArchive({plain("small.dcm"),
                                                       Entry{.name = "large.dcm", .content = ziptest::textBytes(16 << 20, 3)}}));
    int asked = 0;
    QString error;
    bool cancelled = false;
    const QString dest = path(QStringLiteral("out"));
    // Called directly because extract() has no parameter for the stop request. The empty progress
    // callback leaves that request as the one way to end this extraction early.
    const QList<QString> files = ZipDicomImporter::extractAll(zip, dest, {}, &error, &cancelled, QString(),
                                                              [&asked] { return ++asked > 4; });
    // The answer is no four times and yes the fifth time. With two entries, asking once for each
    // would not get to five, so the stop must have been noticed inside the large entry, and it is
    // reported just like a stop from the progress callback.
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(error, ZipDicomImporter::ABORT_MESSAGE);
    EXPECT_EQ(files, QList<QString>({QDir::cleanPath(dest) + QStringLiteral("/small.dcm")}));
    EXPECT_EQ(ziptest::filesBelow(dest), QStringList({QStringLiteral("small.dcm")}));
    EXPECT_EQ(asked, 5) << "asked while the large entry streamed, and not after the stop";
}

} // namespace
