// Skeletonize3D through a subclass that opens its protected steps: the Euler table and octant
// indices, the simple-point and end-point tests, the thinning of small cases, and on random
// blobs the topology (26-connected components kept), the output values, the skeleton inside
// the object, the independence from the thread count and scikit-image's skeletonize_3d.
#include "ToolkitTestSupport.h"

#include "cpr/Skeletonize3D.h"

#include <omp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <cstring>

using namespace toolkittest;

namespace {

class ThinningSteps : public Skeletonize3D
{
public:
    using Skeletonize3D::B;
    using Skeletonize3D::E;
    using Skeletonize3D::fillEulerLUT;
    using Skeletonize3D::fillnumOfPointsLUT;
    using Skeletonize3D::getNeighborhood;
    using Skeletonize3D::getPixel;
    using Skeletonize3D::indexOctantNEB;
    using Skeletonize3D::indexOctantNEU;
    using Skeletonize3D::indexOctantNWB;
    using Skeletonize3D::indexOctantNWU;
    using Skeletonize3D::indexOctantSEU;
    using Skeletonize3D::indexOctantSWB;
    using Skeletonize3D::indexOctantSWU;
    using Skeletonize3D::indextOctantSEB;
    using Skeletonize3D::isEndPoint;
    using Skeletonize3D::isEulerInvariant;
    using Skeletonize3D::isSimplePoint;
    using Skeletonize3D::N;
    using Skeletonize3D::octreeLabeling;
    using Skeletonize3D::S;
    using Skeletonize3D::setPixel;
    using Skeletonize3D::U;
    using Skeletonize3D::W;

    // Sets the stored dimensions without thinning (the steps work on them).
    void use(unsigned char* volume, int w, int h, int d)
    {
        width = w;
        height = h;
        depth = d;
        voxels = volume;
    }
};

// The label cube's octants as the thinning numbers them (1 NWB ... 8 SEU).
constexpr int kOctantElementsForTest[8][7] = {
    {0, 1, 3, 4, 9, 10, 12},      {1, 2, 4, 5, 10, 11, 13},     {3, 4, 6, 7, 12, 14, 15},
    {4, 5, 7, 8, 13, 15, 16},     {9, 10, 12, 17, 18, 20, 21},  {10, 11, 13, 18, 19, 21, 22},
    {12, 14, 15, 20, 21, 23, 24}, {13, 15, 16, 21, 22, 24, 25},
};

// A 3 x 3 x 3 neighbourhood with the given elements set to 1 (the centre always).
std::vector<unsigned char> neighbourhood(std::initializer_list<int> set)
{
    std::vector<unsigned char> n(27, 0);
    n[13] = 1;
    for (int i : set)
        n[std::size_t(i)] = 1;
    return n;
}

Bytes thinned(Bytes volume, int w, int h, int d)
{
    Skeletonize3D thinning;
    thinning.run(volume.data(), w, h, d);
    return volume;
}

std::size_t countSet(const Bytes& v)
{
    return std::size_t(std::count_if(v.begin(), v.end(), [](std::uint8_t b) { return b != 0; }));
}

} // namespace

TEST(Skeletonize3D, EulerTableHoldsTheDeltaOfTheEulerCharacteristic)
{
    ThinningSteps steps;
    int table[256] = {};
    steps.fillEulerLUT(table);
    const std::map<int, int> checks = {{1, 1},   {3, -1},  {9, -3},  {25, 3},
                                       {105, 5}, {129, -7}, {233, 5}, {255, -1}};
    for (auto [index, value] : checks)
        EXPECT_EQ(table[index], value) << index;
    std::map<int, int> histogram;
    for (int n = 0; n < 256; ++n) {
        if (n % 2 == 0)
            EXPECT_EQ(table[n], 0) << n;
        else
            ++histogram[table[n]];
    }
    EXPECT_EQ(histogram, (std::map<int, int>{{1, 55}, {-1, 40}, {3, 24}, {-3, 6}, {5, 2}, {-7, 1}}));

    int points[256];
    steps.fillnumOfPointsLUT(points);
    EXPECT_EQ(points[0], 0);
    EXPECT_EQ(points[0b10110001], 4);
    EXPECT_EQ(points[255], 8);
}

