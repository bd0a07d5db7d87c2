// The fields of a VPP job from the register file of either generation.
//
// Bases are the register words cut to their fields' bits: TRB2 and the TRB1
// source bits 8-31, TRB1 `gb_dst_sf_base`/`gb_scl_dst_sf_base` bits 1-31 (the
// destination rectangle's offset is in them), TRB1 `gb_nv12l_base_uv` bits
// 5-31. The TRB2 destination lies at `gb_scl_dst_clipx`/`_clipy` from its
// base, the TRB1 one at its base.
#include "vpp_fields.h"

#include "vpp_regs_trb1.h"
#include "vpp_regs_trb2.h"

namespace qvemu {
namespace vpp {
namespace {

int32_t Signed(uint32_t v, uint32_t bits) {
    uint32_t sign = 1u << (bits - 1);
    return static_cast<int32_t>(v & (sign - 1)) - static_cast<int32_t>(v & sign);
}

// HSLC neither all 0 (a blit in BLT mode leaves it so) nor the identity that
// the set-up writes without colour adjustment.
bool ColourAdjust(uint32_t ya0, uint32_t yb0, uint32_t uva0, uint32_t uva1, uint32_t ub0, uint32_t vb0) {
    bool zero = (ya0 | yb0 | uva0 | uva1 | ub0 | vb0) == 0;
    bool identity = ya0 == 0x100 && uva0 == 0x400 && (yb0 | uva1 | ub0 | vb0) == 0;
    return !zero && !identity;
}

// Fields of the same name and meaning in both images.
#define QV_VPP_COMMON_FIELDS(P)                                                                       \
    f.src.address = P##Get_gb_src_sf_base(r) << 8;                                                    \
    f.src.code = P##Get_gb_src_fmt(r);                                                                \
    f.src.tiled = P##Get_gb_src_tile(r) != 0;                                                         \
    f.src.width = P##Get_gb_src_width(r);                                                             \
    f.src.height = P##Get_gb_src_height(r);                                                           \
    f.src.pitch = P##Get_gb_src_pitch(r) * 32;                                                        \
    f.dst.code = P##Get_gb_scl_dst_fmt(r);                                                            \
    f.dst.pitch = P##Get_gb_scl_dst_pitch(r) * 32;                                                    \
    f.dstW = P##Get_gb_scl_dst_width(r);                                                              \
    f.dstH = P##Get_gb_scl_dst_height(r);                                                             \
    f.clLeft = P##Get_gb_cl_left(r);                                                                  \
    f.clRight = P##Get_gb_cl_right(r);                                                                \
    f.clTop = P##Get_gb_cl_top(r);                                                                    \
    f.clBottom = P##Get_gb_cl_bottom(r);                                                              \
    f.blt = P##Get_gb_blt_mode(r) != 0;                                                               \
    f.simple = P##Get_gb_blt_simple(r) != 0;                                                          \
    f.fillMode = P##Get_gb_fixcolor_mode(r);                                                          \
    f.fillValue = P##Get_gb_fixcolor_value(r);                                                        \
    f.rotation = P##Get_gb_rotation_mode(r);                                                          \
    f.hMode = P##Get_gb_en_hscl(r);                                                                   \
    f.vMode = P##Get_gb_en_vscl(r);                                                                   \
    f.hRatio = P##Get_gb_sd_width_ratio(r);                                                           \
    f.vRatio = P##Get_gb_sd_height_ratio(r);                                                          \
    f.hPhase = P##Get_gb_hs_error(r);                                                                 \
    f.vPhase = P##Get_gb_vs_error(r);                                                                 \
    f.ds24X = P##Get_gb_ds_24_x(r);                                                                   \
    f.ds24Y = P##Get_gb_ds_24_y(r);                                                                   \
    f.filter = P##Get_gb_scl_mode(r);                                                                 \
    f.fixAlpha = P##Get_gb_mob_fixalpha(r);                                                           \
    f.rangeMin = P##Get_gb_mob_range_min(r);                                                          \
    f.rangeMaxRY = P##Get_gb_mob_range_maxry(r);                                                      \
    f.rangeMaxGBUV = P##Get_gb_mob_range_maxgbuv(r);                                                  \
    if (ColourAdjust(P##Get_gb_hslc_y_a0(r), P##Get_gb_hslc_y_b0(r), P##Get_gb_hslc_uv_a0(r),         \
                     P##Get_gb_hslc_uv_a1(r), P##Get_gb_hslc_u_b0(r), P##Get_gb_hslc_v_b0(r)))        \
        f.recordedUnits |= kVppUnitColourAdjust;

#define QV_VPP_TRB2_UNIT(u, unit)                                                                     \
    unit.enabled = Trb2Get_gb_csc##u##_en(r) != 0;                                                    \
    unit.round = Trb2Get_gb_csc##u##_round(r) != 0;                                                   \
    unit.m[0] = Signed(Trb2Get_gb_csc##u##_m_00(r), 13);                                              \
    unit.m[1] = Signed(Trb2Get_gb_csc##u##_m_01(r), 13);                                              \
    unit.m[2] = Signed(Trb2Get_gb_csc##u##_m_02(r), 13);                                              \
    unit.m[3] = Signed(Trb2Get_gb_csc##u##_m_10(r), 13);                                              \
    unit.m[4] = Signed(Trb2Get_gb_csc##u##_m_11(r), 13);                                              \
    unit.m[5] = Signed(Trb2Get_gb_csc##u##_m_12(r), 13);                                              \
    unit.m[6] = Signed(Trb2Get_gb_csc##u##_m_20(r), 13);                                              \
    unit.m[7] = Signed(Trb2Get_gb_csc##u##_m_21(r), 13);                                              \
    unit.m[8] = Signed(Trb2Get_gb_csc##u##_m_22(r), 13);                                              \
    unit.off[0] = Signed(Trb2Get_gb_csc##u##_off_00(r), 20);                                          \
    unit.off[1] = Signed(Trb2Get_gb_csc##u##_off_01(r), 20);                                          \
    unit.off[2] = Signed(Trb2Get_gb_csc##u##_off_02(r), 20);                                          \
    unit.fraction = 10;

JobFields ReadTrb2(const _Vpp_Global_regs_TRB2* r, uint32_t command) {
    JobFields f;
    f.gen = ChipGen::TRB2;
    f.command = command;
    QV_VPP_COMMON_FIELDS(Trb2)
    f.dst.address = Trb2Get_gb_scl_dst_sf_base(r) << 8;
    f.dst.tiled = Trb2Get_gb_dst_tile(r) != 0;
    f.dst.width = Trb2Get_gb_dst_sf_width(r);
    f.dst.height = Trb2Get_gb_scl_dst_sf_height(r);
    f.dstX = Trb2Get_gb_scl_dst_clipx(r);
    f.dstY = Trb2Get_gb_scl_dst_clipy(r);
    f.srcAlpha = Trb2Get_gb_src_en_alpha(r) != 0;
    QV_VPP_TRB2_UNIT(f, f.front)
    QV_VPP_TRB2_UNIT(b, f.back)
    f.twoFrame = Trb2Get_gb_two_frame_out_en(r) != 0;
    f.dst2 = f.dst;
    f.dst2.address = Trb2Get_gb_dst_sf_base(r) << 8;
    const struct {
        uint32_t on;
        uint32_t unit;
    } recorded[] = {
        {Trb2Get_gb_di_en(r), kVppUnitDeinterlace},
        {Trb2Get_gb_fd_en(r), kVppUnitFilmDetect},
        {f.twoFrame, kVppUnitTwoFrame},
        {Trb2Get_gb_hdr_en(r), kVppUnitHdr},
        {Trb2Get_gb_ccm_en(r), kVppUnitColourManagement},
        {Trb2Get_gb_cmlut_en(r), kVppUnitLut},
        {Trb2Get_gb_en_sr(r), kVppUnitSuperResolution},
        {Trb2Get_gb_mob_blending_en(r), kVppUnitBlending},
    };
    for (const auto& u : recorded)
        if (u.on)
            f.recordedUnits |= u.unit;
    return f;
}

// TRB1 command-word bits of the units the engine runs besides the image.
constexpr uint32_t kTrb1Deinterlace = 1u << 3;
constexpr uint32_t kTrb1Denoise = 1u << 8;
constexpr uint32_t kTrb1FilmDetect = 1u << 14;
constexpr uint32_t kTrb1Sharpness = 1u << 17;
constexpr uint32_t kTrb1TwoFrame = 1u << 18;

JobFields ReadTrb1(const _Vpp_Global_regs_TRB1* r, uint32_t command) {
    JobFields f;
    f.gen = ChipGen::TRB1;
    f.command = command;
    QV_VPP_COMMON_FIELDS(Trb1)
    f.dst.address = Trb1Get_gb_scl_dst_sf_base(r) << 1;
    // The chroma base keeps bits 5-31; the column within 32 bytes is the
    // luma base's (its rectangle's left edge, rounded down to even).
    f.dst.chromaAddress = Trb1Get_gb_nv12l_base_uv(r) << 5 | (f.dst.address & 0x1E);
    f.dst.explicitChroma = true;
    f.dst.width = f.dstW;
    f.dst.height = f.dstH;
    // The TRB1 image has no alpha switch: BLT copies carry the source's
    // alpha (so that byte runs arrive byte for byte), the progressive path
    // writes `gb_mob_fixalpha`.
    f.srcAlpha = f.blt;
    CscUnit& u = f.front;
    u.enabled = Trb1Get_gb_en_csc(r) != 0;
    u.round = Trb1Get_gb_csc_round(r) != 0;
    const uint32_t m[9] = {Trb1Get_gb_csc_m_00(r), Trb1Get_gb_csc_m_01(r), Trb1Get_gb_csc_m_02(r),
                           Trb1Get_gb_csc_m_10(r), Trb1Get_gb_csc_m_11(r), Trb1Get_gb_csc_m_12(r),
                           Trb1Get_gb_csc_m_20(r), Trb1Get_gb_csc_m_21(r), Trb1Get_gb_csc_m_22(r)};
    for (int i = 0; i < 9; ++i)
        u.m[i] = Signed(m[i], 11);
    u.off[0] = Signed(Trb1Get_gb_csc_off_0(r), 20);
    u.off[1] = Signed(Trb1Get_gb_csc_off_1(r), 20);
    u.off[2] = Signed(Trb1Get_gb_csc_off_2(r), 20);
    u.fraction = 8;
    f.twoFrame = (command & kTrb1TwoFrame) != 0;
    f.dst2 = f.dst;
    f.dst2.address = Trb1Get_gb_dst_sf_base(r) << 1;
    f.dst2.explicitChroma = false;  // a second destination is never NV12
    const struct {
        uint32_t bit;
        uint32_t unit;
    } recorded[] = {
        {kTrb1Deinterlace, kVppUnitDeinterlace}, {kTrb1Denoise, kVppUnitDenoise},
        {kTrb1FilmDetect, kVppUnitFilmDetect},   {kTrb1Sharpness, kVppUnitSharpness},
        {kTrb1TwoFrame, kVppUnitTwoFrame},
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
    case 10: return Pix::Rgb10BLow;
    case 11: return Pix::Rgb10RLow;
    default: return Pix::None;  // 12 names both 10-bit orders; 14 is P010
    }
}

bool IsYuv(Pix p) { return p == Pix::Nv12 || p == Pix::Yuy2 || p == Pix::Uyvy || p == Pix::Ayuv; }

bool HasAlpha(Pix p) {
    return p == Pix::Rgba8 || p == Pix::Bgra8 || p == Pix::Rgb10BLow || p == Pix::Rgb10RLow || p == Pix::Ayuv;
}

uint32_t ElementBytes(Pix p) {
    switch (p) {
    case Pix::Nv12: return 1;
    case Pix::Yuy2:
    case Pix::Uyvy:
    case Pix::R5g6b5: return 2;
    case Pix::None: return 0;
    default: return 4;
    }
}

JobFields ReadFields(ChipGen gen, const uint32_t* regs, uint32_t command) {
    JobFields f;
    if (gen == ChipGen::TRB1) {
        _Vpp_Global_regs_TRB1 image;
        for (uint32_t i = 0; i < kTrb1Registers; ++i)
            image.reg[i] = regs[i];
        f = ReadTrb1(&image, command);
    } else {
        _Vpp_Global_regs_TRB2 image;
        for (uint32_t i = 0; i < kTrb2Registers; ++i)
            image.reg[i] = regs[i];
        f = ReadTrb2(&image, command);
    }
    f.src.pix = PixOf(gen, f.src.code, false);
    f.dst.pix = PixOf(gen, f.dst.code, true);
    f.dst2.pix = f.dst.pix;
    return f;
}

}  // namespace vpp
}  // namespace qvemu
