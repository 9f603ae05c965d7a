// Coronary extraction on a 512 x 512 x 300 contrast-CT phantom (the tests' phantom at full size:
// 0.7 x 0.7 x 1 mm, a 36 mm aorta, two 5 mm coronary tubes, lungs and tissue):
//  - ComputeVesselnessCoronary against ITK's recursive Gaussian Hessian with its objectness
//    measure (bright lines, alpha = beta = 0.5, gamma = sqrt(50000), maximum over the same five
//    scales), both on all OpenMP / ITK threads; target ratio <= 1.5. Peak resident memory of
//    each (VmHWM, reset before each run) in volume copies of 4 bytes per voxel, beside the
//    13 copies of a filter that keeps full temporaries.
//  - OperateCoronaryExtraction with its stage times (from the progress steps).
//  - The longest stall of the GUI thread (a 10 ms timer probe) while a CPR view takes a wheel
//    step every 100 ms, with an extraction running on a worker thread and without; target
//    ratio <= 2.
#include "../tests/cpr/CoronaryPhantom.h"

#include "cpr/CPRAlgorithm.h"
#include "cpr/CPRView.h"
#include "cpr/CoronaryExtractionSimple.h"
#include "cpr/CoronaryExtractionWorker.h"
#include "cpr/HessianVesselFilter.h"
#include "data/DBVolume.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

#include <itkHessianRecursiveGaussianImageFilter.h>
#include <itkHessianToObjectnessMeasureImageFilter.h>
#include <itkImage.h>

#include <benchmark/benchmark.h>

#include <omp.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Built on the first call and then shared by reference, so every benchmark works on the same
// volume. Each benchmark fetches it before its timed loop, which keeps the building out of the
// measurements.
coronarytest::Phantom& phantom()
{
    static coronarytest::Phantom p = coronarytest::makePhantom(512, 512, 300);
    return p;
}

// Carries figures from the two vesselness benchmarks to main, which prints their ratio once both
// have finished.
std::map<std::string, double>& results()
{
    static std::map<std::string, double> r;
    return r;
}

double seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// On Linux, writing 5 to clear_refs sets VmHWM back to the current resident size. If the file
// cannot be opened nothing is reset, and the next reading still holds the earlier peak.
void resetPeakMemory()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// The kernel gives VmHWM in kB, hence the factor 1024: "VmHWM: 2048 kB" is cut to "2048" and
// returns 2097152. Returns 0 when the file or the entry is not there.
double peakMemoryBytes()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() * 1024.0;
    return 0;
}

void BM_VesselnessOurs(benchmark::State& state)
{
    auto& p = phantom();
    int d[3];
    p.image->GetDimensions(d);
    const std::size_t n = std::size_t(d[0]) * d[1] * d[2];
    const double base = peakMemoryBytes();
    double total = 0, peak = 0;
    for (auto _ : state) {
        resetPeakMemory();
        const auto start = Clock::now();
        // Allocated inside the timed and measured part, so the output counts as one of the
        // reported copies, as the result buffer does in the ITK run.
        std::vector<float> out(n);
        // The cast requires the phantom to hold signed 16-bit voxels.
        HessianVesselFilter().ComputeVesselnessCoronary(static_cast<const std::int16_t*>(p.image->GetScalarPointer()),
                                                        out.data(), d, -32768);
        total += seconds(start);
        peak = std::max(peak, peakMemoryBytes());
        benchmark::DoNotOptimize(out.data());
    }
    results()["ours_s"] = total / double(state.iterations());
    // One copy is 512 * 512 * 300 * 4 = 314572800 bytes, or 300 MiB. Taking the smaller of base
    // and peak keeps the difference from going below zero.
    results()["ours_copies"] = (peak - std::min(base, peak)) / (4.0 * double(n));
    state.counters["seconds"] = results()["ours_s"];
    state.counters["peak_copies"] = results()["ours_copies"];
    state.counters["threads"] = omp_get_max_threads();
}

