// Mouse, wheel and touch scripts against a shown slice view (offscreen platform).
#include "View2DFixtures.h"

#include "view2d/SlicerView.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"

#include <QApplication>
#include <QPointingDevice>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace zerova::test;

namespace {

// Plays scripted mouse, wheel and touch input to a shown SlicerView and checks the outcome in
// three places: the view's getters, the signals it emits, and the zoom, centre and window stored
// in the image. Each test starts from the same state: one 4 by 4 slice, window 400/40, a 200 by
// 200 view that is already active, and a recording object where the menu would be. A drag is
// measured from one move to the next, so the events of a script depend on their order. A spy
// counts only what is emitted after it was made, so where it is created is part of the check.
class InteractionTest : public ::testing::Test
{
protected:
    // Runs before each test body. A failed ASSERT here ends SetUp and makes gtest skip the body,
    // so the tests can use the view and image without checking them.
    void SetUp() override
    {
        // Sixteen equal samples fill 4 rows of 4. The middle of the image therefore lies at 2.0 on
        // both axes, which is the start value of the pan tests.
        SliceSpec spec = ctSpec(4, 4, std::vector<std::int64_t>(16, 40));
        // Window Center 40 and Window Width 400, the values from which the window drags are
        // calculated.
        spec.text(0x00281050, "40").text(0x00281051, "400");
        image = makeSlice(spec);
        slicer.AddSlicer(image);
        view = std::make_unique<SlicerView>();
        view->resize(200, 200);
        ASSERT_TRUE(view->InitSlicer(&slicer, 0));
        // A quiet menu object: the real one would open a modal menu on a right click.
        view->SetCustomMenuManager(&menu);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        // Already the active view, so that focusing it by a click announces nothing more.
        view->SetActived(true);
    }

    // Plays one whole drag: a press, one move per point of the path, and a release at the last
    // point. Tests that need to look at the state between two moves send the events themselves
    // instead.
    void drag(Qt::MouseButton button, QPoint from, std::initializer_list<QPoint> path)
    {
        QTest::mousePress(view.get(), button, Qt::NoModifier, from);
        for (QPoint p : path)
            QTest::mouseMove(view.get(), p);
        // An empty path has no last element to read, so its size is checked first and the release
        // then happens where the press was.
        QTest::mouseRelease(view.get(), button, Qt::NoModifier, path.size() ? *(path.end() - 1) : from);
    }

    // Sends one vertical wheel turn; 120 is one notch and a negative angle turns towards the user.
    // sendEvent delivers before it returns, so the effects can be checked on the next line and a
    // handler can call this again while the first wheel is still being handled.
    void sendWheel(int angle)
    {
        const QPointF at(50, 50);
        QWheelEvent wheel(at, view->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.get(), &wheel);
    }

    // The order of the members matters: they are destroyed from last to first, so the view goes
    // while the slices, the menu object and its log still exist. The menu also takes the address
    // of the log declared before it.
    DBSlicer slicer;
    DBDataset* image = nullptr;
    QStringList menuLog;
    RecordingDrawObj menu{"menu", &menuLog};
    std::unique_ptr<SlicerView> view;
};

} // namespace

TEST_F(InteractionTest, PageDragTurnsEveryFivePixelsIntoAWheelStep)
{
    // The handler copies the angle during the emission, so nothing here relies on the event object
    // afterwards.
    QList<QPoint> angles;
    QObject::connect(view.get(), &SlicerView::EmitwheelEvent,
                     [&](QWheelEvent* e) { angles.append(e->angleDelta()); });
    view->SetInteractionType(WindowInteraction_Page);
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    QTest::mouseMove(view.get(), QPoint(100, 96)); // 4 pixels: nothing yet
    EXPECT_TRUE(angles.isEmpty());
    QTest::mouseMove(view.get(), QPoint(100, 88)); // 12 pixels up in all: two steps, 2 left over
    ASSERT_EQ(angles.size(), 1);
    // Both steps arrive in one event of 2 x 120, not in two events. The next move needs the two
    // leftover pixels to be kept.
    EXPECT_EQ(angles[0], QPoint(0, 240));
    QTest::mouseMove(view.get(), QPoint(100, 85)); // 2 + 3 = 5: one more step
    ASSERT_EQ(angles.size(), 2);
    EXPECT_EQ(angles[1], QPoint(0, 120));
    // The previous step used up the remainder, so 10 pixels down are exactly two steps and the
    // sign turns negative.
    QTest::mouseMove(view.get(), QPoint(100, 95)); // 10 down: two steps towards the user
    ASSERT_EQ(angles.size(), 3);
    EXPECT_EQ(angles[2], QPoint(0, -240));
    // Made only now, to show that releasing a page drag reports no offset, whereas releasing a
    // zoom or pan drag does.
    QSignalSpy offsets(view.get(), &SlicerView::EmitWindowOffsetChanged);
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 95));
    EXPECT_EQ(offsets.count(), 0);
}

