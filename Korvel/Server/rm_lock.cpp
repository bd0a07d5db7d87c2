// Resource locks: rmLock_krv maps one sub-resource for the CPU (directly,
// nested on an existing mapping, persistently, or through a linear
// temporary copy, the resource's shadow), rmUnlock_krv ends the access and
// writes a temporary copy back into the master.
#include <cstring>

#include "cm_api.h"
#include "cm_space.h"
#include "hwm_core.h"
#include "mm_adapter.h"
#include "mm_api.h"
#include "rm_blt.h"
#include "rm_create.h"
#include "rm_resolve.h"
#include "tiv2_server.h"
#include "vog_format.h"

namespace {

#define LOCK_ERROR(fmt, ...) \
    OS_PRINT(1u, "%s: " fmt " @ %s L%d\n", __func__, ##__VA_ARGS__, __func__, __LINE__)

// Request bits of the memory manager's lock (MMARG_LOCK::Flags).
constexpr uint32_t kMmReadOnly = 0x01u;
constexpr uint32_t kMmBit1 = 0x02u;
constexpr uint32_t kMmDoNotWait = 0x04u;
constexpr uint32_t kMmBit3 = 0x08u;
constexpr uint32_t kMmBase = 0x10u;
constexpr uint32_t kMmInPlace = 0x70u;    // bits 4-6: lock the tiled memory in place
constexpr uint32_t kMmTiledOk = 0x40u;
constexpr uint32_t kMmDiscard = 0x80u;
constexpr uint32_t kMmUnreferenced = 0x100u;  // bit 0 of the second byte

constexpr uint8_t kMapped = 0x04u;
constexpr uint8_t kMappedReadOnly = 0x08u;

// Application ids with lock rules of their own.
constexpr uint32_t kAppNoTempCopy = 14u;
constexpr uint32_t kAppDiscardBuffers = 48u;
constexpr uint32_t kAppFlushOnDiscard = 82u;
constexpr uint32_t kAppTempNoOverwrite = 133u;

bool Flag(const RM_RESOURCE_KRV* r, unsigned bit) { return rmFlagTest(r->Flags, bit); }

// The non-multisampled copy a lock of a multisampled resource works on.
RM_RESOURCE_KRV* NonMsaaCopy(RM_RESOURCE_KRV* r, uint32_t sub)
{
    if (!Flag(r, RM_FLAG_MULTISAMPLED) || r->pNonMsaa == nullptr || r->pNonMsaa->pCopy == nullptr)
        return r;
    RM_RESOURCE_KRV* c = r->pNonMsaa->pCopy;
    return (c->pSubResources != nullptr && sub < c->SubResourceCount) ? c : r;
}

uint32_t AppId(const TIV2Server_krv* server) { return hwmGetAppId_krv(server); }

// Bit 0 of the fifth byte of the application's patch data.
uint32_t KeepMasterPitch(const TIV2Server_krv* server)
{
    const APM_PATCH_HEADER* p = server->pPatch;
    if (p == nullptr || p->patchDataSize < 5) return 0;
    return reinterpret_cast<const uint8_t*>(p)[APM_PATCH_DATA_OFFSET + 4] & 1u;
}

uint32_t SubBytes(const RM_SUBRESOURCEINFO_KRV& s)
{
    const uint64_t n = (uint64_t)s.SliceSize * (s.Depth ? s.Depth : 1u);
    return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)n;
}

// The box or offset the answer is moved to lies inside the sub-resource.
bool AnswerPlaceValid(const RM_RESOURCE_KRV* r, uint32_t sub, const uint8_t flags[4],
                      const void* boxField)
{
    const uint8_t f0 = flags[0];
    if ((f0 & (RM_LOCK0_BOX_OFFSET | RM_LOCK0_BOX_LEFT_TOP | RM_LOCK0_BOX_FRONT)) == 0) return true;
    if (boxField == nullptr) return false;
    const RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[sub];
    if (f0 & RM_LOCK0_BOX_OFFSET) {
        const uint32_t offset = *static_cast<const uint32_t*>(boxField);
        return offset < SubBytes(s);
    }
    const TIV2_BOX& b = *static_cast<const TIV2_BOX*>(boxField);
    const int64_t scale = Flag(r, RM_FLAG_BLOCK_COMPRESSED) ? 4 : 1;
    const int64_t w = (int64_t)s.Width * scale, h = (int64_t)s.Height * scale;
    if (b.left < 0 || b.top < 0 || b.left >= w || b.top >= h) return false;
    if (b.right < b.left || b.right > w || b.bottom < b.top || b.bottom > h) return false;
    if (f0 & RM_LOCK0_BOX_FRONT) {
        const int64_t d = s.Depth ? s.Depth : 1;
        if (b.front < 0 || b.front >= d) return false;
    }
    return true;
}

// The address answer moved to the box or offset.
void* MoveAnswer(const RM_RESOURCE_KRV* r, const RM_SUBRESOURCEINFO_KRV& s, uint8_t* address,
                 const uint8_t flags[4], const void* boxField)
{
    const uint8_t f0 = flags[0];
    if (f0 & RM_LOCK0_BOX_OFFSET) return address + *static_cast<const uint32_t*>(boxField);
    if ((f0 & (RM_LOCK0_BOX_LEFT_TOP | RM_LOCK0_BOX_FRONT)) == 0) return address;
    const TIV2_BOX& b = *static_cast<const TIV2_BOX*>(boxField);
    const int64_t bytes = (r->BitsPerElement + 7) / 8;
    int64_t offset;
    if (Flag(r, RM_FLAG_BLOCK_COMPRESSED))
        offset = (int64_t)(b.top / 4) * s.Pitch + bytes * (b.left / 4);
    else
        offset = (int64_t)b.top * s.Pitch + bytes * b.left;
    if (f0 & RM_LOCK0_BOX_FRONT) offset += (int64_t)b.front * s.SliceSize;
    return address + offset;
}

void Answer(RMARG_LOCK_KRV* lock, const RM_RESOURCE_KRV* r, uint32_t sub, uint8_t* address,
            const uint8_t flags[4])
{
    const RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[sub];
    *lock->ppAddress = MoveAnswer(r, s, address, flags, lock->pBox);
    if (lock->pPitch) *lock->pPitch = s.Pitch;
    if (lock->pSlicePitch) *lock->pSlicePitch = s.SliceSize;
}

void Bookkeep(RM_RESOURCE_KRV* counted, RM_RESOURCE_KRV* flagged, MM_ALLOCATION_KRV* a,
              uint32_t moved, uint32_t requestFlags)
{
    if (flagged != nullptr) {
        if (moved) rmFlagSet(flagged->Flags, RM_FLAG_MOVED_AT_LOCK);
        else rmFlagClear(flagged->Flags, RM_FLAG_MOVED_AT_LOCK);
    }
    if (a != nullptr) {
        ++a->LockCount;
        if (requestFlags & kMmReadOnly) a->LocalFlags |= kMappedReadOnly;
        else a->LocalFlags &= (uint8_t)~kMappedReadOnly;
    }
    ++counted->LockCounter;
}

// Maps an allocation with the memory manager; the CPU address and the
// moved answer. A failure with do-not-wait becomes QV_E_STILLDRAWING.
QVRESULT MapAllocation(TIV2Server_krv* server, MM_ALLOCATION_KRV* a, uint32_t requestFlags,
                       uint32_t* moved)
{
    MMARG_LOCK req{};
    req.pAllocation = reinterpret_cast<__SvcAllocation*>(a->hAllocation);
    req.Flags = requestFlags;
    const QVRESULT res = mmLock_krv(server, &req);
    if (res < 0 || req.pCpuAddress == nullptr) {
        if (requestFlags & kMmDoNotWait) return QV_E_STILLDRAWING;
        return res < 0 ? res : QV_E_INVALIDARG;
    }
    a->pCpuAddress = req.pCpuAddress;
    a->LocalFlags |= kMapped;
    if (moved) *moved = req.Moved;
    return res;
}

uint32_t TempRequestFlags(const uint8_t flags[4])
{
    return kMmBase | ((flags[0] & RM_LOCK0_READ_ONLY) ? kMmReadOnly : 0u) |
           ((flags[0] & RM_LOCK0_MM_BIT1) ? kMmBit1 : 0u) |
           ((flags[1] & RM_LOCK1_DO_NOT_WAIT) ? kMmDoNotWait : 0u) |
           ((flags[0] & RM_LOCK0_DISCARD) ? kMmDiscard : 0u);
}

uint32_t& TempLockCount(RM_RESOURCE_KRV* r, uint32_t sub) { return r->pSubResources[sub].TempLockCount; }

// Maps the shadow's sub-resource for a temporary-copy lock of the master.
QVRESULT MapShadow(TIV2Server_krv* server, RMARG_LOCK_KRV* lock, RM_RESOURCE_KRV* master,
                   RM_RESOURCE_KRV* shadow, uint32_t sub, const uint8_t flags[4])
{
    MM_ALLOCATION_KRV* a = rmSubResAllocation(shadow, sub);
    const uint32_t requestFlags = TempRequestFlags(flags);
    QVRESULT res = QV_OK;
    uint8_t* base;
    if (a == nullptr || a->hAllocation == 0) {
        base = reinterpret_cast<uint8_t*>((uintptr_t)shadow->pSubResources[sub].pSlices[0].Address);
    } else {
        if (server->hCmdManager &&
            cmCheckAllocationState(server->hCmdManager, 0,
                                   reinterpret_cast<__SvcAllocation*>(a->hAllocation)) != 0)
            cmFlush(server->hCmdManager, 0);
        const bool mapped = (a->LocalFlags & kMapped) != 0 && a->pCpuAddress != nullptr;
        if (!mapped || !(flags[0] & RM_LOCK0_DISCARD)) {
            if (!mapped) {
                res = MapAllocation(server, a, requestFlags, nullptr);
                if (res < 0) return res;
            }
        }
        base = static_cast<uint8_t*>(a->pCpuAddress) + shadow->pSubResources[sub].pSlices[0].Offset;
    }
    Answer(lock, shadow, sub, base, flags);
    if (a != nullptr && a->hAllocation != 0) {
        // A read-only lock nested in a writing one leaves the shadow written:
        // the outer unlock still copies it back.
        const bool first = a->LockCount == 0;
        ++a->LockCount;
        if (!(requestFlags & kMmReadOnly)) a->LocalFlags &= (uint8_t)~kMappedReadOnly;
        else if (first) a->LocalFlags |= kMappedReadOnly;
    }
    ++master->LockCounter;
    return res;
}

QVRESULT LockUsingTemp(TIV2Server_krv* server, RMARG_LOCK_KRV* lock, const uint8_t flags[4])
{
    RM_RESOURCE_KRV* r = lock->pResource;
    const uint32_t sub = lock->SubResource;
    RMARG_CREATERESOURCE_KRV arg{};
    arg.pMaster = r;
    arg.SubResource = sub;
    arg.TilingRequest = RM_TILING_REQ_LINEAR_VIDEO;
    arg.ShadowOptions = (KeepMasterPitch(server) ? RM_SHADOW_KEEP_PITCH : 0u) |
                        ((flags[1] & RM_LOCK1_FORCE_TEMP) ? RM_SHADOW_ROWSIZE_PITCH : 0u);
    const int copy = (flags[0] & RM_LOCK0_DISCARD) ? 0 : 1;
    QVRESULT res = rmGetShadowResource_krv(server, &arg, copy, nullptr);
    if (res < 0) return res;
    RM_RESOURCE_KRV* shadow = arg.pResource;
    if (shadow == nullptr || shadow->pSubResources == nullptr || sub >= shadow->SubResourceCount) {
        LOCK_ERROR("no shadow for sub-resource %u", sub);
        return QV_E_INVALIDARG;
    }
    ++TempLockCount(r, sub);
    const QVRESULT mapped = MapShadow(server, lock, r, shadow, sub, flags);
    if (mapped < 0) {
        --TempLockCount(r, sub);
        return mapped;
    }
    return mapped;
}

// retry: the in-place map failed once and the lock now goes through the
// temporary copy, whatever the application rules say.
QVRESULT LockImpl(TIV2Server_krv* server, RMARG_LOCK_KRV* lock, uint8_t flags[4], bool retry = false)
{
    RM_RESOURCE_KRV* r = lock->pResource;
    uint32_t sub = lock->SubResource;
    MM_ALLOCATION_KRV* a = rmSubResAllocation(r, sub);
    const bool raw = (flags[1] & RM_LOCK1_RAW) != 0;

    if (server->RegOptions.VOGDW_BridgeTimeStamp) DumpBridgeTimeStampList(server);
    if (server->RegOptions.VOGDW_SignatureMode == 2 && Flag(r, RM_FLAG_RENDER_TARGET))
        hwmIssue3dSignature_krv(server, nullptr);

    // A pre-allocated resource: the caller's memory.
    if (a == nullptr || a->hAllocation == 0) {
        uint8_t* p =
            reinterpret_cast<uint8_t*>((uintptr_t)r->pSubResources[sub].pSlices[0].Address);
        Answer(lock, r, sub, p, flags);
        Bookkeep(r, r, a, 0, 0);
        return QV_OK;
    }
    // Nested lock on the current mapping.
    if (a->LockCount != 0) {
        if (a->pCpuAddress == nullptr) {
            LOCK_ERROR("sub-resource %u is locked without a CPU address", sub);
            return QV_E_INVALIDARG;
        }
        Answer(lock, r, sub,
               static_cast<uint8_t*>(a->pCpuAddress) + r->pSubResources[sub].pSlices[0].Offset,
               flags);
        Bookkeep(r, r, a, 0, 0);
        return QV_OK;
    }

    if (pfnCModelFlushEngine != nullptr) hwmWaitChipIdle_krv(server, 0);
    if (!(flags[0] & (RM_LOCK0_READ_ONLY | RM_LOCK0_NOT_WRITTEN))) {
        rmUpdateSubresourceDirtyStatus_krv(server, r, sub, 1, 2);
        if (r->pDepthCompanions && r->pDepthCompanions->pSecond)
            rmUpdateSubresourceDirtyStatus_krv(server, r->pDepthCompanions->pSecond, sub, 1, 2);
    }
    if ((r->pRtPair || r->pDepthCompanions) &&
        (Flag(r, RM_FLAG_MULTISAMPLED) || r->pFlagBuffer) && !raw)
        rmResolveSubresource_krv(server, r, sub, 0, nullptr);

    if (Flag(r, RM_FLAG_MULTISAMPLED) && !(flags[1] & RM_LOCK1_DIRECT)) {
        r = NonMsaaCopy(r, sub);
        lock->pResource = r;
        a = rmSubResAllocation(r, sub);
        if (a == nullptr) {
            LOCK_ERROR("no allocation for sub-resource %u", sub);
            return QV_E_INVALIDARG;
        }
    }
    // A nested lock through the temporary copy.
    if (TempLockCount(r, sub) != 0 && !raw && r->pShadow != nullptr) {
        ++TempLockCount(r, sub);
        const QVRESULT res = MapShadow(server, lock, r, r->pShadow, sub, flags);
        if (res < 0) --TempLockCount(r, sub);
        return res;
    }

    uint32_t request = kMmBase;
    if (!raw) {
        if (Flag(r, RM_FLAG_LOCK_IN_PLACE)) request |= kMmInPlace;
        if (Flag(r, RM_FLAG_TILED) && !(request & kMmTiledOk)) {
            flags[1] |= RM_LOCK1_TEMP_COPY;
            flags[0] &= (uint8_t)~RM_LOCK0_NO_OVERWRITE;
        }
    }
    const uint32_t app = AppId(server);
    if (app == kAppNoTempCopy && !retry) flags[1] &= (uint8_t)~RM_LOCK1_TEMP_COPY;
    if (flags[1] & RM_LOCK1_FORCE_TEMP) {
        flags[1] |= RM_LOCK1_TEMP_COPY;
        flags[0] &= (uint8_t)~RM_LOCK0_NO_OVERWRITE;
    }
    bool skipCheck = false;
    if (!Flag(r, RM_FLAG_PERSISTENT_MAP)) {
        flags[0] &= (uint8_t)~(RM_LOCK0_NO_OVERWRITE | RM_LOCK0_DISCARD);
    } else {
        if (app == kAppDiscardBuffers && r->Pool != RM_POOL_SYSTEM &&
            (Flag(r, RM_FLAG_BUFFER_USAGE3) || Flag(r, RM_FLAG_BUFFER_USAGE4)))
            flags[0] |= RM_LOCK0_DISCARD;
        const bool mapped = (a->LocalFlags & kMapped) != 0;
        if (!(flags[0] & RM_LOCK0_NO_OVERWRITE)) {
            if (mapped) {
                const QVRESULT res = mmUnlockAllocation_krv(server, a);
                if (res < 0) return res;
                a->pCpuAddress = nullptr;
                a->LocalFlags &= (uint8_t)~(kMapped | kMappedReadOnly);
            }
        } else {
            r->NoOverwriteMarker = 1;
            if (!mapped && (a->LocalFlags & 1u)) {
                skipCheck = true;
            } else if (mapped && app == kAppTempNoOverwrite && Flag(r, RM_FLAG_BUFFER_USAGE3)) {
                flags[1] |= RM_LOCK1_TEMP_COPY;
            } else if (mapped && a->pCpuAddress != nullptr) {
                Answer(lock, r, sub,
                       static_cast<uint8_t*>(a->pCpuAddress) +
                           r->pSubResources[sub].pSlices[0].Offset,
                       flags);
                Bookkeep(r, r, a, 0, 0);
                return QV_OK;
            }
        }
    }
    if (flags[1] & RM_LOCK1_TEMP_COPY) return LockUsingTemp(server, lock, flags);

    if (!skipCheck && server->hCmdManager) {
        const uint32_t state = cmCheckAllocationState(
            server->hCmdManager, 0, reinterpret_cast<__SvcAllocation*>(a->hAllocation));
        const bool discard = (flags[0] & RM_LOCK0_DISCARD) != 0;
        if (state == 0) {
            if (discard) request |= kMmUnreferenced;
        } else if (!discard || app == kAppFlushOnDiscard) {
            cmFlush(server->hCmdManager, 0);
        }
    }
    if (Flag(r, RM_FLAG_NO_TILING) && r->Pool == RM_POOL_LOCAL) flags[0] |= RM_LOCK0_DISCARD;
    if (flags[0] & RM_LOCK0_READ_ONLY) request |= kMmReadOnly;
    if (flags[0] & RM_LOCK0_MM_BIT1) request |= kMmBit1;
    if (flags[1] & RM_LOCK1_DO_NOT_WAIT) request |= kMmDoNotWait;
    if (flags[1] & RM_LOCK1_MM_BIT3) request |= kMmBit3;
    if (flags[0] & RM_LOCK0_DISCARD) request |= kMmDiscard;
    uint32_t moved = 0;
    const QVRESULT res = MapAllocation(server, a, request, &moved);
    if (res < 0) {
        if (res == QV_E_STILLDRAWING || !(request & kMmTiledOk) || retry) return res;
        flags[1] |= RM_LOCK1_TEMP_COPY;
        return LockImpl(server, lock, flags, true);
    }
    Answer(lock, r, sub,
           static_cast<uint8_t*>(a->pCpuAddress) + r->pSubResources[sub].pSlices[0].Offset, flags);
    Bookkeep(r, r, a, moved, request);
    return res;
}

bool ValidSub(const RM_RESOURCE_KRV* r, uint32_t sub)
{
    return r != nullptr && r->pSubResources != nullptr && sub < r->SubResourceCount &&
           r->pSubResources[sub].pSlices != nullptr;
}

}  // namespace

