// The CPR, thick CPR, lumen and cross-section generators and the voxel kernels.
#include "CprPhantoms.h"

#include "cpr/CPRAlgorithm.h"
#include "cpr/CPRInterpolation.h"
#include "data/Image2D.h"

#include <vtkImageInterpolator.h>
#include <vtkNew.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

using namespace cprtest;

namespace {

constexpr double kPi = 3.14159265358979323846;
const auto kCubic = CPRInterpolation::Tricubic;

// An axis-aligned volume of `dims` with unit spacing and the given voxel function.
vtkSmartPointer<vtkImageData> plainVolume(int nx, int ny, int nz, const std::function<short(int, int, int)>& value)
{
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(nx, ny, nz);
    image->AllocateScalars(VTK_SHORT, 1);
    auto* data = static_cast<short*>(image->GetScalarPointer());
    // The voxel function is called with x running fastest, then y, then z. A function that draws
    // random numbers depends on this order to give the same volume again.
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
                data[x + nx * (y + ny * z)] = value(x, y, z);
    return image;
}

// Columns of a row at or above the threshold: count and mean column.
void band(const CurveImage& image, int row, int& count, double& mean)
{
    count = 0;
    double sum = 0;
    for (int c = 0; c < image.width; ++c)
        if (image.GetPt(c, row) >= kThreshold) {
            ++count;
            sum += c;
        }
    // A row without tube gives -1, which no column can have, so a mean check near the centre fails
    // instead of dividing by zero.
    mean = count ? sum / count : -1;
}

// Centre lines with a tube volume around each, built once for the suite and shared by its tests. A
// test that changed a line or a volume would change the input of those that run after it.
struct Phantoms : public ::testing::Test
{
    static void SetUpTestSuite()
    {
        arcLine = new QList<Point3D>(arc(Point3D{-6, 0, 0}, 12.0, -60, 60, 0.28));
        arcPhantom = new PhantomVolume(tubeVolume(*arcLine));
        // The slanted line runs along a unit vector 40 degrees from the z axis, from -10 to +10
        // mm, so it is 20 mm long and its middle is the origin. The tests below rely on both
        // facts.
        const double a = 40 * kPi / 180, b = 30 * kPi / 180;
        const Point3D u{std::sin(a) * std::cos(b), std::sin(a) * std::sin(b), std::cos(a)};
        slantLine = new QList<Point3D>(line(Point3D{-10 * u.x, -10 * u.y, -10 * u.z}, Point3D{10 * u.x, 10 * u.y, 10 * u.z}, 60));
        slantPhantom = new PhantomVolume(tubeVolume(*slantLine));
        helixLine = new QList<Point3D>(helix(8.0, 14.0, 1.2, 0.25));
        helixPhantom = new PhantomVolume(tubeVolume(*helixLine));
    }
    static void TearDownTestSuite()
    {
        delete arcPhantom;
        delete slantPhantom;
        delete helixPhantom;
        delete arcLine;
        delete slantLine;
        delete helixLine;
    }
    static QList<Point3D>* arcLine;
    static QList<Point3D>* slantLine;
    static QList<Point3D>* helixLine;
    static PhantomVolume* arcPhantom;
    static PhantomVolume* slantPhantom;
    static PhantomVolume* helixPhantom;
};
QList<Point3D>* Phantoms::arcLine = nullptr;
QList<Point3D>* Phantoms::slantLine = nullptr;
QList<Point3D>* Phantoms::helixLine = nullptr;
PhantomVolume* Phantoms::arcPhantom = nullptr;
PhantomVolume* Phantoms::slantPhantom = nullptr;
PhantomVolume* Phantoms::helixPhantom = nullptr;

} // namespace

