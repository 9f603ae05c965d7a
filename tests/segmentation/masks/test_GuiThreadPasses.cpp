// The passes over a whole mask, a volume or a picture that the GUI thread runs (mask tools, label
// maps, the lasso, the mask list's count, windowing, oblique slices, the 3D view's check of a new
// volume) start no OpenMP thread team on it: the thread would wait at the team's end for a
// member that has no core yet. Each is run here on the watched thread on data large enough to be
// cut into several ranges (an odd size, so the last range is short), and its result is checked
// against a plain loop of this file.
#include "LabelMapReader.h"
#include "MaskBoolean.h"
#include "MaskComponents.h"
#include "MaskImageSupport.h"
#include "MaskManager.h"
#include "MaskMorphology.h"
#include "MaskTestSupport.h"
#include "MaskVoxelCounts.h"
#include "OpenMpTeamWatch.h"
#include "ContourFill.h"
#include "ScalpelCut.h"

#include "cpr/Bwlabeln.h"
#include "data/DBVolume.h"
#include "data/Image2D.h"
#include "data/PixelBufferLayout.h"
#include "view2d/WindowLevel.h"
#include "view3d/View3DWidgetBase.h"

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace masktest;

namespace {

// 131 × 97 × 45: 571,815 voxels, three ranges of 256 KiB with a short last one, 4,365 rows.
constexpr int kNx = 131, kNy = 97, kNz = 45;

// One entry of the lists below. An ASSERT that fails inside `run` returns from that function
// alone, so the remaining passes still run; `name` tells in the trace which one failed.
struct Pass
{
    std::string name;
    std::function<void()> run; // runs the pass and checks its result
};

// The reference for combineMasks: rule 0 is the union, 1 the intersection, 2 the voxels of a
// outside b, and 3 those in exactly one of them. For a = 1 and b = 255 the rules give 1, 1, 0, 0.
// The result holds 0 and 1, so an output of 255 would not compare equal; b must be at least as
// long as a.
std::vector<std::uint8_t> plainCombine(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                                       int op)
{
    std::vector<std::uint8_t> out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Reduced to bool before the bit operators: on the raw bytes 1 ^ 255 would be 254, though
        // both voxels are set.
        const bool x = a[i] != 0, y = b[i] != 0;
        out[i] = std::uint8_t(op == 0 ? (x | y) : op == 1 ? (x & y) : op == 2 ? (x & !y) : (x ^ y));
    }
    return out;
}

