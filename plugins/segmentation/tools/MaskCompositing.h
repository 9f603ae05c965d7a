// Composition of the mask overlay of one MPR view: the visible masks in list order, then the
// organ label map at alpha 128/255, blended source-over with non-premultiplied colours into an
// RGBA8888 image whose row j is MPR image row j (row 0 at the bottom of the picture).
#pragma once

#include "MprVoxelMap.h"

#include <QColor>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

class QImage;

struct OverlayMaskLayer
{
    const std::uint8_t* voxels = nullptr; // one byte per voxel of the map's grid; set when not 0
    std::uint8_t red = 0, green = 0, blue = 0;
    int opacity = 128; // 0 to 255
    // The image pixels (inclusive) beyond which the layer holds no set voxel: its voxels are read
    // within them alone. All of them unless told otherwise.
    int col0 = 0, row0 = 0, col1 = std::numeric_limits<int>::max(), row1 = std::numeric_limits<int>::max();
};

struct OverlayLayers
{
    std::vector<OverlayMaskLayer> masks; // bottom to top
    const std::uint8_t* labels = nullptr; // organ label map on the same grid, or null
    std::array<bool, 256> labelShown{};   // label values painted (the visible set, with a valid colour)
    std::array<std::array<std::uint8_t, 3>, 256> labelRgb{};
};

// The source-over rule: with d the pixel's alpha / 255 and G = d (1 - a), the new alpha is
// A = G + a and each channel colour * a / A + old * G / A (truncated); unchanged when A < 0.001.
void blendSourceOver(std::uint8_t pixel[4], std::uint8_t r, std::uint8_t g, std::uint8_t b, double a);

// Recomposes pixels [x0, x1] x [y0, y1] (inclusive, clipped to the image) of `image`
// (RGBA8888, map.width x map.height) from the layers: each pixel starts transparent and shows
// exactly the voxel under its centre.
void composeOverlayRegion(const MprVoxelMap& map, const OverlayLayers& layers, QImage& image, int x0, int y0, int x1,
                          int y1);
