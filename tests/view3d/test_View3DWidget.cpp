// The 3D view under a real X display (Xvfb, Mesa llvmpipe), with volumes of at most 64³:
// GPU ray casting in patient space (also for a head-to-feet series and a tilted volume),
// rendering modes, the clip mask with its history, picking and projection, the focus point,
// the render-mode menu, mouse interaction, and screenshots of a CT phantom per mode.
#include "View3DFixtures.h"

#include "data/DBVolume.h"
#include "foundation/GlobalStyles.h"
#include "view3d/Draw3DTextObj.h"
#include "view3d/VR3DDrawFocusPointObj.h"
#include "view3d/VR3DInteraction.h"
#include "view3d/VRTransferFunction.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"
#include "view3d/VtkInteractorStyleTrackballCameraWithoutRightEvent.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <vtkCamera.h>
#include <vtkImageData.h>
#include <vtkActor.h>
#include <vtkOpenGLGPUVolumeRayCastMapper.h>
#include <vtkPolyData.h>
#include <vtkRenderer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

using namespace view3dtest;

namespace {

constexpr int kSide = 48;
constexpr double kRadius = 16.0;

// Receives the focus point by the signature text the segmentation plug-in uses.
class PickReceiver : public QObject
{
    Q_OBJECT
public:
    std::vector<std::array<double, 3>> points;
public Q_SLOTS:
    void onPicked(const double* p) { points.push_back({p[0], p[1], p[2]}); }
};

struct Shown {
    std::unique_ptr<View3DWidget> view;
    vtkSmartPointer<vtkImageData> data;
    vtkSmartPointer<vtkImageData> mask;
    std::unique_ptr<DBVolume> volume;
    View3DWidgetBase* base() const { return view->GetView3DWidgetBase(); }
};

Shown showSphere(int width = 256, int height = 256, const Geometry& geometry = {}, bool withMask = true)
{
    Shown s;
    s.view = makeView(width, height);
    s.data = makeSphere(kSide, kRadius, 1000, geometry);
    s.volume = std::make_unique<DBVolume>(s.data, nullptr);
    if (withMask) {
        s.mask = makeMask(s.data, 1);
        s.volume->SetMask(s.mask);
    }
    if (s.view)
        s.view->initializeWithVolume(s.volume.get());
    return s;
}

double distance3(const double a[3], const double b[3])
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

std::vector<double> opacityXs(const VRTransferFunction* tf)
{
    std::vector<double> xs;
    for (int i = 0; i < tf->GetOpacityPointCount(); ++i)
        xs.push_back(tf->GetOpacityPoint(i).x);
    return xs;
}

} // namespace

TEST(View3DWidgetBase, RefusesUnusableVolumes)
{
    auto view = makeView(64, 64);
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->initializeWithVolume(nullptr));
    DBVolume empty;
    EXPECT_FALSE(view->initializeWithVolume(&empty));
    auto noScalars = vtkSmartPointer<vtkImageData>::New();
    noScalars->SetDimensions(4, 4, 4);
    DBVolume withoutScalars(noScalars, nullptr);
    EXPECT_FALSE(view->initializeWithVolume(&withoutScalars));
}

TEST(View3DWidgetBase, SphereIsBrightWithAnAllOneMaskAndDarkOnceCut)
{
    Shown s = showSphere();
    ASSERT_TRUE(s.view);
    const QPoint centre(128, 128);
    const QImage shown = grab(*s.view);
    EXPECT_GT(meanBrightness(shown, centre, 5), 300.0);
    EXPECT_LT(meanBrightness(shown, QPoint(8, 40), 3), 30.0); // background
    saveScreenshot(shown, "sphere_all_one_mask");

    std::fill_n(maskVoxels(s.mask), s.mask->GetNumberOfPoints(), 0);
    s.view->UpdateMask();
    const QImage cut = grab(*s.view);
    EXPECT_LT(meanBrightness(cut, centre, 5), 30.0);

    // Cutting away the front half only: the back half still shows (its flat cut face inside the
    // uniform ball has no gradient, so only the ambient term lights it).
    ASSERT_TRUE(s.view->EraseAnalogScalpel());
    for (int z = 0; z < kSide; ++z)
        for (int y = 0; y < kSide / 2; ++y)
            for (int x = 0; x < kSide; ++x)
                maskVoxels(s.mask)[(z * kSide + y) * kSide + x] = 0;
    s.view->UpdateMask();
    EXPECT_GT(meanBrightness(grab(*s.view), centre, 5), 50.0);
}

