// The volume-rendering transfer function: ranges from their sentinels, centre and width moves
// with their clamps and refusals, copies, and what reaches VTK.
#include "view3d/VRTransferFunction.h"

#include <vtkColorTransferFunction.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPiecewiseFunction.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Builds transfer functions from short point lists, moves, clears and copies them, and compares
// their positions and ranges with values worked out by hand. The ranges are plain fields that
// adding and moving points bring up to date while clearing leaves them alone, so the order of
// calls decides what a range check sees. Later parts hand the points to VTK functions and compare
// the nodes that arrive there. Large lists are built in child bodies that answer with an exit
// code, and a test starts such a child by name under a time limit. The last part carries nodes
// through FunctionNodes::of and fill into fresh functions, shifted by an offset.
VRTransferFunction makeFunction(const std::vector<double>& opacityX, const std::vector<double>& colourX)
{
    VRTransferFunction tf;
    // Opacity and colour values are fixed because the tests using this helper look at positions
    // and ranges alone.
    for (double x : opacityX)
        tf.AddOpacityPoint({x, 0.5});
    for (double x : colourX)
        tf.AddColorPoint({x, 0.2, 0.4, 0.6});
    return tf;
}

// Reads the positions in list order, not sorted, so a comparison also notices points that changed
// places.
std::vector<double> opacityXs(const VRTransferFunction& tf)
{
    std::vector<double> xs;
    for (int i = 0; i < tf.GetOpacityPointCount(); ++i)
        xs.push_back(tf.GetOpacityPoint(i).x);
    return xs;
}

std::vector<double> colourXs(const VRTransferFunction& tf)
{
    std::vector<double> xs;
    for (int i = 0; i < tf.GetColorPointCount(); ++i)
        xs.push_back(tf.GetColorPoint(i).x);
    return xs;
}

} // namespace

// The sentinels are inverted, minimum 3072 above maximum -1024, so the first point between them
// sets both ends: a point at 100 gives the range 100 to 100. A range that still reads 3072 to
// -1024 therefore means that no point has been counted.
TEST(VRTransferFunction, NewFunctionStartsAtTheSentinels)
{
    VRTransferFunction tf;
    EXPECT_EQ(tf.opacityMax, -1024);
    EXPECT_EQ(tf.opacityMin, 3072);
    EXPECT_EQ(tf.colorMax, -1024);
    EXPECT_EQ(tf.colorMin, 3072);
    // A null source is accepted and gives the same state as the default constructor.
    const VRTransferFunction fromNull(nullptr);
    EXPECT_EQ(fromNull.GetOpacityPointCount(), 0);
    EXPECT_EQ(fromNull.opacityMin, 3072);
}

TEST(VRTransferFunction, RangesFollowPointsAndSentinelsBoundThem)
{
    const VRTransferFunction tf = makeFunction({100, 500}, {135, 200, 300});
    EXPECT_EQ(tf.opacityMin, 100);
    EXPECT_EQ(tf.opacityMax, 500);
    EXPECT_EQ(tf.colorMin, 135);
    EXPECT_EQ(tf.colorMax, 300);

    // Both points lie above 3072, so neither can lower the minimum and it stays at the sentinel,
    // while the maximum follows the points up to 4100.
    VRTransferFunction high = makeFunction({4000, 4100}, {});
    EXPECT_EQ(high.opacityMin, 3072);
    EXPECT_EQ(high.opacityMax, 4100);
    // The width move scales about the sentinel-bounded centre 3586.
    ASSERT_TRUE(high.MoveWidth(2.0));
    // The centre is (3072 + 4100) / 2 = 3586. Doubling the distances turns 4000 into 3586 + 2 *
    // 414 = 4414 and 4100 into 3586 + 2 * 514 = 4614.
    EXPECT_EQ(opacityXs(high), (std::vector<double>{4414, 4614}));
}

