// The grid of slots: the nine arrangements and their integer geometry, adding, removing,
// closing and clearing slots with the active slot kept right, forwarding to the active slot,
// the page linkage switched by image sizes, and colour tables from a sub-view's menu.
#include "Viewer2DFixtures.h"

#include "View2DFixtures.h"

#include "viewer2d/Main2DView.h"
#include "viewer2d/MultiSeriesLinkage.h"
#include "viewer2d/SeriesViewContainer.h"

#include "view2d/ImageMenuManager.h"
#include "view2d/SlicerView.h"

#include "data/DBSlicer.h"

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace zerova::test;

namespace {

// Lists the geometry in slot order, with a null rectangle for a hidden slot. A hidden widget keeps
// its old geometry, so without this a slot beyond the arrangement would look as if it were still
// placed. isHidden asks about the slot's own flag and does not depend on the grid being on screen.
QList<QRect> slotRects(const Main2DView& grid)
{
    QList<QRect> rects;
    for (SeriesViewContainer* c : grid.getContainers())
        rects.append(c->isHidden() ? QRect() : c->geometry());
    return rects;
}

LoadedSeries smallSeries(int count, int size)
{
    return writeAndLoadSeries(smallSeriesSpec(count, size));
}

} // namespace

// Checks names, slot counts and the way back from a count to an arrangement. A count gets the
// smallest arrangement that holds it: 5 needs the six, 7 the nine and 10 the twelve. The vertical
// pair and the large right slot are not chosen by count, hence their -1.
TEST(SlotGrid, LayoutNamesAndCounts)
{
    const struct
    {
        int mode;
        const char* name;
        int slotCount;
        int forCount; // a slot count calculateLayoutForCount maps to this mode, or -1
    } cases[] = {
        {0, "单序列", 1, 1},         {1, "双序列(水平)", 2, 2}, {2, "双序列(垂直)", 2, -1},
        {3, "四序列", 4, 4},         {4, "三序列(左大)", 3, 3}, {5, "三序列(右大)", 3, -1},
        {6, "六序列(2x3)", 6, 5},    {7, "九序列(3x3)", 9, 7},  {8, "十二序列(3x4)", 12, 10},
        {9, "自定义", 1, -1},        {10, "未知", 1, -1},       {-1, "未知", 1, -1},
    };
    for (const auto& c : cases) {
        // The cast lets the table include -1 and 10, which name no arrangement and must fall back
        // to the unknown text and one slot.
        const auto mode = MultiSeriesLayoutMode(c.mode);
        EXPECT_EQ(getLayoutModeName(mode), QString::fromUtf8(c.name)) << c.mode;
        EXPECT_EQ(getLayoutSlotCount(mode), c.slotCount) << c.mode;
        if (c.forCount > 0)
            EXPECT_EQ(Main2DView::calculateLayoutForCount(c.forCount), mode) << c.forCount;
    }
    EXPECT_EQ(Main2DView::calculateLayoutForCount(0), MultiLayout_Single);
    // 6 and 9 are the last counts that still fit their arrangement, the other end of the ranges
    // begun by 5 and 7 in the table. 40 is more than any arrangement holds and is cut to the
    // twelve.
    EXPECT_EQ(Main2DView::calculateLayoutForCount(6), MultiLayout_Six);
    EXPECT_EQ(Main2DView::calculateLayoutForCount(9), MultiLayout_Nine);
    EXPECT_EQ(Main2DView::calculateLayoutForCount(40), MultiLayout_Twelve);
}

