// Whole-volume organ extraction with the organ stand-in models (written by the tests'
// make_test_models.py; the real network's tensors: 1 x 1 x 112 x 112 x 128 in, 118 classes out).
//
// BM_OrganPatchThreads/N: one extraction of a 128 x 170 x 340 volume at its own 1.5 mm grid (56
// patches, 7 per thread at 8; a 1.5 mm abdomen CT has about 180) with the stand-in whose three
// 3 x 3 x 3 convolutions of 16 channels dominate, on at most N patch threads. Reference of the
// same run: N = 1. Goals: at least 2.5x faster at 4 threads and 4x at 8. Printed per thread count:
// the whole extraction's and the patch inference's wall time and speed-up, and per patch the
// process's CPU time (user and system) and minor page faults, which stay comparable when other
// work loads the machine.
//
// BM_OrganPeakMemory/S: a 512 x 512 x 300 CT of 0.7 x 0.7 x 2.5 mm extracted at S/10 mm with the
// light stand-in. The extraction's own estimate (shared buffers + threads x per-thread memory) is
// printed beside the measured growth of the peak resident set (VmHWM, reset before the run).
// 3 mm always runs; 1.5 mm needs about 13.5 GB plus 0.76 GB per thread and only runs with
// ZEROVA_BENCH_ORGAN_FULL=1 (the extraction itself refuses or runs fewer threads when the
// machine's available memory is short).
//   build/bench/organ_extraction_bench
#include "AISegDecodeWorker.h"
#include "AISegEngine.h"
#include "AIBenchModels.h"
#include "BenchTiming.h"
#include "OrganExtraction.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <vtkImageData.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

namespace {

using aibench::modelsDir;

// Kilobytes of a "Name:   value kB" line of /proc/self/status.
double statusKb(const char* name)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name, 0) == 0)
            return std::stod(line.substr(std::string(name).size()));
    return 0.0;
}

void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A body phantom: air, a soft-tissue ellipse and two blobs in each band of the stand-in.
vtkSmartPointer<vtkImageData> phantom(int nx, int ny, int nz, double sx, double sy, double sz)
{
    auto v = vtkSmartPointer<vtkImageData>::New();
    v->SetDimensions(nx, ny, nz);
    v->SetSpacing(sx, sy, sz);
    v->AllocateScalars(VTK_SHORT, 1);
    auto* p = static_cast<int16_t*>(v->GetScalarPointer());
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const double u = (x - nx / 2.0) / (0.45 * nx), w = (y - ny / 2.0) / (0.35 * ny);
                int16_t value = u * u + w * w <= 1.0 ? 40 : -1000;
                const bool blobRow = std::abs(y - ny / 2) < ny / 10 && std::abs(z - nz / 2) < nz / 4;
                if (blobRow && std::abs(x - nx / 4) < nx / 12)
                    value = 300;
                if (blobRow && std::abs(x - 3 * nx / 4) < nx / 12)
                    value = 900;
                p[(size_t(z) * ny + y) * nx + x] = value;
            }
    return v;
}

struct Run {
    bool ok = false;
    QString failure;
    double seconds = 0.0;
    double inferenceSeconds = 0.0;
    double userSeconds = 0.0, systemSeconds = 0.0, minorFaults = 0.0;
    int threads = 0;
};

