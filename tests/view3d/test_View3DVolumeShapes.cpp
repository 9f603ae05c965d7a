// Volumes of every shape and content handed to the 3D view: each is drawn or refused with the
// reason shown to the user, with both ray casters and through the view and the view container,
// and nothing crashes. Every case runs in a child process with a time limit, so a crash fails
// that case alone.
#include "View3DFixtures.h"

#include "TestSupport.h"

#include "data/DBVolume.h"
#include "view3d/MainView.h"
#include "view3d/View3DTexts.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"
#include "view3d/VolumeRendererChoice.h"

#include <QApplication>
#include <QTest>

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkPointData.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>
#include <iterator>
#include <limits>

using namespace view3dtest;

namespace {

struct ShapeCase
{
    const char* name;
    int dims[3];
    int type;      // VTK scalar type
    double odd;    // written into every other voxel when not 0 (NaN, infinities)
    bool drawable; // the 3D view draws it
};

const ShapeCase kShapes[] = {
    {"1x1x1", {1, 1, 1}, VTK_SHORT, 0.0, false},
    {"1x24x20", {1, 24, 20}, VTK_SHORT, 0.0, false},
    {"24x1x20", {24, 1, 20}, VTK_SHORT, 0.0, false},
    {"24x20x1", {24, 20, 1}, VTK_SHORT, 0.0, false},
    {"2x2x2", {2, 2, 2}, VTK_SHORT, 0.0, true},
    {"2x2x2 float", {2, 2, 2}, VTK_FLOAT, 0.0, true},
    {"2x16x16", {2, 16, 16}, VTK_SHORT, 0.0, true},
    {"NaN voxels", {16, 16, 16}, VTK_FLOAT, std::numeric_limits<double>::quiet_NaN(), false},
    {"infinite voxels", {16, 16, 16}, VTK_FLOAT, std::numeric_limits<double>::infinity(), false},
    {"-infinite double voxels", {16, 16, 16}, VTK_DOUBLE, -std::numeric_limits<double>::infinity(), false},
};

// A block of 1000 in a background of -1000 (the whole volume is the block when it is thin), with
// the odd value in every other voxel.
vtkSmartPointer<vtkImageData> makeShape(const ShapeCase& c)
{
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(c.dims[0], c.dims[1], c.dims[2]);
    image->SetSpacing(4.0, 4.0, 4.0);
    image->AllocateScalars(c.type, 1);
    vtkDataArray* scalars = image->GetPointData()->GetScalars();
    const vtkIdType n = image->GetNumberOfPoints();
    for (vtkIdType i = 0; i < n; ++i) {
        const int x = int(i % c.dims[0]);
        const int y = int(i / c.dims[0] % c.dims[1]);
        const int z = int(i / (vtkIdType(c.dims[0]) * c.dims[1]));
        auto inside = [](int v, int extent) { return extent < 8 || (v >= extent / 4 && v < extent * 3 / 4); };
        double value =
            inside(x, c.dims[0]) && inside(y, c.dims[1]) && inside(z, c.dims[2]) ? 1000.0 : -1000.0;
        if (c.odd != 0.0 && i % 2 == 1)
            value = c.odd;
        scalars->SetTuple1(i, value);
    }
    return image;
}

QString expectedRefusal(const ShapeCase& c)
{
    if (c.drawable)
        return QString();
    if (c.odd != 0.0)
        return View3DTexts::volumeNotFinite();
    return View3DTexts::volumeTooThin(c.dims[0], c.dims[1], c.dims[2]);
}

void settle()
{
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QTest::qWait(20);
    }
}

} // namespace

