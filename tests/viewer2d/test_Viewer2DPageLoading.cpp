// The 2D page loading real series from the study database under Xvfb: the worker load with a
// damaged file, a second open during a load, the page destroyed mid-load, the slot cadence, a
// drop onto a loading slot, slots closed or removed while loading, comparison, and memory over
// ten switches. Screenshots: "viewer2d_page_loaded.png", "viewer2d_page_compare.png".
#include "DatabaseFixtures.h"
#include "Viewer2DPageFixtures.h"

#include "staging/SeriesInfo.h"
#include "staging/SeriesSelectorWidget.h"
#include "viewer2d/Main2DView.h"
#include "viewer2d/SeriesViewContainer.h"
#include "viewer2d/Viewer2DPage.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"
#include "view2d/ImageDrawObj.h"
#include "view2d/SlicerView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace zerova::test;

namespace {

class PageLoading : public ::testing::Test
{
protected:
    void SetUp() override { resetStudyDatabase(); }

    std::unique_ptr<Viewer2DPage> shownPage()
    {
        auto page = std::make_unique<Viewer2DPage>();
        page->resize(1920, 1000);
        page->show();
        pumpFor(50);
        return page;
    }

    static PageSeries series(const QString& name, int count, int size = 64)
    {
        PageSeriesSpec spec;
        spec.name = name;
        spec.count = count;
        spec.size = size;
        return makePageSeries(spec);
    }
};

TEST_F(PageLoading, OpensASeriesWithADamagedFile)
{
    const PageSeries a = series(QStringLiteral("damaged"), 30, 128);
    ASSERT_EQ(a.files.size(), 30);
    truncateFile(a.files.at(1), QFileInfo(a.files.at(1)).size() / 2); // cut inside the pixels

    auto page = shownPage();
    page->loadSeries(a.seriesId);
    EXPECT_FALSE(page->sortModeCombo()->isEnabled());
    ASSERT_TRUE(pumpUntil([&] { return !page->isLoading(); }));

    ASSERT_EQ(page->imageStatus().size(), 30);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(page->imageStatus().at(i), i == 1 ? ImageLoadStatus::Failed : ImageLoadStatus::Loaded) << i;
    QStringList expected = a.files;
    expected.removeAt(1);
    EXPECT_EQ(stackPaths(page->pageSlicer()), expected);
    EXPECT_EQ(page->seriesWindowWidth(), 400.0);
    EXPECT_EQ(page->seriesWindowCenter(), 40.0);
    SeriesViewContainer* active = page->main2DView()->getActiveContainer();
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->getSlicer(), page->pageSlicer());
    EXPECT_EQ(active->getSeriesId(), a.seriesId);
    EXPECT_TRUE(page->sortModeCombo()->isEnabled());
    EXPECT_TRUE(page->syncModeCombo()->isEnabled());
    pumpFor(100);
    saveShot(page.get(), QStringLiteral("viewer2d_page_loaded.png"));
}

TEST_F(PageLoading, ASecondOpenDuringALoadGetsNothingOfTheFirst)
{
    const PageSeries big = series(QStringLiteral("big"), 100);
    const PageSeries small = series(QStringLiteral("small"), 6);
    auto page = shownPage();
    page->loadSeries(big.seriesId);
    pumpFor(5);
    page->loadSeries(small.seriesId);
    ASSERT_TRUE(pumpUntil([&] { return !page->isLoading(); }));
    pumpFor(300);
    EXPECT_EQ(stackPaths(page->pageSlicer()), small.files);
    EXPECT_EQ(page->main2DView()->getActiveContainer()->getTotalSlices(), 6);
    EXPECT_EQ(page->currentSeriesId(), small.seriesId);
}

