// Hole filling, largest region, picks and labelling with face connectivity.
#include "MaskTestSupport.h"

#include "MaskComponents.h"

#include <gtest/gtest.h>

using namespace masktest;

namespace {

// Draws only the outline, one voxel thick, of a square whose lowest corner is (x0, y0). The
// corners are written twice with the same value.
void square(vtkImageData* m, int z, int x0, int y0, int side, std::uint8_t value)
{
    for (int i = 0; i < side; ++i) {
        at(m, x0 + i, y0, z) = value;
        at(m, x0 + i, y0 + side - 1, z) = value;
        at(m, x0, y0 + i, z) = value;
        at(m, x0 + side - 1, y0 + i, z) = value;
    }
}

TEST(HoleFilling, ringIsFilledWith1AndKeepsItsOwnBytesOnThatSliceOnly)
{
    Image mask = makeMask(12, 12, 3);
    // The ring covers 2 to 7 in x and y and encloses the pixels 3 to 6. Its twin on slice 2 would
    // be filled too if the call reached beyond slice 1.
    square(mask, 1, 2, 2, 6, 255);
    square(mask, 2, 2, 2, 6, 255);
    Image filled = adopt(fillMaskHoles(mask, 0, 1));
    EXPECT_EQ(at(filled, 4, 4, 1), 1);
    EXPECT_EQ(at(filled, 2, 2, 1), 255);
    EXPECT_EQ(at(filled, 4, 4, 2), 0) << "other slices are untouched";
    EXPECT_EQ(at(filled, 0, 0, 1), 0);
}

TEST(HoleFilling, diamondOutlineCountsAsClosedAndBorderRegionsStayOpen)
{
    Image mask = makeMask(11, 11, 1);
    // Four diagonals between the tips (5, 1), (9, 5), (5, 9) and (1, 5). Neighbouring outline
    // pixels touch only at corners, and the background may not slip out between them.
    for (int i = 0; i <= 4; ++i) {
        at(mask, 5 + i, 1 + i, 0) = 1;
        at(mask, 5 - i, 1 + i, 0) = 1;
        at(mask, 5 + i, 9 - i, 0) = 1;
        at(mask, 5 - i, 9 - i, 0) = 1;
    }
    Image filled = adopt(fillMaskHoles(mask, 0, 0));
    EXPECT_EQ(at(filled, 5, 5, 0), 1);
    EXPECT_EQ(at(filled, 0, 0, 0), 0);
    // A "U" open to the border is not a hole.
    Image open = makeMask(8, 8, 1);
    // Two bars at x = 1 and x = 5 and a foot at y = 5. The space between them reaches the border
    // at y = 0, so nothing is filled.
    for (int i = 0; i < 6; ++i) {
        at(open, 1, i, 0) = 1;
        at(open, 5, i, 0) = 1;
        at(open, 1 + i % 5, 5, 0) = 1;
    }
    EXPECT_EQ(bytes(adopt(fillMaskHoles(open, 0, 0))), bytes(open));
}

TEST(HoleFilling, cavityReachingAFaceStaysEmptyIn3D)
{
    // A closed shell one voxel thick around a cavity of 3 × 3 × 3 voxels, with a free layer
    // between it and the faces of the grid.
    Image mask = makeMask(7, 7, 7);
    for (int z = 1; z < 6; ++z)
        for (int y = 1; y < 6; ++y)
            for (int x = 1; x < 6; ++x)
                at(mask, x, y, z) = (x == 1 || x == 5 || y == 1 || y == 5 || z == 1 || z == 5) ? 1 : 0;
    Image closed = adopt(fillMaskHoles(mask, -1, -1));
    EXPECT_EQ(at(closed, 3, 3, 3), 1);
    // open a tunnel to the face x = 6
    at(mask, 5, 3, 3) = 0;
    Image tunnel = adopt(fillMaskHoles(mask, -1, -1));
    EXPECT_EQ(at(tunnel, 3, 3, 3), 0);
}

TEST(LargestRegion, tiesGoToTheRegionMetFirstAndCornerContactsSeparate)
{
    // Two rows of ten voxels each, equal in size. The order of writing does not matter: slice 1
    // comes before slice 2 in memory, so its row is met first and kept.
    Image mask = makeMask(10, 10, 3);
    for (int i = 0; i < 10; ++i) {
        at(mask, i, 7, 2) = 255; // second in raster order
        at(mask, i, 1, 1) = 255; // first
    }
    Image kept = adopt(keepLargestMaskComponent(mask, -1, -1));
    EXPECT_EQ(countSet(kept), 10);
    EXPECT_EQ(at(kept, 0, 1, 1), 1);
    EXPECT_EQ(at(kept, 0, 7, 2), 0);

    Image corners = makeMask(4, 4, 1);
    // (0, 0) touches (1, 1) only at a corner, while (1, 1) and (2, 1) share a side: regions of one
    // and two pixels.
    at(corners, 0, 0, 0) = at(corners, 1, 1, 0) = at(corners, 2, 1, 0) = 1;
    Image largest = adopt(keepLargestMaskComponent(corners, -1, -1));
    EXPECT_EQ(at(largest, 0, 0, 0), 0) << "a corner contact does not join regions";
    EXPECT_EQ(countSet(largest), 2);
}

TEST(LargestRegion, emptyVolumeGivesZerosAndSliceModeKeepsOtherSlices)
{
    Image empty = makeMask(5, 5, 5);
    // An empty mask still gives an image, not null.
    EXPECT_EQ(countSet(adopt(keepLargestMaskComponent(empty, -1, -1))), 0);
    Image mask = makeMask(6, 6, 3);
    at(mask, 0, 0, 1) = 255;
    at(mask, 3, 3, 1) = at(mask, 3, 4, 1) = 255;
    at(mask, 0, 0, 2) = 255;
    Image kept = adopt(keepLargestMaskComponent(mask, 0, 1));
    EXPECT_EQ(at(kept, 0, 0, 1), 0);
    EXPECT_EQ(at(kept, 3, 3, 1), 1) << "kept region holds 1";
    EXPECT_EQ(at(kept, 0, 0, 2), 255) << "other slices keep their bytes";
    EXPECT_EQ(bytes(adopt(keepLargestMaskComponent(mask, 0, 0))), bytes(mask)) << "empty slice unchanged";
}

TEST(Picks, keepAndEraseOnSlicesAndInTheVolume)
{
    Image mask = makeMask(8, 8, 4);
    for (int x = 0; x < 3; ++x)
        at(mask, x, 2, 1) = 255;
    at(mask, 3, 3, 1) = 255; // corner contact only: a separate region
    at(mask, 6, 6, 1) = 255;
    at(mask, 0, 2, 2) = 255; // joins the first region in 3D, not on slice z = 1
    qint64 count = -1;

    // The last argument names the axis, with 2 for z, whereas the plane argument of fillMaskHoles
    // and keepLargestMaskComponent uses 0 for the same slices. The kept pixels keep their 255
    // here; the 3D version below writes 1.
    Image kept = adopt(keepComponentAt2D(mask, 1, 2, 1, &count, 2));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(at(kept, 2, 2, 1), 255);
    EXPECT_EQ(at(kept, 3, 3, 1), 0);
    EXPECT_EQ(at(kept, 0, 2, 2), 255);

    // For an erase the count is that of the removed pixels.
    Image erased = adopt(eraseComponentAt2D(mask, 1, 2, 1, &count, 2));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(at(erased, 0, 2, 1), 0);
    EXPECT_EQ(at(erased, 6, 6, 1), 255);

    Image kept3D = adopt(keepComponentAt3D(mask, 1, 2, 1, &count));
    // The three pixels of slice 1 and the voxel above one of them on slice 2.
    EXPECT_EQ(count, 4);
    EXPECT_EQ(at(kept3D, 0, 2, 2), 1);
    EXPECT_EQ(at(kept3D, 3, 3, 1), 0);

    Image erased3D = adopt(eraseComponentAt3D(mask, 1, 2, 1, &count));
    EXPECT_EQ(count, 4);
    EXPECT_EQ(at(erased3D, 3, 3, 1), 255);
    // What remains are the lone voxels (3, 3, 1) and (6, 6, 1).
    EXPECT_EQ(countSet(erased3D), 2);

    // Unset or outside voxels give null and leave the count at 0.
    for (auto [x, y, z] : {std::tuple{5, 5, 1}, std::tuple{8, 0, 0}, std::tuple{-1, 0, 0}}) {
        // Preset to a wrong value, so that a failed pick has to reset it.
        count = 9;
        EXPECT_FALSE(adopt(keepComponentAt3D(mask, x, y, z, &count)));
        EXPECT_EQ(count, 0);
        count = 9;
        EXPECT_FALSE(adopt(eraseComponentAt2D(mask, x, y, z, &count, 1)));
        EXPECT_EQ(count, 0);
    }
}

TEST(Labelling, regionsAreNumberedInRasterOrderWithFaceConnectivity)
{
    const std::uint8_t pixels[] = {
        1, 0, 1, 1, 0, 1, 0, 1, 1, 1, 0, 1,
    };
    // Starts with the wrong size and stale values: the call has to resize and overwrite it.
    std::vector<int> labels{7, 7};
    EXPECT_EQ(labelComponents2D(pixels, labels, 4, 3), 3);
    // Numbered by first pixel met. The pixel in the middle of the second row touches label 1 only
    // at a corner, so it opens region 3.
    const std::vector<int> expected = {1, 0, 2, 2, 0, 3, 0, 2, 3, 3, 0, 2};
    EXPECT_EQ(labels, expected);
    EXPECT_EQ(labelComponents2D(nullptr, labels, 4, 3), -1);
    EXPECT_EQ(labelComponents2D(pixels, labels, 0, 3), -1);
    std::vector<int> labels3D;
    EXPECT_EQ(labelComponents3D(nullptr, labels3D), -1);
}

} // namespace
