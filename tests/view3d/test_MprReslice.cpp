// Reslicing: every pixel holds the volume's value at the patient point the view reports for
// it, for every plane mode, slice and orientation over volumes with direction matrices; standard
// planes show their voxels unblended; slabs span their thickness; any scalar type; bad input.
#include "MprTestVolumes.h"

#include "data/Image2D.h"
#include "view3d/MPRView.h"
#include "view3d/MprGeometry.h"
#include "view3d/MprVolumeFrame.h"

#include <vtkDataArray.h>
#include <vtkPointData.h>

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <tuple>
#include <vector>

using namespace mprtest;

namespace {

// Tall enough that a sagittal plane, gathered across the first index axis, is taken in many
// bands by the calling thread and helpers at once.
const Grid& tallGrid()
{
    static const Grid g{"tall", {30, 140, 150}, {0.8, 0.8, 1.0}, {-12.0, -56.0, -75.0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
    return g;
}

const Grid* const kGrids[] = {&identityGrid(), &tiltedGrid(), &sagittalGrid(), &anisotropicGrid(), &tallGrid()};

bool signedPermutation(const Grid& g)
{
    for (double d : g.direction)
        if (d != 0.0 && std::fabs(d) != 1.0)
            return false;
    return true;
}

// A plane turned by 25° about an oblique axis through a point off the volume's centre.
void turnOffCentre(MPRView& view, const Grid& g)
{
    double m[16];
    view.Getmv(m);
    const double a[3] = {0.48, 0.64, 0.6};
    double turned[16];
    std::copy(m, m + 16, turned);
    mprTurnRows(turned, a, 25.0 * M_PI / 180.0);
    turned[12] = g.dims[0] * 0.3;
    turned[13] = g.dims[1] * 0.6;
    turned[14] = g.dims[2] * 0.35;
    view.Setmv(turned);
}

short voxel(vtkImageData* volume, long long i, long long j, long long k)
{
    int d[3];
    volume->GetDimensions(d);
    return static_cast<short>(volume->GetPointData()->GetScalars()->GetComponent(i + d[0] * (j + d[1] * k), 0));
}

} // namespace

class MprExactSamples : public ::testing::TestWithParam<std::tuple<int, int>>
{
};

TEST_P(MprExactSamples, EveryPixelHoldsTheVolumeAtItsReportedPoint)
{
    const Grid& grid = *kGrids[std::get<0>(GetParam())];
    const int mode = std::get<1>(GetParam());
    auto volume = makeVolume(grid, ramp);
    MPRView view{MPRView::PlaneMode(mode)};
    ASSERT_TRUE(view.InitMPR(volume));
    std::string detail;
    const int count = view.GetMaxSliceNum();
    for (int slice : {0, count / 2, count - 1, 1}) {
        view.SetCurSliceNum(slice);
        ASSERT_EQ(view.GetCurSliceNum(), slice);
        EXPECT_EQ(countSampleErrors(view, volume, ramp, 1.0, detail), 0)
            << grid.name << " mode " << mode << " slice " << slice << ": " << detail;
    }
    turnOffCentre(view, grid);
    EXPECT_EQ(countSampleErrors(view, volume, ramp, 1.0, detail), 0)
        << grid.name << " mode " << mode << " turned: " << detail;
}

// Volumes whose index axes run along patient axes (planes of a tilted volume cut across its
// voxels and are covered by the test above).
class MprStandardPlanes : public MprExactSamples
{
};

TEST_P(MprStandardPlanes, ShowEachVoxelOfTheirSliceOnceUnblended)
{
    const Grid& grid = *kGrids[std::get<0>(GetParam())];
    ASSERT_TRUE(signedPermutation(grid));
    const int mode = std::get<1>(GetParam());
    auto volume = makeVolume(grid, ramp);
    MPRView view{MPRView::PlaneMode(mode)};
    ASSERT_TRUE(view.InitMPR(volume));
    MprVolumeFrame frame;
    frame.Set(volume);
    for (int slice : {0, view.GetMaxSliceNum() / 2, view.GetMaxSliceNum() - 1}) {
        view.SetCurSliceNum(slice);
        const Image2D* image = view.GetImage();
        ASSERT_TRUE(image);
        std::set<std::tuple<long long, long long, long long>> seen;
        int mismatches = 0;
        for (int j = 0; j < image->height; ++j)
            for (int i = 0; i < image->width; ++i) {
                double p[3], index[3];
                image->GetPixelDevicePos(i, j, p);
                frame.DeviceToIndex(p, index);
                long long v[3];
                for (int a = 0; a < 3; ++a) {
                    v[a] = std::llround(index[a]);
                    ASSERT_NEAR(index[a], double(v[a]), 1e-6) << "pixel off the voxel grid";
                    ASSERT_GE(v[a], 0);
                    ASSERT_LT(v[a], frame.dims[a]);
                }
                EXPECT_EQ(v[view.GetSliceAxis()], slice) << "slice index and voxel plane differ";
                seen.insert({v[0], v[1], v[2]});
                mismatches += image->pixels[j * image->width + i] != voxel(volume, v[0], v[1], v[2]);
            }
        EXPECT_EQ(mismatches, 0) << grid.name << " mode " << mode << " slice " << slice;
        EXPECT_EQ(seen.size(), std::size_t(image->width) * image->height);
        // The direct copy (a block copy of rows along the first index axis, a gather of rows
        // across it) takes every standard plane, and it and the reslice filter agree sample for
        // sample.
        EXPECT_TRUE(view.GetExtractor().LastExtractionCopied());
        const std::size_t count = std::size_t(image->width) * image->height;
        const std::vector<short> copied(image->pixels, image->pixels + count);
        view.GetExtractor().SetDirectCopyEnabled(false);
        view.RefreshCurrentSlice(false); // replaces (and frees) the image
        EXPECT_FALSE(view.GetExtractor().LastExtractionCopied());
        const std::vector<short> filtered(view.GetImage()->pixels, view.GetImage()->pixels + count);
        EXPECT_EQ(copied, filtered);
        view.GetExtractor().SetDirectCopyEnabled(true);
    }
}

INSTANTIATE_TEST_SUITE_P(VolumesAndModes, MprExactSamples,
                         ::testing::Combine(::testing::Range(0, 4), ::testing::Values(0, 1, 2)));
INSTANTIATE_TEST_SUITE_P(AxisAlignedVolumes, MprStandardPlanes,
                         ::testing::Combine(::testing::Values(0, 2, 3, 4), ::testing::Values(0, 1, 2)));

TEST(MprPlaneAxes, EachModeSlicesAlongTheIndexAxisNearestItsNormal)
{
    // A sagittal acquisition: i runs back, j to the feet, k to the right.
    auto volume = makeVolume(sagittalGrid(), ramp);
    const int expected[3][3] = {{2, 0, 1}, {2, 1, 0}, {0, 1, 2}}; // width, height, slice axes per mode
    for (int mode = 0; mode < 3; ++mode) {
        MPRView view{MPRView::PlaneMode(mode)};
        ASSERT_TRUE(view.InitMPR(volume));
        const auto& g = sagittalGrid();
        EXPECT_EQ(view.GetSliceAxis(), expected[mode][2]) << "mode " << mode;
        EXPECT_EQ(view.GetSliceWidth(), g.dims[expected[mode][0]]) << "mode " << mode;
        EXPECT_EQ(view.GetSliceHeight(), g.dims[expected[mode][1]]) << "mode " << mode;
        EXPECT_EQ(view.GetMaxSliceNum(), g.dims[expected[mode][2]]) << "mode " << mode;
        EXPECT_DOUBLE_EQ(view.GetSliceStep(), g.spacing[expected[mode][2]]) << "mode " << mode;
    }
}

// ---------------------------------------------------------------------------------------------
// Slabs

struct SlabCase
{
    const char* name;
    int mode;             // slab mode
    double thickness;     // mm
    int brightOffset;     // slice offset of a bright voxel from the shown slice (0: none)
    double expectedPixel; // value at the bright voxel's pixel, or at the probe pixel for ramps
};

void PrintTo(const SlabCase& c, std::ostream* os)
{
    *os << c.name;
}

class MprSlab : public ::testing::TestWithParam<SlabCase>
{
};

// Axial slices 2.5 mm apart; the view shows slice 10. Field: 4 per mm along z (10 per slice),
// plus 1000 at one voxel when brightOffset is not 0.
TEST_P(MprSlab, SpansItsThicknessOnVoxelCentres)
{
    const SlabCase& c = GetParam();
    Grid grid{"slab", {16, 16, 21}, {1.0, 1.0, 2.5}, {0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
    const int shown = 10;
    auto volume = makeVolume(grid, [&](const double p[3]) {
        const int k = int(std::lround(p[2] / 2.5));
        const bool bright = c.brightOffset != 0 && std::lround(p[0]) == 5 && std::lround(p[1]) == 6 &&
                            k == shown + c.brightOffset;
        return (c.brightOffset != 0 ? 0.0 : 4.0 * p[2]) + (bright ? 1000.0 : 0.0);
    });
    MPRView view(MPRView::Axial);
    ASSERT_TRUE(view.InitMPR(volume));
    view.SetCurSliceNum(shown);
    view.SetSlabMode(c.mode);
    view.SetSlabThickness(c.thickness);
    view.RefreshCurrentSlice(false);
    // Pixel of voxel (5, 6): image rows run from the back (largest j) upward.
    const Image2D* image = view.GetImage();
    ASSERT_TRUE(image);
    const int row = grid.dims[1] - 1 - 6;
    EXPECT_EQ(image->GetPt(5, row), c.expectedPixel) << c.name << ", " << view.GetSlabSliceCount() << " samples";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MprSlab,
    ::testing::Values(SlabCase{"max 7.5 mm catches the next slice", 1, 7.5, 1, 1000},
                      SlabCase{"max 7.5 mm misses two slices away", 1, 7.5, 2, 0},
                      SlabCase{"max 20 mm (8 samples) catches 7.5 mm away", 1, 20.0, 3, 1000},
                      SlabCase{"max 20 mm (8 samples) catches 7.5 mm behind", 1, 20.0, -3, 1000},
                      SlabCase{"max 20 mm misses 12.5 mm away", 1, 20.0, 5, 0},
                      SlabCase{"max with thickness 0 is the plain slice", 1, 0.0, 1, 0},
                      SlabCase{"min of the ramp is its lowest sample", 2, 7.5, 0, 4.0 * 2.5 * 9},
                      SlabCase{"mean of the ramp is its centre", 3, 12.5, 0, 4.0 * 2.5 * 10},
                      SlabCase{"single-slice mode ignores the thickness", 0, 12.5, 1, 0}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(MprSlabCount, UsesTheModeAxisSpacingInAnyOrientation)
{
    Grid grid{"counts", {10, 10, 10}, {0.8, 0.8, 1.25}, {0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
    auto volume = makeVolume(grid, ramp);
    MPRView view(MPRView::Axial);
    ASSERT_TRUE(view.InitMPR(volume));
    view.SetSlabMode(1);
    view.SetSlabThickness(3.0);
    EXPECT_EQ(view.GetSlabSliceCount(), 2);
    view.SetSlabThickness(0.4);
    EXPECT_EQ(view.GetSlabSliceCount(), 1);
    view.SetSlabThickness(3.0);
    double m[16];
    view.Getmv(m);
    // U stays, V and N turned by 90° about x.
    m[5] = 0, m[6] = -1, m[9] = 1, m[10] = 0;
    view.Setmv(m);
    EXPECT_EQ(view.GetSlabSliceCount(), 2);
}

// ---------------------------------------------------------------------------------------------
// Scalar types and bad input

TEST(MprScalarTypes, AnyTypeReslicesToRoundedClampedShort)
{
    const Grid& grid = anisotropicGrid();
    for (const int type : {VTK_FLOAT, VTK_DOUBLE, VTK_UNSIGNED_CHAR, VTK_INT, VTK_UNSIGNED_SHORT}) {
        // Values beyond the 16-bit range where the type can hold them.
        const double scale = (type == VTK_UNSIGNED_CHAR) ? 0.0 : 1.0;
        auto field = [&](const double p[3]) { return scale * (2000.0 * p[0] + 30000.0) + 40.0; };
        auto volume = makeVolume(grid, field, type);
        MPRView view(MPRView::Axial);
        ASSERT_TRUE(view.InitMPR(volume)) << type;
        const Image2D* image = view.GetImage();
        ASSERT_TRUE(image);
        for (int i = 0; i < image->width; ++i) {
            double p[3];
            image->GetPixelDevicePos(i, 3, p);
            const double expected = std::clamp(std::round(field(p)), -32768.0, 32767.0);
            EXPECT_NEAR(image->GetPt(i, 3), expected, 1.0) << "type " << type << " column " << i;
        }
    }
}

TEST(MprInit, RefusesNullAndEmptyVolumesLeavingTheViewAsItWas)
{
    MPRView view(MPRView::Coronal);
    EXPECT_FALSE(view.InitMPR(nullptr));
    EXPECT_EQ(view.GetImage(), nullptr);
    auto volume = makeVolume(identityGrid(), ramp);
    ASSERT_TRUE(view.InitMPR(volume));
    const Image2D* shown = view.GetImage();
    const int count = view.GetMaxSliceNum();
    auto empty = vtkSmartPointer<vtkImageData>::New();
    EXPECT_FALSE(view.InitMPR(empty));
    auto noScalars = vtkSmartPointer<vtkImageData>::New();
    noScalars->SetDimensions(4, 4, 4);
    EXPECT_FALSE(view.InitMPR(noScalars));
    EXPECT_EQ(view.GetImage(), shown);
    EXPECT_EQ(view.GetMaxSliceNum(), count);
    EXPECT_EQ(view.GetVolume(), volume.Get());
}
