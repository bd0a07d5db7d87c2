// The deinterlace blits of the video process device: one VPP job from a
// filled blit information on the device's persistent register image,
// kick-off record and memory manager, with the reference frames and the
// motion history of the device's DI context patched in; the TRB1 cycle-count
// dump; and the harness helpers the deinterlacers share.
#include <cstdio>
#include <cstring>

#include "hwm_regoptions.h"
#include "os_file.h"
#include "os_mem.h"
#include "reg_option.h"
#include "tiv2_server.h"
#include "tiv2_vprocess9.h"
#include "tiv2_vprocess9_util.h"
#include "vpm9_fence.h"
#include "vpm9_kickoff.h"
#include "vpp_blt_info.h"
#include "vpp_drivercut.h"
#include "vpp_format.h"
#include "vpp_log.h"
#include "vpp_regs_trb1.h"
#include "vpp_regs_trb2.h"
#include "vpp_stages.h"

namespace {

constexpr uint32_t kSigPerf = 0x40u;           // VPP diagnostic flag: measure one blit
// DeInterlaceBlt_TRB1 reads 32 bits at each of these offsets and logs the value at 144 minus the
// value at 16. The subtraction is unsigned, so it stays right if the counter wraps once in
// between.
constexpr uint32_t kCycleStart = 16;           // byte offsets in the query allocation
constexpr uint32_t kCycleEnd = 144;
constexpr const char* kPerfFile = "perf.txt";  // below the private dump directory
// Limit for the directory part only. The buffer for the whole path is 16 bytes longer: 511
// characters of directory, 8 of file name and the terminator make 520 bytes, which fit in its 528.
constexpr size_t kPerfPath = 512;
constexpr size_t kScriptName = 128;

// Turns a stage's result into a condition and logs the failure in passing. In the || chains of the
// blits the first failing stage ends the evaluation, so one message is printed and the later
// stages do not run. Begin uses it for the log line alone and returns the stage's own code.
bool Fails(QVRESULT rc, const char* fn, const char* what)
{
    if (rc == QV_OK) return false;
    PrintLog(VPP_LOG_ERR "%s: %s", fn, what);
    return true;
}

// A persistent block of the device, made zeroed on first use.
bool Ensure(void** block, size_t bytes)
{
    // A block that exists is kept with its contents and its size is not looked at, so one pointer
    // has to be used with one size for its whole life.
    if (*block) return true;
    void* p = nullptr;
    // The caller's pointer is set only after the memory has been obtained and zeroed. A failure
    // therefore leaves it null, and the next blit tries the allocation again.
    if (osAllocMem((uint32_t)bytes, TAG_DQ79, &p) != 0 || !p) return false;
    std::memset(p, 0, bytes);
    *block = p;
    return true;
}

// One surface address to be patched into the command. The register number has two uses: PatchAll
// maps it to a command word through the word function and, for the source rows, also indexes the
// register image with it. A null resource marks a row that does not apply to this blit.
struct PatchRow {
    uint32_t reg;
    RM_RESOURCE_KRV* resource;
    uint32_t sub;
    MM_DRIVERID_KRV id;
    uint32_t write;
    uint32_t offset;
};

// The source rows (registers 0-2) keep the range-map bits of their words
// from the register image.
QVRESULT PatchAll(VPM9_MemMan_vsq* mm, const PatchRow* rows, size_t n, uint32_t (*word)(uint32_t),
                  const uint32_t* image)
{
    for (size_t i = 0; i < n; ++i) {
        const PatchRow& p = rows[i];
        // Absent surfaces are normal here, such as a missing reference frame or second
        // destination, so the row is passed over and the result stays QV_OK.
        if (!p.resource) continue;
        const VPP_SUBRES_KRV target = vppSubRes(p.resource, p.sub);
        // The low bits are read from the image at patch time and travel in the offset, so the
        // range-map stage has to have run before. Rows from register 3 upwards add nothing to
        // their own offset.
        const uint32_t low = p.reg <= 2 ? vppSourceBaseLowBits(image[p.reg], target) : 0u;
        const QVRESULT rc = vppPatch(mm, word(p.reg), target, p.id, p.write, p.offset + low);
        if (rc != QV_OK) return rc;
    }
    return QV_OK;
}

// A blit without a motion history counts as success, since the history is attached only when
// deinterlacing or bFDEnable asks for it. When present it is patched as a written surface from its
// start, with subresource 0 and offset 0.
QVRESULT PatchHistory(VPM9_MemMan_vsq* mm, uint32_t word, MM_ALLOCATION_KRV* history, MM_DRIVERID_KRV id)
{
    if (!history || !history->hAllocation) return QV_OK;
    return vppPatch(mm, word, VPP_SUBRES_KRV{history, 0}, id, 1, 0);
}

// Builds the TRB1 command word from the blit information and the internal values the stages have
// left. With all flags, FieldFirstFlag and SliceWidth zero the result is 0xC0001000. Turning on
// bDIEnable alone clears bit 12 and sets bits 3, 13, 15 and 27, which gives 0xC800A008.
uint32_t CommandTrb1(const _VPP_BLT_INFO_TRB1* info, const VPP_INTERNAL* in)
{
    const uint32_t di = info->bDIEnable ? 1u : 0u;
    const uint32_t ff = info->FieldFirstFlag & 1u;
    uint32_t w = 0xC0000000u;
    w |= di << 3;
    w |= (in->bDIReset & 1u) << 4;
    // The multiplication sets bits 5 and 6 together, adding 0x60 for a first frame and nothing
    // otherwise.
    w |= (in->bFirstFrame & 1u) * (3u << 5);
    w |= (info->bDenoise & 1u) << 8;
    w |= (di ? 0u : 1u) << 12;
    w |= di << 13;
    w |= (info->bFDEnable & 1u) << 14;
    w |= di << 15;
    w |= (info->bSharpness & 1u) << 17;
    // Bit 18 needs the second destination as well as the two-frame mode; the mode alone leaves it
    // clear.
    if (info->b2FrameMode && info->pDstResource) w |= 1u << 18;
    w |= ff << 19;
    w |= (in->SliceWidth & 1u) << 22;
    // With a slice width of zero bit 23 repeats the field flag, otherwise it is the inverse. A
    // FieldFirstFlag of 1 thus sets it at width 0 and clears it at width 720.
    w |= (in->SliceWidth == 0 ? ff : ff ^ 1u) << 23;
    // Bit 27 follows from bit 8 (denoise) or bit 15 (deinterlace) in the word itself, so this test
    // has to stay below the lines that set them.
    if (w & ((1u << 8) | (1u << 15))) w |= 1u << 27;
    return w;
}

// The allocations whose accesses the kick-off waits for and marks: the
// source, the destination, the second destination.
template <class Info>
void SetAccesses(_VPP_Kickoff_Param* rec, const Info* info)
{
    rec->pSrcAllocation = rmSubResAllocation(info->pSrcResource, info->SrcSubResIdx);
    rec->pDstAllocation = rmSubResAllocation(info->pSclDstResource, info->SclDstSubResIdx);
    // The null is written explicitly because the record is reused, and a pointer from an earlier
    // use must not stay in it.
    rec->pDst2Allocation = info->pDstResource ? rmSubResAllocation(info->pDstResource, info->DstSubResIdx) : nullptr;
}

// The persistent image and kick-off record of a deinterlace blit (made on
// first use, the record zeroed), the image initialised and the surfaces
// set. 0, 0x80000002 without memory, 0x80000008 for a refused record or a
// failed initialisation, or the surface stage's result.
template <class Regs, class Info>
QVRESULT Begin(void** image, _VPP_Kickoff_Param** rec, Info* info, QVRESULT (*init)(Regs*, Info*),
               QVRESULT (*surface)(Regs*, Info*), const char* fn)
{
    // The later stages and the patching dereference these four pointers without testing them
    // again, so this is where a blit lacking one has to be turned away.
    if (!info || !info->pInternal || !info->pSrcResource || !info->pSclDstResource) return VPROC_E_REFUSED;
    if (!Ensure(image, sizeof(Regs)) || !Ensure(reinterpret_cast<void**>(rec), sizeof(_VPP_Kickoff_Param)))
        return QV_E_OUTOFMEMORY;
    // The record lives as long as the device. Without the clearing, the command dwords, their
    // count and the allocation pointers of the previous blit would still be in it. The register
    // image is not cleared here; resetting it is left to the init stage.
    std::memset(static_cast<void*>(*rec), 0, sizeof **rec);
    Regs* regs = static_cast<Regs*>(*image);
    if (Fails(init(regs, info), fn, "InitVPPGlobal return fail.\n")) return VPROC_E_REFUSED;
    const QVRESULT rc = surface(regs, info);
    Fails(rc, fn, "SetVPPSurfaceInfo return fail.\n");
    return rc;
}

// The patches of a TRB1 deinterlace job; the three destination offsets
// are the caller's.
QVRESULT PatchTrb1(VPM9_MemMan_vsq* mm, const _Vpp_Global_regs_TRB1* regs, const _VPP_BLT_INFO_TRB1* info,
                   uint32_t srcWrite, uint32_t dstOffset, uint32_t sclOffset, uint32_t uvOffset)
{
    const VPP_INTERNAL* in = info->pInternal;
    // Format 120 has a separate chroma plane in the same allocation. Row 5 then patches the scaled
    // destination a second time, at the chroma offset; for other formats its resource is null and
    // PatchAll skips it.
    const bool nv12 = info->pSclDstResource->Hw_Surf_Format == 120;
    const PatchRow rows[] = {
        {0, info->pSrcResource, info->SrcSubResIdx, VPM9_DRIVERID_VPP_SRC, srcWrite, 0},
        {1, in->pPrevRefResource, in->PrevRefSubResIdx, VPM9_DRIVERID_VPP_SRC, 1, 0},
        {2, in->pNextRefResource, in->NextRefSubResIdx, VPM9_DRIVERID_VPP_SRC, 1, 0},
        {3, info->pDstResource, info->DstSubResIdx, VPM9_DRIVERID_VPP_DST, 1, dstOffset},
        {4, info->pSclDstResource, info->SclDstSubResIdx, VPM9_DRIVERID_VPP_DST, 1, sclOffset},
        {5, nv12 ? info->pSclDstResource : nullptr, info->SclDstSubResIdx, VPM9_DRIVERID_VPP_DST, 1, uvOffset},
    };
    if (PatchAll(mm, rows, sizeof rows / sizeof rows[0], vppTrb1RegWord, regs->reg) != QV_OK) return VPROC_E_REFUSED;
    return PatchHistory(mm, vppTrb1RegWord(46), in->pDIMTDAlloc, VPM9_DRIVERID_VPP_SRC);
}

}  // namespace

