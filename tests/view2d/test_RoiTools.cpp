// The rectangle, ellipse and polygon tools: placing, dragging, labels, and the statistics of
// the pixels they cover read by the image's decoded layout (signed and unsigned 16-bit, 8-bit
// and colour images).
#include "ToolTestSupport.h"

#include "view2d/EllipseROITool.h"
#include "view2d/PolygonROITool.h"
#include "view2d/RectROITool.h"
#include "view2d/RoiStatistics.h"
#include "view2d/SlicerView.h"

#include "data/DBDataset.h"

#include <QKeyEvent>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

using namespace zerova::test;

namespace {

// A 32 × 32 signed 16-bit image, value = f(x, y).
SliceSpec patternImage(const std::function<std::int64_t(int, int)>& value, const QByteArray& spacing = "1\\1")
{
    // The samples are appended row by row with x running fastest, so value(x, y) lands at index y
    // * 32 + x. The same index is used further down to look up random values.
    std::vector<std::int64_t> values;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            values.push_back(value(x, y));
    SliceSpec spec = ctSpec(32, 32, values);
    // DICOM pixel spacing names the distance between rows first and between columns second, so
    // "0.8\\0.5" means 0.8 mm in y and 0.5 mm in x.
    spec.pixelSpacing = spacing;
    return spec;
}

// Tests give b.drag() image coordinates, while the press, move, release and click helpers take
// widget positions, which b.view.win() derives from image coordinates.
template <typename T> using Bench = ToolBench<T>;

QStringList labelLines(const QString& label)
{
    return label.split(QLatin1Char('\n'));
}

} // namespace

TEST(RoiStatisticsTest, ThePixelRangeOfARegionIsWidenedToWholePixels)
{
    // No two pixels share a value here, since x stays below 100, so the minimum and maximum reveal
    // exactly which corner pixels were taken.
    std::unique_ptr<DBDataset> image(makeSlice(patternImage([](int x, int y) { return x + 100 * y; })));
    // The lower bounds are rounded down (10.2 to 10, 20.7 to 20) and the upper ones up (12.1 to
    // 13), while 22.0 is whole already and stays. That gives 4 × 3 pixels from (10, 20) to (13,
    // 22).
    const RoiStatistics stats = RoiStatistics::compute(
        image.get(), QRectF(QPointF(10.2, 20.7), QPointF(12.1, 22.0)), [](int, int) { return true; });
    // x 10..13, y 20..22.
    EXPECT_EQ(stats.count, 12);
    EXPECT_DOUBLE_EQ(stats.minimum, 10 + 2000);
    EXPECT_DOUBLE_EQ(stats.maximum, 13 + 2200);

    // A region beyond the last column and row, 31, covers nothing. Mean and minimum must then be
    // plain zeros, not the result of a division by a zero count or a leftover start value.
    const RoiStatistics outside =
        RoiStatistics::compute(image.get(), QRectF(40, 40, 5, 5), [](int, int) { return true; });
    EXPECT_EQ(outside.count, 0);
    EXPECT_EQ(outside.mean, 0.0);
    EXPECT_EQ(outside.minimum, 0.0);
    // Bounds of ±1e300 do not fit an integer, and converting such a double is undefined in C++.
    // They have to be limited to the image first, after which all 1024 pixels count.
    const RoiStatistics huge = RoiStatistics::compute(image.get(), QRectF(-1e300, -1e300, 2e300, 2e300),
                                                      [](int, int) { return true; });
    EXPECT_EQ(huge.count, 32 * 32);
    // A null image is accepted and gives an empty result.
    EXPECT_EQ(RoiStatistics::compute(nullptr, QRectF(0, 0, 4, 4), [](int, int) { return true; }).count, 0);
}

