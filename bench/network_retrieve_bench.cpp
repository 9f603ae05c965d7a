// Pulling a series from an archive: Orthanc (own configuration and storage in the scratch
// folder) holding a 300-image 512 x 512 CT series, pulled by C-MOVE into
//   BM_MovescuToStorescp  reference: DCMTK's movescu asking Orthanc to send the series to
//                         storescp (-od), until movescu ends
//   BM_OurMove            the viewer's client (moveSeries, on a thread of its own as the move
//                         worker runs it) into the viewer's storage server, until DataManager
//                         lists all 300 images (moveSeries returns then)
// Each iteration pulls the whole series again into an emptied store. At the end the ratio of
// the medians is printed (goal: ours at most 1.5x the reference).
#include "NetworkBenchSupport.h"
#include "DatabaseBenchSupport.h"

#include "foundation/GlobalConfig.h"
#include "network/NetworkClientManager.h"
#include "network/NetworkServiceManager.h"

#include <QGuiApplication>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

using namespace zerova::bench;

namespace {

// Both the number of images written for Orthanc and the number each pull must deliver, so the
// completeness checks follow when it changes.
constexpr int kImages = 300;
constexpr int kSide = 512;

// Filled through the pointer main hands over. The Orthanc and storescp folders are placed beside
// it by way of "/..", so it has to be set before the first benchmark runs.
QString g_sources;
// Median seconds of one pull, under the keys "movescu" and "ours" that printRatio looks up.
std::map<std::string, double> g_seconds;

// Blocks until the program ends, for at most 600000 ms (10 minutes). A failed start, a timeout, a
// crash and a nonzero exit code all give false. Its error output appears on the bench's own
// stderr, while its standard output is captured and dropped.
bool runProgram(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString seriesOf(const QString& path)
{
    // The UID stays empty when the tag can't be read.
    DcmFileFormat file;
    OFString uid;
    file.loadFile(QFile::encodeName(path).constData());
    file.getDataset()->findAndGetOFString(DCM_SeriesInstanceUID, uid);
    return QString::fromLatin1(uid.c_str());
}

QString studyOf(const QString& path)
{
    DcmFileFormat file;
    OFString uid;
    file.loadFile(QFile::encodeName(path).constData());
    file.getDataset()->findAndGetOFString(DCM_StudyInstanceUID, uid);
    return QString::fromLatin1(uid.c_str());
}

// Orthanc with the series, knowing our node and storescp as move destinations; lives for the
// whole run and is killed by its PID at the end.
struct Archive
{
    QProcess process;
    int port = 0;
    int ourPort = 0;
    int storescpPort = 0;
    QString study;
    QString series;
    bool ready = false;

    // The order matters: ports first, because the configuration names them, then Orthanc, then the
    // images. An early return leaves ready false, which is what the benchmarks test.
    bool start()
    {
        const QString folder = g_sources + QStringLiteral("/../orthanc");
        QDir().mkpath(folder + QStringLiteral("/storage"));
        port = freePort();
        ourPort = freePort();
        storescpPort = freePort();
        QFile config(folder + QStringLiteral("/orthanc.json"));
        config.open(QIODevice::WriteOnly);
        // A C-MOVE request names its destination only by AE title, and Orthanc looks up host and
        // port here. ZEROVA therefore has to lead to ourPort and STORESCP to storescpPort. The
        // first arg fills both %1 places; the HTTP port is picked inline because nothing else uses
        // it.
        config.write(QStringLiteral(R"({"Name": "bench", "StorageDirectory": "%1/storage", "IndexDirectory": "%1/storage",
 "DicomAet": "ORTHANC", "DicomPort": %2, "HttpPort": %3, "RemoteAccessAllowed": false,
 "AuthenticationEnabled": false, "MaximumStorageCacheSize": 0, "Plugins": [],
 "DicomModalities": { "zerova": [ "ZEROVA", "127.0.0.1", %4 ], "reference": [ "STORESCP", "127.0.0.1", %5 ] }})")
                         .arg(folder)
                         .arg(port)
                         .arg(freePort())
                         .arg(ourPort)
                         .arg(storescpPort)
                         .toUtf8());
        // Closing flushes the text to disk before Orthanc reads it.
        config.close();
        process.setWorkingDirectory(folder);
        process.start(QStringLiteral("Orthanc"), {config.fileName()});
        if (!echoes(QStringLiteral("ORTHANC"), port))
            return false;
        const QStringList files = writeStudy(g_sources + QStringLiteral("/series"), kImages, 1, kSide);
        // The first file speaks for all of them, and its UIDs have to be read before the folder is
        // removed below.
        series = seriesOf(files.first());
        study = studyOf(files.first());
        ready = runProgram(QStringLiteral("storescu"), QStringList{QStringLiteral("-aec"), QStringLiteral("ORTHANC"),
                                                                   QStringLiteral("127.0.0.1"), QString::number(port)} +
                                                           files);
        // storescu has ended by now, so the source files are no longer needed, whether or not the
        // sending succeeded.
        QDir(g_sources + QStringLiteral("/series")).removeRecursively();
        return ready;
    }
    ~Archive()
    {
        if (process.state() != QProcess::NotRunning) {
            ::kill(pid_t(process.processId()), SIGKILL);
            // Waits up to 10 s so that the killed process is reaped before the QProcess is
            // destroyed.
            process.waitForFinished(10000);
        }
    }
};

Archive* archive()
{
    // Started by the first caller and shared by both benchmarks, so they pull the same stored
    // series. The result of start() is kept in ready.
    static Archive* made = [] {
        auto* a = new Archive;
        a->start();
        return a;
    }();
    return made;
}

// Runs prepare outside the timing and pull inside it. pull must return true only when the whole
// series has arrived.
template <typename Pull, typename Prepare>
void measure(benchmark::State& state, const std::string& name, Prepare prepare, Pull pull)
{
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        prepare();
        state.ResumeTiming();
        // The benchmark library reports totals over the iterations, so each pull is also timed
        // here to get a median.
        const auto start = std::chrono::steady_clock::now();
        if (!pull())
            state.SkipWithError("the series did not arrive whole");
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // With three sorted times the index is 3 / 2 = 1, the middle one.
    g_seconds[name] = times.empty() ? 0.0 : times[times.size() / 2];
    // kIsRate divides by the elapsed time: 3 iterations give 900 images, which over 6 s would be
    // 150 images per second.
    state.counters["images_per_s"] =
        benchmark::Counter(double(kImages) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_MovescuToStorescp(benchmark::State& state)
{
    Archive* a = archive();
    if (!a->ready) {
        state.SkipWithError("Orthanc did not start");
        return;
    }
    const QString out = g_sources + QStringLiteral("/../storescp-out");
    QDir().mkpath(out);
    QProcess storescp;
    // Started once and kept running over all iterations, so its start is not timed; that of
    // movescu is, since each pull launches it anew.
    storescp.start(QStringLiteral("storescp"), {QStringLiteral("-od"), out, QString::number(a->storescpPort)});
    if (!echoes(QStringLiteral("STORESCP"), a->storescpPort)) {
        state.SkipWithError("storescp did not start");
        return;
    }
    measure(
        state, "movescu",
        [&] {
            // Files left from the previous pull would otherwise count towards kImages.
            QDir(out).removeRecursively();
            QDir().mkpath(out);
        },
        [&] {
            return runProgram(QStringLiteral("movescu"),
                              {QStringLiteral("-S"), QStringLiteral("-aet"), QStringLiteral("ZEROVA"),
                               QStringLiteral("-aec"), QStringLiteral("ORTHANC"), QStringLiteral("-aem"),
                               QStringLiteral("STORESCP"), QStringLiteral("-k"), QStringLiteral("QueryRetrieveLevel=SERIES"),
                               QStringLiteral("-k"), QStringLiteral("StudyInstanceUID=") + a->study, QStringLiteral("-k"),
                               QStringLiteral("SeriesInstanceUID=") + a->series, QStringLiteral("127.0.0.1"),
                               QString::number(a->port)}) &&
                   QDir(out).entryList(QDir::Files).size() == kImages;
        });
    ::kill(pid_t(storescp.processId()), SIGKILL);
    // Wait for storescp to end before its output folder is deleted.
    storescp.waitForFinished(10000);
    QDir(out).removeRecursively();
}

void BM_OurMove(benchmark::State& state)
{
    Archive* a = archive();
    if (!a->ready) {
        state.SkipWithError("Orthanc did not start");
        return;
    }
    GlobalConfig::instance()->setThumbnailGenerationEnabled(false);
    // The same title stands in Orthanc's configuration, in the storage server and as the
    // destination given to moveSeries.
    GlobalConfig::instance()->setLocalAETitle(QStringLiteral("ZEROVA"));
    NetworkServiceManager server;
    server.setStorageAeTitle(QStringLiteral("ZEROVA"));
    if (!server.startStorageService(a->ourPort)) {
        state.SkipWithError("the server did not start");
        return;
    }
    NetworkClientManager* client = NetworkClientManager::instance();
    DataManager* database = DataManager::instance();
    // As the viewer runs it: the move on a thread of its own, the study database on this one.
    measure(
        state, "ours", [] { resetStore(); },
        [&] {
            // Written by the move thread and read here only after that thread has finished.
            bool moved = false;
            std::unique_ptr<QThread> thread(QThread::create([&] {
                moved = client->moveSeries(QStringLiteral("ORTHANC"), QStringLiteral("127.0.0.1"), a->port,
                                           a->series, a->study, QStringLiteral("ZEROVA"));
            }));
            thread->start();
            // Waiting without processing events would hold up whatever is queued to this thread.
            // The 500 microsecond sleep keeps the loop from spinning and adds little to the
            // measured time.
            while (!thread->isFinished()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                QThread::usleep(500);
            }
            return moved && database->getImageCount(a->series, false) == kImages;
        });
    server.stopStorageService();
}

void printRatio()
{
    // A benchmark that was filtered out or skipped reads as 0 here, so no ratio is printed.
    // Medians of 6 s and 5 s would print 1.20.
    if (g_seconds["movescu"] > 0 && g_seconds["ours"] > 0)
        std::printf("\nours / movescu into storescp: %.2f (goal <= 1.5)\n", g_seconds["ours"] / g_seconds["movescu"]);
    // Has to come after the last benchmark: archive() keeps its pointer, so it must not be called
    // again.
    delete archive();
}

} // namespace

// Real time is used because much of the work happens in other processes, which this process's CPU
// time would miss.
BENCHMARK(BM_MovescuToStorescp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OurMove)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv)
{
    // Set before any child process starts, so that Orthanc and the DCMTK tools inherit it.
    qputenv("TCP_NODELAY", "1");
    return runBenchmarksInScratch<QGuiApplication>(argc, argv, "retrieve-bench", &g_sources, printRatio);
}
