// The film layout's pages, moves, clears and image ownership, cell geometry, scrolling, the
// cell menu's entries and their actions with the clipboard (offscreen).
#include "FilmLayoutFixtures.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"
#include "film/FilmLayoutManager.h"
#include "film/FilmMenuManager.h"
#include "view2d/ImageDrawObj.h"
#include "view2d/SlicerView.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

using filmlayouttest::Film;
using filmlayouttest::Modality;

namespace {

// Half-open, like the page ranges: range(4, 8) is 4, 5, 6, 7, and equal bounds give an empty list.
QList<int> range(int from, int to)
{
    QList<int> r;
    for (int i = from; i < to; ++i)
        r.append(i);
    return r;
}

// Each pair is a page's first image index and the index after its last, so ten images on 2 x 2
// pages give {0, 4}, {4, 8}, {8, 10}.
QList<std::pair<int, int>> pageRanges(const FilmLayoutManager& layout)
{
    QList<std::pair<int, int>> ranges;
    for (int p = 0; p < layout.getPageCount(); ++p)
        ranges.append({layout.getPageConfig(p).startImageIndex, layout.getPageConfig(p).endImageIndex});
    return ranges;
}

// Triggers entry `entry` (0-based, menu order) of the menu of the cell at `position`.
void trigger(Film& film, int position, int entry)
{
    const int viewIndex = film.layout->getCellViewIndices()[position];
    film.layout->getFilmMenu(viewIndex)->entryActions()[entry]->trigger();
}

// The order must match entryActions(), which trigger() indexes with these values;
// EntriesStatesAndSetters checks that order by the entries' texts.
enum Entry { Delete = 0, BatchDelete, ClearPage, ClearAll, CancelSelection, MoveFirst, MoveLast, Cut, PasteBefore,
             PasteAfter, Reset, ApplyWindow };

// The angle is in eighths of a degree, 120 to a usual notch, and a negative one moves on to later
// images. sendEvent delivers at once, so callers can check the result without running the event
// loop.
void wheel(SlicerView* view, int angle)
{
    QWheelEvent event(QPointF(10, 10), view->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, angle), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &event);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Pages

TEST(FilmPages, CutByEachPagesOwnLayoutAndKeepLayoutsByPageNumber)
{
    Film film(10);
    FilmLayoutManager& layout = *film.layout;
    EXPECT_EQ(pageRanges(layout), (QList<std::pair<int, int>>{{0, 4}, {4, 8}, {8, 10}}));

    QSignalSpy counts(&layout, &FilmLayoutManager::pageCountChanged);
    // Only the current page, page 0, takes the new format. It now holds nine of the ten images,
    // and the last one falls to page 1, still 2 x 2; the count drops from 3 to 2 with a single
    // signal.
    layout.setLayoutFormat(QStringLiteral("STANDARD\\3,3"));
    EXPECT_EQ(pageRanges(layout), (QList<std::pair<int, int>>{{0, 9}, {9, 10}}));
    EXPECT_EQ(layout.getPageLayout(1), QStringLiteral("STANDARD\\2,2"));
    EXPECT_EQ(layout.getCellViewIndices().size(), 9);
    ASSERT_EQ(counts.size(), 1);
    EXPECT_EQ(counts[0][0].toInt(), 2);

    // Page numbers out of range are answered with defaults: the 2 x 2 format, start 0, capacity 0.
    // Start 0 is also page 0's start, so a caller cannot tell from it that the page is missing. An
    // image index past the end gives -1.
    EXPECT_EQ(layout.getPageConfig(-1).pageIndex, -1);
    EXPECT_EQ(layout.getPageConfig(-1).layoutFormat, QStringLiteral("STANDARD\\2,2"));
    EXPECT_EQ(layout.getPageLayout(99), QStringLiteral("STANDARD\\2,2"));
    EXPECT_EQ(layout.getPageStartIndex(99), 0);
    EXPECT_EQ(layout.getPageCapacity(0), 9);
    EXPECT_EQ(layout.getPageCapacity(5), 0);
    EXPECT_EQ(layout.findPageIndexByImageIndex(9), 1);
    EXPECT_EQ(layout.findPageIndexByImageIndex(10), -1);
}

TEST(FilmPages, ImagesFlowWhilePagesKeepTheirLayouts)
{
    Film film(14);
    FilmLayoutManager& layout = *film.layout;
    // Fourteen images fill nine cells, four cells and one cell. The spy is created after this
    // setup so that it sees only the deletion, which leaves thirteen: pages 0 and 1 take 9 + 4,
    // and page 2 disappears.
    layout.setPageLayout(0, QStringLiteral("STANDARD\\3,3"));
    layout.setPageLayout(2, QStringLiteral("STANDARD\\1,1"));
    EXPECT_EQ(pageRanges(layout), (QList<std::pair<int, int>>{{0, 9}, {9, 13}, {13, 14}}));

    QSignalSpy counts(&layout, &FilmLayoutManager::pageCountChanged);
    trigger(film, 0, Delete);
    layout.rebuildAllPages(); // the page re-cuts on imageDeleted
    EXPECT_EQ(pageRanges(layout), (QList<std::pair<int, int>>{{0, 9}, {9, 13}}));
    EXPECT_EQ(layout.getPageLayout(1), QStringLiteral("STANDARD\\2,2"));
    ASSERT_EQ(counts.size(), 1);
    EXPECT_EQ(counts[0][0].toInt(), 2);
}

TEST(FilmPages, SwitchingPagesShowsTheirCellsAndRefitsOnlyOnAnotherLayout)
{
    Film film(10);
    FilmLayoutManager& layout = *film.layout;
    QSignalSpy pageSpy(&layout, &FilmLayoutManager::pageIndexChanged);
    QSignalSpy startSpy(&layout, &FilmLayoutManager::startIndexChanged);
    film.image(4)->zoom = 2.0;
    // Page 7 is brought down to the last page, 2, and the signal carries 2. The switch sends
    // pageIndexChanged alone, although the start index moves to 8.
    layout.setCurrentPageIndex(7);
    ASSERT_EQ(pageSpy.size(), 1);
    EXPECT_EQ(pageSpy[0][0].toInt(), 2);
    EXPECT_EQ(layout.getCurrentStartIndex(), 8);
    EXPECT_TRUE(startSpy.isEmpty());
    EXPECT_EQ(filmlayouttest::numberOf(film.cell(0)->GetCurrentDataset()), 8);
    EXPECT_EQ(film.cell(2)->GetCurrentDataset(), nullptr);

    layout.setCurrentPageIndex(1); // same layout: the zoom stays
    EXPECT_DOUBLE_EQ(film.image(4)->zoom, 2.0);
    // Changes a page that is not shown: page 1 is current and 2 x 2, page 0 is now 1 x 2.
    // Switching to it therefore changes the layout, which resets image 0's zoom from 3 to 1.
    layout.setPageLayout(0, QStringLiteral("STANDARD\\1,2"));
    film.image(0)->zoom = 3.0;
    layout.setCurrentPageIndex(0); // another layout: the page's images are fitted anew
    EXPECT_DOUBLE_EQ(film.image(0)->zoom, 1.0);
    EXPECT_EQ(layout.getCellViewIndices().size(), 2);

    // Counts outside 1 to 8 are limited, not refused: 0 and 12 become 1 and 8, so a page takes 8
    // images.
    layout.setLayout(0, 12);
    EXPECT_EQ(layout.getImagesPerPage(), 8);
}

TEST(FilmPages, RowAndColumnLayoutsForAllPagesShowTheirOwnCells)
{
    Film film(7);
    FilmLayoutManager& layout = *film.layout;
    layout.applyLayoutToAllPages(QStringLiteral("ROW\\1,2"));
    EXPECT_EQ(pageRanges(layout), (QList<std::pair<int, int>>{{0, 3}, {3, 6}, {6, 7}}));
    ASSERT_EQ(layout.getCellRects().size(), 3);
    EXPECT_EQ(layout.getCellRects()[0], QRectF(0, 0, 1, 0.5));
    EXPECT_EQ(layout.getCellRects()[2], QRectF(0.5, 0.5, 0.5, 0.5));
    // What prints is the page: its three images, not a grid's four.
    const QList<PrintImageInfo> infos = layout.collectPrintImageInfos();
    ASSERT_EQ(infos.size(), 3);
    EXPECT_EQ(filmlayouttest::numberOf(infos[2].dataset), 2);
}

// The result is the page's number after the move, or -1 when the move is refused; order and ranges
// are the film's images and page cuts afterwards.
struct MoveCase {
    QList<QString> formats; // per page
    int images;
    int from;
    int to;
    int result;
    QList<int> order;
    QList<std::pair<int, int>> ranges;
};

class FilmPageMoves : public ::testing::TestWithParam<MoveCase> {};

TEST_P(FilmPageMoves, MoveWholePages)
{
    const MoveCase& c = GetParam();
    Film film(c.images);
    FilmLayoutManager& layout = *film.layout;
    for (int p = 0; p < c.formats.size(); ++p)
        layout.setPageLayout(p, c.formats[p]);
    QSignalSpy moved(&layout, &FilmLayoutManager::pageMoved);
    EXPECT_EQ(layout.movePage(c.from, c.to), c.result);
    EXPECT_EQ(film.order(), c.order);
    EXPECT_EQ(pageRanges(layout), c.ranges);
    EXPECT_EQ(moved.size(), c.result >= 0 && c.from != c.to ? 1 : 0);
}

const QString g22 = QStringLiteral("STANDARD\\2,2");
const QString g33 = QStringLiteral("STANDARD\\3,3");

// The target names the gap in front of a page, counted before the moved page is taken out: 0 to 2
// lands at 1, and 0 to 3, the end of three pages, lands at 2, while 4 is refused. Layouts travel
// with their pages. In the last case page 1 holds image 4 alone but has room for nine; moved to
// the front it takes all five images and leaves the 2 x 2 page empty at {5, 5}, not removed.
INSTANTIATE_TEST_SUITE_P(
    Table, FilmPageMoves,
    ::testing::Values(
        MoveCase{{g22, g22, g22}, 12, 0, 2, 1, range(4, 8) + range(0, 4) + range(8, 12), {{0, 4}, {4, 8}, {8, 12}}},
        MoveCase{{g22, g22, g22}, 12, 2, 0, 0, range(8, 12) + range(0, 8), {{0, 4}, {4, 8}, {8, 12}}},
        MoveCase{{g22, g22, g22}, 12, 0, 3, 2, range(4, 12) + range(0, 4), {{0, 4}, {4, 8}, {8, 12}}},
        MoveCase{{g22, g22, g22}, 12, 1, 1, 1, range(0, 12), {{0, 4}, {4, 8}, {8, 12}}},
        MoveCase{{g22, g22, g22}, 12, 0, 4, -1, range(0, 12), {{0, 4}, {4, 8}, {8, 12}}},
        // Unequal capacities move whole: page 0's four go after page 1's nine.
        MoveCase{{g22, g33, g22}, 17, 0, 2, 1, range(4, 13) + range(0, 4) + range(13, 17),
                 {{0, 9}, {9, 13}, {13, 17}}},
        MoveCase{{g22, g33, g22}, 17, 2, 0, 0, range(13, 17) + range(0, 13), {{0, 4}, {4, 8}, {8, 17}}},
        MoveCase{{g22, g33}, 5, 1, 0, 0, range(4, 5) + range(0, 4), {{0, 5}, {5, 5}}}));

TEST(FilmImages, MoveOneImage)
{
    Film film(5);
    QSignalSpy spy(film.layout.get(), &FilmLayoutManager::imageOrderChanged);
    film.layout->moveImageTo(3, 0);
    EXPECT_EQ(film.order(), (QList<int>{3, 0, 1, 2, 4}));
    // Valid targets are 0 to 4 for five images, so 5 does not mean append here: the order stays
    // and no second signal is sent.
    film.layout->moveImageTo(0, 5);
    EXPECT_EQ(film.order(), (QList<int>{3, 0, 1, 2, 4}));
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(filmlayouttest::numberOf(film.cell(0)->GetCurrentDataset()), 3);
}

// ---------------------------------------------------------------------------------------------
// Removing images: each removed image leaves the film once and is destroyed by the layout (the
// memory-checked run proves no leak, no double free, no use after free).

struct ReleaseRecorder {
    explicit ReleaseRecorder(FilmLayoutManager* layout)
    {
        // The numbers are read while the signal runs, when the images still exist; kept pointers
        // would dangle once the layout destroys the images. The lambda holds this, so a recorder
        // must not be copied or moved.
        QObject::connect(layout, &FilmLayoutManager::imagesLeavingFilm, layout,
                         [this](const QList<DBDataset*>& images) {
                             for (DBDataset* image : images)
                                 numbers.append(filmlayouttest::numberOf(image));
                         });
    }
    QList<int> numbers;
};

TEST(FilmImageRelease, ClearsAndDeletesReleaseExactlyTheRemovedImages)
{
    {
        Film film(6);
        // With start 1 the 2 x 2 view shows images 1 to 4, and clearCurrentPage removes those
        // rather than page 0's 0 to 3. It goes from the highest index down, so a removal never
        // shifts an index still to be removed.
        film.layout->setCurrentStartIndex(1);
        ReleaseRecorder released(film.layout.get());
        QSignalSpy deleted(film.layout.get(), &FilmLayoutManager::imageDeleted);
        film.layout->clearCurrentPage();
        EXPECT_EQ(released.numbers, (QList<int>{4, 3, 2, 1}));
        ASSERT_EQ(deleted.size(), 4);
        EXPECT_EQ(deleted[0][0].toInt(), 4);
        EXPECT_EQ(deleted[3][0].toInt(), 1);
        EXPECT_EQ(film.order(), (QList<int>{0, 5}));
    }
    {
        Film film(10);
        film.layout->setCurrentPageIndex(2);
        ReleaseRecorder released(film.layout.get());
        // Six images remain on two pages, so the current page falls from 2 to 1. Clearing
        // everything then releases those six, ten in total, and keeps the 2 x 2 format with no
        // pages.
        film.layout->clearPage(0);
        EXPECT_EQ(released.numbers, (QList<int>{3, 2, 1, 0}));
        EXPECT_EQ(film.layout->getCurrentPageIndex(), 1);
        film.layout->clearAllImages();
        EXPECT_EQ(released.numbers.size(), 10);
        EXPECT_EQ(film.layout->getPageCount(), 0);
        EXPECT_EQ(film.layout->getImagesPerPage(), 4);
        for (SlicerView* view : film.layout->getSlicerViews())
            EXPECT_EQ(view->GetCurrentDataset(), nullptr);
    }
    {
        // Six images, 2 x 2, start 4: delete on cell 1 removes image 5; on empty cell 2 nothing.
        Film film(8);
        // Cells 0 to 3 show images 4 to 7. Once image 5 is gone, cells 0 to 2 show 4, 6 and 7, and
        // cell 3 is empty.
        film.layout->setCurrentStartIndex(4);
        ReleaseRecorder released(film.layout.get());
        trigger(film, 1, Delete);
        trigger(film, 3, Delete); // empty now: 7 images, start 4, cell 3 -> index 7
        EXPECT_EQ(released.numbers, (QList<int>{5}));
        // Batch: cells 0 and 2 selected at start 4 remove 6 then 4, in descending order.
        film.layout->toggleViewSelection(film.cell(0), false);
        film.layout->toggleViewSelection(film.cell(2), true);
        film.layout->toggleViewSelection(film.cell(3), true); // empty cell: counts nothing
        QSignalSpy deleted(film.layout.get(), &FilmLayoutManager::imageDeleted);
        trigger(film, 0, BatchDelete);
        ASSERT_EQ(deleted.size(), 2);
        // The signal carries list indices, not image numbers: with image 5 gone, index 6 is image
        // 7 and index 4 is image 4, which is why the recorder ends with 7, 4.
        EXPECT_EQ(deleted[0][0].toInt(), 6);
        EXPECT_EQ(deleted[1][0].toInt(), 4);
        EXPECT_EQ(released.numbers, (QList<int>{5, 7, 4}));
        EXPECT_TRUE(film.layout->getSelectedViews().isEmpty());
    }
}

TEST(FilmImageRelease, TheClipboardOwnsTheCutImageUntilPastedReplacedOrTheLayoutEnds)
{
    Film film(6);
    ReleaseRecorder released(film.layout.get());
    QSignalSpy deleted(film.layout.get(), &FilmLayoutManager::imageDeleted);
    trigger(film, 3, Cut);
    DBDataset* first = film.layout->getClipboardDataset();
    EXPECT_EQ(filmlayouttest::numberOf(first), 3);
    // A cut image is reported by imagesLeavingFilm twice: when it leaves the film and when the
    // clipboard gives it up. The held image goes first, so the three cuts record 3, then 3 and 0,
    // then 0 and 4. imageDeleted counts only the removal from the list.
    trigger(film, 0, Cut); // the first cut image is destroyed, the new one held
    EXPECT_EQ(filmlayouttest::numberOf(film.layout->getClipboardDataset()), 0);
    ASSERT_EQ(deleted.size(), 2);
    EXPECT_EQ(deleted[0][0].toInt(), 3);
    EXPECT_EQ(deleted[1][0].toInt(), 0);
    EXPECT_EQ(film.order(), (QList<int>{1, 2, 4, 5}));
    // The paste entries show on every cell's menu while the clipboard holds an image.
    for (int v = 0; v < 4; ++v)
        EXPECT_TRUE(film.layout->getFilmMenu(v)->entryActions()[PasteBefore]->isVisible());
    trigger(film, 2, Cut); // a third cut replaces the held image 0; the layout's end frees image 4
    EXPECT_EQ(released.numbers, (QList<int>{3, 3, 0, 0, 4}));
}

// ---------------------------------------------------------------------------------------------
// Geometry and scrolling

struct GeometryCase {
    int width, height;
    bool landscape;
    QRect film;
    QList<QRect> cells;
};

// Printed by its values (its padding bytes are not a value).
void PrintTo(const GeometryCase& c, std::ostream* out)
{
    *out << c.width << "x" << c.height << (c.landscape ? " landscape" : " portrait");
}

class FilmGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(FilmGeometry, TheFilmKeepsTheSheetsProportionsAndTheCellsTile)
{
    const GeometryCase& c = GetParam();
    FilmLayoutManager layout;
    layout.resize(c.width, c.height);
    layout.setFilmSize(FilmSize::Size14x17In, c.landscape);
    EXPECT_EQ(layout.getFilmArea(), c.film);
    for (int k = 0; k < c.cells.size(); ++k)
        EXPECT_EQ(layout.getView(k)->geometry(), c.cells[k]) << k;
    EXPECT_EQ(layout.findChild<QScrollBar*>()->geometry(), QRect(c.width - 20, 0, 20, c.height));
}

// The scroll bar's 20 pixels come off the width first. At 1020 x 800 portrait, 800 * 14 / 17 =
// 658.8 is cut to 658 and centred in 1000 at (1000 - 658) / 2 = 171. Landscape gives 971, an odd
// width: both cells are 485 wide, and the second starts at 500, leaving one pixel between them. At
// 620 x 1000 the width is the limit: 600 * 17 / 14 = 728.5 gives a height of 728, placed at 136.
INSTANTIATE_TEST_SUITE_P(
    Table, FilmGeometry,
    ::testing::Values(GeometryCase{1020, 800, false, QRect(171, 0, 658, 800),
                                   {QRect(171, 0, 329, 400), QRect(500, 0, 329, 400), QRect(171, 400, 329, 400),
                                    QRect(500, 400, 329, 400)}},
                      GeometryCase{1020, 800, true, QRect(14, 0, 971, 800),
                                   {QRect(14, 0, 485, 400), QRect(500, 0, 485, 400)}},
                      GeometryCase{620, 1000, false, QRect(0, 136, 600, 728), {}}));

struct WheelCase {
    int start;
    int angle;
    int value;
    int page;
};

class FilmWheel : public ::testing::TestWithParam<WheelCase> {};

TEST_P(FilmWheel, ANotchMovesOneLayoutAndPagesSnap)
{
    const WheelCase& c = GetParam();
    Film film(10);
    FilmLayoutManager& layout = *film.layout;
    EXPECT_EQ(layout.findChild<QScrollBar*>()->maximum(), 8);
    // Set before the spies exist, so the signals counted are those of the wheel event.
    layout.setCurrentStartIndex(c.start);
    QSignalSpy pages(&layout, &FilmLayoutManager::pageIndexChanged);
    QSignalSpy starts(&layout, &FilmLayoutManager::startIndexChanged);
    wheel(film.cell(0), c.angle);
    EXPECT_EQ(layout.getCurrentStartIndex(), c.value);
    EXPECT_EQ(layout.getCurrentPageIndex(), c.page);
    EXPECT_TRUE(starts.isEmpty());
    EXPECT_EQ(pages.size(), c.value != c.start ? 1 : 0);
}

// A notch of 120 moves by the layout's four cells. 240 from 8 goes back two notches to 0; 60 is
// half a notch and moves nothing; -360 from 4 would reach 16 and stops at 8. Several notches in
// one event still send one page signal.
INSTANTIATE_TEST_SUITE_P(Table, FilmWheel,
                         ::testing::Values(WheelCase{0, -120, 4, 1}, WheelCase{8, 240, 0, 0},
                                           WheelCase{0, 60, 0, 0}, WheelCase{4, -360, 8, 2}));

TEST(FilmScrolling, TheBarScrollsInsideAPageAndJumpsToAnotherPagesStart)
{
    Film film(10);
    FilmLayoutManager& layout = *film.layout;
    QScrollBar* bar = layout.findChild<QScrollBar*>();
    QSignalSpy pages(&layout, &FilmLayoutManager::pageIndexChanged);
    QSignalSpy starts(&layout, &FilmLayoutManager::startIndexChanged);
    // Value 2 is inside page 0 (0 to 3), so the view starts at image 2 and cell 3 shows image 5;
    // startIndexChanged is sent and the page stays.
    bar->setValue(2);
    ASSERT_EQ(starts.size(), 1);
    EXPECT_EQ(starts[0][0].toInt(), 2);
    EXPECT_EQ(filmlayouttest::numberOf(film.cell(3)->GetCurrentDataset()), 5);
    EXPECT_EQ(film.layout->getFilmMenu(3)->currentIndex(), 5);
    // Value 5 belongs to page 1 (4 to 7). Crossing into another page snaps to its start, so the
    // bar itself moves back to 4 and only the page signal is sent.
    bar->setValue(5);
    EXPECT_EQ(starts.size(), 1);
    ASSERT_EQ(pages.size(), 1);
    EXPECT_EQ(pages[0][0].toInt(), 1);
    EXPECT_EQ(bar->value(), 4);

    // A wheel step after the list was released does nothing.
    layout.clearDataReferences();
    wheel(film.cell(0), -120);
    layout.refreshCurrentViews();
    EXPECT_EQ(bar->value(), 4);
    EXPECT_EQ(film.cell(0)->GetCurrentDataset(), nullptr);
}

TEST(FilmDisplay, OverlayVisibilityIsStoredWithTheSelectedImage)
{
    Film film(3);
    FilmLayoutManager& layout = *film.layout;
    // A null view is ignored, and with nothing selected explicitly setShowTitle still works on
    // image 0. This first change gives the image a stored configuration with a font size of 12.
    film.layout->toggleViewSelection(nullptr, false);
    layout.clearViewSelection();
    layout.setShowTitle(false);
    EXPECT_TRUE(film.image(0)->selected);
    EXPECT_TRUE(film.image(0)->hasAnnotationConfig);
    EXPECT_FALSE(film.image(0)->annotationConfig.visible);
    EXPECT_EQ(film.image(0)->annotationConfig.fontSize, 12);
    EXPECT_FALSE(film.image(1)->hasAnnotationConfig);
    EXPECT_FALSE(layout.getActiveViewShowTitle());

    FilmLayoutManager empty;
    empty.setLayoutFormat(QStringLiteral("STANDARD\\3,3"));
    EXPECT_TRUE(empty.getActiveViewShowTitle());
}

// ---------------------------------------------------------------------------------------------
// The cell menu and its actions

TEST(FilmMenu, EntriesStatesAndSetters)
{
    Film film(4);
    FilmMenuManager* menu = film.layout->getFilmMenu(0);
    const QList<QAction*> entries = menu->entryActions();
    const QStringList texts = {"删除此图像", "批量删除选中", "清空当前页", "清空全部", "取消选择", "移至首张",
                               "移至末尾",   "剪切",         "粘贴到当前图像前", "粘贴到当前图像后", "复位此视图",
                               "应用窗位到全部"};
    // Batch delete and cancel wait for a selection, the two paste entries for a clipboard image,
    // so these four start hidden.
    const QList<bool> visible = {true, false, true, true, false, true, true, true, false, false, true, true};
    ASSERT_EQ(entries.size(), 12);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(entries[i]->text(), texts[i]);
        EXPECT_EQ(entries[i]->isVisible(), visible[i]) << i;
    }
    EXPECT_EQ(menu->presets().size(), 11);
    EXPECT_EQ(menu->fontSizeActions().size(), 7);
    EXPECT_EQ(menu->fontSizeActions()[0]->text(), QStringLiteral("8 pt"));