TEST(RoiStatisticsTest, SamplesAreReadByTheImagesOwnLayout)
{
    // Each case: a 2 × 2 image whose four values are 100, 100, 104 and 104 in its own sample
    // type (with an offset), so the mean is offset + 102 and the deviation 2.
    struct Case
    {
        const char* name;
        int bits;
        bool isSigned;
        std::int64_t offset;
    };
    // The offsets make a wrong sample type show. 40100 read as signed 16-bit would be -25436, and
    // 240 read as signed 8-bit would be -16, so the mean would be far off.
    const Case cases[] = {
        {"int16", 16, true, -1000},
        {"uint16 above 32767", 16, false, 40000},
        {"uint8", 8, false, 140},
    };
    for (const Case& c : cases) {
        SliceSpec spec;
        spec.rows = 2;
        spec.columns = 2;
        spec.bitsAllocated = c.bits;
        spec.isSigned = c.isSigned;
        spec.samples = {c.offset + 100, c.offset + 100, c.offset + 104, c.offset + 104};
        std::unique_ptr<DBDataset> image(makeSlice(spec));
        // Both ends of the region are included, so a rectangle from 0 to 1 in each direction
        // covers all four pixels of the 2 × 2 image.
        const RoiStatistics stats =
            RoiStatistics::compute(image.get(), QRectF(0, 0, 1, 1), [](int, int) { return true; });
        EXPECT_EQ(stats.count, 4) << c.name;
        EXPECT_DOUBLE_EQ(stats.mean, double(c.offset + 102)) << c.name;
        // The divisor is the pixel count: four squared distances of 4 make 16, and 16 / 4 has the
        // root 2. Dividing by count - 1 would give about 2.31.
        EXPECT_DOUBLE_EQ(stats.standardDeviation, 2.0) << c.name;
        EXPECT_DOUBLE_EQ(stats.minimum, double(c.offset + 100)) << c.name;
        EXPECT_DOUBLE_EQ(stats.maximum, double(c.offset + 104)) << c.name;
    }

    // Colour: three 8-bit samples per pixel, measured on the luminance.
    SliceSpec rgb;
    rgb.rows = 2;
    rgb.columns = 2;
    rgb.bitsAllocated = 8;
    rgb.isSigned = false;
    rgb.samplesPerPixel = 3;
    rgb.photometric = "RGB";
    // Three samples make one pixel: two greys of 100, a grey of 200 and a pure red. Reading the
    // channels singly would give a maximum of 255 and a minimum of 0 instead of 200 and 76.
    rgb.samples = {100, 100, 100, 100, 100, 100, 200, 200, 200, 255, 0, 0};
    std::unique_ptr<DBDataset> colour(makeSlice(rgb));
    const RoiStatistics stats =
        RoiStatistics::compute(colour.get(), QRectF(0, 0, 1, 1), [](int, int) { return true; });
    EXPECT_EQ(stats.count, 4);
    EXPECT_DOUBLE_EQ(stats.maximum, 200.0);
    EXPECT_DOUBLE_EQ(stats.minimum, 76.0); // round(0.299 × 255)
}

TEST(RoiStatisticsTest, PointInPolygonUsesTheEvenOddRule)
{
    // Points on the right and bottom edges count as inside, those on the left and top edges do
    // not. On pixel centres this square therefore holds x and y from 1 to 10, which the polygon
    // tool's tests rely on.
    const QList<QPointF> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const struct
    {
        QPointF point;
        bool inside;
    } cases[] = {{{5, 5}, true},  {{5, 10}, true},  {{10, 5}, true},  {{5, 0}, false},
                 {{0, 5}, false}, {{11, 5}, false}, {{-1, 5}, false}, {{5, 11}, false}};
    for (const auto& c : cases)
        EXPECT_EQ(isPointInPolygon(c.point, square), c.inside) << c.point.x() << "," << c.point.y();
    // Two vertices enclose nothing, so no point is inside.
    EXPECT_FALSE(isPointInPolygon({1, 1}, {{0, 0}, {10, 0}}));
    // A self-crossing bow tie: its middle crossing point counts as outside by even-odd.
    const QList<QPointF> bowTie = {{0, 0}, {10, 10}, {10, 0}, {0, 10}};
    // Going right from (2, 5), the line meets both diagonals at x = 5 and the right side at x =
    // 10: three crossings, inside. From (5, 2) it meets one diagonal at x = 8 and the right side:
    // two crossings, outside.
    EXPECT_TRUE(isPointInPolygon({2, 5}, bowTie));
    EXPECT_FALSE(isPointInPolygon({5, 2}, bowTie));
}

