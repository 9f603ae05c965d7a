// The 3D annotation kinds: the factory's vocabulary, the length's meta-object, the region
// statistics on slices of known values, and length, angle and region tools placed with the
// mouse on the MPR views of a container.
#include "AnnotationTestSupport.h"

#include "data/Image2D.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "viewer3d/View3DAnnAngle.h"
#include "viewer3d/View3DAnnArrowWithText.h"
#include "viewer3d/View3DAnnCircle.h"
#include "viewer3d/View3DAnnFreeHand.h"
#include "viewer3d/View3DAnnMeasuringlength.h"
#include "viewer3d/View3DAnnRectangle.h"
#include "viewer3d/View3DAnnRegionStatistics.h"
#include "viewer3d/View3DAnnText.h"
#include "viewer3d/View3DAnnotationFactory.h"

#include <QMetaMethod>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

using namespace anntest;

// Recognising a name and creating a tool are checked separately for each row. The unknown names
// differ from real ones by case, a leading space or a single letter, so a lookup that trims or
// ignores case would fail here.
TEST(AnnotationFactory, KnowsTheSevenNamesCaseSensitivelyAndCreatesTheBuiltKinds)
{
    using Check = std::function<bool(View3DAnnotationBase*)>;
    // The argument is a null pointer that only carries the type and is never dereferenced. The
    // returned check tests for that type with dynamic_cast, so an object of a derived class would
    // pass as well.
    auto is = [](auto* sample) -> Check {
        using T = std::remove_pointer_t<decltype(sample)>;
        return [](View3DAnnotationBase* tool) { return dynamic_cast<T*>(tool) != nullptr; };
    };
    const struct {
        const char* name;
        bool known;
        Check kind; // null: nothing is created
    } cases[] = {
        {"View3DAnnMeasuringlength", true, is((View3DAnnMeasuringlength*)nullptr)},
        {"View3DAnnAngle", true, is((View3DAnnAngle*)nullptr)},
        {"View3DAnnCircle", true, is((View3DAnnCircle*)nullptr)},
        {"View3DAnnRectangle", true, is((View3DAnnRectangle*)nullptr)},
        {"View3DAnnFreeHand", true, is((View3DAnnFreeHand*)nullptr)},
        {"View3DAnnText", true, is((View3DAnnText*)nullptr)},
        {"View3DAnnArrowWithText", true, is((View3DAnnArrowWithText*)nullptr)},
        {"view3dannangle", false, nullptr},
        {"VIEW3DANNCIRCLE", false, nullptr},
        {"View3DAnnMeasuringLength", false, nullptr},
        {" View3DAnnAngle", false, nullptr},
        {"View3DAnnLine", false, nullptr},
        {"", false, nullptr},
    };
    View3DAnnotationFactory factory;
    for (const auto& c : cases) {
        const QString name = QString::fromLatin1(c.name);
        EXPECT_EQ(factory.ContainContainAnnotation(name), c.known) << c.name;
        // The factory hands back a bare pointer, and the test takes ownership so that each tool is
        // destroyed at the end of its row.
        std::unique_ptr<View3DAnnotationBase> tool(factory.CreatAnnotation(name));
        // An empty check stands for "nothing is created", so a tool must exist exactly when the
        // row has a check.
        EXPECT_EQ(tool != nullptr, bool(c.kind)) << c.name;
        if (tool && c.kind)
            EXPECT_TRUE(c.kind(tool.get())) << c.name;
    }
    EXPECT_EQ(View3DAnnotationFactory::Names().size(), 7);
    // "View3DAnnLine" is not among the seven names, and offering a creator for it is answered with
    // false.
    EXPECT_FALSE(View3DAnnotationFactory::SetCreator(QStringLiteral("View3DAnnLine"), nullptr));
}

