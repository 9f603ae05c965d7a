// Colour tables and filter kernels.
#include "view2d/ColorLUT.h"
#include "view2d/ImageFilterKernel.h"

#include <QBuffer>
#include <QDataStream>
#include <QImage>
#include <QVariant>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

::testing::AssertionResult colourIs(const QColor& c, int r, int g, int b, int tolerance = 0)
{
    // The tolerance is inclusive and applies to each channel separately; alpha must be exactly 255
    // whatever the tolerance.
    if (std::abs(c.red() - r) <= tolerance && std::abs(c.green() - g) <= tolerance &&
        std::abs(c.blue() - b) <= tolerance && c.alpha() == 255)
        return ::testing::AssertionSuccess();
    // The result is returned instead of asserted here, so the caller can add the table type and
    // index to the message.
    return ::testing::AssertionFailure() << "got (" << c.red() << ", " << c.green() << ", " << c.blue() << ", "
                                         << c.alpha() << "), expected (" << r << ", " << g << ", " << b << ")";
}

// One expected table entry: the colour that a type must give at an index, and how far each channel
// may be off.
struct Row {
    ColorLUT::LUTType type;
    int index;
    int r, g, b;
    int tolerance;
};

} // namespace

TEST(ColorLUT, TablesHitTheirDefiningRows)
{
    // All twelve tables are sampled, mostly at their ends and where a ramp changes slope. In Cool,
    // green is 254 minus the index and stops at 0: index 65 gives 189, 128 gives 126, and both 254
    // and 255 give 0. A tolerance of 1 is allowed only for inner entries of Jet and Bone.
    const Row rows[] = {
        {ColorLUT::Grayscale, 77, 77, 77, 77, 0},   {ColorLUT::Inverted, 0, 255, 255, 255, 0},
        {ColorLUT::HotIron, 255, 255, 255, 255, 0}, {ColorLUT::HotIron, 254, 255, 252, 252, 0},
        {ColorLUT::HotIron, 192, 255, 128, 4, 0},   {ColorLUT::HotMetal, 255, 255, 255, 251, 0},
        {ColorLUT::HotMetal, 193, 255, 182, 3, 0},  {ColorLUT::Rainbow, 128, 128, 255, 128, 0},
        {ColorLUT::Rainbow, 192, 255, 128, 0, 0},   {ColorLUT::Rainbow, 255, 131, 0, 124, 0},
        {ColorLUT::PETHot, 171, 255, 255, 3, 0},    {ColorLUT::PETHot, 85, 255, 0, 0, 0},
        {ColorLUT::Cool, 65, 65, 189, 255, 0},      {ColorLUT::Cool, 128, 128, 126, 255, 0},
        {ColorLUT::Cool, 254, 254, 0, 255, 0},      {ColorLUT::Cool, 255, 255, 0, 255, 0},
        {ColorLUT::Jet, 0, 17, 5, 142, 0},          {ColorLUT::Jet, 64, 26, 131, 252, 1},
        {ColorLUT::Jet, 128, 136, 251, 125, 1},     {ColorLUT::Jet, 192, 252, 137, 6, 1},
        {ColorLUT::Jet, 255, 131, 12, 6, 0},        {ColorLUT::Bone, 64, 112, 78, 18, 1},
        {ColorLUT::Bone, 128, 219, 154, 36, 1},     {ColorLUT::Bone, 192, 251, 196, 50, 1},
        {ColorLUT::Bone, 255, 255, 254, 220, 0},    {ColorLUT::Plasma, 0, 13, 8, 135, 0},
        {ColorLUT::Plasma, 96, 170, 35, 149, 0},    {ColorLUT::Plasma, 255, 240, 249, 33, 0},
        {ColorLUT::Viridis, 0, 68, 1, 84, 0},       {ColorLUT::Viridis, 128, 24, 126, 140, 0},
        {ColorLUT::Viridis, 255, 240, 231, 37, 0},  {ColorLUT::Perfusion, 32, 2, 56, 164, 0},
        {ColorLUT::Perfusion, 160, 70, 0, 0, 0},    {ColorLUT::Perfusion, 255, 254, 254, 190, 0},
    };
    for (const Row& row : rows) {
        const ColorLUT lut = ColorLUT::getLUT(row.type);
        EXPECT_TRUE(colourIs(lut.mapColor(row.index), row.r, row.g, row.b, row.tolerance))
            << "type " << int(row.type) << " index " << row.index;
    }
}

