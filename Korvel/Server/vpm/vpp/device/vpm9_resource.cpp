// Video resource helpers: video locks, temporary resources and the
// destination pool of the video process device.
#include "vpm9_resource.h"

#include <cstring>

#include "cm_api.h"
#include "mm_api.h"
#include "os_mem.h"
#include "rm_create.h"
#include "rm_layout.h"
#include "tiv2_device9.h"
#include "tiv2_server.h"
#include "vpm9_blt.h"
#include "vpm9_tiled.h"
#include "Korvel/Server/vpm/vpp/vpm9_blt_arg.h"
#include "vpp_log.h"

namespace {

// Gives the CPU access to video surfaces and makes the temporary surfaces of the video process
// device. Locks nest through the LockCount of an allocation record, which also keeps the mapped
// address and the locked and read-only bits between vpm9_Lock_krv and vpm9_Unlock_krv. A tiled
// surface of format 120 outside the system pool is reached through its shadow instead:
// LockLinearView fills it, and the last unlock hands it to CopyBack if it was written. The pool
// gets its resources from vpmi9_CreateTempResource_krv and lends them out by in-use marks;
// InitResourcePool has to run before its other methods.
constexpr uint8_t kLockedBit = 0x4u;
constexpr uint8_t kReadOnlyBit = 0x8u;
constexpr uint8_t kMmLockVideo = 0x10u;
constexpr uint8_t kMmLockOption = 0x40u;
constexpr uint8_t kMmLockNoWait = 0x80u;

// The resource a lock record names for the server's client type.
RM_RESOURCE_KRV* LockedResource(const TIV2Server_krv* server, D3D9DRV_RESOURCE* handle)
{
    if (!handle) return nullptr;
    // For this client type the handle is the resource record itself; for the others the record is
    // a member of the handle's object.
    if (server->ClientType == TIV2_CLIENT_TYPE_A0000)
        return reinterpret_cast<RM_RESOURCE_KRV*>(handle);
    return &handle->Resource;
}

uint32_t ChipId(const TIV2Server_krv* server)
{
    return server->pHWInfo ? server->pHWInfo->ChipId : 0u;
}

// The VPP road of the copy-back: the whole shadow (sub-resource 0) into the
// sub-resource, both rectangles the surface.
QVRESULT CopyBackByVpp(TIV2Server_krv* server, RM_RESOURCE_KRV* r, uint32_t sub)
{
    const TIV2_RECT whole{0, 0, (int32_t)r->Width, (int32_t)r->Height};
    return vpmi9_VppCopy_krv(server, r->pShadow, 0, whole, r, sub, whole);
}

// The 3D road (TRB1): the waits for the engines, the resource manager's
// blit of the whole surface and the flush after it.
QVRESULT CopyBackBy3D(TIV2Server_krv* server, RM_RESOURCE_KRV* r, uint32_t sub)
{
    const TIV2_RECT whole{0, 0, (int32_t)r->Width, (int32_t)r->Height};
    return vpmiCopyBack3D(server, r->pShadow, 0, r, sub, whole, whole);
}

// Copies the shadow's sub-resource 0 back into the unlocked sub-resource.
// The TRB1 road of a linear shadow of a tiled NV12 surface converts on the
// CPU; the others blit.
QVRESULT CopyBack(TIV2Server_krv* server, RM_RESOURCE_KRV* r, uint32_t sub, QVRESULT sofar)
{
    RM_RESOURCE_KRV* shadow = r->pShadow;
    // Without a shadow the surface was accessed directly, and the result so far passes through
    // unchanged.
    if (!shadow) return sofar;
    const bool tiled = rmFlagTest(r->Flags, DEV_RMF_TILED);
    const bool nv12 = r->Hw_Surf_Format == 120;
    const bool byte16bit4 = (r->VideoUsage & DEV_VU_BYTE16_BIT4) != 0;
    const bool trb1 = ChipId(server) == HWM_CHIP_ID_TRB001;
    // Takes decode targets and tiled NV12 surfaces unless the BIT4 usage is set. A tiled NV12
    // surface with that bit falls through to the general tiled rule below.
    const bool videoRoad = (rmFlagTest(r->Flags, DEV_RMF_DECODE_RT) && !byte16bit4) ||
                           (tiled && nv12 && !byte16bit4);
    if (videoRoad) {
        if (trb1 && tiled) {
            // The CPU conversion reads a linear source, so a tiled shadow cannot take this road.
            if (rmFlagTest(shadow->Flags, DEV_RMF_TILED)) {
                PrintLog("vpm9_Unlock_krv: Failed to patch Unlock the surface.");
                return sofar;
            }
            return vpmi9_CPUNV12LtoNV12T(server, shadow, 0, r, sub);
        }
        return CopyBackByVpp(server, r, sub);
    }
    if (tiled && !rmFlagTest(r->Flags, DEV_RMF_LOCK_OPTION))
        return trb1 ? CopyBackBy3D(server, r, sub) : CopyBackByVpp(server, r, sub);
    return sofar;  // a linear NV12 surface, or no rule
}

// A tiled NV12 surface does not lie in the rows its pitch names: a CPU lock
// works on a linear view of it instead, the resource's linear shadow, filled
// from the surface at the first lock and put back by the last unlock when a
// lock of the nest may have written.
bool LockedThroughLinearView(const RM_RESOURCE_KRV* r)
{
    return r->Pool != RM_POOL_SYSTEM && rmFlagTest(r->Flags, DEV_RMF_TILED) &&
           r->Hw_Surf_Format == 120;
}

// The shadow's allocation while a lock holds the linear view, else null.
MM_ALLOCATION_KRV* HeldLinearView(RM_RESOURCE_KRV* r)
{
    // The nest is counted on the shadow's sub-resource 0, not on the surface's own allocation, so
    // the surface's LockCount says nothing about a held view.
    if (!r->pShadow) return nullptr;
    MM_ALLOCATION_KRV* sa = rmSubResAllocation(r->pShadow, 0);
    return sa && sa->LockCount != 0 ? sa : nullptr;
}

QVRESULT LockLinearView(TIV2Server_krv* server, D3DDDIARG_LOCK* pLock, RM_RESOURCE_KRV* r)
{
    const uint32_t sub = pLock->SubResourceIndex;
    const bool readOnly = (pLock->Flags & D3DDDI_LOCK_READONLY) != 0;
    MM_ALLOCATION_KRV* sa = HeldLinearView(r);
    // The answer below is computed from the kept address, so a held view without one has to be
    // refused.
    if (sa && !sa->pCpuAddress) {
        PrintLog("vpm9_Lock_krv: the linear view is held without an address.\n");
        return (QVRESULT)TIV2_E_REFUSED;
    }
    // First lock of the nest: get the linear shadow, fill it from the surface, then map it. A
    // failure on the way returns before LockCount is raised, so no later unlock takes the view for
    // held.
    if (!sa) {
        RMARG_CREATERESOURCE_KRV arg;
        std::memset(&arg, 0, sizeof arg);
        arg.pMaster = r;
        arg.SubResource = sub;
        arg.TilingRequest = RM_TILING_REQ_LINEAR_VIDEO;
        QVRESULT result = rmGetShadowResource_krv(server, &arg, 0, nullptr);
        RM_RESOURCE_KRV* shadow = arg.pResource;
        if (result < 0 || !shadow || !shadow->pSubResources ||
            !(sa = rmSubResAllocation(shadow, 0)) || !sa->hAllocation) {
            PrintLog("vpm9_Lock_krv: no linear view of the tiled surface.\n");
            return result < 0 ? result : (QVRESULT)TIV2_E_REFUSED;
        }
        // The engines' writes land before the surface is read.
        if (!(pLock->Flags & D3DDDI_LOCK_DONOTWAIT)) cmFlush(server->hCmdManager, 0);
        result = vpmi9_CPUNV12TtoNV12L(server, r, sub, shadow, 0);
        if (result < 0) {
            PrintLog("vpm9_Lock_krv: Failed to fill the linear view.\n");
            return result;
        }
        MMARG_LOCK lock;
        std::memset(&lock, 0, sizeof lock);
        lock.pAllocation = reinterpret_cast<__SvcAllocation*>(sa->hAllocation);
        // The client's read-only and write-only bits go to mmLock as they are, with the video bit
        // added.
        lock.Flags = (uint8_t)((pLock->Flags & (D3DDDI_LOCK_READONLY | D3DDDI_LOCK_WRITEONLY)) |
                               kMmLockVideo);
        result = mmLock(server->hCmdManager, &lock);
        if (result < 0 || !lock.pCpuAddress) {
            PrintLog("vpm9_Lock_krv: Failed to Lock the surface.");
            return result < 0 ? result : (QVRESULT)TIV2_E_REFUSED;
        }
        sa->LocalFlags |= kLockedBit;
        if (readOnly) sa->LocalFlags |= kReadOnlyBit;
        else sa->LocalFlags &= (uint8_t)~kReadOnlyBit;
        sa->pCpuAddress = lock.pCpuAddress;
    } else if (!readOnly) {
        // One writing lock is enough for the copy-back: a nested read-only lock does not set the
        // bit again, so the order read, write, read still ends with a copy.
        sa->LocalFlags &= (uint8_t)~kReadOnlyBit;  // the nest now writes
    }
    // The view is one for the whole resource. The first lock's sub-resource fills it and the last
    // unlock's receives it, so all locks of a nest must name the same one.
    ++sa->LockCount;
    // First and nested locks meet here. Offset and pitch come from the shadow, because the client
    // walks the linear view and not the tiled surface.
    const RM_SUBRESOURCEINFO_KRV& ss = r->pShadow->pSubResources[0];
    const uint32_t offset = ss.pSlices ? ss.pSlices[0].Offset : 0u;
    // Element bits are rounded up to whole bytes: 12 bits give 19 / 8 = 2.
    pLock->pSurfData = static_cast<uint8_t*>(sa->pCpuAddress) + offset +
                       vpmiLockBoxOffset(pLock, ss, (r->BitsPerElement + 7u) / 8u);
    pLock->Pitch = ss.Pitch;
    pLock->SlicePitch = ss.Pitch;
    rmFlagClear(r->Flags, DEV_RMF_MOVED);
    return QV_OK;
}

// The unlock of a lock that holds the linear view: the last one puts the
// view back into the surface unless every lock of the nest was read-only.
QVRESULT UnlockLinearView(TIV2Server_krv* server, RM_RESOURCE_KRV* r, uint32_t sub,
                          MM_ALLOCATION_KRV* sa)
{
    // The last lock unmaps before the count drops, so a failed mmUnlock leaves the nest held and
    // the unlock can be repeated.
    if (sa->LockCount == 1) {
        __SvcAllocation* handle = reinterpret_cast<__SvcAllocation*>(sa->hAllocation);
        MMARG_UNLOCK unlock = {1, &handle};
        const QVRESULT result = mmUnlock(server->hCmdManager, &unlock);
        if (result < 0) {
            PrintLog("vpm9_Unlock_krv: Failed to Unlock the surface.");
            return result;
        }
        sa->LocalFlags &= (uint8_t)~kLockedBit;
    }
    if (--sa->LockCount != 0) return QV_OK;
    // Read before the bit is cleared below; the copy itself runs once the view is unmapped and no
    // longer counted as held.
    const bool wrote = !(sa->LocalFlags & kReadOnlyBit);
    sa->pCpuAddress = nullptr;
    sa->LocalFlags &= (uint8_t)~kReadOnlyBit;
    return wrote ? CopyBack(server, r, sub, QV_OK) : QV_OK;
}

}  // namespace

