// The lumen and cross-section views: the cross-section view, the lumen view with its marker,
// the composite (layouts, sections along a helix tube in a tilted volume, linked range and
// window, presets, staging, export) and the stitched raw frame.
#include "CprPhantoms.h"
#include "TestSupport.h"

#include "cpr/CPRAlgorithm.h"
#include "cpr/DrawLumenViewLinePos.h"
#include "cpr/DrawXSectionTextObj.h"
#include "cpr/LumenView.h"
#include "cpr/LumenXSectionStitch.h"
#include "cpr/LumenXSectionView.h"
#include "cpr/XSectionView.h"
#include "data/DBDataset.h"
#include "data/Image2D.h"
#include "foundation/PlatformFonts.h"
#include "view2d/ImageMenuManager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace cprtest;

namespace {

// Builds the event from a position in w's own coordinates and sends it synchronously, so the
// widget's handler has run by the time this returns. `button` is the button that changed, NoButton
// for a move; `buttons` is what is held down during the event, so a release passes NoButton there.
void mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// A press at `from`, moves through `steps` (relative to `from`) and a release at the last.
void drag(QWidget* w, QPoint from, const QList<QPoint>& steps, Qt::MouseButton button)
{
    mouse(w, QEvent::MouseButtonPress, from, button, button);
    QPoint at = from;
    // The offsets are measured from the press point and do not add up: from (100, 100) the steps
    // {4, 0}, {10, 0}, {-5, 0} visit x = 104, 110 and 95, so the last move goes 15 pixels back.
    for (const QPoint& s : steps) {
        at = from + s;
        mouse(w, QEvent::MouseMove, at, Qt::NoButton, button);
    }
    mouse(w, QEvent::MouseButtonRelease, at, button, Qt::NoButton);
}

// Turns the wheel over the middle of the view. `delta` goes into the vertical angle delta, where
// 120 is one notch of an ordinary wheel and a positive value means turning it up, away from the
// user.
void wheel(QWidget* view, int delta)
{
    const QPointF at(view->width() / 2.0, view->height() / 2.0);
    QWheelEvent event(at, view->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &event);
}

// Centroid and count of the pixels above the tube threshold.
QPointF discCentre(const Image2D& image, int& count)
{
    double sx = 0, sy = 0;
    count = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (image.GetPt(x, y) > kThreshold) {
                sx += x;
                sy += y;
                ++count;
            }
    // With no pixel above the threshold the division would be by zero, so a point outside the
    // image is returned; a caller that expects the disc near the middle then fails instead of
    // comparing NaN.
    return count ? QPointF(sx / count, sy / count) : QPointF(-1, -1);
}

// Makes a w by h image with one value everywhere and the same spacing both ways. The pixels are
// filled through image->pixels after SetPixels, so the writes go to the buffer the image holds.
// Callers hand the result straight to SetImage and do not delete it.
Image2D* filledImage(int w, int h, double spacing, short value)
{
    auto* image = new Image2D;
    image->SetPixels(new short[std::size_t(w) * h], w, h);
    std::fill(image->pixels, image->pixels + std::size_t(w) * h, value);
    image->spacingX = image->spacingY = spacing;
    return image;
}

// The folder is a string literal joined at compile time from the ZEROVA_OUTPUT_DIR macro. The
// function does not create it, so a test that saves there has to call mkpath first.
QString shotPath(const QString& name)
{
    return QStringLiteral(ZEROVA_OUTPUT_DIR "/../tests/") + name;
}

// Answers the next message box with Ok, recording its text.
void answerNextMessageBox(QString* text)
{
    // A modal box runs its own event loop and blocks the code that opened it, so the answer has to
    // come from a timer that ticks inside that loop. Call this before the code that opens the box,
    // and keep `text` alive until the box has been answered.
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, text] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // The timer stops itself before accepting the box, so no later tick can answer a
            // second box; deleteLater is used because the timer is still in the middle of its own
            // signal.
            timer->stop();
            timer->deleteLater();
            *text = box->text();
            box->accept();
        }
    });
    timer->start();
}

// The vessel, the phantom volume and its dataset are built once and shared by the tests of this
// suite, so a test must leave them unchanged. The composite and the record of its centre signals
// are new for each test.
struct LumenViewsTest : public ::testing::Test
{
    static void SetUpTestSuite()
    {
        PlatformFonts::installSubstitutions();
        vessel = new QList<Point3D>(helix(8.0, 24.0, 1.0, 0.5));
        phantom = new PhantomVolume(tubeVolume(*vessel));
        auto* tags = new DcmDataset;
        tags->putAndInsertString(DCM_PatientID, "P0047");
        tags->putAndInsertString(DCM_Modality, "CT");
        tags->putAndInsertString(DCM_StudyInstanceUID, "1.2.3.47");
        dataset = new DBDataset(tags);
        phantom->volume->SetDataset(dataset);
    }
    static void TearDownTestSuite()
    {
        // The phantom goes first because its volume was given the dataset in SetUpTestSuite and
        // must not outlive it.
        delete phantom;
        delete dataset;
        delete vessel;
    }

    void SetUp() override
    {
        view = std::make_unique<LumenXSectionView>();
        view->resize(1000, 600);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        // Connected before Init, so the centre reported while the composite is being initialised
        // is counted as well; SectionsLieAroundTheMarkerCentredOnTheTube relies on at least one
        // such report.
        QObject::connect(view.get(), &LumenXSectionView::CenterLinePosMoved, [this](double* centre) {
            ++centreMoves;
            // The signal passes a bare pointer to three coordinates, so the values are copied
            // during the call rather than keeping the pointer.
            std::copy(centre, centre + 3, reported);
        });
        // Init gets a copy, so the shared vessel stays as it is whatever happens to the argument.
        QList<Point3D> line = *vessel;
        // The last two arguments are the lumen's column and row spacing in millimetres. The tests
        // build on them: the 6 mm tube covers about 24 columns around column 40, and 10 mm of line
        // is 20 rows.
        ASSERT_TRUE(view->Init(phantom->volume.get(), 0.0, line, 40, 40, 0.25, 0.5));
        ASSERT_TRUE(view->GetLumenView()->GetLumenImage());
    }

    // Rebuilds the line that positions along the vessel refer to: the vessel in 0.5 mm steps with
    // 10 mm added at both ends. A position such as 0.46 is a fraction of this longer line, so
    // measuring it on the bare vessel would give another point.
    QList<Point3D> extendedLine() const
    {
        QList<Point3D> out;
        CPRAlgorithm::ExtendCenterline(*vessel, 0.5, 10.0, 10.0, out);
        return out;
    }