// A head-to-feet series as the loader builds it (direction diag(1, 1, -1)) renders like the
// same voxels with an identity direction (mirrored in z), not as two faint end slices.
TEST(View3DWidgetBase, HeadToFeetSeriesRendersLikeTheIdentityDirection)
{
    Geometry flipped;
    flipped.direction = {1, 0, 0, 0, 1, 0, 0, 0, -1};
    flipped.origin = {0, 0, kSide - 1.0};
    Shown straight = showSphere(256, 256);
    Shown headToFeet = showSphere(256, 256, flipped);
    ASSERT_TRUE(straight.view && headToFeet.view);
    const QImage a = grab(*straight.view);
    const QImage b = grab(*headToFeet.view);
    saveScreenshot(b, "sphere_head_to_feet");
    const int brightA = brightPixels(a, 200);
    const int brightB = brightPixels(b, 200);
    ASSERT_GT(brightA, 10000);
    EXPECT_NEAR(double(brightB), double(brightA), brightA * 0.05);
    EXPECT_GT(meanBrightness(b, QPoint(128, 128), 5), 300.0);

    // Picking and projection agree with the patient-space picture.
    double hit[3];
    ASSERT_TRUE(headToFeet.base()->PickVolumePointFor3D(QPoint(128, 128), hit));
    const double centreIndex[3] = {(kSide - 1) * 0.5, (kSide - 1) * 0.5, (kSide - 1) * 0.5};
    EXPECT_NEAR(distance3(hit, centreIndex), kRadius, 1.0);
    EXPECT_LT(hit[1], centreIndex[1]); // the front (camera) side
}

TEST(View3DWidgetBase, RenderingModesAndSettings)
{
    Shown s = showSphere(128, 128);
    ASSERT_TRUE(s.view);
    View3DWidgetBase* base = s.base();
    struct Case {
        void (View3DWidgetBase::*set)();
        View3DWidgetBase::VRType type;
    };
    const Case cases[] = {
        {&View3DWidgetBase::SetDefaultVR, View3DWidgetBase::VRType_Composite},
        {&View3DWidgetBase::SetVRNoShader, View3DWidgetBase::VRType_CompositeNoShader},
        {&View3DWidgetBase::SetVRMIPMax, View3DWidgetBase::VRType_MIPMax},
        {&View3DWidgetBase::SetVRMIPMin, View3DWidgetBase::VRType_MIPMin},
        {&View3DWidgetBase::SetDefaultVR, View3DWidgetBase::VRType_Composite},
    };
    for (const Case& c : cases) {
        (base->*c.set)();
        EXPECT_EQ(base->GetVRType(), c.type);
    }
    base->SetVRMIPMax();
    EXPECT_EQ(base->GetMapper()->GetMaskType(), vtkGPUVolumeRayCastMapper::BinaryMaskType);
    EXPECT_GT(meanBrightness(grab(*s.view), QPoint(64, 64), 3), 300.0);
    base->SetDefaultVR();
    EXPECT_EQ(base->GetMapper()->GetMaskType(), vtkGPUVolumeRayCastMapper::LabelMapMaskType);
    EXPECT_DOUBLE_EQ(base->GetSpecularPower(), 128.0);

    base->SetSampleDistance(0.25f);
    EXPECT_FLOAT_EQ(base->GetSampleDistance(), 0.25f);
    EXPECT_FALSE(base->GetMapper()->GetAutoAdjustSampleDistances());
    base->SetQualityLow();
    EXPECT_FLOAT_EQ(base->GetSampleDistance(), 1.5f);

    EXPECT_TRUE(base->IsOrthographicProjection());
    base->SetPerspectiveProjection();
    EXPECT_FALSE(base->IsOrthographicProjection());
    EXPECT_DOUBLE_EQ(base->GetRenderer()->GetActiveCamera()->GetViewAngle(), 20.0);
    base->SetOrthographicProjection();
    EXPECT_TRUE(base->IsOrthographicProjection());
    EXPECT_TRUE(base->IsOrientationMarkerEnabled());
    base->SetOrientationMarkerEnabled(false);
    EXPECT_FALSE(base->IsOrientationMarkerEnabled());

    auto* style = VtkInteractorStyleTrackballCameraWithoutRightEvent::New();
    std::ostringstream printed;
    style->Print(printed);
    EXPECT_NE(printed.str().find("LeftButtonActuallyPressed: false"), std::string::npos);
    EXPECT_TRUE(style->IsA("VtkInteractorStyleTrackballCameraWithoutRightEvent"));
    style->Delete();
}

