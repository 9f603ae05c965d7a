// The coronary extraction: its building blocks (growers, morphology, chamfer distances, the
// layer search) and the pipeline on a synthetic contrast CT with an aorta and two coronary
// tubes, with a given seed, with the seed searched for, and with a vesselness map.
#include "CoronaryPhantom.h"

#include "cpr/CoronaryExtractionSimple.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace coronarytest;

namespace {

// Publishes inner steps of the extraction so tests can run them on small hand-made arrays; the
// pipeline tests also use it to read lastCandidates after a run.
struct Probe : CoronaryExtractionSimple
{
    using CoronaryExtractionSimple::AutoDetectAortaPoint;
    using CoronaryExtractionSimple::ComputeDistanceField2D;
    using CoronaryExtractionSimple::lastCandidates;
    using CoronaryExtractionSimple::MorphDilate3DUChar;
    using CoronaryExtractionSimple::MorphErode3DUChar;
    using CoronaryExtractionSimple::MorphErode3DShort;
    using CoronaryExtractionSimple::RegionGrow;
    using CoronaryExtractionSimple::RegionGrowGray;
    using CoronaryExtractionSimple::RegionGrowGrayWithLungMask;
    using CoronaryExtractionSimple::RegionGrowHessian;
    using CoronaryExtractionSimple::SearchAortaInLayers;
};

// Voxel index with x running fastest, then y, then z. With d = {6, 5, 4} the voxel (1, 2, 2) is 1
// + 6 * (2 + 5 * 2) = 73. Nothing is range-checked, so a coordinate past an edge lands on another
// voxel or outside the buffer.
std::size_t at(const int d[3], int x, int y, int z)
{
    return std::size_t(x) + std::size_t(d[0]) * (std::size_t(y) + std::size_t(d[1]) * std::size_t(z));
}

// Fills d and returns the voxel count in one go. The product is taken in int, so it holds for
// volumes below 2^31 voxels.
int dimsOf(vtkImageData* image, int d[3])
{
    image->GetDimensions(d);
    return d[0] * d[1] * d[2];
}

} // namespace

