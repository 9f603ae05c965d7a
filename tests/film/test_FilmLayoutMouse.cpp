// Mouse scripts on the film's cells: the still and the moved right click, click and Ctrl
// selection, activation by the right button, the reorder drag with its preview and highlights,
// and the answers to the film page's own drags (offscreen).
#include "FilmLayoutFixtures.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"
#include "film/FilmLayoutManager.h"
#include "film/FilmMenuManager.h"
#include "view2d/ImageDrawObj.h"
#include "view2d/SlicerView.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

using filmlayouttest::Film;
using filmlayouttest::numberOf;

namespace {

void send(SlicerView* view, QEvent::Type type, Qt::MouseButton button, QPoint local,
          Qt::KeyboardModifiers modifiers = Qt::NoModifier, QPoint global = QPoint(-1, -1))
{
    if (global == QPoint(-1, -1))
        global = view->mapToGlobal(local);
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(local), QPointF(global), button, held, modifiers);
    QApplication::sendEvent(view, &event);
}

void click(SlicerView* view, Qt::MouseButton button, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    send(view, QEvent::MouseButtonPress, button, QPoint(20, 20), modifiers);
    send(view, QEvent::MouseButtonRelease, button, QPoint(20, 20), modifiers);
}

QPoint centreOf(SlicerView* view)
{
    return view->mapToGlobal(QPoint(view->width() / 2, view->height() / 2));
}

// Closes any popup menu as soon as the event loop runs it, remembering whether one opened.
struct PopupWatcher {
    PopupWatcher()
    {
        QTimer::singleShot(0, [this] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                opened = true;
                popup->close();
            }
        });
    }
    bool opened = false;
};

QList<int> highlights(Film& film)
{
    QList<int> h;
    for (int k = 0; k < film.layout->getCellViewIndices().size(); ++k)
        h.append(int(film.cell(k)->GetDragHighlight()));
    return h;
}

} // namespace

TEST(FilmRightClick, AStillRightClickOpensTheMenuAndAMovedOneDoesNot)
{
    struct Case {
        QPoint release;
        bool opens;
    };
    for (const Case& c : {Case{QPoint(22, 22), true}, Case{QPoint(23, 20), false}, Case{QPoint(20, 17), false}}) {
        Film film(4);
        SlicerView* cell = film.cell(1);
        PopupWatcher watcher;
        send(cell, QEvent::MouseButtonPress, Qt::RightButton, QPoint(20, 20));
        send(cell, QEvent::MouseButtonRelease, Qt::RightButton, c.release);
        QApplication::processEvents();
        EXPECT_EQ(watcher.opened, c.opens) << c.release.x() << "," << c.release.y();
        // The right press reached the view and activated it: its image alone is marked.
        EXPECT_TRUE(film.image(1)->selected);
        EXPECT_EQ(film.layout->getActiveView(), cell);
    }
}

TEST(FilmRightClick, TheMenuKnowsItsCellsPlaceWhenItOpens)
{
    Film film(6);
    film.layout->setCurrentStartIndex(1);
    FilmMenuManager* menu = film.layout->getFilmMenu(film.layout->getCellViewIndices()[3]);
    PopupWatcher watcher;
    click(film.cell(3), Qt::RightButton);
    QApplication::processEvents();
    ASSERT_TRUE(watcher.opened);
    EXPECT_EQ(menu->currentIndex(), 4);
    EXPECT_EQ(menu->totalCount(), 6);
    const QList<QAction*> entries = menu->entryActions();
    EXPECT_TRUE(entries[5]->isEnabled());  // move to first
    EXPECT_TRUE(entries[6]->isEnabled());  // move to last
}

TEST(FilmSelection, ClicksAndCtrlClicksSelectAndMark)
{
    Film film(6);
    FilmLayoutManager& layout = *film.layout;
    QSignalSpy spy(&layout, &FilmLayoutManager::selectionChanged);
    click(film.cell(1), Qt::LeftButton);
    click(film.cell(2), Qt::LeftButton, Qt::ControlModifier);
    QList<int> counts;
    for (const QList<QVariant>& args : spy)
        counts.append(args[0].toInt());
    EXPECT_EQ(counts, (QList<int>{0, 1, 2}));
    EXPECT_TRUE(film.image(1)->selected);
    EXPECT_TRUE(film.image(2)->selected);
    EXPECT_EQ(layout.getSelectedViews(), (QList<SlicerView*>{film.cell(1), film.cell(2)}));

    spy.clear();
    click(film.cell(2), Qt::LeftButton, Qt::ControlModifier);
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy[0][0].toInt(), 1);
    EXPECT_FALSE(film.image(2)->selected);
    EXPECT_TRUE(film.image(1)->selected);

    // A plain click starts over with one cell.
    click(film.cell(3), Qt::LeftButton);
    EXPECT_EQ(layout.getSelectedViews(), (QList<SlicerView*>{film.cell(3)}));
    EXPECT_FALSE(film.image(1)->selected);
    EXPECT_TRUE(film.image(3)->selected);
    // The left press never reached the view: it did not start the view's own drag.
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

