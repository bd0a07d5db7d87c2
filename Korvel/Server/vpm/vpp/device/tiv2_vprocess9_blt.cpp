// The process blits of the front end's VPP requests: fills, the plain blit
// or blend, and deinterlacing with the device's reference copies of earlier
// frames (restarted on a field-order change or a gap in the frames seen).
#include <cstring>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "os_mem.h"
#include "rm_create.h"
#include "tiv2_server.h"
#include "tiv2_vprocess9.h"
#include "tiv2_vprocess9_util.h"
#include "vpm9_blt.h"
#include "vpm9_clear.h"
#include "vpm9_fence.h"
#include "vpm9_kickoff.h"
#include "vpm9_tiled.h"
#include "vpm9_videocopy.h"
#include "vpp_blt_info.h"
#include "vpp_log.h"

namespace {

constexpr Hw_Surf_Format kNV12 = 120;

bool Tiled(const RM_RESOURCE_KRV* r) { return rmFlagTest(r->Flags, DEV_RMF_TILED); }
bool DecodeRT(const RM_RESOURCE_KRV* r) { return rmFlagTest(r->Flags, DEV_RMF_DECODE_RT); }

template <class T>
bool MakeZeroed(T** out)
{
    void* block = nullptr;
    if (osAllocMem(sizeof(T), TAG_DQ79, &block) != 0 || !block) return false;
    std::memset(block, 0, sizeof(T));
    *out = static_cast<T*>(block);
    return true;
}

// What the two generations' deinterlacing roads differ in.
struct Trb2Road {
    using Info = _VPP_BLT_INFO_TRB2;
    static constexpr const char* kName = "DecodeRTProcessBlt_TRB2";
    static bool CanDeinterlace(Hw_Surf_Format f) { return f == 48 || f == 69 || f == 99 || f == kNV12; }
    static void FromRequest(const VPM9_DECODERTPROCESSBLT_ARG_KRV* a, Info* info, VPP_INTERNAL* in)
    {
        vppBltInfoFromRequestTrb2(&a->Blt, info, in);
    }
    static void SetSR(const VPM9_DECODERTPROCESSBLT_ARG_KRV* a, Info* info) { info->bSREnable = a->Blt.bSREnable; }
    static QVRESULT Copy(TIV2Server_krv* s, VPM9_MemMan_vsq* mm, MM_ALLOCATION_KRV* src, MM_ALLOCATION_KRV* dst)
    {
        return VPPVideoCopy_TRB2(s, mm, nullptr, src, dst);
    }
    static QVRESULT Blt(TIV2VideoProcess9_krv* d, Info* info) { return d->DeInterlaceBlt_TRB2(info); }
};

struct Trb1Road {
    using Info = _VPP_BLT_INFO_TRB1;
    static constexpr const char* kName = "DecodeRTProcessBlt";
    static bool CanDeinterlace(Hw_Surf_Format f) { return f == 69 || f == 99 || f == kNV12; }
    static void FromRequest(const VPM9_DECODERTPROCESSBLT_ARG_KRV* a, Info* info, VPP_INTERNAL* in)
    {
        vppBltInfoFromRequestTrb1(&a->Blt, info, in);
        if (a->pDst2Resource) info->SecondDstColorSpace = a->Blt.DstColorSpace & 0xFu;
        info->bDenoise = a->bDenoise;
    }
    static void SetSR(const VPM9_DECODERTPROCESSBLT_ARG_KRV*, Info*) {}
    static QVRESULT Copy(TIV2Server_krv* s, VPM9_MemMan_vsq* mm, MM_ALLOCATION_KRV* src, MM_ALLOCATION_KRV* dst)
    {
        return VPPVideoCopy_TRB1(s, mm, nullptr, src, dst);
    }
    static QVRESULT Blt(TIV2VideoProcess9_krv* d, Info* info) { return d->DeInterlaceBlt_TRB1(info); }
};

// The range-map value of the source's decode status, when it has one.
void CopyRangeMap(RM_RESOURCE_KRV* src, uint32_t sub, RM_RESOURCE_KRV* dst, uint32_t dstSub)
{
    const RM_VIDEOSTATE_KRV* s = vpmiVideoState(src, sub);
    RM_VIDEOSTATE_KRV* d = vpmiVideoState(dst, dstSub);
    if (s && d) d->VC1RangeMap = s->VC1RangeMap;
}

bool SameShape(const RM_RESOURCE_KRV* a, const RM_RESOURCE_KRV* b)
{
    return a->Width == b->Width && a->Height == b->Height && Tiled(a) == Tiled(b);
}

}  // namespace

