// ImageProcess: filters and morphology against scipy.ndimage (mode "nearest") on random images,
// the sampling rules of resizing and rotation, refusals that leave the buffer untouched, and
// even kernel sizes that stay inside their storage.
#include "ToolkitTestSupport.h"

#include "cpr/ImageProcess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

using namespace toolkittest;

namespace {

struct Image2D
{
    int width;
    int height;
    Bytes pixels;
};

// Shapes of the random images: odd sizes, a single row and a single pixel.
const std::vector<std::pair<int, int>> kShapes = {{17, 13}, {9, 23}, {8, 9}, {1, 7}, {6, 1}, {1, 1}};

// The cases are collected once, scipy's results for them are computed in one call, and the tests
// look each result up by the case's name. Names must therefore be unique, which is why they carry
// operation, parameter and shape.
class ImageProcessScipy : public testing::Test
{
protected:
    // GoogleTest runs this once before the fixture's first test, not per test, so cases and
    // references have to be static.
    static void SetUpTestSuite()
    {
        // A fixed start and a new seed per image make the images differ from each other but repeat
        // from run to run.
        std::uint32_t seed = 11;
        for (auto [w, h] : kShapes) {
            const Bytes image = randomBytes(std::size_t(w) * h, seed++);
            const std::string shape = std::to_string(w) + "x" + std::to_string(h);
            // The window size travels in the parameter field and in the name, as in
            // "median3_17x13"; 2 and 4 cover even windows.
            for (int size : {1, 2, 3, 4, 5, 7})
                add({"median" + std::to_string(size) + "_" + shape, "median", w, h, 1, size, image, {}});
            for (const char* op : {"dilate", "erode", "open", "close"})
                for (int iterations : {1, 2, 3})
                    add({std::string(op) + std::to_string(iterations) + "_" + shape, op, w, h, 1, iterations,
                         image, {}});
        }
        for (auto [w, h, d] : {std::tuple{11, 9, 7}, std::tuple{1, 5, 3}, std::tuple{4, 1, 1}}) {
            const Bytes volume = randomBytes(std::size_t(w) * h * d, seed++);
            const std::string shape = std::to_string(w) + "x" + std::to_string(h) + "x" + std::to_string(d);
            add({"dilate3d_" + shape, "dilate3d", w, h, d, 0, volume, {}});
            add({"erode3d_" + shape, "erode3d", w, h, d, 0, volume, {}});
        }
        const Bytes image = randomBytes(19 * 15, 99);
        // A disk, and an element without mirror symmetry (a mirrored dilation would differ).
        add({"opendisk_disk", "opendisk", 19, 15, 1, 5, image,
             {0, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 0}});
        // Five wide and three high: only the width is stored as the parameter, and the height
        // follows from the element's length.
        add({"opendisk_skew", "opendisk", 19, 15, 1, 5, image, {1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1}});
        // Both kernel sizes share the one parameter: 5 x 3 becomes 5003, which the blur test
        // splits again with / 1000 and % 1000. The height must stay below 1000.
        for (auto [kw, kh] : {std::pair{1, 1}, std::pair{3, 3}, std::pair{5, 3}, std::pair{7, 9}})
            add({"blur" + std::to_string(kw) + "x" + std::to_string(kh), "blur", 19, 15, 1, kw * 1000 + kh, image, {}});
        // Must follow the last add(), since a case added later would have no reference.
        references = computeReferences(cases);
    }
    static void TearDownTestSuite()
    {
        cases.clear();
        references.clear();
    }
    static void add(ReferenceCase c) { cases.push_back(std::move(c)); }

    // The case's input after `operation`, which must succeed, next to scipy's result.
    static void expectEqualToScipy(const ReferenceCase& c, const std::function<bool(unsigned char*)>& operation)
    {
        SCOPED_TRACE(c.name);
        // Works on a copy, because the filters write in place and the other tests of the suite
        // read the same cases.
        Bytes ours = c.input;
        ASSERT_TRUE(operation(ours.data()));
        const QByteArray& ref = references.at(c.name);
        // The sizes are compared first so that memcmp cannot read past the end of a short
        // reference.
        ASSERT_EQ(std::size_t(ref.size()), ours.size());
        EXPECT_EQ(0, std::memcmp(ours.data(), ref.constData(), ours.size()));
    }

