/*
 * Builds nine colour lookup tables and hands them out by number. A table is three channels, red,
 * green and blue, of 256 whole numbers from 0 to 255. Channels come from byRule, which applies a
 * formula to the index, from ramp, which draws straight lines between listed points, or from the
 * literal plasma array. stored() builds the whole set on its first call and afterwards returns
 * pointers into it, so callers never own or free a table.
 */
#include "ColorLUTTables.h"

#include <cmath>
#include <initializer_list>
#include <utility>

namespace ColorLUTTables {
namespace {

// Saturates instead of wrapping, which lets the rules below run past either end: hot iron's blue 4
// * (i - 191) gives -764 at index 0 and 256 at index 255, stored as 0 and 255.
int clamp255(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

template <typename Fn>
Channel byRule(Fn fn)
{
    Channel c{};
    for (int i = 0; i < 256; ++i)
        c[i] = clamp255(fn(i));
    return c;
}

// Straight lines between breakpoints (index, value), each entry taken to the nearest integer;
// before the first and after the last breakpoint the value stays.
Channel ramp(std::initializer_list<std::pair<int, int>> points)
{
    // Needs at least one breakpoint, in strictly rising index order. The two end values are copied
    // without clamping, so they must already lie in 0 .. 255. A single breakpoint fills the whole
    // channel with its value.
    Channel c{};
    const std::pair<int, int>* p = points.begin();
    const std::size_t n = points.size();
    for (int i = 0; i < 256; ++i) {
        if (i <= p[0].first) {
            c[i] = p[0].second;
            continue;
        }
        if (i >= p[n - 1].first) {
            c[i] = p[n - 1].second;
            continue;
        }
        // Here i lies strictly between the first and the last index, so the search stops at k = n
        // - 1 at the latest, with p[k - 1].first < i <= p[k].first. The divisor below is therefore
        // at least 1. Without the two early exits the loop could run off the list.
        std::size_t k = 1;
        while (p[k].first < i)
            ++k;
        const auto [i0, v0] = p[k - 1];
        const auto [i1, v1] = p[k];
        const double t = double(i - i0) / double(i1 - i0);
        // Adding 0.5 before floor rounds halves upwards on falling lines too: jet's red between
        // (32, 31) and (96, 22) is 26.5 at index 64 and becomes 27. At a breakpoint t is 1, so its
        // value comes out exactly.
        c[i] = clamp255(int(std::floor(v0 + (v1 - v0) * t + 0.5)));
    }
    return c;
}

// Red saturates at index 128, then green climbs by 2 an index and blue by 4 from 192. Green's rule
// would end at 2 * 127 = 254, so index 255 is set apart to make the last entry full white.
Table makeHotIron()
{
    return {byRule([](int i) { return 2 * i; }),
            byRule([](int i) { return i <= 128 ? 0 : (i == 255 ? 255 : 2 * (i - 128)); }),
            byRule([](int i) { return 4 * (i - 191); })};
}

// The multiplication comes before the truncating integer division; i / 182 alone would be 0 up to
// index 181. Red reaches 255 at 182 and green at 128 + 91 = 219, while blue ends at 255 * 63 / 64
// = 251, so the last entry is just short of white.
Table makeHotMetal()
{
    return {byRule([](int i) { return 255 * i / 182; }),
            byRule([](int i) { return i <= 128 ? 0 : 255 * (i - 128) / 91; }),
            byRule([](int i) { return i <= 192 ? 0 : 255 * (i - 192) / 64; })};
}

// The channels rise one after another over 85 indices: 3 * 85 = 255 fills red at 85, green at 170
// and blue at 255. Before its start a rule is negative and clamps to 0.
Table makePETHot()
{
    return {byRule([](int i) { return 3 * i; }), byRule([](int i) { return 3 * (i - 85); }),
            byRule([](int i) { return 3 * (i - 170); })};
}

// The tests run in rising order and rely on the earlier ones having returned, so moving one
// changes the curve. A slope of 4 can overshoot by one at a join and is clamped: red at 160 is 4 *
// 64 = 256, stored as 255.
Table makeRainbow()
{
    const Channel red = byRule([](int i) {
        if (i <= 32)
            return 2 * i;
        if (i <= 64)
            return 64 - 2 * (i - 32);
        if (i <= 96)
            return 0;
        if (i <= 160)
            return 4 * (i - 96);
        if (i <= 224)
            return 255;
        return 255 - 4 * (i - 224);
    });
    const Channel green = byRule([](int i) {
        if (i <= 32)
            return 0;
        if (i <= 96)
            return 4 * (i - 32);
        if (i <= 160)
            return 255;
        // The fall is in two pieces that join with a step of 3, not 4: 255 - 4 * 31 = 131 at index
        // 191, then 128 at 192. Blue does the same between 127 and 128.
        if (i <= 191)
            return 255 - 4 * (i - 160);
        if (i <= 224)
            return 128 - 4 * (i - 192);
        return 0;
    });
    const Channel blue = byRule([](int i) {
        if (i <= 31)
            return 128 + 4 * i;
        if (i <= 96)
            return 255;
        if (i <= 127)
            return 255 - 4 * (i - 96);
        if (i <= 160)
            return 128 - 4 * (i - 128);
        if (i <= 224)
            return 0;
        return 4 * (i - 224);
    });
    return {red, green, blue};
}

Table makeJet()
{
    return {ramp({{0, 17}, {32, 31}, {96, 22}, {160, 251}, {224, 253}, {255, 131}}),
            ramp({{0, 5}, {32, 9}, {96, 252}, {160, 250}, {224, 24}, {255, 12}}),
            ramp({{0, 142}, {32, 255}, {96, 250}, {160, 0}, {224, 12}, {255, 6}})};
}

// Breakpoints one index apart have nothing between them to interpolate. They pin both values and
// allow a sharp step, such as blue's jump from 67 at 246 to 84 at 247.
Table makeBone()
{
    return {ramp({{0, 0}, {123, 216}, {124, 217}, {202, 255}, {255, 255}}),
            ramp({{0, 0}, {124, 152}, {125, 153}, {200, 202}, {201, 203}, {246, 251}, {255, 254}}),
            ramp({{0, 0}, {58, 16}, {128, 36}, {202, 52}, {203, 53}, {246, 67}, {247, 84}, {255, 220}})};
}

Table makePerfusion()
{
    return {ramp({{0, 0}, {1, 2}, {134, 2}, {135, 6}, {160, 70}, {192, 154}, {224, 236}, {231, 254}, {255, 254}}),
            ramp({{0, 0}, {32, 56}, {46, 78}, {50, 76}, {64, 60}, {96, 24}, {115, 2}, {159, 2}, {160, 0},
                  {161, 4}, {192, 86}, {224, 172}, {255, 254}}),
            ramp({{0, 0}, {32, 164}, {50, 252}, {64, 212}, {96, 120}, {128, 30}, {138, 0}, {236, 0},
                  {237, 14}, {250, 190}, {255, 190}})};
}

// Dark purple through blue-green to yellow; the red channel overshoots to 255 before settling
// at 240, the blue one dips to 24 near the top.
Table makeViridis()
{
    return {ramp({{0, 68}, {32, 74}, {64, 62}, {96, 38}, {128, 24}, {160, 75}, {192, 163}, {224, 243},
                  {230, 255}, {240, 255}, {255, 240}}),
            ramp({{0, 1}, {32, 53}, {64, 84}, {96, 106}, {128, 126}, {160, 153}, {192, 190}, {224, 218},
                  {255, 231}}),
            ramp({{0, 84}, {32, 123}, {64, 139}, {96, 142}, {128, 140}, {160, 128}, {192, 98}, {224, 48},
                  {242, 24}, {255, 37}})};
}

// The published plasma colour map, each component × 255 to the nearest integer.
constexpr int kPlasma[3][256] = {
    {
         13,  16,  19,  22,  25,  27,  29,  32,  34,  36,  38,  40,  42,  44,  46,  47,
         49,  51,  53,  55,  56,  58,  60,  62,  63,  65,  67,  68,  70,  72,  73,  75,
         76,  78,  80,  81,  83,  85,  86,  88,  89,  91,  92,  94,  96,  97,  99, 100,
        102, 103, 105, 106, 108, 110, 111, 113, 114, 116, 117, 119, 120, 122, 123, 125,
        126, 128, 129, 131, 132, 134, 135, 136, 138, 139, 141, 142, 143, 145, 146, 148,
        149, 150, 152, 153, 154, 156, 157, 158, 160, 161, 162, 163, 165, 166, 167, 168,
        170, 171, 172, 173, 174, 176, 177, 178, 179, 180, 181, 182, 183, 184, 186, 187,
        188, 189, 190, 191, 192, 193, 194, 195, 196, 197, 198, 199, 200, 201, 202, 203,
        204, 204, 205, 206, 207, 208, 209, 210, 211, 212, 213, 213, 214, 215, 216, 217,
        218, 218, 219, 220, 221, 222, 222, 223, 224, 225, 226, 226, 227, 228, 229, 229,
        230, 231, 231, 232, 233, 233, 234, 235, 235, 236, 237, 237, 238, 239, 239, 240,
        240, 241, 241, 242, 243, 243, 244, 244, 245, 245, 246, 246, 247, 247, 247, 248,
        248, 249, 249, 249, 250, 250, 250, 251, 251, 251, 252, 252, 252, 252, 252, 253,
        253, 253, 253, 253, 253, 253, 253, 254, 254, 254, 254, 254, 254, 254, 253, 253,
        253, 253, 253, 253, 253, 252, 252, 252, 252, 251, 251, 251, 250, 250, 249, 249,
        248, 248, 247, 247, 246, 246, 245, 245, 244, 243, 243, 242, 241, 241, 240, 240,
    },
    {
          8,   7,   7,   7,   6,   6,   6,   6,   6,   6,   5,   5,   5,   5,   5,   5,
          5,   5,   4,   4,   4,   4,   4,   4,   4,   4,   3,   3,   3,   3,   3,   3,
          2,   2,   2,   2,   2,   2,   1,   1,   1,   1,   1,   1,   1,   0,   0,   0,
          0,   0,   0,   0,   0,   0,   0,   0,   1,   1,   1,   1,   1,   2,   2,   3,
          3,   4,   4,   5,   5,   6,   7,   8,   9,  10,  11,  12,  13,  14,  15,  16,
         17,  19,  20,  21,  22,  23,  24,  25,  26,  27,  29,  30,  31,  32,  33,  34,
         35,  36,  38,  39,  40,  41,  42,  43,  44,  46,  47,  48,  49,  50,  51,  52,
         53,  55,  56,  57,  58,  59,  60,  61,  62,  64,  65,  66,  67,  68,  69,  70,
         71,  73,  74,  75,  76,  77,  78,  79,  81,  82,  83,  84,  85,  86,  87,  88,
         90,  91,  92,  93,  94,  95,  97,  98,  99, 100, 101, 102, 104, 105, 106, 107,
        108, 110, 111, 112, 113, 114, 116, 117, 118, 119, 121, 122, 123, 124, 126, 127,
        128, 129, 131, 132, 133, 135, 136, 137, 139, 140, 141, 143, 144, 145, 147, 148,
        149, 151, 152, 154, 155, 156, 158, 159, 161, 162, 163, 165, 166, 168, 169, 171,
        172, 174, 175, 177, 178, 180, 181, 183, 184, 186, 187, 189, 190, 192, 194, 195,
        197, 198, 200, 202, 203, 205, 206, 208, 210, 211, 213, 215, 216, 218, 220, 221,
        223, 225, 226, 228, 230, 232, 233, 235, 237, 238, 240, 242, 244, 245, 247, 249,
    },
    {
        135, 136, 137, 138, 140, 141, 142, 143, 144, 145, 145, 146, 147, 148, 149, 150,
        151, 151, 152, 153, 154, 154, 155, 156, 156, 157, 158, 158, 159, 159, 160, 161,
        161, 162, 162, 163, 163, 164, 164, 164, 165, 165, 166, 166, 166, 167, 167, 167,
        167, 168, 168, 168, 168, 168, 168, 168, 168, 168, 168, 168, 168, 168, 168, 168,
        168, 168, 167, 167, 167, 166, 166, 166, 165, 165, 165, 164, 164, 163, 163, 162,
        161, 161, 160, 159, 159, 158, 157, 157, 156, 155, 154, 154, 153, 152, 151, 150,
        149, 148, 148, 147, 146, 145, 144, 143, 142, 141, 140, 139, 138, 137, 136, 136,
        135, 134, 133, 132, 131, 130, 129, 128, 127, 126, 125, 124, 123, 122, 122, 121,
        120, 119, 118, 117, 116, 115, 114, 113, 113, 112, 111, 110, 109, 108, 107, 106,
        106, 105, 104, 103, 102, 101, 100,  99,  99,  98,  97,  96,  95,  94,  93,  93,
         92,  91,  90,  89,  88,  87,  87,  86,  85,  84,  83,  82,  81,  81,  80,  79,
         78,  77,  76,  75,  75,  74,  73,  72,  71,  70,  69,  68,  68,  67,  66,  65,
         64,  63,  62,  62,  61,  60,  59,  58,  57,  56,  56,  55,  54,  53,  52,  51,
         51,  50,  49,  48,  47,  47,  46,  45,  44,  44,  43,  42,  42,  41,  41,  40,
         39,  39,  39,  38,  38,  37,  37,  37,  37,  36,  36,  36,  36,  36,  36,  37,
         37,  37,  37,  37,  38,  38,  38,  39,  39,  39,  39,  39,  38,  37,  36,  33,
    },
};

Table makePlasma()
{
    // The rows of kPlasma follow Table's channel order, red first, and their entries need no
    // clamping.
    Table t{};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i)
            t[c][i] = kPlasma[c][i];
    return t;
}

} // namespace

const Table* stored(int lutType)
{
    // Function-local statics are initialised once, even when several threads make the first call
    // together, and live until the program ends, so a returned pointer can be kept. The first call
    // builds all nine, whichever number it asks for.
    static const Table hotIron = makeHotIron();
    static const Table hotMetal = makeHotMetal();
    static const Table rainbow = makeRainbow();
    static const Table viridis = makeViridis();
    static const Table plasma = makePlasma();
    static const Table jet = makeJet();
    static const Table perfusion = makePerfusion();
    static const Table petHot = makePETHot();
    static const Table bone = makeBone();
    switch (lutType) {
    case 2: return &hotIron;
    case 3: return &hotMetal;
    case 4: return &rainbow;
    case 5: return &viridis;
    case 6: return &plasma;
    case 7: return &jet;
    case 8: return &perfusion;
    case 9: return &petHot;
    case 10: return &bone;
    default: return nullptr;
    }
}

} // namespace ColorLUTTables
