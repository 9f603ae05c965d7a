// How long the GUI thread goes without handling events while one AI prompt on a slice is
// answered through the segmentation view model, measured with an event-loop probe (a 5 ms
// timer on the GUI thread recording its longest gap), from the prompt until its preview is
// ready. The installation holds LiteMedSAM and MedSAM2 as shipped: points and scribbles go to
// MedSAM2, boxes to LiteMedSAM. The stand-in models (written by the tests' make_test_models.py)
// have the real models' tensor sizes; every iteration prompts a slice not encoded before, so
// each answer includes the encoder run. The volume is 512 x 512 x 64 with a bright ball.
//   counters: stall_ms (goal: at most 200), answer_ms (prompt to preview).
//   build/bench/ai_prompt_stall_bench --benchmark_min_time=1
#include "AIBenchModels.h"
#include "AISegEngine.h"
#include "BenchTiming.h"
#include "SegmentationViewModel.h"

#include "data/DBVolume.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <benchmark/benchmark.h>

#include <vtkImageData.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

namespace {

constexpr int kSide = 512;
constexpr int kDepth = 64;

using aibench::EventLoopProbe;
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
        EventLoopProbe probe(5);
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
        stall = std::max(stall, probe.stopMs());
    }
    if (!model.aiPreview())
        state.SkipWithError("the prompt gave no preview");
    state.counters["stall_ms"] = stall;
    state.counters["answer_ms"] = answer;
    g_results[kind] = {stall, answer};
}
BENCHMARK(BM_ViewModelPromptStall)->Arg(Point)->Arg(Scribble)->Arg(Box)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    return benchtiming::runBenchmarks(argc, argv, [] {
        for (const auto& [kind, result] : g_results)
            std::printf("%-20s longest GUI stall %.1f ms (goal <= 200 ms), prompt to preview %.1f ms\n", kNames[kind],
                        result.first, result.second);
    });
}
