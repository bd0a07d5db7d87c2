// Render-target programming, shadow-buffer status, memory-range release,
// flag-buffer dirty masks and the flush/invalidate of a resource.
#include "rm_rtprog.h"

#include "cm_api.h"
#include "cm_space.h"
#include "hwm_core.h"
#include "hwm_fence.h"
#include "hwm_range.h"
#include "hwm_waitstation.h"
#include "mm_slotbase.h"
#include "rm_format.h"
#include "tiv2_server.h"
#include "vog_format.h"

namespace {

// The format must be a string literal because it is pasted between two others. Inside a lambda
// __func__ reads operator(), so a message from there does not carry the enclosing function's name.
#define RTP_ERROR(fmt, ...) \
    OS_PRINT(1u, "%s: " fmt " @ %s L%d\n", __func__, ##__VA_ARGS__, __func__, __LINE__)

// Own reservation of the range release, and the most one entry's release
// writes (wait, disable, fence-wait pair).
constexpr uint32_t kFreeRangeDwords = 392;
constexpr uint32_t kClearEntryDwords = 16;
constexpr uint32_t kFlushDwords = 35;

bool Flag(const RM_RESOURCE_KRV* r, unsigned bit) { return rmFlagTest(r->Flags, bit); }

// The code sits in flag bits 11-14 and is compared with the HW_DEPTH_* values.
uint32_t DepthCode(const RM_RESOURCE_KRV* r)
{
    return rmFlagField(r->Flags, RM_FLAG_DEPTH_CODE_SHIFT, 4);
}

// Depth format code of the descriptor's low byte (other codes keep it).
uint32_t DepthFormatByte(uint32_t code, uint32_t keep)
{
    // Zero is a real result here, the code of both 32-bit float formats, so it must not be read as
    // "no format".
    switch (code) {
    case HW_DEPTH_D16: return 1;
    case HW_DEPTH_D24_NOSTENCIL: case HW_DEPTH_D24S8: return 2;
    case HW_DEPTH_D32F: case HW_DEPTH_D32F_S8: return 0;
    default: return keep;
    }
}

// Size word, address word (with reference) and control word of one target.
QVRESULT PutTarget(TIV2Server_krv* server, RM_RESOURCE_KRV* r, uint32_t sub, uint32_t slice,
                   uint32_t sizeHeader, uint32_t addressHeader, uint32_t controlHeader,
                   uint32_t control, uint32_t driverId, uint32_t** cursor)
{
    if (server == nullptr || r == nullptr || cursor == nullptr || *cursor == nullptr ||
        r->pSubResources == nullptr || sub >= r->SubResourceCount) {
        RTP_ERROR("bad target request");
        return QV_E_INVALIDARG;
    }
    const RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[sub];
    // A zero depth counts as one slice, and a slice index past the depth falls back to slice 0
    // instead of failing.
    const uint32_t depth = s.Depth ? s.Depth : 1u;
    const RM_SLICEINFO_KRV& sl = s.pSlices[slice < depth ? slice : 0];
    uint32_t* p = *cursor;
    // Three header and value pairs, six dwords in total. Room is not checked here, so the caller
    // must have reserved it. The cursor moves past all six even when the address reference fails,
    // which leaves no half-written group behind it.
    p[0] = sizeHeader;
    p[1] = rmiSubResourceSizeWord_krv(r, &s);
    p[2] = addressHeader;
    MM_ALLOCATION_KRV* a = rmSubResAllocation(r, sub);
    QVRESULT res = QV_OK;
    // Without an allocation handle there is nothing to reference, so the address word becomes the
    // slice offset alone, rounded down to 256 bytes.
    if (a != nullptr && a->hAllocation != 0)
        res = rmiPutAddress_krv(server, a, sl.Offset, 0, driverId, 1, &p[3]);
    else
        p[3] = (uint32_t)((uint64_t)sl.Offset & ~0xFFull);
    p[4] = controlHeader;
    p[5] = control;
    *cursor = p + 6;
    return res;
}

bool Any(const uint64_t g[2]) { return (g[0] | g[1]) != 0; }

}  // namespace

uint32_t rmiSubResourceSizeWord_krv(const RM_RESOURCE_KRV* r, const RM_SUBRESOURCEINFO_KRV* s)
{
    // A buffer's element count is split around bit 14, which stays zero: bits 0-13 keep their
    // place and bits 14-27 move up by one. A count of 0x5000 gives 0x1000 | 0x8000 = 0x9000.
    if (r->Dimension == RM_DIMENSION_BUFFER) {
        const uint32_t w = s->PitchInElements;
        return (w & 0x3FFFu) | ((w << 1) & 0x1FFF8000u);
    }
    // Pitch fills bits 0-14 and padded height bits 15-29, so both must stay below 32768. For 1920
    // by 1088 the word is 0x780 | 0x2200000 = 0x2200780.
    return (s->PitchInElements & 0x7FFFu) | ((s->PaddedHeight & 0x7FFFu) << 15);
}

uint32_t rmiSubResourceTileBits_krv(const RM_SUBRESOURCEINFO_KRV* s)
{
    // Joins the low three bits of the mode with bit 3 of the tile field. Mode 4 with the field bit
    // set gives 0xC, the same four bits that the target control words carry at bits 8-11.
    return (s->TileMode & 7u) | (s->TileField & 8u);
}

QVRESULT rmiAddReference_krv(TIV2Server_krv* server, const MM_ALLOCATION_KRV* a, uint64_t offset,
                             uint32_t driverId, uint32_t slotPlus, uint32_t write, uint32_t* dword)
{
    // A missing allocation or handle is not an error: nothing is emitted and the dword keeps its
    // value.
    if (a == nullptr || a->hAllocation == 0) return QV_OK;
    const HWM_CMD_EMIT_CTX_KRV ctx = hwmiEmitCtx_krv(server);
    HWM_CMD_ADDRREF_KRV ref = {};
    ref.pAllocation = (struct __SvcAllocation*)(uintptr_t)a->hAllocation;
    ref.GpuAddress = a->GpuAddress;
    ref.Write = write;
    // The driver id indexes SlotBase without a range check, and slotPlus then picks a slot
    // relative to that base.
    ref.SlotId = SlotBase[driverId] + slotPlus;
    ref.TypeWord = driverId;
    ref.Offset = offset;
    return hwmEmitAddressReference_krv(&ctx, &ref, dword);
}

// Stores the low 32 bits of the address with the low byte replaced by keepLow, then emits the
// reference against the same dword. Base 0x12345600 plus offset 0x180 with keepLow 0 stores
// 0x12345700, while the reference still gets the unrounded offset. The record must not be null,
// since its address is read before rmiAddReference_krv tests it.
QVRESULT rmiPutAddress_krv(TIV2Server_krv* server, const MM_ALLOCATION_KRV* a, uint64_t offset,
                           uint32_t keepLow, uint32_t driverId, uint32_t write, uint32_t* dword)
{
    *dword = (uint32_t)(((uint64_t)a->GpuAddress + offset) & ~0xFFull) | (keepLow & 0xFFu);
    return rmiAddReference_krv(server, a, offset, driverId, 0, write, dword);
}

extern "C" {

// Writes straight to the caller's cursor without reserving. Switching off takes four dwords,
// switching on takes two plus whatever the optional fence wait writes.
void rmiUpdateShadowBufferStatus_krv(TIV2Server_krv* server, uint32_t** cursor, uint32_t on,
                                     uint32_t fenceWait)
{
    if (server == nullptr || cursor == nullptr || *cursor == nullptr) return;
    // The fence wait applies to switching on alone; when switching off, fenceWait is ignored.
    if (on == 0) {
        *(*cursor)++ = 0xD2701000u;
        *(*cursor)++ = 0xD2700000u;
    } else if (fenceWait != 0) {
        hwmSendFenceWaitBeforeFfcConfig_krv(server, cursor);
    }
    *(*cursor)++ = 0x30000014u;
    *(*cursor)++ = on ? 1u : 0u;
}

// Releases the range-table entries one by one through hwmClearRange_krv. A failed entry does not
// stop the loop, so the remaining entries are still released, and the first error is the one
// returned.
QVRESULT rmFreeMxuRange_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource, uint32_t** cursor)
{
    if (!server || !resource) {
        RTP_ERROR("no server or resource");
        return QV_E_INVALIDARG;
    }
    // Without a range table there is nothing to release, which counts as success.
    if (!resource->pFlagBuffer || !resource->pFlagBuffer->pRangeTable) return QV_OK;
    // This count must match the EntryCount of the flag-buffer state: one entry per sub-resource
    // under separate allocations, otherwise a single one.
    const uint32_t entries = rmFlagTest(resource->Flags, RM_FLAG_SEPARATE_ALLOCS)
                                 ? resource->SubResourceCount
                                 : 1u;
    HwmiSpace_krv space(server);
    uint32_t* start = nullptr;
    // Shared by the first reservation and the renewals. The start pointer has to be taken again
    // after each opening, because the used-dword count is measured from it.
    auto open = [&]() -> QVRESULT {
        if (space.Open(cursor, kFreeRangeDwords, 0, 3 * 24) != QV_OK) {
            RTP_ERROR("no command space");
            return QV_E_INVALIDARG;
        }
        start = *space.Cursor();
        return QV_OK;
    };
    if (open() != QV_OK) return QV_E_INVALIDARG;
    QVRESULT result = QV_OK;
    // With entries of 16 dwords, 24 of them use 384; before the next one 384 + 16 exceeds 392, so
    // the space is renewed. In space that is not owned the count stays 0 and no renewal happens,
    // so the caller must have room for every entry.
    for (uint32_t i = 0; i < entries; ++i) {
        // An own reservation that is nearly used up is released and renewed.
        const uint32_t used = space.Owned() ? (uint32_t)(*space.Cursor() - start) : 0u;
        if (space.Owned() && used + kClearEntryDwords > kFreeRangeDwords) {
            space.Close();
            if (open() != QV_OK) return QV_E_INVALIDARG;
        }
        const QVRESULT v = hwmClearRange_krv(server, resource, i, 1, space.Cursor());
        if (result == QV_OK) result = v;
    }
    const QVRESULT released = space.Close();
    // An error from clearing takes precedence over one from closing the space.
    return result != QV_OK ? result : released;
}

QVRESULT rmiSetRtbyResource_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* r, uint32_t sub,
                                uint32_t slice, Hw_Surf_Format format, uint32_t control,
                                uint32_t** cursor)
{
    if (r == nullptr || r->pSubResources == nullptr || sub >= r->SubResourceCount)
        return QV_E_INVALIDARG;
    const RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[sub];
    // Bits 0-11 and 19 of the caller's control word are replaced, the rest passes through. The
    // format comes from the argument, not from the resource, so it may differ from the surface's
    // own. Format byte 0x2A, tile mode 4 and the tile field bit give 0xC2A, or 0x80C2A for an sRGB
    // format.
    uint32_t c = (control & ~0x80FFFu) | (format & 0xFFu) | ((s.TileMode & 7u) << 8) |
                 ((s.TileField & 8u) ? 0x800u : 0u);
    if (rmGetFormatInfo_krv(format)->Srgb) c |= 1u << 19;
    return PutTarget(server, r, sub, slice, 0x30002428u, 0x3000242Cu, 0x30001C04u, c,
                     RM_REF_RENDER_TARGET, cursor);
}

