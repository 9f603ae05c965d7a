// Which ray caster draws the 3D view, and the CPU ray caster on its render thread: the choice
// from the OpenGL renderer's name and the setting, the same picture as the GPU ray caster on a
// cut head-to-feet phantom, paints that never wait for a frame, and coarse frames while the
// camera moves followed by one full-quality frame.
#include "TestSupport.h"
#include "View3DFixtures.h"

#include "data/DBDataset.h"
#include "data/DBVolume.h"
#include "foundation/BackgroundPool.h"
#include "foundation/GlobalConfig.h"
#include "view3d/GraphicsSetup.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"
#include "view3d/VolumeRenderThread.h"
#include "view3d/VolumeRendererChoice.h"
#include "view3d/VolumeScene.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcvrss.h>

#include <vtkCamera.h>
#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkMultiThreader.h>
#include <vtkPointData.h>
#include <vtkRenderer.h>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace view3dtest;
using zerova::test::TickGaps;

namespace {

// Restores the process's renderer preference when a test ends.
struct PreferenceScope {
    explicit PreferenceScope(VolumeRendererChoice::Preference p) { VolumeRendererChoice::setProcessPreference(p); }
    ~PreferenceScope() { VolumeRendererChoice::setProcessPreference(VolumeRendererChoice::Auto, false); }
};

bool softwareOpenGL(View3DWidgetBase* base)
{
    return VolumeRendererChoice::isSoftwareRenderer(base->openGLRenderer());
}

// Mean absolute difference per colour channel (0..255) and the share of pixels that differ
// by more than `tolerance` in some channel.
void compare(const QImage& a, const QImage& b, double& meanDifference, double& differingShare, int tolerance)
{
    double sum = 0;
    int differing = 0;
    const int w = std::min(a.width(), b.width());
    const int h = std::min(a.height(), b.height());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int dr = std::abs(qRed(p) - qRed(q));
            const int dg = std::abs(qGreen(p) - qGreen(q));
            const int db = std::abs(qBlue(p) - qBlue(q));
            sum += dr + dg + db;
            if (std::max({dr, dg, db}) > tolerance)
                ++differing;
        }
    meanDifference = sum / (3.0 * w * h);
    differingShare = double(differing) / (w * h);
}

// A ball of 1000 in -1000 with a small bright knob toward the head (+z), stored head to feet
// (direction diag(1, 1, -1)); the clip mask cuts away the front (patient-anterior, -y) third.
struct CutPhantom {
    vtkSmartPointer<vtkImageData> data;
    vtkSmartPointer<vtkImageData> mask;
    std::unique_ptr<DBVolume> volume;
};

CutPhantom makeCutPhantom()
{
    Geometry headToFeet;
    headToFeet.direction = {1, 0, 0, 0, 1, 0, 0, 0, -1};
    headToFeet.origin = {0, 0, kSide - 1.0};
    CutPhantom p;
    p.data = makeSphere(kSide, 14.0, 1000, headToFeet);
    auto* voxels = static_cast<short*>(p.data->GetScalarPointer());
    // Index z runs from head (0) to feet: the knob at small z is at the top of the picture.
    for (int z = 2; z < 8; ++z)
        for (int y = 20; y < 28; ++y)
            for (int x = 20; x < 28; ++x)
                voxels[(z * kSide + y) * kSide + x] = 1000;
    p.mask = makeMask(p.data, 1);
    for (int z = 0; z < kSide; ++z)
        for (int y = 0; y < kSide / 3 + 4; ++y)
            for (int x = 0; x < kSide; ++x)
                maskVoxels(p.mask)[(z * kSide + y) * kSide + x] = 0;
    p.volume = std::make_unique<DBVolume>(p.data, nullptr);
    p.volume->SetMask(p.mask);
    return p;
}

// The cut phantom as a view of 200 × 200 shows it (without the orientation marker); null when
// no view could show it.
QImage cutPhantomPicture()
{
    CutPhantom cut = makeCutPhantom();
    auto reference = makeView(200, 200);
    if (!reference || !reference->initializeWithVolume(cut.volume.get()))
        return QImage();
    reference->GetView3DWidgetBase()->SetOrientationMarkerEnabled(false);
    return grab(*reference);
}

} // namespace

TEST(VolumeRendererChoice, SoftwareRenderersAreRecognisedByName)
{
    struct Case {
        const char* name;
        bool software;
    };
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa X11 swrast", true},
        {"GDI Generic", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VolumeRendererChoice::isSoftwareRenderer(QString::fromUtf8(c.name)), c.software) << c.name;
}

