// The distance and angle tools on a shown slice view: placing by clicks and drags, labels in
// millimetres and degrees, hit tests, dragging, Escape and the "删除" menu entry.
#include "ToolTestSupport.h"

#include "view2d/AngleTool.h"
#include "view2d/LineDistanceTool.h"
#include "view2d/SlicerView.h"

#include <QDir>
#include <QKeyEvent>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

using namespace zerova::test;

namespace {

// One bench supplies the tool, its shown view and spies on the started, picked and deleted
// signals. win() turns image pixels into widget positions, so the tests state points in image
// coordinates.
template <typename T> using Bench = ToolBench<T>;

// Points travel from image to widget coordinates and back, which leaves rounding errors; an exact
// comparison would fail for no reason.
void expectNear(QPointF actual, QPointF expected)
{
    EXPECT_NEAR(actual.x(), expected.x(), 1e-6);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-6);
}

} // namespace

TEST(DistanceTool, AClickPlacesTheStartAndTheNextPressTheEnd)
{
    Bench<LineDistanceTool> b;
    // The click's release lies on its press, so it must not end the measurement: one point is
    // stored and the tool keeps drawing.
    click(b.widget(), b.view.win(10, 20));
    EXPECT_TRUE(b.tool.IsDrawing());
    ASSERT_EQ(b.tool.GetPoints().size(), 1);
    EXPECT_EQ(b.started.count(), 1);
    EXPECT_EQ(b.picked.count(), 0);

    moveTo(b.widget(), b.view.win(40, 60));
    // The second press alone completes the line; no release is sent before the checks. Starting
    // was signalled at the first point, and picked follows at completion.
    press(b.widget(), b.view.win(40, 60));
    EXPECT_TRUE(b.tool.IsComplete());
    EXPECT_FALSE(b.tool.IsDrawing());
    ASSERT_EQ(b.tool.GetPoints().size(), 2);
    expectNear(b.tool.GetPoints()[0], {10, 20});
    expectNear(b.tool.GetPoints()[1], {40, 60});
    EXPECT_EQ(b.started.count(), 1);
    EXPECT_EQ(b.picked.count(), 1);
    // The points differ by 30 and 40 pixels, a 3-4-5 triangle, and the default image has 1 mm
    // pixels.
    EXPECT_DOUBLE_EQ(b.tool.GetDistance(), 50.0);
    EXPECT_EQ(b.tool.GetLabelText(), "50.00 mm");
}

