// Cost of opening a series on the film printer page and of "添加全部".
//
// Load: a 500-file series of 512 x 512 CT slices read by the film image loader until its
// allImagesLoaded, and opened on the page (loadSeries until the load is over), each against
// reading the same files with DcmFileFormat::loadFile (maximum read length 4096) plus a
// DicomImage rendering to 8 bits in the same run. The loader's 5 ms pause between background
// files is counted apart (the number of paused files times 5 ms is taken off before the ratio).
// Goal: loader / reference 1.3 or less; page / reference 3 or less.
//
// Add all: appending 300 images to an empty film the way "添加全部" does, until the strip is
// filled, against one rebuildAllPages of a 300-image film plus one fill of the strip with 300
// thumbnails. Goal: 3 or less. The time until the page is idle (the navigator's miniatures, one
// page per 50 ms tick) is reported beside it.
//   QT_QPA_PLATFORM=offscreen ./film_page_load_bench
#include "BenchCtSeries.h"
#include "BenchTiming.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"
#include "database/DataManager.h"
#include "film/FilmImageLoadWorker.h"
#include "film/FilmLayoutManager.h"
#include "film/FilmPrinterPage.h"
#include "film/FilmThumbnailStrip.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

// The page's own steps the benchmark drives (the same access the page's tests have).
class FilmPrinterPageTestAccess
{
public:
    static void batchAdd(FilmPrinterPage* page, const QList<DBDataset*>& datasets)
    {
        page->onBatchAddImagesRequested(datasets);
    }
    static bool stripFilled(FilmPrinterPage* page) { return !page->thumbnailTimer; }
    static bool idle(FilmPrinterPage* page)
    {
        return stripFilled(page) && !(page->pageThumbnailTimer && page->pageThumbnailTimer->isActive());
    }
    static QPixmap thumbnail(DBDataset* dataset) { return FilmPrinterPage::renderFilmThumbnail(dataset); }
};

namespace {

constexpr int kSide = benchslices::kCtSide;
constexpr int kSlices = 500;
constexpr int kAdded = 300;
constexpr int kPriority = 4;
const QString kSeriesId = QStringLiteral("1.2.826.0.1.3680043.2.1143.53.1");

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

bool prepareSeries()
{
    if (!files().isEmpty())
        return true;
    return benchslices::writeTempCtSeries(*dataFolder(), kSeriesId, QStringLiteral("1.2.826.0.1.3680043.2.1143.53"), kSlices,
                                          QString(), files());
}

// The loader's pauses in one load of the series.
double pacingSeconds()
{
    return (kSlices - kPriority) * 0.005;
}

double g_reference = 0.0;
double g_loader = 0.0;
double g_page = 0.0;
double g_addAll = 0.0;
double g_addAllStrip = 0.0;
double g_addReference = 0.0;

void BM_ReadAndRender(benchmark::State& state)
{
    if (!prepareSeries()) {
        state.SkipWithError("series not written");
        return;
    }
    g_reference = benchtiming::meanSeconds(state, "file not read", [] {
        for (const QString& path : files()) {
            DcmFileFormat file;
            if (file.loadFile(QFile::encodeName(path).constData(), EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect).bad())
                return false;
            DicomImage image(&file, EXS_Unknown);
            if (image.getStatus() != EIS_Normal)
                return false;
            image.setWindow(40, 400);
            if (!image.getOutputData(8))
                return false;
        }
        return true;
    });
}

void BM_LoaderLoad(benchmark::State& state)
{
    prepareSeries();
    QThread thread;
    auto* worker = new FilmImageLoadWorker();
    worker->moveToThread(&thread);
    std::atomic<int> finished{0};
    QObject::connect(worker, &FilmImageLoadWorker::imageLoaded, worker,
                     [](int, int, DBDataset* d) { delete d; }, Qt::DirectConnection);
    QObject::connect(worker, &FilmImageLoadWorker::allImagesLoaded, worker, [&](int) { ++finished; },
                     Qt::DirectConnection);
    thread.start();
    g_loader = benchtiming::meanSeconds(state, "load did not finish", [&] {
        const int before = finished.load();
        worker->setTasks(files());
        QMetaObject::invokeMethod(worker, "startLoading", Qt::QueuedConnection, Q_ARG(int, kPriority));
        while (finished.load() == before)
            QThread::usleep(200);
        return true;
    });
    thread.quit();
    thread.wait();
    delete worker;
}

void BM_PageLoad(benchmark::State& state)
{
    prepareSeries();
    g_page = benchtiming::meanSeconds(state, "page load did not finish", [] {
        FilmPrinterPage page;
        page.resize(1600, 1000);
        page.show();
        page.loadSeries(kSeriesId);
        while (page.isLoadingInProgress())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return page.filmImages() && page.filmImages()->GetSlicerNum() == kSlices;
    });
}

QList<DBDataset*> addedImages()
{
    QList<DBDataset*> list;
    for (int k = 0; k < kAdded; ++k)
        list << FilmImageLoadWorker::loadSingleImage(files().at(k));
    return list;
}

void BM_AddAll(benchmark::State& state)
{
    prepareSeries();
    FilmPrinterPage page;
    page.resize(1600, 1000);
    page.show();
    page.loadDatasets(new DBSlicer());
    double total = 0.0;
    double strip = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        page.loadDatasets(new DBSlicer());
        const QList<DBDataset*> images = addedImages();
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        FilmPrinterPageTestAccess::batchAdd(&page, images);
        while (!FilmPrinterPageTestAccess::stripFilled(&page))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        strip += double(t.nsecsElapsed()) / 1e9;
        while (!FilmPrinterPageTestAccess::idle(&page))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        total += double(t.nsecsElapsed()) / 1e9;
    }
    g_addAll = total / double(state.iterations());
    g_addAllStrip = strip / double(state.iterations());
}