// Runs one blit as several jobs. The finished registers are copied into a parameter block,
// SetVPPDriverCut divides the work, and each cut then gets its own registers, command words,
// patches, fence value and kick-off. The registers are overwritten in place, so everything needed
// from the undivided blit has to be read before the loop, and the image holds the last cut's
// values afterwards. The caller must have run all stages first.
QVRESULT KickOffDriverCut_TRB1(TIV2Server_krv* server, _VPP_Kickoff_Param* rec, VPM9_MemMan_vsq* mm,
                               _Vpp_Global_regs_TRB1* regs, _Cmd_Vpp_TRB1& command, _VPP_BLT_INFO_TRB1* info)
{
    if (!server || !rec || !mm || !regs || !info || !info->pInternal || !info->pSclDstResource)
        return VPROC_E_REFUSED;
    const VPP_INTERNAL* in = info->pInternal;
    const TIV2_ROTATION rot = in->RotationDegree;
    // For rotations 2 and 4 the cuts run along the source's top and bottom clip edges, for the
    // others along left and right. The same flag selects which clip registers are read here and
    // written in the loop.
    const bool vertical = rot == 2 || rot == 4;
    DRIVERCUTPARA c;
    std::memset(&c, 0, sizeof c);
    uint32_t* w = c.w;
    w[VPPCUT_DS24] = Trb1Get_gb_ds_24_x(regs);
    w[VPPCUT_PHASE] = Trb1Get_gb_hs_error(regs);
    w[VPPCUT_MODE] = Trb1Get_gb_en_hscl(regs);
    w[VPPCUT_DST_WIDTH] = Trb1Get_gb_scl_dst_width(regs);
    w[VPPCUT_SLICE_WIDTH] = Trb1Get_gb_slice_width(regs);
    w[VPPCUT_SLICE_WIDTH_1ST] = Trb1Get_gb_slice_width_1st(regs);
    w[VPPCUT_PIXELS] = Trb1Get_gb_slice_pixel_num(regs);
    w[VPPCUT_PIXELS_1ST] = Trb1Get_gb_slice_pixel_num_1st(regs);
    w[VPPCUT_DST2_BASE] = Trb1Get_gb_dst_sf_base(regs);
    w[VPPCUT_DST_BASE] = Trb1Get_gb_scl_dst_sf_base(regs);
    w[VPPCUT_SRC_FMT] = Trb1Get_gb_src_fmt(regs);
    w[VPPCUT_DST_FMT] = Trb1Get_gb_scl_dst_fmt(regs);
    w[VPPCUT_UV_BASE] = Trb1Get_gb_nv12l_base_uv(regs);
    w[VPPCUT_DST_BPP] = GetSurfaceBpp(info->pSclDstResource->Hw_Surf_Format);
    w[VPPCUT_BICUBIC] = Trb1Get_gb_scl_mode(regs);
    w[VPPCUT_RATIO] = Trb1Get_gb_sd_width_ratio(regs);
    w[VPPCUT_S0] = vertical ? Trb1Get_gb_cl_top(regs) : Trb1Get_gb_cl_left(regs);
    w[VPPCUT_S1] = vertical ? Trb1Get_gb_cl_bottom(regs) : Trb1Get_gb_cl_right(regs);
    w[VPPCUT_EDGE] = Trb1Get_gb_redundant_edge_width(regs);
    w[VPPCUT_REVERSED] = rot == 2 || rot == 3 ? 1u : 0u;
    // The clip edges are inclusive: 0 and 1919 give a length of 1920. With a DS24 value of 1 each
    // cut then gets 1920 >> 1 = 960 as its drv_cut_src_width. Both values are taken before
    // SetVPPDriverCut, which works on the same block.
    const uint32_t X = w[VPPCUT_S1] + 1u - w[VPPCUT_S0];
    const uint32_t d = w[VPPCUT_DS24];
    SetVPPDriverCut(&c);
    const uint32_t n = w[VPPCUT_COUNT];
    // The count indexes the per-cut arrays of the parameter block, so a value beyond VPP_CUT_MAX
    // must be refused before the loop reads them.
    if (n == 0 || n > VPP_CUT_MAX) return VPROC_E_REFUSED;
    const bool nv12 = w[VPPCUT_DST_FMT] == 6 || w[VPPCUT_DST_FMT] == 7;
    MM_ALLOCATION_KRV* last = rmSubResAllocation(info->pSclDstResource, 0);
    for (uint32_t i = 0; i < n; ++i) {
        Trb1Set_gb_drv_cut_src_width(regs, X >> d);
        const uint32_t cs = w[VPPCUT_CLIP_START + i], ce = w[VPPCUT_CLIP_END + i];
        if (vertical) {
            Trb1Set_gb_cl_top(regs, cs);
            Trb1Set_gb_cl_bottom(regs, ce);
        } else {
            Trb1Set_gb_cl_left(regs, cs);
            Trb1Set_gb_cl_right(regs, ce);
        }
        Trb1Set_gb_hs_error(regs, w[VPPCUT_START_PHASE + i]);
        Trb1Set_gb_dst_sf_base(regs, w[VPPCUT_DST2_BASES + i]);
        Trb1Set_gb_scl_dst_sf_base(regs, w[VPPCUT_DST_BASES + i]);
        // The first cut takes its chroma base whatever the format; the later ones do so only for
        // destination codes 6 and 7 and write zero otherwise.
        Trb1Set_gb_nv12l_base_uv(regs, i == 0 || nv12 ? w[VPPCUT_UV_BASES + i] : 0u);
        Trb1Set_gb_scl_dst_width(regs, w[VPPCUT_DST_WIDTHS + i]);
        Trb1Set_gb_scl_left_edge_width(regs, w[VPPCUT_LEFT_EDGE + i]);
        Trb1Set_gb_scl_right_edge_width(regs, w[VPPCUT_RIGHT_EDGE + i]);
        Trb1Set_gb_slice_width(regs, w[VPPCUT_SRC_WIDTH + i]);
        Trb1Set_gb_slice_width_1st(regs, w[VPPCUT_SRC_WIDTH + i]);
        Trb1Set_gb_slice_pixel_num(regs, w[VPPCUT_DST_PIXELS + i]);
        Trb1Set_gb_slice_pixel_num_1st(regs, w[VPPCUT_DST_PIXELS + i]);
        // Three cuts are marked 1, 0 and 3. The test for the first one comes before the test for
        // the last, so a single cut is marked 1.
        Trb1Set_gb_first_slice(regs, i == 0 ? 1u : i + 1 == n ? 3u : 0u);
        vppWriteWordsTrb1(regs, rec, command);
        // The patch offsets are distances from the first cut's base, scaled from register units: a
        // plane base 0x80 further on moves the patch by 0x100, and a chroma base 8 further on by
        // 0x100 too. The first cut gets zero. The arithmetic is modulo 2^32, so a base below the
        // first one still gives the right sum with the surface offset.
        const uint32_t d2 = 2u * (w[VPPCUT_DST2_BASES + i] - w[VPPCUT_DST2_BASES]);
        const uint32_t d1 = 2u * (w[VPPCUT_DST_BASES + i] - w[VPPCUT_DST_BASES]);
        const uint32_t uv = 32u * (w[VPPCUT_UV_BASES + i] - w[VPPCUT_UV_BASES]);
        if (PatchTrb1(mm, regs, info, 1, in->DstOffset + d2, in->SclDstOffset + d1, in->SclDstUVOffset + uv) != QV_OK)
            return VPROC_E_REFUSED;
        // Each cut is a separate kick-off and takes its own fence value, straight into the record.
        // bFencePlaced is 0 for the first cut and 1 for the following ones.
        GetFenceValue(server, VPM9_FENCE_VPP, &rec->FenceValue);
        rec->pPerfAllocation = nullptr;
        rec->bFencePlaced = i > 0 ? 1u : 0u;
        SetAccesses(rec, info);
        // Only the last cut asks for the read-back, once the whole picture has been submitted. The
        // record holds the size in 32 bits, so an allocation of 4 GiB or more is given as
        // 0xFFFFFFFF instead of being truncated to a small number.
        if (i + 1 == n && last) {
            rec->pReadBackAllocation = last;
            rec->ReadBackSize = last->Size > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)last->Size;
        }
        const QVRESULT rc = vpmi9_KickOffVpp_trb1(server, mm, rec);
        // The command dwords are emptied whether or not the kick-off succeeded, so the next cut
        // starts with an empty command. The result is kept aside and tested afterwards.
        std::memset(rec->CmdDwords, 0, sizeof rec->CmdDwords);
        rec->CmdDwordCount = 0;
        // A failing cut stops the rest.
        if (rc != QV_OK) return rc;
    }
    return QV_OK;
}