// One deinterlacing road of either generation.
template <class Road>
QVRESULT DecodeRTProcessBltOn(TIV2VideoProcess9_krv* d, VPM9_DECODERTPROCESSBLT_ARG_KRV* a)
{
    const char* fn = Road::kName;
    TIV2Server_krv* server = d->m_pServer;
    RM_RESOURCE_KRV* src = a->Blt.pSrcResource;
    RM_RESOURCE_KRV* dst = a->Blt.pDstResource;
    if (!src || !dst) {
        PrintLog(VPP_LOG_ERR "%s: src or dst surface are NULL.\n", fn);
        return VPROC_E_REFUSED;
    }
    const Hw_Surf_Format sf = src->Hw_Surf_Format;
    if (!Road::CanDeinterlace(sf)) {
        PrintLog(VPP_LOG_ERR "%s: Src format %d can't support with DI, simple blt to dst.\n", fn, (int)sf);
        return vpm9_Blt_krv(server, &a->Blt);
    }
    if (std::is_same<Road, Trb1Road>::value &&
        (Tiled(dst) || (a->pDst2Resource && Tiled(a->pDst2Resource)) || (Tiled(src) && (sf == 99 || sf == 69)))) {
        PrintLog(VPP_LOG_ERR "DecodeRTProcessBlt Tiled Src or Dst surface rejected.\n");
        return VPROC_E_REFUSED;
    }
    vpmiResolveForVpp(server, src, a->Blt.SrcSubResIdx);
    vpmiResolveForVpp(server, dst, a->Blt.DstSubResIdx);
    vpmi9_ForceFlush3D(server, nullptr);

    const uint32_t fieldOrder = a->DIFlags & 1u;
    bool refresh = false;
    if (fieldOrder != d->m_LastFieldOrder) {
        if (d->m_DIFrameCount)
            PrintLog(VPP_LOG_WARN "%s: Field First Flag changed in DI processing.\n", fn);
        refresh = true;
    } else if (d->m_DIFrameCount && d->m_FrameCounterA != d->m_FrameCounterB - 1u) {
        refresh = true;
    }
    if (refresh) d->m_DIFrameCount = 0;
    d->m_LastFieldOrder = fieldOrder;

    typename Road::Info* info = nullptr;
    VPP_INTERNAL* in = nullptr;
    struct Records {
        void* p[2];
        ~Records()
        {
            for (void* q : p)
                if (q) osFreeMem(q);
        }
    } records{{nullptr, nullptr}};
    if (!MakeZeroed(&info)) {
        PrintLog(VPP_LOG_ERR "%s: VPP_BLT_INFO alloc fail.\n", fn);
        ++d->m_DIFrameCount;
        return QV_E_OUTOFMEMORY;
    }
    records.p[0] = info;
    if (!MakeZeroed(&in)) {
        PrintLog(VPP_LOG_ERR "%s: VPP_INTERNAL alloc fail.\n", fn);
        ++d->m_DIFrameCount;
        return QV_E_OUTOFMEMORY;
    }
    records.p[1] = in;

    Road::FromRequest(a, info, in);
    if (a->pDst2Resource) {
        info->pDstResource = a->pDst2Resource;
        info->DstSubResIdx = a->Dst2SubResIdx;
    }
    in->bFirstFrame = d->m_DIFrameCount == 0 ? 1u : 0u;
    info->b2FrameMode = a->b2FrameMode;
    info->FieldFirstFlag = fieldOrder;
    Road::SetSR(a, info);
    const bool deinterlace = (a->DIFlags & 0xFFFFu) != 0;
    const bool framesBefore = d->m_DIFrameCount != 0;
    if (deinterlace) {
        info->bFDEnable = info->bDIEnable = 1;
        if (!d->m_DIContextCreated) {
            d->m_DIContextCreated = 1;
            uint32_t index = d->m_NextFdIndex, handle = 0;
            vpmi9_CreateVppDiContext(server, &index, &handle);
            if (handle) {
                d->m_DIContextHandle = handle;
                d->m_FdIndex = index;
                d->m_NextFdIndex = index + 1u;
            } else {
                PrintLog(VPP_LOG_WARN "%s: get fdIndex error, disable DI.\n", fn);
                info->bDIEnable = 0;
                d->m_NextFdIndex = 0;
            }
        } else if (d->m_NextFdIndex == 0) {
            info->bDIEnable = info->bFDEnable = 0;
        } else {
            d->m_FdIndex = d->m_NextFdIndex - 1u;
        }
        in->fdIndex = d->m_FdIndex;
    }
    if (info->bDIEnable) {
        bool reset = false;
        RM_RESOURCE_KRV*& past = d->m_pPastResource;
        RM_RESOURCE_KRV*& next = d->m_pNextResource;
        if ((past && !SameShape(past, src)) || (next && !SameShape(next, src))) {
            vpmi9_DestroyTempResource_krv(server, past);
            vpmi9_DestroyTempResource_krv(server, next);
            past = next = nullptr;
        }
        bool made = false;
        if (!past || !next) {
            vpmi9_DestroyTempResource_krv(server, past);
            vpmi9_DestroyTempResource_krv(server, next);
            past = next = nullptr;
            for (RM_RESOURCE_KRV** copy : {&past, &next}) {
                VPM9_CREATERESOURCE_ARG_KRV c;
                std::memset(&c, 0, sizeof c);
                c.Format = sf;
                if (Tiled(src)) rmFlagSet(c.Flags, DEV_RMF_TILED);
                rmFlagSet(c.Flags, DEV_RMF_VIDEO_SURFACE);
                if (DecodeRT(src)) rmFlagSet(c.Flags, DEV_RMF_DECODE_RT);
                c.VideoUsage = Tiled(src) ? 0u : DEV_VU_BYTE16_BIT1;
                c.Count = 1;
                c.Width = src->Width;
                c.Height = src->Height;
                c.ppResource = copy;
                const QVRESULT rc = vpmi9_CreateTempResource_krv(server, &c);
                if (rc < 0 || !*copy) {
                    *copy = nullptr;
                    PrintLog(VPP_LOG_ERR "%s: %s alloc fail.\n", fn,
                             copy == &past ? "m_pPastResource" : "m_pNextResource");
                    ++d->m_DIFrameCount;
                    return rc < 0 ? rc : QV_E_OUTOFMEMORY;
                }
            }
            made = true;
        }
        MM_ALLOCATION_KRV* srcAlloc = rmSubResAllocation(src, a->Blt.SrcSubResIdx);
        if (made || refresh) {
            d->m_PastSubRes = d->m_NextSubRes = 0;
            Road::Copy(server, &d->m_MemMan, srcAlloc, rmSubResAllocation(past, 0));
            Road::Copy(server, &d->m_MemMan, srcAlloc, rmSubResAllocation(next, 0));
            CopyRangeMap(src, a->Blt.SrcSubResIdx, past, 0);
            CopyRangeMap(src, a->Blt.SrcSubResIdx, next, 0);
            reset = true;
        }
        in->pPrevRefResource = past;
        in->PrevRefSubResIdx = d->m_PastSubRes;
        in->pNextRefResource = src;
        in->NextRefSubResIdx = a->Blt.SrcSubResIdx;
        info->pSrcResource = next;
        info->SrcSubResIdx = d->m_NextSubRes;
        in->bDIReset = d->m_DIFrameCount < 2 || reset ? 1u : 0u;
    }
    const QVRESULT rc = Road::Blt(d, info);

    RM_RESOURCE_KRV* past = d->m_pPastResource;
    RM_RESOURCE_KRV* next = d->m_pNextResource;
    if (framesBefore && info->bDIEnable && past && next && past->Hw_Surf_Format == sf &&
        next->Hw_Surf_Format == sf && Tiled(past) == Tiled(src) && Tiled(next) == Tiled(src)) {
        Road::Copy(server, &d->m_MemMan, rmSubResAllocation(src, a->Blt.SrcSubResIdx),
                   rmSubResAllocation(past, d->m_PastSubRes));
        CopyRangeMap(src, a->Blt.SrcSubResIdx, past, d->m_PastSubRes);
        std::swap(d->m_pPastResource, d->m_pNextResource);
        std::swap(d->m_PastSubRes, d->m_NextSubRes);
    }
    ++d->m_DIFrameCount;
    return rc;
}