    static QList<Point3D>* vessel;
    static PhantomVolume* phantom;
    static DBDataset* dataset;
    std::unique_ptr<LumenXSectionView> view;
    int centreMoves = 0;
    double reported[3] = {0, 0, 0};
};
QList<Point3D>* LumenViewsTest::vessel = nullptr;
PhantomVolume* LumenViewsTest::phantom = nullptr;
DBDataset* LumenViewsTest::dataset = nullptr;

} // namespace

// ---------------------------------------------------------------------------------------------
// Layout and signals

struct LayoutCase
{
    QSize size;
    LumenXSectionLayoutMode mode;
    QRect lumen;
    QRect first;        // section 0
    QPoint sectionStep; // offset from one section to the next
};

TEST(LumenXSectionLayout, ViewsTakeTheirCellsAtEvenAndOddSizes)
{
    // The rectangles are x, y, width, height. The odd sizes show who takes the spare pixel:
    // across, the lumen grows from 998 to 999 columns but stays 358 rows high; upright, the
    // sections grow from 299 to 300 columns and the lumen from 598 to 599 rows.
    const LayoutCase cases[] = {
        {{1000, 600}, LumenXSectionLayout_Horizontal, {1, 240, 998, 358}, {1, 1, 200, 240}, {200, 0}},
        {{1001, 601}, LumenXSectionLayout_Horizontal, {1, 240, 999, 358}, {1, 1, 200, 240}, {200, 0}},
        {{1000, 600}, LumenXSectionLayout_Vertical, {1, 1, 698, 598}, {700, 1, 299, 119}, {0, 120}},
        {{1001, 601}, LumenXSectionLayout_Vertical, {1, 1, 698, 599}, {700, 1, 300, 119}, {0, 120}},
    };
    for (const LayoutCase& c : cases) {
        LumenXSectionView view;
        view.SetLayoutMode(c.mode);
        view.resize(c.size);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        const QString name =
            QStringLiteral("%1x%2 mode %3").arg(c.size.width()).arg(c.size.height()).arg(c.mode);
        EXPECT_EQ(view.GetView(5)->geometry(), c.lumen) << name.toStdString();
        // Section k is the first cell moved by k steps: across, section 4 starts at x = 1 + 4 *
        // 200 = 801; upright, at y = 1 + 4 * 120 = 481.
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(view.GetView(k)->geometry(),
                      QRect(c.first.topLeft() + k * c.sectionStep, c.first.size()))
                << name.toStdString() << " section " << k;
        EXPECT_EQ(view.GetLumenView()->IsVertical(), c.mode == LumenXSectionLayout_Vertical);
        EXPECT_EQ(view.GetXSectionView(2)->IsDragVertical(), c.mode == LumenXSectionLayout_Vertical);
        EXPECT_EQ(view.GetLinePosObj()->IsVertical(), c.mode == LumenXSectionLayout_Vertical);
    }
    LumenXSectionView view;
    // Indices 0 to 4 are the sections and 5 is the lumen view; an index on either side of that
    // range gives null.
    EXPECT_EQ(view.GetView(-1), nullptr);
    EXPECT_EQ(view.GetView(6), nullptr);
    EXPECT_EQ(view.GetView(5), view.GetLumenView());
    EXPECT_NE(qobject_cast<XSectionView*>(view.GetView(4)), nullptr);
}

TEST(LumenXSectionSignals, NormalisedSignaturesAreThoseOfTheInterface)
{
    const QMetaObject& xs = XSectionView::staticMetaObject;
    // indexOfSignal compares text and returns -1 when nothing matches, so the strings must be in
    // Qt's normalised form, without spaces or parameter names. A changed parameter type would make
    // string-based connections fail at run time, and this check catches it.
    for (const char* s :
         {"RequestLinePosDelta(float)", "DisplayRangeChanged(double)", "RightClickedForMenu(QPoint)"})
        EXPECT_GE(xs.indexOfSignal(s), 0) << s;
    EXPECT_GE(LumenView::staticMetaObject.indexOfSignal("EmitAngleChanged(int)"), 0);
    EXPECT_GE(DrawLumenViewLinePos::staticMetaObject.indexOfSignal("CenterLinePosChanged(float,float)"), 0);
    const QMetaObject& composite = LumenXSectionView::staticMetaObject;
    EXPECT_GE(composite.indexOfSignal("CenterLinePosMoved(double*)"), 0);
    EXPECT_GE(composite.indexOfSignal("screenshotStoreRequested(QImage,QString)"), 0);
    // The store signals keep the image menu's parameter lists.
    const char* raw =
        "rawDataStoreRequested(QList<short>,int,int,double,double,QString,QString,QString,double,"
        "QString,QString,QString,QString)";
    EXPECT_GE(composite.indexOfSignal(raw), 0);
    EXPECT_GE(ImageMenuManager::staticMetaObject.indexOfSignal(raw), 0);
}

// ---------------------------------------------------------------------------------------------
// Cross-section view