QVRESULT rmiSetDownSampleRt_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* r, uint32_t sub,
                                uint32_t slice, uint32_t control, uint32_t** cursor)
{
    if (r == nullptr || r->pSubResources == nullptr || sub >= r->SubResourceCount)
        return QV_E_INVALIDARG;
    const RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[sub];
    // Unlike rmiSetRtbyResource_krv, this takes the resource's own format and leaves bit 19 as the
    // caller set it.
    const uint32_t c = (control & ~0xFFFu) | (r->Hw_Surf_Format & 0xFFu) | ((s.TileMode & 7u) << 8) |
                       ((s.TileField & 8u) ? 0x800u : 0u);
    return PutTarget(server, r, sub, slice, 0x30002478u, 0x3000247Cu, 0x30001C24u, c,
                     RM_REF_RENDER_TARGET, cursor);
}

QVRESULT rmiSetDepthbyResource_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* r, uint32_t sub,
                                   uint32_t descriptor, uint32_t** cursor)
{
    if (r == nullptr || r->pSubResources == nullptr || sub >= r->SubResourceCount)
        return QV_E_INVALIDARG;
    const RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[sub];
    // The format byte follows the resource's depth code; an unlisted code keeps the descriptor's
    // byte. Slice 0 is the one programmed.
    const uint32_t c = (descriptor & ~0xFFFu) | DepthFormatByte(DepthCode(r), descriptor & 0xFFu) |
                       ((s.TileMode & 7u) << 8) | ((s.TileField & 8u) ? 0x800u : 0u);
    return PutTarget(server, r, sub, 0, 0x3000202Cu, 0x30002030u, 0x30001420u, c, RM_REF_DEPTH,
                     cursor);
}