// ---------------------------------------------------------------------------------------------

TEST(RectRoiTool, ADragDrawsTheRegionAndItsLabelShowsAreaMeanAndDeviation)
{
    // Columns alternate 100 and 104; x spacing 0.5 mm, y 0.8 mm.
    Bench<RectROITool> b(patternImage([](int x, int) { return x % 2 ? 104 : 100; }, "0.8\\0.5"));
    // Area and statistics use the region differently. The area is the drawn extent, 4 × 2 pixels
    // or 3.20 mm², while the statistics include the pixels on both borders, 5 × 3 of them.
    b.drag({4, 4}, {8, 6});
    ASSERT_TRUE(b.tool.IsComplete());
    EXPECT_EQ(b.started.count(), 1);
    EXPECT_EQ(b.picked.count(), 1);
    EXPECT_NEAR(b.tool.GetRegion().left(), 4, 1e-9);
    EXPECT_NEAR(b.tool.GetRegion().bottom(), 6, 1e-9);
    EXPECT_NEAR(b.tool.GetArea(), 4 * 0.5 * 2 * 0.8, 1e-9);
    // Pixels x 4..8, y 4..6: three columns of 100 and two of 104 per row.
    EXPECT_EQ(
        labelLines(b.tool.GetLabelText()),
        QStringList(
            {"面积: 3.20 mm²", "平均值: 101.6",
             QStringLiteral("标准差: %1").arg(std::sqrt(0.6 * 1.6 * 1.6 + 0.4 * 2.4 * 2.4), 0, 'f', 1)}));
}

TEST(RectRoiTool, FourPixelsOf100And104GiveMean102AndDeviation2)
{
    // Column 11 differs from its neighbours only above row 16, so the mean of 102 comes out only
    // if the region takes columns 10 and 11 in equal parts.
    Bench<RectROITool> b(patternImage([](int x, int y) { return (x == 11 && y < 16) ? 104 : 100; }));
    // A region of one pixel's extent is too small to draw (a click); drawn larger, its corner
    // is dragged back so that it covers pixels (10..11, 10..11): 100, 104, 100, 104.
    b.drag({10, 10}, {13, 13});
    // The press lands on the bottom-right corner of the finished region, so this drag moves that
    // corner and leaves (10, 10) in place.
    b.drag({13, 13}, {11, 11});
    EXPECT_EQ(labelLines(b.tool.GetLabelText()).mid(1), QStringList({"平均值: 102.0", "标准差: 2.0"}));
}

TEST(RectRoiTool, AClickLeavesTheCornerFollowingAndTheNextPressStartsAnew)
{
    Bench<RectROITool> b(patternImage([](int, int) { return 0; }));
    // Press and release one image pixel apart count as a click, which leaves the region unfinished
    // with its corner still following the mouse.
    press(b.widget(), b.view.win(5, 5));
    release(b.widget(), b.view.win(6, 5)); // one image pixel: a click
    EXPECT_TRUE(b.tool.IsDrawing());
    EXPECT_FALSE(b.tool.IsComplete());
    moveTo(b.widget(), b.view.win(20, 20));
    // The press at (10, 10) drops the pending region instead of completing it. Hence two starts
    // but a single picked signal, and a region measured from the new press.
    b.drag({10, 10}, {15, 12});
    EXPECT_EQ(b.started.count(), 2);
    EXPECT_EQ(b.picked.count(), 1);
    EXPECT_NEAR(b.tool.GetRegion().left(), 10, 1e-9);
    EXPECT_NEAR(b.tool.GetRegion().width(), 5, 1e-9);
}

