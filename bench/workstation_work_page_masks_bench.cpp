// The work page's mask copies against plain memory copies of the same bytes: building the
// all-ones mask a 512 × 512 × 300 volume gets when it is opened, and the deep copies of five such
// masks a full save takes on the GUI thread, each against one memcpy of the same bytes into a
// fresh buffer (the least a copy can cost). Prints both ratios (work page / memcpy) at the end.
// Beside them, what a save after an edit costs the GUI thread now: the five copies written into
// images prepared (allocated and their pages written on a pool thread) during the save's debounce,
// each checked against its mask.
//
//   bench/workstation_work_page_masks_bench [--benchmark_filter=...]
#include "BenchTiming.h"

#include "data/MaskImage.h"

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr int kColumns = 512;
constexpr int kRows = 512;
constexpr int kSlices = 300;
constexpr int kMasks = 5;
constexpr std::size_t kVoxels = std::size_t(kColumns) * kRows * kSlices;

vtkSmartPointer<vtkImageData> makeVolume(int type)
{
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(kColumns, kRows, kSlices);
    image->SetSpacing(0.78, 0.78, 1.25);
    image->AllocateScalars(type, 1);
    std::memset(image->GetScalarPointer(), 3, kVoxels * std::size_t(image->GetScalarSize()));
    return image;
}

double g_fillSeconds = 0.0, g_fillReference = 0.0, g_copySeconds = 0.0, g_copyReference = 0.0;

void BM_AllOnesMask(benchmark::State& state)
{
    const auto volume = makeVolume(VTK_SHORT);
    g_fillSeconds = benchtiming::meanSeconds(state, "no mask", [&] {
        const vtkSmartPointer<vtkImageData> mask = MaskImage::createFilled(volume, 1);
        benchmark::DoNotOptimize(mask.Get());
        return mask != nullptr;
    });
}

void BM_AllOnesMaskMemsetReference(benchmark::State& state)
{
    g_fillReference = benchtiming::meanSeconds(state, "no memory", [&] {
        std::unique_ptr<unsigned char, decltype(&std::free)> bytes(static_cast<unsigned char*>(std::malloc(kVoxels)), &std::free);
        if (!bytes)
            return false;
        std::memset(bytes.get(), 1, kVoxels);
        benchmark::DoNotOptimize(bytes.get());
        return true;
    });
}

void BM_DeepCopyFiveMasks(benchmark::State& state)
{
    QList<vtkSmartPointer<vtkImageData>> masks;
    for (int k = 0; k < kMasks; ++k)
        masks << makeVolume(VTK_UNSIGNED_CHAR);
    g_copySeconds = benchtiming::meanSeconds(state, "no copy", [&] {
        for (const auto& mask : masks) {
            const vtkSmartPointer<vtkImageData> copy = MaskImage::deepCopy(mask);
            if (!copy)
                return false;
            benchmark::DoNotOptimize(copy.Get());
        }
        return true;
    });
}

void BM_DeepCopyFiveMasksMemcpyReference(benchmark::State& state)
{
    QList<vtkSmartPointer<vtkImageData>> masks;
    for (int k = 0; k < kMasks; ++k)
        masks << makeVolume(VTK_UNSIGNED_CHAR);
    g_copyReference = benchtiming::meanSeconds(state, "no memory", [&] {
        for (const auto& mask : masks) {
            std::unique_ptr<char, decltype(&std::free)> bytes(static_cast<char*>(std::malloc(kVoxels)), &std::free);
            if (!bytes)
                return false;
            std::memcpy(bytes.get(), mask->GetScalarPointer(), kVoxels);
            benchmark::DoNotOptimize(bytes.get());
        }
        return true;
    });
}

double g_preparedSeconds = 0.0;

void BM_CopyFiveMasksIntoPrepared(benchmark::State& state)
{
    QList<vtkSmartPointer<vtkImageData>> masks;
    for (int k = 0; k < kMasks; ++k)
        masks << makeVolume(VTK_UNSIGNED_CHAR);
    double total = 0.0;
    for (auto _ : state) {
        QList<vtkSmartPointer<vtkImageData>> prepared;
        for (const auto& mask : masks) { // off the clock: the debounce's work on a pool thread
            std::function<void()> fill;
            prepared << MaskImage::createToFill(mask, 0, fill);
            if (!prepared.last() || !fill) {
                state.SkipWithError("no memory");
                return;
            }
            fill();
        }
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < kMasks; ++k)
            if (!MaskImage::copyInto(masks[k], prepared[k])) {
                state.SkipWithError("not copied");
                return;
            }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (int k = 0; k < kMasks; ++k)
            if (std::memcmp(masks[k]->GetScalarPointer(), prepared[k]->GetScalarPointer(), kVoxels) != 0) {
                state.SkipWithError("copy differs");
                return;
            }
    }
    g_preparedSeconds = total / double(state.iterations());
    state.counters["gui_ms"] = g_preparedSeconds * 1000.0;
}

BENCHMARK(BM_AllOnesMask)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AllOnesMaskMemsetReference)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeepCopyFiveMasks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeepCopyFiveMasksMemcpyReference)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyFiveMasksIntoPrepared)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    return benchtiming::runBenchmarks(argc, argv, [] {
        if (g_fillReference > 0.0 && g_copyReference > 0.0)
            std::printf("all-ones mask / memset: %.2f\nfive mask copies / memcpy: %.2f\n", g_fillSeconds / g_fillReference,
                        g_copySeconds / g_copyReference);
        std::printf("save after an edit, GUI-thread copies of five 512 x 512 x 300 masks: %.1f ms into prepared images "
                    "(deep copies: %.1f ms)\n",
                    g_preparedSeconds * 1000.0, g_copySeconds * 1000.0);
    });
}
