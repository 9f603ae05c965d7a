// Loading a 512 × 512 × 300 CT series into a volume: the volume loading worker against dcm2niix
// on the same files (uncompressed NIfTI output), both from a warm page cache. Prints the ratio
// of the mean wall times (worker / dcm2niix) at the end.
//
//   bench/volume_load_bench [--benchmark_filter=...]
#include "data/VolumeLoadWorker.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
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
double g_dcm2niixSeconds = 0.0;

// One load on a thread of its own, as the viewer runs it; false when no volume came back.
bool loadOnce(const QStringList& files)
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
    return volume && volume->GetDimensions()[2] == kSlices;
}

void BM_VolumeLoadWorker(benchmark::State& state)
{
    const SeriesOnDisk& s = series();
    double total = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!loadOnce(s.files)) {
            state.SkipWithError("the worker built no volume");
            return;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    g_workerSeconds = total / double(state.iterations());
    state.SetBytesProcessed(state.iterations() * std::int64_t(kColumns) * kRows * kSlices * 2);
}

void BM_Dcm2niix(benchmark::State& state)
{
    const SeriesOnDisk& s = series();
    const QString output = s.root->path() + QStringLiteral("/nifti");
    double total = 0.0;
    for (auto _ : state) {
        QDir(output).removeRecursively();
        QDir().mkpath(output);
        const auto start = std::chrono::steady_clock::now();
        QProcess process;
        process.start(QStringLiteral("dcm2niix"),
                      {"-z", "n", "-b", "n", "-f", "volume", "-o", output, s.folder});
        if (!process.waitForFinished(600000) || process.exitCode() != 0) {
            state.SkipWithError("dcm2niix failed");
            return;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    g_dcm2niixSeconds = total / double(state.iterations());
    state.SetBytesProcessed(state.iterations() * std::int64_t(kColumns) * kRows * kSlices * 2);
}

BENCHMARK(BM_VolumeLoadWorker)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Dcm2niix)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_workerSeconds > 0.0 && g_dcm2niixSeconds > 0.0)
        std::printf("volume load / dcm2niix = %.2f (%.0f ms / %.0f ms for %d x %d x %d)\n",
                    g_workerSeconds / g_dcm2niixSeconds, g_workerSeconds * 1000.0, g_dcm2niixSeconds * 1000.0,
                    kColumns, kRows, kSlices);
    return 0;
}
