#include "WindowLevel.h"

#include "data/OrderedParallel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include <omp.h>

namespace WindowLevel {
namespace {

// Far inside the 64-bit range, far outside any sample range.
constexpr double kBoundLimit = 9.0e15;

std::int64_t truncatedBound(double value)
{
    if (std::isnan(value))
        return 0;
    return static_cast<std::int64_t>(std::trunc(std::clamp(value, -kBoundLimit, kBoundLimit)));
}

// Pixel passes below this many pixels stay on the calling thread. One slice (512 x 512, even
// 2048 x 2048) is windowed in well under a few milliseconds by one core; handing it to a thread
// team costs a wake-up of threads that went to sleep while the view was idle (paging at 50 Hz
// leaves 20 ms between slices), which on a busy machine takes longer than the pass itself. Only
// passes over several slices' worth of pixels gain from the team.
constexpr std::int64_t kParallelPixels = std::int64_t(1) << 23;
// The convolution does some thirty multiply-adds a pixel, so a team pays off far earlier.
constexpr std::int64_t kParallelConvolvePixels = std::int64_t(1) << 18;

// A pass is shared by a few threads at most: it is bound by memory, and more threads than that
// only add wake-ups on a busy machine.
int passThreads()
{
    static const int threads = std::clamp(omp_get_max_threads(), 1, 4);
    return threads;
}

// fn(i) for i in [first, end): on this thread alone, or (parallel) in ranges of `grain` taken by
// this thread (a view's paint) and by helpers as they come, at most passThreads() in all; a
// helper that gets no core at once never holds up the end of the pass. Each range runs a copy of
// fn, which captures the pointers and sizes it reads by value: bytes written through captured
// references would have the compiler read them again after every store.
template <typename Index, typename Fn>
void forShared(std::type_identity_t<Index> first, Index end, bool parallel, std::int64_t grain, const Fn& fn)
{
    if (!parallel) {
        Fn body = fn;
        for (Index i = first; i < end; ++i)
            body(i);
        return;
    }
    OrderedParallel::forEachShared(
        std::int64_t(end) - std::int64_t(first), grain, [fn, first](std::int64_t i) { fn(Index(first + i)); },
        passThreads());
}

// Rows of a picture per range of a shared pass.
constexpr std::int64_t kBandRows = 16;

// Smallest and largest of n samples; inlined into each caller so that the loop is built for
// the caller's target.
template <typename T>
inline __attribute__((always_inline)) void rangeScan(const T* s, std::size_t n, T& min, T& max)
{
    T lo = std::numeric_limits<T>::max();
    T hi = std::numeric_limits<T>::lowest();
#pragma omp simd reduction(min : lo) reduction(max : hi)
    for (std::size_t i = 0; i < n; ++i) {
        lo = s[i] < lo ? s[i] : lo;
        hi = s[i] > hi ? s[i] : hi;
    }
    min = lo;
    max = hi;
}

// The 16-bit scans are the ones every CT and MR slice takes: build them for AVX2 as well as for
// the SSE2 baseline and pick at load time.
__attribute__((target_clones("avx2", "default"))) void rangeInt16(const std::int16_t* s, std::size_t n,
                                                                  std::int16_t& min, std::int16_t& max)
{
    rangeScan(s, n, min, max);
}

__attribute__((target_clones("avx2", "default"))) void rangeUInt16(const std::uint16_t* s, std::size_t n,
                                                                   std::uint16_t& min, std::uint16_t& max)
{
    rangeScan(s, n, min, max);
}

// Any grey element type, widened to 64 bits.
template <typename T>
void rangeOf(const T* s, std::size_t n, std::int64_t& min, std::int64_t& max)
{
    T lo{}, hi{};
    if constexpr (std::is_same_v<T, std::int16_t>)
        rangeInt16(s, n, lo, hi);
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        rangeUInt16(s, n, lo, hi);
    else
        rangeScan(s, n, lo, hi);
    min = lo;
    max = hi;
}

template <typename T>
void applyTableTyped(const T* samples, int columns, int rows, std::int64_t min, const Rgb* table,
                     std::int64_t last, std::uint8_t* out, std::size_t bytesPerLine)
{
    const bool parallel = std::int64_t(columns) * rows >= kParallelPixels;
    forShared(0, rows, parallel, kBandRows, [=](int y) {
        const T* src = samples + std::size_t(y) * std::size_t(columns);
        std::uint8_t* dst = out + std::size_t(y) * bytesPerLine;
        for (int x = 0; x < columns; ++x) {
            const std::int64_t index = std::clamp<std::int64_t>(std::int64_t(src[x]) - min, 0, last);
            const Rgb c = table[index];
            dst[3 * x] = c.r;
            dst[3 * x + 1] = c.g;
            dst[3 * x + 2] = c.b;
        }
    });
}

// The output row of sample row y: rows top-down, or with bottomUp the last sample row first.
inline std::uint8_t* outputRow(std::uint8_t* out, std::size_t bytesPerLine, int rows, int y, bool bottomUp)
{
    return out + std::size_t(bottomUp ? rows - 1 - y : y) * bytesPerLine;
}

inline std::uint32_t rgb32(const Rgb& c)
{
    return 0xff000000u | (std::uint32_t(c.r) << 16) | (std::uint32_t(c.g) << 8) | std::uint32_t(c.b);
}

template <typename T>
void applyTableTyped32(const T* samples, int columns, int rows, std::int64_t min, const Rgb* table,
                       std::int64_t last, bool bottomUp, std::uint8_t* out, std::size_t bytesPerLine)
{
    const bool parallel = std::int64_t(columns) * rows >= kParallelPixels;
    forShared(0, rows, parallel, kBandRows, [=](int y) {
        const T* src = samples + std::size_t(y) * std::size_t(columns);
        auto* dst = reinterpret_cast<std::uint32_t*>(outputRow(out, bytesPerLine, rows, y, bottomUp));
        for (int x = 0; x < columns; ++x)
            dst[x] = rgb32(table[std::clamp<std::int64_t>(std::int64_t(src[x]) - min, 0, last)]);
    });
}

template <typename T, typename Map>
void applyPerPixel(const T* samples, int columns, int rows, Map map, std::uint8_t* out, std::size_t bytesPerLine)
{
    const bool parallel = std::int64_t(columns) * rows >= kParallelPixels;
    forShared(0, rows, parallel, kBandRows, [=](int y) {
        const T* src = samples + std::size_t(y) * std::size_t(columns);
        std::uint8_t* dst = out + std::size_t(y) * bytesPerLine;
        for (int x = 0; x < columns; ++x) {
            const Rgb c = map(std::int64_t(src[x]));
            dst[3 * x] = c.r;
            dst[3 * x + 1] = c.g;
            dst[3 * x + 2] = c.b;
        }
    });
}

// Window arithmetic over rows of 8- or 16-bit samples, in chunks: the grey levels of a chunk
// first, then their spread into RGB triplets. Both steps are built for AVX2 as well as for the
// SSE2 baseline and vectorised by the compiler.
struct GreyParams {
    std::int32_t lower = 0;    // the window's lower bound as it is (for the ramp)
    std::int32_t lowerCmp = 0; // bounds limited to just outside the sample range (for comparisons)
    std::int32_t upperCmp = 0;
    float width = 0.0f;
    std::int32_t flip = 0; // 255 inverts
};

template <typename T>
inline __attribute__((always_inline)) void greyChunk(const T* __restrict src, int n, const GreyParams& p,
                                                     std::uint8_t* __restrict grey)
{
    // Locals, so that the loop does not re-read the parameters through a pointer that might
    // alias the output.
    const std::int32_t lower = p.lower;
    const std::int32_t lowerCmp = p.lowerCmp;
    const std::int32_t upperCmp = p.upperCmp;
    const float width = p.width;
    const std::int32_t flip = p.flip;
    if (width > 0.0f) {
#pragma omp simd
        for (int i = 0; i < n; ++i) {
            const std::int32_t v = src[i];
            float g = float(v - lower) / width * 255.0f;
            g = g < 255.0f ? g : 255.0f;
            g = g > 0.0f ? g : 0.0f;
            std::int32_t level = std::int32_t(g);
            level = v > upperCmp ? 255 : level;
            level = v < lowerCmp ? 0 : level;
            grey[i] = std::uint8_t(level ^ flip);
        }
    } else {
#pragma omp simd
        for (int i = 0; i < n; ++i) {
            const std::int32_t v = src[i];
            grey[i] = std::uint8_t((v > upperCmp ? 255 : 0) ^ flip);
        }
    }
}

__attribute__((target_clones("avx2", "default"))) void greyChunkInt16(const std::int16_t* s, int n,
                                                                      const GreyParams& p, std::uint8_t* g)
{
    greyChunk(s, n, p, g);
}

__attribute__((target_clones("avx2", "default"))) void greyChunkUInt16(const std::uint16_t* s, int n,
                                                                       const GreyParams& p, std::uint8_t* g)
{
    greyChunk(s, n, p, g);
}

void greyChunkInt8(const std::int8_t* s, int n, const GreyParams& p, std::uint8_t* g)
{
    greyChunk(s, n, p, g);
}

void greyChunkUInt8(const std::uint8_t* s, int n, const GreyParams& p, std::uint8_t* g)
{
    greyChunk(s, n, p, g);
}

__attribute__((target_clones("avx2", "default"))) void spreadGrey(const std::uint8_t* __restrict grey, int n,
                                                                  std::uint8_t* __restrict d)
{
#pragma omp simd
    for (int i = 0; i < n; ++i) {
        d[3 * i] = grey[i];
        d[3 * i + 1] = grey[i];
        d[3 * i + 2] = grey[i];
    }
}

// Grey levels as 32-bit 0xffRRGGBB words (QImage::Format_RGB32).
__attribute__((target_clones("avx2", "default"))) void spreadGrey32(const std::uint8_t* __restrict grey, int n,
                                                                    std::uint8_t* __restrict d)
{
    auto* words = reinterpret_cast<std::uint32_t*>(d);
#pragma omp simd
    for (int i = 0; i < n; ++i)
        words[i] = 0xff000000u | std::uint32_t(grey[i]) * 0x010101u;
}

// The chunk kernel of each 8- or 16-bit element type.
template <typename T>
constexpr auto greyChunkFor()
{
    if constexpr (std::is_same_v<T, std::int8_t>)
        return greyChunkInt8;
    else if constexpr (std::is_same_v<T, std::uint8_t>)
        return greyChunkUInt8;
    else if constexpr (std::is_same_v<T, std::int16_t>)
        return greyChunkInt16;
    else
        return greyChunkUInt16;
}

// Where windowed grey rows go: RGB888 triplets or RGB32 words, rows in sample order or reversed.
struct GreyTarget {
    std::uint8_t* out = nullptr;
    std::size_t bytesPerLine = 0;
    bool rgb32 = false;
    bool bottomUp = false;
};

template <typename T>
void greyWindowRows(const T* samples, int columns, int rows, const Bounds& b, bool invert, const GreyTarget& target,
                    void (*chunk)(const T*, int, const GreyParams&, std::uint8_t*))
{
    constexpr std::int64_t typeMin = std::numeric_limits<T>::lowest();
    constexpr std::int64_t typeMax = std::numeric_limits<T>::max();
    GreyParams p;
    p.lower = std::int32_t(b.lower);
    p.lowerCmp = std::int32_t(std::clamp<std::int64_t>(b.lower, typeMin - 1, typeMax + 1));
    p.upperCmp = std::int32_t(std::clamp<std::int64_t>(b.upper, typeMin - 1, typeMax + 1));
    p.width = b.width;
    p.flip = invert ? 255 : 0;
    const bool parallel = std::int64_t(columns) * rows >= kParallelPixels;
    const auto spread = target.rgb32 ? spreadGrey32 : spreadGrey;
    const std::size_t pixelBytes = target.rgb32 ? 4 : 3;
    constexpr int kChunk = 512;
    forShared(0, rows, parallel, kBandRows, [=](int y) {
        const T* src = samples + std::size_t(y) * std::size_t(columns);
        std::uint8_t* dst = outputRow(target.out, target.bytesPerLine, rows, y, target.bottomUp);
        alignas(64) std::uint8_t grey[kChunk];
        for (int x0 = 0; x0 < columns; x0 += kChunk) {
            const int n = std::min(kChunk, columns - x0);
            chunk(src + x0, n, p, grey);
            spread(grey, n, dst + pixelBytes * std::size_t(x0));
        }
    });
}

// Calls fn with the layout's samples as a typed pointer; false for colour or invalid layouts.
template <typename Fn>
bool withGreySamples(const PixelBufferLayout& layout, const char* data, Fn fn)
{
    if (!data || layout.samplesPerPixel != 1 || layout.columns <= 0 || layout.rows <= 0 ||
        layout.elementCount < std::size_t(layout.columns) * std::size_t(layout.rows))
        return false;
    using Type = PixelBufferLayout::ElementType;
    switch (layout.elementType) {
    case Type::Int8: fn(reinterpret_cast<const std::int8_t*>(data)); return true;
    case Type::UInt8: fn(reinterpret_cast<const std::uint8_t*>(data)); return true;
    case Type::Int16: fn(reinterpret_cast<const std::int16_t*>(data)); return true;
    case Type::UInt16: fn(reinterpret_cast<const std::uint16_t*>(data)); return true;
    case Type::Int32: fn(reinterpret_cast<const std::int32_t*>(data)); return true;
    case Type::UInt32: fn(reinterpret_cast<const std::uint32_t*>(data)); return true;
    case Type::None: break;
    }
    return false;
}

bool greyWindowInto(const PixelBufferLayout& layout, const char* data, double width, double center, bool invert,
                    const GreyTarget& target)
{
    const Bounds b = bounds(width, center);
    constexpr std::int64_t kLimit = std::int64_t(1) << 30;
    if (b.lower < -kLimit || b.lower > kLimit)
        return false;
    bool written = false;
    withGreySamples(layout, data, [&](const auto* s) {
        using T = std::remove_cv_t<std::remove_pointer_t<decltype(s)>>;
        if constexpr (sizeof(T) <= 2) {
            greyWindowRows(s, layout.columns, layout.rows, b, invert, target, greyChunkFor<T>());
            written = true;
        }
    });
    return written;
}

} // namespace

Palette greyPalette(bool invert)
{
    Palette p;
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(invert ? 255 - i : i);
        p[i] = {v, v, v};
    }
    return p;
}

