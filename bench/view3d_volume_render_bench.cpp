// One frame of the 3D view against a bare VTK GPU ray cast with the same settings, at the
// three quality presets (sample distance 0.5, 1.0, 1.5 mm).
//   subject:   View3DWidget showing a DBVolume (label-map clip mask, orientation cube, text
//              overlay, frame), one grabFramebuffer() per frame
//   reference: QVTKOpenGLNativeWidget with a bare vtkGPUVolumeRayCastMapper pipeline (same
//              voxels, transfer function, shading, mask and sample distance), one
//              grabFramebuffer() per frame
// Both are timed alternately in one loop; the counter "ratio" is subject / reference.
// Needs a display: xvfb-run -a -s "-screen 0 1920x1080x24" ./view3d_volume_render_bench
#include "data/DBVolume.h"
#include "view3d/GraphicsSetup.h"
#include "view3d/QVTKOpenGLNativeWidget.h"
#include "view3d/VRTransferFunction.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"

#include <QApplication>
#include <QTest>

#include <vtkCamera.h>
#include <vtkColorTransferFunction.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkOpenGLGPUVolumeRayCastMapper.h>
#include <vtkPiecewiseFunction.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkVolume.h>
#include <vtkVolumeProperty.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

constexpr int kSide = 128;
constexpr int kView = 320;

vtkSmartPointer<vtkImageData> makeVolume()
{
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(kSide, kSide, kSide);
    image->SetSpacing(1.0, 1.0, 1.0);
    image->AllocateScalars(VTK_SHORT, 1);
    auto* v = static_cast<short*>(image->GetScalarPointer());
    const double c = (kSide - 1) * 0.5;
    for (int z = 0; z < kSide; ++z)
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                const double r = std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c));
                v[(z * kSide + y) * kSide + x] = short(r < 48 ? 1000 - 10 * r : (r < 56 ? 200 : -1000));
            }
    return image;
}

vtkSmartPointer<vtkImageData> makeMask(vtkImageData* like)
{
    auto mask = vtkSmartPointer<vtkImageData>::New();
    mask->SetDimensions(like->GetDimensions());
    mask->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    std::fill_n(static_cast<unsigned char*>(mask->GetScalarPointer()), mask->GetNumberOfPoints(), 1);
    return mask;
}

struct Subject {
    vtkSmartPointer<vtkImageData> data = makeVolume();
    vtkSmartPointer<vtkImageData> mask = makeMask(data);
    DBVolume volume{data, nullptr};
    std::unique_ptr<View3DWidget> view;
    Subject()
    {
        volume.SetMask(mask);
        view = std::make_unique<View3DWidget>();
        view->resize(kView, kView);
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get()))
            std::abort();
        view->initializeWithVolume(&volume);
    }
};

// The same pipeline without the view: label-map mask, main function on label 1, shading.
struct Reference {
    vtkSmartPointer<vtkImageData> data = makeVolume();
    vtkSmartPointer<vtkImageData> mask = makeMask(data);
    vtkNew<vtkOpenGLGPUVolumeRayCastMapper> mapper;
    std::unique_ptr<QVTKOpenGLNativeWidget> widget;
    Reference()
    {
        mapper->SetInputData(data);
        mapper->SetMaskInput(mask);
        mapper->SetMaskTypeToLabelMap();
        mapper->SetMaskBlendFactor(1.0f);
        mapper->SetUseJittering(1);
        mapper->AutoAdjustSampleDistancesOff();
        VRTransferFunction tf;
        tf.AddColorPoint({135, 1, 0, 0});
        tf.AddColorPoint({200, 1, 200.0 / 255, 139.0 / 255});
        tf.AddColorPoint({300, 1, 1, 1});
        tf.AddOpacityPoint({100, 0});
        tf.AddOpacityPoint({500, 1});
        vtkNew<vtkColorTransferFunction> colour;
        vtkNew<vtkPiecewiseFunction> opacity;
        tf.ApplyToVTK(colour, opacity, data);
        vtkNew<vtkColorTransferFunction> hiddenColour;
        hiddenColour->AddRGBPoint(0, 0, 0, 0);
        vtkNew<vtkPiecewiseFunction> hiddenOpacity;
        hiddenOpacity->AddPoint(0, 0);
        vtkNew<vtkVolumeProperty> property;
        property->SetColor(0, hiddenColour);
        property->SetScalarOpacity(0, hiddenOpacity);
        property->SetLabelColor(1, colour);
        property->SetLabelScalarOpacity(1, opacity);
        property->ShadeOn();
        property->SetAmbient(0.1);
        property->SetDiffuse(0.9);
        property->SetSpecular(0.35);
        property->SetSpecularPower(128);
        property->SetInterpolationTypeToLinear();
        vtkNew<vtkVolume> volume;
        volume->SetMapper(mapper);
        volume->SetProperty(property);
        vtkNew<vtkRenderer> renderer;
        renderer->AddVolume(volume);
        vtkCamera* camera = renderer->GetActiveCamera();
        camera->SetPosition(0, -1, 0);
        camera->SetFocalPoint(0, 0, 0);
        camera->SetViewUp(0, 0, 1);
        camera->ParallelProjectionOn();
        renderer->ResetCamera();
        camera->SetParallelScale((kSide - 1) * 0.5);
        widget = std::make_unique<QVTKOpenGLNativeWidget>();
        widget->renderWindow()->AddRenderer(renderer);
        widget->resize(kView, kView);
        widget->show();
        if (!QTest::qWaitForWindowExposed(widget.get()))
            std::abort();
    }
};

double seconds(const std::chrono::steady_clock::duration& d)
{
    return std::chrono::duration<double>(d).count();
}

void BM_FrameVersusBareRayCast(benchmark::State& state)
{
    const float distance = float(state.range(0)) / 10.0f;
    Subject subject;
    Reference reference;
    subject.view->GetView3DWidgetBase()->SetSampleDistance(distance);
    reference.mapper->SetSampleDistance(distance);
    // First frames compile shaders and upload the volumes.
    for (int i = 0; i < 2; ++i) {
        subject.view->GetView3DWidgetBase()->grabFramebuffer();
        reference.widget->grabFramebuffer();
    }
    double subjectTime = 0;
    double referenceTime = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(subject.view->GetView3DWidgetBase()->grabFramebuffer());
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(reference.widget->grabFramebuffer());
        auto t2 = std::chrono::steady_clock::now();
        subjectTime += seconds(t1 - t0);
        referenceTime += seconds(t2 - t1);
        state.SetIterationTime(seconds(t1 - t0));
    }
    state.counters["reference_ms"] = 1000.0 * referenceTime / double(state.iterations());
    state.counters["ratio"] = referenceTime > 0 ? subjectTime / referenceTime : 0.0;
}
BENCHMARK(BM_FrameVersusBareRayCast)->Arg(5)->Arg(10)->Arg(15)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(12);

} // namespace

int main(int argc, char** argv)
{
    GraphicsSetup::prepareBeforeApplication();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
