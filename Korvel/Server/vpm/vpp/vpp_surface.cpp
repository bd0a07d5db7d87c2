// First stages of every VPP blit: clearing the image and setting the mode
// (Init), the surface descriptions, the VC-1 range mapping, the memory and
// line-buffer arbiter thresholds and the colour fill.
#include <cstring>

#include "vpp_format.h"
#include "vpp_stage_util.h"
#include "vpp_stages.h"

using namespace vppstg;

namespace {

// Translates a blit record into register image fields for two chip generations, each with its own
// set of functions. The init function has to run first: it zeroes the whole image, and on TRB1 it
// also stores the bytes-per-pixel values that the surface function reads back from the work
// record. The later functions write only their own fields, so a field skipped by a condition keeps
// what init left there. Rectangles are half open, and addresses and pitches are reduced to
// register units by shifts and divisions. The arbiter functions take plain flags instead of the
// record.
inline uint32_t RoundUp(uint32_t v, uint32_t m) { return (v + m - 1u) / m * m; }

}  // namespace

// The image is wiped before the parameter check, so a refused blit has already lost its earlier
// contents. Every failing status of the check, including VPP_E_SCALING_RATIO_TRB2, is returned as
// QV_E_INVALIDARG, so a caller that needs the ratio status has to call the check itself.
QVRESULT InitVPPGlobal_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info) {
    if (!ArgsOk("InitVPPGlobal_TRB2", regs, info)) return QV_E_INVALIDARG;
    std::memset(regs, 0, sizeof(*regs));
    if (VPPParamCheck_TRB2(regs, info) != QV_OK) return QV_E_INVALIDARG;
    const VPP_INTERNAL* in = info->pInternal;
    Trb2Set_gb_blt_mode(regs, info->VppMode == VPP_MODE_BLT ? 1u : 0u);
    Trb2Set_gb_rotation_mode(regs, RotationDegreeTIV22VPP(in->RotationDegree));
    Trb2Set_gb_ds4_lsb2force(regs, 1);
    // In BLT mode both fields keep the zero from the memset.
    if (info->VppMode != VPP_MODE_BLT) {
        Trb2Set_gb_hslc_y_a0(regs, 256);
        Trb2Set_gb_hslc_uv_a0(regs, 1024);
    }
    Trb2Set_gb_y_upsample_mode(regs, 1);
    Trb2Set_gb_x_upsample_mode(regs, 1);
    return QV_OK;
}

// Here the check runs before the wipe, the reverse of the TRB2 order. The function also writes to
// the work record: SetVPPSurfaceInfo_TRB1 takes its byte offsets and its rotated source width from
// the values stored here, so it must not run earlier.
QVRESULT InitVPPGlobal_TRB1(_Vpp_Global_regs_TRB1* regs, _VPP_BLT_INFO_TRB1* info) {
    if (!ArgsOk("InitVPPGlobal_TRB1", regs, info)) return QV_E_INVALIDARG;
    if (VPPParamCheck_TRB1(regs, info) != QV_OK) return QV_E_INVALIDARG;
    VPP_INTERNAL* in = info->pInternal;
    const Hw_Surf_Format sf = Fmt(info->pSrcResource);
    in->SrcBpp = GetSurfaceBpp(sf);
    in->DstBpp = GetSurfaceBpp(Fmt(info->pSclDstResource));
    // The second destination is given the pixel size of the scaled destination. pDstResource
    // itself is not looked at, so DstOffset comes out right only when both surfaces use the same
    // pixel size.
    in->Dst2Bpp = in->DstBpp;

    std::memset(regs, 0, sizeof(*regs));
    Trb1Set_gb_signat_sel_io(regs, 3);
    Trb1Set_gb_signat_sel_oo(regs, 2);
    Trb1Set_gb_blt_mode(regs, info->VppMode == VPP_MODE_BLT ? 1u : 0u);
    Trb1Set_gb_rotation_mode(regs, RotationDegreeTIV22VPP(in->RotationDegree));
    Trb1Set_gb_first_slice(regs, 2);
    Trb1Set_gb_mob_fixalpha(regs, 255);
    // Only the low two bits select the index, so the values wrap at four: fdIndex 5 is written as
    // 1.
    Trb1Set_gb_vpp_fd_index(regs, in->fdIndex & 3u);
    if (info->VppMode != VPP_MODE_BLT) {
        Trb1Set_gb_hslc_y_a0(regs, 256);
        Trb1Set_gb_hslc_uv_a0(regs, 1024);
    }
    // Bank mode 0 needs both a deinterlace or denoise blit and source format 99 or 69. Format 68,
    // which IsPacked422 also accepts, gets mode 1 here.
    const bool bank0 = (info->bDIEnable || info->bDenoise) && (sf == 99 || sf == 69);
    Trb1Set_gb_lba_bank_mode(regs, bank0 ? 0u : 1u);
    return QV_OK;
}