// Opening a series lists its study's series in the selector at once; their previews are made
// off the GUI thread and follow, and previews of a study replaced meanwhile never land.
TEST_F(PageLoading, TheSelectorListsTheStudyAtOnceAndItsPreviewsFollow)
{
    PageSeriesSpec first;
    first.name = QStringLiteral("preview-a");
    first.count = 4;
    first.size = 128;
    const PageSeries a = makePageSeries(first);
    PageSeriesSpec second = first;
    second.name = QStringLiteral("preview-b");
    second.studyUid = a.studyId.toLatin1();
    const PageSeries b = makePageSeries(second);
    const PageSeries other = series(QStringLiteral("preview-other"), 3, 128);

    auto page = shownPage();
    SeriesSelectorWidget* selector = page->seriesSelector();
    ASSERT_NE(selector, nullptr);
    page->loadSeries(a.seriesId);
    QStringList listed;
    for (const SeriesInfo& info : selector->seriesList()) {
        listed << info.seriesId;
        EXPECT_TRUE(info.thumbnail.isNull()) << "no picture is decoded while the series opens";
    }
    EXPECT_EQ(listed, QStringList({a.seriesId, b.seriesId}));
    ASSERT_TRUE(pumpUntil([&] {
        const QList<SeriesInfo>& list = selector->seriesList();
        return std::all_of(list.cbegin(), list.cend(), [](const SeriesInfo& info) { return !info.thumbnail.isNull(); });
    }));
    EXPECT_LE(selector->seriesList().first().thumbnail.width(), 60);
    EXPECT_LE(selector->seriesList().first().thumbnail.height(), 60);

    // Another study opened before the first one's previews arrive: only its own show.
    ASSERT_TRUE(pumpUntil([&] { return !page->isLoading(); }));
    page->loadSeries(a.seriesId);
    page->loadSeries(other.seriesId);
    ASSERT_EQ(selector->seriesList().size(), 1);
    ASSERT_TRUE(pumpUntil([&] { return !selector->seriesList().first().thumbnail.isNull(); }));
    pumpFor(200);
    ASSERT_EQ(selector->seriesList().size(), 1);
    EXPECT_EQ(selector->seriesList().first().seriesId, other.seriesId);
    ASSERT_TRUE(pumpUntil([&] { return !page->isLoading(); }));
}

TEST_F(PageLoading, PageDestroyedMidLoad)
{
    const PageSeries big = series(QStringLiteral("midload"), 100);
    const PageSeries other = series(QStringLiteral("midslot"), 40);
    {
        auto page = shownPage();
        page->loadSeries(big.seriesId);
        pumpFor(10);
        // A slot load on top, still running when the page goes.
        page->multiSeriesLayoutCombo()->setCurrentIndex(1);
        ASSERT_TRUE(page->loadSeriesToSlot(other.seriesId, 1));
        EXPECT_TRUE(page->isSlotLoading(1));
    }
    pumpFor(300);
    SUCCEED();
}

TEST_F(PageLoading, SlotCadenceAndOrder)
{
    const PageSeries three = series(QStringLiteral("three"), 3);
    PageSeriesSpec spec;
    spec.name = QStringLiteral("twentyfive");
    spec.count = 25;
    for (int k = 0; k < 25; ++k)
        spec.instanceNumbers << QByteArray::number(25 - k); // files in reverse instance order
    const PageSeries twentyFive = makePageSeries(spec);
    ASSERT_EQ(twentyFive.files.size(), 25);

    auto page = shownPage();
    SeriesViewContainer* slot = page->main2DView()->getContainer(0);
    ASSERT_TRUE(page->loadSeriesToSlot(three.seriesId, 0));
    // Three records: loaded, shown and completed inside the call.
    EXPECT_EQ(page->slotLoadCount(), 0);
    EXPECT_EQ(slot->getTotalSlices(), 3);
    EXPECT_EQ(slot->getSeriesId(), three.seriesId);

    ASSERT_TRUE(page->loadSeriesToSlot(twentyFive.seriesId, 0));
    EXPECT_EQ(slot->getTotalSlices(), 4);
    EXPECT_TRUE(page->isSlotLoading(0));
    EXPECT_FALSE(page->sortModeCombo()->isEnabled()); // no sorting of a stack still growing
    ASSERT_TRUE(pumpUntil([&] { return !page->isSlotLoading(0); }));
    EXPECT_TRUE(page->sortModeCombo()->isEnabled());
    QStringList byInstance = twentyFive.files;
    std::reverse(byInstance.begin(), byInstance.end());
    EXPECT_EQ(stackPaths(slot->getSlicer()), byInstance);
    EXPECT_EQ(slot->getSlicer()->GetSlicer(0)->GetInstanceNumber(), 1);
}

TEST_F(PageLoading, DropOntoALoadingSlotReplacesItsLoad)
{
    const PageSeries first = series(QStringLiteral("first"), 8);
    const PageSeries loading = series(QStringLiteral("loading"), 60);
    const PageSeries dropped = series(QStringLiteral("dropped"), 12);
    auto page = shownPage();
    page->loadSeries(first.seriesId);
    ASSERT_TRUE(pumpUntil([&] { return !page->isLoading(); }));
    ASSERT_TRUE(page->loadSeriesToSlot(loading.seriesId, 0));
    ASSERT_TRUE(page->isSlotLoading(0));
    page->onSeriesDropped(0, dropped.seriesId);
    ASSERT_TRUE(pumpUntil([&] { return page->slotLoadCount() == 0; }));
    pumpFor(100);
    SeriesViewContainer* slot = page->main2DView()->getContainer(0);
    EXPECT_EQ(stackPaths(slot->getSlicer()), dropped.files);
    EXPECT_EQ(slot->getSeriesId(), dropped.seriesId);
    // The page follows the slot made active by the drop.
    EXPECT_EQ(page->currentSeriesId(), dropped.seriesId);
    // A drop without a series or onto a slot that does not exist does nothing.
    page->onSeriesDropped(0, QString());
    page->onSeriesDropped(9, dropped.seriesId);
    EXPECT_EQ(page->slotLoadCount(), 0);
}