TEST(ColorLUT, ViridisOvershootsRedAndDipsBlueNearTheTop)
{
    const ColorLUT lut = ColorLUT::getLUT(ColorLUT::Viridis);
    // Red stays at its maximum over this whole stretch, yet the last entry checked above has
    // fallen back to 240.
    for (int i = 230; i <= 240; ++i)
        EXPECT_EQ(lut.mapColor(i).red(), 255) << i;
    // The strict comparison keeps the first index that holds the minimum. The dip to 24 near index
    // 242 lies below the final blue of 37, so blue rises again before the end.
    int lowest = 255, at = -1;
    for (int i = 200; i < 256; ++i)
        if (lut.mapColor(i).blue() < lowest) {
            lowest = lut.mapColor(i).blue();
            at = i;
        }
    EXPECT_EQ(lowest, 24);
    EXPECT_NEAR(at, 242, 1);
}

TEST(ColorLUT, MapColorClampsAndListsAreInTypeOrder)
{
    const ColorLUT lut = ColorLUT::getLUT(ColorLUT::HotIron);
    // Indices outside 0 to 255 take the nearest end entry instead of failing.
    EXPECT_EQ(lut.mapColor(-7), lut.mapColor(0));
    EXPECT_EQ(lut.mapColor(300), lut.mapColor(255));
    const QList<ColorLUT> all = ColorLUT::getAllLUTs();
    ASSERT_EQ(all.size(), 12);
    // A table's place in the list equals its type's number, so the list can be indexed by type;
    // this breaks if a type is inserted without moving its table.
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(int(all[i].type()), i);
        EXPECT_EQ(all[i].colors().size(), 256);
    }
    EXPECT_EQ(all[8].name(), QStringLiteral("灌注"));
    // The channel tables must agree with the ramp sampled above: from index 192 to 200 green
    // climbs 2 per step, 128 + 16 = 144, and blue 4 per step, 4 + 32 = 36.
    EXPECT_EQ(lut.getRedTable().at(200), 255);
    EXPECT_EQ(lut.getGreenTable().at(200), 144);
    EXPECT_EQ(lut.getBlueTable().at(200), 36);
}

TEST(ColorLUT, UnknownTypesAndNamesFallBackToTheGreyRamp)
{
    // A value outside the enumeration, as a stale stored number could be, gives the grey table and
    // not an empty one.
    const ColorLUT byValue = ColorLUT::getLUT(ColorLUT::LUTType(99));
    EXPECT_EQ(byValue.name(), QStringLiteral("灰度"));
    EXPECT_TRUE(colourIs(byValue.mapColor(100), 100, 100, 100));
    EXPECT_EQ(ColorLUT::getLUTByName(QStringLiteral("Jet")).type(), ColorLUT::Jet);
    // Names are matched with their case, so "jet" is unknown although "Jet" exists. The result
    // reports the grey type and name, not the one asked for.
    const ColorLUT lower = ColorLUT::getLUTByName(QStringLiteral("jet"));
    EXPECT_EQ(lower.type(), ColorLUT::Grayscale);
    EXPECT_EQ(lower.name(), QStringLiteral("灰度"));
}

TEST(ColorLUT, PreviewBarRunsFromFirstToLastEntryAndRefusesNarrowBars)
{
    const ColorLUT lut = ColorLUT::getLUT(ColorLUT::HotIron);
    // Two pixels is the narrowest bar that can show both ends: pixel 0 is entry 0 and pixel 1 is
    // entry 255. Widths of 1 and 0 give a null pixmap.
    const QImage bar = lut.generatePreviewPixmap(2, 1).toImage();
    ASSERT_EQ(bar.size(), QSize(2, 1));
    EXPECT_EQ(QColor(bar.pixel(0, 0)), lut.mapColor(0));
    EXPECT_EQ(QColor(bar.pixel(1, 0)), lut.mapColor(255));
    EXPECT_TRUE(lut.generatePreviewPixmap(1, 16).isNull());
    EXPECT_TRUE(lut.generatePreviewPixmap(0, 16).isNull());
}

