// Editing the film on the film printer page, every question answered by a timer: adding images
// of which some are already on the film, a drop on a layout cell, deleting a page with its strip
// cells, moving the unfilled last page, and the drag hint's page under a row layout.
#include "DatabaseFixtures.h"
#include "FilmPageFixtures.h"
#include "Viewer2DPageFixtures.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"
#include "film/FilmDragPreviewWindow.h"
#include "film/FilmImageLoadWorker.h"
#include "film/FilmLayoutManager.h"
#include "film/FilmPrintToolbar.h"
#include "film/FilmPrinterPage.h"
#include "film/FilmSelectableThumbnail.h"
#include "film/FilmSeriesSelectionArea.h"
#include "film/FilmStudyListPanel.h"
#include "film/FilmThumbnailStrip.h"
#include "view2d/ImageDrawObj.h"
#include "view2d/SlicerView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>

#include <gtest/gtest.h>

using namespace filmpagetest;
using zerova::test::pumpFor;

namespace {

// Builds and delivers one mouse event. sendEvent runs the widget's handler before it returns, so
// whatever the handler does directly has happened by the next line of the test.
void sendMouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(local), QPointF(w->mapToGlobal(local)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// Loads the files in the order given, which is the order the tests later expect on the film.
QList<DBDataset*> loadAll(const QStringList& paths)
{
    QList<DBDataset*> list;
    for (const QString& path : paths)
        list << FilmImageLoadWorker::loadSingleImage(path);
    return list;
}

// Each test starts from a loaded film of ten images in the 2 x 2 layout: page 1 holds images 0 to
// 3, page 2 holds 4 to 7 and page 3 only 8 and 9. The indices, page counts and question texts
// below all follow from this, so a change to the series length changes them too.
class FilmEditing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        zerova::test::resetStudyDatabase();
        film = makeFilmSeries(QStringLiteral("film"), 10);
        other = makeFilmSeries(QStringLiteral("other"), 4);
        // A fatal failure in SetUp keeps gtest from running the test body, so the tests can index
        // film.files and use page without checking again.
        ASSERT_EQ(film.files.size(), 10);
        page = shownPage(film.seriesId);
        ASSERT_NE(page, nullptr);
    }
    void TearDown() override { page.reset(); }

    // Read from the page's film at each call, so a list taken before an edit must be stored to be
    // compared later.
    QStringList paths() const { return filmPaths(page->filmImages()); }

    FilmSeries film;
    FilmSeries other;
    std::unique_ptr<FilmPrinterPage> page;
};

TEST_F(FilmEditing, AddingImagesAlreadyOnTheFilmAsksFirst)
{
    // Two of five already on the film.
    const QStringList offered = {film.files.at(1), other.files.at(0), film.files.at(7), other.files.at(1),
                                 other.files.at(2)};
    {
        // Each answerer lives in its own block, so that only one is active per question and its
        // recorded texts belong to that question alone. The texts are read straight after the call
        // because the question is asked and answered within it.
        BoxAnswerer no(QMessageBox::No);
        FilmPrinterPageTestAccess::batchAdd(page.get(), loadAll(offered));
        ASSERT_EQ(no.texts.size(), 1);
        EXPECT_EQ(no.titles.at(0), QStringLiteral("确认重复添加"));
        EXPECT_EQ(no.texts.at(0), QStringLiteral("选中的 5 张图像中有 2 张已在排版中，确定要继续添加吗？"));
    }
    // No refuses the whole batch: the three images that are not yet on the film stay out as well.
    EXPECT_EQ(paths(), film.files);
    {
        BoxAnswerer yes(QMessageBox::Yes);
        FilmPrinterPageTestAccess::batchAdd(page.get(), loadAll(offered));
        ASSERT_EQ(yes.texts.size(), 1);
    }
    // Yes adds all five at the end in the offered order, the two duplicates included.
    EXPECT_EQ(paths(), film.files + offered);
    pumpFor(200);
    EXPECT_EQ(page->stripPanel()->getThumbnailCount(), 15);
    // 15 images at four per page need four pages, the last one holding three.
    EXPECT_EQ(page->printToolbar()->getTotalPages(), 4);
    // One image, already there: the one-image text.
    {
        BoxAnswerer no(QMessageBox::No);
        FilmPrinterPageTestAccess::batchAdd(page.get(), loadAll({film.files.at(0)}));
        ASSERT_EQ(no.texts.size(), 1);
        EXPECT_EQ(no.texts.at(0), QStringLiteral("该图像已在排版中，确定要重复添加吗？"));
    }
    EXPECT_EQ(paths().size(), 15);
}

