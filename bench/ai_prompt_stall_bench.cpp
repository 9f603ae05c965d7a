// How long the GUI thread goes without handling events while one AI prompt on a slice is
// answered through the segmentation view model, measured with an event-loop probe (a 5 ms
// timer on the GUI thread recording its longest gap), from the prompt until its preview is
// ready. The installation holds LiteMedSAM and MedSAM2 as shipped: points and scribbles go to
// MedSAM2, boxes to LiteMedSAM. The stand-in models (written by the tests' make_test_models.py)
// have the real models' tensor sizes; every iteration prompts a slice not encoded before, so
// each answer includes the encoder run. The volume is 512 x 512 x 64 with a bright ball.
//   counters: stall_ms (goal: at most 200), answer_ms (prompt to preview).
// Beside it, on a 512 x 512 x 300 grid, the GUI thread's own work for one single-slice answer
// and its keeping as a new mask, without the models: the two preview volumes (the view model's
// shown one and the panel's, each written on the answered slice), the preview handed to the mask
// manager (which also serves as the unprocessed copy) and the preview kept as a new mask;
// against the former way of the same steps (volumes allocated and zeroed, the preview and its
// unprocessed copy deep-copied, the kept preview deep-copied again). Both check that the new
// mask holds exactly the answered slice.
//   build/bench/ai_prompt_stall_bench --benchmark_min_time=1
#include "AIBenchModels.h"
#include "GuiPingProbe.h"
#include "AIPreviewAssembly.h"
#include "AISegEngine.h"
#include "BenchTiming.h"
#include "MaskEntry.h"
#include "MaskImageSupport.h"
#include "MaskManager.h"
#include "MaskVoxelCounts.h"
#include "SegmentationViewModel.h"

#include "data/DBVolume.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <benchmark/benchmark.h>

#include <vtkImageData.h>
#include <vtkPointData.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

