// The image view: ownership of its slices, window mapping, fitting, zoom, window drags and the
// patient-space mappings.
#include "View2DFixtures.h"

#include "view2d/ImageView.h"

#include "data/Image2D.h"
#include "view2d/WindowLevel.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace zerova::test;

namespace {

// Adds one to the caller's counter when it is destroyed, which makes the view's deletions visible.
// The counter must outlive the image; a null counter turns the counting off.
class TrackedImage : public Image2D
{
public:
    explicit TrackedImage(int* deletions = nullptr)
        : counter(deletions)
    {
    }
    ~TrackedImage() override
    {
        if (counter)
            ++*counter;
    }
    int* counter;
};

// A width × height image holding `values` repeated, corners on the z = 0 plane with 1 mm steps.
TrackedImage* makeImage(int width, int height, std::vector<short> values, int* deletions = nullptr,
                        double spacing = 1.0)
{
    auto* image = new TrackedImage(deletions);
    auto* pixels = new short[std::size_t(width) * height];
    // The values are repeated by index modulo their number, so the list must not be empty. {0}
    // gives a uniform image, and four values fill a 2 × 2 image row by row.
    for (std::size_t i = 0; i < std::size_t(width) * height; ++i)
        pixels[i] = values[i % values.size()];
    image->SetPixels(pixels, width, height);
    image->spacingX = spacing;
    image->spacingY = spacing;
    // The corners run around the rectangle: first sample, end of the first row, opposite corner,
    // end of the first column. They are sample positions, hence width - 1: ten columns at 1 mm
    // reach x = 9, not 10.
    const double corners[4][3] = {{0, 0, 0},
                                  {(width - 1) * spacing, 0, 0},
                                  {(width - 1) * spacing, (height - 1) * spacing, 0},
                                  {0, (height - 1) * spacing, 0}};
    image->SetCorner(corners);
    return image;
}

// The cursor is fixed at (10, 10), away from the middle of the widget, so zooming about the cursor
// would give other offsets than zooming about the middle. The pixel delta is left null and the
// angle alone carries the turn.
void sendWheel(QWidget* w, QPoint angle)
{
    const QPointF at(10, 10);
    QWheelEvent wheel(at, w->mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(w, &wheel);
}

} // namespace

TEST(ImageView, OwnsTheImageItShowsAndFreesTheOnesItReplaces)
{
    // Declared outside the view's scope because the last deletion happens in the view's destructor
    // and is counted after the block.
    int deletions = 0;
    {
        ImageView view;
        EXPECT_FALSE(view.SetImage(nullptr, true));
        TrackedImage* first = makeImage(4, 4, {0}, &deletions);
        TrackedImage* second = makeImage(4, 4, {0}, &deletions);
        ASSERT_TRUE(view.SetImage(first, true));
        // Taking the second image frees the first, so the pointer to the first dangles from here
        // on. The view now owns the second one.
        ASSERT_TRUE(view.SetImage(second, false));
        EXPECT_EQ(deletions, 1);
        ASSERT_TRUE(view.SetImage(second, false)); // the same image again stays
        EXPECT_EQ(deletions, 1);
        EXPECT_EQ(view.GetImage(), second);
    }
    EXPECT_EQ(deletions, 2);
}

TEST(ImageView, WindowMapsSamplesToGreyAndThePictureIsMirrored)
{
    ImageView view;
    view.resize(100, 100);
    // Row 0: -160, 40; row 1: 240, 3000.
    ASSERT_TRUE(view.SetImage(makeImage(2, 2, {-160, 40, 240, 3000}), true));
    // Width 400 about centre 40 spans -160 to 240: sample -160 becomes 0, 40 lies halfway and is
    // cut from 127.5 to 127, and 240 becomes 255.
    EXPECT_DOUBLE_EQ(view.GetWindowWidth(), 400.0);
    const QImage* rendered = view.GetQImage();
    ASSERT_NE(rendered, nullptr);
    EXPECT_EQ(QColor(rendered->pixel(0, 0)), QColor(0, 0, 0));
    EXPECT_EQ(QColor(rendered->pixel(1, 0)), QColor(127, 127, 127));
    EXPECT_EQ(QColor(rendered->pixel(0, 1)), QColor(255, 255, 255));
    const QImage picture = view.GetPicture().toImage();
    EXPECT_EQ(QColor(picture.pixel(0, 0)), QColor(255, 255, 255)); // last row painted on top
    // Row 1 of the mirrored picture is row 0 of the image, so column 1 shows sample 40 as grey
    // 127.
    EXPECT_EQ(int(QColor(picture.pixel(1, 1)).red()), 127);

    // With the link off, a window sent by another view is ignored and the width stays 400. With it
    // on, width 2 about 40 spans 39 to 41, which keeps sample 40 in the middle and -160 black.
    view.SetLinkWiCcChanged(false);
    view.ViewWiCcChanged(2, 40);
    EXPECT_DOUBLE_EQ(view.GetWindowWidth(), 400.0);
    view.SetLinkWiCcChanged(true);
    view.ViewWiCcChanged(2, 40);
    EXPECT_EQ(QColor(view.GetQImage()->pixel(1, 0)), QColor(127, 127, 127));
    EXPECT_EQ(QColor(view.GetQImage()->pixel(0, 0)), QColor(0, 0, 0));
}

// The painted picture is the window of every sample, mirrored top to bottom, and the RGB888
// picture the same unmirrored, for windows inside the range, clipping either end or both, too
// wide to compute (a table over the samples then) and of no width; after a change of image size
// both follow the new size.
TEST(ImageView, ThePaintedPictureIsTheWindowOfEachSampleMirrored)
{
    ImageView view;
    view.resize(120, 120);
    struct Window
    {
        double width, center;
    };
    // The samples below run from -3000 to 2999. Centre 5000 with width 100 therefore leaves all of
    // them black, 10000 about 0 spans more than the whole range, and 3.0e9 does not fit a signed
    // 32-bit integer.
    const Window windows[] = {{400, 40}, {1, 0}, {100, -2000}, {100, 5000}, {10000, 0}, {3.0e9, 0}, {0, 40}, {255, -128}};
    // A row of 37 RGB888 pixels takes 111 bytes, which QImage pads to 112, while 16 pixels fill 48
    // bytes without padding. Code that ignores the bytes per line would shear the first size. Both
    // sizes go through one view, so buffers kept from the first would show up in the second.
    for (const QSize size : {QSize(37, 23), QSize(16, 41)}) {
        // The step 977 shares no factor with 6000, so no sample value repeats within an image:
        // -3000, -2023, -1046 and so on, wrapping at 3000. A misplaced pixel is thus likely to
        // show a wrong grey.
        std::vector<short> values;
        for (int i = 0; i < size.width() * size.height(); ++i)
            values.push_back(short((i * 977) % 6000 - 3000));
        // The view takes ownership, but the pointer stays usable for reading samples until the
        // next SetImage replaces the image.
        Image2D* image = makeImage(size.width(), size.height(), values);
        ASSERT_TRUE(view.SetImage(image, true));
        for (const Window& window : windows) {
            view.SetDefaultWidthCenter(window.width, window.center);
            // Setting the default window is followed by an explicit update, and the pictures are
            // fetched after it so that they reflect the new window.
            ASSERT_TRUE(view.UpdataImageWwCc());
            const QImage picture = view.GetPicture().toImage();
            const QImage* rendered = view.GetQImage();
            ASSERT_NE(rendered, nullptr);
            ASSERT_EQ(picture.size(), size);
            ASSERT_EQ(rendered->size(), size);
            EXPECT_EQ(rendered->format(), QImage::Format_RGB888);
            // Mismatches are counted and checked once per window, so a broken mapping gives one
            // message with window and size instead of one for each pixel.
            int wrong = 0;
            for (int y = 0; y < size.height(); ++y) {
                for (int x = 0; x < size.width(); ++x) {
                    const int grey = WindowLevel::mapValue(image->pixels[y * size.width() + x], window.width,
                                                           window.center);
                    wrong += picture.pixel(x, size.height() - 1 - y) != qRgb(grey, grey, grey);
                    wrong += rendered->pixel(x, y) != qRgb(grey, grey, grey);
                }
            }
            EXPECT_EQ(wrong, 0) << "window " << window.width << " / " << window.center << " size "
                                << size.width() << " x " << size.height();
        }
    }
}

// The picture is painted (in bands, see paintEvent) exactly as one smooth scaled draw of it
// into its target over a black widget, at zooms that shrink, enlarge and overhang the widget.
TEST(ImageView, PaintedWidgetIsOneScaledDrawOfThePicture)
{
    ImageView view;
    view.resize(300, 260);
    std::vector<short> values;
    for (int i = 0; i < 97 * 61; ++i)
        values.push_back(short((i * 131) % 900 - 400));
    ASSERT_TRUE(view.SetImage(makeImage(97, 61, values, nullptr, 1.7), true));
    // Zero stands for the fit made by SetImage; the other values are set explicitly, with an
    // offset that starts left of the widget.
    for (const double zoom : {0.0, 0.6, 3.3}) {
        if (zoom > 0.0) {
            view.SetZoom(zoom);
            view.SetOffset(QPoint(-13, 7));
        }
        // The widget is never shown; grab() runs its paint code into a pixmap. The size and format
        // of the result are reused for the expected image, because images of different formats do
        // not compare equal.
        const QImage painted = view.grab().toImage();
        const QRectF target = view.GetImageTarget();
        ASSERT_GT(target.height(), 100.0) << zoom; // more rows than one band
        QImage expected(painted.size(), painted.format());
        // A new QImage has undefined contents, and the parts outside the target must be black for
        // the exact comparison.
        expected.fill(Qt::black);
        {
            // The painter lives in its own block so that it has finished with the image before the
            // comparison reads it.
            QPainter painter(&expected);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(target, view.GetPicture().toImage(), QRectF(0, 0, 97, 61));
        }
        EXPECT_EQ(painted, expected) << "zoom " << zoom;
    }
}

TEST(ImageView, FitCentresTheImageInTheWidget)
{
    ImageView view;
    view.resize(800, 600);
    ASSERT_TRUE(view.SetImage(makeImage(512, 512, {0}, nullptr, 0.5), true));
    // The image measures 512 × 0.5 = 256 mm each way. Height is the tighter side: 600 / 256 =
    // 2.34375 widget pixels per mm. The picture is then 600 pixels wide, leaving (800 - 600) / 2 =
    // 100 on the left.
    EXPECT_DOUBLE_EQ(view.GetZoom(), 2.34375);
    EXPECT_EQ(view.GetOffset(), QPoint(100, 0));
    double x = 100, y = 0;
    view.MprImageToWindow(x, y);
    EXPECT_DOUBLE_EQ(x, 0.0);
    EXPECT_DOUBLE_EQ(y, 0.0);
    x = 10;
    y = 20;
    // Both mappings change their arguments in place, so going there and back must return the
    // starting point.
    view.MprWindowToImage(x, y);
    view.MprImageToWindow(x, y);
    EXPECT_NEAR(x, 10.0, 1e-9);
    EXPECT_NEAR(y, 20.0, 1e-9);
}

TEST(ImageView, WindowDragsNarrowToTheRightAndStopAtWidthOne)
{
    ImageView view;
    view.resize(100, 100);
    ASSERT_TRUE(view.SetImage(makeImage(4, 4, {0}), true));
    QSignalSpy windows(&view, &CVisualObject::EmitWindowWiCcChanged);
    view.show();
    // The window must be exposed before the simulated mouse input is sent.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTest::mousePress(&view, Qt::RightButton, Qt::NoModifier, QPoint(50, 50));
    QTest::mouseMove(&view, QPoint(60, 50));
    // Ten pixels to the right take 10 off the width of 400. The press alone sends nothing, so the
    // first move accounts for the single signal.
    EXPECT_DOUBLE_EQ(view.GetWindowWidth(), 390.0);
    EXPECT_DOUBLE_EQ(view.GetWindowCenter(), 40.0);
    ASSERT_EQ(windows.count(), 1);
    EXPECT_EQ(windows.at(0).at(0).toInt(), 390);
    QTest::mouseMove(&view, QPoint(60, 60)); // down raises the centre
    EXPECT_DOUBLE_EQ(view.GetWindowCenter(), 50.0);
    QTest::mouseRelease(&view, Qt::RightButton, Qt::NoModifier, QPoint(60, 60));
    // Called directly to drag further than the widget is wide: 390 - 1000 would be negative, so
    // the width stops at 1.
    view.WindowWWWCView(QPoint(0, 0), QPoint(1000, 0));
    EXPECT_DOUBLE_EQ(view.GetWindowWidth(), 1.0);
    const int before = windows.count();
    view.WindowWWWCView(QPoint(0, 0), QPoint(5, 0)); // already at 1: nothing
    EXPECT_EQ(windows.count(), before);
}

TEST(ImageView, WheelZoomsByItsDirectionAboutTheMiddleWithinTheLimits)
{
    ImageView view;
    view.resize(200, 200);
    ASSERT_TRUE(view.SetImage(makeImage(4, 4, {0}), false));
    view.SetZoom(1.0);
    // The middle (100, 100) lies 60 and 40 pixels from this offset. Zooming by 1.1 stretches that
    // to 66 and 44, so the offset should move to about (34, 56).
    view.SetOffset(QPoint(40, 60));
    sendWheel(&view, QPoint(0, 120));
    EXPECT_DOUBLE_EQ(view.GetZoom(), 1.1);
    // The image point under the middle (100, 100) stays there, up to whole pixels.
    EXPECT_NEAR(view.GetOffset().x(), 100 - 60 * 1.1, 1.0);
    EXPECT_NEAR(view.GetOffset().y(), 100 - 40 * 1.1, 1.0);
    sendWheel(&view, QPoint(0, -120));
    // The step back divides by 1.1; multiplying by 0.9 would end at 0.99 and fail the tolerance.
    EXPECT_NEAR(view.GetZoom(), 1.0, 1e-12);
    sendWheel(&view, QPoint(0, 7)); // a small turn still zooms in its direction
    EXPECT_NEAR(view.GetZoom(), 1.1, 1e-12);
    sendWheel(&view, QPoint(0, 0)); // no vertical movement: nothing
    EXPECT_NEAR(view.GetZoom(), 1.1, 1e-12);
    view.SetZoom(0.31);
    sendWheel(&view, QPoint(0, -120));
    // One step out from 0.31 would give about 0.28, so the lower limit of 0.3 takes over.
    EXPECT_DOUBLE_EQ(view.GetZoom(), 0.3);
    // Five pixels upwards enlarge by 5 percent, from 0.3 to 0.315.
    view.ZoomView(QPoint(0, 0), QPoint(0, -5));
    EXPECT_DOUBLE_EQ(view.GetZoom(), 0.3 * 1.05);
}

TEST(ImageView, DoubleClickReachesObjectsTwiceAndTouchNeverReachesThem)
{
    QStringList log;
    // The view receives a bare pointer to this object, so the object and its log are declared
    // first and outlive the view.
    RecordingDrawObj drawn("obj", &log);
    ImageView view;
    view.resize(100, 100);
    view.GetDrawObjManager()->PushDrawObject(&drawn, "a");
    QSignalSpy doubles(&view, &CVisualObject::EmitLeftmouseDoubleClicked);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::RightButton, Qt::RightButton,
                    Qt::NoModifier);
    QApplication::sendEvent(&view, &dbl);
    // Once from the view, once more through the base routing (which, like any widget, also
    // takes the double-click as a press).
    EXPECT_EQ(log.count("obj:double"), 2);
    EXPECT_EQ(log.first(), "obj:double");
    EXPECT_EQ(doubles.count(), 1);

