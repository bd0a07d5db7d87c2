// 3D blit execution: the template built from the kernel driver's answer,
// the preparation of a blit (formats, shadows), the command stream of one
// blit (waits, range bindings, the patched template, references, fences)
// and the write-back of a shadow destination.
#include <cstring>

#include "cm_api.h"
#include "cm_space.h"
#include "hwm_compute.h"
#include "hwm_fence.h"
#include "hwm_notify.h"
#include "hwm_range.h"
#include "hwm_waitstation.h"
#include "mm_slotbase.h"
#include "rm_3dblt.h"
#include "rm_blt_util.h"
#include "rm_create.h"
#include "rm_csblt.h"
#include "rm_format.h"
#include "rm_resolve.h"
#include "rm_rtprog.h"
#include "tiv2_server.h"
#include "vog_format.h"

namespace {

#define B3D_ERROR(fmt, ...) \
    OS_PRINT(1u, "%s: " fmt " @ %s L%d\n", __func__, ##__VA_ARGS__, __func__, __LINE__)

constexpr uint32_t kReserveDwords = 1208;
constexpr uint32_t kAppBufferShadow = 74u;
constexpr uint32_t kRefDraw0 = MM_DRIVERID_RANGE_INVALIDATE0;  // 66
constexpr uint32_t kRefDraw1 = MM_DRIVERID_RANGE_INVALIDATE1;  // 67

bool Flag(const RM_RESOURCE_KRV* r, unsigned bit) { return rmFlagTest(r->Flags, bit); }
uint32_t Fmt(const RM_RESOURCE_KRV* r) { return r->Hw_Surf_Format; }

// Sources and destinations in system memory are drawn through shadows; a
// 32-bit surface source is sampled where it is.
bool NeedsShadow(const RM_RESOURCE_KRV* r, bool source)
{
    // Only the system pool needs a shadow. The exemption for 32-bit surfaces covers sources alone;
    // a destination in system memory gets a shadow whatever its element size.
    if (r->Pool != RM_POOL_SYSTEM) return false;
    if (source && r->BitsPerElement == 32 && r->Dimension != RM_DIMENSION_BUFFER) return false;
    return true;
}

// The view formats; true when they are settled.
bool SettleFormats(RMARG_BLT_KRV* p, const RMARG_BLT_KRV* a, bool d55to56)
{
    const RM_RESOURCE_KRV* S = p->pSrcResource;
    const RM_RESOURCE_KRV* D = p->pDstResource;
    // Depth blits keep the formats copied from the request and count as settled only when the two
    // already agree.
    if (rmBltFlag(p, RM_BLT_DEPTH_FORM)) return a->SrcFormat == (int32_t)a->DstFormat;
    uint32_t sf = Fmt(S), df = Fmt(D);
    // A typeless side adopts the format of the other one, the source first. The pair 55 to 56 is
    // kept apart on purpose, so that its destination isn't turned back into the source format.
    if (Flag(S, RM_FLAG_TYPELESS)) sf = df;
    else if ((Flag(D, RM_FLAG_TYPELESS) || rmBltFlag(a, RM_BLT_FORMAT_MISMATCH)) && !d55to56) df = sf;
    p->SrcFormat = (int32_t)sf;
    p->DstFormat = df;
    if (rmBltFlag(a, RM_BLT_PROCAMP) || rmBltFlag(a, RM_BLT_DEINTERLACE)) {
        if (sf == HW_FMT_YUY2_VIDEO) sf = HW_FMT_YUY2;
        if (df == HW_FMT_YUY2_VIDEO) df = HW_FMT_YUY2;
        p->SrcFormat = (int32_t)sf;
        p->DstFormat = df;
        return sf == df;
    }
    const bool sbc = Flag(S, RM_FLAG_BLOCK_COMPRESSED), dbc = Flag(D, RM_FLAG_BLOCK_COMPRESSED);
    // Exactly one side is block compressed: that side is viewed as 11 and the other as 12. The
    // formats are written although the result is false.
    if (S->BitsPerElement == 64 && sbc != dbc) {
        p->SrcFormat = sbc ? 11 : 12;
        p->DstFormat = sbc ? 12u : 11u;
        return false;
    }
    if (sf == df) {
        // A zero CopyFormat means the format has no substitute and is used as it is.
        const uint32_t copy = rmGetFormatInfo_krv(sf)->CopyFormat;
        if (copy != 0) sf = df = copy;
        p->SrcFormat = (int32_t)sf;
        p->DstFormat = df;
        return true;
    }
    auto group = [](uint32_t f) { return f == 42 || f == 43 || f == 39; };
    if ((sf == 67 && group(df)) || (df == 67 && group(sf))) {
        p->SrcFormat = 42;
        p->DstFormat = 42;
        return true;
    }
    // The source view becomes 28 in any case, but the pair is settled only if the destination is
    // 28 too.
    if (rmBltFlag(a, RM_BLT_FORMATS_SETTLED) && sf == 29) {
        p->SrcFormat = 28;
        return df == 28;
    }
    return false;
}

// Pairs each reference with its release. Free must be given the same class and slot index as the
// matching Add, because it computes the slot from SlotBase again.
struct Refs {
    TIV2Server_krv* server;
    HWM_CMD_EMIT_CTX_KRV ctx;
    explicit Refs(TIV2Server_krv* s) : server(s), ctx(hwmiEmitCtx_krv(s)) {}
    void Add(const MM_ALLOCATION_KRV* a, uint32_t cls, uint32_t slotPlus, uint32_t write,
             uint64_t offset, uint32_t* dword)
    {
        rmiAddReference_krv(server, a, offset, cls, slotPlus, write, dword);
    }
    void Free(uint32_t cls, uint32_t slotPlus, uint32_t* at)
    {
        hwmEmitFreeSlot_krv(&ctx, SlotBase[cls] + slotPlus, cls, at);
    }
};

uint32_t EntryIndex(const RM_RESOURCE_KRV* r, uint32_t sub) { return rmSubResAllocationIndex(r->pSubResources[sub]); }

}  // namespace

extern "C" {

// The ready mark is cleared first and set only once the template is complete, so after a refused
// set-up rmi3DBlt_krv turns blits away instead of copying a half-built template. This has to run
// before the first 3D blit.
QVRESULT rmInit3DBlt_krv(TIV2Server_krv* server)
{
    if (server == nullptr) return QV_E_INVALIDARG;
    server->Blt3DReady = 0;
    TIV2ARG_ESCAPE2 e;
    std::memset(&e, 0, sizeof e);
    e.hService = server->hCmdManager;
    e.SubCode = 36;
    e.pOutput = server->Blt3DAnswer;
    e.OutputSize = sizeof server->Blt3DAnswer;
    const QVRESULT res = TIV2Escape2(&e);
    if (res != QV_OK) {
        B3D_ERROR("3D-blit set-up refused: 0x%08x", (uint32_t)res);
        return res;
    }
    Init3DBltCmd_krv(server->pHWInfo ? server->pHWInfo->ChipId : 0, server->Blt3DTemplate,
                     server->Blt3DAnswer);
    if (server->RegOptions.VOGDW_ForceHittestSizeZero) server->Blt3DTemplate[BLT3D_B13_R2] &= ~0xF0u;
    server->Blt3DReady = 1;
    // The compute-shader blit's template beside it; without it that path
    // stays off, which is no failure of the 3D blit.
    rmInitCsBlt_krv(server);
    return QV_OK;
}

// Builds the working request p from the caller's request a. S and D stay the original resources
// throughout, while p may be redirected to shadows; the formats are then settled on whatever p
// points at. QV_OK doesn't mean the formats are settled: the caller has to look at
// RM_BLT_FORMATS_SETTLED. p and a must be separate objects, since rmiEndup3DBlt_krv finds a shadow
// by comparing them.
QVRESULT rmiPrepare3DBlt_krv(TIV2Server_krv* server, RMARG_BLT_KRV* p, const RMARG_BLT_KRV* a)
{
    if (server == nullptr || p == nullptr || a == nullptr || a->pSrcResource == nullptr ||
        a->pDstResource == nullptr)
        return QV_E_INVALIDARG;
    *p = *a;
    RM_RESOURCE_KRV* S = a->pSrcResource;
    RM_RESOURCE_KRV* D = a->pDstResource;
    const bool d55to56 = Fmt(S) == 55 && Fmt(D) == 56;
    const bool dstDepth = Flag(D, RM_FLAG_DEPTH);
    const bool srcDepth = Flag(S, RM_FLAG_DEPTH);
    rmBltSetFlag(p, RM_BLT_DEPTH_FORM, d55to56 ? false : (dstDepth || srcDepth));
    if ((Flag(S, RM_FLAG_BLOCK_COMPRESSED) && Flag(D, RM_FLAG_BLOCK_COMPRESSED)) ||
        (Flag(S, RM_FLAG_PACKED_422) && Flag(D, RM_FLAG_PACKED_422)) ||
        (Flag(S, RM_FLAG_TILE8) && Flag(D, RM_FLAG_TILE8)) || rmBltFlag(a, RM_BLT_2_2))
        rmBltSetFlag(p, RM_BLT_SAME_LAYOUT, true);
    if (!rmBltFlag(a, RM_BLT_NO_SHADOWS)) {
        if (NeedsShadow(S, true)) {
            const uint32_t kind = (hwmGetAppId_krv(server) == kAppBufferShadow &&
                                   S->Dimension == RM_DIMENSION_BUFFER)
                                      ? RM_TILING_REQ_LINEAR_VIDEO
                                      : RM_TILING_REQ_TILED;
            const QVRESULT res = rmiShadowOf(server, S, a->SrcSubResource, kind, 1, &p->pSrcResource);
            if (res < 0) return res;
        }
        if (NeedsShadow(D, false)) {
            const QVRESULT res = rmiShadowOf(server, D, a->DstSubResource, RM_TILING_REQ_TILED,
                                        rmBltFlag(a, RM_BLT_DISCARD_DST) ? 0 : 1, &p->pDstResource);
            if (res < 0) return res;
        }
    }
    if (!SettleFormats(p, a, d55to56)) return QV_OK;
    rmBltSetFlag(p, RM_BLT_FORMATS_SETTLED, true);
    return QV_OK;
}

QVRESULT rmi3DBlt_krv(TIV2Server_krv* server, RMARG_BLT_KRV* p, uint32_t** cursor)
{
    if (server == nullptr || p == nullptr || p->pSrcResource == nullptr || p->pDstResource == nullptr)
        return QV_E_INVALIDARG;
    if (!server->Blt3DReady) {
        B3D_ERROR("no 3D-blit template");
        return QV_E_INVALIDARG;
    }
    if (rmBltFlag(p, RM_BLT_DEINTERLACE)) {
        B3D_ERROR("deinterlacing 3D blits are not supported");
        return QV_E_NOTSUPPORTED;
    }
    RM_RESOURCE_KRV* S = p->pSrcResource;
    RM_RESOURCE_KRV* D = p->pDstResource;
    // Checked before any access to pSubResources, which is indexed with both values below.
    if (p->SrcSubResource >= S->SubResourceCount || p->DstSubResource >= D->SubResourceCount)
        return QV_E_INVALIDARG;
    const bool depth = rmBltFlag(p, RM_BLT_DEPTH_FORM);
    const uint32_t shader = rmi3DBltShaderWord_krv(p);

    RmBltSpace space(server);
    uint32_t** c = space.Open(cursor, kReserveDwords, 16, 64);
    if (c == nullptr) {
        if (cursor == nullptr) B3D_ERROR("no command space");
        return QV_E_INVALIDARG;
    }

    stmCsSwitchToContext_krv(server, c, 0);
    // The wait needs of source, destination and, if required, earlier draws are gathered first;
    // only hwmSendInternalWaitReq_krv is handed the cursor to write them. It therefore has to
    // follow all the updates and precede the draw.
    HWM_SYNC_WAITREQARG_KRV ws{S->pSync, 3, 10};
    hwmUpdateInternalWaitReq_krv(server, &ws);
    HWM_SYNC_WAITREQARG_KRV wd{D->pSync, 3, depth ? 6u : 7u};
    hwmUpdateInternalWaitReq_krv(server, &wd);
    if (server->Query.StateCounter[3] != 0 || server->RegOptions.DrainPipe3DBlt) {
        HWM_SYNC_DIRECTINFO_KRV info{server->Sync.DrawReadFence10, 10};
        hwmUpdateInternalWait_krv(server, &info, 4);
    }
    hwmSendInternalWaitReq_krv(server, c);
    hwmProgramAllRanges_krv(server, 0, c);

    const RM_SLICEINFO_KRV& s0 = S->pSubResources[p->SrcSubResource].pSlices[0];
    const RM_SLICEINFO_KRV& d0 = D->pSubResources[p->DstSubResource].pSlices[0];
    // Both range records live until the end of the function because rmiUnbindBltRanges_krv needs
    // the same ones that were bound here.
    HWM_RESERVED_RANGE_KRV srcRange{1, S, (uint32_t)EntryIndex(S, p->SrcSubResource), 7,
                                    (int32_t)(s0.Status & 1u), (int32_t)((s0.Status >> 2) & 3u),
                                    nullptr, HWM_RANGE_ACCESS_SAMPLE, 0};
    HWM_RESERVED_RANGE_KRV dstRange{1, D, (uint32_t)EntryIndex(D, p->DstSubResource), 27, 0,
                                    (int32_t)((d0.Status >> 2) & 3u), nullptr,
                                    HWM_RANGE_ACCESS_TARGET, depth ? 8u : 0u};
    rmiBindBltRanges_krv(server, S, &srcRange, D, &dstRange, c);
    if (server->USharpDrainPending) {
        hwmDrainPsForUSharp_krv(server, c);
        server->USharpDrainPending = 0;
    }

    // Taken only now, since the calls above may have moved the cursor. The patches go into this
    // copy in the command stream and leave the server's template untouched for the next blit.
    uint32_t* t = *c;
    std::memcpy(t, server->Blt3DTemplate, BLT3D_DWORDS * sizeof(uint32_t));
    const uint32_t sf = (uint32_t)p->SrcFormat;
    // 0xFF stands for leaving the template's value alone; it can't clash with a real mode, as the
    // field has only 7 bits. RM_BLT_FORCE_3D is weakest: the chain after it may overwrite its 4.
    uint32_t mode = 0xFFu;
    if (rmBltFlag(p, RM_BLT_FORCE_3D)) mode = 4;
    if (sf == 100 || sf == 101) mode = 2;
    else if (rmBltFlag(p, RM_BLT_SRC_COLORKEY) || rmBltFlag(p, RM_BLT_PROCAMP)) mode = 3;
    else if (rmBltFlag(p, RM_BLT_2_3)) mode = 4;
    else if (sf == HW_FMT_UYVY || sf == HW_FMT_YUY2 || sf == HW_FMT_YUY2_VIDEO || sf == HW_FMT_NV12)
        mode = 2;
    if (mode != 0xFFu) t[BLT3D_B18_R1] = (t[BLT3D_B18_R1] & ~(0x7Fu << 15)) | (mode << 15);
    const uint32_t slices = server->RegOptions.VOGDW_SliceEnableMask;
    // The field holds disabled slices, hence the inversion: an enable mask of 7 writes 0, a mask
    // of 1 writes 6.
    t[BLT3D_B4_R8] = (t[BLT3D_B4_R8] & ~7u) | (~slices & 7u);
    const uint32_t chip = server->pHWInfo ? server->pHWInfo->ChipId : 0u;
    _3DBlt_krv(chip, p, t, server->Blt3DAnswer, server->ClientType);
    t[BLT3D_B18_R2] = server->Blt3DAnswer[shader];
    // RegImage[1] is the mask and RegImage[0] the value: bits outside the mask keep what the
    // template and _3DBlt_krv put there.
    t[BLT3D_B13_R0] = (t[BLT3D_B13_R0] & ~server->RegImage[1]) | (server->RegImage[0] & server->RegImage[1]);
    t[BLT3D_DRAW] = (t[BLT3D_DRAW] & ~(1u << 11)) | (rmBltFlag(p, RM_BLT_NO_CPU) ? (1u << 11) : 0u);

    Refs refs(server);
    const RM_SUBRESOURCEINFO_KRV& ss = S->pSubResources[p->SrcSubResource];
    const RM_SUBRESOURCEINFO_KRV& ds = D->pSubResources[p->DstSubResource];
    MM_ALLOCATION_KRV* da = rmSubResAllocation(D, p->DstSubResource);
    MM_ALLOCATION_KRV* sa = rmSubResAllocation(S, p->SrcSubResource);
    // A slice index past the depth falls back to slice 0, and a depth of 0 counts as 1, so the
    // pSlices accesses below start from a bounded index.
    const uint32_t dslice = p->DstSlice < (ds.Depth ? ds.Depth : 1u) ? p->DstSlice : 0u;
    const uint32_t sslice = p->SrcSlice < (ss.Depth ? ss.Depth : 1u) ? p->SrcSlice : 0u;
    if (da != nullptr) {
        t[BLT3D_RANGE_INV1 + 1] = da->GpuAddress;
        // For address 0x1000 and size 0x200 the end word is 0x12FF. The reference for this word
        // carries the same Size + 255 as its offset, so patching the address yields the same sum;
        // change both together.
        t[BLT3D_RANGE_INV1 + 2] = (uint32_t)(da->GpuAddress + da->Size + 255);
        refs.Add(da, kRefDraw0, 0, 0, 0, &t[BLT3D_RANGE_INV1 + 1]);
        refs.Add(da, kRefDraw1, 0, 0, da->Size + 255, &t[BLT3D_RANGE_INV1 + 2]);
    }
    refs.Add(sa, RM_REF_TEXTURE, 0, 0, rmBltFlag(p, RM_BLT_SAME_LAYOUT) ? ss.pSlices[sslice].Offset : 0u,
             &t[BLT3D_TEXTURES]);
    // Blending reads the destination too, so it is bound as a second texture, four dwords after
    // the first.
    if (rmBltFlag(p, RM_BLT_ALPHA_BLEND)) refs.Add(da, RM_REF_TEXTURE, 1, 0, 0, &t[BLT3D_TEXTURES + 4]);
    if (depth) refs.Add(da, RM_REF_DEPTH, 0, 1, ds.pSlices[dslice].Offset, &t[BLT3D_TARGET + 3]);
    else refs.Add(da, RM_REF_RENDER_TARGET, 0, 1, ds.pSlices[dslice].Offset, &t[BLT3D_TARGET + 3]);
    *c += BLT3D_DWORDS;

    rmiSendBltFences_krv(server, S, D, depth ? 6u : 7u, c);
    // The released slots are noted at the last word written (a position
    // past the end of the stream would lie outside the submission).
    uint32_t* at = *c - 1;
    refs.Free(RM_REF_TEXTURE, 0, at);
    if (rmBltFlag(p, RM_BLT_ALPHA_BLEND)) refs.Free(RM_REF_TEXTURE, 1, at);
    // Only one of target and depth was referenced above, yet both slots are released, whichever
    // form the blit had.
    refs.Free(RM_REF_RENDER_TARGET, 0, at);
    refs.Free(RM_REF_DEPTH, 0, at);
    refs.Free(kRefDraw0, 0, at);
    refs.Free(kRefDraw1, 0, at);
    rmiUnbindBltRanges_krv(server, S, &srcRange, D, &dstRange, c);
    space.Finish();
    if (Flag(D, RM_FLAG_MULTISAMPLED)) D->pSubResources[0].Status &= (uint16_t)~0x10u;
    // When the sub-resource has status bit 1 set, the slice just drawn gets the same bit; the
    // other slices are left alone.
    if (ds.Status & 2u) ds.pSlices[dslice].Status |= 2u;
    return QV_OK;
}

QVRESULT rmiEndup3DBlt_krv(TIV2Server_krv* server, RMARG_BLT_KRV* p, const RMARG_BLT_KRV* a)
{
    if (server == nullptr || p == nullptr || a == nullptr) return QV_E_INVALIDARG;
    // The destinations differ only if rmiPrepare3DBlt_krv put a shadow in p, so equal pointers
    // mean the blit already wrote to the real resource. Otherwise the caller's sub-resource and
    // box are written back from the shadow, which requires the same a that was given to the
    // preparation.
    if (rmBltFlag(a, RM_BLT_NO_SHADOWS) || p->pDstResource == a->pDstResource) return QV_OK;
    const RMARG_BLT_KRV b = rmBltShadowRequest(p->pDstResource, a->pDstResource, a->DstSubResource, a->DstBox);
    return rmiSyncShadowWithMasterResource_krv(server, &b);
}

}  // extern "C"