// Builds the list without running anything. Each lambda makes its own images when called, so no
// pass sees voxels another one changed, and one mask set at a time is in memory.
std::vector<Pass> maskPasses()
{
    std::vector<Pass> passes;
    for (int op = 0; op < 4; ++op) {
        // The rule is captured by value: the lambda runs long after this loop variable is gone.
        passes.push_back({"combine masks, rule " + std::to_string(op), [op] {
                              Image a = randomMask(kNx, kNy, kNz, 0.5, 1),
                                    b = randomMask(kNx, kNy, kNz, 0.4, 2);
                              Image out = adopt(combineMasks(a, b, op));
                              ASSERT_TRUE(out);
                              EXPECT_EQ(bytes(out), plainCombine(bytes(a), bytes(b), op));
                          }});
    }
    passes.push_back({"label map from two masks", [] {
                          Image a = randomMask(kNx, kNy, kNz, 0.3, 3), b = randomMask(kNx, kNy, kNz, 0.3, 4);
                          const int dims[3] = {kNx, kNy, kNz};
                          const double spacing[3] = {1, 1, 1}, origin[3] = {0, 0, 0};
                          // The ids 7 and 9 belong to a and b, and the order {0, 1} paints b last.
                          // A voxel set in both masks therefore ends as 9, which is why the check
                          // below asks b first.
                          auto map = mergeMasksToLabelMap({a, b}, {7, 9}, {0, 1}, dims, spacing, origin);
                          ASSERT_TRUE(map);
                          const std::vector<std::uint8_t> va = bytes(a), vb = bytes(b), out = bytes(map);
                          for (std::size_t i = 0; i < out.size(); ++i)
                              ASSERT_EQ(out[i], vb[i] ? 9 : va[i] ? 7 : 0) << i;
                      }});
    passes.push_back({"label map split into masks", [] {
                          Image map = makeMask(kNx, kNy, kNz);
                          std::uint8_t* v = voxels(map);
                          // Labels 0 to 3 in runs of 1000 voxels, which do not line up with the
                          // rows of 131: voxel 1500 gets 1, voxel 2000 gets 2, voxel 3000 gets 3
                          // and voxel 4000 is 0 again.
                          for (qint64 i = 0; i < qint64(kNx) * kNy * kNz; ++i)
                              v[i] = std::uint8_t((i / 1000) % 4);
                          // One mask per requested label, in the order asked for. Labels 0 and 2
                          // are not requested and must leave both masks empty there, so voxel 2000
                          // is 0 in each.
                          const auto masks = splitLabelMap(map, {1, 3});
                          ASSERT_EQ(masks.size(), 2);
                          const std::vector<std::uint8_t> one = bytes(masks[0]), three = bytes(masks[1]);
                          for (std::size_t i = 0; i < one.size(); ++i) {
                              // The split masks hold 255 where set, unlike the 1s that
                              // combineMasks writes.
                              ASSERT_EQ(one[i], (i / 1000) % 4 == 1 ? 255 : 0) << i;
                              ASSERT_EQ(three[i], (i / 1000) % 4 == 3 ? 255 : 0) << i;
                          }
                      }});
    // Morphology and components are compared with scipy.ndimage on this size in the reference
    // test; here they must only keep off thread teams.
    passes.push_back({"dilate and erode the volume", [] {
                          Image mask = randomMask(kNx, kNy, kNz, 0.5, 5);
                          // Both operations start from the same unchanged mask, not from each
                          // other's result. The pair -1, -1 in place of a plane and a slice
                          // selects the whole volume.
                          for (int kernel : {1, 3, 5}) {
                              EXPECT_TRUE(adopt(dilateMask(mask, kernel, -1, -1)));
                              EXPECT_TRUE(adopt(erodeMask(mask, kernel, -1, -1)));
                          }
                      }});
    passes.push_back({"fill holes, keep the largest region, label the regions", [] {
                          Image mask = randomMask(kNx, kNy, kNz, 0.5, 6);
                          EXPECT_TRUE(adopt(fillMaskHoles(mask, -1, -1)));
                          EXPECT_TRUE(adopt(keepLargestMaskComponent(mask, -1, -1)));
                          std::vector<int> labels;
                          // Bad input gives -1 and an empty mask has no region, so a positive
                          // count shows that the labelling really ran.
                          EXPECT_GT(labelComponents3D(mask, labels), 0);
                          qint64 count = 0;
                          // A pick on an unset voxel returns null, so this line depends on voxel
                          // (3, 3, 3) being set in the noise. Another seed, density or grid size
                          // can make the pass fail here without any change in the code under test.
                          EXPECT_TRUE(adopt(keepComponentAt3D(mask, 3, 3, 3, &count)));
                      }});
    passes.push_back({"count the set voxels", [] {
                          Image mask = randomMask(kNx, kNy, kNz, 0.37, 7);
                          EXPECT_EQ(maskforge::countSetVoxels(voxels(mask), qint64(kNx) * kNy * kNz),
                                    countSet(mask));
                      }});
    passes.push_back({"set where another mask is set", [] {
                          Image target = randomMask(kNx, kNy, kNz, 0.2, 8),
                                source = randomMask(kNx, kNy, kNz, 0.2, 9);
                          // Copied before the call, which writes into the target itself. Target
                          // voxels outside the source keep their byte, and those under it become 1
                          // whatever they held.
                          std::vector<std::uint8_t> expected = bytes(target);
                          const std::vector<std::uint8_t> s = bytes(source);
                          for (std::size_t i = 0; i < s.size(); ++i)
                              if (s[i])
                                  expected[i] = 1;
                          maskforge::setWhereNonZero(voxels(target), voxels(source), qint64(s.size()));
                          EXPECT_EQ(bytes(target), expected);
                      }});
    passes.push_back({"a large zeroed mask", [] {
                          auto image = vtkSmartPointer<vtkImageData>::New();
                          image->SetDimensions(256, 256, 130); // 8.5 MB: the huge-page path
                          // The image has only its dimensions up to here, so the call has to
                          // supply the memory as well as the zeros. The count that follows reads
                          // the whole block, and one byte left over from earlier use would show.
                          ASSERT_TRUE(maskforge::allocateZeroedScalars(image));
                          EXPECT_EQ(countSet(image), 0);
                      }});
    passes.push_back({"the lasso's cut", [] {
                          // Voxel (i, j, k) lands on raster pixel (i, kNy - 1 - j); the lasso's
                          // raster holds the left half of the picture.
                          ScalpelProjection projection;
                          // The homogeneous point of voxel (0, 0, 0), at the lower left corner of
                          // a picture that runs from -1 to 1. A step in i adds 2/131 to x and a
                          // step in j adds 2/97 to y: i = 65 gives x = -1 + 130/131, just left of
                          // the centre, in column 65. No step is set for k, so a column of voxels
                          // along z shares one pixel.
                          const double c0[4] = {-1.0, -1.0, 0.0, 1.0};
                          std::copy(c0, c0 + 4, projection.c0);
                          projection.ci[0] = 2.0 / kNx;
                          projection.cj[1] = 2.0 / kNy;
                          projection.width = kNx;
                          projection.height = kNy;
                          std::vector<std::uint8_t> raster(std::size_t(kNx) * kNy, 0);
                          // kNx / 2 is 65 in whole numbers, so columns 0 to 64 are inside the
                          // lasso and the middle column 65 is outside.
                          for (int row = 0; row < kNy; ++row)
                              for (int column = 0; column < kNx / 2; ++column)
                                  raster[std::size_t(row) * kNx + column] = 1;
                          Image mask = randomMask(kNx, kNy, kNz, 0.5, 10);
                          std::vector<std::uint8_t> expected = bytes(mask);
                          // Counts voxels that were set and are now cleared; those under the lasso
                          // that were already 0 are left out, as in the count the cut returns.
                          std::int64_t cleared = 0;
                          for (int k = 0; k < kNz; ++k)
                              for (int j = 0; j < kNy; ++j)
                                  for (int i = 0; i < kNx; ++i) {
                                      std::uint8_t& v = expected[(std::size_t(k) * kNy + j) * kNx + i];
                                      // Start values outside the raster, so that a projection that
                                      // reports success without writing them fails the next
                                      // checks.
                                      int column = -1, row = -1;
                                      ASSERT_TRUE(projection.pixelOf(i, j, k, kNy, column, row));
                                      ASSERT_EQ(column, i);
                                      // Rows count from the top and j from the bottom: j = 0 lands
                                      // on row 96 and j = 96 on row 0.
                                      ASSERT_EQ(row, kNy - 1 - j);
                                      if (v && column < kNx / 2) {
                                          v = 0;
                                          ++cleared;
                                      }
                                  }
                          const int dims[3] = {kNx, kNy, kNz};
                          // With `true` as the last argument the voxels under the raster's set
                          // pixels are the ones removed. The call edits the mask in place, so
                          // `expected` had to be copied beforehand.
                          EXPECT_EQ(cutMaskByLasso(voxels(mask), dims, projection, raster, kNx, kNy, true),
                                    cleared);
                          EXPECT_EQ(bytes(mask), expected);
                      }});
    passes.push_back({"a contour's fill", [] {
                          const int w = 640, h = 480;
                          const std::vector<QPoint> square = {{100, 100}, {500, 100}, {500, 400}, {100, 400}};
                          const std::vector<std::uint8_t> raster = rasterizeContour(square, w, h);
                          ASSERT_EQ(raster.size(), std::size_t(w) * h);
                          // Steps of 3 read the pixels close to each edge but not on it: columns
                          // 99 and 102, 498 and 501, rows 99 and 102, 399 and 402. Whether an edge
                          // pixel itself is filled is therefore not settled by this loop.
                          for (int y = 0; y < h; y += 3)
                              for (int x = 0; x < w; x += 3)
                                  ASSERT_EQ(raster[std::size_t(y) * w + x] != 0,
                                            x >= 100 && x <= 500 && y >= 100 && y <= 400)
                                      << x << "," << y;
                      }});
    return passes;
}