TEST_F(Phantoms, AnArcAcrossTheSamplingDirectionIsAStraightBandAsLongAsTheArc)
{
    double d[3] = {0, 0, 1};
    std::unique_ptr<CurveImage> image(
        CPRAlgorithm::GenerateCPRImage(arcPhantom->volume.get(), *arcLine, d, 20, 20, 0.5, 0.5, kCubic, 4.0, 4.0));
    ASSERT_TRUE(image);
    const double arcLength = polylineLength(*arcLine);
    // Points 0.28 mm apart at 0.5 mm rows: the rows add up to the extended arc, not 1.8 times it.
    EXPECT_NEAR((image->height - 1) * 0.5, arcLength + 8.0, 0.25 + 0.05);
    ASSERT_EQ(image->centres.size(), image->height);
    // The arc lies across d, so its offset along d does not change and the centre stays in one
    // column. A line with a part along d would move it from row to row.
    for (int c : image->centres)
        ASSERT_EQ(c, 20);
    int inside = 0;
    for (int r = 0; r < image->height; ++r)
        inside += image->GetPt(20, r) >= kThreshold;
    // The rows of the two extensions run out of the tube, so only the line's own length and one
    // radius at each end may reach the threshold.
    EXPECT_NEAR(inside * 0.5, arcLength + 2 * kRadius, 1.0); // the tube with its round ends
    for (int r : {image->height / 4, image->height / 2, 3 * image->height / 4}) {
        int count;
        double mean;
        band(*image, r, count, mean);
        EXPECT_NEAR(count * 0.5, 2 * kRadius, 1.0) << r;
        EXPECT_NEAR(mean, 20.0, 0.5) << r;
    }
    // Every pixel lies where its recorded position says: the centre column on the arc.
    const Point3D mid = image->GetPtPos(20, image->height / 2);
    const double p[3] = {mid.x, mid.y, mid.z};
    EXPECT_LT(distanceToPolyline(*arcLine, p), 0.3);
}

TEST_F(Phantoms, ALineAt40DegreesToTheSamplingDirectionIsASlantedBandAsLongAsTheLine)
{
    double d[3] = {0, 0, 2}; // need not be unit
    std::unique_ptr<CurveImage> image(
        CPRAlgorithm::GenerateCPRImage(slantPhantom->volume.get(), *slantLine, d, 60, 20, 0.5, 0.5, kCubic, 0, 0));
    ASSERT_TRUE(image);
    const double length = polylineLength(*slantLine);
    // The line's part along d moves the centre sideways and its part across d makes rows. For 20
    // mm at 40 degrees that is about 15.3 mm of shift and 12.9 mm of rows, and the two together
    // give back 20 mm.
    const int shift = image->centres.last() - image->centres.first();
    EXPECT_NEAR(shift * 0.5, length * std::cos(40 * kPi / 180), 0.5);
    EXPECT_NEAR(std::hypot(shift * 0.5, (image->height - 1) * 0.5), length, 0.5);
    for (int r = 0; r < image->height; ++r)
        ASSERT_GE(image->GetPt(image->GetCenter(r), r), kThreshold) << r;
    int count;
    double mean;
    band(*image, image->height / 2, count, mean);
    // A row cuts the slanted tube obliquely, so the band is wider than the tube by 1 / sin(40
    // degrees), about 1.56.
    EXPECT_NEAR(count * 0.5, 2 * kRadius / std::sin(40 * kPi / 180), 1.0);
    EXPECT_NEAR(mean, image->GetCenter(image->height / 2), 1.0);
}

TEST_F(Phantoms, AHelixStraightensIntoABandOnTheCentreColumn)
{
    std::unique_ptr<CurveImage> image(
        CPRAlgorithm::GenerateLumenImage(helixPhantom->volume.get(), *helixLine, 30.0, 20, 20, 0.5, 0.5, kCubic, 0, 0));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 41);
    EXPECT_NEAR((image->height - 1) * 0.5, polylineLength(*helixLine), 0.5);
    double widths = 0;
    for (int r = 0; r < image->height; ++r) {
        // The lumen image turns its sampling direction with the line, so the centre must not
        // wander although the helix bends away from any fixed direction. The width is 20 + 1 + 20
        // = 41 columns.
        ASSERT_EQ(image->GetCenter(r), 20);
        int count;
        double mean;
        band(*image, r, count, mean);
        ASSERT_NEAR(mean, 20.0, 1.0) << r;
        // A single row can only measure its width in steps of 0.5 mm. The mean over the rows evens
        // this out and allows a tighter tolerance than a single row.
        widths += count * 0.5;
    }
    EXPECT_NEAR(widths / image->height, 2 * kRadius, 0.75);
}