TEST(Skeletonize3D, OctantIndicesSimplePointsAndEndPoints)
{
    ThinningSteps steps;
    const auto full = std::vector<unsigned char>(27, 1);
    const auto alone = neighbourhood({});
    using Index = int (ThinningSteps::*)(const unsigned char*) const;
    for (Index index : {&ThinningSteps::indexOctantNEB, &ThinningSteps::indexOctantNEU, &ThinningSteps::indexOctantNWB,
                        &ThinningSteps::indexOctantNWU, &ThinningSteps::indexOctantSEU, &ThinningSteps::indexOctantSWB,
                        &ThinningSteps::indexOctantSWU, &ThinningSteps::indextOctantSEB}) {
        EXPECT_EQ((steps.*index)(full.data()), 255);
        EXPECT_EQ((steps.*index)(alone.data()), 1);
    }
    // The east neighbour (element 14) is bit 1 of NEB and SEB, bit 2 of NEU, bit 4 of SEU.
    const auto east = neighbourhood({14});
    EXPECT_EQ(steps.indexOctantNEB(east.data()), 0b11);
    EXPECT_EQ(steps.indextOctantSEB(east.data()), 0b11);
    EXPECT_EQ(steps.indexOctantNEU(east.data()), 0b101);
    EXPECT_EQ(steps.indexOctantSEU(east.data()), 0b10001);
    EXPECT_EQ(steps.indexOctantNWB(east.data()), 1);
    // Only voxels holding exactly 1 count (not 255).
    auto bright = east;
    bright[14] = 255;
    EXPECT_EQ(steps.indexOctantNEB(bright.data()), 1);

    int table[256] = {};
    steps.fillEulerLUT(table);
    EXPECT_FALSE(steps.isEulerInvariant(alone.data(), table)); // removing it deletes an object
    EXPECT_TRUE(steps.isEulerInvariant(neighbourhood({0, 1, 2, 3, 4, 5, 6, 7, 8}).data(), table));

    EXPECT_TRUE(steps.isSimplePoint(alone.data()));
    EXPECT_TRUE(steps.isSimplePoint(neighbourhood({0, 1, 2, 3, 4, 5, 6, 7, 8}).data()));
    EXPECT_FALSE(steps.isSimplePoint(neighbourhood({0, 26}).data()));         // opposite corners
    EXPECT_FALSE(steps.isSimplePoint(neighbourhood({4, 22}).data()));         // below and above
    EXPECT_TRUE(steps.isSimplePoint(neighbourhood({4, 5, 14}).data()));        // an L around one edge
    EXPECT_TRUE(steps.isSimplePoint(full.data()));

    // Octree labelling gives the label to everything 26-connected to the start octant.
    int cube[26];
    std::fill(std::begin(cube), std::end(cube), 0);
    cube[0] = cube[12] = cube[25] = 1; // 0 and 12 share octant 1; 25 lies only in octant 8
    steps.octreeLabeling(1, 2, cube);
    EXPECT_EQ(cube[0], 2);
    EXPECT_EQ(cube[12], 2);
    EXPECT_EQ(cube[25], 1);

    // End points and the pixel accessors on a 3 x 3 x 3 volume.
    Bytes volume(27, 0);
    steps.use(volume.data(), 3, 3, 3);
    steps.setPixel(volume.data(), 1, 1, 1, 1);
    steps.setPixel(volume.data(), 2, 1, 1, 1);
    steps.setPixel(volume.data(), 3, 1, 1, 1); // outside: ignored
    steps.setPixel(volume.data(), 1, -1, 1, 1);
    EXPECT_EQ(countSet(volume), 2u);
    EXPECT_TRUE(steps.isEndPoint(volume.data(), 1, 1, 1));
    EXPECT_TRUE(steps.isEndPoint(volume.data(), 2, 1, 1));
    EXPECT_EQ(steps.E(volume.data(), 1, 1, 1), 1);
    EXPECT_EQ(steps.W(volume.data(), 2, 1, 1), 1);
    EXPECT_EQ(steps.E(volume.data(), 2, 1, 1), 0); // outside
    EXPECT_EQ(steps.N(volume.data(), 1, 0, 1) + steps.S(volume.data(), 1, 2, 1), 0);
    EXPECT_EQ(steps.U(volume.data(), 1, 1, 2) + steps.B(volume.data(), 1, 1, 0), 0);
    EXPECT_EQ(steps.getPixel(volume.data(), -1, 0, 0), 0);
    steps.setPixel(volume.data(), 1, 1, 2, 1);
    EXPECT_FALSE(steps.isEndPoint(volume.data(), 1, 1, 1));
    unsigned char n[27];
    steps.getNeighborhood(volume.data(), 2, 1, 1, n); // a border voxel: the outside reads 0
    EXPECT_EQ(n[13], 1);
    EXPECT_EQ(n[12], 1);
    EXPECT_EQ(n[21], 1);
    EXPECT_EQ(std::count(n, n + 27, 1), 3);
}

