// The widget-free window/level, range and convolution kernels.
#include "view2d/WindowLevel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace WindowLevel;

namespace {

// One sample per pixel and rows without padding. The cast comes before the product, so large
// pictures do not overflow int. For example, 5 x 3 Int16 gives 15 elements and 30 bytes.
PixelBufferLayout greyLayout(PixelBufferLayout::ElementType type, int columns, int rows)
{
    PixelBufferLayout layout;
    layout.elementType = type;
    layout.columns = columns;
    layout.rows = rows;
    layout.samplesPerPixel = 1;
    layout.elementCount = std::size_t(columns) * rows;
    layout.byteLength = layout.elementCount * std::size_t(PixelBufferLayout::bytesPerElement(type));
    return layout;
}

} // namespace

TEST(WindowLevelRule, CtWindowMapsItsEndsAndMiddle)
{
    // Width 400 at level 40 spans -160 to 240. The grey is the truncated share of 255: 40 gives
    // 200 / 400 * 255 = 127.5, so 127, and 239 gives 254.36, so 254. The lower bound itself is
    // black and the upper one white.
    struct Case {
        std::int64_t value;
        int grey;
    } cases[] = {{-1000, 0}, {-161, 0}, {-160, 0}, {40, 127}, {239, 254}, {240, 255}, {241, 255}, {3000, 255}};
    for (const Case& c : cases)
        EXPECT_EQ(int(mapValue(c.value, 400.0, 40.0)), c.grey) << c.value;
}

TEST(WindowLevelRule, WindowsBeyondSixteenBitsDoNotWrap)
{
    // trunc(40000 + 10) would wrap to a negative 16-bit bound and invert the picture.
    EXPECT_EQ(int(mapValue(39990, 20.0, 40000.0)), 0);
    // The bounds are 39990 and 40010, so 40000 is the middle: 10 / 20 * 255 = 127.5, truncated to
    // 127.
    EXPECT_EQ(int(mapValue(40000, 20.0, 40000.0)), 127);
    EXPECT_EQ(int(mapValue(40020, 20.0, 40000.0)), 255);
    // Half of 70000 on either side of 0 gives 35000, past the int16 maximum of 32767, so the
    // bounds need a wider type.
    EXPECT_EQ(bounds(70000.0, 0.0).upper, 35000);
    EXPECT_EQ(bounds(70000.0, 0.0).lower, -35000);
    // Unsigned 16-bit data above 32767 keep their order.
    EXPECT_LT(mapValue(40000, 65535.0, 32767.5), mapValue(60000, 65535.0, 32767.5));
}

TEST(WindowLevelRule, DegenerateWidthsGiveAThresholdAndNeverOverflow)
{
    // Width 0 puts both bounds at 10, which leaves a plain threshold: the value on the bound is
    // black and the next one is white.
    EXPECT_EQ(int(mapValue(10, 0.0, 10.0)), 0);
    EXPECT_EQ(int(mapValue(11, 0.0, 10.0)), 255);
    EXPECT_EQ(int(mapValue(10, -5.0, 10.0)), 255); // upper = trunc(7.5) = 7
    // Truncated bounds one apart with a width below 1: the top value is white, not 637 wrapped.
    EXPECT_EQ(int(mapValue(-4, 0.4, -5.0)), 255);
    // A NaN width gives no usable bounds. The result is fixed at 0 and must not come from
    // converting NaN to an integer, which C++ leaves undefined.
    EXPECT_EQ(int(mapValue(5, std::numeric_limits<double>::quiet_NaN(), 5.0)), 0);
    EXPECT_EQ(int(mapValue(5, 1e6, 5.0)), 127);
}

TEST(WindowLevelRange, VectorScanAgreesWithAPlainLoopForEveryElementType)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> dist(-30000, 30000);
    // The sizes leave remainders for vector code: 1 is shorter than a vector, 15 and 17 sit on
    // either side of 16, and 262144 is 512 x 512. For n = 1 both results must equal the single
    // sample.
    for (std::size_t n : {std::size_t(1), std::size_t(15), std::size_t(17), std::size_t(1000), std::size_t(262144)}) {
        std::vector<std::int16_t> s(n);
        for (auto& v : s)
            v = std::int16_t(dist(random));
        std::int16_t lo = 0, hi = 0;
        ASSERT_TRUE(minMaxInt16(s.data(), n, lo, hi));
        EXPECT_EQ(lo, *std::min_element(s.begin(), s.end()));
        EXPECT_EQ(hi, *std::max_element(s.begin(), s.end()));
    }
    std::int16_t lo = 0, hi = 0;
    // Empty input gives false, and the null pointer must not be read.
    EXPECT_FALSE(minMaxInt16(nullptr, 0, lo, hi));

    // Read as signed 16-bit, 40000 would be -25536 and 65535 would be -1. A minimum of 3 shows
    // that the samples are taken as unsigned.
    const std::uint16_t u16[] = {40000, 3, 65535, 12};
    std::int64_t min = 0, max = 0;
    ASSERT_TRUE(sampleRange(greyLayout(PixelBufferLayout::ElementType::UInt16, 2, 2),
                            reinterpret_cast<const char*>(u16), min, max));
    EXPECT_EQ(min, 3);
    EXPECT_EQ(max, 65535);
    const std::int32_t i32[] = {-100000, 5, 2000000, 0};
    ASSERT_TRUE(sampleRange(greyLayout(PixelBufferLayout::ElementType::Int32, 2, 2),
                            reinterpret_cast<const char*>(i32), min, max));
    EXPECT_EQ(min, -100000);
    EXPECT_EQ(max, 2000000);
    PixelBufferLayout colour = greyLayout(PixelBufferLayout::ElementType::UInt8, 2, 2);
    colour.samplesPerPixel = 3;
    EXPECT_FALSE(sampleRange(colour, reinterpret_cast<const char*>(i32), min, max));
}

