// Colour-space classification of the surfaces, the HSLC colour adjustment
// and the choice of the conversion matrices (TRB2: front and back units
// around colour management; TRB1: one unit).
#include <cmath>

#include "vpp_stage_util.h"
#include "vpp_stages.h"

using namespace vppstg;

namespace {

// ---- TRB2 conversion tables: 13-bit coefficients (1024 = 1.0) in row
// order, 20-bit offsets (16384 = 16). ----
enum Csc : uint8_t {
    // The enumerators are subscripts into kCsc, so a new conversion needs its name here and its
    // table row at the same position. CSC_COUNT stays last because it sizes that array.
    NONE = 0,
    RGB2020Full_to_YUV2020,
    RGB2020Lmt_to_YUV2020,
    RGBFull_to_RGBLmt,
    RGBFull_to_YUV601,
    RGBFull_to_YUV601Full,
    RGBFull_to_YUV709,
    RGBFull_to_YUV709Full,
    RGBLmt_to_RGBFull,
    RGBLmt_to_YUV601,
    RGBLmt_to_YUV601Full,
    RGBLmt_to_YUV709,
    RGBLmt_to_YUV709Full,
    YUV2020_to_RGB2020Full,
    YUV2020_to_RGB2020Lmt,
    YUV601Full_to_RGBFull,
    YUV601Full_to_RGBLmt,
    YUV601Full_to_YUV709,
    YUV601Full_to_YUV709Full,
    YUV601_to_RGBFull,
    YUV601_to_RGBLmt,
    YUV601_to_YUV709,
    YUV601_to_YUV709Full,
    YUV709Full_to_RGBFull,
    YUV709Full_to_RGBLmt,
    YUV709Full_to_YUV601,
    YUV709Full_to_YUV601Full,
    YUV709_to_RGBFull,
    YUV709_to_RGBLmt,
    YUV709_to_YUV601,
    YUV709_to_YUV601Full,
    YUVFull_to_YUVLmt,
    YUVLmt_to_YUVFull,
    CSC_COUNT
};

// A conversion computes out[r] = m[3r]*in[0] + m[3r+1]*in[1] + m[3r+2]*in[2] + off[r], with
// channels in the order R, G, B or Y, Cb, Cr. Full to limited RGB takes 255 to 255 * 879 / 1024 +
// 16, about 235.
struct CscTable {
    int32_t m[9];
    // The offset is added after the multiplication, so it also has to remove the bias of the
    // input. Limited to full RGB uses -19077, which is -16 * 255/219 * 1024, so that code 16 lands
    // on 0. A chroma output gets 131072, which is 128 * 1024.
    int32_t off[3];
};

// The row comments are the sole visible link to Csc; the compiler checks the number of rows at
// most, not their order. The zero row of NONE holds the place of index 0 and is not loaded, since
// WriteFront and WriteBack test for NONE first.
const CscTable kCsc[CSC_COUNT] = {
    /* NONE */ {{0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0}},
    /* RGB2020Full_to_YUV2020 */ {{231, 596, 52, -125, -324, 449, 449, -413, -36}, {16384, 131072, 131072}},
    /* RGB2020Lmt_to_YUV2020 */ {{269, 694, 60, -146, -377, 523, 523, -481, -42}, {0, 131072, 131072}},
    /* RGBFull_to_RGBLmt */ {{879, 0, 0, 0, 879, 0, 0, 0, 879}, {16384, 16384, 16384}},
    /* RGBFull_to_YUV601 */ {{263, 516, 100, -151, -297, 449, 449, -376, -72}, {16384, 131072, 131072}},
    /* RGBFull_to_YUV601Full */ {{306, 601, 116, -172, -339, 512, 512, -428, -83}, {0, 131072, 131072}},
    /* RGBFull_to_YUV709 */ {{187, 628, 63, -103, -346, 449, 449, -408, -40}, {16384, 131072, 131072}},
    /* RGBFull_to_YUV709Full */ {{217, 732, 73, -117, -394, 512, 512, -465, -46}, {0, 131072, 131072}},
    /* RGBLmt_to_RGBFull */ {{1192, 0, 0, 0, 1192, 0, 0, 0, 1192}, {-19077, -19077, -19077}},
    /* RGBLmt_to_YUV601 */ {{306, 601, 116, -176, -347, 523, 523, -438, -84}, {0, 131072, 131072}},
    /* RGBLmt_to_YUV601Full */ {{356, 699, 135, -201, -395, 596, 596, -499, -96}, {-19077, 131072, 131072}},
    /* RGBLmt_to_YUV709 */ {{218, 732, 73, -119, -403, 523, 523, -475, -48}, {0, 131072, 131072}},
    /* RGBLmt_to_YUV709Full */ {{253, 852, 86, -136, -459, 596, 596, -541, -54}, {-19077, 131072, 131072}},
    /* YUV2020_to_RGB2020Full */ {{1192, 0, 1718, 1192, -191, -666, 1192, 2193, 0}, {-239110, 90717, -299822}},
    /* YUV2020_to_RGB2020Lmt */ {{1024, 0, 1476, 1024, -164, -572, 1024, 1883, 0}, {-188966, 94293, -241106}},
    /* YUV601Full_to_RGBFull */ {{1024, 0, 1435, 1024, -352, -731, 1024, 1814, 0}, {-183762, 138700, -232259}},
    /* YUV601Full_to_RGBLmt */ {{879, 0, 1232, 879, -302, -628, 879, 1558, 0}, {-141435, 135503, -183085}},
    /* YUV601Full_to_YUV709 */ {{879, -103, -187, 0, 916, 103, 0, 67, 922}, {53631, 614, 4378}},
    /* YUV601Full_to_YUV709Full */ {{1024, -120, -217, 0, 1043, 117, 0, 76, 1049}, {43358, -17445, -13159}},
    /* YUV601_to_RGBFull */ {{1191, 0, 1634, 1191, -400, -832, 1191, 2066, 0}, {-228261, 138739, -283574}},
    /* YUV601_to_RGBLmt */ {{1024, 0, 1403, 1024, -344, -714, 1024, 1773, 0}, {-179699, 135528, -227016}},
    /* YUV601_to_YUV709 */ {{1024, -118, -212, 0, 1043, 117, 0, 76, 1049}, {42399, -17466, -13156}},
    /* YUV601_to_YUV709Full */ {{1192, -137, -247, 0, 1187, 133, 0, 87, 1195}, {30451, -38579, -33683}},
    /* YUV709Full_to_RGBFull */ {{1024, 0, 1612, 1024, -191, -479, 1024, 1900, 0}, {-206385, 85904, -243230}},
    /* YUV709Full_to_RGBLmt */ {{879, 0, 1384, 879, -164, -411, 879, 1631, 0}, {-160864, 90160, -192507}},
    /* YUV709Full_to_YUV601 */ {{879, 89, 172, 0, 890, -99, 0, -65, 884}, {-17116, 30269, 26642}},
    /* YUV709Full_to_YUV601Full */ {{1024, 103, 200, 0, 1013, -113, 0, -74, 1007}, {-39007, 15807, 11678}},
    /* YUV709_to_RGBFull */ {{1191, 0, 1836, 1191, -218, -546, 1191, 2165, 0}, {-254083, 78839, -296288}},
    /* YUV709_to_RGBLmt */ {{1024, 0, 1576, 1024, -187, -470, 1024, 1859, 0}, {-201850, 84148, -238026}},
    /* YUV709_to_YUV601 */ {{1024, 101, 196, 0, 1013, -113, 0, -74, 1006}, {-38142, 15833, 11671}},
    /* YUV709_to_YUV601Full */ {{1192, 118, 228, 0, 1154, -128, 0, -84, 1146}, {-63497, -141, -4851}},
    /* YUVFull_to_YUVLmt */ {{879, 0, 0, 0, 899, 0, 0, 0, 899}, {16384, 15938, 15938}},
    /* YUVLmt_to_YUVFull */ {{1192, 0, 0, 0, 1165, 0, 0, 0, 1165}, {-19077, -18140, -18140}},
};

// One choice of the two units; NONE is a disabled unit.
struct Units {
    // f goes to WriteFront and b to WriteBack, so a pixel passes f first. {4, 1} with
    // super-resolution, for example, goes from limited RGB to YUV709 in f and on to full RGB in b.
    Csc f, b;
};
// Colour-managed choice: the spaces colour management converts between and
// the units around it.
struct CmUnits {
    // These replace S and D as the spaces given to colour management. The table uses 1, 3 or 9 for
    // in and 1 or 9 for out, so f must bring the source into one of those three and b must start
    // from full-range RGB.
    uint8_t in, out;
    // For {7, 11}, f turns full-range YUV709 into YUV601 (3), colour management goes from 3 to 9,
    // and b turns full-range RGB2020 into YUV2020.
    Csc f, b;
};
// (S, D) selection: [0] without super-resolution, [1] with it.
struct CscRow {
    // Space codes as the conversions in the rows show them: 1 full RGB, 2 YUV709, 3 YUV601, 4
    // limited RGB, 6 full YUV601, 7 full YUV709, 9 full RGB2020, 10 limited RGB2020, 11 YUV2020.
    // Codes 5 and 8 have no rows.
    uint8_t s, d;
    // Used while bCCM is clear. With super-resolution an RGB source of code 1 or 4 is turned into
    // YUV by the front unit, even when the destination is RGB again, which is why {1, 1} has two
    // conversions in its second column and none in its first.
    Units plain[2];
    // Used while bCCM is set. The second column hands code 3 to colour management for the sources
    // 1 to 7, so an RGB source has to become YUV601 in the front unit first.
    CmUnits cm[2];
};

// The macros keep a row short and are undefined right after the table because such brief names
// would clash easily.
#define U(f, b) {f, b}
#define C(i, o, f, b) {i, o, f, b}
// Copies one choice into both super-resolution columns. Its argument has to be a U(...) or C(...)
// call: the commas of a bare brace list would split it into several macro arguments.
#define SAME(x) {x, x}

// Rows whose direct conversion is never used (primaries change, so colour
// management always runs) carry disabled units in their plain columns.
const CscRow kCscRows[] = {
    {1, 1, {U(NONE, NONE), U(RGBFull_to_YUV601, YUV601_to_RGBFull)},
     {C(1, 1, NONE, NONE), C(3, 1, RGBFull_to_YUV601, NONE)}},
    {1, 2, {U(NONE, RGBFull_to_YUV709), U(RGBFull_to_YUV709, NONE)},
     {C(1, 1, NONE, RGBFull_to_YUV709), C(3, 1, RGBFull_to_YUV601, RGBFull_to_YUV709)}},
    {1, 3, SAME(U(RGBFull_to_YUV601, NONE)), SAME(C(3, 1, RGBFull_to_YUV601, RGBFull_to_YUV601))},
    {1, 4, {U(NONE, RGBFull_to_RGBLmt), U(RGBFull_to_YUV601, YUV601_to_RGBLmt)},
     {C(1, 1, NONE, RGBFull_to_RGBLmt), C(3, 1, RGBFull_to_YUV601, RGBFull_to_RGBLmt)}},
    {1, 6, {U(NONE, RGBFull_to_YUV601Full), U(RGBFull_to_YUV601Full, NONE)},
     {C(1, 1, NONE, RGBFull_to_YUV601Full), C(3, 1, RGBFull_to_YUV601, RGBFull_to_YUV601Full)}},
    {1, 7, {U(NONE, RGBFull_to_YUV709Full), U(RGBFull_to_YUV709Full, NONE)},
     {C(1, 1, NONE, RGBFull_to_YUV709Full), C(3, 1, RGBFull_to_YUV601, RGBFull_to_YUV709Full)}},
    {1, 9, SAME(U(NONE, NONE)), {C(1, 9, NONE, NONE), C(3, 9, RGBFull_to_YUV601, NONE)}},
    {1, 10, SAME(U(NONE, NONE)),
     {C(1, 9, NONE, RGBFull_to_RGBLmt), C(3, 9, RGBFull_to_YUV601, RGBFull_to_RGBLmt)}},
    {1, 11, SAME(U(NONE, NONE)),
     {C(1, 9, NONE, RGB2020Full_to_YUV2020), C(3, 9, RGBFull_to_YUV601, RGB2020Full_to_YUV2020)}},

    {2, 1, SAME(U(NONE, YUV709_to_RGBFull)), SAME(C(3, 1, YUV709_to_YUV601, NONE))},
    {2, 2, SAME(U(NONE, NONE)), SAME(C(3, 1, YUV709_to_YUV601, RGBFull_to_YUV709))},
    {2, 3, SAME(U(YUV709_to_YUV601, NONE)), SAME(C(3, 1, YUV709_to_YUV601, RGBFull_to_YUV601))},
    {2, 4, SAME(U(NONE, YUV709_to_RGBLmt)), SAME(C(3, 1, YUV709_to_YUV601, RGBFull_to_RGBLmt))},
    {2, 6, SAME(U(NONE, YUV709_to_YUV601Full)), SAME(C(3, 1, YUV709_to_YUV601, RGBFull_to_YUV601Full))},
    {2, 7, SAME(U(NONE, YUVLmt_to_YUVFull)), SAME(C(3, 1, YUV709_to_YUV601, RGBFull_to_YUV709Full))},
    {2, 9, SAME(U(NONE, NONE)), SAME(C(3, 9, YUV709_to_YUV601, NONE))},
    {2, 10, SAME(U(NONE, NONE)), SAME(C(3, 9, YUV709_to_YUV601, RGBFull_to_RGBLmt))},
    {2, 11, SAME(U(NONE, NONE)), SAME(C(3, 9, YUV709_to_YUV601, RGB2020Full_to_YUV2020))},

    {3, 1, SAME(U(NONE, YUV601_to_RGBFull)), SAME(C(3, 1, NONE, NONE))},
    {3, 2, SAME(U(NONE, YUV601_to_YUV709)), SAME(C(3, 1, NONE, RGBFull_to_YUV709))},
    {3, 3, SAME(U(NONE, NONE)), SAME(C(3, 1, NONE, RGBFull_to_YUV601))},
    {3, 4, SAME(U(NONE, YUV601_to_RGBLmt)), SAME(C(3, 1, NONE, RGBFull_to_RGBLmt))},
    {3, 6, SAME(U(NONE, YUVLmt_to_YUVFull)), SAME(C(3, 1, NONE, RGBFull_to_YUV601Full))},
    {3, 7, SAME(U(NONE, YUV601_to_YUV709Full)), SAME(C(3, 1, NONE, RGBFull_to_YUV709Full))},
    {3, 9, SAME(U(NONE, NONE)), SAME(C(3, 9, NONE, NONE))},
    {3, 10, SAME(U(NONE, NONE)), SAME(C(3, 9, NONE, RGBFull_to_RGBLmt))},
    {3, 11, SAME(U(NONE, NONE)), SAME(C(3, 9, NONE, RGB2020Full_to_YUV2020))},

    {4, 1, {U(RGBLmt_to_RGBFull, NONE), U(RGBLmt_to_YUV709, YUV709_to_RGBFull)},
     {C(1, 1, RGBLmt_to_RGBFull, NONE), C(3, 1, RGBLmt_to_YUV601, NONE)}},
    {4, 2, SAME(U(RGBLmt_to_YUV709, NONE)), SAME(C(3, 1, RGBLmt_to_YUV601, RGBFull_to_YUV709))},
    {4, 3, SAME(U(RGBLmt_to_YUV601, NONE)), SAME(C(3, 1, RGBLmt_to_YUV601, RGBFull_to_YUV601))},
    {4, 4, {U(NONE, NONE), U(RGBLmt_to_YUV709, YUV709_to_RGBLmt)},
     {C(1, 1, RGBLmt_to_RGBFull, RGBFull_to_RGBLmt), C(3, 1, RGBLmt_to_YUV601, RGBFull_to_RGBLmt)}},
    {4, 6, SAME(U(RGBLmt_to_YUV601Full, NONE)), SAME(C(3, 1, RGBLmt_to_YUV601, RGBFull_to_YUV601Full))},
    {4, 7, SAME(U(RGBLmt_to_YUV709Full, NONE)), SAME(C(3, 1, RGBLmt_to_YUV601, RGBFull_to_YUV709Full))},
    {4, 9, SAME(U(NONE, NONE)), SAME(C(3, 9, RGBLmt_to_YUV601, NONE))},
    {4, 10, SAME(U(NONE, NONE)), SAME(C(3, 9, RGBLmt_to_YUV601, RGBFull_to_RGBLmt))},
    {4, 11, SAME(U(NONE, NONE)), SAME(C(3, 9, RGBLmt_to_YUV601, RGB2020Full_to_YUV2020))},

    {6, 1, SAME(U(NONE, YUV601Full_to_RGBFull)), SAME(C(3, 1, YUVFull_to_YUVLmt, NONE))},
    {6, 2, SAME(U(YUV601Full_to_YUV709, NONE)), SAME(C(3, 1, YUVFull_to_YUVLmt, RGBFull_to_YUV709))},
    {6, 3, SAME(U(YUVFull_to_YUVLmt, NONE)), SAME(C(3, 1, YUVFull_to_YUVLmt, RGBFull_to_YUV601))},
    {6, 4, SAME(U(NONE, YUV601Full_to_RGBLmt)), SAME(C(3, 1, YUVFull_to_YUVLmt, RGBFull_to_RGBLmt))},
    {6, 6, SAME(U(NONE, NONE)), SAME(C(3, 1, YUVFull_to_YUVLmt, RGBFull_to_YUV601Full))},
    {6, 7, SAME(U(NONE, YUV601Full_to_YUV709Full)), SAME(C(3, 1, YUVFull_to_YUVLmt, RGBFull_to_YUV709Full))},
    {6, 9, SAME(U(NONE, NONE)), SAME(C(3, 9, YUVFull_to_YUVLmt, NONE))},
    {6, 10, SAME(U(NONE, NONE)), SAME(C(3, 9, YUVFull_to_YUVLmt, RGBFull_to_RGBLmt))},
    {6, 11, SAME(U(NONE, NONE)), SAME(C(3, 9, YUVFull_to_YUVLmt, RGB2020Full_to_YUV2020))},

    {7, 1, SAME(U(NONE, YUV709Full_to_RGBFull)), SAME(C(3, 1, YUV709Full_to_YUV601, NONE))},
    {7, 2, SAME(U(YUVFull_to_YUVLmt, NONE)), SAME(C(3, 1, YUV709Full_to_YUV601, RGBFull_to_YUV709))},
    {7, 3, SAME(U(YUV709Full_to_YUV601, NONE)), SAME(C(3, 1, YUV709Full_to_YUV601, RGBFull_to_YUV601))},
    {7, 4, SAME(U(NONE, YUV709Full_to_RGBLmt)), SAME(C(3, 1, YUV709Full_to_YUV601, RGBFull_to_RGBLmt))},
    {7, 6, SAME(U(NONE, YUV709Full_to_YUV601Full)), SAME(C(3, 1, YUV709Full_to_YUV601, RGBFull_to_YUV601Full))},
    {7, 7, SAME(U(NONE, NONE)), SAME(C(3, 1, YUV709Full_to_YUV601, RGBFull_to_YUV709Full))},
    {7, 9, SAME(U(NONE, NONE)), SAME(C(3, 9, YUV709Full_to_YUV601, NONE))},
    {7, 10, SAME(U(NONE, NONE)), SAME(C(3, 9, YUV709Full_to_YUV601, RGBFull_to_RGBLmt))},
    {7, 11, SAME(U(NONE, NONE)), SAME(C(3, 9, YUV709Full_to_YUV601, RGB2020Full_to_YUV2020))},

    {9, 1, SAME(U(NONE, NONE)), SAME(C(9, 1, NONE, NONE))},
    {9, 2, SAME(U(NONE, NONE)), SAME(C(9, 1, NONE, RGBFull_to_YUV709))},
    {9, 3, SAME(U(NONE, NONE)), SAME(C(9, 1, NONE, RGBFull_to_YUV601))},
    {9, 4, SAME(U(NONE, NONE)), SAME(C(9, 1, NONE, RGBFull_to_RGBLmt))},
    {9, 6, SAME(U(NONE, NONE)), SAME(C(9, 1, NONE, RGBFull_to_YUV601Full))},
    {9, 7, SAME(U(NONE, NONE)), SAME(C(9, 1, NONE, RGBFull_to_YUV709Full))},
    {9, 9, SAME(U(NONE, NONE)), SAME(C(9, 9, NONE, NONE))},
    {9, 10, SAME(U(NONE, RGBFull_to_RGBLmt)), SAME(C(9, 9, NONE, RGBFull_to_RGBLmt))},
    {9, 11, SAME(U(NONE, RGB2020Full_to_YUV2020)), SAME(C(9, 9, NONE, RGB2020Full_to_YUV2020))},

    {10, 1, SAME(U(NONE, NONE)), SAME(C(9, 1, RGBLmt_to_RGBFull, NONE))},
    {10, 2, SAME(U(NONE, NONE)), SAME(C(9, 1, RGBLmt_to_RGBFull, RGBFull_to_YUV709))},
    {10, 3, SAME(U(NONE, NONE)), SAME(C(9, 1, RGBLmt_to_RGBFull, RGBFull_to_YUV601))},
    {10, 4, SAME(U(NONE, NONE)), SAME(C(9, 1, RGBLmt_to_RGBFull, RGBFull_to_RGBLmt))},
    {10, 6, SAME(U(NONE, NONE)), SAME(C(9, 1, RGBLmt_to_RGBFull, RGBFull_to_YUV601Full))},
    {10, 7, SAME(U(NONE, NONE)), SAME(C(9, 1, RGBLmt_to_RGBFull, RGBFull_to_YUV709Full))},
    {10, 9, SAME(U(RGBLmt_to_RGBFull, NONE)), SAME(C(9, 9, RGBLmt_to_RGBFull, NONE))},
    {10, 10, SAME(U(NONE, NONE)), SAME(C(9, 9, RGBLmt_to_RGBFull, RGBFull_to_RGBLmt))},
    {10, 11, SAME(U(RGB2020Lmt_to_YUV2020, NONE)), SAME(C(9, 9, RGBLmt_to_RGBFull, RGB2020Full_to_YUV2020))},

    {11, 1, SAME(U(NONE, NONE)), SAME(C(9, 1, YUV2020_to_RGB2020Full, NONE))},
    {11, 2, SAME(U(NONE, NONE)), SAME(C(9, 1, YUV2020_to_RGB2020Full, RGBFull_to_YUV709))},
    {11, 3, SAME(U(NONE, NONE)), SAME(C(9, 1, YUV2020_to_RGB2020Full, RGBFull_to_YUV601))},
    {11, 4, SAME(U(NONE, NONE)), SAME(C(9, 1, YUV2020_to_RGB2020Full, RGBFull_to_RGBLmt))},
    {11, 6, SAME(U(NONE, NONE)), SAME(C(9, 1, YUV2020_to_RGB2020Full, RGBFull_to_YUV601Full))},
    {11, 7, SAME(U(NONE, NONE)), SAME(C(9, 1, YUV2020_to_RGB2020Full, RGBFull_to_YUV709Full))},
    {11, 9, SAME(U(YUV2020_to_RGB2020Full, NONE)), SAME(C(9, 9, YUV2020_to_RGB2020Full, NONE))},
    {11, 10, SAME(U(YUV2020_to_RGB2020Lmt, NONE)), SAME(C(9, 9, YUV2020_to_RGB2020Full, RGBFull_to_RGBLmt))},
    {11, 11, SAME(U(NONE, NONE)), SAME(C(9, 9, YUV2020_to_RGB2020Full, RGB2020Full_to_YUV2020))},
};

#undef U
#undef C
#undef SAME

// A linear search over the pairs, where the first match wins. Codes without a row, such as 0, 5 or
// 8, give nullptr, and the caller must handle that before it reads a column.
const CscRow* FindCscRow(uint32_t s, uint32_t d) {
    for (const CscRow& row : kCscRows)
        if (row.s == s && row.d == d) return &row;
    return nullptr;
}

// Loads the unit ahead of colour management. Writing the enable bit in both cases matters, because
// the register block could otherwise keep the setting of an earlier choice.
void WriteFront(_Vpp_Global_regs_TRB2* r, Csc c) {
    // A disabled unit gets its enable bit cleared and nothing else, so the matrix fields keep
    // whatever they held.
    if (c == NONE) {
        Trb2Set_gb_cscf_en(r, 0);
        return;
    }
    const CscTable& t = kCsc[c];
    Trb2Set_gb_cscf_en(r, 1);
    // The cast keeps the two's complement bits of a negative coefficient: -125 becomes 0xFFFFFF83,
    // whose low 13 bits are 0x1F83. The offsets below rely on the same rule with 20 bits.
    Trb2Set_gb_cscf_m_00(r, (uint32_t)t.m[0]);
    Trb2Set_gb_cscf_m_01(r, (uint32_t)t.m[1]);
    Trb2Set_gb_cscf_m_02(r, (uint32_t)t.m[2]);
    Trb2Set_gb_cscf_m_10(r, (uint32_t)t.m[3]);
    Trb2Set_gb_cscf_m_11(r, (uint32_t)t.m[4]);
    Trb2Set_gb_cscf_m_12(r, (uint32_t)t.m[5]);
    Trb2Set_gb_cscf_m_20(r, (uint32_t)t.m[6]);
    Trb2Set_gb_cscf_m_21(r, (uint32_t)t.m[7]);
    Trb2Set_gb_cscf_m_22(r, (uint32_t)t.m[8]);
    Trb2Set_gb_cscf_off_00(r, (uint32_t)t.off[0]);
    Trb2Set_gb_cscf_off_01(r, (uint32_t)t.off[1]);
    Trb2Set_gb_cscf_off_02(r, (uint32_t)t.off[2]);
}

// Takes a table instead of a Csc because the client's matrix is built at run time and has no
// enumerator. It switches the unit on itself, so a caller needs no separate enable.
void WriteBackTable(_Vpp_Global_regs_TRB2* r, const CscTable& t) {
    Trb2Set_gb_cscb_en(r, 1);
    Trb2Set_gb_cscb_m_00(r, (uint32_t)t.m[0]);
    Trb2Set_gb_cscb_m_01(r, (uint32_t)t.m[1]);
    Trb2Set_gb_cscb_m_02(r, (uint32_t)t.m[2]);
    Trb2Set_gb_cscb_m_10(r, (uint32_t)t.m[3]);
    Trb2Set_gb_cscb_m_11(r, (uint32_t)t.m[4]);
    Trb2Set_gb_cscb_m_12(r, (uint32_t)t.m[5]);
    Trb2Set_gb_cscb_m_20(r, (uint32_t)t.m[6]);
    Trb2Set_gb_cscb_m_21(r, (uint32_t)t.m[7]);
    Trb2Set_gb_cscb_m_22(r, (uint32_t)t.m[8]);
    Trb2Set_gb_cscb_off_00(r, (uint32_t)t.off[0]);
    Trb2Set_gb_cscb_off_01(r, (uint32_t)t.off[1]);
    Trb2Set_gb_cscb_off_02(r, (uint32_t)t.off[2]);
}

// Counterpart of WriteFront for the unit after colour management; the split lets table conversions
// and the client's matrix share one set of register writes.
void WriteBack(_Vpp_Global_regs_TRB2* r, Csc c) {
    if (c == NONE) {
        Trb2Set_gb_cscb_en(r, 0);
        return;
    }
    WriteBackTable(r, kCsc[c]);
}

// ---- The client's own matrix (VdpCSCMatrix: rows R, G, B; columns Y, Cb,
// Cr and a constant; inputs and outputs in 0..1) as a unit's fixed-point
// values: coefficients with `fraction` fraction bits in `bits`-bit fields,
// offsets in units of an 8-bit code value with the same fraction bits in
// 20-bit fields. Values beyond a field are clamped to it, with one log line.
inline bool YuvSpace(uint32_t c) { return c == 2 || c == 3 || c == 6 || c == 7 || c == 11; }
// Together with YuvSpace this covers the codes that have rows. Codes 5 and 8 are in neither set,
// so a client matrix is not applied to them.
inline bool RgbSpace(uint32_t c) { return c == 1 || c == 4 || c == 9 || c == 10; }

// Rounds v and limits it to a signed field of the given width: 13 bits allow -4096 to 4095. The
// counter is raised, not reset, so one variable can collect the total over a whole matrix.
int32_t FixedInField(double v, int bits, int& clamped) {
    const double hi = double((1 << (bits - 1)) - 1), lo = -double(1 << (bits - 1));
    // NaN has to be caught first: it compares false with both limits, would pass the clamp below,
    // and converting it to an integer is undefined.
    if (std::isnan(v)) {
        ++clamped;
        return 0;
    }
    // Rounding comes before the range test so that the test sees the value to be stored: 4095.4
    // becomes 4095 and fits, while 4095.6 becomes 4096 and is clamped and counted.
    double r = std::nearbyint(v);
    if (r > hi || r < lo) {
        ++clamped;
        r = r > hi ? hi : lo;
    }
    return (int32_t)r;
}

// Converts the client's floats into the layout of kCsc. TRB2 passes 10 fraction bits and 13-bit
// fields, TRB1 passes 8 and 11; in both cases coefficients from -4.0 to just under 4.0 fit.
CscTable ClientTable(const float m[3][4], int fraction, int bits, const char* stage) {
    CscTable t;
    int clamped = 0;
    const double one = double(1 << fraction);
    for (int r = 0; r < 3; ++r) {
        // A coefficient is a ratio of output to input and needs the fraction scale alone: 1.164
        // with 10 fraction bits is 1191.9 and is stored as 1192.
        for (int c = 0; c < 3; ++c) t.m[3 * r + c] = FixedInField(double(m[r][c]) * one, bits, clamped);
        // The constant is a fraction of full scale, so it is brought to 8-bit code values by 255
        // before the fraction scale. A constant of -0.5 gives -0.5 * 255 * 1024 = -130560, well
        // inside the 20-bit limit of 524287.
        t.off[r] = FixedInField(double(m[r][3]) * 255.0 * one, 20, clamped);
    }
    // Clamping is not an error: the table is still returned and used, with up to twelve values
    // counted in the message.
    if (clamped)
        PrintLog(VPP_LOG_WARN "%s: %d values of the colour matrix do not fit their fields; "
                              "clamped.\n",
                 stage, clamped);
    return t;
}

// ---- TRB1 conversion table: 11-bit coefficients (256 = 1.0), 20-bit
// offsets (4096 = 16). ----
struct CscRow1 {
    // With one unit there is no pair of choices to make, so a row carries its matrix directly
    // instead of naming entries of a shared table.
    uint8_t s, d;
    // Same row order as CscTable but a quarter of its scale. The full to limited RGB factor 879 of
    // the TRB2 table appears here as 219, which is 879 / 4 cut toward zero.
    int32_t m[9];
    int32_t off[3];
};

// Holds the 30 ordered pairs of different codes from 1, 2, 3, 4, 6 and 7. Equal codes need no row
// because SetVPPCSCHSLC_TRB1 returns before the search. A code added to Trb1Space needs its rows
// here too.
const CscRow1 kCscTrb1[] = {
    {1, 2, {46, 157, 15, -25, -86, 112, 112, -102, -10}, {4096, 32768, 32768}},
    {1, 3, {65, 129, 25, -37, -74, 112, 112, -94, -18}, {4096, 32768, 32768}},
    {1, 4, {219, 0, 0, 0, 219, 0, 0, 0, 219}, {4096, 4096, 4096}},
    {1, 6, {76, 150, 29, -43, -84, 128, 128, -107, -20}, {0, 32768, 32768}},
    {1, 7, {54, 183, 18, -29, -98, 128, 128, -116, -11}, {0, 32768, 32768}},
    {2, 1, {297, 0, 459, 297, -54, -136, 297, 541, 0}, {-63520, 19709, -74072}},
    {2, 3, {256, 25, 49, 0, 253, -28, 0, -18, 251}, {-9535, 3958, 2917}},
    {2, 4, {256, 0, 394, 256, -46, -117, 256, 464, 0}, {-50462, 21037, -59506}},
    {2, 6, {298, 29, 57, 0, 288, -32, 0, -21, 286}, {-15874, -35, -1212}},
    {2, 7, {298, 0, 0, 0, 291, 0, 0, 0, 291}, {-4769, -4535, -4535}},
    {3, 1, {297, 0, 408, 297, -100, -208, 297, 516, 0}, {-57065, 34684, -70893}},
    {3, 2, {256, -29, -53, 0, 260, 29, 0, 19, 262}, {10599, -4366, -3289}},
    {3, 4, {256, 0, 350, 256, -86, -178, 256, 443, 0}, {-44924, 33882, -56754}},
    {3, 6, {298, 0, 0, 0, 291, 0, 0, 0, 291}, {-4769, -4535, -4535}},
    {3, 7, {298, -34, -61, 0, 296, 33, 0, 21, 298}, {7612, -9644, -8420}},
    {4, 1, {298, 0, 0, 0, 298, 0, 0, 0, 298}, {-4769, -4769, -4769}},
    {4, 2, {54, 183, 18, -29, -100, 130, 130, -118, -12}, {0, 32768, 32768}},
    {4, 3, {76, 150, 29, -44, -86, 130, 130, -109, -21}, {0, 32768, 32768}},
    {4, 6, {89, 174, 33, -50, -98, 149, 149, -124, -24}, {-4769, 32768, 32768}},
    {4, 7, {63, 213, 21, -34, -114, 149, 149, -135, -13}, {-4769, 32768, 32768}},
    {6, 1, {256, 0, 358, 256, -88, -182, 256, 453, 0}, {-45940, 34675, -58064}},
    {6, 2, {219, -25, -46, 0, 229, 25, 0, 16, 230}, {13407, 153, 1094}},
    {6, 3, {219, 0, 0, 0, 224, 0, 0, 0, 224}, {4096, 3984, 3984}},
    {6, 4, {219, 0, 308, 219, -75, -157, 219, 389, 0}, {-35358, 33875, -45771}},
    {6, 7, {256, -30, -54, 0, 260, 29, 0, 19, 262}, {10839, -4361, -3289}},
    {7, 1, {256, 0, 403, 256, -47, -119, 256, 475, 0}, {-51596, 21476, -60807}},
    {7, 2, {219, 0, 0, 0, 224, 0, 0, 0, 224}, {4096, 3984, 3984}},
    {7, 3, {219, 22, 43, 0, 222, -24, 0, -16, 221}, {-4279, 7567, 6660}},
    {7, 4, {219, 0, 346, 219, -41, -102, 219, 407, 0}, {-40216, 22540, -48126}},
    {7, 6, {256, 25, 50, 0, 253, -28, 0, -18, 251}, {-9751, 3951, 2919}},
};

// Must agree with the codes in kCscTrb1: a pair that passes this test but has no row would leave
// the matrix unwritten without an error.
inline bool Trb1Space(uint32_t c) { return (c >= 1 && c <= 4) || c == 6 || c == 7; }

// The arrays are taken by reference with deduced types, so the members of a CscRow1 and of a
// CscTable both fit. Nothing checks their length; m needs nine elements and off three.
template <typename M, typename O>
void WriteTrb1Unit(_Vpp_Global_regs_TRB1* regs, const M& m, const O& off) {
    // This is the one place here that sets the enable bit, and SetVPPCSCHSLC_TRB1 does not clear
    // it on its paths without a conversion.
    Trb1Set_gb_en_csc(regs, 1);
    Trb1Set_gb_csc_m_00(regs, (uint32_t)m[0]);
    Trb1Set_gb_csc_m_01(regs, (uint32_t)m[1]);
    Trb1Set_gb_csc_m_02(regs, (uint32_t)m[2]);
    Trb1Set_gb_csc_m_10(regs, (uint32_t)m[3]);
    Trb1Set_gb_csc_m_11(regs, (uint32_t)m[4]);
    Trb1Set_gb_csc_m_12(regs, (uint32_t)m[5]);
    Trb1Set_gb_csc_m_20(regs, (uint32_t)m[6]);
    Trb1Set_gb_csc_m_21(regs, (uint32_t)m[7]);
    Trb1Set_gb_csc_m_22(regs, (uint32_t)m[8]);
    Trb1Set_gb_csc_off_0(regs, (uint32_t)off[0]);
    Trb1Set_gb_csc_off_1(regs, (uint32_t)off[1]);
    Trb1Set_gb_csc_off_2(regs, (uint32_t)off[2]);
}

// The six HSLC coefficients of a colour adjustment (identity when off).
struct Hslc {
    // ya0 and yb0 are the gain and offset of luma, uva0 and uva1 the cosine and sine parts of the
    // chroma rotation, ub0 and vb0 the chroma offsets. The identity values 0x100 and 0x400 are 1.0
    // with 8 and 10 fraction bits.
    uint32_t ya0, yb0, uva0, uva1, ub0, vb0;
};

// Contrast scales luma, saturation times contrast scales chroma, and hue rotates the chroma plane.
// Brightness 0, hue 0, saturation 1 and contrast 1 give gains of one and offsets of zero, which is
// the same result as when the adjustment is off.
Hslc ComputeHslc(bool on, float b, float h, float s, float c, bool trb1) {
    if (!on) return {0x100, 0, 0x400, 0, 0, 0};
    float k = s * c;
    // Limits the chroma gain so that large saturation and contrast together do not push the two
    // rotation terms above 15.
    if (k > 15.0f) k = 15.0f;
    // Hue arrives in degrees and the library functions take radians, so 90 becomes about 1.5708.
    const double a = (double)h * 0.017453292222222222;
    const double cs = std::cos(a), sn = std::sin(a);
    // The offsets are in code values of the chip's working scale. TRB1 has its chroma centre at
    // 128 and black at 16, TRB2 has them at 512 and 64, four times as much.
    const double half = trb1 ? 128.0 : 512.0;
    const double bright = trb1 ? 16.0 : 64.0;
    // The offset fields of TRB2 have two more integer bits, to hold its four times larger values.
    const int bi = trb1 ? 9 : 11;
    Hslc r;
    r.ya0 = GetFix(4, 8, c);
    r.uva0 = GetFix(4, 10, (float)((double)k * cs));
    r.uva1 = GetFix(4, 10, (float)((double)k * sn));
    // The second term holds black in place while contrast changes. On TRB2 with contrast 1.5 it is
    // -0.5 * 64 = -32, so code 64 becomes 96 - 32 = 64 again, plus the brightness.
    r.yb0 = GetFix(bi, 2, (float)((double)b + (1.0 - (double)c) * bright));
    // Scaling and rotation have to turn around the chroma centre, not around zero. With hue 0 and
    // gain 0.5 on TRB2 the offset is 512 - 256 = 256, so neutral 512 becomes 256 + 256 = 512.
    r.ub0 = GetFix(bi, 2, (float)(half - half * (double)k * (cs + sn)));
    r.vb0 = GetFix(bi, 2, (float)(half + half * (double)k * (sn - cs)));
    return r;
}

// Callers pass 1 for the limited-range YUV destinations 2, 3 and 11, and 2 for the limited-range
// RGB destinations 4 and 10; the other two fields are the same for both.
inline void SetRangeClamp2(_Vpp_Global_regs_TRB2* r, uint32_t maxgbuv) {
    Trb2Set_gb_mob_range_min(r, 1);
    Trb2Set_gb_mob_range_maxry(r, 2);
    Trb2Set_gb_mob_range_maxgbuv(r, maxgbuv);
}

}  // namespace