TEST(View3DWidgetBase, PickHitsTheSurfaceAndProjectsBackToTheClickedPixel)
{
    struct Case {
        const char* what;
        Geometry geometry;
    };
    Geometry tilted;
    // 30° about z, then 20° about x; shifted origin, isotropic 0.9 mm voxels.
    const double a = 30.0 * M_PI / 180.0, b = 20.0 * M_PI / 180.0;
    const double rz[9] = {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1};
    const double rx[9] = {1, 0, 0, 0, std::cos(b), -std::sin(b), 0, std::sin(b), std::cos(b)};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += rx[r * 3 + k] * rz[k * 3 + c];
            tilted.direction[std::size_t(r * 3 + c)] = sum;
        }
    tilted.origin = {12, -30, 7};
    tilted.spacing = {0.9, 0.9, 0.9};
    const Case cases[] = {{"identity", Geometry{}}, {"tilted", tilted}};
    for (const Case& c : cases) {
        Shown s = showSphere(256, 256, c.geometry);
        ASSERT_TRUE(s.view) << c.what;
        const double centre[3] = {(kSide - 1) * 0.5, (kSide - 1) * 0.5, (kSide - 1) * 0.5};
        int pixel[2];
        ASSERT_TRUE(s.base()->IndexPosToWindowPosFor3D(centre, pixel));
        EXPECT_NEAR(pixel[0], 128, 2) << c.what; // the camera is centred on the volume
        EXPECT_NEAR(pixel[1], 128, 2) << c.what;
        const QPoint clicked(pixel[0] + 20, pixel[1] - 15);
        double hit[3];
        ASSERT_TRUE(s.base()->PickVolumePointFor3D(clicked, hit)) << c.what;
        EXPECT_NEAR(distance3(hit, centre), kRadius, 1.0) << c.what;
        double hitDevice[3], centreDevice[3];
        s.volume->IndexToDevice(hit, hitDevice);
        s.volume->IndexToDevice(centre, centreDevice);
        EXPECT_LT(hitDevice[1], centreDevice[1]) << c.what; // facing the camera (at −y)
        int back[2];
        ASSERT_TRUE(s.base()->IndexPosToWindowPosFor3D(hit, back));
        EXPECT_NEAR(back[0], clicked.x(), 1) << c.what;
        EXPECT_NEAR(back[1], clicked.y(), 1) << c.what;
        double outside[3];
        EXPECT_FALSE(s.base()->PickVolumePointFor3D(QPoint(3, 3), outside)) << c.what;
    }
}