QVRESULT rmiSetStencilbyResource_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* r, uint32_t sub,
                                     uint32_t descriptor, uint32_t** cursor)
{
    if (r == nullptr) return QV_E_INVALIDARG;
    // A resource without the stencil flag is replaced by its stencil companion if it has one,
    // otherwise it is used as it is. The sub-resource index, tile bits and format below are
    // therefore those of the chosen resource, and the index is checked after the choice.
    RM_RESOURCE_KRV* st = r;
    if (!Flag(r, RM_FLAG_STENCIL) && r->pDepthCompanions && r->pDepthCompanions->pSecond)
        st = r->pDepthCompanions->pSecond;
    if (st->pSubResources == nullptr || sub >= st->SubResourceCount) return QV_E_INVALIDARG;
    const RM_SUBRESOURCEINFO_KRV& s = st->pSubResources[sub];
    const uint32_t c = (descriptor & ~0xFFFu) | (st->Hw_Surf_Format & 0xFFu) |
                       ((s.TileMode & 7u) << 8) | ((s.TileField & 8u) ? 0x800u : 0u);
    return PutTarget(server, st, sub, 0, 0x30002034u, 0x30002038u, 0x30001424u, c, RM_REF_STENCIL,
                     cursor);
}

void rmiOrFbDirtyGroups_krv(TIV2Server_krv* server, const RM_RESOURCE_KRV* r)
{
    if (server == nullptr || r == nullptr) return;
    const uint64_t* groups[6] = {r->BindG1, r->BindG2, r->BindG3, r->BindG4, r->BindG5, r->BindG6};
    // Row of FbDirtyArray for each entry of the list above, matched by position: BindG1 goes to
    // row 1, BindG2 to row 5, BindG6 to row 0. Reordering one list without the other would mark
    // the wrong bindings. Bits are only added, and the companion masks take no part.
    static const uint32_t kArray[6] = {1, 5, 4, 2, 3, 0};
    for (uint32_t g = 0; g < 6; ++g) {
        server->FbDirtyArray[kArray[g]][0] |= groups[g][0];
        server->FbDirtyArray[kArray[g]][1] |= groups[g][1];
    }
}