// Runs the TRB2 stages on the persistent image, turns the image into command words, patches the
// addresses and kicks the job off. The argument is untyped and is cast without a check, so it has
// to be a _VPP_BLT_INFO_TRB2.
QVRESULT TIV2VideoProcess9_krv::DeInterlaceBlt_TRB2(void* p)
{
    static const char* const fn = "DeInterlaceBlt_TRB2";
    auto* info = static_cast<_VPP_BLT_INFO_TRB2*>(p);
    const QVRESULT begun = Begin(&m_pRegImage, &m_pKickoff, info, InitVPPGlobal_TRB2, SetVPPSurfaceInfo_TRB2, fn);
    if (begun != QV_OK) return begun;
    VPP_INTERNAL* in = info->pInternal;
    auto* regs = static_cast<_Vpp_Global_regs_TRB2*>(m_pRegImage);
    SetVPPDefaultArbiter_TRB2(regs, info->VppMode == VPP_MODE_BLT ? 1u : 0u);
    SetVC1Rangemap_TRB2(regs, info);
    SetVPPFillColor_TRB2(regs, info);
    if (Fails(SetVPPScaling_TRB2(regs, info), fn, "SetVPPScaling return fail.\n")) return VPROC_E_REFUSED;
    CalcCCSpace_TRB2(info->pSrcResource->Hw_Surf_Format, info->SrcColorSpace, info->SrcGamma, in->SrcCCSpace,
                     in->SrcCCGamma);
    CalcCCSpace_TRB2(info->pSclDstResource->Hw_Surf_Format, info->DstColorSpace, info->DstGamma,
                     in->DstCCSpace, in->DstCCGamma);
    // The colour stage is needed when space or gamma differ between source and destination, or
    // when picture adjustments are on. The CalcCCSpace calls above fill the four compared values,
    // so they have to come first. The bCCM stage is considered only inside this branch.
    if (in->SrcCCSpace != in->DstCCSpace || in->SrcCCGamma != in->DstCCGamma || info->bYUVAdjust) {
        SetVPPCSCHSLC_TRB2(regs, info);
        if (in->bCCM) SetVPPCCM_TRB2(regs, info);
    }
    AdjustVPPSrcClipWidth_TRB2(regs, info);
    if (info->bSREnable) SetVPPSR_TRB2(regs, info);
    SetVPPBld_TRB2(regs, info);
    if (info->bDIEnable || info->bFDEnable) {
        // The history allocation of this fdIndex has to exist before its address is stored for the
        // patching and before the FDDI stage runs.
        if (Fails(CreateDIMTDResource((int)in->fdIndex), fn, "CreateDIMTDResource return fail.\n"))
            return VPROC_E_REFUSED;
        in->pDIMTDAlloc = &DimtdAlloc[in->fdIndex];
        SetVPPFDDI_TRB2(regs, info);
    }
    if (Fails(SetVPPLineBuffer_TRB2(regs, info), fn, "SetVPPLineBuffer return fail.\n") ||
        Fails(SetVPPMultiPass_TRB2(regs, info), fn, "SetVPPMultiPass return fail.\n") ||
        Fails(SetVPPLimitation_TRB2(regs, info), fn, "VPP Limitation test error!\r\n"))
        return VPROC_E_REFUSED;

    // The image must be final at this point, because later register changes would not reach the
    // command. The patches come after it, since they address words of the command written here.
    vppWriteWordsTrb2(regs, m_pKickoff);
    const PatchRow rows[] = {
        {0, info->pSrcResource, info->SrcSubResIdx, VPM9_DRIVERID_VPP_SRC, 0, 0},
        {1, in->pPrevRefResource, in->PrevRefSubResIdx, VPM9_DRIVERID_VPP_SRC, 0, 0},
        {2, in->pNextRefResource, in->NextRefSubResIdx, VPM9_DRIVERID_VPP_SRC, 0, 0},
        {3, info->pDstResource, info->DstSubResIdx, VPM9_DRIVERID_VPP_DST, 1, 0},
        {4, info->pSclDstResource, info->SclDstSubResIdx, VPM9_DRIVERID_VPP_DST, 1, 0},
    };
    if (PatchAll(&m_MemMan, rows, sizeof rows / sizeof rows[0], vppTrb2RegWord, regs->reg) != QV_OK ||
        PatchHistory(&m_MemMan, vppTrb2RegWord(83), in->pDIMTDAlloc, VPM9_DRIVERID_VPP_DST) != QV_OK)
        return VPROC_E_REFUSED;
    GetFenceValue(m_pServer, VPM9_FENCE_VPP, &VppFenceValue);
    SetAccesses(m_pKickoff, info);
    return vpmi9_KickOffVpp_trb2(m_pServer, &m_MemMan, m_pKickoff);
}

