// The VPP blit dispatch and the blit set-ups of both chip generations: the
// request resolved into surfaces, the per-blit records made, the stage chain
// run, the command block written with its patches and kicked off. TRB2 blits
// whose scaling ratio one pass cannot do run in two passes through an
// intermediate surface.
#include <atomic>
#include <cstring>
#include <initializer_list>

#include "os_mem.h"
#include "rm_blt.h"
#include "rm_create.h"
#include "rm_resolve.h"
#include "tiv2_device9.h"
#include "tiv2_device9_args.h"
#include "tiv2_server.h"
#include "vpm9_blt.h"
#include "vpm9_blt_arg.h"
#include "vpm9_fence.h"
#include "vpm9_kickoff.h"
#include "vpm9_memman.h"
#include "vpm9_resource.h"
#include "vpm9_tiled.h"
#include "vpp_blt_info.h"
#include "vpp_format.h"
#include "vpp_helpers.h"
#include "vpp_log.h"
#include "vpp_regs_trb1.h"
#include "vpp_regs_trb2.h"
#include "vpp_stages.h"

namespace {

constexpr uint32_t kChipTrb1 = 22;
constexpr uint32_t kChipTrb2 = 23;
constexpr uint32_t kMemManKind = 6;

// A missing server or hardware record gives 0, which equals neither chip constant, so the chip
// checks in the blit functions turn such a call away with their message.
uint32_t Chip(const TIV2Server_krv* s) { return s && s->pHWInfo ? s->pHWInfo->ChipId : 0u; }

// The records of a blit, kept for the next blit: the memory manager keeps
// its patch tables (64 KB) and the records their blocks, so a frame's blit
// allocates nothing. The records are zeroed again (the manager reset) for
// each blit. One set for the process, freed at unload; a blit that finds it
// taken (a blit inside a blit, or one on another thread at the same time)
// makes records of its own.
template <class Regs, class Info>
struct BltCache {
    // Non-null means allocated and created: TakeKept frees the block again when Create fails. That
    // is why the destructor may call Destroy without a separate flag.
    VPM9_MemMan_vsq* mm = nullptr;
    _VPP_Kickoff_Param* rec = nullptr;
    Info* info = nullptr;
    VPP_INTERNAL* internal = nullptr;
    Regs* regs = nullptr;
    // A flag and not a lock: a blit that finds it set does not wait. The acquire exchange in
    // TakeKept pairs with the release store that hands the set back, so the next holder sees the
    // records as the last one left them.
    std::atomic<bool> taken{false};
    ~BltCache()
    {
        // The manager lives in a raw zeroed block, so freeing that block runs no destructor.
        // Destroy has to come first or what the manager holds would leak.
        if (mm) {
            mm->Destroy();
            osFreeMem(mm);
        }
        for (void* p : {(void*)regs, (void*)rec, (void*)info, (void*)internal})
            if (p) osFreeMem(p);
        mm = nullptr, rec = nullptr, info = nullptr, internal = nullptr, regs = nullptr;
    }
    static BltCache& Process()
    {
        // Built on first use and shared by all threads. Each Regs/Info pair is an instantiation of
        // its own, so TRB1 and TRB2 blits have separate sets and separate flags.
        static BltCache cache;
        return cache;
    }
};

// The per-blit records: zeroed blocks (tag "DQ79") freed with the holder,
// and the memory manager destroyed with it; or the thread's kept records,
// handed back with the holder.
template <class Regs, class Info>
struct BltRecords {
    VPM9_MemMan_vsq* mm = nullptr;
    // Set after Create succeeds. It keeps the destructor from calling Destroy on a block that was
    // allocated but whose Create failed.
    bool mmCreated = false;
    _VPP_Kickoff_Param* rec = nullptr;
    Info* info = nullptr;
    VPP_INTERNAL* internal = nullptr;
    Regs* regs = nullptr;
    // The GPU copy of a system-memory source. The holder owns it, so it goes on every return path,
    // also when the other records came from the kept set.
    RM_RESOURCE_KRV* tmpSrc = nullptr;
    // Must be set before StageSystemSource or MakeAll runs: creating the manager and destroying
    // tmpSrc both use it.
    TIV2Server_krv* server = nullptr;
    // Non-null means the pointers above are borrowed from the process's set and must not be freed
    // here.
    BltCache<Regs, Info>* kept = nullptr;