void BM_RebuildAndStripFill(benchmark::State& state)
{
    prepareSeries();
    DBSlicer film;
    for (DBDataset* image : addedImages())
        film.AddSlicer(image);
    FilmLayoutManager layout;
    layout.resize(1020, 800);
    layout.show();
    layout.loadDatasets(&film);
    FilmThumbnailStrip strip;
    strip.resize(1300, 222);
    strip.show();
    g_addReference = benchtiming::meanSeconds(state, "", [&] {
        layout.rebuildAllPages();
        layout.refreshCurrentViews();
        strip.reserveThumbnails(kAdded);
        for (int i = 0; i < kAdded; ++i)
            strip.updateThumbnail(i, FilmPrinterPageTestAccess::thumbnail(film.GetSlicer(i)));
        QCoreApplication::processEvents();
        return true;
    });
    layout.clearDataReferences();
}

BENCHMARK(BM_ReadAndRender)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoaderLoad)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageLoad)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RebuildAndStripFill)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddAll)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchtiming::useTemporaryHome();
    return benchtiming::runBenchmarks<QApplication>(argc, argv, [] {
        if (g_reference > 0) {
            const double pacing = pacingSeconds();
            std::printf("pacing of one load (counted apart): %.0f ms\n", pacing * 1e3);
            std::printf("loader: %.0f ms, less pacing %.0f ms = %.2f x read and render (%.0f ms); goal <= 1.3\n",
                        g_loader * 1e3, (g_loader - pacing) * 1e3, (g_loader - pacing) / g_reference,
                        g_reference * 1e3);
            std::printf("page: %.0f ms, less pacing %.0f ms = %.2f x read and render; goal <= 3\n", g_page * 1e3,
                        (g_page - pacing) * 1e3, (g_page - pacing) / g_reference);
        }
        if (g_addReference > 0) {
            // The navigator's miniatures come one page per 50 ms tick by design.
            const double miniaturePacing = (kAdded + 3) / 4 * 0.05;
            std::printf("add all %d, strip filled: %.0f ms = %.2f x one rebuild and strip fill (%.0f ms); goal <= 3\n",
                        kAdded, g_addAllStrip * 1e3, g_addAllStrip / g_addReference, g_addReference * 1e3);
            std::printf("add all %d, idle: %.0f ms, of which %.0f ms the miniatures' pacing (75 pages x 50 ms)\n",
                        kAdded, g_addAll * 1e3, miniaturePacing * 1e3);
        }
    });
}
