// Shared pieces of the benchmarks that time a contender against a reference in the same run:
// the mean wall time of a timed body over the benchmark's iterations, and the program's main.
#pragma once

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

namespace benchtiming {

// Runs `body` once per iteration and returns the mean wall time in seconds; 0 (and the
// benchmark marked as failed with `failure`) when the body returns false.
template <typename Body> double meanSeconds(benchmark::State& state, const char* failure, Body body)
{
    double total = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!body()) {
            state.SkipWithError(failure);
            return 0.0;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return total / double(state.iterations());
}

// Points HOME and the XDG data and settings folders at a temporary folder for the whole run, so
// the study database and settings of a run never touch the user's own.
inline void useTemporaryHome()
{
    static QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
}

// Runs the registered benchmarks inside a Qt application (a QApplication for widgets), then
// `report` (the ratios) while the application still exists.
template <typename Application = QCoreApplication>
inline int runBenchmarks(int argc, char** argv, const std::function<void()>& report)
{
    Application application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    report();
    return 0;
}

} // namespace benchtiming
