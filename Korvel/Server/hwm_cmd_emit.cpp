// Command writers over the command manager (see hwm_cmd_emit.h).
#include "hwm_cmd_emit.h"

#include "cm_space.h"
#include "vog_format.h"

// ---------------------------------------------------------------------------
// Reservation and references
// ---------------------------------------------------------------------------

namespace {

QVRESULT NoSpace(const char* function, int line)
{
    OS_PRINT(1, "%s: no command space @ %s L%d\n", function, function, line);
    return QV_E_INVALIDARG;
}

bool CtxOk(const HWM_CMD_EMIT_CTX_KRV* ctx)
{
    return ctx != nullptr && ctx->hService != nullptr && ctx->Templates != nullptr;
}

// Runs an encoder at the caller's cursor or, without one, inside a
// reservation of `reserve` dwords that is released with the dwords used.
template <typename Encode>
QVRESULT WithSpace(const HWM_CMD_EMIT_CTX_KRV* ctx, uint32_t reserve, uint32_t allocations,
                   uint32_t patches, uint32_t** cursor, Encode encode)
{
    if (!CtxOk(ctx)) return QV_E_INVALIDARG;
    if (cursor != nullptr) return encode(cursor);

    uint32_t* start = nullptr;
    QVRESULT r = hwmEmitReserve_krv(ctx, reserve, allocations, patches, &start);
    if (r != QV_OK) return r;
    uint32_t* p = start;
    r = encode(&p);
    // Release what was written, so that recorded references stay inside it.
    const QVRESULT released = hwmEmitRelease_krv(ctx, start, p);
    return r != QV_OK ? r : released;
}

}  // namespace

QVRESULT hwmEmitReserve_krv(const HWM_CMD_EMIT_CTX_KRV* ctx, uint32_t dwords,
                            uint32_t allocations, uint32_t patches, uint32_t** writePointer)
{
    if (!CtxOk(ctx) || writePointer == nullptr) return QV_E_INVALIDARG;
    *writePointer = nullptr;
    CMARG_GETSPACE arg = {};
    arg.NumWords = dwords;
    arg.NumAllocations = allocations;
    arg.NumPatches = patches;
    arg.ppWritePointer = writePointer;
    arg.Flags = ctx->ContentTag;
    // No space shows as a negative result or as no write pointer.
    const QVRESULT r = cmGetSpace(ctx->hService, &arg);
    if (r < 0 || *writePointer == nullptr) {
        *writePointer = nullptr;
        return NoSpace(__func__, __LINE__);
    }
    return QV_OK;
}

QVRESULT hwmEmitRelease_krv(const HWM_CMD_EMIT_CTX_KRV* ctx, const uint32_t* start,
                            const uint32_t* end)
{
    if (!CtxOk(ctx) || start == nullptr || end < start) return QV_E_INVALIDARG;
    CMARG_RELEASESPACE arg = {};
    arg.NumWords = (uint64_t)(end - start);
    return cmReleaseSpace(ctx->hService, &arg);
}

QVRESULT hwmEmitAddressReference_krv(const HWM_CMD_EMIT_CTX_KRV* ctx,
                                     const HWM_CMD_ADDRREF_KRV* ref, uint32_t* addressDword)
{
    if (!CtxOk(ctx) || ref == nullptr || addressDword == nullptr) return QV_E_INVALIDARG;
    if (ref->pAllocation == nullptr)
        return hwmEmitFreeSlot_krv(ctx, ref->SlotId, ref->TypeWord, addressDword);
    CMARG_ADDALLOCATION arg = {};
    arg.pAllocation = ref->pAllocation;
    arg.Flags = ref->Write ? CM_ADDALLOCATION_FLAG_WRITE : 0u;
    arg.SlotId = ref->SlotId;
    arg.TypeWord = ref->TypeWord;
    arg.Offset = ref->Offset;
    arg.pPatchLocation = addressDword;
    return cmAddAllocation(ctx->hService, &arg);
}