// The opacity centre is (100 + 500) / 2 = 300 and the colour centre (135 + 300) / 2 = 217.5. With
// factor 2 the colour at 200 goes to 217.5 - 2 * 17.5 = 182.5; a centre shared by both lists would
// give other numbers.
TEST(VRTransferFunction, MoveWidthScalesEachListAboutItsOwnCentre)
{
    struct Case {
        double factor;
        std::vector<double> opacity;
        std::vector<double> colour;
    };
    const std::vector<Case> cases = {
        {2.0, {-100, 700}, {52.5, 182.5, 382.5}},
        {5.0, {-100, 700}, {52.5, 182.5, 382.5}},    // clamped to 2
        {0.01, {280, 320}, {209.25, 215.75, 225.75}}, // clamped to 0.1
    };
    for (const Case& c : cases) {
        // Built anew for each factor, since MoveWidth rewrites the points and a second move would
        // start from the result of the first.
        VRTransferFunction tf = makeFunction({100, 500}, {135, 200, 300});
        EXPECT_TRUE(tf.MoveWidth(c.factor)) << c.factor;
        const std::vector<double> o = opacityXs(tf);
        const std::vector<double> k = colourXs(tf);
        ASSERT_EQ(o.size(), c.opacity.size());
        ASSERT_EQ(k.size(), c.colour.size());
        // A tolerance is needed because the factor 0.1 has no exact binary form.
        for (std::size_t i = 0; i < o.size(); ++i)
            EXPECT_NEAR(o[i], c.opacity[i], 1e-9) << c.factor;
        for (std::size_t i = 0; i < k.size(); ++i)
            EXPECT_NEAR(k[i], c.colour[i], 1e-9) << c.factor;
    }
}

// The two lists are judged differently at zero extent: a single opacity point refuses to narrow,
// but two colours at one scalar do not stand in the way. The empty function also refuses, its
// sentinel extent being -1024 - 3072 = -4096. Factors above 1 pass in these cases whatever the
// extent.
TEST(VRTransferFunction, NarrowingIsRefusedForTinyRangesWideningNever)
{
    struct Case {
        const char* what;
        std::vector<double> opacity;
        std::vector<double> colour;
        double factor;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"single opacity point narrows", {200}, {}, 0.5, false},
        {"single opacity point widens", {200}, {}, 1.5, true},
        {"empty function narrows", {}, {}, 0.5, false},
        {"empty function widens", {}, {}, 1.5, true},
        {"colours 5 apart narrow", {0, 1000}, {100, 105}, 0.9, false},
        {"colours at one scalar narrow", {0, 1000}, {100, 100}, 0.9, true},
        {"colours 5 apart widen", {0, 1000}, {100, 105}, 1.1, true},
    };
    for (const Case& c : cases) {
        VRTransferFunction tf = makeFunction(c.opacity, c.colour);
        const std::vector<double> before = opacityXs(tf);
        EXPECT_EQ(tf.MoveWidth(c.factor), c.accepted) << c.what;
        // A refused move must leave the opacity positions exactly as they were; after an accepted
        // one they may differ, so nothing is compared.
        if (!c.accepted)
            EXPECT_EQ(opacityXs(tf), before) << c.what;
    }
    // Widening an empty function reports success although there is nothing to scale, and it must
    // not create points.
    VRTransferFunction empty;
    ASSERT_TRUE(empty.MoveWidth(1.5));
    EXPECT_EQ(empty.GetOpacityPointCount(), 0);
}

TEST(VRTransferFunction, MoveCenterShiftsEveryPoint)
{
    VRTransferFunction tf = makeFunction({100, 500}, {135});
    EXPECT_TRUE(tf.MoveCenter(-50));
    EXPECT_EQ(opacityXs(tf), (std::vector<double>{50, 450}));
    EXPECT_EQ(colourXs(tf), (std::vector<double>{85}));
    // The range is brought up to date by the move itself, from 100 to 50, without another add.
    EXPECT_EQ(tf.opacityMin, 50);
    VRTransferFunction empty;
    EXPECT_TRUE(empty.MoveCenter(10));
}