TEST(FilmReorder, ADragFromCellZeroToCellThreeAtStartFourMovesImageFourToSeven)
{
    Film film(10);
    FilmLayoutManager& layout = *film.layout;
    layout.setCurrentStartIndex(4);
    QSignalSpy mode(&layout, &FilmLayoutManager::adjustOrderModeChanged);
    layout.setAdjustOrderMode(true);
    layout.setAdjustOrderMode(true);
    EXPECT_EQ(mode.size(), 1);

    SlicerView* source = film.cell(0);
    QSignalSpy moved(&layout, &FilmLayoutManager::imageOrderChanged);
    send(source, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(20, 20));
    EXPECT_EQ(highlights(film), (QList<int>{1, 0, 0, 0}));
    auto* preview = layout.findChild<QLabel*>();
    ASSERT_NE(preview, nullptr);
    EXPECT_FALSE(preview->isVisible());

    // Over cell 2: target highlight; back over the source: the target stays.
    const QPoint overTwo = centreOf(film.cell(2));
    send(source, QEvent::MouseMove, Qt::NoButton, source->mapFromGlobal(overTwo), Qt::NoModifier, overTwo);
    EXPECT_EQ(highlights(film), (QList<int>{1, 0, 2, 0}));
    EXPECT_TRUE(preview->isVisible());
    EXPECT_EQ(preview->size(), QSize(120, 120));
    EXPECT_EQ(preview->geometry().center() + QPoint(1, 1), layout.mapFromGlobal(overTwo) + QPoint(20, 20));
    const QPoint overSource = centreOf(source);
    send(source, QEvent::MouseMove, Qt::NoButton, source->mapFromGlobal(overSource), Qt::NoModifier, overSource);
    EXPECT_EQ(highlights(film), (QList<int>{1, 0, 2, 0}));

    const QPoint overThree = centreOf(film.cell(3));
    send(source, QEvent::MouseButtonRelease, Qt::LeftButton, source->mapFromGlobal(overThree), Qt::NoModifier,
         overThree);
    ASSERT_EQ(moved.size(), 1);
    EXPECT_EQ(moved[0][0].toInt(), 4);
    EXPECT_EQ(moved[0][1].toInt(), 7);
    EXPECT_EQ(film.order(), (QList<int>{0, 1, 2, 3, 5, 6, 7, 4, 8, 9}));
    EXPECT_EQ(numberOf(film.cell(3)->GetCurrentDataset()), 4);
    EXPECT_EQ(highlights(film), (QList<int>{0, 0, 0, 0}));
    EXPECT_FALSE(preview->isVisible());

    // A drop on the source or outside every cell moves nothing and ends the drag.
    for (const QPoint& drop : {centreOf(source), layout.mapToGlobal(QPoint(5, 5))}) {
        send(source, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(20, 20));
        send(source, QEvent::MouseButtonRelease, Qt::LeftButton, source->mapFromGlobal(drop), Qt::NoModifier, drop);
    }
    EXPECT_EQ(moved.size(), 1);

    // Leaving the mode during a drag hides the preview and clears every highlight.
    send(source, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(20, 20));
    send(source, QEvent::MouseMove, Qt::NoButton, source->mapFromGlobal(overTwo), Qt::NoModifier, overTwo);
    layout.setAdjustOrderMode(false);
    EXPECT_FALSE(preview->isVisible());
    EXPECT_EQ(highlights(film), (QList<int>{0, 0, 0, 0}));
}

TEST(FilmOutsideDrops, HighlightAndTargetIndexUnderThePointer)
{
    Film film(6);
    FilmLayoutManager& layout = *film.layout;
    layout.setCurrentStartIndex(4);
    EXPECT_EQ(layout.getDropTargetIndex(centreOf(film.cell(3))), 7);
    EXPECT_EQ(layout.getDropTargetIndex(layout.mapToGlobal(QPoint(5, 5))), -1);
    layout.updateSeriesDragHighlight(centreOf(film.cell(1)));
    EXPECT_EQ(highlights(film), (QList<int>{0, 2, 0, 0}));
    // Between cells (in the film's grey margin) nothing is highlighted.
    layout.updateSeriesDragHighlight(layout.mapToGlobal(QPoint(100, 100)));
    EXPECT_EQ(highlights(film), (QList<int>{0, 0, 0, 0}));
    layout.updateSeriesDragHighlight(centreOf(film.cell(2)));
    layout.clearDragHighlight();
    EXPECT_EQ(highlights(film), (QList<int>{0, 0, 0, 0}));
}
