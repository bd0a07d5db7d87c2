// The auto-test channel's vector-driven post-process blit on TRB2: per
// described stream a whole register image from the test vector, the
// stream's record and the test parameter, the vector's named overrides, the
// 266-word command block with its address patches, a synchronous kick-off,
// the two dumps and, with the performance-dump flag, the cycle log.
#include <cstring>

#include "tiv2_server.h"
#include "tiv2_vprocess9.h"
#include "tiv2_vprocess9_util.h"
#include "tiv2_vprocess9_vpt.h"
#include "vat_cyclelog.h"
#include "vpm9_fence.h"
#include "vpm9_kickoff.h"
#include "vpm9_vppdump.h"
#include "vpp_log.h"
#include "vpp_regs_trb2.h"
#include "vpp_stages.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_manual_setting.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_test_vector.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_ccm_hdr_trb2.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_cm_bld_trb2.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_csc_trb2.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_difd_trb2.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_limits_trb2.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_linebuf_trb2.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_multipass_trb2.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_scale_trb2.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_surface_trb2.h"

namespace {

// Turns one stream of a test vector into a started engine job. Trb2Stream::Run clears the register
// image and the kick-off record, fills the image in an order where later setters read or override
// earlier ones, and hands over to Submit, which makes the command words, patches addresses, takes
// a fence value and starts the engine. The history arrays in the device (PerLayer, LastDiUsed,
// LastHdrOn, LastHdrMode) choose the reset bits, so a stream's result depends on what ran before
// it on the same layer.
constexpr QVRESULT kRefused = (QVRESULT)0x80000008u;
constexpr uint32_t kPwmHigh = 0x203FFFu;
// Byte offsets into QueryAlloc, the buffer Submit hands to the engine as pPerfAllocation and the
// cycle log reads back.
constexpr uint32_t kPerfStart = 64, kPerfEnd = 192;
constexpr uint32_t kPerfFlag = 0x40u;

// The common parameters of stream flags F, the test parameter and the
// vector words.
void FillCommon(_VPT_PPCOMMON* c, const TIV2VideoProcess9_krv* d, uint32_t F)
{
    // Fields not set below start at zero, among them DstLeft, which Run passes to the multi-pass
    // setter later.
    std::memset(c, 0, sizeof *c);
    const uint32_t t0 = d->TestParam[0];
    // One byte per surface: 0x11223344 gives source 0x11, other 0x22 and reference 0x44; bits 8-15
    // are not used here.
    c->OthRangeMap = (t0 >> 16) & 0xFFu;
    c->SrcRangeMap = (t0 >> 24) & 0xFFu;
    c->RefRangeMap = t0 & 0xFFu;
    c->FdEnable = F & 1u;
    c->DiEnable = (F >> 1) & 1u;
    // Needs bits 1 and 5 together, so a field split implies DiEnable: F = 0x122 gives DiEnable 1,
    // FieldSplit 1 and TwoFrameMode 1.
    c->FieldSplit = (F & 0x22u) == 0x22u ? 1u : 0u;
    c->TopFieldFirst = (F >> 6) & 1u;
    c->TwoFrameMode = (F >> 8) & 3u;
    c->SingleSelOther = (F >> 15) & 1u;
    c->DiForceLcid = (F >> 17) & 1u;
    c->LayerIndex = (F >> 20) & 0xFu;
    c->BltMode = (F >> 24) & 1u;
    c->HdrInput = (F >> 16) & 1u;
    c->SrEnable = (F >> 4) & 1u;
    c->VectorWord0 = d->VectorWord0;
    c->VectorWord1 = d->VectorWord1;
    c->CptEnable = d->TestParam[3];
    c->Rotation = d->VectorCtl[0];
}

// An allocation without a handle becomes a null target, so Submit can name optional buffers
// without testing each one.
VPP_SUBRES_KRV Whole(MM_ALLOCATION_KRV* a) { return VPP_SUBRES_KRV{a && a->hAllocation ? a : nullptr, 0}; }
VPP_SUBRES_KRV Of(const RM_RESOURCE_KRV* r) { return r ? vppSubRes(r, 0) : VPP_SUBRES_KRV{nullptr, 0}; }

// The block's address patches (the first chunk's register words).
QVRESULT Patch(VPM9_MemMan_vsq* mm, uint32_t reg, VPP_SUBRES_KRV target, MM_DRIVERID_KRV id, uint32_t flag)
{
    // reg is a register number; vppTrb2RegWord turns it into the word position the patch needs.
    return vppPatch(mm, vppTrb2RegWord(reg), target, id, flag, 0);
}

}  // namespace