TEST(VRTransferFunction, PointsOutsideTheListsAreZeroAndClearKeepsRanges)
{
    VRTransferFunction tf = makeFunction({100, 500}, {135, 200});
    // Both lists hold two points, so -1 and 2 are the nearest indices outside them on either side.
    // A caller gets a zeroed point there, which looks the same as a real point at scalar 0 with
    // zero values; the count has to be checked to tell them apart.
    for (int index : {-1, 2}) {
        const TransferColor c = tf.GetColorPoint(index);
        EXPECT_EQ(c.x + c.r + c.g + c.b, 0.0);
        const Transferopacity o = tf.GetOpacityPoint(index);
        EXPECT_EQ(o.x + o.opacity, 0.0);
    }
    tf.ClearColor();
    EXPECT_EQ(tf.GetColorPointCount(), 0);
    EXPECT_EQ(tf.GetOpacityPointCount(), 2);
    EXPECT_EQ(tf.colorMax, 200); // kept until the next add or move
    tf.Clear();
    EXPECT_EQ(tf.GetOpacityPointCount(), 0);
    // Clear leaves the range as ClearColor does, so after it the fields describe points that are
    // gone.
    EXPECT_EQ(tf.opacityMax, 500);

    const VRTransferFunction source = makeFunction({1, 2}, {3});
    // Copying through a pointer takes the points and the ranges along.
    const VRTransferFunction copy(&source);
    EXPECT_EQ(opacityXs(copy), opacityXs(source));
    EXPECT_EQ(copy.colorMin, 3);
}

TEST(VRTransferFunction, ApplyToVTKWritesEveryPointAndNeedsAllThreeArguments)
{
    VRTransferFunction tf;
    tf.AddColorPoint({135, 1, 0, 0});
    tf.AddColorPoint({135, 1, 0, 0}); // duplicates stay and both reach VTK
    tf.AddColorPoint({300, 1, 1, 1});
    tf.AddOpacityPoint({100, 0});
    tf.AddOpacityPoint({500, 1});
    EXPECT_EQ(tf.GetColorPointCount(), 3);

    vtkNew<vtkColorTransferFunction> colour;
    vtkNew<vtkPiecewiseFunction> opacity;
    // The nodes at -5 mark the earlier content: they must survive the call without an image and be
    // gone after the complete one.
    colour->AddRGBPoint(-5, 0, 0, 1);
    opacity->AddPoint(-5, 0.3);
    tf.ApplyToVTK(colour, opacity, nullptr);
    EXPECT_EQ(colour->GetSize(), 1);
    EXPECT_EQ(opacity->GetSize(), 1);

    vtkNew<vtkImageData> image;
    tf.ApplyToVTK(colour, opacity, image);
    EXPECT_GE(colour->GetSize(), 2); // VTK merges the equal scalars
    // Two nodes, not three, show that the one at -5 was replaced and not added to.
    EXPECT_EQ(opacity->GetSize(), 2);
    // 300 is halfway between the points at 100 and 500, so linear interpolation gives 0.5.
    EXPECT_DOUBLE_EQ(opacity->GetValue(300), 0.5);
    double rgb[3];
    colour->GetColor(135, rgb);
    EXPECT_DOUBLE_EQ(rgb[1], 0.0);
    colour->GetColor(300, rgb);
    EXPECT_DOUBLE_EQ(rgb[1], 1.0);
}

// ---- large and hostile point lists --------------------------------------------------------

#include "TestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// What VTK held before: every point added one by one in list order.
void applyOneByOne(const VRTransferFunction& tf, vtkColorTransferFunction* colour, vtkPiecewiseFunction* opacity)
{
    // Points from an earlier use would mix with the new ones, because the adds below do not empty
    // the functions.
    colour->RemoveAllPoints();
    opacity->RemoveAllPoints();
    for (int i = 0; i < tf.GetColorPointCount(); ++i) {
        const TransferColor p = tf.GetColorPoint(i);
        colour->AddRGBPoint(p.x, p.r, p.g, p.b);
    }
    for (int i = 0; i < tf.GetOpacityPointCount(); ++i) {
        const Transferopacity p = tf.GetOpacityPoint(i);
        opacity->AddPoint(p.x, p.opacity);
    }
}

} // namespace

