// The overlay's voxel map against the picture of the same MPR view: on planes turned by 25°
// (about their own normal and about an oblique axis) over an anisotropic volume and a tilted one,
// every pixel's voxel is the voxel nearest to the point the slice picture shows there. The
// picture is read back from volumes whose values encode the voxel index along one axis (a linear
// field, which trilinear sampling reproduces exactly), so each pixel's sampled point is known.
#include "MprToolDrawObj.h"
#include "MprVoxelMap.h"

#include "view3d/MPRView.h"
#include "view3d/MprGeometry.h"

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct VolumeGrid
{
    const char* name;
    int dims[3];
    double spacing[3];
    double direction[9]; // row-major; column a is the patient direction of index axis a
};

constexpr double kScale = 100.0;  // value = kScale * index + kOffset along the encoded axis
constexpr double kOffset = 100.0;

// A volume whose value at voxel (i, j, k) encodes its index along `axis`.
vtkSmartPointer<vtkImageData> indexVolume(const VolumeGrid& g, int axis)
{
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(g.dims[0], g.dims[1], g.dims[2]);
    image->SetSpacing(g.spacing[0], g.spacing[1], g.spacing[2]);
    image->SetOrigin(-10.0, -12.0, -8.0);
    image->SetDirectionMatrix(g.direction);
    image->AllocateScalars(VTK_SHORT, 1);
    auto* p = static_cast<short*>(image->GetScalarPointer());
    for (int k = 0; k < g.dims[2]; ++k)
        for (int j = 0; j < g.dims[1]; ++j)
            for (int i = 0; i < g.dims[0]; ++i) {
                const int index[3] = {i, j, k};
                *p++ = short(kScale * index[axis] + kOffset);
            }
    return image;
}

struct Case
{
    int grid;  // 0 anisotropic identity, 1 tilted
    int mode;  // plane mode 0 axial, 1 coronal, 2 sagittal
    bool aboutNormal; // turned within the plane (else about an oblique axis)
    bool axisAligned; // the turned plane still runs along two index axes
};

class MprVoxelMapSampling : public ::testing::TestWithParam<Case>
{
};