QVRESULT TIV2VideoProcess9_krv::CreateYSumResource(int layer)
{
    // The range check comes first because layer indexes both YSumAlloc and PerLayer.
    if (layer < 0 || layer >= (int)VPROC_DI_LAYERS) return (QVRESULT)0x80000003u;
    MM_ALLOCATION_KRV* a = &YSumAlloc[layer];
    // A layer whose count is zero starts over: its old buffer goes and a new one is made below.
    // With a nonzero count an existing buffer is kept, so its contents carry over between blits.
    if (PerLayer[layer] == 0) m_MemMan.DestroyAllocation(a);
    if (a->hAllocation) return QV_OK;
    return m_MemMan.CreateAllocation(a, VPROC_YSUM_BYTES, 2);
}

QVRESULT TIV2VideoProcess9_krv::CreateQueryDumpResource()
{
    if (QueryDumpAlloc.hAllocation) return QV_OK;
    return m_MemMan.CreateAllocation(&QueryDumpAlloc, VPROC_QUERYDUMP_BYTES, 2);
}

// One stream of the TRB2 blit; false ends the blit with *result.
struct Trb2Stream {
    TIV2VideoProcess9_krv* d;
    _Vpp_Global_regs_TRB2* image;
    _VPP_Kickoff_Param* rec;
    _VPT_PPCOMMON* c;

    bool Run(uint32_t i, QVRESULT* result);
    QVRESULT Submit(uint32_t i, uint32_t k);
};

