// ZIP extraction of a 300-slice CT series (512 × 512, 16-bit, 512 KiB per file) with
// ZipDicomImporter::extractAll against Info-ZIP's `unzip -q` and 7-Zip's `7z x`, measured in the
// same run, on two archives made by the tools themselves:
//   plain  `zip -q -6` (deflate), compared with `unzip -q` and `7z x`;
//   AES    `7z a -tzip -mem=AES256` (WinZip-AES, deflate), compared with `7z x` (Info-ZIP's
//          unzip cannot read WinZip-AES entries).
// Each iteration runs every contender once, in turn, into a new folder on the same file system,
// from a warm page cache; the folders are removed outside the timing. The extraction is
// complete only when its files are on the disk for ZipDicomImporter (it flushes them before it
// returns), while the tools leave them to the kernel's write-back: the comparison includes that.
// Every extracted file is compared byte for byte with the original ("*_identical" = 1).
// Counters: medians in milliseconds and ratios ours / reference, median and minimum over the
// iterations. "--busy" loads every core while the benchmarks run (BenchBusyMachine.h).
//
//   bench/zip_extract_bench [--busy]
#include "BenchBusyMachine.h"

#include "database/ZipDicomImporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace {

constexpr int kSlices = 300;
constexpr int kSide = 512;
const char* const kPassword = "bench-secret";

QTemporaryDir* g_work = nullptr;

QString workPath(const QString& name)
{
    return g_work->path() + QLatin1Char('/') + name;
}

// One slice: a body-like ellipse of soft tissue values with noise in the low bits around an
// air background, so that deflate reaches the ratio of real CT slices (about 2 to 3).
QByteArray sliceBytes(int index)
{
    QByteArray bytes(kSide * kSide * 2, '\0');
    auto* voxels = reinterpret_cast<std::int16_t*>(bytes.data());
    std::mt19937 rng(std::uint32_t(index) * 7919u + 1u);
    std::normal_distribution<double> noise(0.0, 18.0);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const double dx = (x - 256.0) / 220.0, dy = (y - 256.0) / 170.0;
            const bool body = dx * dx + dy * dy <= 1.0;
            const double value = body ? 40.0 + 30.0 * std::sin(x * 0.03 + index * 0.01) + noise(rng) : -1000.0;
            voxels[y * kSide + x] = static_cast<std::int16_t>(value);
        }
    return bytes;
}

QString sourceFolder()
{
    static const QString folder = [] {
        const QString path = workPath(QStringLiteral("series"));
        QDir().mkpath(path);
        for (int i = 0; i < kSlices; ++i) {
            QFile file(path + QStringLiteral("/IM%1.dcm").arg(i, 4, 10, QLatin1Char('0')));
            if (file.open(QIODevice::WriteOnly))
                file.write(sliceBytes(i));
        }
        return path;
    }();
    return folder;
}

bool run(const QString& program, const QStringList& args, const QString& workingDir = QString())
{
    QProcess process;
    if (!workingDir.isEmpty())
        process.setWorkingDirectory(workingDir);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, args);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString plainArchive()
{
    static const QString zip = [] {
        const QString path = workPath(QStringLiteral("plain.zip"));
        return run(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-6"), path, QStringLiteral("-r"),
                                           QStringLiteral(".")},
                   sourceFolder())
                   ? path
                   : QString();
    }();
    return zip;
}

QString aesArchive()
{
    static const QString zip = [] {
        const QString path = workPath(QStringLiteral("aes.zip"));
        return run(QStringLiteral("7z"),
                   {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mem=AES256"),
                    QStringLiteral("-p") + QLatin1String(kPassword), QStringLiteral("-mx=5"), path,
                    QStringLiteral(".")},
                   sourceFolder())
                   ? path
                   : QString();
    }();
    return zip;
}

// Whether `folder` holds every slice, byte for byte.
bool identical(const QString& folder)
{
    for (int i = 0; i < kSlices; ++i) {
        QFile file(folder + QStringLiteral("/IM%1.dcm").arg(i, 4, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::ReadOnly) || file.readAll() != sliceBytes(i))
            return false;
    }
    return QDir(folder).entryList(QDir::Files).size() == kSlices;
}

