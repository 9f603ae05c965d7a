// The Windows font names of the user interface resolve to installed families.
#include "foundation/PlatformFonts.h"

#include <QFont>
#include <QFontInfo>

#include <gtest/gtest.h>

TEST(PlatformFonts, WindowsFamiliesResolveToInstalledOnes)
{
    // The substitutions must be in place before the first font is looked up below.
    PlatformFonts::installSubstitutions();
    const struct {
        const char* requested;
        const char* expectedPrefix;
    } cases[] = {{"Microsoft YaHei", "Noto Sans CJK"},
                 {"宋体_GB2312", "Noto Serif CJK"},
                 {"楷体_GB2312", "Noto Serif CJK"},
                 {"Arial", "Liberation Sans"}};
    for (const auto& c : cases) {
        // QFontInfo reports the family that was matched, not the one asked for. Two of the
        // requested names are Chinese, hence fromUtf8.
        const QFontInfo info(QFont(QString::fromUtf8(c.requested)));
        // Only the start is compared, so a regional ending such as "SC" also passes.
        EXPECT_TRUE(info.family().startsWith(QLatin1String(c.expectedPrefix)))
            << c.requested << " -> " << info.family().toStdString();
    }
}
