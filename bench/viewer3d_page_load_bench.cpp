// Opening a 512 × 512 × 300 CT series in the 3D page until its views show it, against the
// volume loading worker alone on the same files (its own thread, queued signals), both from a
// warm page cache. Both results are checked: 512 × 512 × 300 voxels whose sum is the one the
// files were written with. Prints the ratio of the mean wall times (page / worker); the target
// is at most 1.1. Needs a display (run under xvfb-run).
//
// The page's time runs until each of the three MPR views has painted the new volume and the
// window update with those paints has put it on the screen (the time until the paints alone
// is printed as well). The 3D view's first frame of it (which the page leaves to the next turn of
// the event loop, after the MPR views) is timed on its own and reported as a further ratio: on
// a software OpenGL such as llvmpipe one ray-cast frame costs seconds that a GPU spends in
// milliseconds. The time is also split into phases: until the worker hands the volume over, the
// hand-over (wrapper, mask, views, notifications), the frames of the 3D view and the paints of
// the MPR views.
// Each load's times also give medians, against the worker's own benchmark and against the
// worker alone run right before each page load (twice, the second timed): after the 3D view's
// frames, or after the machine idled, the same worker decodes markedly slower than in loads
// that follow each other closely, so the second reference and the page's load both follow a
// load of the worker. Each such turn starts once the process is quiet (the last load's 3D
// frames are over), and the page's first two loads are untimed: until then the page, which
// holds its shown volume and mask while the next load is built, takes memory the process never
// had, where the worker alone reuses its last volume's.
// After the loads, the least display is timed as a reference: three plain widgets in the MPR
// views' places, each drawing its view's picture scaled as the view does but without overlays,
// in one window update. The worker's time plus that is the least time in which any page that
// builds its views from the finished volume could show it on this machine.
// With ZEROVA_BENCH_LOG=1 the log records of the loads are printed with their times;
// ZEROVA_BENCH_SCREENSHOT=file.png saves what the display shows of the page after the last load.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" bench/viewer3d_page_load_bench [--busy[=N]]
// --busy[=N] keeps N other processes spinning meanwhile (default: one per core but one).
#include "BenchBusyMachine.h"
#include "BenchTiming.h"

#include "data/DBDataset.h"
#include "data/DBVolume.h"
#include "data/VolumeLoadWorker.h"
#include "foundation/LogManager.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"
#include "view3d/VolumeRendererChoice.h"
#include "viewer3d/Viewer3DPage.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkImageData.h>
#include <vtkRenderWindow.h>
#include <vtkSmartPointer.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

// The page's loader as the benchmark sees it (the page lets this name in).
struct Viewer3DPageTestAccess
{
    static VolumeLoadWorker* worker(const Viewer3DPage& page)
    {
        return static_cast<VolumeLoadWorker*>(page.m_loader.worker());
    }
};

namespace {

constexpr int kSide = 512;
constexpr int kSlices = 300;

QByteArray newUid()
{
    char buffer[100];
    return QByteArray(dcmGenerateUniqueIdentifier(buffer, SITE_INSTANCE_UID_ROOT));
}

// One CT slice: a disc of soft tissue in air, with a bright core that moves along z.
std::int64_t g_expectedSum = 0;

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
            const Sint16 value = Sint16(r2 < core * core ? 300 : (r2 < 200 * 200 ? 40 : -1000));
            pixels[std::size_t(y) * kSide + x] = value;
            g_expectedSum += value;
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
// Each load's time, for the medians (a single slow load moves the means).
std::vector<double> g_workerLoads;
std::vector<double> g_pageShownLoads;
std::vector<double> g_pagePaintedLoads;
// The worker alone once more right before each page load, so that both meet the machine in the
// same state (the loads of the worker's own benchmark run back to back).
std::vector<double> g_workerBesideLoads;

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}
vtkSmartPointer<vtkImageData> g_workerVolume;

// Whether a built volume is the series as written: its size and the sum of its voxels.
bool volumeMatches(vtkImageData* image, const char* who)
{
    if (!image) {
        std::printf("%s: no volume\n", who);
        return false;
    }
    const int* dims = image->GetDimensions();
    std::int64_t sum = 0;
    const std::size_t count = std::size_t(image->GetNumberOfPoints());
    if (image->GetScalarType() == VTK_SHORT) {
        const auto* voxels = static_cast<const short*>(image->GetScalarPointer());
        for (std::size_t i = 0; i < count; ++i)
            sum += voxels[i];
    }
    const bool ok = dims[0] == kSide && dims[1] == kSide && dims[2] == kSlices && sum == g_expectedSum;
    std::printf("%s: %d x %d x %d voxels (%s), sum %lld (expected %lld): %s\n", who, dims[0], dims[1], dims[2],
                image->GetScalarTypeAsString(), static_cast<long long>(sum), static_cast<long long>(g_expectedSum),
                ok ? "ok" : "WRONG");
    return ok;
}

