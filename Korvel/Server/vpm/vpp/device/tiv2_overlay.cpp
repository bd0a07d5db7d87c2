// The overlay device, its image ring and Lumet vision.
#include "tiv2_overlay.h"

#include <cstring>
#include <new>

#include "Korvel/Server/rm_create.h"
#include "Korvel/Server/vpm/vpp/vpm9_blt_arg.h"
#include "cm_api.h"
#include "os_file.h"
#include "os_mem.h"
#include "tiv2_device9.h"
#include "tiv2_server.h"
#include "vpm9_memman.h"
#include "vpm9_resource.h"
#include "vpp_log.h"

namespace {

constexpr QVRESULT kInvalid = (QVRESULT)TIV2_E_INVALIDARG;
constexpr QVRESULT kOutOfMemory = (QVRESULT)TIV2_E_OUTOFMEMORY;
constexpr uint32_t kLumetQuery = 3, kLumetStart = 4, kLumetStop = 5;
constexpr uint32_t kLumetShow = 7;
constexpr uint32_t kPoolFormat = 99;   // YUY2

uint32_t RoundUp256(uint32_t v) { return (v + 255u) & ~255u; }
uint32_t RectWidth(const TIV2_RECT& r) { return r.right > r.left ? (uint32_t)(r.right - r.left) : 0u; }
uint32_t RectHeight(const TIV2_RECT& r) { return r.bottom > r.top ? (uint32_t)(r.bottom - r.top) : 0u; }

// A Lumet escape on engine 0 of the server's service record: {code, the two
// answer blocks (or none)}. The kernel's status.
QVRESULT LumetEscape(TIV2Server_krv* server, uint32_t code, void* info, uint32_t infoSize,
                     void* params, uint32_t paramSize)
{
    TIV2ARG_ESCAPE2 e;
    std::memset(&e, 0, sizeof e);
    e.hService = server->hCmdManager;
    e.Engine = 0;
    e.SubCode = code;
    e.pInput = info;
    e.InputSize = infoSize;
    e.pOutput = params;
    e.OutputSize = paramSize;
    return TIV2Escape2(&e);
}

uint32_t Word(const _HWM_OVERLAY_INFO& info, uint32_t offset)
{
    uint32_t v;
    std::memcpy(&v, info.Bytes + offset, 4);
    return v;
}

bool KeepsSourceFormat(Hw_Surf_Format f, bool narrowRule)
{
    if (narrowRule) return f == 68 || f == 69 || f == 99;
    switch (f) {
    case 24: case 68: case 69: case 80: case 81: case 88: case 99: case 121: return true;
    default: return false;
    }
}

void DestroyAndFree(TIV2Server_krv* server, RM_RESOURCE_KRV* r, QVRESULT* result)
{
    *result = rmDestroyResource_krv(server, r);
    if (*result >= 0) osFreeMem(r);
}

}  // namespace

IVPMOverlayDevice* IVPMOverlayDevice::createInstance()
{
    void* block = nullptr;
    if (osAllocMem(sizeof(TIV2OverlayDevice9_krv), TAG_DQ7, &block) != 0) return nullptr;
    std::memset(block, 0, sizeof(TIV2OverlayDevice9_krv));
    return new (block) TIV2OverlayDevice9_krv;
}

QVRESULT TIV2OverlayDevice9_krv::Release()
{
    osFreeMem(this);
    return QV_OK;
}

QVRESULT TIV2OverlayDevice9_krv::Create(TIV2Server_krv* server, _D3DDDIARG_CREATEOVERLAY*)
{
    m_pServer = server;
    return QV_OK;
}

// The overlay shows nothing itself; what it holds is the image ring.
QVRESULT TIV2OverlayDevice9_krv::Destroy()
{
    QVRESULT result = ClearPool(&m_Pool);
    if (m_Pool.pDelayed) {
        m_Pool.DelayState = 2;
        const QVRESULT released = ClearDelayReleaseRes(&m_Pool);
        if (result >= 0) result = released;
    }
    m_PoolCreated = 0;
    return result;
}

QVRESULT TIV2OverlayDevice9_krv::UpdateOverlay(const _D3DDDI_OVERLAYINFO*) { return QV_OK; }
QVRESULT TIV2OverlayDevice9_krv::FlipOverlay(const _D3DDDIARG_FLIPOVERLAY*) { return QV_OK; }
QVRESULT TIV2OverlayDevice9_krv::GetOverlayColorControls(_D3DDDIARG_GETOVERLAYCOLORCONTROLS*)
{
    return QV_OK;
}
QVRESULT TIV2OverlayDevice9_krv::SetOverlayColorControls(const _D3DDDIARG_SETOVERLAYCOLORCONTROLS*)
{
    return QV_OK;
}

