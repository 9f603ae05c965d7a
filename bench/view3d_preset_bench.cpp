// Loading a volume-rendering preset and handing its curves to the 3D view, with both lists at
// the bound a preset may hold (kMaxTransferPoints opacity and colour points), against a preset
// of a drawn curve (six points); and the copy of the view's functions for the CPU ray caster's
// render thread, against VTK's own DeepCopy of them.
//   subject:   VRTemplateManager::LoadTemplate of the preset, its curves put into a transfer
//              function and applied to VTK functions (VRTransferFunction::ApplyToVTK), their
//              nodes copied for the render thread (FunctionNodes::of) and given to the thread's
//              functions (FunctionNodes::fill): what the GUI thread and the render thread do when
//              the settings dialog applies a preset
//   reference: the same for the six-point preset
//   copy:      FunctionNodes::of + fill of the functions at the bound, against DeepCopy of them
//   refusal:   LoadTemplate of a preset of a million points (40 MB), refused by its size
// Reported: the mean times, "ratio" (subject over reference) and "copy ratio" (DeepCopy over
// FunctionNodes). Runs without a display.
#include "BenchTiming.h"

#include "view3d/TransferEditorMapping.h"
#include "view3d/VRTemplateManager.h"
#include "view3d/VRTransferFunction.h"
#include "view3d/VolumeScene.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <vtkColorTransferFunction.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPiecewiseFunction.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

struct Store
{
    QTemporaryDir root;
    std::unique_ptr<VRTemplateManager> manager;

    Store()
    {
        manager = std::make_unique<VRTemplateManager>(root.path());
        manager->Initialize();
        QDir().mkpath(manager->templateDir + QStringLiteral("/bench"));
        write(QStringLiteral("bound"), presetText(kMaxTransferPoints));
        write(QStringLiteral("drawn"), presetText(3));
        QByteArray million = "ambient=0.1\n";
        for (int i = 0; i < 1000000; ++i)
            million += "OpacityPoint" + QByteArray::number(i) + '=' + QByteArray::number(i) + ",0.5\n";
        write(QStringLiteral("million"), million);
    }

    static QByteArray presetText(int points)
    {
        QByteArray text =
            "[setup]\ntype1=CT\ntype2=VR\nambient=0.1\nDiffuse=0.9\nSpecular=0.35\nSpecularPower=128\n";
        for (int i = 0; i < points; ++i)
            text += "OpacityPoint" + QByteArray::number(i) + '=' +
                    QByteArray::number(-1000.0 + i * 0.731, 'g', 6) + ',' +
                    QByteArray::number((i % 97) / 97.0, 'g', 6) + '\n';
        for (int j = 0; j < points; ++j)
            text += "ColorPoint" + QByteArray::number(j) + '=' + QByteArray::number(-1000 + j) + ",RGB(" +
                    QByteArray::number(j % 256) + ',' + QByteArray::number((j * 7) % 256) + ",200)\n";
        return text;
    }

    void write(const QString& name, const QByteArray& text) const
    {
        QFile file(manager->templateDir + QStringLiteral("/bench/") + name + QStringLiteral(".cfg"));
        if (file.open(QIODevice::WriteOnly))
            file.write(text);
    }
};

Store& store()
{
    static Store s;
    return s;
}

// What applying a preset costs on both threads; false when it was not loaded.
bool applyPreset(const QString& name)
{
    const std::unique_ptr<VRTemplate> preset = store().manager->LoadTemplate(QStringLiteral("bench"), name);
    if (!preset || !preset->transferFunction)
        return false;
    const std::unique_ptr<VRTransferFunction> tf(
        TransferEditorMapping::functionOf(*preset->transferFunction));
    vtkNew<vtkColorTransferFunction> colour;
    vtkNew<vtkPiecewiseFunction> opacity;
    vtkNew<vtkImageData> image;
    tf->ApplyToVTK(colour, opacity, image);
    const std::shared_ptr<const FunctionNodes> nodes = FunctionNodes::of(colour, opacity);
    vtkNew<vtkColorTransferFunction> threadColour;
    vtkNew<vtkPiecewiseFunction> threadOpacity;
    nodes->fill(threadColour, threadOpacity, 0.0);
    return threadOpacity->GetSize() > 0;
}

