// The 2D page's linkage and panel: smart linkage by the kind of series, an independent slot
// made linked again, the stored settings, the staging bridge, the button grids by panel width,
// and the host window's way in (screenshot "viewer2d_host.png").
#include "DatabaseFixtures.h"
#include "Viewer2DPageFixtures.h"

#include "../../viewer/ViewerHostWindow.h"

#include "viewer2d/Main2DView.h"
#include "viewer2d/SeriesLinkageManager.h"
#include "viewer2d/SeriesViewContainer.h"
#include "viewer2d/Viewer2DPage.h"

#include "database/DataManagementPage.h"
#include "staging/SeriesSelectorWidget.h"
#include "staging/Sidelist2D.h"
#include "view2d/ImageDrawObj.h"
#include "view2d/ImageMenuManager.h"
#include "view2d/SlicerView.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSettings>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <memory>

using namespace zerova::test;

namespace {

// Fixture for the linkage and panel tests. The page takes its stored modes from settings when it
// is built, so a test first prepares settings and series, then makes the page, then pumps events
// until its loads have ended before checking anything.
class PageLinkage : public ::testing::Test
{
protected:
    // Both the study database and the settings outlive a single test. Without clearing them, a
    // mode stored by one test would become the starting state of the next.
    void SetUp() override
    {
        resetStudyDatabase();
        QSettings(QStringLiteral("Zerova"), QStringLiteral("Viewer2D")).clear();
    }

    static std::unique_ptr<Viewer2DPage> shownPage() { return shownViewer2DPage(); }