int TIV2OverlayDevice9_krv::getResFromPool(_PoolVppUsedRes* pool, RM_RESOURCE_KRV** out)
{
    if (pool->Count == 0) {
        PrintLog("overlay getResource from poll fail!\n");
        *out = nullptr;
        return 0;
    }
    *out = pool->Res[pool->Head];
    pool->Res[pool->Head] = nullptr;
    pool->Head = (pool->Head + 1u) % VPM9_OVERLAY_RING;
    pool->Count--;
    return 1;
}

int TIV2OverlayDevice9_krv::putResToPool(_PoolVppUsedRes* pool, RM_RESOURCE_KRV* resource)
{
    if (pool->Count > VPM9_OVERLAY_RING - 1u) {
        PrintLog("overlay put to fifo error.\n");
        return 0;
    }
    pool->Res[(pool->Head + pool->Count) % VPM9_OVERLAY_RING] = resource;
    pool->Count++;
    return 1;
}

QVRESULT TIV2OverlayDevice9_krv::ClearDelayReleaseRes(_PoolVppUsedRes* pool)
{
    if (!pool->pDelayed) {
        pool->DelayState = 0;
        return QV_OK;
    }
    if (pool->DelayState == 0) {
        pool->DelayState = 1;  // armed: released on the next call
        return QV_OK;
    }
    RM_RESOURCE_KRV* r = pool->pDelayed;
    pool->DelayState = 0;
    pool->pDelayed = nullptr;
    QVRESULT result;
    DestroyAndFree(m_pServer, r, &result);
    return result;
}

QVRESULT TIV2OverlayDevice9_krv::ClearPool(_PoolVppUsedRes* pool)
{
    if (!pool->Valid) return QV_OK;
    for (uint32_t i = 0; i < VPM9_OVERLAY_RING; ++i) {
        RM_RESOURCE_KRV* r = nullptr;
        if (!getResFromPool(pool, &r) || !r) continue;
        if (r != pool->pCurrent) {
            QVRESULT result;
            DestroyAndFree(m_pServer, r, &result);
            if (result < 0) return result;
            continue;
        }
        // The one shown last may still be scanned out: release it later.
        if (pool->pDelayed && pool->pDelayed != r) {
            pool->DelayState = 2;
            ClearDelayReleaseRes(pool);
        }
        pool->pDelayed = r;
    }
    pool->Valid = 0;
    pool->pCurrent = nullptr;
    return QV_OK;
}