TEST(WindowLevelApply, TableAndPerPixelPathsAgreeAndHonourThePalette)
{
    const int columns = 5, rows = 3;
    std::vector<std::int16_t> s(columns * rows);
    for (int i = 0; i < columns * rows; ++i)
        s[std::size_t(i)] = std::int16_t(-200 + 30 * i);
    const auto layout = greyLayout(PixelBufferLayout::ElementType::Int16, columns, rows);
    const std::size_t bpl = 16; // padded rows
    // The 0xEE fill marks unwritten bytes: 5 pixels take 15 bytes of a 16-byte row, so the last
    // byte must keep it.
    std::vector<std::uint8_t> viaTable(bpl * rows, 0xEE), direct(bpl * rows, 0xEE);
    std::int64_t min = 0, max = 0;
    ASSERT_TRUE(sampleRange(layout, reinterpret_cast<const char*>(s.data()), min, max));
    // Red rises, green falls and blue is constant, so swapped channels or a missed inversion
    // change the result.
    std::uint8_t colours[256][3];
    for (int i = 0; i < 256; ++i) {
        colours[i][0] = std::uint8_t(i);
        colours[i][1] = std::uint8_t(255 - i);
        colours[i][2] = 9;
    }
    const Palette palette = colourPalette(colours, true);
    std::vector<Rgb> table;
    ASSERT_TRUE(buildRgbTable(table, min, max, 400.0, 40.0, palette));
    // One entry for each value from min to max: 220 + 200 + 1 = 421. Entry 0 belongs to min, which
    // is why applyTable is given min as well.
    EXPECT_EQ(table.size(), std::size_t(max - min + 1));
    ASSERT_TRUE(applyTable(layout, reinterpret_cast<const char*>(s.data()), min, table, viaTable.data(), bpl));
    ASSERT_TRUE(applyWindow(layout, reinterpret_cast<const char*>(s.data()), 400.0, 40.0, palette, direct.data(), bpl));
    EXPECT_EQ(viaTable, direct);
    // Value 40 (index 8 = row 1, column 3): grey 127, coloured (127, 128, 9), then inverted.
    const std::uint8_t* p = viaTable.data() + bpl + 9;
    EXPECT_EQ(int(p[0]), 255 - 127);
    EXPECT_EQ(int(p[1]), 255 - 128);
    EXPECT_EQ(int(p[2]), 255 - 9);
    // Row padding is not written.
    EXPECT_EQ(viaTable[15], 0xEE);
}