void BM_VesselnessItk(benchmark::State& state)
{
    auto& p = phantom();
    int d[3];
    p.image->GetDimensions(d);
    const std::size_t n = std::size_t(d[0]) * d[1] * d[2];
    using Image = itk::Image<float, 3>;
    using Tensor = itk::Image<itk::SymmetricSecondRankTensor<float, 3>, 3>;
    double total = 0, peak = 0;
    const double base = peakMemoryBytes();
    for (auto _ : state) {
        resetPeakMemory();
        const auto start = Clock::now();
        // Building the ITK image and converting the voxels to float is part of the measured time.
        // No spacing is set, so ITK's default of 1 applies and the sigmas below count in voxels.
        auto image = Image::New();
        Image::RegionType region;
        region.SetSize({{itk::SizeValueType(d[0]), itk::SizeValueType(d[1]), itk::SizeValueType(d[2])}});
        image->SetRegions(region);
        image->Allocate();
        const auto* ct = static_cast<const std::int16_t*>(p.image->GetScalarPointer());
        for (std::size_t i = 0; i < n; ++i)
            image->GetBufferPointer()[i] = ct[i];
        // Starting from zero means that a voxel with no positive response at any scale stays 0.
        std::vector<float> best(n, 0.f);
        for (float sigma : {1.0f, 1.4f, 1.6f, 2.0f, 2.6f}) {
            // Both filters are created anew for each sigma and released at the end of the pass, so
            // the tensor images of different scales do not pile up. One tensor holds 6 floats,
            // which is 6 volume copies.
            auto hessian = itk::HessianRecursiveGaussianImageFilter<Image, Tensor>::New();
            hessian->SetInput(image);
            hessian->SetSigma(sigma);
            // Without this the response would fall as sigma grows, and the maximum over the scales
            // would favour the small ones.
            hessian->SetNormalizeAcrossScale(true);
            auto objectness = itk::HessianToObjectnessMeasureImageFilter<Tensor, Image>::New();
            objectness->SetInput(hessian->GetOutput());
            objectness->SetAlpha(0.5);
            objectness->SetBeta(0.5);
            // Gamma enters the measure as 2 * gamma * gamma, here 100000, against the squared norm
            // of the Hessian eigenvalues.
            objectness->SetGamma(std::sqrt(50000.0));
            objectness->SetBrightObject(true);
            // Dimension 1 selects lines; 0 would select blobs and 2 plates.
            objectness->SetObjectDimension(1);
            // Leaves out the final multiplication by the largest absolute eigenvalue.
            objectness->SetScaleObjectnessMeasure(false);
            // ITK filters run on demand: this call pulls the Hessian through as well. The buffer
            // read below belongs to the filter's output, so it must be used before the pass ends.
            objectness->Update();
            const float* o = objectness->GetOutput()->GetBufferPointer();
            for (std::size_t i = 0; i < n; ++i)
                best[i] = std::max(best[i], o[i]);
        }
        total += seconds(start);
        peak = std::max(peak, peakMemoryBytes());
        benchmark::DoNotOptimize(best.data());
    }
    results()["itk_s"] = total / double(state.iterations());
    results()["itk_copies"] = (peak - std::min(base, peak)) / (4.0 * double(n));
    state.counters["seconds"] = results()["itk_s"];
    state.counters["peak_copies"] = results()["itk_copies"];
}

void BM_CoronaryExtraction(benchmark::State& state)
{
    auto& p = phantom();
    int d[3];
    p.image->GetDimensions(d);
    // Maps a progress percentage to the seconds since the start of the run. A percentage reported
    // again overwrites its time, so the stage counters describe the last iteration, while
    // "seconds" is a mean.
    std::map<int, double> stageEnd;
    double total = 0;
    bool ok = true;
    for (auto _ : state) {
        // Fresh zeroed labels for each run, allocated before the clock starts.
        std::vector<std::uint8_t> labels(std::size_t(d[0]) * d[1] * d[2], 0);
        CoronaryExtractionSimple extraction;
        const auto start = Clock::now();
        extraction.progress = [&](int percent) {
            stageEnd[percent] = seconds(start);
            return true;
        };
        // After one failure the short circuit skips further extractions, and the benchmark is
        // reported as an error below.
        ok = ok && extraction.OperateCoronaryExtraction(p.image, labels.data(), p.seed.data());
        total += seconds(start);
    }
    if (!ok)
        state.SkipWithError("extraction failed");
    // A stage lasts from one reported percentage to the next: 50 at 12.5 s and 10 at 3.0 s give
    // 9.5 s for the aorta. Checking with count first avoids adding entries for steps that were
    // never reported.
    const auto at = [&](int percent) { return stageEnd.count(percent) ? stageEnd[percent] : 0.0; };
    state.counters["seconds"] = total / double(state.iterations());
    state.counters["opening_s"] = at(10);
    state.counters["aorta_s"] = at(50) - at(10);
    state.counters["lung_s"] = at(60) - at(50);
    state.counters["candidates_s"] = at(65) - at(60);
    state.counters["coronary_growth_s"] = at(99) - at(65);
}