// The length's label sits beside its line, as the angle's does: every pixel of the line away
// from its end dots stays the line's blue (the label's box would darken it), and the label is
// drawn next to the middle of the line.
TEST(DistanceTool, TheLabelSitsBesideTheLineNotOnIt)
{
    struct Case
    {
        const char* what;
        QPointF from, to; // image pixels (4 widget pixels each)
    };
    // The directions matter because the label has to move aside differently for each slope. The
    // short line is 10 image pixels, or 40 widget pixels, and leaves the label the least room.
    const Case cases[] = {
        {"horizontal", {15, 50}, {85, 50}},   {"vertical", {50, 10}, {50, 90}},
        {"diagonal", {15, 15}, {85, 85}},     {"rising diagonal", {15, 85}, {85, 15}},
        {"shallow", {10, 60}, {90, 45}},      {"short", {45, 50}, {55, 50}},
        {"steep, leftwards", {60, 10}, {40, 90}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench<LineDistanceTool> b;
        click(b.widget(), b.view.win(c.from));
        moveTo(b.widget(), b.view.win(c.to));
        press(b.widget(), b.view.win(c.to));
        ASSERT_TRUE(b.tool.IsComplete());
        const QImage shot = b.widget()->grab().toImage();
        // Optional output for looking at the labels: when the variable names a directory, each
        // case is saved there, "steep, leftwards" as length_label_steep_leftwards.png. The checks
        // do not depend on it.
        if (const QByteArray dir = qgetenv("ZEROVA_SCREENSHOT_DIR"); !dir.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(dir));
            shot.save(QString::fromLocal8Bit(dir) + QStringLiteral("/length_label_%1.png")
                                                        .arg(QString::fromLatin1(c.what).replace(QLatin1Char(' '), QLatin1Char('_'))
                                                                 .remove(QLatin1Char(','))));
        }
        const QPointF p0 = b.view.win(c.from), p1 = b.view.win(c.to);
        const double length = std::hypot(p1.x() - p0.x(), p1.y() - p0.y());
        int covered = 0, sampled = 0;
        // Eight pixels at either end are skipped because the end dots cover the line there. The
        // short line of 40 pixels still gives 25 samples, from 8 to 32.
        for (double d = 8.0; d <= length - 8.0; d += 1.0) {
            const QPointF p = p0 + (p1 - p0) * (d / length);
            // Some pixel next to the point shows the line's own blue (antialiased edges are
            // paler); under the label's box all of them would be darkened.
            bool blue = false;
            // A slanted line rarely passes through the exact pixel its point rounds down to, so
            // the neighbours in a 3 × 3 block count as well.
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const QColor pixel = shot.pixelColor(int(std::floor(p.x())) + dx, int(std::floor(p.y())) + dy);
                    blue = blue || (pixel.blue() > 200 && pixel.red() < 60 && pixel.green() < 60);
                }
            ++sampled;
            covered += blue ? 0 : 1;
        }
        // Without this check a loop that took no samples would pass the next line with nothing
        // tested.
        EXPECT_GT(sampled, 20);
        EXPECT_EQ(covered, 0) << "line pixels hidden by the label, of " << sampled;
        // The label's orange text lies near the middle of the line.
        const QPointF middle = (p0 + p1) / 2.0;
        int orange = 0, far = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QColor pixel = shot.pixelColor(x, y);
                // The bounds are loose enough for antialiased letters, yet they exclude the line's
                // blue and the black background.
                if (pixel.red() > 200 && pixel.green() > 90 && pixel.green() < 170 && pixel.blue() < 80) {
                    ++orange;
                    // The limit is 100 widget pixels, or 25 image pixels, from the middle of the
                    // line.
                    far += std::hypot(x - middle.x(), y - middle.y()) > 100.0 ? 1 : 0;
                }
            }
        }
        EXPECT_GT(orange, 20) << "the label is drawn";
        EXPECT_EQ(far, 0) << "the label stays beside the middle of the line";
    }
}

TEST(DistanceTool, AReleaseTwoImagePixelsAwayEndsTheMeasurementAndACloserOneDoesNot)
{
    // The offsets are image pixels. Exactly 2.0 already completes, so the limit is inclusive; 1.9
    // leaves the start placed and the end still open.
    const struct
    {
        double dx;
        bool completes;
    } cases[] = {{1.9, false}, {2.0, true}, {2.1, true}, {30.0, true}};
    for (const auto& c : cases) {
        Bench<LineDistanceTool> b;
        press(b.widget(), b.view.win(10, 10));
        // The left button is passed as held, which makes this a drag and not a plain hover.
        moveTo(b.widget(), b.view.win(10 + c.dx, 10), Qt::LeftButton);
        release(b.widget(), b.view.win(10 + c.dx, 10));
        EXPECT_EQ(b.tool.IsComplete(), c.completes) << c.dx;
        EXPECT_EQ(b.picked.count(), c.completes ? 1 : 0) << c.dx;
        if (c.completes)
            expectNear(b.tool.GetPoints()[1], {10 + c.dx, 10});
    }
}

TEST(DistanceTool, TheLengthUsesTheColumnAndRowSpacingsOfTheShownImage)
{
    // Pixel Spacing is "row\column": y 0.8 mm, x 0.5 mm.
    Bench<LineDistanceTool> b(squareImage("0.8\\0.5"));
    click(b.widget(), b.view.win(0, 0));
    click(b.widget(), b.view.win(10, 10));
    ASSERT_TRUE(b.tool.IsComplete());
    // Ten columns at 0.5 mm are 5 mm and ten rows at 0.8 mm are 8 mm, so the length is √89, about
    // 9.43. Swapped spacings would give the same sum here only because both differences are equal.
    EXPECT_NEAR(b.tool.GetDistance(), std::sqrt(25.0 + 64.0), 1e-9);
    EXPECT_EQ(b.tool.GetLabelText(), "9.43 mm");

    // Without a view there is no spacing: the length reads 0.
    LineDistanceTool loose;
    EXPECT_EQ(loose.GetLabelText(), "0.00 mm");
}

