// Least forms of the lock, flush/invalidate and shadow-sync operations that
// resource creation reaches while their full versions are not yet built.
// Each keeps its final name and contract:
//
//   QVRESULT rmLock_krv(server, RMARG_LOCK_KRV*)        maps the sub-resource's allocation
//   QVRESULT rmUnlock_krv(server, RMARG_UNLOCK_KRV*)    unmaps it at the last unlock
//   void rmFlushInvalidateResource_krv(server, resource, mode, u32** cursor)   nothing yet
//   QVRESULT rmiSyncShadowSubresource_krv(server, master, shadow, sub)
//       row copy between two linear layouts; tiled layouts are left alone
//
// When you build the full version of one of these, delete its entry here
// (and this file when it is empty).
#include <cstring>

#include "mm_adapter.h"
#include "rm_create.h"
#include "tiv2_server.h"
#include "vog_format.h"

#define PENDING_ERROR(fmt, ...) \
    OS_PRINT(1u, "%s: " fmt " @ %s L%d\n", __func__, ##__VA_ARGS__, __func__, __LINE__)

extern "C" {

QVRESULT rmLock_krv(TIV2Server_krv* server, RMARG_LOCK_KRV* lock)
{
    if (server == nullptr || lock == nullptr || lock->ppAddress == nullptr) {
        PENDING_ERROR("bad lock request");
        return QV_E_INVALIDARG;
    }
    *lock->ppAddress = nullptr;
    RM_RESOURCE_KRV* r = lock->pResource;
    MM_ALLOCATION_KRV* a = rmSubResAllocation(r, lock->SubResource);
    if (a == nullptr || a->hAllocation == 0) {
        PENDING_ERROR("sub-resource %u has no allocation", lock->SubResource);
        return QV_E_INVALIDARG;
    }
    if (a->pCpuAddress == nullptr) {
        void* cpu = nullptr;
        const QVRESULT res = mmLockAllocation_krv(server, a, 0, &cpu);
        if (res < 0 || cpu == nullptr) return res < 0 ? res : QV_E_INVALIDARG;
        a->pCpuAddress = cpu;
        a->LocalFlags |= 4u;
    }
    ++a->LockCount;
    ++r->LockCounter;
    const RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[lock->SubResource];
    *lock->ppAddress = static_cast<uint8_t*>(a->pCpuAddress) + s.pSlices[0].Offset;
    if (lock->pPitch) *lock->pPitch = s.Pitch;
    if (lock->pSlicePitch) *lock->pSlicePitch = s.SliceSize;
    return QV_OK;
}

QVRESULT rmUnlock_krv(TIV2Server_krv* server, RMARG_UNLOCK_KRV* unlock)
{
    if (server == nullptr || unlock == nullptr) return QV_E_INVALIDARG;
    MM_ALLOCATION_KRV* a = rmSubResAllocation(unlock->pResource, unlock->SubResource);
    if (a == nullptr || a->LockCount == 0) {
        PENDING_ERROR("sub-resource %u is not locked", unlock->SubResource);
        return QV_E_INVALIDARG;
    }
    if (--a->LockCount != 0) return QV_OK;
    const QVRESULT res = mmUnlockAllocation_krv(server, a);
    a->pCpuAddress = nullptr;
    a->LocalFlags &= (uint8_t)~4u;
    return res;
}

void rmFlushInvalidateResource_krv(TIV2Server_krv* /*server*/, RM_RESOURCE_KRV* /*resource*/,
                                   uint32_t /*mode*/, uint32_t** /*cursor*/)
{
}

QVRESULT rmiSyncShadowSubresource_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* master,
                                      RM_RESOURCE_KRV* shadow, uint32_t subResource)
{
    if (server == nullptr || master == nullptr || shadow == nullptr ||
        subResource >= master->SubResourceCount || subResource >= shadow->SubResourceCount)
        return QV_E_INVALIDARG;
    if (rmFlagTest(master->Flags, RM_FLAG_TILED) || rmFlagTest(shadow->Flags, RM_FLAG_TILED))
        return QV_OK;
    void* src = nullptr;
    void* dst = nullptr;
    RMARG_LOCK_KRV ls{master, subResource, {1, 0, 0, 0}, nullptr, &src, nullptr, nullptr};
    QVRESULT res = rmLock_krv(server, &ls);
    if (res < 0) return res;
    RMARG_LOCK_KRV ld{shadow, subResource, {0, 0, 0, 0}, nullptr, &dst, nullptr, nullptr};
    res = rmLock_krv(server, &ld);
    if (res >= 0) {
        const RM_SUBRESOURCEINFO_KRV& m = master->pSubResources[subResource];
        const RM_SUBRESOURCEINFO_KRV& s = shadow->pSubResources[subResource];
        uint32_t row = m.RowSize < s.Pitch ? m.RowSize : s.Pitch;
        if (row > m.Pitch) row = m.Pitch;
        const uint32_t rows = m.Height < s.Height ? m.Height : s.Height;
        for (uint32_t y = 0; y < rows; ++y)
            std::memcpy(static_cast<uint8_t*>(dst) + (uint64_t)y * s.Pitch,
                        static_cast<const uint8_t*>(src) + (uint64_t)y * m.Pitch, row);
        RMARG_UNLOCK_KRV ud{shadow, subResource, 0};
        rmUnlock_krv(server, &ud);
    }
    RMARG_UNLOCK_KRV us{master, subResource, 0};
    rmUnlock_krv(server, &us);
    return res < 0 ? res : QV_OK;
}

}  // extern "C"
