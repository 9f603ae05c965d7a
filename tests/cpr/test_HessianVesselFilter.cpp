// The Hessian vesselness filter: the Frangi and eigenvalue cases, the kernels, the separable
// Hessian against a brute-force 3D correlation, masking and thresholds, scales, borders, and a
// tube's ridge against ITK's recursive Gaussian Hessian with its objectness measure.
#include "cpr/HessianVesselFilter.h"

#include <itkHessianRecursiveGaussianImageFilter.h>
#include <itkHessianToObjectnessMeasureImageFilter.h>
#include <itkImage.h>
#include <itkImportImageFilter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// The using-declarations make the filter's separate steps public names here, so the tests can
// check the eigenvalues, the score, the kernels and the Hessian one at a time, apart from the
// whole filter.
struct Filter : HessianVesselFilter
{
    using HessianVesselFilter::ComputeEigenvalues;
    using HessianVesselFilter::ComputeFrangiVesselness;
    using HessianVesselFilter::ComputeHessianComponents;
    using HessianVesselFilter::GenerateGaussianKernels;
};

using Volume = std::vector<std::int16_t>;

// x runs fastest, then y, then z: with d = {24, 24, 20} the voxel (12, 12, 10) is 12 + 24 * (12 +
// 24 * 10) = 6060. Nothing is range checked, so the brute-force test clamps its coordinates before
// calling.
std::size_t at(const int d[3], int x, int y, int z)
{
    return std::size_t(x) + std::size_t(d[0]) * (std::size_t(y) + std::size_t(d[1]) * std::size_t(z));
}

// A bright (or dark) tube of the given radius through point p along direction v (unit).
Volume tube(const int d[3], const double p[3], const double v[3], double radius, std::int16_t inside,
            std::int16_t outside)
{
    Volume out(std::size_t(d[0]) * d[1] * d[2], outside);
    for (int z = 0; z < d[2]; ++z)
        for (int y = 0; y < d[1]; ++y)
            for (int x = 0; x < d[0]; ++x) {
                const double w[3] = {x - p[0], y - p[1], z - p[2]};
                // The projection on the axis. Because v has unit length, the squared distance to
                // the axis is |w|^2 - t^2; a longer v would distort the radius. For p = (12, 12,
                // 0), v = (0, 0, 1) and voxel (14, 13, 5), w is (2, 1, 5), t is 5 and r2 is 5,
                // inside a radius of 2.5 (6.25).
                const double t = w[0] * v[0] + w[1] * v[1] + w[2] * v[2];
                const double r2 = w[0] * w[0] + w[1] * w[1] + w[2] * w[2] - t * t;
                if (r2 <= radius * radius)
                    out[at(d, x, y, z)] = inside;
            }
    return out;
}

std::vector<float> coronary(const Volume& v, const int d[3], std::int16_t threshold = -32768)
{
    // Prefilled with -1 so that a voxel the filter fails to write shows up in the comparisons with
    // exactly 0.
    std::vector<float> out(v.size(), -1.f);
    HessianVesselFilter().ComputeVesselnessCoronary(v.data(), out.data(), d, threshold);
    return out;
}

// ITK's reference: maximum over the coronary scales of the objectness of bright lines
// (alpha = beta = 0.5, gamma = sqrt(50000)) of the scale-normalised recursive Gaussian Hessian.
std::vector<float> itkReference(const Volume& v, const int d[3])
{
    using Image = itk::Image<float, 3>;
    auto image = Image::New();
    Image::RegionType region;
    Image::SizeType size = {{itk::SizeValueType(d[0]), itk::SizeValueType(d[1]), itk::SizeValueType(d[2])}};
    region.SetSize(size);
    image->SetRegions(region);
    image->Allocate();
    // A flat copy is enough because ITK buffers also store x fastest, then y, then z, the order of
    // at().
    for (std::size_t i = 0; i < v.size(); ++i)
        image->GetBufferPointer()[i] = float(v[i]);
    std::vector<float> best(v.size(), 0.f);
    for (float sigma : {1.0f, 1.4f, 1.6f, 2.0f, 2.6f}) {
        auto hessian = itk::HessianRecursiveGaussianImageFilter<Image>::New();
        hessian->SetInput(image);
        hessian->SetSigma(sigma);
        // Multiplies the second derivatives by sigma squared, as the filter under test does;
        // without it the larger scales would lose the maximum below.
        hessian->SetNormalizeAcrossScale(true);
        using Objectness =
            itk::HessianToObjectnessMeasureImageFilter<itk::HessianRecursiveGaussianImageFilter<Image>::OutputImageType,
                                                       Image>;
        auto objectness = Objectness::New();
        objectness->SetInput(hessian->GetOutput());
        objectness->SetAlpha(0.5);
        objectness->SetBeta(0.5);
        objectness->SetGamma(std::sqrt(50000.0));
        objectness->SetBrightObject(true);
        // Dimension 1 selects lines, as opposed to blobs (0) and plates (2).
        objectness->SetObjectDimension(1);
        // Left on, the measure would be multiplied by the largest absolute eigenvalue and no
        // longer lie between 0 and 1.
        objectness->SetScaleObjectnessMeasure(false);
        objectness->Update();
        const float* o = objectness->GetOutput()->GetBufferPointer();
        for (std::size_t i = 0; i < v.size(); ++i)
            best[i] = std::max(best[i], o[i]);
    }
    return best;
}

} // namespace

