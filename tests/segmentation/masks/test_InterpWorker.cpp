// Shape-based interpolation between key slices.
#include "MaskTestSupport.h"

#include "InterpWorker.h"

#include <gtest/gtest.h>

using namespace masktest;

namespace {

// Runs the worker on a copy of `mask` and returns its result.
Image interpolate(vtkImageData* mask, std::vector<int> keySlices, int axis)
{
    int d[3];
    mask->GetDimensions(d);
    Image copy = copyOf(mask);
    copy->Register(nullptr); // the run owns this reference
    InterpWorker worker;
    Image result;
    QObject::connect(&worker, &InterpWorker::finished, [&](vtkImageData* image) { result = adopt(image); });
    worker.doCompute(copy, d[0], d[1], d[2], std::move(keySlices), axis);
    return result;
}

// Voxel of slice pixel (u, v) along `axis`, as the slice table lays it out.
std::uint8_t& pixel(vtkImageData* m, int axis, int s, int u, int v)
{
    if (axis == 0)
        return at(m, s, u, v);
    if (axis == 1)
        return at(m, u, s, v);
    return at(m, u, v, s);
}

// An asymmetric "L" (a vertical bar and a foot to the right) in slice coordinates.
bool inL(int u, int v)
{
    return (u >= 3 && u <= 4 && v >= 2 && v <= 9) || (u >= 3 && u <= 8 && v >= 8 && v <= 9);
}

class EqualKeySlices : public testing::TestWithParam<int>
{
};

TEST_P(EqualKeySlices, slicesBetweenHoldTheShapeAndItsOuterRing)
{
    const int axis = GetParam();
    Image mask = makeMask(16, 17, 18); // at least 16 slices of at least 16 × 16 on every axis
    for (int s : {10, 14})
        for (int v = 0; v < 12; ++v)
            for (int u = 0; u < 12; ++u)
                if (inL(u, v))
                    pixel(mask, axis, s, u, v) = 255;
    Image result = interpolate(mask, {10, 14}, axis);
    ASSERT_TRUE(result);
    int d[3];
    result->GetDimensions(d);
    const int count = d[axis];
    for (int s = 0; s < count; ++s)
        for (int v = 0; v < 16; ++v)
            for (int u = 0; u < 16; ++u) {
                const bool ring =
                    !inL(u, v) && (inL(u - 1, v) || inL(u + 1, v) || inL(u, v - 1) || inL(u, v + 1));
                const bool expected = s > 10 && s < 14 && (inL(u, v) || ring);
                ASSERT_EQ(pixel(result, axis, s, u, v), expected ? 1 : 0)
                    << "axis " << axis << " slice " << s << " pixel " << u << "," << v;
            }
}

INSTANTIATE_TEST_SUITE_P(Axes, EqualKeySlices, testing::Values(0, 1, 2));

TEST(Interpolation, neighbouringKeySlicesLeaveTheResultEmpty)
{
    Image mask = makeMask(10, 10, 6);
    at(mask, 5, 5, 2) = at(mask, 5, 5, 3) = 1;
    Image result = interpolate(mask, {2, 3}, 2);
    ASSERT_TRUE(result);
    EXPECT_EQ(countSet(result), 0);
}

TEST(Interpolation, discsGrowStepByStepFromTheSmallToTheLargeOne)
{
    Image mask = makeMask(41, 41, 9);
    for (auto [z, radius] : {std::pair{0, 4}, std::pair{8, 16}})
        for (int y = 0; y < 41; ++y)
            for (int x = 0; x < 41; ++x)
                if ((x - 20) * (x - 20) + (y - 20) * (y - 20) <= radius * radius)
                    at(mask, x, y, z) = 1;
    Image result = interpolate(mask, {0, 8}, 2);
    long long previous = 0;
    for (int z = 1; z < 8; ++z) {
        long long area = 0;
        for (int y = 0; y < 41; ++y)
            for (int x = 0; x < 41; ++x)
                area += at(result, x, y, z);
        EXPECT_GT(area, previous) << "slice " << z;
        previous = area;
    }
    EXPECT_GT(previous, 0);
    EXPECT_LT(previous, 3.1416 * 17 * 17);
}

TEST(Interpolation, signedDistanceOfAFullSliceIsTheUnreachedValue)
{
    const std::vector<std::uint8_t> full(20, 1);
    std::vector<std::int16_t> distance(20);
    InterpWorker::computeSignedDistance2D(full.data(), 5, 4, distance.data());
    for (std::int16_t d : distance)
        EXPECT_EQ(d, 10666);
    // A 3-pixel bar: its ends are boundary (0), the row below reaches outside distance -1.
    std::vector<std::uint8_t> bar(25, 0);
    distance.resize(25);
    bar[11] = bar[12] = bar[13] = 1;
    InterpWorker::computeSignedDistance2D(bar.data(), 5, 5, distance.data());
    EXPECT_EQ(distance[12], 0);
    EXPECT_EQ(distance[17], 0);
    EXPECT_EQ(distance[22], -1);
}

TEST(Interpolation, badInputGivesNoResult)
{
    Image mask = makeMask(6, 6, 6);
    Image result = interpolate(mask, {0, 5}, 3);
    EXPECT_FALSE(result);
}

} // namespace
