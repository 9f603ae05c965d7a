// Curved-reformation generation along a 300-point centre line through a 512 × 512 × 300
// signed 16-bit volume (0.4 × 0.4 × 0.6 mm), each against a bare vtkImageReslice (linear)
// that makes as many samples on as many threads in the same run:
//   cpr_tricubic   GenerateCPRImage, tricubic (as every caller samples)       target <= 3x
//   cpr_trilinear  GenerateCPRImage, trilinear                                 target <= 1.5x
//   thick_max      GenerateCPRImageThickness, maximum, 5 mm at 0.5 mm columns   target <= 3x
// The ratios of the mean times are printed after the table, with the time of a 200 mm slab
// (the thickness menu's largest value). Run on demand:
//   build/bench/cpr_generation_bench
// On a machine shared with other work, libgomp's spinning barriers make every short OpenMP
// region wait for descheduled team members (tens of milliseconds per image); measure there with
//   OMP_WAIT_POLICY=passive build/bench/cpr_generation_bench
#include "BenchTiming.h"
#include "CprBenchVolume.h"

#include "cpr/CPRAlgorithm.h"
#include "data/DBVolume.h"

#include <vtkImageData.h>
#include <vtkImageReslice.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkSmartPointer.h>

#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

struct Fixture
{
    Fixture()
    {
        image = cprbench::makeVolume();
        volume = std::make_unique<DBVolume>(image, nullptr);
        line = cprbench::makeLine();
        CPRAlgorithm::ComputeSamplingDirection(line, 30.0, direction);
    }

    CurveImage* cpr(CPRInterpolation::InterpolationMode mode)
    {
        return CPRAlgorithm::GenerateCPRImage(volume.get(), line, direction, 100, 100, 0.5, 0.5, mode, 10, 10);
    }
    CurveImage* thick(double thickness)
    {
        return CPRAlgorithm::GenerateCPRImageThickness(volume.get(), line, direction, thickness, ThicknessType_Max,
                                                       100, 100, 0.5, 0.5, CPRInterpolation::Tricubic, 10, 10);
    }

    bool reslice(long long samples) { return cprbench::resliceSamples(image, samples); }

    vtkSmartPointer<vtkImageData> image;
    std::unique_ptr<DBVolume> volume;
    QList<Point3D> line;
    double direction[3];
};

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

long long samplesOf(CurveImage* image, long long perPixel)
{
    const long long n = image ? (long long)image->width * image->height * perPixel : 0;
    delete image;
    return n;
}

void BM_CprTricubic(benchmark::State& state)
{
    means()["cpr_tricubic"] = benchtiming::meanSeconds(state, "no image", [] {
        std::unique_ptr<CurveImage> image(fixture().cpr(CPRInterpolation::Tricubic));
        return image != nullptr;
    });
    state.SetLabel(std::to_string(samplesOf(fixture().cpr(CPRInterpolation::Tricubic), 1)) + " samples");
}

void BM_CprTrilinear(benchmark::State& state)
{
    means()["cpr_trilinear"] = benchtiming::meanSeconds(state, "no image", [] {
        std::unique_ptr<CurveImage> image(fixture().cpr(CPRInterpolation::Trilinear));
        return image != nullptr;
    });
}

void BM_ResliceCprSamples(benchmark::State& state)
{
    const long long n = samplesOf(fixture().cpr(CPRInterpolation::Trilinear), 1);
    means()["reslice_cpr"] = benchtiming::meanSeconds(state, "no output", [n] { return fixture().reslice(n); });
}

void BM_ThickMax5mm(benchmark::State& state)
{
    means()["thick_max"] = benchtiming::meanSeconds(state, "no image", [] {
        std::unique_ptr<CurveImage> image(fixture().thick(5.0));
        return image != nullptr;
    });
}

void BM_ResliceThickSamples(benchmark::State& state)
{
    const long long n = samplesOf(fixture().thick(5.0), 21); // n = 10 steps each side
    means()["reslice_thick"] = benchtiming::meanSeconds(state, "no output", [n] { return fixture().reslice(n); });
}

} // namespace

BENCHMARK(BM_CprTricubic)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CprTrilinear)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResliceCprSamples)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThickMax5mm)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResliceThickSamples)->Iterations(10)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    fixture(); // the volume is built before anything is timed
    return benchtiming::runBenchmarks(argc, argv, [] {
        auto& m = means();
        auto ratio = [&m](const char* a, const char* b) { return m[b] > 0 ? m[a] / m[b] : 0.0; };
        std::printf("\nthreads: %d\n", omp_get_max_threads());
        std::printf("cpr tricubic / reslice linear:  %.2fx (target <= 3)\n", ratio("cpr_tricubic", "reslice_cpr"));
        std::printf("cpr trilinear / reslice linear: %.2fx (target <= 1.5)\n", ratio("cpr_trilinear", "reslice_cpr"));
        std::printf("thick max 5 mm / reslice linear: %.2fx (target <= 3)\n", ratio("thick_max", "reslice_thick"));
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<CurveImage> slab(fixture().thick(200.0));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("200 mm maximum slab: %.0f ms (%d x %d pixels, 801 samples each)\n", seconds * 1000,
                    slab ? slab->width : 0, slab ? slab->height : 0);
    });
}
