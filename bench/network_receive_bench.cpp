// Receiving a series over the network: a 300-image 512 × 512 CT series sent by DCMTK's storescu
// over one association (TCP_NODELAY=1 for every process) into
//   BM_Storescp/P    reference: DCMTK's storescp writing the files (-od), until storescu ends;
//                    P 0 with its default 16 KiB PDUs, P 1 with 128 KiB ones as our server offers
//   BM_Orthanc       Orthanc (own configuration and storage in the scratch folder), until
//                    storescu ends (Orthanc answers each C-STORE once the instance is indexed)
//   BM_OurServer/T   the viewer's storage server, until DataManager lists all 300 images;
//                    T 0 without thumbnails, T 1 with a thumbnail per file
//   BM_ReceiveStall  the viewer's main window (data management page in front, thumbnails on, the
//                    log written) receiving the series from storescu through its own storage
//                    server, until every image is listed and the page has been refreshed; a
//                    thread pings the GUI thread every 10 ms (GuiPingProbe); counter stall_ms
//                    (goal: at most 200 ms)
// Every iteration sends a new series (written before the timed part). At the end the ratios to
// storescp and Orthanc's time to ours (medians of the iterations) are printed (goals: ours at most 1.2x storescp, Orthanc at
// least 3x ours, thumbnails off).
#include "NetworkBenchSupport.h"
#include "DatabaseBenchSupport.h"
#include "GuiPingProbe.h"

#include "app/AppMainWidget.h"
#include "view3d/GraphicsSetup.h"
#include "network/NetworkServiceManager.h"
#include "foundation/GlobalConfig.h"
#include "foundation/LogManager.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QThread>

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <algorithm>
#include <map>
#include <vector>
#include <memory>

using namespace zerova::bench;