TEST(RectRoiTool, DraggingACornerPastTheOppositeOneFlipsTheRegion)
{
    Bench<RectROITool> b(patternImage([](int, int) { return 0; }));
    b.drag({10, 10}, {20, 16});
    // The corner that is not held, (20, 16), stays fixed. With the held one at (25, 22) the region
    // is put in order again, left below right and top below bottom, so its width and height stay
    // positive.
    b.drag({10, 10}, {25, 22}); // the top-left corner beyond the bottom-right one
    EXPECT_NEAR(b.tool.GetRegion().left(), 20, 1e-9);
    EXPECT_NEAR(b.tool.GetRegion().top(), 16, 1e-9);
    EXPECT_NEAR(b.tool.GetRegion().right(), 25, 1e-9);
    EXPECT_NEAR(b.tool.GetRegion().bottom(), 22, 1e-9);
    // An edge moves the whole region; the inside is not a handle.
    b.drag({22, 16}, {22, 18});
    // The edge drag shifts the top from 16 to 18 and keeps the width of 5, which a resize by one
    // side would not tell apart from a move only in the height.
    EXPECT_NEAR(b.tool.GetRegion().top(), 18, 1e-9);
    EXPECT_NEAR(b.tool.GetRegion().width(), 5, 1e-9);
    // The point (22.5, 21) is the exact middle of the moved region. A return value of true means
    // the tool did not take the press.
    auto inside = mouseEvent(b.widget(), QEvent::MouseButtonPress, b.view.win(22.5, 21));
    EXPECT_TRUE(b.tool.mousePressEvent(b.widget(), inside.get()));
    // Changing a finished region by a corner or an edge does not announce it again; the one signal
    // dates from the first drag.
    EXPECT_EQ(b.picked.count(), 1);
}

TEST(RectRoiTool, OnAColourImageTheLabelShowsOnlyTheArea)
{
    SliceSpec rgb;
    rgb.rows = 16;
    rgb.columns = 16;
    rgb.bitsAllocated = 8;
    rgb.isSigned = false;
    rgb.samplesPerPixel = 3;
    rgb.photometric = "RGB";
    rgb.samples.assign(16 * 16 * 3, 90);
    Bench<RectROITool> b(rgb);
    // RoiStatistics can measure colour images by luminance, but the label leaves mean and
    // deviation out. The expected text uses the tool's own area, so it does not depend on the
    // default pixel spacing.
    b.drag({2, 2}, {6, 6});
    EXPECT_EQ(b.tool.GetLabelText(), QStringLiteral("面积: %1 mm²").arg(b.tool.GetArea(), 0, 'f', 2));
}

TEST(RectRoiTool, EscapeEmptiesTheRegionAndAsksForItsDeletion)
{
    Bench<RectROITool> b(patternImage([](int, int) { return 0; }));
    b.drag({2, 2}, {6, 6});
    // Escape also works on a finished region. The tool empties itself and emits the deleted signal
    // once, and its area falls to zero with the region.
    keyPress(b.widget(), Qt::Key_Escape);
    EXPECT_FALSE(b.tool.IsComplete());
    EXPECT_TRUE(b.tool.GetRegion().isNull());
    EXPECT_EQ(b.deleted.count(), 1);
    EXPECT_EQ(b.tool.GetArea(), 0.0);
}

// ---------------------------------------------------------------------------------------------

