// The CPU colour clear and the copy-engine fill of a buffer view: the
// fallbacks of the colour clear for formats the 3D engine cannot clear, for
// the option that asks for CPU clears and for buffer views.
#include <cstring>

#include "hwm_copy.h"
#include "hwm_fence.h"
#include "hwm_notify.h"
#include "rm_blt.h"
#include "rm_blt_util.h"
#include "rm_clear.h"
#include "rm_create.h"
#include "rm_layout.h"
#include "rm_nv12addr.h"
#include "rm_resolve.h"
#include "rm_rtprog.h"
#include "tiv2_server.h"
#include "vog_format.h"

namespace {

#define CLR_ERROR(fmt, ...) \
    OS_PRINT(1u, "%s: " fmt " @ %s L%d\n", __func__, ##__VA_ARGS__, __func__, __LINE__)

constexpr auto Flag = rmiBltFlagOf;
constexpr uint32_t kFillPiece = 16384u;

// A CPU clear locks raw, and directly for a multisampled resource.
uint8_t ClearLock1(const RM_RESOURCE_KRV* r)
{
    return (uint8_t)(RM_LOCK1_RAW | (Flag(r, RM_FLAG_MULTISAMPLED) ? RM_LOCK1_DIRECT : 0u));
}

// Byte distance of a slice from the first slice of its sub-resource (where
// the lock answers).
int64_t SliceBase(const RM_SUBRESOURCEINFO_KRV& s, const RM_SLICEINFO_KRV& sl)
{
    const RM_SLICEINFO_KRV& first = s.pSlices[0];
    // Addresses are compared only when both records have one; otherwise both offsets are used, so
    // the two kinds never mix. Addresses 0x12000 and 0x10000 give 0x2000. The result is signed, so
    // a slice may lie before the first.
    if (sl.Address != 0 && first.Address != 0) return (int64_t)sl.Address - (int64_t)first.Address;
    return (int64_t)sl.Offset - (int64_t)first.Offset;
}

// Writes one element of e bits at any alignment, hence the memcpy. An 8-bit element takes the low
// byte of w[0], a 96-bit one the first 12 bytes of w; a size without a case writes nothing.
void Store(uint8_t* at, const uint32_t w[4], uint32_t e)
{
    switch (e) {
    case 8: *at = (uint8_t)w[0]; break;
    case 16: { const uint16_t h = (uint16_t)w[0]; std::memcpy(at, &h, 2); break; }
    case 32: case 64: case 96: case 128: std::memcpy(at, w, e / 8); break;
    default: break;
    }
}

// NV12: Y into the luma bytes, U and V into the chroma pairs that cover the
// rectangle (the colour packed as a YUY2 pair: Y, U, Y, V).
void ClearNv12(uint8_t* base, const RM_RESOURCE_KRV* r, const RM_SUBRESOURCEINFO_KRV& s,
               const RMARG_CLEAR_KRV* c)
{
    RmNv12Side side{r, &s, r->BitsPerElement ? r->BitsPerElement : 8u};
    const uint8_t y = (uint8_t)c->Color[0], u = (uint8_t)(c->Color[0] >> 8), v = (uint8_t)(c->Color[0] >> 24);
    for (uint32_t row = c->Top; row < c->Bottom; ++row)
        for (uint32_t x = c->Left; x < c->Right; ++x) base[side.Luma(x, row)] = y;
    // Chroma has half the luma size, rounded up. The start of the rectangle rounds down and its
    // end up: luma columns 3 to 5 (Left 3, Right 6) touch chroma columns 1 and 2, so luma column
    // 2, outside the rectangle, shares the new chroma.
    const uint32_t ch = (s.Height + 1) / 2, cw = (s.Width + 1) / 2;
    for (uint32_t row = c->Top / 2; row < (c->Bottom + 1) / 2 && row < ch; ++row)
        for (uint32_t x = c->Left / 2; x < (c->Right + 1) / 2 && x < cw; ++x) {
            base[side.At(x, row, 0)] = u;
            base[side.At(x, row, 1)] = v;
        }
}

}  // namespace

extern "C" {

// Clears through a CPU lock: a structured buffer dword by dword, NV12 plane by plane, the rest
// element by element with the packed colour. An empty rectangle is a success; a failed lock ends
// the clear with its error, and slices already written stay written.
QVRESULT rmiCpuClearRtViews_krv(TIV2Server_krv* server, RMARG_CLEAR_KRV* c)
{
    if (server == nullptr || c == nullptr || c->pRtView == nullptr || c->pRtView->Head.pResource == nullptr ||
        c->pRtView->Head.pResource->pSubResources == nullptr ||
        c->pRtView->Head.SubResource >= c->pRtView->Head.pResource->SubResourceCount) {
        CLR_ERROR("bad clear request");
        return QV_E_INVALIDARG;
    }
    RM_VIEW_KRV* v = &c->pRtView->Head;
    RM_RESOURCE_KRV* r = v->pResource;
    uint32_t e = rmiClearElementBits_krv(v);
    uint32_t w[4];
    rmiPackClearColor_krv(e, c->Color, w);
    if (Flag(r, RM_FLAG_TILED) && r->Hw_Surf_Format == 99u && !rmiForVideoUse(server, r)) {
        // Two pixels per 32-bit word, Y U Y V.
        const uint32_t b0 = c->Color[0] & 0xFFu, b1 = (c->Color[0] >> 8) & 0xFFu, b2 = (c->Color[0] >> 16) & 0xFFu;
        e = 32;
        // Color[0] = 0x00112233 has V 0x33, U 0x22 and Y 0x11, and gives 0x33112211, so the bytes
        // in memory read Y U Y V.
        w[0] = b2 | (b1 << 8) | (b2 << 16) | (b0 << 24);
    }
    if (Flag(r, RM_FLAG_STRUCTURED)) {
        RmLockedSub lk(server, r, 0, ClearLock1(r));
        const QVRESULT res = lk.Lock();
        if (res < 0) return res;
        const uint32_t s4 = (r->StructureStride + 3u) & ~3u;
        const uint64_t size = r->pSubResources[0].SliceSize ? r->pSubResources[0].SliceSize : r->Width;
        for (uint64_t el = v->FirstElement; el < (uint64_t)v->FirstElement + v->ElementCount; ++el)
            for (uint32_t k = 0; k < s4 / 4; ++k) {
                // Elements are stored in groups of 32, with the same dword of all 32 side by side.
                // Element 37 at stride 16, dword 2, lies at (1 * 16 + 8) * 32 + 5 * 4 = 788.
                const uint64_t at = ((el >> 5) * s4 + 4u * k) * 32u + (el & 31u) * 4u;
                if (at + 4 <= size) std::memcpy(lk.base + at, &w[0], 4);
            }
        return QV_OK;
    }
    // This clip changes the caller's rectangle; the loop clips a copy of it again for each
    // sub-resource.
    if (!rmiClipClearRect_krv(c, &r->pSubResources[v->SubResource])) return QV_OK;
    const uint32_t samples = 1u << (r->MsaaMode & 3u);
    const bool yuyPair = e == 32 && r->Hw_Surf_Format == 99u && Flag(r, RM_FLAG_TILED);
    for (uint32_t i = 0; i < v->SliceCount; ++i) {
        uint32_t sub, slice;
        rmiClearSliceOf_krv(v, i, &sub, &slice);
        if (r->Dimension != RM_DIMENSION_VOLUME) slice = 0;
        if (sub >= r->SubResourceCount) break;
        const RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[sub];
        if (s.pSlices == nullptr) continue;
        // The lock object lives for one pass of the loop, so it ends on every way out, the
        // continue and return included, without a call here.
        RmLockedSub lk(server, r, sub, ClearLock1(r));
        const QVRESULT res = lk.Lock();
        if (res < 0) return res;
        RMARG_CLEAR_KRV rc = *c;
        if (!rmiClipClearRect_krv(&rc, &s)) continue;
        uint8_t* base = lk.base + SliceBase(s, s.pSlices[slice]);
        if (r->Hw_Surf_Format == HW_FMT_NV12) {
            ClearNv12(base, r, s, &rc);
            continue;
        }
        // A 32-bit word holds two pixels, so x counts words here: Left 3 and Right 6 become words
        // 1 and 2, which hold pixels 2 to 5.
        const uint32_t x0 = yuyPair ? rc.Left / 2 : rc.Left, x1 = yuyPair ? (rc.Right + 1) / 2 : rc.Right;
        for (uint32_t y = rc.Top; y < rc.Bottom; ++y)
            for (uint32_t x = x0; x < x1; ++x)
                for (uint32_t smp = 0; smp < samples; ++smp)
                    Store(base + rmiCalcAddrOffset_krv(r, &s, &s.pSlices[slice], e, x, y, smp), w, e);
    }
    if (Flag(r, RM_FLAG_MULTISAMPLED)) rmiClearDownSampledFlag_krv(c->pRtView);
    return QV_OK;
}

// Picks the CPU or the copy engine. The sub-resource is not checked here because both targets
// check it themselves.
QVRESULT rmiClearBufferUaView_krv(TIV2Server_krv* server, RMARG_CLEAR_KRV* c)
{
    if (server == nullptr || c == nullptr || c->pRtView == nullptr || c->pRtView->Head.pResource == nullptr)
        return QV_E_INVALIDARG;
    // The copy engine fills with one value of at most 32 bits: wider
    // elements are cleared on the CPU, which stores the whole colour.
    if (server->RegOptions.VOGDW_UseCPUClearViews || Flag(c->pRtView->Head.pResource, RM_FLAG_STRUCTURED) ||
        rmiClearElementBits_krv(&c->pRtView->Head) > 32)
        return rmiCpuClearRtViews_krv(server, c);
    return rmiCeUAVBufferClear_krv(server, c);
}

QVRESULT rmiCeUAVBufferClear_krv(TIV2Server_krv* server, RMARG_CLEAR_KRV* c)
{
    if (server == nullptr || c == nullptr || c->pRtView == nullptr || c->pRtView->Head.pResource == nullptr ||
        c->pRtView->Head.pResource->pSubResources == nullptr ||
        c->pRtView->Head.SubResource >= c->pRtView->Head.pResource->SubResourceCount)
        return QV_E_INVALIDARG;
    RM_VIEW_KRV* v = &c->pRtView->Head;
    RM_RESOURCE_KRV* r = v->pResource;
    const RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[v->SubResource];
    if (!rmiClipClearRect_krv(c, &s)) return QV_OK;
    rmUpdateSubresourceDirtyStatus_krv(server, r, v->SubResource, v->SliceCount ? v->SliceCount : 1u,
                                       (c->Flags & RM_CLEAR_WHOLE) ? 1u : 2u);
    rmFlushInvalidateResource_krv(server, r, RM_FLUSH_FOR_WRITE, nullptr);
    HWM_SYNC_WAITREQARG_KRV wr{r->pSync, 2, 1};
    hwmUpdateInternalWaitReq_krv(server, &wr);
    hwmSendInternalWaitReq_krv(server, nullptr);

    // A view in another format takes its size from the table; a format past its end gives 0
    // instead of an outside read.
    const uint32_t e = v->Format == r->Hw_Surf_Format ? r->BitsPerElement
                       : ((uint32_t)v->Format < HW_FORMAT_COUNT ? BitCountTable[v->Format] : 0u);
    HWMARG_VIDMEMCOLORFILL_KRV f{};
    f.Dst.pAllocation = rmSubResAllocation(r, v->SubResource);
    f.Dst.Offset = s.pSlices ? s.pSlices[0].Offset : 0u;
    f.Dst.Flags = (Flag(r, RM_FLAG_TILED) ? HWM_DESC_TILED : 0u) | ((s.Status & 8u) ? HWM_DESC_TILED_POW2 : 0u);
    f.Dst.X = c->Left;
    f.Dst.Y = c->Top;
    f.Dst.BitsPerPixel = e;
    const uint32_t bytes = e / 8;
    // A linear pitch is in bytes and is turned into elements: 1024 bytes at 32 bits give 256. The
    // test of bytes keeps a size below 8 bits from dividing by zero.
    f.Dst.Pitch = (!Flag(r, RM_FLAG_TILED) && bytes != 0) ? s.Pitch / bytes : s.PitchInElements;
    f.Dst.Height = s.PaddedHeight;
    f.Size.Height = c->Bottom - c->Top;
    f.Color = e == 8 ? (c->Color[0] & 0xFFu) : e == 16 ? (c->Color[0] & 0xFFFFu) : e == 32 ? c->Color[0] : 0u;
    uint32_t left = c->Right - c->Left;
    QVRESULT res = QV_OK;
    // A width of 40000 goes out as 16384, 16384 and 7232. X stays put and the offset moves by a
    // full piece, 65536 bytes at 32 bits.
    while (left > 0) {
        f.Size.Width = left < kFillPiece ? left : kFillPiece;
        res = hwmiVidMemColorFill_krv(server, &f, nullptr);
        if (res < 0) break;
        left -= f.Size.Width;
        f.Dst.Offset += kFillPiece * e / 8;
    }
    // A failed piece only leaves the loop: the fence and the notification still follow, as earlier
    // pieces may be queued, and the error is returned after them.
    HWM_SYNC_FENCEREQARG_KRV fr{r->pSync, 1, 0, nullptr};
    hwmUpdateInternalFenceReq_krv(server, &fr);
    hwmSendInternalFenceReq_krv(server, &fr.FenceMask, nullptr);
    hwmNotify_krv(server, HWM_NOTIFY_DRAW);
    return res;
}

}  // extern "C"