    ~BltRecords()
    {
        if (tmpSrc) vpmi9_DestroyTempResource_krv(server, tmpSrc);
        if (kept) {
            // The borrowed records stay allocated for the next blit. This store must be the last
            // touch of them, since another thread may take and zero them right after it.
            kept->taken.store(false, std::memory_order_release);
            return;
        }
        if (mm) {
            if (mmCreated) mm->Destroy();
            osFreeMem(mm);
        }
        for (void* p : {(void*)regs, (void*)rec, (void*)info, (void*)internal})
            if (p) osFreeMem(p);
    }
    // Only the memory is zeroed and no constructor runs, so T has to be usable as all-zero bytes.
    // On failure *out is left as it was, which keeps a null pointer null for the clean-up.
    template <class T>
    static bool Make(T** out)
    {
        void* block = nullptr;
        if (osAllocMem(sizeof(T), TAG_DQ79, &block) != 0 || !block) return false;
        std::memset(block, 0, sizeof(T));
        *out = static_cast<T*>(block);
        return true;
    }
    template <class T>
    static void Clear(T* p) { std::memset(static_cast<void*>(p), 0, sizeof(T)); }
    // The kept records, made on first use and zeroed; false when they are
    // taken or cannot be had.
    bool TakeKept(uint32_t w, uint32_t h)
    {
        BltCache<Regs, Info>& c = BltCache<Regs, Info>::Process();
        // The exchange returns the old value: true means another blit holds the set, and the flag
        // stays set for that holder. False means this call now owns it and must give it back on
        // every failure below.
        if (c.taken.exchange(true, std::memory_order_acquire)) return false;
        // The manager is created once, with the size of the first blit, and Reset fits it to later
        // ones. A failed Create drops the block, so the next blit tries again instead of resetting
        // an uncreated manager.
        if (!c.mm && Make(&c.mm) && c.mm->Create(server, kMemManKind, w, h) != 0) {
            osFreeMem(c.mm);
            c.mm = nullptr;
        }
        // Makes just the records still missing. Those that were made stay in the set even if a
        // later one fails, so a later blit continues from there. Reset comes last because it needs
        // the manager to exist.
        if (!c.mm || (!c.rec && !Make(&c.rec)) || (!c.info && !Make(&c.info)) ||
            (!c.internal && !Make(&c.internal)) || (!c.regs && !Make(&c.regs)) ||
            c.mm->Reset(server, kMemManKind, w, h) != 0) {
            // kept is not set yet, so the holder's destructor would not release the flag. Without
            // this store the set would stay taken for the rest of the process.
            c.taken.store(false, std::memory_order_release);
            return false;
        }
        // The manager is left out on purpose of the clearing: Reset has already prepared it, and
        // zeroing it would lose the tables it keeps.
        Clear(c.rec), Clear(c.info), Clear(c.internal), Clear(c.regs);
        // Set only after everything succeeded. From here on the destructor hands the set back
        // instead of freeing the records.
        kept = &c;
        mm = c.mm, rec = c.rec, info = c.info, internal = c.internal, regs = c.regs;
        return true;
    }
    // The records in their order; the failure's message and false.
    bool MakeAll(const char* fn, uint32_t w, uint32_t h)
    {
        // A set that is taken and one that could not be completed are treated alike: the blit goes
        // on with private records. When one of those fails, the ones already made are left to the
        // destructor.
        if (TakeKept(w, h)) return true;
        if (!Make(&mm)) return Fail(fn, "VPM9_MemMan_vsq alloc FAILED.\n");
        if (mm->Create(server, kMemManKind, w, h) != 0) return Fail(fn, "VPM9_MemMan_vsq create FAILED.\n");
        mmCreated = true;
        if (!Make(&rec)) return Fail(fn, "VPP_Kickoff_Param alloc FAILED.\n");
        if (!Make(&info)) return Fail(fn, "VPP_BLT_INFO alloc FAILED.\n");
        if (!Make(&internal)) return Fail(fn, "VPP_INTERNAL alloc FAILED.\n");
        if (!Make(&regs)) return Fail(fn, "Vpp_Global_regs alloc FAILED.\n");
        return true;
    }
    static bool Fail(const char* fn, const char* what)
    {
        PrintLog(VPP_LOG_ERR "%s: %s", fn, what);
        return false;
    }
};

// A system-memory source is replaced by a GPU copy (sub-resource 0). 0 when
// the blit goes on; else the call's result in *result.
template <class R>
bool StageSystemSource(TIV2Server_krv* server, const VPM9_BLT_ARG_KRV* arg, R& r,
                       RM_RESOURCE_KRV** src, uint32_t* sub, const char* fn, QVRESULT* result)
{
    RM_RESOURCE_KRV* s = arg->pSrcResource;
    const MM_ALLOCATION_KRV* a = rmSubResAllocation(s, arg->SrcSubResIdx);
    *src = s;
    *sub = arg->SrcSubResIdx;
    // True tells the caller to go on with *src and *sub. A system-pool source passes unchanged
    // when its sub-resource already has an allocation with a handle, because the VPP can then be
    // pointed at it directly.
    if (s->Pool != RM_POOL_SYSTEM || (a && a->hAllocation)) return true;
    VPM9_CREATERESOURCE_ARG_KRV c;
    std::memset(&c, 0, sizeof c);
    c.Format = s->Hw_Surf_Format;
    rmFlagSet(c.Flags, DEV_RMF_VIDEO_SURFACE);
    c.VideoUsage = DEV_VU_BYTE16_BIT1;
    c.Count = 1;
    // The copy has the full size of the source, not that of SrcRect, so the rectangles of the
    // request stay valid when the source is swapped.
    c.Width = s->Width;
    c.Height = s->Height;
    c.ppResource = &r.tmpSrc;
    if (vpmi9_CreateTempResource_krv(server, &c) < 0 || !r.tmpSrc) {
        // A failed call may have left something in the pointer. Clearing it keeps the destructor
        // from destroying a resource that was not properly made.
        r.tmpSrc = nullptr;
        PrintLog(VPP_LOG_ERR "%s: Create Tmp Src resource failed.\n", fn);
        *result = QV_E_INVALIDARG;
        return false;
    }
    // On failure the copy's own code goes to the caller, and the temporary resource is destroyed
    // with the holder.
    const QVRESULT copied = vpmi9_CPUSysMemtoSurface(server, s, arg->SrcSubResIdx, r.tmpSrc, 0);
    if (copied < 0) {
        PrintLog(VPP_LOG_ERR "%s: vpmi9_CPUSysMemtoSurface() failed.\n", fn);
        *result = copied;
        return false;
    }
    *src = r.tmpSrc;
    *sub = 0;
    return true;
}

// Any value but QV_OK stops the blit, including positive codes that a test for "below zero" would
// let pass.
bool StageFails(QVRESULT rc, const char* fn, const char* what)
{
    if (rc == QV_OK) return false;
    PrintLog(VPP_LOG_ERR "%s: %s", fn, what);
    return true;
}

bool IsCpuP010App(uint32_t id) { return id == 11 || id == 15 || id == 16 || id == 17; }

bool SameSize(const TIV2_RECT& a, const TIV2_RECT& b)
{
    // Compares extents, not positions: {0,0,64,64} and {100,20,164,84} are the same size.
    return a.right - a.left == b.right - b.left && a.bottom - a.top == b.bottom - b.top;
}

bool Tiled(const RM_RESOURCE_KRV* r) { return rmFlagTest(r->Flags, DEV_RMF_TILED); }

bool IsIn(Hw_Surf_Format f, std::initializer_list<Hw_Surf_Format> set)
{
    for (Hw_Surf_Format g : set)
        if (f == g) return true;
    return false;
}

bool IsWholeRect(const TIV2_RECT& r, const RM_RESOURCE_KRV* s)
{
    // Right and bottom are exclusive, so for a 1920x1080 surface the whole rectangle is
    // {0,0,1920,1080}.
    return r.left == 0 && r.top == 0 && r.right == (int32_t)s->Width && r.bottom == (int32_t)s->Height;
}

// A whole-surface copy between tiled surfaces of one size and format.
bool IsWholeTiledCopy(const VPM9_BLT_ARG_KRV* a, const RM_RESOURCE_KRV* s, const RM_RESOURCE_KRV* d)
{
    // The copy chosen by this test moves raw bytes. Whatever would change a pixel or its place,
    // such as a colour conversion, fill, sharpening, rotation or another size or format, therefore
    // has to rule it out.
    return IsWholeRect(a->DstRect, d) && s->Width == d->Width && s->Height == d->Height &&
           s->Hw_Surf_Format == d->Hw_Surf_Format && a->SrcColorSpace == a->DstColorSpace &&
           !a->bYUVAdjust && !a->bFillColor && !a->bSharpness &&
           (a->RotationDegree == TIV2_ROTATION_NONE || a->RotationDegree == TIV2_ROTATION_IDENTITY) &&
           Tiled(s) && Tiled(d);
}

// The linear companion a TRB1 blit renders into instead of a tiled destination.
struct Companion {
    // Null means the blit renders straight into its destination.
    RM_RESOURCE_KRV* resource = nullptr;
    // The index inside the companion, which can differ from the destination's own index.
    uint32_t sub = 0;
};

// Finds or makes the destination's companion (kept in its access records)
// and brings it up to date when only part of it is written.
QVRESULT UseCompanion(TIV2Server_krv* server, const VPM9_BLT_ARG_KRV* a, Companion* out)
{
    RM_RESOURCE_KRV* dst = a->pDstResource;
    const uint32_t sub = a->DstSubResIdx;
    RM_ACCESSRECORD_KRV* rec0 = dst->pAccessRecords;
    const bool nv12 = dst->Hw_Surf_Format == 120;
    RM_VIDEOSTATE_KRV* state = vpmiVideoState(dst, sub);
    // The index is checked before pTable is used: for format 120 there is one table slot per
    // sub-resource, up to RM_NV12_COMPANION_COUNT.
    if (!rec0 || !state || (nv12 && sub >= RM_NV12_COMPANION_COUNT)) {
        PrintLog(VPP_LOG_ERR "vpm9_Blt_trb1: tiled dst without room for a linear companion.\n");
        return QV_E_INVALIDARG;
    }
    // The table counts only while TableFlag is 1; otherwise the slot is taken as empty and a
    // companion is made. Other formats share one companion for the whole resource.
    RM_RESOURCE_KRV* comp = nv12 ? (rec0->TableFlag == 1 ? rec0->pTable[sub] : nullptr) : rec0->pTempResource;
    if (!comp) {
        VPM9_CREATERESOURCE_ARG_KRV c;
        std::memset(&c, 0, sizeof c);
        c.Format = dst->Hw_Surf_Format;
        rmFlagSet(c.Flags, DEV_RMF_VIDEO_SURFACE);
        c.VideoUsage = DEV_VU_BYTE16_BIT1;
        // Format 120 gets a single-surface companion per sub-resource, the others one companion
        // with the full array. That is why the index handed out below is 0 in the first case and
        // the destination's own in the second.
        c.Count = nv12 ? 1u : dst->ArraySize;
        c.Width = dst->Width;
        c.Height = dst->Height;
        c.ppResource = &comp;
        const QVRESULT rc = vpmi9_CreateTempResource_krv(server, &c);
        if (rc < 0 || !comp) {
            PrintLog(VPP_LOG_ERR "vpm9_Blt_trb1() Create shader resource failed.\n");
            return rc < 0 ? rc : QV_E_OUTOFMEMORY;
        }
        if (nv12) {
            rec0->TableFlag = 1;
            rec0->pTable[sub] = comp;
            // A new companion holds no picture yet. Marking it not current makes the step below
            // fill it when only part of it is about to be written.
            state->CompanionCurrent = 0;
        } else {
            rec0->pTempResource = comp;
        }
    }
    out->resource = comp;
    out->sub = nv12 ? 0u : sub;
    // The whole companion is copied back later, so pixels outside DstRect must be right
    // beforehand. Writing {0,0,960,1080} of a 1920x1080 surface without this fill would put old
    // contents into the right half. A full write needs no fill, nor does a format 120 companion
    // that is already current.
    const bool pre = !IsWholeRect(a->DstRect, dst) && (!nv12 || !state->CompanionCurrent);
    if (pre) {
        VPM9_BLT_ARG_KRV p;
        std::memset(&p, 0, sizeof p);
        p.pSrcResource = dst;
        p.SrcSubResIdx = sub;
        p.pDstResource = comp;
        p.DstSubResIdx = out->sub;
        p.SrcRect = p.DstRect = TIV2_RECT{0, 0, (int32_t)dst->Width, (int32_t)dst->Height};
        // Calls the blit again from inside a blit. This ends after one level, because the
        // companion is made without the tiled flag and so needs no companion itself.
        const QVRESULT rc = vpm9_Blt_krv(server, &p);
        if (rc < 0) return rc;
    }
    return QV_OK;
}

}  // namespace