// Every arrangement on 1000 x 600 and 1001 x 600: slots touch, integer division leaves the
// remainder empty, and slots beyond the arrangement are hidden.
TEST(SlotGrid, EveryArrangementPlacesItsSlotsByIntegerGeometry)
{
    // Widths are worked out in whole pixels. For the large left slot at 1001, two thirds is 2002 /
    // 3 = 667 and one third is 333, which leaves 1 pixel free; doubling the rounded third would
    // give 666 and fail. Three columns of 333 leave 2 pixels free. With the large slot on the
    // right, slot 0 is still the large one, so the first rectangle starts at x = 333.
    const struct
    {
        int mode;
        int width;
        QList<QRect> rects;
    } cases[] = {
        {0, 1000, {{0, 0, 1000, 600}}},
        {1, 1000, {{0, 0, 500, 600}, {500, 0, 500, 600}}},
        {1, 1001, {{0, 0, 500, 600}, {500, 0, 500, 600}}},
        {2, 1001, {{0, 0, 1001, 300}, {0, 300, 1001, 300}}},
        {3, 1001, {{0, 0, 500, 300}, {500, 0, 500, 300}, {0, 300, 500, 300}, {500, 300, 500, 300}}},
        {4, 1000, {{0, 0, 666, 600}, {666, 0, 333, 300}, {666, 300, 333, 300}}},
        {4, 1001, {{0, 0, 667, 600}, {667, 0, 333, 300}, {667, 300, 333, 300}}},
        {5, 1000, {{333, 0, 666, 600}, {0, 0, 333, 300}, {0, 300, 333, 300}}},
        {6, 1000,
         {{0, 0, 333, 300}, {333, 0, 333, 300}, {666, 0, 333, 300}, {0, 300, 333, 300}, {333, 300, 333, 300},
          {666, 300, 333, 300}}},
        {7, 1001,
         {{0, 0, 333, 200}, {333, 0, 333, 200}, {666, 0, 333, 200}, {0, 200, 333, 200}, {333, 200, 333, 200},
          {666, 200, 333, 200}, {0, 400, 333, 200}, {333, 400, 333, 200}, {666, 400, 333, 200}}},
        {8, 1001,
         {{0, 0, 250, 200}, {250, 0, 250, 200}, {500, 0, 250, 200}, {750, 0, 250, 200}, {0, 200, 250, 200},
          {250, 200, 250, 200}, {500, 200, 250, 200}, {750, 200, 250, 200}, {0, 400, 250, 200},
          {250, 400, 250, 200}, {500, 400, 250, 200}, {750, 400, 250, 200}}},
    };
    for (const auto& c : cases) {
        Main2DView grid;
        grid.resize(c.width, 600);
        grid.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
        // The grid starts with one slot, so this call also has to create the missing ones before
        // it places them.
        grid.setLayoutWithAutoAdjust(MultiSeriesLayoutMode(c.mode));
        EXPECT_EQ(slotRects(grid), c.rects) << "mode " << c.mode << " width " << c.width;
        // A smaller arrangement keeps the extra slots only when asked not to remove any.
        grid.setMultiSeriesLayoutWithoutAutoCreate(MultiLayout_Single);
        // The slots still exist after the change, so the lists stay equally long: the first fills
        // the grid and each further one is expected as the null rectangle slotRects gives for
        // hidden slots.
        QList<QRect> single = {QRect(0, 0, c.width, 600)};
        while (single.size() < c.rects.size())
            single.append(QRect());
        EXPECT_EQ(slotRects(grid), single) << "mode " << c.mode << " hidden beyond the first";
    }
}

TEST(SlotGrid, ANewGridHasOneEmptyActiveSlotFillingIt)
{
    Main2DView grid;
    grid.resize(640, 480);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    ASSERT_EQ(grid.getContainers().size(), 1);
    EXPECT_EQ(grid.getActiveSlot(), 0);
    EXPECT_TRUE(grid.getContainer(0)->isActive());
    EXPECT_EQ(grid.getLayoutMode(), MultiLayout_Single);
    EXPECT_EQ(grid.getContainer(0)->geometry(), QRect(0, 0, 640, 480));
    // An index past the end gives null and not an error, so callers can probe for a slot.
    EXPECT_EQ(grid.getContainer(1), nullptr);
    // The linkage object knows the first slot from the start, without a layout change to register
    // it.
    EXPECT_EQ(grid.getLinkage()->getContainers().size(), 1);
}