TEST(VolumeRendererChoice, ThePreferenceWinsAndAutoFollowsTheRenderer)
{
    using C = VolumeRendererChoice;
    struct Case {
        C::Preference preference;
        const char* renderer;
        C::Renderer expected;
    };
    const Case cases[] = {
        {C::Auto, "llvmpipe (LLVM 15.0.6, 256 bits)", C::CpuRayCast},
        {C::Auto, "NVIDIA GeForce RTX 3060/PCIe/SSE2", C::GpuRayCast},
        {C::Auto, "", C::GpuRayCast},
        {C::PreferGpu, "llvmpipe (LLVM 15.0.6, 256 bits)", C::GpuRayCast},
        {C::PreferCpu, "NVIDIA GeForce RTX 3060/PCIe/SSE2", C::CpuRayCast},
    };
    for (const Case& c : cases) {
        const C::Choice choice = C::choose(c.preference, QString::fromUtf8(c.renderer));
        EXPECT_EQ(choice.renderer, c.expected) << c.renderer;
        EXPECT_FALSE(choice.reason.isEmpty());
    }
    EXPECT_EQ(C::parsePreference(QStringLiteral(" CPU ")), C::PreferCpu);
    EXPECT_EQ(C::parsePreference(QStringLiteral("gpu")), C::PreferGpu);
    EXPECT_EQ(C::parsePreference(QStringLiteral("vulkan")), C::Auto);

    // The setting in the program's config.ini; a value it does not know reads "auto".
    GlobalConfig* config = GlobalConfig::instance();
    EXPECT_EQ(config->getVolumeRenderer(), QStringLiteral("auto"));
    EXPECT_TRUE(config->setVolumeRenderer(QStringLiteral("CPU")));
    EXPECT_EQ(C::preference(), C::PreferCpu);
    EXPECT_FALSE(config->setVolumeRenderer(QStringLiteral("fast")));
    EXPECT_EQ(config->getVolumeRenderer(), QStringLiteral("cpu"));
    EXPECT_TRUE(config->setVolumeRenderer(QStringLiteral("auto")));
    EXPECT_EQ(C::preference(), C::Auto);
}

TEST(View3DRenderer, TheSoftwareContextGetsTheCpuRayCasterAndTheSettingIsHonoured)
{
    GlobalConfig* config = GlobalConfig::instance();
    ASSERT_TRUE(config->setVolumeRenderer(QStringLiteral("auto")));
    auto automatic = makeView(64, 64);
    ASSERT_TRUE(automatic);
    View3DWidgetBase* base = automatic->GetView3DWidgetBase();
    if (!softwareOpenGL(base))
        GTEST_SKIP() << "needs a software OpenGL renderer, this one is " << base->openGLRenderer().toStdString();
    EXPECT_EQ(base->volumeRenderer(), VolumeRendererChoice::CpuRayCast);

    ASSERT_TRUE(config->setVolumeRenderer(QStringLiteral("gpu")));
    auto forcedGpu = makeView(64, 64);
    ASSERT_TRUE(forcedGpu);
    EXPECT_EQ(forcedGpu->GetView3DWidgetBase()->volumeRenderer(), VolumeRendererChoice::GpuRayCast);
    // A widget keeps the renderer it started with.
    EXPECT_EQ(base->volumeRenderer(), VolumeRendererChoice::CpuRayCast);

    ASSERT_TRUE(config->setVolumeRenderer(QStringLiteral("auto")));
    PreferenceScope forcedCpu(VolumeRendererChoice::PreferCpu);
    auto cpu = makeView(64, 64);
    ASSERT_TRUE(cpu);
    EXPECT_EQ(cpu->GetView3DWidgetBase()->volumeRenderer(), VolumeRendererChoice::CpuRayCast);
}

namespace {

// The threads of this process now.
int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// The nice value of each thread of the process named `name` (its id, then the value).
std::map<QString, int> niceOfThreadsNamed(const QByteArray& name)
{
    std::map<QString, int> nice;
    for (const QString& task :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < open || line.mid(open + 1, close - open - 1) != name)
            continue;
        // After the name: state, then fields 4.. of which the 19th of the line is the nice value.
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 16)
            nice[task] = fields[16].toInt();
    }
    return nice;
}

// Draws CPU frames of a ball while the process may use one processor only, and writes the most
// threads the process had while drawing, less those it had before.
// Keeps the calling thread, and the threads it makes from here on, on the first processor it
// may use.
bool keepOnOneProcessor()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
        return false;
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &allowed))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    return sched_setaffinity(0, sizeof(one), &one) == 0;
}

int cpuFramesOnOneProcessor(const QStringList&)
{
    if (!keepOnOneProcessor())
        return 2;
    VolumeRendererChoice::setProcessPreference(VolumeRendererChoice::PreferCpu);
    const vtkSmartPointer<vtkImageData> ball = makeSphere(128, 50.0, 1000);
    DBVolume volume(ball, nullptr);
    auto view = makeView(400, 400);
    if (!view || !view->initializeWithVolume(&volume) ||
        view->GetView3DWidgetBase()->volumeRenderer() != VolumeRendererChoice::CpuRayCast)
        return 3;
    grab(*view); // the pools the first frame starts are there before counting
    QTest::qWait(200);
    const int before = threadCount();
    std::atomic<bool> drawing{true};
    std::atomic<int> most{0};
    std::thread sampler([&] {
        while (drawing)
            most = std::max(most.load(), threadCount());
    });
    for (int turn = 0; turn < 6; ++turn) {
        view->GetView3DWidgetBase()->GetRenderer()->GetActiveCamera()->Azimuth(15);
        grab(*view);
    }
    drawing = false;
    sampler.join();
    // The sampler is a thread of its own.
    std::printf("threads before %d, most while drawing %d\n", before, most.load() - 1);
    std::fflush(stdout);
    return std::clamp(most.load() - 1 - before, 0, 100) + 10;
}
const zerova::test::ChildRegistrar kOneProcessor("cpuFramesOnOneProcessor", cpuFramesOnOneProcessor);

// A program's start on one processor, as the programs start: VTK's default thread count after it,
// plus 10.
int vtkDefaultThreadsOnOneProcessor(const QStringList&)
{
    if (!keepOnOneProcessor())
        return 2;
    GraphicsSetup::prepareBeforeApplication();
    return vtkMultiThreader::GetGlobalDefaultNumberOfThreads() + 10;
}
const zerova::test::ChildRegistrar kDefaultThreads("app:vtkDefaultThreadsOnOneProcessor",
                                                   vtkDefaultThreadsOnOneProcessor);

} // namespace

