#include "MaskCompositing.h"

#include "data/OrderedParallel.h"

#include <QImage>

#include <algorithm>
#include <cstring>
#include <vector>

void blendSourceOver(std::uint8_t pixel[4], std::uint8_t r, std::uint8_t g, std::uint8_t b, double a)
{
    if (pixel[3] == 0) {
        // Over nothing (the first layer of most pixels): what the blend below gives exactly (a / a
        // is 1 and 0 / a is 0), without its divisions.
        if (a < 0.001)
            return;
        pixel[0] = r;
        pixel[1] = g;
        pixel[2] = b;
        pixel[3] = std::uint8_t(a * 255.0);
        return;
    }
    const double d = pixel[3] / 255.0;
    const double kept = d * (1.0 - a);
    const double alpha = kept + a;
    if (alpha < 0.001)
        return;
    const double fresh = a / alpha, old = kept / alpha;
    pixel[0] = std::uint8_t(r * fresh + pixel[0] * old);
    pixel[1] = std::uint8_t(g * fresh + pixel[1] * old);
    pixel[2] = std::uint8_t(b * fresh + pixel[2] * old);
    pixel[3] = std::uint8_t(alpha * 255.0);
}

void composeOverlayRegion(const MprVoxelMap& map, const OverlayLayers& layers, QImage& image, int x0, int y0, int x1,
                          int y1)
{
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, std::min(map.width, image.width()) - 1);
    y1 = std::min(y1, std::min(map.height, image.height()) - 1);
    constexpr double kLabelAlpha = 128.0 / 255.0;
    if (x0 > x1 || y0 > y1)
        return;
    image.bits(); // detach before the rows are shared out
    if (layers.masks.empty() && !layers.labels) {
        // Nothing to show (a new empty mask, hidden masks): the region is cleared, no voxel read.
        for (int j = y0; j <= y1; ++j)
            std::memset(image.scanLine(j) + 4 * std::ptrdiff_t(x0), 0, 4 * std::size_t(x1 - x0 + 1));
        return;
    }
    // On a plane whose every voxel axis follows the image's columns alone or its rows alone (an
    // unturned plane), a pixel's voxel is a column part plus a row part: each worked out once, by
    // the very sums the map makes for the pixel.
    const MprPixelOffsets offsets(map, x0, y0, x1, y1);
    const auto composeRows = [&](int first, int last) {
        // The layers that may hold set voxels on a row, and the columns over any of them: the
        // other pixels are cleared without reading a voxel.
        std::vector<const OverlayMaskLayer*> rowLayers;
        rowLayers.reserve(layers.masks.size());
        for (int j = first; j <= last; ++j) {
            std::uint8_t* row = image.scanLine(j);
            rowLayers.clear();
            int read0 = layers.labels ? x0 : x1 + 1, read1 = layers.labels ? x1 : x0 - 1;
            for (const OverlayMaskLayer& layer : layers.masks)
                if (j >= layer.row0 && j <= layer.row1 && layer.col0 <= x1 && layer.col1 >= x0) {
                    rowLayers.push_back(&layer);
                    read0 = std::min(read0, std::max(layer.col0, x0));
                    read1 = std::max(read1, std::min(layer.col1, x1));
                }
            if (read0 > read1) {
                std::memset(row + 4 * std::ptrdiff_t(x0), 0, 4 * std::size_t(x1 - x0 + 1));
                continue;
            }
            if (read0 > x0)
                std::memset(row + 4 * std::ptrdiff_t(x0), 0, 4 * std::size_t(read0 - x0));
            if (read1 < x1)
                std::memset(row + 4 * std::ptrdiff_t(read1 + 1), 0, 4 * std::size_t(x1 - read1));
            // A pixel's colour follows from which layers are set under it and its label alone:
            // a pixel with the same as the last one composed takes its colour.
            const bool remembers = rowLayers.size() <= 64;
            std::uint64_t lastSet = 0;
            int lastLabel = -1;
            std::uint8_t lastPixel[4] = {0, 0, 0, 0};
            const std::ptrdiff_t rowPart = offsets.separable ? offsets.rowPart(j) : 0;
            for (int i = read0; i <= read1; ++i) {
                std::uint8_t* pixel = row + 4 * i;
                std::ptrdiff_t at = -1;
                if (!offsets.separable) {
                    at = map.pixelVoxelOffset(i, j);
                } else if (const std::ptrdiff_t columnPart = offsets.columnPart(i);
                           rowPart >= 0 && columnPart >= 0) {
                    at = columnPart + rowPart;
                }
                if (at < 0) {
                    std::memset(pixel, 0, 4);
                    continue;
                }
                std::uint64_t set = 0;
                int label = 0;
                if (remembers) {
                    for (std::size_t k = 0; k < rowLayers.size(); ++k) {
                        const OverlayMaskLayer* layer = rowLayers[k];
                        if (i >= layer->col0 && i <= layer->col1 && layer->voxels[at])
                            set |= std::uint64_t(1) << k;
                    }
                    if (layers.labels && layers.labelShown[layers.labels[at]])
                        label = layers.labels[at];
                    if (set == lastSet && label == lastLabel) {
                        std::memcpy(pixel, lastPixel, 4);
                        continue;
                    }
                }
                std::memset(pixel, 0, 4);
                for (std::size_t k = 0; k < rowLayers.size(); ++k) {
                    const OverlayMaskLayer* layer = rowLayers[k];
                    if (remembers ? (set >> k & 1) != 0
                                  : i >= layer->col0 && i <= layer->col1 && layer->voxels[at])
                        blendSourceOver(pixel, layer->red, layer->green, layer->blue, layer->opacity / 255.0);
                }
                if (layers.labels) {
                    const std::uint8_t value = layers.labels[at];
                    if (value && layers.labelShown[value]) {
                        const auto& rgb = layers.labelRgb[value];
                        blendSourceOver(pixel, rgb[0], rgb[1], rgb[2], kLabelAlpha);
                    }
                }
                if (remembers) {
                    std::memcpy(lastPixel, pixel, 4);
                    lastSet = set;
                    lastLabel = label;
                }
            }
        }
    };
    if (y1 - y0 <= 64) {
        composeRows(y0, y1);
        return;
    }
    // Bands of rows taken by this thread (a view's paint) and by helpers as they come: on a busy
    // machine, where a woken helper waits milliseconds for a core, the paint composes them all
    // rather than wait for one.
    constexpr int kBandRows = 8;
    const int bands = (y1 - y0 + kBandRows) / kBandRows;
    OrderedParallel::runShared(bands, [&](int band) {
        const int first = y0 + band * kBandRows;
        composeRows(first, std::min(y1, first + kBandRows - 1));
    });
}
