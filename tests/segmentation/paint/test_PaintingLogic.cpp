// The painting logic without widgets: the label colour table, the overlay's source-over rule,
// brush dabs in millimetres on isotropic and anisotropic grids, gapless segments, and the
// contour raster's even-odd fill.
#include "BrushDab.h"
#include "ContourFill.h"
#include "LabelColorTable.h"
#include "MaskCompositing.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

// An axial plane through slice `slice` of an X x Y x Z grid, one image pixel per voxel.
MprVoxelMap axialMap(int x, int y, int z, double sx, double sy, double sz, int slice)
{
    MprVoxelMap map;
    map.width = x;
    map.height = y;
    map.dims[0] = x, map.dims[1] = y, map.dims[2] = z;
    map.spacing[0] = sx, map.spacing[1] = sy, map.spacing[2] = sz;
    map.origin[0] = -0.5, map.origin[1] = -0.5, map.origin[2] = slice;
    map.pixelSpacingX = sx;
    map.pixelSpacingY = sy;
    map.sliceAxis = 2;
    map.sliceIndex = slice;
    return map;
}

// A sagittal plane through slice `slice` of `axial`'s grid, two image pixels per voxel, with
// `extra` columns more beyond the grid's end.
MprVoxelMap sagittalMap(const MprVoxelMap& axial, int slice, int extra = 0)
{
    MprVoxelMap sagittal = axial;
    sagittal.width = 2 * axial.dims[1] + extra;
    sagittal.height = 2 * axial.dims[2];
    sagittal.origin[0] = slice, sagittal.origin[1] = -0.25, sagittal.origin[2] = -0.25;
    sagittal.du[0] = 0, sagittal.du[1] = 0.5, sagittal.du[2] = 0;
    sagittal.dv[0] = 0, sagittal.dv[1] = 0, sagittal.dv[2] = 0.5;
    sagittal.sliceAxis = 0;
    sagittal.sliceIndex = slice;
    return sagittal;
}

// A turned plane of size x size pixels across `axial`'s grid from (x, y, z).
MprVoxelMap turnedMap(const MprVoxelMap& axial, int size, double x, double y, double z)
{
    MprVoxelMap turned = axial;
    turned.width = turned.height = size;
    turned.origin[0] = x, turned.origin[1] = y, turned.origin[2] = z;
    turned.du[0] = 0.8, turned.du[1] = 0.5, turned.du[2] = 0.1;
    turned.dv[0] = -0.5, turned.dv[1] = 0.8, turned.dv[2] = 0.3;
    turned.axisAligned = false;
    return turned;
}

// An axial plane, a sagittal one at two pixels per voxel, a coronal one running backwards and
// partly off the grid, and a turned one, across a grid of `dims` voxels.
std::vector<MprVoxelMap> fourPlanes(const int dims[3])
{
    const MprVoxelMap axial = axialMap(dims[0], dims[1], dims[2], 1, 1, 1, dims[2] / 2);
    MprVoxelMap coronal = axial;
    coronal.width = dims[0] + 6;
    coronal.height = dims[2] + 4;
    coronal.origin[0] = dims[0] + 2.5, coronal.origin[1] = 5, coronal.origin[2] = -2.5;
    coronal.du[0] = -1, coronal.du[1] = -0.0, coronal.du[2] = 0;
    coronal.dv[0] = 0, coronal.dv[1] = 0, coronal.dv[2] = 1;
    coronal.sliceAxis = 1;
    coronal.sliceIndex = 5;
    return {axial, sagittalMap(axial, dims[0] / 2, 3), coronal, turnedMap(axial, 30, 1, -4, 3)};
}

// Boxes of voxels: x0, x1, y0, y1, z0, z1 (inclusive).
using VoxelBoxes = std::vector<std::array<int, 6>>;

int countSet(const std::vector<std::uint8_t>& v)
{
    int n = 0;
    for (std::uint8_t b : v)
        n += b != 0;
    return n;
}

} // namespace

