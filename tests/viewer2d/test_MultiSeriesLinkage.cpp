// Linkage between slots: the switches, the guarded pass without bounce-back, and the mapping of
// a page from one series to another with its refusals and their log lines.
#include "Viewer2DFixtures.h"

#include "viewer2d/Main2DView.h"
#include "viewer2d/MultiSeriesLinkage.h"
#include "viewer2d/SeriesViewContainer.h"

#include "data/DBSlicer.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>

using namespace zerova::test;

namespace {

// Series of `count` slices of size x size, written and loaded once each.
const LoadedSeries& seriesOf(int count, int size = 8)
{
    // The cache lives until the process ends, so slots may hold bare pointers into it, and tests
    // with the same count and size share one loaded stack: a test must not alter it. Map entries
    // stay in place when others are added, so references handed out earlier remain valid.
    static std::map<std::pair<int, int>, LoadedSeries> cache;
    const auto key = std::make_pair(count, size);
    auto it = cache.find(key);
    if (it == cache.end()) {
        // The series is written and loaded before emplace looks at the key, so the find above is
        // what spares a second round of file writing.
        it = cache.emplace(key, writeAndLoadSeries(smallSeriesSpec(count, size))).first;
    }
    return it->second;
}

// A one-by-one slot showing a series, so a page is one slice.
struct Slot
{
    explicit Slot(const LoadedSeries& series)
    {
        container.setViewLayout(1, 1);
        container.initSlicer(series.slicer.get(), 0);
    }
    // Runs before the container member is destroyed; the images themselves belong to the cache and
    // stay loaded.
    ~Slot() { container.clearDataReferences(); }
    SeriesViewContainer container;
};

} // namespace

TEST(MultiSeriesLinkage, APageMapsOntoSeriesOfSimilarLengthAndSize)
{
    // The accepted pages follow index * targetCount / sourceCount with the fraction dropped: 99 *
    // 150 / 100 is 148.5 and gives 148. The ratio is source over target, with 0.5 and 2 still
    // accepted. 100 to 201 is just under 0.5 and refused, though its log line rounds it to 0.50.
    // The last case has equal counts, so only the image size can refuse it.
    const struct
    {
        const char* name;
        int sourceCount;
        int sourceSize;
        int index;
        int targetCount;
        int targetSize;
        int expected; // the target's page afterwards; 0 when refused
        const char* logged;
    } cases[] = {
        {"100 at 50 onto 120", 100, 8, 50, 120, 8, 60, nullptr},
        {"100 at 99 onto 150", 100, 8, 99, 150, 8, 148, nullptr},
        {"100 at 50 onto 200 (ratio 0.5)", 100, 8, 50, 200, 8, 100, nullptr},
        {"100 at 50 onto 201", 100, 8, 50, 201, 8, 0,
         "[MultiSeriesLinkage] 跳过翻页联动：图像数量比例不合适 (源=100, 目标=201, 比例=0.50)"},
        {"100 at 50 onto 300", 100, 8, 50, 300, 8, 0,
         "[MultiSeriesLinkage] 跳过翻页联动：图像数量比例不合适 (源=100, 目标=300, 比例=0.33)"},
        {"200 at 150 onto 100 (ratio 2)", 200, 8, 150, 100, 8, 75, nullptr},
        {"512 squared onto 256 squared", 4, 512, 2, 4, 256, 0,
         "[MultiSeriesLinkage] 跳过翻页联动：两序列分辨率不一致 (源=512x512, 目标=256x256)"},
    };
    for (const auto& c : cases) {
        // Fresh slots start at page 0, so a refused change leaves the target at 0, a page no
        // accepted case expects. The linkage is declared after the slots and therefore destroyed
        // before them.
        Slot source(seriesOf(c.sourceCount, c.sourceSize));
        Slot target(seriesOf(c.targetCount, c.targetSize));
        MultiSeriesLinkage linkage;
        linkage.registerContainer(&source.container);
        linkage.registerContainer(&target.container);
        LogTail log;
        source.container.setShowSlicerNum(c.index);
        // Read straight after the call, with no event loop between: the linkage has to act within
        // the page change itself.
        EXPECT_EQ(target.container.getCurrentSlicerNum(), c.expected) << c.name;
        EXPECT_EQ(source.container.getCurrentSlicerNum(), c.index) << c.name;
        if (c.logged)
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.logged))) << c.name << "\n" << log.text().toStdString();
    }
}

