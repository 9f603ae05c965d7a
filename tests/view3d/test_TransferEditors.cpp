// The transfer-function curve editors driven by mouse scripts: insertion, picking, removal,
// dragging with its clamps, colour blending, the colour dialog, painting, and the mapping of
// their points onto transfer-function points (constant volumes included).
#include "view3d/QGrayToColorWidget.h"
#include "view3d/QGrayToOpacityWidget.h"
#include "view3d/TransferEditorMapping.h"
#include "view3d/TransferEditorSupport.h"
#include "view3d/VRTransferCurves.h"

#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// Positions are stored as fractions of these sizes: column 140 of 700 is x 0.2, and row 30 of 150
// is y 0.2.
constexpr int editorWidth = 700;
constexpr int opacityHeight = 150;
constexpr int colorHeight = 60;

void press(QWidget& widget, int x, int y = 30, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mousePress(&widget, button, Qt::NoModifier, QPoint(x, y));
}

void release(QWidget& widget, int x, int y = 30, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mouseRelease(&widget, button, Qt::NoModifier, QPoint(x, y));
}

// One move goes straight to the target and the release adds no movement, so the tests can expect
// one change signal for a drag.
void drag(QWidget& widget, QPoint from, QPoint to)
{
    press(widget, from.x(), from.y());
    QTest::mouseMove(&widget, to);
    release(widget, to.x(), to.y());
}

// A double click as the window system delivers it: press, release, double click, release.
void doubleClick(QWidget& widget, int x, int y = 30)
{
    // The first press selects the stop on which the double click then acts; without a selection
    // the double click opens no dialog.
    press(widget, x, y);
    release(widget, x, y);
    QTest::mouseDClick(&widget, Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
    release(widget, x, y);
}

void saveArtefact(QWidget& widget, const QString& name)
{
    const QString folder = QStringLiteral(ZEROVA_ARTEFACT_DIR);
    QDir().mkpath(folder);
    EXPECT_TRUE(widget.grab().save(folder + QLatin1Char('/') + name));
}

// Runs `action` on the next modal dialog as soon as it shows.
void onNextModalDialog(std::function<void(QColorDialog&)> action)
{
    // A modal dialog blocks its caller until it closes, so this has to be called before the double
    // click. The timer then fires inside the dialog's own event loop. If no colour dialog opens,
    // it keeps polling and would answer a later one.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, action]() {
        if (auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget())) {
            // Stopped first, so that events handled inside the action cannot start it a second
            // time. deleteLater puts off the deletion, which keeps the lambda and its captured
            // action alive until it returns.
            poll->stop();
            poll->deleteLater();
            action(*dialog);
        }
    });
    poll->start(10);
}

class OpacityEditorScript : public ::testing::Test
{
protected:
    void SetUp() override
    {
        editor.setFixedSize(editorWidth, opacityHeight);
        editor.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    }
    // Turns a stored point back into the pixel where a press meets it. y counts from the top, so y
    // 0 is opacity 1.
    QPoint pixelOf(int index) const
    {
        return QPoint(TransferEditorSupport::pixelOf(editorWidth, editor.points[index].x()),
                      TransferEditorSupport::pixelOf(opacityHeight, editor.points[index].y()));
    }

    QGrayToOpacityWidget editor;
    QSignalSpy changes{&editor, &QGrayToOpacityWidget::TFFunctionsChanged};
};

class ColorEditorScript : public ::testing::Test
{
protected:
    void SetUp() override
    {
        editor.setFixedSize(editorWidth, colorHeight);
        editor.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    }
    // Adds the stop from code, which sends no signal, so changes counts only what the mouse does
    // afterwards. Column 175 gives x 0.25.
    void addStop(int column, QRgb rgb) { editor.addPoint({float(column) / editorWidth, rgb}); }
    int columnOf(int index) const
    {
        return TransferEditorSupport::columnOfStop(editorWidth, editor.points[index].x);
    }

    QGrayToColorWidget editor;
    QSignalSpy changes{&editor, &QGrayToColorWidget::TFColorChanged};
};

} // namespace