// The CPU ray caster runs as many threads as the process may use, not one per processor of the
// machine: surplus threads would only take turns with the GUI thread.
TEST(View3DRenderer, TheCpuRayCasterRunsNoMoreThreadsThanTheProcessMayUse)
{
    const zerova::test::ChildResult child = zerova::test::runChild(QStringLiteral("cpuFramesOnOneProcessor"));
    if (child.exitCode == 3)
        GTEST_SKIP() << "no CPU-drawn view here";
    ASSERT_GE(child.exitCode, 10) << child.stdErr.toStdString();
    // One processor: the ray caster draws on its render thread alone (a stray pool thread aside).
    EXPECT_LE(child.exitCode - 10, 1) << child.stdOut.toStdString();
    // And VTK's threaded filters, as the programs set them up.
    const zerova::test::ChildResult start =
        zerova::test::runChild(QStringLiteral("app:vtkDefaultThreadsOnOneProcessor"));
    EXPECT_EQ(start.exitCode, 11) << start.stdErr.toStdString();
}

// The render thread and the ray caster's threads draw at a lower weight than the GUI thread
// (nice 10): where cores are short, a frame gives way to the window.
TEST(View3DRenderer, FramesAreDrawnAtALowerWeightThanTheGuiThread)
{
    PreferenceScope scope(VolumeRendererChoice::PreferCpu);
    const vtkSmartPointer<vtkImageData> ball = makeSphere(96, 40.0, 1000);
    DBVolume volume(ball, nullptr);
    auto view = makeView(300, 300);
    ASSERT_TRUE(view && view->initializeWithVolume(&volume));
    if (view->GetView3DWidgetBase()->volumeRenderer() != VolumeRendererChoice::CpuRayCast)
        GTEST_SKIP() << "no CPU-drawn view here";
    std::atomic<bool> drawing{true};
    std::mutex seenMutex;
    std::map<QString, int> seen;
    std::thread sampler([&] {
        while (drawing) {
            const std::map<QString, int> now = niceOfThreadsNamed("VolumeRenderThr");
            const std::lock_guard<std::mutex> lock(seenMutex);
            seen.insert(now.begin(), now.end());
        }
    });
    for (int turn = 0; turn < 4; ++turn) {
        view->GetView3DWidgetBase()->GetRenderer()->GetActiveCamera()->Azimuth(20);
        grab(*view);
    }
    drawing = false;
    sampler.join();
    ASSERT_FALSE(seen.empty());
    if (QThread::idealThreadCount() > 1)
        EXPECT_GT(seen.size(), 1u) << "the ray caster's own threads were not seen";
    for (const auto& [thread, nice] : seen)
        EXPECT_EQ(nice, 10) << "thread " << thread.toStdString();
    EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid))), 0) << "the GUI thread";
}

// The CPU ray caster draws what the GPU one draws: same transfer function, the clip mask
// hiding the cut voxels (the cut face lit like the GPU's label map), patient orientation.
TEST(View3DRenderer, CpuAndGpuPicturesOfACutHeadToFeetPhantomAgree)
{
    CutPhantom phantom = makeCutPhantom();
    QImage pictures[2];
    const VolumeRendererChoice::Preference preferences[2] = {VolumeRendererChoice::PreferGpu,
                                                             VolumeRendererChoice::PreferCpu};
    for (int i = 0; i < 2; ++i) {
        PreferenceScope scope(preferences[i]);
        auto view = makeView(200, 200);
        ASSERT_TRUE(view);
        View3DWidgetBase* base = view->GetView3DWidgetBase();
        ASSERT_EQ(base->volumeRenderer(),
                  i == 0 ? VolumeRendererChoice::GpuRayCast : VolumeRendererChoice::CpuRayCast);
        ASSERT_TRUE(view->initializeWithVolume(phantom.volume.get()));
        base->SetOrientationMarkerEnabled(false);
        pictures[i] = grab(*view);
    }
    saveScreenshot(pictures[0], "renderer_gpu_cut_phantom");
    saveScreenshot(pictures[1], "renderer_cpu_cut_phantom");

    // Both show the ball (its cut face lit by the ambient term only) and its knob above it
    // (toward the head).
    for (const QImage& p : pictures) {
        EXPECT_GT(brightPixels(p, 50), 8000);
        EXPECT_GT(meanBrightness(p, QPoint(100, 28), 3), 150.0);  // the knob, at the top
        EXPECT_LT(meanBrightness(p, QPoint(100, 172), 3), 30.0); // nothing below the ball
    }
    double meanDifference = 0;
    double differingShare = 0;
    compare(pictures[0], pictures[1], meanDifference, differingShare, 48);
    EXPECT_LT(meanDifference, 6.0);
    EXPECT_LT(differingShare, 0.03);

    // Uncut, the front of the ball is lit: the cut made a difference in both.
    CutPhantom uncut = makeCutPhantom();
    std::fill_n(maskVoxels(uncut.mask), uncut.mask->GetNumberOfPoints(), 1);
    PreferenceScope scope(VolumeRendererChoice::PreferCpu);
    auto view = makeView(200, 200);
    ASSERT_TRUE(view && view->initializeWithVolume(uncut.volume.get()));
    compare(pictures[1], grab(*view), meanDifference, differingShare, 48);
    EXPECT_GT(differingShare, 0.05);
}

