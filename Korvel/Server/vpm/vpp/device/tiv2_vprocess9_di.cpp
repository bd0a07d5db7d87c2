// The deinterlace blits of the video process device: one VPP job from a
// filled blit information on the device's persistent register image,
// kick-off record and memory manager, with the reference frames and the
// motion history of the device's DI context patched in; the TRB1 cycle-count
// dump; and the harness helpers the deinterlacers share.
#include <cstdio>
#include <cstring>

#include "os_file.h"
#include "os_mem.h"
#include "reg_option.h"
#include "tiv2_server.h"
#include "tiv2_vprocess9.h"
#include "tiv2_vprocess9_util.h"
#include "vpm9_fence.h"
#include "vpm9_kickoff.h"
#include "vpp_blt_info.h"
#include "vpp_log.h"
#include "vpp_regs_trb1.h"
#include "vpp_regs_trb2.h"
#include "vpp_stages.h"

namespace {

constexpr uint32_t kSigPerf = 0x40u;           // VPP diagnostic flag: measure one blit
constexpr uint32_t kCycleStart = 16;           // byte offsets in the query allocation
constexpr uint32_t kCycleEnd = 144;
constexpr const char* kPerfFile = "d:\\perf.txt";
constexpr size_t kScriptName = 128;

bool Fails(QVRESULT rc, const char* fn, const char* what)
{
    if (rc == QV_OK) return false;
    PrintLog(VPP_LOG_ERR "%s: %s", fn, what);
    return true;
}

// A persistent block of the device, made zeroed on first use.
bool Ensure(void** block, size_t bytes)
{
    if (*block) return true;
    void* p = nullptr;
    if (osAllocMem((uint32_t)bytes, TAG_DQ79, &p) != 0 || !p) return false;
    std::memset(p, 0, bytes);
    *block = p;
    return true;
}

struct PatchRow {
    uint32_t reg;
    RM_RESOURCE_KRV* resource;
    uint32_t sub;
    MM_DRIVERID_KRV id;
    uint32_t write;
    uint32_t offset;
};

QVRESULT PatchAll(VPM9_MemMan_vsq* mm, const PatchRow* rows, size_t n, uint32_t (*word)(uint32_t))
{
    for (size_t i = 0; i < n; ++i) {
        const PatchRow& p = rows[i];
        if (!p.resource) continue;
        const QVRESULT rc = vppPatch(mm, word(p.reg), vppSubRes(p.resource, p.sub), p.id, p.write, p.offset);
        if (rc != QV_OK) return rc;
    }
    return QV_OK;
}

QVRESULT PatchHistory(VPM9_MemMan_vsq* mm, uint32_t word, MM_ALLOCATION_KRV* history, MM_DRIVERID_KRV id)
{
    if (!history || !history->hAllocation) return QV_OK;
    return vppPatch(mm, word, VPP_SUBRES_KRV{history, 0}, id, 1, 0);
}

uint32_t CommandTrb1(const _VPP_BLT_INFO_TRB1* info, const VPP_INTERNAL* in)
{
    const uint32_t di = info->bDIEnable ? 1u : 0u;
    const uint32_t ff = info->FieldFirstFlag & 1u;
    uint32_t w = 0xC0000000u;
    w |= di << 3;
    w |= (in->bDIReset & 1u) << 4;
    w |= (in->bFirstFrame & 1u) * (3u << 5);
    w |= (info->bDenoise & 1u) << 8;
    w |= (di ? 0u : 1u) << 12;
    w |= di << 13;
    w |= (info->bFDEnable & 1u) << 14;
    w |= di << 15;
    w |= (info->bSharpness & 1u) << 17;
    if (info->b2FrameMode && info->pDstResource) w |= 1u << 18;
    w |= ff << 19;
    w |= (in->SliceWidth & 1u) << 22;
    w |= (in->SliceWidth == 0 ? ff : ff ^ 1u) << 23;
    if (w & ((1u << 8) | (1u << 15))) w |= 1u << 27;
    return w;
}

}  // namespace

