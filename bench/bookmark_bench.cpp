// Saving and reading a view bookmark of a 512×512×400 volume whose clip mask has a cut, against
// one block write and one block read of the same number of bytes with QFile.
//   subject:   MainView::SaveBookMark then MainView::ReadBookMark of the shown container (the
//              mask is about all of the file; saving syncs it to the disk before it replaces the
//              old one; reading checks the whole file first and then reads the mask straight into
//              the clip mask). The one frame the restored view draws afterwards is not timed: it
//              is the renderer's work, not the file's.
//   reference: QFile::write of a buffer of the file's size, then QFile::read of it back
// Reported: the mean times and "ratio" (subject over reference). Run under a display (Xvfb).
#include "data/DBVolume.h"
#include "view3d/MainView.h"
#include "view3d/View3DWidget.h"

#include <QApplication>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr int kDims[3] = {512, 512, 400};

struct Scene
{
    vtkSmartPointer<vtkImageData> data;
    vtkSmartPointer<vtkImageData> mask;
    std::unique_ptr<DBVolume> volume;
    std::unique_ptr<MainView> view;
};

std::unique_ptr<Scene> g_scene;

Scene& scene()
{
    if (g_scene)
        return *g_scene;
    g_scene = std::make_unique<Scene>([] {
        Scene made;
        made.data = vtkSmartPointer<vtkImageData>::New();
        made.data->SetDimensions(kDims[0], kDims[1], kDims[2]);
        made.data->AllocateScalars(VTK_SHORT, 1);
        std::memset(made.data->GetScalarPointer(), 0, size_t(kDims[0]) * kDims[1] * kDims[2] * sizeof(short));
        made.mask = vtkSmartPointer<vtkImageData>::New();
        made.mask->SetDimensions(kDims[0], kDims[1], kDims[2]);
        made.mask->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
        auto* voxels = static_cast<unsigned char*>(made.mask->GetScalarPointer());
        std::memset(voxels, 1, size_t(kDims[0]) * kDims[1] * kDims[2]);
        for (int z = 100; z < 300; ++z)
            for (int y = 0; y < 256; ++y)
                std::memset(voxels + (size_t(z) * kDims[1] + y) * kDims[0], 0, 256);
        made.volume = std::make_unique<DBVolume>(made.data, nullptr);
        made.volume->SetMask(made.mask);
        made.view = std::make_unique<MainView>();
        made.view->CreateStandardView();
        made.view->resize(400, 300);
        made.view->show();
        if (!QTest::qWaitForWindowExposed(made.view.get()))
            std::fprintf(stderr, "the container was not shown\n");
        made.view->InitializeWithDBVolume(made.volume.get());
        QApplication::processEvents();
        return made;
    }());
    return *g_scene;
}

double g_subject = 0.0;
double g_save = 0.0;
double g_reference = 0.0;
qint64 g_fileBytes = 0;

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_BookMarkSaveAndRead(benchmark::State& state)
{
    Scene& s = scene();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("view.bm"));
    double total = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!s.view->SaveBookMark(path)) {
            state.SkipWithError("bookmark save failed");
            return;
        }
        const double saving = seconds(start);
        if (!s.view->ReadBookMark(path)) {
            state.SkipWithError("bookmark read failed");
            return;
        }
        const double t = seconds(start);
        g_save += saving;
        // The restored frame is drawn in the view's next paint: outside the timing, so the next
        // iteration does not pay for it either.
        QApplication::processEvents();
        total += t;
        state.SetIterationTime(t);
    }
    g_fileBytes = QFile(path).size();
    g_subject = total / double(state.iterations());
    g_save /= double(state.iterations());
}
BENCHMARK(BM_BookMarkSaveAndRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BlockWriteAndRead(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("block.bin"));
    QByteArray bytes(g_fileBytes > 0 ? g_fileBytes : qint64(kDims[0]) * kDims[1] * kDims[2], '\1');
    QByteArray back(bytes.size(), Qt::Uninitialized);
    double total = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) {
            state.SkipWithError("write failed");
            return;
        }
        out.close();
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly) || in.read(back.data(), back.size()) != back.size()) {
            state.SkipWithError("read failed");
            return;
        }
        const double t = seconds(start);
        total += t;
        state.SetIterationTime(t);
    }
    g_reference = total / double(state.iterations());
}
BENCHMARK(BM_BlockWriteAndRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_scene.reset(); // the views go while the application is still there
    if (g_subject > 0 && g_reference > 0)
        std::printf("bookmark save %.1f ms, save+read %.1f ms, block write+read %.1f ms (%lld bytes): ratio %.2f\n",
                    1000 * g_save, 1000 * g_subject, 1000 * g_reference, static_cast<long long>(g_fileBytes), g_subject / g_reference);
    return 0;
}
