// Opening a 512 × 512 × 300 CT series on the workstation's work page, with the segmentation
// plug-in it hosts, against the volume loading worker alone on the same files (its own thread,
// queued signals), both from a warm page cache; the two run in turn in each iteration.
// The series is imported into the study database first and opened by its id, as the data page
// does. Each load is timed:
//   MPR interactive  until the page has taken the volume over (masks restored, plug-in told) and
//                    each of the three MPR views has painted it;
//   3D picture       until the 3D view has its first picture of the new volume: the render
//                    window's first frame on a GPU, the CPU ray caster's picture on a software
//                    OpenGL (which costs far more than a GPU frame).
// The volume the page shows is checked against the series (size and sum of the voxels).
// Prints the medians and minima of the loads and the ratios page / worker alone.
// "--busy" loads every core while the loads run (BenchBusyMachine.h). Needs a display:
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" bin/workstation_work_page_load_bench [--busy]
//
// It runs from the program folder, where the page finds its plug-in.
#include "BenchBusyMachine.h"
#include "BenchCtSeries.h"
#include "BenchEventLoop.h"
#include "BenchTiming.h"

#include "data/DBDataset.h"
#include "data/DBVolume.h"
#include "data/VolumeLoadWorker.h"
#include "storage/QuorvelDataManager.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"
#include "workpage/QuorvelWorkPage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkImageData.h>
#include <vtkRenderWindow.h>
#include <vtkSmartPointer.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <vector>

namespace {

using benchloop::runEventsUntil;

constexpr int kSlices = 300;
const QString kSeriesId = QStringLiteral("1.2.826.0.1.3680043.9.7433.1.1");
const QString kStudyId = QStringLiteral("1.2.826.0.1.3680043.9.7433.1");

struct Series
{
    QStringList files;
    std::int64_t sum = 0; // of all voxels, as written
};

// The series, written and imported into the study database once.
const Series& series()
{
    static QTemporaryDir folder;
    static const Series written = [] {
        Series s;
        if (!QuorvelDataManager::instance()->ensureSchema())
            return Series();
        if (!benchslices::writeCtSeriesFiles(folder.path(), kSeriesId, kStudyId, kSlices,
                                             QStringLiteral("work page bench"), s.files))
            return Series();
        for (const QString& file : std::as_const(s.files))
            if (!DataManager::instance()->importDicomFileToDatabase(file))
                return Series();
        for (int k = 0; k < kSlices; ++k)
            for (int y = 0; y < benchslices::kCtSide; ++y)
                for (int x = 0; x < benchslices::kCtSide; ++x)
                    s.sum += std::int16_t((x + y + k) % 800 - 400);
        return s;
    }();
    return written;
}

std::int64_t voxelSum(vtkImageData* image)
{
    if (!image || image->GetScalarType() != VTK_SHORT)
        return -1;
    const auto* voxels = static_cast<const short*>(image->GetScalarPointer());
    std::int64_t sum = 0;
    for (vtkIdType i = 0, n = image->GetNumberOfPoints(); i < n; ++i)
        sum += voxels[i];
    return sum;
}

bool volumeMatches(vtkImageData* image)
{
    if (!image)
        return false;
    const int* dims = image->GetDimensions();
    return dims[0] == benchslices::kCtSide && dims[1] == benchslices::kCtSide && dims[2] == kSlices &&
           voxelSum(image) == series().sum;
}

// The worker alone, as the page runs it: its own thread, results through queued signals.
bool workerAlone()
{
    QThread thread;
    auto* worker = new VolumeLoadWorker(QList<QString>(series().files.begin(), series().files.end()));
    worker->moveToThread(&thread);
    vtkSmartPointer<vtkImageData> volume;
    QObject receiver;
    QObject::connect(&thread, &QThread::started, worker, &VolumeLoadWorker::loadVolume);
    QObject::connect(worker, &VolumeLoadWorker::volumeAndDatasetReady, &receiver,
                     [&volume](vtkImageData* image, DBDataset* dataset) {
                         volume = image;
                         delete dataset;
                     });
    bool finished = false;
    QObject::connect(worker, &VolumeLoadWorker::loadingFinished, &thread, &QThread::quit);
    QObject::connect(worker, &VolumeLoadWorker::loadingFinished, &receiver, [&finished] { finished = true; });
    thread.start();
    runEventsUntil([&finished] { return finished; }, 120000);
    thread.wait();
    delete worker;
    return volume != nullptr;
}

// Records which MPR views painted while `counts` says so (the page may paint them inside the
// hand-over itself).
class PaintWatch : public QObject
{
public:
    std::function<bool()> counts;
    std::set<QObject*> painted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && counts && counts())
            painted.insert(watched);
        return false;
    }
};