QVRESULT TIV2OverlayDevice9_krv::ProcessImage(TIV2Server_krv* server, RM_RESOURCE_KRV* source,
                                             uint32_t sub, _D3DDDI_OVERLAYINFO* update)
{
    if (!server || !source || !update || sub >= source->SubResourceCount) return kInvalid;
    m_pServer = server;
    const uint32_t dstW = RectWidth(update->DstRect), dstH = RectHeight(update->DstRect);
    const uint32_t workW = RoundUp256(dstW > source->Width ? dstW : source->Width);
    const uint32_t workH = RoundUp256(dstH > source->Height ? dstH : source->Height);
    const bool processing = dstW < RectWidth(update->SrcRect) || dstH < RectHeight(update->SrcRect);
    const bool keep = KeepsSourceFormat(source->Hw_Surf_Format, (m_Flags & VPM9_OVERLAY_FLAG_FORMAT_RULE) != 0);
    const bool linear = !rmFlagTest(source->Flags, DEV_RMF_TILED);
    if (keep && m_Rotation < TIV2_ROTATION_90 && linear && !processing) return QV_OK;
    const Hw_Surf_Format format = keep ? source->Hw_Surf_Format : kPoolFormat;
    const bool swap = m_Rotation == TIV2_ROTATION_90 || m_Rotation == TIV2_ROTATION_270;
    const uint32_t needW = processing ? workW : source->Width, needH = processing ? workH : source->Height;
    const RM_RESOURCE_KRV* sample = m_Pool.Count ? m_Pool.Res[m_Pool.Head] : nullptr;
    const bool small = !sample || (swap ? sample->Width < needH || sample->Height < needW
                                        : sample->Width < needW || sample->Height < needH);
    if (!m_Pool.Valid || small || sample->Hw_Surf_Format != format) {
        const QVRESULT cleared = ClearPool(&m_Pool);
        if (cleared < 0) return cleared;
        for (uint32_t i = 0; i < VPM9_OVERLAY_RING; ++i) {
            RM_RESOURCE_KRV* r = nullptr;
            VPM9_CREATERESOURCE_ARG_KRV c;
            std::memset(&c, 0, sizeof c);
            c.Format = format;
            rmFlagSet(c.Flags, DEV_RMF_VIDEO_SURFACE);
            rmFlagSet(c.Flags, DEV_RMF_OVERLAY);
            c.VideoUsage = DEV_VU_BYTE16_BIT1;
            c.Count = 1;
            c.Width = swap ? workH : workW;
            c.Height = swap ? workW : workH;
            c.ppResource = &r;
            const QVRESULT made = vpmi9_CreateTempResource_krv(server, &c);
            if (made < 0) return made;
            putResToPool(&m_Pool, r);
            m_Pool.Valid = 1;
        }
        m_PoolCreated = 1;
    }
    RM_RESOURCE_KRV* target = nullptr;
    if (!getResFromPool(&m_Pool, &target)) return (QVRESULT)TIV2_E_REFUSED;
    VPM9_BLT_ARG_KRV b;
    std::memset(&b, 0, sizeof b);
    b.pSrcResource = source;
    b.SrcSubResIdx = sub;
    b.pDstResource = target;
    b.SrcRect = processing ? update->SrcRect : TIV2_RECT{0, 0, (int32_t)source->Width, (int32_t)source->Height};
    b.DstRect = processing ? TIV2_RECT{0, 0, (int32_t)dstW, (int32_t)dstH} : b.SrcRect;
    if (swap) b.RotationDegree = (TIV2_ROTATION)m_Rotation;
    const QVRESULT blt = vpm9_Blt_krv(server, &b);
    putResToPool(&m_Pool, target);
    if (blt < 0) {
        PrintLog("Blt failed!\n");
        return blt;
    }
    m_Pool.pCurrent = target;
    ClearDelayReleaseRes(&m_Pool);
    const MM_ALLOCATION_KRV* a = rmSubResAllocation(target, 0);
    update->hAllocation = a ? mmGetKMHandle((const __SvcAllocation*)(uintptr_t)a->hAllocation) : 0u;
    if (processing) update->SrcRect = TIV2_RECT{0, 0, (int32_t)dstW, (int32_t)dstH};
    return QV_OK;
}

QVRESULT TIV2OverlayDevice9_krv::GetOverlyInfoForLumetVision(_HWM_OVERLAY_INFO* out)
{
    if (!out) return kInvalid;
    std::memcpy(out, &m_OverlayInfo, sizeof *out);
    return QV_OK;
}

void TIV2OverlayDevice9_krv::dumpResource(RM_RESOURCE_KRV* resource, VPM9_MemMan_vsq* mm, uint32_t sub)
{
    if (!resource || !mm || sub >= resource->SubResourceCount) return;
    PrintLog("overlay umd dump: width:%d, height:%d\n", (int)resource->Width, (int)resource->Height);
    MM_ALLOCATION_KRV* a = rmSubResAllocation(resource, sub);
    void* cpu = nullptr;
    if (!a || mm->GetAllocationBuffer(a, &cpu, 0, 0) != 0) return;
    if (OS_FILE* f = osOpenFile("d:\\umd_dump.bin", OS_FILE_DUMP, 0)) osCloseFile(f);
    mm->ReleaseAllocationBuffer(a);
}

