// Loading a 512 × 512 × 300 CT series into a volume: the volume loading worker, as a running
// program uses it (its own thread, queued signals), against a one-thread loader on DCMTK in the
// same process (load each file, decode it, copy its modality values into one volume), both from
// a warm page cache. Prints the ratio of the mean wall times (worker / DCMTK) and the worker's
// peak memory during one load (the growth of the process's peak resident size, the volume it
// returns included) as a multiple of the volume's size; the memory of the volume freed before,
// which the next large load reuses, is resident already and counts before the load. Then times both in turn, alternating,
// for a number of rounds, and prints per load the wall time and the CPU time of the process
// (user + system, all its threads) of each, and the ratios worker / DCMTK as minimum and median;
// with --fresh-reference also against the DCMTK loader writing each load into a volume of new
// memory (the reference reuses one volume, whose pages stay mapped between loads).
//
//   bench/volume_load_bench [--rounds=N] [--busy[=N]] [--fresh-reference] [--benchmark_filter=...]
//
// --rounds=N   alternating rounds (default 7, at least 5)
// --worker-only=N  only N loads by the worker, one after another (to profile it)
// --raw-only=N     only N loads by the one-thread raw-pixel reference (to profile it beside)
// --busy[=N]   keeps N other processes spinning on the machine meanwhile (default: one per core
//              but one), to show the figures hold on a loaded machine; their CPU time is not the
//              benchmark's
#include "BenchBusyMachine.h"
#include "BenchTiming.h"

#include "data/VolumeLoadWorker.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmimgle/dipixel.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>

#include <QTemporaryDir>
#include <QThread>

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <memory>
#include <vector>

namespace {

constexpr int kColumns = 512;
constexpr int kRows = 512;
constexpr int kSlices = 300;

struct SeriesOnDisk
{
    std::unique_ptr<QTemporaryDir> root;
    QString folder;
    QStringList files;
};

QString uid()
{
    char buffer[100];
    return QString::fromLatin1(dcmGenerateUniqueIdentifier(buffer, SITE_INSTANCE_UID_ROOT));
}

const SeriesOnDisk& series()
{
    static SeriesOnDisk disk = [] {
        SeriesOnDisk s;
        s.root = std::make_unique<QTemporaryDir>();
        s.folder = s.root->path() + QStringLiteral("/series");
        QDir().mkpath(s.folder);
        const QByteArray study = uid().toLatin1(), seriesUid = uid().toLatin1(), frame = uid().toLatin1();
        std::vector<Uint16> pixels(std::size_t(kColumns) * kRows);
        for (int k = 0; k < kSlices; ++k) {
            DcmFileFormat file;
            DcmDataset* ds = file.getDataset();
            ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
            ds->putAndInsertString(DCM_SOPInstanceUID, uid().toLatin1().constData());
            ds->putAndInsertString(DCM_StudyInstanceUID, study.constData());
            ds->putAndInsertString(DCM_SeriesInstanceUID, seriesUid.constData());
            ds->putAndInsertString(DCM_FrameOfReferenceUID, frame.constData());
            ds->putAndInsertString(DCM_Modality, "CT");
            ds->putAndInsertString(DCM_Manufacturer, "Bench");
            ds->putAndInsertString(DCM_PatientID, "B1");
            ds->putAndInsertString(DCM_SeriesNumber, "1");
            ds->putAndInsertString(DCM_InstanceNumber, QByteArray::number(k + 1).constData());
            ds->putAndInsertString(DCM_AcquisitionNumber, "1");
            const double z = -150.0 + 1.25 * k;
            ds->putAndInsertString(DCM_ImagePositionPatient,
                                   ("-200\\-180\\" + QByteArray::number(z)).constData());
            ds->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
            ds->putAndInsertString(DCM_SliceLocation, QByteArray::number(z).constData());
            ds->putAndInsertString(DCM_PixelSpacing, "0.78125\\0.78125");
            ds->putAndInsertString(DCM_SliceThickness, "1.25");
            ds->putAndInsertString(DCM_RescaleIntercept, "-1024");
            ds->putAndInsertString(DCM_RescaleSlope, "1");
            ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
            ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
            ds->putAndInsertUint16(DCM_Rows, kRows);
            ds->putAndInsertUint16(DCM_Columns, kColumns);
            ds->putAndInsertUint16(DCM_BitsAllocated, 16);
            ds->putAndInsertUint16(DCM_BitsStored, 12);
            ds->putAndInsertUint16(DCM_HighBit, 11);
            ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
            for (int y = 0; y < kRows; ++y)
                for (int x = 0; x < kColumns; ++x)
                    pixels[std::size_t(y) * kColumns + x] = Uint16((x * 3 + y * 5 + k * 7) % 4096);
            ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), pixels.size());
            const QString path = s.folder + QStringLiteral("/IM%1.dcm").arg(k, 4, 10, QLatin1Char('0'));
            file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit);
            s.files << path;
        }
        // Warm the page cache, so neither contender pays for the first read.
        for (const QString& path : s.files) {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                f.readAll();
        }
        return s;
    }();
    return disk;
}

