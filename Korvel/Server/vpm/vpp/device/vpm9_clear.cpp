// Colour fills of video surfaces on both generations (the VPP fill with its
// temporary surfaces and CPU roads) and the present blit into the server's
// cached 32-bit RGB present surface.
#include <cstring>
#include <initializer_list>

#include "mm_adapter.h"
#include "rm_clear.h"
#include "rm_create.h"
#include "rm_rtprog.h"
#include "rm_view.h"
#include "tiv2_device9.h"
#include "tiv2_server.h"
#include "vpm9_blt.h"
#include "vpm9_blt_arg.h"
#include "vpm9_clear.h"
#include "vpm9_fence.h"
#include "vpm9_resource.h"
#include "vpm9_tiled.h"
#include "vpp_log.h"

namespace {

// Fills one rectangle of a video surface with a packed colour and blits a presented picture into a
// surface cached on the server. The chip id picks the generation; its routine then fills the
// surface directly with a VPP fill blit, uses a CPU or render-target clear, or fills a temporary
// surface and copies that into the target. The colour helpers rearrange the colour word for the
// format the fill really writes, so format and colour have to be chosen together. The present path
// keeps its present and staging surfaces in the server between calls and drops both when the
// picture size changes.
constexpr uint32_t kChipTrb1 = 22;
// Upper bound for both sides of the TRB2 temporary. One flat colour loses nothing when the VPP
// copy stretches it, so a small surface can cover a large rectangle.
constexpr uint32_t kTmpClearEdge = 256;

// A null server or missing hardware info gives 0, which differs from kChipTrb1. vpm9_Clear_krv
// then takes the TRB2 road, whose first check refuses the null server.
uint32_t Chip(const TIV2Server_krv* s) { return s && s->pHWInfo ? s->pHWInfo->ChipId : 0u; }
bool Tiled(const RM_RESOURCE_KRV* r) { return rmFlagTest(r->Flags, DEV_RMF_TILED); }
bool IsIn(Hw_Surf_Format f, std::initializer_list<Hw_Surf_Format> set)
{
    for (Hw_Surf_Format g : set)
        if (f == g) return true;
    return false;
}
// Bytes count from the low end: for 0x00112233, index 2 gives 0x11 and index 0 gives 0x33.
uint8_t Byte(uint32_t w, uint32_t i) { return (uint8_t)(w >> (8u * i)); }
// Turns a word with Y in bits 16-23, U in 8-15 and V in 0-7 into two pixels stored as Y, U, Y, V.
// For example, 0x00108040 has Y 0x10, U 0x80 and V 0x40, and becomes 0x40108010.
uint32_t Yuy2Pair(uint32_t c)
{
    const uint32_t y = Byte(c, 2), u = Byte(c, 1), v = Byte(c, 0);
    return y | u << 8 | y << 16 | v << 24;
}

TIV2_RECT Whole(const RM_RESOURCE_KRV* r) { return TIV2_RECT{0, 0, (int32_t)r->Width, (int32_t)r->Height}; }

// Right and bottom cut to the surface.
TIV2_RECT Clamp(TIV2_RECT r, const RM_RESOURCE_KRV* s)
{
    if (r.bottom > (int32_t)s->Height) r.bottom = (int32_t)s->Height;
    if (r.right > (int32_t)s->Width) r.right = (int32_t)s->Width;
    return r;
}

// Returns the surface, or null on failure. Read *result only after a null return: on success it
// also receives QV_E_OUTOFMEMORY, the code meant for a creation that reports success but leaves no
// surface.
RM_RESOURCE_KRV* MakeTemp(TIV2Server_krv* server, Hw_Surf_Format format, uint32_t w, uint32_t h,
                          bool tiled, uint32_t usage, QVRESULT* result = nullptr)
{
    RM_RESOURCE_KRV* out = nullptr;
    VPM9_CREATERESOURCE_ARG_KRV c;
    std::memset(&c, 0, sizeof c);
    c.Format = format;
    if (tiled) rmFlagSet(c.Flags, DEV_RMF_TILED);
    else rmFlagSet(c.Flags, DEV_RMF_VIDEO_SURFACE);
    c.VideoUsage = usage;
    c.Count = 1;
    c.Width = w;
    c.Height = h;
    c.ppResource = &out;
    const QVRESULT rc = vpmi9_CreateTempResource_krv(server, &c);
    if (result) *result = rc < 0 ? rc : QV_E_OUTOFMEMORY;
    return rc < 0 ? nullptr : out;
}

// Destroys the temporary surface on every exit.
struct TempSurface {
    TIV2Server_krv* server;
    RM_RESOURCE_KRV* r = nullptr;
    // Also runs with r still null when the clear needed no temporary. In a return statement the
    // copy is evaluated first, so the temporary outlives the copy that reads it.
    ~TempSurface() { vpmi9_DestroyTempResource_krv(server, r); }
};

// The VPP fill of one rectangle of the target with the packed colour.
QVRESULT VppFill(TIV2Server_krv* server, RM_RESOURCE_KRV* target, uint32_t sub, TIV2_RECT r,
                 uint32_t color)
{
    VPM9_BLT_ARG_KRV a;
    std::memset(&a, 0, sizeof a);
    // The fill travels as an ordinary blit request: source and destination are the same surface
    // and rectangle, and bFillColor with FillRect marks it as a fill.
    a.pSrcResource = a.pDstResource = target;
    a.SrcSubResIdx = a.DstSubResIdx = sub;
    a.SrcRect = a.DstRect = a.FillRect = r;
    a.bFillColor = 1;
    a.FillColor.Word[0] = color;
    a.RotationDegree = TIV2_ROTATION_IDENTITY;
    return vpm9_Blt_krv(server, &a);
}

// Client A0000 gets the word for the target's real format even when a temporary is filled. Other
// clients get the temporary's word, or the caller's word unchanged for a direct fill. For format
// 28 through a temporary, A0000 thus keeps the word as given while the others get bytes 0 and 2
// exchanged.
uint32_t FillColor(const TIV2Server_krv* server, Hw_Surf_Format real, uint32_t color, bool viaTemp)
{
    if (server->ClientType == TIV2_CLIENT_TYPE_A0000) return GetNewClearColor(real, color);
    return viaTemp ? GetTmpClearColor(real, color) : color;
}

// The whole-surface (or, for client 0xA0000, rectangle) CPU fill of a tiled NV12 surface.
QVRESULT CpuNv12(TIV2Server_krv* server, RM_RESOURCE_KRV* s, uint32_t sub, const TIV2_RECT& r, uint32_t c)
{
    const bool whole = r.left == 0 && r.top == 0 && r.right >= (int32_t)s->Width &&
                       r.bottom >= (int32_t)s->Height;
    // Other clients get the whole surface filled even for a partial rectangle.
    if (whole || server->ClientType != TIV2_CLIENT_TYPE_A0000)
        return vpmi9_CPUclearNV12T(server, s, sub, Byte(c, 2), Byte(c, 1), Byte(c, 0));
    vpmi9_CPUclearNV12T_Y_Rect(server, s, sub, Byte(c, 2), &r);
    return vpmi9_CPUclearNV12T_UV_Rect(server, s, sub, Byte(c, 1), Byte(c, 0), &r);
}

}  // namespace