// Describes the source, the reference and the destination surfaces to the engine. Base addresses
// are those of the whole surfaces; the position of the destination rectangle travels separately in
// the clip fields, whereas TRB1 adds it to the address.
QVRESULT SetVPPSurfaceInfo_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info) {
    if (!ArgsOk("SetVPPSurfaceInfo_TRB2", regs, info)) return QV_E_INVALIDARG;
    const VPP_INTERNAL* in = info->pInternal;
    const RM_RESOURCE_KRV* S = info->pSrcResource;
    const RM_RESOURCE_KRV* D = info->pSclDstResource;
    const RM_RESOURCE_KRV* D2 = info->pDstResource;
    const TIV2_RECT& sr = info->SrcRect;
    const TIV2_RECT& dr = info->DstRect;
    const uint32_t sbpp = GetSurfaceBpp(Fmt(S));
    const uint32_t dbpp = GetSurfaceBpp(Fmt(D));
    const uint32_t code = VPP_Src_Format_Convert_TRB2((int)Fmt(S), (int)Variant(S));
    const uint32_t sPitch = Pitch(S, info->SrcSubResIdx);
    const uint32_t dPitch = Pitch(D, info->SclDstSubResIdx);

    Trb2Set_gb_cl_left(regs, (uint32_t)sr.left);
    Trb2Set_gb_cl_top(regs, (uint32_t)sr.top);
    // The registers take the last pixel inside the window, while the rectangle ends one past it: a
    // right edge of 1920 is written as 1919. An edge of 0 would wrap around, so right and bottom
    // must be at least 1.
    Trb2Set_gb_cl_right(regs, (uint32_t)sr.right - 1u);
    Trb2Set_gb_cl_bottom(regs, (uint32_t)sr.bottom - 1u);

    // Base addresses are in units of 256 bytes, so 0x12345600 is written as 0x123456 and the low
    // eight bits are lost. A missing surface or allocation gives 0.
    Trb2Set_gb_src_sf_base(regs, Address(S, info->SrcSubResIdx) >> 8);
    if (in->pPrevRefResource)
        Trb2Set_gb_oth_sf_base(regs, Address(in->pPrevRefResource, in->PrevRefSubResIdx) >> 8);
    if (in->pNextRefResource)
        Trb2Set_gb_ref_sf_base(regs, Address(in->pNextRefResource, in->NextRefSubResIdx) >> 8);

    uint32_t srcWidth = RoundUp(Width(S), 32);
    // A linear source with a rotation code above 1 is described by its full line length in pixels,
    // not by its rounded width. A pitch of 7936 bytes at 4 bytes per pixel gives 1984. The test of
    // sbpp prevents a division by zero for a format without a size.
    if (!Tiled(S) && (int32_t)in->RotationDegree > 1 && sbpp != 0) srcWidth = sPitch / sbpp;
    Trb2Set_gb_src_width(regs, srcWidth);
    Trb2Set_gb_src_tile(regs, Tiled(S));
    Trb2Set_gb_src_fmt(regs, code);
    // Tiled sources whose chroma mode is 2 are padded to 16 lines, all others to 2: a height of
    // 1080 becomes 1088 in the first case and stays 1080 in the second.
    const bool tiled420 = GetChmodeFromVPPFormat((int)code) == 2 && Tiled(S);
    Trb2Set_gb_src_height(regs, tiled420 ? RoundUp(Height(S), 16) : RoundUp(Height(S), 2));
    // Pitches are written in units of 32 bytes, so 1920 becomes 60 and a remainder is dropped.
    Trb2Set_gb_src_pitch(regs, sPitch / 32);

    Trb2Set_gb_scl_dst_fmt(regs, VPP_SclDst_Format_Convert_TRB2((int)Fmt(D), (int)Variant(D)));
    // The second destination counts only in two-frame mode; otherwise its base keeps the value
    // from init, even if the resource is set.
    if (D2 && info->b2FrameMode)
        Trb2Set_gb_dst_sf_base(regs, Address(D2, info->DstSubResIdx) >> 8);
    Trb2Set_gb_scl_dst_sf_base(regs, Address(D, info->SclDstSubResIdx) >> 8);
    Trb2Set_gb_dst_tile(regs, Tiled(D));
    Trb2Set_gb_scl_dst_height(regs, (uint32_t)(dr.bottom - dr.top));
    Trb2Set_gb_scl_dst_width(regs, (uint32_t)(dr.right - dr.left));
    Trb2Set_gb_scl_dst_pitch(regs, dPitch / 32);
    // The destination is padded to 16 lines only when it is tiled and has one byte per pixel or
    // format 48. Any other height is passed on unrounded.
    const bool dstAlign16 = Tiled(D) && (dbpp == 1 || Fmt(D) == 48);
    Trb2Set_gb_scl_dst_sf_height(regs, dstAlign16 ? RoundUp(Height(D), 16) : Height(D));
    Trb2Set_gb_dst_sf_width(regs, Width(D));
    Trb2Set_gb_scl_dst_clipx(regs, (uint32_t)dr.left);
    Trb2Set_gb_scl_dst_clipy(regs, (uint32_t)dr.top);
    // This field takes the exclusive right edge as it stands, without the subtraction used for
    // gb_cl_right.
    Trb2Set_gb_dst_end(regs, (uint32_t)dr.right);
    Trb2Set_gb_src_en_alpha(regs, (uint32_t)IsSrcAlphaFormat_hsf(Fmt(S), 0));
    Trb2Set_gb_cpt_en(regs, 1);
    Trb2Set_gb_ldrd_compress(regs, 1);
    Trb2Set_gb_mob_fixalpha(regs, 255);
    return QV_OK;
}