    static std::vector<ReferenceCase> cases;
    static std::map<std::string, QByteArray> references;
};

std::vector<ReferenceCase> ImageProcessScipy::cases;
std::map<std::string, QByteArray> ImageProcessScipy::references;

} // namespace

TEST_F(ImageProcessScipy, MedianAndBoxMorphologyEqualScipyWithReplicatedBorders)
{
    // Stops here when no reference was computed; otherwise the lookup with at() would throw at the
    // first case.
    ASSERT_FALSE(references.empty());
    ImageProcess ip;
    int checked = 0;
    for (const ReferenceCase& c : cases) {
        // The lambdas capture these locals by reference, which holds only because op is called
        // within the same pass of the loop.
        const int w = c.width, h = c.height, d = c.depth, p = c.parameter;
        std::function<bool(unsigned char*)> op;
        if (c.operation == "median")
            op = [&](unsigned char* v) { return ip.MedianFilter(v, w, h, 8, p); };
        else if (c.operation == "dilate")
            op = [&](unsigned char* v) { return ip.MorphDilateImage3x3(v, w, h, 8, p); };
        else if (c.operation == "erode")
            op = [&](unsigned char* v) { return ip.MorphErodeImage3x3(v, w, h, 8, p); };
        else if (c.operation == "open")
            op = [&](unsigned char* v) { return ip.MorphOpenImage3x3(v, w, h, 8, p); };
        else if (c.operation == "close")
            op = [&](unsigned char* v) { return ip.MorphCloseImage3x3(v, w, h, 8, p); };
        else if (c.operation == "dilate3d")
            op = [&](unsigned char* v) { return ip.MorphDilateImage3D(v, w, h, d, 8); };
        else if (c.operation == "erode3d")
            op = [&](unsigned char* v) { return ip.MorphErodeImage3D(v, w, h, d, 8); };
        else if (c.operation == "opendisk")
            op = [&](unsigned char* v) {
                // The height is the element's length over its width: 25 / 5 = 5 for the disk, 15 /
                // 5 = 3 for the skewed element.
                return ip.MorphOpenImageDisk(v, c.element.data(), w, h, p, int(c.element.size()) / p, 8);
            };
        else
            continue;
        expectEqualToScipy(c, op);
        ++checked;
    }
    // The four blur cases are left to the next test. The count catches an operation name that
    // matches no branch and would otherwise be passed over silently.
    EXPECT_EQ(checked, int(cases.size()) - 4);
}

TEST_F(ImageProcessScipy, BlurTruncatesTheGaussianSumOfReplicatedNeighbours)
{
    ASSERT_FALSE(references.empty());
    ImageProcess ip;
    for (const ReferenceCase& c : cases) {
        if (c.operation != "blur")
            continue;
        SCOPED_TRACE(c.name);
        Bytes ours = c.input;
        ASSERT_TRUE(ip.BlurFilter(ours.data(), c.width, c.height, 8, c.parameter / 1000, c.parameter % 1000));
        const QByteArray& ref = references.at(c.name);
        // Blur references are the unrounded sums, one double per pixel, so a 19 x 15 image comes
        // with 285 * 8 = 2280 bytes.
        ASSERT_EQ(std::size_t(ref.size()), ours.size() * sizeof(double));
        const auto* sums = reinterpret_cast<const double*>(ref.constData());
        for (std::size_t i = 0; i < ours.size(); ++i) {
            // The filter truncates and does not round: a sum of 99.7 must give 99.
            const double expected = std::floor(std::clamp(sums[i], 0.0, 255.0));
            // Only a sum within rounding of a whole grey level may land on either side.
            const bool onEdge = std::fabs(sums[i] - std::round(sums[i])) < 1e-6;
            // For a sum such as 99.9999999 or 100.0000001, the order of the additions decides
            // between 99 and 100, so near a whole number one grey level of difference is accepted.
            if (!onEdge)
                ASSERT_EQ(int(ours[i]), int(expected)) << "pixel " << i << " sum " << sums[i];
            else
                ASSERT_NEAR(int(ours[i]), std::round(sums[i]), 1) << "pixel " << i;
        }
    }
}

