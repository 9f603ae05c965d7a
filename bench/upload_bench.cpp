// Contributing files to the data-collection service: the same set of files posted to the loopback
// stand-in server (tests/upload/upload_server.py, bodies hashed and dropped) by
//   BM_Curl/S           reference: curl -F, one multipart request per file with the same five parts
//   BM_DataUploader/S   the workstation's upload client (init, one request per file, complete)
// for S = 256 MB and 1024 MB in 8 files. At the end the time ratio (ours / curl) per size is
// printed, and our peak resident memory growth during a session, which must not follow the
// size of the files (they are streamed from disk).
#include "BenchTiming.h"

#include "upload/DataUploader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <map>

namespace {

// The size of a set is split evenly: 256 MB makes files of 32 MB, 1024 MB files of 128 MB.
constexpr int kFiles = 8;

// Points to the directory owned by main, which sets it before the benchmarks run; the server and
// the file sets both live on it.
QTemporaryDir* g_scratch = nullptr;
// Mean seconds under "curl" or "ours" and the set size in MB. Looking up a pair that was not run
// yields 0, which the report in main takes as missing.
std::map<std::pair<std::string, int>, double> g_seconds;
std::map<int, double> g_peakGrowthMb;

struct Server {
    QProcess process;
    int port = 0;
    // Starts the server and blocks until it has printed a whole line, since the port is known only
    // from that line.
    Server()
    {
        process.start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(ZEROVA_SOURCE_DIR "/tests/upload/upload_server.py"), g_scratch->filePath(QStringLiteral("rec")),
                       QStringLiteral("--discard")});
        process.waitForStarted();
        QByteArray line;
        // Output may arrive in pieces, so they are joined until a line end shows up. Ten seconds
        // without output, or the end of the process, also ends the loop.
        while (!line.contains('\n') && process.waitForReadyRead(10000))
            line += process.readAllStandardOutput();
        // Drops the first five characters and reads the rest as the port; text that is no number
        // gives 0.
        port = line.mid(5).trimmed().toInt();
    }
    ~Server()
    {
        // The wait after the kill lets the process end before its QProcess is destroyed.
        process.kill();
        process.waitForFinished();
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
};

Server* g_server = nullptr;

// Starts the server on first use and returns the paths of the set, writing only files that are not
// there yet in full size. Both benchmarks therefore post the same files.
QStringList filesOf(int megabytes)
{
    if (!g_server)
        g_server = new Server;
    const QString folder = g_scratch->filePath(QStringLiteral("set%1").arg(megabytes));
    QStringList files;
    QDir().mkpath(folder);
    // Widened before the multiplication: 1024 x 1048576 still fits an int, 2048 x 1048576 would
    // not.
    const qint64 each = qint64(megabytes) * 1048576 / kFiles;
    QByteArray block(1 << 20, Qt::Uninitialized);
    // The product is unsigned and wraps at 32 bits, and its top byte is kept: i = 1 gives 0x9E, i
    // = 2 gives 0x3C.
    for (int i = 0; i < block.size(); ++i)
        block[i] = char((i * 2654435761u) >> 24);
    for (int f = 0; f < kFiles; ++f) {
        const QString path = folder + QStringLiteral("/file%1.bin").arg(f);
        files << path;
        // A missing file has size 0 and is written; an existing one is judged by its size alone.
        if (QFileInfo(path).size() == each)
            continue;
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        // The last piece is cut to what is left. With the sizes used here the files are whole
        // multiples of the 1 MB block, so 32 or 128 full blocks are written.
        for (qint64 written = 0; written < each; written += block.size())
            out.write(block.constData(), qMin<qint64>(block.size(), each - written));
    }
    return files;
}

// Reads the peak resident size of this process from the VmHWM line, whose value is in kB: "VmHWM:
// 20480 kB" gives 20480. Without such a line the result is 0.
qint64 residentPeakKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