// Unlike the TRB2 function, this one adds the rectangle's position to the destination address and
// keeps the byte offsets in the work record. SrcBpp, DstBpp and Dst2Bpp must already have been
// stored there by InitVPPGlobal_TRB1.
QVRESULT SetVPPSurfaceInfo_TRB1(_Vpp_Global_regs_TRB1* regs, _VPP_BLT_INFO_TRB1* info) {
    if (!ArgsOk("SetVPPSurfaceInfo_TRB1", regs, info)) return QV_E_INVALIDARG;
    VPP_INTERNAL* in = info->pInternal;
    const RM_RESOURCE_KRV* S = info->pSrcResource;
    const RM_RESOURCE_KRV* D = info->pSclDstResource;
    const RM_RESOURCE_KRV* D2 = info->pDstResource;
    const TIV2_RECT& sr = info->SrcRect;
    const TIV2_RECT& dr = info->DstRect;
    const uint32_t sPitch = Pitch(S, info->SrcSubResIdx);
    const uint32_t dPitch = Pitch(D, info->SclDstSubResIdx);

    Trb1Set_gb_src_sf_base(regs, Address(S, info->SrcSubResIdx) >> 8);
    if (in->pPrevRefResource)
        Trb1Set_gb_oth_sf_base(regs, Address(in->pPrevRefResource, in->PrevRefSubResIdx) >> 8);
    if (in->pNextRefResource)
        Trb1Set_gb_ref_sf_base(regs, Address(in->pNextRefResource, in->NextRefSubResIdx) >> 8);
    Trb1Set_gb_src_fmt(regs, VPP_Src_Format_Convert_TRB1((int)Fmt(S)));
    Trb1Set_gb_src_tile(regs, Tiled(S));
    Trb1Set_gb_src_pitch(regs, sPitch / 32);
    uint32_t srcWidth = RoundUp(Width(S), 32);
    // Any rotation other than identity switches a linear source to its line length in pixels; TRB2
    // does so only for codes above 1.
    if (!Tiled(S) && in->RotationDegree != TIV2_ROTATION_IDENTITY && in->SrcBpp != 0)
        srcWidth = sPitch / in->SrcBpp;
    Trb1Set_gb_src_width(regs, srcWidth);
    // Only a linear source of format 120 is padded to 2 lines; every other source, linear or
    // tiled, is padded to 16.
    const bool linearNV12 = !Tiled(S) && Fmt(S) == 120;
    Trb1Set_gb_src_height(regs, linearNV12 ? RoundUp(Height(S), 2) : RoundUp(Height(S), 16));

    // With left 16, top 8, 4 bytes per pixel and a pitch of 7680, the offset is 64 + 61440 = 61504
    // bytes. The base register counts in units of 2 bytes, so this adds 30752 to it.
    in->SclDstOffset = (uint32_t)dr.left * in->DstBpp + (uint32_t)dr.top * dPitch;
    Trb1Set_gb_scl_dst_sf_base(regs, ((Address(D, info->SclDstSubResIdx) + in->SclDstOffset) &
                                      ~1u) >> 1);
    Trb1Set_gb_scl_dst_fmt(regs, VPP_SclDst_Format_Convert_TRB1((int)Fmt(D), 0));
    Trb1Set_gb_scl_dst_height(regs, (uint32_t)(dr.bottom - dr.top));
    Trb1Set_gb_scl_dst_width(regs, (uint32_t)(dr.right - dr.left));
    Trb1Set_gb_scl_dst_pitch(regs, dPitch / 32);
    if (Fmt(D) == 120) {
        // The chroma plane starts Height(D) lines below the base and has half as many lines; left
        // is made even so that it lands on a chroma pair. Left 17, top 8, height 1088 and pitch
        // 1920 give (4 + 1088) * 1920 + 16 = 2096656. This register counts in units of 32 bytes,
        // so the low five bits of the sum are dropped.
        in->SclDstUVOffset = ((uint32_t)dr.top / 2u + Height(D)) * dPitch + ((uint32_t)dr.left & ~1u);
        Trb1Set_gb_nv12l_base_uv(regs, ((Address(D, info->SclDstSubResIdx) + in->SclDstUVOffset) &
                                        ~31u) >> 5);
    }
    // The presence of the resource is enough here; two-frame mode is not asked for as it is on
    // TRB2.
    if (D2) {
        in->DstOffset = (uint32_t)dr.left * in->Dst2Bpp +
                        (uint32_t)dr.top * Pitch(D2, info->DstSubResIdx);
        Trb1Set_gb_dst_sf_base(regs, ((Address(D2, info->DstSubResIdx) + in->DstOffset) & ~1u) >> 1);
    }
    Trb1Set_gb_cl_left(regs, (uint32_t)sr.left);
    Trb1Set_gb_cl_top(regs, (uint32_t)sr.top);
    Trb1Set_gb_cl_right(regs, (uint32_t)sr.right - 1u);
    Trb1Set_gb_cl_bottom(regs, (uint32_t)sr.bottom - 1u);
    return QV_OK;
}

