// Slice extraction, preprocessing of both model families against a NumPy transcription,
// resampling and logit thresholding.
#include "AISegEngine.h"
#include "AITestSupport.h"
#include "SlicePreprocessing.h"

#include <QDir>
#include <QFile>

#include <vtkFloatArray.h>
#include <vtkPointData.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace aitest;

namespace {

// One table row. The label ends up in the generated test name and in the names of the exchanged
// files, so it must be unique and use only letters, digits and underscores.
struct PreprocessCase {
    const char* label;
    int x, y, z;      // volume size
    int plane, slice;
    bool medsam2;
    int level, width; // window
};

// Values spread over several windows: a diagonal ramp with a bright square.
vtkSmartPointer<vtkImageData> patternVolume(int x, int y, int z)
{
    // The ramp covers -450 to 449 and alternating tiles of 7 x 5 voxels add 300, so values lie
    // between -450 and 749 and fit a short. Voxel (7, 0, 0) gets 259 - 450 + 300 = 109.
    auto volume = makeVolume(x, y, z, 0);
    for (int k = 0; k < z; ++k)
        for (int j = 0; j < y; ++j)
            for (int i = 0; i < x; ++i)
                *static_cast<short*>(volume->GetScalarPointer(i, j, k)) =
                    static_cast<short>(((i * 37 + j * 11 + k * 5) % 900) - 450 + ((i / 7 + j / 5) % 2) * 300);
    return volume;
}

} // namespace

class PreprocessTable : public ::testing::TestWithParam<PreprocessCase> {};

// Runs the C++ preprocessing, hands the same slice and window to a Python script, then compares
// the scale, the resized size and the tensor. The script and this test exchange raw float files in
// the current directory.
TEST_P(PreprocessTable, MatchesTheNumPyTranscription)
{
    const PreprocessCase& t = GetParam();
    const auto volume = patternVolume(t.x, t.y, t.z);
    float scale = 0;
    int rw = 0, rh = 0, sw = 0, sh = 0;
    const std::vector<float> tensor =
        t.medsam2 ? AISegEngine::preprocessSliceMedSAM2(volume, t.plane, t.slice, t.level, t.width, scale, rw, rh, sw, sh)
                  : AISegEngine::preprocessSlice(volume, t.plane, t.slice, t.level, t.width, scale, rw, rh, sw, sh);
    // The tensor holds three planes one after another, so channel c starts at c * side * side. The
    // size check must come first because the loops below index by it.
    const int side = t.medsam2 ? 512 : 256;
    ASSERT_EQ(tensor.size(), size_t(3) * side * side);

    int w = 0, h = 0;
    // The script receives the slice as extractSlice returns it, so a wrong plane or voxel order
    // would not show in the tensor comparison. The SliceExtraction tests cover that.
    const std::vector<float> slice = extractSlice(volume, t.plane, t.slice, w, h);
    EXPECT_EQ(w, sw);
    EXPECT_EQ(h, sh);
    const QString base = QDir::currentPath() + "/" + t.label;
    QFile in(base + ".slice.f32");
    ASSERT_TRUE(in.open(QIODevice::WriteOnly));
    // Bare floats in native byte order, without a header. The script learns the shape only from
    // the w and h arguments.
    in.write(reinterpret_cast<const char*>(slice.data()), qint64(slice.size() * sizeof(float)));
    // Closing flushes the data to disk. Without it the Python process could read a truncated
    // slice.
    in.close();
    QByteArray printed;
    ASSERT_TRUE(runPython({QStringLiteral(ZEROVA_SOURCE_DIR "/tests/segmentation/ai/preprocess_reference.py"),
                           in.fileName(), QString::number(w), QString::number(h),
                           t.medsam2 ? "medsam2" : "lite", QString::number(t.level), QString::number(t.width),
                           base + ".ref.f32"},
                          &printed));
    // The script prints scale, resized width and resized height separated by spaces. The count is
    // asserted so that the three indexed reads below stay in range.
    const QStringList fields = QString::fromUtf8(printed).split(' ', Qt::SkipEmptyParts);
    ASSERT_EQ(fields.size(), 3);
    EXPECT_FLOAT_EQ(scale, fields[0].toFloat());
    EXPECT_EQ(rw, fields[1].toInt());
    EXPECT_EQ(rh, fields[2].toInt());

    QFile ref(base + ".ref.f32");
    ASSERT_TRUE(ref.open(QIODevice::ReadOnly));
    const QByteArray bytes = ref.readAll();
    // An equal byte count guarantees that the reinterpreted buffer holds an expected float for
    // each tensor element.
    ASSERT_EQ(bytes.size(), qint64(tensor.size() * sizeof(float)));
    const auto* expected = reinterpret_cast<const float*>(bytes.constData());
    int differing = 0;
    // Each element off by more than 1e-4 raises the counter, but only the first four are printed.
    // Ten mismatches give four messages and a final count of 10.
    for (size_t i = 0; i < tensor.size(); ++i)
        if (std::fabs(tensor[i] - expected[i]) > 1e-4f && ++differing < 5)
            ADD_FAILURE() << "element " << i << ": " << tensor[i] << " vs " << expected[i];
    EXPECT_EQ(differing, 0);

    // Padding on the right and at the bottom stays exactly 0.0, also after normalisation.
    for (int c = 0; c < 3; ++c) {
        // Rows above rh are padded from column rw onwards, rows from rh down across their full
        // width. With side 256, rw 256 and rh 128, the upper 128 rows have nothing to check and
        // the lower 128 are checked whole.
        const float* channel = tensor.data() + size_t(c) * side * side;
        for (int r = 0; r < side; ++r)
            for (int k = (r < rh ? rw : 0); k < side; ++k)
                ASSERT_EQ(channel[r * side + k], 0.0f) << "channel " << c << " row " << r << " column " << k;
    }
}