double g_workerSeconds = 0.0;
double g_dcmtkSeconds = 0.0;
double g_rawSeconds = 0.0;
constexpr double kVolumeBytes = double(kColumns) * kRows * kSlices * 2;

// A field of /proc/self/status in bytes (VmRSS, VmHWM).
double statusBytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(std::strlen(field) + 1)) * 1024.0;
    }
    return 0.0;
}

// Peak resident growth while `run` runs, the memory it keeps included.
template <typename Run> double peakGrowth(Run run)
{
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5"; // peak resident size := current
    const double before = statusBytes("VmRSS:");
    run();
    return statusBytes("VmHWM:") - before;
}

// One load on a thread of its own, as the viewer runs it; false when no volume came back.
bool loadOnce(const QStringList& files, vtkSmartPointer<vtkImageData>* kept = nullptr)
{
    auto* worker = new VolumeLoadWorker(files);
    QThread thread;
    worker->moveToThread(&thread);
    QObject::connect(&thread, &QThread::started, worker, &VolumeLoadWorker::loadVolume);
    QObject::connect(worker, &VolumeLoadWorker::loadingFinished, &thread, &QThread::quit,
                     Qt::DirectConnection);
    vtkSmartPointer<vtkImageData> volume;
    QObject receiver;
    QObject::connect(worker, &VolumeLoadWorker::volumeDataReady, &receiver,
                     [&volume](vtkImageData* data) { volume = data; });
    QEventLoop loop;
    QObject::connect(worker, &VolumeLoadWorker::loadingFinished, &loop, &QEventLoop::quit);
    thread.start();
    loop.exec();
    thread.wait();
    delete worker;
    QCoreApplication::processEvents();
    const bool ok = volume && volume->GetDimensions()[2] == kSlices;
    if (kept)
        *kept = volume;
    return ok;
}

// The reference: one thread, DCMTK's own decoding, each slice's modality values copied into
// their place in one volume.
bool dcmtkLoad(const QStringList& files, std::vector<Sint16>& volume)
{
    const std::size_t slice = std::size_t(kColumns) * kRows;
    volume.assign(slice * std::size_t(files.size()), 0);
    for (qsizetype k = 0; k < files.size(); ++k) {
        DcmFileFormat file;
        if (file.loadFile(QFile::encodeName(files[k]).constData()).bad())
            return false;
        DicomImage image(file.getDataset(), EXS_Unknown, CIF_MayDetachPixelData);
        const DiPixel* inter = image.getInterData();
        if (image.getStatus() != EIS_Normal || !inter || inter->getRepresentation() != EPR_Sint16)
            return false;
        std::memcpy(volume.data() + slice * std::size_t(k), inter->getData(), slice * sizeof(Sint16));
    }
    return true;
}