extern "C" QVRESULT ivpm9_Blt_trb2(TIV2Server_krv* server, const VPM9_BLT_ARG_KRV* arg)
{
    static const char* const fn = "vpm9_Blt_trb2";
    if (Chip(server) != kChipTrb2) {
        PrintLog(VPP_LOG_ERR "vpm9_Blt_trb2: chipid: %d cannot support.\n", (int)Chip(server));
        return QV_E_INVALIDARG;
    }
    if (!arg || !arg->pSrcResource || !arg->pDstResource) {
        PrintLog(VPP_LOG_ERR "vpm9_Blt_trb2: Src or Dst surfaces are NULL!!!\r\n");
        return QV_E_INVALIDARG;
    }
    // Both resolves come before the flush, so that the flush also covers any drawing they queue
    // and the VPP reads finished pixels.
    vpmiResolveForVpp(server, arg->pSrcResource, arg->SrcSubResIdx);
    if (arg->pDstResource != arg->pSrcResource) vpmiResolveForVpp(server, arg->pDstResource, arg->DstSubResIdx);
    vpmi9_ForceFlush3D(server, nullptr);
    BltRecords<_Vpp_Global_regs_TRB2, _VPP_BLT_INFO_TRB2> r;
    r.server = server;
    RM_RESOURCE_KRV* src = nullptr;
    uint32_t srcSub = 0;
    QVRESULT result = QV_OK;
    if (!StageSystemSource(server, arg, r, &src, &srcSub, fn, &result)) return result;

    RM_RESOURCE_KRV* dst = arg->pDstResource;
    // Same-size copies between two format 48 surfaces go to the CPU for the listed application
    // ids. The test sits before MakeAll because this path needs none of the per-blit records.
    if (IsCpuP010App(hwmGetAppId_krv(server)) && !arg->bFillColor && src->Hw_Surf_Format == 48 &&
        dst->Hw_Surf_Format == 48 && SameSize(arg->SrcRect, arg->DstRect)) {
        // The caller's request is const and may still name the system-memory source; a changed
        // copy carries the staged one instead.
        VPM9_BLT_ARG_KRV staged = *arg;
        staged.pSrcResource = src;
        staged.SrcSubResIdx = srcSub;
        return vpmi9_CPUBlt_P010toP010(server, &staged);
    }

    if (!r.MakeAll(fn, src->Width, src->Height)) return QV_E_INVALIDARG;
    VPM9_BLT_ARG_KRV staged = *arg;
    staged.pSrcResource = src;
    staged.SrcSubResIdx = srcSub;
    _VPP_BLT_INFO_TRB2* info = r.info;
    vppBltInfoFromRequestTrb2(&staged, info, r.internal);
    _Vpp_Global_regs_TRB2* regs = r.regs;
    // The order matters: the surface stage runs only when the global set-up succeeded, and the
    // first failure prints its own message and ends the blit before anything is submitted.
    if (StageFails(InitVPPGlobal_TRB2(regs, info), fn, "InitVPPGlobal return fail.\n") ||
        StageFails(SetVPPSurfaceInfo_TRB2(regs, info), fn, "SetVPPSurfaceInfo return fail.\n"))
        return QV_E_INVALIDARG;
    SetVPPDefaultArbiter_TRB2(regs, info->VppMode == VPP_MODE_BLT ? 1u : 0u);
    SetVC1Rangemap_TRB2(regs, info);
    SetVPPFillColor_TRB2(regs, info);
    // The plain blit mode does no scaling, colour conversion or blending, so these stages are left
    // out and their registers keep what the earlier set-up gave them.
    if (info->VppMode != VPP_MODE_BLT) {
        if (StageFails(SetVPPScaling_TRB2(regs, info), fn, "SetVPPScaling return fail.\n"))
            return QV_E_INVALIDARG;
        if (info->bSREnable) SetVPPSR_TRB2(regs, info);
        VPP_INTERNAL* in = r.internal;
        CalcCCSpace_TRB2(src->Hw_Surf_Format, info->SrcColorSpace, info->SrcGamma, in->SrcCCSpace,
                         in->SrcCCGamma);
        CalcCCSpace_TRB2(dst->Hw_Surf_Format, info->DstColorSpace, info->DstGamma, in->DstCCSpace,
                         in->DstCCGamma);
        // The decision rests on the spaces and gammas derived just above, not on the request's
        // codes. Equal results need no conversion unless a YUV adjustment was asked for, which
        // goes through the same stage.
        if (in->SrcCCSpace != in->DstCCSpace || in->SrcCCGamma != in->DstCCGamma || info->bYUVAdjust) {
            SetVPPCSCHSLC_TRB2(regs, info);
            if (in->bCCM) SetVPPCCM_TRB2(regs, info);
        }
        SetVPPBld_TRB2(regs, info);
    }
    // A slice edge of 0 counts as failure even when the stage returned QV_OK. StageFails gets a
    // fixed error here just to print the message and return true.
    if ((SetVPPLineBuffer_TRB2(regs, info) != QV_OK || r.internal->SliceEdge == 0) &&
        StageFails(QV_E_INVALIDARG, fn, "VPP Linebuffer support width error!\r\n"))
        return QV_E_INVALIDARG;
    if (StageFails(SetVPPMultiPass_TRB2(regs, info), fn, "VPP multipass reg set error!\r\n") ||
        StageFails(SetVPPLimitation_TRB2(regs, info), fn, "VPP Limitation test error!\r\n"))
        return QV_E_INVALIDARG;
    // There is one kick-off below and no loop over cuts, so a blit that would need cutting ends
    // here, before a command block is written.
    if (r.internal->bDriverCut) {
        PrintLog(VPP_LOG_ERR "vpm9_Blt_trb2: there is no DriverCut case for current VPP!\r\n");
        return QV_E_INVALIDARG;
    }
    const VPP_SUBRES_KRV s = vppSubRes(src, srcSub);
    const VPP_SUBRES_KRV d = vppSubRes(dst, arg->DstSubResIdx);
    if (vppWriteBlockTrb2(regs, r.mm, r.rec, s, d, arg->pYSumAllocation, arg->pHdrIntAllocation) != QV_OK)
        return QV_E_INVALIDARG;
    // The kick-off gets no resources, just the manager and this record, so both allocations have
    // to be in it before the call.
    r.rec->pSrcAllocation = s.pAllocation;
    r.rec->pDstAllocation = d.pAllocation;
    return vpmi9_KickOffVpp_trb2(server, r.mm, r.rec);
}

