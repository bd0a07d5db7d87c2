// Small helpers the blit paths share (resource manager internal).
#pragma once

#include <cstdint>

#include "cm_api.h"
#include "hwm_cmd_emit.h"
#include "hwm_fence.h"
#include "hwm_notify.h"
#include "hwm_range.h"
#include "hwm_waitstation.h"
#include "rm_create.h"
#include "rm_layout.h"
#include "rm_blt.h"
#include "rm_resource.h"
#include "tiv2_server.h"

inline bool rmiBltFlagOf(const RM_RESOURCE_KRV* r, unsigned bit) { return rmFlagTest(r->Flags, bit); }
inline bool rmiInSystemMemory(const RM_RESOURCE_KRV* r) { return r->Pool == RM_POOL_SYSTEM; }
inline uint32_t rmiDepthCodeOf(const RM_RESOURCE_KRV* r)
{
    return rmFlagField(r->Flags, RM_FLAG_DEPTH_CODE_SHIFT, 4);
}

// A box of one side aligned to the resource's element blocks (4 x 4 blocks
// of a block-compressed format, pixel pairs of a packed 4:2:2 format).
inline void rmiAlignBltBox_krv(const RM_RESOURCE_KRV* r, TIV2_BOX* b)
{
    if (rmiBltFlagOf(r, RM_FLAG_BLOCK_COMPRESSED)) {
        b->left = b->left / 4;
        b->right = (b->right + 3) / 4;
        if (b->top <= b->bottom) {
            b->top = b->top / 4;
            b->bottom = (b->bottom + 3) / 4;
        } else {
            b->top = (b->top + 3) / 4;
            b->bottom = b->bottom / 4;
        }
    } else if (rmiBltFlagOf(r, RM_FLAG_PACKED_422)) {
        b->left &= ~1;
        b->right = (b->right + 1) & ~1;
    }
}

// A sub-resource of a resource that is not a volume holds one slice: its
// box takes that slice whatever front and back the caller gave.
inline void rmiBltOneSliceBox_krv(const RM_RESOURCE_KRV* r, TIV2_BOX* b)
{
    if (r->Dimension == RM_DIMENSION_VOLUME) return;
    b->front = 0;
    b->back = 1;
}

// The box lies inside sub-resource `sub`; mirrored boxes are valid.
inline bool rmiBltBoxInside_krv(const RM_RESOURCE_KRV* r, uint32_t sub, const TIV2_BOX& b)
{
    const RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[sub];
    if (b.left < 0 || b.top < 0 || b.right < 0 || b.bottom < 0 || b.front < 0 || b.back < 0) return false;
    if (b.left > b.right || b.right > (int64_t)s.Width) return false;
    if ((b.top > b.bottom ? b.top : b.bottom) > (int64_t)s.Height) return false;
    if (r->Dimension == RM_DIMENSION_VOLUME && (b.front > b.back || b.back > (int64_t)(s.Depth ? s.Depth : 1u)))
        return false;
    return true;
}

// The resource's first allocation lies in segment set 2, 4 or 6.
inline bool rmiInLocalSegments(const RM_RESOURCE_KRV* r)
{
    if (r->pAllocations == nullptr || r->pAllocations[0].hAllocation == 0) return false;
    const uint32_t s = r->pAllocations[0].SegmentSet;
    return s == 2 || s == 4 || s == 6;
}

// rmiIsFormatForVideoUse under the server's layout environment.
inline bool rmiForVideoUse(const TIV2Server_krv* server, const RM_RESOURCE_KRV* r)
{
    RM_LAYOUT_ENV_KRV env;
    rmiFillLayoutEnv_krv(server, &env);
    return rmiIsFormatForVideoUse(&env, r);
}

// The shadow of sub-resource `sub` for a tiling request, its contents copied
// from the master when `copy` is set; *out gets it on success.
inline QVRESULT rmiShadowOf(TIV2Server_krv* server, RM_RESOURCE_KRV* r, uint32_t sub,
                            uint32_t tilingRequest, int copy, RM_RESOURCE_KRV** out)
{
    RMARG_CREATERESOURCE_KRV c{};
    c.pMaster = r;
    c.SubResource = sub;
    c.TilingRequest = tilingRequest;
    const QVRESULT res = rmGetShadowResource_krv(server, &c, copy, nullptr);
    if (res >= 0) *out = c.pResource;
    return res;
}