// The like-for-like reference: one thread, each file's header parsed by DCMTK with the pixel
// data left on disk, the stored samples read raw straight into their place in a volume the
// loader already holds (its pages stay mapped between loads), then turned into modality values
// there (BitsStored taken, RescaleSlope × value + RescaleIntercept).
bool rawLoad(const QStringList& files, std::vector<Sint16>& volume)
{
    const std::size_t slice = std::size_t(kColumns) * kRows;
    volume.resize(slice * std::size_t(files.size()));
    for (qsizetype k = 0; k < files.size(); ++k) {
        DcmFileFormat file;
        if (file.loadFile(QFile::encodeName(files[k]).constData(), EXS_Unknown, EGL_noChange, 4096).bad())
            return false;
        DcmDataset* ds = file.getDataset();
        Uint16 bitsStored = 16;
        Float64 slope = 1.0, intercept = 0.0;
        ds->findAndGetUint16(DCM_BitsStored, bitsStored);
        ds->findAndGetFloat64(DCM_RescaleSlope, slope);
        ds->findAndGetFloat64(DCM_RescaleIntercept, intercept);
        DcmElement* pixels = nullptr;
        if (ds->findAndGetElement(DCM_PixelData, pixels).bad() || !pixels)
            return false;
        Sint16* target = volume.data() + slice * std::size_t(k);
        if (pixels->getPartialValue(target, 0, Uint32(slice * sizeof(Uint16)), nullptr, gLocalByteOrder).bad())
            return false;
        const Uint16 mask = Uint16((1u << bitsStored) - 1u);
        auto* stored = reinterpret_cast<Uint16*>(target);
        if (slope == 1.0 && intercept == std::floor(intercept)) {
            const int offset = int(intercept);
            for (std::size_t i = 0; i < slice; ++i)
                target[i] = Sint16(int(stored[i] & mask) + offset);
        } else {
            for (std::size_t i = 0; i < slice; ++i)
                target[i] = Sint16(slope * double(stored[i] & mask) + intercept);
        }
    }
    return true;
}

// True when the worker's volume holds exactly the reference's voxels.
bool sameVoxels(vtkImageData* volume, const std::vector<Sint16>& reference)
{
    if (!volume || volume->GetScalarType() != VTK_SHORT)
        return false;
    const std::size_t count = std::size_t(volume->GetNumberOfPoints());
    return count == reference.size() &&
           std::memcmp(volume->GetScalarPointer(), reference.data(), count * sizeof(Sint16)) == 0;
}

void BM_VolumeLoadWorker(benchmark::State& state)
{
    const SeriesOnDisk& s = series();
    g_workerSeconds = benchtiming::meanSeconds(state, "the worker built no volume", [&] { return loadOnce(s.files); });
    state.SetBytesProcessed(state.iterations() * std::int64_t(kVolumeBytes));
}

void BM_DcmtkOneThread(benchmark::State& state)
{
    const SeriesOnDisk& s = series();
    std::vector<Sint16> volume;
    g_dcmtkSeconds =
        benchtiming::meanSeconds(state, "the DCMTK loader failed", [&] { return dcmtkLoad(s.files, volume); });
    state.SetBytesProcessed(state.iterations() * std::int64_t(kVolumeBytes));
}

void BM_RawOneThread(benchmark::State& state)
{
    const SeriesOnDisk& s = series();
    std::vector<Sint16> volume;
    g_rawSeconds = benchtiming::meanSeconds(state, "the raw loader failed", [&] { return rawLoad(s.files, volume); });
    state.SetBytesProcessed(state.iterations() * std::int64_t(kVolumeBytes));
}

BENCHMARK(BM_VolumeLoadWorker)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DcmtkOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RawOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// CPU time of the whole process so far (user + system, every thread), in seconds.
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Cost
{
    double wall = 0.0;
    double cpu = 0.0;
};

