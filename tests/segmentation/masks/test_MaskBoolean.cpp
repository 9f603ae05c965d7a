// Boolean operations, overlap counting and painting masks into a label image.
#include "MaskTestSupport.h"

#include "MaskBoolean.h"

#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace masktest;

namespace {

TEST(BooleanOperations, truthTableTreats1And255AsSet)
{
    // Voxels 0..3 hold the pairs (0,0), (A,0), (0,B), (A,B); A is 1 and B is 255.
    Image a = makeMask(4, 1, 1), b = makeMask(4, 1, 1);
    at(a, 1, 0, 0) = at(a, 3, 0, 0) = 1;
    at(b, 2, 0, 0) = at(b, 3, 0, 0) = 255;
    // One row per rule: union, intersection, a without b, and one of the two only. Results are 1
    // even where the input held 255.
    const std::vector<std::vector<std::uint8_t>> expected = {
        {0, 1, 1, 1}, {0, 0, 0, 1}, {0, 1, 0, 0}, {0, 1, 1, 0}};
    for (int op = 0; op < 4; ++op)
        EXPECT_EQ(bytes(adopt(combineMasks(a, b, op))), expected[std::size_t(op)]) << "op " << op;
    // Only rule 2 depends on the order: a without b sets voxel 1, b without a sets voxel 2.
    EXPECT_NE(bytes(adopt(combineMasks(a, b, 2))), bytes(adopt(combineMasks(b, a, 2))));
    // Codes just below and above the range 0 to 3, and one far off, give null.
    for (int op : {-1, 4, 99})
        EXPECT_FALSE(adopt(combineMasks(a, b, op))) << "op " << op;
}

TEST(BooleanOperations, differentDimensionsGiveNullForEveryCode)
{
    // One slice more in b is enough for a refusal; a missing mask is refused the same way.
    Image a = makeMask(10, 10, 10), b = makeMask(10, 10, 11);
    for (int op = 0; op < 4; ++op) {
        EXPECT_FALSE(adopt(combineMasks(a, b, op)));
        EXPECT_FALSE(adopt(combineMasks(a, nullptr, op)));
    }
}

TEST(Overlap, countsVoxelsClaimedByTwoOrMoreMasks)
{
    Image a = makeMask(10, 10, 1), b = makeMask(10, 10, 1), c = makeMask(10, 10, 1);
    for (int i = 0; i < 100; ++i)
        voxels(a)[i] = voxels(b)[i] = 1;
    EXPECT_EQ(countOverlapVoxels({a}), 0);
    EXPECT_EQ(countOverlapVoxels({}), 0);
    EXPECT_EQ(countOverlapVoxels({a, b}), 100);
    // Voxel 0 now lies in three masks. Adding up pairs would count it more than once.
    voxels(c)[0] = 255;
    EXPECT_EQ(countOverlapVoxels({a, b, c, nullptr}), 100) << "a voxel in three masks counts once";
    // 256 masks claiming one voxel: still an overlap.
    QList<vtkImageData*> many(256, c.Get());
    // Only voxel 0 of c is set. A per-voxel tally kept in 8 bits would wrap from 255 to 0 here and
    // lose the overlap.
    EXPECT_EQ(countOverlapVoxels(many), 1);
}

// A count nobody waits for any more (its dialog closed) ends at its next range, on every thread
// that shares it; a count on a thread not asked to stop counts every range.
TEST(Overlap, aCountWhoseThreadIsAskedToStopEndsEarly)
{
    Image a = makeMask(512, 512, 16), b = makeMask(512, 512, 16); // 16 ranges and more
    std::fill_n(voxels(a), 512 * 512 * 16, std::uint8_t(1));
    std::fill_n(voxels(b), 512 * 512 * 16, std::uint8_t(1));
    for (const bool stop : {false, true}) {
        qint64 count = -1;
        // The request is made from inside the running thread, since Qt ignores one made before the
        // thread has started.
        std::unique_ptr<QThread> thread(QThread::create([&] {
            if (stop)
                QThread::currentThread()->requestInterruption();
            count = countOverlapVoxels({a, b});
        }));
        thread->start();
        // `count` is read only after the thread has ended, so the two threads do not touch it at
        // once.
        ASSERT_TRUE(thread->wait(30000));
        EXPECT_EQ(count, stop ? 0 : 512 * 512 * 16) << "asked to stop: " << stop;
    }
}

TEST(LabelMap, laterPositionsWinAndBadEntriesAreSkipped)
{
    Image m0 = makeMask(4, 1, 1), m1 = makeMask(4, 1, 1), small = makeMask(3, 1, 1);
    at(m0, 0, 0, 0) = at(m0, 1, 0, 0) = 1;
    at(m1, 1, 0, 0) = at(m1, 2, 0, 0) = 255;
    at(small, 0, 0, 0) = 1;
    const int dims[3] = {4, 1, 1};
    const double spacing[3] = {1, 1, 1}, origin[3] = {0, 0, 0};
    auto merged = [&](const QList<int>& order, const QList<int>& ids) {
        return bytes(mergeMasksToLabelMap({m0, m1, small, nullptr}, ids, order, dims, spacing, origin));
    };
    EXPECT_EQ(merged({0, 1}, {1, 2, 3, 4}), (std::vector<std::uint8_t>{1, 2, 2, 0}));
    // Ids go with the mask's position in the list, not with the painting order: m1 is painted
    // first as 2, then m0 as 1, which takes the shared voxel 1.
    EXPECT_EQ(merged({1, 0}, {1, 2, 3, 4}), (std::vector<std::uint8_t>{1, 1, 2, 0}));
    EXPECT_EQ(merged({-1, 5, 3, 2}, {1, 2, 3, 4}), (std::vector<std::uint8_t>{0, 0, 0, 0}))
        << "outside positions, null masks and a mask of another size paint nothing";
    // Labels are stored in one byte: 300 - 256 = 44.
    EXPECT_EQ(merged({0}, {300}), (std::vector<std::uint8_t>{44, 44, 0, 0}));
    EXPECT_FALSE(mergeMasksToLabelMap({m0}, {1}, {0}, nullptr, spacing, origin));
}

} // namespace