QVRESULT TIV2VideoProcess9_krv::DeInterlaceBlt_TRB2(void* p)
{
    static const char* const fn = "DeInterlaceBlt_TRB2";
    auto* info = static_cast<_VPP_BLT_INFO_TRB2*>(p);
    if (!info || !info->pInternal || !info->pSrcResource || !info->pSclDstResource) return VPROC_E_REFUSED;
    VPP_INTERNAL* in = info->pInternal;
    if (!Ensure(&m_pRegImage, sizeof(_Vpp_Global_regs_TRB2)) ||
        !Ensure(reinterpret_cast<void**>(&m_pKickoff), sizeof(_VPP_Kickoff_Param)))
        return QV_E_OUTOFMEMORY;
    std::memset(static_cast<void*>(m_pKickoff), 0, sizeof *m_pKickoff);
    auto* regs = static_cast<_Vpp_Global_regs_TRB2*>(m_pRegImage);
    if (Fails(InitVPPGlobal_TRB2(regs, info), fn, "InitVPPGlobal return fail.\n")) return VPROC_E_REFUSED;
    const QVRESULT surf = SetVPPSurfaceInfo_TRB2(regs, info);
    if (Fails(surf, fn, "SetVPPSurfaceInfo return fail.\n")) return surf;
    SetVPPDefaultArbiter_TRB2(regs, info->VppMode == VPP_MODE_BLT ? 1u : 0u);
    SetVC1Rangemap_TRB2(regs, info);
    SetVPPFillColor_TRB2(regs, info);
    if (Fails(SetVPPScaling_TRB2(regs, info), fn, "SetVPPScaling return fail.\n")) return VPROC_E_REFUSED;
    CalcCCSpace_TRB2(info->pSrcResource->Hw_Surf_Format, info->SrcColorSpace, info->SrcGamma, in->SrcCCSpace,
                     in->SrcCCGamma);
    CalcCCSpace_TRB2(info->pSclDstResource->Hw_Surf_Format, info->DstColorSpace, info->DstGamma,
                     in->DstCCSpace, in->DstCCGamma);
    if (in->SrcCCSpace != in->DstCCSpace || in->SrcCCGamma != in->DstCCGamma || info->bYUVAdjust) {
        SetVPPCSCHSLC_TRB2(regs, info);
        if (in->bCCM) SetVPPCCM_TRB2(regs, info);
    }
    AdjustVPPSrcClipWidth_TRB2(regs, info);
    if (info->bSREnable) SetVPPSR_TRB2(regs, info);
    SetVPPBld_TRB2(regs, info);
    if (info->bDIEnable || info->bFDEnable) {
        if (Fails(CreateDIMTDResource((int)in->fdIndex), fn, "CreateDIMTDResource return fail.\n"))
            return VPROC_E_REFUSED;
        in->pDIMTDAlloc = &DimtdAlloc[in->fdIndex];
        SetVPPFDDI_TRB2(regs, info);
    }
    if (Fails(SetVPPLineBuffer_TRB2(regs, info), fn, "SetVPPLineBuffer return fail.\n") ||
        Fails(SetVPPMultiPass_TRB2(regs, info), fn, "SetVPPMultiPass return fail.\n") ||
        Fails(SetVPPLimitation_TRB2(regs, info), fn, "VPP Limitation test error!\r\n"))
        return VPROC_E_REFUSED;

    vppWriteWordsTrb2(regs, m_pKickoff);
    const PatchRow rows[] = {
        {0, info->pSrcResource, info->SrcSubResIdx, VPM9_DRIVERID_VPP_SRC, 0, 0},
        {1, in->pPrevRefResource, in->PrevRefSubResIdx, VPM9_DRIVERID_VPP_SRC, 0, 0},
        {2, in->pNextRefResource, in->NextRefSubResIdx, VPM9_DRIVERID_VPP_SRC, 0, 0},
        {3, info->pDstResource, info->DstSubResIdx, VPM9_DRIVERID_VPP_DST, 1, 0},
        {4, info->pSclDstResource, info->SclDstSubResIdx, VPM9_DRIVERID_VPP_DST, 1, 0},
    };
    if (PatchAll(&m_MemMan, rows, sizeof rows / sizeof rows[0], vppTrb2RegWord) != QV_OK ||
        PatchHistory(&m_MemMan, vppTrb2RegWord(83), in->pDIMTDAlloc, VPM9_DRIVERID_VPP_DST) != QV_OK)
        return VPROC_E_REFUSED;
    GetFenceValue(m_pServer, VPM9_FENCE_VPP, &VppFenceValue);
    m_pKickoff->pSrcAllocation = rmSubResAllocation(info->pSrcResource, info->SrcSubResIdx);
    m_pKickoff->pDstAllocation = rmSubResAllocation(info->pSclDstResource, info->SclDstSubResIdx);
    if (info->pDstResource) m_pKickoff->pDst2Allocation = rmSubResAllocation(info->pDstResource, info->DstSubResIdx);
    return vpmi9_KickOffVpp_trb2(m_pServer, &m_MemMan, m_pKickoff);
}