template <typename Run> Cost measure(Run run)
{
    const double cpuBefore = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = run();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = processCpuSeconds() - cpuBefore;
    if (!ok) {
        std::fprintf(stderr, "a load failed\n");
        std::exit(1);
    }
    return {wall, cpu};
}

double minimum(std::vector<double> values)
{
    return *std::min_element(values.begin(), values.end());
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

int g_rounds = 7;
int g_profileLoads = 0;
bool g_profileRaw = false;
int g_busyProcesses = 0;
bool g_freshReference = false;

// Takes this benchmark's own options out of argv.
void takeOptions(int& argc, char** argv)
{
    g_busyProcesses = benchbusy::takeBusyProcessCount(argc, argv);
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--rounds=", 0) == 0) {
            g_rounds = std::max(5, std::atoi(argument.c_str() + 9));
        } else if (argument.rfind("--worker-only=", 0) == 0) {
            g_profileLoads = std::max(1, std::atoi(argument.c_str() + 14));
        } else if (argument.rfind("--raw-only=", 0) == 0) {
            g_profileLoads = std::max(1, std::atoi(argument.c_str() + 11));
            g_profileRaw = true;
        } else if (argument == "--fresh-reference") {
            g_freshReference = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
}

void alternatingRounds()
{
    const QStringList& files = series().files;
    std::vector<Sint16> reference, raw;
    // One of each first, so neither pays for a cold start inside the rounds; the first also
    // checks that the contenders agree voxel for voxel.
    vtkSmartPointer<vtkImageData> first;
    loadOnce(files, &first);
    dcmtkLoad(files, reference);
    rawLoad(files, raw);
    if (!sameVoxels(first, raw) || reference != raw) {
        std::fprintf(stderr, "the loaders disagree on the voxels\n");
        std::exit(1);
    }
    first = nullptr;
    std::vector<double> wallRatios, cpuRatios, rawWallRatios, rawCpuRatios, workerCpu, dcmtkCpu, rawCpu,
        freshCpuRatios;
    std::printf("alternating rounds%s (load average before: %s):\n",
                g_busyProcesses ? QStringLiteral(" with %1 busy processes").arg(g_busyProcesses).toLatin1().constData()
                                : "",
                benchbusy::loadAverage().c_str());
    for (int round = 0; round < g_rounds; ++round) {
        const Cost worker = measure([&] { return loadOnce(files); });
        const Cost dcmtk = measure([&] { return dcmtkLoad(files, reference); });
        const Cost rawRead = measure([&] { return rawLoad(files, raw); });
        std::printf("  round %d: worker wall %.0f ms cpu %.0f ms | DCMTK decode wall %.0f ms cpu %.0f ms | "
                    "raw read wall %.0f ms cpu %.0f ms | worker / raw: wall %.2f cpu %.2f\n",
                    round + 1, worker.wall * 1e3, worker.cpu * 1e3, dcmtk.wall * 1e3, dcmtk.cpu * 1e3,
                    rawRead.wall * 1e3, rawRead.cpu * 1e3, worker.wall / rawRead.wall, worker.cpu / rawRead.cpu);
        if (g_freshReference) {
            // The same loader writing into a volume of new memory, as a loader that hands its
            // volume out must: the fresh pages are the kernel's to clear.
            const Cost fresh = measure([&] {
                std::vector<Sint16> volume;
                return dcmtkLoad(files, volume);
            });
            std::printf("           DCMTK into new memory wall %.0f ms cpu %.0f ms, worker / it: cpu %.2f\n",
                        fresh.wall * 1e3, fresh.cpu * 1e3, worker.cpu / fresh.cpu);
            freshCpuRatios.push_back(worker.cpu / fresh.cpu);
        }
        wallRatios.push_back(worker.wall / dcmtk.wall);
        cpuRatios.push_back(worker.cpu / dcmtk.cpu);
        rawWallRatios.push_back(worker.wall / rawRead.wall);
        rawCpuRatios.push_back(worker.cpu / rawRead.cpu);
        workerCpu.push_back(worker.cpu);
        dcmtkCpu.push_back(dcmtk.cpu);
        rawCpu.push_back(rawRead.cpu);
    }
    std::printf("volume load / one-thread raw-pixel loader into reused memory over %d alternating rounds: "
                "wall min %.2f median %.2f, CPU time min %.2f median %.2f "
                "(CPU per load: worker median %.0f ms, raw loader median %.0f ms)\n",
                g_rounds, minimum(rawWallRatios), median(rawWallRatios), minimum(rawCpuRatios),
                median(rawCpuRatios), median(workerCpu) * 1e3, median(rawCpu) * 1e3);
    std::printf("volume load / one-thread DCMTK decoding loader over %d alternating rounds: wall min %.2f median %.2f, "
                "CPU time min %.2f median %.2f (CPU per load: DCMTK median %.0f ms)\n",
                g_rounds, minimum(wallRatios), median(wallRatios), minimum(cpuRatios), median(cpuRatios),
                median(dcmtkCpu) * 1e3);
    if (!freshCpuRatios.empty())
        std::printf("CPU time against the DCMTK loader writing into new memory: min %.2f median %.2f\n",
                    minimum(freshCpuRatios), median(freshCpuRatios));
    std::printf("load average after: %s\n", benchbusy::loadAverage().c_str());
}

} // namespace

