// Saving a 512 × 512 × 300 label mask as .nii.gz: writeMaskToNiiGzFast (header and voxels,
// compressed on all cores, written through a temporary file and renamed) against one zlib
// level-1 gzip stream of the same voxels into memory. Prints the ratio of the mean wall times
// (writer / zlib) and of the compressed sizes at the end.
//
//   bench/mask_save_bench [--benchmark_filter=...]
#include "BenchTiming.h"

#include "data/NiftiWriter.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkSmartPointer.h>

#include <zlib.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int kColumns = 512;
constexpr int kRows = 512;
constexpr int kSlices = 300;

// Three labelled ellipsoids and a speckled region, as a segmentation leaves them.
vtkImageData* mask()
{
    static vtkSmartPointer<vtkImageData> image = [] {
        auto m = vtkSmartPointer<vtkImageData>::New();
        m->SetDimensions(kColumns, kRows, kSlices);
        m->SetSpacing(0.78, 0.78, 1.25);
        m->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
        auto* v = static_cast<unsigned char*>(m->GetScalarPointer());
        struct Blob
        {
            double x, y, z, rx, ry, rz;
            unsigned char label;
        };
        const Blob blobs[] = {{200, 240, 120, 90, 70, 60, 1}, {330, 260, 150, 50, 60, 80, 2}, {256, 150, 220, 30, 30, 30, 3}};
        unsigned state = 12345;
        for (int z = 0; z < kSlices; ++z) {
            for (int y = 0; y < kRows; ++y) {
                for (int x = 0; x < kColumns; ++x) {
                    unsigned char label = 0;
                    for (const Blob& b : blobs) {
                        const double dx = (x - b.x) / b.rx, dy = (y - b.y) / b.ry, dz = (z - b.z) / b.rz;
                        if (dx * dx + dy * dy + dz * dz <= 1.0)
                            label = b.label;
                    }
                    if (!label && x > 380 && x < 440 && y > 100 && y < 160 && z > 40 && z < 90) {
                        state = state * 1103515245u + 12345u;
                        label = (state >> 16) % 7 == 0 ? 4 : 0;
                    }
                    v[(std::size_t(z) * kRows + y) * kColumns + x] = label;
                }
            }
        }
        return m;
    }();
    return image;
}

double g_writerSeconds = 0.0, g_zlibSeconds = 0.0;
double g_writerBytes = 0.0, g_zlibBytes = 0.0;

void BM_WriteMaskToNiiGzFast(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mask_1_1.nii.gz"));
    vtkImageData* image = mask();
    g_writerSeconds =
        benchtiming::meanSeconds(state, "the writer failed", [&] { return writeMaskToNiiGzFast(image, path); });
    g_writerBytes = double(QFileInfo(path).size());
    state.SetBytesProcessed(state.iterations() * std::int64_t(kColumns) * kRows * kSlices);
}

void BM_ZlibLevel1InMemory(benchmark::State& state)
{
    vtkImageData* image = mask();
    const auto* voxels = static_cast<const unsigned char*>(image->GetScalarPointer());
    const uLong size = uLong(kColumns) * kRows * kSlices;
    std::vector<unsigned char> out(compressBound(size) + 64);
    g_zlibSeconds = benchtiming::meanSeconds(state, "zlib failed", [&] {
        z_stream s{};
        deflateInit2(&s, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY); // gzip wrapper
        s.next_in = const_cast<unsigned char*>(voxels);
        s.avail_in = uInt(size);
        s.next_out = out.data();
        s.avail_out = uInt(out.size());
        const int rc = deflate(&s, Z_FINISH);
        g_zlibBytes = double(s.total_out);
        deflateEnd(&s);
        return rc == Z_STREAM_END;
    });
    state.SetBytesProcessed(state.iterations() * std::int64_t(size));
}

BENCHMARK(BM_WriteMaskToNiiGzFast)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_ZlibLevel1InMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    return benchtiming::runBenchmarks(argc, argv, [] {
        if (g_writerSeconds > 0.0 && g_zlibSeconds > 0.0)
            std::printf("mask save / zlib level 1 in memory = %.2f (%.1f ms / %.1f ms); size %.3f (%.0f / %.0f bytes)\n",
                        g_writerSeconds / g_zlibSeconds, g_writerSeconds * 1000.0, g_zlibSeconds * 1000.0,
                        g_writerBytes / g_zlibBytes, g_writerBytes, g_zlibBytes);
    });
}