TEST(ColorLUT, TypesTravelAsMetaTypesAndThroughStreams)
{
    const QVariant v = QVariant::fromValue(ColorLUT::Perfusion);
    // fromName finds a type only under the exact name it was registered with, so the class prefix
    // matters.
    EXPECT_TRUE(QMetaType::fromName("ColorLUT::LUTType").isValid());
    EXPECT_TRUE(QMetaType::fromName("ImageFilterKernel::FilterType").isValid());
    EXPECT_EQ(v.value<ColorLUT::LUTType>(), ColorLUT::Perfusion);
    QByteArray bytes;
    {
        // The inner scope ends the writing stream before the bytes are read.
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << ColorLUT::Bone << ImageFilterKernel::FilterType::EMBOSS;
    }
    QDataStream in(bytes);
    // Both start with values other than the expected ones, so a read that changed nothing would be
    // noticed. The reading order has to match the writing order.
    ColorLUT::LUTType lut = ColorLUT::Grayscale;
    ImageFilterKernel::FilterType filter = ImageFilterKernel::FilterType::NONE;
    in >> lut >> filter;
    EXPECT_EQ(lut, ColorLUT::Bone);
    EXPECT_EQ(filter, ImageFilterKernel::FilterType::EMBOSS);
}

TEST(ImageFilterKernel, PresetsHoldNormalisedWeights)
{
    const QList<ImageFilterKernel> all = ImageFilterKernel::getAllFilters();
    ASSERT_EQ(all.size(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(int(all[i].type()), i);
        // The presets report a divisor of 1 because their weights are already divided; dividing
        // again would darken the image.
        EXPECT_EQ(all[i].divisor(), 1);
    }
    const ImageFilterKernel sharpen = ImageFilterKernel::getFilterByName(QStringLiteral("锐化"));
    EXPECT_EQ(sharpen.type(), ImageFilterKernel::FilterType::SHARPEN);
    // Weights are stored row by row, so in a 3 × 3 kernel index 4 is the centre, 1 an edge and 0 a
    // corner. With four equal edges the sum is 2 - 4 × 0.25 = 1, which keeps flat areas at their
    // brightness.
    EXPECT_FLOAT_EQ(sharpen.weights().at(4), 2.0f);
    EXPECT_FLOAT_EQ(sharpen.weights().at(1), -0.25f);
    EXPECT_FLOAT_EQ(sharpen.weights().at(0), 0.0f);
    EXPECT_FLOAT_EQ(ImageFilterKernel::GAUSSIAN_BLUR.weights().at(4), 0.25f);
    EXPECT_FLOAT_EQ(ImageFilterKernel::SMOOTH.weights().at(0), 1.0f / 9.0f);
    EXPECT_EQ(ImageFilterKernel::NONE.width(), 1);
    // The seven types run from 0 to 6, so 7 is the first invalid value and falls back to NONE, as
    // an empty name does.
    EXPECT_EQ(ImageFilterKernel::getFilter(ImageFilterKernel::FilterType(7)).type(), ImageFilterKernel::FilterType::NONE);
    EXPECT_EQ(ImageFilterKernel::getFilterByName(QString()).type(), ImageFilterKernel::FilterType::NONE);
    EXPECT_EQ(ImageFilterKernel::getFilterNames().value(ImageFilterKernel::FilterType::EMBOSS), QStringLiteral("浮雕"));
}

TEST(ImageFilterKernel, DivisorIsFoldedInAtConstruction)
{
    // A divisor of 0 counts as 1, so the weights stay as given and nothing is divided by zero.
    const ImageFilterKernel zero(QStringLiteral("z"), ImageFilterKernel::FilterType::SMOOTH, 1, 2, {3.0f, 4.0f}, 0);
    EXPECT_EQ(zero.divisor(), 1);
    EXPECT_FLOAT_EQ(zero.weights().at(0), 3.0f);
    // The sign of the divisor is kept: 3 / -2 = -1.5 and -4 / -2 = 2.
    const ImageFilterKernel negative(QStringLiteral("n"), ImageFilterKernel::FilterType::SMOOTH, 1, 2, {3.0f, -4.0f}, -2);
    EXPECT_EQ(negative.divisor(), 1);
    EXPECT_FLOAT_EQ(negative.weights().at(0), -1.5f);
    EXPECT_FLOAT_EQ(negative.weights().at(1), 2.0f);
}