TEST_F(OpacityEditorScript, TheFirstPointIsPlacedSilentlyAndLaterPointsSignalInSortedPlace)
{
    press(editor, 140, 30);
    EXPECT_TRUE(editor.dragging);
    release(editor, 140, 30);
    EXPECT_FALSE(editor.dragging);
    ASSERT_EQ(editor.points.size(), 1);
    EXPECT_EQ(editor.points[0], QPointF(140.0f / 700.0f, 30.0f / 150.0f));
    EXPECT_EQ(editor.selectedIndex, 0);
    EXPECT_EQ(changes.count(), 0);

    press(editor, 420, 120);
    release(editor, 420, 120);
    press(editor, 70, 75);
    release(editor, 70, 75);
    ASSERT_EQ(editor.points.size(), 3);
    EXPECT_EQ(changes.count(), 2);
    // Column 70 lies left of both other points, so the new one goes to the front and the selection
    // follows it there.
    EXPECT_EQ(editor.selectedIndex, 0);
    // The editor computes the fraction in float, so the expected value has to be a float as well:
    // 0.1 as a double differs from 0.1f by about 1.5e-9, too much for EXPECT_DOUBLE_EQ.
    EXPECT_DOUBLE_EQ(editor.points[0].x(), 0.1f);
    EXPECT_DOUBLE_EQ(editor.points[1].x(), 0.2f);
    EXPECT_DOUBLE_EQ(editor.points[2].x(), 0.6f);
}

TEST_F(OpacityEditorScript, ARightClickRemovesAPointButKeepsTheLastOne)
{
    editor.addPoint({0.5, 0.5});
    press(editor, 350, 75, Qt::RightButton);
    EXPECT_EQ(editor.points.size(), 1);
    EXPECT_EQ(changes.count(), 0);

    editor.addPoint({0.2, 0.5});
    editor.selectedIndex = 1;
    press(editor, 400, 20, Qt::RightButton); // nothing there
    EXPECT_EQ(editor.points.size(), 2);
    EXPECT_EQ(editor.selectedIndex, 1);
    EXPECT_EQ(changes.count(), 0);

    press(editor, 143, 78, Qt::RightButton); // 3 + 3 pixels from (140, 75)
    ASSERT_EQ(editor.points.size(), 1);
    EXPECT_DOUBLE_EQ(editor.points[0].x(), 0.5);
    EXPECT_EQ(editor.selectedIndex, -1);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_FALSE(editor.dragging);
}