Palette colourPalette(const std::uint8_t (*colours)[3], bool invert)
{
    if (!colours)
        return greyPalette(invert);
    Palette p;
    for (int i = 0; i < 256; ++i) {
        Rgb c{colours[i][0], colours[i][1], colours[i][2]};
        if (invert) {
            c.r = std::uint8_t(255 - c.r);
            c.g = std::uint8_t(255 - c.g);
            c.b = std::uint8_t(255 - c.b);
        }
        p[i] = c;
    }
    return p;
}

Bounds bounds(double width, double center)
{
    // A width that is not a number is no window at all: a threshold at the centre.
    if (std::isnan(width))
        width = 0.0;
    Bounds b;
    b.upper = truncatedBound(center + width / 2.0);
    b.lower = truncatedBound(center - width / 2.0);
    b.width = static_cast<float>(width);
    return b;
}

std::uint8_t mapValue(std::int64_t value, const Bounds& b)
{
    if (value > b.upper)
        return 255;
    if (value < b.lower || !(b.width > 0.0f))
        return 0;
    const float grey = float(value - b.lower) / b.width * 255.0f;
    // Truncating the bounds can leave one value more between them than the width holds.
    if (!(grey < 255.0f))
        return 255;
    return grey > 0.0f ? static_cast<std::uint8_t>(grey) : 0;
}