// Byte offset of the locked part from the start of the sub-resource, 0 if no part is named. A
// range wins over an area and an area over a box. The products are formed in 64 bits, so large
// surfaces do not overflow them.
uint64_t vpmiLockBoxOffset(const D3DDDIARG_LOCK* lock, const RM_SUBRESOURCEINFO_KRV& s, uint32_t bytesPerPixel)
{
    const D3DDDI_LOCKBOX& b = lock->Box;
    if (lock->Flags & D3DDDI_LOCK_RANGE) return b.Range.Offset;
    // Top 10 and left 16 at pitch 2048 and 4 bytes per pixel give 20480 + 64 = 20544.
    if (lock->Flags & D3DDDI_LOCK_AREA) return (uint64_t)b.Area.Top * s.Pitch + (uint64_t)b.Area.Left * bytesPerPixel;
    if (lock->Flags & D3DDDI_LOCK_BOX)
        return (uint64_t)b.Box.Front * s.SliceSize + (uint64_t)b.Box.Top * s.Pitch +
               (uint64_t)b.Box.Left * bytesPerPixel;
    return 0;
}

// Describes a plain surface with one mip level. The record is cleared first, so its pointers,
// flags and format are zero until the caller sets them.
void vpmiDescribe2D(RM_RESOURCE_KRV* desc, uint32_t pool, uint32_t width, uint32_t height,
                    uint32_t arraySize, uint32_t count)
{
    std::memset(desc, 0, sizeof *desc);
    desc->Pool = pool;
    desc->Dimension = RM_DIMENSION_2D;
    desc->Width = width;
    desc->Height = height;
    desc->Depth = 1;
    desc->MipLevels = 1;
    desc->ArraySize = arraySize;
    desc->SubResourceCount = count;
}

