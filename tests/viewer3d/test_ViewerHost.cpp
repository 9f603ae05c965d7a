// The viewer's host window: opening a series in 3D from the data page shows a 3D page with the
// series in its MPR and 3D views; leaving it returns to the data page. With
// ZEROVA_SCREENSHOT_DIR set, the window is saved as "viewer_host_3d.png".
#include "DatabaseFixtures.h"
#include "Viewer3DTestSupport.h"

#include "../../viewer/ViewerHostWindow.h"

#include "data/DBVolume.h"
#include "database/DataManagementPage.h"
#include "database/DataManager.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"
#include "view3d/MprSliceExtractor.h"
#include "view3d/MprVolumeFrame.h"
#include "view3d/VRTransferFunction.h"
#include "view3d/VolumeRendererChoice.h"
#include "viewer3d/Viewer3DPage.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QScreen>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrss.h>

#include <vtkImageData.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include <gtest/gtest.h>

using namespace zerova::test;

namespace {

// A 64 x 64 x 40 series of the fixture's two-halves pattern, 4 mm voxels.
QStringList writeCt()
{
    const QByteArray study = uniqueUid(), series = uniqueUid();
    const QString folder = sourceFolder("hostct");
    for (int k = 0; k < 40; ++k) {
        DicomFileSpec spec;
        spec.studyUid = study;
        spec.seriesUid = series;
        spec.sopUid = uniqueUid();
        spec.instanceNumber = QByteArray::number(k + 1);
        spec.rows = 64;
        spec.columns = 64;
        spec.with(DCM_PixelSpacing, "4\\4").with(DCM_SliceThickness, "4");
        spec.with(DCM_ImagePositionPatient, "-128\\-128\\" + QByteArray::number(k * 4));
        spec.with(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
        spec.with(DCM_SeriesDescription, "Host CT");
        const QString path = folder + QStringLiteral("/%1.dcm").arg(k);
        if (!writeDicomFile(path, spec) || !DataManager::instance()->importDicomFileToDatabase(path))
            return {};
    }
    QStringList files;
    for (const Images& image : DataManager::instance()->getImagesList(QString::fromLatin1(series)))
        files << image.filePath;
    return files;
}

// How the slices of a generated CT of 64 x 64 x 40 voxels of 4 mm lie: upright from
// (-128, -128, 0), leaning (a gantry tilted about the patient's left-right axis: the planes lean,
// the table moves along z) or turned about z around the upright image centre.
struct SeriesLayout {
    const char* name;
    double row[3];
    double column[3];
    double tilt; // gantry tilt in degrees (0 without)
    bool turned; // the image centre stays on the upright one (the planes turn about z)
};

const SeriesLayout kUpright = {"upright", {1, 0, 0}, {0, 1, 0}, 0.0, false};
const double kCos15 = std::cos(15.0 * 3.14159265358979323846 / 180.0);
const double kSin15 = std::sin(15.0 * 3.14159265358979323846 / 180.0);
const double kCos20 = std::cos(20.0 * 3.14159265358979323846 / 180.0);
const double kSin20 = std::sin(20.0 * 3.14159265358979323846 / 180.0);
const SeriesLayout kTilted = {"tilted 15 degrees", {1, 0, 0}, {0, kCos15, -kSin15}, 15.0, false};
const SeriesLayout kOblique = {"oblique 20 degrees", {kCos20, kSin20, 0}, {-kSin20, kCos20, 0}, 0.0, true};

SeriesLayout tiltedLayout(double degrees)
{
    const double tilt = degrees * 3.14159265358979323846 / 180.0;
    return {"tilted", {1, 0, 0}, {0, std::cos(tilt), -std::sin(tilt)}, degrees, false};
}

// The series scans a cylinder along z (radius in mm, value in HU) in air (-1000 HU). With
// `padded`, the pixels of planes that leave the upright series' field hold the padding value
// -3024 (nothing was scanned there), as the series declares.
QStringList writeFieldCt(const SeriesLayout& layout, int cylinder = 1500, double radius = 40.0, bool padded = true)
{
    const QByteArray study = uniqueUid(), series = uniqueUid();
    const QString folder = sourceFolder("fieldct");
    const auto number = [](double v) { return QByteArray::number(v, 'f', 6); };
    for (int k = 0; k < 40; ++k) {
        // Slice origin: the upright series' corner, or for a turned series the corner that keeps
        // the image centre (-2, -2) where the upright one has it.
        double origin[3] = {-128.0, -128.0, 4.0 * k};
        if (layout.turned)
            for (int a = 0; a < 3; ++a)
                origin[a] = (a < 2 ? -2.0 : 4.0 * k) - 126.0 * (layout.row[a] + layout.column[a]);
        DcmFileFormat file;
        DcmDataset* data = file.getDataset();
        data->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
        data->putAndInsertString(DCM_SOPInstanceUID, uniqueUid().constData());
        data->putAndInsertString(DCM_StudyInstanceUID, study.constData());
        data->putAndInsertString(DCM_SeriesInstanceUID, series.constData());
        data->putAndInsertString(DCM_PatientID, "FIELD1");
        data->putAndInsertString(DCM_PatientName, "Field^Phantom");
        data->putAndInsertString(DCM_Modality, "CT");
        data->putAndInsertString(DCM_SeriesDescription, layout.name);
        data->putAndInsertString(DCM_InstanceNumber, QByteArray::number(k + 1).constData());
        data->putAndInsertString(DCM_PixelSpacing, "4\\4");
        data->putAndInsertString(DCM_SliceThickness, "4");
        if (layout.tilt != 0.0)
            data->putAndInsertString(DCM_GantryDetectorTilt, QByteArray::number(layout.tilt).constData());
        data->putAndInsertString(DCM_ImageOrientationPatient,
                                 (number(layout.row[0]) + "\\" + number(layout.row[1]) + "\\" + number(layout.row[2]) +
                                  "\\" + number(layout.column[0]) + "\\" + number(layout.column[1]) + "\\" +
                                  number(layout.column[2]))
                                     .constData());
        data->putAndInsertString(
            DCM_ImagePositionPatient,
            (number(origin[0]) + "\\" + number(origin[1]) + "\\" + number(origin[2])).constData());
        data->putAndInsertString(DCM_RescaleIntercept, "0");
        data->putAndInsertString(DCM_RescaleSlope, "1");
        data->putAndInsertString(DCM_WindowCenter, "40");
        data->putAndInsertString(DCM_WindowWidth, "400");
        data->putAndInsertUint16(DCM_Rows, 64);
        data->putAndInsertUint16(DCM_Columns, 64);
        data->putAndInsertUint16(DCM_SamplesPerPixel, 1);
        data->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
        data->putAndInsertUint16(DCM_BitsAllocated, 16);
        data->putAndInsertUint16(DCM_BitsStored, 16);
        data->putAndInsertUint16(DCM_HighBit, 15);
        data->putAndInsertUint16(DCM_PixelRepresentation, 1);
        if (padded) {
            auto* padding = new DcmSignedShort(DcmTag(DCM_PixelPaddingValue, EVR_SS));
            padding->putSint16(-3024);
            data->insert(padding, true);
        }
        std::vector<Sint16> pixels(64 * 64);
        for (int r = 0; r < 64; ++r) {
            for (int c = 0; c < 64; ++c) {
                double p[3];
                for (int a = 0; a < 3; ++a)
                    p[a] = origin[a] + 4.0 * c * layout.row[a] + 4.0 * r * layout.column[a];
                const bool scanned = !padded || p[0] >= -130.0 && p[0] <= 126.0 && p[1] >= -130.0 && p[1] <= 126.0 &&
                                     p[2] >= -2.0 && p[2] <= 158.0;
                pixels[std::size_t(r) * 64 + std::size_t(c)] =
                    Sint16(!scanned ? -3024 : p[0] * p[0] + p[1] * p[1] <= radius * radius ? cylinder : -1000);
            }
        }
        data->putAndInsertUint16Array(DCM_PixelData, reinterpret_cast<const Uint16*>(pixels.data()), 64 * 64);
        const QString path = folder + QStringLiteral("/%1.dcm").arg(k);
        if (file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).bad() ||
            !DataManager::instance()->importDicomFileToDatabase(path))
            return {};
    }
    QStringList files;
    for (const Images& image : DataManager::instance()->getImagesList(QString::fromLatin1(series)))
        files << image.filePath;
    return files;
}

// A CT taken with the gantry tilted: air around a cylinder of radius 80 mm along z (40 HU unless
// told); nothing else was scanned.
QStringList writeTiltedCt(double degrees, int cylinder = 40)
{
    return writeFieldCt(tiltedLayout(degrees), cylinder, 80.0, false);
}

TEST(ViewerHost, OpensASeriesIn3DAndReturns)
{
    resetStudyDatabase();
    writeModuleFile("[Settings]\nRightPanelPlugin=\n");
    const QStringList files = writeCt();
    ASSERT_EQ(files.size(), 40);

    ViewerHostWindow window;
    window.resize(1600, 900);
    window.show();
    EXPECT_EQ(window.currentPage(), window.dataPage());
    Q_EMIT window.dataPage()->switchTo3DViewerPageWithData(files);
    Viewer3DPage* page = window.viewerPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(window.currentPage(), page);
    ASSERT_TRUE(waitUntil([&] { return page->volume() != nullptr && !page->isLoading(); }));
    waitUntil([] { return false; }, 500);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(page->mainView()->GetMPRView(i)->isVisible()) << i;

    const QImage shot = window.grab().toImage();
    const QByteArray dir = qgetenv("ZEROVA_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(dir));
        shot.save(QString::fromLocal8Bit(dir) + QStringLiteral("/viewer_host_3d.png"));
        // What the display shows, as the window was last composed (the grab above paints anew).
        if (QScreen* screen = window.screen())
            screen->grabWindow(window.winId()).save(QString::fromLocal8Bit(dir) + QStringLiteral("/viewer_host_3d_screen.png"));
    }

    Q_EMIT page->requestReturn();
    ASSERT_TRUE(waitUntil([&] { return window.viewerPage() == nullptr; }));
    EXPECT_EQ(window.currentPage(), window.dataPage());
    EXPECT_FALSE(window.dataPageAction()->isEnabled());

    // Without hosted modules the 3D page has no exit of its own: the window's bar leads back.
    Q_EMIT window.dataPage()->switchTo3DViewerPageWithData(files);
    ASSERT_NE(window.viewerPage(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return !window.viewerPage()->isLoading(); }));
    ASSERT_TRUE(window.dataPageAction()->isEnabled());
    window.dataPageAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return window.viewerPage() == nullptr; }));
    EXPECT_EQ(window.currentPage(), window.dataPage());
}