TEST(LabelColorTable, HoldsAllRowsWithTheHsvBandKeptAsHsv)
{
    ASSERT_EQ(kLabelColorTable.size(), 256u);
    EXPECT_EQ(kLabelColorTable[0].alpha(), 0);
    EXPECT_EQ(kLabelColorTable[1], QColor(230, 25, 75));
    EXPECT_EQ(kLabelColorTable[20], QColor(128, 128, 128));
    struct Row { int row; int hue; };
    for (const Row& r : {Row{21, 79}, Row{22, 82}, Row{112, 356}, Row{113, 359}, Row{114, 2}, Row{117, 11}}) {
        const QColor& c = kLabelColorTable[r.row];
        EXPECT_EQ(c.spec(), QColor::Hsv) << r.row;
        EXPECT_EQ(c.hsvHue(), r.hue) << r.row;
        EXPECT_EQ(c.hsvSaturation(), 180) << r.row;
        EXPECT_EQ(c.value(), 210) << r.row;
        EXPECT_EQ(c.alpha(), 255) << r.row;
    }
    for (int row : {118, 200, 255})
        EXPECT_EQ(kLabelColorTable[row], QColor(150, 150, 150)) << row;
}

TEST(OverlayCompositing, BlendsMasksSourceOverAndLabelsAtHalfAlpha)
{
    // Pixels: 0 mask A only, 1 A and B, 2 nothing, 3 label 1 (shown), 4 label 2 (not shown),
    // 5 label 0.
    const MprVoxelMap map = axialMap(6, 1, 1, 1, 1, 1, 0);
    const std::vector<std::uint8_t> a = {1, 1, 0, 0, 0, 0}, b = {0, 1, 0, 0, 0, 0}, labels = {0, 0, 0, 1, 2, 0};
    OverlayLayers layers;
    layers.masks.push_back({a.data(), 255, 0, 0, 128});
    layers.masks.push_back({b.data(), 0, 0, 255, 128});
    layers.labels = labels.data();
    layers.labelShown[1] = true;
    layers.labelRgb[1] = {230, 25, 75};
    QImage image(6, 1, QImage::Format_RGBA8888);
    image.fill(Qt::white);
    composeOverlayRegion(map, layers, image, 0, 0, 5, 0);
    const std::uint8_t* p = image.constScanLine(0);
    EXPECT_EQ(p[3], 128);
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[4 + 3], 191); // 191.75 truncated
    EXPECT_GT(p[4 + 2], p[4 + 0]); // the later mask is on top
    EXPECT_EQ(p[8 + 3], 0);
    EXPECT_EQ(p[12 + 3], 128);
    EXPECT_EQ(p[12 + 0], 230);
    EXPECT_EQ(p[16 + 3], 0);
    EXPECT_EQ(p[20 + 3], 0);
}

// A layer over a transparent pixel (whatever colour it holds) gives exactly what the source-over
// formula gives there, for every colour value and every opacity a layer can have.
TEST(OverlayCompositing, ALayerOverNothingIsWhatTheFormulaGives)
{
    for (int opacity = 0; opacity <= 255; ++opacity) {
        const double a = opacity / 255.0;
        for (int value = 0; value <= 255; ++value) {
            std::uint8_t pixel[4] = {std::uint8_t(255 - value), 17, std::uint8_t(value), 0};
            const std::uint8_t before[4] = {pixel[0], pixel[1], pixel[2], pixel[3]};
            blendSourceOver(pixel, std::uint8_t(value), 3, 250, a);
            // The formula, written out: over alpha 0 the old colour weighs nothing.
            const double kept = 0.0 * (1.0 - a), alpha = kept + a;
            if (alpha < 0.001) {
                ASSERT_EQ(std::memcmp(pixel, before, 4), 0) << opacity;
                continue;
            }
            const double fresh = a / alpha, old = kept / alpha;
            ASSERT_EQ(pixel[0], std::uint8_t(value * fresh + before[0] * old)) << opacity << " " << value;
            ASSERT_EQ(pixel[1], std::uint8_t(3 * fresh + before[1] * old)) << opacity << " " << value;
            ASSERT_EQ(pixel[2], std::uint8_t(250 * fresh + before[2] * old)) << opacity << " " << value;
            ASSERT_EQ(pixel[3], std::uint8_t(alpha * 255.0)) << opacity << " " << value;
        }
    }
}

