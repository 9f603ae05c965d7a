// Dilation, erosion, smoothing and slice copies of 8-bit masks.
#include "MaskTestSupport.h"

#include "MaskBoolean.h"
#include "MaskComponents.h"
#include "MaskMorphology.h"

#include <vtkMatrix3x3.h>

#include <gtest/gtest.h>

#include <functional>

using namespace masktest;

namespace {

// The neighbourhood rule written out directly: a (2r+1) cube (whole volume) or square (one slice
// of the plane) around each voxel; outside neighbours ignored by dilation, unset for erosion.
std::vector<std::uint8_t> naiveMorph(vtkImageData* in, int kernel, int plane, int slice, bool dilate)
{
    // Reference result for MorphologyRule, built by testing each voxel's whole neighbourhood with
    // no shortcuts. It shares only the small access helpers with the functions under test.
    int d[3];
    in->GetDimensions(d);
    // Integer division makes kernels 4 and 5 both give radius 2. Kernels 0 and 1 give 0, and -3
    // gives -1, which the clamp turns into 0, so a voxel then sees only itself.
    const int r = std::max(kernel / 2, 0);
    // Plane 0 fixes z, plane 1 fixes y and plane 2 fixes x.
    const int axis = 2 - plane;
    // The plane range must be tested before d[axis] is read: plane -1 gives axis 3 and plane 5
    // gives axis -3, both outside the array. A plane or slice out of range selects the whole
    // volume.
    const bool oneSlice = plane >= 0 && plane <= 2 && slice >= 0 && slice < d[axis];
    // Starting from a copy lets voxels outside the chosen slice keep their exact bytes, so a 255
    // there stays 255 while processed voxels become 0 or 1.
    std::vector<std::uint8_t> out = bytes(in);
    for (int z = 0; z < d[2]; ++z)
        for (int y = 0; y < d[1]; ++y)
            for (int x = 0; x < d[0]; ++x) {
                const int p[3] = {x, y, z};
                if (oneSlice && p[axis] != slice)
                    continue;
                bool any = false, all = true;
                for (int dz = -r; dz <= r; ++dz)
                    for (int dy = -r; dy <= r; ++dy)
                        for (int dx = -r; dx <= r; ++dx) {
                            const int q[3] = {x + dx, y + dy, z + dz};
                            if (oneSlice && q[axis] != slice)
                                continue;
                            const bool inside = q[0] >= 0 && q[1] >= 0 && q[2] >= 0 && q[0] < d[0] &&
                                                q[1] < d[1] && q[2] < d[2];
                            // Testing inside first keeps at() from reading beyond the image. A
                            // neighbour outside counts as unset, which leaves any unchanged but
                            // clears all, so with radius 1 or more erosion removes voxels on the
                            // volume's faces.
                            const bool set = inside && at(in, q[0], q[1], q[2]) != 0;
                            any = any || set;
                            all = all && set;
                        }
                out[x + std::size_t(d[0]) * (y + std::size_t(d[1]) * z)] = dilate ? any : all;
            }
    return out;
}

// One parameter row. The kernel is a full width rather than a radius, and plane and slice may be
// out of range on purpose to ask for the whole volume.
struct MorphCase
{
    int kernel;
    int plane;
    int slice;
};

class MorphologyRule : public testing::TestWithParam<MorphCase>
{
};

TEST_P(MorphologyRule, dilationAndErosionMatchTheNeighbourhoodRuleByteForByte)
{
    const MorphCase c = GetParam();
    // The seed varies with kernel and plane but not slice, so each case is repeatable. Kernel -3
    // wraps in unsigned arithmetic, which is well defined.
    Image mask = randomMask(13, 9, 7, 0.55, 17u + unsigned(c.kernel) * 7u + unsigned(c.plane + 1) * 3u);
    const std::vector<std::uint8_t> input = bytes(mask);
    for (bool dilate : {true, false}) {
        SCOPED_TRACE(dilate ? "dilation" : "erosion");
        Image result = adopt(dilate ? dilateMask(mask, c.kernel, c.plane, c.slice)
                                    : erodeMask(mask, c.kernel, c.plane, c.slice));
        // Stops here on a null result, because the next check reads its voxels.
        ASSERT_TRUE(result);
        EXPECT_EQ(bytes(result), naiveMorph(mask, c.kernel, c.plane, c.slice, dilate));
        EXPECT_EQ(bytes(mask), input) << "the input must stay untouched";
    }
}

// Against the 13 x 9 x 7 mask, the valid slices include the faces: z = 0, y = 8 and x = 12. There
// the in-slice rule meets the volume border on the fixed axis.
INSTANTIATE_TEST_SUITE_P(Table, MorphologyRule,
                         testing::Values(MorphCase{3, -1, -1}, MorphCase{5, -1, -1}, MorphCase{0, -1, -1},
                                         MorphCase{1, -1, -1}, MorphCase{-3, -1, -1}, MorphCase{7, -1, -1},
                                         MorphCase{3, 0, 4}, MorphCase{5, 0, 0}, MorphCase{3, 1, 8},
                                         MorphCase{3, 2, 12}, MorphCase{4, 2, 3},
                                         // slice equal to the extent, bad planes: whole volume
                                         MorphCase{3, 0, 7}, MorphCase{3, 2, 13}, MorphCase{3, 5, 2}));

TEST(Morphology, kernelFourEqualsFiveAndKernelOneOnlyBinarises)
{
    Image mask = randomMask(11, 10, 9, 0.4, 5);
    // The braced list compiles only while both functions have the same signature.
    for (auto fn : {&dilateMask, &erodeMask}) {
        EXPECT_EQ(bytes(adopt(fn(mask, 4, -1, -1))), bytes(adopt(fn(mask, 5, -1, -1))));
        Image one = adopt(fn(mask, 1, -1, -1));
        // The comparison yields 0 or 1, so any nonzero input must come out as exactly 1.
        for (vtkIdType i = 0; i < mask->GetNumberOfPoints(); ++i)
            ASSERT_EQ(voxels(one)[i], voxels(mask)[i] != 0);
    }
}

TEST(Morphology, loneVoxelGrowsIntoABlockCutAtTheFaces)
{
    Image mask = makeMask(6, 5, 4);
    at(mask, 0, 2, 3) = 255;
    Image grown = adopt(dilateMask(mask, 3, -1, -1));
    // The voxel lies on the faces x = 0 and z = 3, so the 3 x 3 x 3 block is cut to x 0..1, y 1..3
    // and z 2..3, which is 12 voxels.
    EXPECT_EQ(countSet(grown), 2 * 3 * 2);
    EXPECT_EQ(at(grown, 1, 3, 2), 1);
    EXPECT_EQ(at(grown, 0, 2, 3), 1);
    EXPECT_EQ(at(grown, 2, 2, 3), 0);
}

TEST(Morphology, sagittalSliceBeyondTheSliceCountOfAnotherAxisChangesThatSliceAlone)
{
    // x = 30 exists (nx 40) although nz is only 10: the plane's own extent decides.
    Image mask = makeMask(40, 12, 10);
    // A sheet of 255 at y = 6. It spans all x and z, so growth inside the slice x = 30 can show
    // only along y.
    for (int z = 0; z < 10; ++z)
        for (int x = 0; x < 40; ++x)
            at(mask, x, 6, z) = 255;
    Image grown = adopt(dilateMask(mask, 3, 2, 30));
    for (int z = 0; z < 10; ++z)
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 40; ++x) {
                // In slice 30 the sheet widens to y 5..7 with value 1. Elsewhere the input bytes
                // must survive, including 255, which shows those slices were not binarised.
                const std::uint8_t expected = x == 30 ? (y >= 5 && y <= 7) : at(mask, x, y, z);
                ASSERT_EQ(at(grown, x, y, z), expected) << x << "," << y << "," << z;
            }
}

