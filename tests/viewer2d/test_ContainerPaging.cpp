// One slot of the grid: sub-view layouts, paging by wheel, scroll bar and page drags, maximised
// paging, display state, and series dropped onto it.
#include "Viewer2DFixtures.h"

#include "ToolTestSupport.h"

#include "viewer2d/SeriesViewContainer.h"

#include "view2d/SlicerView.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"

#include <QDropEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace zerova::test;

namespace {

// Series of small slices, written and loaded once per length.
const LoadedSeries& seriesOf(int count)
{
    // References into a std::map survive later insertions, so a caller may hold one series while
    // others are added. The images are shared by the tests that ask for the same length, so state
    // a test stores on them can outlast it.
    static std::map<int, LoadedSeries> cache;
    auto it = cache.find(count);
    if (it == cache.end()) {
        // Size 16 gives a 16 x 16 image, small enough to write 120 of them quickly.
        it = cache.emplace(count, writeAndLoadSeries(smallSeriesSpec(count, 16))).first;
    }
    return it->second;
}

struct ShownContainer
{
    ShownContainer()
    {
        // The fixed size matters to the tests: pointer positions and expected geometry are worked
        // out from 800 x 600.
        container.resize(800, 600);
        container.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&container));
    }
    // Runs before the container member is destroyed, and drops its references while the series it
    // was given still exists.
    ~ShownContainer() { container.clearDataReferences(); }

    // The slice index each shown sub-view shows (-1 for none).
    QList<int> shownSlices() const
    {
        // Works backwards from what is on screen: each sub-view's image pointer is looked up in
        // the stack by identity. This checks the displayed image itself and not just the
        // container's page counter.
        QList<int> slices;
        const auto& views = container.getSubViews();
        for (int i = 0; i < container.getPageSize(); ++i) {
            const DBDataset* image = views.at(i)->GetCurrentDataset();
            int index = -1;
            // A null image skips the search and leaves -1, the mark for an empty cell.
            for (int k = 0; image && k < container.getTotalSlices(); ++k)
                if (container.getSlicer()->GetSlicer(k) == image)
                    index = k;
            slices.append(index);
        }
        return slices;
    }

    SeriesViewContainer container;
};

// Slots past the end of the series are -1: first 0, page 4 and count 3 give 0, 1, 2, -1.
QList<int> expectedPage(int first, int page, int count)
{
    QList<int> slices;
    for (int i = 0; i < page; ++i)
        slices.append(first + i < count ? first + i : -1);
    return slices;
}

} // namespace

TEST(ContainerPaging, ANewContainerIsEmptyWithFourSubViewsInTwoByTwo)
{
    SeriesViewContainer container;
    // 816 less the 16-pixel scroll bar leaves 800, so two columns are exactly 400 wide.
    container.resize(816, 600);
    EXPECT_EQ(container.getSubViews().size(), 4);
    EXPECT_EQ(container.getRows(), 2);
    EXPECT_EQ(container.getCols(), 2);
    EXPECT_EQ(container.getTotalSlices(), 0);
    EXPECT_EQ(container.getImageResolution(), QSize(0, 0));
    EXPECT_FALSE(container.hasConsistentResolution());
    // Starting from zero shows that the 600 and 300 below were written by the call.
    int width = 0, center = 0;
    container.getWindowWidthCenter(width, center);
    EXPECT_EQ(QPair(width, center), QPair(600, 300));
    // With no series loaded, paging is refused, and so is a null stack.
    EXPECT_FALSE(container.setShowSlicerNum(3));
    EXPECT_FALSE(container.initSlicer(nullptr, 0));
    container.show();
    // Geometry is compared only once the window is exposed, when the layout has been applied.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&container));
    // The sub-views share the width left of the 16-pixel scroll bar.
    EXPECT_EQ(container.getSubViews().at(3)->geometry(), QRect(400, 300, 400, 300));
    EXPECT_EQ(container.getScrollbar()->geometry(), QRect(800, 0, 16, 600));
}

