/*
 * Resamples a polyline in stages. SetMc fills the basis matrix, SamplingData1 evaluates the spline
 * segment by segment through segmentBuffer into three coordinate arrays, and SplineSamples then
 * owns those arrays. The "Many" call appends every sample, while the "Less" call thins them by arc
 * length and smooths the outcome. Matrix, control points and buffer are members rewritten during a
 * call, so one object must not serve two threads at once.
 */
#include "cpr/CurvePointInterp3d.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <new>

namespace {

constexpr std::size_t kLongestSmoothedInput = 100000;

// Lets Evalcrdnd read a point as three consecutive floats, which relies on x, y and z being
// declared in that order with nothing between them.
const float* coords(const curvepoint3d& p)
{
    return &p.x;
}

} // namespace

CurvePointInterp3d::CurvePointInterp3d() = default;

CurvePointInterp3d::~CurvePointInterp3d()
{
    delete[] segmentBuffer;
}

void CurvePointInterp3d::SetMc()
{
    // Cardinal spline with s = 0.25: rows (-s, 2-s, s-2, s), (2s, s-3, 3-2s, -s), (-s, 0, s, 0),
    // (0, 1, 0, 0).
    static constexpr float s = 0.25f;
    static constexpr float basis[16] = {-s,  2 - s, s - 2, s, 2 * s, s - 3, 3 - 2 * s, -s,
                                        -s, 0,     s,     0, 0,     1,     0,         0};
    std::copy(std::begin(basis), std::end(basis), Mc);
}

// Needs SetMc to have run, since the matrix starts as all zeros and would turn every sample into
// the origin.
void CurvePointInterp3d::Evalcrdnd(const float* p0, const float* p1, const float* p2, const float* p3, float* out,
                                   float t)
{
    const float* control[4] = {p0, p1, p2, p3};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            controlPoints[r * 3 + c] = control[r][c];
    // The four weights add up to 1. At t = 0 they are (0, 1, 0, 0), which gives p1, and at t = 1
    // they are (0, 0, 1, 0), which gives p2. Halfway, at t = 0.5, they are (-0.03125, 0.53125,
    // 0.53125, -0.03125), so the outer points only bend the curve slightly.
    const float powers[4] = {t * t * t, t * t, t, 1.0f};
    for (int c = 0; c < 3; ++c) {
        float value = 0.0f;
        for (int r = 0; r < 4; ++r) {
            float weight = 0.0f; // ([t^3, t^2, t, 1] * Mc) in column r
            for (int k = 0; k < 4; ++k)
                weight += powers[k] * Mc[k * 4 + r];
            value += weight * controlPoints[r * 3 + c];
        }
        out[c] = value;
    }
}

void CurvePointInterp3d::Crdatnplusoneval(const float* p0, const float* p1, const float* p2, const float* p3,
                                          float /*f*/, int n)
{
    // t = i / n: the last sample lands on t = 1 exactly (1/n times n can miss it by a rounding
    // step), so every input point is among the samples.
    for (int i = 0; i <= n; ++i)
        Evalcrdnd(p0, p1, p2, p3, segmentBuffer + 3 * i, float(i) / float(n));
}

bool CurvePointInterp3d::SamplingData1(const std::vector<curvepoint3d>& points, float*& xs, float*& ys,
                                       float*& zs, std::size_t& count)
{
    const int n = subdivisions;
    // Needs at least two points, which both public calls check first; an empty list would wrap
    // this unsigned subtraction round to a huge number.
    const std::size_t segments = points.size() - 1;
    // Neighbouring segments share a sample: 3 points with n = 5 give 2 * 5 + 1 = 11, filled as 6
    // from the first segment and 5 from the second.
    count = segments * std::size_t(n) + 1;
    std::unique_ptr<float[]> x(new (std::nothrow) float[count]);
    std::unique_ptr<float[]> y(new (std::nothrow) float[count]);
    std::unique_ptr<float[]> z(new (std::nothrow) float[count]);
    segmentBuffer = new (std::nothrow) float[3 * (std::size_t(n) + 1)];
    // A failed nothrow allocation shows up as null. The three coordinate arrays free themselves,
    // but segmentBuffer is a raw member and has to be freed and reset here.
    if (!x || !y || !z || !segmentBuffer) {
        delete[] segmentBuffer;
        segmentBuffer = nullptr;
        return false;
    }
    std::size_t k = 0;
    for (std::size_t i = 0; i < segments; ++i) {
        // The ends repeat their end point, so the curve passes through every input point.
        const curvepoint3d& a = points[i == 0 ? 0 : i - 1];
        const curvepoint3d& d = points[i + 2 < points.size() ? i + 2 : i + 1];
        Crdatnplusoneval(coords(a), coords(points[i]), coords(points[i + 1]), coords(d), 0.0f, n);
        // A later segment's first sample is the previous segment's last.
        for (int j = i == 0 ? 0 : 1; j <= n; ++j, ++k) {
            x[k] = segmentBuffer[3 * j];
            y[k] = segmentBuffer[3 * j + 1];
            z[k] = segmentBuffer[3 * j + 2];
        }
    }
    delete[] segmentBuffer;
    segmentBuffer = nullptr;
    // Ownership passes to the caller only now that nothing can fail any more.
    xs = x.release();
    ys = y.release();
    zs = z.release();
    return true;
}