bool minMaxInt16(const std::int16_t* samples, std::size_t count, std::int16_t& min, std::int16_t& max)
{
    if (!samples || count == 0)
        return false;
    rangeInt16(samples, count, min, max);
    return true;
}

bool sampleRange(const PixelBufferLayout& layout, const char* data, std::int64_t& min, std::int64_t& max)
{
    const std::size_t n = std::size_t(layout.columns) * std::size_t(layout.rows);
    if (n == 0)
        return false;
    return withGreySamples(layout, data, [&](const auto* s) { rangeOf(s, n, min, max); });
}

bool buildGreyTable(std::vector<std::uint8_t>& table, std::int64_t min, std::int64_t max, double width,
                    double center)
{
    table.clear();
    if (max < min || max - min >= kMaxTableEntries)
        return false;
    const std::int64_t n = max - min + 1;
    table.resize(std::size_t(n));
    const Bounds b = bounds(width, center);
    forShared(0, n, n >= kParallelPixels, 65536,
              [out = table.data(), min, b](std::int64_t i) { out[i] = mapValue(min + i, b); });
    return true;
}

bool buildRgbTable(std::vector<Rgb>& table, std::int64_t min, std::int64_t max, double width, double center,
                   const Palette& palette)
{
    table.clear();
    if (max < min || max - min >= kMaxTableEntries)
        return false;
    const std::int64_t n = max - min + 1;
    table.resize(std::size_t(n));
    const Bounds b = bounds(width, center);
    forShared(0, n, n >= kParallelPixels, 65536,
              [out = table.data(), colours = palette.data(), min, b](std::int64_t i) {
                  out[i] = colours[mapValue(min + i, b)];
              });
    return true;
}

