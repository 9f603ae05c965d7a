// Entry names: decoding (UTF-8, else GBK, else nothing), unnamed fallbacks, and the path rules.
#include "database/ZipEntryName.h"

#include <gtest/gtest.h>

namespace {

TEST(ZipEntryName, DecodesUtf8ThenGbkAndRejectsWhatIsNeither)
{
    // The null QString() compares equal to an empty one, so the rows that expect it check for
    // empty text and do not tell a null result from an empty one.
    const struct
    {
        // The row with the embedded NUL passes its length, 5 + 1 + 4 = 10, because QByteArray
        // built from a bare literal would stop at the NUL and never hold the tail.
        QByteArray raw;
        QString decoded;
    } cases[] = {
        {"series/IM0001.dcm", QStringLiteral("series/IM0001.dcm")},
        {QStringLiteral("检查/图像.dcm").toUtf8(), QStringLiteral("检查/图像.dcm")},
        // GBK, as Chinese Windows tools write names: 中文.dcm, and 乗 (0x81 0x5C), whose trail
        // byte is a backslash that must not become a separator.
        {QByteArray("\xd6\xd0\xce\xc4.dcm"), QStringLiteral("中文.dcm")},
        {QByteArray("\x81\x5c.dcm"), QStringLiteral("乗.dcm")},
        {QByteArray("\xff\xfe.dcm"), QString()},                // neither UTF-8 nor GBK
        {QByteArray("\xd6"), QString()},                        // truncated GBK sequence
        {QByteArray("\xc0\xaf.dcm"), QStringLiteral("蜡.dcm")}, // overlong UTF-8 "/" is GBK text
        {QByteArray("a.dcm\0junk", 10), QStringLiteral("a.dcm")},
        {QByteArray(), QString()},
    };
    // A failure prints the bytes as hex, since some rows are not valid text and one holds a NUL
    // that would cut the message short.
    for (const auto& c : cases)
        EXPECT_EQ(ZipEntryName::decode(c.raw), c.decoded) << c.raw.toHex().constData();
}

TEST(ZipEntryName, NamesUndecodableEntriesWithTheirExtension)
{
    EXPECT_EQ(ZipEntryName::unnamed(1, QByteArray("\xff\xfe.dcm")), QStringLiteral("unnamed_1.dcm"));
    EXPECT_EQ(ZipEntryName::unnamed(2, QByteArray("\xff\xfe")), QStringLiteral("unnamed_2"));
    EXPECT_EQ(ZipEntryName::unnamed(3, QByteArray(".\xff")), QStringLiteral("unnamed_3")); // dot first
    EXPECT_EQ(ZipEntryName::unnamed(4, QByteArray("\xff.")), QStringLiteral("unnamed_4")); // dot last
    // Only what follows the last dot counts, so "b" is dropped. The lone byte 0xE9 is expected
    // back as U+00E9, the character with the same number.
    EXPECT_EQ(ZipEntryName::unnamed(5, QByteArray("a.b.\xe9")), QStringLiteral("unnamed_5.\u00e9"));
}

TEST(ZipEntryName, FindsNamesThatPointOutOfTheFolder)
{
    const struct
    {
        const char* name;
        // "a/.." is expected to count as leaving although it resolves to the folder itself, so
        // balancing the depth is not enough. A drive prefix counts only at the start and only with
        // a letter, with or without a slash after it.
        bool leaves;
    } cases[] = {
        {"../x.dcm", true},       {"a/../../x.dcm", true}, {"a/..", true},          {"/etc/x.dcm", true},
        {"//server/x.dcm", true}, {"C:/x.dcm", true},      {"c:x.dcm", true},       {"a/b.dcm", false},
        {"..a/b.dcm", false},     {"a../b.dcm", false},    {"dir/C:/x.dcm", false}, {"1:x.dcm", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZipEntryName::leavesFolder(QString::fromUtf8(c.name)), c.leaves) << c.name;
}

TEST(ZipEntryName, SkipsFoldersMacResourceForksAndHiddenEntries)
{
    const struct
    {
        const char* name;
        bool folder;
        // The first two rows differ only in the folder flag, while "dir/" must be skipped on its
        // trailing slash alone. "__MACOSX" is matched by exact case at either depth, and a "."
        // segment counts as hidden but an empty one does not.
        bool skipped;
    } cases[] = {
        {"a/b.dcm", false, false},
        {"a/b.dcm", true, true},
        {"dir/", false, true},
        {"__MACOSX/._x.dcm", false, true},
        {"a/__MACOSX/x.dcm", false, true},
        {"__macosx/x.dcm", false, false},
        {".DS_Store", false, true},
        {"dir/.hidden", false, true},
        {"./x.dcm", false, true},
        {"a//b.dcm", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZipEntryName::isSkipped(QString::fromUtf8(c.name), c.folder), c.skipped) << c.name;
}

} // namespace
