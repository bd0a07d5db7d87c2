// The auto-test channel's vector-driven post-process blit on TRB1: per
// described stream the 63-register image built from the test vector (the
// surfaces and clip windows programmed here), its command word from the
// stream's flags, and one 65-word block per job: the whole stream, each
// driver cut, or a raw copy between tiled surfaces (VPPSimpleFastBlt).
#include <cmath>
#include <cstring>
#include <utility>

#include "tiv2_server.h"
#include "tiv2_vprocess9.h"
#include "tiv2_vprocess9_util.h"
#include "tiv2_vprocess9_vpt.h"
#include "vat_cyclelog.h"
#include "vpm9_fence.h"
#include "vpm9_kickoff.h"
#include "vpp_format.h"
#include "vpp_helpers.h"
#include "vpp_log.h"
#include "vpp_regs_trb1.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_manual_setting.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_test_vector.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_arb_trb1.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_csc_trb1.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_dns_di_trb1.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_drivercut_trb1.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_linebuf_trb1.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_multipass_trb1.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_scale_trb1.h"

namespace {

constexpr QVRESULT kRefused = (QVRESULT)0x80000008u;
constexpr uint32_t kPerfStart = 16, kPerfEnd = 144;
// Bit of VOGDW_VIDEO_SIG_MODE that asks for one cycle log; Submit clears it once the log has been
// attempted.
constexpr uint32_t kPerfFlag = 0x40u;
// An edge of 8192 or more is pulled back to 8190, which is even, so rounding to even pixels does
// not move it again. An edge of 8191 passes unchanged.
constexpr uint32_t kCoordLimit = 8192, kCoordClamp = 8190;

// Corners are packed with x in the low and y in the high 16 bits: 0x00100020 is x 32, y 16.
uint32_t X(uint32_t v) { return v & 0xFFFFu; }
uint32_t Y(uint32_t v) { return v >> 16; }
uint32_t Min3(uint32_t a, uint32_t b, uint32_t c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); }
uint32_t Max(uint32_t a, uint32_t b) { return a > b ? a : b; }
uint32_t Up(uint32_t v, uint32_t to) { return (v + to - 1) / to * to; }
// The source extent of a destination extent: the single-precision product,
// then 0.099 added in double precision and truncated.
uint32_t Extent(uint32_t d, float scale)
{
    // The small addition absorbs products that land just under a whole number: 719.95 becomes
    // 720.049 and gives 720, while 150.0 still gives 150. The range test turns negative, huge and
    // NaN values into 0, since converting them to unsigned would be undefined.
    const double v = (double)((float)d * scale) + 0.099;
    return v > 0 && v < 4294967295.0 ? (uint32_t)v : 0u;
}

// A null resource becomes a sub-resource without an allocation, which lets AddressOf return 0 and
// lets Patches pass optional surfaces without a test of its own.
VPP_SUBRES_KRV Of(const RM_RESOURCE_KRV* r) { return r ? vppSubRes(r, 0) : VPP_SUBRES_KRV{nullptr, 0}; }
uint32_t AddressOf(const RM_RESOURCE_KRV* r)
{
    const VPP_SUBRES_KRV s = Of(r);
    return s.pAllocation ? s.pAllocation->GpuAddress + s.Offset : 0u;
}
uint32_t Pitch(const RM_RESOURCE_KRV* r) { return r->pSubResources[0].Pitch; }
bool Tiled(const RM_RESOURCE_KRV* r) { return rmFlagTest(r->Flags, DEV_RMF_TILED); }

struct Rect {
    uint32_t left, top, right, bottom;  // right and bottom exclusive
    // Crossed edges count as empty too, which protects the unsigned subtractions of right minus
    // left and bottom minus top.
    bool Empty() const { return left >= right || top >= bottom; }
};

void EvenLR(Rect* r)
{
    // Both edges move down, so the width can change: 3 to 8 becomes 2 to 8, and 4 to 5 becomes the
    // empty 4 to 4.
    r->left &= ~1u;
    r->right &= ~1u;
}
void EvenTB(Rect* r)
{
    r->top &= ~1u;
    r->bottom &= ~1u;
}

}  // namespace

// One stream of the TRB1 blit.
struct Trb1Stream {
    // The pointers are borrowed. The image and the record belong to the scratch object in
    // vptRunPostProcess and are reused by each stream, so nothing in them may be expected to
    // survive from one Run to the next.
    TIV2VideoProcess9_krv* d;
    _Vpp_Global_regs_TRB1* image;
    _VPP_Kickoff_Param* rec;
    bool resetSet;    // an earlier stream of this blit set the reset bits

