// The TRB1 harness's simple fast blit: a raw VPP copy of a rectangle in one
// 65-word block. Between two tiled surfaces the engine copies raw elements
// (gb_blt_simple) through byte views: 1- and 2-byte destinations as 16-bit
// elements (half as many per row), 1-byte ones (NV12) also with their
// chroma rows (1.5 times the rows).
#include <cstring>

#include "tiv2_server.h"
#include "tiv2_vprocess9.h"
#include "vpm9_fence.h"
#include "vpm9_kickoff.h"
#include "vpp_format.h"
#include "vpp_helpers.h"
#include "vpp_log.h"
#include "vpp_regs_trb1.h"
#include "vpp_scratch.h"

namespace {

// Integer division makes this work for an alignment that is not a power of two. Up(33, 32) is 64 /
// 32 * 32 = 64, and a multiple of `to` comes back unchanged.
uint32_t Up(uint32_t v, uint32_t to) { return (v + to - 1) / to * to; }
// The product is truncated toward zero, so 5 at 0.5 gives 2. Going through int32_t keeps a
// negative product defined, where a direct float to unsigned conversion would not be.
uint32_t Scaled(int32_t v, float f) { return (uint32_t)(int32_t)((float)v * f); }

}  // namespace

// Right and bottom are exclusive, and nothing here clamps the rectangles to the surfaces. The
// caller must pass windows that are already clipped and not empty, as Trb1Stream::Run does.
QVRESULT TIV2VideoProcess9_krv::VPPSimpleFastBlt(TIV2_RECT src, TIV2_RECT dst, RM_RESOURCE_KRV* source,
                                                 RM_RESOURCE_KRV* destination)
{
    if (!source || !destination) return (QVRESULT)0x80000008u;
    VppScratch<_Vpp_Global_regs_TRB1> scratch;
    if (!scratch.ok()) return (QVRESULT)0x80000002u;
    _Vpp_Global_regs_TRB1* r = scratch.image();
    _VPP_Kickoff_Param* rec = scratch.record();
    std::memset(r, 0, sizeof *r);
    std::memset(rec, 0, sizeof *rec);
    const VPP_SUBRES_KRV s = vppSubRes(source, 0), t = vppSubRes(destination, 0);
    const uint32_t sa = s.pAllocation ? s.pAllocation->GpuAddress + s.Offset : 0u;
    const uint32_t ta = t.pAllocation ? t.pAllocation->GpuAddress + t.Offset : 0u;
    const uint32_t pitch = destination->pSubResources[0].Pitch, spitch = source->pSubResources[0].Pitch;
    const uint32_t bpp = GetSurfaceBpp(destination->Hw_Surf_Format);
    const bool srcTiled = rmFlagTest(source->Flags, DEV_RMF_TILED);
    const bool dstTiled = rmFlagTest(destination->Flags, DEV_RMF_TILED);
    // Byte offset of the destination's top left pixel: at 4 bytes per pixel, left 16, top 2 and
    // pitch 4096 it is 64 + 8192 = 8256.
    const uint32_t o = bpp * (uint32_t)dst.left + pitch * (uint32_t)dst.top;
    // The chroma rows follow destination->Height luma rows at half the vertical resolution. The
    // left edge is made even so that the offset starts on a whole pair of chroma bytes.
    const uint32_t uo = ((uint32_t)dst.top / 2 + destination->Height) * pitch + ((uint32_t)dst.left & ~1u);
    // The base fields count in different units: 256 bytes for the source, 2 for the destination
    // and 32 for the chroma. The shifts drop the bits below each unit.
    Trb1Set_gb_src_sf_base(r, sa >> 8);
    Trb1Set_gb_scl_dst_sf_base(r, (ta + o) >> 1);
    Trb1Set_gb_nv12l_base_uv(r, (ta + uo) >> 5);
    Trb1Set_gb_src_width(r, Up(source->Width, 32));
    Trb1Set_gb_src_height(r, !srcTiled && source->Hw_Surf_Format == 120 ? Up(source->Height, 2) : Up(source->Height, 16));
    Trb1Set_gb_src_pitch(r, spitch >> 5);
    Trb1Set_gb_src_tile(r, srcTiled ? 1u : 0u);
    Trb1Set_gb_src_fmt(r, VPP_Src_Format_Convert_TRB1((int)source->Hw_Surf_Format));
    Trb1Set_gb_scl_dst_fmt(r, VPP_SclDst_Format_Convert_TRB1((int)destination->Hw_Surf_Format, 0));
    Trb1Set_gb_scl_dst_height(r, (uint32_t)(dst.bottom - dst.top));
    Trb1Set_gb_scl_dst_pitch(r, pitch >> 5);
    Trb1Set_gb_scl_dst_width(r, (uint32_t)(dst.right - dst.left));
    float h = 1.0f, v = 1.0f;
    // This branch overwrites the source format, tile, size and destination extent set above, so it
    // has to stay after them. The source tile bit goes back to 0 because the elements are copied
    // in their stored order.
    if (srcTiled && dstTiled) {
        Trb1Set_gb_blt_simple(r, 1);
        Trb1Set_gb_src_tile(r, 0);
        if (bpp == 1 || bpp == 2) {
            Trb1Set_gb_src_fmt(r, 1);
            // One 16-bit element covers two 1-byte pixels, so h is 0.5 and a row of 1920 pixels
            // becomes 960 elements. At 2 bytes per pixel h stays 1.
            h = (float)bpp * 0.5f;
            if (bpp == 1) {
                v = 1.5f;
                // The 1.5 factor reaches the chroma only when the copy is one unbroken run of rows
                // from the top. With a luma height of 1024, rows 0 to 1023 are luma and rows 1024
                // to 1535 are chroma.
                if (src.left != 0 || src.top != 0 || (src.right & 0xFF) != 0 || (src.bottom & 0xFF) != 0) {
                    PrintLog(VPP_LOG_ERR "VPPSimpleFastBlt: a raw NV12 copy must start at 0 and end on 256.\n");
                    return (QVRESULT)0x80000008u;
                }
            }
        } else {
            Trb1Set_gb_src_fmt(r, 2);
        }
        Trb1Set_gb_src_width(r, Up(Scaled((int32_t)source->Width, h) + 31u, 32));
        Trb1Set_gb_src_height(r, Up(Scaled((int32_t)source->Height, v) + 15u, 16));
        Trb1Set_gb_scl_dst_height(r, (uint32_t)(int32_t)((float)dst.bottom * v - (float)dst.top * v));
        Trb1Set_gb_scl_dst_width(r, (uint32_t)(int32_t)((float)dst.right * h - (float)dst.left * h));
    }
    // Read back from the image, not taken from dst, because a raw copy may have halved it. The
    // single slice below spans this whole width, hence equal values for the first and the general
    // slice fields.
    const uint32_t width = Trb1Get_gb_scl_dst_width(r);
    Trb1Set_gb_en_4k_mem_swzl(r, 0);
    Trb1Set_gb_blt_mode(r, 1);
    Trb1Set_gb_first_slice(r, 2);
    Trb1Set_gb_slice_width(r, width);
    Trb1Set_gb_slice_pixel_num(r, width);
    Trb1Set_gb_slice_width_1st(r, width);
    Trb1Set_gb_slice_pixel_num_1st(r, width);
    Trb1Set_gb_cl_left(r, Scaled(src.left, h));
    // The clip window is inclusive, hence the minus one: right 1920 at 0.5 gives 959. A scaled
    // right edge of 0 would wrap to the largest unsigned value.
    Trb1Set_gb_cl_right(r, Scaled(src.right, h) - 1u);
    Trb1Set_gb_cl_top(r, Scaled(src.top, v));
    Trb1Set_gb_cl_bottom(r, Scaled(src.bottom, v) - 1u);
    Trb1Set_gb_lba_bank_mode(r, 1);
    Trb1Set_gb_vppcntout(r, 0);
    Trb1Set_gb_vpparbmode(r, 0);
    Trb1Set_gb_lbadiw(r, 0);
    Trb1Set_gb_mob_fixalpha(r, 255);
    Trb1Set_gb_lbadnsw(r, 7);
    Trb1Set_gb_lbashpw(r, 15);
    Trb1Set_gb_lbarptw(r, 31);
    Trb1Set_gb_lbasclw(r, 63);
    Trb1Set_gb_lbadir(r, 0);
    Trb1Set_gb_lbadirefr(r, 1);
    Trb1Set_gb_lbadnsr(r, 31);
    Trb1Set_gb_lbascrr(r, 63);
    Trb1Set_gb_lbashpr(r, 127);
    Trb1Set_gb_lbarptr(r, 255);
    Trb1Set_gb_lbasclr(r, 511);
    Trb1Set_gb_mifarb_reg(r, 0);
    Trb1Set_gb_mifarb_ld(r, 1);
    Trb1Set_reserved_mifarb_acr(r, 7);
    Trb1Set_gb_mifarb_mob(r, 15);
    Trb1Set_reserved_mifarb_acw(r, 63);
    Trb1Set_gb_vpp_in_size(r, 1215);
    Trb1Set_gb_lbuf_size(r, Up(width, 64));
    Trb1Set_gb_signat_sel_io(r, 3);
    Trb1Set_gb_signat_sel_oo(r, 2);
    // The fields must be final here, since the block's words are made from the image at this
    // point.
    vppWriteWordsTrb1(r, rec, VPP_CMD_TRB1_COPY);
    // Words 0, 4 and 5 hold the source, destination and chroma bases. The offsets are passed in
    // bytes, unlike the shifted register values, and the first failure stops the chain before
    // anything is kicked off.
    QVRESULT rc = vppPatch(&m_MemMan, vppTrb1RegWord(0), s, VPM9_DRIVERID_VPP_SRC, 1, 0);
    if (rc == QV_OK) rc = vppPatch(&m_MemMan, vppTrb1RegWord(4), t, VPM9_DRIVERID_VPP_DST, 1, o);
    if (rc == QV_OK) rc = vppPatch(&m_MemMan, vppTrb1RegWord(5), t, VPM9_DRIVERID_VPP_DST, 1, uo);
    if (rc != QV_OK) return rc;
    rec->pPerfAllocation = &QueryAlloc;
    rec->pWorkAllocation = &WorkAlloc;
    rec->pSigAllocation = &SigAlloc;  // the selectors are 3 and 2
    rec->pSrcAllocation = s.pAllocation;
    rec->pDstAllocation = t.pAllocation;
    rec->DstSize = t.pAllocation ? t.pAllocation->Size : 0;
    // The record takes the current value and the counter moves on, whether or not the kick-off
    // then succeeds.
    rec->FenceValue = VppFenceValue++;
    return vpmi9_KickOffVpp_trb1(m_pServer, &m_MemMan, rec);
}