TEST(DistanceTool, HandlesAndTheSegmentAreHitWithinTenWidgetPixels)
{
    Bench<LineDistanceTool> b;
    click(b.widget(), b.view.win(20, 50));
    click(b.widget(), b.view.win(60, 50));
    ASSERT_TRUE(b.tool.IsComplete());
    const QPointF start = b.view.win(20, 50);
    const QPointF middle = b.view.win(40, 50);
    const struct
    {
        QPointF at;
        bool hit;
    } cases[] = {
        {start + QPointF(-9.9, 0), true}, {start + QPointF(-10, 0), false},  {start + QPointF(0, 9.9), true},
        {middle + QPointF(0, 9.9), true}, {middle + QPointF(0, -10), false}, {middle + QPointF(0, 40), false},
    };
    for (const auto& c : cases) {
        // The handler is called directly because its return value matters: false means the tool
        // consumed the press, true that it lets the event pass on.
        auto pressEvent = mouseEvent(b.widget(), QEvent::MouseButtonPress, c.at);
        EXPECT_EQ(b.tool.mousePressEvent(b.widget(), pressEvent.get()), !c.hit)
            << c.at.x() << "," << c.at.y();
        EXPECT_EQ(b.tool.IsMoving(), c.hit);
        // Ends a drag begun by a hit, so the next case starts with IsMoving() false. The cases
        // share one tool and rely on a miss leaving the finished measurement alone.
        auto releaseEvent = mouseEvent(b.widget(), QEvent::MouseButtonRelease, c.at);
        b.tool.mouseReleaseEvent(b.widget(), releaseEvent.get());
    }
}

TEST(DistanceTool, DraggingAPointOrTheSegmentFollowsTheMouseFromWhereTheDragBegan)
{
    Bench<LineDistanceTool> b;
    click(b.widget(), b.view.win(20, 20));
    click(b.widget(), b.view.win(60, 20));

    // The end alone, in several steps: each step is applied to the points at the press.
    const QPointF end = b.view.win(60, 20);
    // Steps added to points already moved would pile up: after seven steps the end would have
    // travelled 1 + 2 + ... + 7 = 28 steps instead of 7.
    press(b.widget(), end);
    for (int step = 1; step <= 7; ++step)
        moveTo(b.widget(), end + QPointF(step * 3.3, step * 1.7), Qt::LeftButton);
    release(b.widget(), end + QPointF(7 * 3.3, 7 * 1.7));
    EXPECT_FALSE(b.tool.IsMoving());
    const QPointF expectedEnd = b.view.win(60, 20) + QPointF(7 * 3.3, 7 * 1.7);
    // The end moved by (23.1, 11.9) widget pixels, which is (5.775, 2.975) image pixels at four to
    // one. WindowToImage converts both variables in place, giving about (65.775, 22.975).
    double ex = expectedEnd.x(), ey = expectedEnd.y();
    b.view.view()->WindowToImage(ex, ey);
    expectNear(b.tool.GetPoints()[1], {ex, ey});
    expectNear(b.tool.GetPoints()[0], {20, 20});

    // The segment moves both points.
    const QPointF onSegment = (b.view.win(20, 20) + b.view.win(ex, ey)) / 2.0;
    // Subtracting two mapped points cancels the view's offset and leaves the pure displacement,
    // here 5 by 10 image pixels or 20 by 40 widget pixels.
    const QPointF delta = b.view.win(5, 10) - b.view.win(0, 0);
    press(b.widget(), onSegment);
    moveTo(b.widget(), onSegment + delta, Qt::LeftButton);
    release(b.widget(), onSegment + delta);
    expectNear(b.tool.GetPoints()[0], {25, 30});
    expectNear(b.tool.GetPoints()[1], {ex + 5, ey + 10});
    // The one picked signal dates from placing the line; neither drag may send another.
    EXPECT_EQ(b.picked.count(), 1);
}