    menu->setPageImageCount(0, 0);
    EXPECT_EQ(entries[ClearPage]->text(), QStringLiteral("清空当前页 (0张)"));
    EXPECT_FALSE(entries[ClearPage]->isEnabled());
    EXPECT_FALSE(entries[ClearAll]->isEnabled());
    menu->setMultiSelectState(true, 3);
    EXPECT_EQ(entries[BatchDelete]->text(), QStringLiteral("批量删除选中 (3张)"));
    EXPECT_TRUE(entries[CancelSelection]->isVisible());
    // Leaving multi-selection ignores the count: the entry is hidden and its text keeps the
    // earlier 3, not 5.
    menu->setMultiSelectState(false, 5);
    EXPECT_FALSE(entries[BatchDelete]->isVisible());
    EXPECT_EQ(entries[BatchDelete]->text(), QStringLiteral("批量删除选中 (3张)"));

    FilmMenuManager inert(nullptr);
    EXPECT_EQ(inert.menu(), nullptr);
    inert.setClipboardState(true);
    inert.show_menu(QPoint(0, 0));
}

TEST(FilmMenu, PresetsAreFoundByTheirActionAndApplyToTheOwnCell)
{
    Film film(4);
    FilmMenuManager* menu = film.layout->getFilmMenu(1);
    QSignalSpy spy(menu, &FilmMenuManager::setWindowLevel);
    menu->presetActions()[10]->trigger(); // "软组织" shares 350/50 with two others
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(film.cell(1)->GetWindowWidth(), 350.0);
    EXPECT_EQ(film.cell(1)->GetWindowCenter(), 50.0);
    EXPECT_TRUE(film.image(1)->hasWindow);
    EXPECT_EQ(film.cell(0)->GetWindowWidth(), 400.0); // the other cells keep theirs
}