TEST_F(FilmEditing, ADropOnCellThreeInsertsThere)
{
    // The view index is looked up through the cell list, since cell numbers and view indices need
    // not agree. Cell 3 is the last one of page 1, which starts at image 0, so it stands for film
    // position 3.
    SlicerView* cell = page->layoutArea()->getView(page->layoutArea()->getCellViewIndices().at(3));
    ASSERT_NE(cell, nullptr);
    // The drop position is given in screen coordinates.
    const QPoint centre = cell->mapToGlobal(cell->rect().center());
    FilmPrinterPageTestAccess::seriesDrop(page.get(), centre, FilmImageLoadWorker::loadSingleImage(other.files.at(0)));
    QStringList expected = film.files;
    // The image that was at position 3 moves to 4, and so becomes the first of page 2.
    expected.insert(3, other.files.at(0));
    EXPECT_EQ(paths(), expected);
    // A drop on no film cell and no thumbnail appends.
    FilmPrinterPageTestAccess::seriesDrop(page.get(), page->mapToGlobal(QPoint(2, 2)),
                                          FilmImageLoadWorker::loadSingleImage(other.files.at(1)));
    expected << other.files.at(1);
    EXPECT_EQ(paths(), expected);
    EXPECT_FALSE(page->dragPreviewWindow()->isPreviewVisible());
}

TEST_F(FilmEditing, DeletingPageTwoTakesItsFourStripCells)
{
    {
        BoxAnswerer yes(QMessageBox::Yes);
        // The page index counts from 0 while the question counts from 1: index 1 is asked about as
        // page 2.
        FilmPrinterPageTestAccess::deletePage(page.get(), 1);
        ASSERT_EQ(yes.texts.size(), 1);
        EXPECT_EQ(yes.titles.at(0), QStringLiteral("删除页面"));
        EXPECT_EQ(yes.texts.at(0), QStringLiteral("确定删除第 2 页？\n\n该页面包含 4 张图像，删除后不可恢复！"));
        // The default button is the cancelling one, so pressing Enter deletes nothing.
        EXPECT_EQ(yes.defaults.at(0), QStringLiteral("取消"));
    }
    QStringList expected = film.files;
    // The end of the range is exclusive: images 4 to 7 go, and 0 to 3, 8 and 9 remain.
    expected.erase(expected.begin() + 4, expected.begin() + 8);
    EXPECT_EQ(paths(), expected);
    ASSERT_EQ(page->stripPanel()->getThumbnailCount(), 6);
    // The count alone would also be right if the wrong four cells had gone, so each remaining
    // picture is compared with the film image at its position.
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(page->stripPanel()->getThumbnail(i).toImage()
                    == FilmPrinterPageTestAccess::thumbnail(page->filmImages()->GetSlicer(i)).toImage())
            << "strip slot " << i;
    EXPECT_EQ(page->printToolbar()->getTotalPages(), 2);
}