TEST_F(OpacityEditorScript, APressPicksTheFirstPointWithinSixPixelsNotTheNearest)
{
    editor.addPoint({100.0 / 700, 0.5});
    editor.addPoint({104.0 / 700, 0.5});
    press(editor, 103, 75);
    EXPECT_EQ(editor.selectedIndex, 0);
    EXPECT_EQ(editor.points.size(), 2);
    release(editor, 103, 75);

    press(editor, 107, 78); // 3 + 3 from the second point, 7 + 3 from the first
    EXPECT_EQ(editor.selectedIndex, 1);
    release(editor, 107, 78);
    // Reach is the sum of both distances: 4 + 3 = 7 exceeds the tolerance of 6, though the
    // straight distance would be 5.
    press(editor, 108, 78); // 4 + 3: just out of reach, so a new point
    EXPECT_EQ(editor.points.size(), 3);
    EXPECT_EQ(editor.selectedIndex, 2);
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(OpacityEditorScript, DraggingStopsAtTheEdgesAndOnePixelBeforeTheNeighbours)
{
    editor.addPoint({200.0 / 700, 0.5});
    editor.addPoint({400.0 / 700, 0.5});
    // Point 0 starts at column 200, point 1 at column 400.
    struct Case
    {
        int index;
        QPoint to;
        QPoint expected;
    };
    // Each drag starts from where the one before left the points, so the order of the cases
    // matters. The third finds point 0 at column 1 and stops at 2; the last finds point 1 at
    // column 699 and stops at 698.
    const Case cases[] = {
        {0, {-80, 75}, {1, 75}},     // the first point stays at column 1 or more
        {1, {900, 75}, {699, 75}},   // the last point at column w - 1 or less
        {1, {-50, 20}, {2, 20}},     // one pixel after its neighbour's column
        {1, {699, 400}, {699, 150}}, // below the widget: opacity 0
        {1, {699, -40}, {699, 0}},   // above it: opacity 1
        {0, {900, 75}, {698, 75}},   // one pixel before its neighbour's column
    };
    int expectedSignals = 0;
    for (const Case& c : cases) {
        drag(editor, pixelOf(c.index), c.to);
        ++expectedSignals;
        EXPECT_EQ(pixelOf(c.index), c.expected) << "to " << c.to.x() << "," << c.to.y();
        EXPECT_EQ(changes.count(), expectedSignals);
    }
    EXPECT_DOUBLE_EQ(editor.points[0].x(), 698.0f / 700.0f);
    EXPECT_DOUBLE_EQ(editor.points[1].y(), 0.0);

    // Without a press nothing moves.
    QTest::mouseMove(&editor, QPoint(50, 50));
    EXPECT_EQ(changes.count(), expectedSignals);
}

TEST_F(OpacityEditorScript, PointsSharingAColumnStaySortedWhileDragged)
{
    editor.addPoint({0.5, 0.2});
    editor.addPoint({0.5, 0.5});
    editor.addPoint({0.5, 0.8});
    // The press at (350, 75) reaches only the middle point, the others being 45 pixels away. With
    // neighbours at column 350 on both sides, staying one pixel clear would ask for at least 351
    // and at most 349; whichever way that is settled, the order has to hold.
    drag(editor, pixelOf(1), QPoint(600, 75));
    ASSERT_EQ(editor.points.size(), 3);
    EXPECT_LE(editor.points[0].x(), editor.points[1].x());
    EXPECT_LE(editor.points[1].x(), editor.points[2].x());
}

TEST(TransferEditorLists, FillingFromCodeKeepsOrderAndRangeChecks)
{
    QGrayToOpacityWidget opacity;
    QSignalSpy opacitySignals(&opacity, &QGrayToOpacityWidget::TFFunctionsChanged);
    opacity.addPoint({0.5, 0.1});
    opacity.addPoint({0.2, 0.2});
    opacity.addPoint({0.5, 0.3}); // after the point of equal x
    ASSERT_EQ(opacity.points.size(), 3);
    EXPECT_EQ(opacity.points[1], QPointF(0.5, 0.1));
    EXPECT_EQ(opacity.points[2], QPointF(0.5, 0.3));
    for (int index : {-1, 3})
        EXPECT_FALSE(opacity.removePoint(index)) << index;
    EXPECT_EQ(opacity.points.size(), 3);
    EXPECT_TRUE(opacity.removePoint(0));
    // Values other than the defaults, so that the reset by Init() can be seen.
    opacity.selectedIndex = 1;
    opacity.minGray = 0;
    opacity.hitTolerance = 20;
    opacity.Init();
    EXPECT_TRUE(opacity.points.isEmpty());
    EXPECT_EQ(opacity.selectedIndex, -1);
    EXPECT_EQ(opacity.minGray, -1024);
    EXPECT_EQ(opacity.maxGray, 1024);
    EXPECT_EQ(opacity.hitTolerance, 6);
    // Adding, removing and Init() from code send no signal, so a program that fills the editor
    // does not hear its own changes back.
    EXPECT_EQ(opacitySignals.count(), 0);

    QGrayToColorWidget color;
    // The colours 1, 2 and 3 serve as labels that show where each stop ends up.
    color.addPoint({0.5f, 1});
    color.addPoint({0.5f, 2});
    color.addPoint({0.1f, 3});
    EXPECT_EQ(color.points[0].rgb, 3u);
    EXPECT_EQ(color.points[2].rgb, 2u);
    EXPECT_FALSE(color.removePoint(3));
    color.dragging = true;
    color.Init();
    EXPECT_TRUE(color.points.isEmpty());
    EXPECT_FALSE(color.dragging);
    EXPECT_EQ(color.hitTolerance, 8);
}

TEST_F(ColorEditorScript, TheFirstStopIsOpaqueRedAndNewStopsTakeTheRampColour)
{
    press(editor, 350);
    release(editor, 350);
    ASSERT_EQ(editor.points.size(), 1);
    EXPECT_EQ(editor.points[0].rgb, qRgba(255, 0, 0, 255));
    EXPECT_EQ(changes.count(), 0);

    editor.Init();
    addStop(175, qRgb(0, 0, 0));       // x 0.25
    addStop(525, qRgb(255, 255, 255)); // x 0.75
    press(editor, 350);                // halfway: 127.5 is truncated
    release(editor, 350);
    ASSERT_EQ(editor.points.size(), 3);
    EXPECT_EQ(editor.selectedIndex, 1);
    EXPECT_EQ(editor.points[1].rgb, qRgba(127, 127, 127, 255));
    EXPECT_EQ(changes.count(), 1);

    press(editor, 40); // left of every stop: the first stop's colour
    release(editor, 40);
    press(editor, 690); // right of every stop: the last stop's colour
    release(editor, 690);
    ASSERT_EQ(editor.points.size(), 5);
    EXPECT_EQ(editor.points.first().rgb, qRgb(0, 0, 0));
    EXPECT_EQ(editor.points.last().rgb, qRgb(255, 255, 255));
    EXPECT_EQ(changes.count(), 3);
}

TEST_F(ColorEditorScript, PressesPickTheNearestStopAndRightClicksTheFirstInReach)
{
    addStop(300, qRgb(10, 0, 0));
    addStop(310, qRgb(20, 0, 0));
    press(editor, 305); // equal distances: the lower index
    EXPECT_EQ(editor.selectedIndex, 0);
    release(editor, 305);
    press(editor, 308);
    EXPECT_EQ(editor.selectedIndex, 1);
    release(editor, 308);
    EXPECT_EQ(editor.points.size(), 2);
    EXPECT_EQ(changes.count(), 0);

    // Column 306 is 6 pixels from the stop at 300 and 4 from the one at 310, yet the right click
    // removes the one at 300.
    press(editor, 306, 30, Qt::RightButton); // the first stop within reach, not the nearest
    ASSERT_EQ(editor.points.size(), 1);
    EXPECT_EQ(editor.points[0].rgb, qRgb(20, 0, 0));
    EXPECT_EQ(editor.selectedIndex, 1); // kept, now past the end
    EXPECT_EQ(changes.count(), 1);
    press(editor, 310, 30, Qt::RightButton); // the last stop stays
    EXPECT_EQ(editor.points.size(), 1);
    EXPECT_EQ(changes.count(), 1);

    // The reach excludes its limit of 8 here, whereas the opacity editor still accepts its limit
    // of 6.
    press(editor, 318); // eight pixels away: out of reach, a new stop
    EXPECT_EQ(editor.points.size(), 2);
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(ColorEditorScript, DraggingClampsAtColumnOneAndKeepsTheColour)
{
    addStop(200, qRgb(1, 2, 3));
    addStop(400, qRgb(4, 5, 6));
    drag(editor, {200, 30}, {-50, 30});
    EXPECT_EQ(columnOf(0), 1);
    drag(editor, {1, 30}, {650, 30});
    EXPECT_EQ(columnOf(0), 399);
    // The stops are now at 399 and 400, and the press at 400 takes the second because the nearest
    // one wins, not the first in reach.
    drag(editor, {400, 30}, {1000, 30});
    EXPECT_EQ(columnOf(0), 399);
    EXPECT_EQ(columnOf(1), 699);
    EXPECT_EQ(editor.points[0].rgb, qRgb(1, 2, 3));
    EXPECT_EQ(changes.count(), 3);
}

TEST_F(ColorEditorScript, ADoubleClickChangesTheStopColourOnlyWhenTheDialogIsAccepted)
{
    addStop(200, qRgb(0, 0, 0));
    addStop(500, qRgb(255, 255, 255));
    // Were a dialog to open here, nothing would be set up to close it and the test would hang.
    QTest::mouseDClick(&editor, Qt::LeftButton, Qt::NoModifier, QPoint(500, 30)); // nothing selected yet
    release(editor, 500);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    onNextModalDialog([](QColorDialog& dialog) { dialog.reject(); });
    doubleClick(editor, 500);
    EXPECT_EQ(editor.selectedIndex, 1);
    EXPECT_EQ(editor.points[1].rgb, qRgb(255, 255, 255));
    EXPECT_EQ(changes.count(), 0);

    onNextModalDialog([](QColorDialog& dialog) {
        EXPECT_EQ(dialog.currentColor(), QColor(255, 255, 255));
        dialog.setCurrentColor(QColor(0, 128, 255));
        dialog.accept();
    });
    doubleClick(editor, 500);
    EXPECT_EQ(editor.points[1].rgb, qRgba(0, 128, 255, 255));
    // An exact comparison works, since addStop made the same float division and a colour change
    // leaves the position alone.
    EXPECT_EQ(editor.points[1].x, 500.0f / 700.0f);
    EXPECT_EQ(changes.count(), 1);
}

TEST(TransferEditorPainting, CurveAndRampShowTheirPoints)
{
    QGrayToOpacityWidget opacity;
    opacity.setFixedSize(editorWidth, opacityHeight);
    opacity.minGray = -1000;
    opacity.maxGray = 3000;
    opacity.addPoint({0.1, 1.0});
    opacity.addPoint({0.4, 0.6});
    opacity.addPoint({0.7, 0.2});
    opacity.selectedIndex = 1;
    opacity.dragging = true; // shows the read-out of the selected point
    opacity.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&opacity));
    QImage curve = opacity.grab().toImage();
    EXPECT_EQ(curve.pixelColor(600, 140), QColor(230, 230, 230));
    // x 0.4 * 700 = 280 and y 0.6 * 150 = 90. The sample lies two rows above the centre and still
    // within the marker.
    EXPECT_EQ(curve.pixelColor(280, 88), QColor(Qt::red));   // the selected point at (280, 90)
    EXPECT_EQ(curve.pixelColor(490, 30), QColor(Qt::white)); // the point (0.7, 0.2)
    // The level line after the last point (antialiased over rows 29 and 30).
    EXPECT_GT(std::max(curve.pixelColor(650, 29).red(), curve.pixelColor(650, 30).red()), 238);
    saveArtefact(opacity, QStringLiteral("opacity_editor.png"));

    QGrayToColorWidget color;
    color.setFixedSize(editorWidth, colorHeight);
    color.addPoint({0.0f, qRgb(0, 0, 255)});
    color.addPoint({0.5f, qRgb(255, 255, 255)});
    color.addPoint({1.0f, qRgb(255, 0, 0)});
    color.selectedIndex = 1;
    color.dragging = true;
    color.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&color));
    QImage ramp = color.grab().toImage();
    EXPECT_EQ(ramp.pixelColor(352, 30), QColor(Qt::red)); // the selected marker at column 350
    // Column 175 is x 0.25, halfway between blue at 0 and white at 0.5, so red is near 127 while
    // blue stays at 255. Column 525 is the mirror case between white and red.
    const QColor blueSide = ramp.pixelColor(175, 30);
    EXPECT_NEAR(blueSide.red(), 127, 3);
    EXPECT_EQ(blueSide.blue(), 255);
    const QColor redSide = ramp.pixelColor(525, 30);
    EXPECT_EQ(redSide.red(), 255);
    EXPECT_NEAR(redSide.blue(), 127, 3);
    saveArtefact(color, QStringLiteral("color_editor.png"));
}