// The view's functions with both lists at the bound.
struct BoundFunctions
{
    vtkNew<vtkColorTransferFunction> colour;
    vtkNew<vtkPiecewiseFunction> opacity;
    BoundFunctions()
    {
        VRTransferFunction tf;
        for (int i = 0; i < kMaxTransferPoints; ++i) {
            tf.AddOpacityPoint({-1000.0 + i * 0.731, (i % 97) / 97.0});
            tf.AddColorPoint({-1000.0 + i, (i % 256) / 255.0, 0.5, 0.8});
        }
        vtkNew<vtkImageData> image;
        tf.ApplyToVTK(colour, opacity, image);
    }
};

double gBound = 0.0, gBoundRead = 0.0, gDrawn = 0.0, gNodes = 0.0, gDeepCopy = 0.0, gRefusal = 0.0;

void BM_PresetAtTheBound(benchmark::State& state)
{
    store(); // the files are written before the timing
    gBound = benchtiming::meanSeconds(state, "the preset at the bound was not loaded",
                                      [] { return applyPreset(QStringLiteral("bound")); });
}
BENCHMARK(BM_PresetAtTheBound)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_PresetAtTheBoundReadOnly(benchmark::State& state)
{
    gBoundRead = benchtiming::meanSeconds(state, "the preset at the bound was not loaded", [] {
        return store().manager->LoadTemplate(QStringLiteral("bench"), QStringLiteral("bound")) != nullptr;
    });
}
BENCHMARK(BM_PresetAtTheBoundReadOnly)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_DrawnPreset(benchmark::State& state)
{
    gDrawn = benchtiming::meanSeconds(state, "the drawn preset was not loaded",
                                      [] { return applyPreset(QStringLiteral("drawn")); });
}
BENCHMARK(BM_DrawnPreset)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_CopyNodes(benchmark::State& state)
{
    BoundFunctions f;
    gNodes = benchtiming::meanSeconds(state, "", [&] {
        const std::shared_ptr<const FunctionNodes> nodes = FunctionNodes::of(f.colour, f.opacity);
        vtkNew<vtkColorTransferFunction> colour;
        vtkNew<vtkPiecewiseFunction> opacity;
        nodes->fill(colour, opacity, 0.0);
        return colour->GetSize() == f.colour->GetSize();
    });
}
BENCHMARK(BM_CopyNodes)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_DeepCopy(benchmark::State& state)
{
    BoundFunctions f;
    gDeepCopy = benchtiming::meanSeconds(state, "", [&] {
        vtkNew<vtkColorTransferFunction> colour;
        vtkNew<vtkPiecewiseFunction> opacity;
        colour->DeepCopy(f.colour);
        opacity->DeepCopy(f.opacity);
        return colour->GetSize() == f.colour->GetSize();
    });
}
BENCHMARK(BM_DeepCopy)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_MillionPointPresetRefused(benchmark::State& state)
{
    gRefusal = benchtiming::meanSeconds(state, "the million-point preset was loaded", [] {
        return store().manager->LoadTemplate(QStringLiteral("bench"), QStringLiteral("million")) == nullptr;
    });
}
BENCHMARK(BM_MillionPointPresetRefused)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    return benchtiming::runBenchmarks(argc, argv, [] {
        std::printf("preset at the bound %.2f ms, drawn preset %.3f ms, ratio %.1f\n", gBound * 1e3,
                    gDrawn * 1e3, gDrawn > 0 ? gBound / gDrawn : 0.0);
        std::printf("of which reading the file %.2f ms\n", gBoundRead * 1e3);
        std::printf("copy for the render thread %.2f ms, DeepCopy %.2f ms, copy ratio %.1f\n", gNodes * 1e3,
                    gDeepCopy * 1e3, gNodes > 0 ? gDeepCopy / gNodes : 0.0);
        std::printf("million-point preset refused in %.3f ms\n", gRefusal * 1e3);
    });
}
