// Target programming by view, per-slice compression state of views, and the
// resolve commands of a render-target view (the colour half of the
// resolves).
#include "cm_api.h"
#include "cm_space.h"
#include "hwm_compute.h"
#include "hwm_core.h"
#include "hwm_fence.h"
#include "hwm_ffc.h"
#include "hwm_range.h"
#include "hwm_waitstation.h"
#include "mm_slotbase.h"
#include "rm_format.h"
#include "rm_resolve.h"
#include "rm_rtprog.h"
#include "rm_view.h"
#include "tiv2_server.h"
#include "vog_format.h"

namespace {

bool Flag(const RM_RESOURCE_KRV* r, unsigned bit) { return rmFlagTest(r->Flags, bit); }
uint32_t Depth(const RM_SUBRESOURCEINFO_KRV& s) { return s.Depth ? s.Depth : 1u; }
uint32_t Mips(const RM_RESOURCE_KRV* r) { return r->MipLevels ? r->MipLevels : 1u; }

// Header, value with its reference; 2 dwords.
QVRESULT PutRef(TIV2Server_krv* server, uint32_t header, uint32_t value, const MM_ALLOCATION_KRV* a,
                uint64_t offset, uint32_t driverId, uint32_t** cursor)
{
    // The cursor moves on before the reference is made, so both dwords stay in the stream even
    // when that fails. The reference is given the address of the value in the stream, not of the
    // local argument.
    uint32_t* p = *cursor;
    p[0] = header;
    p[1] = value;
    *cursor = p + 2;
    return rmiAddReference_krv(server, a, offset, driverId, 0, 1, &p[1]);
}

bool CursorOk(uint32_t** c) { return c != nullptr && *c != nullptr; }

// The slice record of view slice i.
RM_SLICEINFO_KRV* ViewSlice(RM_VIEW_KRV* v, uint32_t i, uint32_t* sub)
{
    RM_RESOURCE_KRV* r = v->pResource;
    // A volume keeps its slices in one sub-resource, while an array steps Mips(r) sub-resources
    // per slice: with 4 mips, SubResource 1 and i = 2 give 9. Nothing is bounds-checked here, so
    // the view must have passed the range check of its create function.
    if (r->Dimension == RM_DIMENSION_VOLUME) {
        *sub = v->SubResource;
        return &r->pSubResources[v->SubResource].pSlices[v->FirstSlice + i];
    }
    *sub = i * Mips(r) + v->SubResource;
    return &r->pSubResources[*sub].pSlices[v->FirstSlice];
}

RM_RESOURCE_KRV* StencilOf(RM_RESOURCE_KRV* r)
{
    if (Flag(r, RM_FLAG_STENCIL)) return r;
    // The result may be null, so callers have to allow for a resource without a stencil plane.
    return r->pDepthCompanions ? r->pDepthCompanions->pSecond : nullptr;
}

}  // namespace