// The mask manager's passes: an organ's mask from the label map and a merge recorded as an undo
// step.
std::vector<Pass> managerPasses()
{
    std::vector<Pass> passes;
    passes.push_back({"an organ's mask and a merge into the mask being edited", [] {
                          Image grid = makeMask(kNx, kNy, kNz);
                          // Declared before the manager, which is handed its address, so it is
                          // destroyed after the manager.
                          DBVolume volume(grid, nullptr);
                          MaskManager manager;
                          manager.setVolumeGeometry(&volume);
                          Image labels = makeMask(kNx, kNy, kNz);
                          // Every fifth voxel carries label 3 (voxels 3, 8, 13 and so on). As 131
                          // is one more than a multiple of 5, the pattern shifts by one from row
                          // to row.
                          for (qint64 i = 0; i < qint64(kNx) * kNy * kNz; ++i)
                              voxels(labels)[i] = std::uint8_t(i % 5);
                          manager.setOrganLabelMap(labels);
                          const int organ = manager.addMaskFromOrganLabel(3, "organ", QColor());
                          ASSERT_GE(organ, 0);
                          // Copied out now because the merge below changes this same image; the
                          // copy also serves as the state that undo has to restore.
                          const std::vector<std::uint8_t> organVoxels = bytes(manager.maskAt(organ)->image);
                          for (std::size_t i = 0; i < organVoxels.size(); ++i)
                              ASSERT_EQ(organVoxels[i], i % 5 == 3 ? 255 : 0) << i;

                          manager.setEditMask(organ);
                          Image stroke = randomMask(kNx, kNy, kNz, 0.1, 11);
                          std::vector<std::uint8_t> merged = organVoxels;
                          const std::vector<std::uint8_t> s = bytes(stroke);
                          // Under the stroke a 255 of the organ becomes 1, which is a change
                          // although the voxel stays set. Voxel 3, for example, goes from 255 to 1
                          // if the stroke covers it, and undo has to bring the 255 back.
                          for (std::size_t i = 0; i < s.size(); ++i)
                              if (s[i])
                                  merged[i] = 1;
                          ASSERT_TRUE(manager.setWhereNonZeroAsUndoStep(voxels(stroke), qint64(s.size())));
                          EXPECT_EQ(bytes(manager.maskAt(organ)->image), merged);
                          ASSERT_TRUE(manager.undo());
                          EXPECT_EQ(bytes(manager.maskAt(organ)->image), organVoxels)
                              << "the undo step lists every voxel the merge changed";
                      }});
    return passes;
}