// With VTK's default handling of duplicates a later point replaces an earlier one at the same
// scalar. The seven opacity points become six nodes with 0.25 at 278, and the six colours become
// five with the second entry kept at 140. The bulk path has to keep the same winner.
TEST(VRTransferFunctionBulk, AppliesTheSameFunctionsAsAddingPointByPoint)
{
    // A CT bone preset as the store writes it, out of order and with a repeated scalar.
    VRTransferFunction tf;
    for (const auto& [x, o] : std::vector<std::pair<double, double>>{
             {-1000, 0}, {152, 0}, {278, 0.19}, {700, 0.6}, {3071, 0.9}, {278, 0.25}, {-200, 0.02}})
        tf.AddOpacityPoint({x, o});
    for (const auto& c : std::vector<TransferColor>{{-1000, 0, 0, 0},
                                                   {140, 0.55, 0.25, 0.15},
                                                   {3071, 1, 1, 1},
                                                   {216, 0.88, 0.6, 0.29},
                                                   {140, 0.5, 0.2, 0.1},
                                                   {421, 1, 0.94, 0.95}})
        tf.AddColorPoint(c);
    vtkNew<vtkImageData> image;
    vtkNew<vtkColorTransferFunction> colour, colourBefore;
    vtkNew<vtkPiecewiseFunction> opacity, opacityBefore;
    tf.ApplyToVTK(colour, opacity, image);
    applyOneByOne(tf, colourBefore, opacityBefore);
    ASSERT_EQ(colour->GetSize(), colourBefore->GetSize());
    ASSERT_EQ(opacity->GetSize(), opacityBefore->GetSize());
    // A colour node holds six numbers: scalar, red, green, blue, midpoint and sharpness. They are
    // compared exactly, since both paths start from the same doubles.
    for (int i = 0; i < colour->GetSize(); ++i) {
        double a[6], b[6];
        colour->GetNodeValue(i, a);
        colourBefore->GetNodeValue(i, b);
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(a[k], b[k]) << "colour node " << i << " value " << k;
    }
    // An opacity node has four numbers: scalar, opacity, midpoint and sharpness.
    for (int i = 0; i < opacity->GetSize(); ++i) {
        double a[4], b[4];
        opacity->GetNodeValue(i, a);
        opacityBefore->GetNodeValue(i, b);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(a[k], b[k]) << "opacity node " << i << " value " << k;
    }
    // The samples begin below the first node at -1000 and end above the last at 3071, so the
    // values outside the curve are compared as well as those between nodes.
    for (double x = -1100; x <= 3200; x += 7.3) {
        double a[3], b[3];
        colour->GetColor(x, a);
        colourBefore->GetColor(x, b);
        EXPECT_EQ(a[0], b[0]) << x;
        EXPECT_EQ(opacity->GetValue(x), opacityBefore->GetValue(x)) << x;
    }
}

// Clearing leaves -500 to 900 in the opacity range. The next add must start again from the
// remaining points: merging 5 into the stale range would keep 900 as the maximum. The colour range
// has to stay as it was while this happens, and the other way round.
TEST(VRTransferFunctionBulk, RangesAfterClearingAndAddingAreRecomputed)
{
    VRTransferFunction tf = makeFunction({-500, 900}, {10, 4000});
    tf.ClearOpacity();
    tf.AddOpacityPoint({5, 1});
    EXPECT_EQ(tf.opacityMax, 5);
    EXPECT_EQ(tf.opacityMin, 5);
    EXPECT_EQ(tf.colorMax, 4000);
    EXPECT_EQ(tf.colorMin, 10);
    tf.AddColorPoint({-3000, 0, 0, 0});
    EXPECT_EQ(tf.colorMin, -3000);
    EXPECT_EQ(tf.opacityMax, 5);
}