double toSeconds(const timeval& t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

Run extract(AISegEngine& engine, vtkImageData* volume, float spacing, int threads)
{
    engine.setupDecodeWorker();
    engine.decodeWorkerObject()->setOrganThreadLimit(threads);
    Run run;
    bool finished = false;
    QObject::connect(&engine, &AISegEngine::organLabelMapReady, &engine, [&] { finished = run.ok = true; });
    QObject::connect(&engine, &AISegEngine::inferenceFailed, &engine, [&](qulonglong, const QString& reason) {
        finished = true;
        run.failure = reason;
    });
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    QElapsedTimer clock;
    clock.start();
    if (engine.asyncExtractOrgan(0, volume, 40, 400, {5, 1, 2, 3, 6, 7}, spacing) == 0)
        run.failure = QStringLiteral("refused by the engine");
    else
        while (!finished)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    run.seconds = clock.nsecsElapsed() / 1e9;
    getrusage(RUSAGE_SELF, &after);
    run.userSeconds = toSeconds(after.ru_utime) - toSeconds(before.ru_utime);
    run.systemSeconds = toSeconds(after.ru_stime) - toSeconds(before.ru_stime);
    run.minorFaults = double(after.ru_minflt - before.ru_minflt);
    run.threads = engine.decodeWorkerObject()->lastOrganThreads();
    run.inferenceSeconds = engine.decodeWorkerObject()->lastOrganInferenceSeconds();
    QObject::disconnect(&engine, nullptr, &engine, nullptr);
    return run;
}

std::map<int, double> g_threadSeconds;
std::map<int, Run> g_threadRuns;
int g_patches = 0;

void BM_OrganPatchThreads(benchmark::State& state)
{
    if (modelsDir().isEmpty()) {
        state.SkipWithError("make_test_models.py failed");
        return;
    }
    AISegEngine engine;
    if (!engine.loadOrganSegModel(modelsDir() + "/organ_heavy/totalseg_v2_3d_fullres.onnx")) {
        state.SkipWithError("organ stand-in did not load");
        return;
    }
    static vtkSmartPointer<vtkImageData> volume = phantom(128, 170, 340, 1.5, 1.5, 1.5);
    const int threads = static_cast<int>(state.range(0));
    Run last;
    const double seconds = benchtiming::meanSeconds(state, "extraction failed", [&] {
        last = extract(engine, volume, 1.5f, threads);
        return last.ok;
    });
    const int dims[3] = {128, 170, 340};
    g_patches = static_cast<int>(organ::planPatches(dims).size());
    g_threadSeconds[threads] = seconds;
    g_threadRuns[threads] = last;
    state.counters["threads_used"] = last.threads;
    state.counters["inference_s"] = last.inferenceSeconds;
    if (g_threadRuns.count(1) && last.inferenceSeconds > 0)
        state.counters["inference_speedup"] = g_threadRuns[1].inferenceSeconds / last.inferenceSeconds;
}
BENCHMARK(BM_OrganPatchThreads)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

struct PeakRow {
    double estimateGb = 0.0, sharedGb = 0.0, perThreadGb = 0.0, measuredGb = 0.0, seconds = 0.0;
    int threads = 0;
    QString outcome;
};
std::map<int, PeakRow> g_peak;

void BM_OrganPeakMemory(benchmark::State& state)
{
    const int tenths = static_cast<int>(state.range(0));
    const float spacing = tenths / 10.0f;
    const bool skip = tenths < 20 && qgetenv("ZEROVA_BENCH_ORGAN_FULL") != "1";
    if (skip)
        state.SkipWithError("1.5 mm runs only with ZEROVA_BENCH_ORGAN_FULL=1 (estimate printed below)");
    const int dims[3] = {512, 512, 300};
    const double spacingMm[3] = {0.7, 0.7, 2.5};
    int target[3];
    organ::targetGrid(dims, spacingMm, spacing, target);
    const QString model = modelsDir() + "/totalseg_v2/totalseg_v2_3d_fullres.onnx";
    const double session = 2.0 * double(QFileInfo(model).size()) + 64.0 * 1024.0 * 1024.0;
    const organ::MemoryEstimate e = organ::estimateMemory(dims, target, session);
    PeakRow& row = g_peak[tenths];
    row.sharedGb = e.shared / 1e9;
    row.perThreadGb = e.perThread / 1e9;
    row.threads = 8;
    row.estimateGb = e.total(8) / 1e9;
    row.outcome = QStringLiteral("not run");
    if (skip)
        return;
    AISegEngine engine;
    if (!engine.loadOrganSegModel(model)) {
        state.SkipWithError("organ stand-in did not load");
        return;
    }
    static vtkSmartPointer<vtkImageData> volume = phantom(512, 512, 300, 0.7, 0.7, 2.5);
    for (auto _ : state) {
        const double before = statusKb("VmRSS:");
        resetPeak();
        const Run run = extract(engine, volume, spacing, 8);
        const double peak = statusKb("VmHWM:");
        row.threads = run.threads;
        row.estimateGb = e.total(std::max(1, run.threads)) / 1e9;
        row.measuredGb = (peak - before) * 1024.0 / 1e9;
        row.seconds = run.seconds;
        row.outcome = run.ok ? QStringLiteral("done") : run.failure;
        state.counters["estimate_GB"] = row.estimateGb;
        state.counters["measured_GB"] = row.measuredGb;
        state.counters["threads"] = run.threads;
    }
}
BENCHMARK(BM_OrganPeakMemory)->Arg(30)->Arg(15)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return benchtiming::runBenchmarks(argc, argv, [] {
        const double one = g_threadSeconds.count(1) ? g_threadSeconds[1] : 0.0;
        const double oneInference = g_threadRuns.count(1) ? g_threadRuns[1].inferenceSeconds : 0.0;
        const double patches = std::max(1, g_patches);
        for (const auto& [threads, seconds] : g_threadSeconds) {
            const Run& r = g_threadRuns[threads];
            std::printf("patch threads %d (used %d): extraction %.2f s (%.2fx), patch inference %.2f s (%.2fx; goal: >= "
                        "2.5x at 4, >= 4x at 8); per patch %.2f s user + %.2f s system CPU, %.0f minor faults\n",
                        threads, r.threads, seconds, seconds > 0 ? one / seconds : 0.0, r.inferenceSeconds,
                        r.inferenceSeconds > 0 ? oneInference / r.inferenceSeconds : 0.0, r.userSeconds / patches,
                        r.systemSeconds / patches, r.minorFaults / patches);
        }
        for (const auto& [tenths, row] : g_peak)
            std::printf("512x512x300 at %.1f mm: estimate %.2f GB (%.2f GB shared + %d x %.2f GB), measured peak "
                        "growth %.2f GB, %.1f s, %s\n",
                        tenths / 10.0, row.estimateGb, row.sharedGb, row.threads, row.perThreadGb, row.measuredGb,
                        row.seconds, qPrintable(row.outcome));
    });
}