TEST(EllipseRoiTool, TheStatisticsCountThePixelCentresInsideTheEllipse)
{
    // Value 1000 on the pixels inside the circle of radius 4 around (16, 16), 0 elsewhere.
    Bench<EllipseROITool> b(patternImage(
        [](int x, int y) { return (x - 16) * (x - 16) + (y - 16) * (y - 16) <= 16 ? 1000 : 0; }));
    // The dragged box is the ellipse's bounding box: 12 to 20 in both directions gives the centre
    // (16, 16) and radius 4. Taking the whole box would include corners such as (12, 12), whose
    // value 0 would lower the mean.
    b.drag({12, 12}, {20, 20});
    ASSERT_TRUE(b.tool.IsComplete());
    EXPECT_NEAR(b.tool.GetArea(), M_PI * 16, 1e-9);
    EXPECT_EQ(labelLines(b.tool.GetLabelText()).mid(1), QStringList({"平均值: 1000.0", "标准差: 0.0"}));
}

TEST(EllipseRoiTool, AThinEllipseBetweenPixelRowsHoldsNoPixel)
{
    Bench<EllipseROITool> b(patternImage([](int, int) { return 500; }));
    // The box touches pixel rows 10 and 11 once widened, but the ellipse spans only y 10.2 to
    // 10.8, so no pixel centre lies in it. The label then shows zeros although each pixel holds
    // 500.
    b.drag({10.2, 10.2}, {13.2, 10.8});
    ASSERT_TRUE(b.tool.IsComplete());
    EXPECT_EQ(labelLines(b.tool.GetLabelText()).mid(1), QStringList({"平均值: 0.0", "标准差: 0.0"}));
}

TEST(EllipseRoiTool, TheOutlineIsAHandleAndTheCentreIsNot)
{
    Bench<EllipseROITool> b(patternImage([](int, int) { return 0; }));
    // The box gives the centre (16, 12) and the rightmost outline point (24, 12), the two places
    // tried below.
    b.drag({8, 8}, {24, 16});
    const QPointF rightmost = b.view.win(24, 12);
    const QPointF centre = b.view.win(16, 12);
    // The reach of a handle is measured in widget pixels and is just under 10: 9.9 hits and 10
    // misses. The last case is a corner of the box, off the outline itself, at a distance of √98,
    // about 9.9.
    const struct
    {
        QPointF at;
        bool hit;
    } cases[] = {{rightmost + QPointF(9.9, 0), true},
                 {rightmost + QPointF(10, 0), false},
                 {centre, false},
                 {b.view.win(8, 8) + QPointF(-7, -7), true}};
    for (const auto& c : cases) {
        auto pressEvent = mouseEvent(b.widget(), QEvent::MouseButtonPress, c.at);
        // The tool returns false for a press it takes, hence the negation. The release that
        // follows ends a started drag, so the next case begins from the same unmoved ellipse.
        EXPECT_EQ(b.tool.mousePressEvent(b.widget(), pressEvent.get()), !c.hit)
            << c.at.x() << "," << c.at.y();
        auto releaseEvent = mouseEvent(b.widget(), QEvent::MouseButtonRelease, c.at);
        b.tool.mouseReleaseEvent(b.widget(), releaseEvent.get());
    }
}

