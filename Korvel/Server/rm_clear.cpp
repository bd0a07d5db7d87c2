// Colour clears of render-target views on the 3D engine, and their fast form:
// a fast clear writes 0 into the flag records the trigger names and keeps the
// colour in the slice records, where the draw-time code finds it.
#include <cstring>

#include "cm_api.h"
#include "cm_space.h"
#include "hwm_cmd_emit.h"
#include "hwm_waitstation.h"
#include "hwm_compute.h"
#include "hwm_core.h"
#include "hwm_fence.h"
#include "hwm_ffc.h"
#include "hwm_info.h"
#include "hwm_notify.h"
#include "hwm_range.h"
#include "rm_blt.h"
#include "rm_clear.h"
#include "rm_create.h"
#include "rm_format.h"
#include "rm_layout.h"
#include "rm_resolve.h"
#include "rm_rtprog.h"
#include "tiv2_server.h"
#include "vog_format.h"

namespace {

// Takes a literal format string, because it is pasted between the fixed parts of the message, and
// works with no further arguments.
#define CLR_ERROR(fmt, ...) \
    OS_PRINT(1u, "%s: " fmt " @ %s L%d\n", __func__, ##__VA_ARGS__, __func__, __LINE__)

bool Flag(const RM_RESOURCE_KRV* r, unsigned bit) { return rmFlagTest(r->Flags, bit); }
// A mip count of 0 is read as 1, so stepping from one array element to the next always moves on by
// at least one sub-resource.
uint32_t Mips(const RM_RESOURCE_KRV* r) { return r->MipLevels ? r->MipLevels : 1u; }

// Formats for which rmClearRtView_krv hands the whole job to rmiCpuClearRtViews_krv.
bool CpuFormat(uint32_t f) { return f == 99u || f == 112u || f == 113u || f == HW_FMT_NV12; }

// Both options must be on. rmClearRtView_krv reads the answer once, so that the space it reserves,
// the begin and end calls and the dump all agree.
bool TimeStamped(const TIV2Server_krv* s)
{
    return s->RegOptions.VOGDW_BridgeTimeStamp && s->RegOptions.VOGDW_DumpTimeStampForPresentClear;
}

// A view that names a resource, a sub-resource inside it and sub-resource
// records.
bool ViewUsable(const RM_VIEW_KRV* v)
{
    // The order matters: each pointer is tested before it is followed, and the index is checked
    // against the count last.
    return v != nullptr && v->pResource != nullptr && v->pResource->pSubResources != nullptr &&
           v->SubResource < v->pResource->SubResourceCount;
}

// Returns null for a sub-resource that is out of range or has no slice records, so callers must
// test the result. The slice index is not checked here and has to be in range already.
RM_SLICEINFO_KRV* SliceRecord(RM_RESOURCE_KRV* r, uint32_t sub, uint32_t slice)
{
    if (sub >= r->SubResourceCount || r->pSubResources[sub].pSlices == nullptr) return nullptr;
    return &r->pSubResources[sub].pSlices[slice];
}

}  // namespace

// Repeats the colour until it fills 16 bytes, the size in which slice records store and compare
// it. With 8 bits per element, c[0] = 0x1AB is cut to 0xAB and gives 0xABABABAB in all four words.
// With 64 bits the pair c[0], c[1] is written twice. For 96 bits all four words are copied, the
// fourth included. Any other size, including the 0 that rmiClearElementBits_krv can return, gives
// zeros.
void rmiPackClearColor_krv(uint32_t bpe, const uint32_t c[4], uint32_t w[4])
{
    switch (bpe) {
    case 8: w[0] = w[1] = w[2] = w[3] = (c[0] & 0xFFu) * 0x01010101u; break;
    case 16: w[0] = w[1] = w[2] = w[3] = (c[0] & 0xFFFFu) * 0x00010001u; break;
    case 32: w[0] = w[1] = w[2] = w[3] = c[0]; break;
    case 64: w[0] = w[2] = c[0]; w[1] = w[3] = c[1]; break;
    case 96:
    case 128: std::memcpy(w, c, 16); break;
    default: std::memset(w, 0, 16); break;
    }
}

// The resource's own element size counts only if the view keeps the surface format and the
// resource is not a buffer. Otherwise the view's format decides through the table, and a format
// outside the table gives 0.
uint32_t rmiClearElementBits_krv(const RM_VIEW_KRV* v)
{
    const RM_RESOURCE_KRV* r = v->pResource;
    if (v->Format == r->Hw_Surf_Format && r->Dimension != RM_DIMENSION_BUFFER) return r->BitsPerElement;
    return (uint32_t)v->Format < HW_FORMAT_COUNT ? BitCountTable[v->Format] : 0u;
}

// Clips the rectangle in the caller's request, so later code sees the clipped values, and returns
// false if nothing is left. Left and Top need no clamp: with Width 256, Left 300 and Right 400,
// Right becomes 256 and the final test fails.
bool rmiClipClearRect_krv(RMARG_CLEAR_KRV* c, const RM_SUBRESOURCEINFO_KRV* s)
{
    if (c->Flags & RM_CLEAR_WHOLE) {
        c->Left = c->Top = 0;
        c->Right = s->Width;
        c->Bottom = s->Height;
    }
    if (c->Right > s->Width) c->Right = s->Width;
    if (c->Bottom > s->Height) c->Bottom = s->Height;
    return c->Left < c->Right && c->Top < c->Bottom;
}

// Maps the i-th slice of a view to its record. A volume keeps its slices inside one sub-resource,
// so the slice index moves. Otherwise array elements lie a whole mip chain apart, so the
// sub-resource moves: with 10 mips, SubResource 2 and i = 3 the result is sub-resource 32.
void rmiClearSliceOf_krv(const RM_VIEW_KRV* v, uint32_t i, uint32_t* sub, uint32_t* slice)
{
    if (v->pResource->Dimension == RM_DIMENSION_VOLUME) {
        *sub = v->SubResource;
        *slice = v->FirstSlice + i;
    } else {
        *sub = v->SubResource + i * Mips(v->pResource);
        *slice = v->FirstSlice;
    }
}

// Emits one three-dword fill per row (command with unit count, address, value) and moves the
// caller's cursor past them. The caller must have reserved the space. The count field has 12 bits,
// so a row must not exceed 0xFFF units.
void rmiWriteFlagRows_krv(TIV2Server_krv* server, RM_FLAGBUF_KRV* fb, uint32_t start,
                          const RMARG_AUTOCLEARTRIGGER_KRV* t, uint32_t value, uint32_t** cursor)
{
    uint32_t* p = *cursor;
    for (uint32_t row = 0; row < t->RowCount; ++row) {
        const uint32_t n = row + 1 == t->RowCount ? t->UnitsLastRow : t->UnitsPerRow;
        p[0] = RM_FLAG_FILL_CMD | (n & 0xFFFu);
        p[1] = fb->Allocation.GpuAddress + start;
        p[2] = value;
        // The reference is given the address dword's place in the command stream, so it must be
        // taken before p moves on.
        rmiAddReference_krv(server, &fb->Allocation, start, RM_REF_FLAG_BUFFER, 0, 1, &p[1]);
        p += 3;
        // RowSkip is the gap from the end of one row to the start of the next, not the full row
        // stride, hence the bytes just filled are added to it.
        start += t->RowSkip + RM_FLAG_UNIT_BYTES * n;
    }
    *cursor = p;
}

extern "C" {

void rmiClearDownSampledFlag_krv(RM_RENDERTARGET_VIEW_KRV* view)
{
    if (view == nullptr || !ViewUsable(&view->Head)) return;
    RM_RESOURCE_KRV* r = view->Head.pResource;
    for (uint32_t j = 0; j < view->Head.SliceCount; ++j) {
        // Steps by a whole mip chain, so the same mip level is reached in each array element.
        const uint32_t sub = view->Head.SubResource + j * Mips(r);
        if (sub < r->SubResourceCount) r->pSubResources[sub].Status &= (uint16_t)~0x10u;
    }
}

// Decides whether a clear can be done by filling flag records and describes that fill in t. Only
// the return value tells whether t may be used, since some refusals come after its fields have
// been written.
uint32_t rmiCanRtDsAutoClear_krv(TIV2Server_krv* server, RMARG_CLEAR_KRV* c, uint32_t kind,
                                 RMARG_AUTOCLEARTRIGGER_KRV* t)
{
    if (server == nullptr || c == nullptr || t == nullptr) return 0;
    const TIV2_REGISTRYOPTIONS_KRV& o = server->RegOptions;
    RM_VIEW_KRV* v = nullptr;
    RM_RESOURCE_KRV* r = nullptr;
    if (kind == RM_AUTOCLEAR_COLOR) {
        if (c->pRtView == nullptr) return 0;
        v = &c->pRtView->Head;
        r = v->pResource;
        // A flag record stands for complete elements, so a clear that masks out a colour channel
        // cannot use it.
        if (r == nullptr || r->Depth > 1024u || o.VOGDW_DAutoClear == 0 || c->ColorWriteMask != 0xFu)
            return 0;
    } else if (kind == RM_AUTOCLEAR_DEPTH) {
        if (c->pDsView == nullptr || o.VOGDW_ZAutoClear == 0) return 0;
        v = &c->pDsView->Head;
        r = v->pResource;
    } else if (kind == RM_AUTOCLEAR_STENCIL) {
        // Stencil qualifies only for a clear to 0 with all eight bits writable.
        if (c->pDsView == nullptr || o.VOGDW_SAutoClear == 0 || (c->Stencil & 0xFFu) != 0 ||
            (c->StencilWriteMask & 0xFFu) != 0xFFu)
            return 0;
        v = &c->pDsView->Head;
        r = v->pResource;
        // Without stencil in the view's resource, the second depth companion is used. If there is
        // none, r becomes null and the shared check below refuses.
        if (r != nullptr && !Flag(r, RM_FLAG_STENCIL))
            r = r->pDepthCompanions ? r->pDepthCompanions->pSecond : nullptr;
    } else {
        return 0;
    }
    if (r == nullptr || r->pSubResources == nullptr || v->SubResource >= r->SubResourceCount ||
        r->pFlagBuffer == nullptr || r->pFlagBuffer->pFlagBuf == nullptr ||
        r->pFlagBuffer->pFlagBuf->pRanges == nullptr)
        return 0;
    const RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[v->SubResource];
    if (!(s.Status & 1u)) return 0;
    if (c->Flags & RM_CLEAR_WHOLE) {
        // Length counts bits per slice. The total is rounded up to bytes, then to 32-byte units: 6
        // slices of 1000 bits are 6000 bits, 750 bytes, 24 units. The cast keeps the product from
        // wrapping at 32 bits.
        const uint64_t bits = (uint64_t)v->SliceCount * r->pFlagBuffer->pFlagBuf->pRanges[v->SubResource].Length;
        const uint32_t n = (uint32_t)((((bits + 7) >> 3) + 31) >> 5);
        if (n == 0) return 0;
        t->StartOffset = 0;
        t->RowSkip = 0;
        // One fill command has a size limit, so the units are split into full rows plus a last row
        // with the remainder. RowSkip is 0 because these rows follow each other directly.
        t->UnitsPerRow = n < RM_FLAG_FILL_MAX ? n : RM_FLAG_FILL_MAX;
        t->RowCount = (n + RM_FLAG_FILL_MAX - 1) / RM_FLAG_FILL_MAX;
        t->UnitsLastRow = n - RM_FLAG_FILL_MAX * (t->RowCount - 1);
        return 1;
    }
    const uint32_t tw = hwmCalcTileWidth_krv(server, r->BitsPerElement, r->MsaaMode);
    const uint32_t th = hwmCalcTileHeight_krv(server, r->BitsPerElement, r->MsaaMode);
    if (tw == 0 || th == 0) return 0;
    // One flag unit covers a whole tile, so a rectangle that cuts through a tile would also clear
    // pixels outside it.
    if (c->Left % tw || c->Right % tw || c->Top % th || c->Bottom % th) return 0;
    if (c->Right <= c->Left || c->Bottom <= c->Top) return 0;
    // A partial fast clear is refused if the slice is already fast-cleared. The slice record holds
    // a single colour, and storing the new one would change tiles outside the rectangle that still
    // rely on the old one.
    if (s.pSlices == nullptr || (s.pSlices[0].Status & 1u)) return 0;
    const uint32_t P = s.PitchInElements;
    if (P < c->Right) return 0;
    // Example with 16x8 tiles, P = 256, Left 32, Right 96 and Top 16: the start is (2 * 256 + 32)
    // / 16 = 34 units, each row fills 4 units and the skip is (256 + 32 - 96) / 16 = 12, which
    // adds up to the 16 units of a full tile row.
    t->StartOffset = ((c->Top / th) * P + c->Left) / tw * RM_FLAG_UNIT_BYTES;
    t->RowSkip = (P + c->Left - c->Right) / tw * RM_FLAG_UNIT_BYTES;
    t->UnitsPerRow = t->UnitsLastRow = (c->Right - c->Left) / tw;
    t->RowCount = (c->Bottom - c->Top) / th;
    // With this status bit the linear offsets above hold as they are. Without it, a start in an
    // odd tile row is swapped with its neighbouring unit, and only a fill of a single unit is
    // accepted, as a longer run would not follow that order.
    if (s.Status & 8u) return 1;
    if (c->Top & th) t->StartOffset ^= RM_FLAG_UNIT_BYTES;
    return t->UnitsPerRow * t->RowCount <= 1 ? 1u : 0u;
}

// Checks the fast-clear values the view's slices already hold. Returns 1 if all slices are
// fast-cleared to the same value, or if there are none, and 0 otherwise. When the scan finds a
// mix, it first emits resolves in command space of its own. Errors are negative.
QVRESULT rmiUpdateAutoClearStatusBeforeFastClear_krv(TIV2Server_krv* server, RM_VIEW_KRV* v,
                                                     uint32_t kind)
{
    if (server == nullptr || !ViewUsable(v)) return QV_E_INVALIDARG;
    RM_RESOURCE_KRV* r = v->pResource;
    if (kind == RM_AUTOCLEAR_STENCIL && !Flag(r, RM_FLAG_STENCIL))
        r = r->pDepthCompanions ? r->pDepthCompanions->pSecond : nullptr;
    if (r == nullptr || r->pSubResources == nullptr) return 0;
    // Colour records are compared over all 16 bytes, depth and stencil over the first 4 only.
    const size_t bytes = kind == RM_AUTOCLEAR_COLOR ? 16u : 4u;
    if (v->SliceCount == 0) return 1;
    const uint8_t* first = nullptr;
    uint32_t fast = 0;
    bool mixed = false;
    for (uint32_t i = 0; i < v->SliceCount && !mixed; ++i) {
        uint32_t sub, slice;
        rmiClearSliceOf_krv(v, i, &sub, &slice);
        const RM_SLICEINFO_KRV* sl = SliceRecord(r, sub, slice);
        if (sl == nullptr) break;
        if (sl->Status & 1u) {
            if (first == nullptr) first = sl->FastClearValue;
            else if (std::memcmp(first, sl->FastClearValue, bytes) != 0) mixed = true;
            ++fast;
        } else if (first != nullptr) {
            mixed = true;
        }
    }
    // A missing slice record ends the scan early, so the count falls short and the answer is 0.
    if (!mixed) return fast == v->SliceCount ? 1 : 0;

    ContentFlagSet(server, 1);
    const HWM_CMD_EMIT_CTX_KRV ctx = hwmiEmitCtx_krv(server);
    uint32_t* start = nullptr;
    const uint32_t mips = v->MipCount ? v->MipCount : 1u;
    // The space grows with mips and slices: 1 mip and 6 slices need 6 * 224 + 75 = 1419 dwords.
    if (hwmEmitReserve_krv(&ctx, mips * v->SliceCount * 224u + 75u, 16, 64, &start) != QV_OK ||
        start == nullptr) {
        CLR_ERROR("no command space");
        return QV_E_INVALIDARG;
    }
    uint32_t* p = start;
    const uint32_t ms = Flag(r, RM_FLAG_MULTISAMPLED) ? 4u : 2u;
    if (kind == RM_AUTOCLEAR_COLOR) {
        RM_RTVIEW_RESOLVE_KRV rr{RM_RESOLVE_RT_FASTCLEAR | ms, reinterpret_cast<RM_RENDERTARGET_VIEW_KRV*>(v),
                                 nullptr};
        rmiSendRtViewResolveCmd_krv(server, &rr, &p);
    } else {
        for (uint32_t i = 0; i < v->SliceCount; ++i) {
            const uint32_t sub = v->SubResource + i * Mips(r);
            const RM_SLICEINFO_KRV* sl = SliceRecord(r, sub, 0);
            // Slices that are not fast-cleared have nothing to resolve.
            if (sl == nullptr || !(sl->Status & 1u)) continue;
            RMARG_RESOLVE_KRV req{kind == RM_AUTOCLEAR_DEPTH ? RM_RESOLVE_Z_FASTCLEAR : RM_RESOLVE_S_FASTCLEAR,
                                  v->pResource, sub};
            rmiResolveDsSubresource_krv(server, &req, &p);
        }
    }
    hwmEmitRelease_krv(&ctx, start, p);
    ContentFlagSet(server, 0);
    if (server->hCmdManager) cmAddSplitPoint(server->hCmdManager, 0);
    return 0;
}

// Clears a colour view by one of several routes: the CPU, the buffer path, a flag fill or a draw
// by the 3D engine. It changes the caller's request on the way, clipping the rectangle and setting
// the fast and uniform bits. An empty view or rectangle is a success with no commands.
QVRESULT rmClearRtView_krv(TIV2Server_krv* server, RMARG_CLEAR_KRV* c)
{
    if (server == nullptr || c == nullptr || c->pRtView == nullptr || !ViewUsable(&c->pRtView->Head)) {
        CLR_ERROR("bad colour clear request");
        return QV_E_INVALIDARG;
    }
    RM_RENDERTARGET_VIEW_KRV* view = c->pRtView;
    RM_VIEW_KRV* v = &view->Head;
    RM_RESOURCE_KRV* r = v->pResource;
    const uint32_t slices = v->SliceCount;
    // This route and the buffer route are taken before clipping, so they receive the rectangle as
    // the caller gave it.
    if (server->RegOptions.VOGDW_UseCPUClearViews || CpuFormat(r->Hw_Surf_Format))
        return rmiCpuClearRtViews_krv(server, c);
    if ((c->Flags & RM_CLEAR_UAV) && r->Dimension == RM_DIMENSION_BUFFER)
        return rmiClearBufferUaView_krv(server, c);
    // Leaving here for zero slices also protects the draw packet below, which encodes slices - 1.
    if (slices == 0 || !rmiClipClearRect_krv(c, &r->pSubResources[v->SubResource])) return QV_OK;
    const RM_SUBRESOURCEINFO_KRV& first = r->pSubResources[v->SubResource];

    rmUpdateSubresourceDirtyStatus_krv(server, r, v->SubResource, slices, (c->Flags & RM_CLEAR_WHOLE) ? 1u : 2u);
    const uint32_t bpe = rmiClearElementBits_krv(v);
    uint32_t w[4];
    // The packed colour serves both routes: the draw sends it to the engine, and the slice records
    // keep it.
    rmiPackClearColor_krv(bpe, c->Color, w);

    RMARG_AUTOCLEARTRIGGER_KRV trig{};
    if (rmiCanRtDsAutoClear_krv(server, c, RM_AUTOCLEAR_COLOR, &trig)) {
        // The fast clear replaces every flag record: whatever uniform value
        // the slices held before does not matter.
        c->Flags |= RM_CLEAR_FAST;
        c->Status &= (uint8_t)~RM_CLEAR_STATUS_RT_UNIFORM;
    } else {
        c->Flags &= (uint8_t)~RM_CLEAR_FAST;
        // Must run before this function reserves its own space, because it may reserve and release
        // some itself. Its low bit becomes the uniform status, which the draw setup reads several
        // times.
        const QVRESULT u = rmiUpdateAutoClearStatusBeforeFastClear_krv(server, v, RM_AUTOCLEAR_COLOR);
        if (u < 0) return u;
        c->Status = (uint8_t)((c->Status & ~RM_CLEAR_STATUS_RT_UNIFORM) | ((u & 1) ? RM_CLEAR_STATUS_RT_UNIFORM : 0));
    }
    const bool fast = (c->Flags & RM_CLEAR_FAST) != 0;
    const bool ts = TimeStamped(server);
    // The fast size follows the row count: 3 rows give 6 * 3 + 90 = 108 dwords. The timestamp
    // dwords are added only when the begin and end calls will be made.
    const uint32_t dwords = (fast ? 6u * trig.RowCount + 90u : 535u) + (ts ? RM_CLEAR_TIMESTAMP_DWORDS : 0u);

    ContentFlagSet(server, 1);
    const HWM_CMD_EMIT_CTX_KRV ctx = hwmiEmitCtx_krv(server);
    uint32_t* start = nullptr;
    if (hwmEmitReserve_krv(&ctx, dwords, 16, 64 + trig.RowCount, &start) != QV_OK || start == nullptr) {
        CLR_ERROR("no command space for %u dwords", dwords);
        return QV_E_INVALIDARG;
    }
    uint32_t* p = start;
    // cur points at p, so helpers that advance the cursor and direct writes through p share one
    // position and can be mixed freely.
    uint32_t** cur = &p;
    if (!fast) stmCsSwitchToContext_krv(server, cur, 0);
    rmFlushInvalidateResource_krv(server, r, RM_FLUSH_FOR_WRITE, cur);
    if (ts) BeginBridgeTimeStamp(server, 28u + (c->Flags & 7u), 0, cur);

    HWM_RESERVED_RANGE_KRV range{};
    bool bound = false;
    if (fast) {
        // The wait must come before the flag fill and the fence after it, so that the fill is
        // ordered against other work on the same sync object.
        HWM_SYNC_WAITREQARG_KRV wr{r->pSync, 3, 4};
        hwmUpdateInternalWaitReq_krv(server, &wr);
        hwmSendInternalWaitReq_krv(server, cur);
        RM_FLAGBUF_KRV* fb = r->pFlagBuffer->pFlagBuf;
        const RM_FLAGRANGE_KRV& fr = fb->pRanges[v->SubResource];
        // Start and Length are in bits while StartOffset is in bytes, hence the shift before the
        // addition. Start 4096, FirstSlice 2 and Length 1024 give 6144 bits, or byte 768, plus
        // StartOffset.
        const uint32_t at = ((fr.Start + v->FirstSlice * fr.Length) >> 3) + trig.StartOffset;
        rmiWriteFlagRows_krv(server, fb, at, &trig, 0, cur);
        HWM_SYNC_FENCEREQARG_KRV fr4{r->pSync, 4, 0, nullptr};
        hwmUpdateInternalFenceReq_krv(server, &fr4);
        hwmSendInternalFenceReq_krv(server, &fr4.FenceMask, cur);
    } else {
        hwmProgramAllRanges_krv(server, 0, cur);
        if (r->pFlagBuffer) {
            const RM_SLICEINFO_KRV* s0 = first.pSlices;
            range = HWM_RESERVED_RANGE_KRV{1, r, rmSubResAllocationIndex(first), 7,
                                           (c->Status & RM_CLEAR_STATUS_RT_UNIFORM) ? 1 : 0,
                                           s0 ? (int32_t)((s0->Status >> 2) & 3u) : 0, nullptr,
                                           HWM_RANGE_ACCESS_TARGET, 0};
            hwmSwitchReservedRange_krv(server, &range, cur);
            // The count stays raised while the range is bound; the bound variable makes sure the
            // unbind near the end happens only if this branch ran.
            ++r->pFlagBuffer->BoundRangeCount;
            bound = true;
        }
        HWM_SYNC_WAITREQARG_KRV wr{r->pSync, 3, 7};
        hwmUpdateInternalWaitReq_krv(server, &wr);
        hwmSendInternalWaitReq_krv(server, cur);
        if (server->USharpDrainEnable && server->USharpDrainPending) {
            hwmDrainPsForUSharp_krv(server, cur);
            server->USharpDrainPending = 0;
        }
        hwmFlushInvalidateCache_krv(server, 8, 8, cur);
        rmiUpdateShadowBufferStatus_krv(server, cur, 0, 0);
        const uint32_t head[] = {0x3000142Cu, 0, 0x3000182Cu, 0, 0x30000C00u,
                                 (server->ClientModeBits & 3u) | ((r->MsaaMode & 3u) << 9)};
        // The copy does not move the cursor, so the step of 6 must match the number of words in
        // head.
        std::memcpy(p, head, sizeof head);
        p += 6;
        // The view's colour format word (format, tile bits, sRGB), not its
        // control byte.
        uint32_t ctl = (view->Image[RM_RT_IMAGE_FORMAT] & ~((1u << 14) | (1u << 17) | (1u << 18) | (1u << 20))) |
                       (1u << 16);
        // Bit 14 goes with the old fast-clear value sent further down under the same status bit.
        if (c->Status & RM_CLEAR_STATUS_RT_UNIFORM) ctl |= 1u << 14;
        if ((view->Control & 2u) && c->ColorWriteMask != 0xFu) ctl |= 1u << 17;
        ctl &= ~(1u << 15);
        if ((first.Status & 2u) && (c->Flags & RM_CLEAR_COLOR)) ctl |= 1u << 15;
        rmiSetRtbyView_krv(server, view, c->RtIndex, ctl, cur);
        stmSetFfcConfig_krv(server, 1, cur);
        p[0] = 0x30031C28u;
        std::memcpy(&p[1], w, 16);
        // Each target has its own register slot: RtIndex 2 gives 21, shifted to 0x54, so the word
        // is 0x30001C54.
        p[5] = 0x30001C00u | (((c->RtIndex + 19u) & 0xFFu) << 2);
        p[6] = (c->ColorWriteMask & 0xFu) << 26;
        p += 7;
        if ((c->Status & RM_CLEAR_STATUS_RT_UNIFORM) && first.pSlices) {
            p[0] = 0x30032468u;
            std::memcpy(&p[1], first.pSlices[0].FastClearValue, 16);
            p += 5;
        }
        p[0] = server->Cmd.RtClear[(c->Flags & RM_CLEAR_WHOLE) ? 1 : 0];
        // The slice count is stored less one: target 1 with 6 slices gives 0x01005000.
        p[1] = ((c->RtIndex & 7u) << 24) | (((slices - 1u) & 0xFFFu) << 12);
        // Each corner is packed with y in the upper half and x in the lower: Top 16 and Left 32
        // give 0x00100020.
        p[2] = (c->Top << 16) | (c->Left & 0xFFFFu);
        p[3] = (c->Bottom << 16) | (c->Right & 0xFFFFu);
        p += 4;
        hwmFlushInvalidateCache_krv(server, 8, 8, cur);
        rmiUpdateShadowBufferStatus_krv(server, cur, 1, 1);
        HWM_SYNC_FENCEREQARG_KRV f7{r->pSync, 7, 0, nullptr};
        hwmUpdateInternalFenceReq_krv(server, &f7);
        hwmSendInternalFenceReq_krv(server, &f7.FenceMask, cur);
    }
    // Brings the slice records in line with the commands. On the fast route this is the only place
    // the colour is kept, since the fill wrote just 0 into the flags. WholeClearValue is updated
    // on both routes, but only for whole clears.
    for (uint32_t i = 0; i < slices; ++i) {
        uint32_t sub, slice;
        rmiClearSliceOf_krv(v, i, &sub, &slice);
        RM_SLICEINFO_KRV* sl = SliceRecord(r, sub, slice);
        if (sl == nullptr) continue;
        if (fast) {
            sl->Status |= 1u;
            std::memcpy(sl->FastClearValue, w, 16);
        }
        if (c->Flags & RM_CLEAR_WHOLE) std::memcpy(sl->WholeClearValue, w, 16);
    }
    if (ts) EndBridgeTimeStamp(server, cur);
    if (bound) {
        // The same range description is reused with Bind set to 0. This still writes commands, so
        // it has to come before the release.
        range.Bind = 0;
        hwmSwitchReservedRange_krv(server, &range, cur);
        --r->pFlagBuffer->BoundRangeCount;
    }
    // Closes the reservation with the final cursor; nothing may be written through p after this.
    hwmEmitRelease_krv(&ctx, start, p);
    ContentFlagSet(server, 0);
    if (server->hCmdManager) cmAddSplitPoint(server->hCmdManager, 0);
    hwmNotify_krv(server, HWM_NOTIFY_DRAW);
    if (ts && server->RegOptions.VOGDW_DumpFrameBase == 0) DumpBridgeTimeStampList(server);
    if (server->RegOptions.VOGDW_SignatureMode == 2) server->Pending3DSignature = 1;
    rmiSetFbDirtyMask_krv(server, r, v->SubResource);
    if (Flag(r, RM_FLAG_MULTISAMPLED)) rmiClearDownSampledFlag_krv(view);
    rmiSetRtViewCompressState_krv(server, view, (c->Flags & RM_CLEAR_UAV) ? 0u : 1u);
    return QV_OK;
}

void rmiConvertToFormattedZ_krv(uint32_t code, uint32_t* out, float d)
{
    if (out == nullptr) return;
    if (code & 2u) *out = f_2_u16(d) << 8;
    else if (code & 4u) *out = f_2_u24(d);
    else if (code & 8u) std::memcpy(out, &d, 4);
}

// Reverses rmiConvertToFormattedZ_krv and must keep the same bit order and the same shift by 8.
// Here too *out stays unchanged if no bit matches.
void rmiConvertFromFormattedZ_krv(uint32_t code, float* out, uint32_t v)
{
    if (out == nullptr) return;
    if (code & 2u) *out = u16_2_f(v >> 8);
    else if (code & 4u) *out = u24_2_f(v);
    else if (code & 8u) std::memcpy(out, &v, 4);
}

}  // extern "C"