// Marks the bindings through which a resource with a flag buffer is currently visible. A
// render-target pair with a flag buffer ends the work early; depth companions are looked at in the
// other cases, where the stencil companion is judged by its own flag buffer.
void rmiSetFbDirtyMask_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* r, uint32_t /*subResource*/)
{
    if (server == nullptr || r == nullptr) return;
    const bool texture = Flag(r, RM_FLAG_TEXTURE);
    bool stencilStep = false;
    if (r->pRtPair != nullptr) {
        if (r->pFlagBuffer != nullptr) {
            server->FbDirtyRt |= (uint8_t)(r->BindTargets & 0xFFu);
            // The second target set sits at bits 12-19: BindTargets 0x3001 marks slot 0 in the
            // first mask and slots 0 and 1 in this one.
            server->FbDirtyRt2 |= (uint8_t)((r->BindTargets >> 12) & 0xFFu);
            server->FbDirtyUav |= (uint8_t)(r->BindUnorderedAccess & 0xFFu);
            if (texture) rmiOrFbDirtyGroups_krv(server, r);
            return;
        }
        if (r->pDepthCompanions == nullptr) return;
        stencilStep = true;
    } else if (r->pDepthCompanions == nullptr) {
        if (texture && r->pFlagBuffer != nullptr) rmiOrFbDirtyGroups_krv(server, r);
        return;
    } else {
        if (r->pFlagBuffer != nullptr) {
            if (r->BindTargets & 0x100u) server->FbDirtyDs |= 0x2u;
            if (texture) rmiOrFbDirtyGroups_krv(server, r);
        }
        stencilStep = true;
    }
    if (stencilStep) {
        RM_RESOURCE_KRV* sc = r->pDepthCompanions->pSecond;
        if (sc != nullptr && sc->pFlagBuffer != nullptr) {
            // The stencil binding bit is read from the main resource, while the texture flag and
            // the binding groups are the companion's own.
            if (r->BindTargets & 0x200u) server->FbDirtyDs |= 0x4u;
            if (Flag(sc, RM_FLAG_TEXTURE)) rmiOrFbDirtyGroups_krv(server, sc);
        }
    }
}