TEST(Smoothing, loneVoxelVanishesIn2DAnd3D)
{
    Image mask = makeMask(9, 9, 9);
    at(mask, 4, 4, 4) = 1;
    EXPECT_EQ(countSet(adopt(smoothMask3D(mask, 1.0, 3))), 0);
    // The last argument is the axis itself, 2 meaning z, unlike dilateMask and erodeMask, where
    // plane 2 means x.
    EXPECT_EQ(countSet(adopt(smoothMaskSlice(mask, 1.0, 4, 2))), 0);
}

TEST(Smoothing, perSliceSmoothingNeverFillsAnEmptySliceWhile3DCan)
{
    Image mask = makeMask(15, 15, 5);
    // Slice 2 stays empty between filled neighbours, so anything that appears there must have come
    // across slices.
    for (int z : {0, 1, 3, 4})
        for (int y = 3; y < 12; ++y)
            for (int x = 3; x < 12; ++x)
                at(mask, x, y, z) = 1;
    auto sliceSet = [](vtkImageData* image, int z) {
        int n = 0;
        for (int y = 0; y < 15; ++y)
            for (int x = 0; x < 15; ++x)
                n += at(image, x, y, z) != 0;
        return n;
    };
    // The last argument picks the mode: 2 smooths each slice on its own, 3 lets neighbouring
    // slices contribute.
    Image perSlice = adopt(smoothMask3D(mask, 1.0, 2));
    Image volume = adopt(smoothMask3D(mask, 1.0, 3));
    EXPECT_EQ(sliceSet(perSlice, 2), 0);
    EXPECT_GT(sliceSet(perSlice, 1), 0);
    EXPECT_GT(sliceSet(volume, 2), 0);
}

