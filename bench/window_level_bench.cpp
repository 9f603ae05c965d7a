// Window/level of one 512 × 512 signed 16-bit slice into an RGB888 picture, against a plain
// memcpy of the same number of output bytes, and, the way a view pages at 50 Hz (idle 20 ms,
// then one slice), against a one-thread lookup table measured in the same run. Run on demand:
//   build/bench/window_level_bench --benchmark_min_time=0.5
//   build/bench/window_level_bench --benchmark_filter=Idle   (the paging pattern only)
#include "view2d/WindowLevel.h"

#include <benchmark/benchmark.h>

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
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

// A colour table that differs in every channel.
WindowLevel::Palette colourTable()
{
    std::uint8_t colours[256][3];
    for (int i = 0; i < 256; ++i) {
        colours[i][0] = std::uint8_t(i);
        colours[i][1] = std::uint8_t(255 - i);
        colours[i][2] = std::uint8_t(i / 2);
    }
    return WindowLevel::colourPalette(colours, false);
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
    const WindowLevel::Palette palette = colourTable();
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

// ---------------------------------------------------------------------------------------------
// Paging after idle: the view sleeps 20 ms between slices (50 Hz), so every slice meets a cold
// machine: worker threads asleep, caches cooled. Each iteration idles, then windows one slice
// with the library and, after idling again, with the reference, a plain lookup table on one
// thread (a table over the slice's values, one look-up per pixel). Counters: the medians in
// microseconds and their ratio (library / reference).

constexpr auto kIdle = std::chrono::milliseconds(20);
constexpr int kIdleIterations = 100;

using Clock = std::chrono::steady_clock;

double elapsedMicroseconds(Clock::time_point since)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - since).count();
}

// The value below which the given fraction of the values lie.
double quantile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    const auto at = values.begin() + std::ptrdiff_t(fraction * double(values.size() - 1) + 0.5);
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

// The reference: the window rule tabulated over the slice's values, then one look-up per pixel,
// all on the calling thread.
void referenceTable(const Slice& s, std::int64_t min, std::int64_t max, double width, double center,
                    std::vector<std::uint8_t>& table, std::uint8_t* out)
{
    const WindowLevel::Bounds b = WindowLevel::bounds(width, center);
    table.resize(std::size_t(max - min + 1));
    for (std::int64_t v = min; v <= max; ++v)
        table[std::size_t(v - min)] = WindowLevel::mapValue(v, b);
    const std::size_t n = s.samples.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t g = table[std::size_t(s.samples[i] - min)];
        out[3 * i] = g;
        out[3 * i + 1] = g;
        out[3 * i + 2] = g;
    }
}

// Rows of the slice handed to a team of four threads, as the library did for every slice before
// it kept single slices on the calling thread; shown for comparison only.
void teamWindow(const Slice& s, double width, double center, std::uint8_t* out)
{
    constexpr int kBands = 4;
    const int rowsPerBand = kSize / kBands;
#pragma omp parallel for num_threads(kBands) schedule(static)
    for (int band = 0; band < kBands; ++band) {
        PixelBufferLayout part = s.layout;
        part.rows = rowsPerBand;
        part.elementCount = std::size_t(kSize) * rowsPerBand;
        const std::size_t first = std::size_t(band) * rowsPerBand;
        WindowLevel::applyGreyWindow(part, reinterpret_cast<const char*>(s.samples.data() + first * kSize), width,
                                     center, false, out + first * s.bytesPerLine, s.bytesPerLine);
    }
}

