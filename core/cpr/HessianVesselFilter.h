// HessianVesselFilter: multi-scale Frangi vesselness of a CT volume of signed 16-bit values.
// At each scale sigma (in voxels) the scale-normalised Hessian of the Gaussian-smoothed volume
// is formed by separable filtering with sampled Gaussian derivative kernels (radius ceil(3
// sigma), edges replicated, correlation), its eigenvalues are taken in closed form, bright
// tubes on a darker background are scored with Frangi's function, and each voxel keeps the
// largest score over the scales.
//
// Volumes are the caller's: voxel (x, y, z) at x + nx * (y + ny * z). The six Hessian volumes
// are always passed in the order Hxx, Hxy, Hxz, Hyy, Hyz, Hzz. The filter holds only its three
// constants, so one object may serve several threads with separate buffers; a call uses all
// OpenMP threads. Nothing throws; sizes below 1 or a null buffer leave the output alone.
//
// The steps are protected so that a subclass (the tests) can run them on their own.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <cstdint>
#include <vector>

class ZEROVACORE_EXPORT HessianVesselFilter
{
public:
    HessianVesselFilter();

    // Writes N = nx * ny * nz floats to `output`: 0 where `mask` (optional) is 0 or the voxel is
    // below `threshold`, elsewhere the largest vesselness over the `scaleCount` scales (at
    // least 0). `spacing` is not used: scales are in voxels.
    void ComputeVesselness(const std::int16_t* volume, const std::uint8_t* mask, float* output, const int dims[3],
                           const double spacing[3], const float* scales, int scaleCount, std::int16_t threshold);
    // The coronary preset: no mask, scales 1.0, 1.4, 1.6, 2.0 and 2.6 voxels.
    void ComputeVesselnessCoronary(const std::int16_t* volume, float* output, const int dims[3],
                                   std::int16_t threshold);

protected:
    // The scale-normalised (times sigma^2) Hessian at sigma into six volumes of N floats.
    void ComputeHessianComponents(const std::int16_t* volume, float* hxx, float* hxy, float* hxz, float* hyy,
                                  float* hyz, float* hzz, const int dims[3], float sigma);
    // Eigenvalues of the symmetric matrix, |l1| <= |l2| <= |l3|.
    void ComputeEigenvalues(float hxx, float hxy, float hxz, float hyy, float hyz, float hzz, float& l1, float& l2,
                            float& l3) const;
    // Frangi's vesselness of one voxel's eigenvalues (0 unless l2 and l3 are both <= epsilon).
    float ComputeFrangiVesselness(float l1, float l2, float l3) const;
    // G0, G1 and G2 sampled at t = -r .. r, r = ceil(3 sigma); not renormalised.
    void GenerateGaussianKernels(float sigma, std::vector<float>& g0, std::vector<float>& g1,
                                 std::vector<float>& g2, int& radius) const;

    float alpha; // 0.5: weight of the plate-versus-line ratio
    float beta;  // 0.5: weight of the blob ratio
    float c;     // 50000: structure strength, used unsquared (denominator 2c)
};
