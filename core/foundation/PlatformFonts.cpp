/*
 * Fills Qt's process-wide font substitution table, so that a font requested under one of these
 * family names resolves to a listed replacement when the named family is not installed.
 */
#include "PlatformFonts.h"

#include <QFont>
#include <QStringList>

namespace PlatformFonts {

void installSubstitutions()
{
    const QStringList sans{QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC"),
                           QStringLiteral("WenQuanYi Zen Hei")};
    const QStringList serif{QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC"),
                            QStringLiteral("WenQuanYi Zen Hei")};
    // Qt tries a list from left to right; the serif list falls back to a sans CJK family, so
    // Chinese text keeps its glyphs without a serif one.
    QFont::insertSubstitutions(QStringLiteral("Microsoft YaHei"), sans);
    QFont::insertSubstitutions(QStringLiteral("微软雅黑"), sans);
    QFont::insertSubstitutions(QStringLiteral("宋体_GB2312"), serif);
    QFont::insertSubstitutions(QStringLiteral("宋体"), serif);
    QFont::insertSubstitutions(QStringLiteral("SimSun"), serif);
    QFont::insertSubstitutions(QStringLiteral("楷体_GB2312"), serif);
    QFont::insertSubstitutions(QStringLiteral("楷体"), serif);
    QFont::insertSubstitutions(QStringLiteral("KaiTi"), serif);
    QFont::insertSubstitutions(QStringLiteral("Arial"), {QStringLiteral("Liberation Sans")});
}

} // namespace PlatformFonts