// Wheel notches, sub-notch deltas, page drags and direct paging on series of 3, 10 and 120
// slices in every layout from 1 x 1 to 4 x 4; every step checks the first slice and what each
// sub-view shows.
TEST(ContainerPaging, WheelDragsAndScrollBarPageWithinTheSeries)
{
    // The lengths cover a series shorter than most pages, one that several layouts can page
    // through, and one longer than the largest page of 16.
    for (int count : {3, 10, 120}) {
        for (int n = 1; n <= 4; ++n) {
            ShownContainer shown;
            SeriesViewContainer& c = shown.container;
            c.setViewLayout(n, n);
            ASSERT_TRUE(c.initSlicer(seriesOf(count).slicer.get(), 0));
            const int page = n * n;
            // The highest first slice still fills the page: 10 slices in 2 x 2 stop at 6. Three
            // slices in 4 x 4 give 3 - 16, raised to 0, so nothing can page.
            const int last = std::max(count - page, 0);
            auto clamp = [&](int v) { return std::clamp(v, 0, last); };
            // Input goes to a sub-view rather than the container, so the steps also cover the way
            // from one to the other.
            SlicerView* sub = c.getSubViews().first();

            // Each step gives the first slice expected after it from the one before.
            struct Step
            {
                // The name is for the failure message only.
                const char* what;
                std::function<void()> act;
                std::function<int(int)> expected;
            };
            // Drags page one slice per 5 pixels, so 20 down is 4 forward and 10 up is 2 back. The
            // start heights of 10 and 40 keep both ends inside a sub-view even in 4 x 4, where it
            // is 150 high.
            auto drag = [&](double fromY, double byY) {
                const QPointF at(sub->width() / 2.0, fromY);
                press(sub, at);
                moveTo(sub, at + QPointF(0, byY), Qt::LeftButton);
                release(sub, at + QPointF(0, byY));
            };
            // The steps build on one another. For 10 slices in 2 x 2 the first slice runs 2, 1, 1,
            // 2, 6, 4, 6, 6, 0.
            const std::vector<Step> steps = {
                {"wheel -240", [&] { sendWheel(sub, -240); }, [&](int p) { return clamp(p + 2); }},
                {"wheel +120", [&] { sendWheel(sub, 120); }, [&](int p) { return clamp(p - 1); }},
                {"wheel +60 alone", [&] { sendWheel(sub, 60); }, [](int p) { return p; }},
                {"wheel -60 then -60",
                 [&] {
                     // The +60 of the step before must not be carried over: 60 - 60 - 60 would
                     // leave -60, short of a notch, and the page would not move.
                     sendWheel(sub, -60);
                     sendWheel(sub, -60);
                 },
                 [&](int p) { return clamp(p + 1); }},
                {"drag down 20 pixels", [&] { drag(10, 20); }, [&](int p) { return clamp(p + 4); }},
                {"drag up 10 pixels", [&] { drag(40, -10); }, [&](int p) { return clamp(p - 2); }},
                {"scroll bar past the end", [&] { c.getScrollbar()->setValue(count + 5); }, [&](int) { return last; }},
                {"page past the end", [&] { c.setShowSlicerNum(count + 7); }, [&](int) { return last; }},
                {"page before the start", [&] { c.setShowSlicerNum(-3); }, [](int) { return 0; }},
            };
            int expected = 0;
            for (const Step& step : steps) {
                step.act();
                // The expectation is carried forward from the previous expectation, not read from
                // the container, so a wrong move can't hide in the next step.
                expected = step.expected(expected);
                const QString where = QStringLiteral("%1 slices, %2x%2, %3").arg(count).arg(n).arg(step.what);
                // Page number, displayed images and scroll bar have to agree after each step,
                // whichever of them the input came through.
                EXPECT_EQ(c.getCurrentSlicerNum(), expected) << where.toStdString();
                EXPECT_EQ(shown.shownSlices(), expectedPage(expected, page, count)) << where.toStdString();
                EXPECT_EQ(c.getScrollbar()->maximum(), last) << where.toStdString();
                EXPECT_EQ(c.getScrollbar()->value(), expected) << where.toStdString();
            }
        }
    }
}