TEST_F(InteractionTest, ZoomDragScalesByTwoPercentPerStepWithinTheLimits)
{
    view->SetInteractionType(WindowInteraction_Zoom);
    QSignalSpy zooms(view.get(), &SlicerView::EmitWindowZoomChanged);
    QSignalSpy offsets(view.get(), &SlicerView::EmitWindowOffsetChanged);
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    // Ten moves of one pixel up, each multiplying the zoom by 1.02, give about 1.219. Each move is
    // also announced once.
    for (int i = 1; i <= 10; ++i)
        QTest::mouseMove(view.get(), QPoint(100, 100 - i));
    EXPECT_NEAR(image->zoom, std::pow(1.02, 10), 1e-9);
    EXPECT_EQ(zooms.count(), 10);
    QTest::mouseMove(view.get(), QPoint(130, 90)); // no vertical movement: nothing
    EXPECT_EQ(zooms.count(), 10);
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(130, 90));
    // The zoom is announced while dragging, but the offset only once, at the release.
    EXPECT_EQ(offsets.count(), 1);

    // Set directly in the image to start just under the upper limit: 59.5 x 1.02 would be 60.69,
    // so the first step must stop at 60 and the second must stay there.
    image->zoom = 59.5;
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    QTest::mouseMove(view.get(), QPoint(100, 99));
    EXPECT_DOUBLE_EQ(image->zoom, 60.0);
    QTest::mouseMove(view.get(), QPoint(100, 98));
    EXPECT_DOUBLE_EQ(image->zoom, 60.0);
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 98));
}

TEST_F(InteractionTest, RightDragChangesTheWindowAndNeverBelowWidthOne)
{
    QSignalSpy windows(view.get(), &SlicerView::EmitWindowWiCcChanged);
    QSignalSpy tools(view.get(), &SlicerView::EmitDeleteUninitializedTools);
    QTest::mousePress(view.get(), Qt::RightButton, Qt::NoModifier, QPoint(100, 100));
    // The press alone emits this signal, before anything has been dragged.
    EXPECT_EQ(tools.count(), 1);
    // 10 pixels right add 10 to the width (400 to 410) and 5 pixels up add 5 to the centre (40 to
    // 45).
    QTest::mouseMove(view.get(), QPoint(110, 95));
    EXPECT_DOUBLE_EQ(view->GetWindowWidth(), 410.0);
    EXPECT_DOUBLE_EQ(view->GetWindowCenter(), 45.0);
    // The new window is written into the image as well as the view, with a flag that it has one.
    EXPECT_TRUE(image->hasWindow);
    EXPECT_DOUBLE_EQ(image->windowWidth, 410.0);
    ASSERT_EQ(windows.count(), 1);
    // The signal carries the width first and the centre second, as whole numbers.
    EXPECT_EQ(windows.at(0).at(0).toInt(), 410);
    EXPECT_EQ(windows.at(0).at(1).toInt(), 45);
    QTest::mouseMove(view.get(), QPoint(0, 95)); // 110 pixels left: 300
    EXPECT_DOUBLE_EQ(view->GetWindowWidth(), 300.0);
    QTest::mouseRelease(view.get(), Qt::RightButton, Qt::NoModifier, QPoint(0, 95));
    // One signal for each of the two moves; the release adds none.
    EXPECT_EQ(windows.count(), 2);

    // Switches off the announcement only. The drags below still change the window of the view and
    // of its own image.
    view->SetLinkWiCcChanged(false);
    // 199 pixels is the longest drag to the left in this view, so two are needed to reach the
    // limit: 300 - 199 = 101, then 101 - 199 = -98, which is held at 1.
    drag(Qt::RightButton, QPoint(199, 100), {QPoint(0, 100)});
    EXPECT_DOUBLE_EQ(view->GetWindowWidth(), 101.0);
    drag(Qt::RightButton, QPoint(199, 100), {QPoint(0, 100)});
    EXPECT_DOUBLE_EQ(view->GetWindowWidth(), 1.0);
    EXPECT_TRUE(image->hasWindow);
    EXPECT_DOUBLE_EQ(image->windowWidth, 1.0);
    EXPECT_EQ(windows.count(), 2); // unlinked: no more signals
    // One for each right press in this test, linked or not.
    EXPECT_EQ(tools.count(), 3);
}

