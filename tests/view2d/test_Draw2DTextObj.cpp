// The corner-text overlay: its rules (orientation labels, dates, ruler, overlay planes) and what
// it paints over a slice view. No test depends on glyph shapes or metrics.
#include "View2DFixtures.h"

#include "view2d/Draw2DTextObj.h"
#include "view2d/OverlayTextRules.h"
#include "view2d/SlicerView.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"
#include "foundation/GlobalConfig.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcvrss.h>

#include <QByteArrayList>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace zerova::test;

// ---------------------------------------------------------------------------------------------
// Rules

TEST(OverlayTextRules, OrientationLabelsByTheTwentyDegreeRule)
{
    struct Case {
        float v[3];
        const char* label;
    } cases[] = {
        {{1, 0, 0}, "左"}, // +x runs toward the patient's left
        {{-1, 0, 0}, "右"},
        {{0, -1, 0}, "前"},
        {{0, 0, -1}, "足侧"},
        {{0, 0.94f, 0.34f}, "后"},          // 19.9 degrees from +y
        {{0, 0.70710678f, 0.70710678f}, "后"}, // a tie goes to the earlier entry
        {{0.5f, 0.5f, 0.70710678f}, "头侧"},   // 45 degrees from +z, 60 from +x and +y
        {{0, 0, 0}, "左/右/前/后/头侧/足侧"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OverlayText::orientationLabel(c.v), QString::fromUtf8(c.label))
            << c.v[0] << "," << c.v[1] << "," << c.v[2];
    const float a[3] = {1, 0, 0}, b[3] = {0, 2, 0}, zero[3] = {0, 0, 0};
    EXPECT_NEAR(OverlayText::angleBetween(a, b), M_PI / 2, 1e-9);
    EXPECT_EQ(OverlayText::angleBetween(a, zero), 0.0);
}

namespace {

// The patient side an edge faces, worked out from the image's geometry alone: the patient
// position of the middle of the edge as the view shows it, less that of the image's middle,
// named by its largest component (DICOM patient axes: +x left, +y back, +z head).
struct Geometry {
    double row[3];
    double column[3];
};

QString sideOf(const double d[3])
{
    int axis = 0;
    for (int k = 1; k < 3; ++k)
        if (std::abs(d[k]) > std::abs(d[axis]))
            axis = k;
    static const char* positive[] = {"左", "后", "头侧"};
    static const char* negative[] = {"右", "前", "足侧"};
    return QString::fromUtf8(d[axis] > 0 ? positive[axis] : negative[axis]);
}

// (u, v): a point of the picture as shown, in pixels from its top-left corner.
void patientPoint(const Geometry& g, const double position[3], double spacingColumn, double spacingRow, int columns,
                  int rows, bool mirrorH, bool mirrorV, double u, double v, double out[3])
{
    const double column = (mirrorH ? columns - u : u) - 0.5;
    const double row = (mirrorV ? rows - v : v) - 0.5;
    for (int k = 0; k < 3; ++k)
        out[k] = position[k] + column * spacingColumn * g.row[k] + row * spacingRow * g.column[k];
}

QByteArray cosineText(const Geometry& g)
{
    QByteArrayList values;
    for (double v : g.row)
        values.append(QByteArray::number(v, 'f', 6));
    for (double v : g.column)
        values.append(QByteArray::number(v, 'f', 6));
    return values.join('\\');
}

} // namespace

TEST(OverlayOrientation, EdgeLabelsNameThePatientSideTheEdgeFacesUnderEveryFlip)
{
    const double c30 = std::cos(M_PI / 6), s30 = std::sin(M_PI / 6);
    const double c60 = std::cos(M_PI / 3), s60 = std::sin(M_PI / 3);
    const double c10 = std::cos(M_PI / 18), s10 = std::sin(M_PI / 18);
    const struct Case {
        const char* name;
        Geometry g;
    } cases[] = {
        {"axial", {{1, 0, 0}, {0, 1, 0}}},
        {"coronal", {{1, 0, 0}, {0, 0, -1}}},
        {"sagittal", {{0, 1, 0}, {0, 0, -1}}},
        {"axial turned 90 degrees clockwise", {{0, 1, 0}, {-1, 0, 0}}},
        {"axial turned 90 degrees anticlockwise", {{0, -1, 0}, {1, 0, 0}}},
        {"axial turned 60 degrees", {{c60, s60, 0}, {-s60, c60, 0}}},
        {"coronal turned 60 degrees", {{c60, 0, -s60}, {-s60, 0, -c60}}},
        {"sagittal oblique by 30 degrees", {{s30, c30, 0}, {0, 0, -1}}},
        {"sagittal tilted 30 degrees toward axial", {{0, 1, 0}, {0, s30, -c30}}},
        {"left decubitus, 10 degrees off", {{s10, -c10, 0}, {c10, s10, 0}}},
        {"right decubitus", {{0, 1, 0}, {-1, 0, 0}}},
    };
    const double position[3] = {-120.0, 35.0, 410.0};
    const int columns = 6, rows = 4;
    const double spacingRow = 0.8, spacingColumn = 0.5; // PixelSpacing "0.8\0.5"

    for (const Case& c : cases) {
        SliceSpec spec = ctSpec(rows, columns, {});
        spec.pixelSpacing = "0.8\\0.5";
        spec.text(0x00200037, cosineText(c.g)).text(0x00200032, "-120\\35\\410");
        DBSlicer slicer;
        slicer.AddSlicer(makeSlice(spec));
        SlicerView view;
        view.resize(300, 200);
        ASSERT_TRUE(view.InitSlicer(&slicer, 0));
        for (int flips = 0; flips < 4; ++flips) {
            const bool mirrorH = flips & 1, mirrorV = flips & 2;
            view.m_MirrorHorizontal = mirrorH;
            view.m_MirrorVertical = mirrorV;
            view.UpdataImage();

            double middle[3], left[3], right[3], top[3], bottom[3];
            auto at = [&](double u, double v, double out[3]) {
                patientPoint(c.g, position, spacingColumn, spacingRow, columns, rows, mirrorH, mirrorV, u, v, out);
            };
            at(columns / 2.0, rows / 2.0, middle);
            at(0, rows / 2.0, left);
            at(columns, rows / 2.0, right);
            at(columns / 2.0, 0, top);
            at(columns / 2.0, rows, bottom);
            for (double* edge : {left, right, top, bottom})
                for (int k = 0; k < 3; ++k)
                    edge[k] -= middle[k];

            OverlayText::EdgeLabels labels;
            ASSERT_TRUE(view.GetTextObj()->GetOrientationLabels(labels)) << c.name;
            const std::string what = std::string(c.name) + (mirrorH ? ", mirrored left-right" : "") +
                                     (mirrorV ? ", mirrored top-bottom" : "");
            EXPECT_EQ(labels.left, sideOf(left)) << what;
            EXPECT_EQ(labels.right, sideOf(right)) << what;
            EXPECT_EQ(labels.top, sideOf(top)) << what;
            EXPECT_EQ(labels.bottom, sideOf(bottom)) << what;
        }
    }

    // The plain axial image reads as radiologists expect.
    const double axial[6] = {1, 0, 0, 0, 1, 0};
    const OverlayText::EdgeLabels plain = OverlayText::edgeLabels(axial, false, false);
    EXPECT_EQ(plain.left, "右");
    EXPECT_EQ(plain.right, "左");
    EXPECT_EQ(plain.top, "前");
    EXPECT_EQ(plain.bottom, "后");
}

TEST(OverlayTextRules, StudyDateAndTimeTexts)
{
    EXPECT_EQ(OverlayText::formatStudyDate("20240131"), "2024-01-31");
    EXPECT_EQ(OverlayText::formatStudyDate(""), "");
    EXPECT_EQ(OverlayText::formatStudyTime("101530.123"), "10:15:30");
    EXPECT_EQ(OverlayText::formatStudyTime("101530"), "10:15:30");
    EXPECT_EQ(OverlayText::formatStudyTime(""), "");
}

TEST(OverlayTextRules, RulerLengthsAndUnusableScales)
{
    struct Case {
        double mmPerPixel;
        int height;
        int mm;
        double pixels;
    } cases[] = {
        {0.7, 600, 200, 200 / 0.7}, {0.005, 600, 5, 1000}, {2.0, 600, 300, 150},
        {0.1, 600, 30, 300},        {0.3, 100, 10, 10 / 0.3},
    };
    for (const Case& c : cases) {
        const OverlayText::Ruler r = OverlayText::rulerFor(c.mmPerPixel, c.height);
        EXPECT_TRUE(r.valid);
        EXPECT_EQ(r.millimetres, c.mm) << c.mmPerPixel;
        EXPECT_NEAR(r.pixels, c.pixels, 1e-9);
    }
    EXPECT_FALSE(OverlayText::rulerFor(0.0, 600).valid); // zero pixel spacing: no ruler
    EXPECT_FALSE(OverlayText::rulerFor(-1.0, 600).valid);
    EXPECT_FALSE(OverlayText::rulerFor(std::nan(""), 600).valid);
    EXPECT_FALSE(OverlayText::rulerFor(INFINITY, 600).valid);
}

TEST(OverlayTextRules, OverlayBitsAreReadLeastSignificantFirstAndSizesBounded)
{
    const std::uint8_t bits[] = {0b00000101}; // pixels 0 and 2 of the first row
    const QImage plane = OverlayText::decodeOverlayBits(bits, 1, 3, 3);
    ASSERT_EQ(plane.size(), QSize(3, 3));
    EXPECT_EQ(plane.pixel(0, 0), qRgba(255, 255, 0, 180));
    EXPECT_EQ(qAlpha(plane.pixel(1, 0)), 0);
    EXPECT_EQ(plane.pixel(2, 0), qRgba(255, 255, 0, 180));
    EXPECT_EQ(qAlpha(plane.pixel(0, 2)), 0); // beyond the data: transparent
    EXPECT_TRUE(OverlayText::decodeOverlayBits(bits, 1, 0, 3).isNull());

    EXPECT_TRUE(OverlayText::overlaySizeAcceptable(512, 512, 512, 512));
    EXPECT_TRUE(OverlayText::overlaySizeAcceptable(1024, 1024, 512, 512));
    EXPECT_FALSE(OverlayText::overlaySizeAcceptable(65535, 65535, 512, 512));
    EXPECT_FALSE(OverlayText::overlaySizeAcceptable(65535, 65535, 0, 0));
    EXPECT_FALSE(OverlayText::overlaySizeAcceptable(0, 10, 512, 512));
}

// ---------------------------------------------------------------------------------------------
// Overlay planes from data sets

namespace {

class OverlayProbe : public Draw2DTextObj
{
public:
    using Draw2DTextObj::ParseOverlayData;
};

} // namespace

TEST(Draw2DTextObjPlanes, PlanesAreReadFromOBAndOWWithTheirOrigin)
{
    DcmDataset* data = makeDcmDataset(ctSpec(4, 4, std::vector<std::int64_t>(16, 0)));
    addOverlay(data, 0, 2, 4, "3\\5", QByteArray("\x8F", 1));
    addOverlay(data, 1, 4, 4, QByteArray(), QByteArray("\xFF", 1), true);
    addOverlay(data, 2, 0, 4, "1\\1", QByteArray("\xFF", 1));                // no rows
    addOverlay(data, 3, 4, 4, "1\\1", QByteArray());                         // no data
    addOverlay(data, 4, 60000, 60000, "1\\1", QByteArray("\xFF", 1));         // far too large
    std::unique_ptr<DBDataset> image(new DBDataset(data));
    OverlayProbe probe;
    probe.dataset = image.get();

    QImage plane;
    QPoint origin;
    ASSERT_TRUE(probe.ParseOverlayData(0, plane, origin));
    EXPECT_EQ(plane.size(), QSize(4, 2));
    EXPECT_EQ(origin, QPoint(4, 2));
    EXPECT_EQ(qAlpha(plane.pixel(0, 0)), 180);
    EXPECT_EQ(qAlpha(plane.pixel(0, 1)), 0);
    EXPECT_EQ(qAlpha(plane.pixel(3, 1)), 180);

    ASSERT_TRUE(probe.ParseOverlayData(1, plane, origin));
    EXPECT_EQ(origin, QPoint(0, 0)); // no origin: the image's top-left pixel
    EXPECT_EQ(qAlpha(plane.pixel(3, 1)), 180);
    EXPECT_EQ(qAlpha(plane.pixel(0, 2)), 0); // 8 bits only

    EXPECT_FALSE(probe.ParseOverlayData(2, plane, origin));
    EXPECT_FALSE(probe.ParseOverlayData(3, plane, origin));
    EXPECT_FALSE(probe.ParseOverlayData(4, plane, origin));
    EXPECT_FALSE(probe.ParseOverlayData(5, plane, origin));
    probe.dataset = nullptr;
    EXPECT_FALSE(probe.ParseOverlayData(0, plane, origin));
}

// ---------------------------------------------------------------------------------------------
// Painting over a slice view

namespace {

int countNonBlack(const QImage& image, const QRect& area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) != 0)
                ++n;
    return n;
}