// Writing 5 to clear_refs makes Linux lower the recorded peak to the present resident size. If the
// file cannot be opened, the old peak stays and later growth shows only beyond it.
void resetResidentPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

void BM_Curl(benchmark::State& state)
{
    const int size = int(state.range(0));
    const QStringList files = filesOf(size);
    g_seconds[{"curl", size}] = benchtiming::meanSeconds(state, "curl failed", [&] {
        for (const QString& path : files) {
            QProcess curl;
            // With -f curl exits with an error code on an HTTP error status, which the exit code
            // test below depends on; without it a refused request would count as a success.
            curl.start(QStringLiteral("curl"),
                       {QStringLiteral("-sf"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-F"),
                        QStringLiteral("upload_token=T"), QStringLiteral("-F"), QStringLiteral("data_id=D"), QStringLiteral("-F"),
                        QStringLiteral("file_type=dicom"), QStringLiteral("-F"),
                        QStringLiteral("file_name=%1").arg(QFileInfo(path).fileName()), QStringLiteral("-F"),
                        QStringLiteral("file=@%1;type=application/octet-stream").arg(path),
                        g_server->base() + QStringLiteral("/api/upload/chunk")});
            if (!curl.waitForFinished(600000) || curl.exitCode() != 0)
                return false;
        }
        return true;
    });
}

// Times whole sessions of the shared uploader, from startUpload to its completed or failed signal.
// The files are made before the timing starts.
void BM_DataUploader(benchmark::State& state)
{
    const int size = int(state.range(0));
    UploadTask task;
    task.dicomFiles = filesOf(size);
    DataUploader* uploader = DataUploader::instance();
    uploader->setServerUrl(g_server->base());
    uploader->setAuthKey(QStringLiteral("bench-key"));
    double growth = 0;
    g_seconds[{"ours", size}] = benchtiming::meanSeconds(state, "upload failed", [&] {
        bool done = false;
        bool ok = false;
        const auto onDone = [&](bool success) { done = true; ok = success; };
        // The uploader outlives each repeat, but this object does not, and its end removes the
        // connections. Otherwise handlers of earlier repeats would fire again and write to
        // variables that are gone.
        QObject context;
        QObject::connect(uploader, &DataUploader::uploadCompleted, &context, [&] { onDone(true); });
        QObject::connect(uploader, &DataUploader::uploadFailed, &context, [&](const QString& error) {
            std::fprintf(stderr, "upload failed: %s\n", error.toUtf8().constData());
            onDone(false);
        });
        // The peak is reset before it is read, so "before" is the present size and not the high
        // point of an earlier session.
        resetResidentPeak();
        const qint64 before = residentPeakKb();
        uploader->startUpload(task);
        // The handlers that set "done" run while events are processed here; success and failure
        // both end the wait.
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // Keeps the largest growth of all repeats, in MB: 20480 kB more than before counts as 20.
        growth = qMax(growth, double(residentPeakKb() - before) / 1024.0);
        return ok;
    });
    g_peakGrowthMb[size] = growth;
    state.counters["peak_rss_growth_MB"] = growth;
}

BENCHMARK(BM_Curl)->Arg(256)->Arg(1024)->Iterations(2)->Unit(benchmark::kSecond);
BENCHMARK(BM_DataUploader)->Arg(256)->Arg(1024)->Iterations(2)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir scratch;
    g_scratch = &scratch;
    return benchtiming::runBenchmarks(argc, argv, [] {
        // The server is stopped while the scratch directory still exists, as it was given a path
        // inside it.
        delete g_server;
        g_server = nullptr;
        for (int size : {256, 1024}) {
            const double curl = g_seconds[{"curl", size}];
            const double ours = g_seconds[{"ours", size}];
            if (curl > 0 && ours > 0)
                std::printf("%d MB: ours %.2f s, curl -F %.2f s, ratio ours/curl %.2f; our peak RSS growth %.1f MB\n", size,
                            ours, curl, ours / curl, g_peakGrowthMb[size]);
        }
    });
}