TEST(Smoothing, masksOf255SmoothLikeMasksOf1)
{
    Image ones = makeMask(17, 15, 9);
    for (int z = 2; z < 7; ++z)
        for (int y = 4; y < 11; ++y)
            for (int x = 5; x < 12; ++x)
                at(ones, x, y, z) = 1;
    Image high = copyOf(ones);
    // Maps 1 to 255 and leaves 0 alone, so both masks have the same shape and differ only in their
    // set value.
    for (vtkIdType i = 0; i < high->GetNumberOfPoints(); ++i)
        voxels(high)[i] *= 255;
    EXPECT_EQ(bytes(adopt(smoothMask3D(ones, 1.5, 3))), bytes(adopt(smoothMask3D(high, 1.5, 3))));
    // One slice: that slice comes out alike (the others keep their own bytes).
    Image a = adopt(smoothMaskSlice(ones, 1.5, 4, 2)), b = adopt(smoothMaskSlice(high, 1.5, 4, 2));
    int set = 0;
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 17; ++x) {
            ASSERT_EQ(at(a, x, y, 4), at(b, x, y, 4));
            set += at(a, x, y, 4);
        }
    // Guards against two empty slices passing as equal. The input slice z = 4 holds a 7 x 7
    // square, 49 voxels, so more than 20 should remain.
    EXPECT_GT(set, 20);
}

TEST(Smoothing, sliceSmoothingKeepsOtherSlicesAndRefusesBadArguments)
{
    Image mask = randomMask(12, 10, 8, 0.5, 3);
    Image smoothed = adopt(smoothMaskSlice(mask, 1.0, 5, 1));
    ASSERT_TRUE(smoothed);
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 12; ++x)
                if (y != 5)
                    ASSERT_EQ(at(smoothed, x, y, z), at(mask, x, y, z));
    // Refusal is reported as a null result. Axis 1 has 10 slices, so 9 is the last valid index.
    // Unlike dilation, an out-of-range slice does not fall back to the whole volume.
    EXPECT_FALSE(adopt(smoothMaskSlice(mask, 1.0, 10, 1))) << "slice equal to the extent";
    EXPECT_FALSE(adopt(smoothMaskSlice(mask, 0.0, 2, 1)));
    EXPECT_FALSE(adopt(smoothMask3D(mask, -1.0, 3)));
    EXPECT_FALSE(adopt(smoothMask3D(nullptr, 1.0, 3)));
}