extern "C" QVRESULT vpm9_Blt_trb2(TIV2Server_krv* server, VPM9_BLT_ARG_KRV* arg)
{
    // The pre-check reads the request's surfaces, so a request without them skips it and gets its
    // message and error from the single-pass function.
    if (!arg || !arg->pSrcResource || !arg->pDstResource) return ivpm9_Blt_trb2(server, arg);
    TIV2_RECT mid;
    const QVRESULT status = vpmi_VPPParamPreCheck_TRB2(arg, false, &mid);
    if (status == QV_OK) return ivpm9_Blt_trb2(server, arg);
    // Three outcomes: QV_OK runs one pass, the ratio status goes on to two passes, and any other
    // status is returned unchanged without a blit.
    if ((uint32_t)status != VPP_STATUS_RATIO) return status;

    RM_RESOURCE_KRV* dst = arg->pDstResource;
    const bool tiled = rmFlagTest(dst->Flags, DEV_RMF_TILED);
    RM_RESOURCE_KRV* tmp = nullptr;
    VPM9_CREATERESOURCE_ARG_KRV c;
    std::memset(&c, 0, sizeof c);
    // The intermediate surface takes the destination's format and tiling, so the first pass
    // already produces final colours and the second has only size left to change.
    c.Format = dst->Hw_Surf_Format;
    if (tiled) rmFlagSet(c.Flags, DEV_RMF_TILED);
    if (rmFlagTest(dst->Flags, 3u)) rmFlagSet(c.Flags, 3u);
    rmFlagSet(c.Flags, DEV_RMF_VIDEO_SURFACE);
    c.VideoUsage = tiled ? 0u : DEV_VU_BYTE16_BIT1;
    c.Count = 1;
    // Taken from the right and bottom edges rather than from differences, so the rectangle fits at
    // its own coordinates: {0,0,960,540} gives a 960x540 surface.
    c.Width = (uint32_t)mid.right;
    c.Height = (uint32_t)mid.bottom;
    c.ppResource = &tmp;
    if (vpmi9_CreateTempResource_krv(server, &c) < 0 || !tmp) {
        PrintLog(VPP_LOG_ERR "vpm9_Blt_trb2: pTmpDstResource alloc fail.\n");
        return QV_E_INVALIDARG;
    }
    // The first pass keeps everything else of the request, so colour conversion, adjustments and
    // the extra allocations are handled here.
    VPM9_BLT_ARG_KRV first = *arg;
    first.pDstResource = tmp;
    first.DstSubResIdx = 0;
    first.DstRect = mid;
    QVRESULT rc = ivpm9_Blt_trb2(server, &first);
    if (rc == QV_OK) {
        VPM9_BLT_ARG_KRV second;
        // Starting from zero drops the options the first pass has already applied; copying the
        // request would apply them twice.
        std::memset(&second, 0, sizeof second);
        second.pSrcResource = tmp;
        second.pDstResource = dst;
        second.DstSubResIdx = arg->DstSubResIdx;
        // Source and destination get the same space and gamma, because the intermediate picture is
        // already in the destination's colours.
        second.SrcColorSpace = second.DstColorSpace = arg->DstColorSpace;
        second.SrcGamma = second.DstGamma = arg->DstGamma;
        second.SrcRect = mid;
        second.DstRect = arg->DstRect;
        // Goes to the single-pass function directly, so the ratio is not checked again and no
        // further intermediate surface can arise.
        rc = ivpm9_Blt_trb2(server, &second);
    }
    vpmi9_DestroyTempResource_krv(server, tmp);
    return rc;
}

