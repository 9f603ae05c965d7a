// Frame cost of the VTK host widget: a 64³ GPU ray-cast volume in a shown widget.
//   BM_RenderByCode     renderWindow()->Render() alone (VTK draws into its own framebuffer)
//   BM_PaintAndGrab     grabFramebuffer(): paintGL (render + blit into the widget) + read-back
// Needs a display: xvfb-run -a -s "-screen 0 1920x1080x24" ./view3d_widget_bench
#include "view3d/QVTKOpenGLNativeWidget.h"

#include <QApplication>
#include <QTest>

#include <vtkColorTransferFunction.h>
#include <vtkGPUVolumeRayCastMapper.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPiecewiseFunction.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkVolume.h>
#include <vtkVolumeProperty.h>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

std::unique_ptr<QVTKOpenGLNativeWidget> makeWidget(int side)
{
    vtkNew<vtkImageData> image;
    image->SetDimensions(64, 64, 64);
    image->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    auto* voxels = static_cast<unsigned char*>(image->GetScalarPointer());
    for (int z = 0; z < 64; ++z)
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const double dx = x - 31.5, dy = y - 31.5, dz = z - 31.5;
                voxels[(z * 64 + y) * 64 + x] = dx * dx + dy * dy + dz * dz <= 576.0 ? 255 : 0;
            }
    vtkNew<vtkGPUVolumeRayCastMapper> mapper;
    mapper->SetInputData(image);
    vtkNew<vtkColorTransferFunction> colour;
    colour->AddRGBPoint(0, 0, 0, 0);
    colour->AddRGBPoint(255, 1, 0.8, 0.6);
    vtkNew<vtkPiecewiseFunction> opacity;
    opacity->AddPoint(0, 0);
    opacity->AddPoint(255, 1);
    vtkNew<vtkVolumeProperty> property;
    property->SetColor(colour);
    property->SetScalarOpacity(opacity);
    property->ShadeOn();
    vtkNew<vtkVolume> volume;
    volume->SetMapper(mapper);
    volume->SetProperty(property);
    vtkNew<vtkRenderer> renderer;
    renderer->AddVolume(volume);
    renderer->ResetCamera();

    auto widget = std::make_unique<QVTKOpenGLNativeWidget>();
    widget->renderWindow()->AddRenderer(renderer);
    widget->resize(side, side);
    widget->show();
    if (!QTest::qWaitForWindowExposed(widget.get()))
        return nullptr;
    widget->grabFramebuffer(); // first frame compiles shaders and uploads the volume
    return widget;
}

void BM_RenderByCode(benchmark::State& state)
{
    auto widget = makeWidget(static_cast<int>(state.range(0)));
    if (!widget) {
        state.SkipWithError("no window");
        return;
    }
    for (auto _ : state)
        widget->renderWindow()->Render();
}
BENCHMARK(BM_RenderByCode)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_PaintAndGrab(benchmark::State& state)
{
    auto widget = makeWidget(static_cast<int>(state.range(0)));
    if (!widget) {
        state.SkipWithError("no window");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(widget->grabFramebuffer());
}
BENCHMARK(BM_PaintAndGrab)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
