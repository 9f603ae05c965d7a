// Shared styles: screen scaling at given widths and ratios, the disabled icon, the branch arrows
// and the style sheets as Qt parses them.
#include "foundation/GlobalStyles.h"
#include "foundation/GlobalStylesDetail.h"

#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <optional>

namespace {

using namespace GlobalStyles;

// A child body runs in a process of its own, where a failure reaches the parent test through the
// exit code and the error output. The macro therefore prints the condition and returns 1, which
// ties it to functions returning int. The do/while shell makes it one statement, so it can stand
// as the body of an unbraced for loop, as in branch_style.
#define CHILD_CHECK(condition)                                                                 \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::cerr << "check failed at line " << __LINE__ << ": " #condition << std::endl;  \
            return 1;                                                                          \
        }                                                                                      \
    } while (false)

// ---- scaling --------------------------------------------------------------------------------

TEST(GlobalStylesScaling, ScaledSizeAtScreenWidths)
{
    // An empty width stands for a screen whose size is not known.
    struct Case {
        int size, minimum;
        std::optional<int> width;
        int expected;
    };
    // The factor below full HD is width / 1920 but not less than 0.85. At 1800 it is 0.9375, and
    // 44 * 0.9375 = 41.25 gives 41. At 1600 the quotient 0.833 is replaced by 0.85, and 44 * 0.85
    // = 37.4 gives 37, which the minimum lifts to 40. Without a width the size stays as it is, yet
    // the minimum still applies, so 3 becomes 40.
    const Case cases[] = {
        {44, 40, 3840, 48}, {44, 40, 1920, 44}, {44, 40, 2560, 44}, {44, 40, 1800, 41},
        {44, 40, 1600, 40}, {44, 40, 1280, 40},     // 37 raised to the minimum
        {14, 12, 1366, 12}, {14, 12, 3840, 15},
        {10, 0, 1024, 9},                           // 8.5 rounds up
        {10, -3, 1024, 9},                          // a negative minimum is no bound
        {-10, 0, 1024, -9},                         // away from zero
        {5, 0, 1000, 4},                            // 4.25
        {44, 40, std::nullopt, 44}, {3, 40, std::nullopt, 40},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::scaledSizeForWidth(c.size, c.minimum, c.width), c.expected)
            << c.size << "," << c.minimum << " at " << c.width.value_or(-1);
    }
    // 1800 / 1920 lies above the lower bound of 0.85 and is used as it is, while 1600 / 1920 =
    // 0.833 lies below it. An unknown width must give 1, so that sizes stay as designed.
    EXPECT_FLOAT_EQ(detail::scaleFactorForWidth(1800), 0.9375f);
    EXPECT_FLOAT_EQ(detail::scaleFactorForWidth(1600), 0.85f);
    EXPECT_FLOAT_EQ(detail::scaleFactorForWidth(std::nullopt), 1.0f);
}

TEST(GlobalStylesScaling, ResolutionClassAtScreenWidths)
{
    // The widths sit on both sides of each class boundary and show that a boundary belongs to the
    // upper class: 1279 is still low, 1280 is already HD. An unknown width counts as full HD,
    // which agrees with its scale factor of 1.
    const std::pair<std::optional<int>, Resolution> cases[] = {
        {1279, RES_LOW}, {1280, RES_HD}, {1919, RES_HD}, {1920, RES_FULL_HD}, {3839, RES_FULL_HD},
        {3840, RES_ULTRA_HD}, {std::nullopt, RES_FULL_HD},
    };
    for (const auto& [width, expected] : cases)
        EXPECT_EQ(detail::resolutionForWidth(width), expected) << width.value_or(-1);
}

TEST(GlobalStylesScaling, LogicalAndPhysicalPixelsAtRatioOneAndAHalf)
{
    EXPECT_EQ(detail::physicalToLogical(15, 1.5), 10);
    EXPECT_EQ(detail::logicalToPhysical(5, 1.5), 8);     // 7.5 rounds up
    // -7.5 goes to -8, away from zero, so a negative offset mirrors the positive one in the line
    // above.
    EXPECT_EQ(detail::logicalToPhysical(-5, 1.5), -8);
    // Without a usable ratio the value passes through unchanged. This also keeps a ratio of 0 from
    // becoming a divisor.
    EXPECT_EQ(detail::physicalToLogical(15, std::nullopt), 15);
    EXPECT_EQ(detail::physicalToLogical(15, 0.0), 15);   // a ratio that is not positive
    EXPECT_EQ(detail::physicalToLogical(15, -2.0), 15);
    EXPECT_EQ(detail::logicalToPhysical(5, std::nullopt), 5);
}

