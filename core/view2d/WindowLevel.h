// WindowLevel: the widget-free pixel kernels of the 2D views.
//
// Grey samples become RGB888 pixels in two steps: a table built once per window over the
// image's value range (one entry per value from the smallest to the largest sample), then one
// table look-up per pixel. Each table entry already holds the colour table's colour for the
// windowed grey value and the inversion, so a window change costs one table rebuild and one
// pass over the pixels. The range scan and the computed grey pass are vectorised. A slice is
// windowed on the calling thread: waking helper threads for it costs more than it saves when the
// view has been idle between slices; only passes over several slices' worth of pixels (and the
// heavier convolution) are shared with helpers, which take bands of rows as they come (the
// calling thread, often the GUI thread, never waits for a helper that has not started).
//
// The window rule, with width W and centre C: upper = trunc(C + W/2), lower = trunc(C - W/2)
// (computed in 64-bit integers, so no window wraps around); a value above upper is 255, a value
// below lower is 0, any other value v is trunc((v - lower) / W × 255) with W in single
// precision, limited to 0 .. 255. A width of 0 or less maps values above upper to 255 and every
// other value to 0.
#pragma once

#include "data/PixelBufferLayout.h"

#include "foundation/ZerovaCoreExport.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace WindowLevel {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
};

// The output colour of each windowed grey value 0 .. 255 (colour table and inversion applied).
using Palette = std::array<Rgb, 256>;

// Grey ramp, optionally inverted.
ZEROVACORE_EXPORT Palette greyPalette(bool invert);
// Colours of a 256-entry colour table (red, green, blue per entry), optionally inverted after
// the colours.
ZEROVACORE_EXPORT Palette colourPalette(const std::uint8_t (*colours)[3], bool invert);

struct Bounds {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    float width = 0.0f;
};

ZEROVACORE_EXPORT Bounds bounds(double width, double center);
// One value's grey level under the window.
ZEROVACORE_EXPORT std::uint8_t mapValue(std::int64_t value, const Bounds& b);
inline std::uint8_t mapValue(std::int64_t value, double width, double center)
{
    return mapValue(value, bounds(width, center));
}

// Smallest and largest of `count` signed 16-bit samples; false when count is 0.
ZEROVACORE_EXPORT bool minMaxInt16(const std::int16_t* samples, std::size_t count, std::int16_t& min,
                                   std::int16_t& max);
// Smallest and largest sample of a grey buffer of the given layout; false for colour or empty
// layouts.
ZEROVACORE_EXPORT bool sampleRange(const PixelBufferLayout& layout, const char* data, std::int64_t& min,
                                   std::int64_t& max);

// Value ranges wider than this are mapped pixel by pixel instead of through a table.
constexpr std::int64_t kMaxTableEntries = std::int64_t(1) << 20;

// The window table over min .. max: entry v - min is the grey level of value v. False (table
// emptied) when max < min or the range is too wide for a table.
ZEROVACORE_EXPORT bool buildGreyTable(std::vector<std::uint8_t>& table, std::int64_t min, std::int64_t max,
                                      double width, double center);
// The same table with every grey level turned into its palette colour.
ZEROVACORE_EXPORT bool buildRgbTable(std::vector<Rgb>& table, std::int64_t min, std::int64_t max, double width,
                                     double center, const Palette& palette);

// Writes every pixel of a grey buffer as table[sample - min] into an RGB888 picture of
// layout.columns × layout.rows with the given bytes per line. Samples outside the table's
// range are clamped to its ends. False for colour layouts or an empty table.
ZEROVACORE_EXPORT bool applyTable(const PixelBufferLayout& layout, const char* data, std::int64_t min,
                                  const std::vector<Rgb>& table, std::uint8_t* out, std::size_t bytesPerLine);
// The same without a table: each sample is windowed on its own (for very wide value ranges).
ZEROVACORE_EXPORT bool applyWindow(const PixelBufferLayout& layout, const char* data, double width, double center,
                                   const Palette& palette, std::uint8_t* out, std::size_t bytesPerLine);
// The window straight onto grey pixels, computed rather than looked up (vectorised and row
// parallel), for 8- and 16-bit samples with the grey ramp. Gives exactly the bytes of
// buildRgbTable + applyTable with greyPalette(invert); false (nothing written) for other element
// types or windows whose bounds lie beyond ±2^30, which the table path then handles.
ZEROVACORE_EXPORT bool applyGreyWindow(const PixelBufferLayout& layout, const char* data, double width, double center,
                                       bool invert, std::uint8_t* out, std::size_t bytesPerLine);
// The same two passes writing 32-bit 0xffRRGGBB pixels (QImage::Format_RGB32), the form a
// painter draws without converting; with bottomUp the last sample row is written first (the
// picture of an image whose row 0 is at the bottom). Bytes per line at least 4 × columns.
ZEROVACORE_EXPORT bool applyGreyWindowRgb32(const PixelBufferLayout& layout, const char* data, double width,
                                            double center, bool invert, bool bottomUp, std::uint8_t* out,
                                            std::size_t bytesPerLine);
ZEROVACORE_EXPORT bool applyTableRgb32(const PixelBufferLayout& layout, const char* data, std::int64_t min,
                                       const std::vector<Rgb>& table, bool bottomUp, std::uint8_t* out,
                                       std::size_t bytesPerLine);
// Grey samples shown as stored: each value limited to 0 .. 255 and taken through the palette
// (8-bit images without a window of their own).
ZEROVACORE_EXPORT bool applyUnwindowed(const PixelBufferLayout& layout, const char* data, const Palette& palette,
                                       std::uint8_t* out, std::size_t bytesPerLine);

// Copies interleaved 8-bit RGB pixels (columns × rows) into an RGB888 picture, inverting each
// byte when asked.
ZEROVACORE_EXPORT void copyRgb(const std::uint8_t* rgb, int columns, int rows, bool invert, std::uint8_t* out,
                               std::size_t bytesPerLine);

// Convolves an RGB888 picture with a kernel of kw × kh row-major weights. Only pixels whose
// kernel window lies inside the picture change; sums read the unfiltered picture, truncate
// toward zero and are limited to 0 .. 255. A picture smaller than the kernel is left as it is.
ZEROVACORE_EXPORT void convolve(std::uint8_t* rgb, int width, int height, std::size_t bytesPerLine,
                                const float* weights, int kw, int kh);

} // namespace WindowLevel
