// LumenXSectionStitch: the raw frame of the lumen and cross-section composite: the straightened
// lumen and the five cross-sections in one signed 16-bit image laid out like the screen, every
// part at the lumen's column spacing, background -1024, separator lines 32767.
//
// Mode 0 (horizontal): the five sections side by side in a band at the top (each centred in a
// cell of W / 5 columns, separators between the cells and above and below the band), the lumen
// below it turned a quarter turn counter-clockwise (as the view shows it), a separator under
// it. Mode 1 (vertical): the lumen upright on the left between two separator columns, the
// sections stacked in cells of H / 5 rows on the right, a separator column at the right edge.
// The cells are two pixels larger than the largest scaled section, so nothing is clipped.
//
// The sections are scaled to the lumen's column spacing by nearest neighbour, their rows
// flipped (Image2D rows are stored bottom-up), so they stand as on screen. When the lumen's row
// spacing differs from its column spacing, no single Pixel Spacing would hold for the whole
// frame: the lumen's rows are then resampled (linearly) to the column spacing first, and the
// frame's spacing is the column spacing in both directions. Equal spacings give the frame
// unchanged, with the spacing text "row\column".
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QString>

namespace LumenXSectionStitch {

struct Part
{
    const short* pixels = nullptr; // row-major
    int width = 0;
    int height = 0;
};

struct Input
{
    Part lumen; // row 0 at the top as shown unturned
    double columnSpacing = 1.0;
    double rowSpacing = 1.0;
    Part sections[5]; // rows stored bottom-up
    double sectionSpacing[5] = {1, 1, 1, 1, 1};
    int mode = 0; // 0 horizontal, 1 vertical
};

struct Frame
{
    QList<short> pixels; // width × height, row 0 at the top
    int width = 0;
    int height = 0;
    QString pixelSpacing; // "row\column", shortest exact decimal forms
    double scale[5] = {0, 0, 0, 0, 0};
    int scaledWidth[5] = {0, 0, 0, 0, 0};
    int scaledHeight[5] = {0, 0, 0, 0, 0};
    int maxWidth = 0;
    int maxHeight = 0;
    bool lumenResampled = false;
};

constexpr short kBackground = -1024;
constexpr short kSeparator = 32767;

// The frame; the caller has checked that every part has pixels and a positive size and that the
// spacings are positive.
ZEROVACORE_EXPORT Frame Stitch(const Input& input);

} // namespace LumenXSectionStitch
