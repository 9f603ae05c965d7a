// Preprocessing of one slice of a 512 × 512 × 64 CT-like volume for the prompt models (three
// windows, bilinear resize into the model input; sagittal slices read across the volume), against
// a reference measured in the same run: one plain clamp-and-scale pass over an axial slice into
// floats. The counter xReference gives each case's time per slice in reference passes. Run on demand:
//   build/bench/ai_preprocess_bench --benchmark_min_time=0.5
#include "SlicePreprocessing.h"

#include <benchmark/benchmark.h>

#include <vtkImageData.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int kSide = 512;
constexpr int kDepth = 64;

vtkImageData* volume()
{
    static vtkSmartPointer<vtkImageData> image = [] {
        auto v = vtkSmartPointer<vtkImageData>::New();
        v->SetDimensions(kSide, kSide, kDepth);
        v->AllocateScalars(VTK_SHORT, 1);
        auto* p = static_cast<int16_t*>(v->GetScalarPointer());
        std::mt19937 random(7);
        std::normal_distribution<double> tissue(40.0, 60.0);
        for (int z = 0; z < kDepth; ++z)
            for (int y = 0; y < kSide; ++y)
                for (int x = 0; x < kSide; ++x) {
                    const double r = std::hypot(x - kSide / 2.0, y - kSide / 2.0);
                    p[(size_t(z) * kSide + y) * kSide + x] = int16_t(r > 230 ? -1000.0 : tissue(random));
                }
        return v;
    }();
    return image;
}

// Reference: window one axial slice once into floats.
void windowOnce(std::vector<float>& out)
{
    const auto* p = static_cast<const int16_t*>(volume()->GetScalarPointer());
    const int16_t* slice = p + size_t(kDepth / 2) * kSide * kSide;
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = (std::clamp(float(slice[i]), -160.0f, 240.0f) + 160.0f) / 400.0f;
    benchmark::DoNotOptimize(out.data());
}

// Seconds of one reference pass, measured once in this run.
double referenceSeconds()
{
    static const double seconds = [] {
        std::vector<float> out(size_t(kSide) * kSide);
        windowOnce(out);
        constexpr int kRuns = 200;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRuns; ++i)
            windowOnce(out);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRuns;
    }();
    return seconds;
}

void BM_ReferenceWindowOnce(benchmark::State& state)
{
    std::vector<float> out(size_t(kSide) * kSide);
    volume();
    for (auto _ : state)
        windowOnce(out);
}
BENCHMARK(BM_ReferenceWindowOnce)->Unit(benchmark::kMillisecond);

void BM_Preprocess(benchmark::State& state)
{
    const SliceModel model = state.range(0) ? SliceModel::MedSAM2 : SliceModel::LiteMedSAM;
    const int plane = int(state.range(1));
    const int slice = plane == 0 ? kDepth / 2 : kSide / 2;
    const double reference = referenceSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        SliceModelGeometry g;
        std::vector<float> tensor = preprocessSliceFor(model, volume(), plane, slice, 40, 400, g);
        benchmark::DoNotOptimize(tensor.data());
    }
    // Time per slice as a multiple of the reference pass.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["xReference"] = elapsed / double(state.iterations()) / reference;
}
BENCHMARK(BM_Preprocess)
    ->ArgNames({"medsam2", "plane"})
    ->Args({0, 0})->Args({1, 0})->Args({0, 2})->Args({1, 2})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