TEST(XSectionViewTest, SquareRangeGesturesAndSizeText)
{
    PlatformFonts::installSubstitutions();
    XSectionView view;
    view.resize(200, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // One point: nothing sampled, still true, the fit waits for an image.
    QList<Point3D> one{Point3D{0, 0, 0}};
    double up[3] = {0, 1, 0};
    EXPECT_TRUE(view.InitXSection(nullptr, up, one, 0, 0, 1, 1));
    EXPECT_EQ(view.GetImage(), nullptr);
    EXPECT_TRUE(view.IsPendingFit());
    // The square's centre is point n/2: point 1 of three, point 2 of four (no volume: the
    // corners stay in patient coordinates).
    for (int n : {3, 4}) {
        QList<Point3D> line;
        for (int i = 0; i < n; ++i)
            line.append(Point3D{0, 0, 5.0 * i});
        EXPECT_TRUE(view.InitXSection(nullptr, up, line, 0, 0, 1, 1));
        double c[4][3];
        view.GetCorners(c);
        // Corners 0 and 2 are opposite, so their mean is the centre of the square. Integer
        // division gives z = 5 * 1 = 5 for three points and 5 * 2 = 10 for four.
        EXPECT_NEAR((c[0][2] + c[2][2]) / 2, 5.0 * (n / 2), 1e-9) << n;
        // The edge from corner 0 to corner 1 is 20 mm long, the display range a new view starts
        // with.
        EXPECT_NEAR(std::hypot(c[1][0] - c[0][0], c[1][1] - c[0][1], c[1][2] - c[0][2]), 20.0, 1e-9);
        // The first axis is the reference direction made perpendicular to the line.
        EXPECT_NEAR(c[0][1] - c[1][1], 20.0, 1e-9);
    }
    // The range is clamped to 5 to 50 mm: 3 becomes 5 and 80 becomes 50. The view is left at the
    // upper limit for the drags that follow.
    view.SetDisplayRange(3);
    EXPECT_EQ(view.GetDisplayRange(), 5.0);
    view.SetDisplayRange(80);
    EXPECT_EQ(view.GetDisplayRange(), 50.0);

    // The spies are created after the direct range changes, so the counts below come from the
    // gestures alone.
    QSignalSpy delta(&view, &XSectionView::RequestLinePosDelta);
    QSignalSpy range(&view, &XSectionView::DisplayRangeChanged);
    QSignalSpy menu(&view, &XSectionView::RightClickedForMenu);
    // At 50 mm a middle drag downwards changes nothing and emits nothing.
    drag(&view, {100, 100}, {{0, 6}, {0, 12}}, Qt::MiddleButton);
    EXPECT_EQ(view.GetDisplayRange(), 50.0);
    EXPECT_EQ(range.size(), 0);
    // Both moves pass the 5-pixel step once, and upwards takes 2 mm off per step: 50, 48, 46, with
    // one signal per step.
    drag(&view, {100, 100}, {{0, -6}, {0, -12}}, Qt::MiddleButton);
    EXPECT_EQ(view.GetDisplayRange(), 46.0);
    ASSERT_EQ(range.size(), 2);
    // Page drags move the section every 10 pixels; pan drags do nothing; the wheel up moves
    // towards the start.
    drag(&view, {100, 100}, {{4, 0}, {10, 0}, {-5, 0}}, Qt::LeftButton);
    ASSERT_EQ(delta.size(), 2);
    EXPECT_FLOAT_EQ(delta.at(0).at(0).toFloat(), 0.02f);
    EXPECT_FLOAT_EQ(delta.at(1).at(0).toFloat(), -0.02f);
    // Pan mode turns off the paging drag but not the wheel, which still emits below.
    view.SetInteractionType(WindowInteraction_Pan);
    drag(&view, {100, 100}, {{30, 30}}, Qt::LeftButton);
    EXPECT_EQ(delta.size(), 2);
    wheel(&view, 120);
    ASSERT_EQ(delta.size(), 3);
    EXPECT_FLOAT_EQ(delta.at(2).at(0).toFloat(), -0.02f);
    // A right click is a press and release less than 5 pixels apart in |dx| + |dy|.
    drag(&view, {100, 100}, {{3, 1}}, Qt::RightButton);
    EXPECT_EQ(menu.size(), 1);
    // Here |dx| + |dy| is exactly 5, which is no longer a click, so the count stays at 1.
    drag(&view, {100, 100}, {{3, 2}}, Qt::RightButton);
    EXPECT_EQ(menu.size(), 1);

    // 128 pixels of 0.15625 mm are 20 mm, the size the text has to show for both sides.
    view.SetImage(filledImage(128, 128, 0.15625, 0), false);
    EXPECT_EQ(DrawXSectionTextObj::SizeText(&view), QStringLiteral("20.0X20.0mm"));
}

// Run once as it is and once more with QT_SCALE_FACTOR=2 (test_cpr_lumen_dpr2): the gesture
// steps are int(dpr × 10) and int(dpr × 5) pixels.
TEST(LumenGestures, StepsScaleWithTheDevicePixelRatio)
{
    XSectionView section;
    section.resize(200, 200);
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    const double dpr = section.devicePixelRatioF();
    ::testing::Test::RecordProperty("devicePixelRatio", QString::number(dpr).toStdString());
    // At a ratio of 1 the steps are 10 and 5 pixels, at 2 they are 20 and 10. Below, a drag one
    // pixel short of the step must do nothing and a drag of exactly the step must count once; both
    // start with a new press, so the first leaves nothing over for the second.
    const int move = int(dpr * 10), range = int(dpr * 5);
    QSignalSpy delta(&section, &XSectionView::RequestLinePosDelta);
    drag(&section, {20, 100}, {{move - 1, 0}}, Qt::LeftButton);
    EXPECT_EQ(delta.size(), 0) << dpr;
    drag(&section, {20, 100}, {{move, 0}}, Qt::LeftButton);
    EXPECT_EQ(delta.size(), 1) << dpr;
    drag(&section, {100, 100}, {{0, -(range - 1)}}, Qt::MiddleButton);
    EXPECT_EQ(section.GetDisplayRange(), 20.0) << dpr;
    drag(&section, {100, 100}, {{0, -range}}, Qt::MiddleButton);
    EXPECT_EQ(section.GetDisplayRange(), 18.0) << dpr;

    LumenView lumen;
    lumen.resize(300, 200);
    lumen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&lumen));
    const int turn = int(lumen.devicePixelRatioF() * 5);
    // A single move of two steps plus one pixel less than a third: 14 pixels at a ratio of 1.
    // Whole steps count even when they arrive in one event, so the angle is 2 * 10 degrees and the
    // remainder adds nothing.
    drag(&lumen, {150, 20}, {{0, 2 * turn + turn - 1}}, Qt::LeftButton);
    EXPECT_EQ(lumen.GetAngle(), 20.0) << dpr;
}

// ---------------------------------------------------------------------------------------------
// Lumen view