// The flag-buffer ranges of a blit's source and destination: each surface
// with a flag buffer has its range bound (counted, then switched in) before
// the draw, and unbound (switched out, then uncounted) after it, the source
// first both times.
inline void rmiBindBltRanges_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* S, HWM_RESERVED_RANGE_KRV* srcRange,
                                 RM_RESOURCE_KRV* D, HWM_RESERVED_RANGE_KRV* dstRange, uint32_t** c)
{
    if (S->pFlagBuffer) {
        ++S->pFlagBuffer->BoundRangeCount;
        hwmSwitchReservedRange_krv(server, srcRange, c);
    }
    if (D->pFlagBuffer) {
        ++D->pFlagBuffer->BoundRangeCount;
        hwmSwitchReservedRange_krv(server, dstRange, c);
    }
}

inline void rmiUnbindBltRanges_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* S, HWM_RESERVED_RANGE_KRV* srcRange,
                                   RM_RESOURCE_KRV* D, HWM_RESERVED_RANGE_KRV* dstRange, uint32_t** c)
{
    if (S->pFlagBuffer) {
        srcRange->Bind = 0;
        hwmSwitchReservedRange_krv(server, srcRange, c);
        --S->pFlagBuffer->BoundRangeCount;
    }
    if (D->pFlagBuffer) {
        dstRange->Bind = 0;
        hwmSwitchReservedRange_krv(server, dstRange, c);
        --D->pFlagBuffer->BoundRangeCount;
    }
}

// The fence request after a blit's draw: the source's sync object with
// type 10 and the destination's with `dstType`, sent together.
inline void rmiSendBltFences_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* S, RM_RESOURCE_KRV* D,
                                 uint32_t dstType, uint32_t** c)
{
    HWM_SYNC_FENCEREQARG_KRV fs{S->pSync, 10, 0, nullptr};
    hwmUpdateInternalFenceReq_krv(server, &fs);
    HWM_SYNC_FENCEREQARG_KRV fd{D->pSync, dstType, fs.FenceMask, nullptr};
    hwmUpdateInternalFenceReq_krv(server, &fd);
    uint32_t mask = fd.FenceMask;
    hwmSendInternalFenceReq_krv(server, &mask, c);
}

// One locked sub-resource (lock flags byte 1 as given); unlocked when it goes.
struct RmLockedSub {
    TIV2Server_krv* server;
    RM_RESOURCE_KRV* r;
    uint32_t sub;
    uint8_t lock1;
    uint8_t* base = nullptr;
    RmLockedSub(TIV2Server_krv* s, RM_RESOURCE_KRV* res, uint32_t sr, uint8_t l1)
        : server(s), r(res), sub(sr), lock1(l1) {}
    QVRESULT Lock()
    {
        void* address = nullptr;
        RMARG_LOCK_KRV l{};
        l.pResource = r;
        l.SubResource = sub;
        l.Flags[1] = lock1;
        l.ppAddress = &address;
        const QVRESULT res = rmLock_krv(server, &l);
        if (res >= 0) base = static_cast<uint8_t*>(address);
        return res;
    }
    ~RmLockedSub()
    {
        if (base == nullptr) return;
        RMARG_UNLOCK_KRV u{r, sub, (uint32_t)lock1 << 8};
        rmUnlock_krv(server, &u);
    }
    RmLockedSub(const RmLockedSub&) = delete;
    RmLockedSub& operator=(const RmLockedSub&) = delete;
};

// Command space a blit reserves itself when it is given no cursor: the tag
// set for the reservation, and on Finish the words released, the tag reset,
// a split point and the hardware manager told of the draw. With a cursor
// it writes there.
class RmBltSpace {
public:
    explicit RmBltSpace(TIV2Server_krv* server) : server_(server) {}
    // The cursor to write at; null when no space could be reserved (nothing
    // is changed then).
    uint32_t** Open(uint32_t** cursor, uint32_t dwords, uint32_t allocations, uint32_t patches)
    {
        if (cursor != nullptr) return *cursor != nullptr ? cursor : nullptr;
        ContentFlagSet(server_, 1);
        const HWM_CMD_EMIT_CTX_KRV ctx = hwmiEmitCtx_krv(server_);
        if (hwmEmitReserve_krv(&ctx, dwords, allocations, patches, &start_) != QV_OK || start_ == nullptr) {
            ContentFlagSet(server_, 0);
            start_ = nullptr;
            return nullptr;
        }
        own_ = start_;
        return &own_;
    }
    void Finish()
    {
        if (start_ == nullptr) return;
        const HWM_CMD_EMIT_CTX_KRV ctx = hwmiEmitCtx_krv(server_);
        hwmEmitRelease_krv(&ctx, start_, own_);
        ContentFlagSet(server_, 0);
        if (server_->hCmdManager) cmAddSplitPoint(server_->hCmdManager, 0);
        hwmNotify_krv(server_, HWM_NOTIFY_DRAW);
        start_ = nullptr;
    }

private:
    TIV2Server_krv* server_;
    uint32_t* start_ = nullptr;
    uint32_t* own_ = nullptr;
};