TEST(OverlayCompositing, NoLayersClearsExactlyTheRegionAsAnEmptyMaskWould)
{
    // A region recomposed without layers (a new empty mask, every mask hidden) is what a layer of
    // no set voxels gives: transparent inside, the pixels outside untouched.
    const MprVoxelMap map = axialMap(90, 80, 2, 1, 1, 1, 1);
    const std::vector<std::uint8_t> none(map.voxelCount(), 0);
    struct Region { int x0, y0, x1, y1; };
    for (const Region r : {Region{0, 0, 89, 79}, Region{10, 5, 60, 78}, Region{-4, 70, 200, 300}, Region{3, 3, 3, 3}}) {
        QImage cleared(90, 80, QImage::Format_RGBA8888), composed(90, 80, QImage::Format_RGBA8888);
        cleared.fill(QColor(9, 8, 7, 200));
        composed.fill(QColor(9, 8, 7, 200));
        composeOverlayRegion(map, OverlayLayers(), cleared, r.x0, r.y0, r.x1, r.y1);
        OverlayLayers empty;
        empty.masks.push_back({none.data(), 255, 0, 0, 128});
        composeOverlayRegion(map, empty, composed, r.x0, r.y0, r.x1, r.y1);
        EXPECT_EQ(cleared, composed) << r.x0 << "," << r.y0;
        int transparent = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 90; ++x)
                transparent += cleared.pixelColor(x, y).alpha() == 0;
        const int w = std::min(r.x1, 89) - std::max(r.x0, 0) + 1, h = std::min(r.y1, 79) - std::max(r.y0, 0) + 1;
        EXPECT_EQ(transparent, w * h) << r.x0 << "," << r.y0;
    }
}

TEST(OverlayCompositing, ALargeRegionComposedInBandsEqualsItsRowsComposedOneByOne)
{
    // Regions of more than 64 rows are shared out in bands of rows (the last one short); each
    // row on its own is composed on the calling thread alone.
    const MprVoxelMap map = axialMap(300, 211, 2, 1, 1, 1, 1);
    std::vector<std::uint8_t> a(map.voxelCount()), b(map.voxelCount()), labels(map.voxelCount());
    unsigned state = 12345;
    for (std::size_t i = 0; i < a.size(); ++i) {
        state = state * 1103515245u + 12345u;
        a[i] = (state >> 16) % 3 == 0;
        b[i] = (state >> 20) % 5 == 0;
        labels[i] = std::uint8_t((state >> 24) % 4);
    }
    OverlayLayers layers;
    layers.masks.push_back({a.data(), 255, 0, 0, 128});
    layers.masks.push_back({b.data(), 0, 200, 255, 90});
    layers.labels = labels.data();
    layers.labelShown[1] = layers.labelShown[3] = true;
    layers.labelRgb[1] = {230, 25, 75};
    layers.labelRgb[3] = {10, 250, 40};
    struct Region
    {
        int x0, y0, x1, y1;
    };
    for (const Region r : {Region{0, 0, 299, 210}, Region{7, 5, 290, 203}, Region{-3, 40, 400, 140}}) {
        QImage banded(300, 211, QImage::Format_RGBA8888), rowByRow(300, 211, QImage::Format_RGBA8888);
        banded.fill(QColor(9, 8, 7, 200));
        rowByRow.fill(QColor(9, 8, 7, 200));
        composeOverlayRegion(map, layers, banded, r.x0, r.y0, r.x1, r.y1);
        for (int y = r.y0; y <= r.y1; ++y)
            composeOverlayRegion(map, layers, rowByRow, r.x0, y, r.x1, y);
        EXPECT_EQ(banded, rowByRow) << r.x0 << "," << r.y0 << " to " << r.x1 << "," << r.y1;
    }
}

