// Three linked MPR views of a synthetic CT on a real display (Xvfb): the picture is saved as
// build/tests/mpr_views.png and checked against the anatomy put into the volume: a bright
// marker on the patient's left, front and head side must appear right/top in the axial view,
// right/top in the coronal view and left/top in the sagittal view, with the cut lines through
// it in the other planes' colours.
#include "MprTestVolumes.h"

#include "data/DBDataset.h"
#include "view3d/MPRView.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace mprtest;

namespace {

const double kMarker[3] = {35.0, -25.0, 30.0}; // left, front, head side (mm)

double syntheticCt(const double p[3])
{
    const double dx = p[0] - kMarker[0], dy = p[1] - kMarker[1], dz = p[2] - kMarker[2];
    if (dx * dx + dy * dy + dz * dz <= 64.0)
        return 1500.0;
    if (std::pow(p[0] / 80.0, 2) + std::pow(p[1] / 60.0, 2) > 1.0)
        return -1000.0;
    if (std::hypot(p[0], p[1] - 38.0) < 11.0)
        return 800.0; // spine, at the back
    if (std::pow((std::fabs(p[0]) - 38.0) / 22.0, 2) + std::pow((p[1] + 5.0) / 30.0, 2) < 1.0 && p[2] > -40.0)
        return -800.0; // lungs
    return 40.0;
}

// How far one channel (0 red, 1 green) stands out of the other two, at most, within two pixels
// of a point: a grey picture gives 0, a line in that colour about half its intensity or more.
int channelNear(const QImage& image, QPoint at, int channel)
{
    int best = 0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const QRgb c = image.pixel(at + QPoint(dx, dy));
            const int own = channel == 0 ? qRed(c) : qGreen(c);
            const int other = std::max(channel == 0 ? qGreen(c) : qRed(c), qBlue(c));
            best = std::max(best, own - other);
        }
    return best;
}

// Three linked views side by side in one window, each showing the synthetic CT with its
// planes through the marker.
class MprScreenshot : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const Grid grid{"ct", {128, 128, 64}, {1.5, 1.5, 2.5}, {-95.25, -95.25, -78.75}, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
        volume = makeVolume(grid, syntheticCt);
        auto* layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(2);
        const QColor colours[3] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)};
        for (int i = 0; i < 3; ++i) {
            views[i] = std::make_unique<MPRView>(MPRView::PlaneMode(i));
            views[i]->SetPlaneColor(colours[i]);
            layout->addWidget(views[i].get());
        }
        views[0]->SetOtherMPRViews(views[1].get(), views[2].get());
        views[1]->SetOtherMPRViews(views[0].get(), views[2].get());
        views[2]->SetOtherMPRViews(views[0].get(), views[1].get());
        window.resize(3 * 420 + 4, 420);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        for (auto& v : views)
            ASSERT_TRUE(v->InitMPR(volume));
        for (auto& v : views)
            v->TranslationToNearestMprDevice(kMarker, true);
    }

    QImage shoot(const QString& name)
    {
        QApplication::processEvents();
        const QImage shot = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QString path = QStringLiteral(ZEROVA_OUTPUT_DIR "/../tests/") + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(shot.save(path));
        return shot;
    }

    std::unique_ptr<DBDataset> dataset; // outlives the views that point at it
    vtkSmartPointer<vtkImageData> volume;
    QWidget window;
    std::unique_ptr<MPRView> views[3];
};

} // namespace

