// Records and centre-line geometry of the curved reformation.
#include "cpr/CPRAlgorithm.h"
#include "cpr/CurveImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>

// Checks the curved-reformation records and the centre-line maths against values worked out by
// hand. The first tests cover what CurveImage answers outside its data, how a VesselNode tree is
// freed and the distance from a line. The others feed short lines and vectors to CPRAlgorithm and
// compare the results, mostly through expectVec and expectPoints, whose label names the case that
// failed. This class only forwards to two CPRAlgorithm routines. The tests share no state, so
// their order is free.
class CPRAlgorithmTestAccess
{
public:
    static void resample(const QList<Point3D>& line, double spacing, QList<Point3D>& out)
    {
        CPRAlgorithm::ResampleCenterline(line, spacing, out);
    }
    static void rotate(const double* v, const double* axis, double angle, double* out)
    {
        CPRAlgorithm::RotateVectorByQuaternion(v, axis, angle, out);
    }
};

namespace {

// Reads three consecutive doubles, so a pointer into a longer array works too, as with fit + 3.
void expectVec(const double* v, double x, double y, double z, const char* what)
{
    EXPECT_NEAR(v[0], x, 1e-6) << what;
    EXPECT_NEAR(v[1], y, 1e-6) << what;
    EXPECT_NEAR(v[2], z, 1e-6) << what;
}

// The size check is fatal because the loop indexes both lists; it ends this helper only, and the
// calling test carries on.
void expectPoints(const QList<Point3D>& got, const QList<Point3D>& want, const char* what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (int i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].x, want[i].x, 1e-9) << what << " " << i;
        EXPECT_NEAR(got[i].y, want[i].y, 1e-9) << what << " " << i;
        EXPECT_NEAR(got[i].z, want[i].z, 1e-9) << what << " " << i;
    }
}

} // namespace

// Both own arrays or children: a copy would free them twice.
static_assert(!std::is_copy_constructible_v<CurveImage> && !std::is_copy_assignable_v<CurveImage>);
static_assert(!std::is_copy_constructible_v<VesselNode> && !std::is_copy_assignable_v<VesselNode>);

TEST(CurveImageRecord, ANewImageAnswersTheOutOfRangeValuesEverywhere)
{
    CurveImage image;
    EXPECT_EQ(image.width, -1);
    EXPECT_EQ(image.height, -1);
    EXPECT_EQ(image.columnSpacing, -1.0);
    EXPECT_EQ(image.rowSpacing, -1.0);
    EXPECT_EQ(image.GetPt(0, 0), -1024);
    EXPECT_EQ(image.GetCenter(0), -1);
    const double low = std::numeric_limits<double>::lowest();
    EXPECT_EQ(image.GetPtPos(0, 0).x, low);
    EXPECT_EQ(image.GetPtPos(0, 0).z, low);

    // A 3 × 2 image with centres for its first row only.
    auto* pixels = new short[6]{1, 2, 3, 4, 5, 6};
    // Three coordinates for each of the 6 pixels. With element i holding i, pixel (2, 1) is number
    // 2 + 1 × 3 = 5 and its x is element 15.
    auto* positions = new float[18];
    for (int i = 0; i < 18; ++i)
        positions[i] = float(i);
    image.SetGrayHuImageBits(pixels, 3, 2);
    image.SetImagePos(positions);
    image.centres = {1};
    // Column 3 of row 0 must be refused by a check on the column: as a bare index it would land on
    // pixel (0, 1) and answer 4.
    const struct
    {
        int column, row;
        short value;
        double x;
    } cases[] = {{0, 0, 1, 0.0}, {2, 1, 6, 15.0}, {-1, 0, -1024, low}, {3, 0, -1024, low}, {0, -1, -1024, low},
                 {0, 2, -1024, low}};
    for (const auto& c : cases) {
        EXPECT_EQ(image.GetPt(c.column, c.row), c.value) << c.column << "," << c.row;
        EXPECT_EQ(image.GetPtPos(c.column, c.row).x, c.x) << c.column << "," << c.row;
    }
    EXPECT_EQ(image.GetCenter(0), 1);
    EXPECT_EQ(image.GetCenter(1), -1); // beyond the recorded centres
    image.SetImagePos(nullptr);
    // A pixel inside the image but without positions reads as zero, not as the out-of-range value.
    EXPECT_EQ(image.GetPtPos(1, 1).y, 0.0);
}