bool workerAlone()
{
    // The last load's volume goes before this one is built, as the page lets its previous
    // volume go once a new one is shown: each load then finds memory that was just in use.
    // (Built while the last volume is still held, the new one lands on memory the virtual
    // machine may have handed back to its host, which is touched first at a fraction of the
    // usual speed.)
    g_workerVolume = nullptr;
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
                         g_workerVolume = image;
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
    g_workerLoads.clear();
    workerAlone(); // untimed: the first load of a run meets a cold machine
    g_workerSeconds = benchtiming::meanSeconds(state, "worker load failed", [] {
        QElapsedTimer timer;
        timer.start();
        const bool ok = workerAlone();
        g_workerLoads.push_back(double(timer.nsecsElapsed()) * 1e-9);
        return ok;
    });
    if (!volumeMatches(g_workerVolume, "worker alone"))
        state.SkipWithError("worker built a wrong volume");
    g_workerVolume = nullptr;
}

// Where the page's time goes, summed over the timed loads.
struct Phases
{
    double untilVolume = 0.0;  // start of the load until the worker emits the volume
    double handOverStarts = 0.0;  // ... until the page starts its hand-over (queued delivery)
    double untilHandedOver = 0.0; // ... until the page's hand-over has returned
    double framesInHandOver = 0.0; // renders of the 3D view inside the hand-over
    double frames3D = 0.0;     // renders of the 3D view (ray casting, texture upload)
    int frameCount3D = 0;
    double paintsMpr = 0.0;    // paint events of the three MPR views
    int paintCountMpr = 0;
    double paintedMpr = 0.0;   // start of the load until every MPR view painted the new volume
    double shownMpr = 0.0;     // ... and the window update with those paints was on the screen
    double first3DFrameDone = 0.0; // ... until the 3D view's first frame of it was done
    int first3DFrames = 0;         // loads whose first 3D frame was seen within the wait
};
Phases g_phases;
double g_pageWithoutFrames = 0.0;
double g_pageWith3DFrame = 0.0;
double g_pagePainted = 0.0;

// Times the 3D view's renders through its render window's start and end events.
class RenderClock
{
public:
    explicit RenderClock(vtkRenderWindow* window) : m_window(window)
    {
        m_command = vtkSmartPointer<vtkCallbackCommand>::New();
        m_command->SetClientData(this);
        m_command->SetCallback([](vtkObject*, unsigned long event, void* self, void*) {
            auto* clock = static_cast<RenderClock*>(self);
            if (event == vtkCommand::StartEvent) {
                clock->m_timer.start();
            } else if (clock->m_timer.isValid()) {
                g_phases.frames3D += double(clock->m_timer.nsecsElapsed()) * 1e-9;
                ++g_phases.frameCount3D;
                clock->m_timer.invalidate();
            }
        });
        if (m_window) {
            m_start = m_window->AddObserver(vtkCommand::StartEvent, m_command);
            m_end = m_window->AddObserver(vtkCommand::EndEvent, m_command);
        }
    }
    ~RenderClock()
    {
        if (m_window) {
            m_window->RemoveObserver(m_start);
            m_window->RemoveObserver(m_end);
        }
    }

private:
    vtkRenderWindow* m_window;
    vtkSmartPointer<vtkCallbackCommand> m_command;
    QElapsedTimer m_timer;
    unsigned long m_start = 0, m_end = 0;
};

// Times the queued call in which the page takes the new volume over: the call during which its
// volume changes.
class HandOverClock : public QObject
{
public:
    explicit HandOverClock(Viewer3DPage& page, QElapsedTimer& load) : m_page(page), m_load(load) {}
    qint64 started = 0; // since the start of the load
    double frames = 0.0; // 3D renders while it ran

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::MetaCall || m_inside || !m_load.isValid())
            return false;
        m_inside = true;
        DBVolume* before = m_page.volume();
        const qint64 start = m_load.nsecsElapsed();
        const double framesBefore = g_phases.frames3D;
        watched->event(event);
        if (m_page.volume() != before) {
            started = start;
            frames = g_phases.frames3D - framesBefore;
        }
        m_inside = false;
        return true;
    }