// Fits the requested space to what the surface format can carry. A request that does not match the
// format is replaced by a default, 1 for RGB and 2 for YUV, and does not fail; an unsupported
// format does.
QVRESULT CalcCCSpace_TRB2(Hw_Surf_Format format, unsigned int requestedSpace,
                          unsigned int requestedGamma, unsigned int& space, unsigned int& gamma) {
    // The outputs are set before the checks, so after a failure they still hold values that have
    // not been validated. Use them when the call returns QV_OK.
    space = requestedSpace;
    gamma = requestedGamma;
    bool ok = format >= 24 && format <= 120;
    if (ok) {
        const Hw_Surf_Format f = format;
        const bool rgb10 = f == 24 || f == 88;
        const bool rgb8 = f == 28 || f == 80 || f == 81 || f == 87;
        // 68 UYVY and 69 YUY2, the packed 4:2:2 pair, are YUV alike.
        const bool yuv = f == 68 || f == 69 || f == 99 || f == 112 || f == 120;
        const unsigned q = requestedSpace;
        // Code 5 has no conversions of its own and is resolved by format here: 1 for RGB, 2 for
        // format 48, and 6 for the formats counted as yuv.
        if (q == 5) {
            space = 6;
            if (rgb10 || rgb8)
                space = 1;
            else if (f == 48)
                space = 2;
            else if (!yuv)
                ok = false;
        } else if (rgb10) {
            // Of the two RGB groups this one may keep the BT.2020 codes 9 and 10. The same request
            // on an 8-bit format such as 28 falls back to 1.
            space = (q == 1 || q == 4 || q == 9 || q == 10) ? q : 1u;
        } else if (rgb8) {
            space = (q == 1 || q == 4) ? q : 1u;
        } else if (f == 48) {
            // Format 48 is the one YUV case that can keep 11; in exchange, requests for 3, 6 or 7
            // become 2.
            space = (q == 2 || q == 11) ? q : 2u;
        } else if (yuv) {
            space = (q == 2 || q == 3 || q == 6 || q == 7) ? q : 2u;
        } else {
            ok = false;
        }
    }
    if (!ok) {
        PrintLog(VPP_LOG_ERR "CalcCCSpace_TRB2: VPP could not support format: %d.\n", (int)format);
        return QV_E_INVALIDARG;
    }
    // Gamma code 0 counts as 2, so a source left at 0 and a destination asking for 2 come out
    // equal. A failed call returns earlier and leaves the 0.
    if (gamma == 0) gamma = 2;
    return QV_OK;
}

