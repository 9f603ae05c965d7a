// Names built from identifiers of files and peers: only DICOM UIDs are used as they are, and
// nothing built from them lands outside its root.
#include "DatabaseFixtures.h"
#include "TestSupport.h"

#include "database/ImageStorePath.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using zerova::test::sourceFolder;

namespace {

// Checks how ImageStorePath turns identifiers into file names and how it tells whether a path lies
// below a root. The parameterized suite runs one identifier at a time through isValidUid and
// component. The other tests join three identifiers with dicomFilePath, or build folders, files
// and links on disk, and give the resulting paths to isInside. Text rules and disk state are thus
// tested apart: a well-formed name can still be refused because of a link found on the way.
struct UidCase
{
    const char* name;
    QString uid;
    bool valid;
};

class UidRule : public ::testing::TestWithParam<UidCase>
{
};

TEST_P(UidRule, DecidesWhetherTheIdentifierIsUsedAsAName)
{
    const UidCase& c = GetParam();
    EXPECT_EQ(ImageStorePath::isValidUid(c.uid), c.valid);
    const QString name = ImageStorePath::component(c.uid);
    // Empty is asked first because an empty identifier is invalid too, yet it gets an empty name
    // instead of a "uid_" replacement.
    if (c.uid.isEmpty()) {
        EXPECT_TRUE(name.isEmpty());
    } else if (c.valid) {
        EXPECT_EQ(name, c.uid);
    } else {
        EXPECT_TRUE(name.startsWith(QStringLiteral("uid_")));
        // Four characters of "uid_" and 32 more, whatever the input: "." and a run of 65 digits
        // both give 36.
        EXPECT_EQ(name.size(), 36);
        EXPECT_FALSE(name.contains(QLatin1Char('/')));
        EXPECT_FALSE(name.contains(QStringLiteral("..")));
        EXPECT_EQ(name, ImageStorePath::component(c.uid)) << "the same identifier always gets the same name";
    }
}

// The cases sit on both sides of each limit: 64 characters pass and 65 do not. U+0663 is a digit
// in Unicode but not in ASCII, so a check by Unicode digit class would wrongly let it through.
INSTANTIATE_TEST_SUITE_P(Identifiers, UidRule,
                         ::testing::Values(UidCase{"plain", QStringLiteral("1.2.840.113619.2.55.3"), true},
                                           UidCase{"single_digit", QStringLiteral("1"), true},
                                           UidCase{"sixty_four", QString(64, QLatin1Char('1')), true},
                                           UidCase{"sixty_five", QString(65, QLatin1Char('1')), false},
                                           UidCase{"empty", QString(), false},
                                           UidCase{"parent", QStringLiteral(".."), false},
                                           UidCase{"current", QStringLiteral("."), false},
                                           UidCase{"climbing", QStringLiteral("../x"), false},
                                           UidCase{"slash", QStringLiteral("1.2/3"), false},
                                           UidCase{"backslash", QStringLiteral("1.2\\3"), false},
                                           UidCase{"letters", QStringLiteral("1.2.abc"), false},
                                           UidCase{"blank", QStringLiteral("1.2 3"), false},
                                           UidCase{"unicode_digit", QStringLiteral("1.\u0663"), false}),
                         [](const ::testing::TestParamInfo<UidCase>& info) {
                             // The name becomes part of the test's name, where GoogleTest takes
                             // only letters, digits and underscores, and it must be unique within
                             // the suite.
                             return std::string(info.param.name);
                         });

TEST(ImageStorePath, DotOnlyIdentifiersStayInsideTheRoot)
{
    const QString root = sourceFolder(QStringLiteral("dots")) + QStringLiteral("/store");
    QDir().mkpath(root);
    // Used as they are, these would give root/../../1.dcm, two levels above the store.
    EXPECT_TRUE(ImageStorePath::isInside(root, ImageStorePath::dicomFilePath(root, "..", "..", "1")));
    EXPECT_TRUE(ImageStorePath::isInside(root, ImageStorePath::dicomFilePath(root, ".", "..", "..")));
    // The same climb written by hand is refused, so the results above come from the replaced names
    // and not from a check that accepts everything.
    EXPECT_FALSE(ImageStorePath::isInside(root, root + QStringLiteral("/../../1/2/3.dcm")));
    EXPECT_TRUE(ImageStorePath::isInside(root, ImageStorePath::dicomFilePath(root, "1.2", "1.3", "1.4")));
}

TEST(ImageStorePath, MissingIdentifiersGiveNoPath)
{
    // One identifier is left out at a time, so a gap in each position has to empty the whole path.
    EXPECT_TRUE(ImageStorePath::dicomFilePath("/r", "", "1", "2").isEmpty());
    EXPECT_TRUE(ImageStorePath::dicomFilePath("/r", "1", "", "2").isEmpty());
    EXPECT_TRUE(ImageStorePath::dicomFilePath("/r", "1", "2", "").isEmpty());
    EXPECT_EQ(ImageStorePath::dicomFilePath("/r", "1", "2", "3"), QStringLiteral("/r/1/2/3.dcm"));
}

TEST(ImageStorePath, ALinkOutOfTheRootIsOutside)
{
    const QString base = sourceFolder(QStringLiteral("links"));
    const QString root = base + QStringLiteral("/store");
    const QString outside = base + QStringLiteral("/outside");
    QDir().mkpath(root);
    QDir().mkpath(outside);
    // "1.2" is a well-formed UID, so no check of the name can catch this; the link itself has to
    // be followed.
    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/1.2")));
    // Nothing exists below the link, so the answer has to come from the part of the path that does
    // exist.
    EXPECT_FALSE(ImageStorePath::isInside(root, root + QStringLiteral("/1.2/1.3/1.4.dcm")));
    EXPECT_TRUE(ImageStorePath::isInside(root, root + QStringLiteral("/1.5/1.3/1.4.dcm")));
    EXPECT_FALSE(ImageStorePath::isInside(root, root));
    // Cleaned up, this path begins with the same text as the root, ".../store", so a comparison
    // without the separator would accept it.
    EXPECT_FALSE(ImageStorePath::isInside(root, root + QStringLiteral("/../store2/x")));

    // Files that exist are judged by where they really are: a link to a file outside is outside.
    QDir().mkpath(root + QStringLiteral("/1.6/1.7"));
    QFile inside(root + QStringLiteral("/1.6/1.7/1.8.dcm"));
    ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
    inside.close();
    QFile away(outside + QStringLiteral("/1.9.dcm"));
    ASSERT_TRUE(away.open(QIODevice::WriteOnly));
    away.close();
    // Here every folder on the way is really inside and only the last name is a link, so resolving
    // the parent folder is not enough.
    ASSERT_TRUE(QFile::link(away.fileName(), root + QStringLiteral("/1.6/1.7/1.9.dcm")));
    EXPECT_TRUE(ImageStorePath::isInside(root, inside.fileName()));
    EXPECT_FALSE(ImageStorePath::isInside(root, root + QStringLiteral("/1.6/1.7/1.9.dcm")));
    // A store reached through a link of its own.
    const QString linkedRoot = base + QStringLiteral("/storeLink");
    ASSERT_TRUE(QFile::link(root, linkedRoot));
    EXPECT_TRUE(ImageStorePath::isInside(linkedRoot, linkedRoot + QStringLiteral("/1.5/1.3/1.4.dcm")));
    // A path must also be written below the root it is checked against.
    EXPECT_FALSE(ImageStorePath::isInside(root, linkedRoot + QStringLiteral("/1.6/1.7/1.8.dcm")));
    // Both spellings lead to the same file on disk, yet each is refused under the other root.
    EXPECT_FALSE(ImageStorePath::isInside(linkedRoot, root + QStringLiteral("/1.6/1.7/1.8.dcm")));
    EXPECT_FALSE(ImageStorePath::isInside(linkedRoot, linkedRoot + QStringLiteral("/1.2/1.3/1.4.dcm")));
    // A link that leads nowhere yet counts as the name written; what it would lead to is
    // checked again once the folder exists.
    ASSERT_TRUE(QFile::link(base + QStringLiteral("/missing"), root + QStringLiteral("/2.1")));
    EXPECT_TRUE(ImageStorePath::isInside(root, root + QStringLiteral("/2.1/2.2/2.3.dcm")));
}

} // namespace