// Walks the samples and keeps one whenever the distance covered since the last kept sample reaches
// the threshold. Needs count of at least 1, because the first sample is read unconditionally.
void CurvePointInterp3d::SamplingData2(const float* xs, const float* ys, const float* zs,
                                       std::vector<curvepoint3d>& result, std::size_t count,
                                       std::size_t& resultCount, float step)
{
    // A NaN step counts as too small as well.
    const float threshold = step >= 0.001f ? step : 0.001f;
    const std::size_t before = result.size();
    result.push_back({xs[0], ys[0], zs[0]});
    float running = 0.0f;
    for (std::size_t i = 1; i < count; ++i) {
        const float dx = xs[i] - xs[i - 1], dy = ys[i] - ys[i - 1], dz = zs[i] - zs[i - 1];
        running += std::sqrt(dx * dx + dy * dy + dz * dz);
        if (running >= threshold) {
            result.push_back({xs[i], ys[i], zs[i]});
            // The excess is dropped, not carried over, so kept points lie at least one threshold
            // apart along the samples. With samples 0.4 apart and a step of 1, every third one is
            // kept, at intervals of 1.2.
            running = 0.0f;
        }
    }
    const curvepoint3d& kept = result.back();
    const std::size_t last = count - 1;
    // Keeps the end of the curve even when the remaining stretch is shorter than the threshold;
    // the comparison prevents a duplicate when the last sample was just kept.
    if (kept.x != xs[last] || kept.y != ys[last] || kept.z != zs[last])
        result.push_back({xs[last], ys[last], zs[last]});
    resultCount = result.size() - before;
}

void CurvePointInterp3d::SmoothCurve(std::vector<curvepoint3d>& curve, int iterations)
{
    const std::size_t n = curve.size();
    if (n <= 2)
        return;
    std::vector<curvepoint3d> previous(n);
    for (int it = 0; it < iterations; ++it) {
        // Each pass reads a copy of the previous one, so a point already averaged does not leak
        // into its neighbour. For x = 0, 0, 3 the middle becomes 1 after one pass and 4/3 after
        // two.
        previous = curve;
        for (std::size_t j = 1; j + 1 < n; ++j) {
            const curvepoint3d& a = previous[j - 1];
            const curvepoint3d& b = previous[j];
            const curvepoint3d& c = previous[j + 1];
            curve[j] = {(a.x + b.x + c.x) / 3.0f, (a.y + b.y + c.y) / 3.0f, (a.z + b.z + c.z) / 3.0f};
        }
    }
}

bool CurvePointInterp3d::sampleSpline(const std::vector<curvepoint3d>& points, SplineSamples& samples)
{
    SetMc();
    float *xs = nullptr, *ys = nullptr, *zs = nullptr;
    if (!SamplingData1(points, xs, ys, zs, samples.count))
        return false;
    // From here the arrays are freed with the SplineSamples object, whichever way the caller
    // returns.
    samples.x.reset(xs);
    samples.y.reset(ys);
    samples.z.reset(zs);
    return true;
}

bool CurvePointInterp3d::OperateCurvePointInterp3dMany(std::vector<curvepoint3d> points,
                                                       std::vector<curvepoint3d>& result, int count)
{
    // Below one sample per segment the sampling would divide by zero (0) or allocate a
    // negative size: refused, and the kept value stays the last valid one.
    if (count < 1)
        return false;
    // Stored before the point check, so a call refused for having too few points still changes the
    // setting for later calls.
    subdivisions = count;
    if (points.size() < 2)
        return false;
    SplineSamples samples;
    if (!sampleSpline(points, samples))
        return false;
    try {
        // Reserving the full size first means the loop below cannot reallocate, and a failed
        // allocation leaves the result as it was.
        result.reserve(result.size() + samples.count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (std::size_t i = 0; i < samples.count; ++i)
        result.push_back({samples.x[i], samples.y[i], samples.z[i]});
    return true;
}

bool CurvePointInterp3d::OperateCurvePointInterp3dLess(std::vector<curvepoint3d> points,
                                                       std::vector<curvepoint3d>& result, float step)
{
    try {
        if (points.size() < 2) {
            result.insert(result.end(), points.begin(), points.end());
            return true;
        }
        if (points.size() > kLongestSmoothedInput) {
            result = std::move(points);
            return true;
        }
        SplineSamples samples;
        if (!sampleSpline(points, samples))
            return false;
        std::size_t appended = 0;
        SamplingData2(samples.x.get(), samples.y.get(), samples.z.get(), result, samples.count, appended, step);
        // Smoothing draws inner points away from the spline, so the outcome no longer has to pass
        // through the inner input points; its two ends stay exact.
        SmoothCurve(result, 3);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
