// The CPR image view and the CPR view with its overlays, menus and staging, in real windows.
#include "CprPhantoms.h"

#include "cpr/CPRView.h"
#include "cpr/DrawCPRLinePos.h"
#include "cpr/DrawCPRTextObj.h"
#include "data/DBDataset.h"
#include "foundation/PlatformFonts.h"
#include "view2d/ImageMenuManager.h"

#include <QApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace cprtest;

namespace {

constexpr double kPi = 3.14159265358979323846;

// An angle delta of 120 is one notch of an ordinary mouse wheel. sendEvent delivers the event
// before it returns, so the caller can check the view on its next line.
void wheel(QWidget* view, int delta)
{
    const QPointF at(view->width() / 2.0, view->height() / 2.0);
    QWheelEvent event(at, view->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &event);
}

// The unit direction of the image columns, read from the recorded sampling positions.
void columnDirection(const CurveImage& image, double out[3])
{
    // Needs a recorded centre in the middle row and a column to its right; otherwise GetPtPos
    // answers its out-of-range value. Dividing by the length makes the result independent of the
    // column spacing.
    const int r = image.height / 2, c = image.GetCenter(r);
    const Point3D a = image.GetPtPos(c, r), b = image.GetPtPos(c + 1, r);
    const double v[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; ++i)
        out[i] = v[i] / l;
}

// Runs `answer` on the next popup menu once it is open.
void answerNextMenu(const std::function<void(QMenu*)>& answer)
{
    // Call this before the click that opens the menu. The tests check the outcome straight after
    // the click, so the answer has to run while the click is still being handled; the timer fires
    // from whatever event loop is running then.
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            // Stopped before the answer runs, so that events handled inside it cannot start it a
            // second time. deleteLater is needed because the timer is still emitting the signal
            // that led here.
            timer->stop();
            timer->deleteLater();
            answer(menu);
        }
    });
    timer->start();
}

// Gives each test a freshly built and exposed CPRView showing a reformation of the same phantom.
// The centre line, the volume and its DICOM tags are built once for the suite and shared through
// static pointers, so a test must leave them unchanged; what it does to its own view is lost when
// the fixture object goes.
struct CprViewTest : public ::testing::Test
{
    static void SetUpTestSuite()
    {
        PlatformFonts::installSubstitutions();
        vessel = new QList<Point3D>(arc(Point3D{-6, 0, 0}, 12.0, -60, 60, 0.28));
        phantom = new PhantomVolume(tubeVolume(*vessel));
        auto* tags = new DcmDataset;
        // ISO_IR 192 declares UTF-8, which the Chinese patient name below needs.
        tags->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
        tags->putAndInsertString(DCM_PatientName, "张^三");
        tags->putAndInsertString(DCM_PatientID, "P0046");
        tags->putAndInsertString(DCM_PatientAge, "063Y");
        tags->putAndInsertString(DCM_PatientSex, "M");
        tags->putAndInsertString(DCM_StudyDate, "20240131");
        tags->putAndInsertString(DCM_StudyTime, "093015.123");
        tags->putAndInsertString(DCM_Modality, "CT");
        dataset = new DBDataset(tags);
        phantom->volume->SetDataset(dataset);
    }
    static void TearDownTestSuite()
    {
        // The volume was given the dataset, so it goes first.
        delete phantom;
        delete dataset;
        delete vessel;
    }

    void SetUp() override
    {
        view = std::make_unique<CPRView>();
        view->resize(600, 500);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        double d[3];
        CPRAlgorithm::ComputeSamplingDirection(*vessel, 0.0, d);
        // Window width 1000 and centre 500 spread the values 0 to 1000 from black to white, which
        // the staging test repeats by hand. The vessel comes to lie in column 40.
        ASSERT_TRUE(view->InitCPR(phantom->volume.get(), d, *vessel, 40, 40, 0.5, 0.5, 1000, 500));
        // InitCPR can succeed without producing an image, as it does for a line of one point, so
        // the image is checked separately.
        ASSERT_TRUE(view->GetImageCPR());
        view->repaint();
    }

