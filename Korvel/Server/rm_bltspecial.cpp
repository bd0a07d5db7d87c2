// The special blit entries beside rmBlt_krv: volumes slice by slice, the
// 3D-tiled layout through the compute-shader blit, the hidden structure
// count of an unordered-access view, and bit ranges between buffers.
#include "cm_api.h"
#include "hwm_copy.h"
#include "hwm_fence.h"
#include "hwm_notify.h"
#include "hwm_pool.h"
#include "os_mem.h"
#include "rm_blt.h"
#include "rm_blt_util.h"
#include "rm_csblt.h"
#include "rm_resolve.h"
#include "rm_rtprog.h"
#include "rm_view.h"
#include "tiv2_server.h"
#include "vog_format.h"

namespace {

// fmt must be a string literal, because it is pasted between two others; the ## lets a call pass
// no further arguments.
#define SBLT_ERROR(fmt, ...) \
    OS_PRINT(1u, "%s: " fmt " @ %s L%d\n", __func__, ##__VA_ARGS__, __func__, __LINE__)

inline bool Flag(const RM_RESOURCE_KRV* r, unsigned bit) { return rmFlagTest(r->Flags, bit); }
inline bool SysMem(const RM_RESOURCE_KRV* r) { return r->Pool == RM_POOL_SYSTEM; }

// The sums are made in 64 bits so that a start near the top of the 32-bit range cannot wrap: start
// 0xFFFFFFFF with count 1 gives 0x100000000 and is refused. A count of zero passes, so callers
// must cope with a request that has no pairs.
bool RequestOk(const RMARG_BLT_KRV* a)
{
    if (a == nullptr || a->pSrcResource == nullptr || a->pDstResource == nullptr ||
        a->pSrcResource->pSubResources == nullptr || a->pDstResource->pSubResources == nullptr)
        return false;
    return (uint64_t)a->SrcSubResource + a->SubResourceCount <= a->pSrcResource->SubResourceCount &&
           (uint64_t)a->DstSubResource + a->SubResourceCount <= a->pDstResource->SubResourceCount;
}

// The one-pair record of a special entry.
RMARG_BLT_KRV LocalRecord(const RMARG_BLT_KRV* a)
{
    // The sub-resource indices stay zero here, and the boxes are the request's unaligned ones;
    // NextPair has to fill in both before the record is used.
    RMARG_BLT_KRV l{};
    l.pSrcResource = a->pSrcResource;
    l.pDstResource = a->pDstResource;
    l.SubResourceCount = 1;
    l.SrcBox = a->SrcBox;
    l.DstBox = a->DstBox;
    l.Filter = a->Filter;
    l.ColorKey = a->ColorKey;
    for (int i = 0; i < 4; ++i) l.Flags[i] = a->Flags[i];
    return l;
}

// Pair i of the request into the local record: sub-resources, the boxes
// (advanced from the previous pair's) aligned to the element blocks.
bool NextPair(const RMARG_BLT_KRV* a, uint32_t i, TIV2_BOX* sbox, TIV2_BOX* dbox, RMARG_BLT_KRV* l)
{
    RM_RESOURCE_KRV* S = a->pSrcResource;
    RM_RESOURCE_KRV* D = a->pDstResource;
    l->SrcSubResource = a->SrcSubResource + i;
    l->DstSubResource = a->DstSubResource + i;
    // Pairs must be visited in order and once each, since a box is derived from the one before it.
    // Pair 0 leaves the running boxes alone and may therefore be computed twice, which
    // rmVolBlt_krv does.
    if (i > 0) {
        rmiGetBltBoxFromPreSubresource_krv(S, l->SrcSubResource, sbox);
        rmiGetBltBoxFromPreSubresource_krv(D, l->DstSubResource, dbox);
    }
    // Alignment is applied to the record's copies only. The running boxes stay unaligned, so
    // rounding made for one pair is not carried into the next.
    l->SrcBox = *sbox;
    l->DstBox = *dbox;
    rmiAlignBltBox_krv(S, &l->SrcBox);
    rmiAlignBltBox_krv(D, &l->DstBox);
    // The aligned boxes are tested, as they are what the blit will use. On failure the running
    // boxes have already moved on, so a caller may still go to the next pair.
    if (!rmiBltBoxInside_krv(S, l->SrcSubResource, l->SrcBox) ||
        !rmiBltBoxInside_krv(D, l->DstSubResource, l->DstBox)) {
        SBLT_ERROR("box outside sub-resource %u or %u", l->SrcSubResource, l->DstSubResource);
        return false;
    }
    return true;
}

// Only the extents are compared, not the corners: a 64x32 box covers a 64x32 sub-resource, a 32x32
// box does not.
bool CoversPlane(const TIV2_BOX& b, const RM_SUBRESOURCEINFO_KRV& s)
{
    return b.right - b.left == (int32_t)s.Width && b.bottom - b.top == (int32_t)s.Height;
}

// A width of 60 held in a pitch of 64 elements counts as padded, and so does any extra row below
// the image.
bool Padded(const RM_SUBRESOURCEINFO_KRV& s)
{
    return s.PitchInElements != s.Width || s.PaddedHeight != s.Height;
}

// One 3D blit per destination slice, source and destination slices
// stepping together.
QVRESULT Slices3D(TIV2Server_krv* server, const RMARG_BLT_KRV* l)
{
    // The preparation fills p once for the whole run; the loop then changes nothing but the two
    // slice numbers.
    RMARG_BLT_KRV p{};
    rmiPrepare3DBlt_krv(server, &p, l);
    QVRESULT res = QV_OK;
    // The destination box sets the number of slices, so the source box must have as many. With a
    // source front of 0 and a destination of 2 to 5, the pairs are 0 to 2, 1 to 3 and 2 to 4.
    const int32_t n = l->DstBox.back - l->DstBox.front;
    for (int32_t k = 0; k < n; ++k) {
        p.SrcSlice = (uint32_t)(l->SrcBox.front + k);
        p.DstSlice = (uint32_t)(l->DstBox.front + k);
        res = rmi3DBlt_krv(server, &p, nullptr);
        if (res < 0) break;
    }
    // The end-up also runs after a failed slice, to close what the preparation opened. The slice's
    // error is then returned ahead of one from the end-up.
    const QVRESULT end = rmiEndup3DBlt_krv(server, &p, l);
    return res < 0 ? res : (end < 0 ? end : res);
}

QVRESULT Cs(TIV2Server_krv* server, const RMARG_BLT_KRV* l, uint32_t** cursor)
{
    RMARG_BLT_KRV p{};
    QVRESULT res = rmiPrepareCsBlt_krv(server, &p, l);
    // A failed preparation returns without an end-up; once it has succeeded, the end-up runs
    // whatever the blit returns.
    if (res < 0) return res;
    res = rmiCsBlt_krv(server, &p, cursor);
    rmiEndupCsBlt_krv(server, &p, l);
    return res;
}

// The count record of an unordered-access view: its allocation and byte
// offset in the view-counter pool.
bool CountAllocation(TIV2Server_krv* server, const RM_UNORDEREDACCESS_VIEW_KRV* v, MM_ALLOCATION_KRV** alloc,
                     uint32_t* offset)
{
    // Block 0xFFFFFFFF marks a view without a count record. This exit leaves both outputs
    // untouched, so the caller has to initialise them.
    if (server->pViewCounterPool == nullptr || v->Counter.Block == 0xFFFFFFFFu) return false;
    *alloc = nullptr;
    *offset = 0;
    return hwmAllocPoolGetAt_krv(server, server->pViewCounterPool, v->Counter.Block, v->Counter.Item, alloc,
                                 offset) == QV_OK &&
           *alloc != nullptr;
}

}  // namespace

extern "C" {

// Each pair goes to the first engine that accepts it, and the first failure ends the call, with
// earlier pairs already written. With no pairs the flushes still run and QV_OK is returned.
QVRESULT rmVolBlt_krv(TIV2Server_krv* server, const RMARG_BLT_KRV* args)
{
    if (server == nullptr || !RequestOk(args)) {
        SBLT_ERROR("bad volume blit request");
        return QV_E_INVALIDARG;
    }
    RM_RESOURCE_KRV* S = args->pSrcResource;
    RM_RESOURCE_KRV* D = args->pDstResource;
    RMARG_BLT_KRV l = LocalRecord(args);
    TIV2_BOX sbox = args->SrcBox, dbox = args->DstBox;
    // The first pair is checked before anything is written.
    if (args->SubResourceCount > 0 && !NextPair(args, 0, &sbox, &dbox, &l)) return QV_E_INVALIDARG;
    // Flushing is done once for the whole request, after the first pair has passed its check and
    // before any engine touches the resources.
    if (!SysMem(S)) rmFlushInvalidateResource_krv(server, S, RM_FLUSH_FOR_READ, nullptr);
    if (!SysMem(D)) rmFlushInvalidateResource_krv(server, D, RM_FLUSH_FOR_WRITE, nullptr);
    const bool srcFb = S->pFlagBuffer != nullptr, dstFb = D->pFlagBuffer != nullptr;
    QVRESULT result = QV_OK;
    for (uint32_t i = 0; i < args->SubResourceCount; ++i) {
        if (!NextPair(args, i, &sbox, &dbox, &l)) return QV_E_INVALIDARG;
        const uint32_t s = l.SrcSubResource, d = l.DstSubResource;
        const RM_SUBRESOURCEINFO_KRV& ss = S->pSubResources[s];
        const RM_SUBRESOURCEINFO_KRV& ds = D->pSubResources[d];
        bool fbCopy = true;
        // Flag buffers can be carried over as they are only when both sides have one, neither
        // plane is padded and the boxes cover both planes. Otherwise each side that has one is
        // resolved before the copy: a 32x64 box in a 64x64 plane takes this way.
        if (Padded(ss) || Padded(ds) || srcFb != dstFb || !CoversPlane(l.SrcBox, ss) ||
            !CoversPlane(l.DstBox, ds)) {
            if (srcFb) rmResolveSubresource_krv(server, S, s, 0, nullptr);
            if (dstFb) rmResolveSubresource_krv(server, D, d, 0, nullptr);
            fbCopy = false;
        }
        QVRESULT res;
        bool fallback = false;
        // The order of these tests is the order of preference, as more than one engine may accept
        // the same pair.
        if (rmiCanUseCsBlt_krv(server, &l)) {
            res = Cs(server, &l, nullptr);
        } else if (rmiCanEnable3DbltForTexUpload_krv(server, &l)) {
            res = Slices3D(server, &l);
        } else if (rmiCanUseCeBlt_krv(server, &l)) {
            RMARG_BLT_KRV p{};
            rmiPrepareCeBlt_krv(server, &p, &l);
            res = rmiCeBlt_krv(server, &p);
            // The last argument is 1 for the final pair alone, i = 2 of three. The end-up runs
            // even after a failed copy, and its error counts only if the copy itself succeeded.
            const QVRESULT end = rmiEndupCeBlt_krv(server, &p, &l, i + 1 == args->SubResourceCount ? 1u : 0u);
            if (res >= 0 && end < 0) res = end;
        } else if (rmiChooseCpuOr3dBlt_krv(server, &l)) {
            // One 3D-tiled side is enough to need the CPU path that knows that layout.
            res = (Flag(S, RM_FLAG_3D_TILED) || Flag(D, RM_FLAG_3D_TILED)) ? rm3DTilingCpuBlt_krv(server, &l)
                                                                            : rmiVolCpuBlt_krv(server, &l);
        } else {
            res = Slices3D(server, &l);
            // This mark keeps the flag-buffer copy below from following the 3D fallback.
            fallback = true;
        }
        if (res < 0) return res;
        if (!fallback && srcFb && dstFb && fbCopy) {
            const QVRESULT fb = rmiFbBlt_krv(server, &l);
            if (fb < 0) return fb;
        }
        // The destination's status changes only after its data, and its flags where they were
        // copied, have gone through without error.
        rmUpdateSubresourceDirtyStatus_krv(server, D, d, 1, 2);
        result = res;
    }
    return result;
}

QVRESULT rm3DTilingBlt_krv(TIV2Server_krv* server, const RMARG_BLT_KRV* args, uint32_t** cursor)
{
    if (server == nullptr || !RequestOk(args)) {
        SBLT_ERROR("bad 3D-tiling blit request");
        return QV_E_INVALIDARG;
    }
    RM_RESOURCE_KRV* S = args->pSrcResource;
    RM_RESOURCE_KRV* D = args->pDstResource;
    RMARG_BLT_KRV l = LocalRecord(args);
    TIV2_BOX sbox = args->SrcBox, dbox = args->DstBox;
    QVRESULT res = QV_OK;
    // Every pair is tried; the last one's result is returned.
    for (uint32_t i = 0; i < args->SubResourceCount; ++i) {
        // NextPair comes first because it fills the record and moves the running boxes. That
        // happens for a rejected pair too, so the following pair still starts from the right box.
        if (!NextPair(args, i, &sbox, &dbox, &l) || !rmiCanUseCsBlt_krv(server, &l)) {
            SBLT_ERROR("pair %u has no compute-shader blit", i);
            res = QV_E_INVALIDARG;
            continue;
        }
        // This path has no flag-buffer copy, so both sides are resolved before the shader runs,
        // whatever the box covers. Resolves and blit are handed the same cursor.
        if (S->pFlagBuffer) rmResolveSubresource_krv(server, S, l.SrcSubResource, 0, cursor);
        if (D->pFlagBuffer) rmResolveSubresource_krv(server, D, l.DstSubResource, 0, cursor);
        res = Cs(server, &l, cursor);
    }
    return res;
}

QVRESULT rmStructCntBlt_krv(TIV2Server_krv* server, RMARG_STRUCTCNTBLT_KRV* args)
{
    if (server == nullptr || args == nullptr || args->pDstResource == nullptr || args->pView == nullptr ||
        args->pDstResource->pAllocations == nullptr) {
        SBLT_ERROR("bad structure-count request");
        return QV_E_INVALIDARG;
    }
    const RM_UNORDEREDACCESS_VIEW_KRV* v = args->pView;
    RM_RESOURCE_KRV* buffer = args->pDstResource;
    // Counter.Value is either the count itself or this marker, which says that the count has to be
    // read from the pool record.
    const bool inMemory = v->Counter.Value == RM_UAV_COUNT_IN_MEMORY;
    MM_ALLOCATION_KRV* countAlloc = nullptr;
    uint32_t countOffset = 0;
    if (inMemory && !CountAllocation(server, v, &countAlloc, &countOffset)) {
        SBLT_ERROR("the count lives in GPU memory but its counter has none");
        return QV_E_INVALIDARG;
    }
    // DstOffset is in bits and Width in bytes. In a 16-byte buffer, offset 96 ends exactly at bit
    // 128 and passes, while 97 is refused; 64-bit arithmetic keeps both sides from wrapping.
    if ((uint64_t)args->DstOffset + 32 > (uint64_t)buffer->Width * 8) {
        SBLT_ERROR("count at bit %u outside a buffer of %u bytes", args->DstOffset, buffer->Width);
        return QV_E_INVALIDARG;
    }
    // From here on, target differing from buffer means that the count goes through a shadow and
    // must be written back at the end.
    RM_RESOURCE_KRV* target = buffer;
    if (SysMem(buffer)) {
        const QVRESULT res = rmiShadowOf(server, buffer, 0, RM_TILING_REQ_LINEAR_VIDEO, 1, &target);
        if (res < 0) return res;
    } else {
        rmFlushInvalidateResource_krv(server, buffer, RM_FLUSH_FOR_WRITE, nullptr);
    }

    HWMARG_VIDMEMCOPY_KRV c{};
    c.Buffer.SizeInBits = 32;
    c.Buffer.DstBitOffset = args->DstOffset;
    c.CopyFlags = (args->CopyFlags & 1u) ? HWM_COPY_PACKET_FLAG : 0u;
    // The copy is given this local's address as host data, so it must live until hwmVidMemCopy_krv
    // has returned.
    const uint32_t value = v->Counter.Value;
    if (inMemory) {
        c.Buffer.pSrcAllocation = countAlloc;
        c.Buffer.SrcBitOffset = (uint64_t)countOffset * 8;
        // The wait on the sync pair kept with the counter makes the copy read the count after the
        // work that wrote it. It is queued here and goes out with the send below.
        const HWM_SYNC_DIRECTINFO_KRV written{v->Counter.Pair[0], v->Counter.Pair[1]};
        hwmUpdateInternalWait_krv(server, &written, 2);
    } else {
        c.Buffer.pSrcHostData = &value;
        c.Buffer.SrcFlags = HWM_DESC_HOST;
    }
    c.Buffer.pDstAllocation = &target->pAllocations[0];
    QVRESULT res;
    if (target != buffer) {
        res = hwmSendInternalWaitReq_krv(server, nullptr);
        if (res >= 0) res = hwmVidMemCopy_krv(server, &c, nullptr);
    } else {
        // Writing the buffer directly needs a wait on its own sync object before the copy and a
        // fence after it; the fence is requested only if the copy succeeded.
        HWM_SYNC_WAITREQARG_KRV w{buffer->pSync, 2, 1};
        hwmUpdateInternalWaitReq_krv(server, &w);
        res = hwmSendInternalWaitReq_krv(server, nullptr);
        if (res >= 0) res = hwmVidMemCopy_krv(server, &c, nullptr);
        if (res >= 0) {
            HWM_SYNC_FENCEREQARG_KRV f{buffer->pSync, 1, 0, nullptr};
            hwmUpdateInternalFenceReq_krv(server, &f);
            res = hwmSendInternalFenceReq_krv(server, &f.FenceMask, nullptr);
        }
    }
    if (res < 0) return res;
    if (server->hCmdManager) cmAddSplitPoint(server->hCmdManager, 0);
    hwmNotify_krv(server, HWM_NOTIFY_DRAW);
    if (target != buffer) {
        // Only the four bytes of the count go back to the master: bit offset 64 becomes byte 8 and
        // the box runs from 8 to 12, one row and one slice.
        const int32_t at = (int32_t)(args->DstOffset / 8);
        const TIV2_BOX box{at, 0, at + 4, 1, 0, 1};
        RMARG_BLT_KRV b = rmBltShadowRequest(target, buffer, 0, box);
        res = rmiSyncShadowWithMasterResource_krv(server, &b);
        // The shadow is destroyed, freed and unlinked before the write-back result is looked at,
        // so a failed write-back does not leave it attached to the buffer.
        const QVRESULT gone = rmDestroyResource_krv(server, target);
        osFreeMem(target);
        buffer->pShadow = nullptr;
        if (res < 0) return res;
        if (gone < 0) return gone;
    }
    return QV_OK;
}

// Accepts whole-buffer uploads only: a structured source in system memory, a tiled structured
// destination outside it, equal widths and zero offsets. Size is in bits, so a Width of 256 needs
// a Size of 2048.
uint32_t rmiCanUseCsBufBlt_krv(TIV2Server_krv* server, const RMARG_BUFFERBLT_KRV* a)
{
    if (server == nullptr || a == nullptr || a->pSrcResource == nullptr || a->pDstResource == nullptr ||
        !server->CsBltReady || server->RegOptions.VOGDW_UseCPUBlt != 0)
        return 0;
    const RM_RESOURCE_KRV* S = a->pSrcResource;
    const RM_RESOURCE_KRV* D = a->pDstResource;
    if (S->Dimension != RM_DIMENSION_BUFFER || D->Dimension != RM_DIMENSION_BUFFER) return 0;
    if (!Flag(S, RM_FLAG_STRUCTURED) || !SysMem(S)) return 0;
    if (!Flag(D, RM_FLAG_TILED) || !Flag(D, RM_FLAG_STRUCTURED) || SysMem(D)) return 0;
    if (S->Width != D->Width || a->SrcOffset != 0 || a->DstOffset != 0) return 0;
    return a->Size / 8 == S->Width ? 1u : 0u;
}

QVRESULT rmBufferBlt_krv(TIV2Server_krv* server, const RMARG_BUFFERBLT_KRV* args)
{
    if (server == nullptr || args == nullptr || args->pSrcResource == nullptr || args->pDstResource == nullptr) {
        SBLT_ERROR("bad buffer blit request");
        return QV_E_INVALIDARG;
    }
    RM_RESOURCE_KRV* S = args->pSrcResource;
    RM_RESOURCE_KRV* D = args->pDstResource;
    if (!SysMem(S)) rmFlushInvalidateResource_krv(server, S, RM_FLUSH_FOR_READ, nullptr);
    if (!SysMem(D)) rmFlushInvalidateResource_krv(server, D, RM_FLUSH_FOR_WRITE, nullptr);
    if (rmiCanUseCsBufBlt_krv(server, args)) {
        // The record carries no offsets or boxes, which is enough because the test above admits
        // only copies of the whole buffer.
        RMARG_BLT_KRV b{};
        b.pSrcResource = S;
        b.pDstResource = D;
        b.SubResourceCount = 1;
        rmBltSetFlag(&b, RM_BLT_CS_BUFFER, true);
        RMARG_BLT_KRV p{};
        QVRESULT res = rmiPrepareCsBufBlt_krv(server, &p, &b);
        if (res < 0) return res;
        res = rmiCsBlt_krv(server, &p, nullptr);
        rmiEndupCsBufBlt_krv(server, &p, &b);
        return res;
    }
    if (rmiCanUseCeBufBlt_krv(server, args)) {
        RMARG_BUFFERBLT_KRV p{};
        rmiPrepareCeBufBlt_krv(server, &p, args);
        const QVRESULT res = rmiCeBufBlt_krv(server, &p);
        // The end-up runs whatever the copy returned, since it writes back and removes the shadow
        // that the preparation makes for a destination in system memory.
        rmiEndupCeBufBlt_krv(server, &p, args, 1);
        return res;
    }
    return rmiBufferCpuBlt_krv(server, args);
}

}  // extern "C"
