// The brush on a 512 x 512 x 300 study at 0.7 mm voxels with three visible masks and an organ
// label map, each against a reference measured in the same run:
// - one 10 mm dab including the overlay patch (the flush) against a full overlay rebuild of the
//   slice (target: at most 1/20);
// - a stroke's press plus release on the GUI thread as the brush does it (the dab records the
//   voxels it overwrites; the undo step is made of them) against one memcpy of the mask (target:
//   far below 1, the stroke costs in proportion to what it paints), beside the former way (a
//   snapshot of the whole mask at the press, the undo step computed from mask and snapshot);
// - undo and redo of such a stroke, checked against the mask before and after it.
// Prints the ratios (ours / reference) and the mean times.
#include "BrushDab.h"
#include "MaskCompositing.h"

#include "BenchTiming.h"

#include "view3d/MaskUndoRedoManager.h"

#include <QImage>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kNx = 512, kNy = 512, kNz = 300;
constexpr std::size_t kCount = std::size_t(kNx) * kNy * kNz;

MprVoxelMap axialMap()
{
    MprVoxelMap map;
    map.width = kNx;
    map.height = kNy;
    map.dims[0] = kNx, map.dims[1] = kNy, map.dims[2] = kNz;
    map.spacing[0] = map.spacing[1] = 0.7, map.spacing[2] = 1.0;
    map.origin[0] = map.origin[1] = -0.5, map.origin[2] = kNz / 2;
    map.pixelSpacingX = map.pixelSpacingY = 0.7;
    map.sliceIndex = kNz / 2;
    return map;
}

struct Study
{
    std::vector<std::vector<std::uint8_t>> masks;
    std::vector<std::uint8_t> labels;
    OverlayLayers layers;
    Study()
    {
        masks.assign(3, std::vector<std::uint8_t>(kCount, 0));
        labels.assign(kCount, 0);
        for (std::size_t i = 0; i < kCount; ++i) {
            const int x = int(i % kNx), y = int(i / kNx % kNy);
            masks[0][i] = x > 100 && x < 300;
            masks[1][i] = y > 150 && y < 350;
            masks[2][i] = (x + y) % 7 == 0;
            labels[i] = std::uint8_t((x / 40 + y / 40) % 30);
        }
        for (int m = 0; m < 3; ++m)
            layers.masks.push_back({masks[m].data(), std::uint8_t(80 * m), 200, 90, 128});
        layers.labels = labels.data();
        for (int l = 1; l < 30; ++l) {
            layers.labelShown[l] = true;
            layers.labelRgb[l] = {std::uint8_t(l * 8), 100, 200};
        }
    }
};

Study& study()
{
    static Study s;
    return s;
}

double g_dab = 0.0, g_rebuild = 0.0, g_stroke = 0.0, g_overwrites = 0.0, g_copy = 0.0;

void BM_OverlayRebuild(benchmark::State& state)
{
    const MprVoxelMap map = axialMap();
    QImage image(kNx, kNy, QImage::Format_RGBA8888);
    study(); // built before the clock runs
    g_rebuild = benchtiming::meanSeconds(state, "rebuild failed", [&] {
        composeOverlayRegion(map, study().layers, image, 0, 0, kNx - 1, kNy - 1);
        benchmark::DoNotOptimize(image.constBits());
        return true;
    });
}

void BM_DabWithFlush(benchmark::State& state)
{
    const MprVoxelMap map = axialMap();
    QImage image(kNx, kNy, QImage::Format_RGBA8888);
    composeOverlayRegion(map, study().layers, image, 0, 0, kNx - 1, kNy - 1);
    VoxelList changed;
    int step = 0;
    g_dab = benchtiming::meanSeconds(state, "dab changed nothing", [&] {
        changed.clear();
        const std::uint8_t value = std::uint8_t(step++ % 2 == 0);
        if (paintBrushDab(map, study().masks[2].data(), 256.3, 256.7, 10.0, value, &changed) == 0)
            return false;
        int x0 = kNx, y0 = kNy, x1 = -1, y1 = -1;
        for (const auto& v : changed) {
            x0 = std::min(x0, v[0]), x1 = std::max(x1, v[0]);
            y0 = std::min(y0, v[1]), y1 = std::max(y1, v[1]);
        }
        composeOverlayRegion(map, study().layers, image, x0 - 1, y0 - 1, x1 + 1, y1 + 1);
        benchmark::DoNotOptimize(image.constBits());
        return true;
    });
}