// Has no failure path: a format outside the YUV list is taken as RGB. The result is one of the six
// codes Trb1Space accepts. Code 5 gets no special case, so it becomes 2 for YUV, where the TRB2
// function gives 6.
QVRESULT CalcCCSpace_TRB1(Hw_Surf_Format format, unsigned int requestedSpace, unsigned int& space) {
    const unsigned q = requestedSpace;
    if (format == 68 || format == 69 || format == 99 || format == 112 || format == 120)
        space = (q == 2 || q == 3 || q == 6 || q == 7) ? q : 2u;
    else
        space = (q == 1 || q == 4) ? q : 1u;
    return QV_OK;
}

// Uses a numbering of its own, unrelated to the codes of the CSC tables: 0 and 3 for RGB formats,
// 2 and 1 for YUV ones, with the flag choosing the second of each pair.
QVRESULT CalcCCSpaceT(Hw_Surf_Format format, bool flag, unsigned int& code) {
    // Zero is also the valid result for RGB without the flag, so a caller has to look at the
    // return value to notice a failure.
    code = 0;
    if (format == 28 || format == 80 || format == 81 || format == 82 || format == 87) {
        code = flag ? 3u : 0u;
    } else if (format == 99 || format == 112 || format == 120) {
        code = flag ? 1u : 2u;
    } else {
        PrintLog(VPP_LOG_ERR "CalcCCSpaceT: VPP could not support format: %d.\n", (int)format);
        return QV_E_INVALIDARG;
    }
    return QV_OK;
}

