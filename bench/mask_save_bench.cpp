// Saving a 512 × 512 × 300 label mask as .nii.gz: writeMaskToNiiGzFast (header and voxels,
// compressed on all cores, written through a temporary file and renamed) against one zlib
// level-1 gzip stream of the same voxels into memory. Prints the ratio of the mean wall times
// (writer / zlib) and of the compressed sizes at the end.
//
//   bench/mask_save_bench [--benchmark_filter=...]
#include "BenchLabelMask.h"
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

using benchmask::kColumns;
using benchmask::kRows;
using benchmask::kSlices;
using benchmask::mask;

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