TEST(ImageProcess, SinglePixelImagesComeBackUnchanged)
{
    ImageProcess ip;
    // With replicated borders each neighbour of a lone pixel is the pixel itself, so minimum,
    // maximum, median and weighted mean all have to return it.
    const std::vector<std::pair<std::string, std::function<bool(unsigned char*)>>> operations = {
        {"median", [&](unsigned char* v) { return ip.MedianFilter(v, 1, 1, 8, 5); }},
        {"blur 1x1", [&](unsigned char* v) { return ip.BlurFilter(v, 1, 1, 8, 1, 1); }},
        {"blur 5x5", [&](unsigned char* v) { return ip.BlurFilter(v, 1, 1, 8, 5, 5); }},
        {"dilate", [&](unsigned char* v) { return ip.MorphDilateImage3x3(v, 1, 1, 8, 3); }},
        {"erode", [&](unsigned char* v) { return ip.MorphErodeImage3x3(v, 1, 1, 8, 1); }},
        {"open", [&](unsigned char* v) { return ip.MorphOpenImage3x3(v, 1, 1, 8, 2); }},
        {"close", [&](unsigned char* v) { return ip.MorphCloseImage3x3(v, 1, 1, 8, 2); }},
        {"dilate3d", [&](unsigned char* v) { return ip.MorphDilateImage3D(v, 1, 1, 1, 8); }},
        {"erode3d", [&](unsigned char* v) { return ip.MorphErodeImage3D(v, 1, 1, 1, 8); }},
    };
    for (const auto& [name, op] : operations) {
        unsigned char pixel = 173;
        EXPECT_TRUE(op(&pixel)) << name;
        EXPECT_EQ(pixel, 173) << name;
    }
    // A flat image stays flat through the blur: the normalised weights sum to 1 only up to
    // rounding, which must not cost a grey level.
    Bytes flat(15 * 11, 100);
    ASSERT_TRUE(ip.BlurFilter(flat.data(), 15, 11, 8, 7, 5));
    EXPECT_EQ(flat, Bytes(15 * 11, 100));
}

