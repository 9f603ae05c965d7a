// HessianVesselFilter: separable Hessian, closed-form eigenvalues and Frangi scoring.
//
// Memory: every pass works in place on the six Hessian volumes with per-thread line or slice
// buffers, so a call holds the output and six float volumes (seven copies of the volume)
// instead of twelve temporaries. The results are the same sums in the same order as three
// passes with full temporaries: the x pass needs only three distinct results (G2, G1 and G0
// along x), the y pass reads one saved slice per source, and the z pass one saved (x, z) slab
// per row y.
#include "cpr/HessianVesselFilter.h"

#include "cpr/ToolkitSizes.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

namespace {

// A float buffer that does not throw when it cannot be had (empty pointer instead).
std::unique_ptr<float[]> tryFloats(std::size_t count)
{
    return std::unique_ptr<float[]>(new (std::nothrow) float[count]);
}

// One correlation of `in` (count values, edges replicated) with kernel k of length 2r + 1,
// computed from a padded copy so the inner loop has no branches.
inline void correlateLine(const float* padded, int count, const float* k, int r, float* out)
{
    const int length = 2 * r + 1;
    for (int i = 0; i < count; ++i) {
        float sum = 0.f;
        const float* p = padded + i;
        for (int t = 0; t < length; ++t)
            sum += p[t] * k[t];
        out[i] = sum;
    }
}

// Rows of a slice: out row y = sum over t of k[t] * src row clamp(y + t - r), accumulated in
// kernel order; rows are `rowLength` values apart in both src and out.
inline void correlateRows(const float* src, int rows, int rowLength, const float* k, int r, float scale, float* out,
                          std::size_t outStride)
{
    const int length = 2 * r + 1;
    for (int y = 0; y < rows; ++y) {
        float* o = out + std::size_t(y) * outStride;
        std::fill(o, o + rowLength, 0.f);
        for (int t = 0; t < length; ++t) {
            const float w = k[t];
            const float* s = src + std::size_t(toolkit::clampIndex(std::int64_t(y) + t - r, rows)) * rowLength;
            for (int x = 0; x < rowLength; ++x)
                o[x] += s[x] * w;
        }
        if (scale != 1.f)
            for (int x = 0; x < rowLength; ++x)
                o[x] *= scale;
    }
}

} // namespace

HessianVesselFilter::HessianVesselFilter() : alpha(0.5f), beta(0.5f), c(50000.f) {}

void HessianVesselFilter::GenerateGaussianKernels(float sigma, std::vector<float>& g0, std::vector<float>& g1,
                                                  std::vector<float>& g2, int& radius) const
{
    radius = int(std::ceil(3.f * sigma));
    const int length = 2 * radius + 1;
    g0.assign(std::size_t(length), 0.f);
    g1.assign(std::size_t(length), 0.f);
    g2.assign(std::size_t(length), 0.f);
    const float n = float(1.0 / (std::sqrt(2.0 * M_PI) * double(sigma)));
    const float s2 = sigma * sigma;
    for (int i = 0; i < length; ++i) {
        const float t = float(i - radius);
        g0[std::size_t(i)] = std::exp(-t * t / (2.f * s2)) * n;
        g1[std::size_t(i)] = (-t / s2) * g0[std::size_t(i)];
        g2[std::size_t(i)] = ((t * t - s2) / (s2 * s2)) * g0[std::size_t(i)];
    }
}

void HessianVesselFilter::ComputeHessianComponents(const std::int16_t* volume, float* hxx, float* hxy, float* hxz,
                                                   float* hyy, float* hyz, float* hzz, const int dims[3], float sigma)
{
    const int nx = dims[0], ny = dims[1], nz = dims[2];
    if (!volume || !hxx || !hxy || !hxz || !hyy || !hyz || !hzz || nx < 1 || ny < 1 || nz < 1)
        return;
    std::vector<float> g0, g1, g2;
    int r = 0;
    GenerateGaussianKernels(sigma, g0, g1, g2, r);
    const std::size_t slice = toolkit::pixelCount(nx, ny);

    // x: G2 into hxx, G1 into hxy (and hxz, which equals it), G0 into hyy (and hyz, hzz).
#pragma omp parallel
    {
        std::vector<float> padded(std::size_t(nx + 2 * r));
#pragma omp for schedule(static)
        for (int z = 0; z < nz; ++z) {
            for (int y = 0; y < ny; ++y) {
                const std::size_t row = std::size_t(z) * slice + std::size_t(y) * std::size_t(nx);
                for (int i = 0; i < nx + 2 * r; ++i)
                    padded[std::size_t(i)] = float(volume[row + std::size_t(toolkit::clampIndex(i - r, nx))]);
                correlateLine(padded.data(), nx, g2.data(), r, hxx + row);
                correlateLine(padded.data(), nx, g1.data(), r, hxy + row);
                correlateLine(padded.data(), nx, g0.data(), r, hyy + row);
            }
        }
    }

    // y, slice by slice from a saved copy of each source slice.
#pragma omp parallel
    {
        std::vector<float> saved(slice);
#pragma omp for schedule(static)
        for (int z = 0; z < nz; ++z) {
            const std::size_t base = std::size_t(z) * slice;
            std::copy(hxx + base, hxx + base + slice, saved.begin());
            correlateRows(saved.data(), ny, nx, g0.data(), r, 1.f, hxx + base, std::size_t(nx));
            std::copy(hxy + base, hxy + base + slice, saved.begin());
            correlateRows(saved.data(), ny, nx, g1.data(), r, 1.f, hxy + base, std::size_t(nx));
            correlateRows(saved.data(), ny, nx, g0.data(), r, 1.f, hxz + base, std::size_t(nx));
            std::copy(hyy + base, hyy + base + slice, saved.begin());
            correlateRows(saved.data(), ny, nx, g2.data(), r, 1.f, hyy + base, std::size_t(nx));
            correlateRows(saved.data(), ny, nx, g1.data(), r, 1.f, hyz + base, std::size_t(nx));
            correlateRows(saved.data(), ny, nx, g0.data(), r, 1.f, hzz + base, std::size_t(nx));
        }
    }

    // z, row y by row y: the (x, z) slab of each component is saved, filtered and scaled.
    const float scale = sigma * sigma;
    float* const components[6] = {hxx, hxy, hxz, hyy, hyz, hzz};
    const float* const kernels[6] = {g0.data(), g0.data(), g1.data(), g0.data(), g1.data(), g2.data()};
#pragma omp parallel
    {
        std::vector<float> slab(toolkit::pixelCount(nx, nz));
#pragma omp for schedule(static)
        for (int y = 0; y < ny; ++y) {
            for (int c6 = 0; c6 < 6; ++c6) {
                float* h = components[c6] + std::size_t(y) * std::size_t(nx);
                for (int z = 0; z < nz; ++z)
                    std::copy(h + std::size_t(z) * slice, h + std::size_t(z) * slice + std::size_t(nx),
                              slab.begin() + std::ptrdiff_t(z) * nx);
                correlateRows(slab.data(), nz, nx, kernels[c6], r, scale, h, slice);
            }
        }
    }
}