TEST(RoiStatisticsTest, PolygonStatisticsAdmitExactlyThePixelsOfTheInsideTest)
{
    // Values spread wide, so any pixel taken or left shows in the sums.
    std::mt19937 random(7);
    // The fixed seed repeats the same values and outlines on each run with one standard library.
    // Another library may draw different numbers from the same seed, which the test tolerates
    // because it compares two computations.
    std::uniform_int_distribution<int> value(-3000, 3000);
    std::vector<std::int64_t> values(32 * 32);
    for (std::int64_t& v : values)
        v = value(random);
    std::unique_ptr<DBDataset> image(makeSlice(patternImage([&](int x, int y) { return values[y * 32 + x]; })));
    QList<QList<QPointF>> polygons = {
        {{0, 0}, {10, 0}, {10, 10}, {0, 10}},            // edges on pixel rows and columns
        {{0, 0}, {10, 10}, {10, 0}, {0, 10}},            // bow tie
        {{2, 2}, {20, 2}, {20, 9}, {8, 9}, {8, 20}, {2, 20}}, // concave, horizontal edges
        {{5.5, 1}, {5.5, 30}, {25, 30}, {25, 1}, {5.5, 1}}, // repeated vertex
        {{-6, -4}, {40, 3}, {12, 45}},                   // partly outside the image
        {{3, 3}, {3, 3}, {3, 3}},                        // all in one point
    };
    // Free-hand-like outlines: many vertices, on the grid, on half pixels and anywhere.
    std::uniform_real_distribution<double> coordinate(-2.0, 34.0);
    // The outlines grow from 3 to 206 vertices and mostly cross themselves. Coordinates from -2 to
    // 34 also reach past the image, whose pixels run from 0 to 31.
    for (int k = 0; k < 30; ++k) {
        QList<QPointF> outline;
        const int n = 3 + k * 7;
        for (int i = 0; i < n; ++i) {
            double x = coordinate(random), y = coordinate(random);
            // Rounded vertices fall exactly on pixel rows and columns or midway between them.
            // There the rule for points on an edge decides, and a small difference in it would
            // change the count.
            if (k % 3 == 0)
                x = std::round(x), y = std::round(y);
            else if (k % 3 == 1)
                x = std::round(x * 2) / 2, y = std::round(y * 2) / 2;
            outline.append({x, y});
        }
        polygons.append(outline);
    }
    for (qsizetype k = 0; k < polygons.size(); ++k) {
        const QList<QPointF>& vertices = polygons[k];
        // The box starts from the first vertex, so this loop needs outlines with at least one.
        double left = vertices[0].x(), right = left, top = vertices[0].y(), bottom = top;
        for (const QPointF& v : vertices) {
            left = std::min(left, v.x());
            right = std::max(right, v.x());
            top = std::min(top, v.y());
            bottom = std::max(bottom, v.y());
        }
        // The reference result asks isPointInPolygon about each pixel of the bounding box.
        // computePolygon must admit the same pixels, however it finds them.
        const RoiStatistics expected =
            RoiStatistics::compute(image.get(), QRectF(QPointF(left, top), QPointF(right, bottom)),
                                   [&](int x, int y) { return isPointInPolygon(QPointF(x, y), vertices); });
        const RoiStatistics actual = RoiStatistics::computePolygon(image.get(), vertices);
        EXPECT_EQ(actual.count, expected.count) << "polygon " << k;
        // Mean and deviation are compared without tolerance. A change to computePolygon that adds
        // up the same pixels with different rounding can fail here too.
        EXPECT_EQ(actual.mean, expected.mean) << "polygon " << k;
        EXPECT_EQ(actual.standardDeviation, expected.standardDeviation) << "polygon " << k;
        EXPECT_EQ(actual.minimum, expected.minimum) << "polygon " << k;
        EXPECT_EQ(actual.maximum, expected.maximum) << "polygon " << k;
    }
    EXPECT_EQ(RoiStatistics::computePolygon(nullptr, polygons[0]).count, 0);
    // An empty vertex list has no first vertex to start a box from and must give an empty result.
    EXPECT_EQ(RoiStatistics::computePolygon(image.get(), {}).count, 0);
}

// ---------------------------------------------------------------------------------------------