TEST_F(LumenViewsTest, TheLumenAngleWrapsStepsAndDrags)
{
    LumenView lumen;
    lumen.resize(400, 300);
    lumen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&lumen));
    QList<Point3D> line = *vessel;
    lumen.InitLumen(phantom->volume.get(), 0.0, line, 40, 40, 0.25, 0.5);
    QSignalSpy angle(&lumen, &LumenView::EmitAngleChanged);
    // Angles are brought into 0 up to but not including 360, so -30 becomes 330. The signal
    // carries the index of the 10-degree step, here 33, and not the angle itself.
    lumen.SetAngle(-30);
    EXPECT_EQ(lumen.GetAngle(), 330.0);
    ASSERT_EQ(angle.size(), 1);
    EXPECT_EQ(angle.at(0).at(0).toInt(), 33);
    lumen.SetAngle(720);
    EXPECT_EQ(lumen.GetAngle(), 0.0);
    // The same angle again neither resamples nor emits.
    const CurveImage* before = lumen.GetLumenImage();
    // 360 wraps to 0, the angle already set. The unchanged image pointer shows that nothing was
    // sampled again, and the signal count stays at the 2 from the calls before.
    lumen.SetAngle(360);
    EXPECT_EQ(lumen.GetLumenImage(), before);
    EXPECT_EQ(angle.size(), 2);
    // Index -1 stands for -10 degrees and wraps to 350; one wheel notch up then adds 10 and wraps
    // to 0.
    lumen.SetSamplingAngleIndex(-1);
    EXPECT_EQ(lumen.GetAngle(), 350.0);
    wheel(&lumen, 120);
    EXPECT_EQ(lumen.GetAngle(), 0.0);
    // Across the vessel (down the view when it lies across): 12 pixels are two 5-pixel steps.
    drag(&lumen, {200, 150}, {{0, 12}}, Qt::LeftButton);
    EXPECT_EQ(lumen.GetAngle(), 20.0);
    // A one-point line: the whole range is valid, and there is no image.
    QList<Point3D> one{Point3D{0, 0, 0}};
    lumen.InitLumen(phantom->volume.get(), 0.0, one, 40, 40, 0.25, 0.5);
    // Both start at -1, outside the valid range, so the checks prove that the call wrote them.
    float low = -1, high = -1;
    lumen.GetValidLinePosRange(low, high);
    EXPECT_EQ(low, 0.0f);
    EXPECT_EQ(high, 1.0f);
    EXPECT_EQ(lumen.GetLumenImage(), nullptr);
    // A 100 mm line with 10 mm extensions keeps the marker within [10/120, 110/120].
    QList<Point3D> straight = cprtest::line(Point3D{0, 0, -50}, Point3D{0, 0, 50}, 10);
    // The valid range follows from the line alone, so no volume is needed. The 100 mm line with 10
    // mm at both ends is 120 mm long, and the vessel itself runs from 10 to 110 mm of it, about
    // 0.083 to 0.917.
    lumen.InitLumen(nullptr, 0.0, straight, 40, 40, 0.25, 0.5);
    lumen.GetValidLinePosRange(low, high);
    EXPECT_NEAR(low, 10.0 / 120, 1e-6);
    EXPECT_NEAR(high, 110.0 / 120, 1e-6);
}

// ---------------------------------------------------------------------------------------------
// Composite

TEST_F(LumenViewsTest, SectionsLieAroundTheMarkerCentredOnTheTube)
{
    ASSERT_GE(centreMoves, 1);
    const QList<Point3D> extended = extendedLine();
    // The marker at 0.5 and the line distance 0.02, in the composite's float arithmetic.
    const float c0 = 0.5f, d = 0.02f;
    // The images are compared pixel for pixel below, so the positions must be rounded as the
    // composite rounds them. Literals such as 0.46f might differ in the last bit and sample a
    // slightly different plane.
    const float positions[5] = {c0 - 2 * d, c0 - d, c0, c0 + d, c0 + 2 * d};
    EXPECT_NEAR(positions[0], 0.46, 1e-6);
    for (int k = 0; k < 5; ++k) {
        const Image2D* shown = view->GetXSectionView(k)->GetImage();
        ASSERT_TRUE(shown) << k;
        double centre[3];
        // Samples the same section directly, without the views, from the extended line. The
        // returned image belongs to the caller, and `centre` receives the section's centre for the
        // comparison with the reported one.
        std::unique_ptr<Image2D> expected(CPRAlgorithm::GenerateXSectionImage(
            phantom->volume.get(), extended, positions[k], 128, 20.0 / 128, centre));
        ASSERT_TRUE(expected);
        ASSERT_EQ(shown->width, 128);
        EXPECT_TRUE(std::equal(shown->pixels, shown->pixels + 128 * 128, expected->pixels)) << k;
        EXPECT_DOUBLE_EQ(shown->spacingX, 0.15625);
        // The tube's disc, 3 mm in radius, stands in the middle of the section.
        int count = 0;
        const QPointF c = discCentre(*shown, count);
        // 63.5 is the middle of columns 0 to 127; the tolerance of 1.5 pixels is about 0.23 mm.
        EXPECT_NEAR(c.x(), 63.5, 1.5) << k;
        EXPECT_NEAR(c.y(), 63.5, 1.5) << k;
        // Pixel count times pixel area is compared with the area of a 3 mm circle, about 28.3 mm²
        // or some 1158 pixels, within 15 percent.
        EXPECT_NEAR(count * 0.15625 * 0.15625, 3.14159 * 9, 3.14159 * 9 * 0.15) << k;
        if (k == 2) {
            // The reported centre is the middle section's centre, on the vessel.
            EXPECT_NEAR(reported[0], centre[0], 1e-9);
            EXPECT_NEAR(reported[1], centre[1], 1e-9);
            EXPECT_NEAR(reported[2], centre[2], 1e-9);
            EXPECT_LT(distanceToPolyline(*vessel, centre), 0.05);
        }
    }
    // The straightened tube is a band 6 mm wide about the centre column along the whole vessel.
    const CurveImage* lumen = view->GetLumenView()->GetLumenImage();
    ASSERT_TRUE(lumen);
    // Leaves out the 10 mm extensions, 20 rows at either end, and two more rows inside them, where
    // the tube may not fill the row. Row 22 is the first one checked.
    const int first = int(10.0 / 0.5) + 2, last = lumen->height - int(10.0 / 0.5) - 3;
    // Makes sure enough rows remain; with a lumen that is too short the loop would run over few
    // rows or none and prove nothing.
    ASSERT_GT(last - first, 80);
    for (int r = first; r <= last; ++r) {
        int inside = 0;
        double sum = 0;
        for (int c = 0; c < lumen->width; ++c)
            if (lumen->GetPt(c, r) > kThreshold) {
                ++inside;
                sum += c;
            }
        ASSERT_GT(inside, 0) << r;
        // 6 mm at 0.25 mm per column is 24 columns, and the tolerance of 0.75 mm is 3 columns.
        EXPECT_NEAR(inside * 0.25, 6.0, 0.75) << r;
        EXPECT_NEAR(sum / inside, 40.0, 1.5) << r;
    }
}