TEST(ContainerPaging, ASubNotchDeltaOnTheContainerIsLeftForItsParent)
{
    ShownContainer shown;
    SeriesViewContainer& c = shown.container;
    c.initSlicer(seriesOf(10).slicer.get(), 0);
    // Sent to the container itself, which is a top-level window here, so the returned state is its
    // own answer and not that of a parent.
    EXPECT_FALSE(sendWheel(&c, 60)) << "below one notch: not taken";
    EXPECT_EQ(c.getCurrentSlicerNum(), 0);
    // The turn reversed: the earlier +60 does not cancel this -60, which pages nothing yet.
    EXPECT_FALSE(sendWheel(&c, -60));
    EXPECT_EQ(c.getCurrentSlicerNum(), 0);
    // The two -60 turns now add up to -120, one full notch, and the page moves by one.
    EXPECT_TRUE(sendWheel(&c, -60));
    EXPECT_EQ(c.getCurrentSlicerNum(), 1);
}

TEST(ContainerPaging, AMaximisedSubViewShowsTheFirstSliceOfThePageAndPagesOverTheSameRange)
{
    ShownContainer shown;
    SeriesViewContainer& c = shown.container;
    const LoadedSeries& series = seriesOf(10);
    // Starting at slice 2 instead of 0 makes the first slice of the page differ from the first of
    // the series.
    c.initSlicer(series.slicer.get(), 2);
    SlicerView* fourth = c.getSubViews().at(3);
    // The fourth sub-view is used because its own cell held slice 5; once maximised it has to
    // follow the page's first slice instead.
    doubleClick(fourth, QPointF(20, 20));
    ASSERT_EQ(c.getMaximizedIndex(), 3);
    EXPECT_TRUE(fourth->isVisible());
    // 800 less the 16 pixels of the scroll bar.
    EXPECT_EQ(fourth->geometry(), QRect(0, 0, 784, 600)) << "the width left of the scroll bar";
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(c.getSubViews().at(i)->isVisible());

    // One notch still moves one slice while maximised: 2 becomes 3.
    sendWheel(fourth, -120);
    EXPECT_EQ(c.getCurrentSlicerNum(), 3);
    EXPECT_EQ(fourth->GetCurrentDataset(), series.image(3));
    // The limit stays that of the 2 x 2 page, 6 and not 9, so that restoring the grid finds a full
    // page.
    c.setShowSlicerNum(99);
    EXPECT_EQ(c.getCurrentSlicerNum(), 6) << "range 0 .. 10 - 4 while maximised";
    EXPECT_EQ(fourth->GetCurrentDataset(), series.image(6));

    doubleClick(fourth, QPointF(20, 20));
    EXPECT_EQ(c.getMaximizedIndex(), -1);
    // The page reached while maximised is kept when the grid comes back.
    EXPECT_EQ(shown.shownSlices(), QList<int>({6, 7, 8, 9}));
    // Without a double click to name a sub-view, the toggle takes the active one.
    c.toggleMaximizeView();
    EXPECT_EQ(c.getMaximizedIndex(), c.getSubViews().indexOf(c.getActiveView()));
    c.setViewLayout(2, 2);
    EXPECT_EQ(c.getMaximizedIndex(), -1) << "a new layout leaves the maximised view";
}

