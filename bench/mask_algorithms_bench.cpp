// Mask algorithms of the segmentation plug-in on 512 × 512 × 300 masks against references
// measured in the same run:
//  - whole-volume 3 × 3 × 3 dilation against scipy.ndimage.binary_dilation with a 3 × 3 × 3
//    structure (Debian's /usr/bin/python3, run once per benchmark, median of its repetitions);
//    the scipy result is also compared byte for byte with ours;
//  - labelComponents3D against ITK's ConnectedComponentImageFilter (face connectivity, 8
//    threads); the partition (a one-to-one map between both labellings) and the count are checked.
//    The "Fresh" runs label into a new vector each call, as the application does (ITK allocates
//    its output on each run as well); the others reuse one vector.
// Runs alternate between ours and the reference within each iteration. "--busy" loads every
// core while the benchmarks run (BenchBusyMachine.h).
// Masks: an organ-like blob (a modulated ellipsoid) and a noisy mask (hundreds of speckled spheres).
// Counters: medians in milliseconds and ratio (ours / reference); "*_agrees" is 1 when the
// results agree.
#include "MaskComponents.h"
#include "MaskMorphology.h"

#include "BenchBusyMachine.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <itkConnectedComponentImageFilter.h>
#include <itkImage.h>
#include <itkMultiThreaderBase.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kNx = 512, kNy = 512, kNz = 300;
constexpr std::size_t kCount = std::size_t(kNx) * kNy * kNz;

using Clock = std::chrono::steady_clock;
using Image = vtkSmartPointer<vtkImageData>;

std::uint8_t* voxelsOf(vtkImageData* image)
{
    return static_cast<std::uint8_t*>(image->GetScalarPointer());
}

Image emptyMask()
{
    Image image = Image::New();
    image->SetDimensions(kNx, kNy, kNz);
    image->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    std::memset(voxelsOf(image), 0, kCount);
    return image;
}

// An ellipsoid whose radius is modulated by a few low-frequency waves, as an organ might be.
const Image& blobMask()
{
    static const Image mask = [] {
        Image m = emptyMask();
        std::uint8_t* v = voxelsOf(m);
#pragma omp parallel for schedule(static)
        for (int z = 0; z < kNz; ++z)
            for (int y = 0; y < kNy; ++y)
                for (int x = 0; x < kNx; ++x) {
                    const double dx = (x - 256.0) / 170.0, dy = (y - 250.0) / 130.0, dz = (z - 150.0) / 120.0;
                    const double wobble =
                        1.0 + 0.08 * std::sin(x * 0.05) * std::cos(y * 0.04) + 0.05 * std::sin(z * 0.07);
                    v[std::size_t(x) + kNx * (std::size_t(y) + std::size_t(kNy) * z)] =
                        dx * dx + dy * dy + dz * dz <= wobble * wobble ? 1 : 0;
                }
        return m;
    }();
    return mask;
}

// Hundreds of spheres (radius 3 to 12) riddled with unset voxels (15 % at random).
const Image& noisyMask()
{
    static const Image mask = [] {
        Image m = emptyMask();
        std::uint8_t* v = voxelsOf(m);
        std::mt19937 rng(12345);
        std::uniform_real_distribution<double> u(0, 1);
        for (int s = 0; s < 700; ++s) {
            const double cx = u(rng) * kNx, cy = u(rng) * kNy, cz = u(rng) * kNz, r = 3 + u(rng) * 9;
            for (int z = std::max(0, int(cz - r)); z <= std::min(kNz - 1, int(cz + r)); ++z)
                for (int y = std::max(0, int(cy - r)); y <= std::min(kNy - 1, int(cy + r)); ++y)
                    for (int x = std::max(0, int(cx - r)); x <= std::min(kNx - 1, int(cx + r)); ++x) {
                        const double d =
                            std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz));
                        if (d <= r && u(rng) > 0.15)
                            v[std::size_t(x) + kNx * (std::size_t(y) + std::size_t(kNy) * z)] = 255;
                    }
        }
        return m;
    }();
    return mask;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// scipy's dilation of `mask`: median milliseconds over `repeats` runs, and its result.
double scipyDilation(vtkImageData* mask, int repeats, QByteArray& result)
{
    QTemporaryDir folder;
    QFile in(folder.filePath("mask.raw"));
    if (!in.open(QIODevice::WriteOnly))
        return -1;
    in.write(reinterpret_cast<const char*>(voxelsOf(mask)), qint64(kCount));
    in.close();
    const QString script =
        QStringLiteral("import sys, time\n"
                       "import numpy as np\n"
                       "from scipy import ndimage\n"
                       "a = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(%1, %2, %3) != 0\n"
                       "box = np.ones((3, 3, 3), dtype=bool)\n"
                       "times = []\n"
                       "for i in range(%4):\n"
                       "    t = time.perf_counter()\n"
                       "    out = ndimage.binary_dilation(a, structure=box)\n"
                       "    times.append(time.perf_counter() - t)\n"
                       "out.astype(np.uint8).tofile(sys.argv[2])\n"
                       "print(sorted(times)[len(times) // 2] * 1000.0)\n")
            .arg(kNz)
            .arg(kNy)
            .arg(kNx)
            .arg(repeats);
    QProcess python;
    python.start("/usr/bin/python3", {"-c", script, in.fileName(), folder.filePath("out.raw")});
    if (!python.waitForFinished(600000) || python.exitCode() != 0)
        return -1;
    QFile out(folder.filePath("out.raw"));
    if (out.open(QIODevice::ReadOnly))
        result = out.readAll();
    return python.readAllStandardOutput().trimmed().toDouble();
}