// A bright grey pixel pair where an antialiased one-pixel white line at x lies.
bool rulerAt(const QImage& image, int x, int y)
{
    for (int dx : {-1, 0}) {
        const QColor c(image.pixel(x + dx, y));
        if (c.red() > 100 && c.red() == c.green() && c.green() == c.blue())
            return true;
    }
    return false;
}

int countYellow(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c(image.pixel(x, y));
            if (c.red() > 150 && c.green() > 150 && c.blue() < 60)
                ++n;
        }
    return n;
}

class OverlayPaintTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GlobalConfig::instance()->setAnnotationFontSize(12);
        GlobalConfig::instance()->setAnnotationVisible(true);
        SliceSpec spec = ctSpec(8, 8, std::vector<std::int64_t>(64, -1000));
        spec.text(0x00100010, "Zhang^San").text(0x00100020, "P123").text(0x00080070, "Maker");
        spec.text(0x00080020, "20240131").text(0x00080030, "101530");
        spec.text(0x00200037, "1\\0\\0\\0\\1\\0");
        spec.text(0x00281050, "40").text(0x00281051, "400");
        data = makeDcmDataset(spec);
        addOverlay(data, 0, 8, 8, "1\\1", QByteArray(8, '\xFF'));
        image = new DBDataset(data);
        slicer.AddSlicer(image);
        view.resize(500, 300);
        ASSERT_TRUE(view.InitSlicer(&slicer, 0));
    }
    void TearDown() override { GlobalConfig::instance()->setAnnotationFontSize(12); }

    QImage shot() { return view.grab().toImage(); }

    DcmDataset* data = nullptr;
    DBDataset* image = nullptr;
    DBSlicer slicer;
    SlicerView view;
};

} // namespace