RM_VIDEOSTATE_KRV* vpmiVideoState(RM_RESOURCE_KRV* r, uint32_t sub)
{
    // Access records are optional, so callers must be ready for null even with a valid
    // sub-resource index.
    if (!r || !r->pAccessRecords || sub >= r->SubResourceCount) return nullptr;
    return &r->pAccessRecords[sub].VideoState;
}

extern "C" {

QVRESULT vpm9_Lock_krv(TIV2Server_krv* server, D3DDDIARG_LOCK* pLock)
{
    if (!server || !pLock) return (QVRESULT)TIV2_E_INVALIDARG;
    RM_RESOURCE_KRV* r = LockedResource(server, pLock->hResource);
    MM_ALLOCATION_KRV* a = rmSubResAllocation(r, pLock->SubResourceIndex);
    if (!a) {
        PrintLog("vpm9_Lock_krv: sub-resource %u has no allocation.\n", pLock->SubResourceIndex);
        return (QVRESULT)TIV2_E_INVALIDARG;
    }
    // Must come before the ordinary path, which would hand out the tiled memory with a pitch that
    // does not describe its rows.
    if (LockedThroughLinearView(r)) return LockLinearView(server, pLock, r);
    const RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[pLock->SubResourceIndex];
    const uint32_t offset = s.pSlices ? s.pSlices[0].Offset : 0u;
    uint32_t moved = 0;
    if (r->Pool == RM_POOL_SYSTEM) {
        // System memory is never mapped through mmLock here; the lock is only counted, and without
        // an allocation handle the address comes from the first slice.
        ++a->LockCount;
        if (a->hAllocation == 0 && s.pSlices)
            pLock->pSurfData = reinterpret_cast<void*>((uintptr_t)s.pSlices[0].Address);
    } else if (a->LockCount != 0 && a->pCpuAddress) {
        // A nested lock reuses the address of the first one, with no flush and no second mmLock,
        // so one mmUnlock is enough at the end.
        ++a->LockCount;
        pLock->pSurfData = static_cast<uint8_t*>(a->pCpuAddress) + offset;
    } else {
        // First lock (or a nested one that kept no address: locked afresh).
        uint8_t flags = (uint8_t)((pLock->Flags & (D3DDDI_LOCK_READONLY | D3DDDI_LOCK_WRITEONLY)) |
                                  kMmLockVideo);
        // Only decode buffers honour the client's do-not-wait flag. On other surfaces it has no
        // effect, and the flush below still runs.
        if (rmFlagTest(r->Flags, DEV_RMF_DECODE_BUFFER)) {
            if (pLock->Flags & D3DDDI_LOCK_DONOTWAIT) flags |= kMmLockNoWait;
        } else if (rmFlagTest(r->Flags, DEV_RMF_LOCK_OPTION) &&
                   !rmFlagTest(r->Flags, DEV_RMF_DECODE_RT)) {
            flags |= kMmLockOption;
        }
        // Queued commands may still touch this memory, so they go out before the CPU maps it,
        // unless the lock is not to wait.
        if (!(flags & kMmLockNoWait)) cmFlush(server->hCmdManager, 0);
        MMARG_LOCK lock;
        std::memset(&lock, 0, sizeof lock);
        lock.pAllocation = reinterpret_cast<__SvcAllocation*>(a->hAllocation);
        lock.Flags = flags;
        const QVRESULT result = mmLock(server->hCmdManager, &lock);
        // A mapping without an address counts as a failure too. The record is still unchanged
        // here, so no unlock is owed.
        if (result < 0 || !lock.pCpuAddress) {
            PrintLog("vpm9_Lock_krv: Failed to Lock the surface.");
            return result < 0 ? result : (QVRESULT)TIV2_E_REFUSED;
        }
        a->LocalFlags |= kLockedBit;
        if (flags & D3DDDI_LOCK_READONLY) a->LocalFlags |= kReadOnlyBit;
        else a->LocalFlags &= (uint8_t)~kReadOnlyBit;
        a->pCpuAddress = lock.pCpuAddress;
        ++a->LockCount;
        pLock->pSurfData = static_cast<uint8_t*>(lock.pCpuAddress) + offset;
        moved = lock.Moved & 1u;
    }
    // The answer points at the range, area or box the lock names.
    if (pLock->pSurfData)
        pLock->pSurfData = static_cast<uint8_t*>(pLock->pSurfData) +
                           vpmiLockBoxOffset(pLock, s, (r->BitsPerElement + 7u) / 8u);
    pLock->Pitch = s.Pitch;
    pLock->SlicePitch = s.Pitch;
    // The resource flag carries the answer to the caller and is set anew by each lock; a nested or
    // system-memory lock reports not moved.
    if (moved) rmFlagSet(r->Flags, DEV_RMF_MOVED);
    else rmFlagClear(r->Flags, DEV_RMF_MOVED);
    return QV_OK;
}

QVRESULT vpm9_Unlock_krv(TIV2Server_krv* server, const D3DDDIARG_UNLOCK* pUnlock)
{
    if (!server || !pUnlock) return (QVRESULT)TIV2_E_INVALIDARG;
    RM_RESOURCE_KRV* r = LockedResource(server, pUnlock->hResource);
    if (!r) return QV_OK;
    // Both tests are needed: a surface of this kind whose view is not held goes on to the ordinary
    // count below.
    if (LockedThroughLinearView(r))
        if (MM_ALLOCATION_KRV* sa = HeldLinearView(r))
            return UnlockLinearView(server, r, pUnlock->SubResourceIndex, sa);
    MM_ALLOCATION_KRV* a = rmSubResAllocation(r, pUnlock->SubResourceIndex);
    // An unlock without a lock succeeds without action, which keeps the count from dropping below
    // zero.
    if (!a || a->LockCount == 0) return QV_OK;
    QVRESULT result = QV_OK;
    // Only the last lock of a nest unmaps, and system memory was never mapped. On failure the
    // count stays, so the lock is still held.
    if (a->LockCount == 1 && r->Pool != RM_POOL_SYSTEM) {
        __SvcAllocation* handle = reinterpret_cast<__SvcAllocation*>(a->hAllocation);
        MMARG_UNLOCK unlock = {1, &handle};
        result = mmUnlock(server->hCmdManager, &unlock);
        if (result < 0) {
            PrintLog("vpm9_Unlock_krv: Failed to Unlock the surface.");
            return result;
        }
        a->LocalFlags &= (uint8_t)~kLockedBit;
    }
    --a->LockCount;
    // For a mapped surface the bit goes only with the last unlock, so the address stays valid for
    // the locks that remain.
    if (!(a->LocalFlags & kLockedBit)) {
        a->pCpuAddress = nullptr;
        a->LocalFlags &= (uint8_t)~kReadOnlyBit;
    }
    return CopyBack(server, r, pUnlock->SubResourceIndex, result);
}

// Builds a description on the stack, asks how large the private block must be, and creates the
// resource inside that block. Flags and VideoUsage of the caller's argument are changed on the
// way. The caller owns the result and gives it back through vpmi9_DestroyTempResource_krv.
QVRESULT vpmi9_CreateTempResource_krv(TIV2Server_krv* server, VPM9_CREATERESOURCE_ARG_KRV* pArg)
{
    if (!server || !pArg || !pArg->ppResource || pArg->Count == 0 || pArg->Width == 0 ||
        pArg->Height == 0) {
        PrintLog("vpmi9_CreateTempResource_krv: bad request\r\n");
        return (QVRESULT)TIV2_E_INVALIDARG;
    }
    uint32_t pool = RM_POOL_NONLOCAL;
    // An overlay goes to the local pool only if the hardware info exists and reports snoop mode;
    // everything else stays nonlocal.
    if (rmFlagTest(pArg->Flags, DEV_RMF_OVERLAY))
        pool = (server->pHWInfo && server->pHWInfo->SnoopMode) ? RM_POOL_LOCAL : RM_POOL_NONLOCAL;
    // Several surfaces in one resource are marked separate, except for decode targets.
    if (pArg->Count > 1 && !rmFlagTest(pArg->Flags, DEV_RMF_DECODE_RT))
        rmFlagSet(pArg->Flags, DEV_RMF_SEPARATE);
    switch (pArg->Format) {
    case 28: case 48: case 69: case 80: case 81: case 99: case 112: case 120:
        pArg->VideoUsage |= DEV_VU_BYTE16_BIT5;
        break;
    default:
        break;
    }
    if (rmFlagTest(pArg->Flags, DEV_RMF_VIDEO_SURFACE)) rmFlagSet(pArg->Flags, DEV_RMF_VIDEO_USAGE);

    RM_RESOURCE_KRV desc;
    // With a single mip level each array element is one sub-resource, so Count serves for both.
    vpmiDescribe2D(&desc, pool, pArg->Width, pArg->Height, pArg->Count, pArg->Count);
    desc.Flags = pArg->Flags;
    desc.VideoUsage = pArg->VideoUsage;
    desc.Hw_Surf_Format = pArg->Format;
    RMARG_CALC_KRV calc;
    rmiCalcArgFromResource_krv(&desc, &calc);
    const uint32_t size = rmCalcPrivateResourceSize_krv(server, &calc);
    void* block = nullptr;
    // The description is copied to the front of the block, so a computed size smaller than the
    // record is refused like a failed allocation.
    if (size < sizeof(RM_RESOURCE_KRV) || osAllocMem(size, TAG_DQ70, &block) != 0) {
        PrintLog("vpmi9_CreateTempResource_krv Out of Memory!!!\r\n");
        return (QVRESULT)TIV2_E_OUTOFMEMORY;
    }
    RM_RESOURCE_KRV* r = static_cast<RM_RESOURCE_KRV*>(block);
    std::memcpy(r, &desc, sizeof desc);
    RMARG_CREATERESOURCE_KRV create;
    std::memset(&create, 0, sizeof create);
    create.pResource = r;
    const QVRESULT result = rmCreateResource_krv(server, &create);
    // Whatever was created so far is torn down before the block that holds the record is freed.
    // *ppResource is not written, which the pool relies on to keep its slot empty.
    if (result < 0) {
        rmDestroyResource_krv(server, r);
        osFreeMem(r);
        return result;
    }
    // Each decode target starts with an all-ones surface index; sub-resources without access
    // records are skipped.
    if (rmFlagTest(r->Flags, DEV_RMF_DECODE_RT))
        for (uint32_t i = 0; i < r->SubResourceCount; ++i)
            if (RM_VIDEOSTATE_KRV* v = vpmiVideoState(r, i)) v->SurfaceIndex = ~0u;
    *pArg->ppResource = r;
    return QV_OK;
}

void vpmi9_DestroyTempResource_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource)
{
    if (!resource) return;
    // The record lies in the block freed next, so the resource has to be destroyed first.
    rmDestroyResource_krv(server, resource);
    osFreeMem(resource);
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Destination pool
// ---------------------------------------------------------------------------

QVRESULT TIV2VideoProcResourcePool_krv::InitResourcePool(TIV2Server_krv* server, uint32_t width,
                                                         uint32_t height)
{
    // Forgets the slots without freeing them, so a pool that holds resources needs Destroy before
    // it is set up again.
    std::memset(this, 0, sizeof *this);
    m_pServer = server;
    m_Width = width;
    m_Height = height;
    return QV_OK;
}

void TIV2VideoProcResourcePool_krv::Destroy()
{
    // Resources still in use are destroyed as well, so pointers handed out earlier must not be
    // used afterwards. Empty slots pass as null.
    for (uint32_t i = 0; i < VPM9_POOL_SLOTS; ++i) {
        vpmi9_DestroyTempResource_krv(m_pServer, m_pXRGB[i]);
        vpmi9_DestroyTempResource_krv(m_pServer, m_pLinear[i]);
        m_pXRGB[i] = m_pLinear[i] = nullptr;
        m_XRGBInUse[i] = m_LinearInUse[i] = 0;
    }
}

RM_RESOURCE_KRV* TIV2VideoProcResourcePool_krv::NewXRGBTDstSizeResource(uint32_t count,
                                                                        uint32_t width,
                                                                        uint32_t height)
{
    // Takes the first idle resource that is large enough, not the closest fit, so callers must use
    // their own size and not the resource's.
    for (uint32_t i = 0; i < VPM9_POOL_SLOTS; ++i) {
        RM_RESOURCE_KRV* r = m_pXRGB[i];
        if (r && !m_XRGBInUse[i] && r->SubResourceCount >= count && r->Width >= width &&
            r->Height >= height) {
            m_XRGBInUse[i] = 1;
            return r;
        }
    }
    // Nothing is evicted here: if each slot is filled and none is both idle and large enough, the
    // result is null.
    for (uint32_t i = 0; i < VPM9_POOL_SLOTS; ++i) {
        if (m_pXRGB[i]) continue;
        VPM9_CREATERESOURCE_ARG_KRV arg;
        std::memset(&arg, 0, sizeof arg);
        arg.Format = 81;
        rmFlagSet(arg.Flags, DEV_RMF_TILED);
        rmFlagSet(arg.Flags, DEV_RMF_VIDEO_SURFACE);
        rmFlagSet(arg.Flags, DEV_RMF_RENDER_TARGET);
        arg.Count = count;
        arg.Width = width;
        arg.Height = height;
        // The new resource goes straight into the slot; a failed creation leaves the slot null and
        // unmarked, so it can be tried again.
        arg.ppResource = &m_pXRGB[i];
        if (vpmi9_CreateTempResource_krv(m_pServer, &arg) < 0) return nullptr;
        m_XRGBInUse[i] = 1;
        return m_pXRGB[i];
    }
    return nullptr;
}

RM_RESOURCE_KRV* TIV2VideoProcResourcePool_krv::NewDstFmtSizeLinearResource(uint32_t count,
                                                                            Hw_Surf_Format format,
                                                                            uint32_t width,
                                                                            uint32_t height)
{
    // The format has to match exactly, while count and size may be larger than asked for.
    for (uint32_t i = 0; i < VPM9_POOL_SLOTS; ++i) {
        RM_RESOURCE_KRV* r = m_pLinear[i];
        if (r && !m_LinearInUse[i] && r->Hw_Surf_Format == format && r->SubResourceCount >= count &&
            r->Width >= width && r->Height >= height) {
            m_LinearInUse[i] = 1;
            return r;
        }
    }
    // VPM9_POOL_SLOTS, one past the last index, stands for no slot found. The scan below stops at
    // the first empty one.
    uint32_t slot = VPM9_POOL_SLOTS;
    for (uint32_t i = 0; i < VPM9_POOL_SLOTS && slot == VPM9_POOL_SLOTS; ++i)
        if (!m_pLinear[i]) slot = i;
    // Every slot is filled, so an idle resource has to give way. With idle widths 1920, 1280 and
    // 1280 the second one goes. If all are in use, the caller gets null.
    if (slot == VPM9_POOL_SLOTS) {
        // Evict the narrowest resource not in use (the first on ties).
        for (uint32_t i = 0; i < VPM9_POOL_SLOTS; ++i)
            if (!m_LinearInUse[i] &&
                (slot == VPM9_POOL_SLOTS || m_pLinear[i]->Width < m_pLinear[slot]->Width))
                slot = i;
        if (slot == VPM9_POOL_SLOTS) return nullptr;
        // If the old resource cannot be destroyed, it keeps its slot and its block is not freed.
        if (rmDestroyResource_krv(m_pServer, m_pLinear[slot]) < 0) return nullptr;
        osFreeMem(m_pLinear[slot]);
        // Cleared before the new creation, so a failure there leaves an empty slot and not a
        // pointer to freed memory.
        m_pLinear[slot] = nullptr;
    }
    VPM9_CREATERESOURCE_ARG_KRV arg;
    std::memset(&arg, 0, sizeof arg);
    arg.Format = format;
    rmFlagSet(arg.Flags, DEV_RMF_VIDEO_SURFACE);
    arg.VideoUsage = DEV_VU_BYTE16_BIT1;
    arg.Count = count;
    arg.Width = width;
    arg.Height = height;
    arg.ppResource = &m_pLinear[slot];
    if (vpmi9_CreateTempResource_krv(m_pServer, &arg) < 0) return nullptr;
    m_LinearInUse[slot] = 1;
    return m_pLinear[slot];
}

// Only marks the resource idle; it stays in its slot for a later request until it is evicted or
// the pool is destroyed. A pointer the pool does not hold is ignored.
void TIV2VideoProcResourcePool_krv::FreeResource(const RM_RESOURCE_KRV* resource)
{
    if (!resource) return;
    for (uint32_t i = 0; i < VPM9_POOL_SLOTS; ++i) {
        if (m_pXRGB[i] == resource) {
            m_XRGBInUse[i] = 0;
            return;
        }
        if (m_pLinear[i] == resource) {
            m_LinearInUse[i] = 0;
            return;
        }
    }
}