// args: renderer ("cpu" or "gpu"), entry ("view" or "container"), case index. A sphere is shown
// first, then the case's volume is offered, then the sphere's volume is freed (as the hosts do
// once the views hold the new one) and frames are drawn. Exit code: 0 drawn, 1 refused with
// the expected reason; 10 and up a wrong outcome.
ZEROVA_TEST_CHILD(volume_shape)
{
    VolumeRendererChoice::setProcessPreference(args.value(0) == QLatin1String("cpu")
                                                   ? VolumeRendererChoice::PreferCpu
                                                   : VolumeRendererChoice::PreferGpu);
    const ShapeCase& c = kShapes[args.value(2).toInt()];
    vtkSmartPointer<vtkImageData> data = makeShape(c);
    DBVolume volume(data, nullptr);
    auto sphere = std::make_unique<DBVolume>(makeSphere(24, 8.0, 1000), nullptr);

    std::unique_ptr<MainView> container;
    std::unique_ptr<View3DWidget> ownView;
    View3DWidget* view = nullptr;
    if (args.value(1) == QLatin1String("container")) {
        container = std::make_unique<MainView>();
        container->CreateStandardView();
        container->resize(400, 400);
        container->show();
        if (!QTest::qWaitForWindowExposed(container.get()))
            return 10;
        view = container->GetView3D();
        container->InitializeWithDBVolume(sphere.get());
        settle();
        container->InitializeWithDBVolume(&volume);
    } else {
        ownView = makeView(200, 200);
        if (!ownView)
            return 10;
        view = ownView.get();
        if (!view->initializeWithVolume(sphere.get()))
            return 11;
        (void)grab(*view);
        if (view->initializeWithVolume(&volume) != c.drawable)
            return 12;
    }
    View3DWidgetBase* base = view->GetView3DWidgetBase();
    if (base->volumeRenderer() != (args.value(0) == QLatin1String("cpu") ? VolumeRendererChoice::CpuRayCast
                                                                         : VolumeRendererChoice::GpuRayCast))
        return 13;
    settle();
    const QImage frame = grab(*view);
    const bool taken = base->GetDBVolume() == &volume;
    std::printf("taken=%d refusal=\"%s\" shown=\"%s\" bright=%d\n", int(taken),
                qPrintable(base->LastRefusal()), qPrintable(base->ShownReason()), brightPixels(frame));
    if (taken != c.drawable)
        return 14;
    if (base->LastRefusal() != expectedRefusal(c))
        return 15;
    if (container) {
        // The container lets go of the sphere with the refused volume and says why in the view.
        if (!c.drawable && (base->GetDBVolume() != nullptr || base->ShownReason() != expectedRefusal(c)))
            return 16;
        sphere.reset();
    }
    // Frames after the refusal (and after the sphere is gone from the container): drawn, not crashed.
    base->updateVTK();
    settle();
    const QImage after = grab(*view);
    if (after.isNull())
        return 17;
    // Lit or not (a uniform block has no gradient to shade), the drawn volume is not black.
    if (c.drawable && brightPixels(after, 10) < 20)
        return 18;
    return c.drawable ? 0 : 1;
}

TEST(View3DVolumeShapes, EveryShapeIsDrawnOrRefusedWithItsReasonWithBothRayCastersAndEntries)
{
    for (const char* renderer : {"cpu", "gpu"}) {
        for (const char* entry : {"view", "container"}) {
            for (int i = 0; i < int(std::size(kShapes)); ++i) {
                const ShapeCase& c = kShapes[i];
                const auto result = zerova::test::runChild(
                    QStringLiteral("volume_shape"),
                    {QString::fromLatin1(renderer), QString::fromLatin1(entry), QString::number(i)}, {},
                    120000);
                EXPECT_EQ(result.exitCode, c.drawable ? 0 : 1)
                    << c.name << " (" << renderer << ", " << entry << "): " << result.stdOut.constData()
                    << result.stdErr.right(2000).constData();
            }
        }
    }
}

TEST(View3DVolumeShapes, TheRefusalNamesTheShapeOrTheValues)
{
    for (const ShapeCase& c : kShapes) {
        vtkSmartPointer<vtkImageData> data = makeShape(c);
        EXPECT_EQ(View3DWidgetBase::VolumeRefusal(data), expectedRefusal(c)) << c.name;
    }
    EXPECT_EQ(View3DWidgetBase::VolumeRefusal(nullptr), View3DTexts::volumeMissing());
    auto noScalars = vtkSmartPointer<vtkImageData>::New();
    noScalars->SetDimensions(4, 4, 4);
    EXPECT_EQ(View3DWidgetBase::VolumeRefusal(noScalars), View3DTexts::volumeMissing());
}

// The thin and non-finite volumes once more in this process, where a memory checker sees every
// read and write (the children above run outside it): through both entries with the CPU ray
// caster, which crashed on a volume of one voxel, and through the view with the GPU ray caster.
TEST(View3DVolumeShapes, ThinAndNonFiniteVolumesInProcess)
{
    const struct
    {
        const char* renderer;
        const char* entry;
        std::vector<int> shapes;
    } runs[] = {{"cpu", "view", {0, 1, 4, 7}}, {"cpu", "container", {0, 1, 4, 7}}, {"gpu", "view", {0, 4}}};
    for (const auto& run : runs)
        for (int i : run.shapes)
            EXPECT_EQ(zerovaChild_volume_shape({QString::fromLatin1(run.renderer),
                                                QString::fromLatin1(run.entry), QString::number(i)}),
                      kShapes[i].drawable ? 0 : 1)
                << kShapes[i].name << " (" << run.renderer << ", " << run.entry << ")";
    VolumeRendererChoice::setProcessPreference(VolumeRendererChoice::Auto, false);
}