TEST_F(Phantoms, ACrossSectionIsADiscCentredOnTheLineInATiltedVolume)
{
    double centre[3];
    std::unique_ptr<Image2D> section(
        CPRAlgorithm::GenerateXSectionImage(slantPhantom->volume.get(), *slantLine, 0.5, 41, 0.5, centre));
    ASSERT_TRUE(section);
    ASSERT_EQ(section->width, 41);
    EXPECT_NEAR(centre[0], 0.0, 1e-9);
    // The recorded corners are the corner pixels' centres: the middle pixel lies on the line.
    double middle[3];
    // 41 pixels give a true middle at index 20. If the recorded corners were the outer edges of
    // the pixels instead of their centres, the middle would still agree only if the size were
    // handled the same way in both places.
    ASSERT_TRUE(section->GetPixelDevicePos(20, 20, middle));
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(middle[i], centre[i], 1e-6);
    int count = 0;
    double sx = 0, sy = 0;
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 41; ++x)
            if (section->GetPt(x, y) >= kThreshold) {
                ++count;
                sx += x;
                sy += y;
            }
    // Each pixel covers 0.5 * 0.5 = 0.25 square millimetres, so the count gives the disc's area,
    // allowed to be off by 12 percent. A section not square to the line would cut an ellipse with
    // a larger area.
    EXPECT_NEAR(count * 0.25, kPi * kRadius * kRadius, 0.12 * kPi * kRadius * kRadius);
    // Stops the test before the two divisions below when no pixel reached the threshold.
    ASSERT_GT(count, 0);
    EXPECT_NEAR(sx / count, 20.0, 0.5);
    EXPECT_NEAR(sy / count, 20.0, 0.5);
    EXPECT_EQ(section->GetPt(0, 0), kBackground);

    const Point3D first = slantLine->first(), last = slantLine->last();
    const struct
    {
        double fraction;
        Point3D expected;
    } cases[] = {{0.0, first},
                 {1.0, last},
                 {1.5, Point3D{last.x + 0.5 * (last.x - first.x), last.y + 0.5 * (last.y - first.y),
                               last.z + 0.5 * (last.z - first.z)}}};
    for (const auto& c : cases) {
        std::unique_ptr<Image2D> s(
            CPRAlgorithm::GenerateXSectionImage(slantPhantom->volume.get(), *slantLine, c.fraction, 9, 1.0, centre));
        ASSERT_TRUE(s);
        EXPECT_NEAR(centre[0], c.expected.x, 1e-9) << c.fraction;
        EXPECT_NEAR(centre[2], c.expected.z, 1e-9) << c.fraction;
    }
}

TEST_F(Phantoms, AThickSlabFindsATubeBesideTheSurface)
{
    // The CPR surface runs 4 mm outside the tube (radius 16 instead of 12): the slice misses
    // it, a 5 mm maximum slab across the surface finds it, minimum and average lie below.
    QList<Point3D> beside = arc(Point3D{-6, 0, 0}, 16.0, -40, 40, 0.5);
    double d[3] = {0, 0, 1};
    auto make = [&](ThicknessType type) {
        // The generators return a raw pointer that the caller owns, so it goes straight into a
        // unique_ptr.
        return std::unique_ptr<CurveImage>(CPRAlgorithm::GenerateCPRImageThickness(
            arcPhantom->volume.get(), beside, d, 5.0, type, 10, 10, 0.5, 0.5, kCubic, 0, 0));
    };
    auto slice = make(ThicknessType_Slice), most = make(ThicknessType_Max), least = make(ThicknessType_Min),
         mean = make(ThicknessType_Average);
    ASSERT_TRUE(slice && most && least && mean);
    const int r = slice->height / 2;
    // (Tricubic sampling rings a little at the tube's wall: -19 beside it, 1119 across it.)
    EXPECT_LT(std::abs(slice->GetPt(10, r)), 100);
    EXPECT_GT(most->GetPt(10, r), kTube - 100);
    // The 5 mm slab reaches 2.5 mm to either side and includes the surface itself, so its minimum
    // can be no higher than the slice. Here the slice already holds the lowest value, and the two
    // are equal.
    EXPECT_EQ(least->GetPt(10, r), slice->GetPt(10, r));
    EXPECT_GT(mean->GetPt(10, r), slice->GetPt(10, r) + 100);
    EXPECT_LT(mean->GetPt(10, r), kThreshold);
}