// Longest gap between 10 ms probe ticks over `ms` while a CPR view turns every 100 ms.
double longestStall(CPRView& view, int ms, const std::function<bool()>& running)
{
    QTimer turn, probe;
    QElapsedTimer clock;
    qint64 last = 0, worst = 0;
    // sendEvent delivers the wheel step synchronously, so whatever the view does in its handler
    // holds up this thread and delays the probe. An angle delta of 120 is one notch.
    QObject::connect(&turn, &QTimer::timeout, [&] {
        const QPointF at(view.width() / 2.0, view.height() / 2.0);
        QWheelEvent event(at, view.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view, &event);
    });
    // Ticks at 10, 20 and 95 ms give gaps of 10, 10 and 75, so worst becomes 75. An undisturbed
    // loop still yields about 10, the probe's own interval.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    clock.start();
    turn.start(100);
    probe.start(10);
    // Runs the event loop by hand in slices of about 5 ms. This also delivers queued signals from
    // other threads, which is how running() can turn false.
    while (clock.elapsed() < ms && running())
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return double(worst);
}

void BM_GuiStallDuringExtraction(benchmark::State& state)
{
    auto& p = phantom();
    DBVolume volume(p.image, nullptr);
    QList<Point3D> line;
    for (const auto& pt : p.tubes[0])
        line.append(Point3D{pt[0], pt[1], pt[2]});
    CPRView view;
    view.resize(600, 500);
    view.show();
    double direction[3];
    CPRAlgorithm::ComputeSamplingDirection(line, 0.0, direction);
    view.InitCPR(&volume, direction, line, 40, 40, 0.5, 0.5, 800, 200);
    double alone = 0, beside = 0;
    for (auto _ : state) {
        // The baseline uses the same view and the same wheel rhythm, so the extraction is what
        // differs in the second measurement.
        alone = longestStall(view, 4000, [] { return true; });
        // Has no parent, since moveToThread refuses objects that have one; it is therefore deleted
        // by hand below.
        auto* worker = new CoronaryExtractionWorker(p.image);
        worker->setSeedPoint(p.seed.data());
        QThread thread;
        worker->moveToThread(&thread);
        bool done = false;
        QObject::connect(&thread, &QThread::started, worker, &CoronaryExtractionWorker::run);
        // With the view as context the lambda runs on the GUI thread through a queued call, so the
        // plain bool is written and read by one thread only.
        QObject::connect(worker, &CoronaryExtractionWorker::finished, &view, [&](bool) { done = true; });
        thread.start();
        // Ends when the worker reports that it has finished, or after 600000 ms, ten minutes.
        beside = longestStall(view, 600000, [&] { return !done; });
        thread.quit();
        // The thread must have stopped before its QThread object and the worker are destroyed.
        // quit takes effect only once run has returned to the thread's event loop, so this waits
        // for a running extraction.
        thread.wait();
        delete worker;
    }
    state.counters["stall_alone_ms"] = alone;
    state.counters["stall_with_extraction_ms"] = beside;
    state.counters["ratio"] = alone > 0 ? beside / alone : 0;
}

} // namespace

// One fixed iteration each, so the library does not repeat these long runs to settle its timing.
BENCHMARK(BM_VesselnessOurs)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_VesselnessItk)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_CoronaryExtraction)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_GuiStallDuringExtraction)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv)
{
    // Must exist before the stall benchmark creates its widget.
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto& r = results();
    // A benchmark filter can leave out either run, so the ratio is printed only when both have
    // stored a time.
    if (r.count("ours_s") && r.count("itk_s") && r["itk_s"] > 0)
        std::printf("vesselness: ours %.2f s, ITK %.2f s, ratio %.2f (target <= 1.5); peak copies ours %.1f, ITK %.1f "
                    "(full temporaries: 13)\n",
                    r["ours_s"], r["itk_s"], r["ours_s"] / r["itk_s"], r["ours_copies"], r["itk_copies"]);
    return 0;
}
