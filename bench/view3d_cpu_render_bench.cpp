// The 3D view on a software OpenGL renderer: the CPU ray caster on its render thread against
// the GPU ray caster on the same context, in one run, on a 512×512×300 CT-like volume with an
// all-kept clip mask (as the 3D page and the workstation show it), in an 800×600 view.
//   GPU:  one full frame per grabFramebuffer() on the GUI thread (the frame the GPU ray caster
//         draws whether the camera moves or not: its sample distance holds during interaction)
//   CPU:  the first picture after the volume is shown (unshaded, while the render thread works
//         out the volume's normals) and the first shaded frame,
//         full-quality frames after a camera turn, frames while a mouse drag turns the camera
//         (frames per second, milliseconds per frame), the time from the mouse release to the
//         full-quality frame on screen, and the longest time the GUI thread did not answer a
//         ping (GuiPingProbe) during the drag and the settling.
// Figures are medians where repeated; "ratio" = CPU / GPU for the same camera.
// Needs a display with a software renderer: xvfb-run -a -s "-screen 0 1920x1080x24" \
//   build/bench/view3d_cpu_render_bench
#include "GuiPingProbe.h"

#include "data/DBVolume.h"
#include "view3d/GraphicsSetup.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"
#include "view3d/VolumeRendererChoice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTest>

#include <vtkCamera.h>
#include <vtkImageData.h>
#include <vtkRenderer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kX = 512, kY = 512, kZ = 300;

vtkSmartPointer<vtkImageData> makeCt()
{
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(kX, kY, kZ);
    image->SetSpacing(0.7, 0.7, 1.0);
    image->AllocateScalars(VTK_SHORT, 1);
    auto* v = static_cast<short*>(image->GetScalarPointer());
#pragma omp parallel for schedule(static)
    for (int z = 0; z < kZ; ++z) {
        unsigned seed = 12345u + unsigned(z);
        for (int y = 0; y < kY; ++y)
            for (int x = 0; x < kX; ++x) {
                seed = seed * 1103515245u + 12345u;
                const double noise = double((seed >> 16) & 63) - 32.0;
                const double ex = (x - 256.0) / 200.0, ey = (y - 256.0) / 150.0;
                const double body = ex * ex + ey * ey;
                const double sx = (x - 256.0) / 30.0, sy = (y - 340.0) / 30.0;
                const double ribs = std::abs(std::sqrt(body) - 0.85);
                double value = -1000.0;
                if (body < 1.0)
                    value = 40.0 + noise;
                if (body < 1.0 && ribs < 0.03 && (z / 12) % 2 == 0)
                    value = 700.0 + noise;
                if (sx * sx + sy * sy < 1.0)
                    value = 900.0 + noise;
                const double ax = (x - 230.0) / 14.0, ay = (y - 280.0) / 14.0;
                if (ax * ax + ay * ay < 1.0)
                    value = 300.0 + noise;
                v[(std::size_t(z) * kY + y) * kX + x] = short(value);
            }
    }
    return image;
}

vtkSmartPointer<vtkImageData> makeMask(vtkImageData* like)
{
    auto mask = vtkSmartPointer<vtkImageData>::New();
    mask->SetDimensions(like->GetDimensions());
    mask->SetSpacing(like->GetSpacing());
    mask->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    std::fill_n(static_cast<unsigned char*>(mask->GetScalarPointer()), mask->GetNumberOfPoints(), 1);
    return mask;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void mouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held, QPoint pos)
{
    QMouseEvent event(type, QPointF(pos), w->mapToGlobal(QPointF(pos)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

std::unique_ptr<View3DWidget> makeView(VolumeRendererChoice::Preference preference, DBVolume* volume)
{
    VolumeRendererChoice::setProcessPreference(preference);
    auto view = std::make_unique<View3DWidget>();
    view->resize(800, 600);
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get()))
        return nullptr;
    view->GetView3DWidgetBase()->grabFramebuffer();
    if (!view->initializeWithVolume(volume))
        return nullptr;
    return view;
}

} // namespace