TEST(Skeletonize3D, SimplePointTestAgreesWithOctreeLabelling)
{
    // The answer of labelling the label cube octant by octant (a second label means two
    // components) on random neighbourhoods of every density.
    ThinningSteps steps;
    std::mt19937 rng(5);
    int simple = 0, notSimple = 0;
    for (int round = 0; round < 20000; ++round) {
        std::bernoulli_distribution set(0.05 + 0.9 * (round % 10) / 9.0);
        std::vector<unsigned char> n(27);
        for (auto& v : n)
            v = set(rng) ? 1 : 0;
        n[13] = 1;
        int cube[26];
        for (int i = 0; i < 26; ++i)
            cube[i] = n[std::size_t(i < 13 ? i : i + 1)];
        int labels = 0;
        for (int i = 0; i < 26; ++i)
            if (cube[i] == 1) {
                int octant = 1;
                while (std::find(std::begin(kOctantElementsForTest[octant - 1]),
                                 std::end(kOctantElementsForTest[octant - 1]), i) ==
                       std::end(kOctantElementsForTest[octant - 1]))
                    ++octant;
                steps.octreeLabeling(octant, 2 + labels++, cube);
            }
        const bool expected = labels <= 1;
        ASSERT_EQ(steps.isSimplePoint(n.data()), expected) << "round " << round;
        (expected ? simple : notSimple)++;
    }
    EXPECT_GT(simple, 2000);
    EXPECT_GT(notSimple, 2000);
}

TEST(Skeletonize3D, SmallCasesThinAsExpected)
{
    // Empty stays empty; one voxel stays; a dimension below 1 or no volume changes nothing.
    EXPECT_EQ(thinned(Bytes(5 * 5 * 5, 0), 5, 5, 5), Bytes(125, 0));
    Bytes one(5 * 5 * 5, 0);
    one[62] = 1;
    Bytes expected(125, 0);
    expected[62] = 255;
    EXPECT_EQ(thinned(one, 5, 5, 5), expected);
    EXPECT_EQ(thinned(one, 5, 0, 5), one);
    Skeletonize3D().run(nullptr, 5, 5, 5);

    // A straight line one voxel thick keeps both ends and stays whole; any non-zero value is object.
    Bytes line(9 * 5 * 5, 0);
    for (int x = 1; x < 8; ++x)
        line[std::size_t(x + 9 * (2 + 5 * 2))] = std::uint8_t(x == 3 ? 17 : x == 5 ? 200 : 1);
    const Bytes lineOut = thinned(line, 9, 5, 5);
    for (std::size_t i = 0; i < line.size(); ++i)
        EXPECT_EQ(lineOut[i], line[i] ? 255 : 0) << i;

    // A slab of one slice (only N, S, E and W borders) thins to a thin connected curve inside it.
    const int w = 21, h = 15;
    Bytes plate(std::size_t(w) * h, 0);
    for (int y = 3; y < 12; ++y)
        for (int x = 2; x < 19; ++x)
            plate[std::size_t(x + w * y)] = 1;
    const Bytes plateOut = thinned(plate, w, h, 1);
    EXPECT_GT(countSet(plateOut), 0u);
    EXPECT_LT(countSet(plateOut), 30u);
    EXPECT_EQ(componentCount(plateOut, w, h, 1), 1u);
    for (std::size_t i = 0; i < plate.size(); ++i)
        EXPECT_TRUE(plateOut[i] == 0 || plate[i]) << i;

    // A solid 3 x 3 x 3 cube shrinks to a short connected line through its centre.
    Bytes cube(5 * 5 * 5, 0);
    for (int z = 1; z < 4; ++z)
        for (int y = 1; y < 4; ++y)
            for (int x = 1; x < 4; ++x)
                cube[std::size_t(x + 5 * (y + 5 * z))] = 1;
    const Bytes cubeOut = thinned(cube, 5, 5, 5);
    EXPECT_LE(countSet(cubeOut), 3u);
    EXPECT_EQ(componentCount(cubeOut, 5, 5, 5), 1u);
    EXPECT_EQ(cubeOut[62], 255);
}