TEST_F(LumenViewsTest, TheMarkerIsGrabbedWithinFourPixelsAndScrollsStopAtTheValidEnd)
{
    LumenView* lumen = view->GetLumenView();
    DrawLumenViewLinePos* marker = view->GetLinePosObj();
    int lines[5];
    // Gives the pixel positions of the five section lines along the lumen view; index 2 is the
    // marker, which belongs to the middle section.
    ASSERT_TRUE(marker->LinePositions(lines));
    EXPECT_LT(lines[0], lines[2]);
    const int y = lumen->height() / 2;
    // Five pixels beside the line is just too far to grab it. The press is released without a
    // move, so it changes neither the marker nor the angle before the real drag.
    mouse(lumen, QEvent::MouseButtonPress, {lines[2] + 5, y}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_FALSE(marker->IsDragging());
    mouse(lumen, QEvent::MouseButtonRelease, {lines[2] + 5, y}, Qt::LeftButton, Qt::NoButton);
    const float before = view->GetLinePos();
    const int emitted = centreMoves;
    // Four pixels away is still within reach, so from here the moves go to the marker.
    mouse(lumen, QEvent::MouseButtonPress, {lines[2] + 4, y}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(marker->IsDragging());
    mouse(lumen, QEvent::MouseMove, {lines[2] + 60, y}, Qt::NoButton, Qt::LeftButton);
    mouse(lumen, QEvent::MouseButtonRelease, {lines[2] + 60, y}, Qt::LeftButton, Qt::NoButton);
    EXPECT_GT(view->GetLinePos(), before);
    EXPECT_GT(centreMoves, emitted);
    EXPECT_EQ(lumen->GetAngle(), 0.0); // the drag moved the marker, not the angle

    // At the valid end a scroll keeps the marker there and still recomputes.
    view->SetLinePos(1.0f);
    float low, high;
    lumen->GetValidLinePosRange(low, high);
    EXPECT_FLOAT_EQ(view->GetLinePos(), high);
    const int atEnd = centreMoves;
    // A notch down moves towards the end of the line, where there is no room left. The position
    // stays, but the centre is reported exactly once more; a notch up then moves back by one line
    // distance of 0.02.
    wheel(view->GetXSectionView(1), -120);
    EXPECT_FLOAT_EQ(view->GetLinePos(), high);
    EXPECT_EQ(centreMoves, atEnd + 1);
    wheel(view->GetXSectionView(1), 120);
    EXPECT_FLOAT_EQ(view->GetLinePos(), high - 0.02f);
}

TEST(LumenXSectionMarker, WithoutAnImageAMarkerDragIsIgnored)
{
    LumenXSectionView view;
    view.resize(600, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QSignalSpy changed(view.GetLinePosObj(), &DrawLumenViewLinePos::CenterLinePosChanged);
    // The press and move go through the real event path although no lumen was ever set. The drag
    // is ignored as a whole: no signal, and the position stays at its starting value of 0.5.
    mouse(view.GetLumenView(), QEvent::MouseButtonPress, {0, 50}, Qt::LeftButton, Qt::LeftButton);
    mouse(view.GetLumenView(), QEvent::MouseMove, {40, 50}, Qt::NoButton, Qt::LeftButton);
    mouse(view.GetLumenView(), QEvent::MouseButtonRelease, {40, 50}, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(view.GetLinePosObj()->IsDragging());
    EXPECT_EQ(changed.size(), 0);
    EXPECT_EQ(view.GetLinePos(), 0.5f);
}

TEST_F(LumenViewsTest, ACompositeInitialisedBeforeItIsShownFitsWhenShown)
{
    LumenXSectionView hidden;
    QList<Point3D> line = *vessel;
    // Init comes before the resize and the first show, so the final size is not yet known. The fit
    // has to be made good once the view is shown, or the lumen would keep a zoom for the wrong
    // size.
    hidden.Init(phantom->volume.get(), 0.0, line, 40, 40, 0.25, 0.5);
    hidden.resize(800, 500);
    hidden.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&hidden));
    LumenView* lumen = hidden.GetLumenView();
    ASSERT_TRUE(lumen->GetLumenImage());
    EXPECT_GT(lumen->GetZoom(), 0.0);
    // The fitted lumen spans the view's width (it lies across the view).
    const double shownWidth = lumen->GetShowSpacingX() * lumen->GetZoom() * lumen->GetShowPixmap().width();
    EXPECT_NEAR(shownWidth, lumen->width(), 2.0);
    const QImage shot = hidden.grab().toImage();
    EXPECT_GT(qGray(shot.pixel(lumen->geometry().center())), 150);
}

TEST_F(LumenViewsTest, RangeAndWindowReachEveryViewAndPresetsFollowTheLinkFlag)
{
    // A middle drag in section 3 from 20 to 30 mm: five 2 mm steps.
    XSectionView* three = view->GetXSectionView(3);
    const double zoomBefore = view->GetXSectionView(0)->GetZoom();
    // The moves are 6 pixels apart and the step is 5, so each adds 2 mm: 22, 24, 26, 28, 30. The
    // drag happens in section 3 alone, and the composite passes the range on to the others.
    drag(three, {50, 50}, {{0, 6}, {0, 12}, {0, 18}, {0, 24}, {0, 30}}, Qt::MiddleButton);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(view->GetXSectionView(k)->GetDisplayRange(), 30.0) << k;
        ASSERT_TRUE(view->GetXSectionView(k)->GetImage());
        // The section keeps 128 pixels and the spacing grows with the range: 30 / 128 = 0.234375
        // mm.
        EXPECT_DOUBLE_EQ(view->GetXSectionView(k)->GetImage()->spacingX, 0.234375) << k;
    }
    // A millimetre keeps its size on screen.
    EXPECT_NEAR(view->GetXSectionView(0)->GetZoom() * 0.234375, zoomBefore * 0.15625, 1e-9);

    // A window drag on a section reaches all six views and the container.
    QSignalSpy linked(view.get(), &CVisualObject::EmitWindowWiCcChanged);
    // One move changes width and centre together, and the container reports them once for all six
    // views. The new values are read from the signal and compared with every view, so the test
    // does not depend on how far a pixel shifts them.
    drag(view->GetXSectionView(1), {50, 50}, {{-10, 20}}, Qt::RightButton);
    ASSERT_EQ(linked.size(), 1);
    const int ww = linked.at(0).at(0).toInt(), wc = linked.at(0).at(1).toInt();
    EXPECT_NE(ww, 600);
    EXPECT_EQ(view->GetLumenView()->GetWindowWidth(), ww);
    EXPECT_EQ(view->GetLumenView()->GetWindowCenter(), wc);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(view->GetXSectionView(k)->GetWindowWidth(), ww) << k;
        EXPECT_EQ(view->GetXSectionView(k)->GetWindowCenter(), wc) << k;
    }

    // Finds the action that has a submenu and triggers the entry with the given text, the path a
    // user's click takes. EXPECT_TRUE does not stop the test, so the later uses check the pointer
    // again.
    auto preset = [this](const QString& name) {
        QMenu* windows = nullptr;
        for (QAction* a : view->GetMenu()->actions())
            if (a->menu())
                windows = a->menu();
        EXPECT_TRUE(windows);
        EXPECT_EQ(windows ? windows->actions().size() : 0, 11);
        for (QAction* a : windows ? windows->actions() : QList<QAction*>())
            if (a->text() == name)
                a->trigger();
    };
    preset(QStringLiteral("骨窗"));
    EXPECT_EQ(linked.size(), 2);
    EXPECT_EQ(linked.last().at(0).toInt(), 2000);
    // With the link off a preset still reaches all six views, but the container no longer tells
    // the outside, so the count stays at 2.
    view->SetLinkWiCcChanged(false);
    preset(QStringLiteral("肺窗"));
    EXPECT_EQ(linked.size(), 2);
    for (int k = 0; k < 6; ++k) {
        QWidget* v = view->GetView(k);
        const double w =
            k < 5 ? static_cast<XSectionView*>(v)->GetWindowWidth() : view->GetLumenView()->GetWindowWidth();
        const double c = k < 5 ? static_cast<XSectionView*>(v)->GetWindowCenter()
                               : view->GetLumenView()->GetWindowCenter();
        EXPECT_EQ(w, 1500) << k;
        EXPECT_EQ(c, -600) << k;
    }
}