    // Saves what the view shows now and returns it for pixel checks. Pending events run first so
    // that the grab has the latest state, and the folder is created because QImage::save does not
    // do it.
    QImage shoot(const QString& name)
    {
        QApplication::processEvents();
        const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QString path = QStringLiteral(ZEROVA_OUTPUT_DIR "/../tests/") + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(shot.save(path));
        return shot;
    }

    static QList<Point3D>* vessel;
    static PhantomVolume* phantom;
    static DBDataset* dataset;
    std::unique_ptr<CPRView> view;
};
DBDataset* CprViewTest::dataset = nullptr;
QList<Point3D>* CprViewTest::vessel = nullptr;
PhantomVolume* CprViewTest::phantom = nullptr;

// A CurveImage of w × h pixels with value = column + 100 × row.
CurveImage* rampImage(int w, int h, double cs, double rs)
{
    auto* image = new CurveImage;
    // A value tells its place while the width is at most 100: 203 is column 3 of row 2. The image
    // takes the array over.
    auto* pixels = new short[std::size_t(w) * h];
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            pixels[c + r * w] = short(c + 100 * r);
    image->SetGrayHuImageBits(pixels, w, h);
    image->columnSpacing = cs;
    image->rowSpacing = rs;
    return image;
}

// The using-declaration makes GetWCPixValue public, so the grey mapping can be tested on single
// values without painting.
class OpenImageView : public CPRImageView
{
public:
    using CPRImageView::GetWCPixValue;
};

} // namespace

TEST(CprImageView, MappingsAreInverseAtEveryRotationAndValuesFollowTheTurn)
{
    OpenImageView view;
    view.resize(400, 300);
    auto* image = rampImage(30, 20, 0.5, 0.8);
    ASSERT_TRUE(view.SetImage(image, true));
    ASSERT_TRUE(view.SetImage(image, true)); // the image shown again stays
    EXPECT_EQ(view.GetImageCPR()->GetPt(3, 2), 203);
    view.FitWindow();
    for (double rotation : {0.0, 90.0, 135.0, 180.0, 270.0}) {
        view.SetRotate(rotation);
        // The image is 30 × 20 upright and 20 × 30 after a quarter turn, so (25, 19) and (3, 28)
        // fall outside the picture at some angles. The mapping has to hold there too, within one
        // pixel of rounding.
        for (const QPoint& p : {QPoint(0, 0), QPoint(7, 3), QPoint(25, 19), QPoint(3, 28)}) {
            QPoint w, back;
            view.ShowImageToWindow(p, w);
            view.WindowToShowImage(w, back);
            EXPECT_LE(std::abs(back.x() - p.x()), 1) << rotation;
            EXPECT_LE(std::abs(back.y() - p.y()), 1) << rotation;
        }
    }
    // At 270 degrees the pixel shown at displayed (x', y') is image (W - 1 - y', x').
    view.SetRotate(270.0);
    EXPECT_EQ(view.GetShowPixmap().width(), 20);
    QPoint w;
    view.ShowImageToWindow(QPoint(4, 6), w);
    const double step = view.GetShowSpacingX() * view.GetZoom();
    // Half a displayed pixel is added to read its middle, away from the border where rounding
    // could pick a neighbour. Displayed (4, 6) is image column 30 - 1 - 6 = 23 of row 4, value
    // 423.
    EXPECT_EQ(view.GetPosValue(w + QPoint(int(step / 2), int(view.GetShowSpacingY() * view.GetZoom() / 2))),
              (30 - 1 - 6) + 100 * 4);
    // Far left of the image: nothing.
    EXPECT_EQ(view.GetPosValue(view.GetOffset() - QPoint(int(3 * step), 0)), 0);

    // The window runs from 0 to 600 and truncates: 300 gives 127.5, hence 127. Values beyond
    // either end are clamped.
    const struct
    {
        short value;
        int grey;
    } window[] = {{0, 0}, {300, 127}, {600, 255}, {601, 255}, {-1, 0}};
    for (const auto& c : window)
        EXPECT_EQ(view.GetWCPixValue(c.value), c.grey) << c.value;

    // A uniform image has no grey table; the window link gates linked windows.
    auto* flat = new CurveImage;
    flat->SetGrayHuImageBits(new short[4]{5, 5, 5, 5}, 2, 2);
    flat->columnSpacing = flat->rowSpacing = 1.0;
    view.SetImage(flat, true);
    EXPECT_FALSE(view.UpdataImageWwCc());
    view.SetLinkWiCcChanged(false);
    // With the link off, the values passed in are ignored and the width stays at 600.
    view.ViewWiCcChanged(100, 50);
    EXPECT_EQ(view.GetWindowWidth(), 600.0);
}