TEST(View3DWidgetBase, ShowsTheVolumeAndPicksWithoutAMaskOrWithAMismatchedOne)
{
    Shown s = showSphere(128, 128, Geometry{}, false);
    ASSERT_TRUE(s.view);
    EXPECT_EQ(s.view->GetMask(), nullptr);
    EXPECT_GT(meanBrightness(grab(*s.view), QPoint(64, 64), 3), 300.0);
    double hit[3];
    EXPECT_TRUE(s.base()->PickVolumePointFor3D(QPoint(64, 64), hit));
    EXPECT_FALSE(s.view->InvertAnalogScalpel());
    EXPECT_FALSE(s.view->EraseAnalogScalpel());

    const auto wrongSize = makeMask(makeSphere(20, 5, 1000), 1);
    s.view->SetMask(wrongSize);
    EXPECT_EQ(s.view->GetMask(), nullptr);
    auto wide = vtkSmartPointer<vtkImageData>::New();
    wide->SetDimensions(kSide, kSide, kSide);
    wide->AllocateScalars(VTK_SHORT, 1);
    s.view->SetMask(wide);
    EXPECT_EQ(s.view->GetMask(), nullptr);
    EXPECT_FALSE(s.view->InvertAnalogScalpel());
}

TEST(View3DWidgetBase, PlanesAndSurfacesAreAddedOnce)
{
    Shown s = showSphere(128, 128);
    ASSERT_TRUE(s.view);
    View3DWidgetBase* base = s.base();
    int keyStorage = 0;
    auto* key = reinterpret_cast<MPRView*>(&keyStorage);
    const double corners[4][3] = {{0, 0, 24}, {47, 0, 24}, {47, 47, 24}, {0, 47, 24}};
    QImage picture(48, 48, QImage::Format_RGB888);
    picture.fill(QColor(0, 200, 0));
    EXPECT_TRUE(base->AddPlaneTexture(key, corners, picture, QColor(255, 0, 0)));
    EXPECT_FALSE(base->AddPlaneTexture(key, corners, picture, QColor(255, 0, 0)));
    EXPECT_TRUE(base->IsMPRViewShown(key));
    EXPECT_EQ(base->GetMPRPolyDataNum(), 1);
    EXPECT_FALSE(base->AddMPRView(nullptr));
    base->RemoveMPR(key);
    EXPECT_FALSE(base->IsMPRViewShown(key));
    EXPECT_EQ(base->GetMPRPolyDataNum(), 0);

    auto surface = vtkSmartPointer<vtkPolyData>::New();
    vtkActor* actor = base->AddPolydata(surface);
    ASSERT_NE(actor, nullptr);
    EXPECT_EQ(base->AddPolydata(surface), actor);
    EXPECT_EQ(base->GetPolyActor(surface), actor);
    EXPECT_EQ(base->AddPolydata(nullptr), nullptr);
    base->RemovePolydata(surface);
    EXPECT_EQ(base->GetPolyActor(surface), nullptr);
}

TEST(View3DWidget, ClipInvertEraseUndoRedo)
{
    Shown s = showSphere(96, 96);
    ASSERT_TRUE(s.view);
    View3DWidget& view = *s.view;
    unsigned char* m = maskVoxels(s.mask);
    const std::size_t n = std::size_t(s.mask->GetNumberOfPoints());
    for (std::size_t i = 0; i < n; i += 97)
        m[i] = 0;
    m[5] = 2; // other values survive inversion
    const std::vector<unsigned char> original(m, m + n);
    auto current = [&] { return std::vector<unsigned char>(m, m + n); };
    std::vector<unsigned char> inverted = original;
    for (unsigned char& v : inverted)
        v = v == 0 ? 1 : (v == 1 ? 0 : v);

    EXPECT_FALSE(view.CanClipUndo());
    ASSERT_TRUE(view.InvertAnalogScalpel());
    EXPECT_EQ(current(), inverted);
    EXPECT_EQ(m[5], 2);
    ASSERT_TRUE(view.InvertAnalogScalpel());
    EXPECT_EQ(current(), original);
    ASSERT_TRUE(view.ClipUndo());
    EXPECT_EQ(current(), inverted);
    ASSERT_TRUE(view.ClipUndo());
    EXPECT_EQ(current(), original);
    EXPECT_FALSE(view.ClipUndo());
    ASSERT_TRUE(view.ClipRedo());
    EXPECT_EQ(current(), inverted);
    EXPECT_TRUE(view.CanClipRedo());

    // Erasing is one step: undo brings back exactly the state before it.
    ASSERT_TRUE(view.EraseAnalogScalpel());
    EXPECT_EQ(current(), std::vector<unsigned char>(n, 1));
    EXPECT_FALSE(view.CanClipRedo());
    ASSERT_TRUE(view.ClipUndo());
    EXPECT_EQ(current(), inverted);
    ASSERT_TRUE(view.ClipUndo());
    EXPECT_EQ(current(), original);

    for (int i = 0; i < 21; ++i)
        ASSERT_TRUE(view.InvertAnalogScalpel());
    int undone = 0;
    while (view.ClipUndo())
        ++undone;
    EXPECT_EQ(undone, 20);
    EXPECT_EQ(view.GetUndoRedoStats().stepCount, 20);
    EXPECT_EQ(view.GetClipUndoManager()->GetMaxSteps(), 20);

    // Showing a volume again starts a new history.
    ASSERT_TRUE(view.InvertAnalogScalpel());
    auto other = makeSphere(kSide, 8, 1000);
    DBVolume second(other, nullptr);
    second.SetMask(makeMask(other, 1));
    ASSERT_TRUE(view.initializeWithVolume(&second));
    EXPECT_EQ(view.GetUndoRedoStats().stepCount, 0);
    EXPECT_FALSE(view.ClipUndo());
}