bool Trb2Stream::Run(uint32_t i, QVRESULT* result)
{
    VPM9_VPP_SUBSTREAM_MAN_KRV& m = d->m_SubStream;
    VPP_ISPVECTOR_tag_TRB2* v = d->pVectorTRB2;
    const uint32_t F = m.Stream[i].StreamFlags;
    FillCommon(c, d, F);
    // LayerIndex has four bits but the history arrays are indexed with two: layer 5 uses slot 1.
    const uint32_t k = c->LayerIndex & 3u;
    std::memset(image, 0, sizeof *image);
    std::memset(rec, 0, sizeof *rec);
    // Both a surface and bit 0 of the stream's state are required; after this check
    // m.pStreamRes[i] may be dereferenced.
    if (!m.pStreamRes[i] || !(m.StreamState[i] & 1u)) {
        PrintLog(VPP_LOG_ERR "VPT_PostProcessBlt_TRB2: stream %u has no surface.\n", i);
        *result = kRefused;
        return false;
    }
    // Has to come before the Y-sum buffer, the CCM setter and the reset bits, which all read
    // PerLayer[k] to see whether the layer starts anew.
    if (d->VectorCtl[2]) d->PerLayer[k] = 0;
    d->ResultInDst1 = 1;
    const bool deint = c->DiEnable || c->FdEnable;
    if (deint) {
        // Mode 2 submits nothing: it only marks the result as not being in destination 1 and ends
        // the blit. *result is not written, so the caller's value stands.
        if (c->TwoFrameMode == 2) {
            d->ResultInDst1 = 0;
            d->ClearOnRelease = 1;
            return false;
        }
        // Mode 1 keeps the state for a following blit, mode 0 releases it, and mode 3 leaves the
        // flag as it was.
        if (c->TwoFrameMode == 1) d->ClearOnRelease = 0;
        if (c->TwoFrameMode == 0) d->ClearOnRelease = 1;
    } else {
        // Without deinterlacing or film detection the mode bits of the stream are dropped, so the
        // line buffer setter, the register and Submit's second destination all see mode 0.
        c->TwoFrameMode = 0;
        d->ClearOnRelease = 1;
    }
    if (d->VectorCtl[1] == 0) Trb2Set_gb_ds4_lsb2force(image, 1);
    regArbDefault_TRB2(image, (int)c->BltMode);
    d->CreateYSumResource((int)k);
    if (regsetSurface_TRB2(image, v, &m, c, i, d->LastStreamHeight, &d->YSumAlloc[k], d->m_pServer) != 0) {
        *result = kRefused;
        return false;
    }
    Trb2Set_gb_vpp_fd_index(image, k);
    // Manual scaling takes the scaler values straight from the vector and also skips the
    // multi-pass setup further down.
    const bool manual = v->ManualScaling != 0;
    const RM_RESOURCE_KRV* src = m.pStreamRes[i];
    // With BltMode set, the scaler, colour, HDR, blend and deinterlace setters are skipped; those
    // registers keep what the cleared image and the earlier setters gave.
    if (!c->BltMode) {
        if (!manual) {
            *result = regsetSCL_TRB2(image, v, (int)c->DiEnable);
            // Only kRefused stops here; another code stays in *result while the stream goes on.
            if (*result == kRefused) return false;
        } else {
            regsetManualSCL_TRB2(image, v);
        }
        AdjustSrcClipWidth_TRB2(image);
        regsetSR_TRB2(image, (int)c->SrEnable);
        // Reads the SR enable back from the image, so it must follow regsetSR_TRB2. The CSC mode
        // is bits 4-7 of ColorWord: 0x35 gives 3.
        regsetCSCHSLC_TRB2(image, v, (int)((m.Stream[i].ColorWord >> 4) & 0xFu), Trb2Get_gb_en_sr(image) != 0);
        const int first = d->PerLayer[k] == 0;
        regsetCCM_TRB2(image, v, (int)k, first, d->m_pServer, &d->SigAlloc);
        regsetHDR_TRB2(image, v, (int)c->HdrInput, src->Width, src->Height, (int)c->DiEnable, &d->HdrAlloc);
        regsetCM_TRB2(image, v);
        RegSetBld_TRB2(image, v);
        if (deint) {
            d->CreateDIMTDResource((int)k);
            regsetDIFD_TRB2(image, src->Height, &d->DimtdAlloc[k]);
        }
    }
    int multipass = 0;
    uint32_t alignMask = 0;
    // multipass and alignMask are filled by this call and used by the multi-pass and limitation
    // steps; a return of 0 means the line buffer cannot take the stream.
    const uint32_t supported =
        regsetLineBuf_TRB2(image, v, src->Hw_Surf_Format, &multipass, &alignMask, (int)c->DiEnable, (int)c->TwoFrameMode);
    if (supported < 1) {
        *result = kRefused;
        return false;
    }
    if (!manual)
        regsetMultiPass_TRB2(image, supported, v->DstSliceWidth, multipass, alignMask, c->DstLeft,
                             m.pDst[1] ? m.pDst[1]->Hw_Surf_Format : 0u, (int)c->DiEnable, (int)c->SrEnable);
    // Defaults for the two signature selectors, replaced below only when the vector asks for
    // manual selection and gives at least one nonzero selector.
    Trb2Set_gb_signat_sel_io(image, 3);
    Trb2Set_gb_signat_sel_oo(image, 2);
    if (v->SignatManual == 1 && (v->SignatSelIo || v->SignatSelOo)) {
        // Low four bits select, bit 4 enables the address: SignatSelIo 0x15 gives selector 5 and
        // enable 1. A SignatSelOo above 2 keeps the default of 2.
        Trb2Set_gb_signat_sel_io(image, v->SignatSelIo & 0xFu);
        Trb2Set_gb_sig_enaddr_io(image, (v->SignatSelIo >> 4) & 1u);
        if (v->SignatSelOo <= 2) Trb2Set_gb_signat_sel_oo(image, v->SignatSelOo);
    }
    // Sampled before the limitation pass and the manual settings, so rec->bCCM reports the enable
    // as the CCM setup left it, whatever those steps change.
    const uint32_t ccm = Trb2Get_gb_ccm_en(image);
    VPP_Limitations_TRB2(image, (int)c->DiEnable, d->VectorCtl[3], multipass);
    // Deinterlace and HDR resets from the layer's history.
    const uint32_t first = d->PerLayer[k] == 0 ? 1u : 0u;
    uint32_t resetHq;
    if (deint) {
        // Switching a layer to deinterlacing forces a reset. With PerLayer nonzero, the sequence
        // plain, deinterlaced, deinterlaced gives 0, 1, 0.
        resetHq = d->LastDiUsed[k] == 0 ? 1u : first;
        d->LastDiUsed[k] = 1;
    } else {
        resetHq = first;
        d->LastDiUsed[k] = 0;
    }
    uint32_t resetHdr;
    // HDR resets when it turns on, or when the curve goes from zero to nonzero; otherwise only on
    // a fresh layer. If HDR stays on and the curve runs 0, 2, 2, 0, the second blit alone resets.
    // The history is updated after the decision because the test needs the previous values.
    if (v->HdrEn && d->LastHdrOn[k] == 0) resetHdr = 1;
    else if (v->HdrCurve == 0) resetHdr = first;
    else resetHdr = d->LastHdrMode[k] ? first : 1u;
    d->LastHdrMode[k] = v->HdrCurve;
    d->LastHdrOn[k] = v->HdrEn;
    Trb2Set_gb_mtd_en(image, v->MtdEn);
    Trb2Set_gb_di_en(image, deint ? 1u : 0u);
    Trb2Set_gb_fd_en(image, deint ? c->FdEnable : 0u);
    Trb2Set_gb_two_frame_out_en(image, c->TwoFrameMode);
    Trb2Set_gb_di_force_lcid(image, c->DiForceLcid);
    Trb2Set_gb_single_sel_oth(image, c->SingleSelOther);
    Trb2Set_gb_top_field_first(image, c->TopFieldFirst);
    Trb2Set_gb_reset_hqvpp(image, resetHq);
    Trb2Set_gb_reset_hdr(image, resetHdr);
    Trb2Set_gb_hqvpp_mode(image, deint ? 1u : 0u);
    // Runs after the last computed register so that a manual setting wins over every value derived
    // above.
    if (d->pRegPool) DoManualSetting_TRB2(image, d->pRegPool);
    // PwmRaised limits the raise to the first HDR stream; later ones skip the call while the flag
    // stays set.
    if (v->HdrEn && !d->PwmRaised) {
        d->PwmRaised = 1;
        vpmi9_ConfigHwPwm(d->m_pServer, kPwmHigh);
    }
    rec->bCCM = ccm;
    const QVRESULT sent = Submit(i, k);
    if (sent != QV_OK) {
        *result = sent;
        return false;
    }
    return true;
}