extern "C" QVRESULT vpm9_Blt_trb1(TIV2Server_krv* server, VPM9_BLT_ARG_KRV* arg)
{
    static const char* const fn = "vpm9_Blt_trb1";
    if (Chip(server) != kChipTrb1) {
        PrintLog(VPP_LOG_ERR "vpm9_Blt_trb1: chipid: %d cannot support.\n", (int)Chip(server));
        return QV_E_INVALIDARG;
    }
    if (!arg || !arg->pSrcResource || !arg->pDstResource) {
        PrintLog(VPP_LOG_ERR "vpm9_Blt_trb1: Src or Dst surfaces are NULL!!!\r\n");
        return QV_E_INVALIDARG;
    }
    vpmiResolveForVpp(server, arg->pSrcResource, arg->SrcSubResIdx);
    if (arg->pDstResource != arg->pSrcResource) vpmiResolveForVpp(server, arg->pDstResource, arg->DstSubResIdx);
    vpmi9_ForceFlush3D(server, nullptr);
    BltRecords<_Vpp_Global_regs_TRB1, _VPP_BLT_INFO_TRB1> r;
    r.server = server;
    RM_RESOURCE_KRV* src = nullptr;
    uint32_t srcSub = 0;
    QVRESULT result = QV_OK;
    if (!StageSystemSource(server, arg, r, &src, &srcSub, "vpm9_Blt_trb1()", &result)) return result;

    RM_RESOURCE_KRV* dst = arg->pDstResource;
    const uint32_t srcTiled = Tiled(src) ? 1u : 0u;
    const Hw_Surf_Format df = dst->Hw_Surf_Format;
    // The raw copy makes its own manager and registers, as it is given none, so this path returns
    // before this function makes any.
    if (IsWholeTiledCopy(arg, src, dst)) {
        VPM9_BLT_ARG_KRV copy = *arg;
        copy.pSrcResource = src;
        copy.SrcSubResIdx = srcSub;
        return vpm9_TiledResBitBlt_trb1(server, nullptr, &copy);
    }
    Companion comp;
    // Must stay ahead of MakeAll: filling the companion is a blit of its own, and it can take the
    // kept records and hand them back before this blit asks for them.
    if (Tiled(dst) && IsIn(df, {69, 80, 81, 99, 112, 120})) {
        const QVRESULT rc = UseCompanion(server, arg, &comp);
        if (rc != QV_OK) return rc;
    }
    RM_RESOURCE_KRV* target = comp.resource ? comp.resource : dst;
    const uint32_t targetSub = comp.resource ? comp.sub : arg->DstSubResIdx;
    // Tested on the surface really written. A tiled destination with a companion passes the check
    // below, while one whose format is not in the list above keeps its tiling and is refused.
    const uint32_t dstTiled = Tiled(target) ? 1u : 0u;
    if (dstTiled || (srcTiled && (src->Hw_Surf_Format == 99 || src->Hw_Surf_Format == 69))) {
        PrintLog(VPP_LOG_ERR "vpm9_Blt_trb1: Src yuy2 tiled:%d or Dst tiled:%d fmt: %d are rejected.\n",
                 (int)srcTiled, (int)dstTiled, (int)df);
        return QV_E_INVALIDARG;
    }
    if (!r.MakeAll(fn, src->Width, src->Height)) return QV_E_INVALIDARG;
    VPM9_BLT_ARG_KRV staged = *arg;
    staged.pSrcResource = src;
    staged.SrcSubResIdx = srcSub;
    staged.pDstResource = target;
    staged.DstSubResIdx = targetSub;
    _VPP_BLT_INFO_TRB1* info = r.info;
    vppBltInfoFromRequestTrb1(&staged, info, r.internal);
    _Vpp_Global_regs_TRB1* regs = r.regs;
    if (StageFails(InitVPPGlobal_TRB1(regs, info), fn, "InitVPPGlobal return fail.\n") ||
        StageFails(SetVPPSurfaceInfo_TRB1(regs, info), fn, "SetVPPSurfaceInfo return fail.\n"))
        return QV_E_INVALIDARG;
    SetVC1Rangemap_TRB1(regs, info);
    SetVPPDefaultArbiter_TRB1(regs, info->bDIEnable, info->bDenoise, src->Hw_Surf_Format == 120);
    SetVPPFillColor_TRB1(regs, info);
    VPP_INTERNAL* in = r.internal;
    if (info->VppMode != VPP_MODE_BLT) {
        if (StageFails(SetVPPScaling_TRB1(regs, info), fn, "SetVPPScaling return fail.\n"))
            return QV_E_INVALIDARG;
        CalcCCSpace_TRB1(src->Hw_Surf_Format, info->SrcColorSpace, in->SrcCCSpace);
        CalcCCSpace_TRB1(df, info->DstColorSpace, in->DstCCSpace);
        // TRB1 compares colour spaces alone; there is no gamma in this decision as there is on
        // TRB2.
        if (in->SrcCCSpace != in->DstCCSpace || info->bYUVAdjust) SetVPPCSCHSLC_TRB1(regs, info);
        SetVPPSharpness_TRB1(regs, info);
    }
    if ((SetVPPLineBuffer_TRB1(regs, info) != QV_OK || in->SliceEdge == 0) &&
        StageFails(QV_E_INVALIDARG, fn, "VPP Linebuffer support width error!\r\n"))
        return QV_E_INVALIDARG;
    if (StageFails(SetVPPMultiPass_TRB1(regs, info), fn, "VPP multipass reg set error!\r\n"))
        return QV_E_INVALIDARG;
    if (in->bDriverCut) {
        PrintLog(VPP_LOG_ERR "vpm9_Blt_trb1: there is no DriverCut case for current VPP!\r\n");
        return QV_E_INVALIDARG;
    }
    const VPP_SUBRES_KRV s = vppSubRes(src, srcSub);
    const VPP_SUBRES_KRV d = vppSubRes(target, targetSub);
    // Bit 0 of bSharpness is shifted into the command word, and the shift binds tighter than the
    // OR. With 0 the word is the plain blit command.
    const uint32_t command = VPP_CMD_TRB1_BLT | (info->bSharpness & 1u) << VPP_CMD_TRB1_SHARPNESS_SHIFT;
    if (vppWriteBlockTrb1(regs, r.mm, r.rec, command, s, 0, d, in->SclDstOffset, df == 120,
                          in->SclDstUVOffset) != QV_OK)
        return QV_E_INVALIDARG;
    r.rec->pSrcAllocation = s.pAllocation;
    r.rec->pDstAllocation = d.pAllocation;
    const QVRESULT rc = vpmi9_KickOffVpp_trb1(server, r.mm, r.rec);
    // A failed kick-off leaves nothing to copy back.
    if (rc != QV_OK || !comp.resource) return rc;
    if (df == 120) {
        const RM_VIDEOSTATE_KRV* state = vpmiVideoState(dst, arg->DstSubResIdx);
        // A companion marked current stays the holder of the picture, so nothing is copied back.
        // This matches UseCompanion, which does not refill such a companion from the destination.
        if (state && state->CompanionCurrent) return rc;
        return vpmi9_CPUNV12LtoNV12T(server, comp.resource, 0, dst, arg->DstSubResIdx);
    }
    // The full surface goes back, not just DstRect. This is correct only because UseCompanion
    // filled the rest first, and two equal boxes mean no scaling.
    const TIV2_RECT box{0, 0, (int32_t)comp.resource->Width, (int32_t)comp.resource->Height};
    return vpmiCopyBack3D(server, comp.resource, comp.sub, dst, arg->DstSubResIdx, box, box);
}