TEST(ContainerPaging, ALargerLayoutAddsSubViewsThatTakeOverTheDisplayState)
{
    ShownContainer shown;
    SeriesViewContainer& c = shown.container;
    const LoadedSeries& series = seriesOf(10);
    c.initSlicer(series.slicer.get(), 0);
    // Set while only four sub-views exist, so the five made by the 3 x 3 layout can have this
    // state only by taking it over.
    c.flipLR();
    c.setInversion(true);
    c.setWindowWidthCenter(300, 120);
    c.setViewLayout(3, 3);
    ASSERT_EQ(c.getSubViews().size(), 9);
    // Indices 4 to 8 are the sub-views that the larger layout added.
    for (int i = 4; i < 9; ++i) {
        SlicerView* v = c.getSubViews().at(i);
        EXPECT_TRUE(v->m_MirrorHorizontal) << i;
        EXPECT_TRUE(v->GetInversion()) << i;
        EXPECT_TRUE(v->isVisible()) << i;
    }
    EXPECT_EQ(shown.shownSlices(), QList<int>({0, 1, 2, 3, 4, 5, 6, 7, 8}));
    // Going back to 2 x 2 hides the surplus rather than deleting it, so code walking getSubViews()
    // also meets sub-views that aren't on the page.
    c.setViewLayout(2, 2);
    EXPECT_EQ(c.getSubViews().size(), 9) << "sub-views are kept";
    EXPECT_EQ(c.getVisibleViews().size(), 4);
    for (int i = 4; i < 9; ++i)
        EXPECT_FALSE(c.getSubViews().at(i)->isVisible()) << i;
}

TEST(ContainerPaging, DisplayStateReachesEverySubViewAndAnnouncesOnlyChanges)
{
    ShownContainer shown;
    SeriesViewContainer& c = shown.container;
    const LoadedSeries& series = seriesOf(10);
    c.initSlicer(series.slicer.get(), 0);
    // The spies are attached after the series is loaded, so signals from loading don't enter the
    // counts.
    QSignalSpy luts(&c, &SeriesViewContainer::colorLUTChanged);
    QSignalSpy filters(&c, &SeriesViewContainer::filterKernelChanged);
    QSignalSpy pans(&c, &SeriesViewContainer::panChanged);
    QSignalSpy offsets(&c, &SeriesViewContainer::offsetChanged);

    // Grayscale is already the container's table here; the second argument decides whether an
    // unchanged value is announced anyway.
    c.setColorLUT(ColorLUT::Grayscale, false);
    EXPECT_EQ(luts.count(), 0) << "unchanged and not forced";
    c.setColorLUT(ColorLUT::Grayscale, true);
    EXPECT_EQ(luts.count(), 1) << "forced";
    c.setColorLUT(ColorLUT::HotIron, false);
    c.setFilterKernel(ImageFilterKernel::FilterType::SHARPEN, false);
    // One from the forced call and one from the change to HotIron, which is announced without
    // forcing because the value differs.
    EXPECT_EQ(luts.count(), 2);
    EXPECT_EQ(filters.count(), 1);
    for (SlicerView* v : c.getSubViews()) {
        EXPECT_EQ(v->m_colorLUT, ColorLUT::HotIron);
        EXPECT_EQ(v->m_filterType, ImageFilterKernel::FilterType::SHARPEN);
    }
    // The table and filter are recorded on all ten images, not only the four on the page.
    for (DBDataset* image : series.images()) {
        EXPECT_TRUE(image->hasLutType && image->lutType == ColorLUT::HotIron);
        EXPECT_TRUE(image->hasFilterType);
    }
    // A page later shows the images with the slot's table.
    c.setShowSlicerNum(6);
    // With the page at 6 the fourth sub-view shows slice 9, which was not on the page when the
    // table was set.
    EXPECT_EQ(c.getSubViews().at(3)->m_colorLUT, ColorLUT::HotIron);

    c.setOffset(12, 34);
    EXPECT_EQ(pans.count(), 1);
    // One offset for the whole slot gives one signal, although four sub-views are moved.
    EXPECT_EQ(offsets.count(), 1) << "the sub-views' own offset reports are held back";

    // The reset covers table, filter and synchronisation but leaves the paging position alone.
    c.resetContainerState();
    EXPECT_EQ(c.getColorLUT(), ColorLUT::Grayscale);
    EXPECT_EQ(c.getFilterKernel(), ImageFilterKernel::FilterType::NONE);
    EXPECT_TRUE(c.isSyncZoomAndCenter());
    EXPECT_EQ(c.getCurrentSlicerNum(), 6) << "the series stays where it was";
}

