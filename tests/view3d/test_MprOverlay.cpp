// The MPR text overlay: font size, direction labels, ruler, the thickness and mode menus.
#include "MprTestVolumes.h"

#include "data/DBDataset.h"
#include "data/Image2D.h"
#include "view2d/ImageMenuManager.h"
#include "view2d/OverlayTextRules.h"
#include "view3d/DrawMPRTextObj.h"
#include "view3d/MPRView.h"
#include "view3d/OutlinedText.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTimer>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcvrss.h>

#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

using namespace mprtest;

TEST(MprTextRules, FontSizeDirectionLabelsAndRuler)
{
    EXPECT_EQ(DrawMPRTextObj::FontSizeForHeight(400), 12);
    EXPECT_EQ(DrawMPRTextObj::FontSizeForHeight(600), 15);
    EXPECT_EQ(DrawMPRTextObj::FontSizeForHeight(1000), 20);

    struct Label { float v[3]; const char* text; };
    const Label labels[] = {
        {{0.7f, -0.7f, 0}, "左前"}, {{0.9f, 0, 0.3f}, "左"},    {{0.6f, 0, 0.8f}, "头侧左"},
        {{0, 0, 0}, "左"},          {{-1, 0, 0}, "右"},         {{0, 1, 0}, "后"},
        {{0, 0, -1}, "足侧"},       {{0, -0.5f, -0.5f}, "足侧前"},
    };
    for (const Label& l : labels)
        EXPECT_EQ(DrawMPRTextObj::OrientationLabel(l.v), QString::fromUtf8(l.text)) << l.text;

    // The length in pixels is the millimetres times the zoom: 100 * 2.0 = 200 and 300 * 0.5 = 150.
    // At zoom 20 in a view 100 pixels high, 5 mm already take 100 pixels, the full height.
    struct Ruler { int height; double zoom; int mm; double pixels; };
    for (const Ruler& r : {Ruler{800, 2.0, 100, 200.0}, Ruler{100, 20.0, 5, 100.0}, Ruler{1000, 0.5, 300, 150.0}}) {
        const auto ruler = DrawMPRTextObj::RulerFor(r.height, r.zoom);
        EXPECT_EQ(ruler.millimetres, r.mm);
        EXPECT_DOUBLE_EQ(ruler.pixels, r.pixels);
    }
}

namespace {

// An opaque picture with a grey ramp, as text lies on a slice.
QImage rampPicture()
{
    // Each call gives the same picture, so two drawings on it can be compared pixel by pixel. The
    // colour changes along both axes, which lets a wrong blend or a shift of the background show
    // up where a plain ground would hide it.
    QImage picture(260, 60, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x % 256, (x + y) % 256, 255 - x % 256));
    return picture;
}

// Draws the reference for the cache's Shadowed look without the cache. The four black copies are
// translucent and darken each other where they overlap, so their number and offsets affect the
// pixels; the white text goes last to lie on top of them.
void drawShadowed(QPainter& painter, int x, int y, const QString& text)
{
    painter.setPen(QPen(QColor(0, 0, 0, 200), 2));
    for (const QPoint offset : {QPoint(-1, -1), QPoint(1, -1), QPoint(-1, 1), QPoint(1, 1)})
        painter.drawText(x + offset.x(), y + offset.y(), text);
    painter.setPen(QPen(QColor(255, 255, 255), 1));
    painter.drawText(x, y, text);
}

} // namespace