TEST_F(MprScreenshot, ThreeViewsShowTheAnatomyWhereTheirLabelsSay)
{
    auto* header = new DcmDataset;
    header->putAndInsertString(DCM_PatientName, "Phantom^MPR");
    header->putAndInsertString(DCM_PatientID, "MPR-0001");
    header->putAndInsertString(DCM_PatientAge, "042Y");
    header->putAndInsertString(DCM_PatientSex, "O");
    header->putAndInsertString(DCM_Modality, "CT");
    header->putAndInsertString(DCM_StudyDate, "20260115");
    header->putAndInsertString(DCM_StudyTime, "101530.25");
    dataset = std::make_unique<DBDataset>(header);
    for (auto& v : views)
        v->SetDataset(dataset.get());
    // A 20 mm maximum slab in the coronal view: the axial view shows its bounds 10 mm either side
    // of the coronal plane's line.
    views[1]->SetSlabMode(1);
    views[1]->SetSlabThickness(20.0);
    views[1]->RefreshCurrentSlice(true);
    views[1]->SetActived(true);
    const QImage shot = shoot(QStringLiteral("mpr_views.png"));

    {
        MPRView& axial = *views[0];
        double x = 0, y = 0;
        axial.DeviceToMprImage(kMarker, x, y);
        axial.MprImageToWindow(x, y);
        const double mmToWindow = axial.GetZoom();
        auto redRun = [&](double dy) {
            int best = 0;
            for (int dx = -60; dx <= -52; ++dx)
                best = std::max(best, channelNear(shot, axial.mapTo(&window, QPoint(int(x) + dx, int(std::lround(y + dy)))), 0));
            return best;
        };
        EXPECT_GT(redRun(10.0 * mmToWindow), 90) << "slab bound behind the coronal plane";
        EXPECT_GT(redRun(-10.0 * mmToWindow), 90) << "slab bound in front of the coronal plane";
        EXPECT_LT(redRun(20.0 * mmToWindow), 40) << "no bound at the full thickness";
    }

    // Expected screen side of the marker: +1 right / top, -1 left / bottom.
    const int side[3][2] = {{+1, +1}, {+1, +1}, {-1, +1}};
    for (int i = 0; i < 3; ++i) {
        MPRView& v = *views[i];
        double x = 0, y = 0;
        ASSERT_TRUE(v.DeviceToMprImage(kMarker, x, y));
        v.MprImageToWindow(x, y);
        const QPoint local(int(std::lround(x)), int(std::lround(y)));
        EXPECT_EQ(local.x() > v.width() / 2 ? 1 : -1, side[i][0]) << "view " << i;
        EXPECT_EQ(local.y() < v.height() / 2 ? 1 : -1, side[i][1]) << "view " << i;
        // The marker is drawn there (white at the default window) ...
        const QPoint inShot = v.mapTo(&window, local + QPoint(3, 3));
        EXPECT_GT(qGray(shot.pixel(inShot)), 200) << "view " << i;
        // ... and the other two planes' lines pass through it, in their colours, clear of the
        // gap around the crossing.
        const QPoint alongX = v.mapTo(&window, local + QPoint(0, 60));
        const QPoint alongY = v.mapTo(&window, local + QPoint(-60, 0));
        // Line 1 (first linked plane, red) runs across the view, line 2 (green) up and down,
        // for the axial and coronal views; the sagittal view's linked planes are axial and
        // coronal, whose lines run across and up and down as well.
        EXPECT_GT(channelNear(shot, alongY, 0), 90) << "red line, view " << i << " at " << alongY.x() << "," << alongY.y();
        EXPECT_GT(channelNear(shot, alongX, 1), 90) << "green line, view " << i << " at " << alongX.x() << "," << alongX.y();
    }
}

// The coronal plane turned 30° about the axial normal by a right drag on its line in the axial
// view: the picture is saved as build/tests/mpr_views_oblique.png; the axial view's red line now
// runs at 30° through the crossing, and the coronal view shows the oblique cut through the marker.
TEST_F(MprScreenshot, TurningALineShowsTheObliquePlane)
{
    window.grab(); // the crosshair finds its crossing

    MPRView& axial = *views[0];
    auto windowOf = [&](double degrees, double radius) {
        const double t = degrees * M_PI / 180.0;
        const double p[3] = {kMarker[0] - radius * std::cos(t), kMarker[1] - radius * std::sin(t), kMarker[2]};
        double x = 0, y = 0;
        axial.DeviceToMprImage(p, x, y);
        axial.MprImageToWindow(x, y);
        return QPointF(x, y);
    };
    auto send = [&](QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, pos, axial.mapToGlobal(pos), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&axial, &event);
    };
    send(QEvent::MouseButtonPress, windowOf(0, 30), Qt::RightButton, Qt::RightButton);
    for (double degrees = 0; degrees <= 30.0; degrees += 3.0)
        send(QEvent::MouseMove, windowOf(degrees, 30), Qt::NoButton, Qt::RightButton);
    send(QEvent::MouseButtonRelease, windowOf(30, 30), Qt::RightButton, Qt::NoButton);
    const QImage shot = shoot(QStringLiteral("mpr_views_oblique.png"));
    // Red along the turned line, 50 mm from the crossing, and no longer along the old one.
    const QPoint turned = axial.mapTo(&window, windowOf(30, 50).toPoint());
    const QPoint old = axial.mapTo(&window, windowOf(0, 50).toPoint());
    EXPECT_GT(channelNear(shot, turned, 0), 90);
    EXPECT_LT(channelNear(shot, old, 0), 40);
    // The marker still lies on the turned coronal plane and shows white in its view.
    MPRView& coronal = *views[1];
    EXPECT_NEAR(coronal.DevicePosToMprDis(kMarker), 0.0, 0.8);
    double x = 0, y = 0;
    ASSERT_TRUE(coronal.DeviceToMprImage(kMarker, x, y));
    coronal.MprImageToWindow(x, y);
    EXPECT_GT(qGray(shot.pixel(coronal.mapTo(&window, QPoint(int(x) + 3, int(y) + 3)))), 200);
}