// The computed grey path must give exactly the table's bytes, for every sample type it takes and
// for windows that are wide, narrow, below one, zero, negative or far off.
TEST(WindowLevelApply, ComputedGreyPathMatchesTheTableByteForByte)
{
    std::mt19937 random(11);
    const int columns = 37, rows = 5; // odd sizes: partial vector chunks
    const std::size_t bpl = 3 * columns + 1;
    auto check = [&](PixelBufferLayout::ElementType type, std::int64_t lo, std::int64_t hi) {
        const int bytes = PixelBufferLayout::bytesPerElement(type);
        std::vector<char> data(std::size_t(columns) * rows * bytes);
        std::uniform_int_distribution<std::int64_t> values(lo, hi);
        for (std::size_t i = 0; i < std::size_t(columns) * rows; ++i) {
            const std::int64_t v = values(random);
            std::memcpy(data.data() + i * bytes, &v, bytes); // little endian: the low bytes
        }
        const auto layout = greyLayout(type, columns, rows);
        std::int64_t min = 0, max = 0;
        // The range comes from the drawn samples, not from lo and hi, so the table covers exactly
        // the span that is present.
        ASSERT_TRUE(sampleRange(layout, data.data(), min, max));
        // Some windows sit on edges of the arithmetic: {2, 32767} has its upper bound at 32768,
        // just outside int16, {65536, 0} spans -32768 to 32768, and {0.4, -5} truncates to -5 and
        // -4.
        const double windows[][2] = {{400, 40},   {1, 0},      {0.4, -5},  {0, 10},    {-50, 0},
                                     {3, 100.5},  {65536, 0},  {1e6, 7},   {2, 32767}, {255, 127.5},
                                     {7.3, -3.9}, {1e-3, 200}, {90, -130}, {2.5, 2.5}};
        for (const auto& w : windows)
            for (bool invert : {false, true}) {
                std::vector<Rgb> table;
                ASSERT_TRUE(buildRgbTable(table, min, max, w[0], w[1], greyPalette(invert)));
                // Rows of 112 bytes hold 111 bytes of pixels. Comparing the whole buffers
                // therefore also shows a write into the padding by one path alone.
                std::vector<std::uint8_t> expected(bpl * rows, 0xEE), computed(bpl * rows, 0xEE);
                ASSERT_TRUE(applyTable(layout, data.data(), min, table, expected.data(), bpl));
                ASSERT_TRUE(applyGreyWindow(layout, data.data(), w[0], w[1], invert, computed.data(), bpl));
                EXPECT_EQ(computed, expected) << int(type) << " window " << w[0] << "/" << w[1] << " invert " << invert;
            }
    };
    check(PixelBufferLayout::ElementType::Int16, -32768, 32767);
    check(PixelBufferLayout::ElementType::Int16, -200, 300);
    check(PixelBufferLayout::ElementType::UInt16, 0, 65535);
    check(PixelBufferLayout::ElementType::UInt8, 0, 255);
    check(PixelBufferLayout::ElementType::Int8, -128, 127);

    std::vector<std::uint8_t> out(9);
    const std::int32_t wide[] = {1, 2, 3};
    // The values are small, so the refusal must come from the 32-bit element type.
    EXPECT_FALSE(applyGreyWindow(greyLayout(PixelBufferLayout::ElementType::Int32, 3, 1),
                                 reinterpret_cast<const char*>(wide), 400, 40, false, out.data(), 9));
    const std::int16_t narrow[] = {1, 2, 3};
    // Int16 is accepted in the checks above, so here the width of 1e12 is the reason for false.
    EXPECT_FALSE(applyGreyWindow(greyLayout(PixelBufferLayout::ElementType::Int16, 3, 1),
                                 reinterpret_cast<const char*>(narrow), 1e12, 0, false, out.data(), 9));
}

// Very large pictures are windowed by a thread team, slices of usual size on the calling thread:
// both give the same bytes. The large picture is checked against its rows windowed one by one.
TEST(WindowLevelApply, LargePicturesWindowedByATeamMatchRowByRow)
{
    const int columns = 4096, rows = 2048; // 2^23 pixels
    std::vector<std::int16_t> s(std::size_t(columns) * rows);
    std::mt19937 random(5);
    std::uniform_int_distribution<int> values(-1100, 1600);
    for (std::int16_t& v : s)
        v = std::int16_t(values(random));
    const std::size_t bpl = std::size_t(columns) * 3;
    const auto layout = greyLayout(PixelBufferLayout::ElementType::Int16, columns, rows);
    const auto oneRow = greyLayout(PixelBufferLayout::ElementType::Int16, columns, 1);
    std::vector<std::uint8_t> whole(bpl * rows), byRow(bpl * rows);
    // The window spans -125 to 225 while the samples are drawn from -1100 to 1600, so black,
    // sloped and white pixels occur. Rows have no padding here, so the buffers can be compared as
    // a whole.
    ASSERT_TRUE(applyGreyWindow(layout, reinterpret_cast<const char*>(s.data()), 350, 50, false, whole.data(), bpl));
    for (int y = 0; y < rows; ++y)
        ASSERT_TRUE(applyGreyWindow(oneRow, reinterpret_cast<const char*>(s.data() + std::size_t(y) * columns), 350,
                                    50, false, byRow.data() + std::size_t(y) * bpl, bpl));
    EXPECT_TRUE(whole == byRow);

    std::vector<Rgb> table;
    // The range is the distribution's limits and needs no scan: 2701 entries cover any sample
    // drawn, and -1100 is then passed on as the value of entry 0.
    ASSERT_TRUE(buildRgbTable(table, -1100, 1600, 350, 50, greyPalette(true)));
    ASSERT_TRUE(applyTable(layout, reinterpret_cast<const char*>(s.data()), -1100, table, whole.data(), bpl));
    for (int y = 0; y < rows; ++y)
        ASSERT_TRUE(applyTable(oneRow, reinterpret_cast<const char*>(s.data() + std::size_t(y) * columns), -1100,
                               table, byRow.data() + std::size_t(y) * bpl, bpl));
    EXPECT_TRUE(whole == byRow);
}

