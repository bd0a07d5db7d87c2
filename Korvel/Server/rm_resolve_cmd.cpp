// The resolve writers: a colour sub-resource through render-target views
// in batches of slices, a depth and stencil sub-resource through the
// depth-stencil pipeline with their flag buffers bound.
#include <cstring>
#include <initializer_list>

#include "cm_api.h"
#include "cm_space.h"
#include "hwm_compute.h"
#include "hwm_core.h"
#include "hwm_fence.h"
#include "hwm_ffc.h"
#include "hwm_notify.h"
#include "hwm_range.h"
#include "hwm_waitstation.h"
#include "rm_resolve.h"
#include "rm_rtprog.h"
#include "rm_view.h"
#include "tiv2_server.h"
#include "vog_format.h"

namespace {

// Writes the commands that turn compressed, fast-cleared or multisampled content into plain data.
// Colour goes through temporary render-target views in batches of slices, while depth and stencil
// are handled together in one command sequence. Both writers append to the caller's stream, or
// with a null stream reserve their own space, hold the flag buffer's BoundRangeCount up meanwhile
// and send a draw notification at the end. The depth-stencil writer takes the work bits out of the
// slice status before it writes commands.
#define RSC_ERROR(fmt, ...) \
    OS_PRINT(1u, "%s: " fmt " @ %s L%d\n", __func__, ##__VA_ARGS__, __func__, __LINE__)

bool Flag(const RM_RESOURCE_KRV* r, unsigned bit) { return rmFlagTest(r->Flags, bit); }
uint32_t Depth(const RM_SUBRESOURCEINFO_KRV& s) { return s.Depth ? s.Depth : 1u; }

// Own command space of a resolve: content flag 1, reservation, release,
// content flag 0 and a split point.
class OwnSpace {
public:
    // Reserves nothing yet. An object that is never opened does nothing on destruction, which the
    // depth-stencil writer relies on when it has a caller's stream.
    explicit OwnSpace(TIV2Server_krv* s) : server_(s) {}
    ~OwnSpace() { Close(); }
    uint32_t** Open(uint32_t dwords)
    {
        // The content flag goes up before the reservation, so the failure path must take it down
        // again. There start_ stays null, which turns the later Close into a no-op.
        ContentFlagSet(server_, 1);
        const HWM_CMD_EMIT_CTX_KRV ctx = hwmiEmitCtx_krv(server_);
        if (hwmEmitReserve_krv(&ctx, dwords, 16, 64, &start_) != QV_OK || start_ == nullptr) {
            start_ = nullptr;
            ContentFlagSet(server_, 0);
            return nullptr;
        }
        cursor_ = start_;
        // The writers advance the cursor through this pointer, and Close reads it as the end of
        // the written words. It points into this object and must not outlive it.
        return &cursor_;
    }
    void Close()
    {
        // Makes a second call harmless: the destructor still runs after an explicit Close.
        if (start_ == nullptr) return;
        const HWM_CMD_EMIT_CTX_KRV ctx = hwmiEmitCtx_krv(server_);
        hwmEmitRelease_krv(&ctx, start_, cursor_);
        ContentFlagSet(server_, 0);
        if (server_->hCmdManager) cmAddSplitPoint(server_->hCmdManager, 0);
        start_ = nullptr;
    }

private:
    TIV2Server_krv* server_;
    uint32_t* start_ = nullptr;
    uint32_t* cursor_ = nullptr;
};

// Batch size of the colour resolve under the command-space limit: at least
// one slice.
uint32_t BatchSlices(const TIV2Server_krv* server)
{
    // A limit of 1000 gives (1000 - 338) / 24 = 27 slices. Limits up to 362 return 1 at once,
    // which also avoids unsigned wrap-around below 338 and a batch of 0, with which the caller's
    // loop would not advance.
    const uint32_t l = server->CmdSpaceLimit;
    if (l <= RM_RT_RESOLVE_BASE_DWORDS + RM_RT_RESOLVE_SLICE_DWORDS) return 1;
    return (l - RM_RT_RESOLVE_BASE_DWORDS) / RM_RT_RESOLVE_SLICE_DWORDS;
}

// Both writers index pSubResources directly after this check, so the range test on the
// sub-resource belongs here.
bool RequestValid(const TIV2Server_krv* server, const RMARG_RESOLVE_KRV* req)
{
    if (server == nullptr || req == nullptr || req->pResource == nullptr ||
        req->pResource->pSubResources == nullptr || req->SubResource >= req->pResource->SubResourceCount) {
        RSC_ERROR("bad resolve request");
        return false;
    }
    return true;
}

// One depth-stencil part and what it takes.
struct Part {
    // Null when the resource has no such part.
    RM_RESOURCE_KRV* r = nullptr;
    // Each is 0 or 1, taken from bits 0 and 1 of the first slice's status.
    uint32_t fast = 0, compressed = 0;
    bool resolved = false;
    // Set once the flag-buffer range has been switched in, so that exactly those ranges are
    // switched out at the end.
    bool bound = false;
};

}  // namespace

extern "C" {

QVRESULT rmiResolveRtSubresource_krv(TIV2Server_krv* server, RMARG_RESOLVE_KRV* req, uint32_t** stream)
{
    if (!RequestValid(server, req)) return QV_E_INVALIDARG;
    RM_RESOURCE_KRV* r = req->pResource;
    const uint32_t sub = req->SubResource;
    const uint32_t slices = r->Dimension == RM_DIMENSION_VOLUME ? Depth(r->pSubResources[sub]) : 1u;
    // The batch limit applies only to space reserved here; in a caller's stream all slices go out
    // in one round.
    const uint32_t batch = stream ? slices : BatchSlices(server);
    RM_FLAGBUF_STATE_KRV* fb = r->pFlagBuffer;
    // Held across all batches. The loop is therefore left by break and not by return, so that the
    // matching decrement below is reached.
    if (!stream && fb) ++fb->BoundRangeCount;
    QVRESULT result = QV_OK;
    for (uint32_t first = 0; first < slices && result >= 0; first += batch) {
        // The last batch takes what is left: 60 slices in batches of 27 go out as 27, 27 and 6.
        const uint32_t n = slices - first < batch ? slices - first : batch;
        RM_RENDERTARGET_VIEW_KRV view{};
        view.Head.ViewType = RM_VIEW_KIND_RENDER_TARGET;
        view.Head.pResource = r;
        view.Head.Dimension = r->Dimension;
        view.Head.SubResource = sub;
        view.Head.FirstSlice = first;
        view.Head.SliceCount = n;
        view.Head.MipCount = 1;
        view.Head.Format = r->Hw_Surf_Format;
        RM_CREATEVIEW_ARG_KRV arg{&view};
        result = rmCreateRenderTargetView_krv(server, &arg);
        if (result < 0) break;
        RM_DOWNSAMPLE_VIEW_KRV down{};
        RM_RTVIEW_RESOLVE_KRV rr{req->Flags, &view, nullptr};
        // A down-sample target is attached only for a multisampled resolve in mode 0 whose
        // resource has a non-multisampled copy. It covers the same slices in the copy's own
        // format. If setting it up fails, pDownSample stays null and the resolve goes on without
        // it.
        if ((req->Flags & RM_RESOLVE_MSAA) && (req->Flags & RM_RESOLVE_MODE0) && r->pNonMsaa &&
            r->pNonMsaa->pCopy) {
            down.Head = view.Head;
            down.Head.pResource = r->pNonMsaa->pCopy;
            down.Head.Format = r->pNonMsaa->pCopy->Hw_Surf_Format;
            if (rmSetDownSampleView_krv(server, &down) == QV_OK) rr.pDownSample = &down;
        }
        if (stream) {
            result = rmiSendRtViewResolveCmd_krv(server, &rr, stream);
        } else {
            // Lives for one round of the loop, so each batch is released and split off before the
            // next one reserves. For 27 slices the reservation is 24 * 27 + 338 = 986 dwords.
            OwnSpace space(server);
            uint32_t** c = space.Open(RM_RT_RESOLVE_SLICE_DWORDS * n + RM_RT_RESOLVE_BASE_DWORDS);
            if (c == nullptr) {
                RSC_ERROR("no command space for %u slices", n);
                result = QV_E_INVALIDARG;
                break;
            }
            result = rmiSendRtViewResolveCmd_krv(server, &rr, c);
        }
    }
    if (!stream) {
        if (fb) --fb->BoundRangeCount;
        hwmNotify_krv(server, HWM_NOTIFY_DRAW);
    }
    return result;
}

QVRESULT rmiResolveDsSubresource_krv(TIV2Server_krv* server, RMARG_RESOLVE_KRV* req, uint32_t** stream)
{
    if (!RequestValid(server, req)) return QV_E_INVALIDARG;
    RM_RESOURCE_KRV* r = req->pResource;
    const uint32_t sub = req->SubResource;
    const uint32_t flags = req->Flags;
    Part dp, sp;
    if (Flag(r, RM_FLAG_DEPTH)) dp.r = r;
    sp.r = Flag(r, RM_FLAG_STENCIL) ? r : (r->pDepthCompanions ? r->pDepthCompanions->pSecond : nullptr);
    // A stencil part without this sub-resource is dropped, and depth goes on alone.
    if (sp.r && sub >= sp.r->SubResourceCount) sp.r = nullptr;
    // This and the dirty test come before the status changes, so an early return leaves the
    // pending bits as they were.
    if (!server->RegOptions.ResolveEnable) return QV_OK;
    if (!(dp.r && Flag(dp.r, RM_FLAG_DIRTY)) && !(sp.r && Flag(sp.r, RM_FLAG_DIRTY))) return QV_OK;
    for (Part* p : {&dp, &sp}) {
        if (p->r == nullptr) continue;
        const bool depth = p == &dp;
        RM_SUBRESOURCEINFO_KRV& s = p->r->pSubResources[sub];
        RM_SLICEINFO_KRV& s0 = s.pSlices[0];
        if (flags & RM_RESOLVE_MSAA) {
            // Flags from rmResolveSubresource_krv carry either the mode 0 bit or the odd-mode bit,
            // so from there only odd modes get past this test. Status bit 0x20 is the one that
            // function checks, so setting it keeps a later request from repeating the work.
            if ((!(flags & RM_RESOLVE_MODE0) || (s.Status & 0x10u)) && (flags & RM_RESOLVE_ODD_MODE) &&
                !(s.Status & 0x20u)) {
                s.Status |= 0x20u;
                p->fast = s0.Status & 1u;
                p->compressed = (s0.Status >> 1) & 1u;
                s0.Status &= (uint8_t)~3u;
            }
        } else {
            // Only the requested kinds are taken. With RM_RESOLVE_Z_FASTCLEAR alone and status 3,
            // fast becomes 1, compressed stays 0 and the status is left at 2.
            if (flags & (depth ? RM_RESOLVE_Z_FASTCLEAR : RM_RESOLVE_S_FASTCLEAR)) {
                p->fast = s0.Status & 1u;
                s0.Status &= (uint8_t)~1u;
            }
            if (flags & (depth ? RM_RESOLVE_Z_COMPRESSED : RM_RESOLVE_S_COMPRESSED)) {
                p->compressed = (s0.Status >> 1) & 1u;
                s0.Status &= (uint8_t)~2u;
            }
        }
        p->resolved = p->fast || p->compressed;
    }
    if (!dp.resolved && !sp.resolved) return QV_OK;

    OwnSpace space(server);
    uint32_t** c = stream;
    if (c == nullptr) {
        c = space.Open(RM_DS_RESOLVE_DWORDS);
        if (c == nullptr) {
            RSC_ERROR("no command space");
            return QV_E_INVALIDARG;
        }
        for (Part* p : {&dp, &sp})
            if (p->resolved && p->r->pFlagBuffer) ++p->r->pFlagBuffer->BoundRangeCount;
    }
    stmCsSwitchToContext_krv(server, c, 0);
    hwmProgramAllRanges_krv(server, 0, c);
    HWM_RESERVED_RANGE_KRV dRange{1, dp.r, 0, 7, (int32_t)dp.fast, 0, nullptr, HWM_RANGE_ACCESS_TARGET, 8};
    HWM_RESERVED_RANGE_KRV sRange{1, sp.r, 0, 27, (int32_t)sp.fast, 0, nullptr, HWM_RANGE_ACCESS_TARGET, 9};
    if (dp.resolved && dp.r->pFlagBuffer) {
        // Bits 2 and 3 of the slice status survive the clearing above, which touches only bits 0
        // and 1. Status 0x0C gives 3.
        dRange.FlagB = (int32_t)((dp.r->pSubResources[sub].pSlices[0].Status >> 2) & 3u);
        hwmSwitchReservedRange_krv(server, &dRange, c);
        dp.bound = true;
    }
    if (sp.resolved && sp.r->pFlagBuffer) {
        hwmSwitchReservedRange_krv(server, &sRange, c);
        sp.bound = true;
    }
    for (Part* p : {&dp, &sp}) {
        if (!p->resolved) continue;
        // Waits are gathered for each resolved part and sent together by the one call after the
        // loop.
        HWM_SYNC_WAITREQARG_KRV w{p->r->pSync, 3, 6};
        hwmUpdateInternalWaitReq_krv(server, &w);
    }
    hwmSendInternalWaitReq_krv(server, c);
    if (server->USharpDrainEnable && server->USharpDrainPending) {
        hwmDrainPsForUSharp_krv(server, c);
        server->USharpDrainPending = 0;
    }
    hwmFlushInvalidateCache_krv(server, 6, 6, c);
    rmiUpdateShadowBufferStatus_krv(server, c, 0, 0);
    uint32_t* p = *c;
    p[0] = 0x30000C00u;
    // The low two bits of the MSAA mode go to bits 9 and 10: mode 2 with client bits 1 gives
    // 0x401.
    p[1] = ((r->MsaaMode & 3u) << 9) | (server->ClientModeBits & 3u);
    *c = p + 2;
    stmSetFfcConfig_krv(server, 6, c);
    // Builds up over both blocks: depth writes 0x780, and stencil after it writes 0xF780, or
    // 0xF000 when it is alone.
    uint32_t ctrl = 0;
    if (dp.resolved) {
        const RM_SUBRESOURCEINFO_KRV& s = dp.r->pSubResources[sub];
        // The fast bit moves to bit 13 and the compressed bit to bit 14, so both together pass
        // 0x6000.
        rmiSetDepthbyResource_krv(server, dp.r, sub, (dp.fast << 13) | (dp.compressed << 14), c);
        uint32_t clear;
        // Takes the first four bytes of the clear value as raw bits, without any numeric
        // conversion.
        std::memcpy(&clear, s.pSlices[0].WholeClearValue, 4);
        ctrl = 0x780;
        // The last word packs the size with the height in the upper half: 1024 by 768 becomes
        // 0x03000400.
        const uint32_t words[] = {0x3000203Cu, clear, 0x3000142Cu, 2, 0x3100182Cu, 128, 128,
                                  0x30001008u, ctrl, 0xDC304800u, 0, 0, (s.Width & 0xFFFFu) | (s.Height << 16)};
        std::memcpy(*c, words, sizeof words);
        *c += sizeof words / 4;
        hwmFlushInvalidateCache_krv(server, 2, 2, c);
    }
    if (sp.resolved) {
        const RM_SUBRESOURCEINFO_KRV& s = sp.r->pSubResources[sub];
        rmiSetStencilbyResource_krv(server, sp.r, sub, (sp.fast << 13) | (sp.compressed << 14), c);
        ctrl |= 0xF000u;
        const uint32_t words[] = {0x3000142Cu, 2, 0x3100182Cu, 128, 128, 0x30001008u, ctrl, 0xDC303800u,
                                  0, 0, (s.Width & 0xFFFFu) | (s.Height << 16)};
        std::memcpy(*c, words, sizeof words);
        *c += sizeof words / 4;
        hwmFlushInvalidateCache_krv(server, 4, 4, c);
    }
    rmiUpdateShadowBufferStatus_krv(server, c, 1, 1);
    // Each request receives the mask returned by the one before, so a single send covers depth and
    // stencil.
    uint32_t mask = 0;
    for (Part* q : {&dp, &sp}) {
        if (!q->resolved) continue;
        HWM_SYNC_FENCEREQARG_KRV f{q->r->pSync, 6, mask, nullptr};
        hwmUpdateInternalFenceReq_krv(server, &f);
        mask = f.FenceMask;
    }
    hwmSendInternalFenceReq_krv(server, &mask, c);
    // The same range descriptions are used again with Bind 0, after the fence request and only for
    // parts that were bound.
    if (dp.bound) {
        dRange.Bind = 0;
        hwmSwitchReservedRange_krv(server, &dRange, c);
    }
    if (sp.bound) {
        sRange.Bind = 0;
        hwmSwitchReservedRange_krv(server, &sRange, c);
    }
    for (Part* q : {&dp, &sp})
        if (q->resolved) rmiSetFbDirtyMask_krv(server, q->r, sub);
    if (stream == nullptr) {
        // Closed by hand so that the commands are released before the counts drop and the
        // notification goes out; the destructor would run only after both.
        space.Close();
        for (Part* q : {&dp, &sp})
            if (q->resolved && q->r->pFlagBuffer) --q->r->pFlagBuffer->BoundRangeCount;
        hwmNotify_krv(server, HWM_NOTIFY_DRAW);
    }
    return QV_OK;
}

}  // extern "C"