TEST(MultiSeriesLinkage, AChangeIsPassedOnceWithoutBouncingBack)
{
    Slot a(seriesOf(100)), b(seriesOf(120)), c(seriesOf(100));
    MultiSeriesLinkage linkage;
    for (Slot* slot : {&a, &b, &c})
        linkage.registerContainer(&slot->container);
    linkage.registerContainer(&a.container);
    EXPECT_EQ(linkage.getContainers().size(), 3) << "registered once";

    // Page numbers alone would hide a bounce: 50 maps to 60 on b, and 60 maps back to 50 on a.
    // Hence the signals are counted.
    QSignalSpy aPages(&a.container, &SeriesViewContainer::pageChanged);
    QSignalSpy bPages(&b.container, &SeriesViewContainer::pageChanged);
    a.container.setShowSlicerNum(50);
    EXPECT_EQ(b.container.getCurrentSlicerNum(), 60);
    EXPECT_EQ(c.container.getCurrentSlicerNum(), 50);
    EXPECT_EQ(aPages.count(), 1) << "the source is not moved back";
    b.container.setShowSlicerNum(90);
    // 90 * 100 / 120 is 75, for both series of 100.
    EXPECT_EQ(a.container.getCurrentSlicerNum(), 75);
    EXPECT_EQ(c.container.getCurrentSlicerNum(), 75);
    // One signal for following a to 60, one for its own move to 90.
    EXPECT_EQ(bPages.count(), 2);

    linkage.unregisterContainer(&c.container);
    a.container.setShowSlicerNum(10);
    EXPECT_EQ(b.container.getCurrentSlicerNum(), 12);
    EXPECT_EQ(c.container.getCurrentSlicerNum(), 75) << "left the linkage";
    linkage.setSyncPage(false);
    a.container.setShowSlicerNum(20);
    // With the switch on, page 20 would have taken b to 24.
    EXPECT_EQ(b.container.getCurrentSlicerNum(), 12);
}

TEST(MultiSeriesLinkage, EachKindOfChangeFollowsItsOwnSwitch)
{
    Slot a(seriesOf(10)), b(seriesOf(10));
    MultiSeriesLinkage linkage;
    linkage.registerContainer(&a.container);
    linkage.registerContainer(&b.container);
    QSignalSpy changed(&linkage, &MultiSeriesLinkage::linkageSettingsChanged);

    // Switches off: nothing follows.
    a.container.setWindowWidthCenter(222, 111);
    a.container.setColorLUT(ColorLUT::Rainbow, false);
    int width = 0, center = 0;
    b.container.getWindowWidthCenter(width, center);
    EXPECT_NE(width, 222);
    EXPECT_EQ(b.container.getColorLUT(), ColorLUT::Grayscale);

    // Only the colour-table switch differs: not taken by the combined setter.
    LinkageSettings lutOnly;
    lutOnly.syncColorLUT = true;
    LogTail log;
    linkage.setLinkageSettings(lutOnly);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(linkage.getLinkageSettings().syncColorLUT);
    EXPECT_FALSE(log.contains(QStringLiteral("联动设置更新")));

    // Here other switches differ too, so the colour-table switch is taken along with them, as the
    // Jet table arriving on b shows further down. The whole set is announced by a single signal.
    LinkageSettings all{true, true, true, true, true, true};
    linkage.setLinkageSettings(all);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("[MultiSeriesLinkage] 联动设置更新: Page=ON, Zoom=ON, Pan=ON, WL=ON")));
    a.container.setWindowWidthCenter(333, 44);
    a.container.setZoom(2.0);
    a.container.setOffset(5, 7);
    a.container.setColorLUT(ColorLUT::Jet, false);
    b.container.getWindowWidthCenter(width, center);
    EXPECT_EQ(QPair(width, center), QPair(333, 44));
    EXPECT_DOUBLE_EQ(b.container.getZoom(), 2.0);
    EXPECT_EQ(b.container.getColorLUT(), ColorLUT::Jet);

    // The change starts from b this time: a registered slot can lead as well as follow.
    b.container.setFilterKernel(ImageFilterKernel::FilterType::SMOOTH, false);
    EXPECT_EQ(a.container.getFilterKernel(), ImageFilterKernel::FilterType::SMOOTH);
    linkage.setSyncFilter(true);
    EXPECT_EQ(changed.count(), 1) << "an unchanged switch says nothing";
}

// Filters and colour tables leave a slot only while its sub-views are linked.
TEST(MultiSeriesLinkage, AnUnlinkedSlotKeepsItsFilter)
{
    const LoadedSeries& series = seriesOf(10);
    Main2DView grid;
    grid.setLayoutWithAutoAdjust(MultiLayout_DualHorizontal);
    grid.getContainer(0)->initSlicer(series.slicer.get(), 0);
    // Filter linkage stays on throughout, so only the zoom-and-centre switch decides whether the
    // filter leaves slot 0. Slot 1 is given no series here; its filter setting is compared, not a
    // picture.
    grid.setSyncFilter(true);
    grid.setSyncZoomAndCenter(false);
    grid.getContainer(0)->setFilterKernel(ImageFilterKernel::FilterType::EMBOSS, false);
    EXPECT_EQ(grid.getContainer(1)->getFilterKernel(), ImageFilterKernel::FilterType::NONE);
    grid.setSyncZoomAndCenter(true);
    // A different kernel from the one held back before, so a match on slot 1 can only come from
    // this change, not from EMBOSS arriving late.
    grid.getContainer(0)->setFilterKernel(ImageFilterKernel::FilterType::SMOOTH, false);
    EXPECT_EQ(grid.getContainer(1)->getFilterKernel(), ImageFilterKernel::FilterType::SMOOTH);
    grid.clearDataReferences();
}