void dilationAgainstScipy(benchmark::State& state, const Image& mask)
{
    std::vector<double> ours;
    Image last;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        last = Image::Take(dilateMask(mask, 3, -1, -1));
        const double ms = millisecondsSince(start);
        ours.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    QByteArray reference;
    const double scipyMs = scipyDilation(mask, 3, reference);
    const double oursMs = median(ours);
    state.counters["ours_ms"] = oursMs;
    state.counters["scipy_ms"] = scipyMs;
    state.counters["ratio_to_scipy"] = scipyMs > 0 ? oursMs / scipyMs : -1;
    state.counters["bytes_agree"] = last && std::size_t(reference.size()) == kCount &&
                                    std::memcmp(reference.constData(), voxelsOf(last), kCount) == 0;
}

void BM_DilationBlob(benchmark::State& state)
{
    dilationAgainstScipy(state, blobMask());
}
void BM_DilationNoisy(benchmark::State& state)
{
    dilationAgainstScipy(state, noisyMask());
}
BENCHMARK(BM_DilationBlob)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DilationNoisy)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

using ItkMask = itk::Image<unsigned char, 3>;
using ItkLabels = itk::Image<unsigned int, 3>;

ItkMask::Pointer toItk(vtkImageData* mask)
{
    auto image = ItkMask::New();
    ItkMask::SizeType size = {{kNx, kNy, kNz}};
    image->SetRegions(ItkMask::RegionType(size));
    image->Allocate();
    std::memcpy(image->GetBufferPointer(), voxelsOf(mask), kCount);
    return image;
}

// One-to-one correspondence between two labellings of the same voxels.
bool samePartition(const std::vector<int>& ours, const unsigned int* theirs)
{
    std::unordered_map<int, unsigned int> forward;
    std::unordered_map<unsigned int, int> backward;
    for (std::size_t i = 0; i < kCount; ++i) {
        if ((ours[i] == 0) != (theirs[i] == 0))
            return false;
        if (ours[i] == 0)
            continue;
        const auto f = forward.emplace(ours[i], theirs[i]).first;
        const auto b = backward.emplace(theirs[i], ours[i]).first;
        if (f->second != theirs[i] || b->second != ours[i])
            return false;
    }
    return true;
}

double minimum(const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

void labellingAgainstItk(benchmark::State& state, const Image& mask, bool freshVector)
{
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(8);
    ItkMask::Pointer input = toItk(mask);
    std::vector<double> ours, theirs;
    std::vector<int> labels;
    int count = 0;
    itk::SizeValueType itkCount = 0;
    ItkLabels::Pointer itkLabels;
    for (auto _ : state) {
        if (freshVector)
            std::vector<int>().swap(labels); // released outside the timing, as ITK's output is
        Clock::time_point start = Clock::now();
        count = labelComponents3D(mask, labels);
        const double ms = millisecondsSince(start);
        ours.push_back(ms);
        state.SetIterationTime(ms / 1000.0);

        itkLabels = nullptr;
        auto filter = itk::ConnectedComponentImageFilter<ItkMask, ItkLabels>::New();
        filter->SetInput(input);
        filter->FullyConnectedOff();
        filter->SetNumberOfWorkUnits(8);
        start = Clock::now();
        filter->Update();
        theirs.push_back(millisecondsSince(start));
        itkCount = filter->GetObjectCount();
        itkLabels = filter->GetOutput();
    }
    const double oursMs = median(ours), itkMs = median(theirs);
    state.counters["ours_ms"] = oursMs;
    state.counters["itk8_ms"] = itkMs;
    state.counters["ratio_to_itk8"] = itkMs > 0 ? oursMs / itkMs : -1;
    state.counters["min_ratio_to_itk8"] = minimum(theirs) > 0 ? minimum(ours) / minimum(theirs) : -1;
    state.counters["regions"] = count;
    state.counters["partition_agrees"] = itkLabels && itk::SizeValueType(count) == itkCount &&
                                         samePartition(labels, itkLabels->GetBufferPointer());
}

void BM_LabelBlob(benchmark::State& state)
{
    labellingAgainstItk(state, blobMask(), false);
}
void BM_LabelNoisy(benchmark::State& state)
{
    labellingAgainstItk(state, noisyMask(), false);
}
void BM_LabelBlobFresh(benchmark::State& state)
{
    labellingAgainstItk(state, blobMask(), true);
}
void BM_LabelNoisyFresh(benchmark::State& state)
{
    labellingAgainstItk(state, noisyMask(), true);
}
BENCHMARK(BM_LabelBlob)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelNoisy)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelBlobFresh)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelNoisyFresh)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return benchbusy::runBenchmarks(argc, argv);
}
