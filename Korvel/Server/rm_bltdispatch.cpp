// Blit dispatch: rmBlt_krv checks the request, prepares both sides of each
// sub-resource pair (non-multisampled copies, flag-buffer and compressed
// state), picks the 3D engine, the copy engine or the CPU, and keeps the
// depth companions, the flag buffers and the dirty state in step.
#include <initializer_list>

#include "cm_api.h"
#include "hwm_cmodel.h"
#include "rm_blt.h"
#include "rm_blt_util.h"
#include "rm_create.h"
#include "rm_format.h"
#include "rm_layout.h"
#include "rm_resolve.h"
#include "rm_rtprog.h"
#include "tiv2_server.h"
#include "vog_format.h"

namespace {

constexpr auto Flag = rmiBltFlagOf;
constexpr auto SysMem = rmiInSystemMemory;
constexpr auto InLocalSegments = rmiInLocalSegments;
constexpr auto ForVideoUse = rmiForVideoUse;

// The format must be a string literal, since it is joined to the literals around it; ## drops the
// comma when a message has no arguments.
#define BLT_ERROR(fmt, ...) \
    OS_PRINT(1u, "%s: " fmt " @ %s L%d\n", __func__, ##__VA_ARGS__, __func__, __LINE__)

// A vertically mirrored box has a negative height, so heights are compared by magnitude through
// this where mirroring is allowed.
int32_t Abs(int32_t v) { return v < 0 ? -v : v; }
uint32_t Kind(const RM_RESOURCE_KRV* r) { return rmFlagField(r->Flags, RM_FLAG_KIND_SHIFT, 2); }

// Used by rmiChooseCpuOr3dBlt_krv: for this application id, a copy from system memory into a tiled
// surface in local segments does not count as within the CPU's reach.
constexpr uint32_t kAppTiledUpload = 74u;

// The twin test runs one way: the source's no-alpha twin may be the destination's format, not the
// reverse. A twin of 0 means there is none, so it must not match a destination whose format is 0.
bool TwinOrEqual(const RM_RESOURCE_KRV* S, const RM_RESOURCE_KRV* D, const RMARG_BLT_KRV* a)
{
    if (S->Hw_Surf_Format == D->Hw_Surf_Format || rmBltFlag(a, RM_BLT_FORMAT_MISMATCH)) return true;
    const uint32_t twin = rmGetFormatInfo_krv(S->Hw_Surf_Format)->NoAlphaTwin;
    return twin != 0 && twin == D->Hw_Surf_Format;
}

// Falls back to the resource itself when it has no non-multisampled copy, so the result is null
// only for a null argument's sake and callers need no test.
RM_RESOURCE_KRV* NonMsaa(RM_RESOURCE_KRV* r)
{
    return (r->pNonMsaa && r->pNonMsaa->pCopy) ? r->pNonMsaa->pCopy : r;
}
RM_RESOURCE_KRV* Stencil(const RM_RESOURCE_KRV* r)
{
    return r->pDepthCompanions ? r->pDepthCompanions->pSecond : nullptr;
}
RM_RESOURCE_KRV* Zl1(const RM_RESOURCE_KRV* r)
{
    return r->pDepthCompanions ? r->pDepthCompanions->pFirst : nullptr;
}
// Null when a link on the way to the range table is absent. The index is not checked here;
// rmBlt_krv passes only sub-resources it has already found to be inside the resource.
const RM_FLAGRANGE_KRV* Range(const RM_RESOURCE_KRV* r, uint32_t sub)
{
    if (!r->pFlagBuffer || !r->pFlagBuffer->pFlagBuf || !r->pFlagBuffer->pFlagBuf->pRanges)
        return nullptr;
    return &r->pFlagBuffer->pFlagBuf->pRanges[sub];
}

// Equality is enough because rmiBltBoxInside_krv has already refused left > right and, for
// volumes, front > back; top > bottom is a mirrored box and not an empty one.
bool BoxEmpty(const RM_RESOURCE_KRV* r, const TIV2_BOX& b)
{
    return b.left == b.right || b.top == b.bottom ||
           (r->Dimension == RM_DIMENSION_VOLUME && b.front == b.back);
}

QVRESULT Run3D(TIV2Server_krv* server, const RMARG_BLT_KRV* rec)
{
    // The slices come from the prepared boxes, so they can be set only after the preparation, and
    // the end-up needs both the prepared record and the request it was made from.
    RMARG_BLT_KRV prepared{};
    rmiPrepare3DBlt_krv(server, &prepared, rec);
    prepared.SrcSlice = (uint32_t)prepared.SrcBox.front;
    prepared.DstSlice = (uint32_t)prepared.DstBox.front;
    const QVRESULT res = rmi3DBlt_krv(server, &prepared, nullptr);
    const QVRESULT end = rmiEndup3DBlt_krv(server, &prepared, rec);
    // A failed copy outranks a failed end-up. When neither fails, the copy's own code is returned,
    // so a positive status reaches the caller.
    return res < 0 ? res : (end < 0 ? end : res);
}

QVRESULT RunCE(TIV2Server_krv* server, const RMARG_BLT_KRV* rec, uint32_t last)
{
    RMARG_BLT_KRV prepared{};
    rmiPrepareCeBlt_krv(server, &prepared, rec);
    const QVRESULT res = rmiCeBlt_krv(server, &prepared);
    const QVRESULT end = rmiEndupCeBlt_krv(server, &prepared, rec, last);
    return res < 0 ? res : (end < 0 ? end : res);
}

// A companion copy: CE, else CPU, else 3D. *cpuOrCe tells which ran.
QVRESULT RunAny(TIV2Server_krv* server, const RMARG_BLT_KRV* rec, uint32_t last, bool* cpuOrCe)
{
    // The flag is set before the copy runs, so it also holds when the copy fails. The stencil step
    // needs it: a copy engine or CPU copy is followed there by rmiFbBlt_krv for the flag records,
    // a 3D blit is not.
    if (rmiCanUseCeBlt_krv(server, rec)) {
        if (cpuOrCe) *cpuOrCe = true;
        return RunCE(server, rec, last);
    }
    if (rmiChooseCpuOr3dBlt_krv(server, rec)) {
        if (cpuOrCe) *cpuOrCe = true;
        return rmiCpuBlt_krv(server, rec);
    }
    if (cpuOrCe) *cpuOrCe = false;
    return Run3D(server, rec);
}

// Makes one side of a direct copy plain, working on the resource given and not on a
// non-multisampled copy. The render-target pair is looked at first, then the depth companions; a
// resource with neither is left as it is.
void ResolveOneSided(TIV2Server_krv* server, RM_RESOURCE_KRV* r, uint32_t sub)
{
    RMARG_RESOLVE_KRV rr{0x5u, r, sub};
    if (r->pRtPair) {
        rr.Flags |= 0x8u;
        rmiResolveRtSubresource_krv(server, &rr, nullptr);
    } else if (r->pDepthCompanions) {
        rr.Flags |= 0x30u;
        rmiResolveDsSubresource_krv(server, &rr, nullptr);
    }
}

}  // namespace

extern "C" {

// Returns 1 for the CPU and 0 for the 3D engine. The tests run from strongest to weakest: the NV12
// pair, the conditions a CPU copy cannot do without, the surfaces that go to the CPU wherever they
// lie, and last the memory placement.
uint32_t rmiChooseCpuOr3dBlt_krv(TIV2Server_krv* server, const RMARG_BLT_KRV* a)
{
    if (server == nullptr || a == nullptr || !a->pSrcResource || !a->pDstResource) return 0;
    const RM_RESOURCE_KRV* S = a->pSrcResource;
    const RM_RESOURCE_KRV* D = a->pDstResource;
    // This answer comes before the size comparison, so a stretched NV12 pair also gets 1;
    // rmBlt_krv turns such a pair down before calling the CPU path.
    if (S->Hw_Surf_Format == HW_FMT_NV12 && D->Hw_Surf_Format == HW_FMT_NV12 &&
        !ForVideoUse(server, S) && !ForVideoUse(server, D))
        return 1;
    const uint32_t orient = rmBltOrientationMode(a);
    // Widths must match exactly but heights only in magnitude, so a mirrored box from 64 to 0
    // still pairs with one from 0 to 64. The orientation tested is the mode alone, without the
    // step bit.
    const bool candidate =
        TwinOrEqual(S, D, a) && S->MsaaMode == D->MsaaMode &&
        a->SrcBox.right - a->SrcBox.left == a->DstBox.right - a->DstBox.left &&
        Abs(a->SrcBox.bottom - a->SrcBox.top) == Abs(a->DstBox.bottom - a->DstBox.top) &&
        !rmBltFlag(a, RM_BLT_NO_CPU) && server->RegOptions.VOGDW_AvoidMemoryOverlap == 0 &&
        !Flag(S, RM_FLAG_NO_CPU_ACCESS) && !Flag(S, RM_FLAG_SHAREABLE) &&
        !Flag(D, RM_FLAG_NO_CPU_ACCESS) && !Flag(D, RM_FLAG_SHAREABLE) &&
        !rmBltFlag(a, RM_BLT_PROCAMP) && !rmBltFlag(a, RM_BLT_DEINTERLACE) &&
        !rmBltFlag(a, RM_BLT_ALPHA_BLEND) && orient != 3 && orient != 5 && orient != 6;
    if (!candidate) return 0;
    // Placement counts when a copy goes from system memory to system memory or local segments, or
    // from local segments to system memory. A copy within local segments leaves this false unless
    // the option or the command model sets it.
    bool reach = false;
    if (server->RegOptions.VOGDW_UseCPUBlt || pfnCModelFlushEngine != nullptr) {
        reach = true;
    } else if (SysMem(S)) {
        if (InLocalSegments(D) && !(hwmGetAppId_krv(server) == kAppTiledUpload && Flag(D, RM_FLAG_TILED)))
            reach = true;
        else if (SysMem(D))
            reach = true;
        else
            reach = InLocalSegments(S) && SysMem(D);
    } else if (InLocalSegments(S)) {
        reach = SysMem(D);
    }
    // From here to the depth format test, a match returns 1 whatever the placement and even with
    // VOGDW_Force3DBlt set; that option is read only in the last line.
    if (Flag(S, RM_FLAG_3D_TILED) || Flag(D, RM_FLAG_3D_TILED)) return 1;
    auto linearDepth = [](const RM_RESOURCE_KRV* r) {
        return !Flag(r, RM_FLAG_TILED) && (rmFlagField(r->Flags, RM_FLAG_DEPTH_CODE_SHIFT, 3) != 0);
    };
    if (server->ClientVersion != 0x40002 && (linearDepth(S) || linearDepth(D))) return 1;
    if ((Flag(S, RM_FLAG_96BIT) && !Flag(S, RM_FLAG_TILED)) ||
        (Flag(D, RM_FLAG_96BIT) && !Flag(D, RM_FLAG_TILED)))
        return 1;
    if (Flag(D, RM_FLAG_DEPTH) && D->Hw_Surf_Format == 19u) return 1;
    return (server->RegOptions.VOGDW_Force3DBlt == 0 && reach) ? 1u : 0u;
}

// Accepts only a whole, unstretched upload from system memory into a colour texture that has a
// flag buffer. The boxes must already be aligned to elements, as rmBlt_krv passes them.
uint32_t rmiCanEnable3DbltForTexUpload_krv(TIV2Server_krv* server, const RMARG_BLT_KRV* a)
{
    if (server == nullptr || a == nullptr || !a->pSrcResource || !a->pDstResource) return 0;
    const RM_RESOURCE_KRV* S = a->pSrcResource;
    const RM_RESOURCE_KRV* D = a->pDstResource;
    if (server->RegOptions.VOGDW_TexCompression == 0) return 0;
    if (!Flag(D, RM_FLAG_TEXTURE) || D->pFlagBuffer == nullptr || !SysMem(S)) return 0;
    if (Kind(D) != RM_KIND_COLOR || Flag(D, RM_FLAG_DEPTH) || Flag(D, RM_FLAG_STENCIL)) return 0;
    if (S->BitsPerElement != D->BitsPerElement) return 0;
    const RM_SUBRESOURCEINFO_KRV& s = S->pSubResources[a->SrcSubResource];
    const RM_SUBRESOURCEINFO_KRV& d = D->pSubResources[a->DstSubResource];
    if (s.Width != d.Width || s.Height != d.Height || s.Depth != d.Depth) return 0;
    if (!TwinOrEqual(S, D, a)) return 0;
    const int32_t depth = (int32_t)(s.Depth ? s.Depth : 1u);
    // Both boxes can be held against the source's size because the two sub-resources were found
    // equal above. For 256 x 128 with a depth of 0, each must be 0, 0, 256, 128 with front 0 and
    // back 1; a mirrored box fails on its top.
    for (const TIV2_BOX* b : {&a->SrcBox, &a->DstBox})
        if (b->left != 0 || b->top != 0 || b->front != 0 || b->right != (int32_t)s.Width ||
            b->bottom != (int32_t)s.Height || b->back != depth)
            return 0;
    if (rmBltFlag(a, RM_BLT_PROCAMP) || rmBltFlag(a, RM_BLT_DEINTERLACE)) return 0;
    return 1;
}

uint32_t rmiCanEnableAutoClearForTexUpload_krv(TIV2Server_krv*, const RMARG_BLT_KRV*) { return 0; }

// Turns the box of sub-resource n - 1 into that of n, in place, so it has to be called once per
// step and in order. The next mip level halves the box; any other step, such as to the next array
// element, takes the whole sub-resource. The box stays untouched for n = 0 or an n outside the
// resource.
void rmiGetBltBoxFromPreSubresource_krv(const RM_RESOURCE_KRV* r, uint32_t n, TIV2_BOX* box)
{
    if (r == nullptr || box == nullptr || n == 0 || n >= r->SubResourceCount) return;
    const RM_SUBRESOURCEINFO_KRV& cur = r->pSubResources[n];
    const RM_SUBRESOURCEINFO_KRV& pre = r->pSubResources[n - 1];
    const bool bc = Flag(r, RM_FLAG_BLOCK_COMPRESSED);
    if (cur.MipLevel == pre.MipLevel + 1) {
        int32_t* starts[3] = {&box->left, &box->top, &box->front};
        int32_t* ends[3] = {&box->right, &box->bottom, &box->back};
        const int32_t extent[3] = {(int32_t)cur.Width, (int32_t)cur.Height,
                                   (int32_t)(cur.Depth ? cur.Depth : 1u)};
        // Starts round down and ends round up, so the halved box covers all of the old one: 5 to 9
        // becomes 2 to 5.
        for (int i = 0; i < 3; ++i) {
            *starts[i] >>= 1;
            *ends[i] = (*ends[i] + 1) >> 1;
            // Keeps one texel where halving closes the range: a front and back both 0 become 0 to
            // 1.
            if (*starts[i] == *ends[i]) *ends[i] = *starts[i] + 1;
            // Rounding up can pass the edge of an odd size: 3 to 5 of a width of 5 halves to 1 to
            // 3, and in a level 2 wide it is moved back by 1 to 0 to 2. Block-compressed resources
            // are left out because their extents count blocks while the box counts texels.
            if (!bc && *ends[i] > extent[i]) {
                const int32_t over = *ends[i] - extent[i];
                *ends[i] = extent[i];
                *starts[i] = *starts[i] - over < 0 ? 0 : *starts[i] - over;
            }
        }
    } else {
        *box = {0, 0, (int32_t)cur.Width, (int32_t)cur.Height, 0, (int32_t)(cur.Depth ? cur.Depth : 1u)};
        // The box is kept in texels, since rmiAlignBltBox_krv divides it by 4 later: 3 blocks give
        // 12, and (12 + 3) / 4 is 3 again.
        if (bc) {
            box->right = (int32_t)cur.Width * 4;
            box->bottom = (int32_t)cur.Height * 4;
        }
    }
}

// The answer goes through the result pointer and the return value is QV_OK either way; a null
// resource on either side gives 0.
QVRESULT rmCheckDirectFlipSupport(TIV2Server_krv*, const RM_RESOURCE_KRV* first,
                                  const RM_RESOURCE_KRV* second, uint32_t, uint32_t* result)
{
    if (result == nullptr) return QV_OK;
    *result = (first && second && first->CreatorDesc[0] == second->CreatorDesc[0] &&
               Flag(first, RM_FLAG_CREATOR74) == Flag(second, RM_FLAG_CREATOR74))
                  ? 1u
                  : 0u;
    return QV_OK;
}

// Each pair goes through the same steps in order: boxes, resolve decision, main copy, flag
// records, multisampled master, stencil companion, first companion, dirty state. A failure in a
// later pair returns at once and leaves the pairs before it copied.
QVRESULT rmBlt_krv(TIV2Server_krv* server, const RMARG_BLT_KRV* args)
{
    if (server == nullptr || args == nullptr || args->pSrcResource == nullptr ||
        args->pDstResource == nullptr || args->pSrcResource->pSubResources == nullptr ||
        args->pDstResource->pSubResources == nullptr) {
        BLT_ERROR("bad blit request");
        return QV_E_INVALIDARG;
    }
    RM_RESOURCE_KRV* callerSrc = args->pSrcResource;
    RM_RESOURCE_KRV* callerDst = args->pDstResource;
    const uint32_t count = args->SubResourceCount;
    // The sum is taken in 64 bits so that it cannot wrap: a start of 0xFFFFFFFF with a count of 1
    // gives 0x100000000 and is refused, where 32 bits would give 0.
    if ((uint64_t)args->SrcSubResource + count > callerSrc->SubResourceCount ||
        (uint64_t)args->DstSubResource + count > callerDst->SubResourceCount) {
        BLT_ERROR("sub-resources %u+%u / %u+%u outside the resources", args->SrcSubResource, count,
                  args->DstSubResource, count);
        return QV_E_INVALIDARG;
    }
    const bool direct = rmBltFlag(args, RM_BLT_DIRECT);
    if (server->RegOptions.VOGDW_SignatureMode == 2 && Flag(callerSrc, RM_FLAG_RENDER_TARGET))
        hwmIssue3dSignature_krv(server, nullptr);
    RM_RESOURCE_KRV* srcMaster = Flag(callerSrc, RM_FLAG_MULTISAMPLED) ? callerSrc : nullptr;
    RM_RESOURCE_KRV* dstMaster = Flag(callerDst, RM_FLAG_MULTISAMPLED) ? callerDst : nullptr;
    // Unless the copy is direct, it runs between the non-multisampled copies. The masters are kept
    // beside them because flushing, resolving and the refresh after the copy work on the master.
    RM_RESOURCE_KRV* S = (srcMaster && !direct) ? NonMsaa(callerSrc) : callerSrc;
    RM_RESOURCE_KRV* D = (dstMaster && !direct) ? NonMsaa(callerDst) : callerDst;

    // One record serves all pairs; its sub-resources and boxes are filled in on each turn. The
    // caller's formats and slices are not taken over and start at 0.
    RMARG_BLT_KRV local{};
    local.pSrcResource = S;
    local.pDstResource = D;
    local.SubResourceCount = 1;
    local.Filter = args->Filter;
    local.ColorKey = args->ColorKey;
    for (int i = 0; i < 4; ++i) local.Flags[i] = args->Flags[i];
    for (int i = 0; i < 4; ++i) local.ProcAmp[i] = args->ProcAmp[i];
    local.Alpha = args->Alpha;
    local.VideoMode = args->VideoMode;

    const bool srcZl1 = Zl1(S) != nullptr, dstZl1 = Zl1(D) != nullptr;
    RM_RESOURCE_KRV* srcStencil = Stencil(S);
    RM_RESOURCE_KRV* dstStencil = Stencil(D);
    const bool srcFb = S->pFlagBuffer != nullptr, dstFb = D->pFlagBuffer != nullptr;
    const uint32_t orientation = rmBltEffectiveOrientation(args);

    // These two keep the boxes as the caller gave them, in texels. The check below aligns copies,
    // and the loop derives the next pair's boxes from these.
    TIV2_BOX sbox = args->SrcBox, dbox = args->DstBox;
    // The first pair is checked before anything is written.
    if (count > 0) {
        TIV2_BOX a = sbox, b = dbox;
        rmiAlignBltBox_krv(S, &a);
        rmiAlignBltBox_krv(D, &b);
        rmiBltOneSliceBox_krv(S, &a);
        rmiBltOneSliceBox_krv(D, &b);
        if (!rmiBltBoxInside_krv(S, args->SrcSubResource, a) || !rmiBltBoxInside_krv(D, args->DstSubResource, b)) {
            BLT_ERROR("box outside sub-resource %u or %u", args->SrcSubResource, args->DstSubResource);
            return QV_E_INVALIDARG;
        }
    }
    // Done once for the whole request, on the master where a side is multisampled. It comes after
    // the first pair's check, so a request refused there causes no flush.
    if (!SysMem(S)) rmFlushInvalidateResource_krv(server, srcMaster ? srcMaster : S, RM_FLUSH_FOR_READ, nullptr);
    if (!SysMem(D)) rmFlushInvalidateResource_krv(server, dstMaster ? dstMaster : D, RM_FLUSH_FOR_WRITE, nullptr);
    // A request for no pairs still gets the flushes above.
    if (count == 0) return QV_OK;

    QVRESULT result = QV_OK;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t s = args->SrcSubResource + i, d = args->DstSubResource + i;
        const uint32_t last = i + 1 == count ? 1u : 0u;
        local.SrcSubResource = s;
        local.DstSubResource = d;
        // Status bit 0x1000 marks a first companion that a stretched or partial copy has left
        // behind; such a companion must not serve as a source. The companion can have fewer
        // sub-resources than its surface, hence the range test.
        const bool srcZl1Usable = srcZl1 && s < Zl1(S)->SubResourceCount &&
                                  !(Zl1(S)->pSubResources[s].Status & 0x1000u);
        // Derived from the unaligned boxes: starting from those in the local record would divide a
        // block-compressed box by 4 once more at each level.
        if (i > 0) {
            rmiGetBltBoxFromPreSubresource_krv(S, s, &sbox);
            rmiGetBltBoxFromPreSubresource_krv(D, d, &dbox);
        }
        local.SrcBox = sbox;
        local.DstBox = dbox;
        rmiAlignBltBox_krv(S, &local.SrcBox);
        rmiAlignBltBox_krv(D, &local.DstBox);
        rmiBltOneSliceBox_krv(S, &local.SrcBox);
        rmiBltOneSliceBox_krv(D, &local.DstBox);
        if (!rmiBltBoxInside_krv(S, s, local.SrcBox) || !rmiBltBoxInside_krv(D, d, local.DstBox)) {
            BLT_ERROR("box outside sub-resource %u or %u", s, d);
            return QV_E_INVALIDARG;
        }
        // An empty box on either side skips the whole pair, companions and dirty state included,
        // and leaves the result of the pair before it, or QV_OK.
        if (BoxEmpty(S, local.SrcBox) || BoxEmpty(D, local.DstBox)) continue;
        const TIV2_BOX& lb = local.SrcBox;
        const TIV2_BOX& ld = local.DstBox;
        const RM_SUBRESOURCEINFO_KRV& ss = S->pSubResources[s];
        const RM_SUBRESOURCEINFO_KRV& ds = D->pSubResources[d];
        // The heights are compared with their sign, so a mirrored source (-64) against an upright
        // destination (64) counts as stretched here, although the CPU path can still take it.
        const bool stretch = lb.right - lb.left != ld.right - ld.left ||
                             lb.bottom - lb.top != ld.bottom - ld.top;
        // Two boxes mirrored alike are not stretched but count as partial, as -64 is not the
        // height 64. Together the two tests keep flag records from following a mirrored copy.
        const bool partial = !(lb.right - lb.left == (int32_t)ss.Width &&
                               lb.bottom - lb.top == (int32_t)ss.Height &&
                               ld.right - ld.left == (int32_t)ds.Width &&
                               ld.bottom - ld.top == (int32_t)ds.Height);
        // Only the decision for copies that are not direct looks at this; there, padding on either
        // side means the flag records do not follow.
        const bool padded = ss.PitchInElements != ss.Width || ss.PaddedHeight != ss.Height ||
                            ds.PitchInElements != ds.Width || ds.PaddedHeight != ds.Height;
        bool misaligned = false;
        const RM_FLAGRANGE_KRV* rs = Range(S, s);
        const RM_FLAGRANGE_KRV* rd = Range(D, d);
        if (srcFb && dstFb && rs && rd) {
            // Finds where each side's records begin, one range length per slice. They can be moved
            // only when the lengths agree and the starts agree modulo 8: starts of 76 and 64
            // differ by 12 in the XOR, whose low three bits are 4, so that pair is misaligned.
            const uint64_t a = rs->Start + (uint64_t)local.SrcBox.front * rs->Length;
            const uint64_t b = rd->Start + (uint64_t)local.DstBox.front * rd->Length;
            misaligned = rs->Length != rd->Length || ((a ^ b) & 7u) != 0;
        }

        // Resolve decision.
        bool fbCopy;
        if (direct) {
            // The flag records of a whole slice follow only a whole,
            // unstretched copy; otherwise both sides are made plain first.
            const bool whole = !stretch && !partial && !misaligned;
            // This is also true when neither side has a flag buffer; that does no harm, as the
            // record copy below asks for both buffers again.
            fbCopy = srcFb == dstFb && whole;
            if (srcFb && (!dstFb || !whole)) ResolveOneSided(server, S, s);
            if (dstFb && (!srcFb || !whole)) ResolveOneSided(server, D, d);
        } else if (!srcMaster && !dstMaster && !stretch && !partial && !misaligned &&
                   S->Hw_Surf_Format == D->Hw_Surf_Format && srcFb == dstFb && Kind(S) == Kind(D) &&
                   !padded && orientation <= 1) {
            fbCopy = true;
        } else {
            // The records will not follow, so both sides have to be valid without them before the
            // copy. The destination is included because texels outside a partial box keep their
            // old contents.
            if (srcMaster || srcFb) rmResolveSubresource_krv(server, srcMaster ? srcMaster : S, s, 0, nullptr);
            if (dstMaster || dstFb) rmResolveSubresource_krv(server, dstMaster ? dstMaster : D, d, 0, nullptr);
            fbCopy = false;
        }

        // Main copy.
        bool fbStep = false;
        QVRESULT res;
        // The order matters: the forced 3D flag wins, then the compressed texture upload, then the
        // copy engine, then the CPU, with the 3D engine taking the rest. The step flag asks for
        // the flag records to be copied afterwards.
        if (rmBltFlag(&local, RM_BLT_FORCE_3D)) {
            res = Run3D(server, &local);
        } else if (rmiCanEnable3DbltForTexUpload_krv(server, &local)) {
            res = Run3D(server, &local);
            fbStep = true;
        } else if (rmiCanUseCeBlt_krv(server, &local)) {
            res = RunCE(server, &local, last);
            if (res < 0) return res;
            // The destination was resolved and its records were not copied, so the low two status
            // bits are cleared on every slice, not just those in the box: 0x07 becomes 0x04. A
            // failed copy has returned before this.
            if (!fbCopy && dstFb) {
                for (uint32_t z = 0; z < (ds.Depth ? ds.Depth : 1u); ++z)
                    ds.pSlices[z].Status &= (uint8_t)~3u;
            } else {
                fbStep = true;
            }
        } else if (rmiChooseCpuOr3dBlt_krv(server, &local)) {
            // Two NV12 surfaces off the video road come here whatever their
            // sizes; the CPU copy has no stretch.
            if (lb.right - lb.left != ld.right - ld.left ||
                Abs(lb.bottom - lb.top) != Abs(ld.bottom - ld.top)) {
                BLT_ERROR("stretched copy between sub-resources %u and %u has no CPU form", s, d);
                return QV_E_NOTSUPPORTED;
            }
            res = rmiCpuBlt_krv(server, &local);
            fbStep = true;
        } else {
            res = Run3D(server, &local);
        }
        if (res < 0) return res;
        result = res;
        if (fbStep && srcFb && dstFb && fbCopy) {
            const QVRESULT fb = rmiFbBlt_krv(server, &local);
            if (fb < 0) return fb;
        }

        // Master refresh.
        if (dstMaster && !direct && dstMaster->pNonMsaa && dstMaster->pNonMsaa->pCopy) {
            // The copy went into the non-multisampled copy, so the master is redrawn from it, over
            // the whole surface. The record starts empty so that the request's blending, colour
            // key and picture adjustments are not applied a second time.
            RMARG_BLT_KRV m{};
            m.pSrcResource = dstMaster->pNonMsaa->pCopy;
            m.pDstResource = dstMaster;
            m.SrcSubResource = d;
            m.DstSubResource = d;
            m.SubResourceCount = 1;
            m.SrcBox = {0, 0, (int32_t)dstMaster->Width, (int32_t)dstMaster->Height, 0, 0};
            m.DstBox = m.SrcBox;
            m.SrcFormat = (int32_t)dstMaster->Hw_Surf_Format;
            m.DstFormat = dstMaster->Hw_Surf_Format;
            Run3D(server, &m);
        }

        // Stencil companions.
        bool wroteDstStencil = false;
        // A side without a stencil companion takes part with its main resource, unless it carries
        // RM_FLAG_CREATOR29. With no companion on either side both pointers stay null and the step
        // is skipped.
        RM_RESOURCE_KRV* from = nullptr;
        RM_RESOURCE_KRV* to = nullptr;
        if (srcStencil && dstStencil) {
            from = srcStencil;
            to = dstStencil;
        } else if (srcStencil && !Flag(D, RM_FLAG_CREATOR29)) {
            from = srcStencil;
            to = D;
        } else if (dstStencil && !Flag(S, RM_FLAG_CREATOR29)) {
            from = S;
            to = dstStencil;
        }
        if (from && to) {
            RMARG_BLT_KRV c = local;
            c.pSrcResource = from;
            c.pDstResource = to;
            const bool bothFb = srcStencil && dstStencil && srcStencil->pFlagBuffer && dstStencil->pFlagBuffer;
            QVRESULT sr;
            // Records cannot be copied between ranges of different lengths, so the 3D engine takes
            // this pair and no record copy follows.
            if (bothFb && rs && rd && rs->Length != rd->Length) {
                sr = Run3D(server, &c);
            } else {
                bool cpuOrCe = false;
                sr = RunAny(server, &c, last, &cpuOrCe);
                if (sr < 0) return sr;
                if (cpuOrCe && bothFb) sr = rmiFbBlt_krv(server, &c);
            }
            if (sr < 0) return sr;
            // False when the stencil went into the destination itself, whose dirty state is
            // updated below in any case.
            wroteDstStencil = to == dstStencil;
        }

        // First companions.
        if (dstZl1 && srcZl1Usable && d < Zl1(D)->SubResourceCount) {
            uint16_t& st = Zl1(D)->pSubResources[d].Status;
            // A stretched or partial copy has no matching form in the first companion, so it is
            // only marked as left behind; a whole copy clears the mark and copies the companion
            // too.
            if (stretch || partial) {
                st |= 0x1000u;
            } else {
                st &= (uint16_t)~0x1000u;
                RMARG_BLT_KRV c = local;
                c.pSrcResource = Zl1(S);
                c.pDstResource = Zl1(D);
                // One companion element stands for 8 texels each way, after rounding up to a
                // multiple of 16: a right edge of 100 becomes 112 and then 14, a bottom of 50
                // becomes 64 and then 8. The source box serves for both sides because the copy is
                // whole and unstretched.
                const int32_t r = ((lb.right + 15) & ~15) >> 3;
                const int32_t b = ((lb.bottom + 15) & ~15) >> 3;
                c.SrcBox.right = c.DstBox.right = r;
                c.SrcBox.bottom = c.DstBox.bottom = b;
                const QVRESULT zr = RunAny(server, &c, last, nullptr);
                if (zr < 0) return zr;
            }
        }

        rmUpdateSubresourceDirtyStatus_krv(server, D, d, 1, 2);
        // The stencil companion is a resource with a dirty state of its own, so marking the
        // destination does not cover it.
        if (wroteDstStencil) rmUpdateSubresourceDirtyStatus_krv(server, dstStencil, d, 1, 2);
    }
    return result;
}

}  // extern "C"