// Calls by name depend on the exact text of the signatures, which the compiler does not check at
// the call site. Renaming a slot, changing a parameter type or reordering the declarations makes
// this test fail.
TEST(AnnotationLength, IsInvokableByNameWithItsSlotParameterNames)
{
    const QMetaObject& meta = View3DAnnMeasuringlength::staticMetaObject;
    QStringList signatures;
    // Starting at methodOffset() leaves out the methods inherited from the base classes, so the
    // list holds just what this class declares, in order of declaration.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        signatures << QString::fromLatin1(meta.method(i).methodSignature());
    EXPECT_EQ(signatures, (QStringList{"DeleteAnnObj()", "paintEvent(QWidget*,QPaintEvent*)", "paintGL(QWidget*)",
                                       "mousePressEvent(QWidget*,QMouseEvent*)",
                                       "mouseReleaseEvent(QWidget*,QMouseEvent*)",
                                       "mouseMoveEvent(QWidget*,QMouseEvent*)", "GetStartPoint()", "GetEndPoint()",
                                       "GetTextPointWindow()", "Init(double*,double*,double*)"}));
    // The lookup needs the normalised signature, without spaces after the commas, and returns -1
    // when nothing matches.
    const int init = meta.indexOfMethod("Init(double*,double*,double*)");
    ASSERT_GE(init, 0);
    EXPECT_EQ(meta.method(init).parameterNames(),
              (QList<QByteArray>{"StartPoint", "EndPoint", "TextPointWindow"}));
    // The parameter is really named like a class here. The name is part of the meta-object, so it
    // has to stay as it is.
    EXPECT_EQ(meta.method(meta.indexOfMethod("paintGL(QWidget*)")).parameterNames(), QList<QByteArray>{"QImageWidget"});

    View3DAnnMeasuringlength tool;
    double start[3] = {1, 2, 3}, end[3] = {4, 5, 6}, label[2] = {0.25, 0.75};
    // The tool lives in the calling thread, so the call runs at once and the pointers to the local
    // arrays are still valid while it does.
    ASSERT_TRUE(QMetaObject::invokeMethod(&tool, "Init", Q_ARG(double*, start), Q_ARG(double*, end),
                                          Q_ARG(double*, label)));
    // State 2 means both end points are set, the same value that two clicks on a view lead to.
    EXPECT_EQ(tool.GetState(), 2);
    double* stored = nullptr;
    // The type given for the return value has to match the slot's declared type, otherwise the
    // call fails and stored stays null.
    ASSERT_TRUE(QMetaObject::invokeMethod(&tool, "GetEndPoint", Q_RETURN_ARG(double*, stored)));
    EXPECT_EQ(stored[1], 5.0);
    EXPECT_EQ(tool.GetTextPointWindow()[1], 0.75);
    // Only one point: the state stays.
    View3DAnnMeasuringlength half;
    half.Init(start, nullptr, nullptr);
    EXPECT_EQ(half.GetState(), 0);
}

// ---- statistics -------------------------------------------------------------------------------