TEST_F(LumenViewsTest, StagedScreenshotsHaveNoBlueFrameAndExportFailuresWarn)
{
    view->SetActived(true);
    const QImage framed = view->grab().toImage();
    // The colour of the active frame, which shows on the outermost pixels of the composite; the
    // middle of the top row is enough to find it.
    const QRgb blue = qRgb(57, 125, 220);
    EXPECT_EQ(framed.pixel(framed.width() / 2, 0), blue);
    QSignalSpy staged(view.get(), &LumenXSectionView::screenshotStoreRequested);
    // The frame is switched off at once and the picture taken later from a timer, so the composite
    // can repaint without it in between. IsActived is false right after the call and true again
    // once the picture has been emitted.
    view->storeScreenshotToTempStorage();
    EXPECT_FALSE(view->IsActived());
    ASSERT_TRUE(staged.wait(2000));
    const QImage shot = qvariant_cast<QImage>(staged.at(0).at(0));
    EXPECT_EQ(staged.at(0).at(1).toString(), QStringLiteral("短轴+拉直"));
    EXPECT_NE(shot.pixel(shot.width() / 2, 0), blue);
    EXPECT_NE(shot.pixel(0, shot.height() / 2), blue);
    EXPECT_TRUE(view->IsActived());

    // A composite destroyed before the timer runs stages nothing.
    {
        auto doomed = std::make_unique<LumenXSectionView>();
        doomed->resize(300, 200);
        doomed->show();
        doomed->SetActived(true);
        int emitted = 0;
        QObject receiver;
        QObject::connect(doomed.get(), &LumenXSectionView::screenshotStoreRequested, &receiver,
                         [&emitted] { ++emitted; });
        doomed->storeScreenshotToTempStorage();
        // The composite goes while its capture is still pending. The wait after it keeps the event
        // loop running, so a timer that had survived would have its chance to fire.
        doomed.reset();
        QTest::qWait(120);
        EXPECT_EQ(emitted, 0);
    }

    // Folders cannot be created under /proc, so saving fails even for a user with full rights,
    // where a write-protected folder might not stop it.
    const QString unwritable = QStringLiteral("/proc/no-such-folder/screenshot.png");
    QString warning;
    // Has to be set up before SaveScreenshot, which does not return until its warning box is
    // answered.
    answerNextMessageBox(&warning);
    EXPECT_FALSE(view->SaveScreenshot(unwritable));
    EXPECT_TRUE(warning.contains(unwritable)) << warning.toStdString();
    // The menu's export goes through the save dialog, which offers "screenshot.png".
    // A folder of this run's own: test programs run side by side.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString good = folder.filePath(QStringLiteral("lumen_export.png"));
    QString offered, title;
    auto* timer = new QTimer;
    timer->setInterval(20);
    // The save dialog is modal as well, so it is answered from a timer in the same way. `offered`
    // and `title` are captured by reference, which works because trigger() below returns after the
    // dialog has closed.
    QObject::connect(timer, &QTimer::timeout, [timer, good, &offered, &title] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            title = dialog->windowTitle();
            // The suggested name is read before typing, which replaces the selection.
            offered = dialog->selectedFiles().value(0);
            zerova::test::typeIntoFileDialog(dialog, good);
            // accept() is protected in QFileDialog but public in QDialog. The cast makes the call
            // possible, and because the function is virtual QFileDialog's own version still runs.
            static_cast<QDialog*>(dialog)->accept(); // QFileDialog::accept checks the name
        }
    });
    timer->start();
    for (QAction* a : view->GetMenu()->actions())
        if (a->text() == QStringLiteral("导出截屏..."))
            a->trigger();
    EXPECT_EQ(title, QStringLiteral("保存截屏"));
    EXPECT_TRUE(offered.endsWith(QStringLiteral("screenshot.png"))) << offered.toStdString();
    EXPECT_EQ(QImage(good).size(), view->size());
}

