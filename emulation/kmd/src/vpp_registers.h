// The VPP engine's register files of both chip generations as the model
// reads them: where each field it uses lies (register, lowest bit, width).
// These are the engine's own definitions; nothing of the driver library is
// included. A field of width 0 does not exist on that generation and reads 0.
#pragma once

#include <cstdint>

namespace qvemu {
namespace vpp {

struct FieldPos {
    uint16_t reg = 0;
    uint8_t lo = 0;
    uint8_t width = 0;
};

inline uint32_t Get(const uint32_t* regs, FieldPos f) {
    if (f.width == 0)
        return 0;
    uint32_t v = regs[f.reg] >> f.lo;
    return f.width >= 32 ? v : v & ((1u << f.width) - 1);
}

// A field that keeps its value in two pieces: `low` holds value bits
// 0.., `high` the bits above them.
inline uint32_t GetSplit(const uint32_t* regs, FieldPos low, FieldPos high) {
    return Get(regs, low) | Get(regs, high) << low.width;
}

// The fields that both generations have (at their own positions), and the
// ones only one of them has (width 0 on the other).
struct RegisterMap {
    // Bases with VC-1 range mapping: source, other field, reference.
    FieldPos rangeMapYEn[3], rangeMapY[3], rangeMapUvEn[3], rangeMapUv[3], base[3];
    FieldPos dstBase, sclDstBase;
    FieldPos nv12ChromaBase;           // TRB1 only
    FieldPos sclDstClipX, sclDstClipY; // TRB2 only
    FieldPos sclDstSurfaceHeight;      // TRB2 only
    FieldPos bottomBase[3];            // TRB2 only: bottom-field bases of source, other, reference
    FieldPos hsError, vsError;
    FieldPos srcWidth, srcFmt, srcTile, srcHeight, srcPitch;
    FieldPos sclDstFmt, sclDstHeight, sclDstPitch, sclDstWidth;
    FieldPos bltMode, sclMode, enHscl, enVscl, rotation, ds24X, ds24Y, bltSimple, fixColorMode;
    FieldPos enCsc, cscRound;          // TRB1 only (its one unit)
    FieldPos clLeft, clRight, clTop, clBottom;
    FieldPos fixAlpha, rangeMin, rangeMaxRY, rangeMaxGBUV;
    FieldPos hslcYA0, hslcYB0, hslcUvA0, hslcUvA1, hslcUB0, hslcVB0;
    FieldPos sdWidthRatio, sdHeightRatio;
    FieldPos fixColorValue;
    // TRB2 only.
    FieldPos srcEnAlpha, enSr;
    FieldPos blendingEn, dstTile, dstAlphaMode, blendingMode, blendingMethod, blendingRounding, bldAlpha;
    FieldPos dstSurfaceWidth;
    FieldPos diEn, fdEn, mtdEn, twoFrameOutEn, singleSelOth, topFieldFirst;
    FieldPos cmlutEn, ccmEn, hdrEn;
};

// The conversion units of TRB2 (front `cscf`, back `cscb`): nine 13-bit
// coefficients, three 20-bit offsets, enable and round bits.
struct CscFields {
    FieldPos m[9];
    FieldPos off[3];
    FieldPos en, round;
};

constexpr FieldPos F(uint16_t reg, uint8_t lo, uint8_t width) { return FieldPos{reg, lo, width}; }
constexpr FieldPos kNone{};

constexpr RegisterMap kTrb2Map = {
    {F(0, 0, 1), F(1, 0, 1), F(2, 0, 1)},
    {F(0, 1, 3), F(1, 1, 3), F(2, 1, 3)},
    {F(0, 4, 1), F(1, 4, 1), F(2, 4, 1)},
    {F(0, 5, 3), F(1, 5, 3), F(2, 5, 3)},
    {F(0, 8, 24), F(1, 8, 24), F(2, 8, 24)},
    F(3, 8, 24), F(4, 8, 24),
    kNone,
    F(5, 0, 13), F(5, 13, 13),
    F(6, 0, 14),
    {F(7, 8, 24), F(8, 8, 24), F(9, 8, 24)},
    F(12, 0, 15), F(12, 15, 15),
    F(13, 0, 14), F(14, 2, 4), F(14, 6, 1), F(14, 7, 14), F(14, 21, 11),
    F(15, 0, 4), F(15, 4, 14), F(15, 18, 11), F(16, 0, 14),
    F(18, 0, 1), F(18, 1, 1), F(18, 2, 2), F(18, 4, 2), F(18, 9, 2), F(18, 15, 2), F(18, 17, 2), F(18, 19, 1),
    F(18, 22, 2),
    kNone, kNone,
    F(22, 0, 13), F(22, 13, 13), F(23, 0, 13), F(23, 13, 13),
    F(34, 0, 8), F(34, 13, 1), F(34, 14, 2), F(34, 16, 2),
    F(35, 0, 12), F(35, 12, 14), F(36, 0, 15), F(36, 15, 15), F(37, 0, 14), F(37, 14, 14),
    F(38, 0, 16), F(38, 16, 16),
    F(57, 0, 32),
    F(40, 0, 1), F(40, 7, 1),
    F(34, 20, 1), F(59, 14, 1), F(59, 26, 2), F(59, 28, 2), F(59, 30, 1), F(59, 31, 1), F(60, 1, 8),
    F(60, 10, 14),
    F(96, 0, 1), F(96, 1, 1), F(96, 2, 1), F(96, 3, 1), F(96, 5, 1), F(96, 6, 1),
    F(97, 0, 1), F(139, 0, 1), F(230, 0, 1),
};

constexpr RegisterMap kTrb1Map = {
    {F(0, 0, 1), F(1, 0, 1), F(2, 0, 1)},
    {F(0, 1, 3), F(1, 1, 3), F(2, 1, 3)},
    {F(0, 4, 1), F(1, 4, 1), F(2, 4, 1)},
    {F(0, 5, 3), F(1, 5, 3), F(2, 5, 3)},
    {F(0, 8, 24), F(1, 8, 24), F(2, 8, 24)},
    F(3, 1, 31), F(4, 1, 31),
    F(5, 5, 27),
    kNone, kNone,
    kNone,
    {kNone, kNone, kNone},
    F(8, 0, 15), F(8, 15, 15),
    F(9, 0, 14), F(10, 2, 4), F(10, 6, 1), F(10, 7, 14), F(10, 21, 11),
    F(11, 0, 4), F(11, 4, 14), F(11, 18, 11), F(12, 0, 14),
    F(14, 0, 1), F(14, 1, 1), F(14, 2, 2), F(14, 4, 2), F(14, 11, 2), F(14, 17, 2), F(14, 19, 2), F(14, 26, 1),
    F(14, 29, 2),
    F(14, 6, 1), F(14, 7, 1),
    F(18, 0, 13), F(18, 13, 13), F(19, 0, 13), F(19, 13, 13),
    F(26, 0, 8), F(26, 12, 1), F(26, 13, 2), F(26, 15, 2),
    F(27, 0, 12), F(27, 12, 12), F(28, 0, 15), F(28, 15, 15), F(29, 0, 12), F(29, 12, 12),
    F(30, 0, 16), F(30, 16, 16),
    F(37, 0, 32),
    kNone, kNone,
    kNone, kNone, kNone, kNone, kNone, kNone, kNone,
    kNone,
    kNone, kNone, kNone, kNone, kNone, kNone,
    kNone, kNone, kNone,
};

constexpr CscFields kTrb2Front = {
    {F(41, 0, 13), F(41, 13, 13), F(42, 0, 13), F(42, 13, 13), F(43, 0, 13), F(43, 13, 13), F(44, 0, 13),
     F(44, 13, 13), F(45, 0, 13)},
    {F(46, 0, 20), F(47, 0, 20), F(48, 0, 20)},
    F(41, 26, 1), F(41, 27, 1),
};
constexpr CscFields kTrb2Back = {
    {F(49, 0, 13), F(49, 13, 13), F(50, 0, 13), F(50, 13, 13), F(51, 0, 13), F(51, 13, 13), F(52, 0, 13),
     F(52, 13, 13), F(53, 0, 13)},
    {F(54, 0, 20), F(55, 0, 20), F(56, 0, 20)},
    F(49, 26, 1), F(49, 27, 1),
};

// TRB1's one conversion unit: 11-bit coefficients; offsets 0 and 1 are split
// (value bits 0-9 in the lower register's bits 22-31, bits 10-19 in the one
// before it), offset 2 is whole.
constexpr FieldPos kTrb1CscM[9] = {F(32, 0, 11), F(32, 11, 11), F(33, 0, 11), F(33, 11, 11), F(34, 0, 11),
                                   F(34, 11, 11), F(35, 0, 11), F(35, 11, 11), F(36, 0, 11)};
constexpr FieldPos kTrb1CscOff0Low = F(33, 22, 10), kTrb1CscOff0High = F(32, 22, 10);
constexpr FieldPos kTrb1CscOff1Low = F(35, 22, 10), kTrb1CscOff1High = F(34, 22, 10);
constexpr FieldPos kTrb1CscOff2 = F(36, 11, 20);

}  // namespace vpp
}  // namespace qvemu