TEST(CprGenerators, LayoutEdgeCasesAndRefusals)
{
    PhantomVolume uniform(plainVolume(30, 30, 30, [](int, int, int) { return short(3100); }));
    DBVolume* v = uniform.volume.get();
    double d[3] = {0, 0, 1};
    QList<Point3D> straight = line(Point3D{5, 10, 10}, Point3D{15, 10, 10}, 10); // 10 mm across d
    QList<Point3D> one = {{5, 5, 5}};

    // Refusals.
    const double bad[] = {0.0, -1.0, std::nan(""), INFINITY};
    // NaN needs care: a test for s <= 0 is false for it, so a spacing must be shown to be positive
    // and finite, not merely found not to be negative or zero.
    for (double s : bad) {
        EXPECT_EQ(CPRAlgorithm::GenerateCPRImage(v, straight, d, 2, 2, s, 1.0, kCubic, 0, 0), nullptr) << s;
        EXPECT_EQ(CPRAlgorithm::GenerateCPRImage(v, straight, d, 2, 2, 1.0, s, kCubic, 0, 0), nullptr) << s;
        EXPECT_EQ(CPRAlgorithm::GenerateLumenImage(v, straight, 0, 2, 2, s, 1.0, kCubic, 0, 0), nullptr) << s;
    }
    EXPECT_EQ(CPRAlgorithm::GenerateCPRImage(v, straight, d, -1, 2, 1.0, 1.0, kCubic, 0, 0), nullptr);
    EXPECT_EQ(CPRAlgorithm::GenerateLumenImage(v, straight, 0, 2, -3, 1.0, 1.0, kCubic, 0, 0), nullptr);
    EXPECT_EQ(CPRAlgorithm::GenerateCPRImage(v, one, d, 2, 2, 1.0, 1.0, kCubic, 0, 0), nullptr);
    EXPECT_EQ(CPRAlgorithm::GenerateCPRImage(nullptr, straight, d, 2, 2, 1.0, 1.0, kCubic, 0, 0), nullptr);
    EXPECT_EQ(CPRAlgorithm::GenerateLumenImage(nullptr, straight, 0, 2, 2, 1.0, 1.0, kCubic, 0, 0), nullptr);
    EXPECT_EQ(CPRAlgorithm::GenerateCPRImageThickness(v, straight, d, 0.0, ThicknessType_Max, 2, 2, 1.0, 1.0,
                                                      kCubic, 0, 0),
              nullptr);
    // Starts away from zero to show that a refused section sets the centre to 0 rather than
    // leaving the caller's old values in it.
    double centre[3] = {7, 7, 7};
    EXPECT_EQ(CPRAlgorithm::GenerateXSectionImage(v, one, 0.5, 9, 1.0, centre), nullptr);
    EXPECT_EQ(centre[0], 0.0);

    // Row budgets: a 10 mm line across d, steps of 0.3 mm, a line along d.
    const struct
    {
        const char* name;
        QList<Point3D> points;
        int height;
    } layouts[] = {
        {"10 mm across d", straight, 11},
        {"0.3 mm steps", {{5, 10, 10}, {5.3, 10, 10}, {5.6, 10, 10}}, 2},
        {"along d", {{5, 10, 10}, {5, 10, 12}, {5, 10, 14}}, 1},
    };
    for (const auto& l : layouts) {
        QList<Point3D> points = l.points;
        std::unique_ptr<CurveImage> image(CPRAlgorithm::GenerateCPRImage(v, points, d, 2, 3, 1.0, 1.0, kCubic, 0, 0));
        ASSERT_TRUE(image) << l.name;
        // The unequal counts 2 and 3 tell the sides apart: the width is 2 + 1 + 3 = 6 and the
        // centre is column 3, so the second count is the one before the centre column.
        EXPECT_EQ(image->width, 6) << l.name;
        EXPECT_EQ(image->height, l.height) << l.name;
        EXPECT_EQ(image->centres, QList<int>(l.height, 3)) << l.name;
        EXPECT_EQ(image->columnSpacing, 1.0);
        const Point3D first = image->GetPtPos(3, 0);
        EXPECT_NEAR(first.x, 5.0, 1e-5) << l.name;
        EXPECT_NEAR(first.z, 10.0, 1e-5) << l.name;
    }

    // Slabs: type 0 is the plain CPR; n = 0 gives the single sample; a slab above 3076 keeps
    // its own minimum.
    std::unique_ptr<CurveImage> plain(CPRAlgorithm::GenerateCPRImage(v, straight, d, 2, 2, 1.0, 1.0, kCubic, 0, 0));
    for (int type = 0; type < 4; ++type) {
        // Type 0 gets 7 mm to show that its thickness is ignored, while 0.2 mm is too thin for the
        // other types to add samples beside the surface.
        const double thickness = type == 0 ? 7.0 : 0.2;
        std::unique_ptr<CurveImage> thick(CPRAlgorithm::GenerateCPRImageThickness(
            v, straight, d, thickness, ThicknessType(type), 2, 2, 1.0, 1.0, kCubic, 0, 0));
        ASSERT_TRUE(thick);
        ASSERT_EQ(thick->height, plain->height);
        for (int i = 0; i < plain->width * plain->height; ++i)
            ASSERT_EQ(thick->pixels[i], plain->pixels[i]) << type;
    }
    std::unique_ptr<CurveImage> least(
        CPRAlgorithm::GenerateCPRImageThickness(v, straight, d, 3.0, ThicknessType_Min, 2, 2, 1.0, 1.0, kCubic, 0, 0));
    // A minimum that starts from a fixed ceiling below 3100 would return that ceiling here instead
    // of the volume's value.
    EXPECT_EQ(least->GetPt(2, 5), 3100);

    // Lumen of a straight line.
    std::unique_ptr<CurveImage> lumen(CPRAlgorithm::GenerateLumenImage(v, straight, 0, 100, 100, 0.1, 1.0, kCubic, 0, 0));
    ASSERT_TRUE(lumen);
    // 100 columns of 0.1 mm on each side and the centre make 201, and the 10 mm line in 1 mm rows
    // makes 11. Swapped spacings would show at once in the height.
    EXPECT_EQ(lumen->width, 201);
    EXPECT_EQ(lumen->height, 11);
    EXPECT_EQ(lumen->centres, QList<int>(11, 100));
}