TEST(CurveImageRecord, ANodeDeletesItsWholeTree)
{
    // Run under the memory checker: a leak or a second delete of any descendant fails it.
    auto* root = new VesselNode;
    for (int i = 0; i < 2; ++i) {
        auto* child = new VesselNode;
        child->children.append(new VesselNode);
        child->points.append(Point3D{double(i), 0, 0});
        root->children.append(child);
    }
    EXPECT_EQ(root->children.size(), 2);
    EXPECT_EQ(root->reservedIndex, -1);
    delete root;
    VesselLine line;
    EXPECT_TRUE(line.points.isEmpty() && line.name.isEmpty());
}

TEST(CurveImageRecord, DistanceFromALine)
{
    EXPECT_DOUBLE_EQ((Point3D{0, 1, 0}).distLine(Point3D{0, 0, 0}, Point3D{2, 0, 0}), 1.0);
    EXPECT_DOUBLE_EQ((Point3D{3, 4, 0}).distLine(Point3D{0, 0, 0}, Point3D{0, 0, 5}), 5.0);
    // Coinciding ends give no direction, and the answer is 0 although the point lies √2 away from
    // them.
    EXPECT_DOUBLE_EQ((Point3D{0, 1, 0}).distLine(Point3D{1, 1, 1}, Point3D{1, 1, 1}), 0.0);
}

TEST(CenterlineGeometry, FramesAndSamplingDirections)
{
    const QList<Point3D> alongZ = {{0, 0, 0}, {0, 0, 10}};
    const QList<Point3D> alongY = {{0, 0, 0}, {0, 5, 0}};
    const QList<Point3D> zeroSegment = {{1, 1, 1}, {1, 1, 1}};
    // In each row the binormal is normal × tangent, for example (1, 0, 0) × (0, 1, 0) = (0, 0, 1).
    // The fallback normal has the opposite sign to the one computed along z, which tells the two
    // apart. Index 2 is past the end of a two-point line.
    const struct
    {
        QList<Point3D> line;
        int index;
        double t[3], n[3], b[3];
    } frames[] = {
        {alongZ, 0, {0, 0, 1}, {0, -1, 0}, {-1, 0, 0}},
        {alongZ, 1, {0, 0, 1}, {0, -1, 0}, {-1, 0, 0}}, // the last point looks back
        {alongY, 0, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
        {alongZ, 2, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}},      // fallback
        {{{0, 0, 0}}, 0, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}}, // one point
        {zeroSegment, 0, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}},
    };
    for (const auto& f : frames) {
        double t[3], n[3], b[3];
        CPRAlgorithm::CalculateFrenetFrame(f.line, f.index, t, n, b);
        expectVec(t, f.t[0], f.t[1], f.t[2], "tangent");
        expectVec(n, f.n[0], f.n[1], f.n[2], "normal");
        expectVec(b, f.b[0], f.b[1], f.b[2], "binormal");
    }

    // Along +z, angle 0 samples towards +x and 90 towards +y, so the angles, in degrees, turn
    // right-handed about the line.
    const struct
    {
        double angle;
        double d[3];
    } directions[] = {{0, {1, 0, 0}}, {90, {0, 1, 0}}, {180, {-1, 0, 0}}, {360, {1, 0, 0}}};
    for (const auto& c : directions) {
        double d[3];
        CPRAlgorithm::ComputeSamplingDirection(alongZ, c.angle, d);
        expectVec(d, c.d[0], c.d[1], c.d[2], "sampling direction");
    }
    double trend[3];
    CPRAlgorithm::ComputeTrend(alongY, trend);
    expectVec(trend, 0, 1, 0, "trend");
    CPRAlgorithm::ComputeTrend(zeroSegment, trend);
    expectVec(trend, 0, 0, 1, "trend of a degenerate line");

    QList<Point3D> fitLine = {{0, 0, 0}, {2, 0, 0}, {4, 0, 3}};
    double fit[6] = {9, 9, 9, 9, 9, 9};
    // Writes a point and then a unit direction: the mean is (6/3, 0, 3/3), and the chord from
    // first to last point is (4, 0, 3) / 5.
    CPRAlgorithm::GenerateFitLine(fitLine, fit);
    expectVec(fit, 2, 0, 1, "mean");
    expectVec(fit + 3, 0.8, 0, 0.6, "chord");
    QList<Point3D> single = {{1, 2, 3}};
    double untouched[6] = {7, 7, 7, 7, 7, 7};
    // One point gives no chord, so the output keeps what the caller put there and has to be
    // initialised beforehand.
    CPRAlgorithm::GenerateFitLine(single, untouched);
    EXPECT_EQ(untouched[0], 7.0);
}