TEST(TransferEditorReadout, GreyValueOfAColumn)
{
    using TransferEditorSupport::grayAtColumn;
    // The middle column: -1024 + 350 / 700 * 2048 = 0.
    EXPECT_EQ(grayAtColumn(350, 700, -1024, 1024), 0);
    EXPECT_EQ(grayAtColumn(0, 700, -1024, 1024), -1024);
    EXPECT_EQ(grayAtColumn(700, 700, -1024, 3071), 3071);
    EXPECT_EQ(grayAtColumn(123, 700, 42, 42), 42); // a flat range shows its one value
}

TEST(TransferEditorMappingTest, PointsMapOntoTheVolumeRange)
{
    using namespace TransferEditorMapping;
    // The bounds are cut toward zero: -1024.9 becomes -1024, where rounding down would give -1025.
    const EditorGrayRange ct = grayRangeOf(-1024.9, 3071.9);
    EXPECT_EQ(ct.low, -1024);
    EXPECT_EQ(ct.high, 3071);

    // (500 + 1024) / (3071 + 1024) = 1524 / 4095. y is 1 - opacity, since the editor's rows count
    // from the top.
    const QPointF opacity = opacityPointToEditor({500.0, 0.25}, ct);
    EXPECT_FLOAT_EQ(float(opacity.x()), 1524.0f / 4095.0f);
    EXPECT_DOUBLE_EQ(opacity.y(), 0.75);

    // The grey value loses its fraction first: 200.9 becomes 200, and 200 + 1024 = 1224. The green
    // 0.5 * 255 = 127.5 is cut to 127.
    const PointTFColor stop = colorPointToEditor({200.9, 1.0, 0.5, 0.0}, ct);
    EXPECT_FLOAT_EQ(stop.x, 1224.0f / 4095.0f);
    EXPECT_EQ(stop.rgb, qRgba(255, 127, 0, 255));

    const EditorGrayRange hundred{0, 100};
    // The way back: halfway through 0 to 100 is 50, and y 0.25 from the top is opacity 0.75.
    const VRCurveOpacityPoint back = opacityPointFromEditor({0.5, 0.25}, hundred);
    EXPECT_DOUBLE_EQ(back.x, 50.0);
    EXPECT_DOUBLE_EQ(back.opacity, 0.75);
    const VRCurveColorPoint color = colorPointFromEditor({0.5f, qRgb(255, 0, 51)}, hundred);
    EXPECT_DOUBLE_EQ(color.x, 50.0);
    EXPECT_DOUBLE_EQ(color.r, 1.0);
    EXPECT_DOUBLE_EQ(color.b, 0.2);
}