// Closing, removing and clearing slots: what remains, which slot is active and which signals
// say so.
TEST(SlotGrid, RemovingSlotsKeepsTheActiveSlotOnTheSameSeries)
{
    // One action on a prepared grid and the state expected after it. Slots are named by their
    // index before the action, because the same container may have a lower index afterwards.
    struct Case
    {
        const char* name;
        int slotCount;
        int active;
        std::function<void(Main2DView&)> act;
        QList<int> remaining; // original indexes, in order
        int activeAfter;      // original index
        int activeSignals;
        MultiSeriesLayoutMode mode;
    };
    // Closing and removing differ in the layout. closeActiveSlot fits the arrangement to what is
    // left, so 3 slots become a horizontal pair; removeSeriesSlot keeps the arrangement for three
    // with only two slots in it. Removing slot 0 while 2 is active moves the active index to 1,
    // but the container is the same and no signal is sent. Closing slot 2 of 3 hands over to the
    // slot before it, closing slot 0 of 4 to the one that followed. The last slot cannot be
    // closed.
    const std::vector<Case> cases = {
        {"close active slot 2 of 3", 3, 2, [](Main2DView& g) { EXPECT_TRUE(g.closeActiveSlot()); }, {0, 1}, 1, 1,
         MultiLayout_DualHorizontal},
        {"remove slot 0 while 2 is active", 3, 2, [](Main2DView& g) { g.removeSeriesSlot(0); }, {1, 2}, 2, 0,
         MultiLayout_TripleLeftLarge},
        {"remove a slot after the active one", 3, 0, [](Main2DView& g) { g.removeSeriesSlot(2); }, {0, 1}, 0, 0,
         MultiLayout_TripleLeftLarge},
        {"remove outside the list", 2, 1, [](Main2DView& g) { g.removeSeriesSlot(5); }, {0, 1}, 1, 0,
         MultiLayout_DualHorizontal},
        {"close the only slot", 1, 0, [](Main2DView& g) { EXPECT_FALSE(g.closeActiveSlot()); }, {0}, 0, 0,
         MultiLayout_Single},
        {"close active slot 0 of 4", 4, 0, [](Main2DView& g) { EXPECT_TRUE(g.closeActiveSlot()); }, {1, 2, 3}, 1,
         1, MultiLayout_TripleLeftLarge},
    };
    for (const Case& c : cases) {
        Main2DView grid;
        grid.resize(1000, 600);
        while (int(grid.getContainers().size()) < c.slotCount)
            grid.addEmptySlot();
        // Adding slots moves the active one along, so it is set after the grid has grown. The spy
        // is created later still, and therefore counts only what the action itself sends.
        grid.setActiveSlot(c.active);
        // Taken before the action as the reference for identity. Pointers of removed slots dangle
        // after the flush below, so only entries of slots that remain are looked up.
        const QList<SeriesViewContainer*> original = grid.getContainers();
        QSignalSpy activeChanged(&grid, &Main2DView::activeContainerChanged);
        c.act(grid);
        // Runs the pending deletions first, so the checks see the grid as it is once the removed
        // slots are really gone.
        flushDeferredDeletes();
        QList<SeriesViewContainer*> expected;
        for (int i : c.remaining)
            expected.append(original.at(i));
        EXPECT_EQ(grid.getContainers(), expected) << c.name;
        EXPECT_EQ(grid.getActiveContainer(), original.at(c.activeAfter)) << c.name;
        EXPECT_TRUE(grid.getActiveContainer()->isActive()) << c.name;
        EXPECT_EQ(activeChanged.count(), c.activeSignals) << c.name;
        EXPECT_EQ(grid.getLayoutMode(), c.mode) << c.name;
        // The linkage must drop the same slots and keep the same order, or it would go on working
        // with a deleted container.
        EXPECT_EQ(grid.getLinkage()->getContainers(), expected) << c.name;
    }
}