TEST(CoronaryBuildingBlocks, GrowersLabelTheSeedNeverOverlapAndRefuseOutsideSeeds)
{
    const int d[3] = {6, 5, 4};
    std::vector<std::int16_t> ct(6 * 5 * 4, 0);
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 5; ++y)
            ct[at(d, 1, y, z)] = ct[at(d, 2, y, z)] = 100; // a slab of 40 voxels
    std::vector<std::uint8_t> lung(ct.size(), 0);
    // One corner voxel of the slab is declared lung. The slab stays connected without it, so the
    // masked growth should return 40 - 1 = 39.
    lung[at(d, 2, 0, 0)] = 1;
    Probe probe;
    // The seeds outside the volume need a check per axis: {6, 0, 0} would give index 6, which is
    // the valid voxel (0, 1, 0), while {0, -1, 0} would give -6, before the buffer. The seed {5,
    // 4, 3} is inside the volume but holds 0, so only the seed itself is labelled.
    struct Case
    {
        const char* name;
        int seed[3];
        int expected;
    } cases[] = {
        {"seed inside the window", {1, 2, 2}, 40},
        {"seed outside the window", {5, 4, 3}, 1},
        {"seed outside the volume", {6, 0, 0}, 0},
        {"seed below the volume", {0, -1, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> labels(ct.size(), 0);
        EXPECT_EQ(probe.RegionGrow(ct.data(), labels.data(), d, c.seed, 150, 50), c.expected);
        // The returned count is compared with the labels really written, so a grower that counts a
        // voxel twice, or counts one it did not mark, fails here.
        long long labelled = 0;
        for (auto l : labels)
            labelled += l == 1;
        EXPECT_EQ(labelled, c.expected);
        std::vector<std::uint8_t> masked(ct.size(), 0);
        EXPECT_EQ(probe.RegionGrowGrayWithLungMask(ct.data(), masked.data(), lung.data(), d, c.seed, 150, 50, 7),
                  c.expected == 40 ? 39 : c.expected);
    }
    // Regions grown one after another never overlap: the second starts in the first.
    std::vector<std::uint8_t> labels(ct.size(), 0);
    const int s1[3] = {1, 0, 0}, s2[3] = {2, 4, 3};
    EXPECT_EQ(probe.RegionGrowGray(ct.data(), labels.data(), d, s1, 150, 50, 5), 40);
    // The whole slab already carries 5, so the second growth has nowhere to go. It still
    // overwrites its own seed with 6, which takes that voxel away from the first region: a count
    // returned by an earlier growth can be one too high after a later one.
    EXPECT_EQ(probe.RegionGrowGray(ct.data(), labels.data(), d, s2, 150, 50, 6), 1);
    EXPECT_EQ(labels[at(d, 2, 4, 3)], 6);
    // Without a vesselness map nothing grows; with one the map decides.
    std::vector<std::uint8_t> none(ct.size(), 0);
    // No map has been set on the probe yet. Unlike the growers on CT values, this one does not
    // even label its seed then, which the comparison with an empty volume confirms.
    EXPECT_EQ(probe.RegionGrowHessian(none.data(), d, s1, 10000.f, 0.04f, 3), 0);
    EXPECT_EQ(none, std::vector<std::uint8_t>(ct.size(), 0));
    std::vector<float> map(ct.size(), 0.f);
    for (int y = 0; y < 5; ++y)
        map[at(d, 1, y, 0)] = 0.5f;
    // Only the pointer is handed over, so the vector must keep its buffer while the probe grows.
    // The five voxels of the row x = 1, z = 0 hold 0.5, inside the range 0.04 to 10000, and s1 is
    // the first of them; the 40 slab voxels of the CT play no part.
    probe.vesselnessMap = map.data();
    EXPECT_EQ(probe.RegionGrowHessian(none.data(), d, s1, 10000.f, 0.04f, 3), 5);
}

TEST(CoronaryBuildingBlocks, MorphologyAtBordersAndChamferDistances)
{
    // A block filling the corner of the volume keeps its border voxels and their values.
    const int d[3] = {8, 8, 8};
    std::vector<std::uint8_t> v(512, 0);
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                v[at(d, x, y, z)] = std::uint8_t(1 + x);
    Probe probe;
    // Erosion clears a voxel that has a zero neighbour and leaves the others as they were, rather
    // than taking the neighbourhood's minimum: (2, 0, 0) keeps 3 although (1, 0, 0) holds 2.
    // Neighbours beyond the volume do not count as zero, otherwise the faces at x, y or z = 0
    // would vanish too.
    probe.MorphErode3DUChar(v.data(), 8, 8, 8);
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(v[at(d, x, y, z)], (x < 3 && y < 3 && z < 3) ? 1 + x : 0) << x << y << z;
    // After the erosion the block covers 0 to 2 on each axis. The voxel (3, 3, 3) touches it only
    // diagonally at (2, 2, 2) and takes the value 3 from there. (4, 0, 0) is two steps away and
    // must stay 0, which fails if freshly dilated voxels are dilated again in the same pass.
    probe.MorphDilate3DUChar(v.data(), 8, 8, 8);
    EXPECT_EQ(v[at(d, 3, 3, 3)], 3);
    EXPECT_EQ(v[at(d, 4, 0, 0)], 0);
    std::vector<std::int16_t> s(512, 100);
    // For shorts the lowest neighbour wins. The single -5 spreads one step, diagonals included, to
    // (6, 6, 6), while (5, 7, 7) is two steps off and keeps 100, so values already lowered in this
    // pass must not be read as input.
    s[at(d, 7, 7, 7)] = -5;
    probe.MorphErode3DShort(s.data(), 8, 8, 8);
    EXPECT_EQ(s[at(d, 6, 6, 6)], -5);
    EXPECT_EQ(s[at(d, 5, 7, 7)], 100);

    std::vector<std::uint8_t> mask(25, 0);
    std::vector<float> dist(25);
    // With no marked pixel there is nothing to measure from, and the distances stay at the large
    // start value 1e9. Callers have to expect that value for an empty mask.
    probe.ComputeDistanceField2D(mask.data(), 5, 5, dist.data());
    for (float f : dist)
        EXPECT_EQ(f, 1e9f);
    // With only pixel (0, 0) marked, a straight step costs 1 and a diagonal one 1.414. Pixel (2,
    // 1) takes one of each, 2.414, where the true distance is about 2.236; the far corner takes
    // four diagonals, 5.656.
    mask[0] = 1;
    probe.ComputeDistanceField2D(mask.data(), 5, 5, dist.data());
    EXPECT_FLOAT_EQ(dist[1], 1.f);
    EXPECT_FLOAT_EQ(dist[5], 1.f);
    EXPECT_FLOAT_EQ(dist[6], 1.414f);
    EXPECT_FLOAT_EQ(dist[1 * 5 + 2], 2.414f);
    EXPECT_FLOAT_EQ(dist[2 * 5 + 2], 2.828f);
    EXPECT_FLOAT_EQ(dist[4], 4.f);
    EXPECT_FLOAT_EQ(dist[24], 5.656f);
}

TEST(CoronaryBuildingBlocks, LayerSearchFindsTheAortaNotTheLungAndBoundsTheRadius)
{
    // Slices with a bright disc (the aorta) beside a dark lung, 1 mm pixels.
    const auto search = [](double discRadius, int layers, int& x, int& y, int& z, int& radius) {
        // The grid leaves room for the largest disc tried: radius 48 around (50, 55) spans x 2 to
        // 98 and y 7 to 103, clear of the lung that begins at x = 101.
        const int d[3] = {120, 110, 12};
        std::vector<std::int16_t> v(std::size_t(d[0]) * d[1] * d[2], 40);
        for (int k = 0; k < d[2]; ++k)
            for (int j = 0; j < d[1]; ++j)
                for (int i = 0; i < d[0]; ++i) {
                    if (i > 100)
                        v[at(d, i, j, k)] = -800;
                    if (std::hypot(i - 50, j - 55) <= discRadius)
                        v[at(d, i, j, k)] = 350;
                }
        const double spacing[3] = {1, 1, 1};
        // The layer range includes both ends, so 8 layers are slices 2 to 9 of the 12. The 200
        // passed along lies between the tissue at 40 and the disc at 350.
        return Probe().SearchAortaInLayers(v.data(), d, spacing, 2, 2 + layers - 1, 200, x, y, z, radius);
    };
    int x = -1, y = -1, z = -1, radius = -1;
    EXPECT_FALSE(search(18, 4, x, y, z, radius));
    EXPECT_EQ(x, -1); // refused before looking
    ASSERT_TRUE(search(18, 8, x, y, z, radius));
    EXPECT_LE(std::hypot(x - 50, y - 55), 1.5);
    EXPECT_EQ(z, 2);
    EXPECT_NEAR(radius, 16, 2); // 18 mm less the two pixels the smoothing takes
    EXPECT_FALSE(search(8, 8, x, y, z, radius)); // radius below 8 mm after smoothing
    EXPECT_LE(std::hypot(x - 50, y - 55), 1.5);
    // Less the two pixels lost to smoothing, 48 leaves about 46, above the limit of 40; in the
    // same way the disc of 8 above leaves about 6, below the limit of 8.
    EXPECT_FALSE(search(48, 8, x, y, z, radius)); // above 40 mm
}

TEST(CoronaryExtraction, WithASeedTheAortaIsTwoAndBothTubesOne)
{
    const Phantom phantom = makePhantom();
    int d[3];
    const int n = dimsOf(phantom.image, d);
    std::vector<std::uint8_t> labels(std::size_t(n), 0);
    Probe probe;
    std::vector<int> progress;
    // Returning true lets the extraction go on; a false return cancels it. The recorded values
    // must not fall and must end at 100, so a progress bar never jumps back.
    probe.progress = [&](int p) {
        progress.push_back(p);
        return true;
    };
    ASSERT_TRUE(probe.OperateCoronaryExtraction(phantom.image, labels.data(), phantom.seed.data()));
    expectPhantomLabels(phantom, labels, "given seed");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    std::vector<std::uint8_t> automatic(std::size_t(n), 0);
    int seed[3], radius = 0;
    double spacing[3];
    phantom.image->GetSpacing(spacing);
    // The detection reads the scalars as 16-bit integers and answers in voxel indices and pixels.
    // The centre is therefore turned into a position, and the radius multiplied by the pixel
    // spacing, before either is compared with the phantom's sizes.
    ASSERT_TRUE(probe.AutoDetectAortaPoint(static_cast<const std::int16_t*>(phantom.image->GetScalarPointer()), d,
                                           spacing, seed, radius));
    const Point found = voxelPoint(phantom.image, seed[0], seed[1], seed[2]);
    // Only x and y are compared, so the test leaves open which slice of the aorta the search
    // settles on.
    EXPECT_LE(std::hypot(found[0] - phantom.centreX, found[1] - phantom.centreY), 2.0);
    EXPECT_NEAR(radius * spacing[0], kAortaRadius, 3.0);
    // A fresh object does the search by itself, so nothing set on or left in the probe can help
    // it.
    ASSERT_TRUE(CoronaryExtractionSimple().OperateCoronaryExtractionAuto(phantom.image, automatic.data()));
    expectPhantomLabels(phantom, automatic, "searched seed");
}

TEST(CoronaryExtraction, RefusalsAndCancellingLeaveTheOutputUntouched)
{
    const Phantom phantom = makePhantom(100, 100, 90);
    int d[3];
    const int n = dimsOf(phantom.image, d);
    // The buffer starts at 9, a value the extraction does not use for background, aorta or tube,
    // so even clearing the output to 0 before a refusal would show.
    std::vector<std::uint8_t> labels(std::size_t(n), 9);
    CoronaryExtractionSimple extraction;
    // Only x is moved out; y and z stay those of the valid seed, so the refusal must come from the
    // x range alone.
    const double outside[3] = {-5.0, phantom.seed[1], phantom.seed[2]};
    EXPECT_FALSE(extraction.OperateCoronaryExtraction(phantom.image, labels.data(), outside));
    EXPECT_FALSE(extraction.OperateCoronaryExtraction(phantom.image, nullptr, phantom.seed.data()));
    EXPECT_FALSE(extraction.OperateCoronaryExtractionAuto(nullptr, labels.data()));
    EXPECT_FALSE(extraction.OperateCoronaryExtractionAuto(phantom.image, nullptr));
    // Other scalar types are refused (they would be read past their end as shorts).
    auto bytes = vtkSmartPointer<vtkImageData>::New();
    bytes->SetDimensions(d);
    bytes->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    EXPECT_FALSE(extraction.OperateCoronaryExtraction(bytes, labels.data(), phantom.seed.data()));
    EXPECT_FALSE(extraction.OperateCoronaryExtractionAuto(bytes, labels.data()));
    // Cancelled late, after the aorta was grown.
    std::vector<float> map(std::size_t(n), 0.5f);
    extraction.vesselnessMap = map.data();
    // The callback refuses from 90 on. A completed run writes -10000 into the caller's map at the
    // aorta voxels, so a run cancelled this late must have put the map back, or not yet written to
    // it, for the 0.5 values to survive.
    extraction.progress = [](int p) { return p < 90; };
    EXPECT_FALSE(extraction.OperateCoronaryExtraction(phantom.image, labels.data(), phantom.seed.data()));
    EXPECT_EQ(labels, std::vector<std::uint8_t>(std::size_t(n), 9));
    EXPECT_EQ(map, std::vector<float>(std::size_t(n), 0.5f));
}

TEST(CoronaryExtraction, ARejectedRegionNeverSharesAKeptTubesLabel)
{
    // Small bright specks touching the aorta are listed as candidates before the tubes. With
    // labels numbered modulo 252 the first speck would share the label of the candidate 252
    // places later; the specks are placed so that this is the first candidate of a tube.
    Phantom phantom = makePhantom();
    int d[3];
    const int n = dimsOf(phantom.image, d);
    std::vector<std::uint8_t> clean(std::size_t(n), 0);
    Probe probe;
    ASSERT_TRUE(probe.OperateCoronaryExtraction(phantom.image, clean.data(), phantom.seed.data()));
    ASSERT_FALSE(probe.lastCandidates.empty());
    // Taken by value, because the second run on the same probe fills lastCandidates anew.
    const auto first = probe.lastCandidates.front(); // the first tube voxel listed
    // Speck positions: tissue voxels next to the aorta mark, 3 to 20 mm above the plane, apart
    // from each other and from the tubes, listed before the first tube candidate.
    auto* ct = static_cast<std::int16_t*>(phantom.image->GetScalarPointer());
    std::vector<std::size_t> specks;
    std::vector<std::uint8_t> blocked(std::size_t(n), 0);
    // Unit normal of a plane through the seed, tilted about 35 degrees from the z axis. Its y part
    // is 0, so the distance t below needs only the x and z terms.
    const float plane[3] = {-0.5734623f, 0.f, 0.8192319f};
    for (int z = 0; z < d[2] && specks.size() < 252; ++z)
        for (int y = 0; y < d[1] && specks.size() < 252; ++y)
            for (int x = 0; x < d[0] && specks.size() < 252; ++x) {
                // Compares in scan order, z before y before x. A speck later than the tube's first
                // voxel would be listed behind it and would not push it back to place 252.
                if (std::make_tuple(z, y, x) >= std::make_tuple(first.z, first.y, first.x))
                    continue;
                const std::size_t i = at(d, x, y, z);
                if (ct[i] != kTissue || clean[i] != 0 || blocked[i])
                    continue;
                const Point p = voxelPoint(phantom.image, x, y, z);
                const double t = (p[0] - phantom.seed[0]) * plane[0] + (p[2] - phantom.seed[2]) * plane[2];
                // The limits 3.5 and 19.5 keep half a millimetre inside the 3 to 20 mm range, so a
                // speck does not sit on its edge.
                if (t < 3.5 || t > 19.5 || std::fabs(p[0] - phantom.seed[0]) > 24 ||
                    std::fabs(p[1] - phantom.seed[1]) > 24 || std::fabs(p[2] - phantom.seed[2]) > 24)
                    continue;
                if (distanceToPolyline(phantom.tubes[0], p) < 6 || distanceToPolyline(phantom.tubes[1], p) < 6)
                    continue;
                bool touches = false;
                for (int k = -1; k <= 1; ++k)
                    for (int j = -1; j <= 1; ++j)
                        for (int h = -1; h <= 1; ++h)
                            touches = touches || clean[at(d, x + h, y + j, z + k)] == 2;
                if (!touches)
                    continue;
                specks.push_back(i);
                // Blocks the 26 neighbours as well as the speck, so no later speck can touch it.
                // Two touching specks could grow into one region and the count of rejected regions
                // would no longer be 252.
                for (int k = -1; k <= 1; ++k)
                    for (int j = -1; j <= 1; ++j)
                        for (int h = -1; h <= 1; ++h)
                            if (z + k >= 0 && z + k < d[2] && y + j >= 0 && y + j < d[1] && x + h >= 0 && x + h < d[0])
                                blocked[at(d, x + h, y + j, z + k)] = 1;
            }
    // The number must be exact: the first speck has place 0 and the tube's first voxel place 252,
    // and both leave remainder 0 modulo 252. One speck fewer and the two would not meet.
    ASSERT_EQ(specks.size(), 252u);
    for (std::size_t i : specks)
        ct[i] = kTube;
    // The voxels were written through the raw pointer, which VTK cannot notice, so the image has
    // to be told that it changed.
    phantom.image->Modified();

    std::vector<std::uint8_t> labels(std::size_t(n), 0);
    ASSERT_TRUE(probe.OperateCoronaryExtraction(phantom.image, labels.data(), phantom.seed.data()));
    // The fixture does what it claims: 252 speck candidates, then the tube's first voxel.
    ASSERT_GT(probe.lastCandidates.size(), 252u);
    const auto tube = probe.lastCandidates[252];
    EXPECT_EQ(std::make_tuple(tube.z, tube.y, tube.x), std::make_tuple(first.z, first.y, first.x));
    for (std::size_t i : specks)
        EXPECT_EQ(labels[i], 0) << "speck " << i;
    expectPhantomLabels(phantom, labels, "with specks");
}

TEST(CoronaryExtraction, AVesselnessMapLeadsTheCoronaryGrowthAndMarksTheAorta)
{
    // The second tube is invisible in the CT (tissue) but present in the map.
    Phantom phantom = makePhantom();
    int d[3];
    const int n = dimsOf(phantom.image, d);
    auto* ct = static_cast<std::int16_t*>(phantom.image->GetScalarPointer());
    std::vector<float> map(std::size_t(n), 0.f);
    for (int z = 0; z < d[2]; ++z)
        for (int y = 0; y < d[1]; ++y)
            for (int x = 0; x < d[0]; ++x) {
                const Point p = voxelPoint(phantom.image, x, y, z);
                // Voxels within the aorta's radius are passed over, so the map stays 0 there and
                // the part of the second tube inside the aorta keeps its contrast in the CT.
                if (std::hypot(p[0] - phantom.centreX, p[1] - phantom.centreY) <= kAortaRadius)
                    continue;
                for (int t = 0; t < 2; ++t)
                    if (distanceToPolyline(phantom.tubes[std::size_t(t)], p) <= kTubeRadius) {
                        map[at(d, x, y, z)] = 0.3f;
                        if (t == 1)
                            ct[at(d, x, y, z)] = kTissue;
                    }
            }
    phantom.image->Modified();
    std::vector<std::uint8_t> labels(std::size_t(n), 0);
    CoronaryExtractionSimple extraction;
    extraction.vesselnessMap = map.data();
    ASSERT_TRUE(extraction.OperateCoronaryExtraction(phantom.image, labels.data(), phantom.seed.data()));
    expectPhantomLabels(phantom, labels, "vesselness map");
    // The marking is exact in both directions: -10000 at each voxel labelled 2 and nowhere else.
    // The caller's map is changed by a successful run, so it must be filled again before it can
    // serve as a plain vesselness map.
    for (int i = 0; i < n; ++i)
        if (labels[std::size_t(i)] == 2)
            ASSERT_EQ(map[std::size_t(i)], -10000.f);
        else
            ASSERT_NE(map[std::size_t(i)], -10000.f);
}