// Passes of the views: windowing a large picture, an oblique slice of a volume, the 3D view's
// check of a floating-point volume.
std::vector<Pass> viewPasses()
{
    std::vector<Pass> passes;
    passes.push_back(
        {"windowing an 8-megapixel picture", [] {
             const int columns = 4099, rows = 2049; // above the size that is shared
             std::vector<std::int16_t> samples(std::size_t(columns) * rows);
             // A ramp over the 4001 values from -2000 to 2000 that then starts again: sample 4000
             // is 2000 and sample 4001 is -2000. It runs past both ends of the window used below.
             for (std::size_t i = 0; i < samples.size(); ++i)
                 samples[i] = std::int16_t(int(i % 4001) - 2000);
             PixelBufferLayout layout;
             layout.elementType = PixelBufferLayout::ElementType::Int16;
             layout.columns = columns;
             layout.rows = rows;
             layout.samplesPerPixel = 1;
             layout.elementCount = samples.size();
             layout.byteLength = samples.size() * sizeof(std::int16_t);
             // Three bytes per pixel and no padding, 12,297 bytes a line. The checks below rely on
             // this: they index the output as one continuous run of pixels across line ends.
             const std::size_t line = std::size_t(columns) * 3;
             std::vector<std::uint8_t> out(line * rows);
             ASSERT_TRUE(WindowLevel::applyGreyWindow(layout, reinterpret_cast<const char*>(samples.data()),
                                                      400, 40, false, out.data(), line));
             // One pixel in 997 is compared, by the first of its three bytes.
             for (std::size_t i = 0; i < samples.size(); i += 997)
                 ASSERT_EQ(out[3 * i], WindowLevel::mapValue(samples[i], 400, 40)) << i;
             std::vector<std::uint8_t> copy(out.size());
             // With `true` the copy is inverted, so each byte becomes 255 minus itself. The step
             // of 991 is one more than a multiple of 3, so the samples 0, 991 and 1982 fall on the
             // first, second and third byte of a pixel.
             WindowLevel::copyRgb(out.data(), columns, rows, true, copy.data(), line);
             for (std::size_t i = 0; i < out.size(); i += 991)
                 ASSERT_EQ(copy[i], 255 - out[i]) << i;
         }});
    passes.push_back({"an oblique slice of a volume", [] {
                          auto image = vtkSmartPointer<vtkImageData>::New();
                          image->SetDimensions(64, 64, 64);
                          image->AllocateScalars(VTK_SHORT, 1);
                          auto* v = static_cast<short*>(image->GetScalarPointer());
                          // x runs fastest in memory, so the remainder by 64 is the x index; y and
                          // z do not affect the value. No spacing or origin is set, and with VTK's
                          // defaults of 1 and 0 a voxel index is also its position.
                          for (int i = 0; i < 64 * 64 * 64; ++i)
                              v[i] = short(i % 64); // the x index
                          const DBVolume volume(image, nullptr);
                          // A plane of constant y through the middle, 63 × 63 voxels.
                          const double corners[4][3] = {{0, 31, 0}, {63, 31, 0}, {63, 31, 63}, {0, 31, 63}};
                          // The caller owns the returned slice. At a step of 0.5 along the first
                          // edge, column x lies at volume position 0.5 * x.
                          const std::unique_ptr<Image2D> slice(volume.GetCornerslice(corners, 0.5, 0.5));
                          ASSERT_TRUE(slice);
                          // Column 5 lies at 2.5, between voxels of value 2 and 3. The tolerance
                          // of 0.5 accepts either neighbour as well as the value interpolated
                          // between them.
                          for (int y = 0; y < slice->height; y += 7)
                              for (int x = 0; x < slice->width; x += 5)
                                  ASSERT_NEAR(slice->GetPt(x, y), 0.5 * x, 0.5) << x << "," << y;
                      }});
    passes.push_back({"the 3D view's check of a floating-point volume", [] {
                          auto image = vtkSmartPointer<vtkImageData>::New();
                          image->SetDimensions(128, 128, 40);
                          image->AllocateScalars(VTK_FLOAT, 1);
                          auto* v = static_cast<float*>(image->GetScalarPointer());
                          // All values finite first: an empty text means the volume is accepted.
                          // Without this half, a check that refused any volume would pass the
                          // second one.
                          std::fill(v, v + 128 * 128 * 40, 1.0f);
                          EXPECT_TRUE(View3DWidgetBase::VolumeRefusal(image).isEmpty());
                          // The third voxel from the end, 655,357 of 655,360, so a scan that
                          // leaves out its last short range would miss it.
                          v[128 * 128 * 40 - 3] = std::numeric_limits<float>::quiet_NaN();
                          EXPECT_FALSE(View3DWidgetBase::VolumeRefusal(image).isEmpty());
                      }});
    return passes;
}

} // namespace

