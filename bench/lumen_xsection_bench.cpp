// The lumen and cross-section composite on a 512 × 512 × 300 signed 16-bit volume
// (0.4 × 0.4 × 0.6 mm) with a 300-point centre line, each against a bare vtkImageReslice
// (linear) in the same run:
//   marker_move   a marker move: the five 128² sections computed and installed in their views
//                 (updates off)  vs  vtkImageReslice cutting the same five planes   target <= 1.5x
//   marker_paint  the same with the six views painted (printed only)
//   lumen_step    a 10 degree step of the lumen (tricubic, regenerated and installed)
//                 vs  vtkImageReslice making as many samples (the CPR benchmarks' block) target <= 3x
// Run on demand (offscreen):  build/bench/lumen_xsection_bench
// On a shared machine measure with OMP_WAIT_POLICY=passive (see cpr_generation_bench).
#include "CprBenchVolume.h"

#include "cpr/CPRAlgorithm.h"
#include "cpr/LumenView.h"
#include "cpr/LumenXSectionView.h"
#include "data/DBVolume.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <vtkImageData.h>
#include <vtkImageReslice.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkSmartPointer.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

// Times user-visible steps of the cross-section view against plain reslicing of the same volume.
// One shared Fixture owns the volume, the centre line and the shown view; the benchmarks drive
// that view or call the reslice helpers, and meanSeconds puts each mean into the map returned by
// means(). After the run, main looks the means up by name and prints the ratios. The QApplication
// must exist before the first call of fixture(), and the view must be destroyed before the
// application is. Because the view is shared, a benchmark that switches its updates off has to
// switch them on again.
struct Fixture
{
    Fixture()
    {
        image = cprbench::makeVolume();
        volume = std::make_unique<DBVolume>(image, nullptr);
        line = cprbench::makeLine();
        view = std::make_unique<LumenXSectionView>();
        view->resize(1000, 600);
        view->show();
        // Handles the pending show and resize events, so the view has been laid out before Init
        // and before any timing.
        QApplication::processEvents();
        view->Init(volume.get(), 0.0, line, 100, 100, 0.5, 0.5);
        CPRAlgorithm::ExtendCenterline(line, 0.5, 10.0, 10.0, extended);
    }

    // The reslice axes of the section at `fraction`, as the sections are cut.
    void planeAxes(double fraction, vtkMatrix4x4* axes) const
    {
        const int n = int(extended.size());
        // Running arc length along the extended line, from 0 at the first point to the full length
        // at the last. The line needs at least two points, since the segment from i to i + 1 is
        // read below.
        std::vector<double> lengths(n, 0.0);
        for (int i = 1; i < n; ++i)
            lengths[i] = lengths[i - 1] + std::hypot(extended[i].x - extended[i - 1].x,
                                                     extended[i].y - extended[i - 1].y,
                                                     extended[i].z - extended[i - 1].z);
        const double target = lengths[n - 1] * fraction;
        int i = 0;
        // Finds the segment that holds the target and stops at the last one, so i + 1 stays valid.
        // With lengths 0, 1, 3 and fraction 0.5 the target is 1.5, i becomes 1 and t = (1.5 - 1) /
        // 2 = 0.25.
        while (i < n - 2 && target > lengths[i + 1])
            ++i;
        // The lower bound keeps two coincident points from causing a division by zero.
        const double t = (target - lengths[i]) / std::max(1e-10, lengths[i + 1] - lengths[i]);
        const double c[3] = {extended[i].x + t * (extended[i + 1].x - extended[i].x),
                             extended[i].y + t * (extended[i + 1].y - extended[i].y),
                             extended[i].z + t * (extended[i + 1].z - extended[i].z)};
        double T[3], N[3], B[3];
        // The frame is taken at point i and not interpolated; only the centre moves along the
        // segment.
        CPRAlgorithm::CalculateFrenetFrame(extended, i, T, N, B);
        // Half the distance between the first and last of 128 samples: the spacing is 20 / 128 =
        // 0.15625, so h = 127 * 0.15625 / 2 = 9.921875. The centre thus falls midway between
        // samples 63 and 64.
        const double h = 127 * (20.0 / 128) / 2;
        axes->Identity();
        for (int r = 0; r < 3; ++r) {
            // The columns are the output x axis (B), the output y axis (N), the plane normal (T)
            // and the position of pixel (0, 0), which is the centre moved back by h along both
            // in-plane axes.
            axes->SetElement(r, 0, B[r]);
            axes->SetElement(r, 1, N[r]);
            axes->SetElement(r, 2, T[r]);
            axes->SetElement(r, 3, c[r] - N[r] * h - B[r] * h);
        }
    }

