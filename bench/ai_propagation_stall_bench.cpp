// How long the GUI thread goes without handling events while a 20-target slice propagation runs
// on the AI engine's decode worker, for each model family, measured with an event-loop probe (a
// 10 ms timer on the GUI thread recording its longest gap). The stand-in models (written by the
// tests' make_test_models.py) have the real models' tensor sizes: LiteMedSAM 3 x 256 x 256 in,
// 256 x 64 x 64 embeddings, 256 x 256 logits; MedSAM2 3 x 512 x 512 in, 256 x 32 x 32 features
// and 256 x 128 x 128 / 256 x 64 x 64 backbone levels, 3 x 128 x 128 candidates. The volume is
// 512 x 512 x 64 with a sheared bright ball.
//   counters: stall_ms (goal: at most 200), encoder_ms (one stand-in encoder run on the GUI
//   thread, the reference of the same run) and stall_per_encoder (their ratio).
// BM_ViewModelPropagationStall/F: the same through the segmentation view model, as the panel
// drives it: a box prompt, its preview handed to the mask manager, then startPropagation(10)
// (20 slices) until propagationFinished, with MedSAM2 and LiteMedSAM installed (F = 1) or
// LiteMedSAM alone (F = 0). Goal: longest stall at most 200 ms.
// BM_PanelActionStalls/C: the side panel's own actions on a 512 x 512 x 300 study with both
// families installed, each from its start until its work is done and 300-400 ms more (so the
// interpolation run an edit schedules is counted too): an AI box prompt until the panel holds
// its preview, propagation ±5 until every answer is in the preview, "保留为新" and "新建" (the
// table's button). C = 1 with "keep largest region" and "fill holes" checked, so that every
// answer is post-processed; C = 0 without. Goal: longest stall of each at most 200 ms.
//   build/bench/ai_propagation_stall_bench --benchmark_min_time=1
#include "AISegEngine.h"
#include "AIBenchModels.h"
#include "GuiPingProbe.h"
#include "BenchTiming.h"
#include "AIPreviewDrawer.h"
#include "BottomToolDock.h"
#include "MaskListWidget.h"
#include "MaskManager.h"
#include "SegmentationPanel.h"
#include "SegmentationViewModel.h"

#include "data/DBVolume.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPushButton>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <vtkImageData.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

namespace {

constexpr int kSide = 512;
constexpr int kDepth = 64;
constexpr int kAnchor = 32;

using aibench::modelsDir;

// A volume of `depth` slices with a bright ball sheared along x around slice `anchor`.
vtkSmartPointer<vtkImageData> shearedBall(int depth, int anchor)
{
    auto v = vtkSmartPointer<vtkImageData>::New();
    v->SetDimensions(kSide, kSide, depth);
    v->AllocateScalars(VTK_SHORT, 1);
    auto* p = static_cast<int16_t*>(v->GetScalarPointer());
    for (int z = 0; z < depth; ++z)
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                const double dx = x - (200.0 + 4.0 * (z - anchor)), dy = y - 256.0, dz = (z - anchor) / 2.0;
                p[(size_t(z) * kSide + y) * kSide + x] = int16_t(dx * dx + dy * dy + dz * dz <= 3600.0 ? 300 : -800);
            }
    return v;
}

vtkImageData* volume()
{
    static vtkSmartPointer<vtkImageData> image = shearedBall(kDepth, kAnchor);
    return image;
}

std::map<std::string, double> g_stall;
std::map<std::string, double> g_encoder;