TEST(DistanceTool, EscapeEmptiesTheMeasurementWithoutASignal)
{
    Bench<LineDistanceTool> b;
    click(b.widget(), b.view.win(20, 20));
    click(b.widget(), b.view.win(60, 20));
    keyPress(b.widget(), Qt::Key_Escape);
    EXPECT_TRUE(b.tool.GetPoints().isEmpty());
    EXPECT_FALSE(b.tool.IsComplete());
    // Escape clears the points silently, unlike the menu entry tested below, which does send the
    // deleted signal.
    EXPECT_EQ(b.deleted.count(), 0);
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    // True means the key was not consumed, so other handlers may still use it.
    EXPECT_TRUE(b.tool.keyPressEvent(b.widget(), &other));
}

TEST(DistanceTool, TheMenuOfAStartedMeasurementDeletesIt)
{
    Bench<LineDistanceTool> b;
    click(b.widget(), b.view.win(20, 20));
    ASSERT_TRUE(b.tool.IsDrawing());
    // Must exist before the right press, because the menu opens during that press and has to be
    // answered while the press is still being handled.
    ModalResponder responder(true, [](QWidget* popup) { chooseMenuEntry(popup, QStringLiteral("删除")); });
    // The press lands on the one point placed so far: the menu needs the figure under the mouse,
    // and an unfinished measurement is enough.
    press(b.widget(), b.view.win(20, 20), Qt::RightButton);
    EXPECT_TRUE(responder.answered());
    EXPECT_EQ(b.deleted.count(), 1);
    EXPECT_TRUE(b.tool.GetPoints().isEmpty());
    EXPECT_FALSE(b.tool.IsDrawing());
}

TEST(DistanceTool, ARightPressAwayFromTheFigureOrWithoutAViewIsNotConsumed)
{
    Bench<LineDistanceTool> b;
    click(b.widget(), b.view.win(20, 20));
    click(b.widget(), b.view.win(60, 20));
    // Ten image pixels below the segment are 40 widget pixels, well outside the hit distance of
    // 10.
    auto far = mouseEvent(b.widget(), QEvent::MouseButtonPress, b.view.win(40, 60), Qt::RightButton);
    EXPECT_TRUE(b.tool.mousePressEvent(b.widget(), far.get()));

    LineDistanceTool loose;
    QWidget plain;
    auto first = mouseEvent(&plain, QEvent::MouseButtonPress, {10, 10});
    // Even without a view a left press is consumed, unlike the right and middle presses that
    // follow.
    EXPECT_FALSE(loose.mousePressEvent(&plain, first.get()));
    auto right = mouseEvent(&plain, QEvent::MouseButtonPress, {10, 10}, Qt::RightButton);
    EXPECT_TRUE(loose.mousePressEvent(&plain, right.get()));
    auto middle = mouseEvent(&plain, QEvent::MouseButtonPress, {10, 10}, Qt::MiddleButton);
    EXPECT_TRUE(loose.mousePressEvent(&plain, middle.get()));
}

// ---------------------------------------------------------------------------------------------

TEST(AngleTool, ThreeClicksMakeAnAngleMeasuredInThePatientPlane)
{
    // Points come in click order: end of the first arm, vertex, end of the second arm. In the last
    // case the first click and the vertex coincide, so that arm has no length; the angle must then
    // read 0 and not come from a division by zero.
    const struct
    {
        QByteArray spacing;
        QPointF a, vertex, b;
        double degrees;
        const char* label;
    } cases[] = {
        {"1\\1", {10, 50}, {50, 50}, {50, 10}, 90.0, "90.0°"},
        {"0.8\\0.5", {10, 50}, {50, 50}, {90, 50}, 180.0, "180.0°"},
        // 45 degrees in pixels, but x pixels are 0.5 mm and y pixels 0.8 mm.
        {"0.8\\0.5",
         {30, 30},
         {40, 30},
         {30, 40},
         std::acos(25.0 / (5.0 * std::sqrt(89.0))) * 180.0 / M_PI,
         "58.0°"},
        {"1\\1", {50, 50}, {50, 50}, {90, 10}, 0.0, "0.0°"},
    };
    // For the oblique case the arms are (-5, 0) and (-5, 8) mm. Their product is 25 and their
    // lengths are 5 and √89, so the cosine is about 0.53 and the label 58.0°, where plain pixels
    // would give 45.0°.
    for (const auto& c : cases) {
        Bench<AngleTool> b(squareImage(c.spacing));
        click(b.widget(), b.view.win(c.a));
        EXPECT_EQ(b.started.count(), 1);
        click(b.widget(), b.view.win(c.vertex));
        // Two clicks give one arm, so the tool must keep drawing until the third.
        EXPECT_TRUE(b.tool.IsDrawing());
        click(b.widget(), b.view.win(c.b));
        ASSERT_TRUE(b.tool.IsComplete()) << c.label;
        EXPECT_EQ(b.picked.count(), 1);
        EXPECT_NEAR(b.tool.GetAngle(), c.degrees, 1e-6) << c.label;
        // The degree sign is not ASCII, so the expected text is decoded explicitly as UTF-8.
        EXPECT_EQ(b.tool.GetLabelText(), QString::fromUtf8(c.label));
    }
}