// The TRB1 counterpart, with a sharpness and a denoise stage, a command word of its own and the
// choice between one job and several driver cuts. The cast of the argument is unchecked here too.
QVRESULT TIV2VideoProcess9_krv::DeInterlaceBlt_TRB1(void* p)
{
    static const char* const fn = "DeInterlaceBlt";
    auto* info = static_cast<_VPP_BLT_INFO_TRB1*>(p);
    const QVRESULT begun = Begin(&m_pRegImage, &m_pKickoff, info, InitVPPGlobal_TRB1, SetVPPSurfaceInfo_TRB1, fn);
    if (begun != QV_OK) return begun;
    VPP_INTERNAL* in = info->pInternal;
    auto* regs = static_cast<_Vpp_Global_regs_TRB1*>(m_pRegImage);
    const Hw_Surf_Format sf = info->pSrcResource->Hw_Surf_Format;
    const Hw_Surf_Format df = info->pSclDstResource->Hw_Surf_Format;
    SetVC1Rangemap_TRB1(regs, info);
    SetVPPDefaultArbiter_TRB1(regs, info->bDIEnable, info->bDenoise, sf == 120);
    SetVPPFillColor_TRB1(regs, info);
    if (Fails(SetVPPScaling_TRB1(regs, info), fn, "SetVPPScaling return fail.\n")) return VPROC_E_REFUSED;
    CalcCCSpace_TRB1(sf, info->SrcColorSpace, in->SrcCCSpace);
    CalcCCSpace_TRB1(df, info->SecondDstColorSpace, in->DstCCSpace);
    // Only the colour spaces are compared on TRB1; gamma plays no part in the decision.
    if (in->SrcCCSpace != in->DstCCSpace || info->bYUVAdjust) SetVPPCSCHSLC_TRB1(regs, info);
    SetVPPSharpness_TRB1(regs, info);
    if (info->bDenoise) SetVPPDeNoise_TRB1(regs, info);
    if (info->bFDEnable || info->bDIEnable) {
        if (Fails(CreateDIMTDResource((int)in->fdIndex), fn, "CreateDIMTDResource return fail.\n"))
            return VPROC_E_REFUSED;
        in->pDIMTDAlloc = &DimtdAlloc[in->fdIndex];
        SetVPPFDDI_TRB1(regs, info);
    }
    if (Fails(SetVPPLineBuffer_TRB1(regs, info), fn, "SetVPPLineBuffer return fail.\n") ||
        Fails(SetVPPMultiPass_TRB1(regs, info), fn, "SetVPPMultiPass return fail.\n"))
        return VPROC_E_REFUSED;
    // Built after the stages because it reads internal values such as SliceWidth and bFirstFrame
    // as they stand at the end of the setup.
    uint32_t command = CommandTrb1(info, in);
    if (in->bDriverCut) {
        const QVRESULT cut = KickOffDriverCut_TRB1(m_pServer, m_pKickoff, &m_MemMan, regs, command, info);
        // The record still points at the last cut's allocations, so it is cleared after success
        // and failure alike. This path returns before the measurement below, which leaves a
        // pending request armed until a blit runs uncut.
        std::memset(static_cast<void*>(m_pKickoff), 0, sizeof *m_pKickoff);
        return cut;
    }
    vppWriteWordsTrb1(regs, m_pKickoff, command);
    if (PatchTrb1(&m_MemMan, regs, info, 0, in->DstOffset, in->SclDstOffset, in->SclDstUVOffset) != QV_OK)
        return VPROC_E_REFUSED;
    m_pKickoff->pPerfAllocation = &QueryAlloc;
    SetAccesses(m_pKickoff, info);
    const QVRESULT rc = vpmi9_KickOffVpp_trb1(m_pServer, &m_MemMan, m_pKickoff);

    // A reference, because the request is good for one blit: the bit is cleared at the end even
    // when no file could be opened. The measurement does not change the result returned for the
    // blit.
    uint32_t& flags = m_pServer->RegOptions.VOGDW_VIDEO_SIG_MODE;
    if (flags & kSigPerf) {
        void* cpu = nullptr;
        // If the query memory cannot be mapped, the line is still written, with a cycle count of
        // 0.
        m_MemMan.GetAllocationBuffer(&QueryAlloc, &cpu, 0, 0);
        uint32_t cycles = 0;
        if (cpu) {
            const uint8_t* q = static_cast<const uint8_t*>(cpu);
            uint32_t a = 0, b = 0;
            std::memcpy(&a, q + kCycleStart, 4);
            std::memcpy(&b, q + kCycleEnd, 4);
            cycles = b - a;
            m_MemMan.ReleaseAllocationBuffer(&QueryAlloc);
        }
        char line[128];
        std::snprintf(line, sizeof line, "Frame %d:\t, ISVP process Cycle:  %d\t", (int)FrameCounter, (int)cycles);
        // The log goes below the private dump directory (0700, ours), made
        // 0600 and never through a link; never into the player's directory.
        char dir[kPerfPath];
        char path[kPerfPath + 16];
        OS_FILE* f = nullptr;
        if (hwmGetPrivateDumpDir_krv(m_pServer->RegOptions.DumpDirectory, dir, sizeof dir) == QV_OK) {
            std::snprintf(path, sizeof path, "%s%s", dir, kPerfFile);
            // Frame 0 opens the file in dump mode and later frames append to it. Without a
            // directory f stays null, which leads to the same error message as a failed open.
            f = osOpenFile(path, FrameCounter ? OS_FILE_APPEND : OS_FILE_DUMP, 0);
        }
        if (f) {
            osWriteFile(f, 0, 0, line);
            osCloseFile(f);
        } else {
            PrintLog(VPP_LOG_ERR "PerformanceDump: Can't create or open result file.\n");
        }
        flags &= ~kSigPerf;
    }
    return rc;
}

// The caller's buffer must hold 128 bytes, as no size is passed and strncpy pads a short name with
// zeros up to the limit. A null pointer answers 1. When the registry query fails, its code is
// returned and the name is an empty string.
uint32_t TIV2VideoProcess9_krv::GetScriptName(char* name)
{
    if (!name) return 1;
    name[0] = '\0';
    char field[REG_STRING_FIELD_SIZE] = {};
    const uint32_t rc = osRegistryQuery(nullptr, 0, "VOGSZ_VIDEO_VATScriptName", field);
    if (rc == 0) {
        std::strncpy(name, field, kScriptName - 1);
        name[kScriptName - 1] = '\0';
    }
    return rc;
}