TEST(PolygonRoiTool, ASquareCoversThePixelsFromOneToTen)
{
    // Value x + 100 y; the square (0,0)-(10,10) holds x and y from 1 to 10: mean 5.5 + 550.
    Bench<PolygonROITool> b(patternImage([](int x, int y) { return x + 100 * y; }, "0.8\\0.5"));
    // Each click adds a vertex, and four of them leave the polygon open. The fifth, on the first
    // vertex, closes it without storing that point twice.
    for (QPointF p : {QPointF(0, 0), QPointF(10, 0), QPointF(10, 10), QPointF(0, 10)})
        click(b.widget(), b.view.win(p));
    EXPECT_TRUE(b.tool.IsDrawing());
    click(b.widget(), b.view.win(0, 0)); // on the first vertex: closes
    ASSERT_TRUE(b.tool.IsComplete());
    EXPECT_EQ(b.tool.GetVertices().size(), 4);
    EXPECT_EQ(b.started.count(), 1);
    EXPECT_EQ(b.picked.count(), 1);
    // One pixel is 0.5 × 0.8 = 0.4 mm², so 100 pixels make 40 mm². The perimeter needs each side
    // scaled by its own direction's spacing.
    EXPECT_NEAR(b.tool.GetArea(), 100 * 0.4, 1e-9);
    EXPECT_NEAR(b.tool.GetPerimeter(), 2 * (10 * 0.5 + 10 * 0.8), 1e-9);
    EXPECT_EQ(labelLines(b.tool.GetLabelText()),
              QStringList({"面积: 40.00 mm²", "周长: 26.00 mm", "平均值: 555.5"}));
}

TEST(PolygonRoiTool, APressNineWidgetPixelsFromTheFirstVertexClosesAndTenAddsAVertex)
{
    for (const double away : {9.0, 10.0}) {
        Bench<PolygonROITool> b(patternImage([](int, int) { return 0; }));
        for (QPointF p : {QPointF(5, 5), QPointF(20, 5), QPointF(20, 20)})
            click(b.widget(), b.view.win(p));
        // The distance is added after the conversion to widget positions, so it does not vary with
        // the zoom. Below 10 the polygon closes with its three vertices; at exactly 10 the click
        // becomes the fourth.
        click(b.widget(), b.view.win(5, 5) + QPointF(0, away));
        EXPECT_EQ(b.tool.IsComplete(), away < 10) << away;
        EXPECT_EQ(b.tool.GetVertices().size(), away < 10 ? 3 : 4) << away;
    }
}

TEST(PolygonRoiTool, ADoubleClickClosesAndTwoVerticesMeasureNoArea)
{
    Bench<PolygonROITool> b(patternImage([](int, int) { return 0; }));
    click(b.widget(), b.view.win(5, 5));
    click(b.widget(), b.view.win(15, 5));
    auto early = mouseEvent(b.widget(), QEvent::MouseButtonDblClick, b.view.win(15, 5));
    // Two vertices are too few to close, so the double click has no effect and the event is handed
    // back with true.
    EXPECT_TRUE(b.tool.mouseDoubleClickEvent(b.widget(), early.get()));
    EXPECT_EQ(b.tool.GetArea(), 0.0);
    EXPECT_NEAR(b.tool.GetPerimeter(), 20.0, 1e-9); // there and back
    // The third vertex makes closing possible. The single picked signal shows that the early
    // double click announced nothing.
    click(b.widget(), b.view.win(15, 15));
    doubleClick(b.widget(), b.view.win(15, 15));
    EXPECT_TRUE(b.tool.IsComplete());
    EXPECT_EQ(b.picked.count(), 1);
}

TEST(PolygonRoiTool, BackspaceTakesBackTheLastVertexAndDeleteOnAClosedPolygonDoesNothing)
{
    Bench<PolygonROITool> b(patternImage([](int, int) { return 0; }));
    for (QPointF p : {QPointF(5, 5), QPointF(20, 5), QPointF(20, 20)})
        click(b.widget(), b.view.win(p));
    // The first Backspace goes from three vertices to two, the second to one. Removing that last
    // one empties the polygon and asks for its deletion.
    keyPress(b.widget(), Qt::Key_Backspace);
    EXPECT_EQ(b.tool.GetVertices().size(), 2);
    EXPECT_TRUE(b.tool.IsDrawing());
    keyPress(b.widget(), Qt::Key_Backspace);
    keyPress(b.widget(), Qt::Key_Delete); // the only vertex: as Escape
    EXPECT_TRUE(b.tool.GetVertices().isEmpty());
    EXPECT_EQ(b.deleted.count(), 1);

    // The emptied tool is used again: the next clicks begin a new polygon from its first vertex.
    for (QPointF p : {QPointF(5, 5), QPointF(20, 5), QPointF(20, 20)})
        click(b.widget(), b.view.win(p));
    doubleClick(b.widget(), b.view.win(20, 20));
    ASSERT_TRUE(b.tool.IsComplete());
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    // The event goes straight to the tool to see its answer. For keys false means not handled, the
    // reverse of the mouse handlers, where an unused press returns true.
    EXPECT_FALSE(b.tool.keyPressEvent(b.widget(), &del));
    EXPECT_EQ(b.tool.GetVertices().size(), 3);
    EXPECT_EQ(b.deleted.count(), 1);
}