// Text drawn through the layout cache has the very pixels of text drawn directly, when laid out
// and when drawn from the cache; a changed text or font is laid out anew and shows the change.
// The 3D page's overlays format complete study dates and times only; shorter values are shown
// as stored.
// The overlays name the patient as the workstation's tables do.
TEST(MprTextRules, PersonNamesAreShownWithTheirComponentsSpaced)
{
    // The caret separates the components of a stored name. Between two components it becomes a
    // space, but empty ones leave nothing behind: "Doe^^^^" has no trailing spaces and "^Given" no
    // leading one.
    const struct {
        const char* stored;
        const char* shown;
    } cases[] = {{"BENCH^CT^P001", "BENCH CT P001"}, {"Doe^John", "Doe John"}, {"Doe^^^^", "Doe"},
                 {"张三", "张三"}, {"", ""}, {"^Given", "Given"}};
    for (const auto& c : cases)
        EXPECT_EQ(OverlayText::formatPersonName(QString::fromUtf8(c.stored)), QString::fromUtf8(c.shown)) << c.stored;
}

// A date counts as complete from 8 characters on and a time from 6. What follows is treated
// differently: the date keeps its tail, as in "2024-01-15X", while the time loses its fraction, so
// "123045.123456" becomes "12:30:45".
TEST(MprTextRules, StudyDateAndTimeAreFormattedOnlyWhenComplete)
{
    const struct {
        const char* date;
        const char* shownDate;
    } dates[] = {{"20240115", "2024-01-15"}, {"2024011", "2024011"}, {"2024", "2024"}, {"", ""},
                 {"20240115X", "2024-01-15X"}};
    for (const auto& c : dates)
        EXPECT_EQ(OverlayText::formatCompleteStudyDate(QString::fromLatin1(c.date)), QString::fromLatin1(c.shownDate))
            << c.date;
    const struct {
        const char* time;
        const char* shownTime;
    } times[] = {{"123045", "12:30:45"}, {"123045.123456", "12:30:45"}, {"1230", "1230"}, {"12304", "12304"},
                 {"", ""}};
    for (const auto& c : times)
        EXPECT_EQ(OverlayText::formatCompleteStudyTime(QString::fromLatin1(c.time)), QString::fromLatin1(c.shownTime))
            << c.time;
}

TEST(MprTextCache, CachedTextHasThePixelsOfDrawnTextAndFollowsTextAndFont)
{
    struct Case
    {
        const char* text;
        const char* family;
        int points;
        OutlinedTextCache::Look look;
        bool antialiased;
    };
    // Neighbouring cases differ by little on purpose: the second and third by one digit, the third
    // and fourth by the font size alone. A cache that overlooked either would return the earlier
    // picture. The last two cases add antialiasing, and the last one the other look.
    const Case cases[] = {
        {"姓名:张三 CT 2024-01-02", "宋体_GB2312", 14, OutlinedTextCache::Look::Outlined, false},
        {"窗宽:400 , 窗位:40", "宋体_GB2312", 12, OutlinedTextCache::Look::Outlined, false},
        {"窗宽:401 , 窗位:40", "宋体_GB2312", 12, OutlinedTextCache::Look::Outlined, false},
        {"窗宽:401 , 窗位:40", "宋体_GB2312", 20, OutlinedTextCache::Look::Outlined, false},
        {"头侧", "宋体_GB2312", 18, OutlinedTextCache::Look::Outlined, true},
        {"150mm", "Arial", 10, OutlinedTextCache::Look::Shadowed, true},
    };
    OutlinedTextCache cache;
    QImage previous;
    int entries = 0;
    for (const Case& c : cases) {
        QFont font(QString::fromUtf8(c.family));
        font.setPointSize(c.points);
        const QString text = QString::fromUtf8(c.text);
        QImage direct = rampPicture();
        {
            // The inner block ends the painter before the picture is compared, so that all drawing
            // is finished and the image is no longer in use as a paint device.
            QPainter painter(&direct);
            painter.setRenderHint(QPainter::Antialiasing, c.antialiased);
            painter.setFont(font);
            if (c.look == OutlinedTextCache::Look::Outlined)
                drawOutlinedText(painter, 7, 40, text);
            else
                drawShadowed(painter, 7, 40, text);
        }
        for (int round = 0; round < 2; ++round) { // laid out, then from the cache
            QImage cached = rampPicture();
            {
                QPainter painter(&cached);
                painter.setRenderHint(QPainter::Antialiasing, c.antialiased);
                painter.setFont(font);
                cache.draw(painter, 7, 40, text, c.look);
            }
            EXPECT_EQ(cached, direct) << c.text << " round " << round;
        }
        // Each case adds exactly one entry: the first round stores it and the second finds it. If
        // the second round laid the text out under another key, the count would run ahead here
        // even though the pixels still agreed.
        EXPECT_EQ(cache.size(), ++entries) << c.text;
        // Guards the comparison above, which would also hold if neither way drew anything. The
        // next check does the same for the change from one case to the next.
        EXPECT_NE(direct, rampPicture()) << c.text;
        EXPECT_NE(direct, previous) << c.text;
        previous = direct;
    }
}

