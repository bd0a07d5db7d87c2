/*
 * Works out which source pixels a stream reads and which destination pixels it fills, then writes
 * that geometry, the surface bases and the formats into the register image. Steps 1 to 6 work on
 * 64-bit locals, and apart from a rounded ScaleY they store nothing until both windows are known
 * to be non-empty. Step 7 stores the windows, and the later steps fill in the remaining fields.
 * Some of those read back fields set a few lines earlier, so the order of the setters matters. A
 * refusal after step 7 leaves the image and the common parameters partly written.
 */
#include "vpp_tv_surface_trb2.h"

#include <algorithm>
#include <cmath>

#include "Korvel/Server/vpm/vpp/vpp_format.h"
#include "Korvel/Server/vpm/vpp/vpp_helpers.h"
#include "Korvel/Server/vpm/vpp/vpp_log.h"
#include "vpp_tv_util.h"

namespace {

// The formats whose chroma is subsampled: packed 4:2:2 (99, 68) and the
// two-plane 4:2:0 formats (120, 48).
bool subsampled(Hw_Surf_Format f) { return f == 99 || f == 68 || f == 120 || f == 48; }
bool twoPlane420(Hw_Surf_Format f) { return f == 120 || f == 48; }
// Rounds down to an even number, so 7 becomes 6 and 6 stays.
int64_t evenDown(int64_t v) { return v & ~int64_t(1); }
// Packed points hold x in the low 16 bits and y in the high 16: 0x00100020 is x 32, y 16. Widening
// to 64 bits lets later differences go negative instead of wrapping.
int64_t lowHalf(uint32_t packed) { return packed & 0xFFFFu; }
int64_t highHalf(uint32_t packed) { return packed >> 16; }

// Base address of subresource 0 in units of 1 << shift bytes; a shift of 8 turns 0x12300 into
// 0x123. A surface without an allocation gives base 0.
uint32_t baseOf(const RM_RESOURCE_KRV* res, unsigned shift) {
    const MM_ALLOCATION_KRV* a = vppGetSubResAllocation(res, 0);
    return a ? a->GpuAddress >> shift : 0u;
}

// Surface of a stream slot, null for a slot past the stream table.
RM_RESOURCE_KRV* slotSurface(RM_RESOURCE_KRV* const* table, uint32_t slot) {
    return slot < VPP_AUTOTEST_STREAMS ? table[slot] : nullptr;
}

// The fields of one input surface: its base, its second-field base and the
// four range-map fields (Y enable, Y, UV enable, UV).
struct SurfaceIds {
    // The order of rangeMap must match the order of parts in programSurface, which pairs the two
    // by index.
    int base, botBase, rangeMap[4];
};
const SurfaceIds kSourceIds = {
    TRB2_FID_gb_src_sf_base, TRB2_FID_gb_src_sf_bot_base,
    {TRB2_FID_gb_src_range_map_y_en, TRB2_FID_gb_src_range_map_y,
     TRB2_FID_gb_src_range_map_uv_en, TRB2_FID_gb_src_range_map_uv}};
const SurfaceIds kOtherIds = {
    TRB2_FID_gb_oth_sf_base, TRB2_FID_gb_oth_sf_bot_base,
    {TRB2_FID_gb_oth_range_map_y_en, TRB2_FID_gb_oth_range_map_y,
     TRB2_FID_gb_oth_range_map_uv_en, TRB2_FID_gb_oth_range_map_uv}};
const SurfaceIds kReferenceIds = {
    TRB2_FID_gb_ref_sf_base, TRB2_FID_gb_ref_sf_bot_base,
    {TRB2_FID_gb_ref_range_map_y_en, TRB2_FID_gb_ref_range_map_y,
     TRB2_FID_gb_ref_range_map_uv_en, TRB2_FID_gb_ref_range_map_uv}};

// A range-map byte holds Y enable in bit 7, Y in bits 4-6, UV enable in bit 3
// and UV in bits 0-2.
void programSurface(_Vpp_Global_regs_TRB2* image, const RM_RESOURCE_KRV* res,
                    const RM_RESOURCE_KRV* second, uint32_t fieldSplit, uint32_t rangeMap,
                    const SurfaceIds& ids) {
    Vpp_Global_write_reg_TRB2(image, ids.base, 0, (int)baseOf(res, 8));
    if (fieldSplit) Vpp_Global_write_reg_TRB2(image, ids.botBase, 0, (int)baseOf(second, 8));
    // For example 0xB5 splits into Y enable 1, Y 3, UV enable 0 and UV 5.
    const uint32_t parts[4] = {(rangeMap >> 7) & 1u, (rangeMap >> 4) & 7u, (rangeMap >> 3) & 1u,
                               rangeMap & 7u};
    for (int k = 0; k < 4; ++k) Vpp_Global_write_reg_TRB2(image, ids.rangeMap[k], 0, (int)parts[k]);
}

// trunc(x) when it fits 32 signed bits.
bool truncFits(double x, int64_t* out) {
    const double t = std::trunc(x);
    // The test is written as a negated range so that NaN, which fails both comparisons, is refused
    // too. On refusal *out keeps its old value.
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) return false;
    *out = (int64_t)t;
    return true;
}