TEST(VRTransferFunctionBulk, AHugeColourListIsResampledAlongItsOwnLine)
{
    // 200,000 points of one straight ramp: the resampled function is the same ramp.
    VRTransferFunction tf;
    const int n = 200000;
    for (int i = 0; i < n; ++i) {
        // Dividing by n - 1 lets t reach exactly 1 at the last point, so the ramp ends at 3000.
        const double t = double(i) / (n - 1);
        tf.AddColorPoint({-1000.0 + 4000.0 * t, t, 1.0 - t, 0.5});
        tf.AddOpacityPoint({-1000.0 + 4000.0 * t, t});
    }
    tf.AddColorPoint({std::numeric_limits<double>::quiet_NaN(), 1, 1, 1}); // left out
    vtkNew<vtkImageData> image;
    vtkNew<vtkColorTransferFunction> colour;
    vtkNew<vtkPiecewiseFunction> opacity;
    tf.ApplyToVTK(colour, opacity, image);
    // Only the colour list is cut down to the table size; the opacity list keeps its n nodes.
    EXPECT_EQ(colour->GetSize(), VRTransferFunction::kColourTableSize);
    EXPECT_EQ(opacity->GetSize(), n);
    for (double x : {-1000.0, -123.4, 0.0, 1500.0, 3000.0}) {
        double rgb[3];
        colour->GetColor(x, rgb);
        // Inverts the ramp's formula: x = 1500 gives t = 2500 / 4000 = 0.625, so red is 0.625 and
        // green 0.375.
        const double t = (x + 1000.0) / 4000.0;
        EXPECT_NEAR(rgb[0], t, 1e-9) << x;
        EXPECT_NEAR(rgb[1], 1.0 - t, 1e-9) << x;
        EXPECT_NEAR(opacity->GetValue(x), t, 1e-9) << x;
    }
}

// Multiplying by 7919 modulo 200003 scatters the scalars without repeating one, as the two numbers
// share no factor: 0, 7919, 15838 and so on, falling back to 5891 at i = 26. With no duplicates to
// merge, the 200000 points must give exactly 200000 nodes.
ZEROVA_TEST_CHILD(apply_many_points)
{
    VRTransferFunction tf;
    for (qint64 i = 0; i < 200000; ++i) {
        tf.AddColorPoint({double((i * 7919) % 200003), 0.5, 0.5, 0.5});
        tf.AddOpacityPoint({double((i * 7919) % 200003), 0.5});
    }
    vtkNew<vtkImageData> image;
    vtkNew<vtkColorTransferFunction> colour;
    vtkNew<vtkPiecewiseFunction> opacity;
    tf.ApplyToVTK(colour, opacity, image);
    return opacity->GetSize() == 200000 ? 0 : 1;
}

TEST(VRTransferFunctionBulk, ManyUnsortedPointsReachVtkWithoutHanging)
{
    // Point by point this ran for many minutes (every add sorted VTK's list again); the child
    // gets a generous limit that only a hang exceeds.
    const auto result = zerova::test::runChild(QStringLiteral("apply_many_points"), {}, {}, 120000);
    EXPECT_EQ(result.exitCode, 0) << result.stdErr.constData();
}

ZEROVA_TEST_CHILD(apply_million_points)
{
    VRTransferFunction tf;
    // Starts below the smallest scalar, 0, so the first point replaces it.
    double highest = -1.0;
    // The 64-bit index matters here: 999999 * 7919 is nearly 8 billion, too large for a 32-bit
    // int.
    for (qint64 i = 0; i < 1000000; ++i) {
        const double x = double((i * 7919) % 1000003);
        // A million points use all but three of the 1000003 possible remainders, so the largest
        // one is tracked instead of assumed.
        highest = std::max(highest, x);
        tf.AddColorPoint({x, 0.5, 0.5, 0.5});
        tf.AddOpacityPoint({x, 0.5});
    }
    vtkNew<vtkImageData> image;
    vtkNew<vtkColorTransferFunction> colour;
    vtkNew<vtkPiecewiseFunction> opacity;
    tf.ApplyToVTK(colour, opacity, image);
    // The parent adds this output to its failure message, which shows whether the node count or
    // the range was wrong.
    std::printf("opacity nodes %d colour nodes %d range %g %g\n", opacity->GetSize(), colour->GetSize(), tf.opacityMin,
                tf.opacityMax);
    return opacity->GetSize() == 1000000 && tf.opacityMax == highest ? 0 : 1;
}

