// GUI-thread stalls of the 2D page while a series of 500 slices of 512 x 512 loads: after the
// first images are shown, a 5 ms probe timer runs on the GUI thread and records how late it
// fires; the longest lateness is the longest stall the user could feel. Measured for the
// worker load (loadSeries) and for a slot load (loadSeriesToSlot), against the median time to
// load one of the files into a DBDataset in the same run. The goal for both ratios is 3 or less.
//   BM_SecondStudyStall  two studies of 300 slices of 512 x 512 (and five series of 10 slices
//                    each): the first opened and loaded,
//                    the page left (hidden), then the second opened as the main window does it
//                    (page shown, loadSeries) until it is loaded and painted. A thread pings the
//                    GUI thread every 10 ms (GuiPingProbe) from the call on; counter stall_ms
//                    (goal: at most 200 ms).
//   QT_QPA_PLATFORM=offscreen ./viewer2d_page_load_bench
#include "BenchCtSeries.h"
#include "BenchTiming.h"
#include "GuiPingProbe.h"

#include "viewer2d/ImageLoadWorker.h"
#include "viewer2d/Main2DView.h"
#include "viewer2d/SeriesViewContainer.h"
#include "viewer2d/Viewer2DPage.h"

#include "data/DBDataset.h"
#include "app/AppMainWidget.h"
#include "database/DataManager.h"
#include "foundation/GlobalConfig.h"
#include "view3d/GraphicsSetup.h"
#include "foundation/LogManager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

double g_secondStudy = 0.0;

// Two studies of 300 slices each, listed in the temporary data (written once).
const QString kFirstSeriesId = QStringLiteral("1.2.826.0.1.3680043.2.1143.45.1");
const QString kSecondSeriesId = QStringLiteral("1.2.826.0.1.3680043.2.1143.46.1");

// Each study also holds five short series (scout and reformats, 10 slices each), as a CT study
// does.
bool prepareTwoStudies()
{
    static std::vector<std::unique_ptr<QTemporaryDir>> folders;
    static bool written = false;
    if (written)
        return true;
    const QString studies[] = {QStringLiteral("1.2.826.0.1.3680043.2.1143.45"),
                               QStringLiteral("1.2.826.0.1.3680043.2.1143.46")};
    const QString mainSeries[] = {kFirstSeriesId, kSecondSeriesId};
    for (int s = 0; s < 2; ++s) {
        for (int k = 0; k < 6; ++k) {
            folders.push_back(std::make_unique<QTemporaryDir>());
            QStringList files;
            const QString series = k == 0 ? mainSeries[s] : studies[s] + QStringLiteral(".9%1").arg(k);
            if (!benchslices::writeTempCtSeries(*folders.back(), series, studies[s], k == 0 ? 300 : 10,
                                                QStringLiteral("CT %1 series %2").arg(s + 1).arg(k + 1), files))
                return false;
        }
    }
    written = true;
    return true;
}

// Handles events for `ms` milliseconds.
void pumpFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_SecondStudyStall(benchmark::State& state)
{
    // Logged as the program logs (files, console, the data page's log pane).
    LogManager::instance()->initialize(QDir::currentPath() + QStringLiteral("/logs"));
    if (!prepareTwoStudies()) {
        state.SkipWithError("series not written");
        return;
    }
    benchprobe::GuiPingProbe probe;
    double worst = 0.0;
    for (auto _ : state) {
        Viewer2DPage page;
        page.resize(1600, 900);
        page.show();
        pumpFor(200);
        page.loadSeries(kFirstSeriesId);
        while (page.isLoading())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pumpFor(300);
        page.hide(); // back on the data page
        pumpFor(100);

        probe.start();
        page.show();
        page.loadSeries(kSecondSeriesId);
        while (page.isLoading())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pumpFor(300);
        worst = std::max(worst, probe.stop());
        if (page.main2DView()->getActiveContainer()->getTotalSlices() != 300)
            state.SkipWithError("the second study was not loaded whole");
    }
    g_secondStudy = worst; // milliseconds
    state.counters["stall_ms"] = worst;
}

// A port nothing listens on (the main window starts its storage server on it).
int unusedPort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 11112;
    if (probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (probe >= 0)
        ::close(probe);
    return port;
}

// The same in the main window, the studies in the study database: the first opened from the data
// page, the data page shown again, then the second opened (as a double click does).
void BM_SecondStudyInMainWindow(benchmark::State& state)
{
    LogManager::instance()->initialize(QDir::currentPath() + QStringLiteral("/logs"));
    if (!prepareTwoStudies()) {
        state.SkipWithError("series not written");
        return;
    }
    DataManager* data = DataManager::instance();
    if (data->getImagesList(kSecondSeriesId).isEmpty()) {
        // The records of the written files, with their UIDs, as rows of the study database.
        QStringList folders;
        for (const Images& image : data->getTempImagesList())
            folders << QFileInfo(image.filePath).absolutePath();
        folders.removeDuplicates();
        data->clearTempData();
        for (const QString& folder : folders)
            data->loadDicomDirectory(folder);
        if (!data->importTempDataToDatabase() || data->getImagesList(kSecondSeriesId).size() != 300) {
            state.SkipWithError("the studies were not stored");
            return;
        }
    }
    GlobalConfig::instance()->setStoragePort(unusedPort());
    benchprobe::GuiPingProbe probe;
    double worst = 0.0;
    for (auto _ : state) {
        AppMainWidget window;
        window.resize(1600, 1000);
        window.show();
        pumpFor(500);
        Viewer2DPage* page = window.viewer2D();
        QMetaObject::invokeMethod(&window, "onOpen2DViewer", Q_ARG(QString, kFirstSeriesId));
        while (page->isLoading())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pumpFor(300);
        QMetaObject::invokeMethod(&window, "on2DViewerReturn");
        pumpFor(300);

        probe.start();
        QMetaObject::invokeMethod(&window, "onOpen2DViewer", Q_ARG(QString, kSecondSeriesId));
        while (page->isLoading())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pumpFor(500);
        worst = std::max(worst, probe.stop());
        if (page->main2DView()->getActiveContainer()->getTotalSlices() != 300)
            state.SkipWithError("the second study was not loaded whole");
    }
    state.counters["stall_ms"] = worst;
    std::printf("second study in the main window: longest GUI stall %.1f ms; goal <= 200 ms\n", worst);
}

BENCHMARK(BM_SecondStudyInMainWindow)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecondStudyStall)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleStall)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseOneFile)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkerLoadStall)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlotLoadStall)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The study database of the run lives in a folder of its own.
    GraphicsSetup::prepareBeforeApplication();
    benchtiming::useTemporaryHome();
    static QTemporaryDir work;
    QDir::setCurrent(work.path());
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
    if (g_secondStudy > 0)
        std::printf("second study: longest GUI stall %.1f ms; goal <= 200 ms\n", g_secondStudy);
    return 0;
}
