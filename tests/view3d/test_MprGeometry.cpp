// Plane geometry of the MPR view: the matrix helpers, the 2D helpers of the crosshair, the four
// coordinate spaces, the slice rule and moves through a point.
#include "MprTestVolumes.h"

#include "view3d/MPRView.h"
#include "view3d/MprGeometry.h"

#include <vtkMatrix4x4.h>
#include <vtkNew.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace mprtest;

namespace {

// Turns the rows of the plane matrix m by `degrees` about a unit axis.
void rotateRows(double m[16], const double axis[3], double degrees)
{
    mprTurnRows(m, axis, degrees * M_PI / 180.0);
}

} // namespace

TEST(MprMatrix, InverseMatchesVtkForRandomAffineMatrices)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> value(-3.0, 3.0);
    for (int round = 0; round < 20; ++round) {
        double m[16] = {};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m[4 * r + c] = value(rng) + (r == c ? 4.0 : 0.0);
        m[12] = value(rng) * 50;
        m[13] = value(rng) * 50;
        m[14] = value(rng) * 50;
        m[15] = 1.0;
        double mine[16];
        inverseMatrix(mine, m);
        double reference[16];
        vtkMatrix4x4::Invert(m, reference);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(mine[i], reference[i], 1e-5 * (1.0 + std::fabs(reference[i]))) << "element " << i;
    }
}

TEST(MprMatrix, MultiplyAppliesTheSecondArgumentFirst)
{
    double a[16], b[16];
    for (int i = 0; i < 16; ++i) {
        a[i] = i * 0.5 - 3;
        b[i] = (i * 7 % 5) - 1.5;
    }
    double out[16], reference[16];
    matrixMult(out, a, b);
    vtkMatrix4x4::Multiply4x4(b, a, reference);
    for (int i = 0; i < 16; ++i)
        EXPECT_DOUBLE_EQ(out[i], reference[i]);
}

TEST(MprGeometryUtils, CornerIntersectionCases)
{
    const double rect[4][3] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
    // A vertical plane x = 4 cuts edges 0 (bottom) and 2 (top).
    const double cut[4][3] = {{4, -5, -5}, {4, 20, -5}, {4, 20, 5}, {4, -5, 5}};
    double out[2][2];
    ASSERT_TRUE(GeometryUtils::CornerIntersection(out, cut, rect));
    EXPECT_NEAR(out[0][0], 0.4, 1e-9);
    EXPECT_NEAR(out[0][1], 0.0, 1e-9);
    EXPECT_NEAR(out[1][0], 0.4, 1e-9); // third edge runs backwards: 1 - f, f from its start
    EXPECT_NEAR(out[1][1], 1.0, 1e-9);
    // Through corner 1: reported once from each adjoining edge.
    const double diagonal[4][3] = {{10, 0, -5}, {20, 10, -5}, {20, 10, 5}, {10, 0, 5}};
    ASSERT_TRUE(GeometryUtils::CornerIntersection(out, diagonal, rect));
    EXPECT_NEAR(out[0][0], 1.0, 1e-9);
    EXPECT_NEAR(out[0][1], 0.0, 1e-9);
    EXPECT_NEAR(out[1][0], 1.0, 1e-9);
    EXPECT_NEAR(out[1][1], 0.0, 1e-9);
    // Parallel to the rectangle.
    const double parallel[4][3] = {{0, 0, 3}, {10, 0, 3}, {10, 10, 3}, {0, 10, 3}};
    EXPECT_FALSE(GeometryUtils::CornerIntersection(out, parallel, rect));
}