TEST_P(MprVoxelMapSampling, EveryPixelNamesTheVoxelNearestToWhatThePictureShows)
{
    const double tilt = 20.0 * M_PI / 180.0;
    const VolumeGrid grids[] = {
        {"anisotropic", {35, 31, 23}, {0.6, 0.9, 1.5}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"tilted", {31, 29, 25}, {0.7, 0.8, 1.25}, {1, 0, 0, 0, std::cos(tilt), -std::sin(tilt), 0, std::sin(tilt), std::cos(tilt)}},
    };
    const Case c = GetParam();
    const VolumeGrid& grid = grids[c.grid];
    SCOPED_TRACE(testing::Message() << grid.name << " mode " << c.mode << (c.aboutNormal ? " in-plane" : " oblique"));

    // Three views of the same plane, one per encoded axis.
    std::unique_ptr<MPRView> views[3];
    vtkSmartPointer<vtkImageData> volumes[3];
    double turned[16];
    for (int a = 0; a < 3; ++a) {
        volumes[a] = indexVolume(grid, a);
        views[a] = std::make_unique<MPRView>(MPRView::PlaneMode(c.mode));
        ASSERT_TRUE(views[a]->InitMPR(volumes[a]));
        if (a == 0) {
            views[a]->Getmv(turned);
            double axis[3] = {0.48, 0.64, 0.6};
            if (c.aboutNormal)
                std::copy(turned + 8, turned + 11, axis);
            mprTurnRows(turned, axis, 25.0 * M_PI / 180.0);
        }
        views[a]->Setmv(turned);
    }
    const MprVoxelMap map = mprVoxelMapOf(views[0].get());
    ASSERT_TRUE(map.isValid());
    EXPECT_EQ(map.axisAligned, c.axisAligned);
    for (int a = 1; a < 3; ++a) {
        const MprVoxelMap other = mprVoxelMapOf(views[a].get());
        ASSERT_EQ(other.width, map.width);
        ASSERT_EQ(other.height, map.height);
    }
    const short* pictures[3];
    for (int a = 0; a < 3; ++a) {
        pictures[a] = views[a]->GetLastSliceBuffer();
        ASSERT_NE(pictures[a], nullptr);
    }

    // Per index axis: pixels whose voxel coordinate is decided by the picture (not within a
    // rounding step of its values from a voxel border) and those where the map names another.
    int compared[3] = {0, 0, 0}, undecided[3] = {0, 0, 0}, wrong = 0;
    std::string first;
    for (int j = 0; j < map.height; ++j)
        for (int i = 0; i < map.width; ++i) {
            int voxel[3];
            map.toVoxel(i + 0.5, j + 0.5, voxel);
            if (!map.inside(voxel))
                continue;
            for (int a = 0; a < 3; ++a) {
                const short value = pictures[a][i + j * map.width];
                if (value < kOffset - 1)
                    break; // the picture's background: outside the volume
                const double index = (value - kOffset) / kScale;
                if (std::fabs(std::fabs(index - std::floor(index)) - 0.5) <= 0.02) {
                    ++undecided[a];
                    continue;
                }
                ++compared[a];
                if (std::lround(index) != voxel[a] && wrong++ == 0)
                    first = testing::PrintToString(std::vector<double>{double(i), double(j), double(a),
                                                                       double(voxel[a]), index});
            }
        }
    EXPECT_EQ(wrong, 0) << "pixel i, j, axis, overlay voxel, picture index: " << first;
    for (int a = 0; a < 3; ++a) {
        EXPECT_GT(compared[a], map.width * map.height / 3) << "axis " << a;
        EXPECT_LT(undecided[a], compared[a] / 10) << "axis " << a;
    }
}

INSTANTIATE_TEST_SUITE_P(Turned25Degrees, MprVoxelMapSampling,
                         ::testing::Values(Case{0, 0, true, true}, Case{0, 1, true, true}, Case{0, 2, true, true},
                                           Case{0, 0, false, false}, Case{0, 1, false, false},
                                           Case{0, 2, false, false}, Case{1, 0, true, false},
                                           Case{1, 1, false, false}, Case{1, 2, true, true}));

} // namespace

