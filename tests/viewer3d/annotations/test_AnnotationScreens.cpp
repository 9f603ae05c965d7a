// The 3D annotations on a real display: lengths and angles on the volume-rendering view measured
// through the volume's geometry, the length's label in the grabbed framebuffer, and a picture of
// measurements on all four views of a container (saved for looking at).
#include "View3DFixtures.h"

#include "AnnotationTestSupport.h"

#include "data/DBVolume.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"
#include "viewer3d/View3DAnnAngle.h"
#include "viewer3d/View3DAnnArrowWithText.h"
#include "viewer3d/View3DAnnMeasuringlength.h"
#include "viewer3d/View3DAnnRegionBase.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTest>

#include <vtkCamera.h>
#include <vtkRenderer.h>

#include <gtest/gtest.h>

#include <memory>

using namespace view3dtest;

namespace {

bool isOrange(QRgb p)
{
    return qRed(p) > 190 && qGreen(p) > 80 && qGreen(p) < 175 && qBlue(p) < 90;
}

// Pixels of `area` that are orange in `after` and were something else in `before`.
int newOrangePixels(const QImage& before, const QImage& after, const QRect& area)
{
    int count = 0;
    const QRect inside = area.intersected(after.rect()).intersected(before.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            count += isOrange(after.pixel(x, y)) && before.pixel(x, y) != after.pixel(x, y) ? 1 : 0;
    return count;
}

// The four views of the container painted into one picture at their places.
QImage composite(MainView& container)
{
    QApplication::processEvents();
    QImage picture(container.size(), QImage::Format_RGB32);
    picture.fill(Qt::black);
    QPainter painter(&picture);
    for (int mode = 0; mode < 3; ++mode) {
        MPRView* view = container.GetMPRView(mode);
        painter.drawImage(view->geometry().topLeft(), view->grab().toImage());
    }
    painter.drawImage(container.GetView3D()->geometry().topLeft(), grab(*container.GetView3D()));
    return picture;
}

// A length or angle bound to the view and registered in its annotation manager.
template <typename T>
std::unique_ptr<T> attach(View3DWidget& view)
{
    auto tool = std::make_unique<T>();
    tool->SetVisualObject(&view);
    view.GetAnnObjManager()->PushDrawObject(tool.get(), QStringLiteral("CompletedAnn_1"));
    return tool;
}

} // namespace

TEST(AnnotationsOn3D, LengthAndAngleAreMeasuredThroughTheVolumeGeometry)
{
    Geometry half;
    half.spacing = {0.5, 0.5, 0.5};
    Shown shown = showSphere(256, 256, half, false);
    ASSERT_TRUE(shown.view);
    auto length = attach<View3DAnnMeasuringlength>(*shown.view);
    double a[3] = {0, 24, 24}, b[3] = {100, 24, 24};
    length->Init(a, b, nullptr);
    EXPECT_EQ(length->MeasureText(), QStringLiteral("50.00 mm"));

    // Anisotropic voxels: index arms (10, 0, 0) and (10, 0, 5) at 0.5 × 0.5 × 1.0 mm are 45
    // degrees apart in the patient (26.6 between the index vectors).
    Geometry anisotropic;
    anisotropic.spacing = {0.5, 0.5, 1.0};
    Shown other = showSphere(256, 256, anisotropic, false);
    ASSERT_TRUE(other.view);
    auto angle = attach<View3DAnnAngle>(*other.view);
    double vertex[3] = {10, 10, 10}, armB[3] = {20, 10, 10}, armC[3] = {20, 10, 15};
    angle->Init(vertex, armB, armC, nullptr);
    EXPECT_EQ(angle->MeasureText(), QStringLiteral("45.0 °"));
    other.view->GetAnnObjManager()->RemoveDrawObject(angle.get());
    shown.view->GetAnnObjManager()->RemoveDrawObject(length.get());
}

TEST(AnnotationsOn3D, PickedLengthShowsItsLabelInTheFramebuffer)
{
    Shown shown = showSphere(320, 320);
    ASSERT_TRUE(shown.view);
    View3DWidgetBase* render = shown.base();
    const QImage before = grab(*shown.view);

    View3DAnnMeasuringlength length;
    length.SetVisualObject(shown.view.get());
    shown.view->GetAnnObjManager()->PushDrawObject(&length, QStringLiteral("ActivedAnnTool_View3DAnnMeasuringlength"));
    shown.view->GetAnnObjManager()->SetTopDrawObject(&length);
    anntest::click(render, QPointF(130, 150));
    anntest::click(render, QPointF(190, 150));
    ASSERT_EQ(length.GetState(), 2) << "both points are picked on the ball";
    const QImage after = grab(*shown.view);
    saveScreenshot(after, "annotation_3d_length");
    ASSERT_FALSE(length.GetLabelText().isEmpty());
    EXPECT_TRUE(length.GetLabelText().endsWith(QStringLiteral(" mm")));
    // The label's first characters right of its anchor, above the baseline.
    const QPoint anchor(int(render->width() * length.GetTextPointWindow()[0]),
                        int(render->height() * length.GetTextPointWindow()[1]));
    const QRect labelArea(anchor.x() + 2, anchor.y() - 24, 110, 26);
    EXPECT_GT(newOrangePixels(before, after, labelArea), 40) << "label at " << anchor.x() << "," << anchor.y();
    EXPECT_EQ(length.GetRasterFont().pixelSize(), 28);
    shown.view->GetAnnObjManager()->RemoveDrawObject(&length);
}

TEST(AnnotationsOnFourViews, MeasurementsOnEveryViewOfAPhantom)
{
    auto data = makeCtPhantom();
    DBVolume volume(data, nullptr);
    MainView container;
    container.CreateStandardView();
    container.resize(1200, 900);
    container.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&container));
    container.InitializeWithDBVolume(&volume);
    QApplication::processEvents();
    View3DWidgetBase* render = container.GetView3D()->GetRenderWidget();
    const QImage before = composite(container);

    // Length on the 3D view: two picks across the body.
    container.AddActivedAnnTools(QStringLiteral("View3DAnnMeasuringlength"));
    const QPoint middle(render->width() / 2, render->height() / 2);
    anntest::click(render, middle - QPoint(60, 0));
    anntest::click(render, middle + QPoint(60, 0));
    // Length on the axial view, angle on the coronal view, circle and rectangle on the sagittal view.
    MPRView* axial = container.GetMPRView(0);
    MPRView* coronal = container.GetMPRView(1);
    MPRView* sagittal = container.GetMPRView(2);
    using anntest::windowOfImage;
    container.AddActivedAnnTools(QStringLiteral("View3DAnnMeasuringlength"));
    anntest::click(axial, windowOfImage(axial, 8.5, 32.5));
    anntest::click(axial, windowOfImage(axial, 56.5, 32.5));
    container.AddActivedAnnTools(QStringLiteral("View3DAnnAngle"));
    for (const QPointF& p : {QPointF(32.5, 20.5), QPointF(52.5, 20.5), QPointF(44.5, 44.5)})
        anntest::click(coronal, windowOfImage(coronal, p.x(), p.y()));
    container.AddActivedAnnTools(QStringLiteral("View3DAnnCircle"));
    anntest::click(sagittal, windowOfImage(sagittal, 14.5, 40.5));
    anntest::click(sagittal, windowOfImage(sagittal, 30.5, 40.5));
    container.AddActivedAnnTools(QStringLiteral("View3DAnnRectangle"));
    anntest::click(sagittal, windowOfImage(sagittal, 34.5, 14.5));
    anntest::click(sagittal, windowOfImage(sagittal, 50.5, 28.5));
    // A free-hand outline on the axial view, drawn with the button held.
    container.AddActivedAnnTools(QStringLiteral("View3DAnnFreeHand"));
    const QList<QPointF> outline{{20.5, 40.5}, {30.5, 44.5}, {40.5, 40.5}, {44.5, 50.5}, {30.5, 56.5}, {18.5, 50.5}};
    anntest::press(axial, windowOfImage(axial, outline.first().x(), outline.first().y()));
    for (const QPointF& p : outline.mid(1))
        anntest::moveTo(axial, windowOfImage(axial, p.x(), p.y()), Qt::LeftButton);
    anntest::release(axial, windowOfImage(axial, outline.last().x(), outline.last().y()));
    ASSERT_EQ(container.GetCompletedAnns().size(), 6);
    auto* vrLength = dynamic_cast<View3DAnnMeasuringlength*>(container.GetCompletedAnns().first());
    ASSERT_NE(vrLength, nullptr);
    EXPECT_EQ(vrLength->GetState(), 2);

    const QImage picture = composite(container);
    const QString dir = QStringLiteral(ZEROVA_ARTEFACT_DIR);
    QDir().mkpath(dir);
    picture.save(dir + QStringLiteral("/annotations_four_views.png"));
    for (QWidget* view : {static_cast<QWidget*>(container.GetView3D()), static_cast<QWidget*>(axial),
                          static_cast<QWidget*>(coronal), static_cast<QWidget*>(sagittal)})
        EXPECT_GT(newOrangePixels(before, picture, view->geometry()), 30) << view->metaObject()->className();
    // The region texts name the area first.
    auto* circle = dynamic_cast<View3DAnnRegionBase*>(container.GetCompletedAnns().at(3));
    ASSERT_NE(circle, nullptr);
    EXPECT_TRUE(circle->GetTexts().value(0).startsWith(QStringLiteral("面积:")));
}