extern "C" {

QVRESULT vpm9_GetLumetPara_krv(TIV2Server_krv* server)
{
    if (!server) return kInvalid;
    _HWM_OVERLAY_INFO info;
    uint32_t params[VPM9_LUMET_PARAMS + 1];   // 24-byte answer block
    std::memset(&info, 0, sizeof info);
    std::memset(params, 0, sizeof params);
    if (LumetEscape(server, kLumetQuery, &info, sizeof info, params, sizeof params) != 0) return kInvalid;
    std::memcpy(server->LumetParams, params, sizeof server->LumetParams);
    if (server->LumetParams[VPM9_LUMET_ENABLE] && server->pLumetOverlay) vpm9LumetVisionCheck(server, &info);
    return QV_OK;
}

QVRESULT vpm9LumetVision(TIV2Server_krv* server, const _VPM9_LUMETVISIONPARAM* param)
{
    if (!server || !param) return kInvalid;
    TIV2OverlayDevice9_krv* overlay = static_cast<TIV2OverlayDevice9_krv*>(server->pLumetOverlay);
    const bool enabled = server->LumetParams[VPM9_LUMET_ENABLE] != 0;
    if (!overlay) {
        if (!enabled || param->Mode == 0) return kInvalid;
        if (LumetEscape(server, kLumetStart, nullptr, 0, nullptr, 0) != 0) return kInvalid;
        overlay = static_cast<TIV2OverlayDevice9_krv*>(IVPMOverlayDevice::createInstance());
        if (!overlay) return kOutOfMemory;
        server->pLumetOverlay = overlay;
        _D3DDDIARG_CREATEOVERLAY create;
        std::memset(&create, 0, sizeof create);
        create.VidPnSourceId = param->SourceId;
        create.OverlayInfo.hResource = reinterpret_cast<void*>((uintptr_t)param->Value);
        const QVRESULT made = overlay->Create(server, &create);
        if (made < 0) {
            vpm9LumetVisionDestroy(server);
            return made;
        }
    } else if (param->Mode == 0) {
        vpm9LumetVisionDestroy(server);
        return QV_OK;
    }
    if (!enabled) return kInvalid;
    if (param->Mode != kLumetShow) return QV_OK;
    _D3DDDIARG_FLIPOVERLAY flip;
    std::memset(&flip, 0, sizeof flip);
    flip.hOverlay = overlay;
    flip.hSource = reinterpret_cast<void*>((uintptr_t)param->Value);
    return overlay->FlipOverlay(&flip);
}

QVRESULT vpm9LumetVisionCheck(TIV2Server_krv* server, const _HWM_OVERLAY_INFO* info)
{
    if (!server || !info) return kInvalid;
    TIV2OverlayDevice9_krv* overlay = static_cast<TIV2OverlayDevice9_krv*>(server->pLumetOverlay);
    if (!overlay) return QV_OK;
    if (Word(*info, 56) != Word(overlay->m_OverlayInfo, 56) || Word(*info, 60) != Word(overlay->m_OverlayInfo, 60))
        vpm9LumetVisionDestroy(server);
    return QV_OK;
}

QVRESULT vpm9LumetVisionDestroy(TIV2Server_krv* server)
{
    if (!server) return kInvalid;
    if (LumetEscape(server, kLumetStop, nullptr, 0, nullptr, 0) != 0) return kInvalid;
    TIV2OverlayDevice9_krv* overlay = static_cast<TIV2OverlayDevice9_krv*>(server->pLumetOverlay);
    if (!overlay) return QV_OK;
    const QVRESULT result = overlay->Destroy();
    overlay->Release();
    server->pLumetOverlay = nullptr;
    return result;
}

}  // extern "C"

// ---- Chip-device slots 25 to 31 ----

QVRESULT TIV2Device9_krv::CreateOverlay(_D3DDDIARG_CREATEOVERLAY* pArg)
{
    if (!pArg) return kInvalid;
    IVPMOverlayDevice* overlay = IVPMOverlayDevice::createInstance();
    if (!overlay) return kOutOfMemory;
    pArg->hOverlay = overlay;
    return overlay->Create(m_pServer, pArg);
}

QVRESULT TIV2Device9_krv::UpdateOverlay(const _D3DDDIARG_UPDATEOVERLAY* pArg)
{
    if (!pArg || !pArg->hOverlay) return kInvalid;
    return pArg->hOverlay->UpdateOverlay(&pArg->OverlayInfo);
}

QVRESULT TIV2Device9_krv::FlipOverlay(const _D3DDDIARG_FLIPOVERLAY* pArg)
{
    if (!pArg || !pArg->hOverlay) return kInvalid;
    return pArg->hOverlay->FlipOverlay(pArg);
}

QVRESULT TIV2Device9_krv::HideOverlay(_VOG_HIDEOVERLAY_ARGS* pArg)
{
    if (!pArg || !pArg->hOverlay) return kInvalid;
    pArg->hOverlay->Destroy();
    pArg->hOverlay->Release();
    return QV_OK;
}

QVRESULT TIV2Device9_krv::GetOverlayColorControls(_D3DDDIARG_GETOVERLAYCOLORCONTROLS* pArg)
{
    if (!pArg || !pArg->hOverlay) return kInvalid;
    return pArg->hOverlay->GetOverlayColorControls(pArg);
}

QVRESULT TIV2Device9_krv::SetOverlayColorControls(const _D3DDDIARG_SETOVERLAYCOLORCONTROLS* pArg)
{
    if (!pArg || !pArg->hOverlay) return kInvalid;
    return pArg->hOverlay->SetOverlayColorControls(pArg);
}

QVRESULT TIV2Device9_krv::DestroyOverlay(const _D3DDDIARG_DESTROYOVERLAY* pArg)
{
    if (!pArg || !pArg->hOverlay) return kInvalid;
    pArg->hOverlay->Destroy();
    pArg->hOverlay->Release();
    return QV_OK;
}
