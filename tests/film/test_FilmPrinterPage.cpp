// The film printer page on a real study database under Xvfb: opening a series (order, printing
// held back until the loader's final report, strip, navigator), a second series opened while
// the first loads, a file cut short (film and strip in step, the message naming it), the view
// modes with pictures of each, and the interim host's way in and out.
#include "DatabaseFixtures.h"
#include "FilmPageFixtures.h"
#include "Viewer2DPageFixtures.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"
#include "database/DataManagementPage.h"
#include "film/FilmImageLoadWorker.h"
#include "film/FilmImageZoomDialog.h"
#include "film/FilmLayoutManager.h"
#include "film/FilmPageNavigator.h"
#include "film/FilmPrintToolbar.h"
#include "film/FilmPrinterPage.h"
#include "film/FilmSeriesSelectionArea.h"
#include "film/FilmStudyListPanel.h"
#include "film/FilmThumbnailStrip.h"
#include "view2d/ImageDrawObj.h"
#include "view2d/SlicerView.h"
#include "../../viewer/ViewerHostWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace filmpagetest;
using zerova::test::pumpFor;
using zerova::test::pumpUntil;

namespace {

QPushButton* printButton(FilmPrinterPage* page)
{
    for (QPushButton* b : page->printToolbar()->findChildren<QPushButton*>())
        if (b->toolTip() == QStringLiteral("打印"))
            return b;
    return nullptr;
}

// Whether every strip thumbnail is the picture of the film image at its position.
void expectStripMatchesFilm(FilmPrinterPage* page)
{
    DBSlicer* film = page->filmImages();
    ASSERT_NE(film, nullptr);
    ASSERT_EQ(page->stripPanel()->getThumbnailCount(), film->GetSlicerNum());
    for (int i = 0; i < film->GetSlicerNum(); ++i) {
        const QImage expected = FilmPrinterPageTestAccess::thumbnail(film->GetSlicer(i)).toImage();
        const QImage shown = page->stripPanel()->getThumbnail(i).toImage();
        EXPECT_FALSE(shown.isNull()) << "strip slot " << i;
        EXPECT_TRUE(shown == expected) << "strip slot " << i << " shows another image";
    }
}

// Debug lines of the page, collected while it lives.
struct DebugLines {
    static inline QStringList lines;
    static void handler(QtMsgType, const QMessageLogContext&, const QString& text) { lines << text; }
    DebugLines()
    {
        lines.clear();
        previous = qInstallMessageHandler(&DebugLines::handler);
    }
    ~DebugLines() { qInstallMessageHandler(previous); }
    QtMessageHandler previous = nullptr;
};

class FilmPage : public ::testing::Test
{
protected:
    void SetUp() override { zerova::test::resetStudyDatabase(); }
};

TEST_F(FilmPage, OpensASeriesInOrderAndPrintsOnlyOnceLoaded)
{
    const FilmSeries series = makeFilmSeries(QStringLiteral("ten"), 10);
    ASSERT_EQ(series.files.size(), 10);
    auto page = shownPage();
    QPushButton* print = printButton(page.get());
    ASSERT_NE(print, nullptr);
    EXPECT_TRUE(print->isEnabled());

    // The button's state as each image arrives (queued behind the page's own handling).
    QList<bool> enabledWhileLoading;
    QObject::connect(page->imageLoader(), &FilmImageLoadWorker::imageLoaded, page.get(),
                     [&](int, int, DBDataset*) { enabledWhileLoading << print->isEnabled(); }, Qt::QueuedConnection);
    DebugLines debug;
    page->loadSeries(series.seriesId);
    EXPECT_TRUE(page->isLoadingInProgress());
    EXPECT_FALSE(print->isEnabled());
    ASSERT_TRUE(waitLoaded(page.get()));
    pumpFor(100);

    EXPECT_EQ(filmPaths(page->filmImages()), series.files);
    EXPECT_EQ(enabledWhileLoading, QList<bool>(10, false));
    EXPECT_TRUE(print->isEnabled());
    EXPECT_EQ(debug.lines.filter(QStringLiteral("FilmPrinterPage: All images loaded. Total: 10")).size(), 1);
    expectStripMatchesFilm(page.get());
    // 2 x 2 pages: 4, 4 and 2 images; page 1 shown.
    EXPECT_EQ(page->navigatorPanel()->getPageCount(), 3);
    EXPECT_EQ(page->navigatorPanel()->getCurrentPage(), 0);
    EXPECT_EQ(page->printToolbar()->getTotalPages(), 3);
    EXPECT_EQ(page->printToolbar()->getCurrentPage(), 1);
    EXPECT_EQ(page->getCurrentPageNumber(), 1);
    // The study list and the picker show the series' study.
    EXPECT_EQ(page->studyPanel()->getInitialStudyId(), series.studyId);
    EXPECT_EQ(page->pickerPanel()->getCurrentSeriesId(), series.seriesId);
    EXPECT_TRUE(page->lastSkippedFiles().isEmpty());

    // Page switching is clamped to the pages there are.
    FilmPrinterPageTestAccess::switchToPage(page.get(), 9);
    EXPECT_EQ(page->getCurrentPageNumber(), 3);
    EXPECT_EQ(page->layoutArea()->getCurrentPageIndex(), 2);
    FilmPrinterPageTestAccess::switchToPage(page.get(), 0);
    EXPECT_EQ(page->getCurrentPageNumber(), 1);
    // The navigator's miniatures get drawn.
    ASSERT_TRUE(pumpUntil([&] {
        auto* t = page->navigatorPanel()->getThumbnail(2);
        return t && page->navigatorPanel()->getPageCount() == 3;
    }));
}

// A new film starts on its first page: after paging in the earlier film, a layout chosen for
// the new one shows (and prints) its first images; clearing all leaves the empty page count.
TEST_F(FilmPage, ANewFilmStartsOnItsFirstPageAndClearingAllEmptiesThePageCount)
{
    const FilmSeries first = makeFilmSeries(QStringLiteral("first"), 10);
    const FilmSeries second = makeFilmSeries(QStringLiteral("second"), 10);
    ASSERT_EQ(second.files.size(), 10);
    auto page = shownPage(first.seriesId);
    ASSERT_NE(page, nullptr);
    FilmPrinterPageTestAccess::switchToPage(page.get(), 2);
    ASSERT_EQ(page->layoutArea()->getCurrentPageIndex(), 1);
    ASSERT_EQ(page->layoutArea()->getCurrentStartIndex(), 4);

    page->loadSeries(second.seriesId);
    ASSERT_TRUE(waitLoaded(page.get()));
    pumpFor(100);
    const auto label = [&] { return page->printToolbar()->findChild<QLabel*>(QStringLiteral("pageLabel"))->text(); };
    const auto printed = [&] {
        QStringList paths;
        for (const PrintImageInfo& info : page->layoutArea()->collectPrintImageInfos())
            paths << info.dataset->filePath;
        return paths;
    };
    for (const QString format : {QStringLiteral("STANDARD\\3,3"), QStringLiteral("STANDARD\\2,2")}) {
        SCOPED_TRACE(format.toStdString());
        Q_EMIT page->printToolbar()->layoutFormatChanged(format);
        pumpFor(50);
        EXPECT_EQ(page->layoutArea()->getCurrentLayoutFormat(), format);
        EXPECT_EQ(page->layoutArea()->getCurrentPageIndex(), 0);
        EXPECT_EQ(page->layoutArea()->getCurrentStartIndex(), 0);
        EXPECT_EQ(page->getCurrentPageNumber(), 1);
        EXPECT_EQ(page->printToolbar()->getCurrentPage(), 1);
        EXPECT_TRUE(label().startsWith(QStringLiteral("1/"))) << label().toStdString();
        const int shown = format.endsWith(QStringLiteral("3,3")) ? 9 : 4;
        EXPECT_EQ(printed(), second.files.mid(0, shown));
    }

    BoxAnswerer yes(QMessageBox::Yes, QStringLiteral("确定清空"));
    Q_EMIT page->printToolbar()->clearAllRequested();
    pumpFor(100);
    EXPECT_EQ(page->filmImages()->GetSlicerNum(), 0);
    EXPECT_EQ(label(), QStringLiteral("1/1")); // as the empty page reads before any film
    EXPECT_EQ(page->printToolbar()->getTotalPages(), 1);
    EXPECT_EQ(page->getCurrentPageNumber(), 1);
    EXPECT_EQ(page->layoutArea()->getCurrentPageIndex(), 0);
    EXPECT_TRUE(printed().isEmpty());
}

TEST_F(FilmPage, ASecondSeriesReplacesTheOneStillLoading)
{
    const FilmSeries first = makeFilmSeries(QStringLiteral("first"), 40);
    const FilmSeries second = makeFilmSeries(QStringLiteral("second"), 6);
    ASSERT_EQ(first.files.size(), 40);
    ASSERT_EQ(second.files.size(), 6);
    // The second series must be asked for while the first still loads. A GUI thread held off
    // long enough (a loaded machine, memcheck) may find the whole first load done: then a new
    // page asks for it again.
    std::unique_ptr<FilmPrinterPage> page;
    for (int attempt = 0; attempt < 5 && !(page && page->isLoadingInProgress()); ++attempt) {
        page = shownPage();
        page->loadSeries(first.seriesId);
        ASSERT_TRUE(pumpUntil([&] { return page->filmImages() && page->filmImages()->GetSlicerNum() >= 6; }));
    }
    ASSERT_TRUE(page->isLoadingInProgress());
    const int firstLoad = page->imageLoader()->currentLoadId();
    page->loadSeries(second.seriesId);
    EXPECT_EQ(page->imageLoader()->currentLoadId(), firstLoad + 1);
    ASSERT_TRUE(waitLoaded(page.get()));
    pumpFor(300); // anything of the first load still queued arrives and is dropped
    EXPECT_EQ(filmPaths(page->filmImages()), second.files);
    expectStripMatchesFilm(page.get());
    EXPECT_EQ(page->navigatorPanel()->getPageCount(), 2);
}

TEST_F(FilmPage, DestroyedWhileLoadingStopsAndJoinsTheLoader)
{
    const FilmSeries series = makeFilmSeries(QStringLiteral("destroyed"), 40);
    auto page = shownPage();
    QPointer<FilmImageLoadWorker> loader = page->imageLoader();
    page->loadSeries(series.seriesId);
    ASSERT_TRUE(pumpUntil([&] { return page->filmImages() && page->filmImages()->GetSlicerNum() >= 3; }));
    ASSERT_TRUE(page->isLoadingInProgress());
    QElapsedTimer clock;
    clock.start();
    page.reset();
    // The run stopped after its current file; loader and thread are gone, nothing runs on.
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_TRUE(loader.isNull());
    pumpFor(100);
}

TEST_F(FilmPage, TheZoomDialogLetsGoOfAReplacedFilm)
{
    const FilmSeries first = makeFilmSeries(QStringLiteral("zoomed"), 5);
    const FilmSeries second = makeFilmSeries(QStringLiteral("next"), 3);
    auto page = shownPage(first.seriesId);
    ASSERT_NE(page, nullptr);
    SlicerView* cell = page->layoutArea()->getView(page->layoutArea()->getCellViewIndices().at(1));
    ASSERT_NE(cell, nullptr);
    Q_EMIT page->layoutArea()->viewDoubleClicked(cell);
    pumpFor(200);
    FilmImageZoomDialog* dialog = page->imageZoomDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    // The film it shows is replaced and freed: the dialog closes and keeps nothing of it.
    page->loadSeries(second.seriesId);
    ASSERT_TRUE(waitLoaded(page.get()));
    pumpFor(100);
    EXPECT_FALSE(dialog->isVisible());
    dialog->show();
    pumpFor(100);
    dialog->hide();
    // Shown again for a cell of the new film, the same dialog is used.
    Q_EMIT page->layoutArea()->viewDoubleClicked(cell);
    pumpFor(200);
    EXPECT_EQ(page->imageZoomDialog(), dialog);
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(FilmPage, AFileCutShortIsLeftOutAndNamed)
{
    const FilmSeries series = makeFilmSeries(QStringLiteral("cut"), 8);
    ASSERT_EQ(series.files.size(), 8);
    const QString cut = series.files.at(2);
    zerova::test::truncateFile(cut, QFileInfo(cut).size() - 4000); // inside the pixels
    auto page = shownPage();
    page->loadSeries(series.seriesId);
    ASSERT_TRUE(waitLoaded(page.get()));
    pumpFor(100);

    QStringList expected = series.files;
    expected.removeAt(2);
    EXPECT_EQ(filmPaths(page->filmImages()), expected);
    expectStripMatchesFilm(page.get());
    ASSERT_EQ(page->lastSkippedFiles().size(), 1);
    EXPECT_TRUE(page->lastSkippedFiles().at(0).contains(cut));
    // Said once, naming the file, without blocking the page.
    QMessageBox* box = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("filmSkippedFilesBox") && w->isVisible())
            box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("1 个图像文件无法读取，未加入胶片："));
    EXPECT_TRUE(box->informativeText().contains(cut));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    box->close();

