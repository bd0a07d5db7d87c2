// Copy-engine blits: when the copy engine may serve a surface or buffer
// copy, and the waits, copy packets and fences that carry it out. A
// resource in system memory takes part as a host source (its bytes travel
// inline) or through a shadow in video memory that the preparation makes
// and the end-up writes back and removes.
#include <cstring>
#include <initializer_list>

#include "cm_api.h"
#include "cm_space.h"
#include "hwm_copy.h"
#include "hwm_fence.h"
#include "hwm_notify.h"
#include "os_mem.h"
#include "rm_blt.h"
#include "rm_blt_util.h"
#include "rm_create.h"
#include "rm_format.h"
#include "rm_layout.h"
#include "tiv2_server.h"
#include "vog_format.h"

namespace {

constexpr auto Flag = rmiBltFlagOf;
constexpr auto SysMem = rmiInSystemMemory;
constexpr auto DepthCode = rmiDepthCodeOf;
constexpr auto InLocalSegments = rmiInLocalSegments;
constexpr auto ForVideoUse = rmiForVideoUse;

// Reads bits 2 and 3 of the slice status: 0x4 gives 1 and 0xC gives 3. rmiCanUseCeBlt_krv takes
// only 0.
uint32_t Packing(const RM_SLICEINFO_KRV& s) { return (s.Status >> 2) & 3u; }

// Application whose 8-bit system-memory sources the copy engine skips.
constexpr uint32_t kAppSkip8BitCe = 43u;

// Pairs match in either order, 72 with 73 and 74 with 75, but 72 with 74 does not. Equal codes
// give false, so the caller compares for equality first.
bool Interchangeable(uint32_t a, uint32_t b)
{
    return (a == 72 && b == 73) || (a == 73 && b == 72) || (a == 74 && b == 75) ||
           (a == 75 && b == 74);
}

// Destroys a shadow block and unlinks it from its master.
QVRESULT DropShadow(TIV2Server_krv* server, RM_RESOURCE_KRV* master)
{
    // The caller names the master, not the shadow. Even when the destroy fails, the block is freed
    // and the link cleared, so a record that still points at the shadow must not be used
    // afterwards.
    RM_RESOURCE_KRV* shadow = master->pShadow;
    if (shadow == nullptr) return QV_OK;
    shadow->pOwner = nullptr;
    const QVRESULT res = rmDestroyResource_krv(server, shadow);
    osFreeMem(shadow);
    master->pShadow = nullptr;
    return res;
}

// The copy engine's waits before a copy, on wait unit 2: the source's for
// work of type 8, the destination's for work of type 1 (none on a side in
// system memory), sent at once.
QVRESULT WaitForSurfaces(TIV2Server_krv* server, RM_RESOURCE_KRV* S, RM_RESOURCE_KRV* D)
{
    if (!SysMem(S)) {
        HWM_SYNC_WAITREQARG_KRV w{S->pSync, 2, 8};
        hwmUpdateInternalWaitReq_krv(server, &w);
    }
    if (!SysMem(D)) {
        HWM_SYNC_WAITREQARG_KRV w{D->pSync, 2, 1};
        hwmUpdateInternalWaitReq_krv(server, &w);
    }
    // Updating only queues the waits; this send puts them ahead of the copy that follows.
    return hwmSendInternalWaitReq_krv(server, nullptr);
}

// The copy engine's fences on both sides: type 8 on the source, type 1 on
// the destination (none on a side in system memory).
QVRESULT SendFences(TIV2Server_krv* server, RM_RESOURCE_KRV* S, RM_RESOURCE_KRV* D)
{
    uint32_t mask = 0;
    const struct {
        RM_RESOURCE_KRV* r;
        uint32_t type;
    } sides[2] = {{S, 8}, {D, 1}};
    for (const auto& side : sides) {
        if (SysMem(side.r)) continue;
        // The mask gathered so far goes in and comes back extended, so the single send at the end
        // covers both sides. A skipped side leaves it as it was.
        HWM_SYNC_FENCEREQARG_KRV f{side.r->pSync, side.type, mask, nullptr};
        hwmUpdateInternalFenceReq_krv(server, &f);
        mask = f.FenceMask;
    }
    return hwmSendInternalFenceReq_krv(server, &mask, nullptr);
}

// Describes one slice of one sub-resource, with position and pitch in elements. For a source in
// system memory the caller must afterwards replace the allocation with a host pointer.
void FillSide(HWMARG_DESC2D_KRV& side, RM_RESOURCE_KRV* r, uint32_t sub, uint32_t slice,
              int32_t x, int32_t y)
{
    const RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[sub];
    const RM_SLICEINFO_KRV& sl = s.pSlices[slice];
    side.pAllocation = rmSubResAllocation(r, sub);
    side.Offset = sl.Offset;
    side.Flags = (Flag(r, RM_FLAG_TILED) ? HWM_DESC_TILED : 0u) | ((s.Status & 8u) ? HWM_DESC_TILED_POW2 : 0u);
    side.X = (uint32_t)x;
    side.Y = (uint32_t)y;
    side.BitsPerPixel = r->BitsPerElement;
    // A linear side's rows are its byte pitch apart (a copied shadow layout
    // keeps the master's width as its pitch in elements).
    const uint32_t bytes = r->BitsPerElement / 8;
    // A linear pitch of 256 bytes at 32 bits per element gives 64 elements. Below 8 bits per
    // element the byte size comes out as 0, and the test avoids dividing by it.
    side.Pitch = (!Flag(r, RM_FLAG_TILED) && bytes != 0) ? s.Pitch / bytes : s.PitchInElements;
    // The padded height matters beyond the copied box, because rmiCeBlt_krv uses it to find the
    // second plane of an NV12 surface.
    side.Height = s.PaddedHeight;
}

}  // namespace