    static PageSeries series(const QString& name, const QByteArray& description, int count)
    {
        PageSeriesSpec spec;
        spec.name = name;
        spec.description = description;
        spec.count = count;
        return makePageSeries(spec);
    }
};

TEST_F(PageLinkage, SmartLinkageFollowsTheKindOfSeries)
{
    // The two series differ only in name and description, with equal slice counts, so a different
    // linkage result must come from what they are called.
    const PageSeries scan = series(QStringLiteral("scan"), "Chest CT", 10);
    const PageSeries recon = series(QStringLiteral("recon"), "MPR recon", 10);
    auto page = shownPage();
    page->loadSeries(scan.seriesId);
    ASSERT_TRUE(pumpUntil([&] { return !page->isLoading(); }));
    SeriesViewContainer* slot = page->main2DView()->getActiveContainer();
    EXPECT_TRUE(slot->isSyncZoomAndCenter());
    EXPECT_TRUE(page->useSeriesWindow());
    EXPECT_EQ(page->syncModeCombo()->currentIndex(), 0);

    // The drop refills slot 0 rather than replacing its container, which is why the `slot` pointer
    // taken earlier is still used afterwards.
    page->onSeriesDropped(0, recon.seriesId);
    ASSERT_TRUE(pumpUntil([&] { return page->slotLoadCount() == 0; }));
    EXPECT_FALSE(slot->isSyncZoomAndCenter());
    EXPECT_FALSE(page->useSeriesWindow());
    EXPECT_EQ(page->syncModeCombo()->currentIndex(), 2);

    // Independent -> linked: the active view's colour table and filter go to every view.
    SlicerView* view = slot->getActiveView();
    ASSERT_NE(view, nullptr);
    // Set on one view while the slot is independent, so that the loop below shows the values were
    // spread by relinking.
    view->SetColorLUT(ColorLUT::Jet);
    view->SetFilterKernel(ImageFilterKernel::FilterType::SHARPEN);
    page->syncModeCombo()->setCurrentIndex(0);
    EXPECT_TRUE(slot->isSyncZoomAndCenter());
    for (SlicerView* each : slot->getSubViews()) {
        EXPECT_EQ(each->m_colorLUT, ColorLUT::Jet);
        EXPECT_EQ(each->m_filterType, ImageFilterKernel::FilterType::SHARPEN);
    }
    EXPECT_EQ(slot->getColorLUT(), ColorLUT::Jet);
    // "仅窗宽窗位" links like "全局联动"; the box then shows the linked item.
    page->syncModeCombo()->setCurrentIndex(2);
    // The slot has to be independent first; otherwise it would already be linked and choosing item
    // 1 would prove nothing.
    EXPECT_FALSE(slot->isSyncZoomAndCenter());
    page->syncModeCombo()->setCurrentIndex(1);
    EXPECT_TRUE(slot->isSyncZoomAndCenter());
    // The box is filled again from the slot's own state, which holds linked or not linked, so the
    // choice of item 1 comes back as item 0.
    page->syncUIFromActiveContainer();
    EXPECT_EQ(page->syncModeCombo()->currentIndex(), 0);
}

TEST_F(PageLinkage, StoredSettingsAreReadWithTheirBounds)
{
    {
        // 5 and 7 are out of range and must fall back to 0 and smart linkage, while the sort mode
        // 3 is accepted as stored.
        QSettings settings(QStringLiteral("Zerova"), QStringLiteral("Viewer2D"));
        settings.setValue(QStringLiteral("syncMode"), 5);
        settings.setValue(QStringLiteral("linkageMode"), 7);
        settings.setValue(QStringLiteral("imageSortMode"), 3);
    }
    // The page is never shown here: building it is enough to read the settings.
    auto page = std::make_unique<Viewer2DPage>();
    EXPECT_EQ(page->syncMode(), 0);
    EXPECT_EQ(page->linkageManager()->getLinkageMode(), SeriesLinkageManager::SmartLinkage);
    EXPECT_TRUE(page->smartLinkageEnabled());
    EXPECT_EQ(page->imageSortMode(), 3);
    // With no series open the sort box stays on its first item although the stored mode is 3.
    EXPECT_EQ(page->sortModeCombo()->currentIndex(), 0);
    EXPECT_FALSE(page->syncModeCombo()->isEnabled());
    EXPECT_EQ(page->syncModeCombo()->currentIndex(), -1);
    EXPECT_FALSE(page->multiSeriesLinkageCombo()->isEnabled());

    // An in-range value is kept. The first page has already read its settings, so a second one is
    // built to see the change.
    QSettings(QStringLiteral("Zerova"), QStringLiteral("Viewer2D")).setValue(QStringLiteral("linkageMode"), 2);
    auto second = std::make_unique<Viewer2DPage>();
    EXPECT_EQ(second->linkageManager()->getLinkageMode(), SeriesLinkageManager::LinkNone);
}

TEST_F(PageLinkage, StagedImagesBelongToTheSeriesOfTheirSlot)
{
    const PageSeries opened = series(QStringLiteral("opened"), "Chest CT", 6);
    const PageSeries dropped = series(QStringLiteral("droppedS"), "Chest CT 2", 6);
    auto page = shownPage();
    page->loadSeries(opened.seriesId);
    ASSERT_TRUE(pumpUntil([&] { return !page->isLoading(); }));
    // Slot 1 must exist before the drop, because a drop onto a missing slot does nothing.
    page->multiSeriesLayoutCombo()->setCurrentIndex(1);
    page->onSeriesDropped(1, dropped.seriesId);
    ASSERT_TRUE(pumpUntil([&] { return page->slotLoadCount() == 0; }));
    // Activating the same slot twice gives the staging bridge a chance to connect twice, which the
    // count at the end would reveal.
    page->main2DView()->setActiveSlot(1);
    page->main2DView()->setActiveSlot(1);
    SlicerView* view = page->main2DView()->getContainer(1)->getSubViews().first();
    ImageMenuManager* menu = view->GetMenuManager();
    if (!menu)
        GTEST_SKIP() << "the slice views carry no context menu here";
    Q_EMIT menu->screenshotStoreRequested(QImage(8, 8, QImage::Format_RGB32), QStringLiteral("cap"));
    // Connected once however often the bridge is made.
    page->onActiveContainerStateChanged();
    Q_EMIT menu->screenshotStoreRequested(QImage(8, 8, QImage::Format_RGB32), QStringLiteral("cap2"));
    const QList<ImageStorageWidget::StoredImage> staged = page->sidePanel()->storageWidget()->getAllImages();
    // Two requests must give exactly two images. A doubled connection would stage a request twice
    // and make it three or more.
    ASSERT_EQ(staged.size(), 2);
    // The source is the series dropped into slot 1, not the one the page was opened with.
    EXPECT_EQ(staged.at(0).sourceSeries, dropped.seriesId);
}

TEST_F(PageLinkage, ButtonGridsFollowThePanelWidth)
{
    auto page = shownPage();
    // A panel width in pixels with the column count and button width expected for it.
    struct Case
    {
        int width;
        int columns;
        int button;
    };
    const QStringList captions = {"布局", "标题", "反色", "左右翻转", "上下翻转", "重置",
                                  "距离", "角度", "矩形", "椭圆", "多边形", "箭头", "文本", "取消", "清除"};
    // The width shrinks, grows and returns to 300, so the grid is rebuilt in both directions and
    // must end as it began.
    for (const Case& c : {Case{300, 5, 46}, Case{150, 3, 36}, Case{600, 6, 70}, Case{300, 5, 46}}) {
        page->functionPanel()->setFixedWidth(c.width);
        pumpFor(20);
        // The second call runs at an unchanged width and must neither add nor lose buttons.
        page->updateDynamicButtonLayout();
        page->updateDynamicButtonLayout();
        QGridLayout* grid = page->imageControlGrid();
        // The first row fills exactly `columns` cells.
        EXPECT_NE(grid->itemAtPosition(0, c.columns - 1), nullptr) << c.width;
        EXPECT_EQ(grid->itemAtPosition(0, c.columns), nullptr) << c.width;
        // "重置" (the sixth) sits at row 5 / columns, column 5 % columns.
        QLayoutItem* reset = grid->itemAtPosition(5 / c.columns, 5 % c.columns);
        // At 5 columns this is row 1, column 0; at 3 columns row 1, column 2; at 6 columns row 0,
        // column 5.
        ASSERT_NE(reset, nullptr) << c.width;
        // A cell holds a layout, not a widget, and the button is that layout's first item.
        auto* button = qobject_cast<QWidget*>(reset->layout()->itemAt(0)->widget());
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->width(), c.button) << c.width;
        for (const QString& caption : captions) {
            // A rebuild that left old labels behind would count 2, and one that dropped a button
            // would count 0.
            int count = 0;
            for (QLabel* label : page->functionPanel()->findChildren<QLabel*>())
                count += label->text() == caption ? 1 : 0;
            EXPECT_EQ(count, 1) << caption.toStdString() << " at " << c.width;
        }
    }
}

