// Reading on the 2D page, timed against references in the same run:
// - the 3D button's state for a study of 40 series of 300 images whose shown series cannot be
//   reconstructed (so every series of the study is checked), against 40 bare calls of the
//   reconstructability check on those series; goal 1.1 or less;
// - opening the preview of a series of 500 files, against a bare loop loading the same files
//   into DBDataset objects; goal 1.2 or less.
//   QT_QPA_PLATFORM=offscreen ./viewer2d_reading_bench
#include "BenchCtSlices.h"
#include "BenchTiming.h"

#include "viewer2d/Viewer2DPage.h"

#include "data/DBDataset.h"
#include "data/ReconstructabilityChecker.h"
#include "database/DataManager.h"
#include "staging/SeriesPreviewDialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

const QString kStudy = QStringLiteral("1.2.826.0.1.3680043.2.1143.45");
constexpr int kStudySeries = 40;
constexpr int kStudySlices = 300;
constexpr int kPreviewSlices = 500;

QTemporaryDir* dataFolder()
{
    static QTemporaryDir folder;
    return &folder;
}

// Writes one series of `count` CT slices of `side` pixels and lists it in the temporary data.
QStringList writeSeries(const QString& seriesId, int count, int side)
{
    QStringList paths;
    std::vector<Uint16> pixels(std::size_t(side) * side);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = Uint16(i % 800);
    Series series;
    series.seriesId = seriesId;
    series.studyId = kStudy;
    series.modality = QStringLiteral("CT");
    series.seriesDescription = QStringLiteral("Bench %1").arg(seriesId.section(QLatin1Char('.'), -1));
    DataManager::instance()->addTempSeries(series);
    for (int k = 0; k < count; ++k) {
        DcmFileFormat file;
        DcmDataset* ds = file.getDataset();
        benchslices::putCtImageAttributes(ds);
        ds->putAndInsertUint16(DCM_Rows, Uint16(side));
        ds->putAndInsertUint16(DCM_Columns, Uint16(side));
        ds->putAndInsertString(DCM_SOPInstanceUID, QStringLiteral("%1.%2").arg(seriesId).arg(k + 1).toLatin1().constData());
        ds->putAndInsertString(DCM_SeriesInstanceUID, seriesId.toLatin1().constData());
        ds->putAndInsertString(DCM_StudyInstanceUID, kStudy.toLatin1().constData());
        ds->putAndInsertString(DCM_InstanceNumber, QByteArray::number(k + 1).constData());
        ds->putAndInsertString(DCM_ImagePositionPatient, ("0\\0\\" + QByteArray::number(k)).constData());
        ds->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
        ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
        const QString path = dataFolder()->filePath(QStringLiteral("%1_%2.dcm").arg(seriesId).arg(k, 4, 10, QLatin1Char('0')));
        if (file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).bad())
            return {};
        paths.append(path);
        Images image;
        image.seriesId = seriesId;
        image.studyId = kStudy;
        image.instanceNumber = QString::number(k + 1);
        image.filePath = path;
        DataManager::instance()->addTempImages(image);
    }
    return paths;
}

QString seriesId(int n)
{
    return kStudy + QStringLiteral(".%1").arg(n);
}

bool prepareStudy()
{
    static int state = 0;
    if (state == 0) {
        state = 2;
        for (int n = 1; n <= kStudySeries; ++n)
            if (writeSeries(seriesId(n), kStudySlices, 16).size() != kStudySlices)
                return false;
        // The shown series: one image, never a volume.
        if (writeSeries(seriesId(0), 1, 16).size() != 1)
            return false;
        state = 1;
    }
    return state == 1;
}

const QStringList& previewFiles()
{
    static const QStringList files = writeSeries(seriesId(900), kPreviewSlices, 256);
    return files;
}

double g_checks = 0.0;
double g_button = 0.0;
double g_load = 0.0;
double g_preview = 0.0;

int bareChecks()
{
    int built = 0;
    for (int n = 1; n <= kStudySeries; ++n) {
        QString reason;
        built += ReconstructabilityChecker::isReconstructable(seriesId(n), reason) ? 1 : 0;
    }
    return built;
}

// The page's button state and the bare checks in turn, each iteration, so that a busy machine
// weighs on both alike.
void BM_ThreeDButtonStateAgainstBareChecks(benchmark::State& state)
{
    if (!prepareStudy()) {
        state.SkipWithError("study not written");
        return;
    }
    Viewer2DPage page;
    page.loadSeries(seriesId(0));
    while (page.isLoading())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    bareChecks(); // the file headers in the cache for both
    double bare = 0.0;
    double button = 0.0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        if (bareChecks() != kStudySeries) {
            state.SkipWithError("a series is not reconstructable");
            return;
        }
        bare += double(t.nsecsElapsed()) / 1e9;
        t.restart();
        QMetaObject::invokeMethod(&page, "update3DButtonState");
        button += double(t.nsecsElapsed()) / 1e9;
    }
    g_checks = bare / double(state.iterations());
    g_button = button / double(state.iterations());
    state.counters["ratio"] = g_button / g_checks;
}

void BM_BareFileLoads(benchmark::State& state)
{
    if (previewFiles().size() != kPreviewSlices) {
        state.SkipWithError("series not written");
        return;
    }
    g_load = benchtiming::meanSeconds(state, "load failed", [] {
        std::vector<std::unique_ptr<DBDataset>> images;
        for (const QString& path : previewFiles())
            images.emplace_back(DBDataset::LoadFromFile(path));
        return images.back() != nullptr;
    });
}

void BM_OpenPreview(benchmark::State& state)
{
    if (previewFiles().size() != kPreviewSlices) {
        state.SkipWithError("series not written");
        return;
    }
    g_preview = benchtiming::meanSeconds(state, "preview empty", [] {
        SeriesPreviewDialog dialog(seriesId(900), QString());
        return dialog.imageCount() == kPreviewSlices;
    });
}

BENCHMARK(BM_ThreeDButtonStateAgainstBareChecks)->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareFileLoads)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenPreview)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchtiming::useTemporaryHome();
    return benchtiming::runBenchmarks<QApplication>(argc, argv, [] {
        if (g_checks > 0)
            std::printf("3D button state: %.1f ms = %.2f x 40 bare checks (%.1f ms); goal <= 1.1\n", g_button * 1e3,
                        g_button / g_checks, g_checks * 1e3);
        if (g_load > 0)
            std::printf("preview of 500 files: %.1f ms = %.2f x bare loads (%.1f ms); goal <= 1.2\n", g_preview * 1e3,
                        g_preview / g_load, g_load * 1e3);
    });
}