// The public functions read the application's primary screen.
ZEROVA_TEST_CHILD(screen_ratio)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    CHILD_CHECK(screen != nullptr);
    // This confirms the premise of the checks below: the values 8 and 10 hold only when the scale
    // factor set by the parent test has reached the screen.
    CHILD_CHECK(qFuzzyCompare(screen->devicePixelRatio(), 1.5));
    CHILD_CHECK(ScaleManager::logicalToPhysical(5) == 8);
    CHILD_CHECK(ScaleManager::physicalToLogical(15) == 10);
    // The real width depends on the machine, so the expected values are computed from it with the
    // detail functions. What is checked is that the public functions pass on this same width.
    const int width = screen->size().width();
    CHILD_CHECK(ScaleManager::getResolutionType() == detail::resolutionForWidth(width));
    CHILD_CHECK(ScaleManager::getAdaptiveScale() == detail::scaleFactorForWidth(width));
    CHILD_CHECK(getScaledSize(44, 40) == detail::scaledSizeForWidth(44, 40, width));
    return 0;
}

TEST(GlobalStylesScaling, PublicFunctionsUseThePrimaryScreen)
{
    // Qt reads QT_SCALE_FACTOR while the application object is being set up, so the ratio of the
    // running test process can no longer be changed. The child starts with the variable already in
    // its environment.
    const auto result = zerova::test::runChild(QStringLiteral("screen_ratio"), {},
                                               {QStringLiteral("QT_SCALE_FACTOR=1.5")});
    EXPECT_EQ(result.exitCode, 0) << result.stdErr.constData();
}

// ---- disabled icon --------------------------------------------------------------------------

