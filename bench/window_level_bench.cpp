// Window/level of one 512 × 512 signed 16-bit slice into an RGB888 picture, against a plain
// memcpy of the same number of output bytes. Run on demand:
//   build/bench/window_level_bench --benchmark_min_time=0.5
#include "view2d/WindowLevel.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int kSize = 512;

struct Slice {
    std::vector<std::int16_t> samples;
    PixelBufferLayout layout;
    std::vector<std::uint8_t> rgb;
    std::size_t bytesPerLine = std::size_t(kSize) * 3;

    Slice()
    {
        // A CT-like value spread: air, soft tissue, bone.
        std::mt19937 random(42);
        std::normal_distribution<double> tissue(40.0, 60.0);
        samples.resize(std::size_t(kSize) * kSize);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const double r = std::hypot(x - kSize / 2.0, y - kSize / 2.0);
                double v = r > 230 ? -1000.0 : tissue(random);
                if (r > 200 && r <= 215)
                    v = 1200.0 + tissue(random);
                samples[std::size_t(y) * kSize + x] = std::int16_t(v);
            }
        layout.elementType = PixelBufferLayout::ElementType::Int16;
        layout.columns = kSize;
        layout.rows = kSize;
        layout.samplesPerPixel = 1;
        layout.elementCount = samples.size();
        layout.byteLength = samples.size() * 2;
        rgb.resize(bytesPerLine * kSize);
    }
    const char* data() const { return reinterpret_cast<const char*>(samples.data()); }
};

const Slice& slice()
{
    static const Slice s;
    return s;
}

// What showing a new slice costs with the grey ramp (the slice view's usual path): range scan and
// the window computed straight onto the pixels.
void BM_WindowLevelNewSlice(benchmark::State& state)
{
    Slice s = slice();
    for (auto _ : state) {
        std::int64_t min = 0, max = 0;
        WindowLevel::sampleRange(s.layout, s.data(), min, max);
        WindowLevel::applyGreyWindow(s.layout, s.data(), 400.0, 40.0, false, s.rgb.data(), s.bytesPerLine);
        benchmark::DoNotOptimize(s.rgb.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(s.rgb.size()));
}
BENCHMARK(BM_WindowLevelNewSlice)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What a window drag step costs with the grey ramp: one pass over the pixels.
void BM_WindowLevelWindowChange(benchmark::State& state)
{
    Slice s = slice();
    double width = 400.0;
    for (auto _ : state) {
        width = width > 2000.0 ? 400.0 : width + 1.0;
        WindowLevel::applyGreyWindow(s.layout, s.data(), width, 40.0, false, s.rgb.data(), s.bytesPerLine);
        benchmark::DoNotOptimize(s.rgb.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(s.rgb.size()));
}
BENCHMARK(BM_WindowLevelWindowChange)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A window drag step with a colour table: table rebuild over the value range, one look-up per
// pixel.
void BM_WindowLevelColourTable(benchmark::State& state)
{
    Slice s = slice();
    std::uint8_t colours[256][3];
    for (int i = 0; i < 256; ++i) {
        colours[i][0] = std::uint8_t(i);
        colours[i][1] = std::uint8_t(255 - i);
        colours[i][2] = std::uint8_t(i / 2);
    }
    const WindowLevel::Palette palette = WindowLevel::colourPalette(colours, false);
    std::int64_t min = 0, max = 0;
    WindowLevel::sampleRange(s.layout, s.data(), min, max);
    std::vector<WindowLevel::Rgb> table;
    double width = 400.0;
    for (auto _ : state) {
        width = width > 2000.0 ? 400.0 : width + 1.0;
        WindowLevel::buildRgbTable(table, min, max, width, 40.0, palette);
        WindowLevel::applyTable(s.layout, s.data(), min, table, s.rgb.data(), s.bytesPerLine);
        benchmark::DoNotOptimize(s.rgb.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(s.rgb.size()));
}
BENCHMARK(BM_WindowLevelColourTable)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The range scan alone (vectorised).
void BM_RangeScan(benchmark::State& state)
{
    const Slice& s = slice();
    for (auto _ : state) {
        std::int16_t lo = 0, hi = 0;
        WindowLevel::minMaxInt16(s.samples.data(), s.samples.size(), lo, hi);
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(s.samples.size() * 2));
}
BENCHMARK(BM_RangeScan)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The reference: copying the picture's bytes, nothing computed.
void BM_MemcpyRgbBytes(benchmark::State& state)
{
    Slice s = slice();
    std::vector<std::uint8_t> source(s.rgb.size(), 7);
    for (auto _ : state) {
        std::memcpy(s.rgb.data(), source.data(), source.size());
        benchmark::DoNotOptimize(s.rgb.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(s.rgb.size()));
}
BENCHMARK(BM_MemcpyRgbBytes)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