TEST(SlotGrid, LayoutChangesAddAndRemoveEmptySlotsFirst)
{
    // Declared before the grid and so destroyed after it: the slots are handed plain pointers to
    // these slicers.
    const LoadedSeries a = smallSeries(4, 16), b = smallSeries(4, 16), c = smallSeries(4, 16);
    Main2DView grid;
    grid.resize(1000, 600);
    grid.setLayoutWithAutoAdjust(MultiLayout_Quad);
    ASSERT_EQ(grid.getContainers().size(), 4);
    const QList<SeriesViewContainer*> original = grid.getContainers();
    original.at(0)->initSlicer(a.slicer.get(), 0);
    original.at(2)->initSlicer(b.slicer.get(), 0);
    original.at(3)->initSlicer(c.slicer.get(), 0);
    // Only slot 1 is empty: it goes first, then the last slots.
    grid.setLayoutWithAutoAdjust(MultiLayout_Single);
    flushDeferredDeletes();
    EXPECT_EQ(grid.getContainers(), QList<SeriesViewContainer*>({original.at(0)}));

    // addEmptySlot returns the index of the new slot, here 1 to 11, and the arrangement grows with
    // the count up to the twelve.
    for (int i = 1; i < Main2DView::kMaxSlots; ++i)
        EXPECT_EQ(grid.addEmptySlot(), i);
    EXPECT_EQ(grid.getLayoutMode(), MultiLayout_Twelve);
    EXPECT_EQ(grid.addEmptySlot(), -1) << "twelve at most";
    EXPECT_EQ(grid.getActiveSlot(), 11);
    // Clearing does not leave the grid without slots: one remains, active and without a slicer,
    // although slot 0 held a series before.
    grid.clearAllSlots();
    flushDeferredDeletes();
    ASSERT_EQ(grid.getContainers().size(), 1);
    EXPECT_EQ(grid.getActiveSlot(), 0);
    EXPECT_EQ(grid.getContainer(0)->getSlicer(), nullptr);
    // Lets go of the image data while the loaded series still exist.
    grid.clearDataReferences();
}

// Slot 1 is made active so that a command sent to slot 0 by mistake would show. The second half
// empties the grid and checks what each query answers when there is no slot to ask.
TEST(SlotGrid, CommandsReachTheActiveSlotAndQueriesFallBackWithoutOne)
{
    const LoadedSeries series = smallSeries(6, 16);
    Main2DView grid;
    grid.resize(800, 400);
    grid.setLayoutWithAutoAdjust(MultiLayout_DualHorizontal);
    grid.setActiveSlot(1);
    ASSERT_TRUE(grid.initSlicer(series.slicer.get(), 1));
    grid.setInversion(true);
    grid.setShowTitle(false);
    // One row of two shows 2 views, while all 4 sub-views of the slot still exist: the layout
    // hides views and does not delete them.
    grid.showViewLayout(1, 2);
    EXPECT_TRUE(grid.getInversion());
    EXPECT_FALSE(grid.isShowTitle());
    EXPECT_FALSE(grid.getContainer(0)->getInversion());
    EXPECT_EQ(grid.getVisibleViewCount(), 2);
    EXPECT_EQ(grid.getCurrentSlicerNum(), 1);
    EXPECT_EQ(grid.getCurrentDataset(), series.image(1));
    EXPECT_EQ(grid.GetAllSubViews().size(), 4);
    EXPECT_NE(grid.getScrollbar(), nullptr);
    // Created after the slicer was set, so that only the page change below is counted.
    QSignalSpy relayed(&grid, &Main2DView::slicerNumChanged);
    EXPECT_TRUE(grid.setShowSlicerNum(3));
    ASSERT_EQ(relayed.count(), 1);
    EXPECT_EQ(relayed.at(0).at(0).toInt(), 3);

    // Commands for every slot.
    grid.SetInteractionType(WindowInteraction_Pan);
    // Switching off the zoom and centre sync takes every slot out of the global display mode, not
    // just the active one.
    grid.setSyncZoomAndCenter(false);
    for (SeriesViewContainer* c : grid.getContainers()) {
        EXPECT_EQ(c->getInteractionType(), WindowInteraction_Pan);
        EXPECT_FALSE(c->IsGlobalDisplayMode());
    }
    grid.clearDataReferences();

    // Without an active slot (only while all slots are cleared): the fall-backs.
    grid.removeSeriesSlot(1);
    // Unlike closeActiveSlot, removeSeriesSlot accepts the last slot, which makes it the way to a
    // grid with no active container. Going from the highest index down keeps the second index
    // valid.
    grid.removeSeriesSlot(0);
    flushDeferredDeletes();
    ASSERT_EQ(grid.getActiveContainer(), nullptr);
    // With no slot to pass it to, the grid keeps the number and returns it below. 7 is beyond the
    // six images of the series, so it is not checked against any.
    grid.setShowSlicerNum(7);
    // Both start at 0 so that the 600 and 300 can only come from the call.
    int width = 0, center = 0;
    grid.getWindowWidthCenter(width, center);
    EXPECT_EQ(QPair(width, center), QPair(600, 300));
    EXPECT_EQ(grid.getCurrentSlicerNum(), 7);
    EXPECT_EQ(grid.getCurrentDataset(), nullptr);
    EXPECT_EQ(grid.getVisibleViewCount(), 4);
    EXPECT_TRUE(grid.isShowTitle());
    EXPECT_FALSE(grid.getInversion());
    EXPECT_DOUBLE_EQ(grid.getZoom(), 1.0);
    EXPECT_EQ(grid.getActiveViewWidget(), nullptr);
    EXPECT_TRUE(grid.getVisibleViews().isEmpty());
    EXPECT_FALSE(grid.initSlicer(series.slicer.get(), 0));
}