// Besides ordinary slices the table holds a one-pixel-wide column, a slice already 512 wide and a
// window of width 0. That window's level, 3000, lies above the pattern's maximum of 749. The
// coronal and sagittal rows give slices of 60 x 35 and 45 x 30.
INSTANTIATE_TEST_SUITE_P(
    Slices, PreprocessTable,
    ::testing::Values(PreprocessCase{"lite_100x50", 100, 50, 3, 0, 1, false, 40, 400},
                      PreprocessCase{"medsam2_100x50", 100, 50, 3, 0, 2, true, 40, 400},
                      PreprocessCase{"lite_512x512", 512, 512, 1, 0, 0, false, -100, 700},
                      PreprocessCase{"medsam2_512x512", 512, 512, 1, 0, 0, true, -100, 700},
                      PreprocessCase{"lite_1x1000", 1, 1000, 1, 0, 0, false, 40, 400},
                      PreprocessCase{"medsam2_1x1000", 1, 1000, 1, 0, 0, true, 40, 400},
                      PreprocessCase{"lite_width0", 100, 50, 3, 0, 1, false, 3000, 0},
                      PreprocessCase{"medsam2_width0", 100, 50, 3, 0, 1, true, 3000, 0},
                      PreprocessCase{"lite_coronal", 60, 9, 35, 1, 4, false, 0, 500},
                      PreprocessCase{"medsam2_sagittal", 7, 45, 30, 2, 6, true, 0, 500}),
    [](const ::testing::TestParamInfo<PreprocessCase>& info) { return std::string(info.param.label); });