// Each range-map word packs two switches and two 3-bit values: bit 7 and bits 4 to 6 for Y, bit 3
// and bits 0 to 2 for UV. The word 0xB5 gives Y on with value 3, and UV off with value 5. A word
// of 0 leaves the fields as they are, which means off after init.
QVRESULT SetVC1Rangemap_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info) {
    if (!ArgsOk("SetVC1Rangemap_TRB2", regs, info)) return QV_E_INVALIDARG;
    const VPP_INTERNAL* in = info->pInternal;
    const RM_RESOURCE_KRV* S = info->pSrcResource;
    const bool srcP010 = Fmt(S) == 48;

    uint32_t w = RangeMapWord(S);
    if (w != 0 && (Fmt(S) == 120 || srcP010)) {
        Trb2Set_gb_src_range_map_y_en(regs, (w >> 7) & 1u);
        Trb2Set_gb_src_range_map_y(regs, (w >> 4) & 7u);
        Trb2Set_gb_src_range_map_uv_en(regs, (w >> 3) & 1u);
        Trb2Set_gb_src_range_map_uv(regs, w & 7u);
    }
    // The references bring words of their own, because each picture may have been decoded with a
    // different mapping.
    const RM_RESOURCE_KRV* prev = in->pPrevRefResource;
    w = RangeMapWord(prev);
    if (w != 0 && (Fmt(prev) == 120 || srcP010)) {
        Trb2Set_gb_oth_range_map_y_en(regs, (w >> 7) & 1u);
        Trb2Set_gb_oth_range_map_y(regs, (w >> 4) & 7u);
        Trb2Set_gb_oth_range_map_uv_en(regs, (w >> 3) & 1u);
        Trb2Set_gb_oth_range_map_uv(regs, w & 7u);
    }
    const RM_RESOURCE_KRV* next = in->pNextRefResource;
    w = RangeMapWord(next);
    if (w != 0 && (Fmt(next) == 120 || srcP010)) {
        Trb2Set_gb_ref_range_map_y_en(regs, (w >> 7) & 1u);
        Trb2Set_gb_ref_range_map_y(regs, (w >> 4) & 7u);
        Trb2Set_gb_ref_range_map_uv_en(regs, (w >> 3) & 1u);
        Trb2Set_gb_ref_range_map_uv(regs, w & 7u);
    }
    return QV_OK;
}

