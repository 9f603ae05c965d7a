/*
 * Section sizes are worked out first, because the widest and tallest scaled section decide the
 * cells and with them the frame size. The lumen is then brought to square pixels if its two
 * spacings differ, the frame is allocated and filled with background, and one of two layout
 * branches copies the parts in. Both branches draw through Canvas, whose row and column ranges are
 * inclusive. Nothing is kept between calls.
 */
#include "cpr/LumenXSectionStitch.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <vector>

namespace LumenXSectionStitch {

namespace {

QString exact(double v)
{
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

// Holds the frame by reference, so Stitch can build it before the width is set and the pixels are
// allocated; drawing has to wait for both.
struct Canvas
{
    Frame& frame;
    void put(long long index, short value) const
    {
        // The check covers the flat index, not the column: in a frame 100 wide, column 100 of row
        // 0 is index 100, the first pixel of row 1. Callers therefore keep columns within the
        // width.
        if (index >= 0 && index < (long long)frame.pixels.size())
            frame.pixels[qsizetype(index)] = value;
    }
    void put(int row, int column, short value) const { put((long long)row * frame.width + column, value); }
    void row(int r, int from, int to, short value) const
    {
        for (int c = from; c <= to; ++c)
            put(r, c, value);
    }
    void column(int c, int from, int to, short value) const
    {
        for (int r = from; r <= to; ++r)
            put(r, c, value);
    }
};

// Nearest-neighbour scaling with the rows flipped, top-left corner at (top, left).
void placeSection(const Canvas& canvas, const Part& s, double scale, int sw, int sh, int top, int left)
{
    for (int r = 0; r < sh; ++r) {
        // Output row 0 takes the last stored row. With height 256 and scale 2, r = 511 gives
        // int(255.5) = 255 and so source row 0.
        const int sourceRow = s.height - 1 - std::min(int(r / scale), s.height - 1);
        const short* row = s.pixels + std::size_t(sourceRow) * s.width;
        for (int c = 0; c < sw; ++c)
            canvas.put(top + r, left + c, row[std::min(int(c / scale), s.width - 1)]);
    }
}

// The lumen's rows resampled from `rowSpacing` to `columnSpacing` (linear between rows).
std::vector<short> squareLumen(const Part& lumen, double columnSpacing, double rowSpacing, int& rows)
{
    // 200 rows at 1.0 mm become 400 at 0.5 mm. Output row 399 would lie at 199.5, past the last
    // source row, so y is held at 199 and both neighbours are that row.
    rows = std::max(1, int(lumen.height * rowSpacing / columnSpacing + 0.5));
    std::vector<short> out(std::size_t(rows) * lumen.width);
    for (int r = 0; r < rows; ++r) {
        const double y = std::min(r * columnSpacing / rowSpacing, double(lumen.height - 1));
        const int y0 = int(y);
        const int y1 = std::min(y0 + 1, lumen.height - 1);
        const double f = y - y0;
        const short* a = lumen.pixels + std::size_t(y0) * lumen.width;
        const short* b = lumen.pixels + std::size_t(y1) * lumen.width;
        short* o = out.data() + std::size_t(r) * lumen.width;
        for (int c = 0; c < lumen.width; ++c)
            o[c] = short(std::lround(a[c] + (b[c] - a[c]) * f));
    }
    return out;
}

} // namespace

Frame Stitch(const Input& in)
{
    Frame frame;
    const double sx = in.columnSpacing;
    const double sy = in.rowSpacing;
    for (int k = 0; k < 5; ++k) {
        frame.scale[k] = in.sectionSpacing[k] / sx;
        frame.scaledWidth[k] = int(in.sections[k].width * frame.scale[k] + 0.5);
        frame.scaledHeight[k] = int(in.sections[k].height * frame.scale[k] + 0.5);
        frame.maxWidth = std::max(frame.maxWidth, frame.scaledWidth[k]);
        frame.maxHeight = std::max(frame.maxHeight, frame.scaledHeight[k]);
    }

    Part lumen = in.lumen;
    std::vector<short> resampled;
    if (std::fabs(sx - sy) > 1e-9 * std::max(std::fabs(sx), std::fabs(sy))) {
        // The new row count goes into the local copy's height, while in.lumen keeps the source
        // height the resampling reads. The buffer is declared outside this block because
        // lumen.pixels points into it until the lumen has been drawn.
        resampled = squareLumen(in.lumen, sx, sy, lumen.height);
        lumen.pixels = resampled.data();
        frame.lumenResampled = true;
        frame.pixelSpacing = exact(sx) + QStringLiteral("\\") + exact(sx);
    } else {
        frame.pixelSpacing = exact(sy) + QStringLiteral("\\") + exact(sx);
    }
    const int WL = lumen.width, HL = lumen.height;
    const int maxW = frame.maxWidth, maxH = frame.maxHeight;
    const Canvas canvas{frame};

    if (in.mode == 0) {
        frame.width = std::max(5 * maxW + 12, HL + 4);
        frame.height = maxH + WL + 8;
        frame.pixels = QList<short>(qsizetype(frame.width) * frame.height, kBackground);
        const int W = frame.width;
        const int cw = W / 5;
        for (int k = 0; k < 5; ++k) {
            placeSection(canvas, in.sections[k], frame.scale[k], frame.scaledWidth[k], frame.scaledHeight[k],
                         2 + (maxH - frame.scaledHeight[k]) / 2, k * cw + (cw - frame.scaledWidth[k]) / 2);
            if (k < 4)
                canvas.column((k + 1) * cw, 0, maxH + 3, kSeparator);
        }
        canvas.row(0, 0, W - 1, kSeparator);
        canvas.row(maxH + 2, 0, W - 1, kSeparator);
        // Lumen row y becomes a frame column, with row 0 at the left, and lumen column 0 ends up
        // at the bottom. W is at least HL + 4, so two or more columns stay free on either side.
        const int left = (W - HL) / 2;
        for (int y = 0; y < HL; ++y) {
            const short* row = lumen.pixels + std::size_t(y) * WL;
            for (int x = 0; x < WL; ++x)
                canvas.put(maxH + 4 + (WL - 1 - x), left + y, row[x]);
        }
        canvas.row(frame.height - 2, 0, W - 1, kSeparator);
    } else {
        frame.height = std::max(HL + 4, 5 * maxH + 12);
        frame.width = WL + maxW + 8;
        frame.pixels = QList<short>(qsizetype(frame.width) * frame.height, kBackground);
        const int W = frame.width, H = frame.height;
        const int top = (H - HL) / 2;
        for (int y = 0; y < HL; ++y) {
            const short* row = lumen.pixels + std::size_t(y) * WL;
            for (int x = 0; x < WL; ++x)
                canvas.put(top + y, 2 + x, row[x]);
        }
        canvas.column(0, 0, H - 1, kSeparator);
        canvas.column(WL + 2, 0, H - 1, kSeparator);
        const int ch = H / 5;
        for (int k = 0; k < 5; ++k) {
            // The strip runs from WL + 4 to W - 1, maxW + 4 columns. The widest section starts at
            // WL + 6 and leaves one free column before the separator at W - 1.
            placeSection(canvas, in.sections[k], frame.scale[k], frame.scaledWidth[k], frame.scaledHeight[k],
                         k * ch + (ch - frame.scaledHeight[k]) / 2,
                         WL + 4 + (maxW + 4 - frame.scaledWidth[k]) / 2);
            if (k < 4)
                canvas.row((k + 1) * ch, WL + 4, W - 1, kSeparator);
        }
        canvas.column(W - 1, 0, H - 1, kSeparator);
    }
    return frame;
}

} // namespace LumenXSectionStitch
