// The 3D render widget under a real X display (Xvfb, Mesa llvmpipe), with volumes of at most
// 64³: GPU ray casting in patient space (also for a head-to-feet series and a tilted volume),
// the clip mask as a label map, rendering modes and settings, picking and projection, planes
// and surfaces; pictures of a CT phantom per rendering mode, with a plane and the focus point.
#include "View3DFixtures.h"

#include "data/DBVolume.h"
#include "view3d/VRTransferFunction.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"
#include "view3d/VtkInteractorStyleTrackballCameraWithoutRightEvent.h"

#include "TestSupport.h"

#include <QApplication>
#include <QTest>

#include <vtkCamera.h>
#include <vtkImageData.h>
#include <vtkActor.h>
#include <vtkOpenGLGPUVolumeRayCastMapper.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkShortArray.h>
#include <vtkRenderer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

using namespace view3dtest;

// Three ways of having no voxels are tried on the same view: no volume at all, a volume without an
// image, and an image without a voxel array. Each must be turned down by the return value.
TEST(View3DWidgetBase, RefusesUnusableVolumes)
{
    auto view = makeView(64, 64);
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->initializeWithVolume(nullptr));
    DBVolume empty;
    EXPECT_FALSE(view->initializeWithVolume(&empty));
    // Dimensions alone allocate nothing, so this image claims 64 points but has no scalars.
    auto noScalars = vtkSmartPointer<vtkImageData>::New();
    noScalars->SetDimensions(4, 4, 4);
    DBVolume withoutScalars(noScalars, nullptr);
    EXPECT_FALSE(view->initializeWithVolume(&withoutScalars));
}

// A 256³ volume whose voxel array holds 10 values is refused by a view showing a sphere, or by
// a fresh one; the view keeps what it had and its next frame is drawn. The exit code: 0 as
// expected, 1 the volume was taken, 2 the shown volume was replaced, 3 no frame or a blank one.
ZEROVA_TEST_CHILD(refused_volume_frame)
{
    // The image below claims 256 * 256 * 256 = 16,777,216 voxels over these 10 values. Code that
    // trusted the dimensions would read far past the end of the array.
    auto shortArray = vtkSmartPointer<vtkShortArray>::New();
    shortArray->SetNumberOfTuples(10);
    for (vtkIdType i = 0; i < 10; ++i)
        shortArray->SetValue(i, short(1000));
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(256, 256, 256);
    image->GetPointData()->SetScalars(shortArray);
    DBVolume tenValues(image, nullptr);

    Shown s = showSphere();
    if (!s.view)
        return 3;
    // A missing argument reads as an empty string, which selects the view that already shows the
    // sphere.
    const bool fresh = args.value(0) == QLatin1String("fresh");
    auto freshView = fresh ? makeView(256, 256) : nullptr;
    View3DWidget& view = fresh ? *freshView : *s.view;
    (void)grab(view);
    DBVolume* before = view.GetView3DWidgetBase()->GetDBVolume();
    if (view.initializeWithVolume(&tenValues))
        return 1;
    // The pointer is compared because a refusal must leave the earlier volume in place, not merely
    // some volume.
    if (view.GetView3DWidgetBase()->GetDBVolume() != before)
        return 2;
    // The return value alone is not enough: a frame is drawn after the refusal, so a half-taken
    // volume would show up here.
    view.GetView3DWidgetBase()->updateVTK();
    QApplication::processEvents();
    const QImage frame = grab(view);
    std::printf("bright=%d\n", brightPixels(frame));
    // A fresh view has nothing to show, so only a missing picture counts as failure there. The
    // other view must still show its sphere.
    if (frame.isNull() || (!fresh && brightPixels(frame) < 100))
        return 3;
    return 0;
}

