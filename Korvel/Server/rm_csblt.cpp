// The compute-shader blit: set-up of the server's template, the texture
// form's applicability, preparation, and the command stream of one blit
// (context switch, waits, range bindings, the patched template, references
// and fences).
#include <cstring>

#include "cm_api.h"
#include "cm_space.h"
#include "hwm_cmd_emit.h"
#include "hwm_compute.h"
#include "hwm_core.h"
#include "hwm_fence.h"
#include "hwm_info.h"
#include "hwm_notify.h"
#include "hwm_range.h"
#include "hwm_waitstation.h"
#include "mm_slotbase.h"
#include "rm_blt_util.h"
#include "rm_csblt.h"
#include "rm_layout.h"
#include "rm_rtprog.h"
#include "tiv2_server.h"
#include "vog_format.h"

// Copies a whole texture or a buffer with a compute shader by patching a ready-made command
// template into the stream. rmInitCsBlt_krv must succeed first: it stores the kernel driver's
// answer and the template in the server and sets CsBltReady, which the applicability test and the
// blit both check. A prepare call then copies request a to p, replacing the source with a tiled
// shadow where needed, and rmiCsBlt_krv takes p. Each blit patches its own copy of the template,
// so the server's stays reusable.
static_assert(CSBLT_DWORDS == TIV2_CSBLT_TEMPLATE_DWORDS, "compute-shader-blit template size");
// The escape fills the server's array by its byte size while the blit indexes it with
// CSBLT_ANSWER_ constants, so both sizes must agree.
static_assert(CSBLT_ANSWER_WORDS == TIV2_CSBLT_ANSWER_WORDS, "compute-shader-blit answer size");

