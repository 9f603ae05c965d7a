// Label-map import on a 512 × 512 × 500 16-bit label image holding twelve organ-sized blocks:
// listing the labels with their counts (collectLabelMapLabels) and splitting three of them into
// 8-bit masks (splitLabelMap), each against a reference measured in the same run: one plain pass
// that copies the label image (the memory-bandwidth floor of any pass over it) and, for the split,
// three plain passes writing 0/255 bytes.
// A map of 16,384 labels (a 32 x 32 x 16 image, every voxel its own label) is split whole as
// well, against clearing the same number of mask bytes (the floor of any split).
// Prints the ratios (ours / reference) and the mean times.
#include "LabelMapReader.h"

#include "BenchTiming.h"

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Each benchmark fetches a static image that is built on first use, runs its body through
// benchtiming::meanSeconds and stores the mean in a file-level variable. The function that main
// gives to runBenchmarks divides those means in pairs, so its output has a meaning only once the
// benchmarks have run. The images are requested before the body is handed over, which keeps
// building them out of the measured work. The import and split bodies return false when the result
// has an unexpected size, so a broken result does not pass as a fast one.
constexpr int kNx = 512, kNy = 512, kNz = 500;
// The first factor is widened so that the whole product is computed as std::size_t: 131,072,000
// voxels, or 262,144,000 bytes as shorts.
constexpr std::size_t kCount = std::size_t(kNx) * kNy * kNz;

vtkImageData* labelImage()
{
    static vtkSmartPointer<vtkImageData> image = [] {
        auto m = vtkSmartPointer<vtkImageData>::New();
        m->SetDimensions(kNx, kNy, kNz);
        m->SetSpacing(0.7, 0.7, 1.0);
        m->AllocateScalars(VTK_SHORT, 1);
        auto* v = static_cast<short*>(m->GetScalarPointer());
        // AllocateScalars leaves the memory unset, so the background has to be zeroed before the
        // blocks are written.
        std::memset(v, 0, kCount * sizeof(short));
        for (int label = 1; label <= 12; ++label) {
            // Label 7 gives x0 = 20 + 3 * 120 = 380, y0 = 30 + 1 * 150 = 180 and z0 = 40 + 210 =
            // 250.
            const int x0 = 20 + (label % 4) * 120, y0 = 30 + (label / 4) * 150, z0 = 40 + label * 30;
            for (int z = z0; z < z0 + 80; ++z)
                for (int y = y0; y < y0 + 90; ++y)
                    for (int x = x0; x < x0 + 100; ++x)
                        v[(std::size_t(z) * kNy + y) * kNx + x] = short(label);
        }
        return m;
    }();
    return image;
}

// Means in seconds. A value still at zero belongs to a benchmark that did not run, for example
// because a filter left it out.
double g_list = 0.0, g_split = 0.0, g_copy = 0.0, g_threePasses = 0.0, g_manySplit = 0.0, g_manyClear = 0.0;

// Serves as voxel count and label count at once: the values 1 to 16,384 fit a short, and no voxel
// is left as background.
constexpr int kManyLabels = 32 * 32 * 16;

vtkImageData* manyLabelImage()
{
    static vtkSmartPointer<vtkImageData> image = [] {
        auto m = vtkSmartPointer<vtkImageData>::New();
        m->SetDimensions(32, 32, 16);
        m->AllocateScalars(VTK_SHORT, 1);
        auto* v = static_cast<short*>(m->GetScalarPointer());
        for (int i = 0; i < kManyLabels; ++i)
            v[i] = short(i + 1);
        return m;
    }();
    return image;
}

void BM_SplitManyLabels(benchmark::State& state)
{
    vtkImageData* image = manyLabelImage();
    QList<int> labels;
    for (int v = 1; v <= kManyLabels; ++v)
        labels << v;
    g_manySplit = benchtiming::meanSeconds(state, "split failed", [&] {
        const auto masks = splitLabelMap(image, labels);
        return masks.size() == kManyLabels && masks.last();
    });
}

void BM_ClearManyMasks(benchmark::State& state)
{
    g_manyClear = benchtiming::meanSeconds(state, "clear failed", [&] {
        // Each mask is as large as the image, so one run writes 16,384 * 16,384 = 268,435,456
        // bytes, with a separate allocation per mask.
        std::vector<std::vector<unsigned char>> masks(kManyLabels);
        for (auto& mask : masks)
            mask.assign(std::size_t(kManyLabels), 0);
        benchmark::DoNotOptimize(masks.data());
        return true;
    });
}

void BM_CollectLabels(benchmark::State& state)
{
    vtkImageData* image = labelImage();
    g_list = benchtiming::meanSeconds(state, "no labels", [&] {
        // Exactly twelve entries also means that the zero background must not be listed.
        return collectLabelMapLabels(image, image->GetSpacing()).size() == 12;
    });
}

void BM_CopyLabelImage(benchmark::State& state)
{
    const auto* v = static_cast<const short*>(labelImage()->GetScalarPointer());
    // Allocated and zero-filled before the body runs, so the copy writes to memory that has
    // already been touched.
    std::vector<short> copy(kCount);
    g_copy = benchtiming::meanSeconds(state, "copy failed", [&] {
        std::memcpy(copy.data(), v, kCount * sizeof(short));
        benchmark::DoNotOptimize(copy.data());
        return true;
    });
}

void BM_SplitThreeLabels(benchmark::State& state)
{
    vtkImageData* image = labelImage();
    g_split = benchtiming::meanSeconds(state, "split failed", [&] {
        const auto masks = splitLabelMap(image, {3, 7, 11});
        return masks.size() == 3 && masks[0] && masks[2];
    });
}

void BM_ThreePlainPasses(benchmark::State& state)
{
    const auto* v = static_cast<const short*>(labelImage()->GetScalarPointer());
    g_threePasses = benchtiming::meanSeconds(state, "pass failed", [&] {
        for (const short wanted : {short(3), short(7), short(11)}) {
            // A new vector per pass puts allocation and zero-filling into the reference too. The
            // threads write separate elements, so the loop needs no locking.
            std::vector<unsigned char> out(kCount);
#pragma omp parallel for
            for (std::size_t i = 0; i < kCount; ++i)
                out[i] = v[i] == wanted ? 255 : 0;
            benchmark::DoNotOptimize(out.data());
        }
        return true;
    });
}

BENCHMARK(BM_CollectLabels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CopyLabelImage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SplitThreeLabels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ThreePlainPasses)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SplitManyLabels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ClearManyMasks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return benchtiming::runBenchmarks(argc, argv, [] {
        // A reference that did not run leaves its mean at zero; the line is then dropped instead
        // of dividing by zero.
        if (g_copy > 0.0)
            std::printf("label list / copy of the label image = %.2f (%.1f ms / %.1f ms)\n", g_list / g_copy,
                        g_list * 1000.0, g_copy * 1000.0);
        if (g_threePasses > 0.0)
            std::printf("split of 3 labels / 3 plain passes = %.2f (%.1f ms / %.1f ms)\n", g_split / g_threePasses,
                        g_split * 1000.0, g_threePasses * 1000.0);
        if (g_manyClear > 0.0)
            std::printf("split of %d labels / clearing their masks = %.2f (%.1f ms / %.1f ms)\n", kManyLabels,
                        g_manySplit / g_manyClear, g_manySplit * 1000.0, g_manyClear * 1000.0);
    });
}