// Notes when the 3D view's render window first finishes a frame while `counts` says so (the
// page may render inside the hand-over itself).
class FrameWatch
{
public:
    explicit FrameWatch(vtkRenderWindow* window) : m_window(window)
    {
        m_command = vtkSmartPointer<vtkCallbackCommand>::New();
        m_command->SetClientData(this);
        m_command->SetCallback([](vtkObject*, unsigned long, void* self, void*) {
            auto* watch = static_cast<FrameWatch*>(self);
            if (watch->firstFrameNs < 0 && watch->clock && watch->counts && watch->counts())
                watch->firstFrameNs = watch->clock->nsecsElapsed();
        });
        if (m_window)
            m_tag = m_window->AddObserver(vtkCommand::EndEvent, m_command);
    }
    ~FrameWatch()
    {
        if (m_window)
            m_window->RemoveObserver(m_tag);
    }
    bool watching() const { return m_window != nullptr; }
    std::function<bool()> counts;
    const QElapsedTimer* clock = nullptr;
    qint64 firstFrameNs = -1;

private:
    vtkRenderWindow* m_window;
    vtkSmartPointer<vtkCallbackCommand> m_command;
    unsigned long m_tag = 0;
};

std::vector<double> g_worker, g_mpr, g_picture; // milliseconds per load

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

double minimum(const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

void BM_WorkPageLoad(benchmark::State& state)
{
    if (series().files.size() != kSlices) {
        state.SkipWithError("series not written or not imported");
        return;
    }
    QuorvelWorkPage page;
    page.resize(1600, 1000);
    page.show();
    QApplication::processEvents();
    MainView* views = page.viewContainer();
    View3DWidget* view3d = views ? views->GetView3D() : nullptr;
    FrameWatch frames(view3d && view3d->GetRenderWidget() ? view3d->GetRenderWidget()->renderWindow() : nullptr);
    PaintWatch paints;
    if (!frames.watching()) {
        state.SkipWithError("the page has no 3D view");
        return;
    }
    for (int i = 0; views && i < 3; ++i)
        if (MPRView* view = views->GetMPRView(i))
            view->installEventFilter(&paints);
    workerAlone(); // untimed: the first load of a run meets a cold machine
    bool ok = true;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        ok = workerAlone();
        g_worker.push_back(double(clock.nsecsElapsed()) * 1e-6);

        DBVolume* before = page.currentVolume();
        paints.painted.clear();
        const auto newVolume = [&page, before] { return page.currentVolume() && page.currentVolume() != before; };
        paints.counts = newVolume;
        frames.counts = newVolume;
        frames.clock = &clock;
        frames.firstFrameNs = -1;
        clock.start();
        ok = ok && page.loadSeries(kSeriesId) &&
             runEventsUntil([&] { return page.dataLoaded() && page.currentVolume() != before; }, 120000);
        ok = ok && runEventsUntil([&] { return paints.painted.size() >= 3; }, 60000);
        g_mpr.push_back(double(clock.nsecsElapsed()) * 1e-6);
        // The CPU ray caster (software OpenGL) draws on its own thread: wait for its picture of
        // the new volume. On a GPU the picture is the render window's first frame of it.
        ok = ok && view3d->GetRenderWidget()->waitForCurrentFrame(120000);
        const qint64 cpuPictureNs = clock.nsecsElapsed();
        runEventsUntil([&] { return frames.firstFrameNs >= 0; }, 1000);
        g_picture.push_back(double(frames.firstFrameNs >= 0 ? frames.firstFrameNs : cpuPictureNs) * 1e-6);
        state.SetIterationTime(g_mpr.back() * 1e-3);
        paints.counts = nullptr;
        frames.counts = nullptr;
        if (!ok)
            break;
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents(); // the load's end, untimed
    }
    if (!ok) {
        state.SkipWithError("a load failed or timed out");
        return;
    }
    const bool right = page.currentVolume() && volumeMatches(page.currentVolume()->GetVolumeData());
    state.counters["volume_matches"] = right;
    state.counters["worker_ms"] = median(g_worker);
    state.counters["mpr_ms"] = median(g_mpr);
    state.counters["picture_ms"] = median(g_picture);
    state.counters["mpr_ratio"] = median(g_mpr) / median(g_worker);
    state.counters["min_mpr_ratio"] = minimum(g_mpr) / minimum(g_worker);
    state.counters["picture_ratio"] = median(g_picture) / median(g_worker);
    state.counters["min_picture_ratio"] = minimum(g_picture) / minimum(g_worker);
}
BENCHMARK(BM_WorkPageLoad)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchtiming::useTemporaryHome();
    const auto busy = benchbusy::takeBusyFlag(argc, argv);
    return benchtiming::runBenchmarks<QApplication>(argc, argv, [] {
        auto list = [](const char* name, const std::vector<double>& values) {
            std::printf("%s (ms):", name);
            for (double v : values)
                std::printf(" %.1f", v);
            std::printf("\n");
        };
        list("worker alone", g_worker);
        list("work page until the MPR views show the volume", g_mpr);
        list("work page until the 3D picture", g_picture);
        if (!g_worker.empty())
            std::printf("work page / worker alone: MPR interactive %.3f (min %.3f), 3D picture %.3f (min %.3f)\n",
                        median(g_mpr) / median(g_worker), minimum(g_mpr) / minimum(g_worker),
                        median(g_picture) / median(g_worker), minimum(g_picture) / minimum(g_worker));
    });
}