void runPropagation(benchmark::State& state, bool medsam2)
{
    if (modelsDir().isEmpty()) {
        state.SkipWithError("make_test_models.py failed");
        return;
    }
    AISegEngine engine;
    const QString dir = modelsDir();
    const bool loaded =
        medsam2 ? engine.loadMedSAM2Model(dir + "/medsam2/sam2.1_tiny_encoder.onnx", dir + "/medsam2/sam2.1_tiny_decoder.onnx")
                : engine.loadModel(dir + "/lite_medsam/lite_medsam_encoder.onnx", dir + "/lite_medsam/lite_medsam_decoder.onnx");
    if (!loaded) {
        state.SkipWithError("models did not load");
        return;
    }
    QList<int> targets;
    for (int z = kAnchor - 10; z <= kAnchor + 10; ++z)
        if (z != kAnchor)
            targets << z;
    const QRect box(QPoint(130, 186), QPoint(270, 326));

    double stall = 0.0, encoder = 0.0;
    int window = 400;
    for (auto _ : state) {
        // Reference: one encoder run of the same family on the GUI thread.
        ++window;
        QElapsedTimer clock;
        clock.start();
        if (medsam2) {
            engine.clearMedSAM2PropagationCache();
            engine.encodeSliceMedSAM2(volume(), 0, kAnchor, 40, window);
        } else {
            engine.encodeSlice(volume(), 0, kAnchor, 40, window);
        }
        encoder = std::max(encoder, double(clock.nsecsElapsed()) / 1e6);

        bool done = false;
        QObject::connect(&engine, &AISegEngine::batchPropagationDone, &engine, [&] { done = true; });
        benchprobe::GuiPingProbe probe(10);
        probe.start();
        const quint64 id = medsam2 ? engine.asyncPropagateSlicesMedSAM2(0, kAnchor, targets, box, volume(), 40, 400)
                                   : engine.asyncPropagateSlices(0, kAnchor, targets, box, volume(), 40, 400);
        if (id == 0) {
            state.SkipWithError("propagation refused");
            return;
        }
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        stall = std::max(stall, probe.stop());
        QObject::disconnect(&engine, &AISegEngine::batchPropagationDone, &engine, nullptr);
    }
    state.counters["stall_ms"] = stall;
    state.counters["encoder_ms"] = encoder;
    state.counters["stall_per_encoder"] = encoder > 0 ? stall / encoder : 0.0;
    g_stall[medsam2 ? "MedSAM2" : "LiteMedSAM"] = stall;
    g_encoder[medsam2 ? "MedSAM2" : "LiteMedSAM"] = encoder;
}

void BM_LiteMedSAMPropagationStall(benchmark::State& state)
{
    runPropagation(state, false);
}
BENCHMARK(BM_LiteMedSAMPropagationStall)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MedSAM2PropagationStall(benchmark::State& state)
{
    runPropagation(state, true);
}
BENCHMARK(BM_MedSAM2PropagationStall)->Unit(benchmark::kMillisecond)->Iterations(3);

// An "ai_models" folder with LiteMedSAM and, when asked, MedSAM2.
QString installFolder(bool medsam2)
{
    const QString dir = modelsDir() + (medsam2 ? "/install_both" : "/install_lite");
    QStringList files{"lite_medsam/lite_medsam_encoder.onnx", "lite_medsam/lite_medsam_decoder.onnx"};
    if (medsam2)
        files << "medsam2/sam2.1_tiny_encoder.onnx" << "medsam2/sam2.1_tiny_decoder.onnx";
    for (const QString& f : files) {
        QDir().mkpath(QFileInfo(dir + "/" + f).absolutePath());
        QFile::copy(modelsDir() + "/" + f, dir + "/" + f);
    }
    return dir;
}

void BM_ViewModelPropagationStall(benchmark::State& state)
{
    const bool medsam2 = state.range(0) != 0;
    if (modelsDir().isEmpty()) {
        state.SkipWithError("make_test_models.py failed");
        return;
    }
    DBVolume dbVolume(volume(), nullptr);
    SegmentationViewModel model;
    model.setDBVolume(&dbVolume);
    if (!model.loadAIModels(installFolder(medsam2))) {
        state.SkipWithError("models did not load");
        return;
    }
    bool previewReady = false, finished = false;
    QObject::connect(&model, &SegmentationViewModel::aiPreviewReady, &model, [&] { previewReady = true; });
    QObject::connect(&model, &SegmentationViewModel::propagationFinished, &model, [&] { finished = true; });
    double stall = 0.0;
    for (auto _ : state) {
        model.discardAIResult();
        previewReady = finished = false;
        model.segmentByBox(0, kAnchor, 130, 186, 270, 326);
        while (!previewReady)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        model.maskManager()->addPreviewMask(model.aiPreview(), model.aiPreviewSlice());
        benchprobe::GuiPingProbe probe(10);
        probe.start();
        model.startPropagation(10);
        while (!finished)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        stall = std::max(stall, probe.stop());
        model.maskManager()->discardPreviewMask(model.maskManager()->previewMaskId());
    }
    state.counters["stall_ms"] = stall;
    const std::string key = medsam2 ? "VM MedSAM2" : "VM Lite";
    g_stall[key] = stall;
    g_encoder[key] = g_encoder[medsam2 ? "MedSAM2" : "LiteMedSAM"]; // reference of the same run
}
BENCHMARK(BM_ViewModelPropagationStall)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2);