TEST_F(PageLinkage, HostOpensThePageFromTheDataPage)
{
    PageSeriesSpec spec;
    spec.name = QStringLiteral("host");
    spec.count = 24;
    spec.size = 256;
    spec.description = "Host CT";
    const PageSeries s = makePageSeries(spec);
    ViewerHostWindow window;
    window.resize(1920, 1050);
    window.show();
    pumpFor(300);
    // A double click on the series' row of the data page when the page lists it; else the
    // page's request itself.
    QTableWidgetItem* row = nullptr;
    for (QTableWidget* table : window.dataPage()->findChildren<QTableWidget*>()) {
        const QList<QTableWidgetItem*> found = table->findItems(s.seriesId, Qt::MatchExactly);
        // The search matches cells in any column, so only a hit in column 0 is taken as the
        // series' row.
        if (!found.isEmpty() && found.first()->column() == 0) {
            row = found.first();
            Q_EMIT table->itemDoubleClicked(row);
            break;
        }
    }
    if (!row)
        Q_EMIT window.dataPage()->open2DViewerRequested(s.seriesId);
    // Checked without pumping events: the host must switch pages within the signal call, while the
    // series itself loads afterwards.
    ASSERT_EQ(window.currentPage(), window.viewer2DPage());
    Viewer2DPage* page = window.viewer2DPage();
    ASSERT_TRUE(pumpUntil([&] { return !page->isLoading(); }));
    pumpFor(200);
    EXPECT_EQ(page->main2DView()->getActiveContainer()->getTotalSlices(), 24);
    // The database was reset and holds one series, so its study lists just that one.
    EXPECT_EQ(page->seriesSelector()->seriesList().size(), 1);
    saveShot(&window, QStringLiteral("viewer2d_host.png"));
    Q_EMIT page->switchToDataManagementPage();
    ASSERT_TRUE(pumpUntil([&] { return window.currentPage() == window.dataPage(); }));
}

} // namespace