TEST_F(OverlayPaintTest, CornerTextsRulerLabelsAndPlanesAppear)
{
    const QImage s = shot();
    // The image itself is black (-1000 under 400/40) and fills 300 × 300 in the middle.
    EXPECT_GT(countNonBlack(s, QRect(1, 1, 45, 60)), 20);     // patient block
    EXPECT_GT(countNonBlack(s, QRect(440, 1, 58, 50)), 20);   // modality, date, time
    EXPECT_GT(countNonBlack(s, QRect(1, 200, 45, 98)), 20);   // slice, value, geometry, window
    EXPECT_GT(countNonBlack(s, QRect(440, 270, 58, 28)), 20); // manufacturer
    // The ruler: a white vertical line 10 pixels from the right edge around the middle.
    EXPECT_TRUE(rulerAt(s, 490, 150));
    // The overlay plane covers the whole image in yellow.
    EXPECT_GT(countYellow(s), 300 * 250);
    EXPECT_EQ(view.GetAnnotationFontSize(), 12);
    EXPECT_TRUE(view.GetTextObj()->IsUseFixedSize());
}

TEST_F(OverlayPaintTest, TheRulerLabelStaysInsideTheView)
{
    const int W = 500, H = 300;
    // 4 mm of image across 300 pixels: the 5 mm ruler is longer than the view is high, so its
    // label would fall below the view; it stays above the manufacturer's line instead.
    QImage s = shot();
    EXPECT_GT(countNonBlack(s, QRect(W - 36, H - 5 - 18 - 15, 14, 17)), 5);

    // 800 mm across 300 pixels: a 300 mm ruler, whose "300mm" is wider than the 35 pixels
    // between its usual place and the right edge.
    data->putAndInsertString(DCM_PixelSpacing, "100\\100");
    view.FitWindow();
    s = shot();
    const int rulerBottom = H / 2 + int(300 / (800.0 / 300) / 2); // 206
    const QRect labelRows(0, rulerBottom + 4, W, 22);
    EXPECT_GT(countNonBlack(s, QRect(W - 70, labelRows.top(), 48, labelRows.height())), 10);
    // Nothing of it in the last pixels before the view's one-pixel frame.
    EXPECT_EQ(countNonBlack(s, QRect(W - 3, labelRows.top(), 2, labelRows.height())), 0);
}