// The first matrix row points to the right edge of the view and the second to its top, since image
// y grows upward. The volume is stored in sagittal slices, yet the labels must follow the
// patient's directions and not the order of the volume's axes.
TEST(MprTextRules, StandardViewsLabelTheirEdgesByPatientDirection)
{
    auto volume = makeVolume(sagittalGrid(), ramp);
    // Right and top edge of each plane mode.
    const char* expected[3][2] = {{"左", "前"}, {"左", "头侧"}, {"后", "头侧"}};
    for (int mode = 0; mode < 3; ++mode) {
        MPRView view{MPRView::PlaneMode(mode)};
        ASSERT_TRUE(view.InitMPR(volume));
        double m[16];
        view.Getmv(m);
        const float u[3] = {float(m[0]), float(m[1]), float(m[2])};
        const float v[3] = {float(m[4]), float(m[5]), float(m[6])};
        EXPECT_EQ(DrawMPRTextObj::OrientationLabel(u), QString::fromUtf8(expected[mode][0]));
        EXPECT_EQ(DrawMPRTextObj::OrientationLabel(v), QString::fromUtf8(expected[mode][1]));
    }
}

// Opens the overlay's menus by real mouse events and deals with them from a timer. pressText does
// not return while a menu is open, so a test sets onMenu beforehand to say what happens in the
// open menu, and reads menusSeen afterwards.
class MprTextMenus : public ::testing::Test
{
protected:
    void SetUp() override
    {
        volume = makeVolume(anisotropicGrid(), ramp);
        view = std::make_unique<MPRView>(MPRView::Axial);
        view->resize(400, 400);
        ASSERT_TRUE(view->InitMPR(volume));
        view->show();
        QApplication::processEvents();
        connect();
    }

