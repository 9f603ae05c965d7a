/*
 * Samples signed 16-bit volumes at fractional voxel positions, either with a linear blend of eight
 * voxels or with a cubic weighting of sixty-four. Both short-valued samplers compute in floating
 * point and finish in roundToShort, so cubic overshoot saturates instead of wrapping. The tricubic
 * entry point turns maximum indices into dimensions and hands over to triCubic, which derives its
 * strides from them. No state is kept between calls.
 */
#include "cpr/CPRInterpolation.h"

#include <cmath>
#include <cstddef>

short CPRInterpolation::roundToShort(double value)
{
    // The negated comparison catches NaN together with values at or below -32768; value != value
    // then tells the two apart, and NaN gives 0.
    if (!(value > -32768.0)) // NaN too
        return value != value ? short(0) : short(-32768);
    if (value >= 32767.0)
        return 32767;
    return short(std::lround(value));
}

short CPRInterpolation::GetTrilinearSmoothPixelValue(double x, double y, double z, int sliceSize, const short* data,
                                                     int rowSize, int maxX, int maxY, int maxZ, short outside)
{
    // Converting a non-finite double to int is undefined, so this test has to come before the
    // casts.
    if (!(std::isfinite(x) && std::isfinite(y) && std::isfinite(z)))
        return outside;
    const int ix = int(x);
    const int iy = int(y);
    const int iz = int(z);
    // The strict upper bound keeps the +1 neighbours inside: with maxX = 9, x = 8.9 blends columns
    // 8 and 9, while x = 9.0 returns outside.
    if (ix < 0 || ix >= maxX || iy < 0 || iy >= maxY || iz < 0 || iz >= maxZ)
        return outside;
    const double fx = x - ix;
    const double fy = y - iy;
    const double fz = z - iz;
    double v[8];
    if (data) {
        const std::ptrdiff_t base = ix + std::ptrdiff_t(iy) * rowSize + std::ptrdiff_t(iz) * sliceSize;
        const short* p = data + base;
        v[0] = p[0];
        v[1] = p[1];
        v[2] = p[rowSize];
        v[3] = p[rowSize + 1];
        v[4] = p[sliceSize];
        v[5] = p[sliceSize + 1];
        v[6] = p[sliceSize + rowSize];
        v[7] = p[sliceSize + rowSize + 1];
    } else {
        for (double& s : v)
            s = outside;
    }
    // Collapses x, then y, then z. With v[0] = 100, v[1] = 200 and fx = 0.25, a is 125.
    const double a = v[0] + (v[1] - v[0]) * fx;
    const double b = v[2] + (v[3] - v[2]) * fx;
    const double c = v[4] + (v[5] - v[4]) * fx;
    const double d = v[6] + (v[7] - v[6]) * fx;
    const double e = a + (b - a) * fy;
    const double f = c + (d - c) * fy;
    return roundToShort(e + (f - e) * fz);
}

short CPRInterpolation::GetTricubicSmoothPixelValue(double x, double y, double z, int, const short* data, int,
                                                    int maxX, int maxY, int maxZ, short outside)
{
    // The stride parameters are unnamed and unused, so the volume must be tightly packed, without
    // row or slice padding.
    return roundToShort(triCubic(float(x), float(y), float(z), data, maxX + 1, maxY + 1, maxZ + 1, outside));
}

namespace {

// Weights for the samples at -1, 0, 1 and 2 around the cell; they sum to 1. t = 0 gives 0, 1, 0,
// 0, which reproduces the voxel itself, and t = 0.5 gives -0.0625, 0.5625, 0.5625, -0.0625.
inline void catmullRom(float t, float w[4])
{
    const float t2 = t * t;
    const float t3 = t2 * t;
    w[0] = -0.5f * t3 + t2 - 0.5f * t;
    w[1] = 1.5f * t3 - 2.5f * t2 + 1.0f;
    w[2] = -1.5f * t3 + 2.0f * t2 + 0.5f * t;
    w[3] = 0.5f * t3 - 0.5f * t2;
}

} // namespace

float CPRInterpolation::triCubic(float x, float y, float z, const short* data, int dimX, int dimY, int dimZ,
                                 short outside)
{
    // Written so that NaN fails every test and lands outside.
    if (!(x >= 0.0f && x <= float(dimX - 1) && y >= 0.0f && y <= float(dimY - 1) && z >= 0.0f &&
          z <= float(dimZ - 1)) ||
        !data)
        return float(outside);
    const int ix = int(x);
    const int iy = int(y);
    const int iz = int(z);
    const std::ptrdiff_t row = dimX;
    const std::ptrdiff_t slice = std::ptrdiff_t(dimX) * dimY;
    // The kernel reads indices ix - 1 to ix + 2. With dimX = 10, x = 7.9 reads columns 6 to 9; x =
    // 8.0 would need column 10, so it takes the single voxel.
    if (x <= 1.0f || x >= float(dimX - 2) || y <= 1.0f || y >= float(dimY - 2) || z <= 1.0f ||
        z >= float(dimZ - 2))
        return float(data[ix + iy * row + iz * slice]);
    float wx[4], wy[4], wz[4];
    catmullRom(x - float(ix), wx);
    catmullRom(y - float(iy), wy);
    catmullRom(z - float(iz), wz);
    const short* origin = data + (ix - 1) + (iy - 1) * row + (iz - 1) * slice;
    float sum = 0.0f;
    for (int k = 0; k < 4; ++k) {
        const short* plane = origin + k * slice;
        float planeSum = 0.0f;
        for (int j = 0; j < 4; ++j) {
            const short* p = plane + j * row;
            planeSum += wy[j] * (wx[0] * float(p[0]) + wx[1] * float(p[1]) + wx[2] * float(p[2]) + wx[3] * float(p[3]));
        }
        sum += wz[k] * planeSum;
    }
    return sum;
}

short CPRInterpolation::getVoxel(int x, int y, int z, const short* data, int rowSize, int sliceSize, short outside)
{
    if (!data)
        return outside;
    return data[x + std::ptrdiff_t(y) * rowSize + std::ptrdiff_t(z) * sliceSize];
}