TEST(VRTransferFunctionBulk, AMillionPointsReachVtkInATimeLimitedChild)
{
    const auto result = zerova::test::runChild(QStringLiteral("apply_million_points"), {}, {}, 120000);
    EXPECT_EQ(result.exitCode, 0) << result.stdOut.constData() << result.stdErr.constData();
}

// ---- the render thread's copies of the functions ------------------------------------------------

#include "view3d/VolumeScene.h"

namespace {

// Flattens the nodes into one array, six numbers per node with the scalar first, so a caller can
// shift the scalars by stepping through it in sixes.
std::vector<double> nodesOf(vtkColorTransferFunction* colour)
{
    std::vector<double> nodes(size_t(colour->GetSize()) * 6);
    for (int i = 0; i < colour->GetSize(); ++i)
        colour->GetNodeValue(i, nodes.data() + size_t(i) * 6);
    return nodes;
}

// As for colours, but with four numbers per node, so the scalars are four entries apart.
std::vector<double> nodesOf(vtkPiecewiseFunction* opacity)
{
    std::vector<double> nodes(size_t(opacity->GetSize()) * 4);
    for (int i = 0; i < opacity->GetSize(); ++i)
        opacity->GetNodeValue(i, nodes.data() + size_t(i) * 4);
    return nodes;
}

} // namespace

// The nodes the CPU ray caster's thread is sent, put into its own functions (moved by the mask
// coding's offset), give the same functions as the view's: small exact curves, a resampled
// colour curve given as a table, nodes with their own midpoint and sharpness, clamping off.
TEST(FunctionNodes, CopiesGiveTheSameFunctionsMovedByTheOffset)
{
    struct Case
    {
        const char* name;
        int opacityPoints;
        int colourPoints;
        bool shaped; // midpoints and sharpness of their own
        int clamping;
    };
    // The resampled case is sized from kExactColourNodes so that it stays above that limit if the
    // constant changes.
    const Case cases[] = {
        {"empty", 0, 0, false, 1},
        {"one point each", 1, 1, false, 1},
        {"drawn curve", 6, 4, false, 1},
        {"resampled colour curve", 300, VRTransferFunction::kExactColourNodes + 500, false, 1},
        {"shaped nodes", 40, 40, true, 0},
    };
    for (const Case& c : cases) {
        vtkNew<vtkColorTransferFunction> colour;
        vtkNew<vtkPiecewiseFunction> opacity;
        // These nodes go straight into VTK because the points of VRTransferFunction carry no
        // midpoint or sharpness. The last two arguments differ from VTK's defaults of 0.5 and 0,
        // so a copy that drops them is noticed.
        if (c.shaped) {
            for (int i = 0; i < c.opacityPoints; ++i)
                opacity->AddPoint(i * 10.0, (i % 7) / 7.0, 0.25, 0.5);
            for (int i = 0; i < c.colourPoints; ++i)
                colour->AddRGBPoint(i * 10.0, 0.1, (i % 5) / 5.0, 0.9, 0.75, 0.25);
        } else {
            VRTransferFunction tf;
            // 7919 modulo 1000 is 919, which shares no factor with 1000, so the 300 positions are
            // distinct and unsorted: i = 1 gives 419 and i = 2 gives 338.
            for (int i = 0; i < c.opacityPoints; ++i)
                tf.AddOpacityPoint({(i * 7919 % 1000) - 500.0, (i % 9) / 9.0});
            for (int i = 0; i < c.colourPoints; ++i)
                tf.AddColorPoint({(i * 104729 % 100000) * 0.05 - 1000.0, (i % 3) / 3.0, (i % 5) / 5.0, 0.5});
            // Empty as it is, the image must be passed: with a null one ApplyToVTK leaves both
            // functions unchanged.
            vtkNew<vtkImageData> image;
            tf.ApplyToVTK(colour, opacity, image);
        }
        colour->SetClamping(c.clamping);
        opacity->SetClamping(c.clamping);

        // Taken once, after the clamping is set, and used for the three offsets below, so one fill
        // must not influence the next.
        const std::shared_ptr<const FunctionNodes> nodes = FunctionNodes::of(colour, opacity);
        for (double offset : {0.0, 3.0, -1.0}) {
            vtkNew<vtkColorTransferFunction> colourCopy;
            vtkNew<vtkPiecewiseFunction> opacityCopy;
            colourCopy->AddRGBPoint(12345, 1, 1, 1); // replaced
            nodes->fill(colourCopy, opacityCopy, offset);
            std::vector<double> expectedColour = nodesOf(colour);
            // Only the scalar moves. Midpoint and sharpness are relative to the gap between two
            // nodes, which a shift does not change.
            for (size_t i = 0; i < expectedColour.size(); i += 6)
                expectedColour[i] += offset;
            std::vector<double> expectedOpacity = nodesOf(opacity);
            for (size_t i = 0; i < expectedOpacity.size(); i += 4)
                expectedOpacity[i] += offset;
            const std::vector<double> gotColour = nodesOf(colourCopy.Get());
            const std::vector<double> gotOpacity = nodesOf(opacityCopy.Get());
            // In the empty case this also catches the placeholder node at 12345, which would leave
            // six values where none are expected.
            ASSERT_EQ(gotColour.size(), expectedColour.size()) << c.name;
            ASSERT_EQ(gotOpacity.size(), expectedOpacity.size()) << c.name;
            // The tolerance grows with the value, 3e-6 at scalar 3000 but 1e-9 for colour
            // components; the opacity values below must match exactly.
            for (size_t i = 0; i < gotColour.size(); ++i)
                EXPECT_NEAR(gotColour[i], expectedColour[i],
                            1e-9 * std::max(1.0, std::abs(expectedColour[i])))
                    << c.name << " colour value " << i << " offset " << offset;
            for (size_t i = 0; i < gotOpacity.size(); ++i)
                EXPECT_EQ(gotOpacity[i], expectedOpacity[i]) << c.name << " opacity value " << i;
            EXPECT_EQ(colourCopy->GetClamping(), c.clamping) << c.name;
            EXPECT_EQ(opacityCopy->GetClamping(), c.clamping) << c.name;
        }
    }
}