QVRESULT TIV2VideoProcess9_krv::DecodeRTProcessBlt_TRB2(VPM9_DECODERTPROCESSBLT_ARG_KRV* arg)
{
    return arg ? DecodeRTProcessBltOn<Trb2Road>(this, arg) : VPROC_E_REFUSED;
}

QVRESULT TIV2VideoProcess9_krv::DecodeRTProcessBlt_TRB1(VPM9_DECODERTPROCESSBLT_ARG_KRV* arg)
{
    return arg ? DecodeRTProcessBltOn<Trb1Road>(this, arg) : VPROC_E_REFUSED;
}

QVRESULT TIV2VideoProcess9_krv::VideoProcessBltQV(VPM9_DECODERTPROCESSBLT_ARG_KRV* arg)
{
    static const char* const fn = "TIV2VideoProcess9_vsq::VideoProcessBltQV";
    if (!arg) return VPROC_E_REFUSED;
    VPM9_BLT_ARG_KRV& b = arg->Blt;
    RM_RESOURCE_KRV* src = b.pSrcResource;
    const Hw_Surf_Format sf = src ? src->Hw_Surf_Format : 0;
    const bool counted = src && ((DecodeRT(src) && (sf == kNV12 || sf == 48)) || (arg->bDenoise && sf == 99));

    QVRESULT result = QV_OK;
    if (b.bFillColor) {
        VPM9_CLEAR_ARG_KRV c;
        std::memset(&c, 0, sizeof c);
        c.pResource = b.pDstResource;
        c.SubResIdx = b.DstSubResIdx;
        c.Rect = b.FillRect;
        c.Color = b.FillColor;
        result = vpm9_Clear_krv(m_pServer, &c);
        if (result < 0) {
            PrintLog(VPP_LOG_ERR "%s: clear dst surface fail.\n", fn);
            return result;
        }
        if (arg->pDst2Resource && arg->DIFlags) {
            c.pResource = arg->pDst2Resource;
            c.SubResIdx = arg->Dst2SubResIdx;
            result = vpm9_Clear_krv(m_pServer, &c);
            if (result < 0) {
                PrintLog(VPP_LOG_ERR "%s: clear dst2 surface fail.\n", fn);
                return result;
            }
        }
        b.bFillColor = 0;
        if (b.pSrcResource == b.pDstResource) return result;
    }
    const uint32_t chip = vprocChip(m_pServer);
    if (chip != VPROC_CHIP_TRB1 && chip != VPROC_CHIP_TRB2) {
        PrintLog(VPP_LOG_ERR "VideoProcessBltQV: chipid: %d cannot support.\r\n", (int)chip);
        return VPROC_E_REFUSED;
    }
    if (!m_pKickoff && !MakeZeroed(&m_pKickoff)) {
        PrintLog(VPP_LOG_ERR "%s: VPP_Kickoff_Param alloc fail.\n", fn);
        return QV_E_OUTOFMEMORY;
    }
    std::memset(static_cast<void*>(m_pKickoff), 0, sizeof *m_pKickoff);

    if (arg->DIFlags) {
        // A good fill does not hide a failed deinterlace.
        const QVRESULT di = chip == VPROC_CHIP_TRB1 ? DecodeRTProcessBlt_TRB1(arg) : DecodeRTProcessBlt_TRB2(arg);
        if (di != QV_OK) result = di;
        m_FrameCounterA = m_FrameCounterB;
    } else if (b.Blend3DMode && chip == VPROC_CHIP_TRB1) {
        result = vpm_3DBlend_krv(m_pServer, &b, b.Blend3DMode == 1 ? 1u : 0u, b.Blend3DAlpha);
    } else {
        if (b.Blend3DMode) {
            b.bAlphaBlend = 1;
            b.bAlphaPremultiplied = 0;
            b.AlphaOutMode = 0;
            if (b.Blend3DMode == 1) {
                b.SrcAlphaMode = 0;
                b.PlaneAlpha = (uint32_t)(int32_t)(255.0f * b.Blend3DAlpha) & 0xFFu;
            } else {
                b.SrcAlphaMode = 1;
            }
        }
        result = vpm9_Blt_krv(m_pServer, &b);
    }
    if (counted) ++m_FrameCounterB;
    return result;
}