// The check runs in child processes, one per kind of view, so that a crash while drawing is
// reported as a wrong exit code and does not end the whole test program.
TEST(View3DWidgetBase, AVolumeWithTooFewVoxelsIsRefusedAndTheNextFrameIsDrawn)
{
    for (const QString& which : {QStringLiteral("shown"), QStringLiteral("fresh")}) {
        const auto result = zerova::test::runChild(QStringLiteral("refused_volume_frame"), {which}, {}, 90000);
        EXPECT_EQ(result.exitCode, 0) << which.toStdString() << ": " << result.stdOut.constData()
                                      << result.stdErr.right(2000).constData();
    }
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

    // The voxels are written behind the view's back, so UpdateMask has to tell it before the next
    // picture.
    std::fill_n(maskVoxels(s.mask), s.mask->GetNumberOfPoints(), 0);
    s.view->UpdateMask();
    const QImage cut = grab(*s.view);
    EXPECT_LT(meanBrightness(cut, centre, 5), 30.0);

    // Cutting away the front half only: the back half still shows (its flat cut face inside the
    // uniform ball has no gradient, so only the ambient term lights it).
    ASSERT_TRUE(s.view->EraseAnalogScalpel());
    // The erase has just set the whole mask to 1. Here y from 0 to 23 is cut, the half toward the
    // camera, which looks from -y.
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
    // With z reversed the origin moves to 47, so index 0 lies at z = 47 and index 47 at z = 0. The
    // volume fills the same box as the identity one, and both cameras see the same extent.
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
    // Without this lower bound two nearly blank pictures would pass the 5% comparison.
    ASSERT_GT(brightA, 10000);
    EXPECT_NEAR(double(brightB), double(brightA), brightA * 0.05);
    EXPECT_GT(meanBrightness(b, QPoint(128, 128), 5), 300.0);

    // Picking and projection agree with the patient-space picture.
    double hit[3];
    ASSERT_TRUE(headToFeet.base()->PickVolumePointFor3D(QPoint(128, 128), hit));
    // The pick returns an index position, so it is compared with the middle of the voxel grid, (48
    // - 1) * 0.5 = 23.5.
    const double centreIndex[3] = {(kSide - 1) * 0.5, (kSide - 1) * 0.5, (kSide - 1) * 0.5};
    EXPECT_NEAR(distance3(hit, centreIndex), kRadius, 1.0);
    // Only z is reversed in this series, so a smaller index y is still nearer the camera.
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
    // The default mode comes first and again last, so that the way back from a projection mode is
    // tried too.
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
    // The mask's type follows the mode: a projection uses it as a binary mask, the composite as a
    // label map. A mode switch that left the old type behind would fail one of the two checks.
    EXPECT_EQ(base->GetMapper()->GetMaskType(), vtkGPUVolumeRayCastMapper::BinaryMaskType);
    EXPECT_GT(meanBrightness(grab(*s.view), QPoint(64, 64), 3), 300.0);
    base->SetDefaultVR();
    EXPECT_EQ(base->GetMapper()->GetMaskType(), vtkGPUVolumeRayCastMapper::LabelMapMaskType);
    EXPECT_DOUBLE_EQ(base->GetSpecularPower(), 128.0);

    base->SetSampleDistance(0.25f);
    EXPECT_FLOAT_EQ(base->GetSampleDistance(), 0.25f);
    // An explicit distance has to switch the automatic adjustment off, or the mapper would choose
    // its own and the setting would have no effect.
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

    // New() hands over a reference that the Delete() at the end gives back. The style is tried on
    // its own, with no interactor attached.
    auto* style = VtkInteractorStyleTrackballCameraWithoutRightEvent::New();
    std::ostringstream printed;
    style->Print(printed);
    EXPECT_NE(printed.str().find("LeftButtonActuallyPressed: false"), std::string::npos);
    EXPECT_TRUE(style->IsA("VtkInteractorStyleTrackballCameraWithoutRightEvent"));
    style->Delete();
}