// A gantry-tilted CT in the 3D page: the volume keeps the scanned values, and what lies outside
// the scanned field reads air (the series' lowest value) in the MPR views, never soft tissue.
TEST(ViewerHost, ATiltedSeriesShowsAirOutsideTheScannedField)
{
    resetStudyDatabase();
    writeModuleFile("[Settings]\nRightPanelPlugin=\n");
    const QStringList files = writeTiltedCt(15.0);
    ASSERT_EQ(files.size(), 40);

    ViewerHostWindow window;
    window.resize(1600, 900);
    window.show();
    Q_EMIT window.dataPage()->switchTo3DViewerPageWithData(files);
    Viewer3DPage* page = window.viewerPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return page->volume() != nullptr && !page->isLoading(); }));
    waitUntil([] { return false; }, 800);
    vtkImageData* volume = page->volume()->GetVolumeData();
    ASSERT_NE(volume, nullptr);
    double range[2];
    volume->GetScalarRange(range);
    EXPECT_EQ(range[0], -1000.0);
    EXPECT_EQ(range[1], 40.0);

    // A sagittal plane through the middle, wider and higher than the volume: its corners lie
    // outside the leaning stack of slices.
    MprPlaneSampling plane;
    int dims[3];
    volume->GetDimensions(dims);
    for (int a = 0; a < 3; ++a)
        plane.centreIndex[a] = (dims[a] - 1) / 2.0;
    const double u[3] = {0, 1, 0}, v[3] = {0, 0, 1}, n[3] = {1, 0, 0};
    std::copy(u, u + 3, plane.u);
    std::copy(v, v + 3, plane.v);
    std::copy(n, n + 3, plane.n);
    plane.width = 120;
    plane.height = 120;
    plane.spacingX = plane.spacingY = 3.0;
    std::vector<short> pixels(std::size_t(plane.width * plane.height), 0);
    MprSliceExtractor extractor;
    ASSERT_TRUE(extractor.Extract(volume, plane, pixels.data()));
    MprVolumeFrame frame;
    ASSERT_TRUE(frame.Set(volume));
    double centre[3];
    frame.IndexToDevice(plane.centreIndex, centre);
    int outside = 0, inside = 0, wrongOutside = 0, wrongInside = 0;
    for (int j = 0; j < plane.height; ++j) {
        for (int i = 0; i < plane.width; ++i) {
            double p[3], index[3];
            for (int a = 0; a < 3; ++a)
                p[a] = centre[a] + (i - (plane.width - 1) / 2.0) * 3.0 * u[a] +
                       (j - (plane.height - 1) / 2.0) * 3.0 * v[a];
            frame.DeviceToIndex(p, index);
            bool far = false, within = true;
            for (int a = 0; a < 3; ++a) {
                far = far || index[a] < -1.0 || index[a] > dims[a];
                within = within && index[a] > 0.5 && index[a] < dims[a] - 1.5;
            }
            const short value = pixels[std::size_t(j * plane.width + i)];
            if (far) {
                ++outside;
                wrongOutside += value != -1000 ? 1 : 0;
            } else if (within) {
                // Inside the stack the scanned values, from air to the cylinder's.
                ++inside;
                wrongInside += value < -1000 || value > 40 ? 1 : 0;
            }
        }
    }
    EXPECT_GT(outside, 1000);
    EXPECT_GT(inside, 1000);
    EXPECT_EQ(wrongOutside, 0) << "samples outside the scanned field that are not air";
    EXPECT_EQ(wrongInside, 0);

    const QByteArray dir = qgetenv("ZEROVA_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(dir));
        window.grab().toImage().save(QString::fromLocal8Bit(dir) +
                                     QStringLiteral("/viewer_host_3d_tilted.png"));
    }
}