// Splits the words as the TRB2 function does, but accepts format 120 only, tested on each surface
// separately.
QVRESULT SetVC1Rangemap_TRB1(_Vpp_Global_regs_TRB1* regs, _VPP_BLT_INFO_TRB1* info) {
    if (!ArgsOk("SetVC1Rangemap_TRB1", regs, info)) return QV_E_INVALIDARG;
    const VPP_INTERNAL* in = info->pInternal;
    const RM_RESOURCE_KRV* S = info->pSrcResource;
    uint32_t w = RangeMapWord(S);
    if (w != 0 && Fmt(S) == 120) {
        Trb1Set_gb_src_range_map_y_en(regs, (w >> 7) & 1u);
        Trb1Set_gb_src_range_map_y(regs, (w >> 4) & 7u);
        Trb1Set_gb_src_range_map_uv_en(regs, (w >> 3) & 1u);
        Trb1Set_gb_src_range_map_uv(regs, w & 7u);
    }
    w = RangeMapWord(in->pPrevRefResource);
    if (w != 0 && Fmt(in->pPrevRefResource) == 120) {
        Trb1Set_gb_oth_range_map_y_en(regs, (w >> 7) & 1u);
        Trb1Set_gb_oth_range_map_y(regs, (w >> 4) & 7u);
        Trb1Set_gb_oth_range_map_uv_en(regs, (w >> 3) & 1u);
        Trb1Set_gb_oth_range_map_uv(regs, w & 7u);
    }
    w = RangeMapWord(in->pNextRefResource);
    if (w != 0 && Fmt(in->pNextRefResource) == 120) {
        Trb1Set_gb_ref_range_map_y_en(regs, (w >> 7) & 1u);
        Trb1Set_gb_ref_range_map_y(regs, (w >> 4) & 7u);
        Trb1Set_gb_ref_range_map_uv_en(regs, (w >> 3) & 1u);
        Trb1Set_gb_ref_range_map_uv(regs, w & 7u);
    }
    return QV_OK;
}

