// Opening a 512 × 512 × 300 CT series in the 3D page until its views show it, against the
// volume loading worker alone on the same files (its own thread, queued signals), both from a
// warm page cache. Prints the ratio of the mean wall times (page / worker); the target is at
// most 1.1. Needs a display (run under xvfb-run).
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" bench/viewer3d_page_load_bench
#include "BenchTiming.h"

#include "data/DBDataset.h"
#include "data/DBVolume.h"
#include "data/VolumeLoadWorker.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "viewer3d/Viewer3DPage.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kSide = 512;
constexpr int kSlices = 300;

QByteArray newUid()
{
    char buffer[100];
    return QByteArray(dcmGenerateUniqueIdentifier(buffer, SITE_INSTANCE_UID_ROOT));
}

// One CT slice: a disc of soft tissue in air, with a bright core that moves along z.
bool writeSlice(const QString& path, const QByteArray& study, const QByteArray& series, int k,
                std::vector<Sint16>& pixels)
{
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    const QByteArray position = "-250\\-250\\" + QByteArray::number(k * 1.0);
    ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, newUid().constData());
    ds->putAndInsertString(DCM_StudyInstanceUID, study.constData());
    ds->putAndInsertString(DCM_SeriesInstanceUID, series.constData());
    ds->putAndInsertString(DCM_Modality, "CT");
    ds->putAndInsertString(DCM_InstanceNumber, QByteArray::number(k + 1).constData());
    ds->putAndInsertString(DCM_ImagePositionPatient, position.constData());
    ds->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    ds->putAndInsertString(DCM_PixelSpacing, "0.9765625\\0.9765625");
    ds->putAndInsertString(DCM_SliceThickness, "1");
    ds->putAndInsertString(DCM_WindowCenter, "40");
    ds->putAndInsertString(DCM_WindowWidth, "400");
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_Rows, kSide);
    ds->putAndInsertUint16(DCM_Columns, kSide);
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, 16);
    ds->putAndInsertUint16(DCM_HighBit, 15);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 1);
    const int core = 100 + k / 3;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const int dx = x - kSide / 2, dy = y - kSide / 2, r2 = dx * dx + dy * dy;
            pixels[std::size_t(y) * kSide + x] = Sint16(r2 < core * core ? 300 : (r2 < 200 * 200 ? 40 : -1000));
        }
    }
    ds->putAndInsertUint16Array(DCM_PixelData, reinterpret_cast<const Uint16*>(pixels.data()), pixels.size());
    return file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
}

const QStringList& seriesFiles()
{
    static QTemporaryDir root;
    static QStringList files = [] {
        QStringList list;
        const QByteArray study = newUid(), series = newUid();
        std::vector<Sint16> pixels(std::size_t(kSide) * kSide);
        for (int k = 0; k < kSlices; ++k) {
            const QString path = root.path() + QStringLiteral("/IM%1.dcm").arg(k, 4, 10, QLatin1Char('0'));
            if (!writeSlice(path, study, series, k, pixels))
                return QStringList();
            list << path;
        }
        for (const QString& path : list) {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                f.readAll();
        }
        return list;
    }();
    return files;
}

double g_pageSeconds = 0.0;
double g_workerSeconds = 0.0;

bool workerAlone()
{
    QThread thread;
    auto* worker = new VolumeLoadWorker(seriesFiles());
    worker->moveToThread(&thread);
    bool ok = false;
    QEventLoop loop;
    QObject receiver;
    QObject::connect(&thread, &QThread::started, worker, &VolumeLoadWorker::loadVolume);
    QObject::connect(worker, &VolumeLoadWorker::volumeAndDatasetReady, &receiver,
                     [&ok](vtkImageData* image, DBDataset* dataset) {
                         ok = image != nullptr;
                         delete dataset;
                     });
    QObject::connect(worker, &VolumeLoadWorker::loadingFinished, &thread, &QThread::quit);
    QObject::connect(worker, &VolumeLoadWorker::loadingFinished, &loop, &QEventLoop::quit);
    thread.start();
    loop.exec();
    thread.wait();
    delete worker;
    return ok;
}

void BM_VolumeLoadWorkerAlone(benchmark::State& state)
{
    if (seriesFiles().size() != kSlices) {
        state.SkipWithError("series not written");
        return;
    }
    g_workerSeconds = benchtiming::meanSeconds(state, "worker load failed", workerAlone);
}

void BM_Viewer3DPageLoad(benchmark::State& state)
{
    if (seriesFiles().size() != kSlices) {
        state.SkipWithError("series not written");
        return;
    }
    Viewer3DPage page;
    page.resize(1600, 1000);
    page.show();
    QApplication::processEvents();
    g_pageSeconds = benchtiming::meanSeconds(state, "page load failed", [&page] {
        DBVolume* before = page.volume();
        page.loadVolumeData(seriesFiles());
        while (page.isLoading())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        // Shown: the hand-over has run and the views have drawn it.
        QApplication::processEvents();
        return page.volume() && page.volume() != before;
    });
}

BENCHMARK(BM_VolumeLoadWorkerAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Viewer3DPageLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_workerSeconds > 0.0 && g_pageSeconds > 0.0)
        std::printf("3D page load / worker alone: %.3f (target <= 1.1)\n", g_pageSeconds / g_workerSeconds);
    return 0;
}