TEST_F(OverlayPaintTest, OwnSettingsHideEverythingOrJustTheRuler)
{
    image->hasAnnotationConfig = true;
    image->annotationConfig.displaySwitches[2] = false;
    QImage s = shot();
    EXPECT_FALSE(rulerAt(s, 490, 150));
    EXPECT_FALSE(view.GetTextObj()->IsShowRuler());
    EXPECT_GT(countNonBlack(s, QRect(1, 1, 45, 60)), 20);

    image->annotationConfig.visible = false;
    s = shot();
    EXPECT_EQ(countNonBlack(s, QRect(1, 1, 45, 60)), 0);
    EXPECT_EQ(countNonBlack(s, QRect(440, 270, 58, 28)), 0);
    EXPECT_EQ(countYellow(s), 0);
    EXPECT_FALSE(view.IsShowTitle());
}

TEST_F(OverlayPaintTest, TheViewersTitleChoiceOutlivesPaints)
{
    view.SetShowTitle(false);
    QImage s = shot();
    EXPECT_FALSE(view.IsShowTitle());
    EXPECT_EQ(countNonBlack(s, QRect(1, 1, 45, 60)), 0);
    // The image's own settings cannot bring it back either.
    image->hasAnnotationConfig = true;
    image->annotationConfig.visible = true;
    s = shot();
    EXPECT_FALSE(view.IsShowTitle());
    EXPECT_EQ(countNonBlack(s, QRect(1, 1, 45, 60)), 0);
    view.SetShowTitle(true);
    s = shot();
    EXPECT_TRUE(view.IsShowTitle());
    EXPECT_GT(countNonBlack(s, QRect(1, 1, 45, 60)), 20);
}