TEST(SlotGrid, PageLinkageFollowsTheImageSizesOfTheLoadedSlots)
{
    // The two large series differ in length, 4 and 5 images, so switching the linkage on for them
    // shows that only the image size is compared.
    const LoadedSeries big1 = smallSeries(4, 32), big2 = smallSeries(5, 32), small = smallSeries(4, 16);
    Main2DView grid;
    grid.resize(800, 400);
    grid.setLayoutWithAutoAdjust(MultiLayout_Quad);
    LogTail log;
    // Starts from off, as otherwise neither the untouched setting with one loaded slot nor the
    // switch to on could be seen.
    grid.setSyncPage(false);
    grid.getContainer(0)->initSlicer(big1.slicer.get(), 0);
    grid.reEvaluateLinkageConditions();
    EXPECT_FALSE(grid.getLinkage()->getLinkageSettings().syncPage) << "one loaded slot changes nothing";
    // Slot 1 stays empty in between: empty slots are passed over and do not count as another size.
    grid.getContainer(2)->initSlicer(big2.slicer.get(), 0);
    grid.reEvaluateLinkageConditions();
    // The setting is held by the grid and by its linkage object, and both have to change together.
    EXPECT_TRUE(grid.getLinkageSettings().syncPage);
    EXPECT_TRUE(grid.getLinkage()->getLinkageSettings().syncPage);
    EXPECT_TRUE(log.contains(QStringLiteral("[Main2DView] 分辨率一致，自动启用序列间翻页联动")));
    // One slot of another size is enough to switch paging off again, although the two large ones
    // still match. The message names the 32 x 32 size first and the deviating one second.
    grid.getContainer(3)->initSlicer(small.slicer.get(), 0);
    grid.reEvaluateLinkageConditions();
    EXPECT_FALSE(grid.getLinkage()->getLinkageSettings().syncPage);
    EXPECT_TRUE(log.contains(QStringLiteral("[Main2DView] 容器间分辨率不一致: 32x32 vs 16x16")));
    EXPECT_TRUE(log.contains(QStringLiteral("[Main2DView] 分辨率不一致，自动禁用序列间翻页联动")));
    grid.clearDataReferences();
}