TEST_F(CprViewTest, InitialisingWithoutAVolumeOrWithOnePoint)
{
    CPRView other;
    double d[3] = {0, 0, 1};
    QList<Point3D> one = {{0, 0, 0}};
    // A missing volume fails early: no volume is recorded and the text overlay is not created.
    EXPECT_FALSE(other.InitCPR(nullptr, d, *vessel, 4, 4, 0.5, 0.5));
    EXPECT_EQ(other.GetDBVolume(), nullptr);
    EXPECT_EQ(other.GetDrawObjManager()->FindDrawObject(QStringLiteral("DcmTextObj")), nullptr);
    // One point is no failure: the overlays exist and the call returns true, yet there is no
    // image. Callers have to check both.
    EXPECT_TRUE(other.InitCPR(phantom->volume.get(), d, one, 4, 4, 0.5, 0.5));
    EXPECT_EQ(other.GetImageCPR(), nullptr);
    EXPECT_NE(other.GetDrawObjManager()->FindDrawObject(QStringLiteral("DcmTextObj")), nullptr);
    EXPECT_NE(other.GetDrawObjManager()->FindDrawObject(QStringLiteral("CPRLinePos")), nullptr);

    // The generated image: rows along the extended arc, the vessel on the centre column.
    const CurveImage* image = view->GetImageCPR();
    // Rows are 0.5 mm apart, so n of them span n - 1 steps. The span is the vessel's length plus
    // 20 mm of extension, and the tolerance allows for ending on a whole row.
    EXPECT_NEAR((image->height - 1) * 0.5, polylineLength(*vessel) + 20.0, 0.3);
    EXPECT_EQ(image->GetPt(40, image->height / 2), kTube);
    EXPECT_EQ(view->GetWindowWidth(), 1000.0);
}

TEST_F(CprViewTest, TheWheelTurnsThePlaneTenDegreesAStepAcrossTheWrap)
{
    QSignalSpy angles(view.get(), &CPRImageView::EmitSamplingAngleChanged);
    const CurveImage* before = view->GetImageCPR();
    // One notch down from index 0 wraps to 35, which is 35 × 10 = 350 degrees.
    wheel(view.get(), -120);
    ASSERT_EQ(angles.size(), 1);
    EXPECT_EQ(angles.at(0).at(0).toInt(), 35);
    EXPECT_NE(view->GetImageCPR(), before);
    double expected[3];
    CPRAlgorithm::ComputeSamplingDirection(*vessel, 350.0, expected);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(view->GetSamplingDirection()[i], expected[i], 1e-12);
    wheel(view.get(), 120);
    EXPECT_EQ(view->GetSamplingAngleIndex(), 0);
    view->SetSamplingAngleIndex(36); // the same index: nothing
    EXPECT_EQ(angles.size(), 2);

    // A full sweep read from the recorded positions: 10 degrees about the chord a step.
    const double chord[3] = {0, 1, 0};
    double previous[3], first[3];
    columnDirection(*view->GetImageCPR(), first);
    std::copy(first, first + 3, previous);
    for (int step = 1; step <= 36; ++step) {
        wheel(view.get(), 120);
        double now[3];
        columnDirection(*view->GetImageCPR(), now);
        const double cosine = now[0] * previous[0] + now[1] * previous[1] + now[2] * previous[2];
        // Both vectors have unit length, so their dot product is the cosine of the step. min() is
        // needed because rounding can lift it just above 1, where acos gives NaN.
        EXPECT_NEAR(std::acos(std::min(1.0, cosine)) * 180 / kPi, 10.0, 0.05) << step;
        EXPECT_NEAR(now[0] * chord[0] + now[1] * chord[1] + now[2] * chord[2], 0.0, 1e-5) << step;
        std::copy(now, now + 3, previous);
    }
    EXPECT_EQ(view->GetSamplingAngleIndex(), 0);
    EXPECT_NEAR(previous[0] * first[0] + previous[1] * first[1] + previous[2] * first[2], 1.0, 1e-9);

    // A step onto the direction the view already samples keeps its image.
    double ten[3];
    CPRAlgorithm::ComputeSamplingDirection(*vessel, 10.0, ten);
    ASSERT_TRUE(view->InitCPR(phantom->volume.get(), ten, *vessel, 40, 40, 0.5, 0.5));
    const CurveImage* kept = view->GetImageCPR();
    // Index 1 means 10 degrees, the direction just given to InitCPR, so only the index changes.
    view->SetSamplingAngleIndex(1);
    EXPECT_EQ(view->GetSamplingAngleIndex(), 1);
    EXPECT_EQ(view->GetImageCPR(), kept);
}