TEST(TransferEditorMappingTest, AVolumeOfOneGreyValueFillsTheEditorsWithFiniteValues)
{
    using namespace TransferEditorMapping;
    // Equal bounds are widened by one at the top, so a division by high - low has a divisor of 1
    // and not 0.
    const EditorGrayRange flat = grayRangeOf(40.0, 40.0);
    EXPECT_EQ(flat.low, 40);
    EXPECT_EQ(flat.high, 41);

    VRTransferCurves curves;
    // -1000 and 3000 lie far outside 40 to 41. Divided by a range of 1, their offsets from 40 are
    // -1040 and 2960, large but finite.
    curves.opacityPoints = {{-1000.0, 0.0}, {40.0, 0.5}, {3000.0, 1.0}};
    curves.colorPoints = {{40.0, 1.0, 1.0, 1.0}};
    QGrayToOpacityWidget opacity;
    QGrayToColorWidget color;
    opacity.resize(editorWidth, opacityHeight);
    color.resize(editorWidth, colorHeight);
    fillEditors(opacity, color, flat, &curves);
    EXPECT_EQ(opacity.minGray, 40);
    EXPECT_EQ(color.maxGray, 41);
    ASSERT_EQ(opacity.points.size(), 3);
    for (const QPointF& point : opacity.points)
        EXPECT_TRUE(std::isfinite(point.x()) && std::isfinite(point.y()));
    EXPECT_DOUBLE_EQ(opacity.points[1].x(), 0.0);
    ASSERT_EQ(color.points.size(), 1);
    EXPECT_TRUE(std::isfinite(color.points[0].x));
    for (const VRCurveOpacityPoint& point : opacityPointsOf(opacity, flat))
        EXPECT_TRUE(std::isfinite(point.x));
    opacity.grab(); // painting such points is harmless too
    color.grab();

    fillEditors(opacity, color, flat, nullptr);
    EXPECT_TRUE(opacity.points.isEmpty());
    EXPECT_TRUE(color.points.isEmpty());
}