TEST(GlobalStylesIcon, DisabledModeHalvesColourAndKeepsAlpha)
{
    QTemporaryDir dir;
    // One opaque and one fully transparent pixel are enough. The odd green value 101 shows the
    // rounding: half of it is 50.5, and 50 is expected.
    QImage source(2, 1, QImage::Format_ARGB32);
    source.setPixel(0, 0, qRgba(200, 101, 0, 255));
    source.setPixel(1, 0, qRgba(0, 0, 0, 0));
    const QString path = dir.filePath(QStringLiteral("icon.png"));
    ASSERT_TRUE(source.save(path));

    const QIcon icon = createDisabledIcon(path);
    ASSERT_FALSE(icon.isNull());
    // The requested size equals that of the source, so no scaling mixes the two pixels. The
    // conversion gives both pictures plain, non-premultiplied ARGB values whatever format the
    // pixmap uses.
    const QImage disabled = icon.pixmap(QSize(2, 1), QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage normal = icon.pixmap(QSize(2, 1), QIcon::Normal).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(disabled.size(), QSize(2, 1));
    EXPECT_EQ(disabled.pixel(0, 0), qRgba(100, 50, 0, 255));
    EXPECT_EQ(qAlpha(disabled.pixel(1, 0)), 0);
    EXPECT_EQ(normal.pixel(0, 0), qRgba(200, 101, 0, 255));

    // A path that cannot be loaded must give a null icon and not an empty picture.
    // test_IconResources.cpp relies on this to notice resources that are not compiled in.
    EXPECT_TRUE(createDisabledIcon(dir.filePath(QStringLiteral("missing.png"))).isNull());
    // The suffix says PNG but the content is text, so the file exists and can be opened, yet
    // decoding fails. It is closed before use so that the text has reached the disk.
    QFile notAnImage(dir.filePath(QStringLiteral("text.png")));
    ASSERT_TRUE(notAnImage.open(QIODevice::WriteOnly));
    notAnImage.write("not a picture");
    notAnImage.close();
    EXPECT_TRUE(createDisabledIcon(notAnImage.fileName()).isNull());
}

TEST(GlobalStylesIcon, DarkeningLeavesFullyTransparentPixelsAlone)
{
    // The alphas 128, 0 and 1 separate the cases: any alpha above 0 is darkened, even 1, while at
    // 0 the hidden colour 10, 20, 30 must survive as well. Halving drops the fraction, so 201
    // becomes 100 and 255 becomes 127.
    QImage image(3, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(201, 99, 3, 128));
    image.setPixel(1, 0, qRgba(10, 20, 30, 0));
    image.setPixel(2, 0, qRgba(255, 255, 255, 1));
    const QImage dark = detail::darkenedImage(image);
    EXPECT_EQ(dark.format(), QImage::Format_ARGB32);
    EXPECT_EQ(dark.pixel(0, 0), qRgba(100, 49, 1, 128));
    EXPECT_EQ(dark.pixel(1, 0), qRgba(10, 20, 30, 0));
    EXPECT_EQ(dark.pixel(2, 0), qRgba(127, 127, 127, 1));
}

// ---- branch arrows --------------------------------------------------------------------------

TEST(GlobalStylesBranch, ArrowImagesAreTwelveLogicalPixelsAtEveryRatio)
{
    // The side is 12 * ratio rounded to whole pixels: 12 * 1.1 = 13.2 gives 13, and 12 * 1.25
    // gives exactly 15.
    const std::pair<double, int> cases[] = {{1.0, 12}, {1.1, 13}, {1.25, 15}, {1.5, 18}, {2.0, 24}};
    for (const auto& [ratio, pixels] : cases) {
        for (const bool open : {false, true}) {
            const QImage image = detail::branchArrowImage(open, ratio);
            EXPECT_EQ(image.size(), QSize(pixels, pixels)) << ratio;
            // The image has to carry its ratio, because Qt divides the pixel size by it when
            // drawing. Without it, the 24 pixel picture would appear 24 logical pixels wide.
            EXPECT_DOUBLE_EQ(image.devicePixelRatio(), ratio);
        }
    }
    // Inside and outside each triangle, in logical coordinates at ratio 1.
    const QImage closed = detail::branchArrowImage(false, 1.0);
    // qRgb sets the alpha to 255, so the comparison also demands that the inside of the triangle
    // is fully opaque.
    EXPECT_EQ(closed.pixel(5, 6), qRgb(0x33, 0x33, 0x33));
    EXPECT_EQ(qAlpha(closed.pixel(10, 1)), 0);
    EXPECT_EQ(qAlpha(closed.pixel(5, 11)), 0);
    // The three sample points are those of the closed arrow with x and y exchanged: (5, 6) becomes
    // (6, 5), (10, 1) becomes (1, 10) and (5, 11) becomes (11, 5).
    const QImage open = detail::branchArrowImage(true, 1.0);
    EXPECT_EQ(open.pixel(6, 5), qRgb(0x33, 0x33, 0x33));
    EXPECT_EQ(qAlpha(open.pixel(1, 10)), 0);
    EXPECT_EQ(qAlpha(open.pixel(11, 5)), 0);
}

TEST(GlobalStylesBranch, ArrowsAreNotWrittenThroughALinkOrIntoAFolderOthersCanUse)
{
    QTemporaryDir dir;
    QString closed, open;

    // The link leads to an ordinary, writable folder, so a refusal can only come from the link
    // itself. The target must stay empty, which shows that nothing was written before the refusal.
    const QString target = dir.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(target));
    const QString link = dir.filePath(QStringLiteral("styles-link"));
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_FALSE(detail::writeBranchArrows(link, 1.0, &closed, &open));
    EXPECT_TRUE(QDir(target).isEmpty());

    const QString shared = dir.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(shared));
    // Qt keeps permissions as one hexadecimal digit each for owner, user, group and other, so
    // 0x7777 (hex, not octal) grants read, write and execute to everybody.
    ASSERT_TRUE(QFile::setPermissions(shared, QFile::Permissions(0x7777)));
    // An existing folder that is open to others is accepted, but its rights are narrowed: all six
    // group and other bits must be gone afterwards.
    ASSERT_TRUE(detail::writeBranchArrows(shared, 1.0, &closed, &open));
    EXPECT_EQ(QFileInfo(shared).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                                 | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());

    // None of the three levels exists yet, so the call has to create the parents too and give the
    // last folder its private rights.
    const QString fresh = dir.filePath(QStringLiteral("a/b/styles"));
    ASSERT_TRUE(detail::writeBranchArrows(fresh, 1.0, &closed, &open));
    EXPECT_EQ(QFileInfo(fresh).permissions() & (QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup),
              QFile::Permissions());
    EXPECT_EQ(closed, fresh + QStringLiteral("/zerova_branch_closed.png"));
    EXPECT_EQ(open, fresh + QStringLiteral("/zerova_branch_open.png"));
}