// The render thread's copy of a new mask is made on a worker once the mask is set; a mask
// changed after that, before the first frame, is drawn as changed (the copy is filled again).
TEST(View3DRenderer, AMaskChangedBeforeTheFirstFrameIsDrawnAsChanged)
{
    PreferenceScope scope(VolumeRendererChoice::PreferCpu);
    const QImage cutPicture = cutPhantomPicture();
    ASSERT_FALSE(cutPicture.isNull());

    // Set uncut, then cut as the phantom is before its first frame.
    CutPhantom later = makeCutPhantom();
    std::vector<unsigned char> cutVoxels(maskVoxels(later.mask), maskVoxels(later.mask) + later.mask->GetNumberOfPoints());
    std::fill_n(maskVoxels(later.mask), later.mask->GetNumberOfPoints(), 1);
    auto view = makeView(200, 200);
    ASSERT_TRUE(view);
    ASSERT_EQ(view->GetView3DWidgetBase()->volumeRenderer(), VolumeRendererChoice::CpuRayCast);
    ASSERT_TRUE(view->initializeWithVolume(later.volume.get()));
    view->GetView3DWidgetBase()->SetOrientationMarkerEnabled(false);
    QTest::qWait(200); // the worker's copy of the uncut mask is done meanwhile
    std::copy(cutVoxels.begin(), cutVoxels.end(), maskVoxels(later.mask));
    later.mask->GetPointData()->GetScalars()->Modified();
    later.mask->Modified();
    double meanDifference = 0;
    double differingShare = 0;
    compare(cutPicture, grab(*view), meanDifference, differingShare, 48);
    EXPECT_LT(meanDifference, 2.0);
    EXPECT_LT(differingShare, 0.01);

    // Unchanged, the copy made on the worker is what is drawn.
    CutPhantom unchanged = makeCutPhantom();
    auto third = makeView(200, 200);
    ASSERT_TRUE(third);
    ASSERT_EQ(third->GetView3DWidgetBase()->volumeRenderer(), VolumeRendererChoice::CpuRayCast);
    ASSERT_TRUE(third->initializeWithVolume(unchanged.volume.get()));
    third->GetView3DWidgetBase()->SetOrientationMarkerEnabled(false);
    QTest::qWait(200);
    compare(cutPicture, grab(*third), meanDifference, differingShare, 48);
    EXPECT_LT(meanDifference, 2.0);
    EXPECT_LT(differingShare, 0.01);

    // Changed after its first frame, twice: the spare copy made on a worker after that frame,
    // and then the first copy again, are filled with the mask as it is each time.
    const std::vector<unsigned char> cutMask(maskVoxels(unchanged.mask),
                                             maskVoxels(unchanged.mask) + unchanged.mask->GetNumberOfPoints());
    const auto setMask = [&](const std::function<void(unsigned char*)>& write) {
        write(maskVoxels(unchanged.mask));
        unchanged.mask->GetPointData()->GetScalars()->Modified();
        unchanged.mask->Modified();
        third->UpdateMask();
        QTest::qWait(200);
    };
    // Each change cuts the thread's copy anew in place: the normals of the uncut voxels are kept,
    // not worked out again (seconds of a core on a study), and each picture is the one a view
    // made for that mask from the start shows.
    QImage uncutPicture;
    {
        CutPhantom uncut = makeCutPhantom();
        std::fill_n(maskVoxels(uncut.mask), uncut.mask->GetNumberOfPoints(), 1);
        auto reference = makeView(200, 200);
        ASSERT_TRUE(reference && reference->initializeWithVolume(uncut.volume.get()));
        reference->GetView3DWidgetBase()->SetOrientationMarkerEnabled(false);
        uncutPicture = grab(*reference);
    }
    const quint64 built = VolumeRenderThread::copiesBuilt();
    const quint64 recut = VolumeRenderThread::recuts();
    setMask([&](unsigned char* voxels) { std::fill_n(voxels, cutMask.size(), 1); });
    const QImage uncutShown = grab(*third);
    compare(cutPicture, uncutShown, meanDifference, differingShare, 48);
    EXPECT_GT(differingShare, 0.05) << "uncut, the front of the ball shows";
    compare(uncutPicture, uncutShown, meanDifference, differingShare, 48);
    EXPECT_LT(meanDifference, 2.0);
    EXPECT_LT(differingShare, 0.01);
    setMask([&](unsigned char* voxels) { std::copy(cutMask.begin(), cutMask.end(), voxels); });
    compare(cutPicture, grab(*third), meanDifference, differingShare, 48);
    EXPECT_LT(meanDifference, 2.0);
    EXPECT_LT(differingShare, 0.01);
    EXPECT_EQ(VolumeRenderThread::copiesBuilt(), built) << "a mask change built the copy anew";
    EXPECT_EQ(VolumeRenderThread::recuts(), recut + 2);
}