bool applyTable(const PixelBufferLayout& layout, const char* data, std::int64_t min, const std::vector<Rgb>& table,
                std::uint8_t* out, std::size_t bytesPerLine)
{
    if (!out || table.empty() || bytesPerLine < std::size_t(layout.columns) * 3)
        return false;
    const std::int64_t last = std::int64_t(table.size()) - 1;
    return withGreySamples(layout, data, [&](const auto* s) {
        applyTableTyped(s, layout.columns, layout.rows, min, table.data(), last, out, bytesPerLine);
    });
}

bool applyWindow(const PixelBufferLayout& layout, const char* data, double width, double center,
                 const Palette& palette, std::uint8_t* out, std::size_t bytesPerLine)
{
    if (!out || bytesPerLine < std::size_t(layout.columns) * 3)
        return false;
    const Bounds b = bounds(width, center);
    return withGreySamples(layout, data, [&](const auto* s) {
        applyPerPixel(s, layout.columns, layout.rows, [&](std::int64_t v) { return palette[mapValue(v, b)]; }, out,
                      bytesPerLine);
    });
}

bool applyGreyWindow(const PixelBufferLayout& layout, const char* data, double width, double center, bool invert,
                     std::uint8_t* out, std::size_t bytesPerLine)
{
    if (!out || bytesPerLine < std::size_t(layout.columns) * 3)
        return false;
    return greyWindowInto(layout, data, width, center, invert, GreyTarget{out, bytesPerLine, false, false});
}

