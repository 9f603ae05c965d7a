// The work page's mask copies against plain memory copies of the same bytes: building the
// all-ones mask a 512 × 512 × 300 volume gets when it is opened, and the deep copies of five such
// masks a full save takes on the GUI thread, each against one memcpy of the same bytes into a
// fresh buffer (the least a copy can cost). Prints both ratios (work page / memcpy) at the end.
//
//   bench/workstation_work_page_masks_bench [--benchmark_filter=...]
#include "BenchTiming.h"

#include "data/MaskImage.h"

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <benchmark/benchmark.h>

#include <cstdio>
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

BENCHMARK(BM_AllOnesMask)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AllOnesMaskMemsetReference)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeepCopyFiveMasks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeepCopyFiveMasksMemcpyReference)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return benchtiming::runBenchmarks(argc, argv, [] {
        if (g_fillReference > 0.0 && g_copyReference > 0.0)
            std::printf("all-ones mask / memset: %.2f\nfive mask copies / memcpy: %.2f\n", g_fillSeconds / g_fillReference,
                        g_copySeconds / g_copyReference);
    });
}