TEST(FilmMenuActions, TheActionTableThroughTheMenusOwnActions)
{
    Film film(6);
    FilmLayoutManager& layout = *film.layout;
    // Nine cells show all six images at once, so cell position and list index agree, and cells 6
    // to 8 are empty for the paste below.
    layout.setLayoutFormat(QStringLiteral("STANDARD\\3,3"));

    // Move to first on image 3, then to last on image 0 (now in cell 1).
    QScrollBar* bar = layout.findChild<QScrollBar*>();
    trigger(film, 3, MoveFirst);
    EXPECT_EQ(film.order(), (QList<int>{3, 0, 1, 2, 4, 5}));
    EXPECT_EQ(bar->value(), 0);
    trigger(film, 0, MoveFirst); // image 0 of the film: nothing
    trigger(film, 1, MoveLast);
    EXPECT_EQ(film.order(), (QList<int>{3, 1, 2, 4, 5, 0}));
    trigger(film, 5, MoveLast); // the last image: nothing
    EXPECT_EQ(film.order(), (QList<int>{3, 1, 2, 4, 5, 0}));

    // Cut image 2 (cell 2), paste before the cell showing image 5 (cell 3 after the cut).
    QSignalSpy inserted(&layout, &FilmLayoutManager::imageInserted);
    trigger(film, 2, Cut);
    EXPECT_FALSE(layout.getClipboardThumbnail().isNull());
    // The cut leaves 3, 1, 4, 5, 0, so cell 3 shows image 5 and image 2 goes in at index 3. The
    // clipboard is then empty, and the paste entries hide again.
    trigger(film, 3, PasteBefore);
    EXPECT_EQ(film.order(), (QList<int>{3, 1, 4, 2, 5, 0}));
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0][0].toInt(), 3);
    for (int v = 0; v < 9; ++v)
        EXPECT_FALSE(layout.getFilmMenu(v)->entryActions()[PasteAfter]->isVisible());
    trigger(film, 3, PasteBefore); // empty clipboard: nothing
    EXPECT_EQ(inserted.size(), 1);

    // Paste after on the empty cell 7 with five images appends; the signal names 8.
    trigger(film, 0, Cut);
    // Cell 7 asks for index 7 + 1 = 8, but the list of five takes the image at its end, index 5.
    // The signal still carries 8, so a receiver must not use it as a list index unchecked.
    trigger(film, 7, PasteAfter);
    EXPECT_EQ(film.order(), (QList<int>{1, 4, 2, 5, 0, 3}));
    ASSERT_EQ(inserted.size(), 2);
    EXPECT_EQ(inserted[1][0].toInt(), 8);

    // Apply window 350.5/40: every displayed cell takes (350, 40).
    film.cell(4)->SetDefaultWidthCenter(350.5, 40);
    trigger(film, 4, ApplyWindow);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(film.cell(k)->GetWindowWidth(), 350.0) << k;
        EXPECT_EQ(film.cell(k)->GetWindowCenter(), 40.0) << k;
    }

    // Reset returns the cell to its image's default window, fitted, unmirrored.
    film.cell(1)->m_MirrorHorizontal = true;
    trigger(film, 1, Reset);
    EXPECT_FALSE(film.cell(1)->m_MirrorHorizontal);
    EXPECT_EQ(film.cell(1)->GetWindowWidth(), 400.0);
    EXPECT_FALSE(film.image(1)->hasWindow);

    // The clear entries only ask the page.
    QSignalSpy clearPage(&layout, &FilmLayoutManager::clearCurrentPageRequested);
    QSignalSpy clearAll(&layout, &FilmLayoutManager::clearAllImagesRequested);
    trigger(film, 0, ClearPage);
    trigger(film, 0, ClearAll);
    EXPECT_EQ(clearPage.size(), 1);
    EXPECT_EQ(clearAll.size(), 1);
    EXPECT_EQ(film.list->GetSlicerNum(), 6);
}