TEST(AngleTool, ADragMakesTheFirstArmAndOneMoreClickTheSecond)
{
    Bench<AngleTool> b;
    press(b.widget(), b.view.win(10, 50));
    moveTo(b.widget(), b.view.win(30, 50), Qt::LeftButton);
    // The release lies beyond the last move, so the vertex must be taken from the release
    // position. A vertex left at the move would stay at (30, 50).
    release(b.widget(), b.view.win(50, 50));
    ASSERT_EQ(b.tool.GetPoints().size(), 2);
    EXPECT_TRUE(b.tool.IsDrawing());
    expectNear(b.tool.GetPoints()[1], {50, 50});
    // The arms are now (-40, 0) and (0, 40), a right angle. The drag replaced the first two
    // clicks, and both signals are still sent once.
    click(b.widget(), b.view.win(50, 90));
    EXPECT_TRUE(b.tool.IsComplete());
    EXPECT_NEAR(b.tool.GetAngle(), 90.0, 1e-9);
    EXPECT_EQ(b.started.count(), 1);
    EXPECT_EQ(b.picked.count(), 1);
}

TEST(AngleTool, TheVertexAndBothArmsAreHandles)
{
    Bench<AngleTool> b;
    click(b.widget(), b.view.win(10, 50));
    click(b.widget(), b.view.win(50, 50));
    click(b.widget(), b.view.win(50, 10));
    const QPointF vertex = b.view.win(50, 50);
    // Halfway along the second arm, 20 image pixels or 80 widget pixels from the vertex, so a hit
    // here can come from the arm alone.
    const QPointF secondArm = b.view.win(50, 30);
    // Below the vertex the nearest point of both arms is the vertex itself.
    const struct
    {
        QPointF at;
        bool hit;
    } cases[] = {{vertex + QPointF(0, 9.9), true},
                 {vertex + QPointF(0, 10), false},
                 {secondArm + QPointF(9.9, 0), true},
                 {secondArm + QPointF(10, 0), false}};
    for (const auto& c : cases) {
        auto pressEvent = mouseEvent(b.widget(), QEvent::MouseButtonPress, c.at);
        // As with the distance tool, false means the press was taken.
        EXPECT_EQ(b.tool.mousePressEvent(b.widget(), pressEvent.get()), !c.hit)
            << c.at.x() << "," << c.at.y();
        auto releaseEvent = mouseEvent(b.widget(), QEvent::MouseButtonRelease, c.at);
        b.tool.mouseReleaseEvent(b.widget(), releaseEvent.get());
    }

    // Dragging the vertex changes the angle.
    press(b.widget(), vertex);
    moveTo(b.widget(), b.view.win(90, 90), Qt::LeftButton);
    release(b.widget(), b.view.win(90, 90));
    // The vertex takes the release position while the arm ends stay at (10, 50) and (50, 10),
    // which gives the arms used below.
    expectNear(b.tool.GetPoints()[1], {90, 90});
    // Arms (-80, -40) and (-40, -80): cos = 6400 / 8000.
    EXPECT_NEAR(b.tool.GetAngle(), std::acos(0.8) * 180.0 / M_PI, 1e-6);
}