// A function of a million nodes is copied for the render thread and given to a new one in a
// time-limited child (VTK's DeepCopy of it does not end in any useful time).
ZEROVA_TEST_CHILD(copy_million_nodes)
{
    constexpr int n = 1000000;
    std::vector<double> pairs(size_t(n) * 2);
    for (int i = 0; i < n; ++i) {
        // FillFromDataPointer expects scalar and opacity in turn, so node i occupies entries 2i
        // and 2i + 1.
        pairs[size_t(i) * 2] = i;
        pairs[size_t(i) * 2 + 1] = (i % 100) / 100.0;
    }
    vtkNew<vtkPiecewiseFunction> opacity;
    // The whole array goes in with one call; adding a million points singly would make the setup
    // itself too slow.
    opacity->FillFromDataPointer(n, pairs.data());
    vtkNew<vtkColorTransferFunction> colour;
    // Three entries per colour, red, green and blue, with no scalars: BuildFunctionFromTable
    // spreads the colours evenly from 0 to n.
    std::vector<double> table(size_t(VRTransferFunction::kColourTableSize) * 3, 0.5);
    colour->BuildFunctionFromTable(0, n, VRTransferFunction::kColourTableSize, table.data());
    const std::shared_ptr<const FunctionNodes> nodes = FunctionNodes::of(colour, opacity);
    vtkNew<vtkColorTransferFunction> colourCopy;
    vtkNew<vtkPiecewiseFunction> opacityCopy;
    nodes->fill(colourCopy, opacityCopy, 1.0);
    return opacityCopy->GetSize() == n && colourCopy->GetSize() == VRTransferFunction::kColourTableSize ? 0
                                                                                                        : 1;
}

TEST(FunctionNodes, AMillionNodesAreCopiedInATimeLimitedChild)
{
    const auto result = zerova::test::runChild(QStringLiteral("copy_million_nodes"), {}, {}, 60000);
    // The end of the error output is kept, where the last messages before a failure stand.
    EXPECT_EQ(result.exitCode, 0) << result.stdErr.right(2000).constData();
}