    // False ends the blit with *result.
    bool Run(uint32_t i, QVRESULT* result);
    QVRESULT Submit(uint32_t i, uint32_t k, uint32_t command, uint32_t two, uint32_t o, uint32_t uo);
    QVRESULT SubmitCuts(uint32_t i, uint32_t k, uint32_t command, uint32_t o, uint32_t uo);
    QVRESULT Patches(uint32_t i, uint32_t k, uint32_t o0, uint32_t o1, uint32_t uo);
};

// The numbered steps depend on their order. Later ones read fields back from the image or
// overwrite them, the overrides of step 13 come after the computed values, and the command word
// comes last because it also updates the per-layer history.
bool Trb1Stream::Run(uint32_t i, QVRESULT* result)
{
    VPM9_VPP_SUBSTREAM_MAN_KRV& m = d->m_SubStream;
    const VPP_SUBSTREAM_INFO& st = m.Stream[i];
    VPP_ISPVECTOR_tag_TRB1* v = d->pVectorTRB1;
    const uint32_t F = st.StreamFlags;
    const bool fd = F & 1u, di = (F >> 1) & 1u, sharp = (F >> 3) & 1u, dn = (F >> 7) & 1u;
    const bool blt = (F >> 24) & 1u;
    // Not const, because step 4 clears it for streams without deinterlacing, frame detection bits
    // or denoise; that keeps command bit 18 and the second destination out of their jobs.
    uint32_t two = (F >> 8) & 3u;
    const uint32_t k = (F >> 20) & 3u;
    const uint32_t rotation = d->VectorCtl[0];
    const bool odd = rotation & 1u;
    RM_RESOURCE_KRV* src = m.pStreamRes[i];
    RM_RESOURCE_KRV* dst0 = m.pDst[0];
    RM_RESOURCE_KRV* dst1 = m.pDst[1];
    // Both destinations are needed even if the job writes only one, because the steps below read
    // the format or pitch of each.
    if (!src || !(m.StreamState[i] & 1u) || !dst0 || !dst1) {
        PrintLog(VPP_LOG_ERR "VPT_PostProcessBlt_TRB1: stream %u has no surface or no destination.\n", i);
        *result = kRefused;
        return false;
    }
    std::memset(image, 0, sizeof *image);
    std::memset(rec, 0, sizeof *rec);
    // 1. The destination rectangle.
    Rect dr{Max(X(st.DstTopLeft), X(d->VectorWord0)), Max(Y(d->VectorWord0), Y(st.DstTopLeft)),
            Min3(X(d->VectorWord1), m.DstWidth, X(st.DstBottomRight)),
            Min3(Y(d->VectorWord1), m.DstHeight, Y(st.DstBottomRight))};
    // The rectangle is the intersection of the stream's rectangle, the vector's window and the
    // destination size. Right edges of 1920, 1280 and 1024 leave 1024.
    if (dr.right >= kCoordLimit) dr.right = kCoordClamp;
    if (dr.bottom >= kCoordLimit) dr.bottom = kCoordClamp;
    // 2. The source window, clamped to the source surface.
    Rect sr{X(st.SrcOrigin), Y(st.SrcOrigin), 0, 0};
    // With an empty destination the source keeps right and bottom at 0, so it is empty as well,
    // and step 3 ends the blit before any extent is computed from crossed edges.
    if (!dr.Empty()) {
        // The scales are source pixels per destination pixel: 1280 columns at ScaleX 1.5 need 1920
        // source columns. Under an odd rotation the destination height runs along the source
        // width, hence the swap.
        uint32_t sh = Extent(dr.bottom - dr.top, st.ScaleY), sw = Extent(dr.right - dr.left, st.ScaleX);
        if (odd) std::swap(sh, sw);
        sr.right = sr.left + sw;
        sr.bottom = sr.top + sh;
        // Cutting the source must shrink the destination as well, or the picture would be
        // stretched. With left 100, width 1920 and ScaleX 1.5, the 1820 columns left give 1820 /
        // 1.5 = 1213 destination columns. A left edge beyond the surface gives 0 and so an empty
        // rectangle.
        if (sr.right > src->Width) {
            sr.right = src->Width;
            const uint32_t e = sr.right > sr.left ? sr.right - sr.left : 0u;
            if (odd) dr.bottom = dr.top + Extent(e, 1.0f / st.ScaleY);
            else dr.right = dr.left + Extent(e, 1.0f / st.ScaleX);
        }
        // The same rule for the rows, with the axes exchanged: an odd rotation shortens the
        // destination's width here, and its height in the clip above.
        if (sr.bottom > src->Height) {
            sr.bottom = src->Height;
            const uint32_t e = sr.bottom > sr.top ? sr.bottom - sr.top : 0u;
            if (odd) dr.right = dr.left + Extent(e, 1.0f / st.ScaleX);
            else dr.bottom = dr.top + Extent(e, 1.0f / st.ScaleY);
        }
    }
    const Hw_Surf_Format sf = src->Hw_Surf_Format, d0f = dst0->Hw_Surf_Format;
    // The rounding has to come before the empty test, because it can empty a window that is one
    // pixel wide or high.
    if (sf == 120 || sf == 99) EvenLR(&sr);
    if (sf == 120) EvenTB(&sr);
    if (d0f == 120 || d0f == 99) EvenLR(&dr);
    if (d0f == 120) EvenTB(&dr);
    // 3. Nothing to draw ends the blit.
    if (sr.Empty() || dr.Empty()) {
        // *result is not written, so the blit ends with the QV_OK that vptRunPostProcess started
        // from, and later streams are not run.
        PrintLog("****ERROR*****   SURFACE IS NULL!\n");
        return false;
    }
    // 4. Frame bookkeeping.
    if (d->VectorCtl[2]) d->PerLayer[k] = 0;
    d->ResultInDst1 = 1;
    const bool classD = di || fd || dn;
    if (classD) {
        // No job is submitted in this case. ResultInDst1 of 0 points at the first destination, the
        // surface that a job with `two` equal to 1 carries as its second target.
        if (two == 2) {
            d->ResultInDst1 = 0;
            d->ClearOnRelease = 1;
            return false;
        }
        if (two == 1) d->ClearOnRelease = 0;
        if (two == 0) d->ClearOnRelease = 1;
    } else {
        d->ClearOnRelease = 1;
        two = 0;
    }
    // 5. BLT mode.
    const uint32_t srcCode = VPP_Src_Format_Convert_TRB1((int)sf);
    if (!blt) {
        Trb1Set_gb_blt_mode(image, 0);
        if (classD && rotation) {
            *result = kRefused;
            return false;
        }
    } else {
        const uint32_t dstCode = VPP_SclDst_Format_Convert_TRB1((int)dst1->Hw_Surf_Format, 0);
        // A BLT skips the scaling and colour steps, so the two format codes have to match; source
        // code 6 into destination code 5 is the one exception let through.
        if (srcCode != dstCode && !(srcCode == 6 && dstCode == 5)) {
            PrintLog(VPP_LOG_ERR "VPT_PostProcessBlt_TRB1: a BLT from code %u into code %u.\n", srcCode, dstCode);
            *result = kRefused;
            return false;
        }
        // The fast blit builds and submits its own block, so none of the later steps apply,
        // including the update of LastDiUsed and LastDnUsed. False is returned even on success, so
        // this stream is the last one of the blit.
        if (Tiled(dst1) && v->FixColorMode == 0 && rotation == 0) {
            const TIV2_RECT s{(int32_t)sr.left, (int32_t)sr.top, (int32_t)sr.right, (int32_t)sr.bottom};
            const TIV2_RECT t{(int32_t)dr.left, (int32_t)dr.top, (int32_t)dr.right, (int32_t)dr.bottom};
            *result = d->VPPSimpleFastBlt(s, t, src, dst1);
            return false;
        }
        Trb1Set_gb_blt_mode(image, 1);
        if (classD && rotation) {
            *result = kRefused;
            return false;
        }
    }
    // 6. Base fields.
    Trb1Set_gb_rotation_mode(image, rotation);
    if (d->VectorCtl[1] == 0) Trb1Set_gb_ds4_lsb2force(image, 1);
    Trb1Set_gb_mob_fixalpha(image, 255);
    Trb1Set_gb_lba_bank_mode(image, srcCode == 5 && (di || dn) ? 0u : 1u);
    regArbDefault_TRB1(image, di, dn, srcCode);
    Trb1Set_gb_cl_left(image, sr.left);
    // Inclusive edges: a right edge of 1920 is written as 1919. Step 3 has ruled out empty
    // windows, so the subtraction cannot wrap.
    Trb1Set_gb_cl_right(image, sr.right - 1);
    Trb1Set_gb_cl_top(image, sr.top);
    Trb1Set_gb_cl_bottom(image, sr.bottom - 1);
    Trb1Set_gb_src_sf_base(image, AddressOf(src) >> 8);
    const uint32_t t0 = d->TestParam[0];
    // The parameter packs one byte per surface: bits 24 to 31 for the source, 16 to 23 for the
    // other field and 0 to 7 for the reference. Bit 9 is used separately in step 14.
    const uint32_t srcByte = t0 >> 24, othByte = (t0 >> 16) & 0xFFu, refByte = t0 & 0xFFu;
    // Replaces the low byte of the word and keeps the rest of the base. It comes after the base is
    // set, and a zero byte means no override.
    if (srcByte) image->reg[0] = (image->reg[0] & ~0xFFu) | srcByte;
    const uint32_t oth = VPP_AUTOTEST_OTHER_SLOT(i), ref = VPP_AUTOTEST_REF_SLOT(i);
    // A slot number at or above VPP_AUTOTEST_STREAMS means there is no such surface for this
    // stream; the index is tested before the array is read.
    RM_RESOURCE_KRV* othRes = oth < VPP_AUTOTEST_STREAMS ? m.pStreamRes[oth] : nullptr;
    RM_RESOURCE_KRV* refRes = ref < VPP_AUTOTEST_STREAMS ? m.pStreamRes[ref] : nullptr;
    if (othRes) {
        Trb1Set_gb_oth_sf_base(image, AddressOf(othRes) >> 8);
        if (othByte) image->reg[1] = (image->reg[1] & ~0xFFu) | othByte;
    }
    if (refRes) {
        Trb1Set_gb_ref_sf_base(image, AddressOf(refRes) >> 8);
        if (refByte) {
            // Two enables with a 3-bit value each: 0xB5 gives luma enable 1 and value 3, then
            // chroma enable 0 and value 5.
            Trb1Set_gb_ref_range_map_y_en(image, refByte >> 7);
            Trb1Set_gb_ref_range_map_y(image, (refByte >> 4) & 7u);
            Trb1Set_gb_ref_range_map_uv_en(image, (refByte >> 3) & 1u);
            Trb1Set_gb_ref_range_map_uv(image, refByte & 7u);
        }
    }
    // 7. Source fields.
    const uint32_t srcBpp = GetSurfaceBpp(sf);
    // Tiling of the source is taken from the stream's surface flags here, while the destination
    // test in step 5 reads the resource's own flags.
    const bool srcTiled = st.SurfFlags & 1u;
    // A rotated linear source states its width as the pitch in pixels, so 2048 bytes at 4 per
    // pixel are 512. Otherwise the width is rounded up, 720 to 736. The test of srcBpp guards the
    // division.
    Trb1Set_gb_src_width(image, !srcTiled && rotation && srcBpp ? Pitch(src) / srcBpp : Up(src->Width, 32));
    Trb1Set_gb_src_tile(image, srcTiled ? 1u : 0u);
    // A linear surface of format 120 is rounded only to an even number of rows; the others go to
    // 16, so 1080 becomes 1088.
    Trb1Set_gb_src_height(image, !srcTiled && sf == 120 ? Up(src->Height, 2) : Up(src->Height, 16));
    Trb1Set_gb_src_pitch(image, Pitch(src) >> 5);
    Trb1Set_gb_src_fmt(image, srcCode);
    // 8. Destination fields.
    const uint32_t pitch1 = Pitch(dst1), bpp1 = GetSurfaceBpp(dst1->Hw_Surf_Format);
    // Pitch and pixel size come from the second destination, yet the offset is applied to both, so
    // the two surfaces must share one layout.
    const uint32_t o = dr.top * pitch1 + dr.left * bpp1;
    // With top 16, height 720, pitch 1280 and left 5 this is (8 + 720) * 1280 + 4 = 931844.
    const uint32_t uo = ((dr.top >> 1) + dst1->Height) * pitch1 + (dr.left & ~1u);
    // Both destination bases count in 2-byte units and the chroma base in 32-byte units.
    // SubmitCuts multiplies by the same 2 and 32 to get back to bytes, so the shifts and those
    // factors must change together.
    Trb1Set_gb_dst_sf_base(image, (AddressOf(dst0) + o) >> 1);
    Trb1Set_gb_scl_dst_sf_base(image, (AddressOf(dst1) + o) >> 1);
    Trb1Set_gb_scl_dst_height(image, dr.bottom - dr.top);
    Trb1Set_gb_scl_dst_pitch(image, pitch1 >> 5);
    Trb1Set_gb_scl_dst_width(image, dr.right - dr.left);
    Trb1Set_gb_scl_dst_fmt(image, VPP_SclDst_Format_Convert_TRB1((int)d0f, 0));
    Trb1Set_gb_nv12l_base_uv(image, (AddressOf(dst1) + uo) >> 5);
    // 9. Fix colour and the layer.
    if (v->FixColorMode & 3u) {
        Trb1Set_gb_fixcolor_mode(image, v->FixColorMode);
        Trb1Set_gb_fixcolor_value(image, v->FixColorValue);
    }
    Trb1Set_gb_vpp_fd_index(image, k);
    // 10. Scaling, colour, sharpness, denoise, deinterlacing.
    if (!blt) {
        if ((F >> 14) & 1u) Trb1Set_gb_vpp_fd_m4_mode(image, 1);
        if (v->ManualScaling) {
            regsetManualSCL_TRB1(image, v);
        } else if (regsetSCL_TRB1(image, v, i, di, dn, sharp) == kRefused) {
            *result = kRefused;
            return false;
        }
        regsetCSCHSLC_TRB1(image, v, (int)((st.ColorWord >> 4) & 0xFu));
        regsetSharp_TRB1(image, v, sharp);
        if (dn) regsetDenoise_TRB1(image, 1);
        if (di || fd) {
            // The layer's buffer is requested before its allocation is handed to regsetDIFD_TRB1;
            // Patches later patches that allocation into word 46.
            d->CreateDIMTDResource((int)k);
            regsetDIFD_TRB1(image, src->Height, src->Width, (F >> 13) & 1u ? 2 : 0, &d->DimtdAlloc[k]);
        }
    }
    // 11. Line buffer and the driver-cut need.
    int multipass = 0;
    uint32_t alignMask = 0;
    // Besides the line buffer result this call fills multipass and alignMask, which the cut
    // decision and the load patch below use. A result under 1 refuses the stream.
    const uint32_t lb = regsetLineBuf_TRB1(image, v, i, srcBpp, &multipass, &alignMask, di, 0, dn, sharp, (int)two, 0.0f);
    if (lb < 1) {
        *result = kRefused;
        return false;
    }
    uint32_t cutNeed;
    if (v->ManualScaling) {
        // With manual scaling the stream's own flag decides on the cut, and the multipass
        // computation is not run.
        cutNeed = (F >> 11) & 1u;
    } else {
        const QVRESULT mp = regsetMultiPass_TRB1(image, lb, i, multipass, alignMask, dr.left, dst1->Hw_Surf_Format);
        // The one return value carries two meanings: negative is a failure, otherwise nonzero asks
        // for driver cuts.
        if (mp < 0) {
            *result = kRefused;
            return false;
        }
        cutNeed = (uint32_t)mp;
        if (v->FirstSlice == 1 && multipass) cutNeed = 1;
    }
    // 12. Load patch, signatures.
    SetVPPLDRD_Patch_TRB1(image, cutNeed, multipass, srcBpp);
    Trb1Set_gb_signat_sel_io(image, 3);
    Trb1Set_gb_signat_sel_oo(image, 2);
    d->CreateQueryDumpResource();
    if (v->SignatSelIo) {
        // The low four bits are the selector and the rest is the address enable: 0x25 gives
        // selector 5 and enable 2.
        Trb1Set_gb_signat_sel_io(image, v->SignatSelIo & 15u);
        Trb1Set_gb_sig_enaddr_io(image, v->SignatSelIo >> 4);
    }
    if (v->SignatSelOo == 1 || v->SignatSelOo == 2) Trb1Set_gb_signat_sel_oo(image, v->SignatSelOo);
    // 13. Overrides and their corrections.
    if (d->pRegPool) DoManualSetting_TRB1(image, d->pRegPool);
    // Keeps the ratio within four bits, so an override of 18 becomes 2.
    if ((di || fd) && Trb1Get_gb_2v2_th_ratio(image) > 15) Trb1Set_gb_2v2_th_ratio(image, Trb1Get_gb_2v2_th_ratio(image) & 15u);
    // The clip edges are inclusive, so a difference below 64 means at most 64 columns: 0 to 63
    // turns the compression off, 0 to 64 does not.
    if (Trb1Get_gb_ldrd_compress(image) && Trb1Get_gb_src_compress(image) && d->VectorCtl[1] == 0 &&
        Trb1Get_gb_src_tile(image) == 0 && Trb1Get_gb_rotation_mode(image) == 1 &&
        Trb1Get_gb_cl_right(image) - Trb1Get_gb_cl_left(image) < 64)
        Trb1Set_gb_ldrd_compress(image, 0);
    // 14. The command word.
    uint32_t c = 0xC0000000u;
    const bool b15 = di || fd;
    const bool swap = (t0 >> 9) & 1u;
    const uint32_t tff = (F >> 6) & 1u;
    if (b15) c |= 1u << 15;
    // Exactly one of bits 12 and 13 is set, depending on the deinterlace flag.
    c |= di ? 1u << 13 : 1u << 12;
    if (b15 && (v->CmdBit3 & 1u)) c |= 1u << 3;
    if (fd) c |= 1u << 14;
    if (dn) c |= 1u << 8;
    if (sharp) c |= 1u << 17;
    if ((F >> 4) & 1u) c |= 1u << 16;
    if (tff) c |= 1u << 19;
    // Bit 23 is the field order after the optional swap, while bit 19 keeps the original: with tff
    // and swap both 1, bit 19 is set and bit 23 is clear.
    if (swap ? !tff : tff) c |= 1u << 23;
    if ((F >> 16) & 1u) c |= 1u << 11;
    if (swap) c |= 1u << 22;
    if ((F >> 17) & 1u) c |= 1u << 4;
    if ((F >> 15) & 1u) c |= 1u << 7;
    // Derived from bits set above, so it has to be evaluated after them.
    if (c & ((1u << 8) | (1u << 9) | (1u << 15))) c |= 1u << 27;
    // A reset is needed when the layer did not use deinterlacing or denoise in its previous stream
    // but does now, or when its count is 0. It reads the previous LastDiUsed and LastDnUsed, so
    // their update must stay below.
    const bool reset = ((c >> 15) & 1u && d->LastDiUsed[k] == 0) || ((c >> 8) & 1u && d->LastDnUsed[k] == 0) ||
                       resetSet || d->PerLayer[k] == 0;
    if (reset) {
        c |= 3u << 5;
        // Stays set for the rest of the blit, so later streams carry the reset bits too, whatever
        // their layer.
        resetSet = true;
    }
    if (two == 1) c |= 1u << 18;
    d->LastDiUsed[k] = b15 ? 1u : 0u;
    d->LastDnUsed[k] = dn ? 1u : 0u;
    // 15-17. The block or the cuts.
    *result = cutNeed ? SubmitCuts(i, k, c, o, uo) : Submit(i, k, c, two, o, uo);
    return *result == QV_OK;
}