QVRESULT hwmEmitFreeSlot_krv(const HWM_CMD_EMIT_CTX_KRV* ctx, uint32_t slotId,
                             uint32_t typeWord, uint32_t* position)
{
    if (!CtxOk(ctx) || position == nullptr) return QV_E_INVALIDARG;
    CMARG_ADDALLOCATION arg = {};
    arg.SlotId = slotId;
    arg.TypeWord = typeWord;
    arg.Offset = 0;
    arg.pPatchLocation = position;
    return cmFreeSlot(ctx->hService, &arg);
}

// ---------------------------------------------------------------------------
// Writers that may reserve their own space
// ---------------------------------------------------------------------------

QVRESULT hwmEmitPipeDrain_krv(const HWM_CMD_EMIT_CTX_KRV* ctx, uint32_t** cursor)
{
    return WithSpace(ctx, HWM_RESERVE_PIPE_DRAIN, 0, 0, cursor, [&](uint32_t** c) {
        return hwmEncodePipeDrain_krv(ctx->Templates, ctx->RevisionBit, c);
    });
}

QVRESULT hwmEmitPsDrain_krv(const HWM_CMD_EMIT_CTX_KRV* ctx, uint32_t** cursor)
{
    return WithSpace(ctx, HWM_RESERVE_PS_DRAIN, 0, 0, cursor,
                     [&](uint32_t** c) { return hwmEncodePsDrain_krv(c); });
}

QVRESULT hwmEmitInternalFence_krv(const HWM_CMD_EMIT_CTX_KRV* ctx, uint32_t fenceType,
                                  uint64_t value, uint32_t** cursor)
{
    return WithSpace(ctx, HWM_RESERVE_FENCE, 0, 0, cursor, [&](uint32_t** c) {
        return hwmEncodeInternalFence_krv(ctx->Templates, fenceType, value, c);
    });
}

QVRESULT hwmEmitInternalWait_krv(const HWM_CMD_EMIT_CTX_KRV* ctx, uint32_t waitUnit,
                                 uint32_t fenceType, uint64_t value, uint32_t** cursor)
{
    return WithSpace(ctx, HWM_RESERVE_WAIT, 0, 0, cursor, [&](uint32_t** c) {
        return hwmEncodeInternalWait_krv(ctx->Templates, ctx->RevisionBit, waitUnit, fenceType,
                                         value, c);
    });
}

QVRESULT hwmEmitFenceWaitPair_krv(const HWM_CMD_EMIT_CTX_KRV* ctx, uint32_t waitUnit,
                                  uint32_t fenceType, uint64_t value, uint32_t** cursor)
{
    return WithSpace(ctx, HWM_RESERVE_FENCE_WAIT, 0, 0, cursor, [&](uint32_t** c) {
        return hwmEncodeFenceWaitPair_krv(ctx->Templates, ctx->RevisionBit, waitUnit, fenceType,
                                          value, c);
    });
}

QVRESULT hwmEmitFlushInvalidateCache_krv(const HWM_CMD_EMIT_CTX_KRV* ctx, uint32_t flushMask,
                                         uint32_t invalidateMask, uint64_t fence6,
                                         uint64_t fence7, uint32_t** cursor)
{
    return WithSpace(ctx, HWM_RESERVE_CACHE_FLUSH, 0, 0, cursor, [&](uint32_t** c) {
        return hwmEncodeFlushInvalidateCache_krv(ctx->Templates, flushMask, invalidateMask,
                                                 ctx->RevisionBit, fence6, fence7, c);
    });
}

// ---------------------------------------------------------------------------
// Address-bearing packets
// ---------------------------------------------------------------------------

namespace {

uint32_t AddressWord(const HWM_CMD_ADDRREF_KRV* ref)
{
    const uint32_t offset = ref->Offset == CM_ALLOCATION_NO_OFFSET ? 0u : (uint32_t)ref->Offset;
    return ref->GpuAddress + offset;
}

}  // namespace