bool applyGreyWindowRgb32(const PixelBufferLayout& layout, const char* data, double width, double center, bool invert,
                          bool bottomUp, std::uint8_t* out, std::size_t bytesPerLine)
{
    if (!out || bytesPerLine < std::size_t(layout.columns) * 4)
        return false;
    return greyWindowInto(layout, data, width, center, invert, GreyTarget{out, bytesPerLine, true, bottomUp});
}

bool applyTableRgb32(const PixelBufferLayout& layout, const char* data, std::int64_t min,
                     const std::vector<Rgb>& table, bool bottomUp, std::uint8_t* out, std::size_t bytesPerLine)
{
    if (!out || table.empty() || bytesPerLine < std::size_t(layout.columns) * 4)
        return false;
    const std::int64_t last = std::int64_t(table.size()) - 1;
    return withGreySamples(layout, data, [&](const auto* s) {
        applyTableTyped32(s, layout.columns, layout.rows, min, table.data(), last, bottomUp, out, bytesPerLine);
    });
}

bool applyUnwindowed(const PixelBufferLayout& layout, const char* data, const Palette& palette, std::uint8_t* out,
                     std::size_t bytesPerLine)
{
    if (!out || bytesPerLine < std::size_t(layout.columns) * 3)
        return false;
    return withGreySamples(layout, data, [&](const auto* s) {
        applyPerPixel(s, layout.columns, layout.rows,
                      [&](std::int64_t v) { return palette[std::size_t(std::clamp<std::int64_t>(v, 0, 255))]; },
                      out, bytesPerLine);
    });
}