// Patches the address words of the block just written, and stops at the first failure. The offsets
// are in bytes: o0 for the first destination, o1 for the second and uo for the second's chroma.
QVRESULT Trb1Stream::Patches(uint32_t i, uint32_t k, uint32_t o0, uint32_t o1, uint32_t uo)
{
    VPM9_VPP_SUBSTREAM_MAN_KRV& m = d->m_SubStream;
    VPM9_MemMan_vsq* mm = &d->m_MemMan;
    const uint32_t oth = VPP_AUTOTEST_OTHER_SLOT(i), ref = VPP_AUTOTEST_REF_SLOT(i);
    // The source surfaces are patched with offset 0 because the clip window selects the region;
    // only the destination words carry an offset.
    QVRESULT rc = vppPatch(mm, vppTrb1RegWord(0), Of(m.pStreamRes[i]), VPM9_DRIVERID_VPP_SRC, 1, 0);
    if (rc == QV_OK && oth < VPP_AUTOTEST_STREAMS)
        rc = vppPatch(mm, vppTrb1RegWord(1), Of(m.pStreamRes[oth]), VPM9_DRIVERID_VPP_SRC, 1, 0);
    if (rc == QV_OK && ref < VPP_AUTOTEST_STREAMS)
        rc = vppPatch(mm, vppTrb1RegWord(2), Of(m.pStreamRes[ref]), VPM9_DRIVERID_VPP_SRC, 1, 0);
    if (rc == QV_OK) rc = vppPatch(mm, vppTrb1RegWord(3), Of(m.pDst[0]), VPM9_DRIVERID_VPP_DST, 1, o0);
    if (rc == QV_OK) rc = vppPatch(mm, vppTrb1RegWord(4), Of(m.pDst[1]), VPM9_DRIVERID_VPP_DST, 1, o1);
    if (rc == QV_OK) rc = vppPatch(mm, vppTrb1RegWord(5), Of(m.pDst[1]), VPM9_DRIVERID_VPP_DST, 1, uo);
    // Depends on the layer having a buffer, not on this stream's flags, so a buffer made for an
    // earlier stream is patched here as well.
    MM_ALLOCATION_KRV* h = &d->DimtdAlloc[k];
    if (rc == QV_OK && h->hAllocation)
        rc = vppPatch(mm, vppTrb1RegWord(46), VPP_SUBRES_KRV{h, 0}, VPM9_DRIVERID_VPP_SRC, 1, 0);
    return rc;
}