enum class Contender { Ours, Unzip, SevenZip };

const char* nameOf(Contender c)
{
    switch (c) {
    case Contender::Ours: return "ours";
    case Contender::Unzip: return "unzip";
    case Contender::SevenZip: return "7z";
    }
    return "";
}

// Extracts `zip` into the new folder `dest` with one contender; milliseconds, or -1 on failure.
double extractWith(Contender contender, const QString& zip, const QString& dest, bool encrypted)
{
    QDir().mkpath(dest);
    QElapsedTimer timer;
    timer.start();
    bool ok = false;
    switch (contender) {
    case Contender::Ours: {
        QString error;
        ok = ZipDicomImporter::extractAll(zip, dest, {}, &error, nullptr,
                                          encrypted ? QString::fromLatin1(kPassword) : QString())
                 .size() == kSlices;
        if (!ok)
            std::fprintf(stderr, "extractAll: %s\n", qPrintable(error));
        break;
    }
    case Contender::Unzip:
        ok = run(QStringLiteral("unzip"), {QStringLiteral("-q"), QStringLiteral("-o"), zip, QStringLiteral("-d"), dest});
        break;
    case Contender::SevenZip: {
        QStringList args{QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-o") + dest};
        if (encrypted)
            args << QStringLiteral("-p") + QLatin1String(kPassword);
        args << zip;
        ok = run(QStringLiteral("7z"), args);
        break;
    }
    }
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    return ok ? ms : -1.0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

double minimum(const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

void extraction(benchmark::State& state, bool encrypted)
{
    const QString zip = encrypted ? aesArchive() : plainArchive();
    if (zip.isEmpty()) {
        state.SkipWithError("the archive could not be made (zip and 7z are needed)");
        return;
    }
    std::vector<Contender> contenders{Contender::Ours, Contender::SevenZip};
    if (!encrypted)
        contenders.insert(contenders.begin() + 1, Contender::Unzip);
    std::map<Contender, std::vector<double>> times;
    std::map<Contender, bool> agree;
    int round = 0;
    for (auto _ : state) {
        double oursMs = 0;
        for (const Contender c : contenders) {
            const QString dest = workPath(QStringLiteral("out-%1-%2").arg(QLatin1String(nameOf(c))).arg(round));
            const double ms = extractWith(c, zip, dest, encrypted);
            if (ms < 0) {
                state.SkipWithError("an extraction failed");
                return;
            }
            times[c].push_back(ms);
            if (round == 0)
                agree[c] = identical(dest);
            if (c == Contender::Ours)
                oursMs = ms;
            QDir(dest).removeRecursively();
        }
        state.SetIterationTime(oursMs / 1000.0);
        ++round;
    }
    const std::vector<double>& ours = times[Contender::Ours];
    state.counters["ours_ms"] = median(ours);
    state.counters["ours_identical"] = agree[Contender::Ours];
    for (const Contender c : contenders) {
        if (c == Contender::Ours)
            continue;
        const std::string name = nameOf(c);
        const std::vector<double>& theirs = times[c];
        state.counters[name + "_ms"] = median(theirs);
        state.counters[name + "_identical"] = agree[c];
        state.counters["ratio_to_" + name] = median(ours) / median(theirs);
        state.counters["min_ratio_to_" + name] = minimum(ours) / minimum(theirs);
    }
}

void BM_ExtractPlain(benchmark::State& state)
{
    extraction(state, false);
}
void BM_ExtractAes(benchmark::State& state)
{
    extraction(state, true);
}
BENCHMARK(BM_ExtractPlain)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractAes)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // On the disk, not in memory: the archive's files go where extraction folders go.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    QDir().mkpath(cache);
    QTemporaryDir work(cache + QStringLiteral("/zip_extract_bench-XXXXXX"));
    if (!work.isValid())
        return 1;
    g_work = &work;
    return benchbusy::runBenchmarks(argc, argv);
}
