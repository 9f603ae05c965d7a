// GUI-thread stalls of the 2D page while a series of 500 slices of 512 x 512 loads: after the
// first images are shown, a 5 ms probe timer runs on the GUI thread and records how late it
// fires; the longest lateness is the longest stall the user could feel. Measured for the
// worker load (loadSeries) and for a slot load (loadSeriesToSlot), against the median time to
// load one of the files into a DBDataset in the same run. The goal for both ratios is 3 or less.
//   QT_QPA_PLATFORM=offscreen ./viewer2d_page_load_bench
#include "BenchCtSeries.h"
#include "BenchTiming.h"

#include "viewer2d/ImageLoadWorker.h"
#include "viewer2d/Main2DView.h"
#include "viewer2d/SeriesViewContainer.h"
#include "viewer2d/Viewer2DPage.h"

#include "data/DBDataset.h"
#include "database/DataManager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kSide = 512;
constexpr int kSlices = 500;
const QString kSeriesId = QStringLiteral("1.2.826.0.1.3680043.2.1143.44.1");

QTemporaryDir* dataFolder()
{
    static QTemporaryDir folder;
    return &folder;
}

QStringList& files()
{
    static QStringList list;
    return list;
}

// Writes the series once and lists it in the temporary data of the study database.
bool prepareSeries()
{
    if (!files().isEmpty())
        return true;
    return benchslices::writeTempCtSeries(*dataFolder(), kSeriesId, QStringLiteral("1.2.826.0.1.3680043.2.1143.44"), kSlices,
                                          QStringLiteral("Stall CT"), files());
}

// Runs the event loop with a 5 ms probe until `done`; the longest lateness in seconds.
template <typename Done> double longestStall(Done done)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 worst = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, now - last - 5'000'000);
        last = now;
    });
    probe.start(5);
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return double(std::max<qint64>(worst, 0)) / 1e9;
}

double g_parse = 0.0;
double g_idle = 0.0;
double g_worker = 0.0;
double g_slot = 0.0;

void BM_ParseOneFile(benchmark::State& state)
{
    if (!prepareSeries()) {
        state.SkipWithError("series not written");
        return;
    }
    std::vector<double> times;
    int k = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        std::unique_ptr<DBDataset> image(parseImageFile(files().at(k++ % kSlices)));
        image->GetPointer(); // the samples too, as a slot shows them
        times.push_back(double(t.nsecsElapsed()) / 1e9);
    }
    std::sort(times.begin(), times.end());
    g_parse = times[times.size() / 2];
    state.counters["median_ms"] = g_parse * 1e3;
}

void BM_WorkerLoadStall(benchmark::State& state)
{
    prepareSeries();
    for (auto _ : state) {
        Viewer2DPage page;
        page.resize(1600, 900);
        page.show();
        page.loadSeries(kSeriesId);
        while (page.main2DView()->getActiveContainer()->getTotalSlices() == 0 && page.isLoading())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        g_worker = longestStall([&] { return !page.isLoading(); });
    }
    state.counters["stall_ms"] = g_worker * 1e3;
}

void BM_SlotLoadStall(benchmark::State& state)
{
    prepareSeries();
    for (auto _ : state) {
        Viewer2DPage page;
        page.resize(1600, 900);
        page.show();
        QCoreApplication::processEvents();
        page.loadSeriesToSlot(kSeriesId, 0); // returns with the first images shown
        g_slot = longestStall([&] { return !page.isSlotLoading(0); });
    }
    state.counters["stall_ms"] = g_slot * 1e3;
}

// The same probe on an idle event loop for as long: the floor a busy machine sets.
void BM_IdleStall(benchmark::State& state)
{
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        g_idle = longestStall([&] { return t.elapsed() > 3000; });
    }
    state.counters["stall_ms"] = g_idle * 1e3;
}

BENCHMARK(BM_IdleStall)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseOneFile)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkerLoadStall)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlotLoadStall)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The study database of the run lives in a folder of its own.
    benchtiming::useTemporaryHome();
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_parse > 0) {
        std::printf("worker load: longest GUI stall %.1f ms = %.2f x one file load (%.1f ms); goal <= 3\n",
                    g_worker * 1e3, g_worker / g_parse, g_parse * 1e3);
        std::printf("slot load:   longest GUI stall %.1f ms = %.2f x one file load; goal <= 3\n", g_slot * 1e3,
                    g_slot / g_parse);
        std::printf("idle loop:   longest stall %.1f ms = %.2f x one file load (the machine's floor)\n",
                    g_idle * 1e3, g_idle / g_parse);
    }
    return 0;
}