// Layers told the pixels over the box their set voxels lie in (as the overlay learns it from a
// mask's known bounds) compose exactly what layers read everywhere compose, on an axial plane, a
// sagittal one (two image pixels per voxel) and a turned one; a layer whose box the plane passes
// by is never read.
TEST(OverlayCompositing, LayersReadOnlyOverTheirKnownBoxesComposeTheSame)
{
    const int dims[3] = {40, 36, 30};
    const MprVoxelMap axial = axialMap(dims[0], dims[1], dims[2], 1, 1, 1, 12);
    const MprVoxelMap sagittal = sagittalMap(axial, 17);
    const MprVoxelMap turned = turnedMap(axial, 48, 2, -6, 4);

    // Random voxels within each box, nothing outside it.
    const VoxelBoxes boxes = {{3, 20, 4, 30, 8, 16}, {15, 39, 0, 12, 0, 29}, {30, 35, 30, 35, 25, 29}};
    std::vector<std::vector<std::uint8_t>> voxels(boxes.size(),
                                                  std::vector<std::uint8_t>(axial.voxelCount(), 0));
    unsigned state = 777;
    for (std::size_t m = 0; m < boxes.size(); ++m) {
        const auto& b = boxes[m];
        for (int z = b[4]; z <= b[5]; ++z)
            for (int y = b[2]; y <= b[3]; ++y)
                for (int x = b[0]; x <= b[1]; ++x) {
                    state = state * 1103515245u + 12345u;
                    voxels[m][std::size_t(x) + std::size_t(dims[0]) * (y + std::size_t(dims[1]) * z)] =
                        (state >> 16) % 3 != 0;
                }
    }
    for (const MprVoxelMap* map : {&axial, &sagittal, &turned}) {
        OverlayLayers everywhere, boxed;
        int unread = 0;
        for (std::size_t m = 0; m < boxes.size(); ++m) {
            const OverlayMaskLayer layer{voxels[m].data(), std::uint8_t(60 * m), 200, 90, 100 + 40 * int(m)};
            everywhere.masks.push_back(layer);
            OverlayMaskLayer told = layer;
            const int lo[3] = {boxes[m][0], boxes[m][2], boxes[m][4]};
            const int hi[3] = {boxes[m][1], boxes[m][3], boxes[m][5]};
            if (map->pixelsOver(lo, hi, told.col0, told.row0, told.col1, told.row1))
                boxed.masks.push_back(told);
            else
                ++unread;
        }
        QImage all(map->width, map->height, QImage::Format_RGBA8888), some = all;
        all.fill(Qt::white);
        some.fill(Qt::black);
        composeOverlayRegion(*map, everywhere, all, 0, 0, map->width - 1, map->height - 1);
        composeOverlayRegion(*map, boxed, some, 0, 0, map->width - 1, map->height - 1);
        EXPECT_EQ(all, some) << "plane along axis " << map->sliceAxis
                             << (map->axisAligned ? "" : " (turned)");
        int shown = 0;
        for (int y = 0; y < all.height(); ++y)
            for (int x = 0; x < all.width(); ++x)
                shown += qAlpha(all.pixel(x, y)) != 0;
        EXPECT_GT(shown, 50) << "the plane shows masks";
        if (map == &axial)
            EXPECT_EQ(unread, 1) << "the axial slice passes by the third box";
    }
}