namespace {

// One register field, named by its id, and the value that regArbDefault_TRB2 writes to it.
struct ArbValue {
    int id;
    uint32_t value;
};

// Arbiter thresholds of TRB2, shared by both arbiter functions; the bank
// mode depends on the BLT flag and is written apart.
const ArbValue kArbTrb2[] = {
    {TRB2_FID_gb_mifarb_reg, 0},    {TRB2_FID_gb_mifarb_ydiff, 1},  {TRB2_FID_gb_mifarb_ld, 3},
    {TRB2_FID_gb_mifarb_cptr, 7},   {TRB2_FID_gb_mifarb_mtdr, 15},  {TRB2_FID_gb_mifarb_mob, 31},
    {TRB2_FID_gb_mifarb_mtdw, 63},  {TRB2_FID_gb_mifarb_hdrr, 127}, {TRB2_FID_gb_mifarb_hdrw, 255},
    {TRB2_FID_gb_vpparbmode, 0},    {TRB2_FID_gb_vppcntout, 0},     {TRB2_FID_gb_lbamobr, 0},
    {TRB2_FID_gb_lbacptpw, 63},     {TRB2_FID_gb_lbacptmr, 511},    {TRB2_FID_gb_lbadiw, 0},
    {TRB2_FID_gb_lbadir, 1},        {TRB2_FID_gb_lbadirefr, 3},     {TRB2_FID_gb_lbascrr, 7},
    {TRB2_FID_gb_lbasryw, 15},      {TRB2_FID_gb_lbasraw, 31},      {TRB2_FID_gb_lbasruvr, 63},
    {TRB2_FID_gb_lbasryr, 127},     {TRB2_FID_gb_lbasrar, 255},     {TRB2_FID_gb_lbasclyuvw, 1},
    {TRB2_FID_gb_lbasclaw, 3},      {TRB2_FID_gb_lbasruvw, 7},      {TRB2_FID_gb_lbasclyuvr, 15},
    {TRB2_FID_gb_lbasclar, 31},
};

}  // namespace

// Writes the same values as kArbTrb2 through the named accessors and does not read the table, so a
// changed threshold has to be changed in both places.
QVRESULT SetVPPDefaultArbiter_TRB2(_Vpp_Global_regs_TRB2* regs, unsigned int bltFlag) {
    if (regs == nullptr) {
        PrintLog(VPP_LOG_ERR "SetVPPDefaultArbiter_TRB2: null register image.\n");
        return QV_E_INVALIDARG;
    }
    Trb2Set_gb_mifarb_reg(regs, 0);
    Trb2Set_gb_mifarb_ydiff(regs, 1);
    Trb2Set_gb_mifarb_ld(regs, 3);
    Trb2Set_gb_mifarb_cptr(regs, 7);
    Trb2Set_gb_mifarb_mtdr(regs, 15);
    Trb2Set_gb_mifarb_mob(regs, 31);
    Trb2Set_gb_mifarb_mtdw(regs, 63);
    Trb2Set_gb_mifarb_hdrr(regs, 127);
    Trb2Set_gb_mifarb_hdrw(regs, 255);
    Trb2Set_gb_vpparbmode(regs, 0);
    Trb2Set_gb_vppcntout(regs, 0);
    Trb2Set_gb_lbamobr(regs, 0);
    Trb2Set_gb_lbacptpw(regs, 63);
    Trb2Set_gb_lbacptmr(regs, 511);
    Trb2Set_gb_lbadiw(regs, 0);
    Trb2Set_gb_lbadir(regs, 1);
    Trb2Set_gb_lbadirefr(regs, 3);
    Trb2Set_gb_lbascrr(regs, 7);
    Trb2Set_gb_lbasryw(regs, 15);
    Trb2Set_gb_lbasraw(regs, 31);
    Trb2Set_gb_lbasruvr(regs, 63);
    Trb2Set_gb_lbasryr(regs, 127);
    Trb2Set_gb_lbasrar(regs, 255);
    Trb2Set_gb_lbasclyuvw(regs, 1);
    Trb2Set_gb_lbasclaw(regs, 3);
    Trb2Set_gb_lbasruvw(regs, 7);
    Trb2Set_gb_lbasclyuvr(regs, 15);
    Trb2Set_gb_lbasclar(regs, 31);
    // Only a flag of exactly 1 selects bank mode 0; any other nonzero value counts as not set.
    Trb2Set_gb_lba_bank_mode(regs, bltFlag == 1 ? 0u : 1u);
    return QV_OK;
}

// Gives the same result as SetVPPDefaultArbiter_TRB2, but goes through the field ids of the table.
QVRESULT regArbDefault_TRB2(_Vpp_Global_regs_TRB2* regs, unsigned int bltFlag) {
    if (regs == nullptr) {
        PrintLog(VPP_LOG_ERR "regArbDefault_TRB2: null register image.\n");
        return QV_E_INVALIDARG;
    }
    for (const ArbValue& v : kArbTrb2) Vpp_Global_write_reg_TRB2(regs, v.id, 0, (int)v.value);
    Vpp_Global_write_reg_TRB2(regs, TRB2_FID_gb_lba_bank_mode, 0, bltFlag == 1 ? 0 : 1);
    return QV_OK;
}