void BM_StrokePressRelease(benchmark::State& state)
{
    const MprVoxelMap map = axialMap();
    std::vector<std::uint8_t>& mask = study().masks[0];
    std::vector<std::uint8_t> snapshot(kCount);
    MaskUndoRedoManager undo(20);
    int dims[3] = {kNx, kNy, kNz};
    int step = 0;
    g_stroke = benchtiming::meanSeconds(state, "no undo step", [&] {
        std::memcpy(snapshot.data(), mask.data(), kCount);
        paintBrushDab(map, mask.data(), 200.5 + step++, 256.5, 10.0, 1);
        return undo.PushUndo(snapshot.data(), mask.data(), dims);
    });
}

void BM_StrokeOverwritesPressRelease(benchmark::State& state)
{
    const MprVoxelMap map = axialMap();
    std::vector<std::uint8_t>& mask = study().masks[0];
    OverwrittenVoxels overwritten;
    MaskUndoRedoManager undo(20);
    int dims[3] = {kNx, kNy, kNz};
    int step = 0;
    g_overwrites = benchtiming::meanSeconds(state, "no undo step", [&] {
        overwritten.clear(); // the press
        paintBrushDab(map, mask.data(), 200.5 + step++, 256.5, 10.0, 1, nullptr, &overwritten);
        return undo.PushOverwrites(overwritten.indices.data(), overwritten.oldValues.data(), overwritten.indices.size(),
                                   mask.data(), dims);
    });
}

// Undo and redo of one stroke recorded from its overwrites give back the masks before and after.
void BM_StrokeUndoRedoExact(benchmark::State& state)
{
    const MprVoxelMap map = axialMap();
    std::vector<std::uint8_t>& mask = study().masks[2];
    OverwrittenVoxels overwritten;
    MaskUndoRedoManager undo(20);
    int dims[3] = {kNx, kNy, kNz};
    const std::vector<std::uint8_t> before = mask;
    paintBrushSegment(map, mask.data(), 150.5, 200.5, 300.5, 260.5, 10.0, 1, nullptr, &overwritten);
    const std::vector<std::uint8_t> after = mask;
    if (!undo.PushOverwrites(overwritten.indices.data(), overwritten.oldValues.data(), overwritten.indices.size(),
                             mask.data(), dims)) {
        state.SkipWithError("no undo step");
        return;
    }
    benchtiming::meanSeconds(state, "undo or redo not exact", [&] {
        return undo.Undo(mask.data(), dims) && mask == before && undo.Redo(mask.data(), dims) && mask == after;
    });
}

void BM_CopyMask(benchmark::State& state)
{
    std::vector<std::uint8_t> copy(kCount);
    g_copy = benchtiming::meanSeconds(state, "copy failed", [&] {
        std::memcpy(copy.data(), study().masks[1].data(), kCount);
        benchmark::DoNotOptimize(copy.data());
        return true;
    });
}

BENCHMARK(BM_OverlayRebuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_DabWithFlush)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);
BENCHMARK(BM_StrokePressRelease)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_StrokeOverwritesPressRelease)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_StrokeUndoRedoExact)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_CopyMask)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    return benchtiming::runBenchmarks(argc, argv, [] {
        if (g_rebuild > 0.0)
            std::printf("10 mm dab with flush / overlay rebuild = %.3f (%.3f ms / %.3f ms; target <= 0.05)\n",
                        g_dab / g_rebuild, g_dab * 1000.0, g_rebuild * 1000.0);
        if (g_copy > 0.0) {
            std::printf("stroke press + release (overwrites) / memcpy of the mask = %.3f (%.2f ms / %.1f ms; target << 1)\n",
                        g_overwrites / g_copy, g_overwrites * 1000.0, g_copy * 1000.0);
            std::printf("former stroke press + release (whole-mask snapshot) / memcpy of the mask = %.2f (%.1f ms)\n",
                        g_stroke / g_copy, g_stroke * 1000.0);
        }
    });
}