TEST(CprKernels, StoredValuesAtVoxelCentresRoundingClampingAndFaces)
{
    // The fixed seed draws the same numbers on each run, so a failing voxel can be found again.
    // The -1000 planes among them add sharp steps.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> values(-1100, 1500);
    const int n[3] = {12, 11, 10};
    auto image = plainVolume(n[0], n[1], n[2], [&](int x, int y, int z) {
        return (x + y + z) % 5 == 0 ? short(-1000) : short(values(random));
    });
    const auto* data = static_cast<const short*>(image->GetScalarPointer());
    const int slice = n[0] * n[1];
    for (int z = 0; z < n[2]; ++z)
        for (int y = 0; y < n[1]; ++y)
            for (int x = 0; x < n[0]; ++x) {
                const short stored = data[x + n[0] * y + slice * z];
                const short cubic = CPRInterpolation::GetTricubicSmoothPixelValue(
                    x, y, z, slice, data, n[0], n[0] - 1, n[1] - 1, n[2] - 1, -1024);
                ASSERT_EQ(cubic, stored) << x << "," << y << "," << z;
                const short linear = CPRInterpolation::GetTrilinearSmoothPixelValue(
                    x, y, z, slice, data, n[0], n[0] - 1, n[1] - 1, n[2] - 1, -1024);
                const bool last = x == n[0] - 1 || y == n[1] - 1 || z == n[2] - 1;
                // The trilinear kernel needs the next voxel on each axis, so a point on the last
                // x, y or z plane counts as outside even though a value is stored there. The
                // tricubic kernel returns the stored value in the same place.
                ASSERT_EQ(linear, last ? short(-1024) : stored) << x << "," << y << "," << z;
            }
    // Interior tricubic samples agree with VTK's cubic interpolator.
    vtkNew<vtkImageInterpolator> reference;
    reference->SetInterpolationModeToCubic();
    reference->Initialize(image);
    for (int k = 0; k < 300; ++k) {
        double p[3];
        for (int a = 0; a < 3; ++a)
            p[a] = std::uniform_real_distribution<double>(1.05, n[a] - 2.05)(random);
        double expected = 0;
        reference->Interpolate(p, &expected);
        const short got = CPRInterpolation::GetTricubicSmoothPixelValue(p[0], p[1], p[2], slice, data, n[0],
                                                                        n[0] - 1, n[1] - 1, n[2] - 1, -1024);
        // The kernel returns a whole number while VTK returns a fraction, so the two can differ by
        // the rounding.
        ASSERT_NEAR(got, expected, 1.0) << p[0] << "," << p[1] << "," << p[2];
    }
    // Within one voxel of a face: the nearest-lower voxel; beyond the volume: outside.
    EXPECT_EQ(CPRInterpolation::GetTricubicSmoothPixelValue(0.7, 5.5, 5.5, slice, data, n[0], n[0] - 1, n[1] - 1,
                                                            n[2] - 1, -1024),
              data[0 + n[0] * 5 + slice * 5]);
    // Converting -0.1 to int gives 0, a valid voxel, so the range has to be tested on the
    // coordinate before the conversion.
    EXPECT_EQ(CPRInterpolation::GetTricubicSmoothPixelValue(-0.1, 5, 5, slice, data, n[0], n[0] - 1, n[1] - 1,
                                                            n[2] - 1, -1024),
              -1024);
    // Comparisons with NaN are false, so a check that only looks for coordinates too low or too
    // high would let it through to the index.
    EXPECT_EQ(CPRInterpolation::GetTricubicSmoothPixelValue(5, 5, std::nan(""), slice, data, n[0], n[0] - 1,
                                                            n[1] - 1, n[2] - 1, -1024),
              -1024);

    // A step from the lowest to the highest value overshoots: the sample clamps, never wraps.
    auto edge = plainVolume(8, 8, 8, [](int x, int, int) { return x < 4 ? short(-32768) : short(32767); });
    const auto* e = static_cast<const short*>(edge->GetScalarPointer());
    // At 4.2 the voxel before the step has the weight -0.064, which lifts the sum to about 36961.
    // Stored in a short without the clamp it would come out negative. The sample at 2.8 is the
    // mirror case below the lowest value.
    EXPECT_EQ(CPRInterpolation::GetTricubicSmoothPixelValue(4.2, 4, 4, 64, e, 8, 7, 7, 7, -1024), 32767);
    EXPECT_EQ(CPRInterpolation::GetTricubicSmoothPixelValue(2.8, 4, 4, 64, e, 8, 7, 7, 7, -1024), -32768);
    // Halves round away from zero on both sides.
    auto pair = plainVolume(3, 3, 3, [](int x, int, int) { return x == 0 ? short(-1000) : short(-1001); });
    const auto* q = static_cast<const short*>(pair->GetScalarPointer());
    // Half way the value is -1000.5, which becomes -1001; adding 0.5 and rounding down would give
    // -1000. A quarter of the way it is -1000.25 and stays at -1000.
    EXPECT_EQ(CPRInterpolation::GetTrilinearSmoothPixelValue(0.5, 0, 0, 9, q, 3, 2, 2, 2, -1024), -1001);
    EXPECT_EQ(CPRInterpolation::GetTrilinearSmoothPixelValue(0.25, 0, 0, 9, q, 3, 2, 2, 2, -1024), -1000);
    // Without voxel data the outside value comes back, so the pointer must be tested before it is
    // read.
    EXPECT_EQ(CPRInterpolation::getVoxel(1, 0, 0, nullptr, 3, 9, -1024), -1024);
}