// Codes 1 to 7 count as one family and the higher ones as the BT.2020 family; a change means one
// code from each. 2 to 11 is a change, while 2 to 7 and 9 to 11 are not. Code 0 on either side
// reports no change.
bool vpmCheckPrimaryChange(unsigned int srcSpace, unsigned int dstSpace) {
    if (srcSpace == 0 || dstSpace == 0) return false;
    const bool s = srcSpace >= 1 && srcSpace <= 7;
    const bool d = dstSpace >= 1 && dstSpace <= 7;
    return s != d;
}

// Writes the HSLC values first, then picks one of three routes: the client's matrix, units around
// colour management, or units alone. It also changes its input: bSREnable may be cleared, and bCCM
// and the CCM spaces may be set in pInternal, so later steps should read them after this call.
QVRESULT SetVPPCSCHSLC_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info) {
    if (!ArgsOk("SetVPPCSCHSLC_TRB2", regs, info)) return QV_E_INVALIDARG;
    VPP_INTERNAL* in = info->pInternal;
    // Both codes must have been filled in before this call. The local copies stay the real end
    // points, even after the CCM spaces are replaced below, and the range clamp depends on that.
    const uint32_t S = in->SrcCCSpace, D = in->DstCCSpace;

    // 1. A BT.2020 source gets no super-resolution.
    if (S == 9 || S == 10 || S == 11) info->bSREnable = 0;
    // 2./3. Rounding and colour adjustment.
    Trb2Set_gb_cscf_round(regs, 1);
    // Rounding is set for both units up front, whether or not they are enabled later.
    Trb2Set_gb_cscb_round(regs, 1);
    const Hslc h = ComputeHslc(info->bYUVAdjust != 0, info->Brightness, info->Hue,
                               info->Saturation, info->Contrast, false);
    // These are written with the adjustment off as well; the identity values then replace whatever
    // the fields held.
    Trb2Set_gb_hslc_y_a0(regs, h.ya0);
    Trb2Set_gb_hslc_y_b0(regs, h.yb0);
    Trb2Set_gb_hslc_uv_a0(regs, h.uva0);
    Trb2Set_gb_hslc_uv_a1(regs, h.uva1);
    Trb2Set_gb_hslc_u_b0(regs, h.ub0);
    Trb2Set_gb_hslc_v_b0(regs, h.vb0);

    // The client's matrix is the whole conversion of a YCbCr source into
    // RGB: the back unit alone, no colour management.
    if (info->bCscMatrix && YuvSpace(S) && RgbSpace(D)) {
        // The front unit has to be off here, or the source would be converted once before the
        // client's matrix sees it. Returning before step 4 also means that differing gamma codes
        // do not set bCCM on this route.
        WriteFront(regs, NONE);
        WriteBackTable(regs, ClientTable(info->CscMatrix, 10, 13, "SetVPPCSCHSLC_TRB2"));
        return QV_OK;
    }
    // 4. Colour management when the transfer or the primaries change.
    if (in->SrcCCGamma != in->DstCCGamma || vpmCheckPrimaryChange(S, D)) {
        // The flag is set here but not cleared, so a value that was already set on entry also
        // selects the colour-managed columns.
        in->bCCM = 1;
        // Provisional values: a matching row overwrites them with its in and out codes, and
        // without a row the original S and D remain.
        in->CCMSrcSpace = S;
        in->CCMDstSpace = D;
    }
    // 5. Nothing to convert.
    if (S == D && !info->bSREnable && !in->bCCM) return QV_OK;

    // 6./7. The units.
    const CscRow* row = FindCscRow(S, D);
    // Reached by pairs outside the table, for instance with code 0. Both units are switched off
    // and the pixels pass unconverted, with QV_OK as the result.
    if (row == nullptr) {
        Trb2Set_gb_cscf_en(regs, 0);
        Trb2Set_gb_cscb_en(regs, 0);
    } else {
        // Selects the table column. BT.2020 sources had bSREnable cleared at the top, so they land
        // in column 0. Equal codes can get here too: {1, 1} with super-resolution needs its trip
        // through YUV.
        const int sr = info->bSREnable ? 1 : 0;
        if (in->bCCM) {
            const CmUnits& c = row->cm[sr];
            // For S = 1 and D = 11 without super-resolution the row gives in 1 and out 9: the
            // front unit is off, colour management goes from 1 to 9, and the back unit makes
            // YUV2020. The spaces and both units must come from the same entry to fit together.
            in->CCMSrcSpace = c.in;
            in->CCMDstSpace = c.out;
            WriteFront(regs, c.f);
            WriteBack(regs, c.b);
        } else {
            WriteFront(regs, row->plain[sr].f);
            WriteBack(regs, row->plain[sr].b);
        }
    }

    // 8. Output range clamp.
    if (D == 2 || D == 3 || D == 11)
        SetRangeClamp2(regs, 1);
    else if (D == 4 || D == 10)
        SetRangeClamp2(regs, 2);
    // Full-range destinations (1, 6, 7 and 9) get here without a write to the clamp fields.
    return QV_OK;
}

