// Bwlabeln: 26-connected labels numbered by first voxel in raster order, equal to
// scipy.ndimage.label with a 3 x 3 x 3 structure (same numbering), and the refusals that leave
// the label buffer untouched.
#include "ToolkitTestSupport.h"

#include "cpr/Bwlabeln.h"

#include <omp.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>

using namespace toolkittest;

namespace {

struct Labelled
{
    bool ok = false;
    std::uint32_t count = 0;
    std::vector<std::uint32_t> labels;
};

Labelled label(const Bytes& mask, int w, int h, int d)
{
    Labelled result;
    result.labels.assign(mask.size(), 0xDEADBEEFu); // every voxel must be written
    Bwlabeln labelling;
    result.ok = labelling.OperateBwlabel(mask.data(), result.labels.data(), w, h, d, result.count);
    return result;
}

std::size_t at(int x, int y, int z, int w, int h)
{
    return std::size_t(x) + std::size_t(w) * (std::size_t(y) + std::size_t(h) * std::size_t(z));
}

} // namespace

TEST(Bwlabeln, EqualsScipyLabelWithTheSameNumbering)
{
    // Densities around the percolation threshold of 26-connectivity give both many small
    // components and large winding ones; values other than 1 count as foreground too.
    struct Shape
    {
        int w, h, d;
        double density;
        std::uint8_t value;
    };
    const std::vector<Shape> shapes = {{23, 19, 17, 0.08, 1},  {23, 19, 17, 0.12, 255}, {31, 7, 29, 0.2, 3},
                                       {1, 40, 30, 0.4, 1},    {40, 1, 1, 0.5, 1},      {16, 16, 1, 0.3, 9},
                                       {64, 48, 40, 0.1, 1}};
    std::vector<ReferenceCase> cases;
    std::uint32_t seed = 40;
    for (const Shape& s : shapes)
        cases.push_back({"label" + std::to_string(cases.size()), "label", s.w, s.h, s.d, 0,
                         randomMask(std::size_t(s.w) * s.h * s.d, s.density, seed++, s.value), {}});
    cases.push_back({"blobs", "label", 48, 40, 36, 0, randomBlobs(48, 40, 36, 0.08, 4, 3), {}});
    const auto references = computeReferences(cases);
    ASSERT_EQ(references.size(), cases.size());
    // The slices are shared out in slabs, one per thread, and joined across the slab borders:
    // the result must not depend on how many there are.
    const int threads = omp_get_max_threads();
    for (const ReferenceCase& c : cases)
        for (int team : {1, 3, std::max(threads, 8)}) {
            SCOPED_TRACE(c.name + " with " + std::to_string(team) + " threads");
            omp_set_num_threads(team);
            const Labelled ours = label(c.input, c.width, c.height, c.depth);
            omp_set_num_threads(threads);
            ASSERT_TRUE(ours.ok);
            const QByteArray& ref = references.at(c.name);
            ASSERT_EQ(std::size_t(ref.size()), (c.input.size() + 1) * 4);
            std::int32_t count = 0;
            std::memcpy(&count, ref.constData() + c.input.size() * 4, 4);
            EXPECT_GT(count, 1);
            EXPECT_EQ(ours.count, std::uint32_t(count));
            EXPECT_EQ(0, std::memcmp(ours.labels.data(), ref.constData(), c.input.size() * 4));
        }
}

TEST(Bwlabeln, EdgeCasesOfTheNumbering)
{
    {
        // All zero: labels all 0, count 0.
        const Labelled r = label(Bytes(5 * 4 * 3, 0), 5, 4, 3);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.count, 0u);
        EXPECT_EQ(r.labels, std::vector<std::uint32_t>(60, 0));
    }
    {
        // Touching only at a corner, diagonal in all three axes: one component.
        Bytes mask(4 * 4 * 4, 0);
        mask[at(1, 1, 1, 4, 4)] = 1;
        mask[at(2, 2, 2, 4, 4)] = 1;
        const Labelled r = label(mask, 4, 4, 4);
        EXPECT_EQ(r.count, 1u);
        EXPECT_EQ(r.labels[at(2, 2, 2, 4, 4)], 1u);
    }
    {
        // One voxel at the last position.
        Bytes mask(6 * 5 * 4, 0);
        mask.back() = 1;
        const Labelled r = label(mask, 6, 5, 4);
        EXPECT_EQ(r.count, 1u);
        EXPECT_EQ(r.labels.back(), 1u);
        EXPECT_EQ(std::count(r.labels.begin(), r.labels.end(), 0u), std::ptrdiff_t(mask.size() - 1));
    }
    {
        // Two blobs: the one whose first voxel comes first in raster order (lower z, although
        // its x and y are larger) is 1.
        Bytes mask(8 * 8 * 8, 0);
        for (int z = 0; z < 3; ++z)
            mask[at(6, 6, 2 + z, 8, 8)] = 1;
        for (int x = 0; x < 3; ++x)
            mask[at(x, 0, 5, 8, 8)] = 1;
        const Labelled r = label(mask, 8, 8, 8);
        EXPECT_EQ(r.count, 2u);
        EXPECT_EQ(r.labels[at(6, 6, 4, 8, 8)], 1u);
        EXPECT_EQ(r.labels[at(0, 0, 5, 8, 8)], 2u);
    }
    {
        // A U shape whose two arms appear first as separate runs and join further on keeps one
        // label, that of the arm met first.
        Bytes mask(5 * 4 * 1, 0);
        for (int y = 0; y < 4; ++y) {
            mask[at(0, y, 0, 5, 4)] = 1;
            mask[at(4, y, 0, 5, 4)] = 1;
        }
        for (int x = 0; x < 5; ++x)
            mask[at(x, 3, 0, 5, 4)] = 1;
        const Labelled r = label(mask, 5, 4, 1);
        EXPECT_EQ(r.count, 1u);
        EXPECT_EQ(r.labels[at(4, 0, 0, 5, 4)], 1u);
    }
    {
        const Labelled r = label(Bytes{7}, 1, 1, 1);
        EXPECT_EQ(r.count, 1u);
        EXPECT_EQ(r.labels, std::vector<std::uint32_t>{1});
    }
}

TEST(Bwlabeln, RefusesNonPositiveSizesAndNullBuffersWithoutWriting)
{
    const Bytes mask(8, 1);
    for (auto [w, h, d] : {std::tuple{0, 2, 4}, std::tuple{2, -2, 2}, std::tuple{2, 2, 0}, std::tuple{-1, -1, -8}}) {
        std::vector<std::uint32_t> labels(8, 77);
        std::uint32_t count = 99;
        Bwlabeln labelling;
        EXPECT_FALSE(labelling.OperateBwlabel(mask.data(), labels.data(), w, h, d, count));
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(labels, std::vector<std::uint32_t>(8, 77));
    }
    std::vector<std::uint32_t> labels(8, 77);
    std::uint32_t count = 99;
    Bwlabeln labelling;
    EXPECT_FALSE(labelling.OperateBwlabel(nullptr, labels.data(), 2, 2, 2, count));
    EXPECT_FALSE(labelling.OperateBwlabel(mask.data(), nullptr, 2, 2, 2, count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(labels, std::vector<std::uint32_t>(8, 77));
    // The object serves the next run after a refusal.
    EXPECT_TRUE(labelling.OperateBwlabel(mask.data(), labels.data(), 2, 2, 2, count));
    EXPECT_EQ(count, 1u);
}