// Each voxel value spells out its own coordinates, so a swapped axis or a wrong offset changes the
// result. Plane 1, slice 2, column 3, row 1 must read 3 + 20 + 100 = 123.
TEST(SliceExtraction, EachPlaneReadsItsVoxelsWithAnyScalarType)
{
    // value = x + 10 y + 100 z, as short and as float (read through the generic accessor).
    auto shorts = makeVolume(4, 3, 2, 0);
    auto floats = vtkSmartPointer<vtkImageData>::New();
    floats->SetDimensions(4, 3, 2);
    floats->AllocateScalars(VTK_FLOAT, 1);
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                *static_cast<short*>(shorts->GetScalarPointer(x, y, z)) = short(x + 10 * y + 100 * z);
                *static_cast<float*>(floats->GetScalarPointer(x, y, z)) = float(x + 10 * y + 100 * z) + 0.25f;
            }
    // Expected size of a slice and the value at (column, row). The last table row shows that an
    // unknown plane number, 7, is handled like plane 0.
    struct Expect { int plane, slice, width, height; std::function<int(int, int)> voxel; };
    const Expect table[] = {
        {0, 1, 4, 3, [](int c, int r) { return c + 10 * r + 100; }},
        {1, 2, 4, 2, [](int c, int r) { return c + 20 + 100 * r; }},
        {2, 3, 3, 2, [](int c, int r) { return 3 + 10 * c + 100 * r; }},
        {7, 0, 4, 3, [](int c, int r) { return c + 10 * r; }},
    };
    for (const Expect& e : table) {
        for (vtkImageData* volume : {shorts.Get(), floats.Get()}) {
            const float offset = volume == floats.Get() ? 0.25f : 0.0f;
            int w = 0, h = 0;
            const std::vector<float> s = extractSlice(volume, e.plane, e.slice, w, h);
            ASSERT_EQ(w, e.width) << "plane " << e.plane;
            ASSERT_EQ(h, e.height);
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < w; ++c)
                    EXPECT_EQ(s[r * w + c], float(e.voxel(c, r)) + offset) << "plane " << e.plane;
        }
    }
    // A slice outside the volume is refused, never read.
    int w = 0, h = 0;
    // The valid x slices are 0 to 3 and the valid z slices 0 and 1, so 4 and the 2 further down
    // are the first indices past the end.
    EXPECT_TRUE(extractSlice(shorts, 2, 4, w, h).empty());
    EXPECT_TRUE(extractSlice(shorts, 0, -1, w, h).empty());
    EXPECT_TRUE(extractSlice(nullptr, 0, 0, w, h).empty());
    float scale = 0;
    int rw, rh, sw, sh;
    EXPECT_TRUE(AISegEngine::preprocessSlice(shorts, 0, 2, 40, 400, scale, rw, rh, sw, sh).empty());
}

TEST(SliceExtraction, PlaneCountsAndSizes)
{
    // Three different sizes, so that returning the wrong axis cannot pass by chance.
    const int dims[3] = {512, 400, 120};
    EXPECT_EQ(planeSliceCount(dims, 0), 120);
    EXPECT_EQ(planeSliceCount(dims, 1), 400);
    EXPECT_EQ(planeSliceCount(dims, 2), 512);
    EXPECT_EQ(planeSliceCount(dims, 7), 120);
    // Each row is plane, width, height. Plane -1 must give the same size as plane 0.
    const int sizes[4][3] = {{0, 512, 400}, {1, 512, 120}, {2, 400, 120}, {-1, 512, 400}};
    for (const auto& s : sizes) {
        int w = 0, h = 0;
        planeSliceSize(dims, s[0], w, h);
        EXPECT_EQ(w, s[1]) << "plane " << s[0];
        EXPECT_EQ(h, s[2]) << "plane " << s[0];
    }
}

TEST(MaskFromLogits, ThresholdsAboveZeroOverTheCropOnly)
{
    // 4 x 3 crop of a grid with row stride 6; the columns beyond the crop are positive and must
    // never show up.
    std::vector<float> grid(6 * 5, 5.0f);
    // Inside the crop the left two columns are -1 and the right two exactly 0. Interpolating
    // between them cannot exceed 0, so a set voxel in the enlarged mask could only come from the
    // 5.0 values outside.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            grid[r * 6 + c] = c < 2 ? -1.0f : 0.0f;
    // The arguments are crop size 4 x 3, output size 8 x 6 and row stride 6. Passing the crop
    // width as stride would read the wrong rows.
    auto mask = maskFromLogits(grid.data(), 4, 3, 8, 6, 6);
    ASSERT_TRUE(mask);
    int dims[3];
    mask->GetDimensions(dims);
    EXPECT_EQ(dims[0], 8);
    EXPECT_EQ(dims[1], 6);
    EXPECT_EQ(dims[2], 1);
    EXPECT_EQ(mask->GetScalarType(), VTK_UNSIGNED_CHAR);
    EXPECT_EQ(countSet(mask), 0); // negative and exactly 0.0 are background

    grid[0] = 1.0f; // one positive logit in the corner
    // The output now has the crop's size, so the one positive logit must set one voxel, with the
    // value 1 and not 255.
    mask = maskFromLogits(grid.data(), 4, 3, 4, 3, 6);
    EXPECT_EQ(countSet(mask), 1);
    EXPECT_EQ(*static_cast<uint8_t*>(mask->GetScalarPointer(0, 0, 0)), 1);

    // Same size: the resize reproduces the plane.
    const std::vector<float> plane{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(resizeBilinear(plane, 3, 2, 3, 2), plane);
}