// Does nothing and reports success; neither argument is looked at, so they may be null.
QVRESULT SetVPPCSCHSLC_test_TRB2(_Vpp_Global_regs_TRB2* /*regs*/, _VPP_BLT_INFO_TRB2* /*info*/) {
    return QV_OK;
}

// One unit does the whole conversion, without colour management or super-resolution, and info is
// not modified. HSLC and rounding are written before the first return that depends on the spaces,
// so they take effect even when nothing is converted.
QVRESULT SetVPPCSCHSLC_TRB1(_Vpp_Global_regs_TRB1* regs, _VPP_BLT_INFO_TRB1* info) {
    if (!ArgsOk("SetVPPCSCHSLC_TRB1", regs, info)) return QV_E_INVALIDARG;
    const VPP_INTERNAL* in = info->pInternal;
    const uint32_t S = in->SrcCCSpace, D = in->DstCCSpace;

    // The last argument picks the scale with chroma centre 128 that TRB1 uses.
    const Hslc h = ComputeHslc(info->bYUVAdjust != 0, info->Brightness, info->Hue,
                               info->Saturation, info->Contrast, true);
    Trb1Set_gb_hslc_y_a0(regs, h.ya0);
    Trb1Set_gb_hslc_y_b0(regs, h.yb0);
    Trb1Set_gb_hslc_uv_a0(regs, h.uva0);
    Trb1Set_gb_hslc_uv_a1(regs, h.uva1);
    Trb1Set_gb_hslc_u_b0(regs, h.ub0);
    Trb1Set_gb_hslc_v_b0(regs, h.vb0);
    Trb1Set_gb_csc_round(regs, 1);

    // Comes before the check of the codes, so two equal codes succeed even if they are out of
    // range, such as 0 and 0.
    if (S == D) return QV_OK;
    // The client's matrix: the whole conversion of a YCbCr source into RGB.
    if (info->bCscMatrix && YuvSpace(S) && RgbSpace(D) && Trb1Space(S) && Trb1Space(D)) {
        // 8 fraction bits and 11-bit fields match the scale of kCscTrb1, so a factor of 1.0 is 256
        // in both sources of a matrix.
        const CscTable t = ClientTable(info->CscMatrix, 8, 11, "SetVPPCSCHSLC_TRB1");
        WriteTrb1Unit(regs, t.m, t.off);
        return QV_OK;
    }
    // A code without a conversion: the blit runs unconverted, which the
    // callers do not treat as a failure, so nothing is reported.
    if (S < 1 || S > 11 || D < 1 || D > 11) return QV_E_INVALIDARG;
    // Codes from 1 to 11 that this unit has no matrix for, such as 9 or 11, end here as a success
    // with no conversion loaded; codes outside that range were rejected just above.
    if (!Trb1Space(S) || !Trb1Space(D)) return QV_OK;
    // Both codes are now known to be in Trb1Space and different, so exactly one row matches and
    // the loop can stop there.
    for (const CscRow1& row : kCscTrb1) {
        if (row.s != S || row.d != D) continue;
        WriteTrb1Unit(regs, row.m, row.off);
        break;
    }
    // Same clamp choice as on TRB2 without the BT.2020 destinations: limited YUV and limited RGB
    // differ in the last field, and the full-range codes 1, 6 and 7 write nothing.
    if (D == 2 || D == 3) {
        Trb1Set_gb_mob_range_min(regs, 1);
        Trb1Set_gb_mob_range_maxry(regs, 2);
        Trb1Set_gb_mob_range_maxgbuv(regs, 1);
    } else if (D == 4) {
        Trb1Set_gb_mob_range_min(regs, 1);
        Trb1Set_gb_mob_range_maxry(regs, 2);
        Trb1Set_gb_mob_range_maxgbuv(regs, 2);
    }
    return QV_OK;
}