// A new mask's copy for the render thread is made on a worker. A paint that comes before the copy
// is made neither waits for it (every thread of the background pool is held here, so a wait would
// never end) nor draws without the mask: the scene goes once the copy is made, and the frame then
// shows the volume as cut. Qt's global pool stays busy until then: the painting thread's parallel
// fills wait there, so the copy must not.
TEST(View3DRenderer, APaintDoesNotWaitForTheMaskCopyAndTheSceneFollowsIt)
{
    PreferenceScope scope(VolumeRendererChoice::PreferCpu);
    const QImage cutPicture = cutPhantomPicture();
    ASSERT_FALSE(cutPicture.isNull());

    // Should the paint wait after all, the pools are let go after a while so that the test ends.
    zerova::test::PoolHold qtPool(QThreadPool::globalInstance(), 20000);
    zerova::test::PoolHold pool(BackgroundPool::instance(), 20000);

    CutPhantom later = makeCutPhantom();
    auto view = makeView(200, 200);
    ASSERT_TRUE(view);
    View3DWidgetBase* base = view->GetView3DWidgetBase();
    ASSERT_EQ(base->volumeRenderer(), VolumeRendererChoice::CpuRayCast);
    ASSERT_TRUE(view->initializeWithVolume(later.volume.get()));
    base->SetOrientationMarkerEnabled(false);
    const QImage before = base->lastFrame();
    base->repaint();
    QTest::qWait(300);
    EXPECT_FALSE(pool.letGoByWatchdog()) << "the paint waited for the mask's copy";
    EXPECT_EQ(base->lastFrame().cacheKey(), before.cacheKey()) << "the paint made the mask's copy itself, or drew without it";

    pool.release();
    QElapsedTimer timer;
    timer.start();
    while (base->lastFrame().cacheKey() == before.cacheKey() && timer.elapsed() < 30000)
        QTest::qWait(10);
    ASSERT_NE(base->lastFrame().cacheKey(), before.cacheKey()) << "no frame once the copy was made";
    EXPECT_FALSE(qtPool.letGoByWatchdog()) << "the copy or the frame waited for Qt's global pool";
    qtPool.release();
    ASSERT_TRUE(base->waitForCurrentFrame(30000));
    double meanDifference = 0;
    double differingShare = 0;
    compare(cutPicture, grab(*view), meanDifference, differingShare, 48);
    EXPECT_LT(meanDifference, 2.0);
    EXPECT_LT(differingShare, 0.01);
}

// A mask changed on a shown volume is copied for the render thread on a worker, not in the
// paint: with every thread of the background pool held, the paint neither waits nor draws the
// old mask as new, and the frame of the changed mask follows once the pool is free.
TEST(View3DRenderer, AChangedMaskIsCopiedOffTheGuiThreadAndThenDrawn)
{
    PreferenceScope scope(VolumeRendererChoice::PreferCpu);
    const QImage cutPicture = cutPhantomPicture();
    ASSERT_FALSE(cutPicture.isNull());
    CutPhantom shown = makeCutPhantom();
    auto view = makeView(200, 200);
    ASSERT_TRUE(view);
    View3DWidgetBase* base = view->GetView3DWidgetBase();
    ASSERT_EQ(base->volumeRenderer(), VolumeRendererChoice::CpuRayCast);
    ASSERT_TRUE(view->initializeWithVolume(shown.volume.get()));
    base->SetOrientationMarkerEnabled(false);
    double meanDifference = 0;
    double differingShare = 0;
    compare(cutPicture, grab(*view), meanDifference, differingShare, 48);
    ASSERT_LT(differingShare, 0.01);
    QTest::qWait(300); // the spare copy made on a worker after the first frame

    const std::vector<unsigned char> cutMask(maskVoxels(shown.mask),
                                             maskVoxels(shown.mask) + shown.mask->GetNumberOfPoints());
    const auto setMask = [&](const std::function<void(unsigned char*)>& write) {
        write(maskVoxels(shown.mask));
        shown.mask->GetPointData()->GetScalars()->Modified();
        shown.mask->Modified();
        view->UpdateMask();
    };
    {
        zerova::test::PoolHold pool(BackgroundPool::instance(), 20000);
        const QImage before = base->lastFrame();
        setMask([&](unsigned char* voxels) { std::fill_n(voxels, cutMask.size(), 1); });
        base->repaint();
        QElapsedTimer held;
        held.start();
        while (base->lastFrame().cacheKey() == before.cacheKey() && held.elapsed() < 2000)
            QTest::qWait(10);
        EXPECT_FALSE(pool.letGoByWatchdog()) << "the paint waited for the mask's copy";
        EXPECT_EQ(base->lastFrame().cacheKey(), before.cacheKey())
            << "the paint copied the changed mask itself";
        pool.release();
    }
    compare(cutPicture, grab(*view), meanDifference, differingShare, 48);
    EXPECT_GT(differingShare, 0.05) << "uncut, the front of the ball shows";
    setMask([&](unsigned char* voxels) { std::copy(cutMask.begin(), cutMask.end(), voxels); });
    compare(cutPicture, grab(*view), meanDifference, differingShare, 48);
    EXPECT_LT(meanDifference, 2.0);
    EXPECT_LT(differingShare, 0.01);
}