namespace {

constexpr int kImages = 300;
constexpr int kSide = 512;

QString g_sources;
std::map<std::string, double> g_seconds;
int g_setNumber = 0;

// A fresh series of kImages files; their paths.
QStringList newSeries()
{
    return writeStudy(g_sources + QStringLiteral("/set%1").arg(++g_setNumber), kImages, 1, kSide);
}

// The Series Instance UID of a file.
QString seriesOf(const QString& path)
{
    DcmFileFormat file;
    OFString uid;
    file.loadFile(QFile::encodeName(path).constData());
    file.getDataset()->findAndGetOFString(DCM_SeriesInstanceUID, uid);
    return QString::fromLatin1(uid.c_str());
}

void removeSeries()
{
    QDir(g_sources + QStringLiteral("/set%1").arg(g_setNumber)).removeRecursively();
}

QProcess* startStorescu(const QString& aeTitle, int port, const QStringList& files)
{
    auto* sender = new QProcess;
    sender->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sender->start(QStringLiteral("storescu"),
                  QStringList{QStringLiteral("-aec"), aeTitle, QStringLiteral("127.0.0.1"), QString::number(port)} + files);
    return sender;
}

bool sendAll(const QString& aeTitle, int port, const QStringList& files)
{
    std::unique_ptr<QProcess> sender(startStorescu(aeTitle, port, files));
    return sender->waitForFinished(600000) && sender->exitCode() == 0;
}

// Times `send` per iteration on a new series, `prepare` untimed before it.
template <typename Send> void measure(benchmark::State& state, const std::string& name, Send send)
{
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        const QStringList files = newSeries();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (!send(files))
            state.SkipWithError("not every image arrived");
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.PauseTiming();
        removeSeries();
        state.ResumeTiming();
    }
    // The median: the machine may be shared, and one disturbed run should not decide the ratio.
    std::sort(times.begin(), times.end());
    g_seconds[name] = times.empty() ? 0.0 : times[times.size() / 2];
    state.counters["images_per_s"] = benchmark::Counter(double(kImages) * double(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}

// A peer program for the length of one benchmark, killed by its PID at the end.
struct Peer
{
    QProcess process;
    ~Peer()
    {
        if (process.state() != QProcess::NotRunning) {
            ::kill(pid_t(process.processId()), SIGKILL);
            process.waitForFinished(10000);
        }
    }
};

// Argument 0: storescp as it comes (16 KiB PDUs); 1: with the largest PDU it takes, which is
// what our server offers, so the two receivers are also compared on equal PDUs.
void BM_Storescp(benchmark::State& state)
{
    const bool largePdu = state.range(0) != 0;
    const QString out = g_sources + QStringLiteral("/../storescp-out");
    QDir().mkpath(out);
    const int port = freePort();
    Peer peer;
    QStringList arguments{QStringLiteral("-od"), out};
    if (largePdu)
        arguments << QStringLiteral("--max-pdu") << QStringLiteral("131072");
    peer.process.start(QStringLiteral("storescp"), arguments << QString::number(port));
    if (!echoes(QStringLiteral("ANY-SCP"), port)) {
        state.SkipWithError("storescp did not start");
        return;
    }
    measure(state, largePdu ? "storescp-large-pdu" : "storescp",
            [&](const QStringList& files) { return sendAll(QStringLiteral("STORESCP"), port, files); });
    QDir(out).removeRecursively();
}

void BM_Orthanc(benchmark::State& state)
{
    const QString folder = g_sources + QStringLiteral("/../orthanc");
    QDir().mkpath(folder + QStringLiteral("/storage"));
    const int port = freePort();
    const int httpPort = freePort();
    QFile config(folder + QStringLiteral("/orthanc.json"));
    config.open(QIODevice::WriteOnly);
    config.write(QStringLiteral(R"({"Name": "bench", "StorageDirectory": "%1/storage", "IndexDirectory": "%1/storage",
 "DicomAet": "ORTHANC", "DicomPort": %2, "HttpPort": %3, "RemoteAccessAllowed": false,
 "AuthenticationEnabled": false, "Plugins": []})")
                     .arg(folder)
                     .arg(port)
                     .arg(httpPort)
                     .toUtf8());
    config.close();
    Peer peer;
    peer.process.setWorkingDirectory(folder);
    peer.process.start(QStringLiteral("Orthanc"), {config.fileName()});
    if (!echoes(QStringLiteral("ORTHANC"), port)) {
        state.SkipWithError("Orthanc did not start");
        return;
    }
    measure(state, "orthanc", [&](const QStringList& files) { return sendAll(QStringLiteral("ORTHANC"), port, files); });
}

void BM_OurServer(benchmark::State& state)
{
    const bool thumbnails = state.range(0) != 0;
    GlobalConfig::instance()->setThumbnailGenerationEnabled(thumbnails);
    GlobalConfig::instance()->setLocalAETitle(QStringLiteral("ZEROVA"));
    resetStore();
    NetworkServiceManager manager;
    manager.setStorageAeTitle(QStringLiteral("ZEROVA"));
    const int port = freePort();
    if (!manager.startStorageService(port)) {
        state.SkipWithError("the server did not start");
        return;
    }
    DataManager* database = DataManager::instance();
    measure(state, thumbnails ? "ours-thumbnails" : "ours", [&](const QStringList& files) {
        const QString series = seriesOf(files.first());
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<QProcess> sender(startStorescu(QStringLiteral("ZEROVA"), port, files));
        double sent = 0;
        const bool listed = waitUntil(
            [&] {
                if (sent == 0 && sender->state() == QProcess::NotRunning)
                    sent = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                return database->getImageCount(series, false) == kImages;
            },
            600000);
        sender->waitForFinished(60000);
        if (qEnvironmentVariableIsSet("ZEROVA_BENCH_SPLIT"))
            std::printf("storescu ended after %.1f ms, all listed after %.1f ms\n", sent,
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        return listed && sender->exitCode() == 0;
    });
    manager.stopStorageService();
}

void BM_ReceiveStall(benchmark::State& state)
{
    // Logged as the program logs (files, console, the data page's log pane).
    LogManager::instance()->initialize(QDir::currentPath() + QStringLiteral("/logs"));
    GlobalConfig::instance()->setThumbnailGenerationEnabled(true);
    GlobalConfig::instance()->setLocalAETitle(QStringLiteral("ZEROVA"));
    const int port = freePort();
    GlobalConfig::instance()->setStoragePort(port);
    resetStore();
    auto window = std::make_unique<AppMainWidget>();
    window->resize(1600, 1000);
    window->show();
    if (!echoes(QStringLiteral("ZEROVA"), port)) {
        state.SkipWithError("the viewer's server did not start");
        return;
    }
    waitUntil([] { return false; }, 500);
    DataManager* database = DataManager::instance();
    benchprobe::GuiPingProbe probe;
    double worst = 0;
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        const QStringList files = newSeries();
        const QString series = seriesOf(files.first());
        state.ResumeTiming();
        probe.start();
        std::unique_ptr<QProcess> sender(startStorescu(QStringLiteral("ZEROVA"), port, files));
        const bool listed = waitUntil([&] { return database->getImageCount(series, false) == kImages; }, 600000);
        // The announcement of the last burst and the reload at the end of the transfer.
        waitUntil([] { return false; }, 1500);
        worst = std::max(worst, probe.stop());
        sender->waitForFinished(60000);
        if (!listed || sender->exitCode() != 0)
            state.SkipWithError("not every image arrived");
        state.PauseTiming();
        removeSeries();
        state.ResumeTiming();
    }
    state.counters["stall_ms"] = worst;
    std::printf("receiving %d images into the main window, longest GUI-thread stall: %.1f ms (goal <= 200 ms)\n",
                kImages, worst);
    window.reset();
    QCoreApplication::processEvents();
}

void printRatios()
{
    const double storescp = g_seconds["storescp"];
    const double ours = g_seconds["ours"];
    if (storescp <= 0 || ours <= 0)
        return;
    std::printf("\nours / storescp (thumbnails off): %.2f (goal <= 1.2)\n", ours / storescp);
    if (g_seconds["orthanc"] > 0)
        std::printf("orthanc / ours (thumbnails off): %.2f (goal >= 3)\n", g_seconds["orthanc"] / ours);
    if (g_seconds["storescp-large-pdu"] > 0)
        std::printf("ours / storescp with 128 KiB PDUs: %.2f\n", ours / g_seconds["storescp-large-pdu"]);
    if (g_seconds["ours-thumbnails"] > 0)
        std::printf("ours with thumbnails / storescp: %.2f\n", g_seconds["ours-thumbnails"] / storescp);
}

} // namespace

BENCHMARK(BM_Storescp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Orthanc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_OurServer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ReceiveStall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv)
{
    qputenv("TCP_NODELAY", "1"); // for this process and the peers it starts
    // The main window of BM_ReceiveStall needs widgets.
    GraphicsSetup::prepareBeforeApplication();
    return runBenchmarksInScratch<QApplication>(argc, argv, "network-bench", &g_sources, printRatios);
}