TEST_F(PageLoading, SlotsClosedOrRemovedWhileLoading)
{
    const PageSeries first = series(QStringLiteral("base"), 6);
    const PageSeries big = series(QStringLiteral("closing"), 60);
    auto page = shownPage();
    page->loadSeries(first.seriesId);
    ASSERT_TRUE(pumpUntil([&] { return !page->isLoading(); }));

    page->multiSeriesLayoutCombo()->setCurrentIndex(1); // two slots
    ASSERT_EQ(page->getSlotCount(), 2);
    ASSERT_TRUE(page->loadSeriesToSlot(big.seriesId, 1));
    ASSERT_EQ(page->getActiveSlotIndex(), 1);
    page->onCloseWindow();
    ASSERT_TRUE(pumpUntil([&] { return page->slotLoadCount() == 0; }));
    EXPECT_EQ(page->getSlotCount(), 1);
    EXPECT_EQ(page->main2DView()->getContainer(0)->getSeriesId(), first.seriesId);

    page->multiSeriesLayoutCombo()->setCurrentIndex(3); // four slots
    ASSERT_TRUE(page->loadSeriesToSlot(big.seriesId, 3));
    page->multiSeriesLayoutCombo()->setCurrentIndex(0); // back to one: slots removed
    ASSERT_TRUE(pumpUntil([&] { return page->slotLoadCount() == 0; }));
    pumpFor(100);
    EXPECT_EQ(page->getSlotCount(), 1);
}

TEST_F(PageLoading, CompareLoadsEachSeriesIntoItsSlot)
{
    const PageSeries a = series(QStringLiteral("cmpA"), 20, 128);
    const PageSeries b = series(QStringLiteral("cmpB"), 15, 128);
    auto page = shownPage();
    page->loadSeries(a.seriesId);
    ASSERT_TRUE(pumpUntil([&] { return !page->isLoading(); }));
    page->onMultiSeriesCompare({a.seriesId, b.seriesId});
    ASSERT_TRUE(pumpUntil([&] { return page->slotLoadCount() == 0; }));
    pumpFor(200);
    ASSERT_EQ(page->getSlotCount(), 2);
    EXPECT_EQ(stackPaths(page->main2DView()->getContainer(0)->getSlicer()), a.files);
    EXPECT_EQ(stackPaths(page->main2DView()->getContainer(1)->getSlicer()), b.files);
    EXPECT_EQ(page->main2DView()->getLayoutMode(), MultiLayout_DualHorizontal);
    // Slots of one image size page together, and the linkage box says so.
    EXPECT_TRUE(page->main2DView()->getLinkageSettings().syncPage);
    EXPECT_EQ(page->multiSeriesLinkageCombo()->currentIndex(), 1);
    EXPECT_TRUE(page->multiSeriesLinkageCombo()->isEnabled());
    saveShot(page.get(), QStringLiteral("viewer2d_page_compare.png"));
}

// Answers the next question box with `button` once it shows.
void answerNextQuestion(QMessageBox::StandardButton button)
{
    QTimer::singleShot(50, [button] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->button(button)->click();
        else
            answerNextQuestion(button);
    });
}

TEST_F(PageLoading, ExitStopsAndJoinsTheWorkerOnlyWhenConfirmed)
{
    const PageSeries big = series(QStringLiteral("exit"), 100);
    auto page = shownPage();
    QSignalSpy left(page.get(), &Viewer2DPage::switchToDataManagementPage);
    page->loadSeries(big.seriesId);
    ASSERT_TRUE(pumpUntil([&] { return page->main2DView()->getActiveContainer()->getTotalSlices() > 0; }));

    answerNextQuestion(QMessageBox::No);
    page->onExitButtonClicked();
    EXPECT_EQ(left.count(), 0);
    EXPECT_TRUE(page->isLoading() || page->pageSlicer()->GetSlicerNum() == 100);

    answerNextQuestion(QMessageBox::Yes);
    page->onExitButtonClicked();
    EXPECT_EQ(left.count(), 1);
    EXPECT_FALSE(page->isLoading());
    const int held = page->pageSlicer()->GetSlicerNum();
    pumpFor(300);
    EXPECT_EQ(page->pageSlicer()->GetSlicerNum(), held); // nothing arrives after the stop
}