QStringList sheetUrls(const QString& sheet)
{
    // The raw string needs its own delimiter, because the pattern itself contains a closing
    // parenthesis followed by a quote, which would end a plain one. Only addresses in double
    // quotes are found.
    static const QRegularExpression url(QStringLiteral(R"re(url\("([^"]+)"\))re"));
    QStringList paths;
    for (auto it = url.globalMatch(sheet); it.hasNext();)
        paths << it.next().captured(1);
    return paths;
}

// First call at ratio 1.25 in a fresh process: private folder, 15 x 15 pictures, then a cached
// sheet that never touches the pictures again.
ZEROVA_TEST_CHILD(branch_style)
{
    const QString first = branchIndicatorStyle();
    QStringList paths = sheetUrls(first);
    // The sheet may name a picture more than once. Removing duplicates keeps the first occurrence
    // and thus the order, which the checks on paths.at(0) and paths.at(1) depend on.
    paths.removeDuplicates();
    CHILD_CHECK(paths.size() == 2);
    const QString cacheHome = qEnvironmentVariable("XDG_CACHE_HOME");
    for (const QString& path : paths) {
        CHILD_CHECK(path.startsWith(cacheHome + QLatin1Char('/')));
        CHILD_CHECK(!path.startsWith(QDir::tempPath()));
        const QImage image(path);
        // QImage reports its size in device pixels, so 12 logical pixels at ratio 1.25 read as 15.
        // A file that cannot be read gives a null image of size 0 x 0 and fails here too.
        CHILD_CHECK(image.size() == QSize(15, 15));
        const QFileInfo folder(QFileInfo(path).absolutePath());
        CHILD_CHECK((folder.permissions() & (QFile::ReadOther | QFile::ReadGroup | QFile::WriteOther
                                             | QFile::WriteGroup)) == QFile::Permissions());
    }
    CHILD_CHECK(paths.at(0).endsWith(QStringLiteral("/zerova_branch_closed.png")));
    CHILD_CHECK(paths.at(1).endsWith(QStringLiteral("/zerova_branch_open.png")));
    CHILD_CHECK(QDir(QDir::tempPath()).entryList({QStringLiteral("zerova_branch*")}).isEmpty());

    // With the pictures deleted, a second call that drew them again would leave files behind. The
    // same text and still no files prove that the sheet comes from the cache.
    for (const QString& path : paths)
        CHILD_CHECK(QFile::remove(path));
    CHILD_CHECK(branchIndicatorStyle() == first);
    for (const QString& path : paths)
        CHILD_CHECK(!QFile::exists(path));   // not redrawn
    return 0;
}

TEST(GlobalStylesBranch, FirstCallWritesPrivateArrowsAndLaterCallsReturnTheSameText)
{
    // The cache folder is placed below the test root and not at the default place of
    // QTemporaryDir, which is the system's temporary folder: the child demands that no picture
    // path starts there.
    QTemporaryDir cache(zerova::test::testRoot() + QStringLiteral("/cache-XXXXXX"));
    const auto result = zerova::test::runChild(
        QStringLiteral("branch_style"), {},
        {QStringLiteral("QT_SCALE_FACTOR=1.25"), QStringLiteral("XDG_CACHE_HOME=") + cache.path()});
    EXPECT_EQ(result.exitCode, 0) << result.stdErr.constData();
}

TEST(GlobalStylesBranch, SheetWithoutPicturesOnlySwitchesTheDecorationOff)
{
    const QString sheet = detail::branchSheet();
    EXPECT_EQ(sheet.count(QStringLiteral("QTreeWidget::branch")), 4);
    EXPECT_EQ(sheet.count(QStringLiteral("border-image: none; background: none;")), 2);
    EXPECT_FALSE(sheet.contains(QStringLiteral("url(")));
}

// A tree drawn with the sheet shows the arrow picture, also from a folder whose path holds a
// space.
TEST(GlobalStylesBranch, TreeWidgetDrawsTheArrowFromTheSheet)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("with space/styles"));
    QString closed, open;
    ASSERT_TRUE(detail::writeBranchArrows(folder, 1.0, &closed, &open));

    // Pixels of the arrow's own colour in the branch column (the style's built-in arrow, which
    // the sheet without pictures leaves, is drawn in another grey).
    const auto arrowPixelsInBranchColumn = [](const QString& sheet) {
        QTreeWidget tree;
        tree.setHeaderHidden(true);
        tree.setStyleSheet(sheet + QStringLiteral("QTreeWidget { background: white; border: none; }"));
        // The branch arrow is drawn only for an item with children, hence the second item. The
        // parent stays collapsed, so the closed picture is the one that appears. The tree owns
        // both items.
        auto* parent = new QTreeWidgetItem(&tree);
        new QTreeWidgetItem(parent);
        tree.resize(200, 100);
        // grab() renders the widget without showing it on the screen.
        const QImage picture = tree.grab().toImage();
        int arrowPixels = 0;
        // The scan covers the top 24 rows of the first indentation step, where the top-level item
        // has its arrow. The limits from the picture keep pixel() in range, and the mask drops the
        // alpha before the colour is compared.
        for (int y = 0; y < 24 && y < picture.height(); ++y)
            for (int x = 0; x < tree.indentation() && x < picture.width(); ++x)
                if ((picture.pixel(x, y) & 0xFFFFFF) == 0x333333)
                    ++arrowPixels;
        return arrowPixels;
    };
    // This is a bound and not an exact count, since pixels blended with the white background do
    // not match the arrow's colour.
    EXPECT_GT(arrowPixelsInBranchColumn(detail::branchSheet(closed, open)), 10);
    EXPECT_EQ(arrowPixelsInBranchColumn(detail::branchSheet()), 0);
}