template <typename Library, typename Reference>
void idleThenOneSlice(benchmark::State& state, Library library, Reference reference, bool withTeam)
{
    Slice s = slice();
    std::vector<double> ours, table, team;
    for (auto _ : state) {
        std::this_thread::sleep_for(kIdle);
        Clock::time_point start = Clock::now();
        library(s);
        benchmark::ClobberMemory();
        const double t = elapsedMicroseconds(start);
        ours.push_back(t);
        state.SetIterationTime(t / 1e6);

        std::this_thread::sleep_for(kIdle);
        start = Clock::now();
        reference(s);
        benchmark::ClobberMemory();
        table.push_back(elapsedMicroseconds(start));

        if (withTeam) {
            std::this_thread::sleep_for(kIdle);
            start = Clock::now();
            teamWindow(s, 400.0, 40.0, s.rgb.data());
            benchmark::ClobberMemory();
            team.push_back(elapsedMicroseconds(start));
        }
    }
    const double oursMedian = quantile(ours, 0.5);
    const double tableMedian = quantile(table, 0.5);
    state.counters["median_us"] = oursMedian;
    state.counters["p90_us"] = quantile(ours, 0.9);
    state.counters["table_1t_median_us"] = tableMedian;
    state.counters["table_1t_p90_us"] = quantile(table, 0.9);
    state.counters["ratio_to_table"] = tableMedian > 0.0 ? oursMedian / tableMedian : 0.0;
    if (withTeam)
        state.counters["team4_median_us"] = quantile(team, 0.5);
}

// A window change on the slice shown (the view's grey path: the window computed onto the pixels).
void BM_IdleThenOneSliceWindow(benchmark::State& state)
{
    std::int64_t min = 0, max = 0;
    WindowLevel::sampleRange(slice().layout, slice().data(), min, max);
    std::vector<std::uint8_t> table;
    idleThenOneSlice(
        state,
        [](Slice& s) {
            WindowLevel::applyGreyWindow(s.layout, s.data(), 400.0, 40.0, false, s.rgb.data(), s.bytesPerLine);
        },
        [&](Slice& s) { referenceTable(s, min, max, 400.0, 40.0, table, s.rgb.data()); }, true);
}
BENCHMARK(BM_IdleThenOneSliceWindow)->Iterations(kIdleIterations)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A new slice paged in: its value range first, then the window. The reference takes the same
// range scan, then its table.
void BM_IdleThenOneSliceNewSlice(benchmark::State& state)
{
    std::vector<std::uint8_t> table;
    idleThenOneSlice(
        state,
        [](Slice& s) {
            std::int64_t min = 0, max = 0;
            WindowLevel::sampleRange(s.layout, s.data(), min, max);
            WindowLevel::applyGreyWindow(s.layout, s.data(), 400.0, 40.0, false, s.rgb.data(), s.bytesPerLine);
        },
        [&](Slice& s) {
            std::int64_t min = 0, max = 0;
            WindowLevel::sampleRange(s.layout, s.data(), min, max);
            referenceTable(s, min, max, 400.0, 40.0, table, s.rgb.data());
        },
        false);
}
BENCHMARK(BM_IdleThenOneSliceNewSlice)->Iterations(kIdleIterations)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A slice under a colour table: the library's colour table over the range, one look-up a pixel.
void BM_IdleThenOneSliceColourTable(benchmark::State& state)
{
    const WindowLevel::Palette palette = colourTable();
    std::int64_t min = 0, max = 0;
    WindowLevel::sampleRange(slice().layout, slice().data(), min, max);
    std::vector<WindowLevel::Rgb> rgbTable;
    std::vector<std::uint8_t> table;
    idleThenOneSlice(
        state,
        [&](Slice& s) {
            WindowLevel::buildRgbTable(rgbTable, min, max, 400.0, 40.0, palette);
            WindowLevel::applyTable(s.layout, s.data(), min, rgbTable, s.rgb.data(), s.bytesPerLine);
        },
        [&](Slice& s) { referenceTable(s, min, max, 400.0, 40.0, table, s.rgb.data()); }, false);
}
BENCHMARK(BM_IdleThenOneSliceColourTable)->Iterations(kIdleIterations)->UseManualTime()->Unit(benchmark::kMicrosecond);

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