namespace {

constexpr int kSide = 512;
constexpr int kDepth = 64;

using aibench::modelsDir;

vtkImageData* volume()
{
    static vtkSmartPointer<vtkImageData> image = [] {
        auto v = vtkSmartPointer<vtkImageData>::New();
        v->SetDimensions(kSide, kSide, kDepth);
        v->AllocateScalars(VTK_SHORT, 1);
        auto* p = static_cast<int16_t*>(v->GetScalarPointer());
        for (int z = 0; z < kDepth; ++z)
            for (int y = 0; y < kSide; ++y)
                for (int x = 0; x < kSide; ++x) {
                    const double dx = x - 256.0, dy = y - 256.0, dz = (z - 32) / 2.0;
                    p[(size_t(z) * kSide + y) * kSide + x] = int16_t(dx * dx + dy * dy + dz * dz <= 3600.0 ? 300 : -800);
                }
        return v;
    }();
    return image;
}

// An "ai_models" folder with LiteMedSAM and MedSAM2.
QString installFolder()
{
    const QString dir = modelsDir() + "/install_prompts";
    for (const QString& f : {"lite_medsam/lite_medsam_encoder.onnx", "lite_medsam/lite_medsam_decoder.onnx",
                             "medsam2/sam2.1_tiny_encoder.onnx", "medsam2/sam2.1_tiny_decoder.onnx"}) {
        QDir().mkpath(QFileInfo(dir + "/" + f).absolutePath());
        QFile::copy(modelsDir() + "/" + f, dir + "/" + f);
    }
    return dir;
}

enum Prompt { Point = 0, Scribble = 1, Box = 2 };
const char* const kNames[] = {"point (MedSAM2)", "scribble (MedSAM2)", "box (LiteMedSAM)"};
std::map<int, std::pair<double, double>> g_results;

void BM_ViewModelPromptStall(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    if (modelsDir().isEmpty()) {
        state.SkipWithError("make_test_models.py failed");
        return;
    }
    DBVolume dbVolume(volume(), nullptr);
    SegmentationViewModel model;
    model.setDBVolume(&dbVolume);
    if (!model.loadAIModels(installFolder())) {
        state.SkipWithError("models did not load");
        return;
    }
    bool answered = false;
    QObject::connect(&model, &SegmentationViewModel::aiPreviewReady, &model, [&] { answered = true; });
    QObject::connect(&model, &SegmentationViewModel::statusMessage, &model, [&](const QString& text) {
        if (text.contains(QStringLiteral("失败")) || text.contains(QStringLiteral("超时")))
            answered = true;
    });
    QImage scribble(kSide, kSide, QImage::Format_Grayscale8);
    scribble.fill(0);
    for (int r = 240; r < 272; ++r)
        std::fill_n(scribble.scanLine(r) + 230, 50, uchar(255));

    double stall = 0.0, answer = 0.0;
    int slice = 16;
    for (auto _ : state) {
        model.discardAIResult();
        answered = false;
        ++slice; // a slice not encoded before: the answer includes the encoder run
        benchprobe::GuiPingProbe probe(5);
        QElapsedTimer clock;
        probe.start();
        clock.start();
        switch (kind) {
        case Point: model.segmentByPoints(0, slice, {QPointF(256, 256), QPointF(270, 250)}, {}); break;
        case Scribble: model.segmentByPaint(0, slice, scribble, QImage()); break;
        default: model.segmentByBox(0, slice, 190, 190, 320, 320); break;
        }
        while (!answered)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        answer = std::max(answer, double(clock.nsecsElapsed()) / 1e6);
        stall = std::max(stall, probe.stop());
    }
    if (!model.aiPreview())
        state.SkipWithError("the prompt gave no preview");
    state.counters["stall_ms"] = stall;
    state.counters["answer_ms"] = answer;
    g_results[kind] = {stall, answer};
}
BENCHMARK(BM_ViewModelPromptStall)->Arg(Point)->Arg(Scribble)->Arg(Box)->Unit(benchmark::kMillisecond)->Iterations(5);

constexpr int kAnswerSlices = 300;
constexpr int kAnswerSlice = 150;
double g_answerOurs = 0.0, g_answerFormer = 0.0;

vtkSmartPointer<vtkImageData> answerGrid()
{
    auto grid = vtkSmartPointer<vtkImageData>::New();
    grid->SetDimensions(kSide, kSide, kAnswerSlices);
    grid->SetSpacing(0.7, 0.7, 1.0);
    return grid;
}

// The engine's answer: a 512 x 512 slice mask with a disc set.
vtkSmartPointer<vtkImageData> answerMask()
{
    auto mask = vtkSmartPointer<vtkImageData>::New();
    mask->SetDimensions(kSide, kSide, 1);
    mask->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    auto* p = static_cast<std::uint8_t*>(mask->GetScalarPointer());
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            p[std::size_t(y) * kSide + x] = (x - 256) * (x - 256) + (y - 256) * (y - 256) <= 60 * 60;
    return mask;
}

// The new mask holds the answered slice and nothing else (set voxels counted: the disc).
bool keptExactly(MaskManager& masks, vtkImageData* answer)
{
    vtkImageData* kept = masks.maskCount() > 0 ? masks.maskAt(masks.maskCount() - 1)->image.Get() : nullptr;
    if (!maskforge::isMaskImage(kept))
        return false;
    const std::uint8_t* voxels = maskforge::maskVoxels(kept);
    const auto* slice = static_cast<const std::uint8_t*>(answer->GetScalarPointer());
    const std::size_t plane = std::size_t(kSide) * kSide;
    return std::equal(slice, slice + plane, voxels + plane * kAnswerSlice) &&
           maskforge::countSetVoxels(voxels, maskforge::maskVoxelCount(kept)) ==
               maskforge::countSetVoxels(slice, qint64(plane));
}

void BM_SingleSliceAnswerGuiWork(benchmark::State& state)
{
    const bool former = state.range(0) != 0;
    const vtkSmartPointer<vtkImageData> grid = answerGrid();
    const vtkSmartPointer<vtkImageData> answer = answerMask();
    double& result = former ? g_answerFormer : g_answerOurs;
    double total = 0.0;
    for (auto _ : state) {
        MaskManager masks;
        const auto start = std::chrono::steady_clock::now();
        vtkSmartPointer<vtkImageData> shown, base;
        if (former) {
            for (vtkSmartPointer<vtkImageData>* image : {&shown, &base}) {
                *image = vtkSmartPointer<vtkImageData>::New();
                (*image)->SetDimensions(grid->GetDimensions());
                (*image)->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
                std::memset((*image)->GetScalarPointer(), 0, std::size_t((*image)->GetNumberOfPoints()));
            }
            mergeSliceIntoVolume(shown, 0, kAnswerSlice, answer);
            mergeSliceIntoVolume(base, 0, kAnswerSlice, answer);
            auto held = vtkSmartPointer<vtkImageData>::New();
            held->DeepCopy(base); // the manager's copy
            auto unprocessed = vtkSmartPointer<vtkImageData>::New();
            unprocessed->DeepCopy(base); // the panel's unprocessed copy
            const int id = masks.takePreviewMask(held, kAnswerSlice);
            // Kept as a copy (made on all cores now: the former way's VTK copy was slower still).
            masks.addMaskFromImage(QStringLiteral("AI_分割"), masks.previewImage(), QColor());
            masks.discardPreviewMask(id);
        } else {
            shown = vtkSmartPointer<vtkImageData>::New();
            shown->SetDimensions(grid->GetDimensions());
            maskforge::allocateZeroedMaskScalars(shown);
            mergeSliceIntoVolume(shown, 0, kAnswerSlice, answer);
            base = newPreviewVolume(grid);
            mergeSliceIntoVolume(base, 0, kAnswerSlice, answer);
            const int id = masks.takePreviewMask(base, kAnswerSlice);
            masks.commitPreviewAsNewMask(id, QStringLiteral("AI_分割"));
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!keptExactly(masks, answer)) { // off the clock
            state.SkipWithError("the kept mask is not the answer");
            return;
        }
    }
    result = total / double(state.iterations());
}
BENCHMARK(BM_SingleSliceAnswerGuiWork)->ArgName("former")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    return benchtiming::runBenchmarks(argc, argv, [] {
        for (const auto& [kind, result] : g_results)
            std::printf("%-20s longest GUI stall %.1f ms (goal <= 200 ms), prompt to preview %.1f ms\n", kNames[kind],
                        result.first, result.second);
        if (g_answerFormer > 0.0)
            std::printf("single-slice answer kept as a new mask, GUI-thread work on 512 x 512 x 300: %.1f ms "
                        "(former way %.1f ms)\n",
                        g_answerOurs * 1000.0, g_answerFormer * 1000.0);
    });
}