TEST(View3DWidget, FocusPointDragEmitsThePickedPatientPoint)
{
    Shown s = showSphere(256, 256);
    ASSERT_TRUE(s.view);
    View3DWidget& view = *s.view;
    View3DWidgetBase* base = s.base();
    PickReceiver receiver;
    ASSERT_TRUE(QObject::connect(&view, SIGNAL(VRPointPicked(const double*)), &receiver,
                                 SLOT(onPicked(const double*)), Qt::DirectConnection));
    view.EnableFocusPoint(true);
    EXPECT_TRUE(view.IsFocusPointEnabled());
    const double* focus = view.GetFocusPointObj()->GetFocusIndex();
    EXPECT_DOUBLE_EQ(focus[0], kSide * 0.5);
    grab(view); // the marker follows its projection
    VR3DDrawFocusPointObj* marker = view.GetFocusPointObj();
    const QPoint at(int(256 * marker->GetMarkerFractionX() + 0.5), int(256 * marker->GetMarkerFractionY() + 0.5));
    EXPECT_NEAR(at.x(), 131, 2); // index 24 lies half a voxel right of the centre 23.5

    const int s8 = GlobalStyles::getScaledSize(8, 6);
    press(base, Qt::LeftButton, at + QPoint(s8, 0));
    EXPECT_FALSE(marker->IsDragging());
    release(base, Qt::LeftButton, at + QPoint(s8, 0));

    double cameraBefore[3];
    base->GetRenderer()->GetActiveCamera()->GetPosition(cameraBefore);
    press(base, Qt::LeftButton, at + QPoint(s8 - 1, 0));
    EXPECT_TRUE(marker->IsDragging());
    move(base, Qt::LeftButton, QPoint(150, 110));
    release(base, Qt::LeftButton, QPoint(150, 110));
    EXPECT_FALSE(marker->IsDragging());
    ASSERT_EQ(receiver.points.size(), 1u);
    double index[3];
    s.volume->DeviceToIndex(receiver.points[0].data(), index);
    const double centre[3] = {(kSide - 1) * 0.5, (kSide - 1) * 0.5, (kSide - 1) * 0.5};
    EXPECT_NEAR(distance3(index, centre), kRadius, 1.0);
    double cameraAfter[3];
    base->GetRenderer()->GetActiveCamera()->GetPosition(cameraAfter);
    EXPECT_EQ(distance3(cameraBefore, cameraAfter), 0.0); // the drag never reached the camera

    view.SendVRPointPick(nullptr);
    EXPECT_EQ(receiver.points.size(), 1u);
    view.EnableFocusPoint(false);
    EXPECT_FALSE(view.IsFocusPointEnabled());
}