TEST(AnnotationStatistics, CircleAndRectangleTextsOnKnownPixels)
{
    const auto image = rampImage();
    // The two points of a circle are the ends of a diameter: (10, 20) to (30, 20) is a radius of
    // 10 pixels, or 5 mm, hence 78.54 mm^2. With 1.0 mm rows the half axes are 5 and 10 mm, so the
    // area doubles to 157.08. The rectangle's area uses its exact sides, 2.45 × 2.2 = 5.39 mm^2,
    // while its pixels are taken from the rounded-out range.
    const struct {
        const char* name;
        bool circle;
        const Image2D* image;
        double sx, sy, x1, y1, x2, y2;
        QList<QString> texts;
    } cases[] = {
        // A disc symmetric about (20, 20): mean 20 + 100 × 20.
        {"circle of 20 pixels at 0.5 mm", true, image.get(), 0.5, 0.5, 10, 20, 30, 20,
         {"面积:78.54 mm^2", "平均值: 2020.0", "", "周长:31.42 mm"}},
        // Unequal spacings make an ellipse: its perimeter, not the x spacing alone.
        {"circle on 0.5 × 1.0 mm pixels", true, image.get(), 0.5, 1.0, 10, 20, 30, 20,
         {"面积:157.08 mm^2", "平均值: 2020.0", "", "周长:48.44 mm"}},
        // Columns 10 .. 16 and rows 20 .. 26: means 13 and 23, variances 4 each.
        {"rectangle of 49 pixels", false, image.get(), 0.5, 0.5, 10.3, 20.7, 15.2, 25.1,
         {"面积:5.39 mm^2", "平均值: 2313.0", "标准差: 200.0", "周长:9.30 mm"}},
        {"rectangle reaching the last column", false, image.get(), 1.0, 1.0, 35.0, 5.0, 39.5, 10.0,
         {"面积:22.50 mm^2", "平均值: ***", "标准差: ***", "周长:19.00 mm"}},
        {"circle over the first row", true, image.get(), 1.0, 1.0, 5.0, 1.0, 9.0, 1.0,
         {"面积:12.57 mm^2", "平均值: ***", "标准差: ***", "周长:12.57 mm"}},
        {"rectangle without an image", false, nullptr, 1.0, 1.0, 2.0, 2.0, 6.0, 6.0,
         {"面积:16.00 mm^2", "平均值: --", "标准差: --", "周长:16.00 mm"}},
    };
    for (const auto& c : cases) {
        const QList<QString> texts = c.circle
                                         ? RegionStatistics::circleTexts(c.image, c.sx, c.sy, 40, 40, c.x1, c.y1, c.x2, c.y2)
                                         : RegionStatistics::rectangleTexts(c.image, c.sx, c.sy, 40, 40, c.x1, c.y1, c.x2,
                                                                            c.y2);
        // The length is asserted first because the loop below indexes four lines.
        ASSERT_EQ(texts.size(), 4) << c.name;
        for (int i = 0; i < 4; ++i) {
            // An empty expected text means that only the label of the deviation line is compared,
            // not its number.
            if (c.texts[i].isEmpty())
                EXPECT_TRUE(texts[i].startsWith(QStringLiteral("标准差: "))) << c.name;
            else
                EXPECT_EQ(texts[i], c.texts[i]) << c.name << " line " << i;
        }
    }
}

// The expected count and mean come from a plain scan over the whole slice, with no bounding range
// that could cut pixels off. Pixel (16, 13), for instance, is about 2.63 from the centre and has
// to be counted.
TEST(AnnotationStatistics, CircleCountsEveryPixelWithinItsRadius)
{
    // Centre (13.4, 13.4), radius 2.9: pixels of columns and rows 15 and 16 lie inside too.
    const double cx = 13.4, cy = 13.4, r = 2.9;
    const auto image = rampImage();
    long long inside = 0, beyond14 = 0;
    double sum = 0.0;
    for (int row = 0; row < 40; ++row)
        for (int col = 0; col < 40; ++col)
            if (std::hypot(col - cx, row - cy) <= r) {
                // The mean is built from the same pixels as the count, so a pixel lost on one side
                // of the disc shows in both checks.
                ++inside;
                sum += image->GetPt(col, row);
                beyond14 += (col > 14 || row > 14) ? 1 : 0;
            }
    // This guards the test data: if no pixel beyond 14 were inside, the test could pass without
    // covering the case it is written for. It also keeps the division below from having a zero
    // count.
    ASSERT_GT(beyond14, 0);
    EXPECT_EQ(RegionStatistics::circlePixelCount(40, 40, cx - r, cy, cx + r, cy), inside);
    const QList<QString> texts = RegionStatistics::circleTexts(image.get(), 1, 1, 40, 40, cx - r, cy, cx + r, cy);
    // value(1) yields an empty string when the list is too short, so a missing line fails the
    // comparison instead of ending the test.
    EXPECT_EQ(texts.value(1), QStringLiteral("平均值: ") + QString::number(sum / double(inside), 'f', 1));
}