TEST_F(OpacityEditorScript, ADraggedPointReachesTheTransferFunctionPoints)
{
    using namespace TransferEditorMapping;
    // 700 grey values over 700 columns make a column equal to a grey value, so the drag to column
    // 250 has to arrive as 250. Row 75 of 150 gives opacity 0.5.
    const EditorGrayRange range{0, 700};
    VRTransferCurves curves;
    curves.opacityPoints = {{100.0, 0.0}, {600.0, 1.0}};
    QGrayToColorWidget color;
    fillEditors(editor, color, range, &curves);
    QList<VRCurveOpacityPoint> received;
    // Connected after the fill. Each signal replaces the list, so received ends with the state
    // after the last change.
    QObject::connect(&editor, &QGrayToOpacityWidget::TFFunctionsChanged,
                     [&]() { received = opacityPointsOf(editor, range); });
    drag(editor, pixelOf(0), QPoint(250, 75));
    ASSERT_EQ(received.size(), 2);
    EXPECT_NEAR(received[0].x, 250.0, 1e-3);
    EXPECT_DOUBLE_EQ(received[0].opacity, 0.5);
    EXPECT_NEAR(received[1].x, 600.0, 1e-3);
}

// A full editor (kMaxTransferPoints points, as many as a preset may hold) takes no further point
// with the mouse, selects nothing and so drags nothing; one point fewer and the press inserts.
TEST_F(OpacityEditorScript, AFullEditorTakesNoFurtherPoint)
{
    // Steps of 1e-6 keep the points distinct and in order but bunched at the left edge, far from
    // the press at column 600.
    for (int i = 0; i < kMaxTransferPoints; ++i)
        editor.addPoint(QPointF(i * 1e-6, 0.5));
    // A selection from before: had the refused press left it in place, the move that follows could
    // drag point 3.
    editor.selectedIndex = 3;
    press(editor, 600, 30);
    QTest::mouseMove(&editor, QPoint(650, 60));
    release(editor, 650, 60);
    EXPECT_EQ(editor.points.size(), kMaxTransferPoints);
    EXPECT_EQ(editor.selectedIndex, -1);
    EXPECT_EQ(editor.points[3], QPointF(3e-6, 0.5));
    EXPECT_EQ(changes.count(), 0);

    // One free place is enough for the press at an empty spot to insert again, with one signal.
    editor.removePoint(kMaxTransferPoints - 1);
    press(editor, 600, 30);
    release(editor, 600, 30);
    EXPECT_EQ(editor.points.size(), kMaxTransferPoints);
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(ColorEditorScript, AFullEditorTakesNoFurtherStop)
{
    // The stops lie bunched at the left edge, so the press at 600 is out of reach of them and
    // would insert if there were room.
    for (int i = 0; i < kMaxTransferPoints; ++i)
        editor.addPoint({float(i * 1e-6), qRgb(10, 20, 30)});
    press(editor, 600);
    release(editor, 600);
    EXPECT_EQ(editor.points.size(), kMaxTransferPoints);
    EXPECT_EQ(editor.selectedIndex, -1);
    EXPECT_EQ(changes.count(), 0);

    // Removing from code sends no signal, so the one counted below comes from the insertion.
    editor.removePoint(0);
    press(editor, 600);
    release(editor, 600);
    EXPECT_EQ(editor.points.size(), kMaxTransferPoints);
    EXPECT_EQ(changes.count(), 1);
}