TEST(View3DWidget, RenderModeMenuSwitchesTheRendering)
{
    Shown s = showSphere(256, 256);
    ASSERT_TRUE(s.view);
    View3DWidgetBase* base = s.base();
    bool answered = false;
    auto answer = [&answered](int entry) {
        QTimer::singleShot(150, [&answered, entry] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                menu->actions().at(entry)->trigger();
                menu->close();
                answered = true;
            }
        });
    };
    // 256 px high: h = 6, the box is 2 <= x <= 20, 245 <= y <= 251 for "体渲染".
    answer(1);
    press(base, Qt::LeftButton, QPoint(10, 248));
    release(base, Qt::LeftButton, QPoint(10, 248));
    EXPECT_TRUE(answered);
    EXPECT_EQ(base->GetVRType(), View3DWidgetBase::VRType_MIPMax);

    answered = false;
    base->SetVRNoShader();
    answer(0);
    press(base, Qt::LeftButton, QPoint(10, 248));
    release(base, Qt::LeftButton, QPoint(10, 248));
    EXPECT_TRUE(answered);
    EXPECT_EQ(base->GetVRType(), View3DWidgetBase::VRType_Composite);

    // Outside the box, or another button: no menu.
    answered = false;
    answer(2);
    press(base, Qt::RightButton, QPoint(10, 248));
    release(base, Qt::RightButton, QPoint(40, 200));
    press(base, Qt::LeftButton, QPoint(22, 248));
    release(base, Qt::LeftButton, QPoint(22, 248));
    QTest::qWait(250);
    EXPECT_FALSE(answered);
    EXPECT_EQ(base->GetVRType(), View3DWidgetBase::VRType_Composite);

    EXPECT_EQ(Draw3DTextObj::fontSizeForHeight(600, 1.0), 18);
    EXPECT_EQ(Draw3DTextObj::fontSizeForHeight(400, 1.0), 12);
    EXPECT_EQ(Draw3DTextObj::fontSizeForHeight(1000, 1.0), 20);
}

TEST(View3DWidget, DragsZoomMoveTheTransferFunctionAndRotate)
{
    Shown s = showSphere(480, 540);
    ASSERT_TRUE(s.view);
    View3DWidget& view = *s.view;
    View3DWidgetBase* base = s.base();
    ASSERT_EQ(base->height(), 540);

    // Right drag: 10 px down on 540 px shifts by +10, then 5 px right on 480 px narrows by 0.9.
    press(base, Qt::RightButton, QPoint(200, 200));
    move(base, Qt::RightButton, QPoint(200, 201));
    move(base, Qt::RightButton, QPoint(200, 202));
    EXPECT_EQ(opacityXs(base->GetMainTransferFunction()), (std::vector<double>{100, 500})); // skipped
    move(base, Qt::RightButton, QPoint(200, 210));
    const std::vector<double> shifted = opacityXs(base->GetMainTransferFunction());
    ASSERT_EQ(shifted.size(), 2u);
    EXPECT_NEAR(shifted[0], 110, 1e-9);
    EXPECT_NEAR(shifted[1], 510, 1e-9);
    move(base, Qt::RightButton, QPoint(205, 210));
    const std::vector<double> narrowed = opacityXs(base->GetMainTransferFunction());
    EXPECT_NEAR(narrowed[0], 130, 1e-9);
    EXPECT_NEAR(narrowed[1], 490, 1e-9);
    release(base, Qt::RightButton, QPoint(205, 210));

    // Zoom mode on an 800 × 600 view: 100 px up gives 1.3; a long step down is held at 0.1.
    view.resize(800, 600);
    QTest::qWait(50);
    ASSERT_EQ(base->height(), 600);
    view.SetInteractionType(WindowInteraction_Zoom);
    vtkCamera* camera = base->GetRenderer()->GetActiveCamera();
    const double scale = camera->GetParallelScale();
    press(base, Qt::LeftButton, QPoint(400, 300));
    move(base, Qt::LeftButton, QPoint(400, 299));
    move(base, Qt::LeftButton, QPoint(400, 298));
    EXPECT_DOUBLE_EQ(camera->GetParallelScale(), scale);
    move(base, Qt::LeftButton, QPoint(400, 200));
    EXPECT_NEAR(camera->GetParallelScale(), scale / 1.3, 1e-9);
    move(base, Qt::LeftButton, QPoint(400, 600));
    EXPECT_NEAR(camera->GetParallelScale(), scale / 1.3 / VR3DInteraction::kMinimumZoomFactor, 1e-9);
    EXPECT_GT(camera->GetParallelScale(), 0.0);
    release(base, Qt::LeftButton, QPoint(400, 600));

    // Left mode 0: the drag rotates the camera, and the signal still fires.
    base->ResetView();
    view.SetInteractionType(WindowInteraction_Page);
    QSignalSpy moved(&view, &View3DWidget::LeftMousePressedAndMoved);
    double before[3];
    camera = base->GetRenderer()->GetActiveCamera();
    camera->GetPosition(before);
    press(base, Qt::LeftButton, QPoint(400, 300));
    for (int x = 405; x <= 460; x += 5)
        move(base, Qt::LeftButton, QPoint(x, 300));
    release(base, Qt::LeftButton, QPoint(460, 300));
    QTest::qWait(50);
    double after[3];
    base->GetRenderer()->GetActiveCamera()->GetPosition(after);
    EXPECT_GT(distance3(before, after), 1.0);
    EXPECT_GT(moved.count(), 0);
}