// Every composed pixel is the layers set at the voxel under its centre blended in their order,
// then its label: checked pixel by pixel against that rule on planes whose voxels follow the
// columns and rows apart (axial, a sagittal plane at two pixels per voxel, a coronal one running
// backwards and partly off the grid) and on a turned plane, with few layers and with more than
// 64, over the whole image and over a part of it.
TEST(OverlayCompositing, EachPixelIsTheLayersSetUnderItsCentreBlendedInOrder)
{
    const int dims[3] = {23, 19, 17};
    const std::vector<MprVoxelMap> planes = fourPlanes(dims);

    const std::size_t count = std::size_t(dims[0]) * dims[1] * dims[2];
    std::vector<std::vector<std::uint8_t>> voxels(70, std::vector<std::uint8_t>(count));
    std::vector<std::uint8_t> labels(count);
    unsigned state = 4242;
    for (std::size_t i = 0; i < count; ++i) {
        // Runs of equal voxels along x, as masks have, and single voxels.
        const bool run = (i / 5) % 2 == 0;
        for (std::size_t m = 0; m < voxels.size(); ++m) {
            state = state * 1103515245u + 12345u;
            voxels[m][i] = run ? std::uint8_t((i / 5 + m) % 3 == 0) : std::uint8_t((state >> 16) % 4 == 0);
        }
        state = state * 1103515245u + 12345u;
        labels[i] = std::uint8_t((state >> 16) % 5);
    }
    for (const std::size_t layerCount : {std::size_t(3), voxels.size()}) {
        OverlayLayers layers;
        for (std::size_t m = 0; m < layerCount; ++m)
            layers.masks.push_back({voxels[m].data(), std::uint8_t(37 * m), std::uint8_t(255 - 11 * m),
                                    std::uint8_t(90 + m), int(40 + 53 * m % 216)});
        layers.labels = labels.data();
        layers.labelShown[2] = layers.labelShown[4] = true;
        layers.labelRgb[2] = {230, 25, 75};
        layers.labelRgb[4] = {10, 250, 40};
        for (const MprVoxelMap& plane : planes) {
            const MprVoxelMap* map = &plane;
            struct Region
            {
                int x0, y0, x1, y1;
            };
            for (const Region r :
                 {Region{0, 0, map->width - 1, map->height - 1}, Region{3, 2, map->width - 5, 9}}) {
                QImage composed(map->width, map->height, QImage::Format_RGBA8888);
                composed.fill(QColor(9, 8, 7, 200));
                QImage expected = composed;
                composeOverlayRegion(*map, layers, composed, r.x0, r.y0, r.x1, r.y1);
                int shown = 0;
                for (int j = r.y0; j <= r.y1; ++j)
                    for (int i = r.x0; i <= r.x1; ++i) {
                        std::uint8_t* pixel = expected.scanLine(j) + 4 * i;
                        std::memset(pixel, 0, 4);
                        const std::ptrdiff_t at = map->pixelVoxelOffset(i, j);
                        if (at < 0)
                            continue;
                        for (const OverlayMaskLayer& layer : layers.masks)
                            if (layer.voxels[at])
                                blendSourceOver(pixel, layer.red, layer.green, layer.blue,
                                                layer.opacity / 255.0);
                        if (const std::uint8_t label = labels[std::size_t(at)]; layers.labelShown[label]) {
                            const auto& rgb = layers.labelRgb[label];
                            blendSourceOver(pixel, rgb[0], rgb[1], rgb[2], 128.0 / 255.0);
                        }
                        shown += pixel[3] != 0;
                    }
                EXPECT_EQ(composed, expected)
                    << layerCount << " layers, plane along axis " << map->sliceAxis
                    << (map->axisAligned ? "" : " (turned)") << ", region from " << r.x0 << "," << r.y0;
                EXPECT_GT(shown, 20);
            }
        }
    }
}

// A slice sampled from a volume is, pixel by pixel, the voxel under the pixel's centre (0 off the
// grid), and with slice marks 0 where the voxel's slice along the marked axis is unmarked: on the
// four planes, over the whole image and a part, without marks and with marks along each axis.
TEST(OverlayCompositing, ASampledSliceIsTheVoxelUnderEachPixelCentre)
{
    const int dims[3] = {23, 19, 17};
    const std::size_t count = std::size_t(dims[0]) * dims[1] * dims[2];
    std::vector<std::uint8_t> voxels(count);
    unsigned state = 99;
    for (std::uint8_t& v : voxels) {
        state = state * 1103515245u + 12345u;
        v = std::uint8_t(1 + (state >> 16) % 250);
    }
    for (const MprVoxelMap& map : fourPlanes(dims)) {
        struct Region
        {
            int x0, y0, x1, y1;
        };
        for (const Region r : {Region{0, 0, map.width - 1, map.height - 1}, Region{3, 2, map.width - 5, 9}})
            for (int axis = -1; axis < 3; ++axis) {
                std::vector<std::uint8_t> marks(std::size_t(axis >= 0 ? dims[axis] : 0));
                for (std::size_t k = 0; k < marks.size(); ++k)
                    marks[k] = k % 3 != 1;
                const int columns = r.x1 - r.x0 + 1;
                std::vector<std::uint8_t> sampled(std::size_t(columns) * (r.y1 - r.y0 + 1), 77);
                map.sampleRegion(voxels.data(), r.x0, r.y0, r.x1, r.y1, sampled.data(),
                                 axis >= 0 ? marks.data() : nullptr, axis);
                int set = 0, differ = 0;
                for (int j = r.y0; j <= r.y1; ++j)
                    for (int i = r.x0; i <= r.x1; ++i) {
                        int voxel[3];
                        map.toVoxel(i + 0.5, j + 0.5, voxel);
                        const std::ptrdiff_t at = map.pixelVoxelOffset(i, j);
                        const bool read = at >= 0 && (axis < 0 || marks[std::size_t(voxel[axis])]);
                        const std::uint8_t expected = read ? voxels[std::size_t(at)] : 0;
                        const std::uint8_t got = sampled[std::size_t(j - r.y0) * columns + (i - r.x0)];
                        differ += got != expected;
                        set += got != 0;
                    }
                EXPECT_EQ(differ, 0) << "plane along axis " << map.sliceAxis
                                     << (map.axisAligned ? "" : " (turned)") << ", marks along " << axis
                                     << ", region from " << r.x0 << "," << r.y0;
                EXPECT_GT(set, 20);
            }
    }
}