QVRESULT hwmEmitExternalFence_krv(const HWM_CMD_EMIT_CTX_KRV* ctx, const HWM_CMD_ADDRREF_KRV* ref,
                                  uint64_t value, uint32_t** cursor)
{
    // The external fence always goes into a stream its caller owns.
    if (!CtxOk(ctx) || ref == nullptr || cursor == nullptr) return QV_E_INVALIDARG;
    uint32_t* p = *cursor;
    uint32_t* address = nullptr;
    const uint32_t offset = ref->Offset == CM_ALLOCATION_NO_OFFSET ? 0u : (uint32_t)ref->Offset;
    QVRESULT r = hwmEncodeExternalFence_krv(ctx->Templates, ref->GpuAddress, offset, value, &p,
                                            &address);
    if (r != QV_OK) return r;
    r = hwmEmitAddressReference_krv(ctx, ref, address);
    if (r != QV_OK) return r;
    *cursor = p;
    return QV_OK;
}

QVRESULT hwmEmitTimeStampMarker_krv(const HWM_CMD_EMIT_CTX_KRV* ctx,
                                    const HWM_CMD_ADDRREF_KRV* ref, uint32_t** cursor)
{
    if (ref == nullptr) return QV_E_INVALIDARG;
    return WithSpace(ctx, 4, 1, 1, cursor, [&](uint32_t** c) {
        uint32_t* address = nullptr;
        QVRESULT r = hwmEncodeTimeStampMarker_krv(AddressWord(ref), c, &address);
        return r != QV_OK ? r : hwmEmitAddressReference_krv(ctx, ref, address);
    });
}

QVRESULT hwmEmitRegStore_krv(const HWM_CMD_EMIT_CTX_KRV* ctx, uint32_t header,
                             const HWM_CMD_ADDRREF_KRV* ref, uint32_t** cursor)
{
    if (ref == nullptr || (header >> 24) != HWM_OPCODE_REGSTORE) return QV_E_INVALIDARG;
    const uint32_t count = ((header >> 16) & 0xFFu) + 1u;
    const uint32_t block = (header >> 10) & 0x3Fu;
    const uint32_t reg = (header >> 2) & 0xFFu;
    return WithSpace(ctx, 2, 1, 1, cursor, [&](uint32_t** c) {
        uint32_t* address = nullptr;
        QVRESULT r = hwmEncodeRegStore_krv(block, reg, count, header & 1u, AddressWord(ref), c,
                                           &address);
        return r != QV_OK ? r : hwmEmitAddressReference_krv(ctx, ref, address);
    });
}

QVRESULT hwmEmitContextSwitch_krv(const HWM_CMD_EMIT_CTX_KRV* ctx,
                                  const HWM_CMD_ADDRREF_KRV* leave,
                                  const HWM_CMD_ADDRREF_KRV* enter, uint32_t** cursor)
{
    if (leave == nullptr || enter == nullptr) return QV_E_INVALIDARG;
    return WithSpace(ctx, 4, 1, 2, cursor, [&](uint32_t** c) {
        uint32_t* a = nullptr;
        QVRESULT r = hwmEncodeContextSave_krv(AddressWord(leave), c, &a);
        if (r == QV_OK) r = hwmEmitAddressReference_krv(ctx, leave, a);
        if (r == QV_OK) r = hwmEncodeContextRestore_krv(AddressWord(enter), c, &a);
        if (r == QV_OK) r = hwmEmitAddressReference_krv(ctx, enter, a);
        return r;
    });
}

QVRESULT hwmEmitRangeInvalidate_krv(const HWM_CMD_EMIT_CTX_KRV* ctx,
                                    const HWM_CMD_ADDRREF_KRV* startRef,
                                    const HWM_CMD_ADDRREF_KRV* endRef, uint32_t size,
                                    uint32_t** cursor)
{
    if (startRef == nullptr || endRef == nullptr) return QV_E_INVALIDARG;
    return WithSpace(ctx, 3, 1, 2, cursor, [&](uint32_t** c) {
        uint32_t* a[2] = {};
        QVRESULT r = hwmEncodeRangeInvalidate_krv(ctx->Templates, AddressWord(startRef), size, c, a);
        if (r == QV_OK) r = hwmEmitAddressReference_krv(ctx, startRef, a[0]);
        if (r == QV_OK) r = hwmEmitAddressReference_krv(ctx, endRef, a[1]);
        return r;
    });
}