TEST(HessianVesselFilter, FrangiEigenvalueAndKernelCases)
{
    Filter f;
    // The score is (1 - exp(-2 (l2/l3)^2)) * exp(-2 l1^2 / |l2 l3|) * (1 - exp(-S^2 / 100000)),
    // with S^2 the sum of the squared eigenvalues. Here that is 0.8647 * 1 * 0.1813 = 0.1567; in
    // the next line l1 = -50 brings in a factor of 0.6065 and S^2 = 22500.
    EXPECT_NEAR(f.ComputeFrangiVesselness(0, -100, -100), 0.1567f, 5e-4);
    EXPECT_NEAR(f.ComputeFrangiVesselness(-50, -100, -100), 0.1057f, 5e-4);
    EXPECT_NEAR(f.ComputeFrangiVesselness(0, -100, -200), 0.1548f, 5e-4);
    EXPECT_EQ(f.ComputeFrangiVesselness(0, 100, -100), 0.f);  // l2 positive: dark structure
    EXPECT_EQ(f.ComputeFrangiVesselness(0, -100, 100), 0.f);

    struct Case
    {
        // Diagonal of the matrix, then its eigenvalues by rising magnitude, then whether they
        // score. The plate (0, 0, -4) must not score, because l2/l3 is 0; the third case needs its
        // eigenvalues reordered.
        float d[3];
        float l[3];
        bool scores;
    } cases[] = {{{0, 0, -4}, {0, 0, -4}, false}, {{0, -4, -4}, {0, -4, -4}, true}, {{-4, 0, -4}, {0, -4, -4}, true}};
    for (const Case& c : cases) {
        float l1, l2, l3;
        f.ComputeEigenvalues(c.d[0], 0, 0, c.d[1], 0, c.d[2], l1, l2, l3);
        EXPECT_NEAR(l1, c.l[0], 1e-3); // float closed form: double roots to about 1e-4
        EXPECT_NEAR(l2, c.l[1], 1e-3);
        EXPECT_NEAR(l3, c.l[2], 1e-3);
        // Scores the computed eigenvalues, not the table's, so the rounding of the closed form
        // must not turn a plate into a line.
        EXPECT_EQ(f.ComputeFrangiVesselness(l1, l2, l3) > 0.f, c.scores);
    }
    // A full symmetric matrix: eigenvalues of [[2,1,0],[1,2,0],[0,0,-5]] are 1, 3, -5.
    float l1, l2, l3;
    // The arguments are xx, xy, xz, yy, yz, zz. The upper block gives 2 - 1 and 2 + 1, and
    // ordering by magnitude puts -5 last although it is the smallest signed value.
    f.ComputeEigenvalues(2, 1, 0, 2, 0, -5, l1, l2, l3);
    EXPECT_NEAR(l1, 1.f, 1e-4);
    EXPECT_NEAR(l2, 3.f, 1e-4);
    EXPECT_NEAR(l3, -5.f, 1e-4);

    const float sigmas[] = {1.0f, 1.4f, 1.6f, 2.0f, 2.6f};
    // Each radius is three sigma rounded up: 1.4 gives 4.2, so 5, and 2.6 gives 7.8, so 8.
    const int radii[] = {3, 5, 5, 6, 8};
    for (int i = 0; i < 5; ++i) {
        std::vector<float> g0, g1, g2;
        int r = 0;
        f.GenerateGaussianKernels(sigmas[i], g0, g1, g2, r);
        EXPECT_EQ(r, radii[i]);
        EXPECT_EQ(g0.size(), std::size_t(2 * radii[i] + 1));
        // The centre is the plain Gaussian density, not a kernel rescaled to sum 1: for sigma 1 it
        // is 0.39894, while rescaling the seven samples would give about 0.39905 and fail.
        EXPECT_NEAR(g0[std::size_t(r)], 1.0 / (std::sqrt(2 * M_PI) * sigmas[i]), 1e-6);
        EXPECT_LT(g1[std::size_t(r + 1)], 0.f); // -t/s^2 G0: negative right of the centre
        EXPECT_LT(g2[std::size_t(r)], 0.f);
    }
}

