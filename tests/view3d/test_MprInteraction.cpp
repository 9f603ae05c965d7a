// Mouse interaction of linked MPR views (offscreen widgets): wheel, page drag, the crosshair's
// slider, crossing and line drags, rotation, window/level and the context menu, and the
// signals the segmentation plug-in connects by signature text.
#include "MprTestVolumes.h"

#include "data/Image2D.h"
#include "view2d/ImageMenuManager.h"
#include "view3d/DrawMprPos.h"
#include "view3d/MPRView.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>

using namespace mprtest;

namespace {

// Delivers a mouse event to w and returns once it has been handled, so a test can read the view's
// state on its next line. `button` is the one that changed and `buttons` those held afterwards: a
// press names the button in both, a move passes NoButton with the held one, and a release names it
// with none left.
void send(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// Turns the wheel at the fixed window point (50, 50). The delta goes into the vertical angle
// delta, where one notch of a common wheel is 120; the pixel delta stays null.
void wheel(QWidget* w, int delta)
{
    QWheelEvent event(QPointF(50, 50), w->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &event);
}

double dot(const double a[3], const double b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Three linked views on one shared volume: views[0] is axial, views[1] coronal and views[2]
// sagittal. The crosshair tests act on the axial view and read the effect from the other two.
class MprViews : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The origin puts the middle voxel (30, 28, 13) at the device origin: -30 + 30, -28 + 28,
        // -13 + 13. With a spacing of 1 a distance in voxels is also one in device units, and the
        // three different sizes tell the axes apart by their slice counts.
        const Grid grid{"cube", {61, 57, 27}, {1.0, 1.0, 1.0}, {-30, -28, -13}, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
        volume = makeVolume(grid, ramp);
        for (int i = 0; i < 3; ++i) {
            views[i] = std::make_unique<MPRView>(MPRView::PlaneMode(i));
            views[i]->resize(300, 300);
            ASSERT_TRUE(views[i]->InitMPR(volume));
        }
        views[0]->SetOtherMPRViews(views[1].get(), views[2].get());
        views[1]->SetOtherMPRViews(views[0].get(), views[2].get());
        views[2]->SetOtherMPRViews(views[0].get(), views[1].get());
        for (auto& v : views)
            v->show();
        QApplication::processEvents();
    }

    // Window position in `view` of a device point.
    QPointF windowOf(MPRView& view, const double p[3])
    {
        double x = 0, y = 0;
        view.DeviceToMprImage(p, x, y);
        view.MprImageToWindow(x, y);
        return QPointF(x, y);
    }

    // The crossing of the other two planes, as the axial view's crosshair finds it.
    void crossing(double out[3])
    {
        QPixmap shot = views[0]->grab(); // a paint refreshes the lines and the focus point
        views[0]->GetDrawMprPos()->GetCrossPointDevice(out);
    }

    vtkSmartPointer<vtkImageData> volume;
    std::unique_ptr<MPRView> views[3];
};

} // namespace

// A delta of zero counts as a step back. From slice 13, say, the three events lead to 14, 13 and
// 12, hence start - 1.
TEST_F(MprViews, WheelMovesOneSliceAndAZeroDeltaMovesBack)
{
    MPRView& v = *views[0];
    const int start = v.GetCurSliceNum();
    wheel(&v, 120);
    EXPECT_EQ(v.GetCurSliceNum(), start + 1);
    wheel(&v, 0);
    wheel(&v, 0);
    EXPECT_EQ(v.GetCurSliceNum(), start - 1);
}

// The press at (40, 60) must miss the crosshair and the slider, which have drags of their own.
// Moving up from 60 to 48 is 12 pixels: two slices of 5 pixels each and a remainder of 2, which is
// kept for the next move. Both slices are announced by a single signal that carries the final
// index.
TEST_F(MprViews, PageDragMovesASlicePerFivePixelsKeepingTheRemainder)
{
    MPRView& v = *views[0];
    QSignalSpy spy(&v, SIGNAL(EmitSliceChanged(int)));
    const int start = v.GetCurSliceNum();
    send(&v, QEvent::MouseButtonPress, QPointF(40, 60), Qt::LeftButton, Qt::LeftButton);
    send(&v, QEvent::MouseMove, QPointF(40, 48), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(v.GetCurSliceNum(), start + 2);
    EXPECT_DOUBLE_EQ(v.GetPageDragRemainder(), 2.0);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), start + 2);
    // A drag beyond the last slice moves nothing and drops the remainder.
    send(&v, QEvent::MouseMove, QPointF(40, -900), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(v.GetCurSliceNum(), start + 2);
    EXPECT_DOUBLE_EQ(v.GetPageDragRemainder(), 0.0);
    send(&v, QEvent::MouseButtonRelease, QPointF(40, -900), Qt::LeftButton, Qt::NoButton);
}

// The coronal view has 57 slices, and its slider runs from 210 (slice 0) up to 140 (slice 56).
// Pointer positions beyond either end, here 100 and 260, stop at the end slice, unlike a page
// drag, which then does not move at all.
TEST_F(MprViews, SliderThumbDragsToEitherEnd)
{
    MPRView& v = *views[1];
    DrawMprPos* pos = v.GetDrawMprPos();
    EXPECT_EQ(pos->SliderBottom(), 210);
    EXPECT_EQ(pos->SliderTop(), 140);
    send(&v, QEvent::MouseButtonPress, QPointF(pos->SliderX(), pos->ThumbTop() + 5), Qt::LeftButton, Qt::LeftButton);
    send(&v, QEvent::MouseMove, QPointF(pos->SliderX(), 100), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(v.GetCurSliceNum(), v.GetMaxSliceNum() - 1);
    send(&v, QEvent::MouseMove, QPointF(pos->SliderX(), 260), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(v.GetCurSliceNum(), 0);
    // Halfway up the track: (210 - 175) / 70 = 0.5, times 56 gives 28, and adding 0.5 before the
    // cut to int rounds to the nearest slice.
    send(&v, QEvent::MouseMove, QPointF(pos->SliderX(), 175), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(v.GetCurSliceNum(), int((210 - 175) / 70.0f * (v.GetMaxSliceNum() - 1) + 0.5f));
    send(&v, QEvent::MouseButtonRelease, QPointF(pos->SliderX(), 175), Qt::LeftButton, Qt::NoButton);
}

TEST_F(MprViews, CrossingDragMovesBothOtherPlanesToThePoint)
{
    MPRView& axial = *views[0];
    double focus[3];
    crossing(focus);
    EXPECT_NEAR(axial.DevicePosToMprDis(focus), 0.0, 1e-9);
    const QPointF start = windowOf(axial, focus);
    // A point 4 voxels right and 3 voxels towards the front.
    const double target[3] = {focus[0] + 4.0, focus[1] - 3.0, focus[2]};
    const QPointF end = windowOf(axial, target);
    send(&axial, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    send(&axial, QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton);
    send(&axial, QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
    // The planes snap to slices one unit apart, so the nearest slice may miss the target by up to
    // half a unit. They are moved without being turned and therefore stay standard planes.
    for (int i : {1, 2}) {
        EXPECT_NEAR(views[i]->DevicePosToMprDis(target), 0.0, 0.5) << "view " << i;
        EXPECT_TRUE(views[i]->IsStandardPlane());
    }
    double moved[3];
    crossing(moved);
    EXPECT_NEAR(moved[0], target[0], 0.5);
    EXPECT_NEAR(moved[1], target[1], 0.5);
    // Dragging only line 1 (the coronal plane's line) leaves the sagittal plane alone.
    const int sagittal = views[2]->GetCurSliceNum();
    const double further[3] = {moved[0] - 20.0, moved[1] + 5.0, moved[2]};
    // Pressing 20 units from the crossing takes hold of the line alone; at the crossing itself
    // both planes would follow. The drag then goes 5 units along y, across the line.
    const double onLine1[3] = {moved[0] - 20.0, moved[1], moved[2]};
    send(&axial, QEvent::MouseButtonPress, windowOf(axial, onLine1), Qt::LeftButton, Qt::LeftButton);
    send(&axial, QEvent::MouseMove, windowOf(axial, further), Qt::NoButton, Qt::LeftButton);
    send(&axial, QEvent::MouseButtonRelease, windowOf(axial, further), Qt::LeftButton, Qt::NoButton);
    EXPECT_NEAR(views[1]->DevicePosToMprDis(further), 0.0, 0.5);
    EXPECT_EQ(views[2]->GetCurSliceNum(), sagittal);
}

TEST_F(MprViews, RightDragOnALineTurnsThatPlaneAboutTheCrossing)
{
    MPRView& axial = *views[0];
    double focus[3];
    crossing(focus);
    auto around = [&](double degrees) {
        const double t = degrees * M_PI / 180.0;
        const double p[3] = {focus[0] - 9.0 * std::cos(t), focus[1] - 9.0 * std::sin(t), focus[2]};
        return windowOf(axial, p);
    };
    // Line 1 is the coronal plane's: it runs along x through the crossing.
    send(&axial, QEvent::MouseButtonPress, around(0), Qt::RightButton, Qt::RightButton);
    for (double degrees = 0; degrees <= 30.0; degrees += 5.0)
        send(&axial, QEvent::MouseMove, around(degrees), Qt::NoButton, Qt::RightButton);
    send(&axial, QEvent::MouseButtonRelease, around(30), Qt::RightButton, Qt::NoButton);

    double m[16];
    views[1]->Getmv(m);
    const double n0[3] = {0, 1, 0}, axialNormal[3] = {0, 0, 1};
    // The third row of the matrix is the plane's normal. Its sign does not matter for the angle,
    // so the absolute value is taken: for a 30 degree turn the product is about 0.866. The next
    // checks hold the turn to the axial normal as its axis, the rows to unit length and right
    // angles, and the plane to the crossing.
    EXPECT_NEAR(std::acos(std::fabs(dot(m + 8, n0))) * 180.0 / M_PI, 30.0, 1.5);
    EXPECT_NEAR(dot(m + 8, axialNormal), 0.0, 1e-9);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(dot(m + 4 * r, m + 4 * c), r == c ? 1.0 : 0.0, 1e-9);
    EXPECT_NEAR(views[1]->DevicePosToMprDis(focus), 0.0, 1e-6);
    EXPECT_FALSE(views[1]->IsStandardPlane());
    EXPECT_TRUE(views[2]->IsStandardPlane());
}

TEST_F(MprViews, RightDragSetsTheWindowAndARightClickOpensTheMenu)
{
    MPRView& v = *views[2];
    const double width = v.GetWindowWidth();
    bool menuSeen = false;
    QTimer closer;
    // The menu has to run its own event loop inside the release event: menuSeen is read right
    // after `send`, and a timer fires only while events are processed. Closing the popup from here
    // ends that loop, without which the test would hang.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            menuSeen = true;
            popup->close();
        }
    });
    closer.start(10);
    send(&v, QEvent::MouseButtonPress, QPointF(40, 60), Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(v.cursor().shape(), Qt::CrossCursor);
    send(&v, QEvent::MouseMove, QPointF(20, 60), Qt::NoButton, Qt::RightButton);
    send(&v, QEvent::MouseButtonRelease, QPointF(20, 60), Qt::RightButton, Qt::NoButton);
    // Dragging 20 pixels to the left widens the window by 20. Such a drag must not end in the
    // menu, while the second gesture, whose release is one pixel away from its press, still counts
    // as a click.
    EXPECT_DOUBLE_EQ(v.GetWindowWidth(), width + 20);
    EXPECT_FALSE(menuSeen);
    send(&v, QEvent::MouseButtonPress, QPointF(40, 60), Qt::RightButton, Qt::RightButton);
    send(&v, QEvent::MouseButtonRelease, QPointF(41, 60), Qt::RightButton, Qt::NoButton);
    EXPECT_TRUE(menuSeen);
}

TEST_F(MprViews, PlugInConnectsItsSignalsBySignatureText)
{
    MPRView& v = *views[0];
    // The leading 2 and 1 are what Qt's SIGNAL and SLOT macros put before a signature. The text is
    // looked up at run time, so a renamed signal or a changed parameter type still compiles and
    // shows only as a failed connection here.
    QSignalSpy slices(&v, "2EmitSliceChanged(int)");
    QSignalSpy corners(&v, "2EmitMprCornerChanged()");
    ASSERT_TRUE(slices.isValid());
    ASSERT_TRUE(corners.isValid());
    QTimer receiver;
    receiver.setSingleShot(true);
    // Far longer than the test runs, so the timer cannot expire before isActive() is read; being
    // active proves that the signal arrived.
    receiver.setInterval(100000);
    EXPECT_TRUE(QObject::connect(&v, "2EmitSliceChanged(int)", &receiver, "1start()"));
    v.SetCurSliceNum(3);
    EXPECT_TRUE(receiver.isActive());
    ASSERT_EQ(slices.count(), 1);
    EXPECT_EQ(slices.at(0).at(0).toInt(), 3);
    // Unchanged index: nothing emitted.
    v.SetCurSliceNum(3);
    EXPECT_EQ(slices.count(), 1);
    v.ResetView();
    EXPECT_EQ(corners.count(), 1);
    EXPECT_EQ(v.GetCurSliceNum(), v.GetMaxSliceNum() / 2);
    // The plug-in hides the cut lines.
    DrawMprPos* pos = v.GetDrawMprPos();
    pos->SetCrossLinesVisible(false);
    EXPECT_FALSE(pos->IsLine1Visible());
    EXPECT_FALSE(pos->IsLine2Visible());
}

TEST_F(MprViews, PixelValueUnderTheMouseIsTheShownPixelAndZeroOutside)
{
    MPRView& v = *views[2];
    const Image2D* image = v.GetImage();
    ASSERT_TRUE(image);
    // Pixel centres lie at half coordinates, so (0.5, 0.5) is the middle of pixel (0, 0). Cutting
    // the window position to whole numbers shifts it by less than one window pixel, which from the
    // centre stays within the same image pixel at this size.
    for (const auto& [i, j] : {std::pair{0, 0}, std::pair{7, 20}, std::pair{image->width - 1, image->height - 1}}) {
        double x = i + 0.5, y = j + 0.5;
        v.MprImageToWindow(x, y);
        EXPECT_EQ(v.GetPosValue(QPoint(int(x), int(y))), image->GetPt(i, j)) << i << "," << j;
    }
    double x = -2.0, y = 3.0;
    v.MprImageToWindow(x, y);
    EXPECT_EQ(v.GetPosValue(QPoint(int(x), int(y))), 0);
}