// The counterpart of the next test: it shows that a team started inside a library is counted.
// Otherwise a count of 0 there could just as well mean that the watch sees nothing.
TEST(GuiThreadPasses, TheWatchSeesTheTeamsOfTheLibraries)
{
    if (omp_get_max_threads() < 2)
        GTEST_SKIP() << "one OpenMP thread: no team can be seen";
    ASSERT_TRUE(OpenMpTeamWatch::active());
    // A component labelling that still runs on a team of threads (off the GUI thread).
    std::vector<unsigned char> input(std::size_t(32) * 32 * 16, 1);
    std::vector<std::uint32_t> labels(input.size());
    std::uint32_t count = 0;
    // Called just before the work, so that teams started earlier on this thread stay out of the
    // count.
    OpenMpTeamWatch::watchThisThread();
    Bwlabeln labeller;
    // A solid block of 1s is a single region whatever the connectivity, hence the count of 1.
    ASSERT_TRUE(labeller.OperateBwlabel(input.data(), labels.data(), 32, 32, 16, count));
    EXPECT_EQ(count, 1u);
    // At least one, not an exact number: how many parallel regions the labelling uses is its own
    // affair.
    EXPECT_GE(OpenMpTeamWatch::teamsStarted(), 1) << "the library's teams do not pass through the watch";
}

TEST(GuiThreadPasses, EveryPassRunsWithoutAThreadTeamAndGivesThePlainResult)
{
    // With the watch inactive, a count of 0 would prove nothing.
    ASSERT_TRUE(OpenMpTeamWatch::active());
    std::vector<Pass> passes = maskPasses();
    // Both functions have the same type, so one loop can call them by pointer. The returned list
    // lives until its inner loop ends, which makes moving its entries out valid.
    for (auto* more : {&managerPasses, &viewPasses})
        for (Pass& pass : (*more)())
            passes.push_back(std::move(pass));
    for (const Pass& pass : passes) {
        SCOPED_TRACE(pass.name);
        // Started anew for each pass, so a team is charged to the pass that started it. The count
        // also covers the making of the test data and the plain comparison, since both happen
        // inside `run`.
        OpenMpTeamWatch::watchThisThread();
        pass.run();
        EXPECT_EQ(OpenMpTeamWatch::teamsStarted(), 0) << pass.name;
    }
}