extern "C" QVRESULT vpm9_Blt_krv(TIV2Server_krv* server, VPM9_BLT_ARG_KRV* arg)
{
    // Every chip but TRB1 goes to the TRB2 function, whose single-pass part refuses any id other
    // than its own.
    return Chip(server) == kChipTrb1 ? vpm9_Blt_trb1(server, arg) : vpm9_Blt_trb2(server, arg);
}

extern "C" QVRESULT vpmi9_VppCopy_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* src, uint32_t srcSub,
                                      TIV2_RECT srcRect, RM_RESOURCE_KRV* dst, uint32_t dstSub,
                                      TIV2_RECT dstRect)
{
    VPM9_BLT_ARG_KRV a{};   // every field zero: nothing else asked for
    a.pSrcResource = src;
    a.SrcSubResIdx = srcSub;
    a.SrcRect = srcRect;
    a.pDstResource = dst;
    a.DstSubResIdx = dstSub;
    a.DstRect = dstRect;
    // The colour spaces are both zero and so equal, and IsWholeTiledCopy accepts the identity
    // rotation. On TRB1 a whole copy between like tiled surfaces can therefore still take the raw
    // byte path.
    a.RotationDegree = TIV2_ROTATION_IDENTITY;
    return vpm9_Blt_krv(server, &a);
}

RMARG_BLT_KRV vpmiBlt3DRequest(RM_RESOURCE_KRV* src, uint32_t srcSub, const TIV2_RECT& srcBox,
                               RM_RESOURCE_KRV* dst, uint32_t dstSub, const TIV2_RECT& dstBox)
{
    RMARG_BLT_KRV b;
    std::memset(&b, 0, sizeof b);
    b.pSrcResource = src;
    b.pDstResource = dst;
    b.SrcSubResource = srcSub;
    b.DstSubResource = dstSub;
    b.SubResourceCount = 1;
    // The last two values are the depth range 0 to 1, which is the single slice of a flat surface.
    b.SrcBox = TIV2_BOX{srcBox.left, srcBox.top, srcBox.right, srcBox.bottom, 0, 1};
    b.DstBox = TIV2_BOX{dstBox.left, dstBox.top, dstBox.right, dstBox.bottom, 0, 1};
    return b;
}