// The render thread copies a volume for its frame while the view moves on: the view lets go of
// it (a volume it cannot draw comes next) or shows another one of other dimensions, and the
// host frees the first. The volume the thread was sent stays whole until the thread is done
// with it: each round ends with a frame of what the view shows.
TEST(View3DRenderer, AVolumeLetGoOfOrReplacedWhileTheThreadCopiesItStaysWhole)
{
    PreferenceScope scope(VolumeRendererChoice::PreferCpu);
    auto view = makeView(160, 160);
    ASSERT_TRUE(view);
    View3DWidgetBase* base = view->GetView3DWidgetBase();
    ASSERT_EQ(base->volumeRenderer(), VolumeRendererChoice::CpuRayCast);
    for (int round = 0; round < 12; ++round) {
        auto data = makeSphere(96 + 8 * (round % 3), 30.0, 1000);
        auto volume = std::make_unique<DBVolume>(data, nullptr);
        volume->SetMask(makeMask(data, 1));
        ASSERT_TRUE(view->initializeWithVolume(volume.get())) << round;
        base->repaint(); // the scene goes to the render thread, which starts its copy
        QTest::qWait(round % 4);
        const bool letGo = round % 2 == 0;
        auto other = makeSphere(40, 12.0, 1000);
        std::unique_ptr<DBVolume> next;
        if (letGo) {
            base->ReleaseVolume(QStringLiteral("refused"));
        } else {
            next = std::make_unique<DBVolume>(other, nullptr);
            ASSERT_TRUE(view->initializeWithVolume(next.get())) << round;
        }
        volume.reset();
        data = nullptr;
        base->repaint();
        EXPECT_TRUE(base->waitForCurrentFrame(30000)) << round;
        if (!letGo)
            EXPECT_GT(brightPixels(base->lastFrame(), 100), 200) << round;
        base->ReleaseVolume(QStringLiteral("next round"));
    }
}

// A paint sends the scene to the render thread and returns at once; the picture comes later
// through the event loop.
TEST(View3DRenderer, APaintDoesNotWaitForTheFrame)
{
    PreferenceScope scope(VolumeRendererChoice::PreferCpu);
    auto view = makeView(200, 200);
    ASSERT_TRUE(view);
    View3DWidgetBase* base = view->GetView3DWidgetBase();
    auto data = makeCtPhantom();
    DBVolume volume(data, nullptr);
    volume.SetMask(makeMask(data, 1));
    ASSERT_TRUE(view->initializeWithVolume(&volume));
    const QImage before = base->lastFrame();
    base->repaint();
    // The frame of a new volume (a copy of the voxels, their normals, the rays) takes the render
    // thread far longer than the paint took; the picture shown is still the old one.
    EXPECT_EQ(base->lastFrame().cacheKey(), before.cacheKey());
    QElapsedTimer timer;
    timer.start();
    while (base->lastFrame().cacheKey() == before.cacheKey() && timer.elapsed() < 30000)
        QTest::qWait(10);
    EXPECT_NE(base->lastFrame().cacheKey(), before.cacheKey());
    EXPECT_GT(brightPixels(base->lastFrame(), 100), 2000);
    EXPECT_TRUE(base->waitForCurrentFrame(30000)); // and the shaded frame follows
}

// Dragging turns the camera with coarse frames; releasing the button brings one full-quality
// frame, the picture a view that never moved draws for the same camera.
TEST(View3DRenderer, DraggingDrawsCoarseFramesThenAFullQualityFrame)
{
    PreferenceScope scope(VolumeRendererChoice::PreferCpu);
    auto data = makeCtPhantom();
    DBVolume volume(data, nullptr);
    volume.SetMask(makeMask(data, 1));
    auto makeShown = [&] {
        auto view = makeView(256, 256);
        if (view && !view->initializeWithVolume(&volume))
            view.reset();
        if (view && !view->GetView3DWidgetBase()->waitForCurrentFrame(30000))
            view.reset();
        return view;
    };
    auto view = makeShown();
    ASSERT_TRUE(view);
    View3DWidgetBase* base = view->GetView3DWidgetBase();
    const QImage unturned = base->lastFrame().copy();
    const double stillBefore = base->lastStillFrameMilliseconds();
    EXPECT_GT(stillBefore, 0.0);
    EXPECT_EQ(base->lastInteractiveFrameMilliseconds(), 0.0);

    press(base, Qt::LeftButton, QPoint(128, 128));
    for (int i = 1; i <= 10; ++i) {
        move(base, Qt::LeftButton, QPoint(128 + i * 6, 128));
        QTest::qWait(30);
    }
    QElapsedTimer timer;
    timer.start();
    while (base->lastInteractiveFrameMilliseconds() == 0.0 && timer.elapsed() < 30000)
        QTest::qWait(10);
    EXPECT_GT(base->lastInteractiveFrameMilliseconds(), 0.0);
    release(base, Qt::LeftButton, QPoint(188, 128));
    ASSERT_TRUE(base->waitForCurrentFrame(30000));
    EXPECT_NE(base->lastStillFrameMilliseconds(), stillBefore); // a full-quality frame came
    const QImage settled = base->lastFrame().copy();
    saveScreenshot(settled, "renderer_cpu_after_drag");

    auto other = makeShown();
    ASSERT_TRUE(other);
    View3DWidgetBase* otherBase = other->GetView3DWidgetBase();
    otherBase->GetRenderer()->GetActiveCamera()->DeepCopy(base->GetRenderer()->GetActiveCamera());
    ASSERT_TRUE(otherBase->waitForCurrentFrame(30000));
    double meanDifference = 0;
    double differingShare = 0;
    compare(settled, otherBase->lastFrame(), meanDifference, differingShare, 8);
    EXPECT_LT(differingShare, 0.01);
    compare(settled, unturned, meanDifference, differingShare, 8);
    EXPECT_GT(differingShare, 0.02); // the drag turned the phantom
}