void HessianVesselFilter::ComputeEigenvalues(float hxx, float hxy, float hxz, float hyy, float hyz, float hzz,
                                             float& l1, float& l2, float& l3) const
{
    const float q = (hxx + hyy + hzz) / 3.f;
    const float a = hxx - q, d = hyy - q, f = hzz - q;
    const float p2 = (a * a + d * d + f * f + 2.f * (hxy * hxy + hxz * hxz + hyz * hyz)) / 6.f;
    const float p = std::sqrt(p2);
    const float h = (2.f * hxy * hyz * hxz + a * d * f - d * hxz * hxz - a * hyz * hyz - f * hxy * hxy) * 0.5f;
    const float p3 = p * p * p;
    float phi;
    if (std::fabs(h) >= std::fabs(p3))
        phi = h >= 0.f ? 0.f : float(M_PI / 3.0);
    else
        phi = std::acos(h / p3) / 3.f;
    const float sqrt3 = 1.7320508f;
    const float cs = std::cos(phi), sn = std::sin(phi);
    float e1 = q + 2.f * p * cs;
    float e2 = q - p * (cs + sqrt3 * sn);
    float e3 = q - p * (cs - sqrt3 * sn);
    if (std::fabs(e1) > std::fabs(e2))
        std::swap(e1, e2);
    if (std::fabs(e2) > std::fabs(e3))
        std::swap(e2, e3);
    if (std::fabs(e1) > std::fabs(e2))
        std::swap(e1, e2);
    l1 = e1;
    l2 = e2;
    l3 = e3;
}

float HessianVesselFilter::ComputeFrangiVesselness(float l1, float l2, float l3) const
{
    const float eps = 2.22045e-16f;
    if (l2 > eps || l3 > eps)
        return 0.f;
    const float a = std::fabs(l1) + eps, b = std::fabs(l2) + eps, c3 = std::fabs(l3) + eps;
    const float ra = b / c3;
    const float rb = a / std::sqrt(b * c3);
    const float s2 = a * a + b * b + c3 * c3;
    return (1.f - std::exp(-ra * ra / (2.f * alpha * alpha))) * std::exp(-rb * rb / (2.f * beta * beta)) *
           (1.f - std::exp(-s2 / (2.f * c)));
}

void HessianVesselFilter::ComputeVesselness(const std::int16_t* volume, const std::uint8_t* mask, float* output,
                                            const int dims[3], const double* /*spacing*/, const float* scales,
                                            int scaleCount, std::int16_t threshold)
{
    if (!volume || !output || !dims || dims[0] < 1 || dims[1] < 1 || dims[2] < 1)
        return;
    const std::size_t n = toolkit::pixelCount(dims[0], dims[1], dims[2]);
    const std::int64_t count = std::int64_t(n);
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < count; ++i)
        output[i] = 0.f;
    if (!scales || scaleCount <= 0)
        return;
    std::unique_ptr<float[]> h[6];
    for (auto& component : h) {
        component = tryFloats(n);
        if (!component)
            return; // not enough memory: the output stays all 0
    }
    for (int s = 0; s < scaleCount; ++s) {
        ComputeHessianComponents(volume, h[0].get(), h[1].get(), h[2].get(), h[3].get(), h[4].get(), h[5].get(), dims,
                                 scales[s]);
        const float *hxx = h[0].get(), *hxy = h[1].get(), *hxz = h[2].get(), *hyy = h[3].get(), *hyz = h[4].get(),
                    *hzz = h[5].get();
#pragma omp parallel for schedule(static)
        for (std::int64_t i = 0; i < count; ++i) {
            if ((mask && mask[i] == 0) || volume[i] < threshold)
                continue;
            float l1, l2, l3;
            ComputeEigenvalues(hxx[i], hxy[i], hxz[i], hyy[i], hyz[i], hzz[i], l1, l2, l3);
            const float v = ComputeFrangiVesselness(l1, l2, l3);
            if (v > output[i])
                output[i] = v;
        }
    }
}

void HessianVesselFilter::ComputeVesselnessCoronary(const std::int16_t* volume, float* output, const int dims[3],
                                                    std::int16_t threshold)
{
    static const float kScales[5] = {1.0f, 1.4f, 1.6f, 2.0f, 2.6f};
    ComputeVesselness(volume, nullptr, output, dims, nullptr, kScales, 5, threshold);
}