namespace {

// The pixels a change of a block of voxels may alter: every pixel whose voxel lies in the block
// is within the rectangle pixelsOver gives, which stays within a few pixels of those pixels;
// when it finds none, no pixel's voxel lies in the block. Planes along the grid, turned within
// themselves, oblique, and cut into sub-pixels; blocks inside, across and outside the grid.
TEST(MprVoxelMapRegion, TheRectangleOverAChangedBlockHoldsEveryPixelOfItsVoxels)
{
    struct Plane
    {
        const char* name;
        double du[3], dv[3], origin[3];
        bool axisAligned;
        int sliceAxis, sliceIndex;
        int factor; // sub-pixels per pixel
    };
    const double c = std::cos(25.0 * M_PI / 180.0), s = std::sin(25.0 * M_PI / 180.0);
    const std::vector<Plane> planes{
        {"axial", {1, 0, 0}, {0, 1, 0}, {-0.5, -0.5, 7}, true, 2, 7, 1},
        {"axial, 3 x 3 sub-pixels", {1, 0, 0}, {0, 1, 0}, {-0.5, -0.5, 7}, true, 2, 7, 3},
        {"coronal, z downward", {1, 0, 0}, {0, 0, -1}, {-0.5, 11, 19.5}, true, 1, 11, 1},
        {"sagittal, half a voxel per pixel", {0, 0.5, 0}, {0, 0, 0.5}, {9, -0.25, -0.25}, true, 0, 9, 1},
        {"axial turned by 25 degrees", {c, s, 0}, {-s, c, 0}, {8, -6, 4}, true, 2, 4, 2},
        {"oblique", {c, 0, s}, {-s * s, c, s * c}, {2, 1, 3}, false, 2, 0, 1},
        {"oblique, 2 x 2 sub-pixels", {c, 0, s}, {-s * s, c, s * c}, {2, 1, 3}, false, 2, 0, 2},
    };
    std::mt19937 random(20261217);
    for (const Plane& plane : planes) {
        SCOPED_TRACE(plane.name);
        MprVoxelMap base;
        base.width = 44;
        base.height = 36;
        base.dims[0] = 40, base.dims[1] = 30, base.dims[2] = 20;
        std::copy(plane.du, plane.du + 3, base.du);
        std::copy(plane.dv, plane.dv + 3, base.dv);
        std::copy(plane.origin, plane.origin + 3, base.origin);
        base.axisAligned = plane.axisAligned;
        base.sliceAxis = plane.sliceAxis;
        base.sliceIndex = plane.sliceIndex;
        const MprVoxelMap map = base.refined(plane.factor);
        const int slack = 2 + 2 * plane.factor;
        int found = 0, passedBy = 0;
        for (int trial = 0; trial < 300; ++trial) {
            // Every second block around the voxel of a pixel, the others anywhere.
            int lo[3], hi[3], near[3];
            map.toVoxel(std::uniform_int_distribution<int>(0, map.width - 1)(random) + 0.5,
                        std::uniform_int_distribution<int>(0, map.height - 1)(random) + 0.5, near);
            for (int a = 0; a < 3; ++a) {
                lo[a] = trial % 2 ? near[a] - std::uniform_int_distribution<int>(0, 2)(random)
                                  : std::uniform_int_distribution<int>(-4, map.dims[a] + 2)(random);
                hi[a] = lo[a] + std::uniform_int_distribution<int>(0, trial % 3 == 0 ? 12 : 3)(random);
            }
            int i0 = map.width, i1 = -1, j0 = map.height, j1 = -1;
            for (int j = 0; j < map.height; ++j)
                for (int i = 0; i < map.width; ++i) {
                    int voxel[3];
                    map.toVoxel(i + 0.5, j + 0.5, voxel);
                    bool in = true;
                    for (int a = 0; a < 3; ++a)
                        in = in && voxel[a] >= lo[a] && voxel[a] <= hi[a];
                    if (in)
                        i0 = std::min(i0, i), i1 = std::max(i1, i), j0 = std::min(j0, j),
                        j1 = std::max(j1, j);
                }
            int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
            const bool over = map.pixelsOver(lo, hi, x0, y0, x1, y1);
            const std::string block = std::to_string(lo[0]) + ".." + std::to_string(hi[0]) + ", " +
                                      std::to_string(lo[1]) + ".." + std::to_string(hi[1]) + ", " +
                                      std::to_string(lo[2]) + ".." + std::to_string(hi[2]);
            if (i1 < 0) {
                passedBy += !over;
                if (over) // a rectangle over no pixel of the block costs time only: a few pixels at most
                    EXPECT_LE(std::min(x1 - x0, y1 - y0), 2 * slack) << block;
                continue;
            }
            ++found;
            ASSERT_TRUE(over) << block;
            EXPECT_TRUE(x0 <= i0 && i1 <= x1 && y0 <= j0 && j1 <= y1)
                << block << ": pixels " << i0 << ".." << i1 << ", " << j0 << ".." << j1 << " outside " << x0
                << ".." << x1 << ", " << y0 << ".." << y1;
            EXPECT_TRUE(x0 >= i0 - slack && x1 <= i1 + slack && y0 >= j0 - slack && y1 <= j1 + slack)
                << block << ": " << x0 << ".." << x1 << ", " << y0 << ".." << y1 << " reaches far beyond "
                << i0 << ".." << i1 << ", " << j0 << ".." << j1;
        }
        EXPECT_GT(found, 30);
        EXPECT_GT(passedBy, 10);
    }
}

} // namespace