extern "C" {

// Answers 1 only when none of the tests refuses; it changes nothing, so a caller can go on to try
// another engine after a 0.
uint32_t rmiCanUseCeBlt_krv(TIV2Server_krv* server, const RMARG_BLT_KRV* a)
{
    if (server == nullptr || a == nullptr || a->pSrcResource == nullptr || a->pDstResource == nullptr)
        return 0;
    const RM_RESOURCE_KRV* S = a->pSrcResource;
    const RM_RESOURCE_KRV* D = a->pDstResource;
    // The index check has to stand before the two references below, which would otherwise reach
    // past the sub-resource tables.
    if (a->SrcSubResource >= S->SubResourceCount || a->DstSubResource >= D->SubResourceCount) return 0;
    const RM_SUBRESOURCEINFO_KRV& s = S->pSubResources[a->SrcSubResource];
    const RM_SUBRESOURCEINFO_KRV& d = D->pSubResources[a->DstSubResource];
    if (rmBltEffectiveOrientation(a) > 1) return 0;
    if (rmBltFlag(a, RM_BLT_ALPHA_BLEND)) return 0;
    if (Packing(s.pSlices[0]) != 0 || Packing(d.pSlices[0]) != 0) return 0;
    if (rmBltFlag(a, RM_BLT_PROCAMP) || rmBltFlag(a, RM_BLT_DEINTERLACE)) return 0;
    // NV12 to NV12 is taken only if at least one side is for video use.
    if (S->Hw_Surf_Format == HW_FMT_NV12 && D->Hw_Surf_Format == HW_FMT_NV12 &&
        !ForVideoUse(server, S) && !ForVideoUse(server, D))
        return 0;
    if (server->RegOptions.VOGDW_UseCPUBlt || server->RegOptions.VOGDW_Force3DBlt) return 0;
    // The engine moves elements as they are, without converting their size or resolving samples,
    // so both must agree.
    if (S->BitsPerElement != D->BitsPerElement || S->MsaaMode != D->MsaaMode) return 0;
    if ((Flag(S, RM_FLAG_96BIT) && !Flag(S, RM_FLAG_TILED)) ||
        (Flag(D, RM_FLAG_96BIT) && !Flag(D, RM_FLAG_TILED)))
        return 0;
    // A linear destination in video memory needs a pitch that is a multiple of 32 bytes: 96
    // passes, 100 does not.
    if (!SysMem(D) && !Flag(D, RM_FLAG_TILED) && (d.Pitch & 31u) != 0) return 0;
    if (Flag(S, RM_FLAG_3D_TILED) || Flag(D, RM_FLAG_3D_TILED)) return 0;
    const TIV2_BOX& sb = a->SrcBox;
    const TIV2_BOX& db = a->DstBox;
    // Empty or inverted boxes are refused, and the next test refuses scaling. Both boxes are
    // therefore known to have the same positive size from here on.
    if (sb.right <= sb.left || sb.bottom <= sb.top) return 0;
    if (sb.right - sb.left != db.right - db.left || sb.bottom - sb.top != db.bottom - db.top)
        return 0;
    if (rmBltFlag(a, RM_BLT_SRC_COLORKEY) && S->BitsPerElement < 16) return 0;
    if (SysMem(S) && SysMem(D)) return 0;
    // With neither side marked as closed to the CPU or shareable, copies between local segments
    // and system memory are refused. RM_BLT_CE_SYSMEM lifts this for reading back, but not for
    // uploads.
    const bool restricted = !Flag(S, RM_FLAG_NO_CPU_ACCESS) && !Flag(S, RM_FLAG_SHAREABLE) &&
                            !Flag(D, RM_FLAG_NO_CPU_ACCESS) && !Flag(D, RM_FLAG_SHAREABLE);
    if (restricted && InLocalSegments(D) && SysMem(S)) return 0;
    if (restricted && !rmBltFlag(a, RM_BLT_CE_SYSMEM) && InLocalSegments(S) && SysMem(D)) return 0;
    // Differing formats pass if they are twins, if the caller allows the mismatch, or if they are
    // one of the interchangeable pairs.
    if (S->Hw_Surf_Format != D->Hw_Surf_Format && !rmIsFormatTwinCompatible_krv(S->Hw_Surf_Format, D->Hw_Surf_Format) &&
        !rmBltFlag(a, RM_BLT_FORMAT_MISMATCH) &&
        !Interchangeable(S->Hw_Surf_Format, D->Hw_Surf_Format))
        return 0;
    // Surfaces with depth code 5 or 9 are accepted only when tiled, whichever side they are on.
    const uint32_t sc = DepthCode(S), dc = DepthCode(D);
    if ((!Flag(S, RM_FLAG_TILED) && (sc == 5 || sc == 9)) ||
        (!Flag(D, RM_FLAG_TILED) && (dc == 5 || dc == 9)))
        return 0;
    return 1;
}

QVRESULT rmiPrepareCeBlt_krv(TIV2Server_krv* server, RMARG_BLT_KRV* prepared,
                             const RMARG_BLT_KRV* args)
{
    if (server == nullptr || prepared == nullptr || args == nullptr) return QV_E_INVALIDARG;
    *prepared = *args;
    RM_RESOURCE_KRV* S = args->pSrcResource;
    RM_RESOURCE_KRV* D = args->pDstResource;
    // A 16-bit or 32-bit source in system memory stays as it is and travels as host data; other
    // sizes, 8 or 64 bits for instance, get a shadow.
    if (SysMem(S) && S->BitsPerElement != 16 && S->BitsPerElement != 32) {
        // For this application an 8-bit shadow is made without being filled, as rmiCeBlt_krv
        // returns before copying from it.
        const int copy = !(hwmGetAppId_krv(server) == kAppSkip8BitCe && S->BitsPerElement == 8);
        const QVRESULT res = rmiShadowOf(server, S, args->SrcSubResource, RM_TILING_REQ_LINEAR, copy,
                                         &prepared->pSrcResource);
        if (res < 0) return res;
    }
    if (SysMem(D)) {
        // Unless the caller discards the destination, the shadow starts with the master's
        // contents. Pixels the copy leaves alone, such as those dropped by a colour key, then go
        // back unchanged.
        const QVRESULT res = rmiShadowOf(server, D, args->DstSubResource, RM_TILING_REQ_LINEAR_VIDEO,
                                         !rmBltFlag(args, RM_BLT_DISCARD_DST), &prepared->pDstResource);
        if (res < 0) return res;
    }
    return QV_OK;
}

// Expects the record from rmiPrepareCeBlt_krv. The order is fixed: waits, copies, fences, then the
// split point and the notification.
QVRESULT rmiCeBlt_krv(TIV2Server_krv* server, RMARG_BLT_KRV* p)
{
    if (server == nullptr || p == nullptr || p->pSrcResource == nullptr || p->pDstResource == nullptr)
        return QV_E_INVALIDARG;
    RM_RESOURCE_KRV* S = p->pSrcResource;
    RM_RESOURCE_KRV* D = p->pDstResource;
    // Reports success with nothing written and no wait or fence sent.
    if (hwmGetAppId_krv(server) == kAppSkip8BitCe && S->BitsPerElement == 8) return QV_OK;
    const uint32_t ss = p->SrcSubResource, ds = p->DstSubResource;
    const RM_SUBRESOURCEINFO_KRV& s = S->pSubResources[ss];
    const RM_SUBRESOURCEINFO_KRV& d = D->pSubResources[ds];

    QVRESULT res = WaitForSurfaces(server, S, D);
    if (res < 0) return res;

    const uint32_t packetFlag = rmBltFlag(p, RM_BLT_NO_CPU) ? HWM_COPY_PACKET_FLAG : 0u;
    if (S->MsaaMode != 0) {
        HWMARG_VIDMEMCOPY_KRV c{};
        c.CopyFlags = packetFlag;
        // A multisampled surface is moved as one flat run of bits, without using the boxes.
        // SliceSize is in bytes and is widened before the multiplication, so 4096 becomes 32768
        // bits.
        c.Buffer.SizeInBits = (int64_t)s.SliceSize * 8;
        c.Buffer.pSrcAllocation = rmSubResAllocation(S, ss);
        c.Buffer.SrcBitOffset = (uint64_t)s.pSlices[0].Offset * 8;
        c.Buffer.pDstAllocation = rmSubResAllocation(D, ds);
        c.Buffer.DstBitOffset = (uint64_t)d.pSlices[0].Offset * 8;
        res = hwmVidMemCopy_krv(server, &c, nullptr);
        if (res < 0) return res;
    } else {
        const int32_t slices = p->SrcBox.back - p->SrcBox.front;
        // Overlapping slices of one sub-resource must be copied from the end. Moving 0 to 4 onto 2
        // to 6 forwards would overwrite slice 2 before it was read; backwards the order is 3 to 5,
        // 2 to 4, 1 to 3, 0 to 2.
        const bool backwards = &s == &d && p->DstBox.front > p->SrcBox.front &&
                               p->DstBox.front < p->SrcBox.back;
        const bool yuy2 = S->Hw_Surf_Format == HW_FMT_YUY2_VIDEO && !ForVideoUse(server, S);
        const bool nv12 = S->Hw_Surf_Format == HW_FMT_NV12 && !ForVideoUse(server, S);
        for (int32_t k = 0; k < slices; ++k) {
            const int32_t i = backwards ? slices - 1 - k : k;
            const uint32_t sz = (uint32_t)(p->SrcBox.front + i), dz = (uint32_t)(p->DstBox.front + i);
            HWMARG_VIDMEMCOPY_KRV c{};
            c.CopyFlags = HWM_COPY_2D | packetFlag;
            HWMARG_VIDMEMCOPY2D_KRV& c2 = c.Copy2D;
            FillSide(c2.Src, S, ss, sz, p->SrcBox.left, p->SrcBox.top);
            FillSide(c2.Dst, D, ds, dz, p->DstBox.left, p->DstBox.top);
            if (SysMem(S)) {
                // The allocation and host pointer exclude each other, so the one set by FillSide
                // is cleared.
                c2.Src.Flags |= HWM_DESC_HOST;
                c2.Src.pAllocation = nullptr;
                c2.Src.pHostData = reinterpret_cast<const void*>((uintptr_t)s.pSlices[sz].Address);
            }
            if (rmBltFlag(p, RM_BLT_SRC_COLORKEY)) c2.Src.Flags |= HWM_DESC_COLORKEY;
            c2.Src.ColorKey = p->ColorKey;
            c2.Size.Width = (uint32_t)(p->SrcBox.right - p->SrcBox.left);
            c2.Size.Height = (uint32_t)(p->SrcBox.bottom - p->SrcBox.top);
            // Two neighbouring elements are moved as one of twice the size, so a pair is not
            // split. At 16 bits, X 10 and width 64 become 32 bits, X 5 and width 32, the same 1024
            // bits per row. Only linear pitches are halved.
            if (yuy2) {
                for (HWMARG_DESC2D_KRV* side : {&c2.Src, &c2.Dst}) {
                    side->BitsPerPixel *= 2;
                    side->X /= 2;
                    if (!(side->Flags & HWM_DESC_TILED)) side->Pitch /= 2;
                }
                c2.Size.Width /= 2;
            }
            res = hwmVidMemCopy_krv(server, &c, nullptr);
            if (res < 0) return res;
            // The first copy moved the full-size plane; this one moves the half-size plane behind
            // it. An 8-bit box of 64x32 at 20,10 becomes a 16-bit box of 32x16 at 10,5.
            if (nv12) {
                HWMARG_VIDMEMCOPY_KRV u = c;
                HWMARG_VIDMEMCOPY2D_KRV& u2 = u.Copy2D;
                for (HWMARG_DESC2D_KRV* side : {&u2.Src, &u2.Dst}) {
                    // The offset must be advanced before the pitch is halved: pitch 128 and height
                    // 64 put the second plane 8192 further on.
                    side->Offset += side->Pitch * side->Height;
                    side->BitsPerPixel *= 2;
                    side->X /= 2;
                    side->Y /= 2;
                    if (!(side->Flags & HWM_DESC_TILED)) side->Pitch /= 2;
                }
                // The host pointer is advanced with the pitch of the first copy, because the one
                // in u2 has been halved by now.
                if (u2.Src.Flags & HWM_DESC_HOST)
                    u2.Src.pHostData = static_cast<const uint8_t*>(c2.Src.pHostData) +
                                       (uint64_t)c2.Src.Pitch * c2.Src.Height;
                u2.Size.Width /= 2;
                u2.Size.Height /= 2;
                res = hwmVidMemCopy_krv(server, &u, nullptr);
                if (res < 0) return res;
            }
        }
    }
    res = SendFences(server, S, D);
    if (server->hCmdManager) cmAddSplitPoint(server->hCmdManager, 0);
    hwmNotify_krv(server, HWM_NOTIFY_DRAW);
    // Clears bit 0x10 and keeps the others, so 0x18 becomes 0x08.
    if (Flag(D, RM_FLAG_MULTISAMPLED))
        D->pSubResources[ds].Status &= (uint16_t)~0x10u;
    return res;
}

QVRESULT rmiEndupCeBlt_krv(TIV2Server_krv* server, RMARG_BLT_KRV* p, const RMARG_BLT_KRV* a,
                           uint32_t last)
{
    if (server == nullptr || p == nullptr || a == nullptr) return QV_E_INVALIDARG;
    QVRESULT res = QV_OK;
    RM_RESOURCE_KRV* S = a->pSrcResource;
    RM_RESOURCE_KRV* D = a->pDstResource;
    // DropShadow works through the master's link, so the record's shadow must still be the one
    // linked there.
    if (last && p->pSrcResource != S && S->pShadow == p->pSrcResource) {
        res = DropShadow(server, S);
        if (res < 0) return res;
    }
    // Write-back comes before the drop, as the shadow holds the only copy of the result. Only the
    // destination box is returned, and on failure the shadow stays linked.
    if (p->pDstResource != D && D->pShadow == p->pDstResource) {
        const RMARG_BLT_KRV b = rmBltShadowRequest(p->pDstResource, D, a->DstSubResource, a->DstBox);
        res = rmiSyncShadowWithMasterResource_krv(server, &b);
        if (res < 0) return res;
        res = DropShadow(server, D);
        if (res < 0) return res;
    }
    bool dropped = false;
    QVRESULT last_ = res;
    // Removes what shadow a side in system memory still has, whatever the value of last. One
    // dropped above is skipped, since its link is already null.
    for (RM_RESOURCE_KRV* r : {D, S}) {
        if (SysMem(r) && r->pShadow != nullptr) {
            last_ = DropShadow(server, r);
            dropped = true;
            if (last_ < 0) return last_;
        }
    }
    return dropped ? last_ : res;
}

uint32_t rmiCanUseCeBufBlt_krv(TIV2Server_krv* server, const RMARG_BUFFERBLT_KRV* a)
{
    if (server == nullptr || a == nullptr || a->pSrcResource == nullptr || a->pDstResource == nullptr)
        return 0;
    // An explicit request wins over all the tests below.
    if (a->CopyFlags != 0 || a->CeRequest != 0) return 1;
    const RM_RESOURCE_KRV* S = a->pSrcResource;
    const RM_RESOURCE_KRV* D = a->pDstResource;
    bool p = server->RegOptions.VOGDW_UseCPUBlt != 0;
    // Size is in bits, so the limit is reached at 0x38000000 bits, which is 112 MiB. Like the
    // other reasons against, it is only noted in p and weighed further down.
    if (a->Size > 0x37FFFFFFu && !Flag(S, RM_FLAG_NO_CPU_ACCESS) && !Flag(D, RM_FLAG_NO_CPU_ACCESS) &&
        !Flag(S, RM_FLAG_SHAREABLE) && !Flag(D, RM_FLAG_SHAREABLE))
        p = true;
    const bool sts = Flag(S, RM_FLAG_TILED) && Flag(S, RM_FLAG_STRUCTURED);
    const bool dts = Flag(D, RM_FLAG_TILED) && Flag(D, RM_FLAG_STRUCTURED);
    if (sts != dts) p = true;
    // Such a source is sent inline and has to fit. 8192 bits are 1024 bytes, and (1024 + 5) / 4
    // gives 257 units; a room figure of 1028, if not above the large mark, allows 257 and passes.
    if (SysMem(S) && !SysMem(D)) {
        const uint64_t room = server->RoomFigure;
        const uint64_t limit = room > HWM_CE_ROOM_LARGE ? HWM_CE_INLINE_LIMIT : room / 4;
        if (((uint64_t)a->Size / 8 + 5) / 4 > limit) p = true;
    }
    // n is 1 when the CPU may reach both sides. A reason against then yields 0; if one side is
    // closed to the CPU, the same reason still yields 1, as a CPU copy could not take over.
    const uint32_t n = (!Flag(S, RM_FLAG_NO_CPU_ACCESS) && !Flag(D, RM_FLAG_NO_CPU_ACCESS)) ? 1u : 0u;
    // Both offsets must sit at the same bit within a byte: 3 and 11 agree, 3 and 8 do not.
    if (S->Hw_Surf_Format != D->Hw_Surf_Format || ((a->SrcOffset ^ a->DstOffset) & 7u) != 0 || p ||
        (SysMem(S) && SysMem(D)) || (InLocalSegments(S) && SysMem(D)))
        return 1u - n;
    if (server->ClientVersion == 0x40002 && SysMem(D)) return 0;
    return 1;
}

QVRESULT rmiPrepareCeBufBlt_krv(TIV2Server_krv* server, RMARG_BUFFERBLT_KRV* prepared,
                                const RMARG_BUFFERBLT_KRV* args)
{
    if (server == nullptr || prepared == nullptr || args == nullptr) return QV_E_INVALIDARG;
    *prepared = *args;
    if (!SysMem(args->pDstResource)) return QV_OK;
    // The shadow is always filled from the master, because rmiEndupCeBufBlt_krv writes the whole
    // buffer back, including bytes outside the copied range.
    return rmiShadowOf(server, args->pDstResource, args->DstSubResource, RM_TILING_REQ_LINEAR_VIDEO,
                       1, &prepared->pDstResource);
}

QVRESULT rmiCeBufBlt_krv(TIV2Server_krv* server, RMARG_BUFFERBLT_KRV* p)
{
    if (server == nullptr || p == nullptr || p->pSrcResource == nullptr || p->pDstResource == nullptr)
        return QV_E_INVALIDARG;
    RM_RESOURCE_KRV* S = p->pSrcResource;
    RM_RESOURCE_KRV* D = p->pDstResource;
    HWMARG_VIDMEMCOPY_KRV c{};
    c.CopyFlags = (p->CopyFlags & 1u) ? HWM_COPY_PACKET_FLAG : 0u;
    // Offsets and size are already in bits and are passed on unscaled.
    c.Buffer.DstBitOffset = p->DstOffset;
    c.Buffer.SrcBitOffset = p->SrcOffset;
    c.Buffer.SizeInBits = p->Size;
    if (SysMem(S)) {
        c.Buffer.SrcFlags = HWM_DESC_HOST;
        // The pointer is the start of the buffer; SrcBitOffset still selects the first bit within
        // it.
        c.Buffer.pSrcHostData =
            reinterpret_cast<const void*>((uintptr_t)S->pSubResources[0].pSlices[0].Address);
    } else {
        c.Buffer.pSrcAllocation = S->pAllocations;
    }
    QVRESULT res = WaitForSurfaces(server, S, D);
    if (res < 0) return res;
    c.Buffer.pDstAllocation = D->pAllocations;
    hwmVidMemCopy_krv(server, &c, nullptr);
    res = SendFences(server, S, D);
    if (res < 0) return res;
    if (server->hCmdManager) cmAddSplitPoint(server->hCmdManager, 0);
    hwmNotify_krv(server, HWM_NOTIFY_DRAW);
    return QV_OK;
}

QVRESULT rmiEndupCeBufBlt_krv(TIV2Server_krv* server, RMARG_BUFFERBLT_KRV* p,
                              const RMARG_BUFFERBLT_KRV* a, uint32_t /*last*/)
{
    if (server == nullptr || p == nullptr || a == nullptr) return QV_E_INVALIDARG;
    RM_RESOURCE_KRV* D = a->pDstResource;
    QVRESULT res = QV_OK;
    // True only when the preparation put a shadow in the record and it is still linked to the
    // destination.
    if (p->pDstResource != D && D->pShadow == p->pDstResource) {
        // The whole destination buffer goes back (the copy's range alone
        // would leave the rest of the master unwritten only by luck).
        const RM_SUBRESOURCEINFO_KRV& s = D->pSubResources[a->DstSubResource];
        // Width is the length in bytes for a buffer, so one of 256 bytes gives a box from 0 to
        // 256, one row and one slice.
        const TIV2_BOX whole{0, 0, (int32_t)(D->Dimension == RM_DIMENSION_BUFFER ? D->Width : s.Width), 1, 0, 1};
        const RMARG_BLT_KRV b = rmBltShadowRequest(p->pDstResource, D, a->DstSubResource, whole);
        res = rmiSyncShadowWithMasterResource_krv(server, &b);
        if (res < 0) return res;
        res = DropShadow(server, D);
        if (res < 0) return res;
    }
    // Catches a shadow that the record does not name; after the drop above the link is null and
    // nothing happens here.
    if (SysMem(D) && D->pShadow != nullptr) res = DropShadow(server, D);
    return res;
}

}  // extern "C"
