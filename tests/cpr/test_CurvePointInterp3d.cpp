// CurvePointInterp3d: the cardinal spline's samples, arc-length resampling with smoothing, the
// pass-through cases, and `subdivisions` kept (and kept valid) between calls.
#include "cpr/CurvePointInterp3d.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Curve = std::vector<curvepoint3d>;

bool same(const curvepoint3d& a, const curvepoint3d& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

bool same(const Curve& a, const Curve& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](auto& p, auto& q) { return same(p, q); });
}

float distance(const curvepoint3d& a, const curvepoint3d& b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// A few points along a quarter circle of radius 20 in a tilted plane.
Curve arc(int points)
{
    Curve c;
    for (int i = 0; i < points; ++i) {
        const float a = 1.5708f * float(i) / float(points - 1);
        c.push_back({20.0f * std::cos(a), 20.0f * std::sin(a), 5.0f * std::sin(a)});
    }
    return c;
}

Curve less(CurvePointInterp3d& interp, const Curve& points, float step)
{
    Curve result;
    EXPECT_TRUE(interp.OperateCurvePointInterp3dLess(points, result, step));
    return result;
}

} // namespace

TEST(CurvePointInterp3d, SplineSamplesFollowTheCardinalBasis)
{
    CurvePointInterp3d interp;
    Curve result;
    ASSERT_TRUE(interp.OperateCurvePointInterp3dMany({{0, 0, 0}, {10, 0, 0}}, result, 5));
    const float xs[6] = {0.0f, 1.28f, 3.64f, 6.36f, 8.72f, 10.0f};
    ASSERT_EQ(result.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(result[std::size_t(i)].x, xs[i], 1e-5) << i;
        EXPECT_EQ(result[std::size_t(i)].y, 0.0f);
        EXPECT_EQ(result[std::size_t(i)].z, 0.0f);
    }

    // The second segment of four points has control points P0..P3 = the four points; its
    // sample at t = 0.5 is (1.5, -0.125, 0).
    result.clear();
    ASSERT_TRUE(interp.OperateCurvePointInterp3dMany({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 4, 0}}, result, 2));
    ASSERT_EQ(result.size(), 7u);
    EXPECT_NEAR(result[3].x, 1.5f, 1e-6);
    EXPECT_NEAR(result[3].y, -0.125f, 1e-6);
    EXPECT_EQ(result[3].z, 0.0f);

    // Every input point is a sample, exactly, whatever the subdivisions.
    const Curve points = arc(9);
    for (int n : {1, 3, 7, 49}) {
        result.clear();
        ASSERT_TRUE(interp.OperateCurvePointInterp3dMany(points, result, n));
        ASSERT_EQ(result.size(), (points.size() - 1) * std::size_t(n) + 1);
        for (std::size_t k = 0; k < points.size(); ++k)
            EXPECT_TRUE(same(result[k * std::size_t(n)], points[k])) << n << " " << k;
    }

    // Fewer than two points: false, result untouched.
    result = {{7, 7, 7}};
    EXPECT_FALSE(interp.OperateCurvePointInterp3dMany({{1, 2, 3}}, result, 4));
    EXPECT_FALSE(interp.OperateCurvePointInterp3dMany({}, result, 4));
    EXPECT_TRUE(same(result, Curve{{7, 7, 7}}));
}