private:
    Viewer3DPage& m_page;
    QElapsedTimer& m_load;
    bool m_inside = false;
};

// Times the paint events of the MPR views (the event is handled inside the filter).
class PaintClock : public QObject
{
public:
    // Paints counted since the load began, of views that show a volume other than `previous`
    // (the one shown before the load, which the page holds until the new one is shown): the
    // paints of the new volume, however early they come.
    std::atomic<bool> armed{false};
    const vtkImageData* previous = nullptr;
    int paints = 0;
    std::set<QObject*> painted; // the views that painted since it was armed
    const QElapsedTimer* load = nullptr;
    qint64 allPainted = 0; // since the start of the load, once each view has painted

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || m_inside || !armed)
            return false;
        const auto* view = qobject_cast<MPRView*>(watched);
        if (!view || !view->GetVolume() || view->GetVolume() == previous)
            return false;
        m_inside = true;
        QElapsedTimer timer;
        timer.start();
        static_cast<QObject*>(watched)->event(event);
        g_phases.paintsMpr += double(timer.nsecsElapsed()) * 1e-9;
        ++g_phases.paintCountMpr;
        ++paints;
        painted.insert(watched);
        if (painted.size() == 3 && !allPainted && load)
            allPainted = load->nsecsElapsed();
        m_inside = false;
        return true;
    }

private:
    bool m_inside = false;
};

// Times the window's updates, in which widgets paint and the window is composed and put on the
// screen: the MPR views show the new volume once the update in which the last of them painted
// it has returned.
class UpdateClock : public QObject
{
public:
    UpdateClock(const PaintClock& paints, const QElapsedTimer& load) : m_paints(paints), m_load(load) {}
    qint64 shown = 0; // since the start of the load; 0 until then

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::UpdateRequest || m_inside || !m_paints.armed || shown || !m_load.isValid())
            return false;
        m_inside = true;
        watched->event(event);
        if (m_paints.painted.size() >= 3)
            shown = m_load.nsecsElapsed();
        m_inside = false;
        return true;
    }

private:
    const PaintClock& m_paints;
    const QElapsedTimer& m_load;
    bool m_inside = false;
};