namespace {

#define CSB_ERROR(fmt, ...) \
    OS_PRINT(1u, "%s: " fmt " @ %s L%d\n", __func__, ##__VA_ARGS__, __func__, __LINE__)

constexpr uint32_t kAccessSource = 29;
constexpr uint32_t kAccessTarget = HWM_RANGE_ACCESS_34;
constexpr uint32_t kRangeSource = 7;
constexpr uint32_t kRangeTarget = 27;

inline bool Flag(const RM_RESOURCE_KRV* r, unsigned bit) { return rmFlagTest(r->Flags, bit); }
// A stored depth of 0 counts as one slice, so 0 and 1 compare equal.
inline uint32_t Depth(const RM_SUBRESOURCEINFO_KRV& s) { return s.Depth ? s.Depth : 1u; }

// Widening to 64 bits before subtracting keeps a reversed box from wrapping: left 10 and right 4
// give -6, which matches no width.
bool CoversWhole(const TIV2_BOX& b, const RM_SUBRESOURCEINFO_KRV& s)
{
    return (int64_t)b.right - b.left == (int64_t)s.Width && (int64_t)b.bottom - b.top == (int64_t)s.Height &&
           (int64_t)b.back - b.front == (int64_t)Depth(s);
}

// The conditions under which the template patching accepts the request.
bool Patchable(const RMARG_BLT_KRV* a)
{
    const RM_RESOURCE_KRV* S = a->pSrcResource;
    const RM_RESOURCE_KRV* D = a->pDstResource;
    // The buffer form needs equal widths and a non-zero target stride; element size matters only
    // to the texture form.
    if (rmBltFlag(a, RM_BLT_CS_BUFFER)) return S->Width == D->Width && D->StructureStride != 0;
    return S->BitsPerElement == 32 || S->BitsPerElement == 64 || S->BitsPerElement == 128;
}

// Run this before Patchable or any sub-resource access, because those dereference the resources
// and index their arrays unchecked.
bool Usable(const RMARG_BLT_KRV* a)
{
    const RM_RESOURCE_KRV* S = a->pSrcResource;
    const RM_RESOURCE_KRV* D = a->pDstResource;
    return S != nullptr && D != nullptr && S->pSubResources != nullptr && D->pSubResources != nullptr &&
           S->pAllocations != nullptr && D->pAllocations != nullptr && a->SrcSubResource < S->SubResourceCount &&
           a->DstSubResource < D->SubResourceCount;
}

// Built from slice 0 of the sub-resource. Status bit 0 is passed on only for a source, bits 2 and
// 3 for both sides: Status 0xD gives 1 and 3 for a source, 0 and 3 for a target.
HWM_RESERVED_RANGE_KRV Range(RM_RESOURCE_KRV* r, uint32_t sub, uint32_t range, bool source, uint32_t access)
{
    const RM_SLICEINFO_KRV& s0 = r->pSubResources[sub].pSlices[0];
    return HWM_RESERVED_RANGE_KRV{1, r, rmSubResAllocationIndex(r->pSubResources[sub]), range,
                                  source ? (int32_t)(s0.Status & 1u) : 0, (int32_t)((s0.Status >> 2) & 3u),
                                  nullptr, access, 0};
}

}  // namespace

extern "C" {

QVRESULT rmInitCsBlt_krv(TIV2Server_krv* server)
{
    if (server == nullptr) return QV_E_INVALIDARG;
    TIV2ARG_ESCAPE2 e;
    // Clearing the whole request means the fields not set below reach the driver as zero.
    std::memset(&e, 0, sizeof e);
    e.hService = server->hCmdManager;
    e.SubCode = CSBLT_ESCAPE_SUBCODE;
    e.pOutput = server->CsBltAnswer;
    e.OutputSize = sizeof server->CsBltAnswer;
    const QVRESULT res = TIV2Escape2(&e);
    // On refusal CsBltReady is not set here, so a server that was never set up keeps refusing
    // these blits.
    if (res < 0) {
        CSB_ERROR("compute-shader-blit set-up refused: 0x%08x", (uint32_t)res);
        return res;
    }
    // This reads the answer, so it has to follow the escape. Chip 0 stands in when there is no
    // hardware information.
    InitCsBltCmd_krv(server->pHWInfo ? server->pHWInfo->ChipId : 0, server->CsBltTemplate, server->CsBltAnswer);
    server->CsBltReady = 1;
    return res;
}

// Returns 1 only if every test passes. Two 128x128x32 sub-resources with 32-bit elements and full
// boxes pass when only the target is 3D-tiled; narrowing either box to 64 gives 0.
uint32_t rmiCanUseCsBlt_krv(TIV2Server_krv* server, const RMARG_BLT_KRV* a)
{
    if (server == nullptr || a == nullptr || !server->CsBltReady || !Usable(a)) return 0;
    if (server->RegOptions.VOGDW_Enable3DTiling == 0) return 0;
    const RM_RESOURCE_KRV* S = a->pSrcResource;
    const RM_RESOURCE_KRV* D = a->pDstResource;
    // A linear source is accepted here because rmiPrepareCsBlt_krv can still replace it with a
    // tiled shadow.
    if (!Flag(D, RM_FLAG_3D_TILED) || Flag(S, RM_FLAG_3D_TILED)) return 0;
    const RM_SUBRESOURCEINFO_KRV& s = S->pSubResources[a->SrcSubResource];
    const RM_SUBRESOURCEINFO_KRV& d = D->pSubResources[a->DstSubResource];
    if (Depth(d) == 1) return 0;
    if (Flag(S, RM_FLAG_BLOCK_COMPRESSED) || Flag(D, RM_FLAG_BLOCK_COMPRESSED)) return 0;
    if (s.Width != d.Width || s.Height != d.Height || Depth(s) != Depth(d)) return 0;
    if (S->BitsPerElement != D->BitsPerElement || S->BitsPerElement < 32) return 0;
    return CoversWhole(a->SrcBox, s) && CoversWhole(a->DstBox, d) ? 1u : 0u;
}

QVRESULT rmiPrepareCsBlt_krv(TIV2Server_krv* server, RMARG_BLT_KRV* p, const RMARG_BLT_KRV* a)
{
    if (server == nullptr || p == nullptr || a == nullptr || a->pSrcResource == nullptr) return QV_E_INVALIDARG;
    *p = *a;
    // With shadows forbidden a linear source stays in p, and rmiCsBlt_krv then answers
    // QV_E_NOTSUPPORTED for the texture form.
    if (rmBltFlag(a, RM_BLT_NO_SHADOWS) || Flag(a->pSrcResource, RM_FLAG_TILED)) return QV_OK;
    return rmiShadowOf(server, a->pSrcResource, a->SrcSubResource, RM_TILING_REQ_TILED, 1, &p->pSrcResource);
}

QVRESULT rmiPrepareCsBufBlt_krv(TIV2Server_krv* server, RMARG_BLT_KRV* p, const RMARG_BLT_KRV* a)
{
    if (server == nullptr || p == nullptr || a == nullptr || a->pSrcResource == nullptr) return QV_E_INVALIDARG;
    *p = *a;
    // Here the pool decides, not the tiling: only a source in system memory is replaced by its
    // shadow.
    if (a->pSrcResource->Pool != RM_POOL_SYSTEM) return QV_OK;
    return rmiShadowOf(server, a->pSrcResource, a->SrcSubResource, RM_TILING_REQ_TILED, 1, &p->pSrcResource);
}

// Nothing needs restoring, since preparation changed the source pointer only in p and never in the
// caller's request.
QVRESULT rmiEndupCsBlt_krv(TIV2Server_krv* /*server*/, RMARG_BLT_KRV* /*p*/, const RMARG_BLT_KRV* /*a*/)
{
    return QV_OK;
}

QVRESULT rmiEndupCsBufBlt_krv(TIV2Server_krv* /*server*/, RMARG_BLT_KRV* /*p*/, const RMARG_BLT_KRV* /*a*/)
{
    return QV_OK;
}

QVRESULT rmiCsBlt_krv(TIV2Server_krv* server, RMARG_BLT_KRV* p, uint32_t** cursor)
{
    // A null cursor is allowed, but a cursor that is given must point at a valid position.
    if (server == nullptr || p == nullptr || !Usable(p) || (cursor != nullptr && *cursor == nullptr)) {
        CSB_ERROR("no server, request or resources");
        return QV_E_INVALIDARG;
    }
    // The zero template never runs, nor one the patching would leave with
    // zero descriptors and group counts.
    if (!server->CsBltReady) {
        CSB_ERROR("no compute-shader-blit template");
        return QV_E_INVALIDARG;
    }
    if (!Patchable(p)) {
        CSB_ERROR("element size %u or buffer widths %u/%u not supported", p->pSrcResource->BitsPerElement,
                  p->pSrcResource->Width, p->pDstResource->Width);
        return QV_E_INVALIDARG;
    }
    RM_RESOURCE_KRV* S = p->pSrcResource;
    RM_RESOURCE_KRV* D = p->pDstResource;
    // The kernel driver's shaders copy a buffer into a tiled structured
    // buffer, or a tiled source into a 3D-tiled volume; a texture-form
    // request of any other pair (a linear source taken without its shadow)
    // has no shader to run, and a dispatch at address 0 would hang the GPU.
    const bool bufferForm = rmBltFlag(p, RM_BLT_CS_BUFFER);
    const bool tiledForm = Flag(S, RM_FLAG_TILED) && !Flag(S, RM_FLAG_3D_TILED) && Flag(D, RM_FLAG_3D_TILED);
    if (!bufferForm && !tiledForm) {
        CSB_ERROR("no compute-shader-blit shader for this pair (source %s)",
                  Flag(S, RM_FLAG_TILED) ? "tiled" : "linear");
        return QV_E_NOTSUPPORTED;
    }
    // A texture-form source is never 3D-tiled at this point, so the target's mode is used; only
    // the buffer form can select the source's.
    const uint32_t m = Flag(S, RM_FLAG_3D_TILED) ? S->MsaaMode : D->MsaaMode;
    const uint32_t tw = hwmCalcTileWidth_krv(server, S->BitsPerElement, m);
    const uint32_t th = hwmCalcTileHeight_krv(server, S->BitsPerElement, m);

    RmBltSpace space(server);
    uint32_t** c = space.Open(cursor, CSBLT_RESERVE_DWORDS, 16, 64);
    if (c == nullptr) {
        CSB_ERROR("no command space");
        return QV_E_INVALIDARG;
    }

    stmCsSwitchToContext_krv(server, c, 0);
    hwmFlushPipe_krv(server, c);
    HWM_SYNC_WAITREQARG_KRV ws{S->pSync, 1, 10};
    hwmUpdateInternalWaitReq_krv(server, &ws);
    HWM_SYNC_WAITREQARG_KRV wd{D->pSync, 1, 7};
    hwmUpdateInternalWaitReq_krv(server, &wd);
    // This fence is sent by each blit further down, so waiting on it here orders this blit after
    // the previous one.
    hwmUpdateInternalWait_krv(server, &server->Sync.CsBltFence, 2);
    // The requests above take no cursor; this call writes to the stream, so new requests belong
    // before it.
    hwmSendInternalWaitReq_krv(server, c);
    hwmProgramAllRanges_krv(server, 0, c);

    const uint32_t s = p->SrcSubResource, d = p->DstSubResource;
    HWM_RESERVED_RANGE_KRV srcRange = Range(S, s, kRangeSource, true, kAccessSource);
    HWM_RESERVED_RANGE_KRV dstRange = Range(D, d, kRangeTarget, false, kAccessTarget);
    rmiBindBltRanges_krv(server, S, &srcRange, D, &dstRange, c);
    if (D->pFlagBuffer) {
        RM_SUBRESOURCEINFO_KRV& ds = D->pSubResources[d];
        // The bound keeps DstSlice inside the slice array; with a stored depth of 0 only slice 0
        // passes.
        if ((ds.Status & 2u) && p->DstSlice < Depth(ds)) ds.pSlices[p->DstSlice].Status |= 2u;
    }

    // t stays at the start of the block and *c does not move until the template is fully patched,
    // so calls in between must write through t or slot, not c.
    uint32_t* t = *c;
    std::memcpy(t, server->CsBltTemplate, CSBLT_DWORDS * sizeof(uint32_t));
    _CsBlt_krv(p, t, server->pHWInfo ? server->pHWInfo->ChipId : 0u, tw, th, RM_TILE_BYTES);
    if (bufferForm) {
        t[CSBLT_B13_R2] = 0x6B00u;
        // Only the low byte survives the patching: 0x12 there gives 0x00180112 here and 0x00400112
        // in the texture form.
        t[CSBLT_GROUP_CONTROL] = (t[CSBLT_GROUP_CONTROL] & 0xFFu) | 0x00180100u;
        t[CSBLT_SHADER] = server->CsBltAnswer[CSBLT_ANSWER_BUF_SHADER];
    } else {
        t[CSBLT_B13_R2] = 0x10B00u;
        t[CSBLT_GROUP_CONTROL] = (t[CSBLT_GROUP_CONTROL] & 0xFFu) | 0x00400100u;
        t[CSBLT_SHADER] = server->CsBltAnswer[CSBLT_ANSWER_TILED_SHADER];
    }
    uint32_t* slot = t + CSBLT_FENCE_WAIT;
    // The emitters take a pointer to a cursor, so slot gives them one aimed at words inside the
    // template.
    hwmSendInternalFenceWaitPair_krv(server, 1, 1, &slot);
    slot = t + CSBLT_FENCE;
    hwmSendInternalFence_krv(server, &server->Sync.CsBltFence, &slot);
    if (server->Query.StateCounter[3] != 0 || server->RegOptions.DrainPipe3DBlt) {
        slot = t + CSBLT_WAIT;
        // Waits on the fence just sent, so it must come after it. When neither condition holds,
        // the words already there stay.
        hwmSendInternalWait_krv(server, &server->Sync.CsBltFence, 4, &slot);
    }

    const RM_SUBRESOURCEINFO_KRV& ss = S->pSubResources[s];
    MM_ALLOCATION_KRV* sa = rmSubResAllocation(S, s);
    if (sa != nullptr) {
        t[CSBLT_SRC_RANGE + 1] = sa->GpuAddress;
        // The end is size plus 255 beyond the start: address 0x10000 and size 0x1000 give 0x110FF.
        // The reference below must carry the same offset as this word.
        t[CSBLT_SRC_RANGE + 2] = (uint32_t)(sa->GpuAddress + sa->Size + 255);
        rmiAddReference_krv(server, sa, 0, MM_DRIVERID_RANGE_INVALIDATE0, 0, 0, &t[CSBLT_SRC_RANGE + 1]);
        rmiAddReference_krv(server, sa, sa->Size + 255, MM_DRIVERID_RANGE_INVALIDATE1, 0, 0,
                            &t[CSBLT_SRC_RANGE + 2]);
    }
    // References receive the address of the word in the stream itself, so they must be made on t,
    // not on a temporary copy.
    rmiAddReference_krv(server, &S->pAllocations[0], ss.pSlices[0].Offset, CSBLT_REF_SOURCE, 0, 0,
                        &t[CSBLT_SRC_DESC]);
    rmiAddReference_krv(server, &D->pAllocations[0], D->pSubResources[d].pSlices[0].Offset, CSBLT_REF_TARGET,
                        0, 1, &t[CSBLT_RT_ADDRESS]);
    *c += CSBLT_DWORDS;

    rmiSendBltFences_krv(server, S, D, 7, c);
    // The released slots are noted at the last word written.
    uint32_t* at = *c - 1;
    // Taken after the blit fences are written, so the two slots are released at a point behind
    // them.
    const HWM_CMD_EMIT_CTX_KRV ctx = hwmiEmitCtx_krv(server);
    hwmEmitFreeSlot_krv(&ctx, SlotBase[CSBLT_REF_SOURCE], CSBLT_REF_SOURCE, at);
    hwmEmitFreeSlot_krv(&ctx, SlotBase[CSBLT_REF_TARGET], CSBLT_REF_TARGET, at);
    hwmFlushPipe_krv(server, c);
    // Unbinding takes the same two range records that were bound, so they must stay alive and
    // unchanged by this function until here.
    rmiUnbindBltRanges_krv(server, S, &srcRange, D, &dstRange, c);
    space.Finish();
    return QV_OK;
}

}  // extern "C"
