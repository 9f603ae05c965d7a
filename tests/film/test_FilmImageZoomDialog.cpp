// The enlarged-image dialog of a film cell: size and place, the delayed start, hand-back on
// every way of closing, the film list or image going away under it, and screenshots of a 3 x 3
// film with its cell menu open and of the dialog (under Xvfb).
#include "FilmLayoutFixtures.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"
#include "film/FilmImageZoomDialog.h"
#include "film/FilmLayoutManager.h"
#include "film/FilmMenuManager.h"
#include "view2d/ImageDrawObj.h"
#include "view2d/SlicerView.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using filmlayouttest::Film;
using filmlayouttest::numberOf;

namespace {

// Creates missing parent folders and does nothing when the folder exists. The result of mkpath is
// ignored, so a folder that cannot be made shows up only as a failed save in the calling test.
QString screenshotPath(const QString& name)
{
    const QString folder = QStringLiteral(ZEROVA_OUTPUT_DIR "/../test-screenshots");
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name;
}

// A 3 x 3 film of nine images with a dialog wired as the film page wires it.
struct ZoomFixture {
    // The film is declared before the dialog, so the layout exists when the dialog takes its
    // pointer and still exists when the dialog is destroyed. Keep that member order.
    ZoomFixture()
        : film(9)
        , dialog(film.layout.get())
    {
        film.layout->setLayoutFormat(QStringLiteral("STANDARD\\3,3"));
        QObject::connect(film.layout.get(), &FilmLayoutManager::imageListReleased, &dialog,
                         [this] { dialog.releaseImageList(); });
        QObject::connect(film.layout.get(), &FilmLayoutManager::imagesLeavingFilm, &dialog,
                         &FilmImageZoomDialog::onImagesLeavingFilm);
        QApplication::processEvents();
    }
    void open(int cell)
    {
        // The view is set while the dialog is hidden, so its setup goes through the delayed start.
        // The wait runs the event loop long enough for that start before the caller looks at the
        // enlarged view.
        dialog.setSlicerView(film.cell(cell));
        dialog.show();
        QTest::qWait(60);
    }
    Film film;
    FilmImageZoomDialog dialog;
};

} // namespace

TEST(ZoomDialogGeometry, TwiceTheCellLimitedByTheScreenAndCentred)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    if (area.size() != QSize(1920, 1080))
        GTEST_SKIP() << "needs a 1920 x 1080 screen";
    struct Case {
        QSize cell;
        QSize dialog;
    };
    // Doubling 400 x 300 gives 800 x 600, which fits. 300 x 900 doubles to 600 x 1800, and a
    // height limit of 1080 scales that by 0.6 to 360 x 1080. 2000 x 500 ends at 1080 x 270: the
    // width too is held to 1080, not to the screen's 1920, and the 4:1 shape stays.
    for (const Case& c : {Case{QSize(400, 300), QSize(800, 600)}, Case{QSize(300, 900), QSize(360, 1080)},
                          Case{QSize(2000, 500), QSize(1080, 270)}}) {
        SlicerView cell;
        cell.resize(c.cell);
        FilmImageZoomDialog dialog;
        dialog.setSlicerView(&cell);
        EXPECT_EQ(dialog.size(), c.dialog);
        EXPECT_EQ(dialog.pos(), QPoint((1920 - c.dialog.width()) / 2, (1080 - c.dialog.height()) / 2));
        EXPECT_EQ(dialog.titleText(), QStringLiteral("图像放大预览")); // no image in the cell
    }
}

class ZoomDialogHandBack : public ::testing::TestWithParam<int> {};

