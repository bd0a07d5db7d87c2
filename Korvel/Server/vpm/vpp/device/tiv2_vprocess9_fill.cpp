// The video process device's fills around the video (3D-engine view clears
// on TRB1, VPP fills on TRB2) and the TRB1 3D-engine alpha blend.
#include <cstring>

#include "rm_blt.h"
#include "rm_view.h"
#include "tiv2_server.h"
#include "tiv2_vprocess9.h"
#include "tiv2_vprocess9_util.h"
#include "vpm9_blt_arg.h"
#include "vpm9_blt.h"
#include "vpm9_clear.h"
#include "vpm9_fence.h"
#include "vpp_format.h"
#include "vpp_log.h"

namespace {

// The up to four bands of the target area outside the video, in the order
// left, top, right, bottom; absent bands are empty.
struct Bands {
    TIV2_RECT r[4];
    // This flag alone tells whether a band exists. With no gap NearEdge still gives an edge 8
    // pixels in, so the rectangle of an absent band need not be empty and must not be used without
    // testing the flag.
    bool on[4];
};

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

uint32_t Area(const TIV2_RECT& r)
{
    return (uint32_t)(r.right - r.left) * (uint32_t)(r.bottom - r.top);
}

// Adds the areas of the present bands. The bands from ViewBands overlap in the corners, which are
// then counted twice, so the sum can exceed the area really covered.
uint32_t Sum(const Bands& b)
{
    uint32_t s = 0;
    for (int i = 0; i < 4; ++i)
        if (b.on[i]) s += Area(b.r[i]);
    return s;
}

// A gap of at most 8 pixels becomes a band of 8.
int32_t NearEdge(int32_t edge, int32_t video, int32_t sign)
{
    // The sign is 1 for left and top edges and -1 for right and bottom. Edge 0 with video at 5
    // gives 8; edge 1920 with video at 1915 gives 1912; a gap of 20 keeps the video's edge. A
    // widened band reaches into the video rectangle.
    return (video - edge) * sign <= 8 ? edge + 8 * sign : video;
}

// TRB1: left and right bands take the full height, top and bottom the
// full width.
Bands ViewBands(const TIV2_RECT& v, const TIV2_RECT& t)
{
    Bands b{};
    b.on[0] = v.left > t.left;
    // The clamp to the opposite edge matters when the target area is narrower than the 8 pixels
    // NearEdge may add.
    b.r[0] = {t.left, t.top, Min(NearEdge(t.left, v.left, 1), t.right), t.bottom};
    b.on[1] = v.top > t.top;
    b.r[1] = {t.left, t.top, t.right, Min(NearEdge(t.top, v.top, 1), t.bottom)};
    b.on[2] = v.right < t.right;
    b.r[2] = {Max(NearEdge(t.right, v.right, -1), t.left), t.top, t.right, t.bottom};
    b.on[3] = v.bottom < t.bottom;
    b.r[3] = {t.left, Max(NearEdge(t.bottom, v.bottom, -1), t.top), t.right, t.bottom};
    return b;
}

// TRB2: the side bands aligned to 32 bytes of the first plane, the top and
// bottom bands only between them.
Bands VppBands(const TIV2_RECT& v, const TIV2_RECT& t, uint32_t unit)
{
    // The mask works only if unit is a power of two. The unit is in pixels: 32 for one byte per
    // pixel, 16 for two, 8 for four.
    const int32_t mask = ~(int32_t)(unit - 1u);
    auto up = [&](int32_t x) { return (x + (int32_t)unit - 1) & mask; };
    auto down = [&](int32_t x) { return x & mask; };
    Bands b{};
    b.on[0] = v.left > t.left;
    // The left band's inner edge is rounded up and the right band's down, so both grow toward the
    // video. With a unit of 32, a left edge of 100 becomes 128 and a right edge of 1820 becomes
    // 1792.
    b.r[0] = {t.left, t.top, Min(up(NearEdge(t.left, v.left, 1)), t.right), t.bottom};
    b.on[2] = v.right < t.right;
    b.r[2] = {Max(down(NearEdge(t.right, v.right, -1)), t.left), t.top, t.right, t.bottom};
    // The side bands must be computed first, because the top and bottom bands run between their
    // aligned inner edges. An absent side band falls back to the target's own edge.
    const int32_t l = b.on[0] ? b.r[0].right : t.left;
    const int32_t r = b.on[2] ? b.r[2].left : t.right;
    b.on[1] = v.top > t.top;
    b.r[1] = {l, t.top, r, Min(NearEdge(t.top, v.top, 1), t.bottom)};
    b.on[3] = v.bottom < t.bottom;
    b.r[3] = {l, Max(NearEdge(t.bottom, v.bottom, -1), t.top), r, t.bottom};
    return b;
}

bool Tiled(const RM_RESOURCE_KRV* r) { return rmFlagTest(r->Flags, DEV_RMF_TILED); }

}  // namespace