void vpmiResolveForVpp(TIV2Server_krv* server, RM_RESOURCE_KRV* r, uint32_t sub, bool always)
{
    // Unusable arguments are ignored without a message, so callers can pass their surfaces
    // unchecked; the blit itself reports real errors.
    if (!server || !r || !r->pSubResources || sub >= r->SubResourceCount) return;
    // A resource with none of these four companions has nothing to resolve, and its pixels are
    // already where the VPP reads them.
    if (!r->pFlagBuffer && !r->pNonMsaa && !r->pRtPair && !r->pDepthCompanions) return;
    // The mask has 32 bits, one per sub-resource. Sub-resource 5 is remembered in bit 5;
    // sub-resource 40 has no bit and is resolved on every call.
    const bool tracked = sub < 32;
    if (!always && tracked && GetBitField(r->VppResolvedMask, sub)) return;
    rmResolveSubresource_krv(server, r, sub, 0, nullptr);
    // While the bit is set, calls without always skip the resolve. Later drawing therefore reaches
    // the VPP only if the bit has been cleared by then or always is passed.
    if (tracked) SetBitField(&r->VppResolvedMask, sub);
}

QVRESULT vpmiCopyBack3D(TIV2Server_krv* server, RM_RESOURCE_KRV* src, uint32_t srcSub,
                        RM_RESOURCE_KRV* dst, uint32_t dstSub, TIV2_RECT srcBox, TIV2_RECT dstBox)
{
    vpmi9_ForceFlush3D(server, nullptr);
    const MM_ALLOCATION_KRV* sa = rmSubResAllocation(src, srcSub);
    const MM_ALLOCATION_KRV* da = rmSubResAllocation(dst, dstSub);
    // The source is only read, so it waits for less than the destination, which is overwritten and
    // must have neither readers nor writers left. The waits follow the flush, so that pending 3D
    // work is submitted before anything waits for it.
    if (sa && vpmi_AllocationNeedSync(sa)) vpmi_WaitAllocationAccessFinished(server, sa, VPM9_ACCESS_READ);
    if (da && vpmi_AllocationNeedSync(da))
        vpmi_WaitAllocationAccessFinished(server, da, VPM9_ACCESS_READ | VPM9_ACCESS_WRITE);
    const RMARG_BLT_KRV b = vpmiBlt3DRequest(src, srcSub, srcBox, dst, dstSub, dstBox);
    const QVRESULT rc = rmBlt_krv(server, &b);
    // Submits the copy just queued, naming the destination's allocation. After a failed blit there
    // is nothing to submit.
    if (rc >= 0) vpmi9_ForceFlush3D(server, da);
    return rc;
}