// The lengths of the vectors must not matter: (1, 0, 0) and (3, 3, 0) give 3 / sqrt(18) = 0.707,
// which is 45 degrees. Parallel and opposite vectors sit at the ends of the cosine's range. A zero
// vector has no direction, and the expected reading is 90.
TEST(AnnotationAngle, DegreesBetweenVectors)
{
    const double x[3] = {1, 0, 0}, y[3] = {0, 2, 0}, diagonal[3] = {3, 3, 0}, back[3] = {-1, 0, 0}, zero[3] = {0, 0, 0};
    EXPECT_EQ(View3DAnnAngle::AngleText(View3DAnnAngle::AngleDegrees(x, y)), QStringLiteral("90.0 °"));
    EXPECT_EQ(View3DAnnAngle::AngleText(View3DAnnAngle::AngleDegrees(x, diagonal)), QStringLiteral("45.0 °"));
    EXPECT_EQ(View3DAnnAngle::AngleText(View3DAnnAngle::AngleDegrees(x, x)), QStringLiteral("0.0 °"));
    EXPECT_EQ(View3DAnnAngle::AngleText(View3DAnnAngle::AngleDegrees(x, back)), QStringLiteral("180.0 °"));
    EXPECT_EQ(View3DAnnAngle::AngleText(View3DAnnAngle::AngleDegrees(x, zero)), QStringLiteral("90.0 °"));
}

// ---- tools on MPR views -----------------------------------------------------------------------

namespace {

// The annotation placed last, as its kind.
template <typename T>
T* lastPlaced(const Container& c)
{
    // T may be a common base as well as a concrete kind, which lets one test handle circles and
    // rectangles alike. The result is null for an empty list or another kind.
    return c->GetCompletedAnns().isEmpty() ? nullptr : dynamic_cast<T*>(c->GetCompletedAnns().last());
}

} // namespace

TEST(AnnotationLengthOnMpr, TwoClicksHundredPixelsApartAtHalfMillimetreRead50mm)
{
    Container c(makeVolume({220, 40, 20}, {0.5, 0.5, 0.5}));
    MPRView* axial = c.mpr(0);
    // The second click is at column 150, so the view has to show the volume's long side across for
    // the distance to hold.
    ASSERT_EQ(axial->GetSliceWidth(), 220);
    c->AddActivedAnnTools(QStringLiteral("View3DAnnMeasuringlength"));
    const QPointF a = windowOfImage(axial, 50.5, 20.5), b = windowOfImage(axial, 150.5, 20.5);
    click(axial, a);
    // The annotation is already in the completed list after the first click, in state 1. The
    // second click then finishes this same object, which is why the pointer can be used again.
    auto* length = lastPlaced<View3DAnnMeasuringlength>(c);
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length->GetState(), 1);
    click(axial, b);
    EXPECT_EQ(length->GetState(), 2);
    EXPECT_EQ(length->MeasureText(), QStringLiteral("50 mm"));
    // The label sits 50 pixels right of and below the segment's middle.
    EXPECT_NEAR(length->GetTextPointWindow()[0] * axial->width(), (a.x() + b.x()) / 2 + 50, 1e-6);
    EXPECT_NEAR(length->GetTextPointWindow()[1] * axial->height(), (a.y() + b.y()) / 2 + 50, 1e-6);
    // A press outside the image places nothing.
    c->AddActivedAnnTools(QStringLiteral("View3DAnnMeasuringlength"));
    click(axial, windowOfImage(axial, -5, 20));
    EXPECT_EQ(c->GetCompletedAnns().size(), 1);
    // A first point near the right edge puts the label anchor at 0.9 of the width.
    const QPointF nearEdge = windowOfImage(axial, 219.5, 20.5);
    // Beyond 0.8 of the width the usual shift of 0.1 would pass 0.9, so the cap is certain to be
    // what sets the anchor.
    ASSERT_GT(nearEdge.x() / axial->width(), 0.8);
    // The tool is not selected again here: the press outside the image left it active, and this
    // click places its first point.
    click(axial, nearEdge);
    auto* capped = lastPlaced<View3DAnnMeasuringlength>(c);
    // A result equal to the first length would mean that the click had placed nothing new.
    ASSERT_NE(capped, length);
    EXPECT_DOUBLE_EQ(capped->GetTextPointWindow()[0], 0.9);
    // The height is not capped for this point, so the anchor lies 0.1 below it, compared to within
    // one window pixel.
    EXPECT_NEAR(capped->GetTextPointWindow()[1], nearEdge.y() / axial->height() + 0.1, 1.0 / axial->height());
}