TEST(Skeletonize3D, RandomBlobsKeepTheirTopologyAndMatchScikitImage)
{
    struct Shape
    {
        int w, h, d;
        double fill;
        int radius;
    };
    // The last shape holds more object voxels than the thinning scans on one thread, so its
    // scans run on the OpenMP team.
    const std::vector<Shape> shapes = {{40, 36, 32, 0.25, 5}, {33, 47, 29, 0.12, 3}, {48, 40, 24, 0.4, 6},
                                       {30, 30, 2, 0.3, 4},   {30, 30, 1, 0.35, 4},  {72, 70, 68, 0.7, 9}};
    std::vector<ReferenceCase> cases;
    std::uint32_t seed = 70;
    for (const Shape& s : shapes)
        cases.push_back({"skeleton" + std::to_string(cases.size()), "skeleton", s.w, s.h, s.d, 0,
                         randomBlobs(s.w, s.h, s.d, s.fill, s.radius, seed++), {}});
    const auto references = computeReferences(cases);
    ASSERT_EQ(references.size(), cases.size());

    const int threads = omp_get_max_threads();
    for (const ReferenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes object = c.input;
        omp_set_num_threads(1);
        const Bytes single = thinned(object, c.width, c.height, c.depth);
        omp_set_num_threads(std::max(threads, 4));
        const Bytes many = thinned(object, c.width, c.height, c.depth);
        omp_set_num_threads(threads);

        EXPECT_EQ(single, many); // the same voxels whatever the thread count
        EXPECT_EQ(componentCount(many, c.width, c.height, c.depth),
                  componentCount(object, c.width, c.height, c.depth));
        std::size_t set = 0;
        for (std::size_t i = 0; i < object.size(); ++i) {
            ASSERT_TRUE(many[i] == 0 || many[i] == 255) << i;
            ASSERT_TRUE(many[i] == 0 || object[i] != 0) << "skeleton outside the object at " << i;
            set += many[i] != 0;
        }
        EXPECT_LT(set * 5, countSet(object));

        // Same method and border order as scikit-image: the same voxels, except that its
        // re-check may remove the last voxel of a component, which this one keeps.
        const QByteArray& ref = references.at(c.name);
        ASSERT_EQ(std::size_t(ref.size()), object.size());
        Bytes theirs(object.size());
        std::size_t missing = 0, extra = 0;
        for (std::size_t i = 0; i < object.size(); ++i) {
            theirs[i] = ref[qsizetype(i)] != 0;
            missing += theirs[i] && !many[i];
            extra += !theirs[i] && many[i];
        }
        EXPECT_EQ(missing, 0u);
        EXPECT_EQ(extra, componentCount(many, c.width, c.height, c.depth) -
                             componentCount(theirs, c.width, c.height, c.depth));
    }
}