TEST_F(LumenViewsTest, ScreenshotsOfBothLayouts)
{
    // Off the middle, the section lines lie between 0.26 and 0.34, so they stay clear of the
    // lumen's centre pixel, whose brightness is checked at the end.
    view->SetLinePos(0.3f);
    view->SetActived(true);
    QDir().mkpath(QFileInfo(shotPath(QStringLiteral("x"))).absolutePath());
    for (LumenXSectionLayoutMode mode : {LumenXSectionLayout_Horizontal, LumenXSectionLayout_Vertical}) {
        view->SetLayoutMode(mode);
        // The lumen image has its rows along the vessel: it is shown as it is in the upright
        // layout and turned by 270 degrees when it lies across.
        EXPECT_EQ(view->GetLumenView()->GetRotate(), mode == LumenXSectionLayout_Vertical ? 0.0 : 270.0);
        // Lets pending layout and paint events run, so that the picture shows the new layout.
        QApplication::processEvents();
        const QImage shot = view->grab().toImage();
        EXPECT_TRUE(shot.save(shotPath(mode == LumenXSectionLayout_Vertical
                                           ? QStringLiteral("lumen_xsection_vertical.png")
                                           : QStringLiteral("lumen_xsection_horizontal.png"))));
        // The marker's red centre tick stands at its line position, from the lumen view's edge.
        int lines[5];
        ASSERT_TRUE(view->GetLinePosObj()->LinePositions(lines));
        const QPoint origin = view->GetLumenView()->geometry().topLeft();
        // The tick is sampled 3 pixels in from the edge. The line position is a y upright and an x
        // across, hence the swapped coordinates; `origin` moves the point from the lumen view to
        // the composite's picture.
        const QPoint tick = mode == LumenXSectionLayout_Vertical ? QPoint(3, lines[2]) : QPoint(lines[2], 3);
        const QRgb colour = shot.pixel(origin + tick);
        EXPECT_GT(qRed(colour), 200) << mode;
        EXPECT_LT(qGreen(colour), 60) << mode;
        // Upright or across, the lumen's middle is the bright tube.
        const QRect lumen = view->GetLumenView()->geometry();
        EXPECT_GT(qGray(shot.pixel(lumen.center())), 150) << mode;
    }
}

// ---------------------------------------------------------------------------------------------
// Raw frame

struct StitchCase
{
    // Mode 0 puts the sections in a row above the lumen, mode 1 in a column to its right.
    int mode;
    int width, height;
};

TEST(LumenXSectionStitchTest, FramesOfThePartsSizesInBothModes)
{
    std::vector<short> lumen(100 * 400);
    // The values tell where a pixel came from: the last two digits are the column and the
    // thousands the block of 100 rows. Pixel (30, 250) holds 2030, so a turned or mirrored lumen
    // is recognised.
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 100; ++x)
            lumen[x + 100 * y] = short(x + 1000 * (y / 100));
    std::vector<std::vector<short>> sections(5, std::vector<short>(128 * 128, 0));
    LumenXSectionStitch::Input in;
    // The input holds raw pointers into the vectors, so these must stay alive and keep their size
    // until the last Stitch call.
    in.lumen = {lumen.data(), 100, 400};
    in.columnSpacing = in.rowSpacing = 0.5;
    for (int k = 0; k < 5; ++k) {
        // Section k holds k + 1 in its top displayed row (its last stored row), else 7.
        std::fill(sections[k].begin(), sections[k].end(), short(7));
        std::fill(sections[k].end() - 128, sections[k].end(), short(k + 1));
        in.sections[k] = {sections[k].data(), 128, 128};
        in.sectionSpacing[k] = 0.15625;
    }
    // A section of 128 pixels at 0.15625 mm becomes 40 pixels at the lumen's 0.5 mm. Along the
    // lumen the frame is 400 + 4 = 404, across it 40 + 100 + 8 = 148; mode 1 swaps the two.
    for (const StitchCase& c : {StitchCase{0, 404, 148}, StitchCase{1, 148, 404}}) {
        in.mode = c.mode;
        const auto f = LumenXSectionStitch::Stitch(in);
        ASSERT_EQ(f.width, c.width);
        ASSERT_EQ(f.height, c.height);
        ASSERT_EQ(f.pixels.size(), f.width * f.height);
        EXPECT_EQ(f.scaledWidth[0], 40);
        EXPECT_EQ(f.pixelSpacing, QStringLiteral("0.5\\0.5"));
        auto at = [&f](int r, int c) { return f.pixels[r * f.width + c]; };
        if (c.mode == 0) {
            // Cells of 80 columns: section k from column 80k + 20, rows 2 .. 41, upright.
            for (int k = 0; k < 5; ++k) {
                // The 40 columns of a section stand in the middle of an 80-column cell, with 20
                // free on either side. The column just before holds the background value -1024.
                EXPECT_EQ(at(2, 80 * k + 20), k + 1) << k;
                EXPECT_EQ(at(41, 80 * k + 59), 7) << k;
                EXPECT_EQ(at(2, 80 * k + 19), -1024) << k;
                if (k < 4)
                    EXPECT_EQ(at(43, 80 * (k + 1)), 32767) << k;
            }
            // Dividing lines hold 32767, the largest short: row 0 above the sections, row 42 below
            // their rows 2 to 41, and row 146 beyond the lumen's rows 44 to 143.
            EXPECT_EQ(at(0, 403), 32767);
            EXPECT_EQ(at(42, 5), 32767);
            EXPECT_EQ(at(146, 200), 32767);
            // The lumen turned a quarter counter-clockwise: pixel (x, y) at row 44 + 99 - x,
            // column 2 + y.
            EXPECT_EQ(at(44 + 99 - 0, 2 + 0), 0);
            // Lumen pixel (30, 250) lands at row 44 + 99 - 30 = 113 and column 252 and must still
            // hold 2030.
            EXPECT_EQ(at(44 + 99 - 30, 2 + 250), 30 + 2000);
            EXPECT_EQ(at(44, 2 + 399), 99 + 3000);
        } else {
            EXPECT_EQ(at(2, 2), 0);
            // Upright, the lumen is copied without turning and moved by two pixels: (x, y) goes to
            // row 2 + y, column 2 + x.
            EXPECT_EQ(at(2 + 250, 2 + 30), 30 + 2000);
            EXPECT_EQ(at(100, 0), 32767);
            EXPECT_EQ(at(100, 102), 32767);
            EXPECT_EQ(at(100, 147), 32767);
            // Cells of 80 rows: section k from row 80k + 20 at column 104 + (44 - 40) / 2 = 106.
            for (int k = 0; k < 5; ++k) {
                EXPECT_EQ(at(80 * k + 20, 106), k + 1) << k;
                EXPECT_EQ(at(80 * k + 59, 145), 7) << k;
                if (k < 4)
                    EXPECT_EQ(at(80 * (k + 1), 110), 32767) << k;
            }
        }
    }
    // Sections of different sizes are each centred in their cell; the band follows the largest.
    std::vector<short> small(64 * 64, short(9));
    in.sections[1] = {small.data(), 64, 64};
    in.mode = 0;
    const auto f = LumenXSectionStitch::Stitch(in);
    EXPECT_EQ(f.scaledWidth[1], 20);
    EXPECT_EQ(f.maxHeight, 40);
    // 64 pixels of 0.15625 mm become 20 pixels. In the 80-column cell that leaves (80 - 20) / 2 =
    // 30 on the left, and in the 40-row band (40 - 20) / 2 = 10 above, so the first pixel is at
    // row 12, column 110. Its neighbours above and to the left are background.
    EXPECT_EQ(f.pixels[(2 + 10) * f.width + 80 + 30], 9);
    EXPECT_EQ(f.pixels[(2 + 9) * f.width + 80 + 30], -1024);
    EXPECT_EQ(f.pixels[(2 + 10) * f.width + 80 + 29], -1024);
}

