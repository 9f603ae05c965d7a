// Layout format strings, templates, cells and film sizes.
#include "film/FilmSize.h"
#include "film/LayoutTemplate.h"

#include <gtest/gtest.h>

namespace {

// The valid flag is what parseFormatString returns; canonical, displayName and cells describe what
// getTemplate gives for the same text. A rejected text therefore still lists the 2 x 2 template,
// its fallback.
struct ParseCase {
    const char* text;
    bool valid;
    const char* canonical;   // getTemplate's format string
    const char* displayName;
    int cells;
};

class LayoutParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(LayoutParsing, GivesTheCanonicalTemplateOrTheTwoByTwoGrid)
{
    const ParseCase& c = GetParam();
    LayoutFormat format;
    int cols = 0, rows = 0;
    QList<int> rowCounts, colCounts;
    EXPECT_EQ(LayoutTemplateManager::parseFormatString(QString::fromUtf8(c.text), format, cols, rows, rowCounts,
                                                       colCounts),
              c.valid);
    const LayoutTemplate t = LayoutTemplateManager::getTemplate(QString::fromUtf8(c.text));
    EXPECT_EQ(t.formatString, QString::fromUtf8(c.canonical));
    EXPECT_EQ(t.displayName, QString::fromUtf8(c.displayName));
    EXPECT_EQ(t.totalCells, c.cells);
    EXPECT_EQ(t.computeCells().size(), c.cells);
}

// The keyword is matched by its beginning, without regard to case or outer spaces, so STANDARDX,
// ROWS and COLUMN pass, but the backslash is required. A grid takes two numbers and ignores a
// third; a 0 rejects it. Band lists skip bad entries instead: 2, 0, 1, abc keeps 2 and 1, giving 3
// cells, and a list with nothing left is rejected. Counts and bands stop at 8, so 8 x 8 = 64 cells
// is the largest layout.
INSTANTIATE_TEST_SUITE_P(
    Table, LayoutParsing,
    ::testing::Values(ParseCase{"standard\\4,3", true, "STANDARD\\4,3", "4×3", 12},
                      ParseCase{" STANDARD\\4,3 ", true, "STANDARD\\4,3", "4×3", 12},
                      ParseCase{"STANDARD\\4,3,7", true, "STANDARD\\4,3", "4×3", 12},
                      ParseCase{"STANDARDX\\2,2", true, "STANDARD\\2,2", "2×2", 4},
                      ParseCase{"STANDARD\\ 3 , 2", true, "STANDARD\\3,2", "3×2", 6},
                      ParseCase{"STANDARD\\0,3", false, "STANDARD\\2,2", "2×2", 4},
                      ParseCase{"STANDARD\\4", false, "STANDARD\\2,2", "2×2", 4},
                      ParseCase{"STANDARD4,3", false, "STANDARD\\2,2", "2×2", 4},
                      ParseCase{"GRID\\2,2", false, "STANDARD\\2,2", "2×2", 4},
                      ParseCase{"", false, "STANDARD\\2,2", "2×2", 4},
                      ParseCase{"row\\2, 0, 1,abc", true, "ROW\\2,1", "行 2,1", 3},
                      ParseCase{"ROW\\1, 2,,x,-1,3", true, "ROW\\1,2,3", "行 1,2,3", 6},
                      ParseCase{"ROWS\\1,2", true, "ROW\\1,2", "行 1,2", 3},
                      ParseCase{"COLUMN\\3", true, "COL\\3", "列 3", 3},
                      ParseCase{"ROW\\", false, "STANDARD\\2,2", "2×2", 4},
                      ParseCase{"ROW\\0", false, "STANDARD\\2,2", "2×2", 4},
                      ParseCase{"COL\\", false, "STANDARD\\2,2", "2×2", 4},
                      ParseCase{"COL\\0,-2", false, "STANDARD\\2,2", "2×2", 4},
                      // Oversized counts never overflow or allocate: they are not a layout.
                      ParseCase{"STANDARD\\100000,100000", false, "STANDARD\\2,2", "2×2", 4},
                      ParseCase{"STANDARD\\9,1", false, "STANDARD\\2,2", "2×2", 4},
                      ParseCase{"STANDARD\\8,8", true, "STANDARD\\8,8", "8×8", 64},
                      ParseCase{"STANDARD\\2147483647,2", false, "STANDARD\\2,2", "2×2", 4},
                      ParseCase{"ROW\\9", false, "STANDARD\\2,2", "2×2", 4},
                      ParseCase{"ROW\\1,1,1,1,1,1,1,1,1", false, "STANDARD\\2,2", "2×2", 4},
                      ParseCase{"COL\\8,8,8,8,8,8,8,8", true, "COL\\8,8,8,8,8,8,8,8", "列 8,8,8,8,8,8,8,8", 64}));

TEST(LayoutCells, FollowTheBandsInPlacementOrder)
{
    // Rectangles are fractions of the film. Two bands each take half the height: the first holds
    // one cell of full width, the second two cells of width 0.5.
    const QList<LayoutCell> row = LayoutTemplateManager::getTemplate(QStringLiteral("ROW\\1,2")).computeCells();
    ASSERT_EQ(row.size(), 3);
    EXPECT_EQ(row[0].rect, QRectF(0, 0, 1, 0.5));
    EXPECT_EQ(row[1].rect, QRectF(0, 0.5, 0.5, 0.5));
    EXPECT_EQ(row[2].rect, QRectF(0.5, 0.5, 0.5, 0.5));
    // With COL each band is a column, filled from top to bottom before the next begins, so cell 1
    // lies under cell 0 and not beside it.
    const QList<LayoutCell> col = LayoutTemplateManager::getTemplate(QStringLiteral("COL\\2,1")).computeCells();
    ASSERT_EQ(col.size(), 3);
    EXPECT_EQ(col[0].rect, QRectF(0, 0, 0.5, 0.5));
    EXPECT_EQ(col[1].rect, QRectF(0, 0.5, 0.5, 0.5));
    EXPECT_EQ(col[2].rect, QRectF(0.5, 0, 0.5, 1));
    for (int i = 0; i < col.size(); ++i)
        EXPECT_EQ(col[i].index, i);
    const QList<LayoutCell> grid = LayoutTemplateManager::getStandardTemplate(3, 2).computeCells();
    ASSERT_EQ(grid.size(), 6);
    // Grid cells run row by row: with 3 columns, cell 4 is in row 4 / 3 = 1 and column 4 % 3 = 1,
    // hence x = 1/3 and y = 1/2.
    EXPECT_EQ(grid[4].rect, QRectF(1 * (1.0 / 3), 0.5, 1.0 / 3, 0.5));
    // A count of 0 is accepted by getStandardTemplate; it is computeCells that answers it with an
    // empty list.
    EXPECT_TRUE(LayoutTemplateManager::getStandardTemplate(0, 3).computeCells().isEmpty());
    const QList<LayoutCell> three = LayoutTemplateManager::getTemplate(QStringLiteral("ROW\\3")).computeCells();
    ASSERT_EQ(three.size(), 3);
    EXPECT_DOUBLE_EQ(three[2].rect.width(), 1.0 / 3);
    EXPECT_DOUBLE_EQ(three[2].rect.height(), 1.0);
    // A grid built past the bounds by a caller yields no cells instead of billions.
    EXPECT_TRUE(LayoutTemplateManager::getStandardTemplate(100000, 100000).computeCells().isEmpty());
}

TEST(LayoutTemplates, AreTheThirtyPredefinedOnesInOrder)
{
    const QList<LayoutTemplate> all = LayoutTemplateManager::getAllTemplates();
    ASSERT_EQ(all.size(), 30);
    EXPECT_EQ(all.first().formatString, QStringLiteral("STANDARD\\1,1"));
    EXPECT_EQ(all.first().displayName, QStringLiteral("1×1"));
    EXPECT_EQ(all[7].formatString, QStringLiteral("STANDARD\\3,4"));
    EXPECT_EQ(all[7].totalCells, 12);
    EXPECT_EQ(all[12].displayName, QStringLiteral("行 1,2"));
    // Band layouts have no single column or row count, so both stay 0; boundingGrid derives a grid
    // for them.
    EXPECT_EQ(all[12].cols, 0);
    EXPECT_EQ(all[12].rows, 0);
    EXPECT_EQ(all[21].formatString, QStringLiteral("COL\\1,2"));
    EXPECT_EQ(all.last().formatString, QStringLiteral("COL\\1,2,1"));
    EXPECT_EQ(all.last().displayName, QStringLiteral("列 1,2,1"));
    // Each predefined string must already be canonical, or looking it up again would return a
    // different text.
    for (const LayoutTemplate& t : all)
        EXPECT_EQ(LayoutTemplateManager::getTemplate(t.formatString).formatString, t.formatString);
}

// The boxes are listed in placement order, each as the number of the grid box the cell gets,
// counted row by row from 0.
struct GridCase {
    const char* format;
    int cols;
    int rows;
    QList<int> boxes;
};

TEST(LayoutBoundingGrid, PlacesEachCellInTheBoxUnderItsTopLeftCorner)
{
    // The grid is as wide as the fullest row, or as high as the fullest column. ROW with 2,3 gives
    // 3 x 2, and the first row's second cell starts at 0.5 * 3 = 1.5, which is box 1. COL with 2,1
    // has cells starting at (0, 0), (0, 0.5) and (0.5, 0), so their boxes in a 2 x 2 grid are 0, 2
    // and 1.
    const GridCase cases[] = {
        {"STANDARD\\3,2", 3, 2, {0, 1, 2, 3, 4, 5}},
        {"ROW\\1,2", 2, 2, {0, 2, 3}},
        {"ROW\\1,3", 3, 2, {0, 3, 4, 5}},
        {"ROW\\2,3", 3, 2, {0, 1, 3, 4, 5}},
        {"ROW\\1,2,1", 2, 3, {0, 2, 3, 4}},
        {"COL\\2,1", 2, 2, {0, 2, 1}},
        {"COL\\1,3", 2, 3, {0, 1, 3, 5}},
    };
    for (const GridCase& c : cases) {
        const LayoutTemplate t = LayoutTemplateManager::getTemplate(QString::fromLatin1(c.format));
        int cols = 0, rows = 0;
        LayoutTemplateManager::boundingGrid(t, cols, rows);
        EXPECT_EQ(cols, c.cols) << c.format;
        EXPECT_EQ(rows, c.rows) << c.format;
        EXPECT_EQ(LayoutTemplateManager::boundingGridPositions(t), c.boxes) << c.format;
    }
}

TEST(FilmSizes, GiveProportionsTextsAndIds)
{
    double w = 0, h = 0;
    FilmSizeHelper::getDimensions(FilmSize::Size24x30Cm, true, w, h);
    EXPECT_EQ(w, 30);
    EXPECT_EQ(h, 24);
    FilmSizeHelper::getDimensions(FilmSize::Size14x17In, false, w, h);
    EXPECT_EQ(w, 14);
    EXPECT_EQ(h, 17);
    // A value outside the enum acts as 14 x 17 inches, and the landscape flag still swaps its
    // sides.
    FilmSizeHelper::getDimensions(FilmSize(42), false, w, h);
    EXPECT_EQ(w, 14);
    EXPECT_EQ(h, 17);
    FilmSizeHelper::getDimensions(FilmSize(42), true, w, h);
    EXPECT_EQ(w, 17);
    EXPECT_EQ(h, 14);
    const char* ids[] = {"8INX10IN", "10INX12IN", "10INX14IN", "11INX14IN",
                         "14INX14IN", "14INX17IN", "24CMX24CM", "24CMX30CM"};
    const char* names[] = {"8\" x 10\"", "10\" x 12\"", "10\" x 14\"", "11\" x 14\"",
                           "14\" x 14\"", "14\" x 17\"", "24cm x 24cm", "24cm x 30cm"};
    // Relies on the enum running from 0 to 7 in the order of both arrays. The values -1 and 8,
    // tried after the loop, fall just outside and give the 14 x 17 texts.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(FilmSizeHelper::toFilmSizeID(FilmSize(i)), QString::fromLatin1(ids[i]));
        EXPECT_EQ(FilmSizeHelper::toDisplayName(FilmSize(i)), QString::fromLatin1(names[i]));
    }
    EXPECT_EQ(FilmSizeHelper::toFilmSizeID(FilmSize(-1)), QStringLiteral("14INX17IN"));
    EXPECT_EQ(FilmSizeHelper::toDisplayName(FilmSize(8)), QStringLiteral("14\" x 17\""));
}

} // namespace