// Runs the event loop until `done` (checked after each batch of events), for at most `limitMs`.
// The thread sleeps while there is nothing to do, as in the application's own event loop: a
// loop that polls would take a core from the loader's threads.
// True when `done` came true.
template <typename Done> bool runEventsUntil(Done done, int limitMs)
{
    QTimer tick; // wakes the loop now and then to check the limit
    tick.start(50);
    QElapsedTimer patience;
    patience.start();
    while (!done() && patience.elapsed() < limitMs)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

// CPU time the process has used so far, in seconds.
double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Runs the event loop until the process has used less than a tenth of a core over 200 ms (its
// threads are done: the 3D view's frames, the page's work after a load), for at most 30 s.
void waitUntilQuiet()
{
    QElapsedTimer patience;
    patience.start();
    while (patience.elapsed() < 30000) {
        const double before = processCpuSeconds();
        QElapsedTimer window;
        window.start();
        runEventsUntil([&] { return window.elapsed() >= 200; }, 250);
        if (processCpuSeconds() - before < 0.02)
            return;
    }
    std::printf("the process did not go quiet within 30 s\n");
}

// How long a load waits for the 3D view's first frame of the new volume.
constexpr int kFrameWaitMs = 30000;

// The least any page can do to show a volume once it has it: three plain widgets where the MPR
// views are, each drawing the picture of its view scaled into its place (as the views draw
// theirs, without overlays), painted in one window update and put on the screen. Timed after
// the loads, in the same window; its median, added to the worker's time, is the least time in
// which a page that builds its views from the finished volume can show it.
class PlainPicture : public QWidget
{
public:
    PlainPicture(QWidget* parent, const QImage& picture, const QRectF& target)
        : QWidget(parent), m_picture(picture), m_target(target)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        ++paints;
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        const QRect covered = m_target.toAlignedRect() & rect();
        for (int top = covered.top(); top <= covered.bottom(); top += 64) {
            painter.setClipRect(QRect(covered.left(), top, covered.width(), std::min(64, covered.bottom() - top + 1)));
            painter.drawImage(m_target, m_picture, QRectF(m_picture.rect()));
        }
    }

private:
    QImage m_picture;
    QRectF m_target;
};

std::vector<double> g_leastDisplay;

void timeLeastDisplay(Viewer3DPage& page)
{
    g_leastDisplay.clear();
    QWidget* parent = nullptr;
    QRegion region;
    std::vector<PlainPicture*> plain;
    for (int i = 0; i < 3; ++i) {
        MPRView* view = page.mainView()->GetMPRView(i);
        if (!view || !view->isVisible() || (parent && view->parentWidget() != parent))
            return;
        parent = view->parentWidget();
        const QImage picture = view->GetPicture().toImage().convertToFormat(QImage::Format_RGB32);
        auto* widget = new PlainPicture(parent, picture, view->GetImageTarget());
        widget->setGeometry(view->geometry());
        widget->show();
        widget->raise();
        plain.push_back(widget);
        region += view->geometry();
    }
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
    for (int r = 0; r < 15; ++r) {
        for (PlainPicture* widget : plain)
            widget->paints = 0;
        QElapsedTimer timer;
        timer.start();
        // One window update for the three (as a window update after the views changed).
        for (PlainPicture* widget : plain)
            widget->update();
        QApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        const double ms = double(timer.nsecsElapsed()) * 1e-9;
        bool all = true;
        for (PlainPicture* widget : plain)
            all = all && widget->paints > 0;
        if (all)
            g_leastDisplay.push_back(ms);
    }
    for (PlainPicture* widget : plain)
        delete widget;
    QApplication::processEvents();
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
    View3DWidget* view3d = page.mainView()->GetView3D();
    RenderClock renderClock(view3d && view3d->GetRenderWidget() ? view3d->GetRenderWidget()->renderWindow()
                                                                 : nullptr);
    PaintClock paintClock;
    for (int i = 0; i < 3; ++i) {
        if (MPRView* view = page.mainView()->GetMPRView(i))
            view->installEventFilter(&paintClock);
    }
    g_phases = Phases();
    g_pageShownLoads.clear();
    g_pagePaintedLoads.clear();
    g_workerBesideLoads.clear();
    QElapsedTimer clock;
    paintClock.load = &clock;
    HandOverClock handOverClock(page, clock);
    page.installEventFilter(&handOverClock);
    UpdateClock updateClock(paintClock, clock);
    qApp->installEventFilter(&updateClock);
    const auto pageLoad = [&page, &paintClock, &clock, &handOverClock, &updateClock, view3d] {
        // Both the worker's loads and the page's start from a quiet process: the 3D view's
        // frames of the last load (ray cast on the CPU) are over.
        waitUntilQuiet();
        {
            // Twice, the second timed: so the timed one and the page's load both follow a load
            // of the worker (and not the 3D view's frames).
            if (!workerAlone())
                return false;
            QElapsedTimer worker;
            worker.start();
            if (!workerAlone())
                return false;
            g_workerBesideLoads.push_back(double(worker.nsecsElapsed()) * 1e-9);
            g_workerVolume = nullptr;
        }
        DBVolume* before = page.volume();
        handOverClock.started = 0;
        handOverClock.frames = 0.0;
        updateClock.shown = 0;
        paintClock.allPainted = 0;
        const double stillBefore =
            view3d && view3d->GetRenderWidget() ? view3d->GetRenderWidget()->lastStillFrameMilliseconds() : 0.0;
        // Armed before the load: the hand-over may paint the views before the worker's thread
        // returns from handing the volume over.
        paintClock.previous = before ? before->GetVolumeData() : nullptr;
        paintClock.paints = 0;
        paintClock.painted.clear();
        paintClock.armed = true;
        clock.start();
        page.loadVolumeData(seriesFiles());
        std::atomic<qint64> emitted{0};
        if (VolumeLoadWorker* worker = Viewer3DPageTestAccess::worker(page)) {
            QObject::connect(
                worker, &VolumeLoadWorker::volumeAndDatasetReady, worker,
                [&emitted, &clock](vtkImageData*, DBDataset*) { emitted = clock.nsecsElapsed(); },
                Qt::DirectConnection);
        }
        runEventsUntil([&] { return page.volume() != before; }, 60000);
        const qint64 handedOver = clock.nsecsElapsed();
        const int framesAtHandOver = g_phases.frameCount3D;
        // Shown: each of the three MPR views has painted the new volume and the window update
        // that painted the last of them has put it on the screen (the page paints them in the
        // hand-over). The 3D view's first frame is timed on its own (below): on a software
        // OpenGL it costs seconds that a GPU spends in milliseconds.
        runEventsUntil([&] { return paintClock.painted.size() >= 3; }, 20000);
        const qint64 shown = updateClock.shown ? updateClock.shown : clock.nsecsElapsed();
        // Then the 3D view's first frame of the new volume (outside the page's time): through
        // the render window's events on the GPU ray caster; on the CPU ray caster the render
        // thread draws it, so its end shows as a new still-frame time of the view.
        View3DWidgetBase* render = view3d ? view3d->GetRenderWidget() : nullptr;
        const bool cpuFrames = render && render->volumeRenderer() == VolumeRendererChoice::CpuRayCast;
        const bool seen = runEventsUntil(
            [&] {
                return cpuFrames ? render->lastStillFrameMilliseconds() != stillBefore
                                 : g_phases.frameCount3D != framesAtHandOver;
            },
            kFrameWaitMs);
        if (seen) {
            g_phases.first3DFrameDone += double(clock.nsecsElapsed()) * 1e-9;
            ++g_phases.first3DFrames;
            if (cpuFrames) {
                g_phases.frames3D += render->lastStillFrameMilliseconds() * 1e-3;
                ++g_phases.frameCount3D;
            }
        }
        runEventsUntil([&] { return !page.isLoading(); }, 60000); // the load's end, untimed
        QApplication::processEvents();
        clock.invalidate();
        g_phases.shownMpr += double(shown) * 1e-9;
        g_phases.paintedMpr += double(paintClock.allPainted ? paintClock.allPainted : shown) * 1e-9;
        g_pageShownLoads.push_back(double(shown) * 1e-9);
        g_pagePaintedLoads.push_back(double(paintClock.allPainted ? paintClock.allPainted : shown) * 1e-9);
        g_phases.untilVolume += double(emitted.load()) * 1e-9;
        g_phases.untilHandedOver += double(handedOver) * 1e-9;
        g_phases.handOverStarts += double(handOverClock.started) * 1e-9;
        g_phases.framesInHandOver += handOverClock.frames;
        return page.volume() && page.volume() != before;
    };
    // Two loads untimed, as the worker's benchmark leaves its first load untimed: the page holds
    // the shown volume and its mask while the next load is built, so the first two loads take
    // memory the process never had (the worker alone reuses its last volume's from the second
    // load on); from the third load on the page reuses its memory as well.
    for (int warmUp = 0; warmUp < 2; ++warmUp) {
        if (!pageLoad()) {
            state.SkipWithError("page load failed");
            return;
        }
    }
    g_phases = Phases();
    g_pageShownLoads.clear();
    g_pagePaintedLoads.clear();
    g_workerBesideLoads.clear();
    g_pageSeconds = benchtiming::meanSeconds(state, "page load failed", pageLoad);
    const double n = double(state.iterations());
    if (!volumeMatches(page.volume() ? page.volume()->GetVolumeData() : nullptr, "3D page"))
        state.SkipWithError("page shows a wrong volume");
    // The page's time: until the MPR views show the new volume (the loop's own time also holds
    // the wait for the 3D view's first frame).
    g_pageSeconds = g_phases.shownMpr / n;
    g_pageWith3DFrame = g_phases.first3DFrames ? g_phases.first3DFrameDone / g_phases.first3DFrames : 0.0;
    g_pageWithoutFrames = g_pageSeconds - g_phases.paintsMpr / n;
    std::printf("3D page phases (mean of %d loads): worker emits the volume %.0f ms; hand-over starts %.0f ms; "
                "hand-over done %.0f ms (%.0f ms of it 3D renders); 3D view %.0f ms in %.1f renders; "
                "MPR views %.0f ms in %.1f paints; MPR views painted %.0f ms, shown (window composed) %.0f ms; "
                "3D view's first frame done %.0f ms\n",
                int(n), g_phases.untilVolume / n * 1e3, g_phases.handOverStarts / n * 1e3,
                g_phases.untilHandedOver / n * 1e3, g_phases.framesInHandOver / n * 1e3, g_phases.frames3D / n * 1e3,
                g_phases.frameCount3D / n, g_phases.paintsMpr / n * 1e3, g_phases.paintCountMpr / n,
                g_phases.paintedMpr / n * 1e3, g_pageSeconds * 1e3, g_pageWith3DFrame * 1e3);
    g_pagePainted = g_phases.paintedMpr / n;
    timeLeastDisplay(page);
    // With ZEROVA_BENCH_SCREENSHOT naming a PNG file, what the display shows of the page after
    // the last load (as the window was last composed).
    const QString screenshot = qEnvironmentVariable("ZEROVA_BENCH_SCREENSHOT");
    if (!screenshot.isEmpty() && page.screen())
        page.screen()->grabWindow(page.winId()).save(screenshot);
}

BENCHMARK(BM_VolumeLoadWorkerAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_Viewer3DPageLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    const int busyCount = benchbusy::takeBusyProcessCount(argc, argv);
    std::unique_ptr<benchbusy::BusyProcesses> busy;
    if (busyCount > 0)
        busy = std::make_unique<benchbusy::BusyProcesses>(busyCount);
    const std::string loadBefore = benchbusy::loadAverage();
    QApplication application(argc, argv);
    // With ZEROVA_BENCH_LOG set, the page's log (with millisecond times) goes to standard output,
    // which shows where a load spends its time between the records.
    if (qEnvironmentVariableIsSet("ZEROVA_BENCH_LOG"))
        LogManager::instance()->initialize(QDir::tempPath() + QStringLiteral("/viewer3d_page_load_bench_logs"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("%d busy processes; load average before %s, after %s\n", busyCount, loadBefore.c_str(),
                benchbusy::loadAverage().c_str());
    if (g_workerSeconds > 0.0 && g_pageSeconds > 0.0) {
        // Each page load against the worker timed right before it, in the same turn.
        std::vector<double> ratios;
        for (std::size_t i = 0; i < g_pageShownLoads.size() && i < g_workerBesideLoads.size(); ++i)
            ratios.push_back(g_pageShownLoads[i] / g_workerBesideLoads[i]);
        if (!ratios.empty())
            std::printf("MPR views shown / worker right before, per load: min %.3f median %.3f (target <= 1.1)\n",
                        *std::min_element(ratios.begin(), ratios.end()), median(ratios));
        std::printf("3D page load until the MPR views show the volume / worker alone: %.3f (target <= 1.1)\n",
                    g_pageSeconds / g_workerSeconds);
        std::printf("the same until the MPR views painted, before the window is composed / worker alone: %.3f\n",
                    g_pagePainted / g_workerSeconds);
        std::printf("the same without the MPR views' paints / worker alone: %.3f\n",
                    g_pageWithoutFrames / g_workerSeconds);
        for (const auto& [name, loads] : {std::pair<const char*, const std::vector<double>*>{"worker's benchmark", &g_workerLoads},
                                          {"worker right before each page load", &g_workerBesideLoads}}) {
            const double workerMedian = median(*loads);
            if (workerMedian > 0.0)
                std::printf("medians of the loads, %s (%.1f ms): shown / worker %.3f, painted / worker %.3f\n", name,
                            workerMedian * 1e3, median(g_pageShownLoads) / workerMedian,
                            median(g_pagePaintedLoads) / workerMedian);
        }
        auto list = [](const char* name, const std::vector<double>& values) {
            std::printf("%s (ms):", name);
            for (double v : values)
                std::printf(" %.1f", v * 1e3);
            std::printf("\n");
        };
        list("each load, worker's benchmark", g_workerLoads);
        list("each load, worker right before the page load", g_workerBesideLoads);
        list("each load, page until shown", g_pageShownLoads);
        if (!g_leastDisplay.empty()) {
            const double least = median(g_leastDisplay);
            list("least display: three plain pictures where the MPR views are, one window update", g_leastDisplay);
            std::printf("least display median %.2f ms: (worker alone + least display) / worker alone %.3f, the "
                        "page's own time after the worker against it: %.1f ms\n",
                        least * 1e3, (median(g_workerLoads) + least) / median(g_workerLoads),
                        (median(g_pageShownLoads) - median(g_workerLoads)) * 1e3);
        } else {
            std::printf("least display: not timed (the MPR views do not share a parent or were not painted)\n");
        }
        if (g_pageWith3DFrame > 0.0)
            std::printf("until the 3D view's first frame is also done (%d of the loads) / worker alone: %.3f\n",
                        g_phases.first3DFrames, g_pageWith3DFrame / g_workerSeconds);
        else
            std::printf("the 3D view's first frame was not seen within %d ms of any load\n", kFrameWaitMs);
    }
    return 0;
}