// Goes round in a circle: the centre is projected to a pixel, a pixel beside it is picked, and the
// hit is projected back to where the click was. The tilted case fails if either direction leaves
// out the volume's rotation, origin or spacing.
TEST(View3DWidgetBase, PickHitsTheSurfaceAndProjectsBackToTheClickedPixel)
{
    struct Case {
        const char* what;
        Geometry geometry;
    };
    Geometry tilted;
    // 30° about z, then 20° about x; shifted origin, isotropic 0.9 mm voxels.
    const double a = 30.0 * M_PI / 180.0, b = 20.0 * M_PI / 180.0;
    // Both matrices are stored row by row, and so is the product below.
    const double rz[9] = {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1};
    const double rx[9] = {1, 0, 0, 0, std::cos(b), -std::sin(b), 0, std::sin(b), std::cos(b)};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Entry (r, c) of rx * rz. With rz on the right, a vector is turned about z first and
            // about x second; the other order would give a different tilt.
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
        // 20 px right and 15 px up is 25 px from the projected centre. Off the middle, a swapped
        // or mirrored axis no longer goes unnoticed.
        const QPoint clicked(pixel[0] + 20, pixel[1] - 15);
        double hit[3];
        ASSERT_TRUE(s.base()->PickVolumePointFor3D(clicked, hit)) << c.what;
        // Measuring in index units works here because the voxels are equally long along all three
        // axes, so the ball stays a ball of kRadius voxels.
        EXPECT_NEAR(distance3(hit, centre), kRadius, 1.0) << c.what;
        // The side facing the camera is judged in patient space, because in the tilted volume
        // index y no longer runs along the viewing direction.
        double hitDevice[3], centreDevice[3];
        s.volume->IndexToDevice(hit, hitDevice);
        s.volume->IndexToDevice(centre, centreDevice);
        EXPECT_LT(hitDevice[1], centreDevice[1]) << c.what; // facing the camera (at −y)
        int back[2];
        ASSERT_TRUE(s.base()->IndexPosToWindowPosFor3D(hit, back));
        EXPECT_NEAR(back[0], clicked.x(), 1) << c.what;
        EXPECT_NEAR(back[1], clicked.y(), 1) << c.what;
        // A ray through the corner passes the ball by, so the pick reports failure and the array
        // is not read.
        double outside[3];
        EXPECT_FALSE(s.base()->PickVolumePointFor3D(QPoint(3, 3), outside)) << c.what;
    }
}

TEST(View3DWidgetBase, ShowsTheVolumeAndPicksWithoutAMaskOrWithAMismatchedOne)
{
    // The last argument leaves the mask out.
    Shown s = showSphere(128, 128, Geometry{}, false);
    ASSERT_TRUE(s.view);
    EXPECT_EQ(s.view->GetMask(), nullptr);
    EXPECT_GT(meanBrightness(grab(*s.view), QPoint(64, 64), 3), 300.0);
    double hit[3];
    EXPECT_TRUE(s.base()->PickVolumePointFor3D(QPoint(64, 64), hit));
    // Inverting and erasing need a mask to work on, so without one they return false rather than
    // create one.
    EXPECT_FALSE(s.view->InvertAnalogScalpel());
    EXPECT_FALSE(s.view->EraseAnalogScalpel());

    // A mask of 20 voxels a side cannot cover a volume of 48 a side, so it is refused and the view
    // stays without one.
    const auto wrongSize = makeMask(makeSphere(20, 5, 1000), 1);
    s.view->SetMask(wrongSize);
    EXPECT_EQ(s.view->GetMask(), nullptr);
    // This one has the right dimensions but 16-bit values, while the mask's voxels are single
    // bytes. Its contents are left unset, as it must be refused for its type alone.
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
    // Planes are found again by the pointer they were added with, so the address of an int is
    // enough as a key. Nothing may be called through it, since no MPRView lies there.
    int keyStorage = 0;
    auto* key = reinterpret_cast<MPRView*>(&keyStorage);
    // The corners go round the square in order, in the plane z = 24, from the first voxel to the
    // last.
    const double corners[4][3] = {{0, 0, 24}, {47, 0, 24}, {47, 47, 24}, {0, 47, 24}};
    QImage picture(48, 48, QImage::Format_RGB888);
    picture.fill(QColor(0, 200, 0));
    EXPECT_TRUE(base->AddPlaneTexture(key, corners, picture, QColor(255, 0, 0)));
    // The same key a second time is refused, and the count below stays at 1.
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
    // Adding a surface again returns the actor it already has instead of putting a second one into
    // the scene.
    EXPECT_EQ(base->AddPolydata(surface), actor);
    EXPECT_EQ(base->GetPolyActor(surface), actor);
    EXPECT_EQ(base->AddPolydata(nullptr), nullptr);
    base->RemovePolydata(surface);
    // The removal is checked by looking the surface up; the old actor pointer is not used again,
    // as the actor may be gone.
    EXPECT_EQ(base->GetPolyActor(surface), nullptr);
}