TEST(LumenXSectionStitchComposite, ChecksWarnAndUnequalSpacingsKeepABallRound)
{
    LumenXSectionView view;
    view.resize(800, 500);
    QList<QString> warnings;
    // A Qt message handler is a plain function pointer, so the lambda cannot capture the local
    // list; the static pointer leads it there.
    static QList<QString>* sink = nullptr;
    sink = &warnings;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& m) {
            if (type == QtWarningMsg && sink)
                sink->append(m);
        });
    QSignalSpy raw(&view, &LumenXSectionView::rawDataStoreRequested);
    view.storeRawDataToTempStorage();
    ASSERT_FALSE(warnings.isEmpty());
    EXPECT_TRUE(warnings.last().contains(QStringLiteral("短轴+拉直: 无法获取拉直图像")));

    // A lumen of 0.5 mm columns and 1 mm rows holding a ball of 5 mm radius: 10 columns and 5
    // rows of radius in its pixels.
    const int w = 61, h = 41;
    auto* lumen = new CurveImage;
    auto* pixels = new short[w * h];
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels[x + w * y] = std::hypot((x - 30) * 0.5, (y - 20) * 1.0) <= 5.0 ? 1000 : 0;
    lumen->SetGrayHuImageBits(pixels, w, h);
    lumen->columnSpacing = 0.5;
    lumen->rowSpacing = 1.0;
    view.GetLumenView()->SetImage(lumen, true);
    // Section 3 is left without an image, so the warning has to name that index and not merely say
    // that something is missing.
    for (int k = 0; k < 5; ++k)
        if (k != 3)
            view.GetXSectionView(k)->SetImage(filledImage(32, 32, 0.5, 0), false);
    view.storeRawDataToTempStorage();
    EXPECT_TRUE(warnings.last().contains(QStringLiteral("横截面 3 图像不存在")))
        << warnings.last().toStdString();
    // Neither refused attempt may have emitted a frame; both ended in a warning.
    EXPECT_EQ(raw.size(), 0);
    view.GetXSectionView(3)->SetImage(filledImage(32, 32, 0.5, 0), false);
    // The old handler goes back before `warnings` is destroyed, or a later message would be
    // appended to a list that no longer exists.
    qInstallMessageHandler(previous);
    sink = nullptr;

    for (LumenXSectionLayoutMode mode : {LumenXSectionLayout_Horizontal, LumenXSectionLayout_Vertical}) {
        // The frame takes the smaller spacing, 0.5 mm, for both directions, so the 1 mm rows are
        // doubled. Copied pixel by pixel, the ball would be about 20 by 10 pixels instead of
        // round, whichever way the lumen is turned.
        view.SetLayoutMode(mode);
        view.storeRawDataToTempStorage();
        ASSERT_FALSE(raw.isEmpty());
        // Taking the frame out of the spy empties it again, so the check before it holds for the
        // second mode on its own.
        const QList<QVariant> args = raw.takeLast();
        const QList<short> frame = args.at(0).value<QList<short>>();
        const int fw = args.at(1).toInt(), fh = args.at(2).toInt();
        EXPECT_EQ(args.at(7).toString(), QStringLiteral("0.5\\0.5"));
        EXPECT_EQ(args.at(9).toString(), QString()); // no volume: no modality, still emitted
        EXPECT_EQ(args.at(12).toString(), QStringLiteral("短轴+拉直 原始数据 (5横截面+拉直)"));
        // The ball's extent in frame pixels is the same across and down: 10 mm / 0.5 mm.
        int minR = fh, maxR = -1, minC = fw, maxC = -1;
        for (int r = 0; r < fh; ++r)
            for (int c = 0; c < fw; ++c)
                if (frame[r * fw + c] == 1000) {
                    minR = std::min(minR, r);
                    maxR = std::max(maxR, r);
                    minC = std::min(minC, c);
                    maxC = std::max(maxC, c);
                }
        EXPECT_NEAR(maxR - minR + 1, 20, 1.5) << mode;
        EXPECT_NEAR(maxC - minC + 1, 20, 1.5) << mode;
    }
}

TEST_F(LumenViewsTest, TheStagedFrameCarriesTheVolumesTagsAndTheScreensSections)
{
    QSignalSpy raw(view.get(), &LumenXSectionView::rawDataStoreRequested);
    view->storeRawDataToTempStorage();
    ASSERT_EQ(raw.size(), 1);
    const QList<QVariant> args = raw.at(0);
    // Column spacing 0.25, row spacing 0.5: the lumen is resampled to 0.25 mm rows.
    EXPECT_EQ(args.at(7).toString(), QStringLiteral("0.25\\0.25"));
    EXPECT_EQ(args.at(9).toString(), QStringLiteral("CT"));
    EXPECT_EQ(args.at(10).toString(), QStringLiteral("1.2.3.47"));
    const CurveImage* lumen = view->GetLumenView()->GetLumenImage();
    // Sections at 0.15625 mm scaled to 0.25 mm: 80 pixels; mode 0 turns the lumen.
    const int frameHeight = 80 + lumen->width + 8;
    EXPECT_EQ(args.at(2).toInt(), frameHeight);
    // The width is set by the longer of the two parts: the row of five sections, 5 * 80 + 12 =
    // 412, or the lumen, whose 0.5 mm rows become twice as many at 0.25 mm, rounded, plus 4.
    EXPECT_EQ(args.at(1).toInt(), std::max(5 * 80 + 12, int(lumen->height * 2.0 + 0.5) + 4));
}