TEST_F(CprViewTest, TheThicknessAndModeMenusOpenWhereTheirTextsAre)
{
    DrawCPRTextObj* texts = view->GetTextObj();
    ASSERT_TRUE(texts);
    const int t = DrawCPRTextObj::FontSizeFor(view->height());
    ASSERT_EQ(texts->GetFontSize(), t);
    const QFontMetrics metrics(DrawCPRTextObj::ThicknessFont(t));
    const int w = view->width();
    const int e = metrics.horizontalAdvance(texts->ThicknessText());
    // Baseline of the thickness text. At a view height of 500, t is 13 and y1 = int(58.5 + 18) =
    // 76; the mode text one line lower has y2 = 96.
    const int y1 = int(3 * t * 1.5 + t + 5);
    QSignalSpy thickness(view.get(), &CPRView::EmitThicknessChanged);
    QSignalSpy type(view.get(), &CPRView::EmitThicknessTypeChanged);

    const CurveImage* before = view->GetImageCPR();
    answerNextMenu([texts](QMenu* menu) {
        EXPECT_EQ(menu, texts->GetThicknessMenu());
        EXPECT_EQ(texts->GetSpinBox()->value(), 1.0);
        texts->GetSpinBox()->setValue(2.5);
        menu->close();
    });
    // The text ends 5 pixels from the right edge, so this point is its middle in both directions.
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(w - e / 2 - 5, y1 - t / 2));
    ASSERT_EQ(thickness.size(), 1);
    EXPECT_EQ(thickness.at(0).at(0).toDouble(), 2.5);
    EXPECT_EQ(view->GetThickness(), 2.5);
    EXPECT_NE(view->GetImageCPR(), before);

    const CurveImage* slice = view->GetImageCPR();
    // Copied because switching the mode replaces the image, after which the old pointer must not
    // be read.
    const std::vector<short> slicePixels(slice->pixels, slice->pixels + slice->width * slice->height);
    const int m = metrics.horizontalAdvance(QStringLiteral("切片模式"));
    const int y2 = int(4 * t * 1.5 + t + 5);
    const QPoint modeText(w - m / 2 - 5, y2 - t / 2);
    answerNextMenu([](QMenu* menu) {
        menu->actions().at(1)->trigger(); // "最大值"
        menu->close();
    });
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, modeText);
    ASSERT_EQ(type.size(), 1);
    EXPECT_EQ(view->GetThicknessType(), ThicknessType_Max);
    // The maximum over the slab (2.5 mm each side) holds the slice's own sample.
    const CurveImage* most = view->GetImageCPR();
    ASSERT_EQ(std::size_t(most->width * most->height), slicePixels.size());
    for (std::size_t i = 0; i < slicePixels.size(); ++i)
        ASSERT_GE(most->pixels[i], slicePixels[i]) << i;

    // The current mode again: no signal, a new image all the same.
    before = view->GetImageCPR();
    // The mode text now reads differently, so its middle is measured afresh.
    const int m2 = metrics.horizontalAdvance(QStringLiteral("最大值"));
    answerNextMenu([](QMenu* menu) {
        menu->actions().at(1)->trigger();
        menu->close();
    });
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(w - m2 / 2 - 5, y2 - t / 2));
    EXPECT_EQ(type.size(), 1);
    EXPECT_NE(view->GetImageCPR(), before);

    // Elsewhere the press goes on to the view.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(w / 2, 300), view->mapToGlobal(QPointF(w / 2, 300)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // True means the overlay did not take the press; the point is far from the texts at the right
    // edge.
    EXPECT_TRUE(texts->mousePressEvent(view.get(), &press));
}