TEST(SliceCopy, extractAndWriteAreInversesWithTheDocumentedPixelOrder)
{
    Image mask = makeMask(5, 4, 3);
    // The 60 voxels get the distinct values 0 to 59, so a pixel taken from the wrong place cannot
    // match by chance.
    for (vtkIdType i = 0; i < mask->GetNumberOfPoints(); ++i)
        voxels(mask)[i] = std::uint8_t(i);
    // Room for the largest slice, 5 x 4 along z; the other two need 12 and 15 bytes.
    std::vector<std::uint8_t> buffer(20);
    struct Expect
    {
        // u and v are the pixel's column and row in the buffer; x, y and z name the voxel it must
        // come from.
        int axis, slice, width, height, u, v, x, y, z;
    };
    // The lower remaining axis runs along the width. For axis 0, slice 2, width is ny = 4 and
    // height nz = 3; pixel (3, 1) is buffer index 3 + 4 * 1 = 7 and voxel (2, 3, 1), whose value
    // is 2 + 5 * (3 + 4 * 1) = 37.
    for (const Expect e : {Expect{0, 2, 4, 3, 3, 1, 2, 3, 1}, Expect{1, 1, 5, 3, 4, 2, 4, 1, 2},
                           Expect{2, 2, 5, 4, 1, 3, 1, 3, 2}}) {
        int w = 0, h = 0;
        ASSERT_TRUE(extractMaskSlice(mask, e.slice, e.axis, buffer.data(), w, h));
        EXPECT_EQ(w, e.width);
        EXPECT_EQ(h, e.height);
        EXPECT_EQ(buffer[std::size_t(e.u + w * e.v)], at(mask, e.x, e.y, e.z)) << "axis " << e.axis;
        Image copy = makeMask(5, 4, 3);
        int dims[3] = {5, 4, 3};
        ASSERT_TRUE(writeMaskSlice(voxels(copy), dims, e.slice, e.axis, buffer.data(), w, h));
        EXPECT_EQ(at(copy, e.x, e.y, e.z), at(mask, e.x, e.y, e.z));
        // A width that disagrees with the slice must be refused before any copying: for axis 2, 6
        // x 4 would need 24 bytes and the buffer has 20.
        EXPECT_FALSE(writeMaskSlice(voxels(copy), dims, e.slice, e.axis, buffer.data(), w + 1, h));
    }
    // Nonzero start values prove that a failed extraction resets the width itself.
    int w = 7, h = 7;
    EXPECT_FALSE(extractMaskSlice(mask, 3, 2, buffer.data(), w, h));
    EXPECT_EQ(w, 0);
}

// Every result keeps the input's direction matrix, so an edit never turns a mask's orientation.
TEST(MaskResults, keepTheInputsDirectionMatrixAndRefuseNonMasks)
{
    Image mask = randomMask(9, 8, 7, 0.5, 11);
    // The component functions below are given this voxel as their seed, so it must be set whatever
    // the random fill produced.
    at(mask, 4, 4, 3) = 1;
    // A quarter turn about z. It is neither the identity nor symmetric, so a result with a default
    // or transposed matrix fails.
    const double direction[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    mask->SetDirectionMatrix(direction);
    qint64 count = 0;
    // Wrapping each call as mask in, mask out lets one loop apply the same checks to functions
    // with different parameters. The index in a failure message is the position in this list,
    // starting at 0.
    const std::vector<std::function<vtkImageData*(vtkImageData*)>> functions = {
        [](vtkImageData* m) { return dilateMask(m, 3, -1, -1); },
        [](vtkImageData* m) { return erodeMask(m, 3, 0, 2); },
        [](vtkImageData* m) { return smoothMask3D(m, 1.0, 3); },
        [](vtkImageData* m) { return smoothMaskSlice(m, 1.0, 2, 0); },
        [](vtkImageData* m) { return fillMaskHoles(m, -1, -1); },
        [](vtkImageData* m) { return keepLargestMaskComponent(m, 1, 3); },
        [&](vtkImageData* m) { return keepComponentAt2D(m, 4, 4, 3, &count, 2); },
        [&](vtkImageData* m) { return eraseComponentAt2D(m, 4, 4, 3, &count, 0); },
        [&](vtkImageData* m) { return keepComponentAt3D(m, 4, 4, 3, &count); },
        [&](vtkImageData* m) { return eraseComponentAt3D(m, 4, 4, 3, &count); },
        [](vtkImageData* m) { return combineMasks(m, m, 3); },
    };
    // Same dimensions as the mask, so only the scalar type can cause the refusal. The values are
    // never filled in, so they must not matter.
    Image floats = Image::New();
    floats->SetDimensions(9, 8, 7);
    floats->AllocateScalars(VTK_FLOAT, 1);
    for (std::size_t i = 0; i < functions.size(); ++i) {
        Image result = adopt(functions[i](mask));
        ASSERT_TRUE(result) << "function " << i;
        for (int k = 0; k < 9; ++k)
            EXPECT_EQ(result->GetDirectionMatrix()->GetData()[k], direction[k]) << "function " << i;
        EXPECT_FALSE(adopt(functions[i](nullptr))) << "function " << i;
        EXPECT_FALSE(adopt(functions[i](floats))) << "function " << i;
    }
}

} // namespace