TEST(CenterlineGeometry, ExtendingAndResamplingLines)
{
    const QList<Point3D> unit = {{0, 0, 0}, {0, 0, 1}};
    QList<Point3D> out;
    // Whole steps are added, rounded to the nearest: 2.4 gives two points in front and 2.6 three
    // behind. The same list is passed again below, so a call must replace its contents.
    CPRAlgorithm::ExtendCenterline(unit, 1.0, 2.4, 2.6, out);
    expectPoints(out, {{0, 0, -2}, {0, 0, -1}, {0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {0, 0, 4}}, "extend");
    CPRAlgorithm::ExtendCenterline(unit, 1.0, 0.0, 0.0, out);
    expectPoints(out, unit, "no extension");
    CPRAlgorithm::ExtendCenterline(unit, 0.0, 5.0, 5.0, out); // no usable step: nothing added
    expectPoints(out, unit, "zero step");

    // The next sample would be at 1.2, past the end, and the end point itself is not appended.
    CPRAlgorithmTestAccess::resample(unit, 0.4, out);
    expectPoints(out, {{0, 0, 0}, {0, 0, 0.4}, {0, 0, 0.8}}, "resample");
    CPRAlgorithmTestAccess::resample(unit, 2.0, out);
    expectPoints(out, unit, "resample coarser than the line");
    // Samples follow the arc length across bends.
    CPRAlgorithmTestAccess::resample({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 0.5, out);
    expectPoints(out, {{0, 0, 0}, {0.5, 0, 0}, {1, 0, 0}, {1, 0.5, 0}, {1, 1, 0}}, "bend");
}

TEST(CenterlineGeometry, PerpendicularsRotationAndSinglePrecisionNormalisation)
{
    double first[3], second[3];
    const double axis[3] = {0, 0, 5};
    CPRAlgorithm::Perpendiculars(axis, first, second, 0.0);
    expectVec(first, 1, 0, 0, "first");
    expectVec(second, 0, 1, 0, "second");
    const double zero[3] = {0, 0, 0};
    // Without an axis the turn is ignored as well: one radian would otherwise give about (0.54,
    // 0.84, 0).
    CPRAlgorithm::Perpendiculars(zero, first, second, 1.0);
    expectVec(first, 1, 0, 0, "first of zero");
    expectVec(second, 0, 1, 0, "second of zero");
    CPRAlgorithm::Perpendiculars(axis, first, nullptr, M_PI / 2);
    expectVec(first, 0, 1, 0, "turned a quarter");

    const double v[3] = {1, 0, 0};
    double out[3];
    const double unitZ[3] = {0, 0, 1};
    CPRAlgorithmTestAccess::rotate(v, unitZ, M_PI / 2, out);
    expectVec(out, 0, 1, 0, "right-handed quarter turn");

    float z[3] = {0, 0, 0};
    // A zero vector has to stay as it is; dividing by its length would give NaN, which fails the
    // comparison.
    normalizeV3(z);
    EXPECT_EQ(z[0], 0.0f);
    float f[3] = {3, 0, 4};
    normalizeV3(f);
    EXPECT_FLOAT_EQ(f[0], 0.6f);
    EXPECT_FLOAT_EQ(f[2], 0.8f);
}