QVRESULT TIV2VideoProcess9_krv::DeInterlaceBlt_TRB1(void* p)
{
    static const char* const fn = "DeInterlaceBlt";
    auto* info = static_cast<_VPP_BLT_INFO_TRB1*>(p);
    if (!info || !info->pInternal || !info->pSrcResource || !info->pSclDstResource) return VPROC_E_REFUSED;
    VPP_INTERNAL* in = info->pInternal;
    if (!Ensure(&m_pRegImage, sizeof(_Vpp_Global_regs_TRB1)) ||
        !Ensure(reinterpret_cast<void**>(&m_pKickoff), sizeof(_VPP_Kickoff_Param)))
        return QV_E_OUTOFMEMORY;
    std::memset(static_cast<void*>(m_pKickoff), 0, sizeof *m_pKickoff);
    auto* regs = static_cast<_Vpp_Global_regs_TRB1*>(m_pRegImage);
    if (Fails(InitVPPGlobal_TRB1(regs, info), fn, "InitVPPGlobal return fail.\n")) return VPROC_E_REFUSED;
    const QVRESULT surf = SetVPPSurfaceInfo_TRB1(regs, info);
    if (Fails(surf, fn, "SetVPPSurfaceInfo return fail.\n")) return surf;
    const Hw_Surf_Format sf = info->pSrcResource->Hw_Surf_Format;
    const Hw_Surf_Format df = info->pSclDstResource->Hw_Surf_Format;
    SetVC1Rangemap_TRB1(regs, info);
    SetVPPDefaultArbiter_TRB1(regs, info->bDIEnable, info->bDenoise, sf == 120);
    SetVPPFillColor_TRB1(regs, info);
    if (Fails(SetVPPScaling_TRB1(regs, info), fn, "SetVPPScaling return fail.\n")) return VPROC_E_REFUSED;
    CalcCCSpace_TRB1(sf, info->SrcColorSpace, in->SrcCCSpace);
    CalcCCSpace_TRB1(df, info->SecondDstColorSpace, in->DstCCSpace);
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
    const uint32_t command = CommandTrb1(info, in);
    if (in->bDriverCut) {
        PrintLog(VPP_LOG_ERR "%s: there is no DriverCut case for current VPP!\r\n", fn);
        return VPROC_E_REFUSED;
    }
    vppWriteWordsTrb1(regs, m_pKickoff, command);
    const bool nv12 = df == 120;
    const PatchRow rows[] = {
        {0, info->pSrcResource, info->SrcSubResIdx, VPM9_DRIVERID_VPP_SRC, 0, 0},
        {1, in->pPrevRefResource, in->PrevRefSubResIdx, VPM9_DRIVERID_VPP_SRC, 1, 0},
        {2, in->pNextRefResource, in->NextRefSubResIdx, VPM9_DRIVERID_VPP_SRC, 1, 0},
        {3, info->pDstResource, info->DstSubResIdx, VPM9_DRIVERID_VPP_DST, 1,
         in->DstOffset},
        {4, info->pSclDstResource, info->SclDstSubResIdx, VPM9_DRIVERID_VPP_DST, 1, in->SclDstOffset},
        {5, nv12 ? info->pSclDstResource : nullptr, info->SclDstSubResIdx, VPM9_DRIVERID_VPP_DST, 1,
         in->SclDstUVOffset},
    };
    if (PatchAll(&m_MemMan, rows, sizeof rows / sizeof rows[0], vppTrb1RegWord) != QV_OK ||
        PatchHistory(&m_MemMan, vppTrb1RegWord(46), in->pDIMTDAlloc, VPM9_DRIVERID_VPP_SRC) != QV_OK)
        return VPROC_E_REFUSED;
    m_pKickoff->pPerfAllocation = &QueryAlloc;
    m_pKickoff->pSrcAllocation = rmSubResAllocation(info->pSrcResource, info->SrcSubResIdx);
    m_pKickoff->pDstAllocation = rmSubResAllocation(info->pSclDstResource, info->SclDstSubResIdx);
    if (info->pDstResource) m_pKickoff->pDst2Allocation = rmSubResAllocation(info->pDstResource, info->DstSubResIdx);
    const QVRESULT rc = vpmi9_KickOffVpp_trb1(m_pServer, &m_MemMan, m_pKickoff);

    uint32_t& flags = m_pServer->RegOptions.VOGDW_VIDEO_SIG_MODE;
    if (flags & kSigPerf) {
        void* cpu = nullptr;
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
        OS_FILE* f = osOpenFile(kPerfFile, FrameCounter ? OS_FILE_APPEND : OS_FILE_DUMP, 0);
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