// Pictures of a CT phantom per rendering mode, for looking at (ZEROVA_SCREENSHOT_DIR).
TEST(View3DWidget, CtPhantomPerRenderingMode)
{
    auto view = makeView(320, 320);
    ASSERT_TRUE(view);
    Geometry headToFeet;
    headToFeet.direction = {1, 0, 0, 0, 1, 0, 0, 0, -1};
    headToFeet.origin = {-40, -30, 60};
    headToFeet.spacing = {1.2, 1.2, 1.5};
    auto data = makeCtPhantom(headToFeet);
    DBVolume volume(data, nullptr);
    volume.SetMask(makeMask(data, 1));
    ASSERT_TRUE(view->initializeWithVolume(&volume));
    View3DWidgetBase* base = view->GetView3DWidgetBase();
    struct Mode {
        const char* name;
        void (View3DWidgetBase::*set)();
    };
    const Mode modes[] = {{"phantom_composite", &View3DWidgetBase::SetDefaultVR},
                          {"phantom_composite_no_shading", &View3DWidgetBase::SetVRNoShader},
                          {"phantom_mip_max", &View3DWidgetBase::SetVRMIPMax},
                          {"phantom_mip_min", &View3DWidgetBase::SetVRMIPMin}};
    // The scene without the overlays (texts at the bottom left, cube at the bottom right).
    auto scene = [](const QImage& picture) { return brightPixels(picture.copy(20, 20, 280, 240), 100); };
    int composite = 0;
    for (const Mode& m : modes) {
        (base->*m.set)();
        const QImage picture = grab(*view);
        saveScreenshot(picture, m.name);
        if (m.set == &View3DWidgetBase::SetVRMIPMin)
            EXPECT_LT(scene(picture), 100) << m.name; // every ray also crosses air
        else
            EXPECT_GT(scene(picture), 5000) << m.name;
        if (m.set == &View3DWidgetBase::SetDefaultVR)
            composite = scene(picture);
    }
    base->SetDefaultVR();
    view->InvertAnalogScalpel(); // everything cut away
    EXPECT_LT(scene(grab(*view)), composite / 50);
    view->ClipUndo();
    base->GetRenderer()->GetActiveCamera()->Azimuth(60);
    base->GetRenderer()->GetActiveCamera()->Elevation(20);
    base->GetRenderer()->ResetCameraClippingRange();
    saveScreenshot(grab(*view), "phantom_composite_turned");
}

#include "test_View3DWidget.moc"
