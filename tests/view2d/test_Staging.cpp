// Staging of screenshots and raw slices from the image menu: the values, geometry and texts of
// 2D slices, of MPR slices (from a stand-in with an oblique plane) and of CPR images, and
// screenshots taken from the views' own rendering.
#include "ToolTestSupport.h"

#include "view2d/ImageMenuManager.h"
#include "view2d/SliceStaging.h"
#include "view2d/SlicerView.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>

using namespace zerova::test;

namespace {

// Triggers entries of the image menu by their text and compares what its two store signals carry
// with the expected pixels, geometry and descriptions. The slices come from a real SlicerView or
// from MPR, CPR and 3D fakes whose fields a test sets before it triggers. A StagingRecorder has to
// be connected before the trigger. Its results are there as soon as trigger() returns, except for
// the shot of an active MPR view, which needs a running event loop. The rules for row order,
// rotation and texts are also tested directly, without a view.
struct RawData
{
    QList<short> pixels;
    int width = 0;
    int height = 0;
    double windowWidth = 0;
    double windowCenter = 0;
    QString position, orientation, spacing;
    double thickness = -1;
    QString modality, study, sourceSeries, description;
};

struct Shot
{
    QImage image;
    QString description;
};

// Records what a menu object stages.
struct StagingRecorder
{
    // The handlers keep the address of this recorder, so it must not be copied or moved and must
    // be alive whenever the menu emits. The menu is also the context object, so the connections
    // end with it.
    explicit StagingRecorder(ImageMenuManager* menu)
    {
        QObject::connect(menu, &ImageMenuManager::rawDataStoreRequested, menu,
                         [this](QList<short> p, int w, int h, double ww, double wc, QString pos, QString ori,
                                QString sp, double th, QString mod, QString st, QString src, QString desc) {
                             // The braces fill RawData by position. Its members must stay in the
                             // order of the signal's arguments: several neighbours have the same
                             // type, and a swap would still compile.
                             raw.append({p, w, h, ww, wc, pos, ori, sp, th, mod, st, src, desc});
                         });
        QObject::connect(menu, &ImageMenuManager::screenshotStoreRequested, menu,
                         [this](QImage image, QString description) {
                             shots.append({image, description});
                         });
    }
    QList<RawData> raw;
    QList<Shot> shots;
};

// Looks for the exact text among the top-level entries and returns null if there is none. Most
// callers trigger the result at once and so rely on the entry being there; the 3D test uses the
// null to show that an entry is absent.
QAction* entry(ImageMenuManager* menu, const QString& text)
{
    for (QAction* a : menu->menu()->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

// Splits a text such as 10\20\30 into its numbers. An empty text still gives one element, 0.0, so
// callers check the size before they compare values.
std::vector<double> numbers(const QString& text)
{
    std::vector<double> out;
    for (const QString& part : text.split('\\'))
        out.push_back(part.toDouble());
    return out;
}

// Adds position, orientation, slice thickness, study UID and window to a slice. The spec is taken
// by value, so the caller's own stays as it was.
SliceSpec taggedSlice(SliceSpec spec)
{
    // The two spacings differ on purpose: if they were swapped on the way, the text would no
    // longer match.
    spec.pixelSpacing = "0.8\\0.5";
    spec.text(0x00200032, "10\\20\\30")
        .text(0x00200037, "1\\0\\0\\0\\1\\0")
        .text(0x00180050, "2.5")
        .text(0x0020000D, "1.2.826.0.1.3680043.2.1143.9")
        .text(0x00281050, "40")
        .text(0x00281051, "400");
    return spec;
}

// A slice view with its real menu over a stack of `count` copies of an image.
struct SliceBench
{
    // `shown` is an index from 0, while the staged descriptions count from 1. The view ends up
    // inactive, and the tests read their results straight after the trigger.
    explicit SliceBench(const SliceSpec& spec, int count = 1, int shown = 0)
    {
        for (int i = 0; i < count; ++i)
            slicer.AddSlicer(makeSlice(spec));
        view.resize(120, 120);
        view.InitSlicer(&slicer, shown);
        view.SetActived(false);
    }
    // Runs before the members are destroyed, so the view lets go of the slices while they still
    // exist. The view itself is then destroyed before the slicer, being declared after it.
    ~SliceBench() { view.ClearDataReferences(); }
    DBSlicer slicer;
    SlicerView view;
};

} // namespace

TEST(SliceStagingRules, RowOrderAnglesAndTexts)
{
    // Two rows of three: 1 2 3 and 4 5 6. Reversing the rows keeps the order within each row,
    // while a half turn reverses both directions and so the whole buffer.
    const short buffer[] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(SliceStaging::rowsReversed(buffer, 3, 2), QList<short>({4, 5, 6, 1, 2, 3}));
    EXPECT_EQ(SliceStaging::rowsCopied(buffer, 3, 2), QList<short>({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(SliceStaging::halfTurned(buffer, 3, 2), QList<short>({6, 5, 4, 3, 2, 1}));
    // Without a buffer or without a width the result is empty, and nothing is read.
    EXPECT_TRUE(SliceStaging::rowsReversed(nullptr, 3, 2).isEmpty());
    EXPECT_TRUE(SliceStaging::rowsReversed(buffer, 0, 2).isEmpty());

    // Angles are brought into the range from 0 up to but not including 360: -180 + 360 = 180, 540
    // - 360 = 180, 720.5 - 720 = 0.5. The picture counts as turned when it is less than 15 degrees
    // from 180, so 170 and 190 do and the limits 165 and 195 do not.
    const struct
    {
        double in, normalised;
        bool flipped;
    } angles[] = {{-180, 180, true}, {165, 165, false}, {195, 195, false}, {170, 170, true},
                  {190, 190, true},  {540, 180, true},  {-360, 0, false},  {720.5, 0.5, false}};
    for (const auto& a : angles) {
        EXPECT_DOUBLE_EQ(SliceStaging::normalizedRotation(a.in), a.normalised) << a.in;
        EXPECT_EQ(SliceStaging::cprHalfTurned(SliceStaging::normalizedRotation(a.in)), a.flipped) << a.in;
    }
    // At this size, taking away 360 changes nothing in a double, so a loop that subtracts turns
    // would never end. The result need only be in range.
    const double huge = SliceStaging::normalizedRotation(1e300);
    EXPECT_TRUE(huge >= 0.0 && huge < 360.0);
    // NaN compares false with everything and would slip through range checks, so it has to become
    // a definite 0.
    EXPECT_EQ(SliceStaging::normalizedRotation(std::numeric_limits<double>::quiet_NaN()), 0.0);

    // Written in the order given. The MPR and CPR tests below expect the spacing between rows
    // first, then the one between columns.
    EXPECT_EQ(SliceStaging::pixelSpacingText(0.7, 0.6), "0.7\\0.6");
    EXPECT_EQ(SliceStaging::mprPlaneName(0), "轴位");
    EXPECT_EQ(SliceStaging::mprPlaneName(1), "冠状位");
    EXPECT_EQ(SliceStaging::mprPlaneName(2), "矢状位");
    // An unknown plane number gets the same name as plane 1.
    EXPECT_EQ(SliceStaging::mprPlaneName(7), "冠状位");
}

// ---------------------------------------------------------------------------------------------

TEST(SliceStaging2D, ARawSliceCarriesItsValuesTopRowFirstAndItsTags)
{
    // Two rows of three columns, in three copies with the last one shown: index 2 becomes slice 3
    // in the description.
    SliceBench b(taggedSlice(ctSpec(2, 3, {-1000, 0, 1, 2, 3, 3000})), 3, 2);
    StagingRecorder staged(b.view.GetMenuManager());
    entry(b.view.GetMenuManager(), "暂存原始数据")->trigger();
    ASSERT_EQ(staged.raw.size(), 1);
    const RawData& r = staged.raw.at(0);
    // Window 400/40 spans -160 to 240, yet -1000 and 3000 arrive unchanged: the window is passed
    // along beside the values and not applied to them.
    EXPECT_EQ(r.pixels, QList<short>({-1000, 0, 1, 2, 3, 3000}));
    EXPECT_EQ(r.width, 3);
    EXPECT_EQ(r.height, 2);
    EXPECT_DOUBLE_EQ(r.windowWidth, b.view.GetWindowWidth());
    EXPECT_DOUBLE_EQ(r.windowCenter, b.view.GetWindowCenter());
    EXPECT_EQ(r.position, "10\\20\\30");
    EXPECT_EQ(r.orientation, "1\\0\\0\\0\\1\\0");
    EXPECT_EQ(r.spacing, "0.8\\0.5");
    EXPECT_DOUBLE_EQ(r.thickness, 2.5);
    EXPECT_EQ(r.modality, "CT");
    EXPECT_EQ(r.study, "1.2.826.0.1.3680043.2.1143.9");
    EXPECT_TRUE(r.sourceSeries.isEmpty());
    EXPECT_EQ(r.description, "2D 切片 3 原始数据");
}

TEST(SliceStaging2D, SamplesAreReadByTheImagesLayout)
{
    // The stored bits must be read by depth and sign, then fitted into a signed short. Read as
    // signed, the 8-bit 200 would be -56. Simply cast, 40000 would turn into -25536 and 65535 into
    // -1, so values above 32767 are held there.
    const struct
    {
        const char* name;
        int bits;
        bool isSigned;
        std::vector<std::int64_t> stored;
        QList<short> staged;
    } cases[] = {
        {"unsigned 8-bit", 8, false, {0, 200, 255, 17}, {0, 200, 255, 17}},
        {"unsigned 16-bit beyond the signed range",
         16,
         false,
         {0, 40000, 65535, 32767},
         {0, 32767, 32767, 32767}},
        {"signed 16-bit", 16, true, {-32768, -1, 1, 32767}, {-32768, -1, 1, 32767}},
    };
    for (const auto& c : cases) {
        SliceSpec spec;
        spec.rows = 2;
        spec.columns = 2;
        spec.bitsAllocated = c.bits;
        spec.isSigned = c.isSigned;
        spec.samples = c.stored;
        SliceBench b(spec);
        StagingRecorder staged(b.view.GetMenuManager());
        entry(b.view.GetMenuManager(), "暂存原始数据")->trigger();
        ASSERT_EQ(staged.raw.size(), 1) << c.name;
        EXPECT_EQ(staged.raw.at(0).pixels, c.staged) << c.name;
    }
}

TEST(SliceStaging2D, AColourImageIsStagedAsAScreenshot)
{
    SliceSpec rgb;
    rgb.rows = 4;
    rgb.columns = 4;
    rgb.bitsAllocated = 8;
    rgb.isSigned = false;
    rgb.samplesPerPixel = 3;
    rgb.photometric = "RGB";
    // 4 x 4 pixels with 3 samples each make 48.
    rgb.samples.assign(48, 128);
    SliceBench b(rgb);
    StagingRecorder staged(b.view.GetMenuManager());
    // The raw data entry is triggered, but a colour image goes out through the screenshot signal,
    // and its description says why.
    entry(b.view.GetMenuManager(), "暂存原始数据")->trigger();
    EXPECT_TRUE(staged.raw.isEmpty());
    ASSERT_EQ(staged.shots.size(), 1);
    EXPECT_EQ(staged.shots.at(0).description, "2D 切片 1 (彩色图像)");
    // The picture has the size of the view, 120 by 120, not the 4 by 4 of the image.
    EXPECT_EQ(staged.shots.at(0).image.size(), b.view.size());
}

TEST(SliceStaging2D, AScreenshotIsTheViewsOwnRendering)
{
    SliceBench b(taggedSlice(ctSpec(4, 4, std::vector<std::int64_t>(16, 40))));
    b.view.resize(400, 400); // large enough for the corner texts to leave the middle free
    b.view.FitWindow();
    StagingRecorder staged(b.view.GetMenuManager());
    entry(b.view.GetMenuManager(), "暂存截屏图像")->trigger();
    ASSERT_EQ(staged.shots.size(), 1);
    EXPECT_EQ(staged.shots.at(0).description, "2D 切片 1");
    // Both pictures are converted to one format first, so that the comparison depends on the
    // pixels alone.
    const QImage shot = staged.shots.at(0).image.convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shot, b.view.grab().toImage().convertToFormat(QImage::Format_RGB32));
    // The middle of the picture shows value 40 under window 400/40: mid grey.
    const QColor middle = shot.pixelColor(shot.width() / 2, shot.height() / 2);
    // The window starts at 40 - 200 = -160, so 40 lies (40 + 160) / 400 = half way up, about 128
    // of 255. The tolerance leaves room for rounding.
    EXPECT_NEAR(middle.red(), 128, 2);
    EXPECT_EQ(middle.red(), middle.blue());
}

// ---------------------------------------------------------------------------------------------

namespace {

// An MPR stand-in showing a 3 × 2 sagittal-ish oblique slice: columns run along u, rows (up the
// buffer) along v.
struct MprBench
{
    // Builds a slice whose plane differs from that of its reference image, so that a test can tell
    // whether the geometry comes from the corners or was copied from the tags.
    MprBench()
    {
        SliceSpec spec = taggedSlice(ctSpec(2, 2, {0, 0, 0, 0}));
        reference.reset(makeSlice(spec));
        mpr.reference = reference.get();
        mpr.planeMode = 2;
        mpr.sliceIndex = 4;
        mpr.sliceCount = 20;
        mpr.sliceWidth = 3;
        mpr.sliceHeight = 2;
        mpr.buffer = {1, 2, 3, 4, 5, 6, 99, 99}; // larger than the slice: left over
        mpr.spacingX = 0.6;
        mpr.spacingY = 0.7;
        const double origin[3] = {-12.5, 40.0, 7.25};
        // The step from one column to the next, with the length of spacingX; v below is the step
        // from one row to the next, with the length of spacingY.
        const double u[3] = {0.6 * std::cos(M_PI / 6), 0.6 * std::sin(M_PI / 6), 0.0};
        const double v[3] = {0.0, 0.7 * 0.6, 0.7 * 0.8};
        // Corners go round the slice: start, end of the first row, opposite corner, start of the
        // last row. They are pixel positions, so three columns are 2 steps of u apart and two rows
        // are 1 step of v.
        for (int i = 0; i < 3; ++i) {
            mpr.corners[0][i] = origin[i];
            mpr.corners[1][i] = origin[i] + 2 * u[i];
            mpr.corners[2][i] = origin[i] + 2 * u[i] + v[i];
            mpr.corners[3][i] = origin[i] + v[i];
        }
        mpr.hasCorners = true;
    }
    // Owns the image to which the fake holds a plain pointer. It is declared first and therefore
    // destroyed after the fake.
    std::unique_ptr<DBDataset> reference;
    FakeMprView mpr;
};

} // namespace

TEST(SliceStagingMpr, TheRawSliceIsFlippedToTopRowFirstAndCarriesThePlaneShown)
{
    MprBench b;
    StagingRecorder staged(b.mpr.menu);
    entry(b.mpr.menu, "暂存原始数据")->trigger();
    ASSERT_EQ(staged.raw.size(), 1);
    const RawData& r = staged.raw.at(0);
    // The buffer's first row is the lowest one, so the rows change places. The two spare values at
    // its end are left out, as only 3 x 2 are used.
    EXPECT_EQ(r.pixels, QList<short>({4, 5, 6, 1, 2, 3}));
    EXPECT_EQ(r.width, 3);
    EXPECT_EQ(r.height, 2);
    EXPECT_DOUBLE_EQ(r.windowWidth, b.mpr.GetWindowWidth());
    EXPECT_EQ(r.description, "MPR 矢状位 原始数据 切片 5/20");
    EXPECT_EQ(r.spacing, "0.7\\0.6");
    // Thickness and modality come from the reference image, while position, orientation and
    // spacing describe the slice shown.
    EXPECT_DOUBLE_EQ(r.thickness, 2.5);
    EXPECT_EQ(r.modality, "CT");
    EXPECT_TRUE(r.sourceSeries.isEmpty());

    // The top-left pixel as emitted is buffer pixel (0, 1); rows run along u, and going down the
    // emitted picture goes down the buffer's v. Not the reference image's 10\20\30, 1\0\0\0\1\0.
    const std::vector<double> position = numbers(r.position);
    ASSERT_EQ(position.size(), 3u);
    // After the flip the first pixel emitted is the start of the buffer's last row, which is
    // corner 3.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(position[i], b.mpr.corners[3][i], 1e-8);
    const std::vector<double> orientation = numbers(r.orientation);
    ASSERT_EQ(orientation.size(), 6u);
    // Unit directions: u divided by 0.6, then v divided by 0.7 with its sign reversed, because the
    // emitted rows run down and v runs up.
    const double expected[6] = {std::cos(M_PI / 6), std::sin(M_PI / 6), 0.0, 0.0, -0.6, -0.8};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(orientation[i], expected[i], 1e-8) << i;
}

TEST(SliceStagingMpr, WithoutAReferenceImageTheTextsStayEmpty)
{
    MprBench b;
    // The pixels are still staged, but every text taken into account below stays empty. That
    // includes the spacing, although the fake has values for it.
    b.mpr.reference = nullptr;
    StagingRecorder staged(b.mpr.menu);
    entry(b.mpr.menu, "暂存原始数据")->trigger();
    ASSERT_EQ(staged.raw.size(), 1);
    const RawData& r = staged.raw.at(0);
    EXPECT_EQ(r.pixels.size(), 6);
    for (const QString& text : {r.position, r.orientation, r.spacing, r.modality, r.study})
        EXPECT_TRUE(text.isEmpty());
    EXPECT_EQ(r.thickness, 0.0);
}

TEST(SliceStagingMpr, NoSliceOrNoBufferStagesNothing)
{
    MprBench b;
    StagingRecorder staged(b.mpr.menu);
    b.mpr.sliceWidth = 0;
    entry(b.mpr.menu, "暂存原始数据")->trigger();
    // The width is put back before the buffer is emptied, so that each condition is tested alone.
    b.mpr.sliceWidth = 3;
    b.mpr.buffer.clear();
    entry(b.mpr.menu, "暂存原始数据")->trigger();
    EXPECT_TRUE(staged.raw.isEmpty());

    // Corners the view cannot give: the slice is staged without position and orientation.
    MprBench c;
    // Corners are needed only for position and orientation. The spacing text does not depend on
    // them.
    c.mpr.hasCorners = false;
    StagingRecorder stagedC(c.mpr.menu);
    entry(c.mpr.menu, "暂存原始数据")->trigger();
    ASSERT_EQ(stagedC.raw.size(), 1);
    EXPECT_TRUE(stagedC.raw.at(0).position.isEmpty());
    EXPECT_TRUE(stagedC.raw.at(0).orientation.isEmpty());
    EXPECT_EQ(stagedC.raw.at(0).spacing, "0.7\\0.6");
}

TEST(SliceStagingMpr, TheActiveViewIsShotInactiveAMomentLaterAndActiveAgainAfterwards)
{
    MprBench b;
    b.mpr.resize(80, 60);
    StagingRecorder staged(b.mpr.menu);
    // A second listener beside the recorder, used for its wait().
    QSignalSpy shots(b.mpr.menu, &ImageMenuManager::screenshotStoreRequested);

    b.mpr.SetActived(false);
    entry(b.mpr.menu, "暂存截屏图像")->trigger();
    ASSERT_EQ(staged.shots.size(), 1);
    EXPECT_EQ(staged.shots.at(0).description, "MPR 矢状位 切片 5/20");

    // An active view is first made inactive and shot later, so the trigger returns without a
    // result and the view reads as inactive in between.
    b.mpr.SetActived(true);
    bool activeWhenShot = true;
    QObject::connect(b.mpr.menu, &ImageMenuManager::screenshotStoreRequested, b.mpr.menu,
                     [&] { activeWhenShot = b.mpr.IsActived(); });
    entry(b.mpr.menu, "暂存截屏图像")->trigger();
    EXPECT_EQ(staged.shots.size(), 1); // not yet
    EXPECT_FALSE(b.mpr.IsActived());
    b.mpr.sliceIndex = 6; // the description is made when the shot is taken
    // Runs the event loop until the signal comes, for at most five seconds. Without it the delayed
    // shot could not be taken.
    ASSERT_TRUE(shots.wait(5000));
    ASSERT_EQ(staged.shots.size(), 2);
    // The view is active again before the signal goes out, so receivers never see it in its
    // temporary state.
    EXPECT_TRUE(activeWhenShot);
    EXPECT_TRUE(b.mpr.IsActived());
    EXPECT_EQ(staged.shots.at(1).description, "MPR 矢状位 切片 7/20");
    EXPECT_EQ(staged.shots.at(1).image.size(), QSize(80, 60));
}

// ---------------------------------------------------------------------------------------------

TEST(SliceStagingCpr, RotationsNearAHalfTurnStoreThePictureTurnedAsShown)
{
    // Only rotations less than 15 degrees from a half turn change the pixels: -180 counts as 180
    // and 170 is 10 away, while 165 and 195 lie exactly on the limit and leave the picture as it
    // is.
    const struct
    {
        double rotation;
        QList<short> pixels;
    } cases[] = {{-180, {6, 5, 4, 3, 2, 1}},
                 {170, {6, 5, 4, 3, 2, 1}},
                 {165, {1, 2, 3, 4, 5, 6}},
                 {195, {1, 2, 3, 4, 5, 6}},
                 {0, {1, 2, 3, 4, 5, 6}}};
    for (const auto& c : cases) {
        FakeCprView cpr;
        std::unique_ptr<DBDataset> volume(makeSlice(taggedSlice(ctSpec(2, 2, {0, 0, 0, 0}))));
        // Supplies the modality, but not the thickness: its tag says 2.5 and the staged value is
        // the view's own 3.0.
        cpr.volume = volume.get();
        cpr.rotation = c.rotation;
        cpr.thickness = 3.0;
        cpr.pixels = {1, 2, 3, 4, 5, 6};
        cpr.curve.width = 3;
        cpr.curve.height = 2;
        cpr.curve.spacingX = 0.25;
        cpr.curve.spacingY = 0.5;
        StagingRecorder staged(cpr.menu);
        entry(cpr.menu, "暂存原始数据")->trigger();
        ASSERT_EQ(staged.raw.size(), 1) << c.rotation;
        const RawData& r = staged.raw.at(0);
        EXPECT_EQ(r.pixels, c.pixels) << c.rotation;
        // spacingY comes first here too. Position and orientation stay empty, as a curved surface
        // has no single plane to describe.
        EXPECT_EQ(r.spacing, "0.5\\0.25");
        EXPECT_TRUE(r.position.isEmpty());
        EXPECT_TRUE(r.orientation.isEmpty());
        EXPECT_DOUBLE_EQ(r.thickness, 3.0);
        EXPECT_EQ(r.modality, "CT");
        EXPECT_DOUBLE_EQ(r.windowWidth, 400.0);
        EXPECT_EQ(r.description, "CPR 曲面重建 原始数据");
    }
}

TEST(SliceStagingCpr, NoCurveImageOrAnEmptyOneStagesNothing)
{
    FakeCprView cpr;
    StagingRecorder staged(cpr.menu);
    cpr.hasCurve = false;
    entry(cpr.menu, "暂存原始数据")->trigger();
    cpr.hasCurve = true;
    // A curve image exists but has no width. The two pixels left in the buffer must not be staged.
    cpr.curve.width = 0;
    cpr.curve.height = 2;
    cpr.pixels = {1, 2};
    entry(cpr.menu, "暂存原始数据")->trigger();
    EXPECT_TRUE(staged.raw.isEmpty());
    // The screenshot does not depend on the curve image having any size, so it is staged even in
    // this state.
    entry(cpr.menu, "暂存截屏图像")->trigger();
    ASSERT_EQ(staged.shots.size(), 1);
    EXPECT_EQ(staged.shots.at(0).description, "CPR 曲面重建");
}

TEST(SliceStaging3D, TheScreenshotIsTheRenderingNotTheWidget)
{
    Fake3DView volume;
    volume.resize(120, 90);
    StagingRecorder staged(volume.menu);
    entry(volume.menu, "暂存截屏图像")->trigger();
    ASSERT_EQ(staged.shots.size(), 1);
    EXPECT_EQ(staged.shots.at(0).description, "VR 体绘制");
    // The picture must equal the one the fake holds as its rendering; a grab of the widget would
    // not do.
    EXPECT_EQ(staged.shots.at(0).image, volume.rendering);
    // A 3D view has no single slice to hand over, so its menu lacks the raw data entry.
    EXPECT_EQ(entry(volume.menu, "暂存原始数据"), nullptr);
}