// ---- style sheets ---------------------------------------------------------------------------

// selector -> property -> value, for the simple sheets written here.
QMap<QString, QMap<QString, QString>> parseSheet(const QString& sheet)
{
    QMap<QString, QMap<QString, QString>> rules;
    // The pattern takes everything up to a brace as the selector list and the text up to the next
    // closing brace as the body, so it cannot handle nested braces.
    static const QRegularExpression rule(QStringLiteral(R"(([^{}]+)\{([^}]*)\})"));
    for (auto it = rule.globalMatch(sheet); it.hasNext();) {
        const auto match = it.next();
        QMap<QString, QString> properties;
        for (const QString& declaration : match.captured(2).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            // Only the first colon separates name and value, so later colons stay in the value.
            // Pieces without a colon, such as the blank rest after the last semicolon, are
            // skipped.
            const qsizetype colon = declaration.indexOf(QLatin1Char(':'));
            if (colon > 0)
                properties.insert(declaration.left(colon).trimmed(), declaration.mid(colon + 1).trimmed());
        }
        // A rule for several selectors is stored under each one. When a selector returns in a
        // later rule, its properties are merged and the later value wins.
        for (const QString& selector : match.captured(1).split(QLatin1Char(',')))
            rules[selector.trimmed()].insert(properties);
    }
    return rules;
}

TEST(GlobalStylesSheets, EverySheetParsesInQt)
{
    const std::pair<const char*, std::function<QString()>> sheets[] = {
        {"messageBox", messageBoxStyle}, {"blueButton", blueButtonStyle},
        {"darkButton", darkButtonStyle}, {"smallButton", smallButtonStyle},
        {"smallDarkButton", smallDarkButtonStyle}, {"label", labelStyle},
        {"dialog", dialogStyle}, {"menu", menuStyle}, {"slider", sliderStyle},
        {"groupBox", groupBoxStyle}, {"progressBar", progressBarStyle}, {"table", tableStyle},
        {"fileDialog", fileDialogStyle}, {"branch", branchIndicatorStyle},
    };
    // The message handler must be a plain function pointer, so the lambda cannot capture anything.
    // A static list is what it can still reach.
    static QStringList warnings;
    // The handler is replaced for the whole process until the end of the test. The loop uses
    // EXPECT and not ASSERT, so a failing sheet cannot leave the test before the old handler is
    // back.
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { warnings << message; });
    for (const auto& [name, sheet] : sheets) {
        warnings.clear();
        QLabel widget;   // a sheet without selectors applies to the widget itself
        widget.setStyleSheet(sheet());
        // Polishing makes the widget apply its sheet without being shown, so a complaint about it
        // arrives before the list is checked.
        widget.ensurePolished();
        // Qt reports a bad sheet with a message containing the word "parse". Other messages are no
        // failure, but they are printed along with one.
        EXPECT_TRUE(warnings.filter(QStringLiteral("parse")).isEmpty()) << name << ": "
                                                                         << warnings.join('\n').toStdString();
    }
    qInstallMessageHandler(previous);
}