// The volume rendering of a tilted series shows what was scanned and nothing more: the same
// bone cylinder scanned with and without tilt lights the same share of the 3D view (the space
// outside the leaning field, filled when the slices are put upright, stays clear).
TEST(ViewerHost, ATiltedSeriesRendersNoMoreThanWasScanned)
{
    const auto litPixels = [](double tilt, const char* shotName) {
        resetStudyDatabase();
        writeModuleFile("[Settings]\nRightPanelPlugin=\n");
        const QStringList files = writeTiltedCt(tilt, 1500);
        EXPECT_EQ(files.size(), 40);
        ViewerHostWindow window;
        window.resize(1600, 900);
        window.show();
        Q_EMIT window.dataPage()->switchTo3DViewerPageWithData(files);
        Viewer3DPage* page = window.viewerPage();
        if (!page || !waitUntil([&] { return page->volume() != nullptr && !page->isLoading(); }))
            return -1;
        View3DWidgetBase* render = page->mainView()->GetView3D()->GetRenderWidget();
        int lit = 0;
        QImage frame;
        // The first frames may come before the volume is drawn; the count settles once it is.
        int last = -1;
        waitUntil([&] {
            frame = render->grabFramebuffer();
            int count = 0;
            for (int y = 0; y < frame.height(); ++y)
                for (int x = 0; x < frame.width(); ++x)
                    count += qGray(frame.pixel(x, y)) > 40 ? 1 : 0;
            const bool settled = count > 0 && count == last;
            last = count;
            lit = count;
            return settled;
        }, 20000);
        const QByteArray dir = qgetenv("ZEROVA_SCREENSHOT_DIR");
        if (!dir.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(dir));
            frame.save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QLatin1String(shotName));
        }
        return lit;
    };
    const int upright = litPixels(0.0, "viewer_host_vr_upright.png");
    const int tilted = litPixels(15.0, "viewer_host_vr_tilted.png");
    ASSERT_GT(upright, 1000) << "the cylinder is drawn";
    EXPECT_LT(tilted, upright * 1.15) << "lit pixels: tilted " << tilted << ", upright " << upright;
    EXPECT_GT(tilted, upright * 0.85) << "lit pixels: tilted " << tilted << ", upright " << upright;
}