TEST(HessianVesselFilter, SeparableHessianEqualsABruteForceCorrelationWithReplicatedEdges)
{
    // Three different extents expose swapped axes. At sigma 1.4 the kernel is 11 wide, more than
    // the 9 and 8 voxels along y and z, so each voxel's window reaches replicated edges.
    const int d[3] = {11, 9, 8};
    Volume v(std::size_t(d[0]) * d[1] * d[2]);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> values(-1000, 1000);
    for (auto& x : v)
        x = std::int16_t(values(random));
    Filter f;
    const float sigma = 1.4f;
    std::vector<std::vector<float>> h(6, std::vector<float>(v.size()));
    f.ComputeHessianComponents(v.data(), h[0].data(), h[1].data(), h[2].data(), h[3].data(), h[4].data(),
                               h[5].data(), d, sigma);
    // The reference uses the filter's own kernels, so this test covers axis order, borders and
    // scaling; the kernels have their own checks above.
    std::vector<float> g[3];
    int r = 0;
    f.GenerateGaussianKernels(sigma, g[0], g[1], g[2], r);
    // Derivative orders along (x, y, z) of Hxx, Hxy, Hxz, Hyy, Hyz, Hzz.
    const int orders[6][3] = {{2, 0, 0}, {1, 1, 0}, {1, 0, 1}, {0, 2, 0}, {0, 1, 1}, {0, 0, 2}};
    const auto clampTo = [](int i, int n) { return std::min(std::max(i, 0), n - 1); };
    for (int c = 0; c < 6; ++c)
        for (int z = 0; z < d[2]; ++z)
            for (int y = 0; y < d[1]; ++y)
                for (int x = 0; x < d[0]; ++x) {
                    double sum = 0;
                    // Sample i of a kernel meets the voxel at x + i - r, without flipping. The
                    // first-derivative kernel is odd, so flipping it along one axis alone would
                    // change the sign of Hxy.
                    for (int k = 0; k <= 2 * r; ++k)
                        for (int j = 0; j <= 2 * r; ++j)
                            for (int i = 0; i <= 2 * r; ++i)
                                sum += double(v[at(d, clampTo(x + i - r, d[0]), clampTo(y + j - r, d[1]),
                                                   clampTo(z + k - r, d[2]))]) *
                                       g[orders[c][0]][std::size_t(i)] * g[orders[c][1]][std::size_t(j)] *
                                       g[orders[c][2]][std::size_t(k)];
                    sum *= double(sigma) * sigma;
                    ASSERT_NEAR(h[std::size_t(c)][at(d, x, y, z)], sum, 1e-3 + 1e-4 * std::fabs(sum))
                        << "component " << c << " at " << x << "," << y << "," << z;
                }
}

TEST(HessianVesselFilter, ZerosDarkTubesThresholdAndMaskScoreExactlyZero)
{
    const int d[3] = {24, 24, 20};
    const double p[3] = {12, 12, 0}, v[3] = {0, 0, 1};
    // With all derivatives 0 the eigenvalue ratios would be 0 / 0; a NaN would fail this
    // comparison too.
    EXPECT_EQ(coronary(Volume(std::size_t(24 * 24 * 20), 0), d), std::vector<float>(std::size_t(24 * 24 * 20), 0.f));

    const Volume dark = tube(d, p, v, 2.5, -200, 300);
    const Volume bright = tube(d, p, v, 2.5, 300, -200);
    EXPECT_EQ(coronary(dark, d)[at(d, 12, 12, 10)], 0.f);
    const std::vector<float> all = coronary(bright, d);
    EXPECT_GT(all[at(d, 12, 12, 10)], 0.05f);

    // Threshold: voxels below it are exactly 0, the others keep their values.
    const std::vector<float> above = coronary(bright, d, 0);
    // The kept voxels must equal the run without a threshold, so the threshold may only blank the
    // output; the derivatives still have to see the voxels at -200.
    for (std::size_t i = 0; i < bright.size(); ++i)
        ASSERT_EQ(above[i], bright[i] < 0 ? 0.f : all[i]);
    // Mask: 0 where the mask is 0.
    std::vector<std::uint8_t> mask(bright.size(), 1);
    // The mask edge at x = 12 runs through the tube's axis, so masked voxels that would have
    // scored lie beside kept ones whose values must not change.
    for (int y = 0; y < d[1]; ++y)
        for (int x = 0; x < 12; ++x)
            for (int z = 0; z < d[2]; ++z)
                mask[at(d, x, y, z)] = 0;
    std::vector<float> masked(bright.size(), -1.f);
    const float scales[] = {1.0f, 1.4f, 1.6f, 2.0f, 2.6f};
    HessianVesselFilter().ComputeVesselness(bright.data(), mask.data(), masked.data(), d, nullptr, scales, 5, -32768);
    for (std::size_t i = 0; i < bright.size(); ++i)
        ASSERT_EQ(masked[i], mask[i] ? all[i] : 0.f);
    // No scale: all 0.
    HessianVesselFilter().ComputeVesselness(bright.data(), nullptr, masked.data(), d, nullptr, scales, 0, -32768);
    // The buffer still holds the scores of the masked run, so the zeros have to be written even
    // when no scale is processed.
    EXPECT_EQ(masked, std::vector<float>(bright.size(), 0.f));
}