int main(int argc, char** argv)
{
    GraphicsSetup::prepareBeforeApplication();
    QApplication app(argc, argv);
    std::printf("volume %d x %d x %d, view 800 x 600\n", kX, kY, kZ);
    auto data = makeCt();
    DBVolume volume(data, nullptr);
    volume.SetMask(makeMask(data));

    // GPU ray caster on this context.
    QElapsedTimer t;
    auto gpu = makeView(VolumeRendererChoice::PreferGpu, &volume);
    if (!gpu) {
        std::printf("no window\n");
        return 1;
    }
    View3DWidgetBase* gpuBase = gpu->GetView3DWidgetBase();
    std::printf("OpenGL renderer: %s\n", qPrintable(gpuBase->openGLRenderer()));
    t.start();
    gpuBase->grabFramebuffer();
    const double gpuFirst = t.nsecsElapsed() / 1e6;
    std::vector<double> gpuFrames;
    for (int i = 0; i < 3; ++i) {
        gpuBase->GetRenderer()->GetActiveCamera()->Azimuth(5);
        t.start();
        gpuBase->grabFramebuffer();
        gpuFrames.push_back(t.nsecsElapsed() / 1e6);
    }
    const double gpuFrame = median(gpuFrames);
    gpu.reset();

    // CPU ray caster on its render thread.
    auto cpu = makeView(VolumeRendererChoice::PreferCpu, &volume);
    View3DWidgetBase* base = cpu->GetView3DWidgetBase();
    t.start();
    const qint64 blank = base->lastFrame().cacheKey();
    while (base->lastFrame().cacheKey() == blank && t.elapsed() < 600000)
        QTest::qWait(2);
    const double cpuPreview = t.nsecsElapsed() / 1e6;
    base->waitForCurrentFrame(600000);
    const double cpuFirst = t.nsecsElapsed() / 1e6;
    std::vector<double> still;
    for (int i = 0; i < 3; ++i) {
        base->GetRenderer()->GetActiveCamera()->Azimuth(5);
        base->update();
        base->waitForCurrentFrame(600000);
        still.push_back(base->lastStillFrameMilliseconds());
    }
    const double cpuStill = median(still);

    // A drag of 2 s: a mouse move every 16 ms.
    benchprobe::GuiPingProbe probe;
    int frames = 0;
    QImage shown = base->lastFrame();
    std::vector<double> interactive;
    probe.start();
    mouse(base, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, QPoint(400, 300));
    QElapsedTimer drag;
    drag.start();
    int step = 0;
    while (drag.elapsed() < 2000) {
        mouse(base, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPoint(400 + (++step % 200), 300));
        QTest::qWait(16);
        if (base->lastFrame().cacheKey() != shown.cacheKey()) {
            shown = base->lastFrame();
            ++frames;
            interactive.push_back(base->lastInteractiveFrameMilliseconds());
        }
    }
    const double dragSeconds = drag.nsecsElapsed() / 1e9;
    const double dragStall = probe.stop();
    probe.start();
    const double stillBefore = base->lastStillFrameMilliseconds();
    t.start();
    mouse(base, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, QPoint(400 + step % 200, 300));
    while (base->lastStillFrameMilliseconds() == stillBefore && t.elapsed() < 60000)
        QTest::qWait(2);
    QTest::qWait(20); // the frame reaches the screen with the next paint
    const double settle = t.nsecsElapsed() / 1e6;
    const double settleStall = probe.stop();

    const double cpuInteractive = median(interactive);
    std::printf("%-44s %10s %10s %8s\n", "", "CPU ms", "GPU ms", "ratio");
    std::printf("%-44s %10.1f %10.1f %8.2f\n", "first picture after the volume is shown", cpuPreview, gpuFirst,
                cpuPreview / gpuFirst);
    std::printf("%-44s %10.1f %10.1f %8.2f\n", "first shaded frame after the volume is shown", cpuFirst,
                gpuFirst, cpuFirst / gpuFirst);
    std::printf("%-44s %10.1f %10.1f %8.2f\n", "full-quality frame after a turn", cpuStill, gpuFrame,
                cpuStill / gpuFrame);
    std::printf("%-44s %10.1f %10.1f %8.2f\n", "frame while the camera moves", cpuInteractive, gpuFrame,
                cpuInteractive / gpuFrame);
    std::printf("frames shown while dragging: %.1f per second (GPU: %.1f)\n", frames / dragSeconds,
                1000.0 / gpuFrame);
    std::printf("mouse release to full-quality frame on screen: %.0f ms\n", settle);
    std::printf("longest GUI-thread stall: %.0f ms while dragging, %.0f ms while settling\n", dragStall,
                settleStall);
    return 0;
}