QVRESULT Trb1Stream::Submit(uint32_t i, uint32_t k, uint32_t command, uint32_t two, uint32_t o, uint32_t uo)
{
    VPM9_VPP_SUBSTREAM_MAN_KRV& m = d->m_SubStream;
    vppWriteWordsTrb1(image, rec, command);
    QVRESULT rc = Patches(i, k, o, o, uo);
    if (rc != QV_OK) return rc;
    MM_ALLOCATION_KRV* a1 = rmSubResAllocation(m.pDst[1], 0);
    MM_ALLOCATION_KRV* a0 = rmSubResAllocation(m.pDst[0], 0);
    rec->pPerfAllocation = &d->QueryAlloc;
    rec->pWorkAllocation = &d->WorkAlloc;
    // Tested on the image because the vector or the overrides may have changed the selectors; with
    // both at 0 the job gets no signature allocation.
    if (Trb1Get_gb_signat_sel_io(image) || Trb1Get_gb_signat_sel_oo(image)) rec->pSigAllocation = &d->SigAlloc;
    rec->pSrcAllocation = rmSubResAllocation(m.pStreamRes[i], 0);
    rec->pDstAllocation = a1;
    rec->DstSize = a1 ? a1->Size : 0;
    if (two == 1) {
        rec->pDst2Allocation = a0;
        rec->Dst2Size = a0 ? a0->Size : 0;
    }
    rec->FenceValue = d->VppFenceValue++;
    rc = vpmi9_KickOffVpp_trb1(d->m_pServer, &d->m_MemMan, rec);
    uint32_t& sig = d->m_pServer->RegOptions.VOGDW_VIDEO_SIG_MODE;
    // The log is taken only after a successful kick-off. The flag is cleared even if the file
    // could not be written, so a failing log is not tried again on each blit; a failed kick-off
    // leaves it for a later job.
    if (rc == QV_OK && (sig & kPerfFlag)) {
        if (!vatWriteCycleLog(d, kPerfStart, kPerfEnd, "txt"))
            PrintLog(VPP_LOG_ERR "PerformanceDump: Can't create or open result file.\n");
        sig &= ~kPerfFlag;
    }
    return rc;
}