TEST(CprTexts, FontSizesDatesTimesAndRulers)
{
    const struct
    {
        int height, size;
    } fonts[] = {{500, 13}, {400, 12}, {1000, 20}, {100, 12}};
    for (const auto& f : fonts)
        EXPECT_EQ(DrawCPRTextObj::FontSizeFor(f.height), f.size) << f.height;
    // Text too short for its format comes back unchanged: seven digits for a date, five for a
    // time. Fractions of a second are dropped.
    const struct
    {
        const char *in, *out;
    } dates[] = {{"20240131", "2024-01-31"}, {"2024013", "2024013"}, {"", ""}},
      times[] = {{"093015.123", "09:30:15"}, {"093015", "09:30:15"}, {"09301", "09301"}};
    for (const auto& d : dates)
        EXPECT_EQ(DrawCPRTextObj::FormatStudyDate(QString::fromLatin1(d.in)), QString::fromLatin1(d.out)) << d.in;
    for (const auto& t : times)
        EXPECT_EQ(DrawCPRTextObj::FormatStudyTime(QString::fromLatin1(t.in)), QString::fromLatin1(t.out)) << t.in;
    // Pixels are millimetres divided by spacing: 50 / 0.5 = 100. In the second row 5 / 0.01 = 500
    // exceeds the view height of 400, so the length is not cut to fit.
    const struct
    {
        int height;
        double spacing, mm, px;
    } rulers[] = {{400, 0.5, 50, 100}, {400, 0.01, 5, 500}, {1000, 2.0, 300, 150}};
    for (const auto& r : rulers) {
        double mm, px;
        DrawCPRTextObj::RulerLength(r.height, r.spacing, mm, px);
        EXPECT_EQ(mm, r.mm) << r.spacing;
        EXPECT_DOUBLE_EQ(px, r.px) << r.spacing;
    }
}

TEST_F(CprViewTest, TheCrossLineMarksTheChosenRowAcrossTheVessel)
{
    EXPECT_FALSE(view->IsDrawCrossLine());
    view->SetCrossLinePos(1.7f);
    EXPECT_EQ(view->GetCrossLinePos(), 1.0f);
    view->SetCrossLinePos(-0.2f);
    EXPECT_EQ(view->GetCrossLinePos(), 0.0f);
    QPoint marks[4];
    EXPECT_FALSE(view->GetLinePosObj()->MarkPoints(marks));
    view->SetDrawCrossLine(true);
    for (float position : {0.0f, 0.5f}) {
        view->SetCrossLinePos(position);
        ASSERT_TRUE(view->GetLinePosObj()->MarkPoints(marks));
        // Position 1 stands for the last row, so the factor is height - 1.
        const int row = int(float(view->GetImageCPR()->height - 1) * position);
        for (const QPoint& mark : marks) {
            QPoint shown;
            view->WindowToShowImage(mark, shown);
            EXPECT_NEAR(shown.y(), row, 1) << position;
        }
        QPoint inner;
        view->WindowToShowImage(marks[0], inner);
        // Column 40 is the vessel; the first mark lies 10 columns beside it, leaving a gap around
        // the centre line.
        EXPECT_NEAR(std::abs(inner.x() - 40), 10, 1);
    }
}