constexpr int kStudyDepth = 300;
constexpr int kStudyAnchor = 150;

// A 512 x 512 x 300 study with the sheared ball around slice 150.
vtkImageData* studyVolume()
{
    static vtkSmartPointer<vtkImageData> image = shearedBall(kStudyDepth, kStudyAnchor);
    return image;
}

// The longest stall from `action` until `done` holds (at most two minutes) and `settleMs` more.
double stallOf(const std::function<void()>& action, const std::function<bool()>& done, int settleMs, bool& ok)
{
    benchprobe::GuiPingProbe probe(10);
    probe.start();
    action();
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    ok = ok && done();
    clock.restart();
    while (clock.elapsed() < settleMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return probe.stop();
}

struct PanelStalls
{
    double arrival = 0, propagation = 0, keep = 0, create = 0;
};
std::map<int, PanelStalls> g_panel;

void BM_PanelActionStalls(benchmark::State& state)
{
    const bool clean = state.range(0) != 0;
    if (modelsDir().isEmpty()) {
        state.SkipWithError("make_test_models.py failed");
        return;
    }
    DBVolume dbVolume(studyVolume(), nullptr);
    SegmentationViewModel model;
    model.setDBVolume(&dbVolume);
    SegmentationPanel panel(&model);
    if (!model.loadAIModels(installFolder(true))) {
        state.SkipWithError("models did not load");
        return;
    }
    AIPreviewDrawer* drawer = panel.previewDrawer();
    MaskManager* masks = model.maskManager();
    bool finished = false;
    QObject::connect(&model, &SegmentationViewModel::propagationFinished, &model, [&] { finished = true; });
    PanelStalls worst;
    bool ok = true;
    for (auto _ : state) {
        masks->clearAllMasks();
        drawer->keepLargestBox()->setChecked(clean);
        drawer->fillHolesBox()->setChecked(clean);
        finished = false;
        const double arrival = stallOf([&] { model.segmentByBox(0, kStudyAnchor, 130, 186, 270, 326); },
                                       [&] { return masks->hasPreviewMask() && drawer->hasPendingPreview(); }, 300, ok);
        const double propagation =
            stallOf([&] { emit drawer->propagationRequested(5); }, [&] { return finished; }, 300, ok);
        const double keep = stallOf([&] { drawer->keepAsNewButton()->click(); },
                                    [&] { return masks->maskCount() == 1 && !masks->hasPreviewMask(); }, 400, ok);
        const double create = stallOf([&] { panel.maskList()->newButton()->click(); },
                                      [&] { return masks->maskCount() == 2; }, 400, ok);
        worst.arrival = std::max(worst.arrival, arrival);
        worst.propagation = std::max(worst.propagation, propagation);
        worst.keep = std::max(worst.keep, keep);
        worst.create = std::max(worst.create, create);
    }
    if (!ok) {
        state.SkipWithError("an action did not complete");
        return;
    }
    state.counters["arrival_ms"] = worst.arrival;
    state.counters["propagation_ms"] = worst.propagation;
    state.counters["keep_ms"] = worst.keep;
    state.counters["new_ms"] = worst.create;
    g_panel[clean ? 1 : 0] = worst;
}
BENCHMARK(BM_PanelActionStalls)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return benchtiming::runBenchmarks<QApplication>(argc, argv, [] {
        for (const auto& [family, stall] : g_stall)
            std::printf("%-10s longest GUI stall %.1f ms (goal <= 200 ms), stand-in encoder %.1f ms, ratio %.2f\n",
                        family.c_str(), stall, g_encoder[family], g_encoder[family] > 0 ? stall / g_encoder[family] : 0.0);
        for (const auto& [clean, stalls] : g_panel)
            std::printf("panel on 512 x 512 x 300, post-processing %s: longest GUI stall (goal <= 200 ms) AI box "
                        "preview %.1f ms, propagation ±5 %.1f ms, 保留为新 %.1f ms, 新建 %.1f ms\n",
                        clean ? "on " : "off", stalls.arrival, stalls.propagation, stalls.keep, stalls.create);
    });
}