// Seven of the thresholds depend on the kind of blit; the others are fixed. The caller passes the
// format test as a flag, since this function never sees the surfaces.
QVRESULT SetVPPDefaultArbiter_TRB1(_Vpp_Global_regs_TRB1* regs, unsigned int bDIEnable,
                                   unsigned int bDenoise, int srcIsNV12) {
    if (regs == nullptr) {
        PrintLog(VPP_LOG_ERR "SetVPPDefaultArbiter_TRB1: null register image.\n");
        return QV_E_INVALIDARG;
    }
    uint32_t lbadir = 0, lbadirefr = 1, lbadnsr = 31, lbarptr = 255, lbashpr = 127,
             lbasclr = 511, lbascrr = 63;
    if ((bDIEnable || bDenoise) && srcIsNV12) {
        lbadir = 1023;
        lbadirefr = 1022;
        lbadnsr = 1020;
        lbarptr = 476;
        lbashpr = 220;
        lbasclr = 988;
        // Denoise alone on another format does not get here and keeps the defaults. In this set
        // the five values after the first two are the defaults with the two low bits cleared, such
        // as 252 for 255 and 508 for 511.
        lbascrr = 92;
    } else if (bDIEnable && !srcIsNV12) {
        lbadir = 1020;
        lbadirefr = 1021;
        lbadnsr = 28;
        lbarptr = 252;
        lbashpr = 124;
        lbasclr = 508;
        lbascrr = 60;
    }
    Trb1Set_gb_mifarb_reg(regs, 0);
    Trb1Set_gb_mifarb_ld(regs, 1);
    Trb1Set_gb_mifarb_mob(regs, 15);
    Trb1Set_reserved_mifarb_acr(regs, 7);
    Trb1Set_reserved_mifarb_acw(regs, 63);
    Trb1Set_gb_vpparbmode(regs, 0);
    Trb1Set_gb_vppcntout(regs, 0);
    Trb1Set_gb_lbadiw(regs, 0);
    Trb1Set_gb_lbadir(regs, lbadir);
    Trb1Set_gb_lbadirefr(regs, lbadirefr);
    Trb1Set_gb_lbadnsw(regs, 7);
    Trb1Set_gb_lbadnsr(regs, lbadnsr);
    Trb1Set_gb_lbarptw(regs, 31);
    Trb1Set_gb_lbarptr(regs, lbarptr);
    Trb1Set_gb_lbashpw(regs, 15);
    Trb1Set_gb_lbashpr(regs, lbashpr);
    Trb1Set_gb_lbasclw(regs, 63);
    Trb1Set_gb_lbasclr(regs, lbasclr);
    Trb1Set_gb_lbascrr(regs, lbascrr);
    return QV_OK;
}

// Without a fill request both fields keep their values. The mode is the low two bits of
// bFillColor, so a request of 4 would pass the test and still write mode 0.
QVRESULT SetVPPFillColor_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info) {
    if (!ArgsOk("SetVPPFillColor_TRB2", regs, info)) return QV_E_INVALIDARG;
    if (info->bFillColor) {
        Trb2Set_gb_fixcolor_mode(regs, info->bFillColor & 3u);
        Trb2Set_gb_fixcolor_value(regs, info->FillColor);
    }
    return QV_OK;
}

QVRESULT SetVPPFillColor_TRB1(_Vpp_Global_regs_TRB1* regs, _VPP_BLT_INFO_TRB1* info) {
    if (!ArgsOk("SetVPPFillColor_TRB1", regs, info)) return QV_E_INVALIDARG;
    if (info->bFillColor) {
        Trb1Set_gb_fixcolor_mode(regs, info->bFillColor & 3u);
        Trb1Set_gb_fixcolor_value(regs, info->FillColor);
        // The record itself is switched to BLT mode, so any stage that reads VppMode afterwards
        // sees a plain blit. gb_blt_mode is not written again here.
        info->VppMode = VPP_MODE_BLT;
    }
    return QV_OK;
}