TEST_F(InteractionTest, WindowModeDragsLikeTheRightButton)
{
    view->SetInteractionType(WindowInteraction_WindowLevel);
    // 10 pixels left take 10 from the width and 10 pixels down take 10 from the centre, the same
    // rule as for the right button.
    drag(Qt::LeftButton, QPoint(100, 100), {QPoint(90, 110)});
    EXPECT_DOUBLE_EQ(view->GetWindowWidth(), 390.0);
    EXPECT_DOUBLE_EQ(view->GetWindowCenter(), 30.0);
}

TEST_F(InteractionTest, PanMovesTheCentreAndTheReleaseReportsTheOffset)
{
    view->SetInteractionType(WindowInteraction_Pan);
    QList<QPoint> offsets;
    QObject::connect(view.get(), &SlicerView::EmitWindowOffsetChanged,
                     [&](int x, int y) { offsets.append(QPoint(x, y)); });
    // Screen pixels per image pixel. It turns the mouse path into the distance the centre must
    // move.
    const double scale = image->spacingx() * image->fitScale * image->zoom;
    const QPoint before = view->GetOffset();
    drag(Qt::LeftButton, QPoint(100, 100), {QPoint(110, 100), QPoint(120, 90)});
    // The centre moves against the mouse: dragging the picture 20 pixels right brings image points
    // further left into the middle. Vertically, 10 pixels up move the centre down by 10 / scale.
    EXPECT_NEAR(image->centerX, 2.0 - 20.0 / scale, 1e-9);
    EXPECT_NEAR(image->centerY, 2.0 + 10.0 / scale, 1e-9);
    // Two moves but one report, since the offset is announced at the release. It follows the
    // mouse, unlike the centre, and is a whole number, hence the tolerance of one pixel.
    ASSERT_EQ(offsets.size(), 1);
    EXPECT_NEAR(offsets[0].x(), before.x() + 20, 1);
    EXPECT_NEAR(offsets[0].y(), before.y() - 10, 1);
    EXPECT_EQ(offsets[0], view->GetOffset());
}

TEST_F(InteractionTest, MiddleDragPansAndItsReleaseReportsZoomAndOffset)
{
    QSignalSpy zooms(view.get(), &SlicerView::EmitWindowZoomChanged);
    QSignalSpy offsets(view.get(), &SlicerView::EmitWindowOffsetChanged);
    // No interaction type is set first: the middle button pans by itself. Moving left makes the
    // centre grow.
    drag(Qt::MiddleButton, QPoint(100, 100), {QPoint(90, 100)});
    EXPECT_GT(image->centerX, 2.0);
    EXPECT_EQ(zooms.count(), 1);
    EXPECT_EQ(offsets.count(), 1);
}