extern "C" {

QVRESULT rmiSetRtbyView_krv(TIV2Server_krv* server, RM_RENDERTARGET_VIEW_KRV* view, uint32_t r,
                            uint32_t control, uint32_t** cursor)
{
    if (server == nullptr || view == nullptr || view->Head.pResource == nullptr || !CursorOk(cursor))
        return QV_E_INVALIDARG;
    RM_RESOURCE_KRV* res = view->Head.pResource;
    const uint32_t sub = view->Head.SubResource;
    const RM_SUBRESOURCEINFO_KRV& s = res->pSubResources[sub];
    uint32_t* p = *cursor;
    // Each target has two consecutive registers, size then address. For target 0 the headers come
    // out as 0x30002428 and 0x3000242C, the same as in the view image; target 1 starts at
    // 0x30002430.
    p[0] = 0x30002400u | (((2 * r + 10) & 0xFFu) << 2);
    p[1] = view->Image[RM_RT_IMAGE_SIZE];
    *cursor = p + 2;
    // The slice falls back to 0 exactly as in AddressWord, so the reference offset matches the
    // slice whose address is in the image.
    const QVRESULT res2 = PutRef(server, 0x30002400u | (((2 * r + 11) & 0xFFu) << 2),
                                 view->Image[RM_RT_IMAGE_ADDRESS], rmSubResAllocation(res, sub),
                                 s.pSlices[view->Head.FirstSlice < Depth(s) ? view->Head.FirstSlice : 0].Offset,
                                 RM_REF_RENDER_TARGET, cursor);
    p = *cursor;
    p[0] = 0x30001C00u | (((r + 1) & 0xFFu) << 2);
    // The control word comes from the caller and not from the image, which lets the resolve below
    // change single bits without touching the view.
    p[1] = control;
    *cursor = p + 2;
    return res2;
}

QVRESULT rmiSetDepthbyView_krv(TIV2Server_krv* server, RM_DEPTHSTENCIL_VIEW_KRV* view,
                               uint32_t descriptor, uint32_t** cursor)
{
    if (server == nullptr || view == nullptr || view->Head.pResource == nullptr || !CursorOk(cursor))
        return QV_E_INVALIDARG;
    RM_RESOURCE_KRV* r = view->Head.pResource;
    uint32_t* p = *cursor;
    p[0] = 0x3000202Cu;
    p[1] = view->Image[RM_DS_IMAGE_DSIZE];
    *cursor = p + 2;
    const QVRESULT res = PutRef(server, 0x30002030u, view->Image[RM_DS_IMAGE_DADDR], r->pAllocations,
                                r->pSubResources[view->Head.SubResource].pSlices[0].Offset, RM_REF_DEPTH,
                                cursor);
    p = *cursor;
    p[0] = 0x30001420u;
    p[1] = descriptor;
    *cursor = p + 2;
    // The result of the reference is returned after all six dwords are out, so the stream has the
    // same length whether or not it succeeded.
    return res;
}

QVRESULT rmiSetStencilbyView_krv(TIV2Server_krv* server, RM_DEPTHSTENCIL_VIEW_KRV* view,
                                 uint32_t descriptor, uint32_t** cursor)
{
    if (server == nullptr || view == nullptr || view->Head.pResource == nullptr || !CursorOk(cursor))
        return QV_E_INVALIDARG;
    // Without a stencil plane all six dwords are still written, with a null allocation and offset
    // 0. The create function left the image words zero in that case.
    RM_RESOURCE_KRV* st = StencilOf(view->Head.pResource);
    const uint32_t sub = view->Head.SubResource;
    uint32_t* p = *cursor;
    p[0] = 0x30002034u;
    p[1] = view->Image[RM_DS_IMAGE_SSIZE];
    *cursor = p + 2;
    const QVRESULT res =
        PutRef(server, 0x30002038u, view->Image[RM_DS_IMAGE_SADDR], st ? st->pAllocations : nullptr,
               (st && sub < st->SubResourceCount) ? st->pSubResources[sub].pSlices[0].Offset : 0u,
               RM_REF_STENCIL, cursor);
    p = *cursor;
    p[0] = 0x30001424u;
    p[1] = descriptor;
    *cursor = p + 2;
    return res;
}

QVRESULT rmiSetZl1byView_krv(TIV2Server_krv* server, RM_DEPTHSTENCIL_VIEW_KRV* view, uint32_t** cursor)
{
    if (server == nullptr || view == nullptr || view->Head.pResource == nullptr || !CursorOk(cursor))
        return QV_E_INVALIDARG;
    RM_RESOURCE_KRV* r = view->Head.pResource;
    RM_RESOURCE_KRV* h = r->pDepthCompanions ? r->pDepthCompanions->pFirst : nullptr;
    const uint32_t sub = view->Head.SubResource;
    uint32_t* p = *cursor;
    // Both headers and values are taken from the image, so a view created without this plane sends
    // zero dwords here.
    p[0] = view->Image[RM_DS_IMAGE_ZL1];
    p[1] = view->Image[RM_DS_IMAGE_ZL1 + 1];
    *cursor = p + 2;
    return PutRef(server, view->Image[RM_DS_IMAGE_ZL1 + 2], view->Image[RM_DS_IMAGE_ZL1 + 3],
                  h ? h->pAllocations : nullptr,
                  (h && sub < h->SubResourceCount) ? h->pSubResources[sub].pSlices[0].Offset : 0u,
                  RM_REF_ZL1, cursor);
}

void rmiSetRtViewCompressState_krv(TIV2Server_krv* server, RM_RENDERTARGET_VIEW_KRV* view, uint32_t on)
{
    if (server == nullptr || view == nullptr || view->Head.pResource == nullptr) return;
    RM_VIEW_KRV* v = &view->Head;
    const uint32_t n = v->SliceCount ? v->SliceCount : 1u;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t sub = 0;
        RM_SLICEINFO_KRV* s = ViewSlice(v, i, &sub);
        if (on) {
            // Compression is marked on a slice only if its sub-resource has status bit 1 set,
            // whereas switching off clears the slice bit unconditionally.
            if (v->pResource->pSubResources[sub].Status & 2u) s->Status |= 2u;
        } else {
            s->Status &= (uint8_t)~2u;
        }
    }
}