TEST(AnnotationLengthOnMpr, PointsWithinHalfAMillimetreOfThePlaneAreShown)
{
    Container c(makeVolume({60, 40, 20}, {0.5, 0.5, 0.5}));
    MPRView* axial = c.mpr(0);
    double p[3], q[3], normal[3];
    ASSERT_TRUE(axial->MprImageToDevice(10.5, 10.5, p));
    ASSERT_TRUE(axial->MprImageToDevice(40.5, 10.5, q));
    axial->GetActualNormalDevice(normal);
    // The start is moved off the plane to either side, just within and just beyond the limit of
    // half a millimetre, to show that the sign of the distance does not matter.
    for (const double offset : {0.4, -0.4, 0.6, -0.6}) {
        double start[3], end[3];
        for (int i = 0; i < 3; ++i) {
            start[i] = p[i] + offset * normal[i];
            // The end stays in the plane, so it must remain shown even when the start is hidden:
            // each end is judged by itself.
            end[i] = q[i];
        }
        View3DAnnMeasuringlength length;
        length.SetVisualObject(axial);
        length.Init(start, end, nullptr);
        EXPECT_EQ(length.IsStartShown(), std::fabs(offset) < 0.5) << offset;
        EXPECT_TRUE(length.IsEndShown());
    }
}

TEST(AnnotationAngleOnMpr, ClicksReadTheAngleInPatientSpace)
{
    // The first click is the vertex and the other two end the arms. In the second row the arms
    // from (100.5, 20.5) are (10, 0) and (10, 10), which gives 45 degrees. Measured at the second
    // point the same clicks would read 90.
    const struct {
        const char* name;
        std::array<int, 3> dims;
        std::array<double, 3> spacing;
        int plane;
        double a[2], b[2], c[2];
        const char* text;
    } cases[] = {
        {"right angle", {220, 40, 20}, {0.5, 0.5, 0.5}, 0, {100.5, 20.5}, {110.5, 20.5}, {100.5, 30.5}, "90.0 °"},
        {"half a right angle", {220, 40, 20}, {0.5, 0.5, 0.5}, 0, {100.5, 20.5}, {110.5, 20.5}, {110.5, 30.5}, "45.0 °"},
        {"collinear beyond B", {220, 40, 20}, {0.5, 0.5, 0.5}, 0, {100.5, 20.5}, {110.5, 20.5}, {120.5, 20.5}, "0.0 °"},
        // 4 × 0.7 mm across, 1 × 2.8 mm down: 45 degrees in the patient (76.0 through pixels).
        {"coronal 0.7 × 2.8 mm pixels", {60, 10, 30}, {0.7, 1.0, 2.8}, 1, {20.5, 10.5}, {30.5, 10.5}, {24.5, 11.5}, "45.0 °"},
    };
    for (const auto& k : cases) {
        Container c(makeVolume(k.dims, k.spacing));
        MPRView* view = c.mpr(k.plane);
        if (k.plane == 1) {
            // The coronal row counts on 0.7 mm across and 2.8 mm down. If the view chose other
            // spacings, its expected angle would be wrong for a reason unrelated to the angle
            // tool.
            ASSERT_DOUBLE_EQ(view->GetPixelSpacingX(), 0.7);
            ASSERT_DOUBLE_EQ(view->GetPixelSpacingY(), 2.8);
        }
        c->AddActivedAnnTools(QStringLiteral("View3DAnnAngle"));
        for (const double* p : {k.a, k.b, k.c})
            click(view, windowOfImage(view, p[0], p[1]));
        auto* angle = lastPlaced<View3DAnnAngle>(c);
        ASSERT_NE(angle, nullptr) << k.name;
        // The state equals the number of points placed, so 3 means the angle is complete.
        EXPECT_EQ(angle->GetState(), 3) << k.name;
        EXPECT_EQ(angle->MeasureText(), QString::fromUtf8(k.text)) << k.name;
    }
}