extern "C" {

Hw_Surf_Format GetTmpClearFormat(Hw_Surf_Format f)
{
    // The choice follows what the later copy converts from: formats 28, 80, 81 and 87 go through
    // 81, format 112 through itself, and the rest, NV12 (120) among them, through 99.
    if (IsIn(f, {28, 80, 81, 87})) return 81;
    return f == 112 ? 112 : 99;
}

uint32_t GetTmpClearColor(Hw_Surf_Format f, uint32_t c)
{
    // Exchanges bytes 0 and 2 and clears the top byte, to match the format 81 temporary:
    // 0xFF112233 becomes 0x00332211.
    if (f == 28 || f == 87) return Byte(c, 2) | (uint32_t)Byte(c, 1) << 8 | (uint32_t)Byte(c, 0) << 16;
    if (f == 48 || f == 120) return Yuy2Pair(c);
    if (f == 68)
        return Byte(c, 1) | (uint32_t)Byte(c, 0) << 8 | (uint32_t)Byte(c, 1) << 16 | (uint32_t)Byte(c, 3) << 24;
    if (IsIn(f, {69, 80, 81, 99, 112})) return c;
    return 0;
}

uint32_t GetNewClearColor(Hw_Surf_Format f, uint32_t c)
{
    // Needs the target's real format, not the temporary's. Formats 48 and 120 are listed because
    // their fill goes through a format 99 temporary.
    return IsIn(f, {48, 69, 99, 120}) ? Yuy2Pair(c) : c;
}

QVRESULT vpmiMakeRtView(TIV2Server_krv* server, RM_RESOURCE_KRV* r, uint32_t sub,
                        RM_RENDERTARGET_VIEW_KRV* view)
{
    // Callers may pass an uninitialised stack block, so everything not set below has to be zeroed
    // here.
    std::memset(view, 0, sizeof *view);
    RM_VIEW_KRV& h = view->Head;
    h.ViewType = RM_VIEW_KIND_RENDER_TARGET;
    h.pResource = r;
    h.Dimension = r->Dimension;
    h.SubResource = sub;
    h.MipCount = 1;
    h.SliceCount = 1;
    h.Format = r->Hw_Surf_Format;
    RM_CREATEVIEW_ARG_KRV a{view};
    return rmCreateRenderTargetView_krv(server, &a);
}

QVRESULT vpmiClearRtRect(TIV2Server_krv* server, RM_RENDERTARGET_VIEW_KRV* view, const TIV2_RECT& rect,
                         uint32_t color)
{
    const RM_RESOURCE_KRV* r = view->Head.pResource;
    RMARG_CLEAR_KRV c;
    std::memset(&c, 0, sizeof c);
    c.pRtView = view;
    c.Left = (uint32_t)rect.left;
    c.Top = (uint32_t)rect.top;
    c.Right = (uint32_t)rect.right;
    c.Bottom = (uint32_t)rect.bottom;
    c.Flags = RM_CLEAR_COLOR;
    // The whole flag needs an exact match. On a 1920x1080 surface a rectangle ending at 1088 goes
    // without it. The casts above also expect coordinates that are not negative.
    if (rect.left == 0 && rect.top == 0 && rect.right == (int32_t)r->Width && rect.bottom == (int32_t)r->Height)
        c.Flags |= RM_CLEAR_WHOLE;
    c.ColorWriteMask = 15;
    c.Color[0] = color;
    return rmClearRtView_krv(server, &c);
}

QVRESULT vpm9_2DTiledResClear_krv(TIV2Server_krv* server, VPM9_CLEAR_ARG_KRV* arg)
{
    if (!server || !arg || !arg->pResource) return QV_E_INVALIDARG;
    const Hw_Surf_Format f = arg->pResource->Hw_Surf_Format;
    if (f != 80 && f != 81) return QV_E_INVALIDARG;
    RM_RENDERTARGET_VIEW_KRV view;
    const QVRESULT made = vpmiMakeRtView(server, arg->pResource, arg->SubResIdx, &view);
    if (made < 0) {
        PrintLog(":VPP: vpm9_2DTiledResClear_krv() Fail to create RT View!!!\r\n");
        return made;
    }
    const QVRESULT rc = vpmiClearRtRect(server, &view, arg->Rect, arg->Color.Word[0]);
    // Runs whether or not the clear succeeded; the returned code is still the clear's.
    vpmi9_ForceFlush3D(server, nullptr);
    return rc;
}

QVRESULT vpm9_Clear_RTView_NV12_krv(TIV2Server_krv* server, VPM9_CLEAR_ARG_KRV* arg, uint32_t plane)
{
    if (!server || !arg || !arg->pResource) return QV_E_INVALIDARG;
    const uint32_t c = arg->Color.Word[0];
    // The colour word is packed per plane here, unlike in the other clears: Y sits in byte 0 for
    // the Y plane, and U in byte 0 with V in byte 1 for the UV plane.
    if (plane)
        return vpmi9_CPUclearNV12T_Y_Rect(server, arg->pResource, arg->SubResIdx, Byte(c, 0), &arg->Rect);
    return vpmi9_CPUclearNV12T_UV_Rect(server, arg->pResource, arg->SubResIdx, Byte(c, 0), Byte(c, 1),
                                       &arg->Rect);
}

QVRESULT vpm9_Clear_trb1(TIV2Server_krv* server, VPM9_CLEAR_ARG_KRV* arg)
{
    if (!server || !arg || !arg->pResource) return QV_E_INVALIDARG;
    RM_RESOURCE_KRV* s = arg->pResource;
    const Hw_Surf_Format f = s->Hw_Surf_Format;
    if (!IsIn(f, {28, 68, 69, 80, 81, 87, 99, 112, 120})) {
        PrintLog(VPP_LOG_ERR "vpm9_Clear_trb1: vpp can't support this format: %d.\n", (int)f);
        return QV_E_INVALIDARG;
    }
    const uint32_t sub = arg->SubResIdx;
    // Resolve and flush come before the roads split, because both the CPU and the VPP roads below
    // touch memory the 3D engine may still hold compressed or pending.
    vpmiResolveForVpp(server, s, sub);
    vpmi9_ForceFlush3D(server, nullptr);
    const TIV2_RECT rect = Clamp(arg->Rect, s);
    const uint32_t c = arg->Color.Word[0];
    const bool tiled = Tiled(s);
    if (tiled && f == 120) return CpuNv12(server, s, sub, rect, c);
    if (tiled && (f == 80 || f == 81)) return vpm9_2DTiledResClear_krv(server, arg);
    if (f == 68) {
        // The colour word holds Y in bits 16-23, U in 8-15 and V in 0-7.
        const QVRESULT rc = vpmi9_CPUclearUYVY(server, s, sub, Byte(c, 1), Byte(c, 2), Byte(c, 0), &rect);
        if (rc != QV_OK) PrintLog(VPP_LOG_ERR "vpm9_Clear_trb1: vpp clear UYVY (R8G8_B8G8) failed!\n");
        return rc;
    }
    TempSurface tmp{server};
    if (f == 120 || (tiled && IsIn(f, {28, 69, 87, 99, 112}))) {
        // The temporary has the full surface size, so the 3D copy-back can use the same rectangle
        // on both sides. Linear NV12 takes this road too, as do the tiled formats not handled
        // above.
        tmp.r = MakeTemp(server, GetTmpClearFormat(f), s->Width, s->Height, false, DEV_VU_BYTE16_BIT1);
        if (!tmp.r) {
            PrintLog(VPP_LOG_ERR "vpm9_Clear_trb1: pTmpYUY2Stream rmCreate fail.\n");
            return QV_E_INVALIDARG;
        }
    }
    const QVRESULT rc = tmp.r ? VppFill(server, tmp.r, 0, Whole(tmp.r), FillColor(server, f, c, true))
                              : VppFill(server, s, sub, rect, FillColor(server, f, c, false));
    if (rc < 0) {
        PrintLog("vpm9_Clear_trb1 Failed.\r\n");
        return rc;
    }
    if (!tmp.r) return rc;
    // A tiled target is written by the 3D engine. The linear NV12 case below goes through the VPP,
    // which converts from the format 99 temporary.
    if (tiled) return vpmiCopyBack3D(server, tmp.r, 0, s, sub, rect, rect);
    return vpmi9_VppCopy_krv(server, tmp.r, 0, Clamp(Whole(tmp.r), s), s, sub, rect);
}

QVRESULT vpm9_Clear_trb2(TIV2Server_krv* server, VPM9_CLEAR_ARG_KRV* arg)
{
    if (!server || !arg || !arg->pResource) return QV_E_INVALIDARG;
    RM_RESOURCE_KRV* s = arg->pResource;
    const Hw_Surf_Format f = s->Hw_Surf_Format;
    if (!IsIn(f, {24, 28, 48, 68, 69, 80, 81, 87, 88, 99, 112, 120})) {
        PrintLog(VPP_LOG_ERR "vpm9_Clear_trb2: vpp can't support this format: %d.\n", (int)f);
        return QV_E_INVALIDARG;
    }
    const uint32_t sub = arg->SubResIdx;
    const TIV2_RECT rect = Clamp(arg->Rect, s);
    const uint32_t c = arg->Color.Word[0];
    const uint32_t app = hwmGetAppId_krv(server);
    // Tiled NV12 takes the CPU road for these four application ids. For others it goes through the
    // format 99 temporary below, like linear NV12.
    if (Tiled(s) && f == 120 && (app == 11 || app == 15 || app == 16 || app == 17)) {
        // vpmi9_IsWinowsPlayer returns 0, so the player test does not hold this flush back, and
        // the resolve below runs with its `always` argument set.
        if (s->Pool != RM_POOL_SYSTEM && rmFlagTest(s->Flags, DEV_RMF_RENDER_TARGET) && !vpmi9_IsWinowsPlayer(server))
            rmFlushInvalidateResource_krv(server, s, 0xC0000000u, nullptr);
        // The CPU writes what the 3D engine may hold compressed: resolved
        // first (every time, unless the player rule keeps the mask).
        vpmiResolveForVpp(server, s, sub, !vpmi9_IsWinowsPlayer(server));
        vpmi9_ForceFlush3D(server, nullptr);
        return CpuNv12(server, s, sub, rect, c);
    }
    TempSurface tmp{server};
    if (f == 48 || f == 120) {
        // Each side is the smaller of the surface's and 256: a 1920x1080 surface gets a 256x256
        // temporary, a 128x64 one gets 128x64.
        tmp.r = MakeTemp(server, 99, s->Width < kTmpClearEdge ? s->Width : kTmpClearEdge,
                         s->Height < kTmpClearEdge ? s->Height : kTmpClearEdge, false, DEV_VU_BYTE16_BIT1);
        if (!tmp.r) {
            PrintLog(VPP_LOG_ERR "vpm9_Clear_trb2: pTmpYUY2Stream rmCreate fail.\n");
            return QV_E_INVALIDARG;
        }
    }
    const QVRESULT rc = tmp.r ? VppFill(server, tmp.r, 0, Whole(tmp.r), FillColor(server, f, c, true))
                              : VppFill(server, s, sub, rect, FillColor(server, f, c, false));
    if (rc < 0) {
        PrintLog(VPP_LOG_ERR "vpm9_Clear_trb2 Failed.\r\n");
        return rc;
    }
    if (!tmp.r) return rc;
    return vpmi9_VppCopy_krv(server, tmp.r, 0, Clamp(Whole(tmp.r), s), s, sub, rect);
}

QVRESULT vpm9_Clear_krv(TIV2Server_krv* server, VPM9_CLEAR_ARG_KRV* arg)
{
    return Chip(server) == kChipTrb1 ? vpm9_Clear_trb1(server, arg) : vpm9_Clear_trb2(server, arg);
}

void vpmiUseCurrentCompanion(RM_RESOURCE_KRV** resource, uint32_t* sub, bool p010)
{
    RM_RESOURCE_KRV* src = *resource;
    const RM_VIDEOSTATE_KRV* state = vpmiVideoState(src, *sub);
    const Hw_Surf_Format f = src->Hw_Surf_Format;
    // The sub-resource limit also guards the pTable index below. When a test fails, the caller's
    // resource and index stay as they were.
    if (*sub >= RM_NV12_COMPANION_COUNT || !state || !state->CompanionCurrent ||
        !(rmFlagTest(src->Flags, DEV_RMF_DECODE_RT) || f == 120 || (p010 && f == 48)))
        return;
    const RM_ACCESSRECORD_KRV& r0 = src->pAccessRecords[0];
    // NV12 with TableFlag 1 has one companion per sub-resource; otherwise the single pTempResource
    // serves. A null companion leaves the caller on the original surface.
    RM_RESOURCE_KRV* companion = (f == 120 && r0.TableFlag == 1) ? r0.pTable[*sub] : r0.pTempResource;
    if (companion) {
        *resource = companion;
        *sub = 0;
    }
}

QVRESULT vpm9_PresentBlt_krv(TIV2Server_krv* server, D3DDRVARG_PRESENT* arg)
{
    if (!server || !arg || !arg->pResource) return QV_E_INVALIDARG;
    const bool trb1 = Chip(server) == kChipTrb1;
    RM_RESOURCE_KRV* src = &arg->pResource->Resource;
    uint32_t sub = arg->SubResource;
    vpmiUseCurrentCompanion(&src, &sub, !trb1);
    // References to the server's fields, so the assignments below update the cache itself and
    // later calls reuse the surfaces.
    RM_RESOURCE_KRV*& present = server->pPresentSurface;
    RM_RESOURCE_KRV*& staging = server->pPresentStagingSurface;
    // Both surfaces share the picture's size, so they are dropped together. Clearing the pointers
    // makes the code below build them anew.
    if (present && (present->Width != src->Width || present->Height != src->Height)) {
        vpmi9_DestroyTempResource_krv(server, present);
        vpmi9_DestroyTempResource_krv(server, staging);
        present = staging = nullptr;
    }
    if (!present) {
        QVRESULT made = QV_OK;
        present = MakeTemp(server, 81, src->Width, src->Height, true, 0, &made);
        // The cached pointer is null after a failure, so the next present tries the creation
        // again.
        if (!present) return made;
    }
    const TIV2_RECT whole = Whole(src);
    QVRESULT rc;
    if (!trb1) {
        rc = vpmi9_VppCopy_krv(server, src, sub, whole, present, 0, whole);
    } else {
        // Only TRB1 needs the linear staging surface, so it is made on the first TRB1 present and
        // kept for later ones.
        if (!staging) {
            QVRESULT made = QV_OK;
            staging = MakeTemp(server, 81, src->Width, src->Height, false, DEV_VU_BYTE16_BIT1, &made);
            if (!staging) return made;
        }
        vpmi9_VppCopy_krv(server, src, sub, whole, staging, 0, whole);
        rc = vpmiCopyBack3D(server, staging, 0, present, 0, whole, whole);
    }
    // Filled in whatever the blit returned, so the caller has to look at the result as well.
    arg->pAllocation = present->pAllocations
                           ? reinterpret_cast<__SvcAllocation*>(present->pAllocations[0].hAllocation)
                           : nullptr;
    return rc;
}

}  // extern "C"