    // The double-click also left a press in the log, which would spoil the check for touches
    // below.
    log.clear();
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QPointingDevice* device = QTest::createTouchDevice();
    // Each statement sends its touch event when the temporary sequence is destroyed, so the three
    // lines are one two-finger gesture: press, move, release. Qt can turn unaccepted touches into
    // mouse events, and those must not reach the object either.
    QTest::touchEvent(&view, device).press(0, QPoint(10, 10)).press(1, QPoint(30, 30));
    QTest::touchEvent(&view, device).move(0, QPoint(12, 12)).move(1, QPoint(40, 40));
    QTest::touchEvent(&view, device).release(0, QPoint(12, 12)).release(1, QPoint(40, 40));
    EXPECT_FALSE(log.contains("obj:press"));
    EXPECT_FALSE(log.contains("obj:move"));
}

TEST(ImageView, PatientPositionsAndProjectionThroughAPlaneAtTheOrigin)
{
    ImageView view;
    // Starts at ones so that the clearing done by a failed call can be seen.
    double out[3] = {1, 1, 1};
    EXPECT_FALSE(view.MprImageToDevice(1, 1, out));
    EXPECT_EQ(out[0], 0.0);
    double col = 5, row = 5;
    double point[3] = {2, 3, 3};
    EXPECT_EQ(view.DevicePosToMprImageProjection(point, col, row), 0.0);

    ASSERT_TRUE(view.SetImage(makeImage(10, 10, {0}), true));
    // Column 4.5 and row 9 at 1 mm give (4.5, 9, 0): fractions are kept, and row 9 is the far edge
    // of ten rows.
    ASSERT_TRUE(view.MprImageToDevice(4.5, 9, out));
    EXPECT_DOUBLE_EQ(out[0], 4.5);
    EXPECT_DOUBLE_EQ(out[1], 9.0);
    EXPECT_DOUBLE_EQ(out[2], 0.0);
    // The plane's first corner is the patient origin; 3 mm in front of it along u × v = +z.
    EXPECT_DOUBLE_EQ(view.DevicePosToMprImageProjection(point, col, row), 3.0);
    EXPECT_DOUBLE_EQ(col, 2.0);
    EXPECT_DOUBLE_EQ(row, 3.0);
    double behind[3] = {1, 1, -2};
    // The distance is signed, negative on the side facing away from the plane's normal.
    EXPECT_DOUBLE_EQ(view.DevicePosToMprImageProjection(behind, col, row), -2.0);
    // The same point projects at a distance of 3 but reads 0 here, so the two calls are not
    // interchangeable.
    EXPECT_EQ(view.DevicePosToMprDis(point), 0.0);
}

TEST(ImageView, AnImageOfAnotherTypeKeepsThePreviousPicture)
{
    ImageView view;
    view.resize(100, 100);
    // Sample 240 is the white end of the default window and -1000 lies below its black end. With
    // both images the same size, a redrawn picture would differ at once.
    ASSERT_TRUE(view.SetImage(makeImage(2, 1, {240, 240}), true));
    const QImage before = view.GetPicture().toImage();
    TrackedImage* other = makeImage(2, 1, {-1000, -1000});
    // The type is set before the image is handed over, so the view never sees it as the ordinary
    // type. SetImage still accepts the image; it is the window update that refuses it and leaves
    // the picture as it was.
    other->imageType = 1;
    ASSERT_TRUE(view.SetImage(other, false));
    EXPECT_FALSE(view.UpdataImageWwCc());
    EXPECT_EQ(view.GetPicture().toImage(), before);
}