// The ways the 3D view is looked at: its own volume rendering, maximum and minimum intensity
// projections, and a function that shows everything below air (what a careless preset could
// do; the upright series has nothing there, so nothing may show), composited and as the
// minimum projection.
enum class Look { Rendering, Maximum, Minimum, BelowAir, BelowAirMinimum };
const Look kLooks[] = {Look::Rendering, Look::Maximum, Look::Minimum, Look::BelowAir, Look::BelowAirMinimum};

const char* lookName(Look look)
{
    switch (look) {
    case Look::Rendering: return "vr";
    case Look::Maximum: return "mip";
    case Look::Minimum: return "minip";
    case Look::BelowAir: return "belowair";
    case Look::BelowAirMinimum: return "belowair_minip";
    }
    return "";
}

void applyLook(View3DWidgetBase* view, Look look)
{
    switch (look) {
    case Look::Rendering: view->SetDefaultVR(); break;
    case Look::Maximum: view->SetVRMIPMax(); break;
    case Look::Minimum: view->SetVRMIPMin(); break;
    case Look::BelowAir:
    case Look::BelowAirMinimum: {
        if (look == Look::BelowAir)
            view->SetVRNoShader();
        else
            view->SetVRMIPMin();
        auto* tf = new VRTransferFunction();
        tf->AddColorPoint({-3100, 1, 1, 1});
        tf->AddColorPoint({3000, 1, 1, 1});
        tf->AddOpacityPoint({-3100, 1});
        tf->AddOpacityPoint({-2000, 1});
        tf->AddOpacityPoint({-1500, 0});
        tf->AddOpacityPoint({3000, 0});
        view->SetMainTransferFunction(tf);
        break;
    }
    }
}