TEST(AnnotationsOn3D, ArrowTailKeepsItsScreenPlaceWhileTheTipFollowsTheVolume)
{
    Shown shown = showSphere(320, 320);
    ASSERT_TRUE(shown.view);
    View3DWidgetBase* render = shown.base();
    const QImage before = grab(*shown.view);
    View3DAnnArrowWithText arrow;
    arrow.SetVisualObject(shown.view.get());
    shown.view->GetAnnObjManager()->PushDrawObject(&arrow, QStringLiteral("ActivedAnnTool_View3DAnnArrowWithText"));
    shown.view->GetAnnObjManager()->SetTopDrawObject(&arrow);
    // Tail by a press anywhere, tip by a press on the ball.
    anntest::click(render, QPointF(60, 80));
    EXPECT_EQ(arrow.GetState(), 1);
    anntest::answerNextTextDialog(QStringLiteral("球\nball"));
    anntest::click(render, QPointF(170, 160));
    ASSERT_EQ(arrow.GetState(), 2) << "the ball is picked";
    EXPECT_NEAR(arrow.GetStartPoint()[0], 60.0 / 320, 1e-9);
    EXPECT_NEAR(arrow.GetStartPoint()[1], 80.0 / 320, 1e-9);
    QPointF tail, tip;
    ASSERT_TRUE(arrow.TipWindow(tip));
    EXPECT_NEAR(tip.x(), 170, 2.0);
    EXPECT_NEAR(tip.y(), 160, 2.0);
    const QImage after = grab(*shown.view);
    saveScreenshot(after, "annotation_3d_arrow");
    // The label's lines above its baseline, in orange.
    const QPoint label(int(320 * arrow.GetTextPointWindow()[0]), int(320 * arrow.GetTextPointWindow()[1]));
    EXPECT_GT(newOrangePixels(before, after, QRect(label.x(), label.y() - 60, 80, 62)), 40);

    // Turning the camera moves the tip with the ball; the tail stays where it was on the screen.
    render->GetRenderer()->GetActiveCamera()->Azimuth(40);
    render->updateVTK();
    ASSERT_TRUE(arrow.TailWindow(tail));
    EXPECT_EQ(tail, QPointF(60, 80));
    QPointF turned;
    ASSERT_TRUE(arrow.TipWindow(turned));
    EXPECT_GT(std::abs(turned.x() - tip.x()), 5.0);
    int x = 0, y = 0;
    ASSERT_TRUE(render->IndexPosToWindowPosFor3D(arrow.GetEndPoint(), x, y));
    EXPECT_EQ(turned, QPointF(x, y));
    shown.view->GetAnnObjManager()->RemoveDrawObject(&arrow);
}