void rmiSetDsViewCompressState_krv(TIV2Server_krv* server, RM_DEPTHSTENCIL_VIEW_KRV* view, uint32_t plane)
{
    if (server == nullptr || view == nullptr || view->Head.pResource == nullptr) return;
    // A nonzero plane picks the view's own resource, zero its stencil. The stencil may be a
    // companion with fewer sub-resources, hence the early break below. Unlike the render-target
    // version, this function sets the bit but does not clear it.
    RM_RESOURCE_KRV* r = plane ? view->Head.pResource : StencilOf(view->Head.pResource);
    if (r == nullptr) return;
    const uint32_t n = view->Head.SliceCount ? view->Head.SliceCount : 1u;
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t sub = (uint64_t)view->Head.SubResource + (uint64_t)i * Mips(r);
        if (sub >= r->SubResourceCount) break;
        RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[sub];
        if (s.Status & 2u) s.pSlices[0].Status |= 2u;
    }
}

QVRESULT rmiSendRtViewResolveCmd_krv(TIV2Server_krv* server, RM_RTVIEW_RESOLVE_KRV* req,
                                     uint32_t** stream)
{
    if (server == nullptr || req == nullptr || req->pView == nullptr || !CursorOk(stream))
        return QV_E_INVALIDARG;
    RM_VIEW_KRV* v = &req->pView->Head;
    RM_RESOURCE_KRV* r = v->pResource;
    // With resolves disabled or nothing dirty the call succeeds without adding to the stream.
    if (!server->RegOptions.ResolveEnable || !Flag(r, RM_FLAG_DIRTY)) return QV_OK;
    const RM_SUBRESOURCEINFO_KRV& vs = r->pSubResources[v->SubResource];
    const uint32_t w = vs.Width, h = vs.Height;
    const uint32_t flags = req->Flags;
    const uint32_t n = v->SliceCount ? v->SliceCount : 1u;
    const bool ms = Flag(r, RM_FLAG_MULTISAMPLED);

    stmCsSwitchToContext_krv(server, stream, 0);
    hwmProgramAllRanges_krv(server, 0, stream);
    HWM_RESERVED_RANGE_KRV range{1, r, rmSubResAllocationIndex(vs), 7, 0, 0, nullptr,
                                 HWM_RANGE_ACCESS_TARGET, 0};
    if (r->pFlagBuffer) {
        // The fast-clear bits of all slices are gathered before the main loop, because that loop
        // clears them as it resolves.
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t sub = 0;
            range.FlagA |= (int32_t)(ViewSlice(v, i, &sub)->Status & 1u);
        }
        hwmSwitchReservedRange_krv(server, &range, stream);
    }
    // The wait is recorded on the resource's sync state and then sent, ahead of the flush and of
    // the first draw. The matching fence request follows after the last draw.
    HWM_SYNC_WAITREQARG_KRV wait{r->pSync, 3, 7};
    hwmUpdateInternalWaitReq_krv(server, &wait);
    hwmSendInternalWaitReq_krv(server, stream);
    hwmFlushInvalidateCache_krv(server, 8, 8, stream);
    // The drain is sent once per pending request, and clearing the flag keeps later work from
    // repeating it.
    if (server->USharpDrainEnable && server->USharpDrainPending) {
        hwmDrainPsForUSharp_krv(server, stream);
        server->USharpDrainPending = 0;
    }
    rmiUpdateShadowBufferStatus_krv(server, stream, 0, 0);
    uint32_t* p = *stream;
    p[0] = 0x3000142Cu;
    p[1] = 0;
    p[2] = 0x3000182Cu;
    p[3] = 0;
    p[4] = 0x30000C00u;
    p[5] = ((r->MsaaMode & 3u) << 9) | (server->ClientModeBits & 3u);
    *stream = p + 6;
    stmSetFfcConfig_krv(server, 1, stream);

    // Bit 18 is masked out of each control word, so none can equal this start value and the first
    // slice drawn programs the target.
    uint32_t previous = 0xFFFFFFFFu;
    bool lostPacking = false;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t sub = 0;
        RM_SLICEINFO_KRV* sl = ViewSlice(v, i, &sub);
        uint16_t& status = r->pSubResources[sub].Status;
        bool fast = false, decompress = false, downSample = false;
        // A single-sampled slice loses only the status bits it resolves here: with status 3 and
        // just the fast-clear flag, bit 0 goes and bit 1 waits for another request. A slice with
        // nothing to do emits no draw.
        if (!ms) {
            fast = (flags & RM_RESOLVE_RT_FASTCLEAR) && (sl->Status & 1u);
            decompress = (flags & RM_RESOLVE_RT_COMPRESSED) && (sl->Status & 2u);
            if (fast) sl->Status &= (uint8_t)~1u;
            if (decompress) sl->Status &= (uint8_t)~2u;
            if (!fast && !decompress) continue;
        } else if ((flags & RM_RESOLVE_MODE0) && !(status & 0x10u)) {
            // Bit 0x10 of the sub-resource marks this mode as done. The slice's own bits are left
            // set, so a later odd-mode resolve still finds them, and the draw is sent even when
            // both are clear.
            status |= 0x10u;
            downSample = req->pDownSample != nullptr;
            fast = (sl->Status & 1u) != 0;
            decompress = (sl->Status & 2u) != 0;
        } else if ((flags & RM_RESOLVE_ODD_MODE) && !(status & 0x20u)) {
            // Bit 0x20 is set and the slice bits are cleared before the test, so a slice that
            // needs no draw also counts as done.
            status |= 0x20u;
            fast = (sl->Status & 1u) != 0;
            decompress = (sl->Status & 2u) != 0;
            sl->Status &= (uint8_t)~3u;
            if (!fast && !decompress) continue;
        } else {
            continue;
        }
        const uint32_t packing = (sl->Status >> 2) & 3u;
        // The per-slice bits are stripped from the view's format word and rebuilt below from this
        // slice's state, so nothing carries over from the slice before.
        uint32_t word = (req->pView->Image[RM_RT_IMAGE_FORMAT] & ~((1u << 12) | (1u << 14) | (1u << 15) | (1u << 18))) |
                        (1u << 16) | (1u << 17);
        if (packing) word |= 1u << 12;
        if (fast) word |= 1u << 14;
        if (decompress) word |= 1u << 15;
        // A slice cleared under another format is resolved with that format and its sRGB bit, not
        // with those of the view.
        if (sl->FastClearFormat != 0) {
            word = (word & ~0xFFu & ~(1u << 19)) | (sl->FastClearFormat & 0xFFu) |
                   (rmGetFormatInfo_krv(sl->FastClearFormat)->Srgb ? (1u << 19) : 0u);
        }
        // The target is programmed again only when the word differs. The slice number travels in
        // the draw packet, so equal slices can share one setup.
        if (word != previous) {
            rmiSetRtbyView_krv(server, req->pView, 0, word, stream);
            previous = word;
        }
        // The cursor is read again because rmiSetRtbyView may have moved it.
        p = *stream;
        if (fast) {
            p[0] = 0x30032468u;
            // The 16 clear bytes become four little-endian dwords: bytes 1, 2, 3, 4 give
            // 0x04030201.
            for (uint32_t k = 0; k < 4; ++k)
                p[1 + k] = (uint32_t)sl->FastClearValue[4 * k] | (uint32_t)sl->FastClearValue[4 * k + 1] << 8 |
                           (uint32_t)sl->FastClearValue[4 * k + 2] << 16 |
                           (uint32_t)sl->FastClearValue[4 * k + 3] << 24;
            p += 5;
        }
        uint32_t draw;
        if (downSample) {
            RM_DOWNSAMPLE_VIEW_KRV* dsv = req->pDownSample;
            RM_RESOURCE_KRV* dr = dsv->Head.pResource;
            const MM_ALLOCATION_KRV* da = rmSubResAllocation(dr, dsv->Head.SubResource);
            for (uint32_t k = 0; k < dsv->DwordCount; ++k) p[k] = dsv->Image[k];
            rmiAddReference_krv(server, da, sl->Offset, RM_REF_RENDER_TARGET, 0, 1, &p[5]);
            p += dsv->DwordCount;
            draw = 0xDC306800u;
        } else if (packing == 1) {
            draw = 0xDC309800u;
        } else {
            draw = 0xDC305800u;
        }
        // Every draw except 0xDC309800 ends the slice's packing, so its two status bits are
        // dropped and the range is released after the loop.
        if (packing != 0 && draw != 0xDC309800u) {
            sl->Status &= (uint8_t)~0xCu;
            lostPacking = true;
        }
        // Four dwords make up the draw: the code, the slice number within the view, a zero and the
        // size. For 1280 by 720 the last is 0x02D00500.
        p[0] = draw;
        p[1] = i & 0xFFFu;
        p[2] = 0;
        p[3] = (w & 0xFFFFu) | (h << 16);
        *stream = p + 4;
        hwmFlushInvalidateCache_krv(server, 8, 8, stream);
    }
    hwmFlushInvalidateCache_krv(server, 8, 8, stream);
    rmiUpdateShadowBufferStatus_krv(server, stream, 1, 1);
    uint32_t mask = 0;
    HWM_SYNC_FENCEREQARG_KRV fence{r->pSync, 7, 0, nullptr};
    hwmUpdateInternalFenceReq_krv(server, &fence);
    // The fence request fills in the mask, so it has to be read before the send that uses it.
    mask = fence.FenceMask;
    hwmSendInternalFenceReq_krv(server, &mask, stream);
    if (r->pFlagBuffer) {
        // The same range record is switched again with Bind at 0, undoing the switch made before
        // the draws.
        range.Bind = 0;
        hwmSwitchReservedRange_krv(server, &range, stream);
    }
    if (lostPacking) {
        // The fence and wait pair goes into the stream first, so the range is released behind the
        // draws that used it.
        hwmSendInternalFenceWaitPair_krv(server, 4, 7, stream);
        rmFreeMxuRange_krv(server, r, stream);
    }
    rmiSetFbDirtyMask_krv(server, r, v->SubResource);
    return QV_OK;
}

}  // extern "C"