// Pixels of the 3D view brighter than the background, once the picture stopped changing.
int settledLitPixels(View3DWidgetBase* view, QImage& frame)
{
    int last = -1, same = 0, lit = -1;
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        waitUntil([] { return false; }, 250);
        frame = view->grabFramebuffer();
        int count = 0;
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x)
                count += qGray(frame.pixel(x, y)) > 40 ? 1 : 0;
        same = count == last ? same + 1 : 0;
        last = count;
        lit = count;
        if (same >= 2)
            break;
    }
    return lit;
}

// Where nothing was scanned, the 3D view draws nothing: a series taken with a 15 degree gantry
// tilt and one turned 20 degrees, both padded outside the field they were taken from, light no
// more of the view than the upright series of the same cylinder, in every look and on both
// ray casters.
TEST(ViewerHost, NothingOutsideTheScannedFieldIsDrawnIn3D)
{
    const QByteArray dir = qgetenv("ZEROVA_SCREENSHOT_DIR");
    for (const bool cpu : {true, false}) {
        VolumeRendererChoice::setProcessPreference(cpu ? VolumeRendererChoice::PreferCpu
                                                       : VolumeRendererChoice::PreferGpu);
        std::map<Look, int> upright;
        for (const SeriesLayout* layout : {&kUpright, &kTilted, &kOblique}) {
            SCOPED_TRACE(std::string(layout->name) + (cpu ? " on the CPU" : " on the GPU"));
            resetStudyDatabase();
            writeModuleFile("[Settings]\nRightPanelPlugin=\n");
            const QStringList files = writeFieldCt(*layout);
            ASSERT_EQ(files.size(), 40);
            ViewerHostWindow window;
            window.resize(1600, 900);
            window.show();
            Q_EMIT window.dataPage()->switchTo3DViewerPageWithData(files);
            Viewer3DPage* page = window.viewerPage();
            ASSERT_NE(page, nullptr);
            ASSERT_TRUE(waitUntil([&] { return page->volume() != nullptr && !page->isLoading(); }));
            View3DWidgetBase* view = page->mainView()->GetView3D()->GetRenderWidget();
            ASSERT_EQ(view->volumeRenderer() == VolumeRendererChoice::CpuRayCast, cpu);
            // The scanned voxels keep their values: air, bone and the padding.
            double range[2];
            page->volume()->GetVolumeData()->GetScalarRange(range);
            EXPECT_EQ(range[1], 1500.0);
            EXPECT_EQ(range[0], layout == &kUpright ? -1000.0 : -3024.0);
            for (const Look look : kLooks) {
                applyLook(view, look);
                view->ResetView();
                // On the GPU ray caster the volume is drawn once its copy without the padding
                // is made.
                ASSERT_TRUE(waitUntil([&] { return !view->paddingCopyPending(); }));
                QImage frame;
                const int lit = settledLitPixels(view, frame);
                if (!dir.isEmpty()) {
                    QDir().mkpath(QString::fromLocal8Bit(dir));
                    frame.save(QString::fromLocal8Bit(dir) +
                               QStringLiteral("/field_%1_%2_%3.png")
                                   .arg(QString::fromLatin1(layout->name).section(QLatin1Char(' '), 0, 0),
                                        QLatin1String(lookName(look)), QLatin1String(cpu ? "cpu" : "gpu")));
                }
                if (layout == &kUpright) {
                    upright[look] = lit;
                    if (look == Look::Rendering || look == Look::Maximum)
                        EXPECT_GT(lit, 2000) << lookName(look) << ": the cylinder is drawn";
                    continue;
                }
                // A small allowance for the cylinder's edge, drawn from other samples.
                EXPECT_LE(lit, upright[look] * 1.1 + 300)
                    << lookName(look) << ": lit pixels " << lit << ", upright " << upright[look];
                if (look == Look::Rendering || look == Look::Maximum)
                    EXPECT_GT(lit, upright[look] * 0.6) << lookName(look) << ": the cylinder is drawn";
            }
        }
    }
    VolumeRendererChoice::setProcessPreference(VolumeRendererChoice::Auto, false);
}

} // namespace
