// Loading a 512 × 512 × 300 CT series into a volume: the volume loading worker, as a running
// program uses it (its own thread, queued signals), against a one-thread loader on DCMTK in the
// same process (load each file, decode it, copy its modality values into one volume), both from
// a warm page cache. Prints the ratio of the mean wall times (worker / DCMTK) and the worker's
// peak memory during one load (the growth of the process's peak resident size, the volume it
// returns included) as a multiple of the volume's size.
//
//   bench/volume_load_bench [--benchmark_filter=...]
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

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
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

BENCHMARK(BM_VolumeLoadWorker)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DcmtkOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    return benchtiming::runBenchmarks(argc, argv, [] {
        if (g_workerSeconds > 0.0 && g_dcmtkSeconds > 0.0)
            std::printf("volume load / one-thread DCMTK loader = %.2f (%.0f ms / %.0f ms for %d x %d x %d)\n",
                        g_workerSeconds / g_dcmtkSeconds, g_workerSeconds * 1000.0, g_dcmtkSeconds * 1000.0,
                        kColumns, kRows, kSlices);
        const QStringList& files = series().files;
        vtkSmartPointer<vtkImageData> kept;
        const double workerPeak = peakGrowth([&] { loadOnce(files, &kept); });
        kept = nullptr;
        std::vector<Sint16> reference;
        const double dcmtkPeak = peakGrowth([&] { dcmtkLoad(files, reference); });
        std::printf("peak memory of one load / volume: worker %.2f, one-thread DCMTK loader %.2f (volume %.0f MiB)\n",
                    workerPeak / kVolumeBytes, dcmtkPeak / kVolumeBytes, kVolumeBytes / 1048576.0);
    });
}