TEST_F(InteractionTest, EventsGoToAnnotationsThenDrawObjectsThenTheMenu)
{
    // Both objects write into one log, so the list shows the order in which they were asked as
    // well as what they saw.
    QStringList log;
    RecordingDrawObj annotation("ann", &log), drawn("obj", &log);
    view->GetAnnObjManager()->PushDrawObject(&annotation, "a");
    view->GetDrawObjManager()->PushDrawObject(&drawn, "b");
    QSignalSpy activated(view.get(), &CVisualObject::EmitWindowActived);
    view->SetInteractionType(WindowInteraction_Page);
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QTest::mouseMove(view.get(), QPoint(12, 12)); // a page drag: objects do not see it
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(12, 12));
    EXPECT_EQ(log, QStringList({"ann:press", "obj:press", "ann:release", "obj:release"}));
    EXPECT_EQ(menuLog, QStringList({"menu:press", "menu:release"}));
    EXPECT_EQ(activated.count(), 1);

    log.clear();
    menuLog.clear();
    // A result of false means that the object has taken the event, so neither the drawn object nor
    // the menu hears of it.
    annotation.result = false;
    QSignalSpy tools(view.get(), &SlicerView::EmitDeleteUninitializedTools);
    QTest::mousePress(view.get(), Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(log, QStringList({"ann:press"}));
    EXPECT_TRUE(menuLog.isEmpty());
    // The view's own right-button handling comes after the objects. A press that is taken does not
    // get that far, while the same press in the window test emits this signal once.
    EXPECT_EQ(tools.count(), 0);
    EXPECT_EQ(activated.count(), 2); // announced before anything consumes the press
    QTest::mouseRelease(view.get(), Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
}

TEST_F(InteractionTest, WheelIsAlwaysAnnouncedEvenWhenAToolTakesIt)
{
    QStringList log;
    // The last argument is the result: false makes the tool take every wheel.
    RecordingDrawObj eater("tool", &log, false);
    view->GetAnnObjManager()->PushDrawObject(&eater, "a");
    int announced = 0;
    QObject::connect(view.get(), &SlicerView::EmitwheelEvent, [&](QWheelEvent*) {
        // A receiver that turns the wheel of the same view again must not dead-lock it.
        if (++announced == 1)
            sendWheel(-120);
    });
    sendWheel(120);
    // The outer wheel is announced, its handler sends a second one, and that is announced too. The
    // counter ends the recursion there, and the tool has seen each wheel once.
    EXPECT_EQ(announced, 2);
    EXPECT_EQ(log, QStringList({"tool:wheel", "tool:wheel"}));
    EXPECT_DOUBLE_EQ(image->zoom, 1.0); // the view itself does not zoom on the wheel
}

TEST_F(InteractionTest, OnlyALeftDoubleClickIsTheViewsOwn)
{
    QStringList log;
    RecordingDrawObj drawn("obj", &log);
    view->GetDrawObjManager()->PushDrawObject(&drawn, "b");
    QSignalSpy doubles(view.get(), &CVisualObject::EmitLeftmouseDoubleClicked);
    // Built by hand so that the double click arrives alone. QTest::mouseDClick would also send
    // presses and releases, and the log could not be compared with a single entry.
    QMouseEvent right(QEvent::MouseButtonDblClick, QPointF(20, 20), view->mapToGlobal(QPointF(20, 20)),
                      Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &right);
    EXPECT_EQ(doubles.count(), 0);
    EXPECT_EQ(log, QStringList({"obj:double"}));
    EXPECT_TRUE(menuLog.isEmpty());
    QMouseEvent left(QEvent::MouseButtonDblClick, QPointF(20, 20), view->mapToGlobal(QPointF(20, 20)),
                     Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &left);
    EXPECT_EQ(doubles.count(), 1);
}

TEST_F(InteractionTest, TwoFingersPinchWithinTheZoomLimitsAndBlockTheMouse)
{
    QPointingDevice* device = QTest::createTouchDevice();
    QSignalSpy activated(view.get(), &CVisualObject::EmitWindowActived);
    // The touch sequence is sent when the temporary object dies at the end of the statement, so
    // each statement is one event with both fingers. They start 20 pixels apart and then spread to
    // 80, which must enlarge the image.
    QTest::touchEvent(view.get(), device).press(0, QPoint(90, 100)).press(1, QPoint(110, 100));
    QTest::touchEvent(view.get(), device).move(0, QPoint(60, 100)).move(1, QPoint(140, 100));
    const double grown = image->zoom;
    EXPECT_GT(grown, 1.0);
    // While the gesture lasts, mouse presses are ignored.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), view->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &press);
    // A press normally announces the activation before anything can take it, so a count of zero
    // shows that it was dropped entirely.
    EXPECT_EQ(activated.count(), 0);
    // A violent pinch stays inside the limits instead of reaching zero or below.
    QTest::touchEvent(view.get(), device).move(0, QPoint(99, 100)).move(1, QPoint(100, 100));
    QTest::touchEvent(view.get(), device).move(0, QPoint(0, 0)).move(1, QPoint(199, 199));
    QTest::touchEvent(view.get(), device).move(0, QPoint(99, 99)).move(1, QPoint(100, 100));
    QTest::touchEvent(view.get(), device).move(0, QPoint(99, 99)).move(1, QPoint(100, 100));
    EXPECT_GE(image->zoom, 0.6);
    EXPECT_LE(image->zoom, 60.0);
    QTest::touchEvent(view.get(), device).release(0, QPoint(99, 99)).release(1, QPoint(100, 100));
    // The same press is sent again once both fingers are up. It counts now, so the block ends with
    // the gesture.
    QApplication::sendEvent(view.get(), &press);
    EXPECT_EQ(activated.count(), 1);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), view->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &release);
}

TEST_F(InteractionTest, ThreeFingersDraggedRightWidenTheWindow)
{
    QPointingDevice* device = QTest::createTouchDevice();
    // All three presses are chained into one statement and so reach the view as one event.
    // Separate statements would show it one finger, then two, then three.
    QTest::touchEvent(view.get(), device)
        .press(0, QPoint(50, 100))
        .press(1, QPoint(70, 100))
        .press(2, QPoint(90, 100));
    QTest::touchEvent(view.get(), device)
        .move(0, QPoint(80, 90))
        .move(1, QPoint(100, 90))
        .move(2, QPoint(120, 90));
    // Every finger moved 30 pixels right and 10 up, and the window changes by that movement once,
    // not once per finger: 400 + 30 and 40 + 10.
    EXPECT_DOUBLE_EQ(view->GetWindowWidth(), 430.0);
    EXPECT_DOUBLE_EQ(view->GetWindowCenter(), 50.0);
    EXPECT_TRUE(image->hasWindow);
    QTest::touchEvent(view.get(), device).release(0, QPoint(80, 90)).release(1, QPoint(100, 90)).release(2, QPoint(120, 90));
}