extern "C" QVRESULT vpm9_TiledResBitBlt_trb1(TIV2Server_krv* server, VPM9_MemMan_vsq* given,
                                             VPM9_BLT_ARG_KRV* a)
{
    static const char* const fn = "vpm9_TiledResBitBlt_trb1";
    if (Chip(server) != kChipTrb1) {
        PrintLog(VPP_LOG_ERR "%s: chipid: %d cannot support.\n", fn, (int)Chip(server));
        return QV_E_INVALIDARG;
    }
    if (!a || !a->pSrcResource || !a->pDstResource) {
        PrintLog(VPP_LOG_ERR "%s: Src or Dst surfaces are NULL!!!\r\n", fn);
        return QV_E_INVALIDARG;
    }
    RM_RESOURCE_KRV* src = a->pSrcResource;
    RM_RESOURCE_KRV* dst = a->pDstResource;
    const TIV2_RECT& sr = a->SrcRect;
    const TIV2_RECT& dr = a->DstRect;
    if (!SameSize(sr, dr) || src->Hw_Surf_Format != dst->Hw_Surf_Format) {
        PrintLog(VPP_LOG_ERR "%s: SrcWidth: %d, SrcHeight: %d, SrcFormat: %d.\n", fn, sr.right - sr.left,
                 sr.bottom - sr.top, (int)src->Hw_Surf_Format);
        PrintLog(VPP_LOG_ERR "%s: DstWidth: %d, DstHeight: %d, DstFormat: %d.\n", fn, dr.right - dr.left,
                 dr.bottom - dr.top, (int)dst->Hw_Surf_Format);
        PrintLog(VPP_LOG_ERR "%s: input param error, Width/Height/Format should be same.\n", fn);
        return QV_E_INVALIDARG;
    }
    const MM_ALLOCATION_KRV* first = src->pAllocations;
    // The size must be a multiple of 256 bytes: 0x1FE00 passes, 0x1FE80 is refused. The
    // sub-resource arrays are checked here as well because the code below indexes them directly.
    if (!first || !src->pSubResources || !dst->pSubResources || (first->Size & 0xFFu) != 0) {
        PrintLog(VPP_LOG_ERR "%s: Src Size:%llx are not align to 0xFF.\n", fn,
                 (unsigned long long)(first ? first->Size : 0u));
        return QV_E_INVALIDARG;
    }
    BltRecords<_Vpp_Global_regs_TRB1, _VPP_BLT_INFO_TRB1> r;
    r.server = server;
    // A manager passed in stays the caller's and is not destroyed here. One made below goes into
    // the holder and is destroyed with it.
    VPM9_MemMan_vsq* mm = given;
    if (!mm) {
        if (!r.Make(&r.mm)) {
            PrintLog(VPP_LOG_ERR "%s: VPM9_MemMan_vsq alloc FAILED!!!\r\n", fn);
            return QV_E_OUTOFMEMORY;
        }
        // If this fails, mmCreated is still false, so the holder frees the block without calling
        // Destroy.
        if (r.mm->Create(server, kMemManKind, src->Width, src->Height) != 0) {
            PrintLog(VPP_LOG_ERR "%s: VPM9_MemMan_vsq create FAILED!!!\r\n", fn);
            return QV_E_INVALIDARG;
        }
        r.mmCreated = true;
        mm = r.mm;
    }
    if (!r.Make(&r.regs)) {
        PrintLog(VPP_LOG_ERR "%s: Vpp_Global_regs alloc FAILED!!!\r\n", fn);
        return QV_E_INVALIDARG;
    }
    if (!r.Make(&r.rec)) {
        PrintLog(VPP_LOG_ERR "%s: VPP_Kickoff_Param alloc FAILED!!!\r\n", fn);
        return QV_E_INVALIDARG;
    }
    const uint64_t bytes = src->pSubResources[0].SliceSize;
    // The search ends at the largest power of two, at most 8192, that divides the byte count, so
    // the run splits into whole rows. For 3133440 bytes, 8192 leaves a remainder and 4096 gives
    // exactly 765 rows.
    uint32_t row = 8192;
    while (row > 1 && bytes % row != 0) row /= 2;
    const uint32_t dstBpp = GetSurfaceBpp(dst->Hw_Surf_Format);
    // The pixel is just a unit for moving bytes: a 4096-byte row is 1024 units of 4 bytes or 2048
    // units of 2. One-byte formats also go as 2-byte units.
    const uint32_t pixels = dstBpp == 4 ? row / 4 : row / 2;
    const VPP_SUBRES_KRV s = vppSubRes(src, a->SrcSubResIdx);
    const VPP_SUBRES_KRV d = vppSubRes(dst, a->DstSubResIdx);
    const uint32_t srcAddr = s.pAllocation ? s.pAllocation->GpuAddress + s.Offset : 0u;
    const uint32_t dstAddr = d.pAllocation ? d.pAllocation->GpuAddress + d.Offset : 0u;
    // An index past the end falls back to sub-resource 0, so the array is not read out of bounds.
    const uint32_t dstPitch = dst->pSubResources[a->DstSubResIdx < dst->SubResourceCount ? a->DstSubResIdx : 0].Pitch;
    // Byte offset of the second plane, which starts Height rows down and has half as many rows;
    // the left edge is made even. With top 16, left 5, height 1088 and pitch 2048 this is (8 +
    // 1088) * 2048 + 4 = 2244612.
    const uint32_t uv = ((uint32_t)dr.top / 2u + dst->Height) * dstPitch + ((uint32_t)dr.left & ~1u);

    _Vpp_Global_regs_TRB1* g = r.regs;
    SetVPPDefaultArbiter_TRB1(g, 0, 0, 0);
    // The three base registers count in different units, 256 bytes for the source, 2 for the
    // destination and 32 for the second plane, hence the different shifts.
    Trb1Set_gb_src_sf_base(g, srcAddr >> 8);
    Trb1Set_gb_scl_dst_sf_base(g, dstAddr >> 1);
    Trb1Set_gb_nv12l_base_uv(g, (dstAddr + uv) >> 5);
    Trb1Set_gb_src_width(g, (src->Width + 31u) & ~31u);
    Trb1Set_gb_src_height(g, (src->Height + 15u) & ~15u);
    Trb1Set_gb_src_pitch(g, src->pSubResources[0].Pitch / 32u);
    Trb1Set_gb_scl_dst_fmt(g, VPP_SclDst_Format_Convert_TRB1((int)dst->Hw_Surf_Format, 0));
    Trb1Set_gb_scl_dst_height(g, (uint32_t)(dr.bottom - dr.top));
    Trb1Set_gb_scl_dst_pitch(g, dstPitch / 32u);
    Trb1Set_gb_scl_dst_width(g, (uint32_t)(dr.right - dr.left));
    Trb1Set_gb_blt_simple(g, 1);
    // The source is read as linear memory although it is tiled. The bytes keep their order, so the
    // tile layout arrives unchanged in the destination, which is tiled the same way.
    Trb1Set_gb_src_tile(g, 0);
    uint32_t w = (uint32_t)(dr.right - dr.left), h = (uint32_t)(dr.bottom - dr.top);
    // The tiled memory is copied as one byte run whatever the format: its
    // bytes follow the tiles, not rows of the surface's pitch.
    {
        // These calls replace the sizes and pitches set above and must stay after them. In the
        // example of 765 rows of 4096 bytes, the source height becomes 768, both pitches 128 and
        // the width 2048 units of 2 bytes.
        const uint32_t rows = (uint32_t)(bytes / row);
        Trb1Set_gb_src_height(g, (rows + 15u) & ~15u);
        Trb1Set_gb_src_pitch(g, row / 32u);
        Trb1Set_gb_scl_dst_pitch(g, row / 32u);
        Trb1Set_gb_src_width(g, (pixels + 31u) & ~31u);
        Trb1Set_gb_scl_dst_height(g, rows);
        Trb1Set_gb_scl_dst_width(g, pixels);
        w = pixels;
        h = rows;
    }
    Trb1Set_gb_src_fmt(g, dstBpp <= 2 ? 1u : 2u);
    Trb1Set_gb_cl_left(g, 0);
    Trb1Set_gb_cl_top(g, 0);
    // The clip edges are inclusive, unlike the rectangles: a width of 2048 gives 2047 and 765 rows
    // give 764.
    Trb1Set_gb_cl_right(g, w - 1u);
    Trb1Set_gb_cl_bottom(g, h - 1u);
    Trb1Set_gb_blt_mode(g, 1);
    Trb1Set_gb_mob_fixalpha(g, 255);
    Trb1Set_gb_first_slice(g, 2);
    // First and normal slice both get the full width, so the run goes through as one slice.
    Trb1Set_gb_slice_width(g, w);
    Trb1Set_gb_slice_pixel_num(g, w);
    Trb1Set_gb_slice_width_1st(g, w);
    Trb1Set_gb_slice_pixel_num_1st(g, w);
    Trb1Set_gb_lba_bank_mode(g, 1);
    Trb1Set_gb_signat_sel_io(g, 3);
    Trb1Set_gb_signat_sel_oo(g, 2);
    Trb1Set_gb_vpp_in_size(g, 0x4BF);
    // Rounded up to a multiple of 64: 2048 stays 2048, and 1000 would become 1024.
    Trb1Set_gb_lbuf_size(g, (w + 63u) & ~63u);
    if (vppWriteBlockTrb1(g, mm, r.rec, VPP_CMD_TRB1_COPY, s, 1, d, 0, true, uv) != QV_OK)
        return QV_E_INVALIDARG;
    r.rec->pSrcAllocation = s.pAllocation;
    r.rec->pDstAllocation = d.pAllocation;
    // Uses mm and not r.mm, which stays null when the caller brought its own manager.
    return vpmi9_KickOffVpp_trb1(server, mm, r.rec);
}