// A view whose volume is about to be replaced is held: the render thread abandons the frame in
// progress at once (well before that frame would have been done) and draws nothing while held,
// whatever the view is asked to show; resumed, it draws the view's current scene. Either the
// scene whose frame the hold abandoned (a load that failed: nothing changed meanwhile), or a
// new volume set up while held, whose frame comes only once the set-up's batch is over.
TEST(View3DRenderer, AHeldViewAbandonsItsFrameDrawsNothingAndResumesWithTheCurrentScene)
{
    PreferenceScope scope(VolumeRendererChoice::PreferCpu);
    struct Case {
        const char* name;
        bool newVolumeWhileHeld;
    };
    const Case cases[] = {{"nothing changed while held", false}, {"a new volume set up while held", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = makeView(720, 720);
        ASSERT_TRUE(view);
        View3DWidgetBase* base = view->GetView3DWidgetBase();
        ASSERT_EQ(base->volumeRenderer(), VolumeRendererChoice::CpuRayCast);
        auto data = makeSphere(160, 70.0, 1000);
        DBVolume volume(data, nullptr);
        ASSERT_TRUE(view->initializeWithVolume(&volume));
        base->SetSampleDistance(0.1f);
        ASSERT_TRUE(base->waitForCurrentFrame(60000));
        vtkCamera* camera = base->GetRenderer()->GetActiveCamera();
        // A turn's full frame, timed (the normals are there from the first frame).
        camera->Azimuth(15);
        ASSERT_TRUE(base->waitForCurrentFrame(60000));
        const double fullFrameMs = base->lastStillFrameMilliseconds();
        const QImage shown = base->lastFrame();
        const int shownBright = brightPixels(shown, 100);
        ASSERT_GT(shownBright, 5000);

        // The next turn's frame is being drawn when the hold comes.
        camera->Azimuth(15);
        base->updateVTK();
        base->repaint();
        QElapsedTimer timer;
        timer.start();
        while (!base->drawingFrame() && timer.elapsed() < 10000)
            QTest::qWait(1);
        ASSERT_TRUE(base->drawingFrame());
        timer.restart();
        base->hold();
        EXPECT_TRUE(base->framesHeld());
        while (base->drawingFrame() && timer.elapsed() < 60000)
            QThread::msleep(1);
        const double abandonMs = timer.nsecsElapsed() / 1e6;
        EXPECT_FALSE(base->drawingFrame());
        EXPECT_LT(abandonMs, fullFrameMs / 2) << "the full frame took " << fullFrameMs << " ms";

        // Held, the view still shows the frame it had, and no frame comes.
        EXPECT_FALSE(base->waitForCurrentFrame(60000)); // at once
        QTest::qWait(300);
        EXPECT_FALSE(base->drawingFrame());
        EXPECT_EQ(base->lastFrame().cacheKey(), shown.cacheKey());

        auto smallData = makeSphere(160, 20.0, 1000);
        std::unique_ptr<DBVolume> next;
        if (c.newVolumeWhileHeld) {
            // Asked again, with another turn: still nothing drawn.
            camera->Azimuth(-30);
            base->updateVTK();
            base->repaint();
            QTest::qWait(300);
            EXPECT_FALSE(base->drawingFrame());
            EXPECT_EQ(base->lastFrame().cacheKey(), shown.cacheKey());
            next = std::make_unique<DBVolume>(smallData, nullptr);
            base->SetRendersHeld(true);
            ASSERT_TRUE(view->initializeWithVolume(next.get()));
            base->resume(); // the thread stays held until the set-up is over
            EXPECT_TRUE(base->framesHeld());
            QTest::qWait(300);
            EXPECT_FALSE(base->drawingFrame());
            EXPECT_EQ(base->lastFrame().cacheKey(), shown.cacheKey());
            base->SetRendersHeld(false);
        } else {
            base->resume();
        }
        EXPECT_FALSE(base->framesHeld());
        // The current scene is drawn without anything else asking for it.
        timer.restart();
        while (base->lastFrame().cacheKey() == shown.cacheKey() && timer.elapsed() < 60000)
            QTest::qWait(10);
        ASSERT_NE(base->lastFrame().cacheKey(), shown.cacheKey());
        ASSERT_TRUE(base->waitForCurrentFrame(60000));
        const int bright = brightPixels(base->lastFrame(), 100);
        if (c.newVolumeWhileHeld)
            EXPECT_LT(bright, shownBright / 4); // the small ball
        else
            EXPECT_GT(bright, shownBright / 2); // the same ball, as the abandoned frame had it
    }
}


namespace {

// A 512 x 512 x 300 CT of a bone ball in air inside the scanner's round field; outside the
// field the voxels hold -3024, which the series declares as its Pixel Padding Value.
vtkSmartPointer<vtkImageData> makePaddedCt()
{
    constexpr int side = 512, depth = 300;
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(side, side, depth);
    image->AllocateScalars(VTK_SHORT, 1);
    auto* v = static_cast<short*>(image->GetScalarPointer());
    const double c = (side - 1) / 2.0, cz = (depth - 1) / 2.0;
#pragma omp parallel for schedule(static)
    for (int z = 0; z < depth; ++z)
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const double r2 = (x - c) * (x - c) + (y - c) * (y - c);
                const double b2 = r2 + (z - cz) * (z - cz);
                short value = r2 > 250.0 * 250.0 ? short(-3024) : short(-1000);
                if (b2 < 100.0 * 100.0)
                    value = 1000;
                v[(std::size_t(z) * side + y) * side + x] = value;
            }
    image->GetScalarRange(); // a loaded series' range is known
    return image;
}

// That CT with the header that names its padding value, as a loaded series gives it.
struct PaddedCtVolume
{
    static DcmDataset* header()
    {
        auto* made = new DcmDataset;
        made->putAndInsertUint16(DCM_PixelRepresentation, 1);
        auto* padding = new DcmSignedShort(DcmTag(DCM_PixelPaddingValue, EVR_SS));
        padding->putSint16(-3024);
        made->insert(padding, true);
        return made;
    }
    vtkSmartPointer<vtkImageData> data = makePaddedCt();
    DBDataset dataset{header(), QStringLiteral("memory")};
    DBVolume volume{data, &dataset};
};

bool waitUntilCopied(View3DWidgetBase* base)
{
    QElapsedTimer timer;
    timer.start();
    while (base->paddingCopyPending() && timer.elapsed() < 60000)
        QTest::qWait(5);
    return !base->paddingCopyPending();
}

// Runs `change` with every thread of the background pool held: true when the view's copy is
// then still waiting after the GUI thread has served 20 turns of a timer (the copy is made on
// the pool, not on the GUI thread), and once the pool is let go, the copy is made.
bool copiedOnThePoolWhileEventsAreServed(View3DWidgetBase* base, const std::function<void()>& change)
{
    bool waitedForThePool = false;
    zerova::test::PoolHold hold(BackgroundPool::instance(), 30000);
    change();
    if (base->paddingCopyPending()) {
        int turns = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&turns] { ++turns; });
        tick.start(0);
        waitedForThePool =
            QTest::qWaitFor([&turns] { return turns >= 20; }, 20000) && base->paddingCopyPending();
    }
    hold.release();
    return waitedForThePool && !hold.letGoByWatchdog() && waitUntilCopied(base);
}

} // namespace

