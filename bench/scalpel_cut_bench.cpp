// The 3D scalpel's cut on a 512 x 512 x 500 mask (half of it set) seen through a perspective
// camera on a 1920 x 1080 window, against references measured in the same run:
// - the lasso's raster (outline and even-odd fill of a 400-vertex lasso) against one memset of
//   the screen raster;
// - the cut (one pass projecting every set voxel) against one memcpy of the mask, the undo
//   copy the cut takes anyway.
// Prints the ratios (ours / reference) and the mean times.
#include "ScalpelCut.h"

#include "BenchTiming.h"

#include <QPoint>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kNx = 512, kNy = 512, kNz = 500;
constexpr std::size_t kCount = std::size_t(kNx) * kNy * kNz;
constexpr int kWidth = 1920, kHeight = 1080;

std::vector<QPoint> lasso()
{
    std::vector<QPoint> points;
    for (int k = 0; k < 400; ++k) {
        const double angle = 2 * M_PI * k / 400;
        const double r = 300 + 80 * std::sin(7 * angle);
        points.emplace_back(960 + int(r * std::cos(angle)), 540 + int(r * std::sin(angle)));
    }
    return points;
}

// A perspective view of the volume (0.7 mm voxels) from 600 mm in front of its centre.
ScalpelProjection projection()
{
    const double f = 1.0 / std::tan(15.0 * M_PI / 180.0), aspect = double(kWidth) / kHeight;
    const double n = 100.0, far = 1500.0;
    // Camera at (0, -600, 0) looking along +y, up +z: eye x = world x, eye y = world z,
    // eye z = -(world y + 600).
    const double p[16] = {f / aspect, 0, 0, 0,
                          0, 0, f, 0,
                          0, -(far + n) / (n - far), 0, -(far + n) / (n - far) * 600.0 + 2 * far * n / (n - far),
                          0, 1, 0, 600.0};
    const double origin[3] = {-179.0, -179.0, -175.0};
    const double ex[3] = {0.7, 0, 0}, ey[3] = {0, 0.7, 0}, ez[3] = {0, 0, 0.7};
    return ScalpelProjection::make(p, origin, ex, ey, ez, 0, 0, kWidth, kHeight);
}

std::vector<std::uint8_t>& mask()
{
    static std::vector<std::uint8_t> m = [] {
        std::vector<std::uint8_t> v(kCount);
        for (std::size_t i = 0; i < kCount; ++i)
            v[i] = (i / kNx) % 2;
        return v;
    }();
    return m;
}

double g_raster = 0.0, g_memset = 0.0, g_cut = 0.0, g_copy = 0.0;

void BM_LassoRaster(benchmark::State& state)
{
    const std::vector<QPoint> points = lasso();
    g_raster = benchtiming::meanSeconds(state, "empty raster", [&] {
        return !rasterizeLasso(points, 1.0, kWidth, kHeight).empty();
    });
}

void BM_RasterMemset(benchmark::State& state)
{
    std::vector<std::uint8_t> raster(std::size_t(kWidth) * kHeight);
    g_memset = benchtiming::meanSeconds(state, "", [&] {
        std::memset(raster.data(), 0, raster.size());
        benchmark::DoNotOptimize(raster.data());
        return true;
    });
}

void BM_Cut(benchmark::State& state)
{
    const std::vector<std::uint8_t> raster = rasterizeLasso(lasso(), 1.0, kWidth, kHeight);
    const ScalpelProjection screen = projection();
    std::vector<std::uint8_t> work(kCount);
    const int dims[3] = {kNx, kNy, kNz};
    double total = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), mask().data(), kCount);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const std::int64_t cleared = cutMaskByLasso(work.data(), dims, screen, raster, kWidth, kHeight, true);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (cleared == 0) {
            state.SkipWithError("nothing cut");
            return;
        }
    }
    g_cut = total / double(state.iterations());
}

void BM_CopyMask(benchmark::State& state)
{
    std::vector<std::uint8_t> copy(kCount);
    g_copy = benchtiming::meanSeconds(state, "", [&] {
        std::memcpy(copy.data(), mask().data(), kCount);
        benchmark::DoNotOptimize(copy.data());
        return true;
    });
}

BENCHMARK(BM_LassoRaster)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_RasterMemset)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_Cut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CopyMask)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    return benchtiming::runBenchmarks(argc, argv, [] {
        if (g_memset > 0.0)
            std::printf("lasso raster / memset of the raster = %.1f (%.2f ms / %.3f ms)\n", g_raster / g_memset,
                        g_raster * 1000.0, g_memset * 1000.0);
        if (g_copy > 0.0)
            std::printf("cut of 512x512x500 / memcpy of the mask = %.2f (%.1f ms / %.1f ms)\n", g_cut / g_copy,
                        g_cut * 1000.0, g_copy * 1000.0);
    });
}