int main(int argc, char** argv)
{
    takeOptions(argc, argv);
    series(); // written before any busy process exists
    std::unique_ptr<benchbusy::BusyProcesses> busy;
    if (g_busyProcesses > 0)
        busy = std::make_unique<benchbusy::BusyProcesses>(g_busyProcesses);
    if (g_profileLoads > 0) {
        // Only one contender's loads, one after another, for a profiler to look at.
        QCoreApplication application(argc, argv);
        std::vector<Sint16> volume;
        for (int i = 0; i < g_profileLoads; ++i) {
            const Cost cost = g_profileRaw ? measure([&] { return rawLoad(series().files, volume); })
                                           : measure([] { return loadOnce(series().files); });
            std::printf("load %d: %.0f ms cpu\n", i + 1, cost.cpu * 1e3);
        }
        return 0;
    }
    return benchtiming::runBenchmarks(argc, argv, [] {
        if (g_workerSeconds > 0.0 && g_dcmtkSeconds > 0.0)
            std::printf("volume load / one-thread DCMTK loader = %.2f (%.0f ms / %.0f ms for %d x %d x %d)\n",
                        g_workerSeconds / g_dcmtkSeconds, g_workerSeconds * 1000.0, g_dcmtkSeconds * 1000.0,
                        kColumns, kRows, kSlices);
        if (g_workerSeconds > 0.0 && g_rawSeconds > 0.0)
            std::printf("volume load / one-thread raw-pixel loader = %.2f (%.0f ms / %.0f ms)\n",
                        g_workerSeconds / g_rawSeconds, g_workerSeconds * 1000.0, g_rawSeconds * 1000.0);
        const QStringList& files = series().files;
        vtkSmartPointer<vtkImageData> kept;
        const double workerPeak = peakGrowth([&] { loadOnce(files, &kept); });
        kept = nullptr;
        std::vector<Sint16> reference;
        const double dcmtkPeak = peakGrowth([&] { dcmtkLoad(files, reference); });
        std::printf("peak memory of one load / volume: worker %.2f, one-thread DCMTK loader %.2f (volume %.0f MiB)\n",
                    workerPeak / kVolumeBytes, dcmtkPeak / kVolumeBytes, kVolumeBytes / 1048576.0);
        alternatingRounds();
    });
}