TEST(BrushDab, CoversNineOrTwentyNineVoxelsAndStaysRoundInMillimetres)
{
    struct Case { double sx, sy; int expected; };
    for (const Case& c : {Case{1.0, 1.0, 9}, Case{0.5, 0.5, 29}}) {
        const MprVoxelMap map = axialMap(21, 21, 3, c.sx, c.sy, 2.0, 1);
        std::vector<std::uint8_t> voxels(map.voxelCount(), 0);
        EXPECT_EQ(paintBrushDab(map, voxels.data(), 10.5, 10.5, 3.0, 1), c.expected);
        EXPECT_EQ(countSet(voxels), c.expected);
    }
    // 0.5 x 2 mm voxels: a 6 mm brush reaches 6 voxels along x and 1 along y.
    const MprVoxelMap map = axialMap(21, 21, 1, 0.5, 2.0, 1.0, 0);
    std::vector<std::uint8_t> voxels(map.voxelCount(), 0);
    paintBrushDab(map, voxels.data(), 10.5, 10.5, 6.0, 1);
    const auto at = [&](int x, int y) { return voxels[std::size_t(x + 21 * y)]; };
    EXPECT_TRUE(at(16, 10) && at(4, 10) && !at(17, 10) && !at(3, 10));
    EXPECT_TRUE(at(10, 11) && at(10, 9) && !at(10, 12) && !at(10, 8));
    EXPECT_FALSE(at(16, 11)); // an ellipse, not a rectangle
    // Subtracting writes 0 and reports what changed; repeating changes nothing.
    VoxelList changed;
    EXPECT_GT(paintBrushDab(map, voxels.data(), 10.5, 10.5, 2.0, 0, &changed), 0);
    EXPECT_EQ(int(changed.size()), 5);
    EXPECT_EQ(paintBrushDab(map, voxels.data(), 10.5, 10.5, 2.0, 0), 0);
}

TEST(BrushDab, AFastDragLeavesNoGap)
{
    const MprVoxelMap map = axialMap(64, 8, 1, 1.0, 1.0, 1.0, 0);
    std::vector<std::uint8_t> voxels(map.voxelCount(), 0);
    paintBrushDab(map, voxels.data(), 1.5, 3.5, 1.0, 1);
    paintBrushSegment(map, voxels.data(), 1.5, 3.5, 60.5, 4.4, 1.0, 1);
    for (int x = 1; x <= 60; ++x)
        EXPECT_TRUE(voxels[std::size_t(x + 64 * 3)] || voxels[std::size_t(x + 64 * 4)]) << x;
}

TEST(ContourFill, FillsByTheEvenOddRuleAndClipsToTheRaster)
{
    struct Case
    {
        const char* name;
        std::vector<QPoint> points;
    };
    const std::vector<Case> cases = {
        {"square", {{5, 5}, {30, 5}, {30, 30}, {5, 30}}},
        {"concave", {{5, 5}, {35, 5}, {35, 15}, {15, 15}, {15, 35}, {5, 35}}},
        {"figure eight", {{5, 5}, {35, 35}, {35, 5}, {5, 35}}},
        {"off the raster", {{-20, 10}, {30, 10}, {30, 60}, {-20, 60}}},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> raster = rasterizeContour(c.points, 40, 40);
        ASSERT_EQ(raster.size(), 1600u) << c.name;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) {
                const bool inside = contourContains(c.points, x, y);
                // Pixels next to the outline may be outline pixels or just outside.
                bool nearOutline = false;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        nearOutline = nearOutline || contourContains(c.points, x + dx, y + dy) != inside;
                if (!nearOutline)
                    EXPECT_EQ(raster[std::size_t(y * 40 + x)] != 0, inside) << c.name << " " << x << "," << y;
            }
    }
    EXPECT_TRUE(rasterizeContour({{1, 1}, {5, 5}}, 40, 40).empty());
}