// On the GPU ray caster the copy of a padded volume that hides the padding is made on a worker:
// opening a large padded volume, and switching into and out of the minimum projection (which
// codes the padding on the other side), keep the GUI thread responsive; the volume is drawn
// once its copy is there. A copy that arrives after its volume was released is dropped, and a
// view going while its copy is being made is no harm. The first copy is made while every thread
// of Qt's global pool is busy: the GUI thread's paints wait for that pool's threads, so the copy
// must not hold them, nor wait for them. Each copy is shown to be made on the background pool:
// with that pool held, the GUI thread serves events while the copy waits.
TEST(View3DRenderer, APaddedVolumeIsPreparedOffTheGuiThread)
{
    PreferenceScope scope(VolumeRendererChoice::PreferGpu);
    PaddedCtVolume padded;
    DBVolume& volume = padded.volume;

    auto view = makeView(300, 300);
    ASSERT_TRUE(view);
    View3DWidgetBase* base = view->GetView3DWidgetBase();
    ASSERT_EQ(base->volumeRenderer(), VolumeRendererChoice::GpuRayCast);
    base->SetOrientationMarkerEnabled(false);
    auto qtPool = std::make_unique<zerova::test::PoolHold>(QThreadPool::globalInstance(), 30000);
    EXPECT_TRUE(copiedOnThePoolWhileEventsAreServed(base, [&] {
        ASSERT_TRUE(view->initializeWithVolume(&volume));
    })) << "opening the volume";
    EXPECT_FALSE(qtPool->letGoByWatchdog()) << "the copy waited for Qt's global pool";
    qtPool.reset();
    const QImage shown = grab(*view);
    saveScreenshot(shown, "renderer_gpu_padded_ball");
    EXPECT_GT(meanBrightness(shown, QPoint(150, 150), 5), 150.0) << "the ball is drawn once the copy is there";

    for (const bool minimum : {true, false}) {
        SCOPED_TRACE(minimum ? "into the minimum projection" : "out of it");
        EXPECT_TRUE(copiedOnThePoolWhileEventsAreServed(base, [&] {
            if (minimum)
                base->SetVRMIPMin();
            else
                base->SetDefaultVR();
        }));
    }
    EXPECT_GT(meanBrightness(grab(*view), QPoint(150, 150), 5), 150.0);

    // Released while its copy is being made: the copy is dropped, nothing is drawn.
    base->SetVRMIPMin();
    ASSERT_TRUE(base->paddingCopyPending());
    base->ReleaseVolume(QString());
    EXPECT_FALSE(base->paddingCopyPending());
    BackgroundPool::instance()->waitForDone();
    QTest::qWait(50);
    const QImage released = grab(*view);
    saveScreenshot(released, "renderer_gpu_padded_released");
    EXPECT_EQ(brightPixels(released.copy(5, 5, 290, 255), 60), 0); // inside the frame, above the mode's name

    // A view that goes while its copy is being made.
    ASSERT_TRUE(view->initializeWithVolume(&volume));
    ASSERT_TRUE(base->paddingCopyPending());
    view.reset();
    BackgroundPool::instance()->waitForDone();
    QTest::qWait(50);
}

// A mask copy is filled in chunks shared with helpers: every size around the chunks' edges is
// copied exactly.
TEST(MaskCopyFill, EverySizeAroundTheChunkEdgesIsCopiedExactly)
{
    constexpr std::size_t kChunk = std::size_t(1) << 18;
    std::vector<std::uint8_t> source(30 * kChunk + 11);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = std::uint8_t((i * 2654435761u) >> 13);
    for (const std::size_t size :
         {std::size_t(1), kChunk - 1, kChunk, kChunk + 1, 7 * kChunk + 3, source.size()}) {
        MaskCopy copy(size);
        ASSERT_TRUE(copy.valid()) << size;
        copy.fill(source.data());
        EXPECT_TRUE(std::equal(source.begin(), source.begin() + std::ptrdiff_t(size), copy.data())) << size;
    }
}
