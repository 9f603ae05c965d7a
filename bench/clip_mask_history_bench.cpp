// Inverting a 512×512×300 clip mask with its history step, against the plain memory traffic of
// a memcmp plus a memcpy of the mask.
//   subject:   ClipMaskEdits::invert (what the 3D view's inversion runs): the step recorded in
//              one pass over the mask, then written into it; a history of 20 steps
//   reference: memcpy of the mask into a copy, then memcmp of the two (equal) buffers
// The counter "ratio" of the first is its time over the reference's, both measured in the run.
#include "view3d/ClipMaskEdits.h"
#include "view3d/MaskUndoRedoManager.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

int g_dims[3] = {512, 512, 300};

std::vector<unsigned char> makeMask()
{
    std::vector<unsigned char> mask(std::size_t(g_dims[0]) * g_dims[1] * g_dims[2], 1);
    for (int z = 100; z < 200; ++z)
        for (int y = 150; y < 350; ++y)
            std::memset(mask.data() + (std::size_t(z) * 512 + y) * 512 + 100, 0, 300);
    return mask;
}

double referenceSeconds(std::vector<unsigned char>& mask, std::vector<unsigned char>& copy)
{
    // The copy first, so that memcmp compares equal buffers and reads both to the end.
    const auto t0 = std::chrono::steady_clock::now();
    std::memcpy(copy.data(), mask.data(), mask.size());
    benchmark::ClobberMemory();
    const int differs = std::memcmp(mask.data(), copy.data(), mask.size());
    benchmark::DoNotOptimize(differs);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_InvertWithHistory(benchmark::State& state)
{
    std::vector<unsigned char> mask = makeMask();
    std::vector<unsigned char> copy = mask;
    MaskUndoRedoManager history(20);
    double subject = 0;
    double reference = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        ClipMaskEdits::invert(mask.data(), g_dims, history);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        subject += s;
        reference += referenceSeconds(mask, copy);
        state.SetIterationTime(s);
    }
    state.counters["history_MiB"] = double(history.GetStackStats().memoryBytes) / (1 << 20);
    state.counters["reference_ms"] = 1000.0 * reference / double(state.iterations());
    state.counters["ratio"] = reference > 0 ? subject / reference : 0.0;
}
BENCHMARK(BM_InvertWithHistory)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace

BENCHMARK_MAIN();