TEST(CurvePointInterp3d, ResampledCurveIsEvenSmoothAndKeepsItsEnds)
{
    CurvePointInterp3d interp;
    const Curve points = arc(12);
    const Curve curve = less(interp, points, 1.0f);
    ASSERT_GT(curve.size(), 20u);
    EXPECT_TRUE(same(curve.front(), points.front()));
    EXPECT_TRUE(same(curve.back(), points.back()));
    for (std::size_t i = 0; i < curve.size(); ++i) {
        // On the arc (radius 20 in its tilted plane), a little inside where the low-tension
        // spline and the moving average cut the bend ...
        const float r = std::sqrt(curve[i].x * curve[i].x + curve[i].y * curve[i].y);
        EXPECT_NEAR(r, 19.9f, 0.15f) << i;
        EXPECT_NEAR(curve[i].z, 5.0f * curve[i].y / r, 0.05f) << i;
        // ... and about one step apart: a step ends at the first sample at or past it, and the
        // smoothing pulls the points next to the fixed ends (the last step may be short).
        if (i > 0 && i + 1 < curve.size()) {
            EXPECT_GT(distance(curve[i], curve[i - 1]), 0.8f) << i;
            EXPECT_LT(distance(curve[i], curve[i - 1]), 1.5f) << i;
        }
    }

    // Coinciding points give a single point.
    const Curve still = less(interp, {{3, 4, 5}, {3, 4, 5}, {3, 4, 5}}, 1.0f);
    EXPECT_TRUE(same(still, Curve{{3, 4, 5}}));

    // A step of 0 or below resamples at 0.001: of the 11 samples about 0.0004 apart, every
    // third or so is kept.
    const Curve tiny = {{0, 0, 0}, {0.002f, 0, 0}, {0.004f, 0.0005f, 0}};
    const Curve byThousandth = less(interp, tiny, 0.001f);
    EXPECT_GE(byThousandth.size(), 4u);
    EXPECT_LE(byThousandth.size(), 6u);
    EXPECT_TRUE(same(less(interp, tiny, 0.0f), byThousandth));
    EXPECT_TRUE(same(less(interp, tiny, -4.0f), byThousandth));
    EXPECT_TRUE(same(less(interp, tiny, std::nanf("")), byThousandth));
}

TEST(CurvePointInterp3d, ShortAndOverLongInputsPassThrough)
{
    CurvePointInterp3d interp;
    Curve result = {{9, 9, 9}};
    ASSERT_TRUE(interp.OperateCurvePointInterp3dLess({{1, 2, 3}}, result, 1.0f));
    EXPECT_TRUE(same(result, Curve{{9, 9, 9}, {1, 2, 3}}));
    ASSERT_TRUE(interp.OperateCurvePointInterp3dLess({}, result, 1.0f));
    EXPECT_EQ(result.size(), 2u);

    // More than 100000 points replace the result unchanged.
    Curve many(100001);
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i] = {float(i), float(i % 7), 0.0f};
    ASSERT_TRUE(interp.OperateCurvePointInterp3dLess(many, result, 1.0f));
    EXPECT_TRUE(same(result, many));

    // The result is appended to and the smoothing runs over all of it; its ends stay.
    result = {{-5, 0, 0}};
    ASSERT_TRUE(interp.OperateCurvePointInterp3dLess({{0, 0, 0}, {10, 0, 0}}, result, 2.0f));
    EXPECT_TRUE(same(result.front(), {-5, 0, 0}));
    EXPECT_TRUE(same(result.back(), {10, 0, 0}));
    EXPECT_GT(result.size(), 5u);
}

TEST(CurvePointInterp3d, SubdivisionsAreKeptBetweenCallsAndStayValid)
{
    const Curve points = arc(6);
    CurvePointInterp3d fresh;
    const Curve withFive = less(fresh, points, 0.7f);

    CurvePointInterp3d two;
    Curve samples;
    ASSERT_TRUE(two.OperateCurvePointInterp3dMany(points, samples, 2));
    const Curve withTwo = less(two, points, 0.7f);
    EXPECT_FALSE(same(withTwo, withFive)); // the later call samples with 2 per segment

    // Below 1: refused, result untouched, the previous value kept.
    samples = {{1, 1, 1}};
    EXPECT_FALSE(two.OperateCurvePointInterp3dMany(points, samples, 0));
    EXPECT_FALSE(two.OperateCurvePointInterp3dMany(points, samples, -3));
    EXPECT_TRUE(same(samples, Curve{{1, 1, 1}}));
    EXPECT_TRUE(same(less(two, points, 0.7f), withTwo));

    CurvePointInterp3d refusedFirst;
    EXPECT_FALSE(refusedFirst.OperateCurvePointInterp3dMany(points, samples, 0));
    EXPECT_TRUE(same(less(refusedFirst, points, 0.7f), withFive));

    // A valid value is kept even when the call fails for too few points.
    CurvePointInterp3d kept;
    EXPECT_FALSE(kept.OperateCurvePointInterp3dMany({{0, 0, 0}}, samples, 2));
    EXPECT_TRUE(same(less(kept, points, 0.7f), withTwo));
}