// Clears the bands through a render-target view made for this call, then flushes the 3D engine.
QVRESULT TIV2VideoProcess9_krv::FastTargetColorFill(RM_RESOURCE_KRV* target, uint32_t sub,
                                                    const TIV2_RECT* video, const TIV2_RECT* area,
                                                    uint32_t color)
{
    if (!target || !video || !area) return VPROC_E_REFUSED;
    RM_RENDERTARGET_VIEW_KRV view;
    const QVRESULT made = vpmiMakeRtView(m_pServer, target, sub, &view);
    if (made < 0) {
        PrintLog(":VPP: FastTargetColorFill() Fail to create RT View!!!\r\n");
        return made;
    }
    const TIV2_RECT& t = *area;
    const Bands b = ViewBands(*video, t);
    QVRESULT rc = QV_OK;
    // Above a quarter of the area one clear of everything replaces the separate ones, and it
    // covers the video rectangle too. In a 1920x1080 area the limit is 518400 pixels: two bands of
    // 140 rows make 537600 and clear the whole, two of 100 rows make 384000 and are cleared
    // singly.
    if (Sum(b) > (Area(t) >> 2)) {
        rc = vpmiClearRtRect(m_pServer, &view, t, color);
    } else {
        for (int i = 0; i < 4; ++i)
            if (b.on[i]) rc = vpmiClearRtRect(m_pServer, &view, b.r[i], color);
    }
    vpmi9_ForceFlush3D(m_pServer, nullptr);
    return rc;
}

QVRESULT TIV2VideoProcess9_krv::VPPFastTargetColorFill(RM_RESOURCE_KRV* target, uint32_t sub,
                                                       const TIV2_RECT* video, const TIV2_RECT* area,
                                                       uint32_t color)
{
    if (!target || !video || !area) return VPROC_E_REFUSED;
    const uint32_t bpp = GetSurfaceBpp(target->Hw_Surf_Format);
    // A zero pixel size is refused here because it is the divisor of the alignment unit below.
    if (bpp == 0) {
        PrintLog(VPP_LOG_ERR "VPPFastTargetColorFill: format %d has no pixel size.\n",
                 (int)target->Hw_Surf_Format);
        return VPROC_E_REFUSED;
    }
    const TIV2_RECT& t = *area;
    const Bands b = VppBands(*video, t, 32u / bpp);
    VPM9_CLEAR_ARG_KRV c;
    std::memset(&c, 0, sizeof c);
    c.pResource = target;
    c.SubResIdx = sub;
    c.Color.Word[0] = color;
    QVRESULT rc = QV_OK;
    // The limit here is half the area, not a quarter: the two 140-row bands of a 1920x1080 area,
    // 537600 pixels, stay under 1036800 and are filled singly. With no band the sum is 0 and
    // nothing is cleared.
    if (Sum(b) <= (Area(t) >> 1)) {
        for (int i = 0; i < 4; ++i)
            if (b.on[i]) {
                c.Rect = b.r[i];
                rc = vpm9_Clear_krv(m_pServer, &c);
            }
    } else {
        c.Rect = t;
        rc = vpm9_Clear_krv(m_pServer, &c);
    }
    return rc;
}