TEST(PolygonRoiTool, DraggingAVertexReshapesAndAnEdgeMovesThePolygon)
{
    Bench<PolygonROITool> b(patternImage([](int, int) { return 0; }));
    for (QPointF p : {QPointF(5, 5), QPointF(20, 5), QPointF(20, 20)})
        click(b.widget(), b.view.win(p));
    doubleClick(b.widget(), b.view.win(20, 20));
    press(b.widget(), b.view.win(20, 20));
    // The held button is passed along because a move without it is not a drag.
    moveTo(b.widget(), b.view.win(25, 24), Qt::LeftButton);
    release(b.widget(), b.view.win(25, 24));
    EXPECT_NEAR(b.tool.GetVertices()[2].x(), 25, 1e-9);
    EXPECT_NEAR(b.tool.GetVertices()[2].y(), 24, 1e-9);
    // The point (12, 5) lies on the edge from (5, 5) to (20, 5), away from both ends. The whole
    // polygon moves by 2, including the vertex dragged before, from y 24 to 26.
    press(b.widget(), b.view.win(12, 5));
    moveTo(b.widget(), b.view.win(12, 7), Qt::LeftButton);
    release(b.widget(), b.view.win(12, 7));
    EXPECT_NEAR(b.tool.GetVertices()[0].y(), 7, 1e-9);
    EXPECT_NEAR(b.tool.GetVertices()[2].y(), 26, 1e-9);
}

TEST(PolygonRoiTool, StatisticsAreComputedOncePerPolygonNotAtEveryPaint)
{
    Bench<PolygonROITool> b(patternImage([](int x, int y) { return x + 100 * y; }));
    for (QPointF p : {QPointF(5, 5), QPointF(20, 5), QPointF(20, 20), QPointF(5, 20)})
        click(b.widget(), b.view.win(p));
    doubleClick(b.widget(), b.view.win(5, 20));
    ASSERT_TRUE(b.tool.IsComplete());
    (void)b.widget()->grab();
    const QString label = b.tool.GetLabelText();
    // The square from 5 to 20 holds x and y from 6 to 20, since its left and top edges do not
    // count. Both average 13, which gives 13 + 1300.
    EXPECT_EQ(labelLines(label).value(2), QStringLiteral("平均值: 1313.0"));
    // Painting and reading the label share one computation, and the clicks made while the polygon
    // was still open added none.
    EXPECT_EQ(b.tool.GetStatisticsComputationCount(), 1);
    // Paints and label reads of the same polygon on the same image compute nothing.
    for (int i = 0; i < 3; ++i)
        (void)b.widget()->grab();
    EXPECT_EQ(b.tool.GetLabelText(), label);
    EXPECT_EQ(b.tool.GetStatisticsComputationCount(), 1);
    // A moved vertex is another polygon.
    b.drag({20, 20}, {26, 26});
    (void)b.widget()->grab();
    // The moved vertex makes the stored result stale, and the whole drag with the paint after it
    // costs one new computation.
    EXPECT_EQ(b.tool.GetStatisticsComputationCount(), 2);
    EXPECT_NE(b.tool.GetLabelText(), label);
    (void)b.widget()->grab();
    EXPECT_EQ(b.tool.GetStatisticsComputationCount(), 2);
}