    bool resliceFive(float centre) const
    {
        for (int k = -2; k <= 2; ++k) {
            vtkNew<vtkMatrix4x4> axes;
            // For a centre of 0.4 the five planes lie at 0.36, 0.38, 0.40, 0.42 and 0.44 of the
            // length.
            planeAxes(centre + 0.02 * k, axes);
            // A new filter for each plane has no earlier output to reuse, so Update always does
            // the full cut.
            vtkNew<vtkImageReslice> r;
            r->SetInputData(image);
            r->SetInterpolationModeToLinear();
            r->SetOutputDimensionality(2);
            r->SetOutputOrigin(0, 0, 0);
            r->SetOutputExtent(0, 127, 0, 127, 0, 0);
            r->SetOutputSpacing(20.0 / 128, 20.0 / 128, 1.0);
            r->SetBackgroundLevel(-1024);
            r->SetResliceAxes(axes);
            r->Update();
            if (r->GetOutput()->GetNumberOfPoints() != 128 * 128)
                return false;
        }
        return true;
    }

    vtkSmartPointer<vtkImageData> image;
    // Members are destroyed in reverse order, so the view goes before the volume whose raw pointer
    // it was given.
    std::unique_ptr<DBVolume> volume;
    QList<Point3D> line;
    QList<Point3D> extended;
    std::unique_ptr<LumenXSectionView> view;
};

// Built on the first call and kept until the process exits, which is later than the end of the
// application object in main.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

std::map<std::string, double>& means()
{
    static std::map<std::string, double> m;
    return m;
}

template <typename Body> double meanSeconds(benchmark::State& state, Body body)
{
    double total = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // A failed body ends the benchmark with a mean of 0, which main then prints as a ratio of
        // 0.
        if (!body()) {
            state.SkipWithError("failed");
            return 0.0;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return total / double(state.iterations());
}

// Returns 0.4, 0.6, 0.4 and so on, so that two calls in a row never give the same position and
// each one is a real move.
float nextPosition()
{
    static int step = 0;
    return (++step % 2) ? 0.4f : 0.6f;
}

void BM_MarkerMove(benchmark::State& state)
{
    LumenXSectionView* view = fixture().view.get();
    // With updates off, the move computes and installs the sections but paints nothing. They are
    // switched on again below for the painted benchmark.
    view->setUpdatesEnabled(false);
    means()["marker_move"] = meanSeconds(state, [view] {
        view->SetLinePos(nextPosition());
        return view->GetXSectionView(0)->GetImage() != nullptr;
    });
    view->setUpdatesEnabled(true);
}

void BM_MarkerMovePainted(benchmark::State& state)
{
    LumenXSectionView* view = fixture().view.get();
    means()["marker_paint"] = meanSeconds(state, [view] {
        view->SetLinePos(nextPosition());
        // repaint() paints before it returns, whereas update() would leave the painting to the
        // event loop, outside the timing.
        view->repaint();
        return true;
    });
}

void BM_ResliceFivePlanes(benchmark::State& state)
{
    means()["reslice_five"] = meanSeconds(state, [] { return fixture().resliceFive(nextPosition()); });
}

void BM_LumenStep(benchmark::State& state)
{
    LumenView* lumen = fixture().view->GetLumenView();
    fixture().view->setUpdatesEnabled(false);
    means()["lumen_step"] = meanSeconds(state, [lumen] {
        // Steps from the current angle, so each iteration asks for a new one.
        lumen->SetAngle(lumen->GetAngle() + 10.0);
        return lumen->GetLumenImage() != nullptr;
    });
    fixture().view->setUpdatesEnabled(true);
}

void BM_ResliceLumenSamples(benchmark::State& state)
{
    const CurveImage* image = fixture().view->GetLumenView()->GetLumenImage();
    // Takes the sample count from the lumen image itself, so the reference follows its size.
    // Without an image n is 0 and the body fails instead of timing nothing.
    const long long n = image ? (long long)image->width * image->height : 0;
    state.SetLabel(std::to_string(n) + " samples");
    means()["reslice_lumen"] =
        meanSeconds(state, [n] { return n > 0 && cprbench::resliceSamples(fixture().image, n); });
}

} // namespace

BENCHMARK(BM_MarkerMove)->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResliceFivePlanes)->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkerMovePainted)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LumenStep)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResliceLumenSamples)->Iterations(30)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // The platform is chosen when QApplication is constructed, so this must come first. A value
    // set by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    fixture(); // the volume and the views are built before anything is timed
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto& m = means();
    // A name without a stored mean reads as 0 from the map, and a zero reference gives a ratio of
    // 0. The targets are only printed; they do not change the exit code.
    auto ratio = [&m](const char* a, const char* b) { return m[b] > 0 ? m[a] / m[b] : 0.0; };
    std::printf("\nmarker move (5 sections, installed) / reslice of 5 planes: %.2fx (target <= 1.5)\n",
                ratio("marker_move", "reslice_five"));
    std::printf("marker move with painting / reslice of 5 planes:        %.2fx (printed)\n",
                ratio("marker_paint", "reslice_five"));
    std::printf("lumen 10 degree step / reslice of as many samples:      %.2fx (target <= 3)\n",
                ratio("lumen_step", "reslice_lumen"));
    std::fflush(stdout);
    fixture().view.reset(); // the widgets go before the application object
    return 0;
}