// Blends straight into the destination when it is tiled and of format 80 or 81. Otherwise it
// blends in a pooled surface of the destination's size and copies the result back.
QVRESULT TIV2VideoProcess9_krv::vpm_3DBlend_krv(TIV2Server_krv* server, VPM9_BLT_ARG_KRV* a,
                                                uint32_t constAlpha, float alpha)
{
    if (!server || !a || !a->pSrcResource || !a->pDstResource) return VPROC_E_REFUSED;
    RM_RESOURCE_KRV* dst = a->pDstResource;
    const Hw_Surf_Format f = dst->Hw_Surf_Format;
    if (f != 69 && f != 80 && f != 81 && f != 99) {
        PrintLog("TIV2VideoProcess9_krv::vpm_3DBlend_krv can't support this dst fmt %d !!!\r\n", (int)f);
        return VPROC_E_REFUSED;
    }
    // Pending 3D work is flushed before waiting on the two allocations, so that work which uses
    // them is not still held back during the wait.
    vpmi9_ForceFlush3D(server, nullptr);
    const MM_ALLOCATION_KRV* sa = rmSubResAllocation(a->pSrcResource, a->SrcSubResIdx);
    const MM_ALLOCATION_KRV* da = rmSubResAllocation(dst, a->DstSubResIdx);
    if (sa && vpmi_AllocationNeedSync(sa)) vpmi_WaitAllocationAccessFinished(server, sa, 1);
    if (da && vpmi_AllocationNeedSync(da)) vpmi_WaitAllocationAccessFinished(server, da, 3);

    const TIV2_RECT whole{0, 0, (int32_t)dst->Width, (int32_t)dst->Height};
    RM_RESOURCE_KRV* target = dst;
    uint32_t targetSub = a->DstSubResIdx;
    RM_RESOURCE_KRV* blend = nullptr;
    if (!Tiled(dst) || (f != 80 && f != 81)) {
        blend = m_Pool.NewXRGBTDstSizeResource(3, dst->Width, dst->Height);
        if (!blend) {
            PrintLog("TIV2VideoProcess9_krv::vpm_3DBlend_krv Fail to create ARGBT resource from Pool!!!\r\n");
            return VPROC_E_REFUSED;
        }
        target = blend;
        // Successive frames rotate through sub-resources 0 to 2; frame 7 uses 1.
        targetSub = FrameCounter % 3u;
        // The destination's present content goes into the pooled surface first, because the blend
        // mixes the source with what is already there and the whole surface is copied back later.
        const RMARG_BLT_KRV copy = vpmiBlt3DRequest(dst, a->DstSubResIdx, whole, blend, targetSub, whole);
        rmBlt_krv(server, &copy);
        vpmi9_ForceFlush3D(server, nullptr);
    }
    // The caller's destination rectangle fits either target unchanged, since the pooled surface
    // has the destination's size.
    RMARG_BLT_KRV b = vpmiBlt3DRequest(a->pSrcResource, a->SrcSubResIdx, a->SrcRect, target, targetSub, a->DstRect);
    rmBltSetFlag(&b, RM_BLT_ALPHA_BLEND, true);
    if (constAlpha) {
        rmBltSetFlag(&b, RM_BLT_CONST_ALPHA, true);
        // The product is truncated: 0.5 gives 127 and 1.0 gives 255. Nothing clamps it, so alpha
        // is expected between 0 and 1. Without constAlpha the alpha argument is ignored and the
        // pixels' own alpha is used.
        b.Alpha = (uint32_t)(int32_t)(alpha * 255.0f);
    } else {
        rmBltSetFlag(&b, RM_BLT_PIXEL_ALPHA, true);
    }
    const QVRESULT blended = rmBlt_krv(server, &b);
    vpmi9_ForceFlush3D(server, rmSubResAllocation(target, targetSub));
    if (!blend) return blended;

    QVRESULT rc;
    if (Tiled(dst)) {
        PrintLog("TIV2VideoProcess9_krv::vpm_3DBlend_krv Copy back to YUY2_T may has problem?\r\n");
        const RMARG_BLT_KRV back = vpmiBlt3DRequest(blend, targetSub, whole, dst, a->DstSubResIdx, whole);
        rc = rmBlt_krv(server, &back);
        vpmi9_ForceFlush3D(server, rmSubResAllocation(dst, a->DstSubResIdx));
    } else {
        // The caller's request is rewritten to describe the copy-back, so its source, source
        // rectangle, colour space and destination rectangle are changed on return.
        a->pSrcResource = blend;
        a->SrcSubResIdx = targetSub;
        a->SrcRect = whole;
        a->SrcColorSpace = 1;
        a->DstRect = whole;
        rc = vpm9_Blt_krv(server, a);
    }
    // The pooled surface goes back only after the copy-back has been issued, on both paths.
    m_Pool.FreeResource(blend);
    // The copy-back does not hide a failed blend.
    return blended < 0 ? blended : rc;
}