extern "C" {

QVRESULT rmLock_krv(TIV2Server_krv* server, RMARG_LOCK_KRV* lock)
{
    if (server == nullptr || lock == nullptr || lock->ppAddress == nullptr) {
        LOCK_ERROR("bad lock request");
        return QV_E_INVALIDARG;
    }
    if (!ValidSub(lock->pResource, lock->SubResource)) {
        LOCK_ERROR("sub-resource %u outside the resource", lock->SubResource);
        return QV_E_INVALIDARG;
    }
    if (!AnswerPlaceValid(lock->pResource, lock->SubResource, lock->Flags, lock->pBox)) {
        LOCK_ERROR("lock box or offset outside sub-resource %u", lock->SubResource);
        return QV_E_INVALIDARG;
    }
    uint8_t flags[4];
    std::memcpy(flags, lock->Flags, sizeof flags);
    return LockImpl(server, lock, flags);
}

QVRESULT rmiLockUsingTempResource_krv(TIV2Server_krv* server, RMARG_LOCK_KRV* lock)
{
    if (server == nullptr || lock == nullptr || lock->ppAddress == nullptr ||
        !ValidSub(lock->pResource, lock->SubResource)) {
        LOCK_ERROR("bad lock request");
        return QV_E_INVALIDARG;
    }
    uint8_t flags[4];
    std::memcpy(flags, lock->Flags, sizeof flags);
    return LockUsingTemp(server, lock, flags);
}

QVRESULT rmUnlock_krv(TIV2Server_krv* server, RMARG_UNLOCK_KRV* unlock)
{
    if (server == nullptr || unlock == nullptr || !ValidSub(unlock->pResource, unlock->SubResource)) {
        LOCK_ERROR("bad unlock request");
        return QV_E_INVALIDARG;
    }
    const uint8_t f1 = (uint8_t)(unlock->Flags >> 8);
    const uint32_t sub = unlock->SubResource;
    RM_RESOURCE_KRV* r = unlock->pResource;
    if (Flag(r, RM_FLAG_MULTISAMPLED) && !(f1 & RM_LOCK1_DIRECT)) {
        r = NonMsaaCopy(r, sub);
        unlock->pResource = r;
    }
    MM_ALLOCATION_KRV* a = rmSubResAllocation(r, sub);
    bool readOnly = a != nullptr && (a->LocalFlags & kMappedReadOnly) != 0;
    QVRESULT result = QV_OK;

    if (TempLockCount(r, sub) != 0 && !(f1 & RM_LOCK1_RAW) && r->pShadow != nullptr) {
        RM_RESOURCE_KRV* master = r;
        RM_RESOURCE_KRV* shadow = master->pShadow;
        MM_ALLOCATION_KRV* sa = rmSubResAllocation(shadow, sub);
        readOnly = sa != nullptr && (sa->LocalFlags & kMappedReadOnly) != 0;
        unlock->pResource = shadow;
        result = rmUnlock_krv(server, unlock);
        if (result < 0) return result;
        if (!readOnly) {
            const RMARG_BLT_KRV blt =
                rmBltShadowRequest(shadow, master, sub, rmBltWholeBox(master->pSubResources[sub]));
            result = rmiSyncShadowWithMasterResource_krv(server, &blt);
            if (result < 0) return result;
        }
        --TempLockCount(master, sub);
        if (!readOnly) rmFlushInvalidateResource_krv(server, master, RM_FLUSH_FOR_WRITE, nullptr);
        return result;
    }

    if (a == nullptr || a->hAllocation == 0) {
        if (!readOnly) rmFlushInvalidateResource_krv(server, r, RM_FLUSH_FOR_WRITE, nullptr);
        return QV_OK;
    }
    const bool mapped = (a->LocalFlags & kMapped) != 0;
    bool unmap = false;
    if (a->LockCount == 0) {
        if (!mapped) return QV_OK;
        unmap = r->Pool != RM_POOL_SYSTEM;
    } else if (a->LockCount == 1) {
        if (r->Pool == RM_POOL_SYSTEM) --a->LockCount;
        else unmap = true;
    } else {
        --a->LockCount;
    }
    if (unmap) {
        const bool persistent = Flag(r, RM_FLAG_PERSISTENT_MAP) && (a->LocalFlags & 2u) &&
                                !readOnly && !(f1 & RM_LOCK1_END_PERSISTENT);
        if (!persistent) {
            result = mmUnlockAllocation_krv(server, a);
            if (result < 0) return result;
            a->LocalFlags &= (uint8_t)~kMapped;
        }
        if (a->LockCount != 0) --a->LockCount;
    }
    if (!(a->LocalFlags & kMapped)) {
        a->LocalFlags &= (uint8_t)~kMappedReadOnly;
        a->pCpuAddress = nullptr;
    }
    if (!readOnly) rmFlushInvalidateResource_krv(server, r, RM_FLUSH_FOR_WRITE, nullptr);
    return result;
}

}  // extern "C"