TEST(ImageProcess, RefusedCallsLeaveTheBufferUntouched)
{
    ImageProcess ip;
    // A valid element, so the disk calls that pass it can be refused only for their size or bit
    // depth.
    unsigned char element[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    const std::vector<std::pair<std::string, std::function<bool(unsigned char*)>>> refused = {
        {"dilate 0 iterations", [&](unsigned char* v) { return ip.MorphDilateImage3x3(v, 8, 8, 8, 0); }},
        {"dilate 16 bits", [&](unsigned char* v) { return ip.MorphDilateImage3x3(v, 8, 8, 16, 1); }},
        {"erode -1 iterations", [&](unsigned char* v) { return ip.MorphErodeImage3x3(v, 8, 8, 8, -1); }},
        {"open width 0", [&](unsigned char* v) { return ip.MorphOpenImage3x3(v, 0, 8, 8, 1); }},
        {"close height -3", [&](unsigned char* v) { return ip.MorphCloseImage3x3(v, 8, -3, 8, 1); }},
        {"median window 0", [&](unsigned char* v) { return ip.MedianFilter(v, 8, 8, 8, 0); }},
        {"median 16 bits", [&](unsigned char* v) { return ip.MedianFilter(v, 8, 8, 16, 3); }},
        {"blur kernel 0", [&](unsigned char* v) { return ip.BlurFilter(v, 8, 8, 8, 0, 3); }},
        {"blur width -8", [&](unsigned char* v) { return ip.BlurFilter(v, -8, 8, 8, 3, 3); }},
        {"3d depth 0", [&](unsigned char* v) { return ip.MorphDilateImage3D(v, 4, 4, 0, 8); }},
        {"3d 16 bits", [&](unsigned char* v) { return ip.MorphErodeImage3D(v, 4, 4, 4, 16); }},
        {"disk element width 0", [&](unsigned char* v) { return ip.MorphOpenImageDisk(v, element, 8, 8, 0, 3, 8); }},
        {"disk no element", [&](unsigned char* v) { return ip.MorphOpenImageDisk(v, nullptr, 8, 8, 3, 3, 8); }},
        {"disk 16 bits", [&](unsigned char* v) { return ip.MorphOpenImageDisk(v, element, 8, 8, 3, 3, 16); }},
    };
    // 64 bytes hold 8 x 8 or 4 x 4 x 4 pixels at 8 bits. The 16-bit calls would need twice that,
    // so they must be refused before any pixel is touched.
    const Bytes original = randomBytes(64, 5);
    for (const auto& [name, op] : refused) {
        Bytes image = original;
        EXPECT_FALSE(op(image.data())) << name;
        EXPECT_EQ(image, original) << name;
    }
    EXPECT_FALSE(ip.MedianFilter(nullptr, 8, 8, 8, 3));
    EXPECT_FALSE(ip.MorphDilateImage3x3(nullptr, 8, 8, 8, 1));

    // The outputs start with recognisable values, a known pointer here and -7 for the sizes, so
    // that any write by a refused rotation shows in the checks below.
    unsigned char* out = reinterpret_cast<unsigned char*>(&element);
    int ow = -7, oh = -7;
    EXPECT_FALSE(ip.RotateImage(30, original.data(), 0, 8, out, ow, oh, 8));
    EXPECT_FALSE(ip.RotateImage(30, original.data(), 8, 8, out, ow, oh, 16));
    unsigned short* out16 = nullptr;
    EXPECT_FALSE(ip.RotateImage90(nullptr, 3, 2, out16, ow, oh));
    EXPECT_FALSE(ip.RotateImage90(reinterpret_cast<const unsigned short*>(original.data()), 3, -2, out16, ow, oh));
    EXPECT_EQ(out, reinterpret_cast<unsigned char*>(&element));
    EXPECT_EQ(out16, nullptr);
    EXPECT_EQ(ow, -7);
    EXPECT_EQ(oh, -7);

    const float floats[4] = {1, 2, 3, 4};
    // The resize functions have no success flag; they refuse by returning a null pointer.
    EXPECT_EQ(ip.ResizeImage(original.data(), 8, 8, 0, 4, 8, true), nullptr);
    EXPECT_EQ(ip.ResizeImage(original.data(), 8, 8, 4, 4, 12, false), nullptr);
    EXPECT_EQ(ip.ResizeImage(floats, 2, 2, 4, -4, false), nullptr);
    EXPECT_EQ(ip.ResizeImage2(nullptr, 8, 8, 4, 4, 8, 2), nullptr);
    EXPECT_EQ(ip.ResizeImage3d(original.data(), 4, 4, 4, 2, 2, 0, 8, true), nullptr);
    EXPECT_EQ(ip.ResizeImage3d(floats, 2, 2, -1, 2, 2, 2, false), nullptr);
}

TEST(ImageProcess, EvenKernelSizesActAsTheNextOddSizeWithinTheirStorage)
{
    ImageProcess ip;
    const Bytes image = randomBytes(23 * 17, 8);
    // Blur: 4 x 2 is 5 x 3.
    Bytes even = image, odd = image;
    ASSERT_TRUE(ip.BlurFilter(even.data(), 23, 17, 8, 4, 2));
    ASSERT_TRUE(ip.BlurFilter(odd.data(), 23, 17, 8, 5, 3));
    EXPECT_EQ(even, odd);
    // Opening: a 4 x 2 element is that element padded with a zero column and row to 5 x 3.
    // The element sits in a buffer of exactly its size (the memory check run watches reads).
    const Bytes element = {1, 0, 1, 1, 0, 1, 1, 0};
    // The rows 1 0 1 1 and 0 1 1 0 keep their place at the top left, and the zeros go to the right
    // and below. Padding on the other sides would shift the element against its centre.
    const Bytes padded = {1, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    even = image;
    odd = image;
    ASSERT_TRUE(ip.MorphOpenImageDisk(even.data(), element.data(), 23, 17, 4, 2, 8));
    ASSERT_TRUE(ip.MorphOpenImageDisk(odd.data(), padded.data(), 23, 17, 5, 3, 8));
    EXPECT_EQ(even, odd);
    // Without this, an opening that did nothing for either element would pass the comparison
    // above.
    EXPECT_NE(even, image);
}

TEST(ImageProcess, ResizingSamplesWithoutHalfPixelShift)
{
    ImageProcess ip;
    // Nearest, method 1: a 4 x 4 image to 2 x 2 takes input pixels (0,0), (2,0), (0,2), (2,2).
    Bytes image(16);
    // Each pixel holds 10 * (x + 4 * y), so an output value tells where it was sampled: 100 can
    // only come from (2, 2).
    for (int i = 0; i < 16; ++i)
        image[std::size_t(i)] = std::uint8_t(10 * i);
    // The resize functions return an array that the caller must release with delete[], which the
    // array form of unique_ptr does here and below.
    std::unique_ptr<unsigned char[]> nearest(ip.ResizeImage2(image.data(), 4, 4, 2, 2, 8, 1));
    ASSERT_TRUE(nearest);
    EXPECT_EQ(Bytes(nearest.get(), nearest.get() + 4), (Bytes{0, 20, 80, 100}));

    // Cubic on pixel centres (same size) returns the pixels, 8 and 16 bits, methods 2 and 4.
    const Bytes random = randomBytes(9 * 7 * 2, 3);
    // The 126 random bytes are exactly 9 x 7 pixels at 16 bits; the 8-bit passes use the first 63.
    for (int method : {2, 4})
        for (int bits : {8, 16}) {
            std::unique_ptr<unsigned char[]> same(ip.ResizeImage2(random.data(), 9, 7, 9, 7, bits, method));
            ASSERT_TRUE(same);
            EXPECT_EQ(0, std::memcmp(same.get(), random.data(), std::size_t(9 * 7 * bits / 8))) << method << bits;
        }

    // Bilinear on a ramp: sample i at x = i / 2, the last sample clamped to the last pixel.
    const float ramp[4] = {0, 10, 20, 30};
    // Sample 3 lies at 1.5 and gives 15; sample 7 would lie at 3.5, past the last pixel, and gives
    // 30. With a half-pixel shift, sample 1 would lie at 0.25 and give 2.5 instead of 5.
    std::unique_ptr<float[]> wide(ip.ResizeImage(ramp, 4, 1, 8, 1, false));
    ASSERT_TRUE(wide);
    EXPECT_EQ(std::vector<float>(wide.get(), wide.get() + 8), (std::vector<float>{0, 5, 10, 15, 20, 25, 30, 30}));

    // 16-bit pixels are unsigned for interpolation and copied bit for bit by nearest sampling.
    const std::uint16_t high[2] = {0xFFFF, 0xFFFD};
    std::unique_ptr<unsigned char[]> mid(
        ip.ResizeImage(reinterpret_cast<const unsigned char*>(high), 2, 1, 4, 1, 16, false));
    std::unique_ptr<unsigned char[]> copy(
        ip.ResizeImage(reinterpret_cast<const unsigned char*>(high), 2, 1, 4, 1, 16, true));
    ASSERT_TRUE(mid && copy);
    const auto* m = reinterpret_cast<const std::uint16_t*>(mid.get());
    const auto* c = reinterpret_cast<const std::uint16_t*>(copy.get());
    // Sample 1 lies halfway between the two pixels: (65535 + 65533) / 2 = 65534, which is 0xFFFE.
    EXPECT_EQ(m[1], 0xFFFE);
    EXPECT_EQ(c[0], 0xFFFF);
    EXPECT_EQ(c[3], 0xFFFD);

    // 3D: nearest takes int(k * 2 / 3 + 0.5) = 0, 1, 1; trilinear is exact on a linear ramp.
    Bytes cube(8);
    // The value x + 2 * y + 4 * z names each voxel's position, so a mix-up of the axes changes the
    // result.
    for (int i = 0; i < 8; ++i)
        cube[std::size_t(i)] = std::uint8_t(i);
    std::unique_ptr<unsigned char[]> up(ip.ResizeImage3d(cube.data(), 2, 2, 2, 3, 3, 3, 8, true));
    ASSERT_TRUE(up);
    EXPECT_EQ(up[0], 0);
    EXPECT_EQ(up[1], 1);
    // Index 26 is the last output voxel (2, 2, 2); each coordinate maps to int(1.33 + 0.5) = 1,
    // and the input voxel (1, 1, 1) holds 7.
    EXPECT_EQ(up[26], 7);
    EXPECT_EQ(up[3 * 3 + 1], cube[2 * 2 + 1]); // (1, 0, 1) -> (1, 0, 1)
    std::vector<float> field(4 * 4 * 4);
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                field[std::size_t(x + 4 * (y + 4 * z))] = float(x + 2 * y + 4 * z);
    std::unique_ptr<float[]> fine(ip.ResizeImage3d(field.data(), 4, 4, 4, 8, 8, 8, false));
    ASSERT_TRUE(fine);
    // Output (3, 5, 1) samples the input at half its coordinates, (1.5, 2.5, 0.5), which gives 1.5
    // + 5 + 2 = 8.5. The different weight per axis would expose swapped coordinates.
    EXPECT_FLOAT_EQ(fine[std::size_t(3 + 8 * (5 + 8 * 1))], 1.5f + 2 * 2.5f + 4 * 0.5f);
}

TEST(ImageProcess, RotationsTurnAboutTheCentreIntoNewArrays)
{
    ImageProcess ip;
    // Quarter turn of 3 x 2: the first output row is the input's first column read from the bottom.
    const unsigned short small[6] = {1, 2, 3, 4, 5, 6};
    unsigned short* turned = nullptr;
    int w = 0, h = 0;
    // The rows 1 2 3 and 4 5 6 turn clockwise: output (j, i) is input (i, 1 - j), so the first
    // output row is 4 1 and width and height swap.
    ASSERT_TRUE(ip.RotateImage90(small, 3, 2, turned, w, h));
    std::unique_ptr<unsigned short[]> own(turned);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(std::vector<unsigned short>(turned, turned + 6), (std::vector<unsigned short>{4, 1, 5, 2, 6, 3}));

    const Bytes image = randomBytes(10 * 4, 21);
    unsigned char* out = nullptr;
    ASSERT_TRUE(ip.RotateImage(0, image.data(), 10, 4, out, w, h, 8));
    // Each call stores a new array in out, so each result gets its own owner before out is
    // overwritten by the next call.
    std::unique_ptr<unsigned char[]> same(out);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(Bytes(out, out + 40), image);

    ASSERT_TRUE(ip.RotateImage(90, image.data(), 10, 4, out, w, h, 8));
    std::unique_ptr<unsigned char[]> quarter(out);
    // Asserted, not just expected, because the loop below indexes the output as 4 wide and 10
    // high.
    ASSERT_EQ(w, 4);
    ASSERT_EQ(h, 10);
    // Output (j, i) samples input (i, 4 - j); column 0 would sample y = 4, outside: 0.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(out[std::size_t(i * 4)], 0) << i;
        // Column 1 shows input row 3 and column 3 shows row 1, so input row 0 does not appear.
        // This differs from RotateImage90, which keeps all pixels.
        for (int j = 1; j < 4; ++j)
            EXPECT_EQ(out[std::size_t(i * 4 + j)], image[std::size_t((4 - j) * 10 + i)]) << i << "," << j;
    }

    // Any other angle: the bounding box of the turned corners, background 0 outside the source.
    ASSERT_TRUE(ip.RotateImage(45, image.data(), 10, 4, out, w, h, 8));
    std::unique_ptr<unsigned char[]> oblique(out);
    // At 45 degrees both sides of the box are (10 + 4) / sqrt(2) = 9.9, rounded to 10, which is
    // why width and height agree.
    EXPECT_EQ(w, int(14 / std::sqrt(2.0) + 0.5));
    EXPECT_EQ(h, w);
    // The corner of the bounding box lies outside the turned rectangle, so it must hold the
    // background.
    EXPECT_EQ(out[0], 0);
}