TEST(MprGeometryUtils, CrossPointAndDistance)
{
    double out[2] = {42, 43};
    const double a[2] = {0, 0}, b[2] = {10, 0}, c[2] = {0, 5}, d[2] = {10, 5}, e[2] = {3, -4}, f[2] = {3, 9};
    EXPECT_FALSE(GeometryUtils::GetCrossPoint(out, a, b, c, d));
    EXPECT_EQ(out[0], 42);
    EXPECT_EQ(out[1], 43);
    ASSERT_TRUE(GeometryUtils::GetCrossPoint(out, a, b, e, f));
    EXPECT_NEAR(out[0], 3, 1e-12);
    EXPECT_NEAR(out[1], 0, 1e-12);
    EXPECT_NEAR(GeometryUtils::PointToLineDistance(3, 4, 0, 0, 10, 0), 4.0, 1e-12);
    EXPECT_EQ(GeometryUtils::PointToLineDistance(3, 4, 1, 1, 1, 1), 0.0);
}

class MprSpaces : public ::testing::TestWithParam<int>
{
};

// Device → image → window → image → device at several zooms and offsets, for each plane mode of
// a volume with a direction matrix, in the initial and in a turned orientation.
TEST_P(MprSpaces, RoundTripsThroughAllFourSpaces)
{
    auto volume = makeVolume(tiltedGrid(), ramp);
    MPRView view{MPRView::PlaneMode(GetParam())};
    view.resize(320, 280);
    ASSERT_TRUE(view.InitMPR(volume));
    for (int turned = 0; turned < 2; ++turned) {
        if (turned) {
            double m[16];
            view.Getmv(m);
            const double axis[3] = {0.6, 0.0, 0.8};
            rotateRows(m, axis, 25.0);
            m[12] += 1.3;
            view.Setmv(m);
        }
        for (const double zoom : {0.5, 1.0, 2.7}) {
            view.SetZoom(zoom);
            view.SetOffset(QPoint(17, -9));
            double p[3];
            view.MprImageToDevice(7.25, 5.5, p);
            EXPECT_NEAR(view.DevicePosToMprDis(p), 0.0, 1e-9);
            double x = 0, y = 0;
            ASSERT_TRUE(view.DeviceToMprImage(p, x, y));
            EXPECT_NEAR(x, 7.25, 1e-9);
            EXPECT_NEAR(y, 5.5, 1e-9);
            view.MprImageToWindow(x, y);
            const double wx = x, wy = y;
            view.MprWindowToImage(x, y);
            EXPECT_NEAR(x, 7.25, 1e-9);
            EXPECT_NEAR(y, 5.5, 1e-9);
            view.MprImageToWindow(x, y);
            EXPECT_NEAR(x, wx, 1e-9);
            EXPECT_NEAR(y, wy, 1e-9);
            // Image y grows upward, window y downward.
            double ux = 7.25, uy = 6.5;
            view.MprImageToWindow(ux, uy);
            EXPECT_LT(uy, wy);
        }
        // The corners are the slice image's corner pixel centres.
        double corners[4][3], imageCorners[4][3];
        view.GetCorner(corners);
        ASSERT_TRUE(view.GetDisplayedPlaneCorners(imageCorners));
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(corners[c][i], imageCorners[c][i], 1e-9);
        double first[3];
        view.MprImageToDevice(0.5, 0.5, first);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(first[i], corners[0][i], 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(PlaneModes, MprSpaces, ::testing::Values(0, 1, 2));

TEST(MprSlices, StandardPlaneCountsTheAxisAndStartsOnTheMiddleVoxelPlane)
{
    Grid grid = identityGrid();
    grid.dims[2] = 101;
    auto volume = makeVolume(grid, ramp);
    MPRView view(MPRView::Axial);
    ASSERT_TRUE(view.InitMPR(volume));
    EXPECT_EQ(view.GetMaxSliceNum(), 101);
    EXPECT_EQ(view.GetCurSliceNum(), 50);
    double m[16];
    view.Getmv(m);
    EXPECT_EQ(m[14], 50.0); // on the voxel plane, not between two
    view.Setmv(m);
    EXPECT_EQ(view.GetMaxSliceNum(), 101);
    m[0] += 5e-5; // below the tolerance: still standard
    view.Setmv(m);
    EXPECT_TRUE(view.IsStandardPlane());
    EXPECT_EQ(view.GetMaxSliceNum(), 101);
}

TEST(MprSlices, TiltedPlaneCountsFromTheVoxelCentreCorners)
{
    auto volume = makeVolume(anisotropicGrid(), ramp);
    MPRView view(MPRView::Coronal);
    ASSERT_TRUE(view.InitMPR(volume));
    double m[16];
    view.Getmv(m);
    const double axis[3] = {1, 0, 0};
    rotateRows(m, axis, 7.0);
    view.Setmv(m);
    ASSERT_FALSE(view.IsStandardPlane());
    // Independent count: the extent of the voxel-centre box along the normal over the step.
    const auto& g = anisotropicGrid();
    double n[3];
    view.GetActualNormalDevice(n);
    double lo = 1e9, hi = -1e9;
    for (int c = 0; c < 8; ++c) {
        const double p[3] = {g.origin[0] + ((c & 1) ? (g.dims[0] - 1) * g.spacing[0] : 0),
                             g.origin[1] + ((c & 2) ? (g.dims[1] - 1) * g.spacing[1] : 0),
                             g.origin[2] + ((c & 4) ? (g.dims[2] - 1) * g.spacing[2] : 0)};
        const double d = p[0] * n[0] + p[1] * n[1] + p[2] * n[2];
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
    EXPECT_EQ(view.GetMaxSliceNum(), int(std::floor((hi - lo) / g.spacing[1] + 0.001)) + 1);
    EXPECT_GE(view.GetCurSliceNum(), 0);
    EXPECT_LT(view.GetCurSliceNum(), view.GetMaxSliceNum());
}

TEST(MprSlices, SetmvRefusesNaNAndSingularMatrices)
{
    auto volume = makeVolume(identityGrid(), ramp);
    MPRView view(MPRView::Sagittal);
    ASSERT_TRUE(view.InitMPR(volume));
    double before[16];
    view.Getmv(before);
    int emitted = 0;
    QObject::connect(&view, &MPRView::EmitSliceChanged, [&](int) { ++emitted; });
    double bad[16];
    std::copy(before, before + 16, bad);
    bad[5] = std::nan("");
    view.Setmv(bad);
    std::copy(before, before + 16, bad);
    bad[8] = bad[0], bad[9] = bad[1], bad[10] = bad[2]; // N equal to U
    view.Setmv(bad);
    double after[16];
    view.Getmv(after);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(after[i], before[i]);
    EXPECT_EQ(emitted, 0);
}

TEST(MprSlices, MovesThroughAPointSnapToSlicesAndStayOffTheEnds)
{
    auto volume = makeVolume(sagittalGrid(), ramp);
    // Sagittal mode on a sagittal acquisition: slices along k, which runs to the patient's right.
    MPRView view(MPRView::Sagittal);
    ASSERT_TRUE(view.InitMPR(volume));
    EXPECT_EQ(view.GetSliceAxis(), 2);
    EXPECT_EQ(view.GetMaxSliceNum(), 12);
    int last = -1;
    QObject::connect(&view, &MPRView::EmitSliceChanged, [&](int n) { last = n; });
    const double near7[3] = {3.0, 2.0, 7.0 + 0.3};
    double point[3];
    view.IndexToDevice(near7, point);
    view.TranslationToNearestMprDevice(point, true);
    EXPECT_EQ(view.GetCurSliceNum(), 7);
    EXPECT_EQ(last, 7);
    double m[16];
    view.Getmv(m);
    EXPECT_EQ(m[14], 7.0);
    // The first slice is kept at one slice's distance from the end.
    const double first[3] = {4.0, 4.0, 0.0};
    view.IndexToDevice(first, point);
    view.TranslationToNearestMprDevice(point, false);
    EXPECT_EQ(view.GetCurSliceNum(), 1);
    // Paging follows the index axis whichever way it runs in patient space.
    view.SetCurSliceNum(4);
    view.Getmv(m);
    EXPECT_EQ(m[14], 4.0);
}