TEST(FilmMenuActions, TheClipboardThumbnailUsesTheImagesOwnWindow)
{
    Film film(3, Modality::MR);
    trigger(film, 1, Cut);
    const QImage thumbnail = film.layout->getClipboardThumbnail().toImage().convertToFormat(QImage::Format_Grayscale8);
    ASSERT_FALSE(thumbnail.isNull());
    // At 400/40 every pixel of this MR image (100 .. 1000) would be white.
    long long sum = 0;
    int white = 0;
    for (int y = 0; y < thumbnail.height(); ++y)
        for (int x = 0; x < thumbnail.width(); ++x) {
            const int v = qGray(thumbnail.pixel(x, y));
            sum += v;
            white += v == 255;
        }
    const int pixels = thumbnail.width() * thumbnail.height();
    // A 400/40 window ends at 40 + 200 = 240, so pixels above 240 would turn white. A mean under
    // 200 and fewer than half the pixels white show that this window was not used.
    EXPECT_LT(sum / pixels, 200);
    EXPECT_LT(white, pixels / 2);
}

TEST(FilmMenuActions, AnnotationEntriesStoreOnTheImageAndMarkIt)
{
    Film film(4);
    FilmLayoutManager& layout = *film.layout;
    // Marked beforehand so that the test can see the mark move: using image 2's menu clears it
    // here.
    film.image(0)->selected = true;
    FilmMenuManager* menu = layout.getFilmMenu(2);
    QSignalSpy activated(&layout, &FilmLayoutManager::viewActivated);
    menu->showAnnotationAction()->trigger(); // checked -> unchecked
    EXPECT_TRUE(film.image(2)->hasAnnotationConfig);
    EXPECT_FALSE(film.image(2)->annotationConfig.visible);
    EXPECT_EQ(film.image(2)->annotationConfig.fontSize, 12);
    EXPECT_TRUE(film.image(2)->selected);
    EXPECT_FALSE(film.image(0)->selected);
    EXPECT_EQ(layout.getActiveView(), film.cell(2));
    ASSERT_EQ(activated.size(), 1);

    layout.getFilmMenu(3)->fontSizeActions()[4]->trigger(); // 16 pt
    EXPECT_TRUE(film.image(3)->annotationConfig.visible);
    EXPECT_EQ(film.image(3)->annotationConfig.fontSize, 16);

    // On an empty cell the toggle still asks, with no image.
    layout.setLayoutFormat(QStringLiteral("STANDARD\\3,3"));
    QList<DBDataset*> toggled;
    QObject::connect(layout.getFilmMenu(8), &FilmMenuManager::toggleAnnotationVisible, &layout,
                     [&toggled](DBDataset* image) { toggled.append(image); });
    layout.getFilmMenu(8)->showAnnotationAction()->trigger();
    EXPECT_EQ(toggled, (QList<DBDataset*>{nullptr}));
}