    // A strip drag moves the image the strip shows: the fifth thumbnail (film image 4, the
    // series' sixth file) to the front.
    Q_EMIT page->stripPanel()->moveImageRequested(4, 0);
    pumpFor(50);
    EXPECT_EQ(page->filmImages()->GetSlicer(0)->filePath, series.files.at(5));
    expectStripMatchesFilm(page.get());
}

TEST_F(FilmPage, ViewModesAndTheirPictures)
{
    const FilmSeries series = makeFilmSeries(QStringLiteral("modes"), 12, 256);
    auto page = shownPage();
    page->resize(1920, 1080);
    page->loadSeries(series.seriesId);
    ASSERT_TRUE(waitLoaded(page.get()));
    page->stripPanel()->setCollapsed(false, false);
    pumpFor(400);

    EXPECT_EQ(page->getViewMode(), FilmPrinterPage::PreviewMode);
    EXPECT_FALSE(page->pickerPanel()->isVisible());
    EXPECT_TRUE(page->stripPanel()->isVisible());
    EXPECT_TRUE(page->studyPanel()->isCollapsed());
    zerova::test::saveShot(page.get(), QStringLiteral("film_page_preview.png"));

    page->togglePreviewExpanded();
    pumpFor(400);
    EXPECT_EQ(page->getViewMode(), FilmPrinterPage::PreviewExpandedMode);
    EXPECT_FALSE(page->stripPanel()->isVisible());
    zerova::test::saveShot(page.get(), QStringLiteral("film_page_expanded.png"));
    page->togglePreviewExpanded();
    EXPECT_EQ(page->getViewMode(), FilmPrinterPage::PreviewMode);

    page->toggleSeriesSelectionMode();
    pumpFor(600);
    EXPECT_EQ(page->getViewMode(), FilmPrinterPage::SeriesSelectionMode);
    EXPECT_TRUE(page->pickerPanel()->isVisible());
    EXPECT_FALSE(page->studyPanel()->isCollapsed());
    zerova::test::saveShot(page.get(), QStringLiteral("film_page_selection.png"));

    // Collapsing the study list by hand returns to the preview mode.
    page->studyPanel()->setCollapsed(true, false);
    pumpFor(100);
    EXPECT_EQ(page->getViewMode(), FilmPrinterPage::PreviewMode);
    EXPECT_FALSE(page->pickerPanel()->isVisible());
}

TEST_F(FilmPage, TheHostOpensThePageAndGoesBack)
{
    const FilmSeries series = makeFilmSeries(QStringLiteral("host"), 5);
    ViewerHostWindow host;
    host.resize(1600, 1000);
    host.show();
    pumpFor(50);
    Q_EMIT host.dataPage()->openFilmPrinterRequested(series.seriesId);
    EXPECT_EQ(host.currentPage(), host.filmPage());
    ASSERT_TRUE(waitLoaded(host.filmPage()));
    EXPECT_EQ(filmPaths(host.filmPage()->filmImages()), series.files);
    Q_EMIT host.filmPage()->printToolbar()->exitRequested();
    pumpFor(50);
    EXPECT_EQ(host.currentPage(), host.dataPage());
}

} // namespace