TEST_P(ZoomDialogHandBack, EveryWayOfClosingGivesTheCellItsAdjustments)
{
    ZoomFixture f;
    SlicerView* cell = f.film.cell(4);
    DBDataset* image = cell->GetCurrentDataset();
    // The cell and the dialog show the same image object, so a fit for the larger view would
    // change fitScale for the cell as well. The cell's value is kept here to check that it holds
    // again after closing.
    const double cellFit = image->fitScale;
    f.open(4);
    EXPECT_EQ(f.dialog.titleText(), QStringLiteral("图像 5"));
    ASSERT_FALSE(f.dialog.isInitialisationPending());
    SlicerView* enlarged = f.dialog.enlargedView();
    ASSERT_EQ(enlarged->GetCurrentDataset(), image);
    EXPECT_EQ(enlarged->GetWindowWidth(), cell->GetWindowWidth());

    // The user's adjustments in the dialog.
    enlarged->ViewWiCcChanged(800, 100);
    enlarged->m_MirrorHorizontal = true;
    enlarged->SetInversion(true);
    image->zoom = 2.0;

    // Takes one way out per parameter: Escape, the first QPushButton found in the dialog, reject()
    // or close(). The checks after the switch are the same for all four.
    switch (GetParam()) {
    case 0: QTest::keyClick(&f.dialog, Qt::Key_Escape); break;
    case 1: QTest::mouseClick(f.dialog.findChild<QPushButton*>(), Qt::LeftButton); break;
    case 2: f.dialog.reject(); break;
    default: f.dialog.close(); break;
    }
    QApplication::processEvents();
    EXPECT_FALSE(f.dialog.isVisible());
    EXPECT_EQ(cell->GetWindowWidth(), 800.0);
    EXPECT_EQ(cell->GetWindowCenter(), 100.0);
    EXPECT_TRUE(cell->m_MirrorHorizontal);
    EXPECT_FALSE(cell->m_MirrorVertical);
    EXPECT_TRUE(cell->GetInversion());
    EXPECT_DOUBLE_EQ(image->zoom, 2.0);
    EXPECT_DOUBLE_EQ(image->fitScale, cellFit);
    // The cell keeps the window when it shows the image again.
    f.film.layout->refreshCurrentViews();
    EXPECT_EQ(cell->GetWindowWidth(), 800.0);
    // Hidden, the dialog holds nothing of the film.
    EXPECT_EQ(enlarged->GetSlicer(), nullptr);
    EXPECT_EQ(enlarged->GetCurrentDataset(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(EscapeCloseButtonRejectClose, ZoomDialogHandBack, ::testing::Values(0, 1, 2, 3));

TEST(ZoomDialogLifetime, AFilmListReplacedWhileHiddenOrShownIsNeverUsed)
{
    ZoomFixture f;
    // Replaced while hidden.
    f.open(2);
    f.dialog.close();
    f.film.layout->clearDataReferences();
    f.film.list.reset();
    f.film.list = std::make_unique<DBSlicer>();
    // Loads img_006 to img_008, so cell 1 must show image 7, where the old list had image 1.
    for (int i = 0; i < 3; ++i)
        f.film.list->AddSlicer(DBDataset::LoadFromFile(f.film.dir.filePath(QStringLiteral("img_00%1.dcm").arg(i + 6))));
    f.film.layout->loadDatasets(f.film.list.get());
    f.film.layout->setCurrentPageIndex(0);
    f.open(1);
    EXPECT_EQ(numberOf(f.dialog.enlargedView()->GetCurrentDataset()), 7);
    f.dialog.repaint();

    // Replaced while shown: the dialog closes without handing anything back.
    SlicerView* cell = f.film.cell(1);
    const double cellWidth = cell->GetWindowWidth();
    // The list is destroyed before events are processed, so work the dialog still has queued meets
    // a list that no longer exists. The 900/300 window must be dropped, leaving the cell's width
    // as saved.
    f.dialog.enlargedView()->ViewWiCcChanged(900, 300);
    f.film.layout->clearDataReferences();
    f.film.list.reset();
    QApplication::processEvents();
    EXPECT_FALSE(f.dialog.isVisible());
    EXPECT_EQ(f.dialog.enlargedView()->GetCurrentDataset(), nullptr);
    EXPECT_EQ(cell->GetWindowWidth(), cellWidth);
    f.dialog.enlargedView()->repaint();
    f.dialog.close();
}

TEST(ZoomDialogLifetime, AnImageLeavingTheFilmClosesTheDialogAndIsFreedSafely)
{
    ZoomFixture f;
    f.open(4);
    // Menus are kept per view, so the cell position is first turned into a view index. The image
    // deleted is the one the dialog is showing.
    f.film.layout->getFilmMenu(f.film.layout->getCellViewIndices()[4])->entryActions()[0]->trigger(); // delete
    QApplication::processEvents();
    EXPECT_FALSE(f.dialog.isVisible());
    EXPECT_EQ(f.dialog.enlargedView()->GetCurrentDataset(), nullptr);
    EXPECT_EQ(f.film.list->GetSlicerNum(), 8);

    // A cut image too leaves the film.
    f.open(0);
    f.film.layout->getFilmMenu(0)->entryActions()[7]->trigger(); // cut
    QApplication::processEvents();
    EXPECT_FALSE(f.dialog.isVisible());

    // A source cell view that is gone is not used.
    auto bare = std::make_unique<SlicerView>();
    bare->resize(200, 200);
    f.dialog.setSlicerView(bare.get());
    f.dialog.show();
    // Destroyed before the event loop runs again, so the delayed start comes due with its source
    // already gone. The dialog must notice this by itself, and sourceView() turns null.
    bare.reset();
    QTest::qWait(30);
    f.dialog.close();
    EXPECT_EQ(f.dialog.sourceView(), nullptr);
}

TEST(ZoomDialogLifetime, RetargetingAVisibleDialogShowsTheNewCellAtOnce)
{
    ZoomFixture f;
    f.open(1);
    // No wait follows: a dialog that is already visible takes over the new cell inside this call
    // instead of through the delayed start.
    f.dialog.setSlicerView(f.film.cell(6));
    EXPECT_FALSE(f.dialog.isInitialisationPending());
    EXPECT_EQ(numberOf(f.dialog.enlargedView()->GetCurrentDataset()), 6);
    f.dialog.enlargedView()->ViewWiCcChanged(700, 70);
    f.dialog.reject();
    EXPECT_EQ(f.film.cell(6)->GetWindowWidth(), 700.0);
    EXPECT_EQ(f.film.cell(1)->GetWindowWidth(), 400.0);
}

TEST(FilmScreenshots, AThreeByThreeFilmWithItsMenuOpenAndTheEnlargedImage)
{
    ZoomFixture f;
    FilmLayoutManager& layout = *f.film.layout;
    layout.resize(1020, 800);
    layout.move(0, 0);
    QTest::qWait(50);
    f.film.cell(1)->GetCurrentDataset()->selected = true;
    layout.refreshCurrentViews();

    QImage composed;
    // The menu keeps show_menu below from returning while it is open, so the picture is taken by a
    // timer set beforehand and fired from the menu's own event loop. Closing the popup is what
    // lets show_menu return.
    QTimer::singleShot(50, [&] {
        QWidget* popup = QApplication::activePopupWidget();
        composed = layout.grab().toImage();
        if (popup) {
            QPainter painter(&composed);
            // The popup is a window of its own and missing from the layout's grab, so it is
            // painted in at its screen position, mapped to the layout's coordinates.
            painter.drawPixmap(layout.mapFromGlobal(popup->mapToGlobal(QPoint(0, 0))), popup->grab());
            popup->close();
        }
    });
    FilmMenuManager* menu = layout.getFilmMenu(layout.getCellViewIndices()[4]);
    menu->show_menu(f.film.cell(4)->mapToGlobal(QPoint(40, 40)));
    ASSERT_FALSE(composed.isNull());
    EXPECT_TRUE(composed.save(screenshotPath(QStringLiteral("film_layout_3x3_menu.png"))));

    f.open(4);
    QTest::qWait(50);
    const QImage shot = f.dialog.grab().toImage();
    EXPECT_TRUE(shot.save(screenshotPath(QStringLiteral("film_zoom_dialog.png"))));
    // The enlarged image is drawn: the view is not all black.
    const QImage view = f.dialog.enlargedView()->grab().toImage();
    // Samples every fourth pixel in both directions, one in sixteen, and counts those brighter
    // than gray 40; each comparison adds 0 or 1.
    int lit = 0;
    for (int y = 0; y < view.height(); y += 4)
        for (int x = 0; x < view.width(); x += 4)
            lit += qGray(view.pixel(x, y)) > 40;
    EXPECT_GT(lit, 100);
    f.dialog.close();
}