QVRESULT TIV2VideoProcess9_krv::VPT_PostProcessBlt_TRB2(const _D3DDDIARG_VIDEOPROCESSBLT*)
{
    // Captured by reference, so it must live until vptRunPostProcess returns; Run refills it for
    // each stream.
    _VPT_PPCOMMON common;
    std::memset(&common, 0, sizeof common);
    return vptRunPostProcess<_Vpp_Global_regs_TRB2>(this, [this, &common](_Vpp_Global_regs_TRB2* image, _VPP_Kickoff_Param* rec) {
        return Trb2Stream{this, image, rec, &common};
    });
}

QVRESULT Trb2Stream::Submit(uint32_t i, uint32_t k)
{
    VPM9_VPP_SUBSTREAM_MAN_KRV& m = d->m_SubStream;
    VPM9_MemMan_vsq* mm = &d->m_MemMan;
    // The image must be final here: the command words are taken from it, and the patches below
    // then place addresses in the block.
    vppWriteWordsTrb2(image, rec);
    const uint32_t oth = VPP_AUTOTEST_OTHER_SLOT(i), ref = VPP_AUTOTEST_REF_SLOT(i);
    // A slot at or beyond VPP_AUTOTEST_STREAMS means no such neighbour. Its top-field register is
    // still patched, with a null target, while the bottom-field patch below is skipped.
    RM_RESOURCE_KRV* othRes = oth < VPP_AUTOTEST_STREAMS ? m.pStreamRes[oth] : nullptr;
    RM_RESOURCE_KRV* refRes = ref < VPP_AUTOTEST_STREAMS ? m.pStreamRes[ref] : nullptr;
    // Every patch runs only if the ones before succeeded, so rc holds the first failure.
    QVRESULT rc = Patch(mm, 0, Of(m.pStreamRes[i]), VPM9_DRIVERID_VPP_SRC, 0);
    if (rc == QV_OK) rc = Patch(mm, 1, Of(othRes), VPM9_DRIVERID_VPP_SRC, 0);
    if (rc == QV_OK) rc = Patch(mm, 2, Of(refRes), VPM9_DRIVERID_VPP_SRC, 0);
    if (rc == QV_OK && c->FieldSplit) {
        rc = Patch(mm, 7, Of(m.pStreamRes2[i]), VPM9_DRIVERID_VPP_SRC, 0);
        if (rc == QV_OK && oth < VPP_AUTOTEST_STREAMS) rc = Patch(mm, 8, Of(m.pStreamRes2[oth]), VPM9_DRIVERID_VPP_SRC, 0);
        if (rc == QV_OK && ref < VPP_AUTOTEST_STREAMS) rc = Patch(mm, 9, Of(m.pStreamRes2[ref]), VPM9_DRIVERID_VPP_SRC, 0);
    }
    if (rc == QV_OK) rc = Patch(mm, 11, Whole(&d->HdrAlloc), VPM9_DRIVERID_VPP_DST, 1);
    if (rc == QV_OK) rc = Patch(mm, 10, Whole(&d->YSumAlloc[k]), VPM9_DRIVERID_VPP_DST, 1);
    if (rc == QV_OK) rc = Patch(mm, 3, Of(m.pDst[0]), VPM9_DRIVERID_VPP_DST, 1);
    if (rc == QV_OK) rc = Patch(mm, 4, Of(m.pDst[1]), VPM9_DRIVERID_VPP_DST, 1);
    if (rc == QV_OK) rc = Patch(mm, 83, Whole(&d->DimtdAlloc[k]), VPM9_DRIVERID_VPP_DST, 1);
    // Leaves before the fence is touched: a failed patch neither uses up a fence value nor starts
    // the engine.
    if (rc != QV_OK) return rc;
    uint32_t fence = d->VppFenceValue;
    // The job gets the value as GetFenceValue leaves it and the device keeps the next one: with
    // 41, rec carries 41 and VppFenceValue becomes 42. The step to 42 is made before the kick-off
    // and stays even if that fails.
    GetFenceValue(d->m_pServer, VPM9_FENCE_VPP, &fence);
    d->VppFenceValue = fence;
    rec->pPerfAllocation = &d->QueryAlloc;
    rec->pWorkAllocation = &d->WorkAlloc;
    // The default selectors are nonzero, so the signature buffer is normally attached; it is left
    // out only when both selectors are 0 and CCM is off.
    if (Trb2Get_gb_signat_sel_io(image) || Trb2Get_gb_signat_sel_oo(image) || rec->bCCM)
        rec->pSigAllocation = &d->SigAlloc;
    MM_ALLOCATION_KRV* dst1 = m.pDst[1] ? rmSubResAllocation(m.pDst[1], 0) : nullptr;
    MM_ALLOCATION_KRV* dst0 = m.pDst[0] ? rmSubResAllocation(m.pDst[0], 0) : nullptr;
    // Destination 1 is the main output. Destination 0 joins as the second output in two-frame mode
    // 1 only, and a missing surface gives a null allocation with size 0.
    rec->pDstAllocation = dst1;
    rec->DstSize = dst1 ? dst1->Size : 0;
    rec->FenceValue = d->VppFenceValue;
    d->VppFenceValue += 1;
    if (c->TwoFrameMode == 1) {
        rec->pDst2Allocation = dst0;
        rec->Dst2Size = dst0 ? dst0->Size : 0;
    }
    const _Cmd_Vpp_TRB2 word = VPP_CMD_TRB2;
    DumpCmdVPPStatus_TRB2(d->m_pServer, &word);
    DumpRingbufferStatus_TRB2(d->m_pServer, image);
    rc = vpmi9_KickOffVpp_trb2(d->m_pServer, mm, rec);
    // Logged only after a successful kick-off, when the counts belong to this job. The log's own
    // result is ignored, so a file error does not fail the blit.
    if (rc == QV_OK && (d->m_pServer->RegOptions.VOGDW_VIDEO_SIG_MODE & kPerfFlag))
        vatWriteCycleLog(d, kPerfStart, kPerfEnd, "log");
    return rc;
}