// Each cut is a complete job with its own words, patches and fence value. If one fails, its error
// is returned while the cuts before it have already been kicked off.
QVRESULT Trb1Stream::SubmitCuts(uint32_t i, uint32_t k, uint32_t command, uint32_t o, uint32_t uo)
{
    if (Trb1Get_gb_en_hscl(image) == 1) {
        PrintLog(VPP_LOG_ERR "VPT_PostProcessBlt_TRB1: a driver cut with horizontal mode 1 has no geometry.\n");
        return kRefused;
    }
    // Under an odd rotation the destination's columns come from source rows, so the cuts run along
    // top and bottom.
    const bool vertical = Trb1Get_gb_rotation_mode(image) & 1u;
    DRIVERCUTPARA cut;
    std::memset(&cut, 0, sizeof cut);
    // The same array is input and output: the single values are filled in here, then
    // regsetDriverCut supplies the count and the per-cut lists.
    uint32_t* w = cut.w;
    VPM9_VPP_SUBSTREAM_MAN_KRV& m = d->m_SubStream;
    w[VPPCUT_DS24] = Trb1Get_gb_ds_24_x(image);
    w[VPPCUT_PHASE] = Trb1Get_gb_hs_error(image);
    w[VPPCUT_MODE] = Trb1Get_gb_en_hscl(image);
    w[VPPCUT_DST_WIDTH] = Trb1Get_gb_scl_dst_width(image);
    w[VPPCUT_SLICE_WIDTH] = Trb1Get_gb_slice_width(image);
    w[VPPCUT_SLICE_WIDTH_1ST] = Trb1Get_gb_slice_width_1st(image);
    w[VPPCUT_PIXELS] = Trb1Get_gb_slice_pixel_num(image);
    w[VPPCUT_PIXELS_1ST] = Trb1Get_gb_slice_pixel_num_1st(image);
    w[VPPCUT_DST2_BASE] = Trb1Get_gb_dst_sf_base(image);
    w[VPPCUT_DST_BASE] = Trb1Get_gb_scl_dst_sf_base(image);
    w[VPPCUT_SRC_FMT] = Trb1Get_gb_src_fmt(image);
    w[VPPCUT_DST_FMT] = Trb1Get_gb_scl_dst_fmt(image);
    w[VPPCUT_UV_BASE] = Trb1Get_gb_nv12l_base_uv(image);
    w[VPPCUT_DST_BPP] = GetSurfaceBpp(m.pDst[1]->Hw_Surf_Format);
    w[VPPCUT_BICUBIC] = Trb1Get_gb_scl_mode(image);
    w[VPPCUT_RATIO] = Trb1Get_gb_sd_width_ratio(image);
    const uint32_t cs = vertical ? Trb1Get_gb_cl_top(image) : Trb1Get_gb_cl_left(image);
    const uint32_t ce = vertical ? Trb1Get_gb_cl_bottom(image) : Trb1Get_gb_cl_right(image);
    w[VPPCUT_S0] = cs;
    w[VPPCUT_S1] = ce;
    w[VPPCUT_EDGE] = Trb1Get_gb_redundant_edge_width(image);
    w[VPPCUT_REVERSED] = d->VectorCtl[0] == 1 || d->VectorCtl[0] == 2 ? 1u : 0u;
    // Taken before the loop, which overwrites the clip fields. The edges are inclusive, so 0 and
    // 1919 give 1920.
    const uint32_t clipWidth = ce + 1u - cs;
    const uint32_t dsx = w[VPPCUT_DS24];
    regsetDriverCut(d->m_pServer, &cut);
    const uint32_t n = w[VPPCUT_COUNT];
    MM_ALLOCATION_KRV* a1 = rmSubResAllocation(m.pDst[1], 0);
    for (uint32_t c = 0; c < n; ++c) {
        // Clears what the previous cut left in the record.
        std::memset(rec, 0, sizeof *rec);
        // The width of the whole window, not of this cut, halved when dsx is 1: 1920 becomes 960.
        Trb1Set_gb_drv_cut_src_width(image, clipWidth >> dsx);
        if (vertical) {
            Trb1Set_gb_cl_top(image, w[VPPCUT_CLIP_START + c]);
            Trb1Set_gb_cl_bottom(image, w[VPPCUT_CLIP_END + c]);
        } else {
            Trb1Set_gb_cl_left(image, w[VPPCUT_CLIP_START + c]);
            Trb1Set_gb_cl_right(image, w[VPPCUT_CLIP_END + c]);
        }
        Trb1Set_gb_hs_error(image, w[VPPCUT_START_PHASE + c]);
        Trb1Set_gb_dst_sf_base(image, w[VPPCUT_DST2_BASES + c]);
        Trb1Set_gb_scl_dst_sf_base(image, w[VPPCUT_DST_BASES + c]);
        Trb1Set_gb_nv12l_base_uv(image, w[VPPCUT_UV_BASES + c]);
        Trb1Set_gb_scl_dst_width(image, w[VPPCUT_DST_WIDTHS + c]);
        Trb1Set_gb_scl_left_edge_width(image, w[VPPCUT_LEFT_EDGE + c]);
        Trb1Set_gb_scl_right_edge_width(image, w[VPPCUT_RIGHT_EDGE + c]);
        Trb1Set_gb_slice_width(image, w[VPPCUT_SRC_WIDTH + c]);
        Trb1Set_gb_slice_width_1st(image, w[VPPCUT_SRC_WIDTH + c]);
        Trb1Set_gb_slice_pixel_num(image, w[VPPCUT_DST_PIXELS + c]);
        Trb1Set_gb_slice_pixel_num_1st(image, w[VPPCUT_DST_PIXELS + c]);
        const bool last = c + 1 == n;
        // Three cuts are marked 1, 0, 3. A single cut is marked 1, since the first position is
        // tested before the last.
        Trb1Set_gb_first_slice(image, c == 0 ? 1u : last ? 3u : 0u);
        vppWriteWordsTrb1(image, rec, command);
        // The distance from the first cut, turned from register units into bytes: bases 320 units
        // apart are 640 bytes apart. If the bases run downward, the unsigned difference wraps and
        // adding it to the offset still gives the right sum.
        const uint32_t d0 = 2u * (w[VPPCUT_DST2_BASES + c] - w[VPPCUT_DST2_BASES]);
        const uint32_t d1 = 2u * (w[VPPCUT_DST_BASES + c] - w[VPPCUT_DST_BASES]);
        const uint32_t duv = 32u * (w[VPPCUT_UV_BASES + c] - w[VPPCUT_UV_BASES]);
        QVRESULT rc = Patches(i, k, o + d0, o + d1, uo + duv);
        if (rc != QV_OK) return rc;
        rec->pPerfAllocation = &d->QueryAlloc;
        rec->pWorkAllocation = &d->WorkAlloc;
        rec->pSrcAllocation = rmSubResAllocation(m.pStreamRes[i], 0);
        rec->bFencePlaced = c > 0 ? 1u : 0u;
        // Only the last cut names the destination and signature allocations; the earlier ones
        // leave these record fields at zero.
        if (last) {
            rec->pDstAllocation = a1;
            rec->DstSize = a1 ? a1->Size : 0;
            if (Trb1Get_gb_signat_sel_io(image) || Trb1Get_gb_signat_sel_oo(image)) rec->pSigAllocation = &d->SigAlloc;
        }
        rec->FenceValue = d->VppFenceValue++;
        rc = vpmi9_KickOffVpp_trb1(d->m_pServer, &d->m_MemMan, rec);
        if (rc != QV_OK) return rc;
    }
    return QV_OK;
}

// The argument is unused. A new runner is made for each blit with resetSet false, so the reset
// state never carries over from one blit to the next.
QVRESULT TIV2VideoProcess9_krv::VPT_PostProcessBlt_TRB1(const _D3DDDIARG_VIDEOPROCESSBLT*)
{
    return vptRunPostProcess<_Vpp_Global_regs_TRB1>(this, [this](_Vpp_Global_regs_TRB1* image, _VPP_Kickoff_Param* rec) {
        return Trb1Stream{this, image, rec, false};
    });
}