TEST(HessianVesselFilter, AnAddedScaleNeverLowersAValueAndATubeAtTheBorderScores)
{
    const int d[3] = {24, 22, 20};
    // A tilted tube that leaves through the faces of the volume.
    const double p[3] = {11, 10, 9}, v[3] = {0.6, 0.0, 0.8};
    const Volume bright = tube(d, p, v, 2.0, 400, 0);
    const float scales[] = {1.0f, 1.4f, 1.6f, 2.0f, 2.6f};
    std::vector<float> fewer(bright.size()), more(bright.size());
    // Three and five scales read the same array, so the first run's scales are a subset of the
    // second's and the maximum can only grow.
    HessianVesselFilter().ComputeVesselness(bright.data(), nullptr, fewer.data(), d, nullptr, scales, 3, -32768);
    HessianVesselFilter().ComputeVesselness(bright.data(), nullptr, more.data(), d, nullptr, scales, 5, -32768);
    for (std::size_t i = 0; i < bright.size(); ++i)
        ASSERT_GE(more[i], fewer[i]);
    // Where the tube meets the z = 0 face (centre at x = 11 - 9 * 0.75).
    EXPECT_GT(more[at(d, 4, 10, 0)], 0.05f);
    EXPECT_GT(more[at(d, 11, 10, 9)], 0.05f);
}

TEST(HessianVesselFilter, ATubesRidgeLiesWithinAVoxelOfItksRidge)
{
    const int d[3] = {40, 40, 32};
    // The direction has unit length (0.09 + 0.04 + 0.87 = 1), as tube() needs, and the tilt moves
    // the axis across the voxel grid from slice to slice.
    const double p[3] = {19.3, 20.6, 16}, v[3] = {0.3, 0.2, 0.932738};
    const Volume bright = tube(d, p, v, 2.2, 350, 40);
    const std::vector<float> ours = coronary(bright, d);
    const std::vector<float> reference = itkReference(bright, d);
    int slices = 0;
    // Six slices are left out at each end to keep the volume's borders out of the comparison; z
    // runs from 6 to 25.
    for (int z = 6; z < d[2] - 6; ++z) {
        int bestOurs = 0, bestRef = 0;
        // Finds both maxima as flat indices within the slice; index 736 is x = 736 % 40 = 16, y =
        // 736 / 40 = 18. On a tie the first index stays.
        for (int i = 1; i < d[0] * d[1]; ++i) {
            if (ours[at(d, 0, 0, z) + i] > ours[at(d, 0, 0, z) + bestOurs])
                bestOurs = i;
            if (reference[at(d, 0, 0, z) + i] > reference[at(d, 0, 0, z) + bestRef])
                bestRef = i;
        }
        const int dx = bestOurs % d[0] - bestRef % d[0], dy = bestOurs / d[0] - bestRef / d[0];
        EXPECT_LE(std::abs(dx), 1) << "slice " << z;
        EXPECT_LE(std::abs(dy), 1) << "slice " << z;
        // The ridge lies on the tube's axis.
        const double t = (z - p[2]) / v[2];
        EXPECT_LE(std::hypot(bestOurs % d[0] - (p[0] + t * v[0]), bestOurs / d[0] - (p[1] + t * v[1])), 1.5);
        EXPECT_GT(ours[at(d, 0, 0, z) + bestOurs], 0.1f);
        ++slices;
    }
    EXPECT_EQ(slices, d[2] - 12);
}