QVRESULT refuse(const char* why) {
    PrintLog(VPP_LOG_ERR "regsetSurface_TRB2: %s\n", why);
    return QV_E_INVALIDARG;
}

}  // namespace

QVRESULT regsetSurface_TRB2(_Vpp_Global_regs_TRB2* image, const VPP_ISPVECTOR_tag_TRB2* vector,
                            VPM9_VPP_SUBSTREAM_MAN_KRV* manager, _VPT_PPCOMMON* common,
                            uint32_t streamIndex, uint32_t srcHeight,
                            MM_ALLOCATION_KRV* ysumAlloc, TIV2Server_krv* server) {
    if (image == nullptr || vector == nullptr || manager == nullptr || common == nullptr)
        return refuse("no register image, vector, substream manager or common parameters.");
    if (streamIndex >= VPP_AUTOTEST_STREAMS) return refuse("stream index out of range.");
    RM_RESOURCE_KRV* src = manager->pStreamRes[streamIndex];
    const RM_RESOURCE_KRV* dst0 = manager->pDst[0];
    const RM_RESOURCE_KRV* dst1 = manager->pDst[1];
    if (src == nullptr || dst0 == nullptr || dst1 == nullptr)
        return refuse("the stream or a destination has no surface.");
    VPP_SUBSTREAM_INFO& stream = manager->Stream[streamIndex];
    const float scaleX = stream.ScaleX;
    // Both scales are later used as divisors when a window is clamped, so zero, negative, infinite
    // and NaN values have to stop here.
    if (!std::isfinite(scaleX) || !(scaleX > 0.0f) || !std::isfinite(stream.ScaleY) ||
        !(stream.ScaleY > 0.0f))
        return refuse("the stream's scale is not finite and positive.");
    // This is a reference to the caller's record, not a copy, so values stored through common
    // further down are also seen through c.
    const _VPT_PPCOMMON& c = *common;
    const VPP_ISPVECTOR_tag_TRB2& w = *vector;
    // With an odd Rotation the axes swap: destination height is matched with source columns and
    // destination width with source rows.
    const bool odd = (c.Rotation & 1u) != 0;
    const Hw_Surf_Format sf = src->Hw_Surf_Format, d0f = dst0->Hw_Surf_Format;
    const uint32_t srcCode = VPP_Src_Format_Convert_TRB2((int)sf, (int)src->VppVariant);
    const int cm = GetChmodeFromVPPFormat((int)srcCode);

    // 1. Destination rectangle.
    int64_t left = std::max(lowHalf(c.VectorWord0), lowHalf(stream.DstTopLeft));
    int64_t top = std::max(highHalf(c.VectorWord0), highHalf(stream.DstTopLeft));
    int64_t right = std::min({lowHalf(c.VectorWord1), (int64_t)manager->DstWidth,
                              lowHalf(stream.DstBottomRight)});
    int64_t bottom = std::min({highHalf(c.VectorWord1), (int64_t)manager->DstHeight,
                               highHalf(stream.DstBottomRight)});
    // This runs whether or not HDR is on, and it also catches a negative height: top 10 and bottom
    // 5 become 10 and 12. From here on the height stays at least 2, since the even rounding below
    // cannot take it lower.
    if (bottom - top < 2) {
        vppTvSay("!!!!WARNING!!!! DST height must larger than or equal to 2 when HDR enable, auto "
                 "expand to 2 now!");
        bottom = top + 2;
    }
    // In this case the height becomes the source's column count, so an odd row is dropped: 5 rows
    // become 4.
    if (odd && (cm == 1 || cm == 2)) bottom -= (bottom - top) & 1;

    // 2. Source origin and evenness.
    int64_t sLeft = lowHalf(stream.SrcOrigin), sTop = highHalf(stream.SrcOrigin);
    const bool srcTopEven = twoPlane420(sf) || ((sf == 99 || sf == 68) && c.BltMode && odd);
    // Captures the four edges by reference and rounds them in place. It is called again in step 5
    // because clamping can make an edge odd.
    auto evenDestination = [&]() {
        if (!subsampled(d0f)) return;
        left = evenDown(left);
        right = evenDown(right);
        // Packed 4:2:2 shares chroma between neighbouring columns only, while 4:2:0 shares it
        // between rows as well, so just the latter needs even rows.
        if (twoPlane420(d0f)) {
            top = evenDown(top);
            bottom = evenDown(bottom);
        }
    };
    evenDestination();
    if (subsampled(sf)) sLeft = evenDown(sLeft);
    if (srcTopEven) sTop = evenDown(sTop);

    // 3. Source extents.
    int64_t srcH = 0, srcW = 0;
    // The 0.099 lifts a product that float rounding left just under a whole number before it is
    // truncated: 99.95 gives 100, while 99.5 still gives 99.
    if (!truncFits((double)(stream.ScaleY * (float)(bottom - top)) + 0.099, &srcH) ||
        !truncFits((double)((float)(right - left) * scaleX) + 0.099, &srcW))
        return refuse("the scaled source extent leaves the 32-bit range.");
    if (c.FieldSplit && twoPlane420(sf) && (srcH & 3) != 0) {
        // A multiple of 4 gives each of the two fields an even number of rows. With 540
        // destination rows and a source height of 270, the height becomes 272 and ScaleY 272/540.
        // The divisor is at least 2 after step 1.
        srcH = (srcH + 3) & ~int64_t(3);
        stream.ScaleY = (float)srcH / (float)(bottom - top);
    }
    // Read after the rounding above, so that a clamp in step 4 divides by the same scale that
    // produced srcH.
    const float scaleY = stream.ScaleY;

    // 4. Source window, clamped to the surface.
    int64_t sRight = sLeft + (odd ? srcH : srcW);
    int64_t sBottom = sTop + (odd ? srcW : srcH);
    int64_t shrunk = 0;
    // The destination shrinks with the source to keep the scale. With Width 1920, origin 0, scale
    // 2 and 1000 destination columns, the source wants 2000, is cut to 1920, and the destination
    // becomes 960. An origin beyond the surface gives a negative extent, which step 6 refuses.
    if (sRight > (int64_t)src->Width) {
        vppTvSay("!!!!WARNING!!!!Src width not enough for dst width, reset clip, check vector config!");
        sRight = src->Width;
        const float s = odd ? scaleY : scaleX;
        if (!truncFits((double)((float)(sRight - sLeft) / s) + 0.099, &shrunk))
            return refuse("the shrunk destination leaves the 32-bit range.");
        if (odd)
            bottom = top + shrunk;
        else
            right = left + shrunk;
    }
    if (sBottom > (int64_t)src->Height) {
        vppTvSay("!!!!WARNING!!!!Src height not enough for dst height, reset clip, check vector "
                 "config!");
        sBottom = src->Height;
        // The scale and the destination edge are the opposite pair to those of the column clamp,
        // so the two clamps never shrink the same destination axis.
        const float s = odd ? scaleX : scaleY;
        if (!truncFits((double)((float)(sBottom - sTop) / s) + 0.099, &shrunk))
            return refuse("the shrunk destination leaves the 32-bit range.");
        if (odd)
            right = left + shrunk;
        else
            bottom = top + shrunk;
    }

    // 5. Evenness again on the clamped windows.
    if (subsampled(sf)) {
        sLeft = evenDown(sLeft);
        sRight = evenDown(sRight);
    }
    if (srcTopEven) {
        sTop = evenDown(sTop);
        sBottom = evenDown(sBottom);
    }
    evenDestination();

    // 6. Empty windows; a subsampled source needs two columns.
    if (sRight <= sLeft || sBottom <= sTop || right <= left || bottom <= top) {
        vppTvSay("****ERROR*****   SURFACE IS NULL!");
        return QV_E_INVALIDARG;
    }
    if (subsampled(sf) && (odd ? sBottom - sTop : sRight - sLeft) < 2) {
        vppTvSay("Error, src width mush larger than or equal to 2 when src format is yuv420 or "
                 "yuv422");
        return QV_E_INVALIDARG;
    }

    // 7. The windows.
    common->SrcLeft = (uint32_t)sLeft;
    common->SrcTop = (uint32_t)sTop;
    common->SrcRight = (uint32_t)sRight;
    common->SrcBottom = (uint32_t)sBottom;
    common->DstLeft = (uint32_t)left;
    common->DstTop = (uint32_t)top;
    common->DstRight = (uint32_t)right;
    common->DstBottom = (uint32_t)bottom;
    Trb2Set_gb_cl_left(image, (uint32_t)sLeft);
    // The registers hold the last column and row inside the window, whereas common holds the edges
    // one past them: a right edge of 1920 is programmed as 1919.
    Trb2Set_gb_cl_right(image, (uint32_t)(sRight - 1));
    Trb2Set_gb_cl_top(image, (uint32_t)sTop);
    Trb2Set_gb_cl_bottom(image, (uint32_t)(sBottom - 1));

    // 8. Bases and range maps of the source, other-field and reference surfaces.
    programSurface(image, src, manager->pStreamRes2[streamIndex], c.FieldSplit, c.SrcRangeMap,
                   kSourceIds);
    const uint32_t othSlot = VPP_AUTOTEST_OTHER_SLOT(streamIndex);
    // A slot past the table or without a surface leaves its registers as they were.
    if (const RM_RESOURCE_KRV* oth = slotSurface(manager->pStreamRes, othSlot))
        programSurface(image, oth, slotSurface(manager->pStreamRes2, othSlot), c.FieldSplit,
                       c.OthRangeMap, kOtherIds);
    const uint32_t refSlot = VPP_AUTOTEST_REF_SLOT(streamIndex);
    if (const RM_RESOURCE_KRV* ref = slotSurface(manager->pStreamRes, refSlot))
        programSurface(image, ref, slotSurface(manager->pStreamRes2, refSlot), c.FieldSplit,
                       c.RefRangeMap, kReferenceIds);

    // 9.-11. Source layout and formats.
    const uint32_t srcTiled = vppIsTiled(src);
    const uint32_t srcPitch = vppGetSubResPitch(src, 0);
    // Rounds up to 32 pixels, so 1900 becomes 1920. A linear rotated source uses the full row
    // length from its pitch instead: 7680 bytes at 4 bytes a pixel is 1920.
    uint32_t srcWidth = (src->Width + 31u) & ~31u;
    if (!srcTiled && c.Rotation > 0) {
        const uint32_t bpp = GetSurfaceBpp(sf);
        if (bpp == 0) return refuse("a linear rotated source of a format without a pixel size.");
        srcWidth = srcPitch / bpp;
    }
    Trb2Set_gb_src_width(image, srcWidth);
    Trb2Set_gb_src_tile(image, srcTiled);
    uint32_t height = (srcHeight + 1u) & ~1u;
    // Tiled sources of this chroma mode align to 32 rows when field-split and to 16 otherwise:
    // 1064 gives 1088 or 1072. Adding 30 is enough to round up to 32 because the halving and
    // doubling has already made the height even.
    if (cm == 2 && srcTiled)
        height = c.FieldSplit ? (((srcHeight >> 1) * 2u + 30u) & ~31u) : ((srcHeight + 15u) & ~15u);
    Trb2Set_gb_src_height(image, height);
    Trb2Set_gb_src_pitch(image, srcPitch >> 5);
    Trb2Set_gb_src_fmt(image, srcCode);
    Trb2Set_gb_top_bot_field_div(image, c.FieldSplit);
    const uint32_t dstCode = VPP_SclDst_Format_Convert_TRB2((int)d0f, (int)dst0->VppVariant);
    Trb2Set_gb_scl_dst_fmt(image, dstCode);

    // 12.-13. Destinations.
    if (c.TwoFrameMode) Trb2Set_gb_dst_sf_base(image, baseOf(dst0, 8));
    const uint32_t dstTiled = vppIsTiled(dst1);
    Trb2Set_gb_dst_tile(image, dstTiled);
    Trb2Set_gb_scl_dst_sf_base(image, baseOf(dst1, 8));
    Trb2Set_gb_scl_dst_height(image, (uint32_t)(bottom - top));
    Trb2Set_gb_scl_dst_pitch(image, vppGetSubResPitch(dst1, 0) >> 5);
    Trb2Set_gb_scl_dst_width(image, (uint32_t)(right - left));
    uint32_t dstSfHeight = dst1->Height;
    // Reads back the destination format set in step 11, so that setter must come first. The height
    // rounds up to 16 rows, 1080 to 1088.
    if ((GetSurfaceBpp(dst1->Hw_Surf_Format) == 1 || Trb2Get_gb_scl_dst_fmt(image) == 14) && dstTiled)
        dstSfHeight = (dstSfHeight + 15u) & ~15u;
    Trb2Set_gb_scl_dst_sf_height(image, dstSfHeight);
    Trb2Set_gb_dst_sf_width(image, dst1->Width);
    Trb2Set_gb_scl_dst_clipx(image, (uint32_t)left);
    Trb2Set_gb_scl_dst_clipy(image, (uint32_t)top);
    Trb2Set_gb_cpt_en(image, c.CptEnable);
    // One past the last destination column, read back from the two fields set above: clip x 64 and
    // width 1280 give 1344.
    Trb2Set_gb_dst_end(image, Trb2Get_gb_scl_dst_clipx(image) + Trb2Get_gb_scl_dst_width(image));
    Trb2Set_gb_blt_mode(image, c.BltMode);

    // 14. Rotation.
    if (c.Rotation > 0 && (Trb2Get_gb_src_fmt(image) == 14 || c.DiEnable || c.FdEnable)) {
        PrintLog("%s", "\nHQVPP-Mode or P010-src-fmt does not support rotation!\n");
        return QV_E_INVALIDARG;
    }
    // The caller's record is changed here, so code that reads it after this call sees the cleared
    // mode.
    if (c.Rotation > 0 || (!c.DiEnable && !c.FdEnable)) common->TwoFrameMode = 0;
    Trb2Set_gb_rotation_mode(image, c.Rotation);

    // 15. Fixed alpha, swizzle, load compression, source alpha.
    Trb2Set_gb_mob_fixalpha(image, 128);
    Trb2Set_gb_en_4k_mem_swzl(image, 0);
    // Bit 2 of FixColorCtl is separate from the mode in the low bits: a value of 4 turns load
    // compression on and leaves the fix-colour mode 0.
    Trb2Set_gb_ldrd_compress(image, (w.FixColorCtl >> 2) & 1u);
    Trb2Set_gb_src_en_alpha(
        image, (uint32_t)IsSrcAlphaFormat_src_sf((int)Trb2Get_gb_src_fmt(image), (int)w.NoSrcAlpha));

    // 16. Fix colour; mode 1 copies one format to itself in BLT mode only.
    uint32_t mode = (w.FixColorCtl & 3u) ? w.FixColorCtl : 0u;
    // An unsuitable mode 1 is dropped with a message and the call still succeeds.
    if (w.FixColorCtl == 1 &&
        (Trb2Get_gb_src_fmt(image) != Trb2Get_gb_scl_dst_fmt(image) || !c.BltMode)) {
        vppTvSay("Fix color mode 1 should keep src-format = dst-format and only used in BLT mode.");
        mode = 0;
    }
    Trb2Set_gb_fixcolor_mode(image, mode);
    Trb2Set_gb_fixcolor_value(image, w.FixColorValue);

    // 17. The Y-sum history of the HDR statistics.
    if (w.HdrEn) {
        if (ysumAlloc != nullptr) {
            unsigned char data[sizeof w.YSumData];
            // The upload gets a local copy, so the vector stays untouched. The byte size doubles
            // as the element count, so YSumData must keep byte-sized elements.
            std::copy(w.YSumData, w.YSumData + sizeof data, data);
            writeYSumData(server, ysumAlloc, sizeof data, data);
        }
        // This base is in 64-byte units, unlike the 256-byte units of the surface bases, and is 0
        // without an allocation.
        Trb2Set_gb_ysum_mem_base(image, ysumAlloc ? ysumAlloc->GpuAddress >> 6 : 0u);
    }
    return QV_OK;
}