TEST(WindowLevelApply, RangesTooWideForATableAreRefused)
{
    std::vector<Rgb> table;
    // This would need four billion entries. The function returns false and leaves the table empty.
    EXPECT_FALSE(buildRgbTable(table, -2000000000LL, 2000000000LL, 400, 40, greyPalette(false)));
    EXPECT_TRUE(table.empty());
    EXPECT_FALSE(buildRgbTable(table, 5, 4, 400, 40, greyPalette(false)));
    std::vector<std::uint8_t> grey;
    // There are 401 entries for -160 to 240. Index 200 is the value -160 + 200 = 40, the level
    // itself, hence 127.
    ASSERT_TRUE(buildGreyTable(grey, -160, 240, 400, 40));
    EXPECT_EQ(grey.front(), 0);
    EXPECT_EQ(grey[200], 127);
    EXPECT_EQ(grey.back(), 255);
}

TEST(WindowLevelApply, UnwindowedBytesAreShownAsStored)
{
    const std::uint8_t s[] = {0, 17, 200, 255};
    std::vector<std::uint8_t> out(12);
    // No window is applied: a stored byte becomes three equal output bytes, so 4 pixels fill 12
    // bytes.
    ASSERT_TRUE(applyUnwindowed(greyLayout(PixelBufferLayout::ElementType::UInt8, 4, 1),
                                reinterpret_cast<const char*>(s), greyPalette(false), out.data(), 12));
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 0, 0, 17, 17, 17, 200, 200, 200, 255, 255, 255}));
}

TEST(WindowLevelApply, RgbCopyInvertsEveryByte)
{
    const std::uint8_t rgb[] = {1, 2, 3, 250, 128, 0};
    std::vector<std::uint8_t> out(8, 0xAA);
    // Two pixels fill 6 of the 8 bytes in the row. Inversion is 255 - b, so 250 becomes 5, and the
    // last two bytes keep 0xAA.
    copyRgb(rgb, 2, 1, true, out.data(), 8);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{254, 253, 252, 5, 127, 255, 0xAA, 0xAA}));
}

TEST(WindowLevelFilter, InteriorOnlyFromTheUnfilteredPictureTruncatedAndClamped)
{
    const int w = 4, h = 3;
    const std::size_t bpl = 12;
    std::vector<std::uint8_t> img(bpl * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                img[std::size_t(y) * bpl + 3 * x + c] = std::uint8_t(10 * (y * w + x) + c);
    // convolve works in place, so the expected values need this copy. If it read its own output,
    // pixel (2,1) would get the 40 just written to (1,1) and not its left neighbour's original 50.
    const std::vector<std::uint8_t> before = img;
    // Shift-right kernel: each pixel takes its left neighbour, read from the original.
    const float shift[9] = {0, 0, 0, 1, 0, 0, 0, 0, 0};
    convolve(img.data(), w, h, bpl, shift, 3, 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A 3 x 3 kernel needs a neighbour on each side, which in a 4 x 3 picture leaves (1,1)
            // and (2,1). Border pixels keep their value.
            const bool interior = y == 1 && (x == 1 || x == 2);
            const std::uint8_t expected = interior ? before[std::size_t(y) * bpl + 3 * (x - 1)]
                                                   : before[std::size_t(y) * bpl + 3 * x];
            EXPECT_EQ(img[std::size_t(y) * bpl + 3 * x], expected) << x << "," << y;
        }
    // Sums truncate toward zero and clamp.
    std::vector<std::uint8_t> one = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 200, 50, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const float scale[9] = {0, 0, 0, 0, 2.99f, 0, 0, 0, 0};
    // 100 and 200 times 2.99 exceed 255 and clamp, while 50 * 2.99 = 149.5 truncates to 149. Byte
    // 12 is the first channel of the centre pixel: 9 for the row plus 3 for the column.
    convolve(one.data(), 3, 3, 9, scale, 3, 3);
    EXPECT_EQ(int(one[12]), 255);
    EXPECT_EQ(int(one[13]), 255);
    EXPECT_EQ(int(one[14]), 149);
    const float negative[9] = {0, 0, 0, 0, -1, 0, 0, 0, 0};
    // Runs on the output of the previous call: 255 * -1 is negative and clamps to 0.
    convolve(one.data(), 3, 3, 9, negative, 3, 3);
    EXPECT_EQ(int(one[12]), 0);
    // A picture smaller than the kernel stays as it is.
    std::vector<std::uint8_t> tiny = {1, 2, 3, 4, 5, 6};
    convolve(tiny.data(), 2, 1, 6, shift, 3, 3);
    EXPECT_EQ(tiny, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
}