TEST_F(CprViewTest, StagingStoresThePictureAsShownUpToAQuarterTurn)
{
    QList<short> staged;
    int sw = 0, sh = 0;
    // Triggering the action emits this signal directly, so the captured variables are filled when
    // trigger() returns.
    QObject::connect(view->m_imageMenu, &ImageMenuManager::rawDataStoreRequested,
                     [&](QList<short> pixels, int w, int h, double, double, QString, QString, QString spacing,
                         double thickness, QString modality, QString, QString, QString) {
                         staged = pixels;
                         sw = w;
                         sh = h;
                         // The C++ literal holds one backslash, the separator DICOM puts between
                         // the values of one element.
                         EXPECT_EQ(spacing, QStringLiteral("0.5\\0.5"));
                         EXPECT_EQ(thickness, 1.0);
                         EXPECT_EQ(modality, QStringLiteral("CT"));
                     });
    QAction* store = nullptr;
    for (QAction* a : view->m_imageMenu->menu()->actions())
        if (a->text() == QStringLiteral("暂存原始数据"))
            store = a;
    ASSERT_TRUE(store);
    for (double rotation : {0.0, 180.0, 270.0}) {
        view->SetRotate(rotation);
        store->trigger();
        ASSERT_EQ(staged.size(), sw * sh);
        // The staged values windowed as the view windows them, turned back by the quarter
        // turns the staging leaves to the reader, are the picture on screen.
        QImage grey(sw, sh, QImage::Format_Grayscale8);
        // Written row by row through scanLine because QImage pads rows to four bytes. Value 500
        // becomes grey 127.
        for (int r = 0; r < sh; ++r)
            for (int c = 0; c < sw; ++c) {
                const short v = staged.at(c + r * sw);
                const int g = v > 1000 ? 255 : v < 0 ? 0 : int(float(v) / 1000.0f * 255);
                grey.scanLine(r)[c] = uchar(g);
            }
        // A half turn is already in the staged pixels, so 0 and 180 degrees compare directly; at
        // 270 one quarter turn is left.
        QImage expected = grey;
        if (rotation == 270.0)
            expected = grey.transformed(QTransform().rotate(270));
        const QImage shown = view->GetShowPixmap().toImage().convertToFormat(QImage::Format_Grayscale8);
        ASSERT_EQ(shown.size(), expected.size()) << rotation;
        // One grey level of difference is allowed for rounding. Counting gives a single failure
        // per angle instead of one for each pixel.
        int differing = 0;
        for (int r = 0; r < shown.height(); ++r)
            for (int c = 0; c < shown.width(); ++c)
                differing += std::abs(shown.scanLine(r)[c] - expected.scanLine(r)[c]) > 1;
        EXPECT_EQ(differing, 0) << rotation;
    }
}

TEST_F(CprViewTest, AScreenshotOfTheStraightenedArc)
{
    view->SetRotate(270.0);
    view->FitWindow();
    view->SetDrawCrossLine(true);
    view->SetCrossLinePos(0.5f);
    view->GetTextObj()->SetRuler(true);
    view->SetActived(true);
    const QImage shot = shoot(QStringLiteral("cpr_view_arc_270.png"));
    // At 270 degrees the vessel runs across the screen: a horizontal band through the middle
    // of the displayed image, with the orange cross marks above and below it.
    const QPoint middle = view->GetOffset() + QPoint(int(view->GetShowPixmap().width() * view->GetShowSpacingX() *
                                                         view->GetZoom() / 2),
                                                     int(view->GetShowPixmap().height() * view->GetShowSpacingY() *
                                                         view->GetZoom() / 2));
    EXPECT_GT(qGray(shot.pixel(middle)), 200);
    QPoint marks[4];
    ASSERT_TRUE(view->GetLinePosObj()->MarkPoints(marks));
    // The midpoint of the first two marks lies on the stroke; plenty of red and little blue means
    // orange.
    const QRgb mark = shot.pixel((marks[0] + marks[1]) / 2);
    EXPECT_GT(qRed(mark), 200);
    EXPECT_LT(qBlue(mark), 100);
    // The ruler's white line at x = 10 is as long on screen as its label says (the patient
    // texts stand above it, the label below it).
    double millimetres, pixels;
    DrawCPRTextObj::RulerLength(view->height(), 1.0 / view->GetZoom(), millimetres, pixels);
    EXPECT_NEAR(pixels, millimetres * view->GetZoom(), 1e-9);
    int lit = 0;
    // Counts the bright pixels of one column, with 4 spare pixels at each end so that a line drawn
    // too long is noticed.
    for (int y = int(view->height() / 2 - pixels / 2 - 4); y < int(view->height() / 2 + pixels / 2 + 4); ++y)
        lit += qGray(shot.pixel(10, y)) > 60;
    EXPECT_NEAR(lit, pixels, 3);
}