// Pictures of a CT phantom per rendering mode, for looking at (ZEROVA_SCREENSHOT_DIR).
TEST(View3DPictures, CtPhantomPerRenderingMode)
{
    auto view = makeView(320, 320);
    ASSERT_TRUE(view);
    Geometry headToFeet;
    headToFeet.direction = {1, 0, 0, 0, 1, 0, 0, 0, -1};
    headToFeet.origin = {-40, -30, 60};
    // Slices thicker than the pixels, together with the reversed z and the shifted origin, show
    // distortions that a plain cubic volume would hide.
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
    // The bright area of the shaded mode is kept as the measure for the cut picture further down.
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
    // The loop ends in the minimum projection, so the shaded mode has to come back before its
    // picture can be compared.
    base->SetDefaultVR();
    // The mask is 1 throughout, so inverting it cuts every voxel. Less than a fiftieth of the
    // bright area may remain, and the undo brings the phantom back for the pictures that follow.
    view->InvertAnalogScalpel(); // everything cut away
    EXPECT_LT(scene(grab(*view)), composite / 50);
    view->ClipUndo();
    base->GetRenderer()->GetActiveCamera()->Azimuth(60);
    base->GetRenderer()->GetActiveCamera()->Elevation(20);
    // Turning the camera does not move its near and far clipping planes; left as they were, they
    // could slice off part of the turned volume.
    base->GetRenderer()->ResetCameraClippingRange();
    saveScreenshot(grab(*view), "phantom_composite_turned");

    // An axial plane through the middle (a grey ramp standing for its slice picture) and the
    // focus point on the volume's centre.
    double corners[4][3];
    // Corners in index units at slice 32, converted below because the plane is placed in patient
    // space. The conversion carries the reversed z, the spacing and the origin, so the plane lies
    // inside the volume.
    const double idx[4][3] = {{0, 0, 32}, {63, 0, 32}, {63, 63, 32}, {0, 63, 32}};
    for (int i = 0; i < 4; ++i)
        volume.IndexToDevice(idx[i], corners[i]);
    QImage slice(64, 64, QImage::Format_RGB888);
    // The values stay within a byte: 63 * 4 = 252 at the right edge, and 255 - 252 = 3 in the last
    // row.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            slice.setPixel(x, y, qRgb(x * 4, x * 4, 255 - y * 4));
    int keyStorage = 0;
    ASSERT_TRUE(base->AddPlaneTexture(reinterpret_cast<MPRView*>(&keyStorage), corners, slice, QColor(255, 255, 0)));
    view->EnableFocusPoint(true);
    const QImage withPlane = grab(*view);
    saveScreenshot(withPlane, "phantom_plane_and_focus");
    int yellow = 0;
    for (int y = 0; y < withPlane.height(); ++y)
        for (int x = 0; x < withPlane.width(); ++x) {
            const QRgb p = withPlane.pixel(x, y);
            if (qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) < 80)
                ++yellow;
        }
    EXPECT_GT(yellow, 100); // the plane's frame
}