TEST_F(OverlayPaintTest, NarrowViewsKeepTheNameOffTheTopLabelAndTheRightLabelAtTheEdge)
{
    data->putAndInsertString(DCM_PatientName, "Averyveryverylong^Patientnamethatgoeson");
    view.GetTextObj()->SetShowOverlay(false); // the yellow plane over the image
    view.resize(240, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QImage s = shot();
    const int fs = view.GetAnnotationFontSize();
    // Nothing in the columns just before the top label, on the first line.
    EXPECT_EQ(countNonBlack(s, QRect(240 / 2 - fs - 5, 1, 4, fs + 5)), 0);
    // The name still starts at the left.
    EXPECT_GT(countNonBlack(s, QRect(1, 0, 40, fs + 6)), 10);
    // The right label ("L" side) lies within 45 pixels of the right edge, clear of the ruler.
    EXPECT_GT(countNonBlack(s, QRect(240 - 45, 300 / 2 - 2 * fs, 25, 2 * fs)), 5);
    EXPECT_EQ(countNonBlack(s, QRect(240 - 6 * fs - 10, 300 / 2 - 2 * fs, 20, 2 * fs)), 0);
}

TEST_F(OverlayPaintTest, FontSizeComesFromTheImageOrTheSettingsAndHasAFloor)
{
    GlobalConfig::instance()->setAnnotationFontSize(3);
    view.SetUseAnnotationFixedSize(false);
    shot();
    EXPECT_EQ(view.GetAnnotationFontSize(), 5);
    EXPECT_TRUE(view.IsUseAnnotationFixedSize()); // undone by the paint

    image->hasAnnotationConfig = true;
    image->annotationConfig.fontSize = 0;
    GlobalConfig::instance()->setAnnotationFontSize(14);
    shot();
    EXPECT_EQ(view.GetAnnotationFontSize(), 14);
    image->annotationConfig.fontSize = 20;
    shot();
    EXPECT_EQ(view.GetAnnotationFontSize(), 20);
}

TEST_F(OverlayPaintTest, AnUnusableScaleDrawsNoRulerAndDoesNotFail)
{
    // Shown, so that grabbing it does not deliver a resize (which would fit the image again).
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    image->fitScale = 0.0; // nothing maps from the view to the image
    const QImage s = shot();
    EXPECT_FALSE(rulerAt(s, 490, 150));
    EXPECT_GT(countNonBlack(s, QRect(1, 1, 45, 60)), 20);
    image->fitScale = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(rulerAt(shot(), 490, 150));
}

TEST_F(OverlayPaintTest, OverlayPlanesCanBeSwitchedOff)
{
    view.GetTextObj()->SetShowOverlay(false);
    EXPECT_EQ(countYellow(shot()), 0);
}

TEST_F(OverlayPaintTest, MouseMovesAreRememberedForThePixelValueLine)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(123, 45), QPointF(123, 45), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    Draw2DTextObj* overlay = view.GetTextObj();
    EXPECT_TRUE(overlay->mouseMoveEvent(&view, &move));
    EXPECT_EQ(overlay->GetMousePos(), QPoint(123, 45));
    Draw2DTextObj loose;
    QWidget plain;
    QMouseEvent other(QEvent::MouseMove, QPointF(7, 7), QPointF(7, 7), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    EXPECT_TRUE(loose.mouseMoveEvent(&plain, &other));
    EXPECT_EQ(loose.GetMousePos(), QPoint(0, 0));
}

TEST_F(OverlayPaintTest, ThePixelValueShowsOnlyUnderTheMouseOnTheImage)
{
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    Draw2DTextObj* overlay = view.GetTextObj();
    const auto moveTo = [&](QPointF at, bool over) {
        QMouseEvent move(QEvent::MouseMove, at, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        overlay->mouseMoveEvent(&view, &move);
        view.setAttribute(Qt::WA_UnderMouse, over);
        return shot();
    };
    // The image (8 x 8 of -1000) fills 300 x 300 in the middle of the 500 x 300 view.
    const QImage onImage = moveTo(QPointF(250, 150), true);
    const QImage elsewhere = moveTo(QPointF(250, 150), false); // the mouse is over another view
    const QImage beside = moveTo(QPointF(20, 150), true);      // over the view, not the image
    // The rows of the value line are those the value under the mouse changes.
    int top = -1, bottom = -1;
    for (int y = 0; y < onImage.height(); ++y) {
        for (int x = 0; x < 100; ++x) {
            if (onImage.pixel(x, y) != elsewhere.pixel(x, y)) {
                top = top < 0 ? y : top;
                bottom = y;
                break;
            }
        }
    }
    ASSERT_GE(top, 150) << "no value line under the mouse";
    const QRect line(1, top, 99, bottom - top + 1); // inside the view's one-pixel frame
    EXPECT_GT(countNonBlack(onImage, line), 20);
    // Neither another view's cell nor a place beside the image prints a text ("Out of range").
    EXPECT_EQ(countNonBlack(elsewhere, line), 0);
    EXPECT_EQ(countNonBlack(beside, line), 0);
    // Once the image declares its -1000 pixels padding (outside the reconstructed field), they
    // print nothing either.
    auto* padding = new DcmSignedShort(DcmTag(DCM_PixelPaddingValue, EVR_SS));
    padding->putSint16(-1000);
    data->insert(padding, true);
    EXPECT_EQ(countNonBlack(moveTo(QPointF(250, 150), true), line), 0);
}

namespace {

class PlainCanvas : public QWidget
{
public:
    Draw2DTextObj* overlay = nullptr;

protected:
    void paintEvent(QPaintEvent* e) override
    {
        {
            QPainter p(this);
            p.fillRect(rect(), Qt::black);
        }
        overlay->paintEvent(this, e);
    }
};

} // namespace

TEST_F(OverlayPaintTest, WithoutASliceViewOnlyTheTopTextsAndTheMakerAppear)
{
    Draw2DTextObj overlay;
    overlay.dataset = image;
    PlainCanvas canvas;
    canvas.overlay = &overlay;
    canvas.resize(500, 300);
    const QImage s = canvas.grab().toImage();
    EXPECT_GT(countNonBlack(s, QRect(1, 1, 45, 60)), 20);
    EXPECT_GT(countNonBlack(s, QRect(440, 270, 58, 28)), 20);
    EXPECT_EQ(countNonBlack(s, QRect(1, 200, 45, 60)), 0);
    EXPECT_EQ(countNonBlack(s, QRect(480, 60, 19, 180)), 0); // no ruler, no side label
    EXPECT_EQ(countYellow(s), 0);
}