// Bit 30 of mode asks for a flush, bit 31 for an invalidate, and the low 30 bits name a class from
// 1 to 7, with 0 meaning that the class is picked from the flags and bindings. The early returns
// emit nothing and leave RM_FLAG_RT_PROGRAMMED untouched.
void rmFlushInvalidateResource_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* r, uint32_t mode,
                                   uint32_t** cursor)
{
    if (server == nullptr || r == nullptr) return;
    if (r->Pool == RM_POOL_SYSTEM) return;
    static const unsigned kBits[] = {15, 21, 22, 23, 25, 64, 65, 66, 67, 68, 69, 71};
    bool any = false;
    for (unsigned b : kBits) any |= Flag(r, b);
    if (!any) return;
    HwmiSpace_krv space(server);
    if (space.Open(cursor, kFlushDwords, 4, 8) != QV_OK) return;
    uint32_t** c = space.Cursor();

    const bool flush = (mode & 0x40000000u) != 0, invalidate = (mode & 0x80000000u) != 0;
    // Wait and fence requests are made just for a flush, and just while the resource's mark is
    // below the server's current fence value.
    const bool dependency = flush && r->pSync != nullptr &&
                            r->pSync->DrawReadMark < server->Sync.DrawReadFence10;
    const bool rt2 = ((r->BindTargets >> 12) & 0xFFu) != 0 || (r->BindUnorderedAccess & 0xFFu) != 0;
    uint32_t cls = mode & 0x3FFFFFFFu;
    uint32_t type = 0;
    bool poolBufferRequest = false;
    // The first match wins, so the order matters: a render target bound in slots 0-7 gets class 2
    // even if it is also bound in the second set. The pool-buffer case leaves the class at 0, so
    // it raises sync requests without touching the cache masks.
    if (cls == 0) {
        if (Flag(r, RM_FLAG_RENDER_TARGET) && (r->BindTargets & 0xFFu)) cls = 2;
        else if (Flag(r, RM_FLAG_CREATOR25) && rt2) cls = 3;
        else if (Flag(r, RM_FLAG_POOL_BUFFER) && dependency && (r->BindPoolBuffer & 0xFu))
            poolBufferRequest = true;
        else if (Flag(r, RM_FLAG_DEPTH) && (r->BindTargets & 0x100u)) cls = 7;
        else if (Flag(r, RM_FLAG_STENCIL)) cls = 5;
        else if (Flag(r, RM_FLAG_DEPTH_AUX)) cls = 6;
    }
    // Both tables are indexed by class. Class 7 has mask 0x07, the union of classes 4, 5 and 6
    // (0x02, 0x04, 0x01). A class above 7 leaves mask and type at 0.
    static const uint32_t kMask[8] = {0, 0, 0x08, 0x18, 0x02, 0x04, 0x01, 0x07};
    static const uint32_t kType[8] = {0, 5, 7, 4, 6, 6, 4, 6};
    uint32_t mask = 0;
    if (poolBufferRequest) type = 5;
    else if (cls >= 1 && cls <= 7) {
        mask = kMask[cls];
        type = kType[cls];
    }
    uint32_t fenceMask = 0;
    bool fenceUpdated = false;
    // The fence mask goes into each request and is read back afterwards, so several sync records
    // can share the one fence request sent at the end. A null record is skipped.
    auto request = [&](HWM_SYNC_RESOURCE_KRV* sync, uint32_t t) {
        if (sync == nullptr) return;
        HWM_SYNC_WAITREQARG_KRV w{sync, 1, t};
        hwmUpdateInternalWaitReq_krv(server, &w);
        HWM_SYNC_FENCEREQARG_KRV f{sync, t, fenceMask, nullptr};
        hwmUpdateInternalFenceReq_krv(server, &f);
        fenceMask = f.FenceMask;
        fenceUpdated = true;
    };
    if (dependency && type != 0) {
        request(r->pSync, type);
        // Class 7 covers the companions as well, so their sync records are requested too, with the
        // types the table gives for classes 5 and 6.
        if (cls == 7 && r->pDepthCompanions) {
            if (r->pDepthCompanions->pSecond) request(r->pDepthCompanions->pSecond->pSync, 6);
            if (r->pDepthCompanions->pFirst) request(r->pDepthCompanions->pFirst->pSync, 4);
        }
    }
    // The order counts: waits go out first, then the drain, then the cache operation, and the
    // fence request last so that it stands behind the flush it reports.
    hwmSendInternalWaitReq_krv(server, c);
    if (Flag(r, RM_FLAG_CREATOR25) && rt2) hwmDrainPsForUSharp_krv(server, c);
    const uint32_t F = flush ? mask : 0u, I = invalidate ? mask : 0u;
    if (F != 0 || I != 0) hwmFlushInvalidateCache_krv(server, F, I, c);
    if (fenceUpdated) hwmSendInternalFenceReq_krv(server, &fenceMask, c);

    if (invalidate && (Flag(r, RM_FLAG_TEXTURE) || Flag(r, RM_FLAG_BUFFER_USAGE3) || Flag(r, 71))) {
        if (r->pSync) hwmSendInternalWaitInvReadResource_krv(server, r->pSync, c);
        MM_ALLOCATION_KRV* a = r->pAllocations;
        if (a != nullptr && a->hAllocation != 0) {
            const HWM_CMD_EMIT_CTX_KRV ctx = hwmiEmitCtx_krv(server);
            HWM_CMD_ADDRREF_KRV start = {};
            start.pAllocation = (struct __SvcAllocation*)(uintptr_t)a->hAllocation;
            start.GpuAddress = a->GpuAddress;
            start.SlotId = SlotBase[MM_DRIVERID_RANGE_INVALIDATE0];
            start.TypeWord = MM_DRIVERID_RANGE_INVALIDATE0;
            start.Offset = 0;
            // Both ends refer to the same allocation and differ in slot and offset. The extra 255
            // bytes keep a partial last block covered if the end is rounded down to 256 bytes:
            // size 1000 gives 1255, which rounds to 1024.
            HWM_CMD_ADDRREF_KRV end = start;
            end.SlotId = SlotBase[MM_DRIVERID_RANGE_INVALIDATE1];
            end.TypeWord = MM_DRIVERID_RANGE_INVALIDATE1;
            end.Offset = a->Size + 255;
            hwmEmitRangeInvalidate_krv(&ctx, &start, &end, (uint32_t)a->Size, c);
        }
        // Without a sync record both values are 0, which suppresses every BindingDirty update
        // below.
        const uint32_t w0 = r->pSync ? r->pSync->DrawRead9 : 0u;
        const uint32_t w1 = r->pSync ? r->pSync->DrawRead10 : 0u;
        const uint32_t ct = server->ClientType;
        bool step3 = false;
        if (ct == TIV2_CLIENT_TYPE_A0000 && server->ClientSubVersion > 11 && w0 != 0) {
            // These bit numbers are not the FbDirtyArray rows: BindG1 is bit 4 here but row 1
            // there.
            if (Any(r->BindG6) || r->BindG6Companion) server->BindingDirty |= 0x01u;
            if (Any(r->BindG4) || r->BindG4Companion) server->BindingDirty |= 0x04u;
            if (Any(r->BindG5) || r->BindG5Companion) server->BindingDirty |= 0x02u;
        }
        if (ct == TIV2_CLIENT_TYPE_OGL || ct == TIV2_CLIENT_TYPE_A0000) {
            if (server->ClientVersion == 0x40002 && w0 != 0 && (Any(r->BindG6) || r->BindG6Companion))
                server->BindingDirty |= 0x01u;
            if (w0 != 0) {
                if (Any(r->BindG3) || r->BindG3Companion) server->BindingDirty |= 0x08u;
                if (r->BindG1Companion) server->BindingDirty |= 0x10u;
            }
            // BindG2 depends on DrawRead10, whereas the other groups depend on DrawRead9.
            if (w1 != 0 && r->BindG2Companion) server->BindingDirty |= 0x20u;
            step3 = true;
        }
        if (ct == TIV2_CLIENT_TYPE_20000 || ct == TIV2_CLIENT_TYPE_90000 ||
            ct == TIV2_CLIENT_TYPE_90001)
            step3 = true;
        // The main words of BindG1 and BindG2 are tested here for the client types selected above;
        // their companion masks were handled in the OGL and A0000 branch.
        if (step3) {
            if (w0 != 0 && Any(r->BindG1)) server->BindingDirty |= 0x10u;
            if (w1 != 0 && Any(r->BindG2)) server->BindingDirty |= 0x20u;
        }
    }
    rmFlagSet(r->Flags, RM_FLAG_RT_PROGRAMMED);
    // Ownership is read before Close ends the reservation. A split point is added just for space
    // opened here, not in a command sequence the caller is still writing.
    const bool owned = space.Owned();
    space.Close();
    if (owned && server->hCmdManager) cmAddSplitPoint(server->hCmdManager, 0);
}

}  // extern "C"
