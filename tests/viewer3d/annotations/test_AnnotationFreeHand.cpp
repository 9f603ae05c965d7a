// The free-hand region: its texts from a polygon of known pixels, the inside test and the pixels
// it admits, and regions drawn with the mouse on an MPR view of a container (drawing, too short
// a stroke, label drag, deleting from its menu, texts computed once per outline and slice).
#include "AnnotationTestSupport.h"

#include "data/Image2D.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "view2d/RoiStatistics.h"
#include "viewer3d/View3DAnnCircle.h"
#include "viewer3d/View3DAnnFreeHand.h"
#include "viewer3d/View3DAnnRectangle.h"
#include "viewer3d/View3DAnnRegionStatistics.h"
#include "viewer3d/View3DAnnotationFactory.h"

#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

using namespace anntest;

namespace {

// The corners go round from (x, y) by way of (x + side, y), and the first is not repeated at the
// end. The code under test has to close the outline itself: a side of 10 gives a perimeter of 40
// pixels only if the edge from the fourth corner back to the first is counted.
QList<QPointF> square(double x, double y, double side)
{
    return {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
}

// Null means either that the container holds no completed annotation or that the last one is of
// another kind, so callers assert on the result before they use it.
View3DAnnFreeHand* lastFreeHand(const Container& c)
{
    return c->GetCompletedAnns().isEmpty() ? nullptr : dynamic_cast<View3DAnnFreeHand*>(c->GetCompletedAnns().last());
}

// Draws a stroke through image positions of the view: press at the first, moves through the
// others with the button held, release at the last.
void stroke(MPRView* view, const QList<QPointF>& imagePoints)
{
    // The list must hold at least one position, since first() and last() are read without a check.
    press(view, windowOfImage(view, imagePoints.first().x(), imagePoints.first().y()));
    // The last position is reached by a move before the button is released there, so four
    // positions give four outline points and the release adds none. A single position gives a
    // press and a release with no move between them.
    for (const QPointF& p : imagePoints.mid(1))
        moveTo(view, windowOfImage(view, p.x(), p.y()), Qt::LeftButton);
    const QPointF& last = imagePoints.last();
    release(view, windowOfImage(view, last.x(), last.y()));
}

} // namespace

// Area and perimeter follow from the vertices and spacings alone, while mean and deviation need
// pixels. The rows without an image, without a pixel centre inside or touching the slice's far
// border therefore keep the first pair and show a placeholder for the second.
TEST(AnnotationFreeHand, TextsOfKnownPolygons)
{
    const auto image = rampImage();
    // Columns 0 .. 9 and rows 1 .. 10 of the square lie inside: mean 4.5 + 100 × 5.5, population
    // deviation sqrt(8.25 + 8.25 × 100²).
    const struct {
        const char* name;
        QList<QPointF> polygon;
        const Image2D* image;
        double sx, sy;
        QList<QString> texts;
    } cases[] = {
        {"10-pixel square at 0.5 mm", square(0, 0, 10), image.get(), 0.5, 0.5,
         {"面积:25.00 mm^2", "平均值: 554.5", "标准差: 287.2", "周长:20.00 mm"}},
        {"unequal spacings", square(0, 0, 10), image.get(), 0.5, 1.0,
         {"面积:50.00 mm^2", "平均值: 554.5", "标准差: 287.2", "周长:30.00 mm"}},
        {"right triangle drawn clockwise", {{20, 20}, {20, 30}, {30, 20}}, nullptr, 1.0, 1.0,
         {"面积:50.00 mm^2", "平均值: --", "标准差: --", "周长:34.14 mm"}},
        {"touching the last column", square(31, 5, 9), image.get(), 1.0, 1.0,
         {"面积:81.00 mm^2", "平均值: ***", "标准差: ***", "周长:36.00 mm"}},
        {"touching the last row", square(5, 31, 9), image.get(), 1.0, 1.0,
         {"面积:81.00 mm^2", "平均值: ***", "标准差: ***", "周长:36.00 mm"}},
        {"sliver without a pixel centre", {{3.2, 3.2}, {3.8, 3.2}, {3.5, 3.7}}, image.get(), 1.0, 1.0,
         {"面积:0.15 mm^2", "平均值: --", "标准差: --", "周长:1.77 mm"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RegionStatistics::polygonTexts(c.image, c.sx, c.sy, 40, 40, c.polygon), c.texts) << c.name;
}

// Points on an edge are what a change to the comparison operators would alter first. The box
// expects x = 0 inside and x = 10 outside, but y = 0 outside and y = 10 inside, so that two
// regions sharing an edge would not both claim its points.
TEST(AnnotationFreeHand, PointInPoly2FollowsTheEvenOddRule)
{
    QList<QPointF> box = square(0, 0, 10);
    QList<QPointF> empty;
    // A concave "U": the notch between x 4 and 6 from y 5 upwards is outside.
    QList<QPointF> u{{0, 0}, {10, 0}, {10, 10}, {6, 10}, {6, 5}, {4, 5}, {4, 10}, {0, 10}};
    const struct {
        QList<QPointF>* polygon;
        double x, y;
        bool inside;
    } cases[] = {
        {&box, 5, 5, true},   {&box, 0, 5, true},   {&box, 10, 5, false}, {&box, 5, 0, false},
        {&box, 5, 10, true},  {&box, -1, 5, false}, {&box, 5, 11, false}, {&empty, 0, 0, false},
        {&u, 5, 7, false},    {&u, 5, 3, true},     {&u, 2, 7, true},     {&u, 8, 9, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(View3DAnnFreeHand::PointInPoly2(c.x, c.y, *c.polygon), c.inside) << c.x << ", " << c.y;
    // The sampling the area would get from these rules: 90 of the square's 100 samples.
    int count = 0;
    // Here i is x and j is y, both 0 to 9. The ten samples with j = 0 lie on the excluded edge,
    // leaving 10 × 9 = 90. The row y = 10, which would count as inside, is never sampled.
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j)
            count += View3DAnnFreeHand::PointInPoly2(i, j, box);
    EXPECT_EQ(count, 90);
}

// The count is obtained in two ways that must agree: polygonPixelCount on the whole outline, and
// the point test applied pixel by pixel within the outline's bounding box. Any difference in how
// they treat edges, crossings or the slice border shows up as a different number.
TEST(AnnotationFreeHand, PixelsCountedAreThoseOfTheInsideTest)
{
    // Every pixel of the bounding range tested with PointInPoly2, as the statistics read them.
    const auto expectedCount = [](int width, int height, const QList<QPointF>& polygon) {
        // The bounds start from the first vertex, so this helper needs a polygon with at least one
        // point. That is why the empty polygon is compared with a plain 0 further down.
        double left = polygon[0].x(), right = left, top = polygon[0].y(), bottom = top;
        for (const QPointF& p : polygon) {
            left = std::min(left, p.x());
            right = std::max(right, p.x());
            top = std::min(top, p.y());
            bottom = std::max(bottom, p.y());
        }
        // Only the count is used, so the pixel reader returns a constant 0 and no image is needed.
        return RoiStatistics::compute(
                   width, height, [](int, int) { return std::int64_t(0); },
                   QRectF(QPointF(left, top), QPointF(right, bottom)),
                   [&polygon](int col, int row) { return RegionStatistics::pointInPoly2(col, row, polygon); })
            .count;
    };
    // These six fixed shapes take indices 0 to 5 and the random outlines follow from index 6. The
    // loop over the texts below starts at 6, so adding a shape here means changing its start too.
    QList<QList<QPointF>> polygons = {
        square(0, 0, 10),
        {{0, 0}, {10, 10}, {10, 0}, {0, 10}},                  // bow tie
        {{0, 0}, {10, 0}, {10, 10}, {6, 10}, {6, 5}, {4, 5}, {4, 10}, {0, 10}}, // "U"
        {{5.5, 1}, {5.5, 30}, {25, 30}, {25, 1}, {5.5, 1}},    // repeated vertex
        {{-6, -4}, {70, 3}, {12, 75}},                         // leaving the slice
        {{3, 3}, {3, 3}, {3, 3}},
    };
    // Free-hand outlines: many points, on the grid, on half pixels and anywhere.
    std::mt19937 random(11);
    // The range goes past a slice of 48 × 40 pixels on every side, so outlines also cross its
    // borders. The generator has a fixed seed, which keeps a failing polygon number reproducible
    // with the same standard library.
    std::uniform_real_distribution<double> coordinate(-2.0, 50.0);
    // The outlines grow from 3 vertices at k = 0 to 322 at k = 29. The remainder of k by 3 picks
    // the placing: whole numbers, halves, or unrounded. Rounded vertices fall exactly on pixel
    // centres, where the edge rules decide.
    for (int k = 0; k < 30; ++k) {
        QList<QPointF> outline;
        for (int i = 0, n = 3 + k * 11; i < n; ++i) {
            double x = coordinate(random), y = coordinate(random);
            if (k % 3 == 0)
                x = std::round(x), y = std::round(y);
            else if (k % 3 == 1)
                x = std::round(x * 2) / 2, y = std::round(y * 2) / 2;
            outline.append({x, y});
        }
        polygons.append(outline);
    }
    for (qsizetype k = 0; k < polygons.size(); ++k)
        EXPECT_EQ(RegionStatistics::polygonPixelCount(48, 40, polygons[k]), expectedCount(48, 40, polygons[k]))
            << "polygon " << k;
    EXPECT_EQ(RegionStatistics::polygonPixelCount(48, 40, {}), 0);
    // Coordinates of this size fit no integer type, and the product of two of them overflows a
    // double. Within the slice only the first edge matters, passing at about y = 2.5 for 1e300 and
    // 1e6 alike, so both triangles hold rows 3 to 39 of all 48 columns, 1776 pixels.
    EXPECT_EQ(RegionStatistics::polygonPixelCount(48, 40, {{-1e300, 0}, {1e300, 5}, {0, 1e300}}),
              expectedCount(48, 40, {{-1e6, 0}, {1e6, 5}, {0, 1e6}}));

    // The texts of an outline over random values: mean and deviation as the inside test gives.
    auto image = std::make_unique<Image2D>();
    auto* pixels = new short[48 * 40];
    std::uniform_int_distribution<int> value(-3000, 3000);
    for (int i = 0; i < 48 * 40; ++i)
        pixels[i] = short(value(random));
    image->SetPixels(pixels, 48, 40);
    // Steps of three from index 6 pick the outlines with k = 0, 3, 6 and so on, which are the ones
    // rounded to whole numbers.
    for (qsizetype k = 6; k < polygons.size(); k += 3) {
        QList<QPointF> inside;
        // The vertices are pulled back to 46.5 and 38.5, short of the last column 47 and the last
        // row 39, because an outline touching those would show "***" instead of a mean. A vertex
        // at column 49, for example, moves to 46.5.
        for (const QPointF& p : polygons[k])
            inside.append({std::clamp(p.x(), 0.0, 46.5), std::clamp(p.y(), 0.0, 38.5)});
        // The bounds start reversed, at the limits of the clamping above, so the first vertex
        // already replaces them wherever it lies further in.
        double left = 46.5, right = 0, top = 38.5, bottom = 0;
        for (const QPointF& p : inside) {
            left = std::min(left, p.x()), right = std::max(right, p.x());
            top = std::min(top, p.y()), bottom = std::max(bottom, p.y());
        }
        const RoiStatistics stats = RoiStatistics::compute(
            48, 40, [&](int x, int y) { return std::int64_t(image->GetPt(x, y)); },
            QRectF(QPointF(left, top), QPointF(right, bottom)),
            [&inside](int col, int row) { return RegionStatistics::pointInPoly2(col, row, inside); });
        // Without a pixel inside, the texts would hold "--" and the comparison with a formatted
        // mean would say nothing about the statistics.
        ASSERT_GT(stats.count, 0) << k;
        const QList<QString> texts = RegionStatistics::polygonTexts(image.get(), 1.0, 1.0, 48, 40, inside);
        ASSERT_EQ(texts.size(), 4);
        EXPECT_EQ(texts[1], QStringLiteral("平均值: ") + QString::number(stats.mean, 'f', 1)) << k;
        EXPECT_EQ(texts[2], QStringLiteral("标准差: ") + QString::number(stats.standardDeviation, 'f', 1)) << k;
    }
}

TEST(AnnotationFreeHandOnMpr, AStrokeOutlinesARegionWithItsTextsAndLabel)
{
    Container c(makeVolume({60, 40, 20}, {0.5, 0.5, 0.5}));
    MPRView* axial = c.mpr(0);
    c->AddActivedAnnTools(QStringLiteral("View3DAnnFreeHand"));
    // The corners are 10 pixels of 0.5 mm apart, which gives the 5 mm sides behind the 25 mm^2 and
    // 20 mm expected below.
    stroke(axial, {{10.5, 10.5}, {20.5, 10.5}, {20.5, 20.5}, {10.5, 20.5}});
    View3DAnnFreeHand* region = lastFreeHand(c);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->GetPoints().size(), 4);
    EXPECT_EQ(region->GetState(), 0);
    EXPECT_FALSE(region->IsPlacing());
    (void)axial->grab(); // a paint computes the texts
    const QList<QString> texts = region->GetTexts();
    ASSERT_EQ(texts.size(), 4);
    EXPECT_EQ(texts[0], QStringLiteral("面积:25.00 mm^2"));
    EXPECT_EQ(texts[3], QStringLiteral("周长:20.00 mm"));
    EXPECT_TRUE(texts[1].startsWith(QStringLiteral("平均值: "))) << texts[1].toStdString();
    // Region centre in the middle of the bounding box; label right of its lower right corner.
    EXPECT_DOUBLE_EQ(region->GetRegionCentre()[0], 15.0);
    // The centre is (10 + 20) / 2 = 15 although the stroke runs through 10.5 and 20.5. The label's
    // corner is likewise taken at 20.
    EXPECT_DOUBLE_EQ(region->GetRegionCentre()[1], 15.0);
    const QPointF corner = windowOfImage(axial, 20, 20);
    // The anchor is a fraction of the view's size, not a pixel position. Only x is shifted, by a
    // tenth of the width, and both coordinates are capped at 0.9.
    EXPECT_NEAR(region->GetLabelAnchor()[0], std::min(corner.x() / axial->width() + 0.1, 0.9), 1e-9);
    EXPECT_NEAR(region->GetLabelAnchor()[1], std::min(corner.y() / axial->height(), 0.9), 1e-9);

    // Dragging the label by (30, 20) pixels moves its anchor that far.
    const QPoint label(int(axial->width() * region->GetLabelAnchor()[0]) + 3,
                       int(axial->height() * region->GetLabelAnchor()[1]) + 3);
    // The values are copied because the anchor is read again through the same getter after the
    // drag.
    const double before[2] = {region->GetLabelAnchor()[0], region->GetLabelAnchor()[1]};
    press(axial, label);
    // State 2 lasts while the label is held, and the release brings back 0.
    EXPECT_EQ(region->GetState(), 2);
    moveTo(axial, label + QPoint(30, 20), Qt::LeftButton);
    release(axial, label + QPoint(30, 20));
    EXPECT_EQ(region->GetState(), 0);
    EXPECT_NEAR((region->GetLabelAnchor()[0] - before[0]) * axial->width(), 30, 1.0);
    EXPECT_NEAR((region->GetLabelAnchor()[1] - before[1]) * axial->height(), 20, 1.0);
    EXPECT_EQ(region->GetPoints().size(), 4); // the drag added no point
}

TEST(AnnotationFreeHandOnMpr, TooShortAStrokeLeavesNothingAndThreePointsHaveAMenu)
{
    // The strokes are the first one, two or three corners of the same triangle. Each gets a
    // container of its own, so nothing left from a shorter stroke can be taken for the result of a
    // longer one.
    for (const int points : {1, 2, 3}) {
        Container c(makeVolume({60, 40, 20}, {0.5, 0.5, 0.5}));
        MPRView* axial = c.mpr(0);
        c->AddActivedAnnTools(QStringLiteral("View3DAnnFreeHand"));
        const QList<QPointF> all{{10.5, 10.5}, {30.5, 10.5}, {20.5, 25.5}};
        stroke(axial, all.mid(0, points));
        flushDeletions();
        if (points < 3) {
            EXPECT_TRUE(c->GetCompletedAnns().isEmpty()) << points;
            continue;
        }
        View3DAnnFreeHand* region = lastFreeHand(c);
        ASSERT_NE(region, nullptr);
        // The guarded pointer becomes null only when the object is destroyed, so it tells a
        // deleted region from one merely taken off the list.
        const QPointer<View3DAnnFreeHand> watch(region);
        // The answer has to be prepared before the right press, because that press is what opens
        // the menu.
        const QPointer<QTimer> menu = answerNextMenu(QStringLiteral("删除"));
        // The press lands 3 pixels right of and below the second vertex, so the outline has to
        // accept a near miss.
        press(axial, windowOfImage(axial, 30.5, 10.5) + QPointF(3, 3), Qt::RightButton);
        // The guarded pointer is null if the timer is already gone, and deleting null does
        // nothing.
        delete menu.data();
        flushDeletions();
        EXPECT_TRUE(c->GetCompletedAnns().isEmpty());
        EXPECT_TRUE(watch.isNull());
    }
}

TEST(AnnotationFreeHandOnMpr, RestoredRegionIsDrawnOnlyWithinTheTolerance)
{
    Container c(makeVolume({60, 40, 20}, {0.5, 0.5, 0.5}));
    MPRView* axial = c.mpr(0);
    double normal[3];
    axial->GetActualNormalDevice(normal);
    // The tolerance is read from a temporary region attached to the same view, so the offsets
    // below follow the view's setting instead of repeating a number.
    const double tolerance = [axial] {
        View3DAnnFreeHand probe;
        probe.SetVisualObject(axial);
        return probe.GetPlaneTolerance();
    }();
    // Just inside the tolerance (exactly on it would test rounding of the projection).
    for (const double offset : {0.0, 0.99 * tolerance, 1.1 * tolerance}) {
        // Every corner is shifted by the same amount along the plane's normal. The outline keeps
        // its shape and only its distance from the slice changes.
        QList<double*> points;
        for (const QPointF& p : square(10.5, 10.5, 10)) {
            auto* point = new double[3];
            ASSERT_TRUE(axial->MprImageToDevice(p.x(), p.y(), point));
            for (int i = 0; i < 3; ++i)
                point[i] += offset * normal[i];
            points.append(point);
        }
        View3DAnnFreeHand region;
        region.SetVisualObject(axial);
        // The arrays are deleted straight after this call, so the points and texts checked below
        // depend on the region keeping coordinates of its own.
        region.Init(&points, nullptr, nullptr, nullptr);
        qDeleteAll(points);
        EXPECT_EQ(region.GetPoints().size(), 4);
        EXPECT_TRUE(region.GetTexts().isEmpty());
        region.paintEvent(nullptr, nullptr);
        // Texts are computed only when the region is drawn.
        EXPECT_EQ(region.GetTexts().size(), offset <= tolerance ? 4 : 0) << offset;
    }
}

// The computation counter is followed through a fixed sequence of paints, so the expected numbers
// build on each other: 0 after placing, 1 after the first paint, 2 and 3 for the two slice
// changes, 4 for the new shape. An extra paint that recomputes would shift all later counts.
TEST(AnnotationRegionsOnMpr, TextsAreComputedOncePerShapeAndSliceNotAtEveryPaint)
{
    for (const char* kind : {"View3DAnnFreeHand", "View3DAnnCircle", "View3DAnnRectangle"}) {
        const bool freeHand = QLatin1String(kind) == QLatin1String("View3DAnnFreeHand");
        Container c(makeVolume({60, 40, 20}, {0.5, 0.5, 0.5}));
        MPRView* axial = c.mpr(0);
        // Regions show 1 mm either side of their plane: on the neighbouring slices too.
        axial->SetSlabThickness(2.0);
        const int slice = axial->GetCurSliceNum();
        c->AddActivedAnnTools(QString::fromLatin1(kind));
        if (freeHand) {
            // This stroke is written out instead of calling stroke() so that the view can be
            // painted between the moves.
            press(axial, windowOfImage(axial, 10.5, 10.5));
            for (const QPointF& p : {QPointF(20.5, 10.5), QPointF(20.5, 20.5), QPointF(10.5, 20.5)}) {
                moveTo(axial, windowOfImage(axial, p.x(), p.y()), Qt::LeftButton);
                (void)axial->grab(); // the outline grows: no texts yet
            }
            release(axial, windowOfImage(axial, 10.5, 20.5));
        } else {
            press(axial, windowOfImage(axial, 10.5, 10.5));
            moveTo(axial, windowOfImage(axial, 20.5, 20.5), Qt::LeftButton);
            release(axial, windowOfImage(axial, 20.5, 20.5));
        }
        auto* region = c->GetCompletedAnns().isEmpty()
                           ? nullptr
                           : dynamic_cast<View3DAnnRegionBase*>(c->GetCompletedAnns().last());
        ASSERT_NE(region, nullptr) << kind;
        // Finishing the shape computes nothing. The work waits for the next paint, and the paints
        // during the free-hand stroke must not have counted either.
        EXPECT_EQ(region->GetStatisticsComputationCount(), 0) << kind;

        (void)axial->grab();
        EXPECT_EQ(region->GetStatisticsComputationCount(), 1) << kind;
        const QList<QString> texts = region->GetTexts();
        ASSERT_EQ(texts.size(), 4) << kind;
        for (int i = 0; i < 3; ++i)
            (void)axial->grab();
        EXPECT_EQ(region->GetStatisticsComputationCount(), 1) << kind;
        EXPECT_EQ(region->GetTexts(), texts) << kind;

        // Another slice: values 5 × 0.5 higher, the same area.
        axial->SetCurSliceNum(slice + 1);
        (void)axial->grab();
        EXPECT_EQ(region->GetStatisticsComputationCount(), 2) << kind;
        ASSERT_EQ(region->GetTexts().size(), 4) << kind;
        EXPECT_EQ(region->GetTexts()[0], texts[0]) << kind;
        EXPECT_NE(region->GetTexts()[1], texts[1]) << kind;
        (void)axial->grab();
        EXPECT_EQ(region->GetStatisticsComputationCount(), 2) << kind;
        axial->SetCurSliceNum(slice);
        (void)axial->grab();
        // Going back to the first slice computes again although its texts were known before, since
        // only the latest result is kept. The texts must still come out the same as the first
        // time.
        EXPECT_EQ(region->GetStatisticsComputationCount(), 3) << kind;
        EXPECT_EQ(region->GetTexts(), texts) << kind;

        // Another shape: one point 2 mm further right.
        double* moved = freeHand ? static_cast<View3DAnnFreeHand*>(region)->GetPoints().at(1) : region->GetEndPoint();
        ASSERT_NE(moved, nullptr) << kind;
        double from[3], to[3];
        // The difference of the two mapped positions is the step of 4 pixels × 0.5 mm in device
        // space, whatever the origin of the image and the direction of its rows.
        ASSERT_TRUE(axial->MprImageToDevice(0.0, 0.0, from));
        ASSERT_TRUE(axial->MprImageToDevice(4.0, 0.0, to));
        for (int i = 0; i < 3; ++i)
            moved[i] += to[i] - from[i];
        (void)axial->grab();
        EXPECT_EQ(region->GetStatisticsComputationCount(), 4) << kind;
        // For the rectangle the sides go from 5 × 5 to 7 × 5 mm, so the area rises from 25 to 35
        // mm^2. The free-hand square becomes a trapezium of 30 mm^2.
        EXPECT_NE(region->GetTexts()[0], texts[0]) << kind;
        (void)axial->grab();
        EXPECT_EQ(region->GetStatisticsComputationCount(), 4) << kind;
    }
}
