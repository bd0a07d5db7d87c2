// The fields of a VPP job from the register file of either generation, at
// the positions of vpp_registers.h.
//
// Bases are the register words cut to their fields' bits: TRB2 and the TRB1
// source bits 8-31, TRB1 `gb_dst_sf_base`/`gb_scl_dst_sf_base` bits 1-31 (the
// destination rectangle's offset is in them), TRB1 `gb_nv12l_base_uv` bits
// 5-31. The TRB2 destination lies at `gb_scl_dst_clipx`/`_clipy` from its
// base, the TRB1 one at its base.
#include "vpp_fields.h"

#include "vpp_registers.h"

namespace qvemu {
namespace vpp {
namespace {

int32_t Signed(uint32_t v, uint32_t bits) {
    uint32_t sign = 1u << (bits - 1);
    return static_cast<int32_t>(v & (sign - 1)) - static_cast<int32_t>(v & sign);
}

RangeMap RangeOf(const uint32_t* r, const RegisterMap& m, int i) {
    RangeMap out;
    out.yOn = Get(r, m.rangeMapYEn[i]) != 0;
    out.y = Get(r, m.rangeMapY[i]);
    out.uvOn = Get(r, m.rangeMapUvEn[i]) != 0;
    out.uv = Get(r, m.rangeMapUv[i]);
    return out;
}

// HSLC: the identity the set-up writes without colour adjustment (0x100,
// 0x400, 0...) and the all-zero unit of a blit in BLT mode both pass the
// picture unchanged.
Hslc HslcOf(const uint32_t* r, const RegisterMap& m, ChipGen gen) {
    Hslc h;
    uint32_t ya0 = Get(r, m.hslcYA0), yb0 = Get(r, m.hslcYB0), uva0 = Get(r, m.hslcUvA0);
    uint32_t uva1 = Get(r, m.hslcUvA1), ub0 = Get(r, m.hslcUB0), vb0 = Get(r, m.hslcVB0);
    bool zero = (ya0 | yb0 | uva0 | uva1 | ub0 | vb0) == 0;
    bool identity = ya0 == 0x100 && uva0 == 0x400 && (yb0 | uva1 | ub0 | vb0) == 0;
    h.active = !zero && !identity;
    h.yA0 = static_cast<int32_t>(ya0);  // contrast: an unsigned gain
    h.yB0 = Signed(yb0, m.hslcYB0.width);
    h.uvA0 = Signed(uva0, m.hslcUvA0.width);
    h.uvA1 = Signed(uva1, m.hslcUvA1.width);
    h.uB0 = Signed(ub0, m.hslcUB0.width);
    h.vB0 = Signed(vb0, m.hslcVB0.width);
    h.scale = gen == ChipGen::TRB2 ? 4 : 1;
    return h;
}

void ReadCommon(const uint32_t* r, const RegisterMap& m, JobFields& f) {
    f.src.address = Get(r, m.base[0]) << 8;
    f.src.code = Get(r, m.srcFmt);
    f.src.tiled = Get(r, m.srcTile) != 0;
    f.src.width = Get(r, m.srcWidth);
    f.src.height = Get(r, m.srcHeight);
    f.src.pitch = Get(r, m.srcPitch) * 32;
    f.other = f.src;
    f.other.address = Get(r, m.base[1]) << 8;
    f.srcRange = RangeOf(r, m, 0);
    f.otherRange = RangeOf(r, m, 1);
    f.dst.code = Get(r, m.sclDstFmt);
    f.dst.pitch = Get(r, m.sclDstPitch) * 32;
    f.dstW = Get(r, m.sclDstWidth);
    f.dstH = Get(r, m.sclDstHeight);
    f.clLeft = Get(r, m.clLeft);
    f.clRight = Get(r, m.clRight);
    f.clTop = Get(r, m.clTop);
    f.clBottom = Get(r, m.clBottom);
    f.blt = Get(r, m.bltMode) != 0;
    f.simple = Get(r, m.bltSimple) != 0;
    f.fillMode = Get(r, m.fixColorMode);
    f.fillValue = Get(r, m.fixColorValue);
    f.rotation = Get(r, m.rotation);
    f.hMode = Get(r, m.enHscl);
    f.vMode = Get(r, m.enVscl);
    f.hRatio = Get(r, m.sdWidthRatio);
    f.vRatio = Get(r, m.sdHeightRatio);
    f.hPhase = Get(r, m.hsError);
    f.vPhase = Get(r, m.vsError);
    f.ds24X = Get(r, m.ds24X);
    f.ds24Y = Get(r, m.ds24Y);
    f.filter = Get(r, m.sclMode);
    f.fixAlpha = Get(r, m.fixAlpha);
    f.rangeMin = Get(r, m.rangeMin);
    f.rangeMaxRY = Get(r, m.rangeMaxRY);
    f.rangeMaxGBUV = Get(r, m.rangeMaxGBUV);
}

void ReadCsc(const uint32_t* r, const CscFields& c, CscUnit* u) {
    u->enabled = Get(r, c.en) != 0;
    u->round = Get(r, c.round) != 0;
    for (int i = 0; i < 9; ++i)
        u->m[i] = Signed(Get(r, c.m[i]), 13);
    for (int i = 0; i < 3; ++i)
        u->off[i] = Signed(Get(r, c.off[i]), 20);
    u->fraction = 10;
}

// TRB2's deinterlacer threshold `gb_di_th` (register 79 bits 0-7) and
// history reset `gb_reset_hqvpp` (register 96 bit 7).
constexpr FieldPos kTrb2DiTh = F(79, 0, 8);
constexpr FieldPos kTrb2ResetHistory = F(96, 7, 1);
// TRB1 `gb_di_th`: register 40 bits 8-15.
constexpr FieldPos kTrb1DiTh = F(40, 8, 8);

JobFields ReadTrb2(const uint32_t* r, uint32_t command) {
    const RegisterMap& m = kTrb2Map;
    JobFields f;
    f.gen = ChipGen::TRB2;
    f.command = command;
    ReadCommon(r, m, f);
    f.dst.address = Get(r, m.sclDstBase) << 8;
    f.dst.tiled = Get(r, m.dstTile) != 0;
    f.dst.width = Get(r, m.dstSurfaceWidth);
    f.dst.height = Get(r, m.sclDstSurfaceHeight);
    f.dstX = Get(r, m.sclDstClipX);
    f.dstY = Get(r, m.sclDstClipY);
    f.srcAlpha = Get(r, m.srcEnAlpha) != 0;
    ReadCsc(r, kTrb2Front, &f.front);
    ReadCsc(r, kTrb2Back, &f.back);
    f.hslc = HslcOf(r, m, ChipGen::TRB2);
    f.twoFrame = Get(r, m.twoFrameOutEn) != 0;
    f.dst2 = f.dst;
    f.dst2.address = Get(r, m.dstBase) << 8;

    f.blend.on = Get(r, m.blendingEn) != 0;
    f.blend.premultiplied = Get(r, m.blendingMethod) != 0;
    f.blend.rounding = Get(r, m.blendingRounding) != 0;
    f.blend.mode = Get(r, m.blendingMode);
    f.blend.planeAlpha = Get(r, m.bldAlpha);
    f.blend.alphaOut = Get(r, m.dstAlphaMode);

    f.di.on = Get(r, m.diEn) != 0;
    f.di.motionAdaptive = Get(r, m.mtdEn) != 0;
    f.di.topFirst = Get(r, m.topFieldFirst) != 0;
    f.di.reset = Get(r, kTrb2ResetHistory) != 0;
    f.di.threshold = Get(r, kTrb2DiTh);

    const struct {
        uint32_t on;
        uint32_t unit;
    } recorded[] = {
        {Get(r, m.fdEn), kVppUnitFilmDetect},
        {Get(r, m.hdrEn), kVppUnitHdr},
        {Get(r, m.ccmEn), kVppUnitColourManagement},
        {Get(r, m.cmlutEn), kVppUnitLut},
        {Get(r, m.enSr), kVppUnitSuperResolution},
    };
    for (const auto& u : recorded)
        if (u.on)
            f.recordedUnits |= u.unit;
    return f;
}

// TRB1 command-word bits of the units the engine runs besides the image.
constexpr uint32_t kTrb1Deinterlace = 1u << 3;
constexpr uint32_t kTrb1FirstFrame = 1u << 5;
constexpr uint32_t kTrb1Denoise = 1u << 8;
constexpr uint32_t kTrb1FilmDetect = 1u << 14;
constexpr uint32_t kTrb1Sharpness = 1u << 17;
constexpr uint32_t kTrb1TwoFrame = 1u << 18;
constexpr uint32_t kTrb1FieldFirst = 1u << 19;

JobFields ReadTrb1(const uint32_t* r, uint32_t command) {
    const RegisterMap& m = kTrb1Map;
    JobFields f;
    f.gen = ChipGen::TRB1;
    f.command = command;
    ReadCommon(r, m, f);
    f.dst.address = Get(r, m.sclDstBase) << 1;
    // The chroma base keeps bits 5-31; the column within 32 bytes is the
    // luma base's (its rectangle's left edge, rounded down to even).
    f.dst.chromaAddress = Get(r, m.nv12ChromaBase) << 5 | (f.dst.address & 0x1E);
    f.dst.explicitChroma = true;
    f.dst.width = f.dstW;
    f.dst.height = f.dstH;
    // The TRB1 image has no alpha switch: BLT copies carry the source's
    // alpha (so that byte runs arrive byte for byte), the progressive path
    // writes `gb_mob_fixalpha`.
    f.srcAlpha = f.blt;
    CscUnit& u = f.front;
    u.enabled = Get(r, m.enCsc) != 0;
    u.round = Get(r, m.cscRound) != 0;
    for (int i = 0; i < 9; ++i)
        u.m[i] = Signed(Get(r, kTrb1CscM[i]), 11);
    u.off[0] = Signed(GetSplit(r, kTrb1CscOff0Low, kTrb1CscOff0High), 20);
    u.off[1] = Signed(GetSplit(r, kTrb1CscOff1Low, kTrb1CscOff1High), 20);
    u.off[2] = Signed(Get(r, kTrb1CscOff2), 20);
    u.fraction = 8;
    f.hslc = HslcOf(r, m, ChipGen::TRB1);
    f.twoFrame = (command & kTrb1TwoFrame) != 0;
    f.dst2 = f.dst;
    f.dst2.address = Get(r, m.dstBase) << 1;
    f.dst2.explicitChroma = false;  // a second destination is never NV12
    // The TRB1 deinterlacer always adapts to motion.
    f.di.on = (command & kTrb1Deinterlace) != 0;
    f.di.motionAdaptive = true;
    f.di.topFirst = (command & kTrb1FieldFirst) != 0;
    f.di.reset = (command & kTrb1FirstFrame) != 0;
    f.di.threshold = Get(r, kTrb1DiTh);
    const struct {
        uint32_t bit;
        uint32_t unit;
    } recorded[] = {
        {kTrb1Denoise, kVppUnitDenoise},
        {kTrb1FilmDetect, kVppUnitFilmDetect},
        {kTrb1Sharpness, kVppUnitSharpness},
    };
    for (const auto& b : recorded)
        if (command & b.bit)
            f.recordedUnits |= b.unit;
    return f;
}

}  // namespace

uint32_t RegisterCount(ChipGen gen) { return gen == ChipGen::TRB1 ? kTrb1Registers : kTrb2Registers; }

Pix PixOf(ChipGen gen, uint32_t code, bool destination) {
    if (gen == ChipGen::TRB1) {
        switch (code) {
        case 1: return Pix::R5g6b5;
        case 2: return Pix::Rgba8;
        case 3: return Pix::Bgra8;
        case 4: return Pix::Ayuv;
        case 5: return Pix::Yuy2;
        case 6: return Pix::Nv12;
        case 7: return destination ? Pix::Nv12 : Pix::None;
        default: return Pix::None;
        }
    }
    switch (code) {
    case 2: return Pix::Rgba8;
    case 3: return Pix::Bgra8;
    case 4: return Pix::Ayuv;
    case 5: return Pix::Yuy2;
    case 6: return Pix::Uyvy;
    case 7:
    case 8: return Pix::Nv12;
    case 9: return destination ? Pix::None : Pix::Yv12;
    case 10: return Pix::Rgb10BLow;
    case 11: return Pix::Rgb10RLow;
    case 14: return Pix::P010;
    default: return Pix::None;  // 12 names both 10-bit orders
    }
}

bool IsYuv(Pix p) {
    return p == Pix::Nv12 || p == Pix::Yuy2 || p == Pix::Uyvy || p == Pix::Ayuv || p == Pix::P010 ||
           p == Pix::Yv12;
}

bool IsPlanar420(Pix p) { return p == Pix::Nv12 || p == Pix::P010 || p == Pix::Yv12; }

bool HasAlpha(Pix p) {
    return p == Pix::Rgba8 || p == Pix::Bgra8 || p == Pix::Rgb10BLow || p == Pix::Rgb10RLow || p == Pix::Ayuv;
}

uint32_t ElementBytes(Pix p) {
    switch (p) {
    case Pix::Nv12:
    case Pix::Yv12: return 1;
    case Pix::Yuy2:
    case Pix::Uyvy:
    case Pix::R5g6b5:
    case Pix::P010: return 2;
    case Pix::None: return 0;
    default: return 4;
    }
}

JobFields ReadFields(ChipGen gen, const uint32_t* regs, uint32_t command) {
    JobFields f = gen == ChipGen::TRB1 ? ReadTrb1(regs, command) : ReadTrb2(regs, command);
    if (f.di.on)
        f.recordedUnits |= kVppUnitDeinterlace;
    if (f.twoFrame)
        f.recordedUnits |= kVppUnitTwoFrame;
    if (f.blend.on)
        f.recordedUnits |= kVppUnitBlending;
    if (f.hslc.active)
        f.recordedUnits |= kVppUnitColourAdjust;
    f.src.pix = PixOf(gen, f.src.code, false);
    f.other.pix = f.src.pix;
    f.dst.pix = PixOf(gen, f.dst.code, true);
    f.dst2.pix = f.dst.pix;
    return f;
}

}  // namespace vpp
}  // namespace qvemu