TEST_F(FilmEditing, MovingTheUnfilledLastPageAsksAndAFullOneDoesNot)
{
    {
        BoxAnswerer yes(QMessageBox::Yes);
        // Moves the page at index 2, which holds only images 8 and 9, to the front.
        FilmPrinterPageTestAccess::movePage(page.get(), 2, 0);
        ASSERT_EQ(yes.texts.size(), 1);
        EXPECT_EQ(yes.texts.at(0), QStringLiteral("最后一页未填满，移动后空白图窗将由后续图像自动填充。\n\n是否继续移动？"));
        EXPECT_EQ(yes.defaults.at(0), QStringLiteral("确定移动"));
    }
    QStringList after = paths();
    ASSERT_EQ(after.size(), 10);
    // The two moved images lead the film, leaving two cells of page 1 for the images that follow.
    EXPECT_EQ(after.mid(0, 2), film.files.mid(8, 2));
    EXPECT_EQ(page->getCurrentPageNumber(), 1);
    {
        // No question is expected here. The answerer is present so that an unexpected one is
        // recorded and closed instead of blocking the test.
        BoxAnswerer any(QMessageBox::No);
        FilmPrinterPageTestAccess::movePage(page.get(), 0, 1); // page 1 is not the last one
        EXPECT_TRUE(any.texts.isEmpty());
    }
    pumpFor(200);
    EXPECT_EQ(page->stripPanel()->getThumbnailCount(), 10);
}

TEST_F(FilmEditing, TheDragHintNamesThePageByTheLayout)
{
    // Row layout 1,2: three cells per page, so image 9 is on the fourth page (index 3).
    Q_EMIT page->printToolbar()->layoutFormatChanged(QStringLiteral("ROW\\1,2"));
    Q_EMIT page->printToolbar()->applyToAllRequested(QStringLiteral("ROW\\1,2"));
    pumpFor(50);
    ASSERT_EQ(page->layoutArea()->getPageCount(), 4);
    page->dragPreviewWindow()->showPreview(QPixmap(16, 16), QPoint(10, 10));
    FilmPrinterPageTestAccess::thumbnailDragMoved(page.get(), QPoint(20, 20), 9);
    EXPECT_EQ(page->dragPreviewWindow()->getDropTargetIndex(), 9);
    // Counting the four cells of a 2 x 2 page would give 9 / 4 = 2; three cells per page give 9 /
    // 3 = 3.
    EXPECT_EQ(page->dragPreviewWindow()->getDropTargetPage(), 3);
    // An index of -1 means no target, and it must replace the 9 left by the previous move.
    FilmPrinterPageTestAccess::thumbnailDragMoved(page.get(), QPoint(20, 20), -1);
    EXPECT_EQ(page->dragPreviewWindow()->getDropTargetIndex(), -1);
    page->dragPreviewWindow()->hidePreview();
}

TEST_F(FilmEditing, ClearingThePageAndTheFilmAsksAndForgetsTheStudy)
{
    {
        BoxAnswerer yes(QMessageBox::Yes);
        Q_EMIT page->layoutArea()->clearCurrentPageRequested();
        ASSERT_EQ(yes.texts.size(), 1);
        EXPECT_EQ(yes.titles.at(0), QStringLiteral("确认清空"));
        EXPECT_EQ(yes.texts.at(0), QStringLiteral("确定清空当前页的 4 张图像吗？"));
    }
    // The later images move up: the film now starts with the former image 4 and has six left.
    EXPECT_EQ(paths(), film.files.mid(4));
    pumpFor(200);
    EXPECT_EQ(page->stripPanel()->getThumbnailCount(), 6);
    {
        BoxAnswerer no(QMessageBox::No);
        Q_EMIT page->printToolbar()->clearAllRequested();
        ASSERT_EQ(no.texts.size(), 1);
        EXPECT_EQ(no.texts.at(0), QStringLiteral("确定清空全部 6 张图像？\n\n此操作不可撤销！"));
        EXPECT_EQ(no.defaults.at(0), QStringLiteral("取消"));
    }
    EXPECT_EQ(paths().size(), 6);
    {
        BoxAnswerer yes(QMessageBox::Yes);
        Q_EMIT page->printToolbar()->clearAllRequested();
        ASSERT_EQ(yes.texts.size(), 1);
    }
    EXPECT_TRUE(paths().isEmpty());
    EXPECT_EQ(page->stripPanel()->getThumbnailCount(), 0);
    EXPECT_EQ(page->getCurrentPageNumber(), 1);
    EXPECT_TRUE(page->studyPanel()->getInitialStudyId().isEmpty());
    // An empty film asks nothing.
    BoxAnswerer none(QMessageBox::Yes);
    Q_EMIT page->printToolbar()->clearAllRequested();
    EXPECT_TRUE(none.texts.isEmpty());
}

