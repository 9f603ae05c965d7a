// One MPR slice extraction from a 512 × 512 × 400 signed 16-bit volume (0.7 × 0.7 × 1.0 mm):
// axial, coronal, sagittal, a plane turned 25° and a 20 mm maximum slab, each as the MPR view
// samples it (a new pixel array filled by MprSliceExtractor, as the view's extraction does
// before it hands the slice to the image view). References measured in the same run:
//   memcpy   a copy of the slice's number of bytes out of the volume;
//   reslice  a bare vtkImageReslice::Update with the same axes, extent and slab.
// The three take turns in each iteration; the ratios of their medians are printed after the
// table with their minima and 95th percentiles, and the machine's load averages. Run on demand:
//   build/bench/mpr_reslice_bench [--busy[=N]] --benchmark_min_time=0.5
// --busy[=N] keeps N other processes spinning meanwhile (default: one per core but one), to show
// the ratios hold on a loaded machine; started before the benchmark's threads, stopped at its end.
#include "BenchBusyMachine.h"

#include "view3d/MPRView.h"
#include "view3d/MprSliceExtractor.h"

#include <QApplication>

#include <vtkImageData.h>
#include <vtkImageReslice.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kColumns = 512, kRows = 512, kSlices = 400;
const char* const kCases[] = {"axial", "coronal", "sagittal", "oblique25", "mip20mm"};

vtkImageData* volume()
{
    static vtkSmartPointer<vtkImageData> image = [] {
        auto v = vtkSmartPointer<vtkImageData>::New();
        v->SetDimensions(kColumns, kRows, kSlices);
        v->SetSpacing(0.7, 0.7, 1.0);
        v->SetOrigin(-179.0, -179.0, -200.0);
        v->AllocateScalars(VTK_SHORT, 1);
        auto* p = static_cast<short*>(v->GetScalarPointer());
        for (int k = 0; k < kSlices; ++k)
            for (int j = 0; j < kRows; ++j)
                for (int i = 0; i < kColumns; ++i) {
                    const double r = std::hypot(i - 256.0, j - 256.0);
                    *p++ = static_cast<short>(r > 240 ? -1000 : ((i * 7 + j * 3 + k * 5) % 200) - 60 + (r < 30 ? 900 : 0));
                }
        return v;
    }();
    return image;
}

// The sampling the MPR view uses for each case.
MprPlaneSampling sampling(int which)
{
    static std::vector<MprPlaneSampling> planes = [] {
        std::vector<MprPlaneSampling> out;
        for (int mode = 0; mode < 3; ++mode) {
            MPRView view{MPRView::PlaneMode(mode)};
            view.InitMPR(volume());
            out.push_back(view.GetPlaneSampling());
        }
        MPRView view(MPRView::Axial);
        view.InitMPR(volume());
        double m[16];
        view.Getmv(m);
        const double t = 25.0 * M_PI / 180.0;
        m[4] = 0, m[5] = -std::cos(t), m[6] = std::sin(t); // V and N turned about x
        m[8] = 0, m[9] = std::sin(t), m[10] = std::cos(t);
        view.Setmv(m);
        out.push_back(view.GetPlaneSampling());
        view.ResetView();
        view.SetSlabMode(1);
        view.SetSlabThickness(20.0);
        out.push_back(view.GetPlaneSampling());
        return out;
    }();
    return planes[which];
}

struct Timings
{
    std::vector<double> extract, memcpy, reslice;
};
std::map<std::string, Timings> g_timings;

double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double percentile95(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * 95 / 100)];
}

double minimum(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}


// The three runs of one plane take turns within each iteration, so that a busy machine weighs
// on all of them alike; the ratios use the median of each.
void BM_MprExtraction(benchmark::State& state)
{
    const MprPlaneSampling plane = sampling(int(state.range(0)));
    const std::size_t count = std::size_t(plane.width) * plane.height;
    MprSliceExtractor extractor;
    vtkNew<vtkImageReslice> reslice;
    vtkNew<vtkMatrix4x4> axes;
    MprSliceExtractor::ConfigureReslice(reslice, volume(), plane, axes);
    std::vector<short> copy(count);
    // The bytes of the middle slices of the volume.
    const short* src = static_cast<const short*>(volume()->GetScalarPointer()) + std::size_t(kColumns) * kRows * 200;
    Timings& t = g_timings[kCases[state.range(0)]];
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::memcpy(copy.data(), src, count * sizeof(short));
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        t.memcpy.push_back(seconds(start));

        axes->Modified(); // as a new plane does
        start = std::chrono::steady_clock::now();
        reslice->Update();
        benchmark::DoNotOptimize(reslice->GetOutput()->GetScalarPointer());
        t.reslice.push_back(seconds(start));

        start = std::chrono::steady_clock::now();
        std::unique_ptr<short[]> pixels(new short[count]);
        if (!extractor.Extract(volume(), plane, pixels.get()))
            state.SkipWithError("extraction failed");
        benchmark::DoNotOptimize(pixels.get());
        t.extract.push_back(seconds(start));
    }
    state.SetLabel(extractor.LastExtractionCopied() ? "row copy" : "reslice filter");
}
BENCHMARK(BM_MprExtraction)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    const int busyCount = benchbusy::takeBusyProcessCount(argc, argv);
    volume(); // built before any busy process exists
    std::unique_ptr<benchbusy::BusyProcesses> busy;
    if (busyCount > 0)
        busy = std::make_unique<benchbusy::BusyProcesses>(busyCount);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string loadBefore = benchbusy::loadAverage();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%s; load average before %s, after %s\n",
                busyCount > 0 ? (std::to_string(busyCount) + " busy processes").c_str() : "no busy processes",
                loadBefore.c_str(), benchbusy::loadAverage().c_str());
    std::printf("per extraction (us): median and 95th percentile of each, ratios to the bare reslice\n"
                "%-10s %9s %9s %9s %9s %9s %9s | %9s %9s %9s\n",
                "plane", "extract", "p95", "reslice", "p95", "memcpy", "/memcpy", "min", "median", "p95");
    for (const char* name : kCases) {
        const Timings& t = g_timings[name];
        const double e = median(t.extract);
        const double m = median(t.memcpy);
        const double r = median(t.reslice);
        if (e <= 0.0 || m <= 0.0 || r <= 0.0)
            continue;
        std::printf("%-10s %9.1f %9.1f %9.1f %9.1f %9.1f %9.2f | %9.2f %9.2f %9.2f\n", name, e * 1e6,
                    percentile95(t.extract) * 1e6, r * 1e6, percentile95(t.reslice) * 1e6, m * 1e6, e / m,
                    minimum(t.extract) / minimum(t.reslice), e / r, percentile95(t.extract) / percentile95(t.reslice));
    }
    benchmark::Shutdown();
    return 0;
}