TEST(ContainerPaging, ResolutionQueriesLookAtTheImagesThatExist)
{
    SeriesSpec spec = smallSeriesSpec(4, 16);
    // Slice 2 becomes 14 x 14 among slices of 16 x 16. It is not the first image, so the
    // resolution still reads 16 x 16 while consistency fails.
    spec.oddSlice = 2;
    spec.oddSize = true;
    const LoadedSeries odd = writeAndLoadSeries(spec);
    SeriesViewContainer c;
    c.initSlicer(odd.slicer.get(), 0);
    EXPECT_EQ(c.getImageResolution(), QSize(16, 16));
    EXPECT_FALSE(c.hasConsistentResolution());
    // The references are dropped before each change of stack. The two stacks below are declared
    // after the container and so are destroyed before it, which makes the last call necessary as
    // well.
    c.clearDataReferences();

    // A stack entry without an image is skipped; a missing first image fails.
    DBSlicer gaps;
    gaps.AddSlicer(DBDataset::LoadFromFile(odd.files.at(0)));
    gaps.AddSlicer(nullptr);
    c.initSlicer(&gaps, 0);
    // The one real image has nothing to disagree with, so a gap doesn't count as a difference.
    EXPECT_TRUE(c.hasConsistentResolution());
    c.clearDataReferences();
    DBSlicer firstMissing;
    firstMissing.AddSlicer(nullptr);
    firstMissing.AddSlicer(DBDataset::LoadFromFile(odd.files.at(1)));
    c.initSlicer(&firstMissing, 0);
    // The size is taken from the first entry, so an empty one there fails both queries even though
    // a later image exists.
    EXPECT_FALSE(c.hasConsistentResolution());
    EXPECT_EQ(c.getImageResolution(), QSize(0, 0));
    c.clearDataReferences();
}

// Drops synthesised as the window system delivers them: the payload is the series id in UTF-8.
TEST(ContainerPaging, OnlySeriesIdsAreTakenFromDrops)
{
    // The entered column also stands for the drop being accepted. The empty payload separates the
    // two checks: the format is right, so enter and drop are accepted, but no series is announced.
    const struct
    {
        const char* name;
        QString format;
        QByteArray payload;
        bool entered;
        QStringList dropped;
    } cases[] = {
        {"CJK series id", SeriesViewContainer::seriesMimeType(), QStringLiteral("1.2.3.胸部序列").toUtf8(), true,
         {QStringLiteral("1.2.3.胸部序列")}},
        {"another type", QStringLiteral("text/plain"), QByteArray("1.2.3"), false, {}},
        {"empty payload", SeriesViewContainer::seriesMimeType(), QByteArray(), true, {}},
    };
    for (const auto& c : cases) {
        // A fresh container for each case keeps highlight and signal counts from carrying over.
        SeriesViewContainer container;
        container.resize(400, 300);
        QSignalSpy dropped(&container, &SeriesViewContainer::seriesDropped);
        QSignalSpy entered(&container, &SeriesViewContainer::dragEnterReceived);
        QMimeData data;
        data.setData(c.format, c.payload);
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Cleared first so that an accepted state afterwards can only come from the handling of
        // the event.
        enter.ignore();
        QApplication::sendEvent(&container, &enter);
        EXPECT_EQ(enter.isAccepted(), c.entered) << c.name;
        EXPECT_EQ(container.isDragHighlighted(), c.entered) << c.name;
        // The drop follows the enter on the same container, as in a real drag, and has to end the
        // highlight.
        QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        drop.ignore();
        QApplication::sendEvent(&container, &drop);
        EXPECT_EQ(drop.isAccepted(), c.entered) << c.name;
        EXPECT_FALSE(container.isDragHighlighted()) << c.name;
        EXPECT_EQ(entered.count(), c.entered ? 1 : 0) << c.name;
        QStringList ids;
        // The first signal argument is the id; the CJK case shows that it survives the way through
        // UTF-8 bytes.
        for (const QList<QVariant>& signal : dropped)
            ids.append(signal.at(0).toString());
        EXPECT_EQ(ids, c.dropped) << c.name;
    }
}