// A file received for the study while "确认重复添加" is open for a thumbnail dragged from the
// picker: the picker rebuilds its grid during the question. The question is asked once the
// thumbnail's release handler has returned, the replaced thumbnail is deleted only afterwards,
// and the answer still applies (run once more under valgrind: no access to a freed thumbnail).
TEST_F(FilmEditing, AFileReceivedWhileTheDuplicateQuestionIsOpenLeavesTheDraggedThumbnailAlone)
{
    FilmSeriesSelectionArea* picker = page->pickerPanel();
    ASSERT_NE(picker, nullptr);
    ASSERT_EQ(picker->getThumbnailCount(), 10);
    // A QPointer turns null when its widget is deleted, so the test can tell that the thumbnail is
    // gone without touching it.
    const QPointer<FilmSelectableThumbnail> dragged = picker->getThumbnailWidget(2);
    ASSERT_TRUE(dragged);

    bool insideRelease = false;
    bool askedInsideRelease = false;
    bool gridReplaced = false;
    QStringList titles;
    QTimer answerer;
    answerer.setInterval(20);
    // Runs in the event loop of the open question, while the code that asked it is still waiting
    // for the answer.
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The wait further down processes events, so this timer fires again before its first run
        // has ended. The property, set before that wait, makes those nested runs return at once;
        // without it another file would be made on each tick.
        if (!box || !box->isVisible() || box->property("answered").toBool())
            return;
        box->setProperty("answered", true);
        titles << box->windowTitle();
        // Taken at the moment the box is found, since the flag may have changed by the time the
        // checks run.
        askedInsideRelease = insideRelease;
        // A file of the study arrives and is recorded while the question is open.
        const FilmSeries received = makeFilmSeries(QStringLiteral("received"), 1, 96, film.studyId.toLatin1());
        EXPECT_EQ(received.files.size(), 1);
        // Requires both the full count and another widget in slot 2, so a grid that is still being
        // refilled does not pass. The result stays false if this takes longer than ten seconds.
        gridReplaced = zerova::test::pumpUntil(
            [&] { return picker->getThumbnailCount() == 10 && picker->getThumbnailWidget(2) != dragged.data(); },
            10000);
        // Comes last, because the answer closes the box and the rebuild has to happen while it is
        // open.
        box->button(QMessageBox::No)->click();
    });
    answerer.start();

    insideRelease = true;
    sendMouse(dragged, QEvent::MouseButtonPress, QPoint(20, 20), Qt::LeftButton, Qt::LeftButton);
    // The pointer travels 20 pixels each way, 40 in Manhattan length, well beyond Qt's default
    // drag distance of 10.
    sendMouse(dragged, QEvent::MouseMove, QPoint(40, 40), Qt::NoButton, Qt::LeftButton);
    sendMouse(dragged, QEvent::MouseButtonRelease, QPoint(40, 40), Qt::LeftButton, Qt::NoButton);
    // Reached only when the release handler has returned. A question asked inside the handler
    // would have been answered before this line, with the flag still true.
    insideRelease = false;
    // The title is recorded before the answer is given, so the wait also needs the box to be gone.
    ASSERT_TRUE(zerova::test::pumpUntil([&] { return !titles.isEmpty() && !QApplication::activeModalWidget(); }));
    pumpFor(100);

    EXPECT_EQ(titles, QStringList{QStringLiteral("确认重复添加")});
    EXPECT_FALSE(askedInsideRelease);
    EXPECT_TRUE(gridReplaced);
    EXPECT_FALSE(dragged) << "the replaced thumbnail is deleted once its handler has returned";
    EXPECT_EQ(paths(), film.files) << "the answer No adds nothing";
    EXPECT_EQ(picker->getThumbnailCount(), 10);
    EXPECT_FALSE(page->dragPreviewWindow()->isPreviewVisible());
}

} // namespace