    void connect()
    {
        // Runs inside the menu's own event loop. The order matters: onMenu needs the popup still
        // open to read its fields or trigger an action, and closing it lets pressText go on. With
        // an empty onMenu the menu is only counted and closed.
        QObject::connect(&closer, &QTimer::timeout, [this] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                ++menusSeen;
                if (onMenu)
                    onMenu();
                popup->close();
            }
        });
        closer.start(10);
    }

    // Presses the thickness text (row 0) or the mode text (row 1) of the overlay.
    void pressText(int row)
    {
        view->grab(); // paints once: the overlay takes its font size
        DrawMPRTextObj* text = view->GetMPRTextObj();
        QFont font(QStringLiteral("宋体_GB2312"));
        font.setPointSize(text->FontSize());
        font.setUnderline(true);
        const QFontMetrics metrics(font);
        const int fs = text->FontSize();
        const int yT = int(fs * 3 * 1.5 + (fs + 5));
        const int y = row == 0 ? yT : int(fs * 1.5 + yT);
        const QString label = row == 0 ? QStringLiteral("厚度：") + QString::number(view->GetSlabThickness(), 'f', 2) +
                                             QStringLiteral("mm")
                                       : text->ModeText(view->GetSlabMode());
        // The text ends 5 pixels from the right edge, so half its width further left is its
        // middle. y is the baseline, and going up by half the ascent lands within the letters.
        const QPointF pos(view->width() - metrics.horizontalAdvance(label) / 2 - 5, y - metrics.ascent() / 2);
        QMouseEvent press(QEvent::MouseButtonPress, pos, view->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(view.get(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, pos, view->mapToGlobal(pos), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(view.get(), &release);
    }

    vtkSmartPointer<vtkImageData> volume;
    std::unique_ptr<MPRView> view;
    QTimer closer;
    int menusSeen = 0;
    std::function<void()> onMenu;
};

// The field ends at 200, so a slab of 250 is shown as 200. Filling the field when the menu opens
// must not write that limited value back to the view. Its step is the volume's spacing across the
// axial slices.
TEST_F(MprTextMenus, OpeningTheThicknessMenuKeepsASlabThickerThanTheField)
{
    view->SetSlabMode(1);
    view->SetSlabThickness(250.0);
    QDoubleSpinBox* field = view->GetMPRTextObj()->ThicknessField();
    // The start values of -1 make the checks fail if the menu never opened and the lambda did not
    // run.
    double shown = -1, step = -1;
    onMenu = [&] {
        shown = field->value();
        step = field->singleStep();
    };
    pressText(0);
    EXPECT_EQ(menusSeen, 1);
    EXPECT_DOUBLE_EQ(shown, 200.0);
    EXPECT_DOUBLE_EQ(step, anisotropicGrid().spacing[2]);
    EXPECT_DOUBLE_EQ(view->GetSlabThickness(), 250.0);
    // A value the user sets is written and the slab re-extracted.
    field->setValue(6.0);
    EXPECT_DOUBLE_EQ(view->GetSlabThickness(), 6.0);
    EXPECT_EQ(view->GetSlabSliceCount(), 3);
}

TEST_F(MprTextMenus, ModeMenuSetsTheSlabModeAndHiddenTextsPassPressesOn)
{
    // The position of an action in the menu is the slab mode it sets, so reordering the actions
    // would change the modes.
    onMenu = [&] { view->GetMPRTextObj()->ModeMenu()->actions().at(3)->trigger(); };
    pressText(1);
    EXPECT_EQ(menusSeen, 1);
    EXPECT_EQ(view->GetSlabMode(), 3);
    view->SetShowTitle(false);
    onMenu = nullptr;
    // The press goes to where the text of the current mode would be if it were shown. With the
    // texts hidden no menu may open, so the count stays at 1.
    pressText(1);
    EXPECT_EQ(menusSeen, 1);
}

// The value line shows the value under the mouse only while the mouse is over the view and the
// pixel holds an image: another view under the mouse, a place off the slice and the series'
// padding (stripes of -3024 here, declared by its Pixel Padding Value) leave it empty.
TEST(MprTextRules, ThePixelValueShowsOnlyUnderTheMouseOverScannedPixels)
{
    // Stripes 10 units wide along x. Rounding down and testing the remainder against zero also
    // works left of the origin: x = -15 gives -2 and is padding, x = -5 gives -1, whose remainder
    // is -1, and holds the ramp.
    const auto striped = [](const double p[3]) {
        return int(std::floor(p[0] / 10.0)) % 2 == 0 ? -3024.0 : ramp(p);
    };
    vtkSmartPointer<vtkImageData> volume = makeVolume(anisotropicGrid(), striped);
    MPRView view(MPRView::Axial);
    view.resize(400, 400);
    ASSERT_TRUE(view.InitMPR(volume));
    auto* data = new DcmDataset;
    data->putAndInsertUint16(DCM_PixelRepresentation, 1);
    // The padding value may be stored as signed or unsigned, and -3024 needs the signed form. The
    // element is therefore built with its type spelled out, matching the pixel representation of 1
    // set above. The dataset takes ownership of it on insertion.
    auto* padding = new DcmSignedShort(DcmTag(DCM_PixelPaddingValue, EVR_SS));
    padding->putSint16(-3024);
    data->insert(padding, true);
    DBDataset dataset(data, QStringLiteral("memory"));
    view.SetDataset(&dataset);
    view.show();
    QApplication::processEvents();

    // A scanned pixel and a padding pixel of the slice, and a point beside it.
    QPoint scanned(-1, -1), padded(-1, -1);
    for (int y = 20; y < 380 && (scanned.x() < 0 || padded.x() < 0); y += 7) {
        for (int x = 20; x < 380; x += 7) {
            const QPoint at(x, y);
            const QString text = view.GetPosValueText(at);
            // An empty text alone is not enough, because a place beside the slice gives one too;
            // the stored value of -3024 tells padding from that. The first hit of each kind is
            // kept, and the search stops after the row in which both are known.
            if (text.isEmpty() && view.GetPosValue(at) == -3024 && padded.x() < 0)
                padded = at;
            else if (!text.isEmpty() && scanned.x() < 0)
                scanned = at;
        }
    }
    ASSERT_GE(scanned.x(), 0);
    ASSERT_GE(padded.x(), 0);
    EXPECT_EQ(view.GetPosValueText(scanned), QString::number(view.GetPosValue(scanned)));
    EXPECT_TRUE(view.GetPosValueText(QPoint(-50, -50)).isEmpty());

    DrawMPRTextObj* overlay = view.GetMPRTextObj();
    // Hands the position straight to the overlay and sets the under-mouse flag by hand, as no real
    // pointer enters the widget. Position and flag can thus be varied separately: onImage and
    // elsewhere share the position and differ in the flag alone, so the rows that differ belong to
    // the value line.
    const auto shot = [&](QPoint at, bool over) {
        QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        overlay->mouseMoveEvent(&view, &move);
        view.setAttribute(Qt::WA_UnderMouse, over);
        return view.grab().toImage();
    };
    const QImage onImage = shot(scanned, true);
    const QImage elsewhere = shot(scanned, false);
    const QImage onPadding = shot(padded, true);
    // The value line: the rows of the lower left quarter the value changes.
    int top = -1, bottom = -1;
    for (int y = 200; y < onImage.height(); ++y) {
        for (int x = 0; x < 200; ++x) {
            if (onImage.pixel(x, y) != elsewhere.pixel(x, y)) {
                top = top < 0 ? y : top;
                bottom = y;
                break;
            }
        }
    }
    ASSERT_GE(top, 200) << "no value line under the mouse";
    // Limited to the rows found above, since only the value line is meant to agree. Both pictures
    // leave it empty for different reasons: one lacks the mouse, the other has it over padding.
    int differing = 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = 0; x < 200; ++x)
            differing += elsewhere.pixel(x, y) != onPadding.pixel(x, y) ? 1 : 0;
    EXPECT_EQ(differing, 0) << "padding and another view both leave the line empty";
}

// The three views of a series show the same patient, study and window lines and share
// direction letters: painting the second and third view lays out only what differs, not their
// texts once more each.
TEST(MprTextCache, TheViewsOfASeriesLayOutTheirCommonTextsOnce)
{
    vtkSmartPointer<vtkImageData> volume = makeVolume(anisotropicGrid(), ramp);
    auto* data = new DcmDataset;
    data->putAndInsertString(DCM_PatientName, "Zhang^San");
    data->putAndInsertString(DCM_PatientID, "P0042");
    data->putAndInsertString(DCM_PatientAge, "054Y");
    data->putAndInsertString(DCM_PatientSex, "M");
    data->putAndInsertString(DCM_Modality, "CT");
    data->putAndInsertString(DCM_StudyDate, "20240102");
    data->putAndInsertString(DCM_StudyTime, "101500");
    DBDataset dataset(data, QStringLiteral("memory"));
    std::vector<std::unique_ptr<MPRView>> views;
    for (MPRView::PlaneMode mode : {MPRView::Axial, MPRView::Coronal, MPRView::Sagittal}) {
        views.push_back(std::make_unique<MPRView>(mode));
        views.back()->resize(400, 400);
        ASSERT_TRUE(views.back()->InitMPR(volume));
        views.back()->SetDataset(&dataset);
    }
    // Adds up the layouts of the distinct caches, telling them apart by address. A cache shared by
    // several views is counted once, and the sum stays right if each view has its own.
    const auto layouts = [&] {
        std::set<const OutlinedTextCache*> caches;
        int count = 0;
        for (const auto& view : views)
            if (caches.insert(&view->GetMPRTextObj()->TextCache()).second)
                count += view->GetMPRTextObj()->TextCache().layoutCount();
        return count;
    };
    // Taken as a base line before the first painting, because a shared cache may already hold
    // layouts from earlier work.
    const int before = layouts();
    views[0]->grab();
    const int first = layouts() - before;
    ASSERT_GE(first, 8) << "the first view's lines and letters";
    views[1]->grab();
    views[2]->grab();
    // Views that laid out everything themselves would together need about twice the first view's
    // number. With 10 layouts for the first, the other two may add 9 at most. The minimum of 8
    // above keeps this from passing on a nearly empty overlay.
    EXPECT_LT(layouts() - before - first, first) << "the other two views laid out their texts again";
}

// The image menu finds the MPR view by its menu-source interface and stages the shown slice
// top row first, with the plane's patient geometry.
TEST(MprStaging, ContextMenuStagesTheShownSliceWithItsPatientGeometry)
{
    auto* header = new DcmDataset;
    header->putAndInsertString(DCM_Modality, "CT");
    header->putAndInsertString(DCM_StudyInstanceUID, "1.2.3.4");
    DBDataset dataset(header);
    auto volume = makeVolume(anisotropicGrid(), ramp);
    MPRView view(MPRView::Axial);
    view.SetDataset(&dataset);
    ASSERT_TRUE(view.InitMPR(volume));
    view.SetCurSliceNum(2);
    QSignalSpy spy(view.GetMenuManager(), &ImageMenuManager::rawDataStoreRequested);
    view.GetMenuManager()->storeRawDataToTempStorage();
    ASSERT_EQ(spy.count(), 1);
    const QList<QVariant> args = spy.at(0);
    const Image2D* image = view.GetImage();
    const auto pixels = args.at(0).value<QList<short>>();
    ASSERT_EQ(args.at(1).toInt(), image->width);
    ASSERT_EQ(args.at(2).toInt(), image->height);
    ASSERT_EQ(pixels.size(), image->width * image->height);
    EXPECT_EQ(pixels.first(), image->GetPt(0, image->height - 1)); // top left as shown
    // Top left as shown is the patient's right front; rows run to the left, columns to the back.
    const QStringList position = args.at(5).toString().split(QLatin1Char('\\'));
    const QStringList orientation = args.at(6).toString().split(QLatin1Char('\\'));
    ASSERT_EQ(position.size(), 3);
    ASSERT_EQ(orientation.size(), 6);
    double topLeft[3];
    image->GetPixelDevicePos(0, image->height - 1, topLeft);
    const auto& g = anisotropicGrid();
    EXPECT_NEAR(topLeft[0], g.origin[0], 1e-9);
    EXPECT_NEAR(topLeft[1], g.origin[1], 1e-9);
    // Slice 2 lies two slice spacings from the origin along z, while x and y of the top left pixel
    // are the origin's own.
    EXPECT_NEAR(topLeft[2], g.origin[2] + 2 * g.spacing[2], 1e-9);
    // The tolerance is wider than for topLeft because the staged position has passed through text.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(position[i].toDouble(), topLeft[i], 1e-3);
    const double expected[6] = {1, 0, 0, 0, 1, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(orientation[i].toDouble(), expected[i], 1e-6) << i;
}