// Moving the whole angle must be a pure translation: each point shifts by the same vector, and the
// reading stays at 90 degrees.
TEST(AnnotationAngleOnMpr, DraggingAnArmMovesAllPoints)
{
    Container c(makeVolume({220, 40, 20}, {0.5, 0.5, 0.5}));
    MPRView* axial = c.mpr(0);
    c->AddActivedAnnTools(QStringLiteral("View3DAnnAngle"));
    for (const QPointF& p : {windowOfImage(axial, 100.5, 20.5), windowOfImage(axial, 120.5, 20.5),
                             windowOfImage(axial, 100.5, 35.5)})
        click(axial, p);
    auto* angle = lastPlaced<View3DAnnAngle>(c);
    ASSERT_NE(angle, nullptr);
    double before[3][3];
    // The coordinates are copied before the drag because the getters return pointers, through
    // which the moved values are read afterwards.
    std::copy(angle->GetVertex(), angle->GetVertex() + 3, before[0]);
    std::copy(angle->GetPointB(), angle->GetPointB() + 3, before[1]);
    std::copy(angle->GetPointC(), angle->GetPointC() + 3, before[2]);
    // Column 110.5 is the middle of the arm from 100.5 to 120.5, well away from both of its ends,
    // so the press takes hold of the arm and not of a single point.
    const QPointF onArm = windowOfImage(axial, 110.5, 20.5);
    press(axial, onArm);
    moveTo(axial, onArm + QPointF(30, 20), Qt::LeftButton);
    release(axial, onArm + QPointF(30, 20));
    const double* after[3] = {angle->GetVertex(), angle->GetPointB(), angle->GetPointC()};
    double delta[3];
    for (int i = 0; i < 3; ++i)
        delta[i] = after[0][i] - before[0][i];
    // Without this check an angle that had not moved at all would pass the comparisons below, with
    // every difference at zero.
    EXPECT_GT(std::hypot(delta[0], delta[1], delta[2]), 1.0);
    for (int p = 1; p < 3; ++p)
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(after[p][i] - before[p][i], delta[i], 1e-9) << p << " " << i;
    EXPECT_EQ(angle->MeasureText(), QStringLiteral("90.0 °"));
}

// The limit separates a click with a slight tremble from a real drag. After 2 pixels the region
// still has one point and no end point, while 3 pixels are enough to set the second.
TEST(AnnotationRegionsOnMpr, DragOfThreePixelsPlacesTheSecondPointTwoDoNot)
{
    for (const char* kind : {"View3DAnnCircle", "View3DAnnRectangle"}) {
        for (const int drag : {2, 3}) {
            // Each kind and distance starts with its own container, so a region left with one
            // point cannot receive the press of the next round.
            Container c(makeVolume({60, 40, 20}, {0.5, 0.5, 0.5}));
            MPRView* axial = c.mpr(0);
            c->AddActivedAnnTools(QString::fromLatin1(kind));
            const QPointF start = windowOfImage(axial, 20.5, 20.5);
            press(axial, start);
            moveTo(axial, start + QPointF(drag, 0), Qt::LeftButton);
            release(axial, start + QPointF(drag, 0));
            auto* region = lastPlaced<View3DAnnRegionBase>(c);
            ASSERT_NE(region, nullptr) << kind;
            EXPECT_EQ(region->GetPointCount(), drag == 2 ? 1 : 2) << kind << " " << drag;
            EXPECT_EQ(region->GetEndPoint() != nullptr, drag == 3) << kind << " " << drag;
            // The tolerance follows the slab thickness of the view, half of it to either side, and
            // already holds for a region with only one point.
            EXPECT_DOUBLE_EQ(region->GetPlaneTolerance(), 0.5 * axial->GetSlabThickness()) << kind;
            // With one point there is no shape to measure, so the texts are checked for the longer
            // drag alone.
            if (drag == 2)
                continue;
            (void)axial->grab(); // a paint computes the texts
            const QList<QString> texts = region->GetTexts();
            ASSERT_EQ(texts.size(), 4) << kind;
            EXPECT_TRUE(texts[0].startsWith(QStringLiteral("面积:"))) << kind;
            EXPECT_TRUE(texts[1].startsWith(QStringLiteral("平均值: "))) << kind;
            EXPECT_TRUE(texts[2].startsWith(QStringLiteral("标准差: "))) << kind;
            EXPECT_TRUE(texts[3].startsWith(QStringLiteral("周长:"))) << kind;
        }
    }
}