// A colour table chosen in a sub-view's menu goes through the grid while the slot is linked
// and stays on that sub-view otherwise; every slot made later starts with the grid's table.
TEST(SlotGrid, AColourTableFromASubViewMenuReachesTheGridOnlyWhileLinked)
{
    for (bool linked : {true, false}) {
        const LoadedSeries a = smallSeries(4, 16), b = smallSeries(4, 16), c = smallSeries(4, 16);
        Main2DView grid;
        grid.resize(900, 300);
        grid.setLayoutWithAutoAdjust(MultiLayout_TripleLeftLarge);
        grid.getContainer(0)->initSlicer(a.slicer.get(), 0);
        grid.getContainer(1)->initSlicer(b.slicer.get(), 0);
        grid.getContainer(2)->initSlicer(c.slicer.get(), 0);
        // Colour sync is on in both rounds and only the zoom and centre sync differs. It is this
        // second switch that decides whether the slot counts as linked, so colour sync alone does
        // not carry the table to the grid.
        grid.setSyncColorLUT(true);
        grid.setSyncZoomAndCenter(linked);
        grid.setActiveSlot(1);
        // The third sub-view is used so that the first one of the same slot can show whether its
        // neighbours follow.
        SlicerView* view = grid.getContainer(1)->getSubViews().at(2);
        QSignalSpy gridTables(&grid, &Main2DView::colorLUTChanged);

        QMenu* tables = entry(view->GetMenuManager()->menu(), QStringLiteral("颜色映射"))->menu();
        // The action is picked by the number of the colour table, so the entries of the menu must
        // stand in the same order as the enumeration.
        tables->actions().at(ColorLUT::Jet)->trigger();

        const ColorLUT::LUTType others = linked ? ColorLUT::Jet : ColorLUT::Grayscale;
        EXPECT_EQ(view->m_colorLUT, ColorLUT::Jet) << linked;
        EXPECT_EQ(grid.getGlobalColorLUT(), others) << linked;
        for (int slot = 0; slot < 3; ++slot)
            EXPECT_EQ(grid.getContainer(slot)->getColorLUT(), others) << linked << " slot " << slot;
        EXPECT_EQ(grid.getContainer(1)->getSubViews().at(0)->m_colorLUT, others) << linked;
        // Only whether the grid announced the table is checked, not how often.
        EXPECT_EQ(gridTables.isEmpty(), !linked);
        const int added = grid.addEmptySlot();
        EXPECT_EQ(grid.getContainer(added)->getColorLUT(), others) << linked;
        grid.clearDataReferences();
    }
}

TEST(SlotGrid, ASeriesDroppedOnASlotIsAnnouncedWithThatSlot)
{
    Main2DView grid;
    grid.resize(800, 400);
    grid.setLayoutWithAutoAdjust(MultiLayout_DualHorizontal);
    QSignalSpy dropped(&grid, &Main2DView::seriesDropped);
    // The Chinese characters make the test fail if the id is not decoded as UTF-8 on arrival.
    const QString id = QStringLiteral("1.2.840.99.序列");
    QMimeData data;
    // Must outlive both events below, which hold only a pointer to it.
    data.setData(SeriesViewContainer::seriesMimeType(), id.toUtf8());
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // The events go straight to the second container, in the order of a real drag: entering
    // highlights the slot, the drop follows. sendEvent returns after the handler has run, so the
    // checks need no waiting.
    QApplication::sendEvent(grid.getContainer(1), &enter);
    EXPECT_TRUE(grid.getContainer(1)->isDragHighlighted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grid.getContainer(1), &drop);
    ASSERT_EQ(dropped.count(), 1);
    // The signal carries the slot index first and the series id second. The container that got the
    // drop has index 1, which tells the right slot from a default of 0.
    EXPECT_EQ(dropped.at(0).at(0).toInt(), 1);
    EXPECT_EQ(dropped.at(0).at(1).toString(), id);
}