void copyRgb(const std::uint8_t* rgb, int columns, int rows, bool invert, std::uint8_t* out,
             std::size_t bytesPerLine)
{
    if (!rgb || !out || columns <= 0 || rows <= 0)
        return;
    const std::size_t rowBytes = std::size_t(columns) * 3;
    const bool parallel = std::int64_t(columns) * rows >= kParallelPixels;
    forShared(0, rows, parallel, kBandRows, [=](int y) {
        const std::uint8_t* src = rgb + std::size_t(y) * rowBytes;
        std::uint8_t* dst = out + std::size_t(y) * bytesPerLine;
        if (invert) {
#pragma omp simd
            for (std::size_t i = 0; i < rowBytes; ++i)
                dst[i] = std::uint8_t(255 - src[i]);
        } else {
            std::memcpy(dst, src, rowBytes);
        }
    });
}

void convolve(std::uint8_t* rgb, int width, int height, std::size_t bytesPerLine, const float* weights, int kw,
              int kh)
{
    if (!rgb || !weights || kw <= 0 || kh <= 0 || width < kw || height < kh)
        return;
    const std::vector<std::uint8_t> source(rgb, rgb + bytesPerLine * std::size_t(height));
    const int x0 = kw / 2, x1 = width - kw + kw / 2;
    const int y0 = kh / 2, y1 = height - kh + kh / 2;
    const bool parallel = std::int64_t(width) * height * kw * kh >= kParallelConvolvePixels * 9;
    forShared(y0, y1 + 1, parallel, kBandRows, [=, pixels = source.data()](int y) {
        std::uint8_t* dst = rgb + std::size_t(y) * bytesPerLine;
        for (int x = x0; x <= x1; ++x) {
            float sum[3] = {0.0f, 0.0f, 0.0f};
            for (int j = 0; j < kh; ++j) {
                const std::uint8_t* row = pixels + std::size_t(y - kh / 2 + j) * bytesPerLine;
                for (int i = 0; i < kw; ++i) {
                    const float w = weights[j * kw + i];
                    const std::uint8_t* p = row + 3 * std::size_t(x - kw / 2 + i);
                    sum[0] += float(p[0]) * w;
                    sum[1] += float(p[1]) * w;
                    sum[2] += float(p[2]) * w;
                }
            }
            for (int c = 0; c < 3; ++c)
                dst[3 * x + c] = std::uint8_t(std::clamp(int(sum[c]), 0, 255));
        }
    });
}

} // namespace WindowLevel