TEST_F(PageLoading, MemoryStaysBoundedOverTenSwitches)
{
    const PageSeries a = series(QStringLiteral("memA"), 40, 256);
    const PageSeries b = series(QStringLiteral("memB"), 40, 256);
    auto page = shownPage();
    page->loadSeries(a.seriesId);
    ASSERT_TRUE(pumpUntil([&] { return !page->isLoading(); }));
    qint64 baseline = 0;
    // The series already shown changes nothing.
    page->onSeriesSelected(a.seriesId);
    EXPECT_EQ(page->slotLoadCount(), 0);
    EXPECT_EQ(page->main2DView()->getActiveContainer()->getSlicer(), page->pageSlicer());
    for (int i = 0; i < 10; ++i) {
        page->onSeriesSelected(i % 2 == 0 ? b.seriesId : a.seriesId);
        ASSERT_TRUE(pumpUntil([&] { return page->slotLoadCount() == 0; }));
        pumpFor(50);
        if (i == 1)
            baseline = heapInUse();
    }
    // One series of 40 slices of 256 x 256 holds over 5 MB; a leak per switch would add that
    // eight times over.
    EXPECT_LT(heapInUse() - baseline, 8 * 1024 * 1024);
    EXPECT_EQ(page->main2DView()->getActiveContainer()->getTotalSlices(), 40);
}

// The worker load of a series whose results all arrive after the user opened a second slot with
// another series and sorted that slot in reverse: the load fills, windows, sorts and links only
// the slot it was started for; the active slot keeps its series, order, window and page, and the
// 3D button names the active slot's series.
TEST_F(PageLoading, ALoadEndingAfterAnotherSlotWasMadeActiveActsOnItsOwnSlotOnly)
{
    PageSeriesSpec lung;
    lung.name = QStringLiteral("lung");
    lung.count = 40;
    lung.windowWidth = "1500";
    lung.windowCenter = "-600";
    const PageSeries a = makePageSeries(lung);
    const PageSeries b = series(QStringLiteral("other"), 3);
    ASSERT_EQ(a.files.size(), 40);
    ASSERT_EQ(b.files.size(), 3);

    auto page = shownPage();
    page->loadSeries(a.seriesId); // nothing of it is applied before events are processed
    page->multiSeriesLayoutCombo()->setCurrentIndex(1); // two slots
    ASSERT_EQ(page->getSlotCount(), 2);
    SeriesViewContainer* slotA = page->main2DView()->getContainer(0);
    SeriesViewContainer* slotB = page->main2DView()->getContainer(1);
    ASSERT_TRUE(page->loadSeriesToSlot(b.seriesId, 1)); // three images: complete inside the call
    ASSERT_EQ(page->getActiveSlotIndex(), 1);
    ASSERT_TRUE(page->sortModeCombo()->isEnabled()); // the active slot is not the loading one
    page->sortModeCombo()->setCurrentIndex(6);       // "反向当前顺序" on the active slot
    QStringList bReversed = b.files;
    std::reverse(bReversed.begin(), bReversed.end());
    ASSERT_EQ(stackPaths(slotB->getSlicer()), bReversed);
    ASSERT_TRUE(page->isLoading());

    ASSERT_TRUE(pumpUntil([&] { return !page->isLoading(); }));
    pumpFor(200);
    ASSERT_EQ(page->main2DView()->getContainer(0), slotA);
    EXPECT_EQ(page->getActiveSlotIndex(), 1);
    EXPECT_EQ(slotA->getSlicer(), page->pageSlicer());
    EXPECT_EQ(slotA->getSeriesId(), a.seriesId);
    EXPECT_EQ(stackPaths(slotA->getSlicer()), a.files) << "the loading slot keeps its own (instance) order";
    EXPECT_EQ(slotA->getTotalSlices(), 40);
    EXPECT_EQ(slotB->getSeriesId(), b.seriesId);
    EXPECT_EQ(stackPaths(slotB->getSlicer()), bReversed);
    EXPECT_EQ(slotB->getCurrentSlicerNum(), 0);
    ASSERT_FALSE(slotA->getVisibleViews().isEmpty());
    ASSERT_FALSE(slotB->getVisibleViews().isEmpty());
    EXPECT_EQ(slotA->getVisibleViews().first()->GetWindowWidth(), 1500.0);
    EXPECT_EQ(slotA->getVisibleViews().first()->GetWindowCenter(), -600.0);
    EXPECT_EQ(slotB->getVisibleViews().first()->GetWindowWidth(), 400.0);
    EXPECT_EQ(slotB->getVisibleViews().first()->GetWindowCenter(), 40.0);
    EXPECT_EQ(page->currentSeriesId(), b.seriesId);
    EXPECT_TRUE(page->view3DButton()->toolTip().endsWith(QStringLiteral("(3层)"))) << page->view3DButton()->toolTip().toStdString();
}

} // namespace
