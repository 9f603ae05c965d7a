// CurvePointInterp3d: turns a polyline of 3D points, such as a vessel centre line, into a smooth
// curve through a cardinal spline (Catmull-Rom family, parameter 0.25) through the points.
// OperateCurvePointInterp3dMany returns a fixed number of samples per segment;
// OperateCurvePointInterp3dLess resamples the spline at an arc-length step and smooths the
// result with a three-point moving average whose ends stay put.
//
// An object keeps `subdivisions` (samples per segment, 5 at first) between calls: a call of
// OperateCurvePointInterp3dMany changes what later calls of OperateCurvePointInterp3dLess use.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <cstddef>
#include <memory>
#include <vector>

struct curvepoint3d
{
    float x;
    float y;
    float z;
};

class ZEROVACORE_EXPORT CurvePointInterp3d
{
public:
    CurvePointInterp3d();
    ~CurvePointInterp3d();
    CurvePointInterp3d(const CurvePointInterp3d&) = delete;
    CurvePointInterp3d& operator=(const CurvePointInterp3d&) = delete;

    // Appends the spline resampled every `step` (0.001 when smaller) and smoothed to `result`
    // (expected empty; the smoothing runs over all it then holds). Fewer than two points are
    // appended as they are; more than 100000 points replace the result's contents unchanged.
    // Answers true, or false when the samples cannot be held in memory.
    bool OperateCurvePointInterp3dLess(std::vector<curvepoint3d> points, std::vector<curvepoint3d>& result,
                                       float step);
    // Keeps `subdivisions` for later calls and appends the (P - 1) * subdivisions + 1 spline
    // samples of the P points to `result`. Answers false with result unchanged for fewer than
    // two points or samples that cannot be held in memory, and for subdivisions below 1, which
    // are not kept (the previous value stays).
    bool OperateCurvePointInterp3dMany(std::vector<curvepoint3d> points, std::vector<curvepoint3d>& result,
                                       int subdivisions);

private:
    // Writes the cardinal spline basis matrix.
    void SetMc();
    // out = [t^3, t^2, t, 1] * Mc * [P0; P1; P2; P3], each coordinate on its own.
    void Evalcrdnd(const float* p0, const float* p1, const float* p2, const float* p3, float* out, float t);
    // Writes n + 1 samples of one segment (t = i / n) into segmentBuffer; f has no effect.
    void Crdatnplusoneval(const float* p0, const float* p1, const float* p2, const float* p3, float f, int n);
    // The spline samples of the whole polyline as three new arrays (released by the caller with
    // delete[]) and their number; false when they cannot be allocated.
    bool SamplingData1(const std::vector<curvepoint3d>& points, float*& xs, float*& ys, float*& zs,
                       std::size_t& count);
    // Arc-length resampling of the samples, appended to result.
    void SamplingData2(const float* xs, const float* ys, const float* zs, std::vector<curvepoint3d>& result,
                       std::size_t count, std::size_t& resultCount, float step);
    // Three-point moving average, `iterations` times; the end points never move.
    void SmoothCurve(std::vector<curvepoint3d>& curve, int iterations);

    struct SplineSamples
    {
        std::unique_ptr<float[]> x, y, z;
        std::size_t count = 0;
    };
    // Sets the basis matrix and takes the spline samples of the points.
    bool sampleSpline(const std::vector<curvepoint3d>& points, SplineSamples& samples);

    float Mc[16] = {};
    float controlPoints[12] = {};
    int subdivisions = 5;
    float* segmentBuffer = nullptr;
};
