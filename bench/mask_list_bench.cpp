// The mask table on a 512 x 512 x 300 study with 10 masks: the table rebuild that follows one
// brush stroke (the manager's maskDataModified for the stroked mask, which rebuilds the table at
// once) against one memcpy of a mask, measured in the same run (target: at most 2x). Without
// counts kept per change, the rebuild would count all ten masks (about ten mask reads).
// Also "新建" clicked on the table: the new empty mask made editable and the table rebuilt twice
// (for the new mask, then for the editable one) against the same memcpy (target: at most 10x;
// the mask's memory comes from the system zeroed and is not touched; writing its voxels on one
// core, copying them and counting them cost about 100x).
// Prints the ratios and the mean times. Runs offscreen.
#include "MaskImageSupport.h"
#include "MaskListWidget.h"
#include "MaskManager.h"
#include "SegmentationViewModel.h"

#include "BenchTiming.h"

#include "data/DBVolume.h"

#include <QApplication>
#include <QPushButton>
#include <QTableWidget>

#include <vtkImageData.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kNx = 512, kNy = 512, kNz = 300, kMasks = 10;
constexpr std::size_t kCount = std::size_t(kNx) * kNy * kNz;

struct Study
{
    SegmentationViewModel model;
    vtkSmartPointer<vtkImageData> volumeImage;
    std::unique_ptr<DBVolume> volume;
    std::unique_ptr<MaskListWidget> list;
    Study()
    {
        // The CT the masks lie on ("新建" takes its grid).
        volumeImage = vtkSmartPointer<vtkImageData>::New();
        volumeImage->SetDimensions(kNx, kNy, kNz);
        volumeImage->SetSpacing(0.7, 0.7, 1.0);
        volumeImage->AllocateScalars(VTK_SHORT, 1);
        std::memset(volumeImage->GetScalarPointer(), 0, kCount * sizeof(short));
        volume = std::make_unique<DBVolume>(volumeImage, nullptr);
        model.setDBVolume(volume.get());
        auto image = vtkSmartPointer<vtkImageData>::New();
        image->SetDimensions(kNx, kNy, kNz);
        image->SetSpacing(0.7, 0.7, 1.0);
        image->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
        std::uint8_t* v = maskforge::maskVoxels(image);
        list = std::make_unique<MaskListWidget>(&model);
        for (int m = 0; m < kMasks; ++m) {
            std::memset(v, 0, kCount);
            // A slab per mask, at another depth each time.
            std::memset(v + std::size_t(kNx) * kNy * (m * 25), 1, std::size_t(kNx) * kNy * 20);
            model.maskManager()->addMaskFromImage(QStringLiteral("organ_%1").arg(m), image, QColor());
        }
        list->show();
    }
};

Study& study()
{
    static Study s;
    return s;
}

double g_rebuild = 0.0, g_copy = 0.0, g_widgets = 0.0, g_newMask = 0.0;

void BM_RebuildAfterStroke(benchmark::State& state)
{
    MaskManager* masks = study().model.maskManager();
    int step = 0;
    g_rebuild = benchtiming::meanSeconds(state, "table lost its rows", [&] {
        // The stroke's voxels (its own cost is the brush's), then the signal it ends with.
        vtkImageData* image = masks->maskAt(3)->image;
        std::memset(maskforge::maskVoxels(image) + std::size_t(kNx) * kNy * 150 + std::size_t(step++ % 400) * kNx,
                    1, 64);
        image->Modified();
        emit masks->maskDataModified(3);
        return study().list->table()->rowCount() == kMasks;
    });
}

// For the record: the same rebuild when no voxels changed (the widgets alone).
void BM_RebuildWithoutVoxelChange(benchmark::State& state)
{
    MaskManager* masks = study().model.maskManager();
    g_widgets = benchtiming::meanSeconds(state, "table lost its rows", [&] {
        emit masks->maskChanged(3);
        return study().list->table()->rowCount() == kMasks;
    });
}

// "新建" on the table: the click's whole work on the GUI thread. The mask it made goes again
// outside the clock.
void BM_NewMask(benchmark::State& state)
{
    MaskManager* masks = study().model.maskManager();
    QPushButton* button = study().list->newButton();
    double total = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        button->click();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        const MaskEntry* added = masks->maskAt(kMasks);
        const bool made = masks->maskCount() == kMasks + 1 && masks->editMaskIndex() == kMasks && added &&
                          study().list->table()->rowCount() == kMasks + 1 &&
                          maskforge::maskVoxelCount(added->image) == qint64(kCount);
        masks->removeMask(kMasks);
        state.ResumeTiming();
        if (!made) {
            state.SkipWithError("no new editable mask in the table");
            return;
        }
    }
    g_newMask = total / double(state.iterations());
}

void BM_CopyMask(benchmark::State& state)
{
    std::vector<std::uint8_t> copy(kCount);
    const std::uint8_t* source = maskforge::maskVoxels(study().model.maskManager()->maskAt(5)->image);
    g_copy = benchtiming::meanSeconds(state, "copy failed", [&] {
        std::memcpy(copy.data(), source, kCount);
        benchmark::DoNotOptimize(copy.data());
        return true;
    });
}

BENCHMARK(BM_RebuildAfterStroke)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_RebuildWithoutVoxelChange)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_NewMask)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_CopyMask)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    study(); // built before the clock runs
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_copy > 0.0)
        std::printf("table rebuild after a stroke / memcpy of one mask = %.2f (%.2f ms / %.2f ms; target <= 2)\n",
                    g_rebuild / g_copy, g_rebuild * 1000.0, g_copy * 1000.0);
    std::printf("of which the widgets alone (no voxel change): %.2f ms\n", g_widgets * 1000.0);
    if (g_copy > 0.0 && g_newMask > 0.0)
        std::printf("新建 (empty mask, editable, table rebuilt twice) / memcpy of one mask = %.2f (%.2f ms / %.2f ms; "
                    "target <= 10)\n",
                    g_newMask / g_copy, g_newMask * 1000.0, g_copy * 1000.0);
    std::fflush(stdout);
    _exit(0); // ten 75 MB masks: no need to free them one by one
}