TEST(GlobalStylesSheets, SheetsCarryTheirKeyProperties)
{
    // This sheet is a bare list of declarations without selector or braces, in which parseSheet
    // would find no rule, so the whole text is compared.
    EXPECT_EQ(labelStyle(), QStringLiteral("color: #8899AA; font-size: 13px;"));

    // A missing selector or property reads as an empty string through operator[], so a renamed
    // rule fails the comparison and does not crash. That operator needs a map that is not const.
    auto blue = parseSheet(blueButtonStyle());
    EXPECT_EQ(blue["QPushButton"]["background-color"], COLOR_ACCENT_BLUE);
    EXPECT_EQ(blue["QPushButton"]["border-radius"], "8px");
    // The expected height is computed with getScaledSize, as the real one depends on the width of
    // the screen the test runs on.
    EXPECT_EQ(blue["QPushButton"]["min-height"], QString::number(getScaledSize(44, 40)) + "px");
    EXPECT_EQ(blue["QPushButton:pressed"]["background-color"], COLOR_ACCENT_PRESSED);
    EXPECT_EQ(blue["QPushButton:!enabled"]["color"], "rgb(120, 120, 120)");

    auto dark = parseSheet(darkButtonStyle());
    EXPECT_EQ(dark["QPushButton"]["background-color"], COLOR_BG_INPUT);
    EXPECT_EQ(dark["QPushButton"]["min-height"], QString::number(getScaledSize(36, 32)) + "px");
    EXPECT_EQ(dark["QPushButton:checked"]["border"], "2px solid #5AA0E9");
    EXPECT_EQ(dark["QPushButton:checked:hover"]["background-color"], COLOR_ACCENT_HOVER);

    auto smallDark = parseSheet(smallDarkButtonStyle());
    EXPECT_EQ(smallDark["QPushButton"]["background-color"], COLOR_BG_INPUT);
    EXPECT_EQ(smallDark["QPushButton:hover"]["background-color"], COLOR_BORDER_LIGHT);
    EXPECT_EQ(smallDark["QPushButton"]["min-width"], "60px");

    auto message = parseSheet(messageBoxStyle());
    EXPECT_EQ(message["QMessageBox QPushButton"]["min-width"], "80px");
    EXPECT_EQ(message["QMessageBox QPushButton:pressed"]["border"], "1px solid #3A80C9");

    auto slider = parseSheet(sliderStyle());
    EXPECT_EQ(slider["QSlider::handle:horizontal"]["margin"], "-4px 0");
    EXPECT_EQ(slider["QSlider::handle:horizontal:hover"]["background-color"], "#4a9eff");

    auto group = parseSheet(groupBoxStyle());
    EXPECT_EQ(group["QGroupBox"]["font-size"], QString::number(getScaledSize(14, 12)) + "px");
    EXPECT_EQ(group["QGroupBox"]["margin-top"], QString::number(getScaledSize(18, 15)) + "px");
    EXPECT_EQ(group["QGroupBox::title"]["subcontrol-position"], "top left");

    auto table = parseSheet(tableStyle());
    EXPECT_EQ(table["QTableWidget"]["alternate-background-color"], COLOR_TABLE_ALT);
    EXPECT_EQ(table["QTableWidget"]["gridline-color"], COLOR_TABLE_GRID);
    EXPECT_EQ(table["QTableWidget::item:selected"]["background-color"], COLOR_TABLE_SELECTED);
    EXPECT_EQ(table["QHeaderView::section"]["color"], COLOR_TEXT_GRAY);

    auto files = parseSheet(fileDialogStyle());
    EXPECT_EQ(files["QDialog *"]["background-color"], COLOR_BG_DARK);
    EXPECT_EQ(files["QComboBox QAbstractItemView"]["selection-background-color"], COLOR_ACCENT_BLUE);
    EXPECT_EQ(files["QHeaderView::section"]["border-bottom"], "1px solid #3D4159");
    EXPECT_EQ(files["QScrollBar::handle:horizontal"]["min-width"], "30px");
    EXPECT_EQ(files["QScrollBar::sub-line:vertical"]["height"], "0px");
    EXPECT_EQ(files["QSpinBox:focus"]["border"], "1px solid #4A90D9");
}

TEST(GlobalStylesSheets, ColourConstants)
{
    EXPECT_EQ(COLOR_BG_DARK, "#1E2132");
    EXPECT_EQ(COLOR_TEXT_WHITE, "white");
    EXPECT_EQ(COLOR_BG_INPUT, COLOR_BORDER_DARK);
    // The two colours have the same value but must be separate objects, not one an alias of the
    // other.
    EXPECT_NE(&COLOR_BG_INPUT, &COLOR_BORDER_DARK);
    EXPECT_EQ(COLOR_TABLE_HOVER, "#E8F0FC");
    EXPECT_EQ(COLOR_BORDER_LIGHT, "#4A4F6A");
}

} // namespace
