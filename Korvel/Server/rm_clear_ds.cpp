// Depth and stencil clears of depth-stencil views on the 3D engine (with the
// hierarchical-depth companion), their fast form through the flag rows, and
// the CPU clear of the depth and stencil planes.
#include <cstring>
#include <initializer_list>

#include "cm_api.h"
#include "hwm_cmd_emit.h"
#include "hwm_compute.h"
#include "hwm_core.h"
#include "hwm_fence.h"
#include "hwm_ffc.h"
#include "hwm_notify.h"
#include "hwm_range.h"
#include "hwm_waitstation.h"
#include "rm_blt.h"
#include "rm_blt_util.h"
#include "rm_clear.h"
#include "rm_create.h"
#include "rm_layout.h"
#include "rm_resolve.h"
#include "rm_rtprog.h"
#include "stm_bordercolor.h"
#include "tiv2_server.h"
#include "vog_format.h"

namespace {

#define CLR_ERROR(fmt, ...) \
    OS_PRINT(1u, "%s: " fmt " @ %s L%d\n", __func__, ##__VA_ARGS__, __func__, __LINE__)

constexpr auto Flag = rmiBltFlagOf;
uint32_t Mips(const RM_RESOURCE_KRV* r) { return r->MipLevels ? r->MipLevels : 1u; }

// The planes a depth-stencil view clears.
struct Planes {
    RM_RESOURCE_KRV* depth = nullptr;
    RM_RESOURCE_KRV* stencil = nullptr;
    RM_RESOURCE_KRV* zl1 = nullptr;
    // r must not be null. The stencil plane is the resource itself or its second companion; a
    // hierarchical plane that a partial CPU clear detached reads as none here.
    explicit Planes(RM_RESOURCE_KRV* r)
    {
        if (Flag(r, RM_FLAG_DEPTH)) depth = r;
        stencil = Flag(r, RM_FLAG_STENCIL) ? r : (r->pDepthCompanions ? r->pDepthCompanions->pSecond : nullptr);
        if (depth && depth->pDepthCompanions) zl1 = depth->pDepthCompanions->pFirst;
    }
};

bool SubOk(const RM_RESOURCE_KRV* r, uint32_t sub)
{
    return r && r->pSubResources && sub < r->SubResourceCount && r->pSubResources[sub].pSlices;
}

// -0.5 gives 0 and 1.5 gives 1; a NaN fails both comparisons and comes back unchanged.
float Clamp01(float d) { return d < 0.0f ? 0.0f : (d > 1.0f ? 1.0f : d); }
float AsFloat(uint32_t v)
{
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}
uint32_t Bits(float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

// The per-slice stores of a depth or stencil plane.
void StorePlane(RM_RESOURCE_KRV* r, const RM_VIEW_KRV* v, bool fast, bool whole, uint32_t value)
{
    // Keeps the slice records in step with the commands: bit 0 of Status and FastClearValue for a
    // fast clear, WholeClearValue for a whole one, neither for a partial slow one. The 16 bytes
    // are zeroed first because only four carry the value.
    for (uint32_t i = 0; i < v->SliceCount; ++i) {
        const uint32_t sub = v->SubResource + i * Mips(r);
        if (!SubOk(r, sub)) break;
        RM_SLICEINFO_KRV& s = r->pSubResources[sub].pSlices[0];
        if (fast) {
            s.Status |= 1u;
            std::memset(s.FastClearValue, 0, 16);
            std::memcpy(s.FastClearValue, &value, 4);
        }
        if (whole) {
            std::memset(s.WholeClearValue, 0, 16);
            std::memcpy(s.WholeClearValue, &value, 4);
        }
    }
}

// Nothing checks for room here: each dword must be covered by the reservation in
// rmClearDsView_krv.
void Put(uint32_t** c, std::initializer_list<uint32_t> words)
{
    for (uint32_t w : words) *(*c)++ = w;
}


// Calls f(address) for every sample of every pixel of the clipped rectangle
// of view slice i of a plane (its first slice record); the lock result.
template <typename F>
QVRESULT EachElement(TIV2Server_krv* server, RM_RESOURCE_KRV* r, uint32_t sub, uint8_t lock1,
                     const RMARG_CLEAR_KRV* c, uint32_t samples, F f)
{
    // A view that reaches past the plane's sub-resources is cleared as far as they go and still
    // succeeds.
    if (!SubOk(r, sub)) return QV_OK;
    const RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[sub];
    RMARG_CLEAR_KRV rc = *c;
    if (!rmiClipClearRect_krv(&rc, &s)) return QV_OK;
    RmLockedSub lk(server, r, sub, lock1);
    const QVRESULT res = lk.Lock();
    if (res < 0) return res;
    for (uint32_t y = rc.Top; y < rc.Bottom; ++y)
        for (uint32_t x = rc.Left; x < rc.Right; ++x)
            for (uint32_t smp = 0; smp < samples; ++smp)
                f(lk.base, (uint64_t)rmiCalcAddrOffset_krv(r, &s, s.pSlices, r->BitsPerElement, x, y, smp),
                  s.SliceSize);
    return QV_OK;
}

}  // namespace

extern "C" {

// Locks and writes each plane slice by slice: depth, then its hierarchical companion, then
// stencil. A failed lock returns at once and leaves what was written before it.
QVRESULT rmiCpuClearDsViews_krv(TIV2Server_krv* server, RMARG_CLEAR_KRV* c)
{
    if (server == nullptr || c == nullptr || c->pDsView == nullptr || c->pDsView->Head.pResource == nullptr) {
        CLR_ERROR("bad clear request");
        return QV_E_INVALIDARG;
    }
    RM_DEPTHSTENCIL_VIEW_KRV* view = c->pDsView;
    const RM_VIEW_KRV* v = &view->Head;
    Planes pl(v->pResource);
    // One lock mode serves all planes: the depth plane's sample flag decides it, or the view's
    // resource when there is no depth plane.
    const RM_RESOURCE_KRV* msaaFrom = pl.depth ? pl.depth : v->pResource;
    const uint8_t lock1 = (uint8_t)(RM_LOCK1_RAW | (Flag(msaaFrom, RM_FLAG_MULTISAMPLED) ? RM_LOCK1_DIRECT : 0u));
    const bool whole = (c->Flags & RM_CLEAR_WHOLE) != 0;
    if ((c->Flags & RM_CLEAR_DEPTH) && pl.depth) {
        RM_RESOURCE_KRV* d = pl.depth;
        if (pl.zl1 && !whole) {
            // A partial clear leaves the hierarchical depth stale: detach it,
            // but keep it owned so that destruction still releases it.
            d->pDepthCompanions->pDetachedFirst = pl.zl1;
            d->pDepthCompanions->pFirst = nullptr;
            pl.zl1 = nullptr;
        }
        const float D = Clamp01(AsFloat(c->Depth));
        uint32_t W = Bits(D);
        // For a depth passed as float bits, W becomes the plane's integer form unless bit 14 of
        // the view's depth image is set; then the float bits are stored as they are.
        if (!(c->Flags & RM_CLEAR_FORMATTED) && !(view->Image[RM_DS_IMAGE_DEPTH] & (1u << 14)))
            rmiConvertToFormattedZ_krv(rmiDepthCodeOf(d), &W, D);
        const uint32_t f = v->Format;
        const bool writes = f == 20 || f == 40 || f == 45 || f == 55 || f == 135;
        const uint32_t samples = 1u << (d->MsaaMode & 3u);
        for (uint32_t i = 0; i < v->SliceCount && writes; ++i) {
            const QVRESULT res = EachElement(server, d, v->SubResource + i * Mips(d), lock1, c, samples,
                                             [&](uint8_t* base, uint64_t at, uint32_t size) {
                                                 if (at + 4 <= size) std::memcpy(base + at, &W, 4);
                                             });
            if (res < 0) return res;
        }
        if (pl.zl1) {
            // Each 16-byte element holds the depth eight times as a half float: 1.0 is 0x3C00, so
            // each word is 0x3C003C00.
            const uint32_t H = f32_2_f16(Bits(D));
            const uint32_t word[4] = {H | (H << 16), H | (H << 16), H | (H << 16), H | (H << 16)};
            RMARG_CLEAR_KRV zc = *c;
            // The rectangle is scaled by the sample mode: mode 1 doubles the height, mode 2 both
            // sides, and mode 3 makes it 2 times as wide and 4 times as high, so Right 20 becomes
            // 40 and Bottom 20 becomes 80. Only a whole clear gets here, as a partial one dropped
            // the plane above.
            const uint32_t m = v->pResource->MsaaMode & 3u;
            zc.Left <<= m >> 1;
            zc.Right <<= m >> 1;
            zc.Top <<= (m + 1) >> 1;
            zc.Bottom <<= (m + 1) >> 1;
            for (uint32_t i = 0; i < v->SliceCount; ++i) {
                const QVRESULT res = EachElement(server, pl.zl1, v->SubResource + i * Mips(pl.zl1), lock1, &zc, 1,
                                                 [&](uint8_t* base, uint64_t at, uint32_t size) {
                                                     if (at + 16 <= size) std::memcpy(base + at, word, 16);
                                                 });
                if (res < 0) return res;
            }
        }
    }
    if ((c->Flags & RM_CLEAR_STENCIL) && pl.stencil) {
        RM_RESOURCE_KRV* s = pl.stencil;
        const uint8_t m = (uint8_t)c->StencilWriteMask, val = (uint8_t)c->Stencil;
        const uint32_t samples = 1u << (s->MsaaMode & 3u);
        for (uint32_t i = 0; i < v->SliceCount; ++i) {
            const QVRESULT res = EachElement(server, s, v->SubResource + i * Mips(s), lock1, c, samples,
                                             [&](uint8_t* base, uint64_t at, uint32_t size) {
                                                 // Only the masked bits change: old 0x5A with mask
                                                 // 0x0F and value 0x33 gives 0x53.
                                                 if (at < size) base[at] = (uint8_t)((base[at] & ~m) | (val & m));
                                             });
            if (res < 0) return res;
        }
    }
    return QV_OK;
}

// Decides for depth and stencil in turn whether flag rows suffice or a draw is needed, then
// reserves command space once, writes hierarchical depth, depth and stencil in that order, and
// records the new values. Both decisions come before the reservation because its size depends on
// them.
QVRESULT rmClearDsView_krv(TIV2Server_krv* server, RMARG_CLEAR_KRV* c)
{
    if (server == nullptr || c == nullptr || c->pDsView == nullptr || c->pDsView->Head.pResource == nullptr ||
        !SubOk(c->pDsView->Head.pResource, c->pDsView->Head.SubResource)) {
        CLR_ERROR("bad depth-stencil clear request");
        return QV_E_INVALIDARG;
    }
    const TIV2_REGISTRYOPTIONS_KRV& o = server->RegOptions;
    RM_DEPTHSTENCIL_VIEW_KRV* view = c->pDsView;
    RM_VIEW_KRV* v = &view->Head;
    RM_RESOURCE_KRV* vr = v->pResource;
    Planes pl(vr);
    const bool zl1 = (c->Flags & RM_CLEAR_DEPTH) && pl.zl1 && o.VOGDW_ZL1Enable;
    if (o.VOGDW_UseCPUClearViews) return rmiCpuClearDsViews_krv(server, c);
    // An empty rectangle succeeds before any resource state changes. The slice count must not be 0
    // further down, where SliceCount - 1 would wrap.
    if (v->SliceCount == 0 || !rmiClipClearRect_krv(c, &vr->pSubResources[v->SubResource])) return QV_OK;
    const uint32_t status = (c->Flags & RM_CLEAR_WHOLE) ? 1u : 2u;
    const bool whole = (c->Flags & RM_CLEAR_WHOLE) != 0;
    const uint32_t sub = v->SubResource;
    const bool doDepth = (c->Flags & RM_CLEAR_DEPTH) && pl.depth && SubOk(pl.depth, sub);
    const bool doStencil = (c->Flags & RM_CLEAR_STENCIL) && pl.stencil && SubOk(pl.stencil, sub);

    float D = 0;
    uint32_t F = 0, V = 0;
    RMARG_AUTOCLEARTRIGGER_KRV dt{}, st{};
    bool fastD = false, fastS = false;
    if (doDepth) {
        RM_RESOURCE_KRV* d = pl.depth;
        rmUpdateSubresourceDirtyStatus_krv(server, d, sub, v->SliceCount, status);
        const uint32_t code = rmiDepthCodeOf(d);
        if (c->Flags & RM_CLEAR_FORMATTED) {
            // With this code bit the 16-bit value moves up by 8: 0xABCD becomes 0xABCD00. D is
            // then derived from F, so both forms of the depth exist on either branch.
            F = (code & 2u) ? (c->Depth & 0xFFFFu) << 8 : c->Depth;
            rmiConvertFromFormattedZ_krv(code, &D, F);
        } else {
            D = Clamp01(AsFloat(c->Depth));
            rmiConvertToFormattedZ_krv(code, &F, D);
        }
        // The flag is settled before the request goes to the fast-clear test, and one left on by
        // an earlier use is cleared.
        c->Flags = (uint8_t)((c->Flags & ~RM_CLEAR_ZL1) | (zl1 ? RM_CLEAR_ZL1 : 0u));
        fastD = rmiCanRtDsAutoClear_krv(server, c, RM_AUTOCLEAR_DEPTH, &dt) != 0;
        if (fastD) {
            // The fast and uniform bits exclude each other: a fast clear drops the old value,
            // while a slow one must know whether the slices share one.
            c->Status = (uint8_t)((c->Status | RM_CLEAR_STATUS_DEPTH_FAST) & ~RM_CLEAR_STATUS_DEPTH_UNIFORM);
        } else {
            // A negative answer is an error and returns before any command space is held; bit 0
            // says that all view slices were fast-cleared with one value.
            const QVRESULT u = rmiUpdateAutoClearStatusBeforeFastClear_krv(server, v, RM_AUTOCLEAR_DEPTH);
            if (u < 0) return u;
            c->Status = (uint8_t)((c->Status & ~(RM_CLEAR_STATUS_DEPTH_FAST | RM_CLEAR_STATUS_DEPTH_UNIFORM)) |
                                  ((u & 1) ? RM_CLEAR_STATUS_DEPTH_UNIFORM : 0u));
        }
        // A sub-resource with Status bit 1 records the float bits, the others the formatted value.
        V = (d->pSubResources[sub].Status & 2u) ? Bits(D) : F;
    }
    if (doStencil) {
        rmUpdateSubresourceDirtyStatus_krv(server, pl.stencil, sub, v->SliceCount, status);
        fastS = rmiCanRtDsAutoClear_krv(server, c, RM_AUTOCLEAR_STENCIL, &st) != 0;
        if (fastS) {
            c->Status = (uint8_t)((c->Status | RM_CLEAR_STATUS_STENCIL_FAST) & ~RM_CLEAR_STATUS_STENCIL_UNIFORM);
        } else {
            const QVRESULT u = rmiUpdateAutoClearStatusBeforeFastClear_krv(server, v, RM_AUTOCLEAR_STENCIL);
            if (u < 0) return u;
            c->Status = (uint8_t)((c->Status & ~(RM_CLEAR_STATUS_STENCIL_FAST | RM_CLEAR_STATUS_STENCIL_UNIFORM)) |
                                  ((u & 1) ? RM_CLEAR_STATUS_STENCIL_UNIFORM : 0u));
        }
    }
    const bool ts = o.VOGDW_BridgeTimeStamp && o.VOGDW_DumpTimeStampForPresentClear;
    // Room is counted by path, and a plane that is not cleared counts as slow. Fast depth with 10
    // rows and slow stencil, without hierarchical depth or time stamps, reserve 150 + 535 = 685
    // dwords.
    const uint32_t dwords = (zl1 ? 401u : 0u) + (fastD ? 6u * dt.RowCount + 90u : 445u) +
                            (fastS ? 6u * st.RowCount + 90u : 535u) + (ts ? RM_CLEAR_TIMESTAMP_DWORDS : 0u);
    ContentFlagSet(server, 1);
    const HWM_CMD_EMIT_CTX_KRV ctx = hwmiEmitCtx_krv(server);
    uint32_t* start = nullptr;
    if (hwmEmitReserve_krv(&ctx, dwords, 16, 64 + dt.RowCount + st.RowCount, &start) != QV_OK || start == nullptr) {
        CLR_ERROR("no command space for %u dwords", dwords);
        return QV_E_INVALIDARG;
    }
    uint32_t* p = start;
    // The helpers take cur and move p through it, so p is the end of the written commands when the
    // space is released.
    uint32_t** cur = &p;
    hwmProgramAllRanges_krv(server, 0, cur);
    const bool slowD = doDepth && !fastD, slowS = doStencil && !fastS;
    HWM_RESERVED_RANGE_KRV dRange{}, sRange{};
    bool dBound = false, sBound = false;
    // A slow clear of a plane with a flag buffer binds a reserved range for its draw. The count
    // goes up with the bind and down with the unbind at the end, which reuses dRange, so the two
    // must stay paired.
    if (slowD && pl.depth->pFlagBuffer) {
        dRange = HWM_RESERVED_RANGE_KRV{1, pl.depth, 0, 7, (c->Status & RM_CLEAR_STATUS_DEPTH_UNIFORM) ? 1 : 0,
                                        (int32_t)((pl.depth->pSubResources[sub].pSlices[0].Status >> 2) & 3u),
                                        nullptr, HWM_RANGE_ACCESS_TARGET, 8};
        hwmSwitchReservedRange_krv(server, &dRange, cur);
        ++pl.depth->pFlagBuffer->BoundRangeCount;
        dBound = true;
    }
    if (slowS && pl.stencil->pFlagBuffer) {
        sRange = HWM_RESERVED_RANGE_KRV{1, pl.stencil, 0, 27, (c->Status & RM_CLEAR_STATUS_STENCIL_UNIFORM) ? 1 : 0,
                                        0, nullptr, HWM_RANGE_ACCESS_TARGET, 9};
        hwmSwitchReservedRange_krv(server, &sRange, cur);
        ++pl.stencil->pFlagBuffer->BoundRangeCount;
        sBound = true;
    }
    if (ts) BeginBridgeTimeStamp(server, 28u + (c->Flags & 7u), 0, cur);
    rmFlushInvalidateResource_krv(server, vr, RM_FLUSH_FOR_WRITE, cur);
    // With fast planes alone nothing is drawn, and the context switch and cache flushes are
    // skipped.
    const bool drawn = zl1 || slowD || slowS;
    if (drawn) {
        stmCsSwitchToContext_krv(server, cur, 0);
        if (zl1) hwmFlushInvalidateCache_krv(server, 1, 0, cur);
        if (slowD) hwmFlushInvalidateCache_krv(server, 2, 2, cur);
        if (slowS) hwmFlushInvalidateCache_krv(server, 4, 4, cur);
        if (server->USharpDrainEnable && server->USharpDrainPending) {
            hwmDrainPsForUSharp_krv(server, cur);
            server->USharpDrainPending = 0;
        }
        rmiUpdateShadowBufferStatus_krv(server, cur, 0, 0);
        Put(cur, {0x30000C00u, (server->ClientModeBits & 3u) | ((vr->MsaaMode & 3u) << 9)});
    }
    const uint32_t A = whole ? 1u : 0u;
    const uint32_t rect0 = (c->Top << 16) | (c->Left & 0xFFFFu), rect1 = (c->Bottom << 16) | (c->Right & 0xFFFFu);
    // The field holds the last slice index: 6 slices give 5 << 12 = 0x5000.
    const uint32_t sliceWord = ((v->SliceCount - 1u) & 0xFFFu) << 12;
    // Each plane passes the mask on to its fence request and takes the result back, so one send at
    // the end covers them all.
    uint32_t mask = 0;
    uint32_t Z = 0x08000000u;
    // Hierarchical depth goes first; the bit it adds to Z is carried into the depth and stencil
    // control words.
    if (zl1) {
        HWM_SYNC_WAITREQARG_KRV w{pl.zl1->pSync, 3, 4};
        hwmUpdateInternalWaitReq_krv(server, &w);
        hwmSendInternalWaitReq_krv(server, cur);
        rmiSetZl1byView_krv(server, view, cur);
        Put(cur, {0x30001008u, 0x08000010u, 0x30000D18u, Bits(D), server->Cmd.DsClear[0][A], sliceWord, rect0, rect1});
        rmFlushInvalidateResource_krv(server, pl.zl1, RM_FLUSH_FOR_WRITE, cur);
        HWM_SYNC_FENCEREQARG_KRV f{pl.zl1->pSync, 4, mask, nullptr};
        hwmUpdateInternalFenceReq_krv(server, &f);
        mask = f.FenceMask;
        Z = 0x08000010u;
    }
    // The fast form of a plane: the flag rows of its trigger.
    auto fastPlane = [&](RM_RESOURCE_KRV* r, const RMARG_AUTOCLEARTRIGGER_KRV& t) {
        // Uses pFlagBuffer and its ranges without a test: it runs only after
        // rmiCanRtDsAutoClear_krv agreed to the fast clear.
        HWM_SYNC_WAITREQARG_KRV w{r->pSync, 3, 4};
        hwmUpdateInternalWaitReq_krv(server, &w);
        hwmSendInternalWaitReq_krv(server, cur);
        RM_FLAGBUF_KRV* fb = r->pFlagBuffer->pFlagBuf;
        // Start counts bits and StartOffset bytes, hence the shift: 0x4000 gives 0x800.
        rmiWriteFlagRows_krv(server, fb, (fb->pRanges[sub].Start >> 3) + t.StartOffset, &t, 0, cur);
        HWM_SYNC_FENCEREQARG_KRV f{r->pSync, 4, mask, nullptr};
        hwmUpdateInternalFenceReq_krv(server, &f);
        mask = f.FenceMask;
    };
    if (doDepth) {
        RM_RESOURCE_KRV* d = pl.depth;
        if (fastD) {
            fastPlane(d, dt);
        } else {
            HWM_SYNC_WAITREQARG_KRV w{d->pSync, 3, 6};
            hwmUpdateInternalWaitReq_krv(server, &w);
            hwmSendInternalWaitReq_krv(server, cur);
            stmSetFfcConfig_krv(server, 6, cur);
            const uint32_t compressed = (d->pSubResources[sub].Status >> 1) & 1u;
            // Bits 13 and 14 of the stored image may be out of date, so both are rebuilt from the
            // state found now: an image of 0x6001 on a uniform, uncompressed plane gives 0x2001.
            const uint32_t desc = (view->Image[RM_DS_IMAGE_DEPTH] & ~((1u << 13) | (1u << 14))) |
                                  ((c->Status & RM_CLEAR_STATUS_DEPTH_UNIFORM) ? 1u << 13 : 0u) | (compressed << 14);
            rmiSetDepthbyView_krv(server, view, desc, cur);
            Z = (Z | 0x20000680u) & ~(1u << 8);
            // Only a partial clear of a compressed plane sets bit 8. Without hierarchical depth Z
            // is then 0x28000780, and 0x28000680 for a whole clear.
            if (!whole) Z |= ((desc >> 14) & 1u) << 8;
            Put(cur, {0x30001008u, Z, 0x3000142Cu, 2, 0x3000182Cu, 0x80, 0x30000D18u, F, 0x30000D1Cu, Bits(D)});
            // Tiles may still stand for the earlier fast-clear value, so the draw needs it; the
            // first slice's value serves for all because the uniform bit is set.
            if (c->Status & RM_CLEAR_STATUS_DEPTH_UNIFORM) {
                uint32_t fv;
                std::memcpy(&fv, d->pSubResources[sub].pSlices[0].FastClearValue, 4);
                Put(cur, {0x3000203Cu, fv});
            }
            Put(cur, {server->Cmd.DsClear[1][A], sliceWord, rect0, rect1});
            hwmFlushInvalidateCache_krv(server, 2, 2, cur);
            HWM_SYNC_FENCEREQARG_KRV f{d->pSync, 6, mask, nullptr};
            hwmUpdateInternalFenceReq_krv(server, &f);
            mask = f.FenceMask;
        }
        StorePlane(d, v, fastD, whole, V);
    }
    if (doStencil) {
        RM_RESOURCE_KRV* s = pl.stencil;
        const uint32_t sm = c->StencilWriteMask & 0xFFu;
        if (fastS) {
            fastPlane(s, st);
        } else {
            HWM_SYNC_WAITREQARG_KRV w{s->pSync, 3, 6};
            hwmUpdateInternalWaitReq_krv(server, &w);
            hwmSendInternalWaitReq_krv(server, cur);
            stmSetFfcConfig_krv(server, 6, cur);
            const uint32_t compressed = (s->pSubResources[sub].Status >> 1) & 1u;
            const uint32_t desc = (view->Image[RM_DS_IMAGE_STENCIL] & ~((1u << 13) | (1u << 14))) |
                                  ((c->Status & RM_CLEAR_STATUS_STENCIL_UNIFORM) ? 1u << 13 : 0u) | (compressed << 14);
            rmiSetStencilbyView_krv(server, view, desc, cur);
            // The stencil word starts from Z, so what depth set can carry over. With Z at
            // 0x08000000 it becomes 0x8800D000.
            uint32_t ctl = ((Z & 0xAFFF2FFCu) | 0x8000D000u) & ~(1u << 13);
            // Bit 13 is added where old stencil must survive, under a partial write mask or in a
            // partial clear of a compressed plane: 0x8800D000 becomes 0x8800F000.
            if (sm != 0xFFu || (!whole && (desc & (1u << 14)))) ctl |= 1u << 13;
            Put(cur, {0x30001008u, ctl, 0x3000142Cu, 2, 0x3000182Cu, 0x80, 0x30000D18u, c->Stencil & 0xFFu,
                      0x30001418u, sm << 20, 0x3000141Cu, sm << 20, server->Cmd.DsClear[2][A], sliceWord, rect0,
                      rect1});
            hwmFlushInvalidateCache_krv(server, 4, 4, cur);
            HWM_SYNC_FENCEREQARG_KRV f{s->pSync, 6, mask, nullptr};
            hwmUpdateInternalFenceReq_krv(server, &f);
            mask = f.FenceMask;
        }
        StorePlane(s, v, fastS, whole, c->Stencil & 0xFFu);
    }
    if (ts) EndBridgeTimeStamp(server, cur);
    hwmSendInternalFenceReq_krv(server, &mask, cur);
    // The opening call ran only for a draw, so the closing one has the same condition.
    if (drawn) rmiUpdateShadowBufferStatus_krv(server, cur, 1, (slowD || slowS) ? 1u : 0u);
    if (dBound) {
        dRange.Bind = 0;
        hwmSwitchReservedRange_krv(server, &dRange, cur);
        --pl.depth->pFlagBuffer->BoundRangeCount;
    }
    if (sBound) {
        sRange.Bind = 0;
        hwmSwitchReservedRange_krv(server, &sRange, cur);
        --pl.stencil->pFlagBuffer->BoundRangeCount;
    }
    // The space ends at p, so nothing may be written through cur after this.
    hwmEmitRelease_krv(&ctx, start, p);
    ContentFlagSet(server, 0);
    if (server->hCmdManager) cmAddSplitPoint(server->hCmdManager, 0);
    hwmNotify_krv(server, HWM_NOTIFY_DRAW);
    if (ts && o.VOGDW_DumpFrameBase == 0) DumpBridgeTimeStampList(server);
    if (o.VOGDW_SignatureMode == 2) server->Pending3DSignature = 1;
    rmiSetFbDirtyMask_krv(server, vr, sub);
    // The last argument picks the plane, 1 for depth and 0 for stencil.
    if (doDepth) rmiSetDsViewCompressState_krv(server, view, 1);
    if (doStencil) rmiSetDsViewCompressState_krv(server, view, 0);
    return QV_OK;
}

}  // extern "C"
